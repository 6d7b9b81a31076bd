// mtstats: queue wait and service statistics (see mtstats.h).
#include "belib/mtstats.h"

#include <string.h>

#include "oslib/nt_api.h"
#include "servermem/mtshpool.h"

namespace {

// Times the waits and services of a queue through a small slot per waiter and adds the results to
// the queue's record. A wait runs from mt_wait_begin to mt_wait_end and a service from
// mt_service_begin to mt_service_end, the slot's state telling which is open. Records come from a
// per-thread pool set up on first use.
enum { kStatsMemId = 10 };

struct StatsThread {
  bool ready = false;
  long base = 0;
  pool_t *pool = nullptr;
};
thread_local StatsThread stats_thread;

uint32_t (*test_clock)(void) = nullptr;

uint32_t day_clock(void) {
  NtTimeVal tv;
  nt_gettimeofday(&tv);
  // The unsigned result wraps after 2^32 microseconds, about 71.6 minutes.
  return (uint32_t)(tv.tv_sec - stats_thread.base) * 1000000u + (uint32_t)tv.tv_usec;
}

// The time from start to now, across one wrap of the 32-bit clock.
uint32_t elapsed_since(uint32_t start) {
  uint32_t now = mt_stats_now();
  return now >= start ? now - start : (0xFFFFFFFFu - start) + now;
}

}  // namespace

void mt_stats_set_clock(uint32_t (*now)(void)) { test_clock = now; }

uint32_t mt_stats_now(void) { return test_clock ? test_clock() : day_clock(); }

int mt_stats_init(void) {
  StatsThread &st = stats_thread;
  if (st.ready) return 0;
  NtTimeVal tv;
  nt_gettimeofday(&tv);
  st.base = tv.tv_sec;
  st.pool = mt_shm_create_pool("statistics", 2, 0);
  if (!st.pool) return -1;
  // Set last, so that a failed pool creation is tried again on the next call.
  st.ready = true;
  return 0;
}

mt_qstats *mt_stats_new(void) {
  if (mt_stats_init() != 0) return nullptr;
  void *p = mt_shm_malloc(stats_thread.pool, sizeof(mt_qstats), kStatsMemId);
  if (p) memset(p, 0, sizeof(mt_qstats));
  return (mt_qstats *)p;
}

void mt_stats_free(mt_qstats *stats) {
  if (stats && stats_thread.pool) mt_shm_free(stats_thread.pool, stats);
}

void mt_wait_begin(mt_wait_slot *slot, mt_qstats *s) {
  slot->waiting = 1;
  slot->start = mt_stats_now();
  s->qlen += 1;
  if (s->qlen > s->qmax) s->qmax = s->qlen;
  // Joining a queue of 2 makes qlen 3 and adds 3 here, so qsum / waits is the mean length seen.
  s->qsum += s->qlen;
  s->waits += 1;
}

void mt_wait_end(mt_wait_slot *slot, mt_qstats *s) {
  // A slot with no open wait is ignored, so a repeated end cannot lower qlen twice.
  if (slot->waiting != 1) return;
  uint32_t elapsed = elapsed_since(slot->start);
  if ((int)elapsed > s->max_wait) s->max_wait = (int)elapsed;
  s->qlen -= 1;
  s->wait_time += elapsed;
  slot->waiting = 0;
}

void mt_service_begin(mt_wait_slot *slot, mt_qstats *s) {
  // An open wait is closed first, or the waiter would stay counted in qlen.
  if (slot->waiting == 1) mt_wait_end(slot, s);
  slot->waiting = 2;
  slot->start = mt_stats_now();
}

void mt_service_end(mt_wait_slot *slot, mt_qstats *s) {
  if (slot->waiting != 2) return;
  s->services += 1;
  s->service_time += elapsed_since(slot->start);
  slot->waiting = 0;
}
