// mtvp: virtual processors, clock, sleep and shutdown (see mtvp.h).
#include "belib/mtvp.h"

#include <windows.h>

#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "belib/kaio.h"
#include "belib/mt_msgtext.h"
#include "belib/mtabort.h"
#include "belib/mtaffinity.h"
#include "belib/mtassert.h"
#include "belib/mtctx.h"
#include "belib/mtexit.h"
#include "belib/mtinit.h"
#include "belib/mtlock.h"
#include "belib/mtmsglog.h"
#include "belib/mtnotify.h"
#include "belib/mtrt.h"
#include "belib/mtthread.h"
#include "oslib/nt_api.h"
#include "oslib/nt_shm.h"
#include "oslib/nt_sig.h"
#include "servermem/mtshpool.h"

namespace {

// kVpLimit is compared with the control block's vp_count, which covers VPs of all classes
// together. The two stack sizes belong to the helper threads that take a VP off-line and that
// create VPs.
enum {
  kVpLimit = 1000, kTerminatorStack = 0x8000, kCreatorStack = 0x8000,
  kSystemCallRoom = 256 * 1024,  // of the system stack, for calls on it
};

// Lets one OS thread start at a time: start_vp_thread takes its single count and the new thread
// gives it back as its first act in mt_vp_os_start. Created on the first start, under
// vproc_sync_lock.
HANDLE g_creation_sem = nullptr;
// 0 means the clock ticks once a second and follows real time; a positive value is the tick length
// in milliseconds, and c->clock then counts ticks instead of seconds.
volatile LONG g_test_period_ms = 0;
// Set while the first mt_add_vp forks the VP-creator thread.
volatile bool g_creator_forking = false;

// What the new VP's OS thread starts from.
struct StartRecord {
  void (*routine)(StartRecord *);
  vproc *vp;
  int zero[2];
};

mtcb *cb() { return mt_control(); }
pool_t *pool() { return (pool_t *)cb()->pool; }

// Wakes a VP by posting its semaphore; mt_vp_start installs it as the VP's default hook. A
// semaphore already at its maximum count counts as success, since the posts still pending are
// enough to end the VP's next wait.
int mt_vp_default_wake(void *arg) {
  vproc *vp = (vproc *)arg;
  if (nt_release_semaphore((HANDLE)vp->sem, 1, nullptr) ||
      GetLastError() == ERROR_TOO_MANY_POSTS)
    return 0;
  char text[128];
  snprintf(text, sizeof text, mt_message_format(16511, "d"), (int)GetLastError());
  mt_assert_fail(text, __FILE__, __LINE__);
  return -1;
}

void empty_handler(int) {}

// Bytes of the calling OS thread's stack reservation below the caller's frame.
uintptr_t stack_left() {
  MEMORY_BASIC_INFORMATION info;
  volatile char probe = 0;
  if (!VirtualQuery((const void *)&probe, &info, sizeof info)) return 0;
  // AllocationBase is the lowest address of the whole stack reservation, so the difference
  // includes pages that are not committed yet. A failed query yields 0, which makes mt_vp_os_start
  // leave out the set-up for system-stack calls.
  return (uintptr_t)&probe - (uintptr_t)info.AllocationBase;
}

void mt_vp_os_start(StartRecord *record);

unsigned __stdcall vp_thread_main(void *arg) {
  StartRecord *record = (StartRecord *)arg;
  record->routine(record);
  return 0;
}

// The VP with this id in the ring of all VPs (vproc_list_lock held), or null.
vproc *find_vp(int id) {
  mtcb *c = cb();
  for (vproc *v = c->first_vp; v;) {
    if (v->id == id) return v;
    v = v->next;
    if (v == c->first_vp) break;
  }
  return nullptr;
}

// Takes the VP out of the ring of its class under cl_lock. A ring of one is recognised by the VP
// pointing at itself and leaves first_vp null; otherwise first_vp moves on if it pointed here. The
// links end up null, unlike those of an unlinked sleeper, which point to itself.
void leave_class_ring(vproc *vp) {
  mt_class *cl = &cb()->classes[vp->vp_class];
  mt_lock_acquire(&cl->cl_lock);
  if (vp->class_next == vp) {
    if (cl->first_vp == vp) cl->first_vp = nullptr;
  } else if (vp->class_next) {
    vp->class_prev->class_next = vp->class_next;
    vp->class_next->class_prev = vp->class_prev;
    if (cl->first_vp == vp) cl->first_vp = vp->class_next;
  }
  vp->class_next = vp->class_prev = nullptr;
  cl->vp_count--;
  mt_lock_release(&cl->cl_lock);
}

// Signal 0 delivers nothing and just tests whether the OS thread still exists. A thread id of 0
// counts as dead.
bool thread_alive(int os_thread) { return os_thread && nt_kill((DWORD)os_thread, 0) == 0; }

// The sleeping list.
int &sleep_count() { return cb()->sleepers[0]; }
// Count and head of the list both live in the control block and are shared by all VPs, so callers
// hold sleeping_lock around every use of them.
tcb *&sleep_first() { return *(tcb **)&cb()->sleepers[1]; }

// Each sleeper stores the ticks after its predecessor, not its full time. Example: deltas 2, 3
// mean due in 2 and 5 ticks; inserting n = 4 passes the first (n becomes 2), stops at the second,
// stores 2 and cuts that one to 1, giving 2, 2, 1, or due in 2, 4 and 5. An equal time goes behind
// the sleepers already there. Needs sleeping_lock.
void sleepers_insert(tcb *t, int n) {
  tcb *first = sleep_first(), *s = first;
  int count = sleep_count(), i = 0;
  while (i < count && n >= s->delta) {
    n -= s->delta;
    s = s->qnext;
    ++i;
  }
  t->delta = n;
  if (count == 0) {
    t->qnext = t->qprev = t;
    sleep_first() = t;
  } else {
    // Before s (the first sleeper whose delta is larger), or at the end when i == count.
    if (i < count) s->delta -= n;
    // When the walk reached the end, s has wrapped round to the first sleeper, and linking before
    // the first in a ring is the same as appending. That is why the head moves for i == 0 alone
    // and not for i == count.
    t->qnext = s;
    t->qprev = s->qprev;
    s->qprev->qnext = t;
    s->qprev = t;
    if (i == 0) sleep_first() = t;
  }
  sleep_count()++;
}

// Unlinks a sleeper; its remaining delta goes to its successor, so the later sleepers keep
// their wake-up times however late this one leaves.
void sleepers_unlink(tcb *t) {
  // The last sleeper has no successor to inherit its delta: its qnext is the head, whose delta
  // counts from now, so adding to it would delay the whole list. Example: removing the middle of
  // 2, 2, 1 leaves 2, 3, still due in 2 and 5 ticks.
  tcb *first = sleep_first();
  if (t->qnext != first) t->qnext->delta += t->delta;
  if (t->qnext == t) {
    sleep_first() = nullptr;
  } else {
    t->qprev->qnext = t->qnext;
    t->qnext->qprev = t->qprev;
    if (first == t) sleep_first() = t->qnext;
  }
  t->qnext = t->qprev = t;
  if (--sleep_count() == 0) sleep_first() = nullptr;
}

// The OS reports running totals for the calling thread, so the gain since the last call is added
// to the global sums: with 30 stored and 42 read, 12 is added. If profile_lock is busy the stored
// totals stay as they are, and the next successful call picks up the difference. It must run on
// the OS thread of vp itself.
void account_cpu(vproc *vp) {
  NtThreadTimes times;
  if (nt_thread_times(&times) != 0) return;
  mtcb *c = cb();
  if (__atomic_exchange_n(&c->profile_lock.word, (unsigned short)1, __ATOMIC_ACQUIRE) != 0) return;
  c->cpu_user += (int)times.user - vp->cpu_user;
  c->cpu_sys += (int)times.kernel - vp->cpu_sys;
  vp->cpu_user = (int)times.user;
  vp->cpu_sys = (int)times.kernel;
  mt_lock_release(&c->profile_lock);
}

// Runs as a thread on the VP that is to end, which it finds through mt_current_vp and not through
// its argument. It moves the queued threads away, waits for pins to go, takes the VP out of the
// rings and then ends the OS thread under itself. It therefore does not return, and
// mt_vp_offline_start has to free its tcb.
void *mt_vp_offline_worker(void *arg) {
  mtcb *c = cb();
  vproc *vp = mt_current_vp();
  // The VP's kernel-AIO thread ends first, its transfers drained.
  if (vp->vp_class == MT_CLASS_CPU) kaio_offline();
  mt_lock_acquire(&vp->vp_lock);
  bool poll = (vp->flags & VP_POLL_THREAD) != 0;
  vp->flags |= VP_OFFLINE;
  if (!poll) vp->flags |= VP_DEDICATED;
  // Threads bound here by the scheduler go elsewhere.
  tcb *moved[256];
  int nmoved = 0;
  for (int p = 1; p < MT_NPRIO; ++p) {
    mt_queue *q = &vp->queues[p];
    tcb *t = q->first;
    // The count is copied at the start because q->count shrinks during the walk, and next is read
    // before the unlink changes the links. Threads that were not bound by the scheduler stay in
    // the queue.
    for (int n = q->count; n > 0 && t; --n) {
      tcb *next = t->qnext;
      if (t->bound_by_sched && nmoved < 256) {
        mt_ring_unlink(&q->first, t);
        q->count--;
        vp->ready--;
        t->bound_vp = nullptr;
        moved[nmoved++] = t;
      }
      t = next;
    }
  }
  mt_lock_release(&vp->vp_lock);
  if (!poll) leave_class_ring(vp);
  // Done after vp_lock is released and the class ring has been left, so that the threads are
  // queued again without this VP in the ring of its class.
  for (int i = 0; i < nmoved; ++i) mt_ready(moved[i], 0);
  while (vp->pinned > 0) mt_sleep(1);
  // Sent once no thread is pinned here any more and before the semaphore is closed and the OS
  // thread ends.
  mt_notify_vps(4, vp->id);
  tcb *self = mt_current();
  mt_lock_acquire(&c->tcb_queue_lock);
  for (tcb *t = c->all_threads->next; t != c->all_threads; t = t->next)
    if (t != self && t->bound_vp == vp && !t->bound_by_sched && t->state != MT_TERMINATED &&
        t->state != MT_TERMINATED_DETACHED) {
      // The lock is not held across the assertion, so the list may have changed by the time it is
      // taken again. The scan stops there instead of following a possibly stale link; one message
      // is enough.
      mt_lock_release(&c->tcb_queue_lock);
      char text[128];
      snprintf(text, sizeof text, mt_message_format(16544, "d"), t->id);
      mt_assert_fail(text, __FILE__, __LINE__);
      mt_lock_acquire(&c->tcb_queue_lock);
      break;
    }
  mt_lock_release(&c->tcb_queue_lock);
  mt_lock_acquire(&c->vproc_list_lock);
  if (vp->next == vp) {
    c->first_vp = nullptr;
  } else {
    vp->prev->next = vp->next;
    vp->next->prev = vp->prev;
    if (c->first_vp == vp) c->first_vp = vp->next;
  }
  // c->lock is taken inside vproc_list_lock, the same order as in mt_vp_start; reversing it in one
  // of the two places could deadlock them.
  mt_lock_acquire(&c->lock);
  c->vp_count--;
  mt_lock_release(&c->lock);
  vp->flags |= VP_GONE;
  mt_lock_release(&c->vproc_list_lock);
  if (vp->sem != (void *)-1) CloseHandle((HANDLE)vp->sem);
  // -1 marks a VP without a semaphore; mt_shutdown tests for it before closing the handle, so a
  // handle is not closed twice.
  vp->sem = vp->sem2 = (void *)-1;
  if (vp->id < MT_VP_SLOTS) mt_vp_slots[vp->id].target_thread = 0;
  nt_shm_release_all();
  nt_exit_thread();
  return arg;
}

// Runs the off-line worker on `vp` and waits until its OS thread has ended.
void mt_vp_offline_start(vproc *vp, tcb *worker) {
  mt_vp_places().offline_target = vp;
  mt_fork(worker, mt_vp_offline_worker, nullptr, vp->vp_class, MT_PRIO_MAX, nullptr, 0);
  // The VP's record outlives its OS thread here, and the OS thread's end is the only sign that the
  // worker is done. Its tcb may be freed only then, since the worker was running on it until the
  // end.
  int thread = vp->os_thread;
  while (thread_alive(thread)) mt_sleep(1);
  mt_free_tcb(worker);
  if (cb()->offline_hook) cb()->offline_hook(vp->id);
}

}  // namespace

// Allocates and fills the record of a VP but starts no thread; null when memory or the semaphore
// cannot be had. The id comes from a counter that is not turned back on failure: with last_vpid at
// 7, a failed semaphore uses up 8 and the next VP gets 9.
vproc *create_vp(int cls, int flags, int unused) {
  mtcb *c = cb();
  vproc *vp = (vproc *)mt_shm_malloc(pool(), sizeof(vproc), MT_MEM_VPROC);
  if (!vp) return nullptr;
  memset(vp, 0, sizeof *vp);
  vp->sem = vp->sem2 = (void *)-1;
  mt_lock_acquire(&c->lock);
  vp->id = ++c->last_vpid;
  mt_lock_release(&c->lock);
  vp->vp_class = cls;
  vp->flags = flags;
  HANDLE sem = nt_create_semaphore(nullptr, 1, 200, nullptr);
  if (!sem) {
    mt_shm_free(pool(), vp);
    return nullptr;
  }
  vp->sem = vp->sem2 = sem;
  // Stays set until mt_vp_start has finished on the new OS thread. The creating side reads it as
  // the result: still set once the attempt is over means that the VP did not start.
  vp->flags |= VP_CREATING;
  return vp;
}

// Registers the calling OS thread as the VP and must run on that thread, since it fills
// thread-private places and records the current thread id. The VP joins the ring of all VPs, and
// the ring of its class unless it is dedicated.
void mt_vp_start(vproc *vp) {
  mtcb *c = cb();
  MtThreadPlaces &places = mt_thread_places();
  places.vproc = vp;
  places.vp_id = vp->id;
  places.vp_class = vp->vp_class;
  vp->os_thread = (int)GetCurrentThreadId();
  // A message queue, so that signals can be posted to this thread from now on.
  MSG m;
  PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE);
  if (vp->id < MT_VP_SLOTS) {
    // Entered after the message queue exists: posting to a thread without one fails. VPs with an
    // id beyond the table get no entry and so are not reached by the signal round of
    // mt_clock_loop.
    mt_vp_slots[vp->id].target_thread = (unsigned)vp->os_thread;
    mt_vp_slots[vp->id].registered = 1;
  }
  nt_sigpoll();
  vp->ready = 0;
  vp->pinned = 0;
  mt_lock_acquire(&c->vproc_list_lock);
  if (!c->first_vp) {
    vp->next = vp->prev = vp;
    c->first_vp = vp;
  } else {
    vproc *h = c->first_vp;
    // The head's prev is the tail, so linking before the head appends the VP and first_vp can stay
    // as it is.
    vp->next = h;
    vp->prev = h->prev;
    h->prev->next = vp;
    h->prev = vp;
  }
  mt_lock_acquire(&c->lock);
  c->vp_count++;
  mt_lock_release(&c->lock);
  mt_lock_release(&c->vproc_list_lock);
  vp->default_hook.func = mt_vp_default_wake;
  vp->default_hook.arg = vp;
  vp->hook = &vp->default_hook;
  vp->poll_thread = nullptr;
  vp->handoff_count = vp->handoff_time = 0;
  nt_signal(31, empty_handler);
  if (!(vp->flags & VP_DEDICATED)) {
    mt_class *cl = &c->classes[vp->vp_class];
    mt_lock_acquire(&cl->cl_lock);
    if (!cl->first_vp) {
      vp->class_next = vp->class_prev = vp;
      cl->first_vp = vp;
    } else {
      vproc *h = cl->first_vp;
      vp->class_next = h;
      vp->class_prev = h->class_prev;
      h->class_prev->class_next = vp;
      h->class_prev = vp;
    }
    cl->vp_count++;
    mt_lock_release(&cl->cl_lock);
  }
  // Must come last: start_vp_thread spins on this flag and reports the VP as started as soon as it
  // clears, so hooks and rings have to be complete by then.
  __atomic_and_fetch(&vp->flags, ~VP_CREATING, __ATOMIC_SEQ_CST);
}

namespace {

// First routine on a new VP's OS thread. It frees the start gate, registers the VP, then either
// becomes the clock and stays in mt_clock_loop, or turns itself into the idle thread and enters
// mt_idle_loop. Neither loop comes back here.
void mt_vp_os_start(StartRecord *record) {
  vproc *vp = record->vp;
  if (!nt_release_semaphore(g_creation_sem, 1, nullptr)) nt_exit(1);
  mt_vp_start(vp);
  mtcb *c = cb();
  if (c->options & MT_OPT_STARTUP_FEATURE) {
    if (mt_startup_feature() == -1) {
      mt_set_options(~(unsigned)MT_OPT_STARTUP_FEATURE);
      c->options &= ~(unsigned)MT_OPT_STARTUP_FEATURE;
      mt_msglog_printf(mt_message_format(16513, "d"), errno);
    }
  }
  if (c->options & MT_OPT_AFFINITY) mt_bind_processor(0);
  if (vp->flags & VP_CLOCK) mt_clock_loop();
  // A VP made by the VP-creator thread keeps the top of its OS stack for calls on the system
  // stack; its idle loop runs below that stretch.
  if ((vp->flags & VP_BY_CREATOR) && stack_left() >= 2 * kSystemCallRoom &&
      mt_capture_system_context(kSystemCallRoom) == 0) {
    // The context is captured first, then alloca moves the stack pointer down by 256 KB plus a
    // page, so frames of the idle loop cannot overlap the stretch that system-stack calls use. The
    // test for 512 KB left keeps at least about as much again for the idle loop. The volatile
    // write keeps the block from being optimised away.
    volatile char *room = (volatile char *)alloca(kSystemCallRoom + 4096);
    room[0] = 0;
  }
  // The OS thread becomes the VP's idle thread, on its own stack.
  tcb *idle = (tcb *)calloc(1, sizeof(tcb));
  mt_context *ctx = (mt_context *)calloc(1, sizeof(mt_context));
  idle->qnext = idle->qprev = idle;
  idle->state = MT_READY;
  idle->pending_priority = -1;
  idle->vp_id = vp->id;
  idle->vp_class = vp->vp_class;
  idle->name = (char *)"idle";
  idle->bound_vp = vp;
  idle->handle = idle;
  idle->context = ctx;
  mt_vp_places().idle = idle;
  mt_thread_places().tcb = (unsigned char *)idle;
  if (!mt_no_clock && vp->vp_class != MT_CLASS_MSC) {
    nt_signal(NT_SIGALRM, mt_clock_signal);
    nt_alarm((unsigned)c->alarm_interval);
  }
  mt_idle_loop();
}

// Starts the OS thread of `vp` and waits until it runs (or ended before it could): whether
// it runs. The caller holds "mtcb vproc_sync_lock".
bool start_vp_thread(vproc *vp) {
  // Created lazily with a count of 1; the lock held by the caller keeps two starters from both
  // creating it.
  if (!g_creation_sem) g_creation_sem = nt_create_semaphore(nullptr, 1, 1, nullptr);
  bool started = false;
  if (g_creation_sem && WaitForSingleObject(g_creation_sem, INFINITE) == WAIT_OBJECT_0) {
    StartRecord *record = (StartRecord *)calloc(1, sizeof(StartRecord));
    record->routine = mt_vp_os_start;
    record->vp = vp;
    HANDLE h = nt_create_thread(nullptr, 0, vp_thread_main, record, 0, nullptr);
    if (h) {
      // Until the new VP runs, or its thread ended before it could.
      while ((vp->flags & VP_CREATING) && WaitForSingleObject(h, 0) == WAIT_TIMEOUT)
        mt_spin_yield(1);
      started = !(vp->flags & VP_CREATING);
      CloseHandle(h);
    } else {
      // No thread exists that could give the count back, so it is returned here; otherwise the
      // next start would wait for ever.
      ReleaseSemaphore(g_creation_sem, 1, nullptr);
      free(record);
    }
  }
  return started;
}

void fork_failed(int cls) {
  if (cb()->options & MT_OPT_VP_FAIL_ASSERT) {
    char text[128];
    snprintf(text, sizeof text, "Fork of %s Virtual Processor failed", mt_class_name(cls));
    mt_assert_fail(text, __FILE__, __LINE__);
  }
}

// Creates the OS thread of a VP handed over by mt_add_vp, from the VP-creator thread.
int mt_vp_create_handed(vproc *vp) {
  mtcb *c = cb();
  mt_lock_acquire(&c->vproc_sync_lock);
  if (c->vp_count >= kVpLimit) {
    mt_lock_release(&c->vproc_sync_lock);
    mt_msglog_printf(mt_message_format(16515, ""));
    return -1;
  }
  // Set before the OS thread starts, because that thread tests it in mt_vp_os_start to decide
  // about the system-stack stretch.
  vp->flags |= VP_BY_CREATOR;
  bool started = start_vp_thread(vp);
  mt_lock_release(&c->vproc_sync_lock);
  if (c->options & MT_OPT_AFFINITY) mt_affinity_all();
  if (started) return 0;
  fork_failed(vp->vp_class);
  return -1;
}

// The VP-creator thread: creates the VPs that mt_add_vp hands over, one at a time.
void *mt_vp_creator_loop(void *) {
  mtcb *c = cb();
  mt_set_priority(mt_current(), MT_PRIO_MAX);
  // Published before g_creator_forking is cleared. In the other order mt_add_vp could see neither
  // a creator nor a fork under way and start a second creator thread.
  c->creator = mt_current();
  g_creator_forking = false;
  for (;;) {
    mt_lock_acquire(&c->osvp_lock);
    vproc *vp = c->handover;
    mt_lock_release(&c->osvp_lock);
    if (vp) {
      mt_vp_create_handed(vp);
      mt_lock_acquire(&c->osvp_lock);
      // Cleared after the attempt has ended, since mt_add_vp takes the empty slot as the signal
      // that its VP is finished, one way or the other.
      c->handover = nullptr;
      mt_lock_release(&c->osvp_lock);
    }
    // Sleeps without a time limit until mt_add_vp wakes it. A wake-up that comes between the check
    // of the slot and this sleep is not lost: mt_wakeup leaves a mark and the sleep returns at
    // once.
    mt_sleep(-1);
  }
}

}  // namespace

// Starts a VP from the calling thread and needs no runtime thread, unlike mt_add_vp. *id is 0
// unless the VP runs. The call holds vproc_sync_lock until the new OS thread has registered itself
// or ended.
int mt_vp_fork(int *id, int cls, int flags) {
  mtcb *c = cb();
  if (id) *id = 0;
  if (cls == MT_CLASS_CPU && (c->options & MT_OPT_NO_CPU_VP)) return -1;
  vproc *vp = create_vp(cls, flags, 0);
  if (!vp) {
    mt_msglog_printf(mt_message_format(16512, "s"), "create_vp");
    return -1;
  }
  mt_lock_acquire(&c->vproc_sync_lock);
  if (c->vp_count >= kVpLimit) {
    mt_lock_release(&c->vproc_sync_lock);
    mt_msglog_printf(mt_message_format(16515, ""));
    return -1;
  }
  bool started = start_vp_thread(vp);
  mt_lock_release(&c->vproc_sync_lock);
  if (c->options & MT_OPT_AFFINITY) mt_affinity_all();
  if (started) {
    nt_shm_addref_all();
    if (id) *id = vp->id;
    return 0;
  }
  fork_failed(cls);
  return -1;
}

// Has the creator thread start the VP and waits for the outcome. The hand-over slot holds one VP,
// so concurrent callers take turns, polling once per tick until it is empty and the creator has
// announced itself.
int mt_add_vp(int *id, int cls, int flags) {
  mtcb *c = cb();
  if (id) *id = 0;
  if (cls == MT_CLASS_CPU && (c->options & MT_OPT_NO_CPU_VP)) return -1;
  if (!mt_current()) return -1;  // the hand-over waits by sleeping: a runtime thread only
  // The creator thread is forked with the first VP added this way.
  mt_lock_acquire(&c->osvp_lock);
  bool need_creator = !c->creator && !g_creator_forking;
  if (need_creator) g_creator_forking = true;
  mt_lock_release(&c->osvp_lock);
  if (need_creator) {
    tcb *creator;
    if (mt_fork_new(mt_vp_creator_loop, nullptr, MT_CLASS_CPU, MT_PRIO_MAX, kCreatorStack, &creator,
                    "vp_creator", 0) != 0) {
      g_creator_forking = false;
      return -1;
    }
    mt_detach(creator);
  }
  vproc *vp = create_vp(cls, flags, 0);
  if (!vp) {
    mt_msglog_printf(mt_message_format(16512, "s"), "create_vp");
    return -1;
  }
  for (;;) {
    mt_lock_acquire(&c->osvp_lock);
    bool placed = !c->handover && c->creator;
    if (placed) c->handover = vp;
    mt_lock_release(&c->osvp_lock);
    if (placed) break;
    mt_sleep(1);
  }
  mt_wakeup(c->creator, 0);
  while (c->handover == vp) mt_sleep(1);
  if (vp->flags & VP_CREATING) return -1;
  if (id) *id = vp->id;
  return 0;
}

// Stops at the first failure; VPs started before it keep running although the result is -1.
int mt_vp_fork_many(int count, int cls) {
  for (int i = 0; i < count; ++i) {
    int id;
    if (mt_vp_fork(&id, cls, 0) != 0) return -1;
  }
  return 0;
}

vproc *mt_vp_self(int *os_thread) {
  vproc *vp = mt_current_vp();
  if (os_thread) *os_thread = vp ? vp->os_thread : 0;
  return vp;
}

// VP 1 is refused because mt_shutdown moves to it. The worker's tcb is created before a VP is
// marked, so a shortage of memory leaves no VP half taken.
int mt_offline_vp(int id) {
  if (id == 1) return -1;
  mtcb *c = cb();
  tcb *worker = create_tcb(kTerminatorStack, "terminator");
  if (!worker) {
    mt_msglog_printf(mt_message_format(16512, "s"), "create_tcb");
    return -1;
  }
  mt_lock_acquire(&c->vproc_list_lock);
  vproc *vp = find_vp(id);
  if (!vp || (vp->flags & (VP_OFFLINE | VP_GONE))) {
    mt_lock_release(&c->vproc_list_lock);
    mt_free_tcb(worker);
    mt_msglog_printf(mt_message_format(16516, "s"), "mt_offline_vp");
    return -1;
  }
  // Marking it under the list lock claims the VP: a second caller sees the flag and gets -1, and
  // mt_offline_vps passes over it.
  vp->flags |= VP_OFFLINE;
  mt_lock_release(&c->vproc_list_lock);
  int cls = vp->vp_class;
  mt_vp_offline_start(vp, worker);
  if (c->options & MT_OPT_AFFINITY) mt_affinity_all();
  mt_class_wake_idle(cls);
  return 0;
}

int mt_offline_vps(int count, int cls) {
  if (cls < 0 || cls >= MT_NCLASSES) return -1;
  mtcb *c = cb();
  int rc = 0, taken = 0;
  for (int i = 0; i < count; ++i) {
    tcb *worker = create_tcb(kTerminatorStack, "terminator");
    if (!worker) {
      mt_msglog_printf(mt_message_format(16512, "s"), "create_tcb");
      rc = -1;
      break;
    }
    // The first VP of the class that may go: not VP 1, not outside its class ring, not gone
    // or going already, and not serving a poll thread.
    mt_lock_acquire(&c->vproc_list_lock);
    vproc *vp = nullptr;
    for (vproc *v = c->first_vp; v;) {
      if (v->vp_class == cls && v->id != 1 &&
          !(v->flags & (VP_DEDICATED | VP_GONE | VP_OFFLINE | VP_POLL_THREAD))) {
        vp = v;
        break;
      }
      v = v->next;
      if (v == c->first_vp) break;
    }
    if (vp) vp->flags |= VP_OFFLINE;
    mt_lock_release(&c->vproc_list_lock);
    if (!vp) {
      mt_free_tcb(worker);
      // Getting fewer VPs than asked for is no failure: with count 5 and three eligible the result
      // is 0, with none eligible it is -1. A failed create_tcb gives -1 even after some VPs went.
      if (taken == 0) rc = -1;
      break;
    }
    mt_vp_offline_start(vp, worker);
    ++taken;
  }
  if (c->options & MT_OPT_AFFINITY) mt_affinity_all();
  mt_class_wake_idle(cls);
  return rc;
}

void mt_set_offline_hook(void (*hook)(int)) { cb()->offline_hook = hook; }

// Positive sleeps that many clock ticks, 0 yields and stays ready, negative sleeps until
// mt_wakeup. Apart from the early return for a pending wake-up, the thread enters the scheduler
// with its own lock still held; releasing it here would let another VP resume the thread before
// its context is saved. Outside the runtime it is a plain OS sleep.
void mt_sleep(int seconds) {
  tcb *self = mt_current();
  if (!self || !mt_mtcb) {
    if (seconds > 0) nt_sleep((unsigned)seconds);
    return;
  }
  nt_sigpoll_due();
  mtcb *c = cb();
  MtVpPlaces &places = mt_vp_places();
  mt_lock_acquire(&self->lock);
  if (seconds == 0) {
    places.yields++;
    mt_ready(self, 0);
  } else {
    // An mt_wakeup that came while the thread was not sleeping is used up here, so this sleep ends
    // at once, even a timed one. Several such wake-ups count as one.
    if (self->wake_mark) {
      self->wake_mark = 0;
      mt_lock_release(&self->lock);
      return;
    }
    self->state = MT_SLEEPING;
    self->wait_start = c->clock;
    if (seconds < 0) {
      places.untimed_sleeps++;
      // Tells mt_wakeup that the thread is not in the sleeping list and must not be unlinked from
      // it.
      self->wake_time = -1;
    } else {
      places.timed_sleeps++;
      self->wake_time = c->clock + seconds;
      mt_lock_acquire(&c->sleeping_lock);
      sleepers_insert(self, seconds);
      mt_lock_release(&c->sleeping_lock);
    }
  }
  mt_enter_scheduler();
}

// Ends a sleep early, or leaves a mark for the next sleep if the thread is not sleeping now. The
// clock may wake the same thread, but both change the state under the tcb lock, so only one of
// them queues it.
void mt_wakeup(tcb *t, int boost) {
  mtcb *c = cb();
  mt_lock_acquire(&t->lock);
  if (t->state != MT_SLEEPING) {
    t->wake_mark = 1;
    mt_lock_release(&t->lock);
    return;
  }
  // Raises the priority by one step and keeps the old one: priority 2 becomes 3 with 2 pending. A
  // saved value already present, or the top priority, rules out a further raise.
  if (boost && t->pending_priority == -1 && t->priority < MT_PRIO_MAX) {
    t->pending_priority = t->priority;
    t->priority++;
  }
  if (t->wake_time != -1) {
    mt_lock_acquire(&c->sleeping_lock);
    sleepers_unlink(t);
    mt_lock_release(&c->sleeping_lock);
  }
  t->state = MT_READY;
  mt_lock_release(&t->lock);
  mt_ready(t, 0);
}

// Called on each clock tick. It collects due threads under sleeping_lock and makes them ready
// after releasing it. At most 256 go per tick; the rest stay in the list, already due, for a later
// one.
void mt_wake_sleepers(void) {
  mtcb *c = cb();
  if (__atomic_exchange_n(&c->sleeping_lock.word, (unsigned short)1, __ATOMIC_ACQUIRE) != 0) return;
  tcb *woken[256];
  int n = 0;
  tcb *s = sleep_first();
  // One decrement at the head brings every sleeper one tick closer, because the others count from
  // their predecessor.
  if (s) s->delta--;
  // Ticks until each sleeper is due: the running sum of the deltas.
  int due = 0;
  for (int left = sleep_count(); s && left > 0 && n < 256; --left) {
    tcb *next = s->qnext;
    due += s->delta;
    if (due > 0) break;
    // mt_wakeup takes the tcb lock first and sleeping_lock second, the reverse of this order, so
    // waiting here could deadlock; a busy thread stays for a later tick. Its delta may then go
    // negative: with -1 and 1 the sums are -1 and 0, and both are due.
    if (__atomic_exchange_n(&s->lock.word, (unsigned short)1, __ATOMIC_ACQUIRE) == 0) {
      if (s->state == MT_SLEEPING) {
        due -= s->delta;  // its delta moves to its successor
        sleepers_unlink(s);
        s->state = MT_READY;
        woken[n++] = s;
      }
      mt_lock_release(&s->lock);
    }
    if (!sleep_first()) break;
    s = next;
  }
  mt_lock_release(&c->sleeping_lock);
  for (int i = 0; i < n; ++i) mt_ready(woken[i], 0);
}

// Advances the clock, then does the periodic work. Every 15th tick seen by this OS thread adds up
// its CPU time. The five scheduler counters move from the current to the previous interval and
// into the sums, unless profile_lock is busy; then they go on collecting until the next tick.
void mt_clock_tick(int signal) {
  mtcb *c = cb();
  if (!c) return;
  if (g_test_period_ms > 0)
    c->clock = c->clock + 1;
  else
    c->clock = (int)time(nullptr);
  MtVpPlaces &places = mt_vp_places();
  vproc *vp = mt_current_vp();
  if (vp && ++places.ticks % 15 == 0) account_cpu(vp);
  if (__atomic_exchange_n(&c->profile_lock.word, (unsigned short)1, __ATOMIC_ACQUIRE) == 0) {
    for (int i = 0; i < 5; ++i) {
      c->sched_prev[i] = c->sched_now[i];
      c->sched_now[i] = 0;
      c->sched_sum[i] += c->sched_prev[i];
    }
    mt_lock_release(&c->profile_lock);
  }
  mt_wake_sleepers();
}

// Body of the clock VP. The period is read anew on each pass, so a change of the test period takes
// effect after the sleep in progress. The ending flag is checked after the sleep and before the
// tick, so that no tick starts once shutdown has set it.
void mt_clock_loop(void) {
  for (int pass = 1;; ++pass) {
    int period = g_test_period_ms;
    if (period > 0)
      nt_sleep_ms((DWORD)period);
    else
      nt_sleep(1);
    if (!cb() || cb()->ending == -1) nt_exit_thread();
    mt_clock_tick(NT_SIGALRM);
    nt_sigpoll();
    if (pass % 30 == 0)
      for (int i = 0; i < MT_VP_SLOTS; ++i) {
        unsigned target = mt_vp_slots[i].target_thread;
        if (target != 0 && target != 2 && target != (unsigned)GetCurrentThreadId())
          nt_kill(target, NT_SIGALRM);
      }
  }
}

// Moves the counters of this OS thread into the shared totals. If the lock is busy they are kept
// and go in with a later flush. The order of counts fixes the meaning of the slots in sched_now,
// sched_prev and sched_sum.
void mt_flush_vp_stats(void) {
  mtcb *c = cb();
  MtVpPlaces &p = mt_vp_places();
  if (__atomic_exchange_n(&c->profile_lock.word, (unsigned short)1, __ATOMIC_ACQUIRE) != 0) return;
  c->mutex_waits += p.mutex_waits;
  p.mutex_waits = 0;
  int *counts[5] = {&p.sched_entries, &p.switches, &p.yields, &p.timed_sleeps, &p.untimed_sleeps};
  for (int i = 0; i < 5; ++i) {
    c->sched_now[i] += *counts[i];
    *counts[i] = 0;
  }
  mt_lock_release(&c->profile_lock);
  // After the release on purpose: account_cpu tries the same lock and would give up if it were
  // still held here.
  if (vproc *vp = mt_current_vp()) account_cpu(vp);
}

void mt_clock_signal(int signal) {
  mtcb *c = cb();
  if (!c) return;
  // Installed again on each signal, so that the next one finds the handler in place.
  nt_signal(NT_SIGALRM, mt_clock_signal);
  // One handler serves every VP of the process: the clock VP's signal is its tick.
  vproc *vp = mt_current_vp();
  if (vp && (vp->flags & VP_CLOCK)) {
    mt_clock_tick(signal);
    return;
  }
  // Ordinary VPs watch the first VP's OS thread here; if it no longer exists, the whole runtime is
  // aborted.
  if (nt_kill((DWORD)c->first_vp_thread, 0) != 0 && errno == NT_ESRCH) {
    mt_msglog_printf(mt_message_format(16553, ""));
    mt_abort(mt_message_text(16553));
    return;
  }
  mt_flush_vp_stats();
  // Every VP keeps flushing its statistics: the alarm is one-shot.
  nt_alarm((unsigned)c->alarm_interval);
}

// The first signal gives the current VP a zeroed buffer, the next writes it out and frees it. The
// file is named after the OS thread, as mon1234.out for thread 1234, and holds 12 zero bytes
// followed by the buffer. The buffer is freed even if the file cannot be opened.
void mt_profile_toggle(int signal) {
  nt_signal(6, mt_profile_toggle);
  vproc *vp = mt_current_vp();
  if (!vp || !cb()) return;
  if (vp->prof_buf) {
    char name[32];
    snprintf(name, sizeof name, "mon%d.out", vp->os_thread);
    FILE *f = fopen(name, "wb");
    if (f) {
      int header[3] = {0, 0, 0};
      fwrite(header, sizeof header, 1, f);
      fwrite(vp->prof_buf, 1, (size_t)vp->prof_size, f);
      fclose(f);
    }
    mt_shm_free(pool(), vp->prof_buf);
    vp->prof_buf = nullptr;
    vp->prof_size = 0;
  } else {
    int size = 4096;
    vp->prof_buf = mt_shm_malloc(pool(), (uint32_t)size, MT_MEM_CB);
    if (vp->prof_buf) {
      memset(vp->prof_buf, 0, (size_t)size);
      vp->prof_size = size;
    }
  }
}

// Keeps its own copy in the server memory. name must not be null, nor point into the thread's
// current name, which the reallocation may move. On failure t->name is not changed.
int mt_set_name(tcb *t, const char *name) {
  mt_lock_acquire(&t->lock);
  size_t n = strlen(name) + 1;
  char *copy = (char *)(t->name ? mt_shm_realloc(pool(), t->name, (uint32_t)n, MT_MEM_CB)
                                : mt_shm_malloc(pool(), (uint32_t)n, MT_MEM_CB));
  if (!copy) {
    mt_lock_release(&t->lock);
    mt_msglog_printf(mt_message_format(16512, "s"), "mt_set_name");
    return -1;
  }
  memcpy(copy, name, n);
  t->name = copy;
  mt_lock_release(&t->lock);
  return 0;
}

// Returns the thread's own string without a lock; a later mt_set_name may move it, so callers
// should not keep the pointer.
const char *mt_get_name(tcb *t) { return t->name; }

// Ends the runtime from VP 1, moving there first if called by a runtime thread on another VP.
// After the other VPs are told, it closes the semaphores, waits, runs the exit callbacks and only
// then clears the global pointers, so callbacks can still reach the control block.
void mt_shutdown(void) {
  mtcb *c = cb();
  if (!c) return;
  tcb *self = mt_current();
  if (self && mt_thread_places().vp_id != 1) {
    self->priority = MT_PRIO_MAX;
    mt_bind(1);
  }
  mt_notify_vps(2, 0);
  c->ending = -1;
  mt_lock_acquire(&c->vproc_list_lock);
  for (vproc *v = c->first_vp; v;) {
    if (v->sem != (void *)-1) CloseHandle((HANDLE)v->sem);
    v->sem = v->sem2 = (void *)-1;
    v = v->next;
    if (v == c->first_vp) break;
  }
  mt_lock_release(&c->vproc_list_lock);
  nt_alarm(0);
  // Two clock periods, 2 seconds or for example 100 ms with a test period of 50, give the clock
  // loop time to wake, see the ending flag and leave before mt_mtcb becomes null.
  int period = g_test_period_ms;
  if (period > 0)
    nt_sleep_ms((DWORD)(2 * period));
  else
    nt_sleep(2);
  mt_run_exit_callbacks(nullptr);
  memset(mt_vp_slots, 0, sizeof mt_vp_slots);
  mt_started = 0;
  mt_mtcb = nullptr;
  // Fetched here and not at the top, because mt_bind may have moved the thread to another OS
  // thread with places of its own.
  MtThreadPlaces &places = mt_thread_places();
  places.tcb = nullptr;
  places.vproc = nullptr;
  places.vp_id = places.vp_class = 0;
}

void mt_clock_set_test_period(int ms) { g_test_period_ms = ms; }
int mt_clock_test_period(void) { return g_test_period_ms; }
