// mtstats: wait and service statistics of queues (mutexes, conditions, AIO queues). A queue
// statistics record counts the waits and services of one queue, its current, summed and
// longest length, and the total and longest times, in microseconds since the statistics
// time base of the thread that made the record.
//
// State: per OS thread, the time base and the "statistics" pool (class virtual), both made
// on first use by mt_stats_init; a record's fields are updated by whoever holds the lock of
// the queue it describes.
#pragma once

#include <stdint.h>

struct mt_qstats {
  int waits;
  int services;
  int qlen;          // waiting now
  int qsum;          // sum of the lengths seen at each wait
  int qmax;
  double wait_time;  // microseconds
  double service_time;
  int max_wait;
};
// A waiter's timing slot: `waiting` is 1 while a wait is timed, 2 while a service is.
struct mt_wait_slot {
  unsigned char waiting;
  uint32_t start;
};
#if defined(__i386__)
static_assert(sizeof(mt_qstats) == 48, "queue statistics are 48 bytes");
static_assert(__builtin_offsetof(mt_qstats, wait_time) == 24 &&
              __builtin_offsetof(mt_qstats, max_wait) == 40, "queue statistics layout");
#endif

// Once per thread: the time base and the "statistics" pool. 0, or -1 when the pool cannot be
// made (the thread needs attached server memory).
int mt_stats_init(void);
// A zeroed record (memory id 10) or null.
mt_qstats *mt_stats_new(void);
void mt_stats_free(mt_qstats *stats);
// Microseconds since the calling thread's time base (32 bits, wrapping).
uint32_t mt_stats_now(void);

void mt_wait_begin(mt_wait_slot *slot, mt_qstats *stats);
void mt_wait_end(mt_wait_slot *slot, mt_qstats *stats);
void mt_service_begin(mt_wait_slot *slot, mt_qstats *stats);
void mt_service_end(mt_wait_slot *slot, mt_qstats *stats);

// Test seam: the clock the statistics read (null: the time of day in microseconds).
void mt_stats_set_clock(uint32_t (*now)(void));
