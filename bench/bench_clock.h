// bench_clock: the benchmarks' clock, the performance counter in milliseconds.
#pragma once

#include <windows.h>

// Milliseconds since an arbitrary start, from the performance counter.
inline double bench_now_ms() {
  LARGE_INTEGER f, c;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&c);
  return 1000.0 * static_cast<double>(c.QuadPart) / static_cast<double>(f.QuadPart);
}
