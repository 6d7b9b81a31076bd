// os_status: the per-thread status word (see os_status.h).
#include "oslib/os_status.h"

namespace {
thread_local int t_status = OS_STATUS_OK;
}

int os_status(void) { return t_status; }

int os_set_status(int code) {
  t_status = code;
  return code;
}
