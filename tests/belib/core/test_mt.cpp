// Spin locks (bound, accounting, contention between threads and between processes), runtime
// options, thread ids and signal blocking without a started runtime, and with a control block
// made of plain memory where a case needs one.
#include <gtest/gtest.h>

#include <string.h>
#include <windows.h>

#include <memory>
#include <string>

#include "belib/mtassert.h"
#include "belib/mtexit.h"
#include "belib/mtlock.h"
#include "belib/mtrt.h"
#include "common/child_process.h"
#include "belib/mtmsglog.h"
#include "oslib/nt_msgserv.h"
#include "oslib/nt_shm.h"
#include "oslib/nt_sig.h"
#include "servermem/mtshpool.h"
#include "servermem/mtshseg.h"
#include "testbed/coreprobe/locked_counter.h"

namespace {

// A control block of plain memory, installed for one case and removed after it.
class FakeRuntime {
 public:
  // The trailing parentheses zero the block, so every word starts at 0. Passing 0 for started
  // gives a control block that is present while the runtime counts as not started, which the
  // option cases rely on.
  explicit FakeRuntime(int started) : block_(new unsigned char[MTCB_SIZE]()) {
    mt_mtcb = block_.get();
    mt_started = started;
  }
  // The flag drops before the pointer, the reverse of the constructor, so started is never set
  // with no block behind it. The memory itself goes only afterwards, with the member.
  ~FakeRuntime() {
    mt_started = 0;
    mt_mtcb = nullptr;
  }
  // The offset is in bytes from the start of the control block, as the MTCB_ constants give it.
  unsigned word(size_t off) const { return *(unsigned *)(block_.get() + off); }

 private:
  std::unique_ptr<unsigned char[]> block_;
};

TEST(SpinLock, Layout) {
  mt_lock l = {};
  EXPECT_EQ(12u, sizeof l);
  l.word = 1;
  l.high = 0;
  EXPECT_EQ(1u, *(unsigned *)&l);  // the lock word is the low half of the first word
  // The release is checked on the whole 32-bit word, so it must leave both halves zero.
  mt_lock_release(&l);
  EXPECT_EQ(0u, *(unsigned *)&l);
}

TEST(SpinLock, AdaptiveBound) {
  struct Row { unsigned waits, loops, previous, bound; } rows[] = {
      {0, 0, 500, 500},          // no history: the bound stays
      {0, 0, 777, 777},
      {10, 100000, 500, 5000},   // 12,000 clamped
      {10, 2000, 500, 500},      // 240 raised
      {10, 5000, 500, 600},
      {3, 10000, 500, 3999},
      {10, 25000, 500, 3000},    // exactly 3,000: no x87 rounding down
      {1, 1000, 500, 1200},
  };
  // The bound is 1.2 times the average spins per wait, kept between 500 and 5,000. For 10 waits
  // and 5,000 loops that is 500 * 1.2 = 600. For 3 waits and 10,000 loops the whole-number average
  // 3,333 gives 3,999.6, cut to 3,999. The previous bound matters only when there were no waits.
  for (const Row &r : rows) {
    mt_lock l = {};
    l.waits = r.waits;
    l.loops = r.loops;
    EXPECT_EQ(r.bound, mt_spin_bound(&l, r.previous)) << r.waits << "/" << r.loops;
  }
}

TEST(SpinLock, LongWaitCounter) {
  struct Row { bool runtime; unsigned spins; unsigned counted; } rows[] = {
      {false, 10001, 0}, {true, 10000, 0}, {true, 10001, 1}, {true, 3, 0},
  };
  for (const Row &r : rows) {
    // The rows without a runtime leave the pointer empty, so the accounting runs with no control
    // block installed and must not touch one.
    std::unique_ptr<FakeRuntime> rt(r.runtime ? new FakeRuntime(1) : nullptr);
    mt_lock l = {};
    l.waits = 2;
    l.loops = 7;
    mt_spin_account(&l, r.spins);
    EXPECT_EQ(3u, l.waits);
    // The lock's own counts grow in every row, for example 7 + 10,001 = 10,008. The control
    // block's count needs more than 10,000 spins in one wait, so exactly 10,000 does not add to
    // it.
    EXPECT_EQ(7u + r.spins, l.loops);
    if (rt) {
      EXPECT_EQ(r.counted, rt->word(MTCB_LONG_SPIN_WAITS)) << r.spins;
    }
  }
}

using Contended = LockedCounter;

DWORD WINAPI Hammer(LPVOID p) {
  Contended *c = (Contended *)p;
  // This is raised before the first acquire, so the main thread can tell that the thread is
  // running even while the lock keeps it out.
  InterlockedIncrement(&c->arrived);
  for (int i = 0; i < 20000; ++i) {
    mt_lock_acquire(&c->lock);
    // A plain read and write, not an interlocked one: if two holders ever overlapped, an update
    // would be lost and the total would come out short.
    c->counter = c->counter + 1;
    mt_lock_release(&c->lock);
  }
  return 0;
}

TEST(SpinLock, WaiterGetsTheLockAfterRelease) {
  for (unsigned options : {0u, (unsigned)MT_OPT_ADAPTIVE_SPIN}) {
    mt_process_options = options;
    Contended c = {};
    // Taken before the thread exists, so that its very first acquire meets a held lock.
    mt_lock_acquire(&c.lock);
    EXPECT_EQ(0u, c.lock.waits);  // uncontended: no slow path
    HANDLE t = CreateThread(nullptr, 0, Hammer, &c, 0, nullptr);
    while (!c.arrived) Sleep(1);
    // The arrival is signalled before the acquire, so this pause gives the thread time to get from
    // one to the other and start spinning.
    Sleep(50);
    EXPECT_EQ(0u, c.counter);  // held: the waiter spins
    mt_lock_release(&c.lock);
    WaitForSingleObject(t, 30000);
    CloseHandle(t);
    EXPECT_EQ(20000u, c.counter);
    EXPECT_GE(c.lock.waits, 1u);
    EXPECT_GE(c.lock.loops, c.lock.waits);
    EXPECT_EQ(0u, *(unsigned *)&c.lock);
  }
  mt_process_options = 0;
}

TEST(SpinLock, TwoProcessesCountExactly) {
  const unsigned kEach = 200000;
  // The process id sets the key, so test processes with different low 16 bits do not meet in one
  // segment. Id 0x1234 gives 0x32000000 + 0x48D0 = 0x320048D0.
  int key = 0x32000000 + (int)(GetCurrentProcessId() & 0xFFFF) * 4;
  nt_shm_set_access_override(1);
  ASSERT_EQ(key, nt_shmget(key, 65536, 0));
  Contended *c = (Contended *)nt_shmat(key, nullptr, 0);
  ASSERT_NE((void *)-1, c);
  // A zero lock word means free. This has to be done before the helper starts, since clearing the
  // memory later could wipe a lock or a count in use.
  memset(c, 0, sizeof *c);
  char event_name[64];
  snprintf(event_name, sizeof event_name, "coreprobe-lock-%lu", GetCurrentProcessId());
  // A manual-reset event stays set once signalled, and it is created before the helper that gets
  // its name on the command line.
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, event_name);
  ChildProcess helper;
  ASSERT_TRUE(helper.Start(BinProgram("coreprobe.exe") + " lock " + std::to_string(key) + " " +
                           std::to_string(kEach) + " 1 " + event_name));
  // Waiting for this line keeps the helper's start-up time out of the run, so both sides begin
  // counting at nearly the same moment.
  ASSERT_EQ("waiting", helper.ReadLine());
  SetEvent(go);
  locked_counter_run(c, kEach, 2);
  EXPECT_EQ("done", helper.ReadLine());
  EXPECT_EQ(0, helper.Finish(30000));
  // Both sides add 200,000 without interlocked arithmetic, so anything under 400,000 would mean
  // that the lock let two holders in.
  EXPECT_EQ(2 * kEach, c->counter);
  // Whether the two sides met depends on the scheduler; when they did, every slow
  // acquisition was counted with at least one spin.
  EXPECT_GE(c->lock.loops, c->lock.waits);
  if (c->lock.waits == 0) printf("note: the two processes did not contend this run\n");
  CloseHandle(go);
  EXPECT_EQ(0, nt_shmctl(key, 0, nullptr));
  nt_shm_set_access_override(-1);
}

TEST(Options, SetAndClear) {
  struct Row { unsigned start; unsigned value; int rc; unsigned after; } rows[] = {
      {0, 0x0001, 0, 0x0001},     {0, 0x0800, 0, 0x0800},     {0, 0x8000, 0, 0x8000},
      {0, 0x4000, -1, 0},         {0, 0x1000, -1, 0},         {0, 0x0003, -1, 0},
      {0, 0, -1, 0},              {0x4004, ~0x4000u, 0, 0x0004}, {0x0004, ~0x0004u, -1, 0x0004},
      {0x2008, ~0x0008u, 0, 0x2000}, {0x2008, ~0x0001u, -1, 0x2008},
  };
  // A plain value sets one option and a complemented value clears one. Zero, two bits at once and
  // some single bits are refused with -1, and a refusal leaves the word as it was. Setting and
  // clearing are judged apart: 0x4000 cannot be set but can be cleared, and 0x0004 cannot be
  // cleared.
  for (const Row &r : rows) {
    // Without a started runtime only the process word changes.
    FakeRuntime rt(0);
    mt_process_options = r.start;
    EXPECT_EQ(r.rc, mt_set_options(r.value)) << std::hex << r.value;
    EXPECT_EQ(r.after, mt_process_options) << std::hex << r.value;
    EXPECT_EQ(0u, rt.word(MTCB_OPTIONS));
  }
  {
    // With the runtime started, the change has to show in the control block's word, which the rows
    // above expect to stay 0.
    FakeRuntime rt(1);
    mt_process_options = 0;
    EXPECT_EQ(0, mt_set_options(0x0100));
    EXPECT_EQ(0x0100u, rt.word(MTCB_OPTIONS));
    EXPECT_EQ(0, mt_set_options(~0x0100u));
    EXPECT_EQ(0u, rt.word(MTCB_OPTIONS));
  }
  mt_process_options = 0;
}

int g_signals = 0;
void CountSignal(int) { ++g_signals; }

TEST(Runtime, ThreadIdsAndSignalsWithoutRuntime) {
  EXPECT_EQ(-1, mt_self_id());
  EXPECT_EQ(0, mt_is_threaded());
  unsigned char tcb[260] = {};
  *(int *)(tcb + TCB_ID) = 7;
  mt_thread_places().tcb = tcb;
  EXPECT_EQ(7, mt_self_id());
  EXPECT_EQ(1, mt_is_threaded());
  // The pointer is taken back before the array goes out of scope, and the thread counts as
  // unthreaded again.
  mt_thread_places().tcb = nullptr;
  // Holding signals does nothing: a posted signal is still there for the next poll.
  EXPECT_EQ(0, mt_vp_slot_pending(0));
  EXPECT_EQ(0, mt_vp_slot_pending(80));
  mt_block_signals();
  mt_unblock_signals();
  MSG m;
  // Peeking makes Windows create the message queue of this thread; a message posted to a thread
  // without a queue is not delivered.
  PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE);
  g_signals = 0;
  nt_signal(9, CountSignal);
  nt_kill(GetCurrentThreadId(), 9);
  mt_spin_yield(1);  // no VP slot pending: the signal waits
  EXPECT_EQ(0, g_signals);
  // A VP whose slot has signals pending delivers them when it yields.
  mt_thread_places().vp_id = 3;
  mt_vp_slots[3].pending = 1;
  // No second signal is sent. The one posted earlier is delivered now, so a count of 1 shows that
  // it was held and not lost.
  mt_spin_yield(1);
  EXPECT_EQ(1, g_signals);
  mt_vp_slots[3].pending = 0;
  mt_thread_places().vp_id = 0;
}

std::string ReadAll(const std::string &path) {
  FILE *f = fopen(path.c_str(), "rb");
  // A file that is not there yet reads as empty, so callers can poll for a log that another
  // process has still to create.
  if (!f) return "";
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  fclose(f);
  return text;
}

std::string TempLog(const char *tag) {
  char cwd[MAX_PATH];
  GetCurrentDirectoryA(sizeof cwd, cwd);
  std::string path = std::string(cwd) + "\\mt-" + tag + "-" +
                     std::to_string(GetCurrentProcessId()) + ".log";
  // A file left by an earlier process with the same id could already hold the text that a case
  // searches for.
  DeleteFileA(path.c_str());
  return path;
}

TEST(Assertion, EndsTheProcessOrHangs) {
  struct Row { bool hang; int exit_code; const char *second_line; } rows[] = {
      {false, 1, "Message 16501 not found."},  // the abort's own line follows
      {true, -1, "Message 19558 not found."},  // hung: still running until ended here
  };
  for (const Row &r : rows) {
    std::string log = TempLog(r.hang ? "hang" : "abort");
    ChildProcess probe;
    ASSERT_TRUE(probe.Start(BinProgram("coreprobe.exe") + " assert \"" + log + "\"" +
                            (r.hang ? " hang" : "")));
    std::string tid = probe.ReadLine();
    ASSERT_EQ(0u, tid.find("tid ")) << tid;
    // The probe prints its id first because the expected line contains it. The thread is -1 since
    // the probe has no thread control block.
    std::string want = "x.c, line 7, thread -1, proc id " + tid.substr(4) + ", boom.";
    std::string text;
    // The log is written by another process, so it is polled for up to 100 * 50 ms, or 5 seconds.
    for (int i = 0; i < 100 && text.find(r.second_line) == std::string::npos; ++i) {
      Sleep(50);
      text = ReadAll(log);
    }
    EXPECT_NE(std::string::npos, text.find("  " + want + "\r\n")) << text;
    EXPECT_NE(std::string::npos, text.find(r.second_line)) << text;
    EXPECT_LT(text.find(want), text.find(r.second_line));
    // A probe that was going to exit gets this extra time to do so, which makes the -1 below a
    // sign that it is really hanging.
    if (r.hang) Sleep(200);
    EXPECT_EQ(r.exit_code, probe.Finish(r.hang ? 100 : 10000)) << "hang " << r.hang;
    DeleteFileA(log.c_str());
  }
}

DWORD WINAPI HangThread(LPVOID) {
  mt_hang_for_debugger();
  return 0;
}

TEST(Assertion, HangWithRuntimeReturnsOnceTheBitIsCleared) {
  std::string id = std::to_string(GetCurrentProcessId());
  nt_msgserv_set_names(("\\\\.\\pipe\\BasaltMsgServ.mt" + id).c_str(), ("KbxNone" + id).c_str());
  std::string log = TempLog("rthang");
  mt_setmsgfile(log.c_str());
  FakeRuntime rt(1);
  // The hang blocks its caller, so it runs on a thread of its own while this one watches the
  // control block and later clears the bit.
  HANDLE t = CreateThread(nullptr, 0, HangThread, nullptr, 0, nullptr);
  bool seen = false;
  for (int i = 0; i < 200 && !seen; ++i) {
    Sleep(10);
    seen = (rt.word(MTCB_OPTIONS) & MT_OPT_HANG) != 0;
  }
  EXPECT_TRUE(seen);
  EXPECT_EQ(0u, mt_process_options & MT_OPT_HANG);  // only the control block's word
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(t, 100));
  EXPECT_EQ(0, mt_set_options(~(unsigned)MT_OPT_HANG));
  // The thread reads the control block, so it must have ended before rt goes out of scope.
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(t, 5000));
  CloseHandle(t);
  mt_setmsgfile(nullptr);
  std::string text = ReadAll(log);
  EXPECT_NE(std::string::npos, text.find("Message 19556 not found.")) << text;
  EXPECT_NE(std::string::npos, text.find("Message 19558 not found.")) << text;
  DeleteFileA(log.c_str());
}

std::string g_order;
void CallA() { g_order += "A"; }
void CallC() { g_order += "C"; }

TEST(ExitCallbacks, RunNewestFirstOnce) {
  // Without a runtime nothing can be registered.
  EXPECT_EQ(-1, mt_exit_register_id(5));
  EXPECT_EQ(-1, mt_exit_register_func(CallA));
  EXPECT_EQ(-1, mt_exit_register_file("x"));
  mt_run_exit_callbacks(nullptr);

  // A runtime over server memory made in this process, with its MT pool.
  void *const base = (void *)0x34000000;
  int key = 0x33000000 + (int)(GetCurrentProcessId() & 0xFFFF) * 8;
  nt_shm_set_access_override(1);
  ASSERT_EQ(0, mt_shm_init_segments(base, key, 262144, 131072, 65536, 0, 0));
  pool_t *pool = mt_shm_create_pool("mt", SEG_CLASS_VIRTUAL, 0);
  ASSERT_NE(nullptr, pool);
  {
    FakeRuntime rt(1);
    *(pool_t **)(mt_mtcb + MTCB_MT_POOL) = pool;
    char file[MAX_PATH];
    GetCurrentDirectoryA(sizeof file, file);
    // The name is appended in the same buffer, with only the space left after the directory as its
    // limit.
    snprintf(file + strlen(file), sizeof file - strlen(file), "\\exitcb-%lu.tmp",
             GetCurrentProcessId());
    FILE *f = fopen(file, "w");
    ASSERT_NE(nullptr, f);
    fclose(f);
    g_order.clear();
    EXPECT_EQ(0, mt_exit_register_func(CallA));
    EXPECT_EQ(0, mt_exit_register_file(file));
    EXPECT_EQ(0, mt_exit_register_id(12));
    EXPECT_EQ(0, mt_exit_register_func(CallC));
    mt_run_exit_callbacks(nullptr);
    // The registration order was CallA, the file, the id and CallC, so running from the newest
    // gives C before A.
    EXPECT_EQ("CA", g_order);
    // The expression is -1 when the file no longer exists and 0 when it does.
    EXPECT_EQ(-1, GetFileAttributesA(file) == INVALID_FILE_ATTRIBUTES ? -1 : 0) << "removed";
    EXPECT_EQ(0u, *(unsigned *)(mt_mtcb + MTCB_REGLIST_LOCK));
    // A second run finds an empty list.
    g_order.clear();
    // The first run was given null and used the installed control block; this one names the block
    // itself and must find the same list, now empty.
    mt_run_exit_callbacks(mt_mtcb);
    EXPECT_EQ("", g_order);
  }
  // The segments go only after the fake runtime has been removed, because its control block points
  // to a pool inside them.
  mt_shm_remove_all(key, base);
  nt_shm_set_access_override(-1);
}

}  // namespace
