// mtaffinity: processor affinity of the virtual processors (see mtaffinity.h).
#include "belib/mtaffinity.h"

#include <windows.h>

#include "belib/mt_msgtext.h"
#include "belib/mtnotify.h"
#include "belib/mtmsglog.h"
#include "belib/mtrt.h"

namespace {
volatile LONG g_first = 0;
volatile LONG g_count = 0;
}  // namespace

int mt_set_affinity(int first, int count) {
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  int present = (int)si.dwNumberOfProcessors;
  if (present <= 0) {
    mt_msglog_printf(mt_message_format(16508, "d"), (int)GetLastError());
    return -1;
  }
  if (first < 0 || count < 1 || first >= present || count > present - first) {
    mt_msglog_printf(mt_message_format(16557, "ddd"), first, count, present);
    return -1;
  }
  InterlockedExchange(&g_first, first);
  InterlockedExchange(&g_count, count);
  mt_set_options(MT_OPT_AFFINITY);
  return 0;
}

void mt_affinity_range(int *first, int *count) {
  *first = (int)g_first;
  *count = (int)g_count;
}

void mt_affinity_apply(void) {
  // Only a virtual processor binds itself, and this platform's machine layer keeps every
  // thread free to run on any processor, so there is nothing to bind.
}

void mt_affinity_all(void) {
  mt_affinity_apply();
  mt_notify_vps(3, 0);
}
