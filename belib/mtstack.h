// mtstack: stack traces of the runtime's threads: a walker over the chain of saved frame
// pointers (the runtime is built with frame pointers), names from the symbol table that
// mt_symbols_load reads ("***unknown***" outside it), and the dumps of a thread's stacks into
// its assertion-report ("af") file or any stream.
//
// State: none of its own (the symbol table belongs to the report module).
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "belib/mtrecords.h"

// One step of a frame-chain walk within the stack [low, high).
struct mt_frame {
  uintptr_t pc;       // the address executing in this frame
  uintptr_t fp;       // its frame pointer
  uintptr_t low, high;
};
// Moves to the caller's frame: 1, or 0 when the chain leaves the stack, stops rising or ends.
int stack_trace_step(mt_frame *frame);
// The routine's name for an address: from the loaded symbols, else "***unknown***".
const char *stack_symbol_lookup(uintptr_t address);

// Writes "Stack for thread: %d %s" and, for each context of the thread's chain, its base,
// length, pc and top of stack and one line "0x%08x <name>" per frame, contexts separated by
// "----\n". The calling thread's own stack is walked from the caller's frame. `skip_below`
// leaves out frames whose frame pointer lies below base + skip_below (the printers skip the
// 512 guard bytes).
void mt_stack_write(FILE *out, tcb *t, int skip_below);
// The stack dump of thread t into the calling thread's af file, ended by "\n\n".
void af_stack_dump(tcb *t);
// The handler of signal 7: logs "stack trace for pid %d written to %s" and dumps the calling
// thread's stack into its af file.
void af_stack_trace(void);
