// mtctx: the machine layer of the runtime for 32-bit x86 under Windows: context records of
// user-level threads with their stacks, the switch between two contexts (mtswitch.S), calls
// on another stack (a new one, or the VP's own OS stack), the stack checks, processor count
// and affinity, and the fixed answers of the layer.
//
// State: per VP OS thread, the system-stack context with its in-use mark, and the call being
// handed to another stack.
//
// Contexts made by mt_context_new live in the MT pool (memory id 36) with their stacks; a
// context may also take a caller's block as its stack (mt_context_on_block), which is how
// the VPs' idle threads and the tests use it. A fresh context starts with a zero-filled
// stack, its stack pointer 4 bytes below the stack's end (the end is 512-byte aligned, so
// the entry routine sees a 16-byte aligned frame) and an empty exception list with the TEB
// stack bounds of its own stack. Only integer registers and those TEB words travel with a
// thread: no flags (every thread resumes at a call boundary with the direction flag clear,
// as the calling convention wants it there) and no floating-point state.
#pragma once

#include "belib/mtrecords.h"

extern "C" {
// Saves the caller into `save`, loads `load`; returns when some thread switches back to
// `save`.
void mt_ctx_switch(mt_context *save, mt_context *load);
// The caller's stack pointer.
void *mt_stack_pointer(void);
}

// A zero-filled context (MT pool, memory id 36); with size n > 0 also a zero-filled stack of
// (n + 1023) with the low nine bits cleared. Null when the runtime has no pool or the pool
// has no room (a failed stack frees the record again).
mt_context *mt_context_new(int stack_size);
// Makes the zero-filled `block` of `size` bytes the stack of `context` (the context record is
// set up as by mt_context_new): the context, or null with nothing changed for a size below
// 4,096.
mt_context *mt_context_on_block(mt_context *context, void *block, int size);
// Frees the context's stack, then the record (both to the MT pool).
void mt_context_free(mt_context *context);
// Frees a chain of contexts linked through their link fields.
void mt_context_free_chain(mt_context *context);
// The address at which a context that was never run begins.
void mt_context_set_entry(mt_context *context, void (*routine)(void));

// -1 when the stack pointer minus the control block's stack guard margin lies below the
// current thread's stack base, else 0 (at once when there is no margin or no thread stack).
int mt_stack_near_limit(void);

// Runs func with ten arguments on a new stack the size of the current thread's (64 KB for
// a thread without one of its own), stores its result in *result and frees the stack again.
// 0, or -1 when no context could be made.
typedef int (*mt_stack_call)(int, int, int, int, int, int, int, int, int, int);
int mt_call_on_new_stack(int *result, mt_stack_call func, int a1, int a2, int a3, int a4,
                         int a5, int a6, int a7, int a8, int a9, int a10);

// Captures the calling OS thread's registers on its own stack as the VP's system-stack
// context, through a temporary thread (8,192-byte stack) that switches straight back. The
// caller keeps `reserve` bytes below the point of the call free (it goes on below them),
// which is the room of the calls on the system stack. 0, or -1 when no thread could be made.
int mt_capture_system_context(int reserve);
// Runs func with ten arguments on the VP's system stack (the calling thread stays on this VP
// meanwhile) and stores its result in *result: 0, or -1 when the VP has no system-stack
// context or a call is running on it already.
int mt_call_on_system_stack(int *result, mt_stack_call func, int a1, int a2, int a3, int a4,
                            int a5, int a6, int a7, int a8, int a9, int a10);

// Binds the calling OS thread to processor n (1..8): 0 changes nothing; -1 for a processor
// above the count or above 8, or when the system refuses.
int mt_bind_processor(int n);
// 1 when processor n (1..8) exists and the system has active processors, else 0.
int mt_processor_usable(int n);
// The number of processors.
int mt_processor_count(void);
int mt_num_processors(void);
// The start-up feature of option 0x0008: not available in this layer (-1).
int mt_startup_feature(void);
// An empty routine for a debugger to break on.
void mt_debugger_hook(void);
