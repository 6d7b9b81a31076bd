// mtctx: contexts, stacks and processors (see mtctx.h).
#include "belib/mtctx.h"

#include <windows.h>

#include <stdint.h>
#include <string.h>

#include "belib/mtinit.h"
#include "belib/mtrt.h"
#include "belib/mtthread.h"
#include "servermem/mtshpool.h"

namespace {

enum { kMinBlock = 4096, kNewStackDefault = 65536, kCaptureStack = 8192 };

pool_t *mt_pool() { return mt_mtcb ? (pool_t *)mt_control()->pool : nullptr; }

// A context over the stack [stack, stack + size): pointer 4 bytes below the end (below the
// end rounded down to 16 bytes for a block that does not end on such a boundary, so that the
// entry routine's frame is aligned either way), an empty exception list, the TEB bounds of
// that stack.
void set_stack(mt_context *c, unsigned char *stack, int size) {
  c->stack = stack;
  c->stack_size = size;
  c->esp = (unsigned char *)(((uintptr_t)(stack + size) & ~(uintptr_t)15) - 4);
  c->seh = (void *)-1;
  c->teb_stack_base = stack + size;
  c->teb_stack_limit = stack;
}

// The call handed to a new stack, per OS thread.
struct StackCall {
  mt_stack_call func;
  int args[10];
  int result;
  mt_context back;
  mt_context *stack_ctx;
};
thread_local StackCall *t_call = nullptr;

void stack_call_trampoline(void) {
  StackCall *c = t_call;
  c->result = c->func(c->args[0], c->args[1], c->args[2], c->args[3], c->args[4], c->args[5],
                      c->args[6], c->args[7], c->args[8], c->args[9]);
  mt_ctx_switch(c->stack_ctx, &c->back);
}

// Switches the calling thread onto `ctx` for the call, and back: the thread's own context is
// linked behind `ctx` and restored afterwards.
void run_stack_call(StackCall *call, int *const args, mt_stack_call func, mt_context *ctx) {
  tcb *self = (tcb *)mt_thread_places().tcb;
  call->func = func;
  memcpy(call->args, args, sizeof call->args);
  call->stack_ctx = ctx;
  mt_context_set_entry(ctx, stack_call_trampoline);
  StackCall *outer = t_call;
  t_call = call;
  mt_context *own = self ? self->context : nullptr;
  if (self) {
    ctx->link = own;
    self->context = ctx;
  }
  mt_ctx_switch(&call->back, ctx);
  if (self) self->context = own;
  t_call = outer;
  ctx->link = nullptr;
}

// The VP's system-stack context: the VP's OS thread as captured at its start, before it went
// on to run its idle loop below a reserved stretch of its stack. `pristine` is the capture;
// `ctx` the record a call runs in (a fresh copy of the capture for each call).
struct SystemStack {
  mt_context *ctx;
  mt_context pristine;
  bool in_use;
};
thread_local SystemStack t_system = {};

// Where the capture's temporary thread switches straight back to.
thread_local mt_context *t_capture_back = nullptr;
thread_local mt_context *t_capture_self = nullptr;
void capture_return(void) { mt_ctx_switch(t_capture_self, t_capture_back); }

}  // namespace

mt_context *mt_context_new(int stack_size) {
  pool_t *pool = mt_pool();
  if (!pool) return nullptr;
  mt_context *c = (mt_context *)mt_shm_malloc(pool, sizeof(mt_context), MT_MEM_CONTEXT);
  if (!c) return nullptr;
  memset(c, 0, sizeof *c);
  if (stack_size > 0) {
    int size = (stack_size + 1023) & ~511;
    unsigned char *stack = (unsigned char *)mt_shm_malloc(pool, (uint32_t)size, MT_MEM_CONTEXT);
    if (!stack) {
      mt_shm_free(pool, c);
      return nullptr;
    }
    memset(stack, 0, (size_t)size);
    set_stack(c, stack, size);
  }
  return c;
}

mt_context *mt_context_on_block(mt_context *context, void *block, int size) {
  if (size < kMinBlock) return nullptr;
  memset(context, 0, sizeof *context);
  memset(block, 0, (size_t)size);
  set_stack(context, (unsigned char *)block, size);
  return context;
}

void mt_context_free(mt_context *context) {
  pool_t *pool = mt_pool();
  if (!context || !pool) return;
  if (context->stack) mt_shm_free(pool, context->stack);
  mt_shm_free(pool, context);
}

void mt_context_free_chain(mt_context *context) {
  while (context) {
    mt_context *next = context->link;
    mt_context_free(context);
    context = next;
  }
}

void mt_context_set_entry(mt_context *context, void (*routine)(void)) {
  context->resume = (void *)routine;
}

int mt_stack_near_limit(void) {
  mtcb *cb = mt_control();
  if (!cb || cb->stack_guard == 0) return 0;
  tcb *self = (tcb *)mt_thread_places().tcb;
  if (!self || !self->context || !self->context->stack) return 0;
  unsigned char *sp = (unsigned char *)mt_stack_pointer();
  return sp - cb->stack_guard < self->context->stack ? -1 : 0;
}

int mt_call_on_new_stack(int *result, mt_stack_call func, int a1, int a2, int a3, int a4,
                         int a5, int a6, int a7, int a8, int a9, int a10) {
  tcb *self = (tcb *)mt_thread_places().tcb;
  int size = self && self->context && self->context->stack_size ? self->context->stack_size - 1023
                                                                : kNewStackDefault;
  mt_context *ctx = mt_context_new(size);
  if (!ctx) return -1;
  StackCall call;
  memset(&call, 0, sizeof call);
  int args[10] = {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10};
  run_stack_call(&call, args, func, ctx);
  mt_context_free(ctx);
  *result = call.result;
  return 0;
}

int mt_capture_system_context(int reserve) {
  if (t_system.ctx) return 0;
  mt_context *fresh = mt_context_new(0);
  if (!fresh) return -1;
  tcb *temp = create_tcb(kCaptureStack, nullptr);
  if (!temp) {
    mt_context_free(fresh);
    return -1;
  }
  mt_context_set_entry(temp->context, capture_return);
  t_capture_back = fresh;
  t_capture_self = temp->context;
  mt_ctx_switch(fresh, temp->context);
  t_capture_back = t_capture_self = nullptr;
  mt_free_tcb(temp);
  // A call starts a little below the captured point, its first frame aligned as a new
  // thread's; the stretch it may use ends `reserve` bytes further down, which the caller
  // keeps free of its own frames.
  uintptr_t top = (((uintptr_t)fresh->esp - 64) & ~(uintptr_t)15) - 4;
  fresh->esp = (void *)top;
  fresh->teb_stack_limit = (void *)((top - (uintptr_t)reserve + 4095) & ~(uintptr_t)4095);
  t_system.pristine = *fresh;
  t_system.ctx = fresh;
  t_system.in_use = false;
  return 0;
}

int mt_call_on_system_stack(int *result, mt_stack_call func, int a1, int a2, int a3, int a4,
                            int a5, int a6, int a7, int a8, int a9, int a10) {
  SystemStack *sys = &t_system;
  if (!sys->ctx || sys->in_use) return -1;
  sys->in_use = true;
  // The call runs on this VP's OS stack: the thread stays on this VP until it is done, also
  // when the function gives the VP up meanwhile (pinned, so that taking the VP off-line waits
  // for it, unless it is bound here already).
  tcb *self = (tcb *)mt_thread_places().tcb;
  bool pinned = false;
  if (self && !(self->flags & TCB_PINNED)) {
    mt_pin();
    pinned = (self->flags & TCB_PINNED) != 0;
  }
  *sys->ctx = sys->pristine;
  StackCall call;
  memset(&call, 0, sizeof call);
  int args[10] = {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10};
  run_stack_call(&call, args, func, sys->ctx);
  if (pinned) mt_unpin();
  sys->in_use = false;
  *result = call.result;
  return 0;
}

int mt_processor_count(void) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return (int)info.dwNumberOfProcessors;
}

int mt_num_processors(void) { return mt_processor_count(); }

int mt_bind_processor(int n) {
  if (n == 0) return 0;
  if (n > mt_processor_count()) return -1;
  DWORD_PTR mask = n >= 1 && n <= 8 ? (DWORD_PTR)1 << (n - 1) : 0;
  return SetThreadAffinityMask(GetCurrentThread(), mask) ? 0 : -1;
}

int mt_processor_usable(int n) {
  if (n <= 0 || n > mt_processor_count()) return 0;
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return n <= 8 && info.dwActiveProcessorMask != 0 ? 1 : 0;
}

int mt_startup_feature(void) { return -1; }

// Kept out of line so that a debugger can break on it.
__attribute__((noinline)) void mt_debugger_hook(void) { __asm__ volatile(""); }
