// mtlock: the spin lock embedded in the structures it guards, also in shared memory used by
// several processes at once. The lock word is taken by a 16-bit atomic exchange with 1 and
// released by an ordered 32-bit store of 0 (nt_spin_unlock) over it and the zero half after
// it; waiters test the whole 32-bit word. Contention goes to mt_spin_wait, which counts the
// acquisitions that waited and their spins in the lock itself (statistics, written by the
// holder only, plain read-modify-writes that may lose counts). The module owns no state.
#pragma once

#include "oslib/nt_api.h"

struct mt_lock {
  volatile unsigned short word;  // 0 free, 1 held
  volatile unsigned short high;  // always 0
  volatile unsigned waits;       // acquisitions that went through mt_spin_wait
  volatile unsigned loops;       // spins of those acquisitions
};
static_assert(sizeof(mt_lock) == 12, "mt_lock is 12 bytes");
static_assert(offsetof(mt_lock, waits) == 4 && offsetof(mt_lock, loops) == 8, "mt_lock layout");

// Slow path of the acquire: returns once the caller holds the lock. No time-out.
void mt_spin_wait(mt_lock *lock);

// Takes the lock: one exchange in line, the slow path only under contention.
inline void mt_lock_acquire(mt_lock *lock) {
  if (__atomic_exchange_n(&lock->word, (unsigned short)1, __ATOMIC_ACQUIRE) != 0)
    mt_spin_wait(lock);
}

// Releases the lock (no owner check, no wake-up).
inline void mt_lock_release(mt_lock *lock) { nt_spin_unlock(lock); }

// Gives up the processor once (the argument is ignored; callers pass 1), then delivers the
// emulated signals when the calling thread's VP slot has some pending (and clears the flag).
void mt_spin_yield(int ignored);

// The adaptive spin bound from the lock's counters: 1.2 x loops / waits clamped to
// 500..5000, or `previous` while waits is 0.
unsigned mt_spin_bound(const mt_lock *lock, unsigned previous);
// The holder's accounting after a slow acquisition of `spins` spins: waits + 1, loops +
// spins, and the control block's long-wait counter + 1 for more than 10,000 spins.
void mt_spin_account(mt_lock *lock, unsigned spins);
