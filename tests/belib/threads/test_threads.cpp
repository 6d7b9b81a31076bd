// The runtime started in-process: start-up records, run order by priority, join and detach,
// sleeps on the test clock, VPs of one class, off-line and shutdown, and stack dumps.
#include <gtest/gtest.h>
#include <windows.h>

#include <io.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "belib/mtafreport.h"
#include "belib/mtdumpopts.h"
#include "belib/mtsymbols.h"
#include "belib/mtctx.h"
#include "belib/mtdiag.h"
#include "belib/mtexit.h"
#include "belib/mtmsglog.h"
#include "belib/mtmutex.h"
#include "belib/mtstack.h"
#include "tests/belib/runtime/runtime_files.h"
#include "tests/belib/threads/runtime_fixture.h"
#include "tests/belib/threads/thread_test_util.h"

namespace {

// --- start-up and shutdown ---
int g_exit_calls = 0;
void ExitCallback() { ++g_exit_calls; }

TEST_F(RuntimeTest, StartUpMakesTheFirstVpTheMainThreadAndTheClockVp) {
  EXPECT_EQ(1, mt_started);
  EXPECT_EQ(2, cb()->vp_count);
  // mt_init turns the calling OS thread into VP 1, so the test body itself runs as the runtime's
  // main thread and may call mt_sleep or mt_join like any other.
  EXPECT_EQ((int)GetCurrentThreadId(), cb()->first_vp_thread);
  tcb *self = mt_self();
  ASSERT_NE(nullptr, self);
  EXPECT_EQ(1, self->id);
  EXPECT_EQ(1, mt_self_id());
  EXPECT_STREQ("main_thread", mt_get_name(self));
  EXPECT_EQ(MT_RUNNING, mt_get_state(self));
  EXPECT_EQ(2, mt_get_priority(self));
  EXPECT_STREQ("terminated", cb()->state_names[5]);
  EXPECT_STREQ("terminated", cb()->state_names[6]);
  EXPECT_STREQ("sleeping", cb()->state_names[7]);
  EXPECT_STREQ("mt", cb()->pool_name);
  // VP 1 is the only cpu VP; VP 2 the clock VP, outside its class ring.
  vproc *vp1 = cb()->first_vp;
  ASSERT_NE(nullptr, vp1);
  EXPECT_EQ(1, vp1->id);
  EXPECT_EQ(MT_CLASS_CPU, vp1->vp_class);
  EXPECT_EQ(1, cb()->classes[MT_CLASS_CPU].vp_count);
  vproc *vp2 = vp1->next;
  EXPECT_EQ(2, vp2->id);
  EXPECT_EQ(MT_CLASS_ADM, vp2->vp_class);
  // The idle and spinning bits change from moment to moment while the VP runs, so they are masked
  // out before the comparison.
  EXPECT_EQ(0x842, vp2->flags & ~(VP_IDLE | VP_SPINNING));
  // The clock VP is in the ring of all VPs but not counted in its class, which is why vp_count is
  // 2 while this is 0.
  EXPECT_EQ(0, cb()->classes[MT_CLASS_ADM].vp_count);
  EXPECT_STREQ("adm", mt_class_name(vp2->vp_class));
  EXPECT_STREQ("   ", mt_class_name(4));
  EXPECT_STREQ("ntk", mt_class_name(14));
  // The clock runs.
  int before = cb()->clock;
  EXPECT_TRUE(Await([&] { return cb()->clock >= before + 2; }));
  // Contexts from the pool: 8,192 gives 8,704 bytes; 0 none.
  mt_context *c = mt_context_new(8192);
  ASSERT_NE(nullptr, c);
  // The pool context is 512 bytes larger than asked for: 8192 + 512 = 8704.
  EXPECT_EQ(8704, c->stack_size);
  // The end of the stack is rounded down to 16 bytes and 4 are taken off. With a stack at 0x1008
  // the end is 0x3208, rounded 0x3200, and esp is 0x31FC.
  EXPECT_EQ((((uintptr_t)c->stack + 8704) & ~(uintptr_t)15) - 4, (uintptr_t)c->esp);
  mt_context_free(c);
  c = mt_context_new(0);
  // A size of zero is no failure: it gives a valid context that merely has no stack of its own.
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(0, c->stack_size);
  EXPECT_EQ(nullptr, c->stack);
  mt_context_free(c);
  // Shutdown stops the clock VP, runs the exit callbacks and forgets the runtime.
  g_exit_calls = 0;
  ASSERT_EQ(0, mt_exit_register_func(ExitCallback));
  mt_shutdown();
  // Tells TearDown that the runtime is already down, so it does not call mt_shutdown a second
  // time.
  started_ = false;
  EXPECT_EQ(1, g_exit_calls);
  EXPECT_EQ(0, mt_started);
  EXPECT_EQ(nullptr, mt_mtcb);
  EXPECT_EQ(-1, mt_self_id());
  // Slots are indexed by VP id, so slot 2 belonged to the clock VP, and a zero target shows that
  // it was given up.
  EXPECT_EQ(0u, mt_vp_slots[2].target_thread);
}

// --- run order ---
std::string g_order;
// The global string needs no lock as long as the threads using it share one VP, where they switch
// only when one of them gives the VP up. Returning the argument lets mt_join hand the tag back.
void *Record(void *arg) {
  g_order += (const char *)arg;
  return arg;
}

TEST_F(RuntimeTest, ThreadsRunByPriorityThenInTheOrderQueued) {
  g_order.clear();
  const struct {
    int priority;
    const char *tag;
  } forks[] = {{1, "1a "}, {3, "3a "}, {4, "4a "}, {2, "2a "}, {4, "4b "}, {1, "1b "}, {3, "3b "}, {2, "2b "}};
  std::vector<tcb *> threads;
  for (const auto &f : forks) {
    tcb *t = nullptr;
    // A fork only queues the thread, even at a priority above the caller's. If it switched at
    // once, "3a" would run before "4a" is forked and come first in the order.
    ASSERT_EQ(0, mt_fork_new(Record, (void *)f.tag, MT_CLASS_CPU, f.priority, 16384, &t, "rec", 0));
    threads.push_back(t);
  }
  EXPECT_EQ(1, threads[0]->id + 0 - 1) << "ids follow the main thread's";
  // The main thread (priority 2) waits for the last priority-1 thread.
  void *value = nullptr;
  // Index 5 is "1b", the last to run. Blocking on it takes the priority-2 main thread out of the
  // way, and by the time it ends all the others have run.
  ASSERT_EQ(0, mt_join(threads[5], &value));
  EXPECT_STREQ("1b ", (const char *)value);
  EXPECT_EQ("4a 4b 3a 3b 2a 2b 1a 1b ", g_order);
  // All the threads have ended, yet each can still be joined because its record stays until the
  // detach. A null value pointer means that the result is not wanted.
  for (tcb *t : threads) EXPECT_EQ(0, mt_join(t, nullptr));
  for (tcb *t : threads) EXPECT_EQ(0, mt_detach(t));
  // Only the main thread is left; the clock VP adds nothing to this count.
  EXPECT_EQ(1, cb()->tcb_count);
}

TEST_F(RuntimeTest, ForkRefusesPriorityZeroAndBadArguments) {
  // One record serves all the refused calls, since a fork that fails must leave it unqueued and
  // still owned by the caller.
  tcb *t = create_tcb(8192, "x");
  ASSERT_NE(nullptr, t);
  const struct {
    // Each row breaks one rule: priority 0, priority 5 (4 is the highest the run-order test uses),
    // class 14, class -1, and 11 places.
    int cls, priority, nplaces;
  } bad[] = {{0, 0, 0}, {0, 5, 0}, {14, 2, 0}, {-1, 2, 0}, {0, 2, 11}};
  for (const auto &b : bad)
    EXPECT_EQ(-1, mt_fork(t, Record, (void *)"", b.cls, b.priority, nullptr, b.nplaces))
        << b.cls << " " << b.priority << " " << b.nplaces;
  // No fork took the record over, so it is freed directly instead of being joined and detached.
  mt_free_tcb(t);
  // A stack the pool cannot give leaves neither a thread record nor a count behind.
  pool_t *p = (pool_t *)cb()->pool;
  uint32_t used = p->used_bytes;
  int threads = cb()->tcb_count;
  // About 1.8 GB of stack, far beyond what the fixture's segments of a few megabytes can hold. The
  // thread record is allocated too, so the two checks below prove that it was given back.
  EXPECT_EQ(-1, mt_fork_new(Record, (void *)"", MT_CLASS_CPU, 2, 0x70000000, nullptr, "huge", 0));
  EXPECT_EQ(used, p->used_bytes);
  EXPECT_EQ(threads, cb()->tcb_count);
}

// --- join and detach ---
void *Twice(void *arg) { return (void *)((intptr_t)arg * 2); }
// A sleep of -1 has no time limit, so the thread goes on only after an mt_wakeup; no clock tick
// ends it.
void *SleepForever(void *) {
  mt_sleep(-1);
  return (void *)7;
}

TEST_F(RuntimeTest, JoinGivesTheExitValueAndDetachedThreadsCannotBeJoined) {
  tcb *a = nullptr, *b = nullptr;
  ASSERT_EQ(0, mt_fork_new(Twice, (void *)21, MT_CLASS_CPU, 2, 16384, &a, "a", 0));
  void *value = nullptr;
  ASSERT_EQ(0, mt_join(a, &value));
  EXPECT_EQ((void *)42, value);
  // Joining a terminated thread answers at once.
  value = nullptr;
  EXPECT_EQ(0, mt_join(a, &value));
  EXPECT_EQ((void *)42, value);
  // Counts the main thread and a, so it is 2 here. Each check against before - 1 below means that
  // only the main thread is left.
  int before = cb()->tcb_count;
  EXPECT_EQ(0, mt_detach(a));
  EXPECT_EQ(before - 1, cb()->tcb_count) << "a terminated thread is freed by its detach";
  ASSERT_EQ(0, mt_fork_new(SleepForever, nullptr, MT_CLASS_CPU, 2, 16384, &b, "b", 0));
  // Gives up the VP so that b, queued at the same priority, runs as far as its sleep.
  mt_sleep(0);
  EXPECT_EQ(MT_SLEEPING, mt_get_state(b));
  // The thread is still asleep, so this detach only marks it. From then on a second detach or a
  // join is refused, and the record is freed when the thread ends after the wake-up.
  EXPECT_EQ(0, mt_detach(b));
  EXPECT_EQ(-1, mt_detach(b));
  EXPECT_EQ(-1, mt_join(b, &value));
  mt_wakeup(b, 0);
  EXPECT_TRUE(Await([&] { return cb()->tcb_count == before - 1; })) << "freed after it ended";
}

// --- sleeping ---
struct Sleeper {
  int seconds;
  int woke_after;
  int order;
};
int g_wake_order = 0;
// The clock is read inside the thread just before the sleep, so the time spent waiting to run
// after the fork does not count. The unlocked counter relies on the sleepers sharing one VP.
void *SleepFor(void *arg) {
  Sleeper *s = (Sleeper *)arg;
  int start = mt_control()->clock;
  mt_sleep(s->seconds);
  s->woke_after = mt_control()->clock - start;
  s->order = ++g_wake_order;
  return nullptr;
}

TEST_F(RuntimeTest, SleepersOfThreeFiveAndFiveWakeInOrderOnTime) {
  // The first round lets the clock wake all three; the second wakes the first sleeper by hand to
  // see what that does to the ones behind it.
  for (int early = 0; early <= 1; ++early) {
    Sleeper s[3] = {{3, 0, 0}, {5, 0, 0}, {5, 0, 0}};
    tcb *t[3];
    g_wake_order = 0;
    for (int i = 0; i < 3; ++i)
      ASSERT_EQ(0, mt_fork_new(SleepFor, &s[i], MT_CLASS_CPU, 3, 16384, &t[i], "sleeper", 0));
    // The sleepers have priority 3 against the test's 2, so all three run and fall asleep before
    // this call returns.
    mt_sleep(0);
    ASSERT_EQ(3, cb()->sleepers[0]);
    // The head of the list is a pointer kept in the word behind the count, hence the cast.
    tcb *first = *(tcb **)&cb()->sleepers[1];
    EXPECT_EQ(t[0], first);
    // Each sleeper stores its time relative to the one in front: sleeps of 3, 5 and 5 are kept as
    // 3, 2 and 0. A tick counts down the head alone, so only the first value may already be one
    // lower.
    int deltas[3] = {first->delta, first->qnext->delta, first->qnext->qnext->delta};
    EXPECT_GE(deltas[0], 2) << "3, less a tick that may have passed";
    EXPECT_LE(deltas[0], 3);
    EXPECT_EQ(2, deltas[1]);
    EXPECT_EQ(0, deltas[2]);
    EXPECT_EQ(t[1], first->qnext);
    // Sleepers due at the same time stay in the order in which they went to sleep.
    EXPECT_EQ(t[2], first->qnext->qnext);
    // Taking the head out must add its remaining time to the next sleeper. Otherwise the second
    // one, stored as 2, would wake after about 2 seconds and not after the 5 checked below.
    if (early) mt_wakeup(t[0], 0);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(0, mt_join(t[i], nullptr));
    EXPECT_EQ(early ? 0 : 3, s[0].woke_after);
    EXPECT_EQ(5, s[1].woke_after);
    EXPECT_EQ(5, s[2].woke_after);
    EXPECT_EQ(1, s[0].order);
    EXPECT_EQ(2, s[1].order);
    EXPECT_EQ(3, s[2].order);
    for (int i = 0; i < 3; ++i) mt_detach(t[i]);
  }
  // A wake-up mark makes the next sleep return at once.
  mt_wakeup(mt_self(), 0);
  int start = cb()->clock;
  // The pending mark uses up the whole sleep, which would otherwise last 100 ticks of 40 ms, 4 s.
  // The check of the clock allows for one tick falling in between.
  mt_sleep(100);
  EXPECT_LE(cb()->clock - start, 1);
  EXPECT_EQ(0, mt_self()->wake_mark);
}

// --- several VPs of one class, off-line ---
volatile LONG g_ran_on[8];
// Two VPs run this on two OS threads at once, so the counters are raised with an interlocked add.
// The & 7 keeps the index inside the array of eight.
void *Spin(void *arg) {
  for (int i = 0; i < 20; ++i) {
    InterlockedIncrement(&g_ran_on[mt_thread_places().vp_id & 7]);
    mt_sleep(0);
  }
  return arg;
}

TEST_F(RuntimeTest, SecondCpuVpRunsThreadsAndGoesOffLine) {
  int id = 0;
  ASSERT_EQ(0, mt_vp_fork(&id, MT_CLASS_CPU, 0));
  // VP 1 is the main one and 2 the clock VP, so the next id is 3.
  EXPECT_EQ(3, id);
  EXPECT_EQ(2, cb()->classes[MT_CLASS_CPU].vp_count);
  EXPECT_EQ(3, cb()->vp_count);
  memset((void *)g_ran_on, 0, sizeof g_ran_on);
  std::vector<tcb *> threads(4);
  for (tcb *&t : threads) ASSERT_EQ(0, mt_fork_new(Spin, nullptr, MT_CLASS_CPU, 2, 16384, &t, "spin", 0));
  for (tcb *t : threads) ASSERT_EQ(0, mt_join(t, nullptr));
  for (tcb *t : threads) mt_detach(t);
  // Four threads of 20 rounds make 80. Both counters together account for all of them, so none ran
  // on the clock VP.
  EXPECT_EQ(80, g_ran_on[1] + g_ran_on[3]);
  EXPECT_GT(g_ran_on[3], 0) << "threads bound to the less loaded VP ran there";
  // VP 1 carries the main thread and cannot be taken off-line.
  EXPECT_EQ(-1, mt_offline_vp(1));
  EXPECT_EQ(0, mt_offline_vp(3));
  EXPECT_EQ(2, cb()->vp_count);
  EXPECT_EQ(1, cb()->classes[MT_CLASS_CPU].vp_count);
  EXPECT_EQ(-1, mt_offline_vp(3)) << "gone already";
  // The class is back to one VP: threads run on VP 1.
  tcb *t = nullptr;
  ASSERT_EQ(0, mt_fork_new(Twice, (void *)3, MT_CLASS_CPU, 2, 16384, &t, "after", 0));
  void *value = nullptr;
  ASSERT_EQ(0, mt_join(t, &value));
  EXPECT_EQ((void *)6, value);
  mt_detach(t);
}

std::vector<int> g_offline_ids;
void RecordOffline(int id) { g_offline_ids.push_back(id); }

TEST_F(RuntimeTest, OfflineVpsTakesTheFirstVpsOfTheClassButNeverVpOne) {
  int a = 0, b = 0;
  ASSERT_EQ(0, mt_vp_fork(&a, MT_CLASS_CPU, 0));
  ASSERT_EQ(0, mt_vp_fork(&b, MT_CLASS_CPU, 0));
  ASSERT_EQ(3, cb()->classes[MT_CLASS_CPU].vp_count);
  g_offline_ids.clear();
  // The hook is called with the id of each VP that goes, which makes the order visible.
  mt_set_offline_hook(RecordOffline);
  // Three asked, two may go: the count is not an error once one went.
  EXPECT_EQ(0, mt_offline_vps(3, MT_CLASS_CPU));
  mt_set_offline_hook(nullptr);
  EXPECT_EQ((std::vector<int>{a, b}), g_offline_ids) << "in the order of the ring of all VPs";
  EXPECT_EQ(1, cb()->classes[MT_CLASS_CPU].vp_count);
  EXPECT_EQ(2, cb()->vp_count);
  EXPECT_EQ(1, cb()->classes[MT_CLASS_CPU].first_vp->id);
  // Nothing left to take: VP 1 stays, the clock VP is outside its class ring, a class without
  // VPs and a class outside the records have none.
  EXPECT_EQ(-1, mt_offline_vps(1, MT_CLASS_CPU));
  EXPECT_EQ(-1, mt_offline_vps(1, MT_CLASS_ADM));
  EXPECT_EQ(-1, mt_offline_vps(1, MT_CLASS_SOC));
  EXPECT_EQ(-1, mt_offline_vps(1, MT_NCLASSES));
  // Asking for none is no error even with nothing left to take; only a request that could not
  // remove a single VP gives -1.
  EXPECT_EQ(0, mt_offline_vps(0, MT_CLASS_CPU));
  EXPECT_EQ(2, cb()->vp_count);
  // The class still runs threads.
  tcb *t = nullptr;
  ASSERT_EQ(0, mt_fork_new(Twice, (void *)4, MT_CLASS_CPU, 2, 16384, &t, "after", 0));
  void *value = nullptr;
  ASSERT_EQ(0, mt_join(t, &value));
  EXPECT_EQ((void *)8, value);
  mt_detach(t);
}

// --- calls on another stack ---
int Sum10(int a, int b, int c, int d, int e, int f, int g, int h, int i, int j) {
  return a + b + c + d + e + f + g + h + i + j;
}

// Filled in by DeepOnSystemStack and read by the test after the join. The -5 in nested_result must
// survive, as a refused call may not touch the result.
struct SystemCallSeen {
  uintptr_t sp, base, limit, idle_sp;
  int nested, nested_result = -5;
  int vp_after_yield;
  bool pinned;
};
SystemCallSeen g_seen;

// Uses far more stack than the calling thread's own 16 KB, gives the VP up once, and tries a
// nested call.
int DeepOnSystemStack(int a, int b, int c, int d, int e, int f, int g, int h, int i, int j) {
  // Taken before the large allocation below moves the stack pointer down, so the later checks
  // start from here.
  g_seen.sp = (uintptr_t)mt_stack_pointer();
  g_seen.pinned = (mt_self()->flags & TCB_PINNED) != 0;
  // The VP's idle thread is switched out meanwhile, its frames on the same OS stack.
  g_seen.idle_sp = (uintptr_t)mt_vp_places().idle->context->esp;
  // These TEB words hold the stack's base (the high end, at fs:4) and limit (the low end, at fs:8)
  // for the running thread; they must describe the stack in use at this moment.
  asm volatile("movl %%fs:4, %0" : "=r"(g_seen.base));
  asm volatile("movl %%fs:8, %0" : "=r"(g_seen.limit));
  // 100 KB would overrun the thread's own 16 KB several times over. The pattern is checked again
  // at the end, after other threads have had the VP.
  volatile char *deep = (volatile char *)alloca(100 * 1024);
  memset((void *)deep, 0xA5, 100 * 1024);
  // Gives the VP up in the middle of the call, so the idle thread can run on the same OS stack and
  // the scheduler gets its chance to move this thread.
  mt_sleep(0);
  g_seen.vp_after_yield = mt_thread_places().vp_id;
  g_seen.nested = mt_call_on_system_stack(&g_seen.nested_result, Sum10, 1, 1, 1, 1, 1, 1, 1,
                                          1, 1, 1);
  // A damaged pattern adds 1000 to the sum, so the test would see 1045 or 1055 instead of 45 or
  // 55.
  return Sum10(a, b, c, d, e, f, g, h, i, j) + (deep[512] == (char)0xA5 ? 0 : 1000);
}

struct OnVp {
  int vp_id;
  bool bind = true;
  int rc[2] = {-5, -5}, result[2] = {0, 0};
  uintptr_t own_low, own_high, base_after, limit_after;
  bool pinned_after;
};
// Makes the call twice and records the thread's own stack bounds before and the TEB words after. A
// bind that fails returns null, which no longer matches the argument the test expects from the
// first join.
void *CallOnSystemStack(void *arg) {
  OnVp *o = (OnVp *)arg;
  if (o->bind && mt_bind(o->vp_id) != 0) return nullptr;
  mt_context *own = mt_self()->context;
  o->own_low = (uintptr_t)own->stack;
  o->own_high = o->own_low + own->stack_size;
  // The last argument is 0 and then 10, so the sums are 45 and 55, and the second result cannot be
  // a leftover of the first.
  for (int n = 0; n < 2; ++n)
    o->rc[n] = mt_call_on_system_stack(&o->result[n], DeepOnSystemStack, 1, 2, 3, 4, 5, 6, 7,
                                       8, 9, 10 * n);
  asm volatile("movl %%fs:4, %0" : "=r"(o->base_after));
  asm volatile("movl %%fs:8, %0" : "=r"(o->limit_after));
  o->pinned_after = (mt_self()->flags & TCB_PINNED) != 0;
  return o;
}

TEST_F(RuntimeTest, CallsOnTheSystemStackRunOnTheOsStackOfAVpMadeByTheCreator) {
  int r = 0;
  // VP 1 was not made by the VP-creator thread: it has no system-stack context.
  EXPECT_EQ(-1, mt_call_on_system_stack(&r, Sum10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10));
  // A call on a new stack takes its stack from the pool, so it works on VP 1 where the
  // system-stack call is refused.
  EXPECT_EQ(0, mt_call_on_new_stack(&r, Sum10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10));
  EXPECT_EQ(55, r);
  OnVp o;
  ASSERT_EQ(0, mt_add_vp(&o.vp_id, MT_CLASS_CPU, 0));
  tcb *t = nullptr;
  ASSERT_EQ(0, mt_fork_new(CallOnSystemStack, &o, MT_CLASS_CPU, 2, 16384, &t, "syscall", 0));
  void *value = nullptr;
  ASSERT_EQ(0, mt_join(t, &value));
  mt_detach(t);
  ASSERT_EQ(&o, value);
  EXPECT_EQ(0, o.rc[0]);
  EXPECT_EQ(0, o.rc[1]) << "the context is good for another call";
  EXPECT_EQ(45, o.result[0]);
  EXPECT_EQ(55, o.result[1]);
  // The function ran within the bounds it was given, off the thread's own stack, and stayed
  // on the VP whose stack it used.
  EXPECT_TRUE(g_seen.sp > g_seen.limit && g_seen.sp < g_seen.base);
  // The function must run outside the thread's own stack, on whichever side of it the OS stack
  // lies.
  EXPECT_TRUE(g_seen.sp < o.own_low || g_seen.sp >= o.own_high);
  EXPECT_GE(g_seen.sp - g_seen.limit, 200u * 1024);
  // Stacks grow down, so the 100 KB block, with 1 KB to spare for the frame, must end above the
  // place where the idle thread's frames stop.
  EXPECT_GT(g_seen.sp - 101 * 1024, g_seen.idle_sp) << "the call stays clear of the idle thread";
  // Coming back on another VP would mean running on an OS stack that belongs to someone else's
  // thread.
  EXPECT_EQ(o.vp_id, g_seen.vp_after_yield);
  EXPECT_EQ(-1, g_seen.nested) << "one call at a time";
  EXPECT_EQ(-5, g_seen.nested_result);
  // Back on its own stack, unpinned.
  EXPECT_EQ(o.own_high, o.base_after);
  EXPECT_EQ(o.own_low, o.limit_after);
  EXPECT_FALSE(o.pinned_after);
  // The VP's idle loop below the room went on unharmed: the VP still runs threads and goes.
  OnVp again;
  again.vp_id = o.vp_id;
  ASSERT_EQ(0, mt_fork_new(CallOnSystemStack, &again, MT_CLASS_CPU, 2, 16384, &t, "again", 0));
  ASSERT_EQ(0, mt_join(t, &value));
  mt_detach(t);
  EXPECT_EQ(0, again.rc[0]);
  EXPECT_FALSE(g_seen.pinned) << "bound hard already";
  EXPECT_EQ(0, mt_offline_vp(o.vp_id));
  // A thread the scheduler placed is pinned to the VP for the call, and only for it.
  OnVp lio;
  // Without mt_bind the thread is free to move, so the call itself has to pin it. The bound
  // threads above reported no pin because they could not move anyway.
  lio.bind = false;
  ASSERT_EQ(0, mt_add_vp(&lio.vp_id, MT_CLASS_LIO, 0));
  ASSERT_EQ(0, mt_fork_new(CallOnSystemStack, &lio, MT_CLASS_LIO, 2, 16384, &t, "lio", 0));
  ASSERT_EQ(0, mt_join(t, &value));
  mt_detach(t);
  EXPECT_EQ(0, lio.rc[0]);
  EXPECT_EQ(55, lio.result[1]);
  EXPECT_TRUE(g_seen.pinned);
  EXPECT_EQ(lio.vp_id, g_seen.vp_after_yield);
  EXPECT_FALSE(lio.pinned_after);
  // The VP's count of pinned threads has to fall back to zero along with the thread's own flag.
  EXPECT_EQ(0, cb()->classes[MT_CLASS_LIO].first_vp->pinned);
}

// --- stack dump of a known call chain ---
std::string g_dump;
// Kept out of line so that each routine has a frame and a return address to find. The dump is
// written and read back while the whole chain is still active.
extern "C" __attribute__((noinline)) void ChainC(void) {
  std::string path = TempPath("stackdump");
  FILE *f = fopen(path.c_str(), "w");
  mt_stack_write(f, mt_self(), 0);
  fclose(f);
  g_dump = ReadFile(path);
  DeleteFileA(path.c_str());
  // The empty statement keeps work after the last call; as the final act of the routine, a call
  // could become a jump and its frame would vanish from the chain.
  asm volatile("" ::: "memory");
}
extern "C" __attribute__((noinline)) void ChainB(void) {
  ChainC();
  asm volatile("" ::: "memory");
}
extern "C" __attribute__((noinline)) void ChainA(void) {
  ChainB();
  asm volatile("" ::: "memory");
}
void *RunChain(void *) {
  ChainA();
  return nullptr;
}

TEST_F(RuntimeTest, StackDumpOfAKnownChainNamesItsRoutines) {
  // A symbol file naming the chain's routines (and the thread start, which begins it).
  std::string dir = TempPath("corvdir");
  CreateDirectoryA(dir.c_str(), nullptr);
  CreateDirectoryA((dir + "\\etc").c_str(), nullptr);
  struct Sym {
    uintptr_t address;
    const char *name;
  } syms[] = {{(uintptr_t)ChainA, "ChainA"}, {(uintptr_t)ChainB, "ChainB"}, {(uintptr_t)ChainC, "ChainC"},
              {(uintptr_t)RunChain, "RunChain"}, {(uintptr_t)mt_thread_start, "mt_thread_start"},
              {(uintptr_t)mt_stack_write, "mt_stack_write"}};
  // The addresses depend on how the program was linked, so the table is sorted at run time and the
  // symbol file lists them in ascending order.
  std::sort(std::begin(syms), std::end(syms), [](const Sym &a, const Sym &b) { return a.address < b.address; });
  std::string file = dir + "\\etc\\chain.sym";
  FILE *f = fopen(file.c_str(), "w");
  // The 6 is the number of entries in syms, so it must change along with the table.
  fprintf(f, " %d %d\n", 6, 200);
  for (const Sym &s : syms) fprintf(f, " 0x%lx %s\n", (unsigned long)s.address, s.name);
  fclose(f);
  SetEnvironmentVariableA("CORVALISDIR", dir.c_str());
  // The C runtime keeps its own copy of the environment. Setting both makes the directory visible
  // to getenv as well as to the Windows call.
  _putenv_s("CORVALISDIR", dir.c_str());
  ASSERT_EQ(0, mt_symbols_load("chain.sym"));
  tcb *t = nullptr;
  g_dump.clear();
  ASSERT_EQ(0, mt_fork_new(RunChain, nullptr, MT_CLASS_CPU, 2, 32768, &t, "chain", 0));
  ASSERT_EQ(0, mt_join(t, nullptr));
  // The dump lists the innermost routine first, so the positions must rise from ChainC outwards to
  // the thread start.
  size_t c = g_dump.find(" ChainC"), b = g_dump.find(" ChainB"), a = g_dump.find(" ChainA"),
         r = g_dump.find(" RunChain"), s = g_dump.find(" mt_thread_start");
  EXPECT_EQ(0u, g_dump.find("Stack for thread: ")) << g_dump;
  EXPECT_NE(std::string::npos, g_dump.find(" chain")) << g_dump;
  // The requested 32,768 bytes plus the same 512 that the start-up test finds on a pool context:
  // 33,280.
  EXPECT_NE(std::string::npos, g_dump.find("  len:   33280")) << g_dump;
  // These stop the test before the order is compared: npos is the largest size_t, so a missing
  // name would make the comparisons meaningless.
  ASSERT_NE(std::string::npos, c) << g_dump;
  ASSERT_NE(std::string::npos, b) << g_dump;
  ASSERT_NE(std::string::npos, a) << g_dump;
  EXPECT_LT(c, b);
  EXPECT_LT(b, a);
  EXPECT_LT(a, r) << g_dump;
  EXPECT_LT(r, s) << g_dump;
  mt_detach(t);
  // Removed from the inside out, because RemoveDirectoryA takes only empty directories.
  DeleteFileA(file.c_str());
  RemoveDirectoryA((dir + "\\etc").c_str());
  RemoveDirectoryA(dir.c_str());
}

// --- mutexes, conditions, semaphores, barriers ---
mt_mutex *g_mutex = nullptr;
void *LockAndRecord(void *arg) {
  mt_lock_mutex(g_mutex);
  g_order += (const char *)arg;
  mt_unlock_mutex(g_mutex);
  return nullptr;
}
void *LockRecursiveAndRecord(void *arg) {
  mt_lock_mutex_recursive(g_mutex);
  g_order += (const char *)arg;
  mt_unlock_mutex_recursive(g_mutex);
  return nullptr;
}

TEST_F(RuntimeTest, UnlockWakesOnlyTheFirstWaiter) {
  ASSERT_EQ(0, mt_create_mutex(&g_mutex, "fifteen_chars__"));
  // The 15-character name is cut to 11 characters.
  EXPECT_STREQ("fifteen_cha", g_mutex->name);
  EXPECT_EQ(MT_MUTEX_TYPE, g_mutex->type);
  EXPECT_EQ(1, g_mutex->id);
  g_order.clear();
  ASSERT_EQ(0, mt_lock_mutex(g_mutex));
  // A plain mutex refuses even the thread that holds it; only the recursive calls let the holder
  // in again.
  EXPECT_EQ(-1, mt_trylock_mutex(g_mutex));
  tcb *a, *b;
  // Both run at priority 3, above the test's 2, so the mt_sleep(0) below lets them block on the
  // mutex in the order of the forks, A first.
  ASSERT_EQ(0, mt_fork_new(LockAndRecord, (void *)"A", MT_CLASS_CPU, 3, 16384, &a, "a", 0));
  ASSERT_EQ(0, mt_fork_new(LockAndRecord, (void *)"B", MT_CLASS_CPU, 3, 16384, &b, "b", 0));
  mt_sleep(0);
  EXPECT_EQ(MT_MUTEX_WAIT, a->state);
  EXPECT_EQ(MT_MUTEX_WAIT, b->state);
  EXPECT_EQ(a, g_mutex->waiters);
  EXPECT_EQ(g_mutex, b->wait_mutex);
  ASSERT_EQ(0, mt_unlock_mutex(g_mutex));
  EXPECT_EQ(b, g_mutex->waiters) << "the second stays queued";
  // The unlock makes the waiter ready but does not switch to it, so the test can still look at
  // both threads before either goes on.
  EXPECT_EQ(MT_READY, a->state);
  EXPECT_EQ(MT_MUTEX_WAIT, b->state);
  ASSERT_EQ(0, mt_join(a, nullptr));
  ASSERT_EQ(0, mt_join(b, nullptr));
  EXPECT_EQ("AB", g_order);
  mt_detach(a);
  mt_detach(b);
  EXPECT_EQ(0, mt_free_mutex(g_mutex));
  // The only mutex is gone, so the ring's first pointer has to become null and not point at freed
  // memory.
  EXPECT_EQ(nullptr, cb()->first_mutex);
}

TEST_F(RuntimeTest, RecursiveMutexIsReleasedByTheThirdUnlock) {
  ASSERT_EQ(0, mt_create_mutex(&g_mutex, "rec"));
  g_order.clear();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(0, mt_lock_mutex_recursive(g_mutex));
  // The holder's repeated locks are counted, and it takes as many unlocks to release the mutex.
  EXPECT_EQ(3, g_mutex->lock_count);
  tcb *c;
  ASSERT_EQ(0, mt_fork_new(LockRecursiveAndRecord, (void *)"C", MT_CLASS_CPU, 3, 16384, &c, "c", 0));
  for (int i = 0; i < 2; ++i) {
    mt_unlock_mutex_recursive(g_mutex);
    // Gives thread C, which has the higher priority, its chance to run. If an early unlock had
    // released the mutex, C would no longer be waiting here.
    mt_sleep(0);
    EXPECT_EQ(MT_MUTEX_WAIT, c->state) << "after unlock " << i + 1;
  }
  mt_unlock_mutex_recursive(g_mutex);
  ASSERT_EQ(0, mt_join(c, nullptr));
  EXPECT_EQ("C", g_order);
  EXPECT_EQ(nullptr, g_mutex->holder);
  mt_detach(c);
  mt_free_mutex(g_mutex);
}

mt_sema g_sema;
void *SemaWaiter(void *) {
  mt_sema_wait(&g_sema);
  g_order += "W";
  return nullptr;
}

TEST_F(RuntimeTest, SemaphoreAtZeroBlocksUntilPosted) {
  ASSERT_EQ(0, mt_sema_init(&g_sema, 0, "sema"));
  g_order.clear();
  tcb *w;
  ASSERT_EQ(0, mt_fork_new(SemaWaiter, nullptr, MT_CLASS_CPU, 3, 16384, &w, "w", 0));
  mt_sleep(0);
  // A negative value counts the waiting threads: starting at 0, one waiter gives -1. The post
  // brings it back to 0, so nothing is left over for a later wait.
  EXPECT_EQ(-1, mt_sema_value(&g_sema));
  EXPECT_EQ(MT_COND_WAIT, w->state);
  // The semaphore blocks on a condition of its own, so its waiter shows up as an ordinary
  // condition wait.
  EXPECT_EQ(g_sema.cond, w->wait_cond);
  mt_sema_post(&g_sema);
  EXPECT_EQ(0, mt_sema_value(&g_sema));
  ASSERT_EQ(0, mt_join(w, nullptr));
  EXPECT_EQ("W", g_order);
  mt_detach(w);
  mt_sema_destroy(&g_sema);
}

mt_barrier g_barrier;
volatile int g_passed = 0;
void *BarrierWaiter(void *) {
  mt_barrier_wait(&g_barrier);
  ++g_passed;
  return nullptr;
}

TEST_F(RuntimeTest, BarrierOfThreeLetsAllPassTogether) {
  ASSERT_EQ(0, mt_barrier_init(&g_barrier, 3));
  EXPECT_STREQ("bar_lock", g_barrier.lock->name);
  EXPECT_STREQ("bar_cond", g_barrier.cond->name);
  g_passed = 0;
  tcb *t[3];
  // One thread short of the three needed: both must be held inside, and neither may have raised
  // g_passed.
  for (int i = 0; i < 2; ++i)
    ASSERT_EQ(0, mt_fork_new(BarrierWaiter, nullptr, MT_CLASS_CPU, 3, 16384, &t[i], "bar", 0));
  mt_sleep(0);
  EXPECT_EQ(0, g_passed);
  EXPECT_EQ(2, g_barrier.inside);
  ASSERT_EQ(0, mt_fork_new(BarrierWaiter, nullptr, MT_CLASS_CPU, 3, 16384, &t[2], "bar", 0));
  for (tcb *x : t) ASSERT_EQ(0, mt_join(x, nullptr));
  EXPECT_EQ(3, g_passed);
  // The count is back at its full value after the round, ready for another three threads.
  EXPECT_EQ(3, g_barrier.remaining);
  for (tcb *x : t) mt_detach(x);
  mt_barrier_destroy(&g_barrier);
  EXPECT_EQ(nullptr, g_barrier.lock);
}

// --- printers ---
TEST_F(RuntimeTest, PrintersListThreadsMutexesSleepersAndStacks) {
  ASSERT_EQ(0, mt_create_mutex(&g_mutex, "mx"));
  // The test holds the mutex while everything is printed, so the waiter stays blocked and has a
  // wait time to show.
  ASSERT_EQ(0, mt_lock_mutex(g_mutex));
  tcb *w, *s, *fresh;
  ASSERT_EQ(0, mt_fork_new(LockAndRecord, (void *)"", MT_CLASS_CPU, 3, 16384, &w, "waiter", 0));
  ASSERT_EQ(0, mt_fork_new(SleepForever, nullptr, MT_CLASS_CPU, 3, 16384, &s, "sleeper", 0));
  mt_sleep(0);
  // Created but never forked, so it is never queued or run; the table still lists it as ready and
  // its stack usage is zero.
  tcb *never = create_tcb(8192, "fresh");
  ASSERT_NE(nullptr, never);
  fresh = never;
  cb()->clock += 0;  // wait times are read against the clock
  std::string threads = CaptureStdout([] { mt_print_threads(nullptr, 1, 0); });
  char line[256];
  std::string expect = "\nThreads:\ntid\ttcb\trstcb\tprty\tstatus\t\t\tvp-class   name\n";
  snprintf(line, sizeof line, "%d\t%s 0        %d\trunning\t\t\t  1cpu    main_thread\n", 1, Hex(mt_self()).c_str(), 2);
  std::string main_line = line;
  snprintf(line, sizeof line, "%d\t%s 0        3\tmutex wait(   mx)\t  1cpu    waiter\n", w->id, Hex(w).c_str());
  std::string w_line = line;
  snprintf(line, sizeof line, "%d\t%s 0        3\tsleeping(Forever)\t  1cpu    sleeper\n", s->id, Hex(s).c_str());
  std::string s_line = line;
  snprintf(line, sizeof line, "%d\t%s 0        2\tready\t\t\t  1cpu    fresh\n", fresh->id, Hex(fresh).c_str());
  std::string f_line = line;
  EXPECT_EQ(expect + main_line + w_line + s_line + f_line + "\n", threads);

  // The clock may tick while the table is printed: either second is right.
  int clock_before = cb()->clock;
  std::string mutexes = CaptureStdout([] { mt_print_mutexes(nullptr, 1, 0); });
  std::string expected_mutexes[2];
  // Builds the expected row once with the clock read before the printing and once with the clock
  // read after it, since the last column is the clock less the time the wait began.
  for (int i = 0; i < 2; ++i) {
    int clock = i == 0 ? clock_before : cb()->clock;
    snprintf(line, sizeof line, "%-8d %-8lx %-18s %-8d %-6d %-8d %-8d\n", g_mutex->id,
             (unsigned long)(uintptr_t)g_mutex, "mx", 1, 0, w->id, clock - w->wait_start);
    expected_mutexes[i] = std::string("\nMutexes:\nmid      addr     name               holder   lkcnt  waiter   waittime\n") + line;
  }
  EXPECT_TRUE(mutexes == expected_mutexes[0] || mutexes == expected_mutexes[1]) << mutexes;
  EXPECT_EQ("", CaptureStdout([] { mt_print_mutexes(nullptr, 4, 0); }));
  EXPECT_EQ("NO sleepers in queue\n", CaptureStdout([] { mt_print_sleepers(nullptr, 0); }))
      << "an untimed sleeper is not on the list";
  std::string usage = CaptureStdout([] { mt_print_stack_usage(nullptr, 0); });
  snprintf(line, sizeof line, "%d\t8192\t0\t0\t", fresh->id);
  EXPECT_NE(std::string::npos, usage.find(line)) << usage;
  EXPECT_EQ(0u, usage.find("Stack usage:\n\nTID\tTotal\tMax\t\tCurrent\t\tThread Name\n\t\tbytes\t%\tbytes\t%\n")) << usage;
  EXPECT_EQ("Incorrect thread id; thread does not exist\n", CaptureStdout([] { mt_print_stack(nullptr, 999, 0); }));
  EXPECT_EQ("\nWait statistics not enabled\n", CaptureStdout([] { mt_print_wait_stats(nullptr); }));

  // Both threads would block forever otherwise, so the mutex is released and the untimed sleeper
  // woken before the joins.
  mt_unlock_mutex(g_mutex);
  mt_wakeup(s, 0);
  ASSERT_EQ(0, mt_join(w, nullptr));
  ASSERT_EQ(0, mt_join(s, nullptr));
  mt_detach(w);
  mt_detach(s);
  // It never ran and so never ended; like the record in the refused-fork test, it is freed
  // directly.
  mt_free_tcb(fresh);
  mt_free_mutex(g_mutex);
}

// --- an assertion report with a started runtime ---
void *Report(void *arg) {
  // The report returns to its caller, so the thread ends normally and can be joined.
  af_report("reason text", "detail text", "context text", 0x1234, 7);
  return arg;
}

TEST_F(RuntimeTest, AssertionReportOfARuntimeThreadGoesToItsAfFileWithItsStack) {
  std::string dir = TempPath("afdir");
  CreateDirectoryA(dir.c_str(), nullptr);
  std::string log = dir + "\\online.log";
  mt_setmsgfile(log.c_str());
  mt_set_dump_options(0, 1, dir.c_str());
  tcb *t;
  ASSERT_EQ(0, mt_fork_new(Report, nullptr, MT_CLASS_CPU, 2, 32768, &t, "reporter", 0));
  ASSERT_EQ(0, mt_join(t, nullptr));
  char path[160];
  // The report file is named after the thread's af_id in hex. The id is read from the thread
  // record, so this has to come before the detach frees it.
  snprintf(path, sizeof path, "%s/af.%x", dir.c_str(), (unsigned)t->af_id);
  std::string af = ReadFile(path);
  EXPECT_NE(0u, t->af_id >> 16) << "the thread id is in the high half";
  // Without catalogues the report's lines are the numbered messages' own texts.
  EXPECT_NE(std::string::npos, af.find("19368")) << af;
  snprintf(path, sizeof path, "Stack for thread: %d reporter", t->id);
  EXPECT_NE(std::string::npos, af.find(path)) << af;
  EXPECT_NE(std::string::npos, af.find("End of assertion failure 1")) << af;
  // The message file gets an entry of its own, apart from the full report in the af file.
  EXPECT_NE(std::string::npos, ReadFile(log).find("19370"));
  mt_detach(t);
  // The log lies inside the directory about to be removed, so the runtime stops using it first.
  mt_setmsgfile(nullptr);
  RemoveFolder(dir);
}

}  // namespace
