// mtstack: frame-chain stack traces (see mtstack.h).
#include "belib/mtstack.h"

#include <windows.h>

#include "belib/mtafreport.h"
#include "belib/mtsymbols.h"
#include "belib/mtctx.h"
#include "belib/mtmsglog.h"
#include "belib/mtrt.h"
#include "belib/mtthread.h"

namespace {

// Prints stack traces by following the chain of saved frame pointers in a thread's stack.
// mt_stack_write goes through the thread's linked contexts, finds the bounds and starting frame of
// each, and hands them to write_frames, which prints a frame and then asks stack_trace_step for
// its caller. A step checks its reads against the bounds, so a chain that leaves the stack ends
// the trace. The af_ functions send the same output to the calling thread's report file.
enum { kMaxFrames = 64 };

// All n bytes at p must lie within the stack and p must be 4-byte aligned: with high 0x2000 and n
// 8, the last accepted p is 0x1FF8.
bool inside(const mt_frame *f, uintptr_t p, size_t n) {
  return p >= f->low && p + n <= f->high && (p & 3) == 0;
}

// The bounds of a context's stack: its own, else the OS thread's recorded in the context.
void bounds(const mt_context *c, bool running, uintptr_t *low, uintptr_t *high) {
  if (c && c->stack) {
    *low = (uintptr_t)c->stack;
    *high = (uintptr_t)c->stack + (uintptr_t)c->stack_size;
    return;
  }
  if (running || !c) {
    // The running thread's bounds, as the TEB records them now.
    asm volatile("movl %%fs:8, %0" : "=r"(*low));
    asm volatile("movl %%fs:4, %0" : "=r"(*high));
    return;
  }
  *low = (uintptr_t)c->teb_stack_limit;
  *high = (uintptr_t)c->teb_stack_base;
}

void write_frames(FILE *out, mt_frame f, uintptr_t skip_low) {
  for (int i = 0; i < kMaxFrames; ++i) {
    // Skipped frames are still stepped through and still count toward kMaxFrames.
    if (f.fp >= skip_low)
      fprintf(out, "0x%0*x %-16s\n", 8, (unsigned)f.pc, stack_symbol_lookup(f.pc));
    if (!stack_trace_step(&f)) break;
  }
}

}  // namespace

int stack_trace_step(mt_frame *f) {
  if (!inside(f, f->fp, 8)) return 0;
  uintptr_t caller_fp = ((uintptr_t *)f->fp)[0];
  uintptr_t ret = ((uintptr_t *)f->fp)[1];
  // The caller's frame must lie strictly higher, so a cyclic chain cannot loop. On failure f is
  // left unchanged.
  if (ret == 0 || caller_fp <= f->fp || !inside(f, caller_fp, 8)) return 0;
  f->pc = ret;
  f->fp = caller_fp;
  return 1;
}

const char *stack_symbol_lookup(uintptr_t address) {
  const char *name = mt_symbol_name(address);
  return name ? name : "***unknown***";
}

__attribute__((noinline)) void mt_stack_write(FILE *out, tcb *t, int skip_below) {
  if (!t) return;
  fprintf(out, "Stack for thread: %d %s\n", t->id, t->name ? t->name : "");
  bool running = t == mt_current();
  bool first = true;
  // The test of first gives a thread without any context one pass, with its bounds read from the
  // TEB.
  for (mt_context *c = t->context; c || first; c = c ? c->link : nullptr) {
    if (!first) fputs("----\n", out);
    mt_frame f;
    bounds(c, running && first, &f.low, &f.high);
    if (running && first) {
      f.fp = (uintptr_t)__builtin_frame_address(0);
      f.pc = (uintptr_t)__builtin_return_address(0);
      stack_trace_step(&f);  // start at the caller's frame
      f.fp = (uintptr_t)__builtin_frame_address(0);
      // The caller's frame and the address in it.
      f.pc = ((uintptr_t *)f.fp)[1];
      f.fp = ((uintptr_t *)f.fp)[0];
    } else {
      f.fp = c ? (uintptr_t)c->ebp : 0;
      f.pc = c ? (uintptr_t)c->resume : 0;
    }
    uintptr_t tos = running && first ? (uintptr_t)mt_stack_pointer() : (c ? (uintptr_t)c->esp : 0);
    fprintf(out, " base: 0x%0*lx\n", 8, (unsigned long)f.low);
    fprintf(out, "  len:   %ld\n", (long)(f.high - f.low));
    fprintf(out, "   pc: 0x%0*lx\n", 8, (unsigned long)f.pc);
    fprintf(out, "  tos: 0x%0*lx\n", 8, (unsigned long)tos);
    fputc('\n', out);
    write_frames(out, f, f.low + (uintptr_t)skip_below);
    first = false;
    if (!c) break;
  }
}

void af_stack_dump(tcb *t) {
  FILE *af = af_open();
  if (!af) return;
  mt_stack_write(af, t, 0);
  fputs("\n\n", af);
  fflush(af);
}

void af_stack_trace(void) {
  char path[128];
  af_file_path(path);
  mt_msglog_printf("stack trace for pid %d written to %s", (int)GetCurrentThreadId(), path);
  af_stack_dump(mt_current());
}
