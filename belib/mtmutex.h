// mtmutex: user-level mutexes and conditions on which runtime threads block without blocking
// their virtual processor, kept in the control block's two rings so that the diagnostics can
// list them, and the barrier, counting semaphore and target counter built from them.
//
// State: each mutex and condition is guarded by its own mt_lock; the rings by "mtcb
// mutex_list_lock" and "mtcb cond_list_lock". The condition's lock is taken before the
// mutex's in mt_wait_condition; a waiter's tcb lock after the object's lock. A spin mutex
// keeps its mt_lock for the whole hold, so its holder must not block meanwhile (the
// schedulers catch a spin mutex held across a switch).
#pragma once

#include "belib/mtrecords.h"

int mt_create_mutex(mt_mutex **out, const char *name);
int mt_create_blocking_mutex(mt_mutex **out, const char *name);
void mt_init_mutex(mt_mutex *m, const char *name);
void mt_init_embedded_mutex(mt_mutex *m, const char *name);
int mt_reset_mutex(mt_mutex *m);
int mt_free_mutex(mt_mutex *m);
int mt_unlink_mutex(mt_mutex *m);
int mt_lock_mutex(mt_mutex *m);
int mt_trylock_mutex(mt_mutex *m);
int mt_unlock_mutex(mt_mutex *m);
int mt_lock_mutex_recursive(mt_mutex *m);
int mt_unlock_mutex_recursive(mt_mutex *m);
int mt_set_spin(int mode, mt_mutex *m);

int mt_create_condition(mt_cond **out, const char *name);
void mt_init_condition(mt_cond *c, const char *name);
int mt_free_condition(mt_cond *c);
int mt_unlink_condition(mt_cond *c);
int mt_signal_condition(mt_cond *c);
int mt_broadcast_condition(mt_cond *c);
// Waits with `m` released (null: no mutex) and returns with it held again.
int mt_wait_condition(mt_cond *c, mt_mutex *m);

// Two-pointer rings.
void mt_ring_insert_after(void **element, void **existing);
void mt_ring_remove(void **element);

struct mt_barrier {
  int count, remaining, inside, released, spare;
  mt_mutex *lock;   // "bar_lock"
  mt_cond *cond;    // "bar_cond"
};
int mt_barrier_init(mt_barrier *b, int count);
void mt_barrier_wait(mt_barrier *b);
void mt_barrier_release(mt_barrier *b);
void mt_barrier_drain(mt_barrier *b);
void mt_barrier_destroy(mt_barrier *b);

struct mt_sema {
  int value;
  mt_mutex *lock;
  mt_cond *cond;
};
int mt_sema_init(mt_sema *s, int value, const char *name);
void mt_sema_destroy(mt_sema *s);
void mt_sema_post(mt_sema *s);
void mt_sema_post_yield(mt_sema *s);
void mt_sema_wait(mt_sema *s);
int mt_sema_value(mt_sema *s);

struct mt_target_count {
  int target, count;
  mt_mutex *lock;
};
// 1 when this increment made the count equal to the target.
int mt_count_reached(mt_target_count *t);
