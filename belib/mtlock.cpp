// mtlock: spin-lock slow path (see mtlock.h).
#include "belib/mtlock.h"

#include <windows.h>

#include "belib/mtrt.h"
#include "oslib/nt_sig.h"

namespace {

const unsigned kMinBound = 500, kMaxBound = 5000, kLongWait = 10000;

bool word_free(const mt_lock *lock) {
  return __atomic_load_n((const volatile unsigned *)&lock->word, __ATOMIC_ACQUIRE) == 0;
}

}  // namespace

unsigned mt_spin_bound(const mt_lock *lock, unsigned previous) {
  if (lock->waits == 0) return previous;
  unsigned q = lock->loops / lock->waits;
  // trunc(q x 1.2) in exact arithmetic (equal to the double-precision product truncated,
  // and free of the x87's extended precision).
  unsigned long long b = (unsigned long long)q * 6 / 5;
  if (b < kMinBound) return kMinBound;
  if (b > kMaxBound) return kMaxBound;
  return (unsigned)b;
}

void mt_spin_account(mt_lock *lock, unsigned spins) {
  lock->waits = lock->waits + 1;
  lock->loops = lock->loops + spins;
  if (spins > kLongWait && mt_mtcb) {
    volatile unsigned *w = mtcb_word(MTCB_LONG_SPIN_WAITS);
    *w = *w + 1;
  }
}

void mt_spin_wait(mt_lock *lock) {
  unsigned spins = 0, bound = kMinBound;
  for (;;) {
    if (mt_process_options & MT_OPT_ADAPTIVE_SPIN) {
      bound = mt_spin_bound(lock, bound);
      do {
        ++spins;
        if (spins % bound == 0) mt_spin_yield(1);
      } while (!word_free(lock));
    } else {
      do {
        ++spins;
        mt_spin_yield(1);
      } while (!word_free(lock));
    }
    if (__atomic_exchange_n(&lock->word, (unsigned short)1, __ATOMIC_ACQUIRE) == 0) break;
  }
  mt_spin_account(lock, spins);
}

void mt_spin_yield(int) {
  Sleep(0);
  // The flag is taken before the signals are served, so that one sent meanwhile is seen on
  // the next round.
  int id = mt_thread_places().vp_id;
  if (mt_vp_slot_pending(id) && __atomic_exchange_n(&mt_vp_slots[id].pending, 0u, __ATOMIC_SEQ_CST))
    nt_sigpoll();
}
