// mtinit: start-up of the runtime: the control block with its state names, class records,
// lists and sleeping-list header in the server's pool "mt" (class virtual), the thread
// records, and mt_init, which makes the calling OS thread the first virtual processor (class
// "cpu") with the calling thread as its "main_thread", starts the clock and forks the clock
// VP (class "adm"). In keelbox and rastro nothing calls mt_init: the control-block pointer
// stays null and the started flag 0.
//
// State: the process-wide control-block pointer and started flag (mtrt.h), the creation
// semaphore of the VPs, and the no-clock switch (0; nothing in this system sets it).
#pragma once

#include "belib/mtrecords.h"

// Needs the server memory of this process (the segments made by the segment manager).
// 0, or -1 after logging message 16512 with the failing step.
int init_mt_control_block(void);
int mt_init(void *unused, int startup_arg);

// A new thread record (state ready, priority 2, the next thread id), with a context of its
// own whose stack has `stack_size` bytes (0: none) and a copy of `name` when given (a failed
// copy leaves the name null). Null when the pool has no room.
tcb *create_tcb(int stack_size, const char *name);
// Unlinks a thread record from the ring of all threads and frees it, its name and contexts.
void mt_free_tcb(tcb *t);

// The process-wide no-clock switch: with it set, start-up installs no clock signal.
extern volatile int mt_no_clock;
