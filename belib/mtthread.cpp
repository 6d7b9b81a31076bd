// mtthread: threads and scheduling (see mtthread.h).
#include "belib/mtthread.h"

#include <windows.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "belib/mt_msgtext.h"
#include "belib/mtassert.h"
#include "belib/mtctx.h"
#include "belib/mtinit.h"
#include "belib/mtlock.h"
#include "belib/mtmsglog.h"
#include "belib/mtrt.h"
#include "belib/mtvp.h"
#include "oslib/nt_sig.h"

namespace {

// Schedules cooperative threads over virtual processors (VPs), each with its own ready queues
// beside those shared by its class. mt_ready queues a thread and wakes an idle VP if it can claim
// one; mt_enter_scheduler picks the next thread and switches to its context, and the idle thread
// spins or blocks when nothing is ready. A thread that is about to block takes its own tcb lock
// before entering the scheduler, and after_switch releases it once another context is running.
// Until then other VPs pass the thread over, so none resumes it half saved.
thread_local MtVpPlaces t_vp;
thread_local int t_place_block[MT_PLACE_WORDS];

mtcb *cb() { return mt_control(); }

void bad_argument(const char *routine) { mt_msglog_printf(mt_message_format(16516, "s"), routine); }

void assert_number(int number, int value) {
  char text[256];
  snprintf(text, sizeof text, mt_message_format(number, "d"), value);
  mt_assert_fail(text, __FILE__, __LINE__);
}

// Queue helpers.
void queue_insert(mt_queue *q, tcb *t, int at_head) {
  mt_ring_append(&q->first, t);
  // The append put t between the last thread and the head, so moving first back by one makes it
  // the head: A, B plus C becomes C, A, B.
  if (at_head) q->first = t;
  q->count++;
}
void queue_remove(mt_queue *q, tcb *t) {
  mt_ring_unlink(&q->first, t);
  q->count--;
}

// A queued thread may run here unless another VP is still switching it out (its tcb lock is
// held), which the thread this VP just left is not.
bool eligible(tcb *t, tcb *prev) {
  // prev is accepted although its lock is held, because this VP itself holds its context and can
  // simply go on running it.
  return t == prev || __atomic_load_n(&t->lock.word, __ATOMIC_ACQUIRE) == 0;
}

// Parks `t` (unlinked from queue q owned by the ready count *ready) while option 0x2000 is
// set: whether it was parked. The option is tested under the parked-list lock, so a thread
// is never parked after mt_park_off has emptied the list.
bool mt_park_thread(mt_queue *q, int *ready, tcb *t) {
  mtcb *c = cb();
  mt_lock_acquire(&c->parked_lock);
  if (!(c->options & MT_OPT_PARK)) {
    mt_lock_release(&c->parked_lock);
    return false;
  }
  // The caller holds the lock that guards q and *ready, and parked_lock is taken inside it. The
  // thread therefore moves from one list to the other with no moment at which it is on neither and
  // unlocked.
  queue_remove(q, t);
  (*ready)--;
  t->state = MT_READY;
  mt_ring_append(&c->first_parked, t);
  c->parked_count++;
  mt_lock_release(&c->parked_lock);
  return true;
}

// The first eligible thread of queues 4..1; parks what it passes under option 0x2000 when
// `may_park`. `steal` takes only threads bound by the scheduler.
tcb *scan(mt_queue *queues, int *ready, tcb *prev, bool may_park, bool steal) {
  for (int p = MT_PRIO_MAX; p >= 1; --p) {
    mt_queue *q = &queues[p];
    tcb *t = q->first;
    // The ring has no null end, so the count taken at the start bounds the walk to one round.
    for (int n = q->count; n > 0 && t; --n) {
      // Read before t can be parked: unlinking points t->qnext at t itself, and parking then links
      // it into another ring.
      tcb *next = t->qnext;
      // A stolen thread must be bound by the scheduler, since one bound by mt_bind, mt_pin or
      // mt_fork has to stay on its VP. The lock test has no exception for prev here.
      if (steal ? (t->bound_by_sched && __atomic_load_n(&t->lock.word, __ATOMIC_ACQUIRE) == 0)
                : eligible(t, prev)) {
        if (!(may_park && (cb()->options & MT_OPT_PARK) && !(t->flags & TCB_NO_PARK) &&
              mt_park_thread(q, ready, t))) {
          queue_remove(q, t);
          (*ready)--;
          return t;
        }
      }
      t = next;
    }
  }
  return nullptr;
}

void wake_vp(vproc *vp) {
  // The hook is the VP's default one, or the poll thread's own between mt_poll_idle_begin and
  // mt_poll_idle_end, so a poller is woken in its own way. A negative result is only logged.
  mt_wake_hook *h = vp->hook;
  if (h && h->func && h->func(h->arg) < 0) mt_msglog_printf(mt_message_format(16558, "d"), vp->id);
}

// Queues t on vp (vp_lock held by the caller); answers whether the VP must be woken.
bool queue_on_vp(vproc *vp, tcb *t, int at_head, bool *spinning) {
  t->state = MT_READY;
  queue_insert(&vp->queues[t->priority], t, at_head);
  vp->ready++;
  // The idle flag is tested and cleared under vp_lock, so of several threads queued at once only
  // the first caller sees was_idle and wakes the VP.
  bool was_idle = (vp->flags & VP_IDLE) != 0;
  if (was_idle) vp->flags &= ~VP_IDLE;
  *spinning = (vp->flags & VP_SPINNING) != 0;
  return was_idle;
}

void after_queue(vproc *vp, bool was_idle, bool spinning) {
  // A VP that was not idle finds the thread at its next scheduling, and the calling VP is plainly
  // awake already.
  if (!was_idle || vp == mt_current_vp()) return;
  // A spinning VP has not reached its semaphore. Clearing VP_SPINNING is what lets it leave the
  // wait loops in mt_idle_loop, so no semaphore post is needed.
  if (spinning)
    __atomic_and_fetch(&vp->flags, ~VP_SPINNING, __ATOMIC_SEQ_CST);
  else
    wake_vp(vp);
}

// Clears the idle flag of vp under its lock: whether it was idle (claimed), and whether it
// was still spinning.
bool claim_idle(vproc *vp, bool *spinning) {
  mt_lock_acquire(&vp->vp_lock);
  // Callers test the flag without the lock first; this second test decides which of several wakers
  // gets the VP.
  bool idle = (vp->flags & VP_IDLE) != 0;
  if (idle) vp->flags &= ~VP_IDLE;
  *spinning = (vp->flags & VP_SPINNING) != 0;
  mt_lock_release(&vp->vp_lock);
  return idle;
}

// Queues t on vp under its lock and wakes the VP when it was idle.
void ready_on(vproc *vp, tcb *t, int at_head) {
  mt_lock_acquire(&vp->vp_lock);
  bool spinning;
  bool was_idle = queue_on_vp(vp, t, at_head, &spinning);
  mt_lock_release(&vp->vp_lock);
  after_queue(vp, was_idle, spinning);
}

void save_places(tcb *t) {
  int *block = mt_place_block();
  // Offsets are in bytes and the block is an array of ints, so offset 8 is word 2. Saving and
  // restoring these words gives a thread its own values in a block that all threads on the VP
  // share.
  for (int i = 0; i < t->nplaces; ++i) t->place_value[i] = block[t->place_offset[i] / 4];
}
void restore_places(tcb *t) {
  int *block = mt_place_block();
  for (int i = 0; i < t->nplaces; ++i) block[t->place_offset[i] / 4] = t->place_value[i];
}

// What runs on the new thread's side of every switch.
void after_switch(void) {
  MtVpPlaces &vp = mt_vp_places();
  tcb *self = mt_current();
  tcb *prev = vp.prev;
  // This is the lock the previous thread took before entering the scheduler, as mt_join and
  // mt_exit do. From here on other VPs may run that thread, which is why it must wait until its
  // context has been saved.
  if (prev) mt_lock_release(&prev->lock);
  self->dispatch_time = cb()->clock;
  // A detached thread cannot free the stack it is running on, so the thread that follows it does
  // so.
  if (prev && prev != self && prev->state == MT_TERMINATED_DETACHED) mt_free_tcb(prev);
}

void stack_check(tcb *t, bool exempt_creator) {
  mt_context *c = t->context;
  if (!c || !c->stack) return;
  // Stacks grow downward, so a pointer less than 512 bytes above the base means the guard area has
  // been entered. Contexts without a stack of their own are not checked, as their base is not
  // recorded there.
  if ((unsigned char *)mt_stack_pointer() < c->stack + 512) assert_number(16500, t->id);
}

void spin_hold_check(void) {
  MtVpPlaces &vp = mt_vp_places();
  if (vp.spin_holds == 0) return;
  unsigned o = cb()->options;
  if ((o & MT_OPT_NO_CPU_VP) || ((o & MT_OPT_ADAPTIVE_SPIN) && !(o & MT_OPT_NO_SPIN_MUTEX)))
    assert_number(16570, mt_self_id());
  // Cleared whenever it was set, so that the next thread on this VP does not inherit the count.
  vp.spin_holds = 0;
}

// Runs `next` in place of the calling thread `self` on this VP.
void dispatch(tcb *self, tcb *next) {
  // Stored before the switch because after_switch, running on the new thread's stack, has no other
  // way to learn whom it replaced.
  mt_vp_places().prev = self;
  next->state = next == mt_vp_places().idle ? MT_READY : MT_RUNNING;
  // The new thread is made current while the old stack is still in use, so mt_current already
  // answers next when the new context starts.
  mt_thread_places().tcb = (unsigned char *)next;
  // When the scheduler picks the calling thread again there is nothing to save, but after_switch
  // still has to release its lock.
  if (next != self) {
    mt_vp_places().switches++;
    save_places(self);
    // Returns only when some VP switches back to this thread. A thread that has never run starts
    // in mt_thread_start instead, which repeats the steps that follow here.
    mt_ctx_switch(self->context, next->context);
    // Switched back in, possibly on another VP.
    self->vp_id = mt_thread_places().vp_id;
    restore_places(self);
  }
  after_switch();
}

// The thread a VP runs when nothing is ready: its poll thread during a hand-off, else idle.
tcb *fallback(vproc *vp) {
  // A hand-off ends early when the VP runs out of threads, so the poll thread does not wait for
  // the remaining count.
  if (vp->handoff_count != 0 && vp->poll_thread) {
    vp->handoff_count = 0;
    return vp->poll_thread;
  }
  return mt_vp_places().idle;
}

// Steps 4-8 of both schedulers: the next thread, with the vp lock taken and released here.
tcb *pick(vproc *vp, tcb *self, bool single) {
  mtcb *c = cb();
  mt_lock_acquire(&vp->vp_lock);
  if (vp->handoff_count != 0 && vp->poll_thread) {
    // The poll thread comes back when its count runs out or the clock has moved past the time of
    // the hand-off, whichever is first. Otherwise this pick goes to another thread and uses up one
    // of the count.
    if (--vp->handoff_count == 0 || vp->handoff_time < c->clock) {
      vp->handoff_count = 0;
      mt_lock_release(&vp->vp_lock);
      return vp->poll_thread;
    }
  }
  mt_class *cl = &c->classes[vp->vp_class];
  bool dedicated = (vp->flags & VP_DEDICATED) != 0;
  tcb *next = nullptr;
  if (single) {
    // Nothing is parked on this path, and only the VP's own queues are searched; schedule has
    // already sent the case of a filled class queue to the full scheduler.
    if (vp->ready >= 1) next = scan(vp->queues, &vp->ready, self, false, false);
  } else {
    while (!next && ((!dedicated && cl->ready >= 1) || vp->ready >= 1)) {
      if (!dedicated && cl->ready >= 1) {
        // The class lock is only tried while the VP has threads of its own to fall back on. With
        // none, waiting for it costs nothing.
        bool got = __atomic_exchange_n(&cl->cl_lock.word, (unsigned short)1, __ATOMIC_ACQUIRE) == 0;
        if (!got && vp->ready < 1) {
          // Here cl_lock is waited for while vp_lock is held. Code that takes them the other way
          // round must only try vp_lock, or two VPs could wait for each other.
          mt_lock_acquire(&cl->cl_lock);
          got = true;
        }
        if (got) {
          next = scan(cl->queues, &cl->ready, self, true, false);
          mt_lock_release(&cl->cl_lock);
          if (next) {
            // An unbound thread becomes softly bound to the VP that first runs it. It tends to
            // return here, but mt_make_ready and the steal loop may still move it.
            if (!next->bound_vp) {
              next->bound_vp = vp;
              next->bound_by_sched = 1;
            }
            break;
          }
        }
      }
      if (vp->ready >= 1) {
        next = scan(vp->queues, &vp->ready, self, true, false);
        if (next) break;
      }
      if (dedicated) {
        if (vp->ready < 1) break;
        // A dedicated VP may not look elsewhere, so it repeats the scan until a queued thread's
        // lock is released or its queue is empty.
        continue;
      }
      // Steal from another VP of the class.
      for (vproc *o = vp->class_next; o && o != vp && !next; o = o->class_next) {
        if (o->ready < 1) continue;
        // Only tried, since this VP holds its own vp_lock: two VPs stealing from each other would
        // otherwise deadlock. A busy victim is passed over.
        if (__atomic_exchange_n(&o->vp_lock.word, (unsigned short)1, __ATOMIC_ACQUIRE) != 0) continue;
        next = scan(o->queues, &o->ready, nullptr, true, true);
        mt_lock_release(&o->vp_lock);
        if (next) {
          next->bound_vp = vp;
          next->bound_by_sched = 1;
        }
      }
      // The remaining ready threads cannot be taken now. Falling back to idle is enough, because
      // mt_idle_loop checks for work before it blocks.
      if (!next) break;
    }
  }
  if (!next) next = fallback(vp);
  mt_lock_release(&vp->vp_lock);
  return next;
}

void schedule(bool single) {
  MtVpPlaces &places = mt_vp_places();
  places.sched_entries++;
  spin_hold_check();
  tcb *self = mt_current();
  // -1 means that no change is pending.
  if (self->pending_priority != -1) {
    self->priority = self->pending_priority;
    self->pending_priority = -1;
  }
  stack_check(self, !single);
  vproc *vp = mt_current_vp();
  // The single-VP path ignores the class queues, so when they hold threads the full scheduler must
  // run, unless the VP is dedicated and takes none from them.
  if (single && !(vp->flags & VP_DEDICATED) && cb()->classes[vp->vp_class].ready >= 1) {
    schedule(false);
    return;
  }
  dispatch(self, pick(vp, self, single));
}

int class_vp_count(int cls) {
  return cls >= 0 && cls < MT_NCLASSES ? cb()->classes[cls].vp_count : 0;
}

// The CPU VP with the fewest bound threads, walking the class ring from the calling VP (a
// later VP wins a tie). Called from a VP of another class (or from outside the runtime) it
// answers the first CPU VP: a CPU thread bound hard to an I/O VP would run in that VP's class.
vproc *mt_least_loaded_cpu_vp() {
  vproc *self = mt_current_vp();
  if (!self || self->vp_class != MT_CLASS_CPU) return cb()->classes[MT_CLASS_CPU].first_vp;
  vproc *best = self;
  // With bound counts 2 on the calling VP and 1 on each of the next two, the second of those is
  // chosen. If all are equal, the last VP of the ring wins, which moves new threads away from the
  // caller.
  for (vproc *v = self->class_next; v && v != self; v = v->class_next)
    if (v->bound_count <= best->bound_count) best = v;
  return best;
}

int fork_v(tcb *t, void *(*start)(void *), void *arg, int cls, int priority, tcb **result,
           int nplaces, va_list ap) {
  // Checked before t is changed; the limit of 10 on nplaces bounds the writes to the place arrays
  // below.
  if (priority < 1 || priority > MT_PRIO_MAX || cls < 0 || cls >= MT_NCLASSES || nplaces < 0 ||
      nplaces > 10) {
    bad_argument("mt_fork");
    return -1;
  }
  t->priority = priority;
  t->vp_class = cls;
  t->start = start;
  t->arg = arg;
  MtVpPlaces &places = mt_vp_places();
  // A pending offline target overrides the class's choice of VP and is used for one fork only. The
  // binding is hard, so the thread is queued on that VP even while it is offline.
  if (places.offline_target) {
    t->bound_vp = places.offline_target;
    t->bound_by_sched = 0;
    places.offline_target = nullptr;
  } else if (cls == MT_CLASS_CPU) {
    if (vproc *best = mt_least_loaded_cpu_vp()) {
      t->bound_vp = best;
      t->bound_by_sched = 0;
      mt_lock_acquire(&best->vp_lock);
      best->bound_count++;
      mt_lock_release(&best->vp_lock);
    }
  }
  mt_context_set_entry(t->context, mt_thread_start);
  int *block = mt_place_block();
  t->nplaces = nplaces;
  // The arguments come in pairs, an int * into the calling VP's place block and the starting int.
  // Only the offset is kept, so the value lands in the same word on whichever VP runs the thread:
  // a pointer to word 3 gives offset 12.
  for (int i = 0; i < nplaces; ++i) {
    int *place = va_arg(ap, int *);
    t->place_offset[i] = (int)((char *)place - (char *)block);
    t->place_value[i] = va_arg(ap, int);
  }
  // Stored before mt_ready, because the new thread may run on another VP, and even end, before
  // this call returns.
  if (result) *result = t;
  mt_ready(t, 0);
  return 0;
}

void lower_bound_count(tcb *t) {
  vproc *vp = t->bound_vp;
  // Reads the class and bound VP of t, so callers must call it before changing either.
  if (t->vp_class != MT_CLASS_CPU || !vp) return;
  mt_lock_acquire(&vp->vp_lock);
  if (vp->bound_count > 0) vp->bound_count--;
  mt_lock_release(&vp->vp_lock);
}

bool has_work(vproc *vp) {
  // The class queues do not count for a dedicated VP, since pick never takes from them there.
  // Without a lock the answer is only a hint.
  return vp->ready > 0 ||
         (!(vp->flags & VP_DEDICATED) && cb()->classes[vp->vp_class].ready > 0);
}

// Blocks the VP on its semaphore, serving signals as they arrive.
void mt_vp_block(vproc *vp) {
  HANDLE sem = (HANDLE)vp->sem;
  for (;;) {
    // The first result is the semaphore and the second a posted message, which nt_sigpoll serves.
    // The time-out of 4000 ms makes the VP look for work again even if no wake-up arrives.
    DWORD r = MsgWaitForMultipleObjects(1, &sem, FALSE, 4000, QS_POSTMESSAGE);
    if (r == WAIT_OBJECT_0) return;
    if (r == WAIT_OBJECT_0 + 1 || r == WAIT_TIMEOUT) {
      nt_sigpoll();
      // A cleared idle flag means that a waker has claimed this VP, so it must leave even if the
      // thread is not queued yet.
      if (has_work(vp) || !(vp->flags & VP_IDLE)) {
        // A waker may have posted meanwhile: take its post so it does not wake a later idle
        // period for nothing.
        return;
      }
      continue;
    }
    assert_number(16511, (int)GetLastError());
    return;
  }
}

}  // namespace

MtVpPlaces &mt_vp_places(void) { return t_vp; }
int *mt_place_block(void) { return t_place_block; }
vproc *mt_current_vp(void) { return (vproc *)mt_thread_places().vproc; }
tcb *mt_current(void) { return (tcb *)mt_thread_places().tcb; }

void mt_ring_append(tcb **first, tcb *t) {
  if (!*first) {
    t->qnext = t->qprev = t;
    *first = t;
    return;
  }
  tcb *head = *first, *last = head->qprev;
  // The ring is circular, so the head's qprev is the tail and appending needs no walk.
  t->qnext = head;
  t->qprev = last;
  last->qnext = t;
  head->qprev = t;
}

void mt_ring_unlink(tcb **first, tcb *t) {
  if (t->qnext == t) {
    if (*first == t) *first = nullptr;
  } else {
    t->qprev->qnext = t->qnext;
    t->qnext->qprev = t->qprev;
    if (*first == t) *first = t->qnext;
  }
  // The thread is left linked to itself, so anyone walking the ring must read its neighbour before
  // unlinking it.
  t->qnext = t->qprev = t;
}

void mt_make_ready_single(tcb *t, int at_head) {
  mtcb *c = cb();
  vproc *vp = t->bound_vp;
  if (!vp) {
    vp = c->classes[t->vp_class].first_vp;
    // A class without VPs has nowhere to queue the thread, and it is not queued.
    if (!vp) return;
    t->bound_vp = vp;
    t->bound_by_sched = 1;
  }
  mt_lock_acquire(&vp->vp_lock);
  if (vp->flags & (VP_OFFLINE | VP_GONE)) {
    mt_lock_release(&vp->vp_lock);
    // A soft binding to a VP that has gone away is dropped and the full path chooses again;
    // vp_lock is already released, as that path takes VP locks itself. A hard binding is kept, and
    // raises 16544 only if the VP is gone.
    if (t->bound_by_sched) {
      t->bound_vp = nullptr;
      mt_make_ready(t, at_head);
      return;
    }
    if (vp->flags & VP_GONE) assert_number(16544, t->id);
    mt_lock_acquire(&vp->vp_lock);
  }
  bool spinning;
  bool was_idle = queue_on_vp(vp, t, at_head, &spinning);
  mt_lock_release(&vp->vp_lock);
  after_queue(vp, was_idle, spinning);
}

void mt_make_ready(tcb *t, int at_head) {
  mtcb *c = cb();
  vproc *vp = t->bound_vp;
  if (vp && (vp->flags & (VP_OFFLINE | VP_GONE))) {
    if (!t->bound_by_sched) {
      if (vp->flags & VP_GONE) assert_number(16544, t->id);
    } else {
      t->bound_vp = nullptr;
      vp = nullptr;
    }
  }
  // A hard binding leaves no choice. A soft one is followed only when the thread would run soon,
  // on an idle VP or one with an empty queue; otherwise an idle VP is looked for first.
  if (vp && (!t->bound_by_sched || (vp->flags & VP_IDLE) || vp->ready == 0)) {
    ready_on(vp, t, at_head);
    return;
  }
  // Look for an idle VP of the class: one still spinning at once, else the first idle one.
  mt_class *cl = &c->classes[t->vp_class];
  vproc *claimed = nullptr, *first_idle = nullptr;
  bool claimed_spinning = false;
  vproc *start = cl->first_vp;
  // The first pass claims an idle VP that is still spinning, which is cheaper to wake, and notes
  // the first idle one. The second claims the noted VP. Either claim can be lost to another waker,
  // leaving claimed null.
  for (int pass = 0; pass < 2 && !claimed && start; ++pass) {
    vproc *v = start;
    do {
      if (pass == 0 && (v->flags & VP_IDLE)) {
        if (!first_idle) first_idle = v;
        if ((v->flags & VP_SPINNING) && claim_idle(v, &claimed_spinning)) claimed = v;
      } else if (pass == 1 && v == first_idle && claim_idle(v, &claimed_spinning)) {
        claimed = v;
      }
      v = v->class_next;
    } while (v && v != start && !claimed);
    if (pass == 0 && !first_idle) break;
  }
  if (claimed) {
    t->bound_vp = claimed;
    t->bound_by_sched = 1;
    // The claim has already cleared VP_IDLE, so the thread must be queued before after_queue lets
    // the VP go on, or the VP could look for work and find none.
    mt_lock_acquire(&claimed->vp_lock);
    t->state = MT_READY;
    queue_insert(&claimed->queues[t->priority], t, at_head);
    claimed->ready++;
    mt_lock_release(&claimed->vp_lock);
    after_queue(claimed, true, claimed_spinning);
    return;
  }
  if (vp) {  // bound by the scheduler to a busy VP
    ready_on(vp, t, at_head);
    return;
  }
  // With no idle VP and no binding, the thread waits in the class queues for whichever VP of the
  // class picks it first.
  mt_lock_acquire(&cl->cl_lock);
  t->state = MT_READY;
  queue_insert(&cl->queues[t->priority], t, at_head);
  cl->ready++;
  mt_lock_release(&cl->cl_lock);
  vproc *self = mt_current_vp();
  // A caller outside the class will not pick this thread up itself, so the last VP of the class
  // ring is woken if it has meanwhile gone idle.
  if ((!self || t->vp_class != self->vp_class) && cl->first_vp) {
    vproc *last = cl->first_vp->class_prev ? cl->first_vp->class_prev : cl->first_vp;
    bool spinning;
    if ((last->flags & VP_IDLE) && claim_idle(last, &spinning)) after_queue(last, true, spinning);
  }
}

void mt_class_wake_idle(int cls) {
  mt_class *cl = &cb()->classes[cls];
  vproc *first = cl->first_vp;
  for (vproc *v = first; v;) {
    bool spinning;
    if ((v->flags & VP_IDLE) && claim_idle(v, &spinning)) {
      // One VP is woken per call. A claim lost to another waker moves the search on to the next
      // VP.
      after_queue(v, true, spinning);
      return;
    }
    v = v->class_next;
    if (v == first) break;
  }
}

void mt_ready(tcb *t, int at_head) {
  // Both this and mt_enter_scheduler choose by the number of VPs in the class, as a class with one
  // VP has nobody to share with or steal from.
  if (class_vp_count(t->vp_class) == 1)
    mt_make_ready_single(t, at_head);
  else
    mt_make_ready(t, at_head);
}

void mt_enter_scheduler(void) {
  // The calling thread must be running on a VP, as the pointer is used without a test.
  vproc *vp = mt_current_vp();
  if (class_vp_count(vp->vp_class) == 1)
    mt_schedule_single();
  else
    mt_schedule();
}

void mt_schedule(void) { schedule(false); }
void mt_schedule_single(void) { schedule(true); }

void mt_thread_start(void) {
  // A new context begins here instead of returning from mt_ctx_switch, so it must do what dispatch
  // does after a switch: record the VP, load its places (the values given to mt_fork) and release
  // the previous thread's lock.
  tcb *self = mt_current();
  self->vp_id = mt_thread_places().vp_id;
  restore_places(self);
  after_switch();
  // A start routine that returns ends the thread with its result as the exit value; mt_exit does
  // not come back.
  mt_exit(self->start(self->arg));
}

void mt_idle_loop(void) {
  mtcb *c = cb();
  for (;;) {
    vproc *vp = mt_current_vp();
    mt_class *cl = &c->classes[vp->vp_class];
    bool dedicated = (vp->flags & VP_DEDICATED) != 0;
    if (has_work(vp)) {
      mt_enter_scheduler();
      continue;
    }
    if (cl->poll_count > 0) {
      mt_lock_acquire(&cl->cl_lock);
      vproc *p = cl->first_poll;
      for (int n = cl->poll_count; n > 0 && p; --n, p = p->poll_next) {
        // This walk holds cl_lock, while pick may hold a vp_lock and wait for cl_lock, so the VP
        // lock is only tried. A VP that is missed keeps its longer hand-off.
        if (__atomic_exchange_n(&p->vp_lock.word, (unsigned short)1, __ATOMIC_ACQUIRE) != 0) continue;
        // A count of 1 makes the next pick on that VP return to its poll thread.
        if (p->handoff_count > 1) p->handoff_count = 1;
        mt_lock_release(&p->vp_lock);
      }
      mt_lock_release(&cl->cl_lock);
    }
    mt_lock_acquire(&vp->vp_lock);
    // Tested again under the lock that guards the VP's queue. A thread queued there earlier is
    // seen now, and one queued later finds VP_IDLE set and wakes the VP.
    if (has_work(vp)) {
      mt_lock_release(&vp->vp_lock);
      continue;
    }
    vp->flags |= VP_IDLE | VP_SPINNING;
    mt_lock_release(&vp->vp_lock);
    int cls = vp->vp_class;
    bool spin = (c->options & MT_OPT_ADAPTIVE_SPIN) &&
                (!dedicated || cls == 2 || cls == 3 || cls == 9 || cls == 13);
    if (spin) {
      vp->busy_waits++;
      // The loop ends early when a waker clears VP_IDLE; otherwise a dedicated VP gives up after
      // 1000 tests and a shared one after 10001.
      int limit = dedicated ? 1000 : 10001, n = 0;
      // The pause keeps each test gentle on a shared core and makes the spin last long enough
      // to cover a wake-up through the semaphore, which it is there to save.
      while (n < limit && (__atomic_load_n(&vp->flags, __ATOMIC_ACQUIRE) & VP_IDLE)) {
        YieldProcessor();
        ++n;
      }
      vp->spins += n;
      // The waker has claimed this VP but may still be queueing the thread. It clears VP_SPINNING
      // last, so waiting for that ensures the work is there, and keeps a late clear from hitting
      // the next idle period.
      if (!(__atomic_load_n(&vp->flags, __ATOMIC_ACQUIRE) & VP_IDLE)) {
        while (__atomic_load_n(&vp->flags, __ATOMIC_ACQUIRE) & VP_SPINNING) YieldProcessor();
        continue;
      }
    }
    mt_lock_acquire(&vp->vp_lock);
    if (!(vp->flags & VP_IDLE)) {
      mt_lock_release(&vp->vp_lock);
      while (__atomic_load_n(&vp->flags, __ATOMIC_ACQUIRE) & VP_SPINNING) YieldProcessor();
      continue;
    }
    // Cleared under vp_lock, so a waker either saw the spin and is dealt with above, or sees it
    // ended and goes through the wake hook.
    vp->flags &= ~VP_SPINNING;
    vp->semops++;
    mt_lock_release(&vp->vp_lock);
    mt_vp_block(vp);
    // Whoever made work ready cleared the idle flag; a time-out with nothing to do clears it.
    mt_lock_acquire(&vp->vp_lock);
    vp->flags &= ~VP_IDLE;
    mt_lock_release(&vp->vp_lock);
  }
}

void *mt_idle_start(void *) {
  mt_idle_loop();
  return nullptr;
}

int mt_fork(tcb *t, void *(*start)(void *), void *arg, int cls, int priority, tcb **result,
            int nplaces, ...) {
  va_list ap;
  va_start(ap, nplaces);
  int r = fork_v(t, start, arg, cls, priority, result, nplaces, ap);
  va_end(ap);
  return r;
}

int mt_fork_new(void *(*start)(void *), void *arg, int cls, int priority, int stack_size,
                tcb **result, const char *name, int nplaces, ...) {
  tcb *t = create_tcb(stack_size, name);
  // Nothing has been bound or queued at this point, so only the failure is reported.
  if (!t) {
    mt_msglog_printf(mt_message_format(16512, "s"), "create_tcb");
    return -1;
  }
  va_list ap;
  va_start(ap, nplaces);
  int r = fork_v(t, start, arg, cls, priority, result, nplaces, ap);
  va_end(ap);
  return r;
}

void mt_exit(void *value) {
  tcb *self = mt_current();
  // Held until after_switch on the next thread. A joiner or mt_detach that takes this lock
  // therefore knows the thread has left its stack.
  mt_lock_acquire(&self->lock);
  self->exit_value = value;
  for (tcb *j = self->joiners; j;) {
    // Read before mt_ready, since the joiner may run at once on another VP and join something
    // else.
    tcb *next = j->next_joiner;
    j->next_joiner = nullptr;
    mt_ready(j, 0);
    j = next;
  }
  self->joiners = nullptr;
  self->state = self->detached ? MT_TERMINATED_DETACHED : MT_TERMINATED;
  lower_bound_count(self);
  mt_enter_scheduler();
  for (;;) Sleep(INFINITE);  // never switched back in
}

int mt_join(tcb *target, void **value) {
  tcb *self = mt_current();
  mt_lock_acquire(&target->lock);
  // A detached thread frees itself when it ends, so its exit value cannot be waited for.
  if (target->detached) {
    mt_lock_release(&target->lock);
    bad_argument("mt_join");
    return -1;
  }
  if (target->state != MT_TERMINATED) {
    // Taken before the caller is put on the joiner list. If the target ends at once and readies
    // it, other VPs still skip the caller until its context is saved.
    mt_lock_acquire(&self->lock);
    self->state = MT_JOIN_WAIT;
    self->next_joiner = target->joiners;
    target->joiners = self;
    self->joining = target;
    mt_lock_release(&target->lock);
    mt_enter_scheduler();
    self->joining = nullptr;
    // Waits until the target has been switched out, as mt_exit keeps this lock through its last
    // switch.
    mt_lock_acquire(&target->lock);
  }
  if (value) *value = target->exit_value;
  mt_lock_release(&target->lock);
  return 0;
}

int mt_detach(tcb *t) {
  mt_lock_acquire(&t->lock);
  // A waiting joiner still needs the exit value, so detaching is refused.
  if (t->joiners || t->detached) {
    mt_lock_release(&t->lock);
    return -1;
  }
  t->detached = 1;
  // Read under the lock, so exactly one side frees the tcb: this call if the thread has already
  // ended, otherwise after_switch when it does.
  bool ended = t->state == MT_TERMINATED;
  mt_lock_release(&t->lock);
  if (ended) mt_free_tcb(t);
  return 0;
}

int mt_bind(int vp_id) {
  mtcb *c = cb();
  mt_lock_acquire(&c->vproc_list_lock);
  vproc *found = nullptr;
  for (vproc *v = c->first_vp; v;) {
    if (v->id == vp_id) {
      found = v;
      break;
    }
    v = v->next;
    // The list is a ring, so coming back to the first VP ends the search.
    if (v == c->first_vp) break;
  }
  mt_lock_release(&c->vproc_list_lock);
  if (!found || (found->flags & (VP_OFFLINE | VP_GONE))) {
    bad_argument("mt_bind");
    return -1;
  }
  tcb *self = mt_current();
  lower_bound_count(self);
  self->vp_class = found->vp_class;
  self->bound_vp = found;
  self->bound_by_sched = 0;
  if (self->vp_class == MT_CLASS_CPU) {
    mt_lock_acquire(&found->vp_lock);
    found->bound_count++;
    mt_lock_release(&found->vp_lock);
  }
  // Changing bound_vp only steers where the thread is queued next, so it has to give up the
  // current VP for the binding to take effect.
  mt_sleep(0);
  return 0;
}

int mt_bind_class(int cls) {
  if (cls < 0 || cls >= MT_NCLASSES) {
    bad_argument("mt_bind_class");
    return -1;
  }
  tcb *self = mt_current();
  self->vp_class = cls;
  self->vp_id = 0;
  self->bound_vp = nullptr;
  self->bound_by_sched = 0;
  // The thread can stay where it is if this VP already belongs to the class.
  if (cls != mt_current_vp()->vp_class) mt_sleep(0);
  return 0;
}

void mt_pin(void) {
  tcb *self = mt_current();
  vproc *vp = mt_current_vp();
  mt_lock_acquire(&self->lock);
  // A thread already bound hard is left alone and not marked. mt_unpin acts on the mark, so it
  // does not undo a binding made by mt_bind.
  if (!self->bound_vp || self->bound_by_sched) {
    self->bound_vp = vp;
    self->bound_by_sched = 0;
    self->flags |= TCB_PINNED;
    mt_lock_acquire(&vp->vp_lock);
    vp->pinned++;
    mt_lock_release(&vp->vp_lock);
  }
  mt_lock_release(&self->lock);
}

void mt_unpin(void) {
  tcb *self = mt_current();
  if (!(self->flags & TCB_PINNED)) return;
  // Read before the binding is cleared, because the pinned count to lower belongs to this VP.
  vproc *vp = self->bound_vp;
  self->vp_id = 0;
  self->bound_vp = nullptr;
  self->bound_by_sched = 0;
  self->flags &= ~TCB_PINNED;
  if (vp) {
    mt_lock_acquire(&vp->vp_lock);
    vp->pinned--;
    mt_lock_release(&vp->vp_lock);
  }
}

void mt_set_priority(tcb *t, int priority) {
  if (priority < 1 || priority > MT_PRIO_MAX) {
    assert_number(16546, priority);
    return;
  }
  // A thread that is already queued keeps its place; the new priority counts from the next time it
  // is queued.
  t->priority = priority;
}

int mt_get_priority(tcb *t) { return t->priority; }
int mt_get_class(tcb *t) { return t->vp_class; }
int mt_get_state(tcb *t) { return t->state; }
tcb *mt_self(void) { return mt_current(); }

void mt_set_user_word(tcb *t, int value) {
  mt_lock_acquire(&t->lock);
  t->user_word = value;
  mt_lock_release(&t->lock);
}

int mt_get_user_word(tcb *t) {
  mt_lock_acquire(&t->lock);
  int v = t->user_word;
  mt_lock_release(&t->lock);
  return v;
}

int mt_self_user_word(void) { return mt_get_user_word(mt_current()); }

int mt_vp_has_no_work(void) {
  vproc *vp = mt_current_vp();
  // Unlike has_work, this counts the class queues for a dedicated VP too. It takes no lock, so the
  // answer may be out of date at once.
  return vp->ready == 0 && cb()->classes[vp->vp_class].ready == 0 ? 1 : 0;
}

int mt_vp_flags(vproc *vp) { return vp->flags; }

void mt_park_on(void) { mt_set_options(MT_OPT_PARK); }

void mt_park_off(void) {
  mtcb *c = cb();
  mt_set_options(~(unsigned)MT_OPT_PARK);
  for (;;) {
    mt_lock_acquire(&c->parked_lock);
    tcb *t = c->first_parked;
    if (t) {
      mt_ring_unlink(&c->first_parked, t);
      c->parked_count--;
    }
    mt_lock_release(&c->parked_lock);
    if (!t) break;
    // Called with parked_lock released: mt_ready takes VP and class locks, and the scheduler takes
    // parked_lock while holding one of those.
    mt_ready(t, 0);
  }
}

int mt_register_poll_thread(int (*hook)(void *), void *arg) {
  mtcb *c = cb();
  tcb *self = mt_current();
  mt_class *cl = &c->classes[self->vp_class];
  vproc *vp = nullptr;
  for (;;) {
    mt_lock_acquire(&cl->cl_lock);
    vproc *v = cl->first_vp;
    vp = nullptr;
    for (int n = cl->vp_count; n > 0 && v; --n, v = v->class_next)
      if (!(v->flags & VP_POLL_THREAD)) {
        vp = v;
        break;
      }
    if (!vp) {
      mt_lock_release(&cl->cl_lock);
      return -1;
    }
    // cl_lock is held, so vp_lock is only tried; on failure both are dropped and the search starts
    // over. The loop is left by this break with both locks held.
    if (__atomic_exchange_n(&vp->vp_lock.word, (unsigned short)1, __ATOMIC_ACQUIRE) == 0) {
      if (!(vp->flags & VP_POLL_THREAD)) break;
      mt_lock_release(&vp->vp_lock);
    }
    mt_lock_release(&cl->cl_lock);
  }
  vp->poll_thread = self;
  vp->handoff_count = 0;
  vp->handoff_time = 0;
  vp->poll_hook.func = hook;
  vp->poll_hook.arg = arg;
  vp->flags |= VP_POLL_THREAD;
  // The hard binding keeps the poll thread on the VP that hands over to it.
  self->bound_vp = vp;
  self->bound_by_sched = 0;
  mt_lock_release(&vp->vp_lock);
  if (!cl->first_poll) {
    vp->poll_next = vp->poll_prev = vp;
    cl->first_poll = vp;
  } else {
    vproc *h = cl->first_poll, *last = h->poll_prev;
    vp->poll_next = h;
    vp->poll_prev = last;
    last->poll_next = vp;
    h->poll_prev = vp;
  }
  cl->poll_count++;
  mt_lock_release(&cl->cl_lock);
  // The chosen VP need not be the current one, and the thread must move there before it can call
  // mt_poll_yield.
  if (vp != mt_current_vp()) mt_sleep(0);
  return 0;
}

int mt_unregister_poll_thread(void) {
  mtcb *c = cb();
  vproc *vp = mt_current_vp();
  tcb *self = mt_current();
  mt_lock_acquire(&vp->vp_lock);
  if (!(vp->flags & VP_POLL_THREAD) || vp->poll_thread != self) {
    mt_lock_release(&vp->vp_lock);
    return -1;
  }
  // If the VP still counts as idle through the poll thread's hook, that state is withdrawn before
  // the hook is cleared, so wakers go back to the default one.
  if (vp->flags & VP_IDLE && vp->hook == &vp->poll_hook) {
    vp->flags &= ~VP_IDLE;
    vp->hook = &vp->default_hook;
  }
  vp->flags &= ~VP_POLL_THREAD;
  vp->poll_thread = nullptr;
  vp->handoff_count = vp->handoff_time = 0;
  vp->poll_hook.func = nullptr;
  vp->poll_hook.arg = nullptr;
  // The binding becomes soft, so the thread can again be moved between VPs.
  self->bound_by_sched = 1;
  mt_lock_release(&vp->vp_lock);
  mt_class *cl = &c->classes[vp->vp_class];
  mt_lock_acquire(&cl->cl_lock);
  cl->poll_count--;
  // A VP linked to itself is the only one in the ring.
  if (vp->poll_next == vp) {
    cl->first_poll = nullptr;
  } else {
    vp->poll_prev->poll_next = vp->poll_next;
    vp->poll_next->poll_prev = vp->poll_prev;
    if (cl->first_poll == vp) cl->first_poll = vp->poll_next;
  }
  vp->poll_next = vp->poll_prev = nullptr;
  mt_lock_release(&cl->cl_lock);
  return 0;
}

void mt_poll_yield(int n, int *no_work) {
  vproc *vp = mt_current_vp();
  tcb *self = mt_current();
  if (!(vp->flags & VP_POLL_THREAD) || vp->poll_thread != self) {
    mt_assert_fail("mt_poll_yield called by an unregistered thread", __FILE__, __LINE__);
    return;
  }
  mt_lock_acquire(&self->lock);
  // The pick made by this very call uses one count. With n = 3 the count goes 4, 3, 2, 1 for three
  // other picks, and the fourth reaches 0 and returns here; n = 0 returns at once. A negative n
  // must not be passed, since a count of 0 means no hand-off.
  vp->handoff_count = n + 1;
  vp->handoff_time = cb()->clock;
  // The thread is in no ready queue while it waits; pick and fallback reach it through
  // vp->poll_thread.
  self->state = MT_SLEEPING;
  self->wake_time = -1;
  mt_enter_scheduler();
  if (no_work) *no_work = mt_current_vp()->ready == 0 ? 1 : 0;
}

int mt_poll_idle_begin(void) {
  vproc *vp = mt_current_vp();
  mt_lock_acquire(&vp->vp_lock);
  // Test and flag share one hold of vp_lock, so a thread queued on this VP afterwards sees it idle
  // and calls the poll hook. After a result of 1, the caller must finish with mt_poll_idle_end.
  if (vp->ready == 0 && cb()->classes[vp->vp_class].ready == 0) {
    vp->hook = &vp->poll_hook;
    vp->flags |= VP_IDLE;
    mt_lock_release(&vp->vp_lock);
    return 1;
  }
  mt_lock_release(&vp->vp_lock);
  return 0;
}

void mt_poll_idle_end(void) {
  vproc *vp = mt_current_vp();
  mt_lock_acquire(&vp->vp_lock);
  vp->flags &= ~VP_IDLE;
  vp->hook = &vp->default_hook;
  mt_lock_release(&vp->vp_lock);
}

void mt_poll_handoff_soon(void) {
  vproc *vp = mt_current_vp();
  // A cheap test without the lock, repeated under it because the count may have changed. A count
  // of 0 is left alone, as no hand-off is under way.
  if (vp->handoff_count <= 1) return;
  mt_lock_acquire(&vp->vp_lock);
  if (vp->handoff_count > 1) vp->handoff_count = 1;
  mt_lock_release(&vp->vp_lock);
}

void mt_debug_bainit(void) {
  tcb *t = create_tcb(0x8000, "debug_bainit");
  if (!t) return;
  unsigned char *previous = mt_thread_places().tcb;
  // The new tcb stands in as the current thread just for the hook. The previous one must be back
  // in place before the tcb is freed, or mt_current would answer freed memory.
  mt_thread_places().tcb = (unsigned char *)t;
  mt_debugger_hook();
  mt_thread_places().tcb = previous;
  mt_free_tcb(t);
}
