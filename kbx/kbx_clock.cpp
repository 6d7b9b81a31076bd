// kbx_clock: sleeps of the library's waits (see kbx_clock.h).
#include "kbx/kbx_clock.h"

#include <windows.h>

namespace {
// Sleeps for scaled-down times while counting the unscaled milliseconds asked for and the ticks
// really slept, in process-wide variables that all calling threads share.
volatile LONG g_divisor = 1;
volatile LONG g_asked_ms = 0;
volatile LONG64 g_slept_ticks = 0;  // performance-counter ticks spent in Sleep
}

void kbx_sleep_ms(unsigned ms) {
  if (ms == 0) return;
  InterlockedExchangeAdd(&g_asked_ms, (LONG)ms);
  LONG d = g_divisor;
  unsigned scaled = d > 1 ? ms / (unsigned)d : ms;
  LARGE_INTEGER t0, t1;
  QueryPerformanceCounter(&t0);
  // The division can round down to 0, and Sleep(0) only yields: 5 ms with divisor 10 still sleeps
  // 1 ms.
  Sleep(scaled ? scaled : 1);
  QueryPerformanceCounter(&t1);
  InterlockedExchangeAdd64(&g_slept_ticks, t1.QuadPart - t0.QuadPart);
}

double kbx_slept_ms(void) {
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  // Exchanging 0 for 0 changes nothing; it serves as an atomic 64-bit read, even in a 32-bit
  // process.
  return 1000.0 * (double)InterlockedCompareExchange64(&g_slept_ticks, 0, 0) / (double)f.QuadPart;
}

void kbx_set_wait_divisor(int divisor) { InterlockedExchange(&g_divisor, divisor < 1 ? 1 : divisor); }

unsigned long kbx_asked_sleep_ms(void) { return (unsigned long)g_asked_ms; }
