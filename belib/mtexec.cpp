// mtexec: child programs of the runtime (see mtexec.h).
#include "belib/mtexec.h"

#include <windows.h>

#include "oslib/nt_proc.h"
#include "oslib/os_stubs.h"

int mt_run_program(const char *const *argv, int wait, int *status, int *err) {
  HANDLE child = nt_spawn_argv(argv[0], argv, wait < 0 ? -1 : 0);
  if (!child) {
    *status = -1;
    *err = -1;
    return -1;
  }
  if (wait >= 0)
    while (WaitForSingleObject(child, 4000) == WAIT_TIMEOUT) {
    }
  CloseHandle(child);
  *status = 0;
  *err = 0;
  return 0;
}

void mt_reap_children(void) {
  int status;
  while (nt_waitpid(-1, &status, 1) > 0) {
  }
}
