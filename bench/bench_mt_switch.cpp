// bench_mt_switch: 1,000,000 switches between two user-level threads (a ping-pong through
// the runtime's context switch) against the same ping-pong over Win32 fibres in the same run.
// Prints both times and their ratio (goal: at most 1.0).
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <vector>

#include "belib/mtctx.h"
#include "bench/bench_clock.h"

namespace {

const int kSwitches = 1000000;  // each round trip is two switches

mt_context g_main, g_other;
volatile int g_count = 0;

void OtherSide(void) {
  for (;;) {
    ++g_count;
    mt_ctx_switch(&g_other, &g_main);
  }
}

LPVOID g_main_fiber, g_other_fiber;
void CALLBACK FiberSide(void *) {
  for (;;) {
    ++g_count;
    SwitchToFiber(g_main_fiber);
  }
}

double RunContexts() {
  std::vector<unsigned char> stack(65536);
  memset(&g_main, 0, sizeof g_main);
  mt_context_on_block(&g_other, stack.data(), (int)stack.size());
  mt_context_set_entry(&g_other, OtherSide);
  g_count = 0;
  double t0 = bench_now_ms();
  for (int i = 0; i < kSwitches / 2; ++i) mt_ctx_switch(&g_main, &g_other);
  return bench_now_ms() - t0;
}

double RunFibres() {
  g_main_fiber = ConvertThreadToFiber(nullptr);
  g_other_fiber = CreateFiber(65536, FiberSide, nullptr);
  g_count = 0;
  double t0 = bench_now_ms();
  for (int i = 0; i < kSwitches / 2; ++i) SwitchToFiber(g_other_fiber);
  double ms = bench_now_ms() - t0;
  DeleteFiber(g_other_fiber);
  ConvertFiberToThread();
  return ms;
}

}  // namespace

int main() {
  RunContexts();  // warm up
  double ctx = RunContexts();
  double fib = RunFibres();
  printf("user-level threads: %d switches in %.1f ms\n", kSwitches, ctx);
  printf("Win32 fibres:       %d switches in %.1f ms\n", kSwitches, fib);
  printf("ratio: %.3f (goal: at most 1.0)\n", fib > 0 ? ctx / fib : 0.0);
  return 0;
}
