// mtdiag: printers of the runtime's state on standard output for a person debugging the
// server: threads, ready queues, sleepers, mutexes, conditions, VP scheduler statistics,
// wait statistics, spin-lock header, thread stacks and stack usage. Every printer takes a
// control block (null: the runtime's own) and a flag saying the caller already holds the
// lock the printer would take.
//
// State: none.
#pragma once

#include "belib/mtrecords.h"

void mt_print_threads(mtcb *cb, int kind, int have_lock);  // 1 all, 2 waiting, 3 running, 4 ready
void mt_print_ready(mtcb *cb, int have_lock);
void mt_print_sleepers(mtcb *cb, int have_lock);
void mt_print_mutexes(mtcb *cb, int kind, int have_lock);  // 1 all, 2 locked, 3 with waiters
void mt_print_conditions(mtcb *cb, int kind, int have_lock);  // 1 all, 2 with waiters
void mt_print_vp_sched(mtcb *cb, int have_lock);
void mt_print_wait_stats(mtcb *cb);
void mt_print_spin_header(void);
void mt_print_stack(mtcb *cb, int thread_id, int have_lock);
void mt_print_stack_usage(mtcb *cb, int have_lock);
// Zeroes the mutex-wait statistics and the scheduler counters of the control block.
void mt_stats_reset(mtcb *cb);
// The stack bytes in use over a context chain (base + size - stack pointer, summed).
long mt_stack_bytes_used(mt_context *chain);
