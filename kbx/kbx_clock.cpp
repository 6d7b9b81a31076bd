// kbx_clock: sleeps of the library's waits (see kbx_clock.h).
#include "kbx/kbx_clock.h"

#include <windows.h>

namespace {
volatile LONG g_divisor = 1;
volatile LONG g_asked_ms = 0;
}

void kbx_sleep_ms(unsigned ms) {
  if (ms == 0) return;
  InterlockedExchangeAdd(&g_asked_ms, (LONG)ms);
  LONG d = g_divisor;
  unsigned scaled = d > 1 ? ms / (unsigned)d : ms;
  Sleep(scaled ? scaled : 1);
}

void kbx_set_wait_divisor(int divisor) { InterlockedExchange(&g_divisor, divisor < 1 ? 1 : divisor); }

unsigned long kbx_asked_sleep_ms(void) { return (unsigned long)g_asked_ms; }
