// mtdiag: printers of the runtime's state on standard output for a person debugging the
// server: threads, ready queues, sleepers, mutexes, conditions, VP scheduler statistics,
// VP CPU summary, queue and wait statistics, spin locks, thread stacks and stack usage, open
// files and memory pools. Every printer takes a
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
void mt_print_vp_summary(mtcb *cb, int have_lock);
void mt_print_queue_stats(mtcb *cb);
void mt_print_wait_stats(mtcb *cb);
void mt_print_spin_header(void);
// Every spin lock of the runtime and of the server memory: the counters of those that
// waited, or zeroed counters.
void mt_print_spin_locks(mtcb *cb);
void mt_reset_spin_locks(mtcb *cb);
void mt_print_stack(mtcb *cb, int thread_id, int have_lock);
void mt_print_stack_usage(mtcb *cb, int have_lock);
// The open-file table for descriptors first..last.
void mt_print_files(int first, int last);
// A table of pools: its slots, the pools in use and their pointers.
struct pool_t;
struct mt_pool_table {
  int slots;
  int count;
  pool_t **pools;
};
void mt_print_pools(const mt_pool_table *table);
// Zeroes the mutex-wait statistics and the scheduler counters of the control block.
void mt_stats_reset(mtcb *cb);
// The stack bytes in use over a context chain (base + size - stack pointer, summed).
long mt_stack_bytes_used(mt_context *chain);
