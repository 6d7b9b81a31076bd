// cmdrec: records its command line and exits as told.
//
// Appends to the file named by CMDREC_LOG (else cmdrec.log beside the program) one record:
//   line <the command line as the system passed it>
//   arg <n> <word n as the C runtime split it>      (one per word)
//   end
// Exit code: CMDREC_EXIT, else 0; an argument "--exit=N" overrides it. An argument
// "--sleep=MS" (or CMDREC_SLEEP) keeps the program running that long before it ends.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

int main(int argc, char **argv) {
  const char *log = getenv("CMDREC_LOG");
  std::string path;
  if (log && *log) {
    path = log;
  } else {
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, sizeof self);
    path = self;
    path = path.substr(0, path.rfind('\\') + 1) + "cmdrec.log";
  }
  std::string rec = std::string("line ") + GetCommandLineA() + "\n";
  int code = getenv("CMDREC_EXIT") ? atoi(getenv("CMDREC_EXIT")) : 0;
  int sleep_ms = getenv("CMDREC_SLEEP") ? atoi(getenv("CMDREC_SLEEP")) : 0;
  for (int i = 0; i < argc; ++i) {
    rec += "arg " + std::to_string(i) + " " + argv[i] + "\n";
    if (strncmp(argv[i], "--exit=", 7) == 0) code = atoi(argv[i] + 7);
    if (strncmp(argv[i], "--sleep=", 8) == 0) sleep_ms = atoi(argv[i] + 8);
  }
  rec += "end\n";
  HANDLE f = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f != INVALID_HANDLE_VALUE) {
    DWORD put;
    WriteFile(f, rec.data(), (DWORD)rec.size(), &put, nullptr);
    CloseHandle(f);
  }
  if (sleep_ms) Sleep((DWORD)sleep_ms);
  return code;
}
