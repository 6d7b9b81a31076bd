// abortprobe: a child process for the abort and report tests.
//   abortprobe <log path> abort <reason>          mt_abort(reason)
//   abortprobe <log path> report-abort <reason>   af_report, then mt_abort(reason)
//   abortprobe <log path> report                  af_report, then exit 7
//   abortprobe <log path> log <count> <tag>       count lines "<tag> <i>", then exit 0
//   abortprobe <log path> assert                  mt_assert_fail of a broken invariant
//   abortprobe <log path> double <program>        mt_abort while <program> (configured as the
//                                                 alarm program, waited for) runs, a second
//                                                 mt_abort from another thread meanwhile
// The message service is given a private name that no service has, so nothing is sent.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "belib/mtabort.h"
#include "belib/mtalarm.h"
#include "belib/mtassert.h"
#include "belib/mtmsglog.h"
#include "oslib/nt_msgserv.h"

DWORD WINAPI second_abort(void *) {
  Sleep(300);
  mt_abort("second abort");
  mt_msglog_write("second abort returned");
  return 0;
}

int main(int argc, char **argv) {
  if (argc < 3) return 2;
  std::string id = std::to_string(GetCurrentProcessId());
  nt_msgserv_set_names(("\\\\.\\pipe\\BasaltMsgServ.probe" + id).c_str(), ("KbxNone" + id).c_str());
  mt_setmsgfile(argv[1]);
  const char *reason = argc > 3 ? argv[3] : "";
  if (strcmp(argv[2], "abort") == 0) {
    mt_abort(reason);
    return 3;  // not reached
  }
  if (strcmp(argv[2], "log") == 0 && argc > 4) {
    int n = atoi(argv[3]);
    for (int i = 0; i < n; ++i) mt_msglog_write((std::string(argv[4]) + " " + std::to_string(i)).c_str());
    return 0;
  }
  if (strcmp(argv[2], "assert") == 0) {
    mt_assert_fail("broken invariant", "mtshpool.c", 120);
    return 3;
  }
  if (strcmp(argv[2], "double") == 0 && argc > 3) {
    static alarm_server_memory memory = {
        [](size_t n, void *) { return malloc(n); }, [](void *p, void *) { free(p); }, nullptr,
        nullptr};
    alarm_set_server_memory(&memory);
    init_alarm(argv[3], 0, 0, 0, 0);
    HANDLE second = CreateThread(nullptr, 0, second_abort, nullptr, 0, nullptr);
    CloseHandle(second);
    mt_abort("first abort");
    return 3;
  }
  if (strncmp(argv[2], "report", 6) == 0) {
    af_report("the reason", "the detail", "the context", 0, 0);
    if (strcmp(argv[2], "report") == 0) return 7;
    mt_abort(reason);
    return 3;
  }
  return 2;
}
