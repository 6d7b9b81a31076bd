// The context switch on stacks taken from the heap: registers and flags kept on both sides,
// the entry frame aligned, a structured exception raised and caught on a switched stack,
// calls on a new stack, and the machine layer's fixed answers.
#include <gtest/gtest.h>
#include <windows.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "belib/mtctx.h"

namespace {

// Sets EBX, ESI, EDI and EBP to base + 1 .. base + 4, switches, and answers 1 when all four
// hold those values again once this side is switched back in.
int SwitchKeepingRegisters(mt_context *save, mt_context *load, unsigned base) {
  int ok;
  asm volatile(
      "pushl %%ebp\n\t"
      "pushl %%edx\n\t"
      "pushl %%ecx\n\t"
      "movl %%eax, %%ebx\n\t"
      "addl $1, %%ebx\n\t"
      "leal 2(%%eax), %%esi\n\t"
      "leal 3(%%eax), %%edi\n\t"
      "leal 4(%%eax), %%ebp\n\t"
      "pushl %%eax\n\t"
      "pushl 8(%%esp)\n\t"   // load
      "pushl 8(%%esp)\n\t"   // save
      "call _mt_ctx_switch\n\t"
      "addl $8, %%esp\n\t"
      "popl %%eax\n\t"
      "leal 1(%%eax), %%ecx\n\t"
      "cmpl %%ecx, %%ebx\n\t"
      "jne 1f\n\t"
      "leal 2(%%eax), %%ecx\n\t"
      "cmpl %%ecx, %%esi\n\t"
      "jne 1f\n\t"
      "leal 3(%%eax), %%ecx\n\t"
      "cmpl %%ecx, %%edi\n\t"
      "jne 1f\n\t"
      "leal 4(%%eax), %%ecx\n\t"
      "cmpl %%ecx, %%ebp\n\t"
      "jne 1f\n\t"
      "movl $1, %%eax\n\t"
      "jmp 2f\n"
      "1:\n\t"
      "xorl %%eax, %%eax\n"
      "2:\n\t"
      "addl $8, %%esp\n\t"
      "popl %%ebp\n\t"
      : "=a"(ok)
      : "a"(base), "c"(save), "d"(load)
      : "ebx", "esi", "edi", "memory", "cc");
  return ok;
}

// Switches with the direction flag set (against the calling convention); answers the flag
// word seen when switched back in (cleared again before any compiled code runs).
unsigned SwitchWithDirectionSet(mt_context *save, mt_context *load) {
  unsigned flags;
  asm volatile(
      "pushl %%edx\n\t"
      "pushl %%ecx\n\t"
      "std\n\t"
      "call _mt_ctx_switch\n\t"
      "pushfl\n\t"
      "popl %%eax\n\t"
      "cld\n\t"
      "addl $8, %%esp\n\t"
      : "=a"(flags)
      : "c"(save), "d"(load)
      : "ebx", "esi", "edi", "memory", "cc");
  return flags;
}

unsigned ReadFlags() {
  unsigned flags;
  asm volatile("pushfl\n\tpopl %0" : "=r"(flags));
  return flags;
}

// Two sides: the test's own (stackless) and a coroutine on a heap stack.
struct Pair {
  mt_context main_ctx;
  mt_context co_ctx;
  std::vector<unsigned char> stack;
};
Pair *g_pair = nullptr;

Pair *MakePair(void (*entry)(void), int size = 65536) {
  Pair *p = new Pair;
  memset(&p->main_ctx, 0, sizeof p->main_ctx);
  p->stack.assign((size_t)size, 0xAB);
  EXPECT_EQ(&p->co_ctx, mt_context_on_block(&p->co_ctx, p->stack.data(), size));
  mt_context_set_entry(&p->co_ctx, entry);
  g_pair = p;
  return p;
}

// --- registers over many switches ---
int g_co_failures = 0;
const int kRounds = 100000;
void PingPongEntry(void) {
  for (;;)
    if (!SwitchKeepingRegisters(&g_pair->co_ctx, &g_pair->main_ctx, 0x5A000000)) ++g_co_failures;
}

TEST(ContextSwitch, KeepsRegistersOnBothSidesOverManySwitches) {
  Pair *p = MakePair(PingPongEntry);
  g_co_failures = 0;
  int failures = 0;
  for (int i = 0; i < kRounds; ++i)
    if (!SwitchKeepingRegisters(&p->main_ctx, &p->co_ctx, 0x12340000u + (unsigned)i * 16)) ++failures;
  EXPECT_EQ(0, failures);
  EXPECT_EQ(0, g_co_failures);
  delete p;
}

// --- direction flag and entry alignment ---
unsigned g_entry_flags = 0;
uintptr_t g_entry_frame = 0;
void FlagsEntry(void) {
  g_entry_flags = ReadFlags();
  g_entry_frame = (uintptr_t)__builtin_frame_address(0);
  mt_ctx_switch(&g_pair->co_ctx, &g_pair->main_ctx);
  for (;;) mt_ctx_switch(&g_pair->co_ctx, &g_pair->main_ctx);
}

TEST(ContextSwitch, NewThreadStartsWithClearDirectionAndAlignedFrame) {
  Pair *p = MakePair(FlagsEntry);
  unsigned back = SwitchWithDirectionSet(&p->main_ctx, &p->co_ctx);
  EXPECT_EQ(0u, g_entry_flags & 0x400) << "direction flag clear at entry";
  EXPECT_EQ(0u, back & 0x400) << "a thread resumes with the direction flag clear, whatever its switcher left";
  // Entry with ESP + 4 on a 16-byte boundary: the pushed frame pointer sits 8 past one.
  EXPECT_EQ(8u, g_entry_frame & 15) << std::hex << g_entry_frame;
  // The entry routine starts 4 bytes below the stack's end (rounded down to 16 bytes).
  EXPECT_EQ(((uintptr_t)p->stack.data() + p->stack.size()) & ~(uintptr_t)15, g_entry_frame + 8);
  delete p;
}

// --- structured exception on a switched stack ---
int g_handled = 0;
int g_after = 0;
EXCEPTION_DISPOSITION __cdecl CountingHandler(EXCEPTION_RECORD *record, void *, CONTEXT *, void *) {
  if (record->ExceptionCode == 0xE0C0FFEE) {
    ++g_handled;
    return ExceptionContinueExecution;
  }
  return ExceptionContinueSearch;
}

struct SehFrame {
  SehFrame *prev;
  void *handler;
};

void SehEntry(void) {
  SehFrame frame;
  asm volatile("movl %%fs:0, %0" : "=r"(frame.prev));
  frame.handler = (void *)CountingHandler;
  SehFrame *self = &frame;
  asm volatile("movl %0, %%fs:0" : : "r"(self) : "memory");
  RaiseException(0xE0C0FFEE, 0, 0, nullptr);
  g_after = 1;
  asm volatile("movl %0, %%fs:0" : : "r"(frame.prev) : "memory");
  for (;;) mt_ctx_switch(&g_pair->co_ctx, &g_pair->main_ctx);
}

TEST(ContextSwitch, ExceptionRaisedOnSwitchedStackIsCaughtThere) {
  void *seh_before, *base_before, *limit_before;
  asm volatile("movl %%fs:0, %0" : "=r"(seh_before));
  asm volatile("movl %%fs:4, %0" : "=r"(base_before));
  asm volatile("movl %%fs:8, %0" : "=r"(limit_before));
  Pair *p = MakePair(SehEntry);
  g_handled = g_after = 0;
  mt_ctx_switch(&p->main_ctx, &p->co_ctx);
  EXPECT_EQ(1, g_handled);
  EXPECT_EQ(1, g_after);
  // Back on this side, the TEB words are this side's again.
  void *seh, *base, *limit;
  asm volatile("movl %%fs:0, %0" : "=r"(seh));
  asm volatile("movl %%fs:4, %0" : "=r"(base));
  asm volatile("movl %%fs:8, %0" : "=r"(limit));
  EXPECT_EQ(seh_before, seh);
  EXPECT_EQ(base_before, base);
  EXPECT_EQ(limit_before, limit);
  // The switched side ran with its own stack's bounds.
  EXPECT_EQ((void *)(p->stack.data() + p->stack.size()), p->co_ctx.teb_stack_base);
  EXPECT_EQ((void *)p->stack.data(), p->co_ctx.teb_stack_limit);
  delete p;
}

// --- blocks that cannot be stacks ---
TEST(ContextSwitch, BlockBelow4096IsRefusedUntouched) {
  std::vector<unsigned char> block(4095, 0x77);
  mt_context ctx;
  memset(&ctx, 0x55, sizeof ctx);
  EXPECT_EQ(nullptr, mt_context_on_block(&ctx, block.data(), 4095));
  for (unsigned char b : block) ASSERT_EQ(0x77, b);
  EXPECT_EQ(0x55555555u, (unsigned)ctx.stack_size);
  std::vector<unsigned char> ok(4096, 0x77);
  ASSERT_EQ(&ctx, mt_context_on_block(&ctx, ok.data(), 4096));
  EXPECT_EQ(0, ok[0]);
  EXPECT_EQ(4096, ctx.stack_size);
  EXPECT_EQ(ok.data(), ctx.stack);
  EXPECT_EQ((void *)((((uintptr_t)ok.data() + 4096) & ~(uintptr_t)15) - 4), ctx.esp);
  EXPECT_EQ(nullptr, ctx.link);
}

// --- a call on a new stack needs the runtime's pool ---
int Sum10(int a, int b, int c, int d, int e, int f, int g, int h, int i, int j) {
  return a + b + c + d + e + f + g + h + i + j;
}

TEST(MachineLayer, FixedAnswers) {
  int r = 0;
  EXPECT_EQ(-1, mt_call_on_new_stack(&r, Sum10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10)) << "no pool";
  EXPECT_EQ(nullptr, mt_context_new(8192));
  EXPECT_EQ(-1, mt_startup_feature());
  EXPECT_EQ(0, mt_bind_processor(0));
  int n = mt_processor_count();
  EXPECT_GE(n, 1);
  EXPECT_EQ(n, mt_num_processors());
  EXPECT_EQ(-1, mt_bind_processor(n + 1));
  EXPECT_EQ(0, mt_processor_usable(0));
  EXPECT_EQ(1, mt_processor_usable(1));
  EXPECT_EQ(0, mt_processor_usable(n + 1));
  EXPECT_EQ(0, mt_stack_near_limit());
  int here;
  uintptr_t sp = (uintptr_t)mt_stack_pointer();
  EXPECT_LT(sp, (uintptr_t)&here + 4096);
  EXPECT_GT(sp + 4096, (uintptr_t)&here);
}

}  // namespace
