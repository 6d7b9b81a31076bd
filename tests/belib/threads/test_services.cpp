// The runtime's services around the scheduler, with a started runtime: the VP summary,
// queue-statistics, spin-lock, open-file and pool printers; wait and service statistics;
// VPs added through the VP-creator thread; child programs; the hang for a debugger; and
// mutexes and conditions unlinked from freed pool memory.
#include <gtest/gtest.h>
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "belib/mtdumpopts.h"
#include "belib/mtcpu.h"
#include "belib/mtdiag.h"
#include "belib/mtexec.h"
#include "belib/mtassert.h"
#include "belib/mtmsglog.h"
#include "belib/mtmutex.h"
#include "belib/mtstats.h"
#include "oslib/nt_filio.h"
#include "servermem/mtshpool.h"
#include "servermem/shm_attach.h"
#include "servermem/shm_report.h"
#include "tests/belib/threads/runtime_fixture.h"
#include "tests/belib/threads/thread_test_util.h"
#include "tests/common/child_process.h"

namespace {

// A control block of the test's own: printers given it read only what the test put there.
struct FakeControlBlock {
  mtcb cb;
  vproc vps[2];
  mt_mutex mutexes[2];
  mt_cond cond;
  mt_qstats stats[2];
  // Zeroing everything first leaves each pointer, count and option not set below at null or zero.
  // The thread ring is the sentinel linked to itself, so a walk over the threads ends at once. The
  // block is full of pointers into itself, so it must stay where it was built: a copy would still
  // point into the original.
  FakeControlBlock() {
    memset(this, 0, sizeof *this);
    cb.all_threads = &cb.sentinel;
    cb.sentinel.next = cb.sentinel.prev = &cb.sentinel;
    vproc &a = vps[0], &b = vps[1];
    a.id = 1, a.os_thread = 100, a.vp_class = MT_CLASS_CPU;
    // The start values are taken off before printing: 150 - 30 = 120 user ticks print as 2.00 and
    // 90 - 60 = 30 system ticks as 0.50, which makes a second 60 ticks. VP 2 keeps zero start
    // values, so its 60 ticks print as 1.00.
    a.start_user = 30, a.cpu_user = 150, a.start_sys = 60, a.cpu_sys = 90;
    b.id = 2, b.os_thread = 200, b.vp_class = MT_CLASS_ADM;
    b.cpu_user = 60;
    // In a ring of two, the next and the previous neighbour are the same VP.
    a.next = a.prev = &b;
    b.next = b.prev = &a;
    cb.first_vp = &a;
    mt_mutex &m = mutexes[0], &idle = mutexes[1];
    strcpy(m.name, "qmutex");
    strcpy(idle.name, "idle");
    m.type = idle.type = MT_MUTEX_TYPE;
    m.next = m.prev = &idle;
    idle.next = idle.prev = &m;
    m.stats = &stats[0];
    idle.stats = &stats[1];  // no waits: no row
    // The averages in the row come from these: 1000 / 4 waits = 250, 300 / 2 services = 150, and a
    // queue sum of 6 over 4 waits, 1.5, printed as the whole number 1.
    stats[0].waits = 4, stats[0].services = 2, stats[0].qsum = 6, stats[0].qmax = 3;
    stats[0].wait_time = 1000, stats[0].service_time = 300, stats[0].max_wait = 400;
    cb.first_mutex = &m;
    strcpy(cond.name, "qcond");
    cond.type = MT_COND_TYPE;
    // A ring of one links to itself. The condition gets no statistics, so its table is expected to
    // show the header alone.
    cond.next = cond.prev = &cond;
    cb.first_cond = &cond;
  }
};

TEST_F(RuntimeTest, VpSummarySumsCpuPerClassAndVp) {
  FakeControlBlock f;
  EXPECT_EQ("Virtual processor summary:\n"
            "class    vps \t  usercpu\t   syscpu\t    total\n"
            " cpu       1\t     2.00\t     0.50\t     2.50\n"
            " adm       1\t     1.00\t     0.00\t     1.00\n"
            " total     2\t     3.00\t     0.50\t     3.50\n"
            "Individual virtual processors:\n"
            "   vp\t     pid\t class\t  usercpu\t   syscpu\t    total\n"
            "    1\t      100\t  cpu\t     2.00\t     0.50\t     2.50\n"
            "    2\t      200\t  adm\t     1.00\t     0.00\t     1.00\n"
            "     \t         \t  tot\t     3.00\t     0.50\t     3.50\n",
            CaptureStdout([&] { mt_print_vp_summary(&f.cb, 0); }));
}

TEST_F(RuntimeTest, QueueStatisticsListQueuesThatWaitedOnlyWhenEnabled) {
  FakeControlBlock f;
  EXPECT_EQ("\nQueue statistics not enabled\n", CaptureStdout([&] { mt_print_queue_stats(&f.cb); }));
  // The bit is set in the fake block only, not through mt_set_options, so the started runtime
  // keeps its own options.
  f.cb.options = MT_OPT_MUTEX_STATS;
  const char *header = "name     nwaits   avg_time max_time avgq maxq nservs   avg_time\n\n";
  EXPECT_EQ(std::string("Mutex Queue Statistics\n") + header +
                "qmutex   4        250      400      1    3    2        150     \n"
                "\nCondition Queue Statistics\n" + header,
            CaptureStdout([&] { mt_print_queue_stats(&f.cb); }));
}

uint32_t g_now = 0;
uint32_t TestNow() { return g_now; }

TEST_F(RuntimeTest, WaitAndServiceTimesAddUpAcrossAClockWrap) {
  mt_qstats *s = mt_stats_new();
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(0, s->waits);
  mt_stats_set_clock(TestNow);
  // Zeroed slots stand for "nothing begun". The first step relies on it: ending a wait in such a
  // slot must count nothing.
  mt_wait_slot a = {}, b = {};
  struct Step {
    mt_wait_slot *slot;
    void (*op)(mt_wait_slot *, mt_qstats *);
    uint32_t now;
  } steps[] = {
      {&a, mt_wait_end, 50},             // no wait begun: nothing
      {&a, mt_wait_begin, 100},
      {&b, mt_wait_begin, 120},
      {&a, mt_service_begin, 350},       // ends a's wait: 250
      {&b, mt_wait_end, 170},            // 50
      {&a, mt_service_end, 400},         // served 50
      {&b, mt_service_end, 500},         // no service begun: nothing
      {&b, mt_wait_begin, 0xFFFFFFF0u},
      {&b, mt_wait_end, 5},              // across the wrap: 20
      {&a, mt_wait_begin, 600},
      {&a, mt_wait_end, 600},            // the same microsecond: 0
  };
  for (const Step &step : steps) {
    g_now = step.now;
    step.op(step.slot, s);
  }
  // The statistics must not go on reading g_now once this test is over, so the clock is set back
  // before the checks.
  mt_stats_set_clock(nullptr);
  // Two waits of each slot are counted. Starting the service at 350 ends a's first wait, so no
  // separate mt_wait_end is needed for it.
  EXPECT_EQ(4, s->waits);
  EXPECT_EQ(1, s->services);
  EXPECT_EQ(0, s->qlen);
  EXPECT_EQ(2, s->qmax);
  // Each begin adds the queue length including the newcomer: a alone gives 1, b joining it gives
  // 2, and the two later waits, each begun on an empty queue, give 1 each. The 2 is also the
  // maximum.
  EXPECT_EQ(1 + 2 + 1 + 1, s->qsum);
  EXPECT_EQ(250 + 50 + 20 + 0, s->wait_time);
  EXPECT_EQ(50, s->service_time);
  EXPECT_EQ(250, s->max_wait);
  mt_stats_free(s);
}

TEST_F(RuntimeTest, SpinLockTableListsLocksThatWaitedAndResetClearsThem) {
  FakeControlBlock f;
  // The counters are written by hand, with no contention needed. The average column is loops over
  // waits, here 10 / 4 = 2.50.
  f.cb.sleeping_lock.waits = 4, f.cb.sleeping_lock.loops = 10;
  f.cb.classes[3].cl_lock.waits = 2, f.cb.classes[3].cl_lock.loops = 3;
  f.vps[1].vp_lock.waits = 1, f.vps[1].vp_lock.loops = 1;
  f.cond.lock.waits = 1, f.cond.lock.loops = 5;
  // The fake block's pool pointer is null, so the pool row has to come from the pool of the
  // started runtime, and its lock counters are set there.
  pool_t *mt = (pool_t *)cb()->pool;
  mt->po_lock.waits = 7, mt->po_lock.loops = 7;
  std::string out = CaptureStdout([&] { mt_print_spin_locks(&f.cb); });
  for (const char *line : {"4           10          2.50             mtcb sleeping_lock\n",
                           "2           3           1.50             class cl_lock, class = 3\n",
                           "1           1           1.00             vproc vp_lock, id = 2\n",
                           "1           5           5.00             cond lock, name = qcond\n",
                           "7           7           1.00             pool po_lock, name = mt\n"})
    EXPECT_NE(std::string::npos, out.find(line)) << out;
  EXPECT_LT(out.find("mtcb sleeping_lock"), out.find("class cl_lock")) << "control block locks come first";
  EXPECT_EQ(std::string::npos, out.find("mtcb lock\n")) << "a lock that never waited is not listed";
  mt_reset_spin_locks(&f.cb);
  // The counters are unsigned and were small, so a zero sum means that every one in it is zero.
  // The last one shows that the reset reaches the real pool as well as the fake block.
  EXPECT_EQ(0u, f.cb.sleeping_lock.waits + f.cb.sleeping_lock.loops + f.cb.classes[3].cl_lock.waits +
                    f.vps[1].vp_lock.loops + f.cond.lock.waits + mt->po_lock.waits);
}

TEST_F(RuntimeTest, FileTablePrintsOpenDescriptorsOnly) {
  std::string path = TempPath("fdtable");
  // Opened for writing too, as the five bytes written next must show up in the Size column.
  int fd = nt_open(path.c_str(), NT_O_CREAT | NT_O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(5, nt_write(fd, "12345", 5));
  NtStat st;
  ASSERT_EQ(0, nt_fstat(fd, &st));
  // First and last descriptor are the same, which keeps other files open in the process out of the
  // output. The mode in the expected row comes from nt_fstat, so the test does not depend on the
  // permission bits the file was given.
  std::string out = CaptureStdout([&] { mt_print_files(fd, fd); });
  char row[128];
  snprintf(row, sizeof row, "%5d      0,     0           0     reg   %4o           5      -,     -\n", fd,
           st.st_mode & 0777);
  EXPECT_EQ(std::string("  Fd#    Maj,   Min       Inode    Type   Mode        Size   Rmaj,  Rmin\n") + row, out)
      << out;
  EXPECT_EQ("  Fd#    Maj,   Min       Inode    Type   Mode        Size   Rmaj,  Rmin\n",
            CaptureStdout([&] { mt_print_files(-1, -1); }))
      << "a descriptor that is not open is not listed";
  // Closed before the delete, as Windows refuses to delete a file held open without delete
  // sharing.
  nt_close(fd);
  DeleteFileA(path.c_str());
}

TEST_F(RuntimeTest, PoolTableListsPoolsAndUsedBytesPerMemoryId) {
  pool_t *mt = (pool_t *)cb()->pool;
  pool_t *pools[3] = {nullptr, mt, nullptr};
  // Three slots with a single pool in the middle: the printer must pass over null slots on both
  // sides and still report a count of 1.
  mt_pool_table table = {3, 1, pools};
  std::string out = CaptureStdout([&] { mt_print_pools(&table); });
  int nused = 0, nfree = 0;
  long tcb_bytes = 0;
  // The block list is a ring whose head is no block itself, so the walk starts behind the head and
  // stops on reaching it. The counts are taken after the printing and match only if no block is
  // allocated or freed in between.
  for (block_hdr_t *b = mt->block_head.bl_next; b != &mt->block_head; b = b->bl_next) {
    if (b->bl_id == BL_ID_FREE) {
      ++nfree;
    } else {
      ++nused;
      if (b->bl_id == MT_MEM_TCB) tcb_bytes += b->bl_size;
    }
  }
  char row[160];
  snprintf(row, sizeof row, "mt           V     %-8lx %-9d %-8d %-10d %-10d\n", (unsigned long)(uintptr_t)mt,
           (int)(mt->free_bytes + mt->used_bytes), (int)mt->free_bytes, nused, nfree);
  // A position of 0 means that the output begins with this text; the rows per memory id follow and
  // are searched separately below.
  EXPECT_EQ(0u, out.find(std::string("Memory pools    count 1\n"
                                     "name         class addr     totalsize freesize #allocfrag #freefrag \n") +
                         row))
      << out;
  snprintf(row, sizeof row, "%-14s %-10d %-10ld", memtag_names[MT_MEM_TCB], 0, tcb_bytes);
  EXPECT_NE(std::string::npos, out.find(row)) << out;
  // The main thread's record lives in this pool, so a zero here would mean that the walk had
  // missed it.
  EXPECT_GT(tcb_bytes, 0);
}

// --- VPs added through the VP-creator thread ---
TEST_F(RuntimeTest, AddedVpsAreStartedByTheCreatorThread) {
  int first = 0, second = 0;
  ASSERT_EQ(0, mt_add_vp(&first, MT_CLASS_CPU, 0));
  ASSERT_EQ(0, mt_add_vp(&second, MT_CLASS_LIO, 0));
  EXPECT_EQ(first + 1, second);
  ASSERT_NE(nullptr, cb()->creator);
  EXPECT_STREQ("vp_creator", cb()->creator->name);
  EXPECT_EQ(MT_PRIO_MAX, cb()->creator->priority);
  // An empty handover after both calls shows that the creator thread had taken each request by the
  // time mt_add_vp returned.
  EXPECT_EQ(nullptr, cb()->handover);
  int by_creator = 0;
  // The end test stands at the bottom because the walk starts on the first VP itself; at the top
  // it would stop before looking at anything.
  for (vproc *v = cb()->first_vp;;) {
    if (v->id == first || v->id == second) {
      EXPECT_EQ(0, v->flags & VP_CREATING);
      by_creator += (v->flags & VP_BY_CREATOR) != 0;
    }
    v = v->next;
    if (v == cb()->first_vp) break;
  }
  EXPECT_EQ(2, by_creator);
  // VP 1 and the first added VP; the second one belongs to another class.
  EXPECT_EQ(2, cb()->classes[MT_CLASS_CPU].vp_count);
  ASSERT_EQ(0, mt_set_options(MT_OPT_NO_CPU_VP));
  // The starting value is neither 0 nor a plausible id, so the 0 checked below must have been
  // written by the refused call.
  int refused = 7;
  EXPECT_EQ(-1, mt_add_vp(&refused, MT_CLASS_CPU, 0));
  EXPECT_EQ(0, refused);
  // The bit cannot be cleared through mt_set_options.
  mt_process_options &= ~(unsigned)MT_OPT_NO_CPU_VP;
  // The bit sits in the process-wide word and in the control block. Clearing both keeps it out of
  // the rest of this runtime and of the runtimes later tests start in the same process.
  cb()->options &= ~(unsigned)MT_OPT_NO_CPU_VP;
}

TEST_F(RuntimeTest, DebugThreadIsCurrentOnlyForTheHook) {
  int threads = cb()->tcb_count;
  tcb *self = mt_self();
  mt_debug_bainit();
  EXPECT_EQ(self, mt_self());
  EXPECT_EQ(threads, cb()->tcb_count);
}

TEST_F(RuntimeTest, ClassWordIsTheClassReadyCount) {
  cb()->classes[MT_CLASS_STR].ready = 3;  // a class without VPs: nothing else touches it
  EXPECT_EQ(3, mt_class_word(MT_CLASS_STR));
  // Put back to zero at once, so that the scheduler and the shutdown never act on three ready
  // threads that do not exist.
  cb()->classes[MT_CLASS_STR].ready = 0;
  // MT_NCLASSES is one past the last class, so this and -1 test both edges of the range.
  EXPECT_EQ(-1, mt_class_word(MT_NCLASSES));
  EXPECT_EQ(-1, mt_class_word(-1));
}

// --- child programs ---
TEST_F(RuntimeTest, ChildProgramsAreRecordedUntilTheirEndIsCollected) {
  std::string log = TempPath("childlog");
  std::string probe = BinProgram("abortprobe.exe");
  const char *report[] = {probe.c_str(), log.c_str(), "report", nullptr};
  mt_child *set_up = mt_exec_setup(probe.c_str(), report, 5, 6, 0, -1);
  ASSERT_NE(nullptr, set_up);
  EXPECT_EQ(3, set_up->argc);
  EXPECT_STREQ("report", set_up->argv[2]);
  EXPECT_EQ(nullptr, set_up->argv[3]);
  EXPECT_NE(report[2], set_up->argv[2]) << "copied";
  EXPECT_TRUE(set_up->argv[2] > set_up->block && set_up->program > set_up->block) << "into one block";
  EXPECT_EQ(5, set_up->user);
  mt_child_free(set_up);

  // Neither the child's 7 nor the failure value -1, so either one must have been stored by
  // mt_exec.
  int status = -5;
  ASSERT_EQ(0, mt_exec(probe.c_str(), report, 0, 0, 0, 0, &status));
  EXPECT_EQ(7, status) << "waited for";
  EXPECT_EQ(0, mt_child_count());

  const char *quiet[] = {probe.c_str(), log.c_str(), "log", "1", "child", nullptr};
  // The -1 in place of the last 0 makes the call return without waiting, which leaves a running
  // child to look at.
  ASSERT_EQ(0, mt_exec(probe.c_str(), quiet, 0, 0, 0, -1, &status));
  EXPECT_EQ(1, mt_child_count()) << "recorded until reaped";
  mt_child *running = (mt_child *)cb()->children[0];
  ASSERT_NE(nullptr, running);
  EXPECT_EQ(MT_CHILD_RUNNING, running->state);
  EXPECT_NE(0, running->pid);
  // The process must have ended before the reap, or mt_reap_children could find it still running
  // and keep its record.
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject((HANDLE)running->process, 20000));
  mt_reap_children();
  EXPECT_EQ(0, mt_child_count());

  const char *missing[] = {"no-such-program-here.exe", nullptr};
  EXPECT_EQ(-1, mt_exec(missing[0], missing, 0, 0, 0, 0, &status));
  // The variable still held an earlier value, so the failed start wrote the -1 itself. No record
  // of the child may stay behind either.
  EXPECT_EQ(-1, status);
  EXPECT_EQ(0, mt_child_count());
  DeleteFileA(log.c_str());
}

// --- the hang for a debugger ---
struct HangWatch {
  mtcb *cb;
  tcb *thread;
  void *saved_esp = nullptr;
};

// Runs on a plain OS thread outside the runtime, because the hung thread keeps VP 1 busy and no
// runtime thread there could release it. The poll gives up after about 5 s (1000 times 5 ms).
DWORD WINAPI LetTheHungThreadGo(void *arg) {
  HangWatch *w = (HangWatch *)arg;
  for (int i = 0; i < 1000 && !(w->cb->options & MT_OPT_HANG); ++i) Sleep(5);
  // Read before the option is cleared: once released, the thread runs on and its next switch
  // overwrites the saved stack pointer.
  w->saved_esp = w->thread->context->esp;  // saved before the hang began
  mt_set_options(~(unsigned)MT_OPT_HANG);
  return 0;
}

void *Hang(void *) {
  mt_hang_for_debugger();
  return (void *)1;
}

TEST_F(RuntimeTest, HangForDebuggerSavesTheThreadAndWaitsForTheOptionToClear) {
  std::string log = TempPath("hanglog");
  mt_setmsgfile(log.c_str());
  tcb *t;
  ASSERT_EQ(0, mt_fork_new(Hang, nullptr, MT_CLASS_CPU, 2, 32768, &t, "hung", 0));
  // The helper needs t, so it starts after the fork. The new thread has not run yet: it is queued
  // at the test's own priority and gets VP 1 when mt_join gives it up.
  HangWatch watch = {cb(), t};
  HANDLE helper = CreateThread(nullptr, 0, LetTheHungThreadGo, &watch, 0, nullptr);
  void *value = nullptr;
  ASSERT_EQ(0, mt_join(t, &value));
  EXPECT_EQ((void *)1, value);
  // The helper writes to watch, which lives on this stack, so it has to be finished before
  // saved_esp is read and before the test returns.
  WaitForSingleObject(helper, 10000);
  CloseHandle(helper);
  // The terminated thread keeps its context until mt_detach below frees it, so the bounds are
  // compared before that.
  unsigned char *stack = t->context->stack;
  EXPECT_TRUE((unsigned char *)watch.saved_esp > stack &&
              (unsigned char *)watch.saved_esp < stack + t->context->stack_size)
      << "the registers were saved on the thread's own stack";
  EXPECT_EQ(0u, cb()->options & MT_OPT_HANG);
  mt_detach(t);
  mt_setmsgfile(nullptr);
  std::string text = ReadFile(log);
  EXPECT_NE(std::string::npos, text.find("19556")) << text;
  DeleteFileA(log.c_str());
}

// --- mutexes and conditions in freed memory ---
std::vector<std::string> g_checks;
void RecordCheck(const char *, const char *caller) { g_checks.push_back(caller); }

TEST_F(RuntimeTest, FreedMemoryGivesUpItsMutexesAndConditionsUnderTheMutexCheck) {
  std::string dir = TempPath("memcheck");
  CreateDirectoryA(dir.c_str(), nullptr);
  mt_setmsgfile((dir + "\\online.log").c_str());
  mt_set_dump_options(0, 0, dir.c_str());
  shm_set_check_hook(RecordCheck);
  g_checks.clear();
  pool_t *pool = (pool_t *)cb()->pool;
  // Adds one for each ring that holds its object: 2 means both are linked, 0 neither. A null first
  // pointer, an empty ring, skips the loop. Only addresses are compared, so the lambda may be
  // called with pointers into freed memory.
  auto in_rings = [&](void *m, void *k) {
    int found = 0;
    for (mt_mutex *x = cb()->first_mutex; x;) {
      found += x == m;
      x = x->next;
      if (x == cb()->first_mutex) break;
    }
    for (mt_cond *x = cb()->first_cond; x;) {
      found += x == k;
      x = x->next;
      if (x == cb()->first_cond) break;
    }
    return found;
  };
  // One block carries both objects, the mutex at offset 0 and the condition at 64, so a single
  // free has to find and unlink two objects at different offsets.
  unsigned char *block = (unsigned char *)mt_shm_malloc(pool, 128, 5);
  ASSERT_NE(nullptr, block);
  mt_mutex *m = (mt_mutex *)block;
  mt_cond *k = (mt_cond *)(block + 64);
  mt_init_mutex(m, "inblock");
  mt_init_condition(k, "cinblock");
  ASSERT_EQ(2, in_rings(m, k));
  ASSERT_EQ(0, mt_set_options(MT_OPT_MUTEX_CHECK));
  // Without the check the free list would overwrite the links of a mutex still in the ring.
  mt_shm_free(pool, block);
  EXPECT_EQ(0, in_rings(m, k));
  // One report for each object, the mutex ring being searched before the condition ring.
  EXPECT_EQ((std::vector<std::string>{"mutex_memcheck", "cond_memcheck"}), g_checks);
  // Switched off before the next free, which then takes the ordinary path.
  ASSERT_EQ(0, mt_set_options(~(unsigned)MT_OPT_MUTEX_CHECK));
  void *again = mt_shm_malloc(pool, 128, 5);
  EXPECT_NE(nullptr, again) << "the pool is intact";
  mt_shm_free(pool, again);
  // The hook points into this test, so it is removed before the fixture's shutdown frees more
  // memory.
  shm_set_check_hook(nullptr);
  mt_setmsgfile(nullptr);
  RemoveFolder(dir);
}

}  // namespace
