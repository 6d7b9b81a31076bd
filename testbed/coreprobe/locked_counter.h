// The record two processes count in under one shared spin lock, and the count itself: the
// test and coreprobe run the same loop on the same layout, so the pair cannot drift apart.
#pragma once

#include <windows.h>

#include "belib/mtlock.h"

struct LockedCounter {
  mt_lock lock;
  volatile unsigned counter;
  volatile LONG arrived;  // sides (threads or processes) that arrived
};

// Arrives, waits until `sides` have arrived, then adds n to the counter one locked step at a
// time, each step holding the lock a little longer so that the sides meet.
inline void locked_counter_run(LockedCounter *c, unsigned n, LONG sides) {
  InterlockedIncrement(&c->arrived);
  while (c->arrived < sides) {
  }
  for (unsigned i = 0; i < n; ++i) {
    mt_lock_acquire(&c->lock);
    unsigned v = c->counter;
    for (volatile int spin = 0; spin < 20; spin = spin + 1) {
    }
    c->counter = v + 1;
    mt_lock_release(&c->lock);
  }
}
