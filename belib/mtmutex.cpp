// mtmutex: mutexes, conditions and utilities (see mtmutex.h).
#include "belib/mtmutex.h"

#include <stdio.h>
#include <string.h>

#include "belib/mt_msgtext.h"
#include "belib/mtassert.h"
#include "belib/mtlock.h"
#include "belib/mtmsglog.h"
#include "belib/mtrt.h"
#include "belib/mtthread.h"
#include "belib/mtvp.h"
#include "oslib/nt_sig.h"
#include "servermem/mtshpool.h"
#include "servermem/mtshseg.h"

namespace {

// Implements blocking and spinning mutexes, conditions, and the barriers, semaphores and target
// counts built from them. An ordinary mutex takes its inner spin lock only to inspect or change
// its fields, and a thread that must wait queues its record and enters the scheduler; a spin mutex
// keeps that inner lock for the whole hold. Waking a thread does not hand it the mutex, so waiters
// test the holder again. Mutexes and conditions are also numbered and linked in control-block
// rings, which is why the runtime must exist first and why they must be unlinked before their
// memory goes away.
mtcb *cb() { return mt_control(); }
pool_t *pool() { return (pool_t *)cb()->pool; }

void fail_number(int number) { mt_assert_fail(mt_message_text(number), __FILE__, __LINE__); }

// Tests the type tag before an operation touches the rest. The false return matters when the
// failure report returns: the caller then gives up without changing the mutex.
bool check_mutex(mt_mutex *m) {
  if (m->type == MT_MUTEX_TYPE) return true;
  fail_number(16548);
  return false;
}
bool check_cond(mt_cond *c) {
  if (c->type == MT_COND_TYPE) return true;
  fail_number(16552);
  return false;
}

// Keeps at most 11 characters and a terminating zero: "mutex_counter" is stored as "mutex_count".
// A null name gives an empty one.
void copy_name(char *out, const char *name) {
  memset(out, 0, 12);
  if (name) strncpy(out, name, 11);
}

template <class T>
void ring_add(T **first, T *e) {
  // The first element is linked to itself. Later ones go between the last element and the head, so
  // the ring keeps creation order.
  if (!*first) {
    e->next = e->prev = e;
    *first = e;
    return;
  }
  T *h = *first;
  e->next = h;
  e->prev = h->prev;
  h->prev->next = e;
  h->prev = e;
}

template <class T>
void ring_del(T **first, T *e) {
  // A null next marks an element that is already out, since removal ends by clearing both links;
  // removing it again therefore changes no neighbour.
  if (e->next == e || !e->next) {
    if (*first == e) *first = nullptr;
  } else {
    e->prev->next = e->next;
    e->next->prev = e->prev;
    if (*first == e) *first = e->next;
  }
  e->next = e->prev = nullptr;
}

// The calling thread waits for the mutex (its mt_lock held; released here).
void mt_mutex_wait(mt_mutex *m) {
  // Returns with the mutex's inner lock held again but not with the mutex itself, so callers loop
  // on the holder.
  tcb *self = mt_current();
  mt_vp_places().mutex_waits++;
  // Taken before the record becomes visible on the waiter ring and still held on entry to the
  // scheduler. The inner lock can then be dropped first without a waker finding a half-prepared
  // record.
  mt_lock_acquire(&self->lock);
  self->state = MT_MUTEX_WAIT;
  self->wait_mutex = m;
  self->wait_start = cb()->clock;
  mt_ring_append(&m->waiters, self);
  mt_lock_release(&m->lock);
  mt_enter_scheduler();
  mt_lock_acquire(&m->lock);
}

// Wakes the first waiter (the mutex's mt_lock held; released here).
void mt_wake_mutex_waiter(mt_mutex *m) {
  nt_sigpoll_due();
  tcb *w = m->waiters;
  if (w) {
    // Unlinked while the inner lock is held, so two unlockers cannot pick the same waiter. It is
    // made ready only after the release, as its first act on resuming is to take that lock.
    mt_ring_unlink(&m->waiters, w);
    w->wait_mutex = nullptr;
  }
  mt_lock_release(&m->lock);
  if (w) mt_ready(w, 0);
}

int create_mutex(mt_mutex **out, const char *name, int flags) {
  mt_mutex *m = (mt_mutex *)mt_shm_malloc(pool(), sizeof(mt_mutex), MT_MEM_MUTEX);
  if (!m) {
    mt_msglog_printf(mt_message_format(16512, "s"), "mt_create_mutex");
    return -1;
  }
  mt_init_mutex(m, name);
  m->flags |= (uint16_t)flags;
  *out = m;
  return 0;
}

}  // namespace

void mt_init_mutex(mt_mutex *m, const char *name) {
  memset(m, 0, sizeof *m);
  m->type = MT_MUTEX_TYPE;
  copy_name(m->name, name);
  mtcb *c = cb();
  mt_lock_acquire(&c->mutex_list_lock);
  m->id = ++c->mutex_count;
  ring_add(&c->first_mutex, m);
  mt_lock_release(&c->mutex_list_lock);
}

// The mutex lives inside a caller's structure, and its address goes into the global ring. A block
// outside a resident segment is reported and left uninitialised.
void mt_init_embedded_mutex(mt_mutex *m, const char *name) {
  seg_t *seg = getsegforblk(m);
  if (!seg || seg->cls != SEG_CLASS_RESIDENT) {
    char text[128];
    snprintf(text, sizeof text, "Internal error: embedded mutex, name = %s\n", name ? name : "?");
    mt_assert_fail(text, __FILE__, __LINE__);
    return;
  }
  mt_init_mutex(m, name);
}

int mt_create_mutex(mt_mutex **out, const char *name) { return create_mutex(out, name, 0); }
int mt_create_blocking_mutex(mt_mutex **out, const char *name) {
  return create_mutex(out, name, MT_MUTEX_NOSPIN);
}

// Keeps the name, id, flags and place in the global ring. Queued threads are dropped from the list
// without being made ready, so none may be waiting.
int mt_reset_mutex(mt_mutex *m) {
  if (m->type != MT_MUTEX_TYPE) {
    mt_assert_fail("Invalid Mutex Type", __FILE__, __LINE__);
    return 0;
  }
  mt_lock_release(&m->lock);
  m->holder = nullptr;
  m->waiters = nullptr;
  m->lock_count = 0;
  return 0;
}

// A held mutex is reported, but if the report returns, the unlinking still goes ahead.
int mt_unlink_mutex(mt_mutex *m) {
  if (m->holder) fail_number(16547);
  mtcb *c = cb();
  mt_lock_acquire(&c->mutex_list_lock);
  ring_del(&c->first_mutex, m);
  mt_lock_release(&c->mutex_list_lock);
  return 0;
}

int mt_free_mutex(mt_mutex *m) {
  mt_unlink_mutex(m);
  mt_shm_free(pool(), m);
  return 0;
}

int mt_lock_mutex(mt_mutex *m) {
  nt_sigpoll_due();
  if (!check_mutex(m)) return -1;
  // Here the inner lock is the mutex: it stays taken until mt_unlock_mutex. The VP's spin_holds
  // counts such holds.
  if (m->flags & MT_MUTEX_SPIN) {
    mt_lock_acquire(&m->lock);
    m->holder = mt_current();
    mt_vp_places().spin_holds++;
    return 0;
  }
  mt_lock_acquire(&m->lock);
  while (m->holder) mt_mutex_wait(m);
  m->holder = mt_current();
  mt_lock_release(&m->lock);
  return 0;
}

// Returns -1 both for a mutex already held, even by the caller, and for a bad type tag.
int mt_trylock_mutex(mt_mutex *m) {
  if (!check_mutex(m)) return -1;
  if (m->flags & MT_MUTEX_SPIN) {
    if (__atomic_exchange_n(&m->lock.word, (unsigned short)1, __ATOMIC_ACQUIRE) != 0) return -1;
    m->holder = mt_current();
    mt_vp_places().spin_holds++;
    return 0;
  }
  mt_lock_acquire(&m->lock);
  int r = -1;
  if (!m->holder) {
    m->holder = mt_current();
    r = 0;
  }
  mt_lock_release(&m->lock);
  return r;
}

// Does not compare the caller with the holder; calling it only from the holding thread is up to
// the caller.
int mt_unlock_mutex(mt_mutex *m) {
  if (!check_mutex(m)) return -1;
  if (m->flags & MT_MUTEX_SPIN) {
    m->holder = nullptr;
    if (mt_vp_places().spin_holds > 0) mt_vp_places().spin_holds--;
    mt_lock_release(&m->lock);
    return 0;
  }
  mt_lock_acquire(&m->lock);
  m->holder = nullptr;
  if (m->waiters)
    mt_wake_mutex_waiter(m);
  else
    mt_lock_release(&m->lock);
  return 0;
}

// The owner passes the loop at once and only raises the count. Two locks give lock_count 2; the
// first unlock leaves 1 and the holder in place, the second reaches 0 and frees the mutex.
int mt_lock_mutex_recursive(mt_mutex *m) {
  if (!check_mutex(m)) return -1;
  tcb *self = mt_current();
  mt_lock_acquire(&m->lock);
  while (m->holder && m->holder != self) mt_mutex_wait(m);
  m->lock_count++;
  m->holder = self;
  mt_lock_release(&m->lock);
  return 0;
}

int mt_unlock_mutex_recursive(mt_mutex *m) {
  if (!check_mutex(m)) return -1;
  mt_lock_acquire(&m->lock);
  if (m->lock_count-- == 1) {
    m->holder = nullptr;
    if (m->waiters) {
      // The helper releases the inner lock itself, hence the early return.
      mt_wake_mutex_waiter(m);
      return 0;
    }
  }
  mt_lock_release(&m->lock);
  return 0;
}

// A 0 result means the request was allowed, not that the mutex now spins: the flag is set only
// with adaptive spinning on and spin mutexes not disabled. It must be settled before the mutex is
// in use, because lock and unlock each choose their path by the flag.
int mt_set_spin(int mode, mt_mutex *m) {
  if (mode != 1 || (m->flags & MT_MUTEX_NOSPIN)) return -1;
  unsigned o = cb()->options;
  if ((o & MT_OPT_ADAPTIVE_SPIN) && !(o & MT_OPT_NO_SPIN_MUTEX)) m->flags |= MT_MUTEX_SPIN;
  return 0;
}

void mt_init_condition(mt_cond *c, const char *name) {
  memset(c, 0, sizeof *c);
  c->type = MT_COND_TYPE;
  copy_name(c->name, name);
  mtcb *b = cb();
  mt_lock_acquire(&b->cond_list_lock);
  c->id = ++b->cond_count;
  ring_add(&b->first_cond, c);
  mt_lock_release(&b->cond_list_lock);
}

int mt_create_condition(mt_cond **out, const char *name) {
  mt_cond *c = (mt_cond *)mt_shm_malloc(pool(), sizeof(mt_cond), MT_MEM_COND);
  if (!c) {
    mt_msglog_printf(mt_message_format(16512, "s"), "mt_create_condition");
    return -1;
  }
  mt_init_condition(c, name);
  *out = c;
  return 0;
}

int mt_unlink_condition(mt_cond *c) {
  if (c->waiters) fail_number(16551);
  mtcb *b = cb();
  mt_lock_acquire(&b->cond_list_lock);
  ring_del(&b->first_cond, c);
  mt_lock_release(&b->cond_list_lock);
  return 0;
}

int mt_free_condition(mt_cond *c) {
  mt_unlink_condition(c);
  mt_shm_free(pool(), c);
  return 0;
}

// With nobody waiting the signal leaves no trace; a later waiter still blocks.
int mt_signal_condition(mt_cond *c) {
  if (!check_cond(c)) return 0;
  mt_lock_acquire(&c->lock);
  tcb *w = c->waiters;
  if (w) {
    mt_ring_unlink(&c->waiters, w);
    w->wait_cond = nullptr;
  }
  mt_lock_release(&c->lock);
  if (w) mt_ready(w, 0);
  return 0;
}

int mt_broadcast_condition(mt_cond *c) {
  if (!check_cond(c)) return 0;
  mt_lock_acquire(&c->lock);
  tcb *first = c->waiters;
  // Taking the whole ring in one step fixes who is woken: a thread that starts waiting during the
  // loop joins a new ring and stays asleep.
  c->waiters = nullptr;
  mt_lock_release(&c->lock);
  while (first) {
    tcb *w = first;
    mt_ring_unlink(&first, w);
    w->wait_cond = nullptr;
    mt_ready(w, 0);
  }
  return 0;
}

int mt_wait_condition(mt_cond *c, mt_mutex *m) {
  tcb *self = mt_current();
  // Taken before the mutex is given up and held until this thread is queued. A signaller that gets
  // the mutex in between must wait for this lock, so its signal cannot pass unseen.
  mt_lock_acquire(&c->lock);
  if (m) {
    int r = mt_unlock_mutex(m);
    if (r != 0) {
      mt_lock_release(&c->lock);
      return r;
    }
  }
  mt_lock_acquire(&self->lock);
  self->state = MT_COND_WAIT;
  self->wait_cond = c;
  self->wait_start = cb()->clock;
  mt_ring_append(&c->waiters, self);
  mt_lock_release(&c->lock);
  mt_enter_scheduler();
  if (m) mt_lock_mutex(m);
  return 0;
}

// Works on bare link pairs: slot 0 is next, slot 1 is previous. The caller provides the locking.
void mt_ring_insert_after(void **element, void **existing) {
  void **next = (void **)existing[0];
  element[0] = next;
  element[1] = existing;
  next[1] = element;
  existing[0] = element;
}

void mt_ring_remove(void **element) {
  void **next = (void **)element[0], **prev = (void **)element[1];
  prev[0] = next;
  next[1] = prev;
  // Self-links rather than nulls, so removing the element twice does no harm to the ring.
  element[0] = element[1] = element;
}

int mt_barrier_init(mt_barrier *b, int count) {
  b->count = b->remaining = count;
  b->inside = b->released = 0;
  b->spare = 0;
  if (mt_create_mutex(&b->lock, "bar_lock") != 0) return -1;
  return mt_create_condition(&b->cond, "bar_cond");
}

// With count 3, two callers block and the third takes remaining to 0, resets it to 3 for the next
// round and wakes the others without blocking. Once the barrier is released, callers pass straight
// through.
void mt_barrier_wait(mt_barrier *b) {
  mt_lock_mutex(b->lock);
  if (!b->released) {
    if (--b->remaining == 0) {
      b->remaining = b->count;
      mt_broadcast_condition(b->cond);
    } else {
      b->inside++;
      mt_wait_condition(b->cond, b->lock);
      b->inside--;
    }
  }
  mt_unlock_mutex(b->lock);
}

void mt_barrier_release(mt_barrier *b) {
  mt_lock_mutex(b->lock);
  if (!b->released) {
    b->remaining = b->count;
    b->released = 1;
    mt_broadcast_condition(b->cond);
  }
  mt_unlock_mutex(b->lock);
}

// The mutex is dropped around mt_sleep, because woken threads need it to lower the inside count.
// This wakes nobody, so threads still blocked must be let go first, as by mt_barrier_release.
void mt_barrier_drain(mt_barrier *b) {
  mt_lock_mutex(b->lock);
  while (b->inside > 0) {
    mt_unlock_mutex(b->lock);
    mt_sleep(0);
    mt_lock_mutex(b->lock);
  }
  mt_unlock_mutex(b->lock);
}

void mt_barrier_destroy(mt_barrier *b) {
  mt_barrier_drain(b);
  mt_free_mutex(b->lock);
  mt_free_condition(b->cond);
  b->lock = nullptr;
  b->cond = nullptr;
}

int mt_sema_init(mt_sema *s, int value, const char *name) {
  s->value = value;
  if (mt_create_mutex(&s->lock, name) != 0) return -1;
  return mt_create_condition(&s->cond, name);
}

void mt_sema_destroy(mt_sema *s) {
  mt_free_mutex(s->lock);
  mt_free_condition(s->cond);
  s->lock = nullptr;
  s->cond = nullptr;
}

// A negative value counts the waiters. From 0, a wait makes it -1 and blocks; the post reads old
// as -1, stores 0 and signals. From 0 with no waiter, a post just stores 1.
void mt_sema_post(mt_sema *s) {
  mt_lock_mutex(s->lock);
  int old = s->value++;
  mt_unlock_mutex(s->lock);
  if (old < 0) mt_signal_condition(s->cond);
}

void mt_sema_post_yield(mt_sema *s) {
  mt_sema_post(s);
  mt_sleep(0);
}

void mt_sema_wait(mt_sema *s) {
  mt_lock_mutex(s->lock);
  // The unit is taken before blocking, so one wake-up completes the wait and the value is not
  // tested again.
  if (--s->value < 0) mt_wait_condition(s->cond, s->lock);
  mt_unlock_mutex(s->lock);
}

int mt_sema_value(mt_sema *s) {
  mt_lock_mutex(s->lock);
  int v = s->value;
  mt_unlock_mutex(s->lock);
  return v;
}

// Returns 1 only to the call that lands exactly on the target: with target 3, the third call gets
// 1 and the fourth gets 0.
int mt_count_reached(mt_target_count *t) {
  mt_lock_mutex(t->lock);
  int reached = ++t->count == t->target ? 1 : 0;
  mt_unlock_mutex(t->lock);
  return reached;
}
