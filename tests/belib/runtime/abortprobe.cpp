// abortprobe: a child process for the abort and report tests.
//   abortprobe <log path> abort <reason>          mt_abort(reason)
//   abortprobe <log path> report-abort <reason>   af_report, then mt_abort(reason)
//   abortprobe <log path> report                  af_report, then exit 7
//   abortprobe <log path> log <count> <tag>       count lines "<tag> <i>", then exit 0
//   abortprobe <log path> assert                  mt_assert_fail of a broken invariant
//   abortprobe <log path> notify-lost             a notification to a VP without a thread
//   abortprobe <log path> notify-silent           a notification to a VP that never answers
//   abortprobe <log path> notify-crossed          VP 2 starts a notification while VP 1's
//                                                 holds the VP-creation lock: 0 when both
//                                                 end, 1 (an assertion) when one times out
//   abortprobe <log path> abort-runtime <file>    mt_abort under a hand-built runtime whose
//                                                 exit callbacks remove <file>
//   abortprobe <log path> double <program>        mt_abort while <program> (configured as the
//                                                 alarm program, waited for) runs, a second
//                                                 mt_abort from another thread meanwhile
//   abortprobe <log path> started assert <file>   with a started runtime whose exit callbacks
//   abortprobe <log path> started abort <file>    remove <file>, a runtime thread "failing"
//                                                 reports and fails an assertion, or aborts;
//                                                 reports go beside the log
// The message service is given a private name that no service has, so nothing is sent.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "belib/mtabort.h"
#include "belib/mtafreport.h"
#include "belib/mtdumpopts.h"
#include "belib/mtnotify.h"
#include "belib/mtalarm.h"
#include "belib/mtassert.h"
#include "belib/mtexit.h"
#include "belib/mtinit.h"
#include "belib/mtlock.h"
#include "belib/mtthread.h"
#include "belib/mtmsglog.h"
#include "notify_rig.h"
#include "oslib/nt_msgserv.h"
#include "oslib/nt_shm.h"
#include "servermem/mtshseg.h"

DWORD WINAPI second_abort(void *) {
  Sleep(300);
  mt_abort("second abort");
  mt_msglog_write("second abort returned");
  return 0;
}

struct CrossedNotifier {
  unsigned char *vp;
  HANDLE ready, go;
};

// VP 2 of the rig on a thread of its own: it notifies as soon as it is told to.
DWORD WINAPI crossed_notifier(void *arg) {
  CrossedNotifier *n = (CrossedNotifier *)arg;
  MSG m;
  PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE);  // a message queue, so signals can arrive
  mt_thread_places().vproc = n->vp;
  mt_thread_places().vp_id = 2;
  *(int *)(n->vp + VP_THREAD) = (int)GetCurrentThreadId();
  SetEvent(n->ready);
  WaitForSingleObject(n->go, INFINITE);
  mt_notify_vps(7, 0);
  return 0;
}

int notify_crossed() {
  NotifyRig rig(2, {false});
  mt_notify_set_wait_steps(20);  // 2 s
  CrossedNotifier n = {rig.Vp(2), CreateEventA(nullptr, TRUE, FALSE, nullptr),
                       CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  HANDLE second = CreateThread(nullptr, 0, crossed_notifier, &n, 0, nullptr);
  WaitForSingleObject(n.ready, 5000);
  mt_lock *sync = (mt_lock *)(rig.cb() + MTCB_VPROC_SYNC_LOCK);
  mt_lock_acquire(sync);
  SetEvent(n.go);
  Sleep(300);  // VP 2 now spins for the lock
  mt_notifyvp(7, 0);
  mt_lock_release(sync);
  // VP 2's own notification: this VP answers it.
  for (DWORD t0 = GetTickCount(); WaitForSingleObject(second, 10) == WAIT_TIMEOUT;) {
    nt_sigpoll();
    if (GetTickCount() - t0 > 10000) return 4;
  }
  CloseHandle(second);
  return 0;
}

void *failing(void *mode) {
  if (strcmp((const char *)mode, "assert") == 0) {
    af_report("the reason", "the detail", "the context", 0, 0);
    mt_assert_fail("broken invariant", "mtshpool.c", 120);
  } else {
    mt_abort("abort from a runtime thread");
  }
  return nullptr;
}

// Starts the runtime over fresh server memory of this process and runs `failing` on a
// runtime thread; the process ends there.
int started(const char *log, const char *mode, const char *file) {
  int key = 0x37000000 + (int)(GetCurrentProcessId() & 0xFFFF) * 16;
  void *base = (void *)0x37000000;
  nt_shm_set_access_override(1);
  if (mt_shm_init_segments(base, key, 1 << 20, 4 << 20, 65536, 0, 0) != 0) return 4;
  if (mt_init(nullptr, 0) != 0) return 5;
  std::string dir(log);
  dir = dir.substr(0, dir.find_last_of("\\/"));
  mt_set_dump_options(0, 1, dir.c_str());
  if (mt_exit_register_file(file) != 0) return 6;
  tcb *t;
  if (mt_fork_new(failing, (void *)mode, 0, 2, 65536, &t, "failing", 0) != 0) return 7;
  mt_join(t, nullptr);
  return 3;  // not reached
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
  if (strcmp(argv[2], "started") == 0 && argc > 4) return started(argv[1], argv[3], argv[4]);
  if (strcmp(argv[2], "log") == 0 && argc > 4) {
    int n = atoi(argv[3]);
    for (int i = 0; i < n; ++i) mt_msglog_write((std::string(argv[4]) + " " + std::to_string(i)).c_str());
    return 0;
  }
  if (strcmp(argv[2], "assert") == 0) {
    mt_assert_fail("broken invariant", "mtshpool.c", 120);
    return 3;
  }
  if (strcmp(argv[2], "notify-lost") == 0) {
    NotifyRig rig(2, {true});
    *(int *)(rig.Vp(2) + 4) = 0x7ffffff0;  // no such thread
    mt_notify_vps(7, 0);
    return 3;
  }
  if (strcmp(argv[2], "abort-runtime") == 0 && argc > 3) {
    NotifyRig rig(3);
    for (int id = 1; id <= 3; ++id) {
      HANDLE sem = CreateSemaphoreA(nullptr, 0, 1, nullptr);
      *(HANDLE *)(rig.Vp(id) + VP_SEM) = sem;
      *(HANDLE *)(rig.Vp(id) + VP_SEM + 4) = sem;
    }
    static mt_exit_entry remove_file = {MT_EXIT_FILE, 0, nullptr};
    remove_file.value = (int)(intptr_t)argv[3];
    *(mt_exit_entry **)(rig.cb() + MTCB_EXIT_LIST) = &remove_file;
    mt_abort("abort under a runtime");
    return 3;
  }
  if (strcmp(argv[2], "notify-crossed") == 0) return notify_crossed();
  if (strcmp(argv[2], "notify-silent") == 0) {
    NotifyRig rig(2, {false});
    mt_notify_set_wait_steps(3);
    mt_notify_vps(7, 0);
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
