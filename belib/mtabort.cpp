// mtabort: the end of the process after an unrecoverable error, and the stop of the other VPs
// (see mtabort.h).
#include "belib/mtabort.h"

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include "belib/mtalarm.h"
#include "belib/mtexit.h"
#include "belib/mtlock.h"
#include "belib/mtmsglog.h"
#include "belib/mtrt.h"
#include "oslib/nt_api.h"
#include "oslib/nt_proc.h"
#include "oslib/nt_sig.h"
#include "servermem/shm_dump.h"

namespace {

volatile LONG g_aborting = 0;

// With a started runtime: marks the control block as ending, sends signal 9 to every other
// VP that still has its semaphores and closes them, closes this VP's, and runs the exit
// callbacks.
void stop_other_vps() {
  enum { VP_SEM_COPY = VP_SEM + 4 };
  unsigned char *self = (unsigned char *)mt_thread_places().vproc;
  auto close_sems = [](unsigned char *vp) {
    HANDLE h = *(HANDLE *)(vp + VP_SEM);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    *(HANDLE *)(vp + VP_SEM) = INVALID_HANDLE_VALUE;
    *(HANDLE *)(vp + VP_SEM_COPY) = INVALID_HANDLE_VALUE;
  };
  mt_lock *ring_lock = (mt_lock *)(mt_mtcb + MTCB_VPROC_LIST_LOCK);
  mt_lock_acquire(ring_lock);
  *(volatile int *)(mt_mtcb + MTCB_ENDING) = -1;
  unsigned char *first = *(unsigned char **)(mt_mtcb + MTCB_FIRST_VP);
  for (unsigned char *vp = first; vp;) {
    if (vp != self && *(HANDLE *)(vp + VP_SEM) != INVALID_HANDLE_VALUE) {
      nt_kill((DWORD) * (int *)(vp + VP_THREAD), 9);
      close_sems(vp);
    }
    vp = *(unsigned char **)(vp + VP_NEXT);
    if (vp == first) break;
  }
  mt_lock_release(ring_lock);
  if (self) close_sems(self);
  mt_run_exit_callbacks(nullptr);
}

}  // namespace

void mt_abort(const char *reason) {
  if (InterlockedExchange(&g_aborting, 1) != 0) return;  // an abort is already under way
  raise_alarm(6, (intptr_t) "MT", 5, reason, nullptr, 1);
  mt_msglog_numbered(16501, "");
  if (mt_started == 1 && mt_mtcb) stop_other_vps();
  const char *dir = getenv("DUMPDIR");
  if (!dir) dir = ".";
  // The shared-memory dump needs a started runtime: without one (the pool checks of the
  // management library and the trace utility) the memory is not this process's server's.
  if (getenv("DUMPSHMEM") && mt_started == 1 && mt_mtcb) {
    char path[400];
    snprintf(path, sizeof path, "%s/shmem.%d.ABORT", dir, (int)GetCurrentThreadId());
    mt_msglog_numbered(mt_dump_shmem(path) == 0 ? 16503 : 16502, "s", path);
  }
  if (getenv("GCORE")) {
    int id = (int)GetCurrentThreadId();
    char command[400];
    snprintf(command, sizeof command, "gcore %d; mv core.%d %s/core.%d.ABORT", id, id, dir, id);
    HANDLE child = nt_spawn_command(command, nullptr, -1);
    if (child) {
      WaitForSingleObject(child, 60000);
      CloseHandle(child);
    }
    mt_msglog_printf("%s", command);
  }
  shm_abort_memory(nullptr);
  nt_exit(1);
}
