// mtctx: contexts, stacks and processors (see mtctx.h).
#include "belib/mtctx.h"

#include <windows.h>

#include <stdint.h>
#include <string.h>

#include "belib/mtrt.h"
#include "servermem/mtshpool.h"

namespace {

enum { kMinBlock = 4096, kNewStackDefault = 65536 };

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
  call.func = func;
  int args[10] = {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10};
  memcpy(call.args, args, sizeof args);
  call.stack_ctx = ctx;
  mt_context_set_entry(ctx, stack_call_trampoline);
  StackCall *outer = t_call;
  t_call = &call;
  mt_context *own = self ? self->context : nullptr;
  if (self) {
    ctx->link = own;
    self->context = ctx;
  }
  mt_ctx_switch(&call.back, ctx);
  if (self) self->context = own;
  t_call = outer;
  ctx->link = nullptr;
  mt_context_free(ctx);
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
