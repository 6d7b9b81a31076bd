// mtthread: the runtime's user-level threads and their scheduling on the virtual processors
// (VPs): the ready queues of each VP and of each VP class, making a thread ready, the two
// schedulers (one for classes with one VP, one for classes with several, which also steals
// work), the idle loop with which a VP spins and then blocks on its semaphore, fork, exit,
// join, detach, binding, pinning, priorities, parking, poll threads and the accessors.
//
// State: the records of mtrecords.h in the server memory, under the locks named there; per
// VP OS thread the places below (current and previous thread, idle thread, counters). A
// blocking thread takes its own tcb lock before it queues itself; the next thread that runs
// on the same VP releases it after the switch, and schedulers on other VPs skip a queued
// thread whose tcb lock is held.
#pragma once

#include "belib/mtrecords.h"

// Per VP OS thread places of the scheduler.
struct MtVpPlaces {
  tcb *prev;                 // the thread just switched away from
  tcb *idle;                 // the VP's idle thread
  vproc *offline_target;     // the VP being taken off-line from here
  int spin_holds;            // spin mutexes held by the running thread
  int mutex_waits, sched_entries, switches, yields, timed_sleeps, untimed_sleeps;
  int ticks;                 // clock ticks for the CPU accounting
  int *place_block;          // the thread-private places of this OS thread (64 words)
};
// The calling OS thread's places. Never cached across a context switch by its callers: a
// thread may continue on another VP.
MtVpPlaces &mt_vp_places(void);
// The block that the thread-private places of mt_fork point into (64 ints per OS thread).
int *mt_place_block(void);
enum { MT_PLACE_WORDS = 64 };

// The calling VP and thread (null outside the runtime).
vproc *mt_current_vp(void);
tcb *mt_current(void);

// mt_fork (t, start, arg, class, priority, result, n, then n pairs (int *place, int value)):
// 0, or -1 with message 16516 naming "mt_fork" for a priority outside 1..4, a class outside
// 0..13 or n outside 0..10. The places point into the caller's mt_place_block().
int mt_fork(tcb *t, void *(*start)(void *), void *arg, int cls, int priority, tcb **result,
            int nplaces, ...);
// create_tcb (stack size, name), then mt_fork; a failed create_tcb logs 16512 "create_tcb".
int mt_fork_new(void *(*start)(void *), void *arg, int cls, int priority, int stack_size,
                tcb **result, const char *name, int nplaces, ...);
[[noreturn]] void mt_exit(void *value);
// 0 with the target's exit value; -1 with message 16516 "mt_join" for a detached target.
int mt_join(tcb *target, void **value);
// 0; -1 when the thread has joiners or is detached already. A terminated thread is freed.
int mt_detach(tcb *t);
int mt_bind(int vp_id);
int mt_bind_class(int cls);
void mt_pin(void);
void mt_unpin(void);
void mt_set_priority(tcb *t, int priority);
int mt_get_priority(tcb *t);
int mt_get_class(tcb *t);
int mt_get_state(tcb *t);
tcb *mt_self(void);
void mt_set_user_word(tcb *t, int value);
int mt_get_user_word(tcb *t);
int mt_self_user_word(void);
int mt_vp_has_no_work(void);
int mt_vp_flags(vproc *vp);

// Make a thread ready (state 1) on a VP or in its class queue, waking an idle VP.
void mt_make_ready(tcb *t, int at_head);
void mt_make_ready_single(tcb *t, int at_head);
// Wakes the first idle VP of the class (none when it is the calling VP).
void mt_class_wake_idle(int cls);
// Picks the variant by the number of VPs of the thread's class.
void mt_ready(tcb *t, int at_head);
// Gives the VP to the next ready thread; every blocking routine ends with it.
void mt_enter_scheduler(void);
void mt_schedule(void);
void mt_schedule_single(void);
// The idle thread's routine; never returns. mt_idle_start is the same as a thread's start
// routine, for an idle thread that starts on a stack of its own.
void mt_idle_loop(void);
void *mt_idle_start(void *unused);
// The resume address of every new thread.
void mt_thread_start(void);

// Parking (option 0x2000): ready threads found by a scheduler wait on the parked list.
void mt_park_on(void);
void mt_park_off(void);

// Poll threads of the calling thread's class.
int mt_register_poll_thread(int (*hook)(void *), void *arg);
int mt_unregister_poll_thread(void);
void mt_poll_yield(int n, int *no_work);
int mt_poll_idle_begin(void);
void mt_poll_idle_end(void);
void mt_poll_handoff_soon(void);

// Ready-queue helpers over a queue ring (also used by the mutexes and the sleeping list).
void mt_ring_append(tcb **first, tcb *t);
void mt_ring_unlink(tcb **first, tcb *t);
// Makes a thread "debug_bainit" (0x8000-byte stack) current for a call of the debugger hook,
// then frees it and restores the current thread.
void mt_debug_bainit(void);
