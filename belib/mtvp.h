// mtvp: virtual processors (VPs): creating them, starting each on its own OS thread, the
// runtime clock (one tick a second on the clock VP) with its statistics, the delta-encoded
// list of sleeping threads, sleep and wake-up, thread names, and shutdown.
//
// State: the VP records and rings of mtrecords.h; the sleeping list under "mtcb
// sleeping_lock" (a sleeper holds in its delta the ticks after its predecessor's wake-up);
// process-wide the test clock period (0: real seconds).
#pragma once

#include "belib/mtrecords.h"

// A new VP record (memory id 40) with its semaphore, marked 0x1 (being created); null when
// the pool has no room or the semaphore cannot be made.
vproc *create_vp(int cls, int flags, int unused);
// Creates a VP of class `cls` on a new OS thread and waits until it runs: 0 with its id in
// *id, or -1 (16512 "create_vp", 16515 at 1,000 VPs, a class-0 VP under option 0x0020, or a
// VP thread that could not start; with option 0x0400 the last is an assertion failure).
int mt_vp_fork(int *id, int cls, int flags);
int mt_vp_fork_many(int count, int cls);
// As mt_vp_fork, but the OS thread is started by the VP-creator thread (forked with the first
// call, priority 4), to which the VP is handed over in the control block's slot; the caller
// sleeps a clock second at a time while it waits. A runtime thread only (-1 otherwise).
int mt_add_vp(int *id, int cls, int flags);
// Makes the calling OS thread the running VP `vp` (ring, class ring, hooks, places).
void mt_vp_start(vproc *vp);
// The calling VP; its OS thread id in *os_thread when that is not null.
vproc *mt_vp_self(int *os_thread);
// Takes VP `id` off-line: 0, or -1 (VP 1 without a message; 16516 "mt_offline_vp" for no
// such VP or one going off-line already).
int mt_offline_vp(int id);
// Takes up to `count` VPs of class `cls` off-line, one after the other, each the first of the
// class that is not VP 1 and neither outside the class ring, gone, going off-line nor
// serving a poll thread: 0 once at least one went (or for a count of 0), -1 when none could
// go (or a class outside 0..13) or a terminator thread could not be made (16512).
int mt_offline_vps(int count, int cls);
void mt_set_offline_hook(void (*hook)(int vp_id));

// 0 yields; -1 sleeps until woken; n > 0 sleeps n clock seconds. Outside a runtime thread
// the OS thread sleeps n seconds.
void mt_sleep(int seconds);
// Wakes a sleeping thread (a thread not sleeping gets the wake-up mark); with boost its
// priority rises by one until its next dispatch.
void mt_wakeup(tcb *t, int boost);
int mt_set_name(tcb *t, const char *name);
const char *mt_get_name(tcb *t);

// Stops every other VP, the clock and the runtime, runs the exit callbacks and forgets the
// control block. Nothing without a runtime.
void mt_shutdown(void);

// The clock: the clock VP's loop, its tick (also its signal-4 handler), the sleepers' tick,
// the other VPs' signal-4 handler and statistics flush, and the profiling toggle (signal 6).
[[noreturn]] void mt_clock_loop(void);
void mt_clock_tick(int signal);
void mt_wake_sleepers(void);
void mt_clock_signal(int signal);
void mt_flush_vp_stats(void);
void mt_profile_toggle(int signal);

// Test seam: with a period > 0 the clock VP ticks every `ms` milliseconds and the clock word
// advances by one second per tick (a test clock); 0 restores real seconds.
void mt_clock_set_test_period(int ms);
int mt_clock_test_period(void);
