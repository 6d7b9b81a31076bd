// VP notification over a hand-built runtime: every other VP answers each command, off-line
// VPs are left out, command 4 runs only the named VP's callback, command 2 ends only the VP's
// thread; in child processes, a VP that cannot be signalled and one that never answers.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "belib/mtmsglog.h"
#include "belib/mtcpu.h"
#include "belib/mtnotify.h"
#include "common/child_process.h"
#include "notify_rig.h"
#include "oslib/tempdir.h"
#include "runtime_files.h"

namespace {

// Written on a VP's thread and read by the test's thread, hence volatile and the interlocked
// increment.
volatile LONG g_callback_calls = 0;
volatile DWORD g_callback_thread = 0;
// Returns -1 so that the caller sees a failed callback, which shows up as one message in the log.
int failing_callback(int) {
  InterlockedIncrement(&g_callback_calls);
  g_callback_thread = GetCurrentThreadId();
  return -1;
}

// Without a runtime both calls, the stop command included, must return at once instead of waiting
// for answers.
TEST(Notify, WithoutARuntimeNothingIsSignalled) {
  DWORD t0 = GetTickCount();
  mt_notify_vps(7, 0);
  mt_notify_vps(2, 0);
  EXPECT_LT(GetTickCount() - t0, 200u);
}

TEST(Notify, EveryOtherVpAnswersAndOffLineVpsAreLeftOut) {
  NotifyRig rig(4);
  DWORD t0 = GetTickCount();
  mt_notify_vps(7, 0);
  // The time limit separates real answers from a wait that merely ran out.
  EXPECT_LT(GetTickCount() - t0, 3000u);
  EXPECT_EQ(0, rig.Word(1612));  // nothing pending
  EXPECT_EQ(0, rig.Word(1616));  // no errors
  EXPECT_EQ(7, rig.Word(1604));
  mt_notify_vps(3, 0);
  EXPECT_EQ(0, rig.Word(1612));
  // VP 4 goes off-line: it is not signalled and not waited for
  *(int *)(rig.Vp(4) + VP_FLAGS) |= VP_GONE;
  *(int *)(rig.cb() + MTCB_VP_COUNT) = 3;
  // VP 4 is flagged as gone and taken out of the count, so nothing may remain pending on its
  // account.
  mt_notify_vps(7, 0);
  EXPECT_EQ(0, rig.Word(1612));
  EXPECT_EQ(0, *(volatile int *)(rig.cb() + MTCB_VPROC_SYNC_LOCK)) << "VP-creation lock left held";
}

TEST(Notify, CommandFourRunsTheCallbackOfTheNamedVpOnly) {
  std::string dir = testtmp::fresh("notify_cb");
  rtfiles::private_msgserv("notify");
  mt_setmsgfile((dir + "\\basalt.log").c_str());
  NotifyRig rig(3);
  g_callback_calls = 0;
  // VP 2 has the same callback but is marked to skip it, so naming VP 2 later must leave the call
  // count at 1.
  mt_vp_set_callback(2, failing_callback, 1);  // VP 2 skips callbacks
  mt_vp_set_callback(3, failing_callback, 0);
  mt_notify_vps(4, 3);
  EXPECT_EQ(1, g_callback_calls);
  // The callback has to run on the named VP's own thread, not on the thread that sent the command.
  EXPECT_EQ(rig.ThreadId(3), g_callback_thread);
  mt_notify_vps(4, 2);
  EXPECT_EQ(1, g_callback_calls);
  // The callbacks are taken out again so that none registered here is left for a later test.
  mt_vp_set_callback(2, nullptr, 0);
  mt_vp_set_callback(3, nullptr, 0);
  mt_setmsgfile(nullptr);
  std::vector<std::string> lines;
  // Blank lines are dropped first because substr(10) throws on a string shorter than ten
  // characters.
  for (const std::string &l : rtfiles::crlf_lines(rtfiles::read(dir + "\\basalt.log")))
    if (!l.empty()) lines.push_back(l.substr(10));
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ("Message 16558 not found.", lines[0]);
}

TEST(Notify, StopEndsTheVpThreadsButNotTheProcess) {
  NotifyRig rig(3);
  mt_notify_vps(2, 0);
  // Waits for each thread to end before its flags are read. The calling thread goes on to make
  // these checks, which shows that the process survived the command.
  EXPECT_TRUE(rig.Ended(2, 5000));
  EXPECT_TRUE(rig.Ended(3, 5000));
  EXPECT_NE(0, *(int *)(rig.Vp(2) + VP_FLAGS) & VP_GONE);
  EXPECT_NE(0, *(int *)(rig.Vp(3) + VP_FLAGS) & VP_GONE);
  EXPECT_EQ(0, rig.Word(1612));
}

// Runs the probe with the given command and returns its log texts without stamps. These cases need
// a child because they end the process, and exit code 1 is the expected result.
std::vector<std::string> child_log(const char *command) {
  std::string dir = testtmp::fresh(std::string("notify_") + command);
  std::string log = dir + "\\basalt.log";
  int code = rtfiles::run("\"" + BinProgram("abortprobe.exe") + "\" \"" + log + "\" " + command);
  EXPECT_EQ(1, code) << command;
  std::vector<std::string> lines;
  for (const std::string &l : rtfiles::crlf_lines(rtfiles::read(log)))
    if (!l.empty()) lines.push_back(l.substr(10));
  return lines;
}

TEST(Notify, UnsignallableVpAbortsAndSilentVpIsAnAssertion) {
  std::vector<std::string> lost = child_log("notify-lost");
  // Further lines may follow, so only the presence and wording of the first one are fixed.
  ASSERT_GE(lost.size(), 1u);
  EXPECT_EQ("Internal error detected in notify_vp", lost[0]);
  std::vector<std::string> silent = child_log("notify-silent");
  ASSERT_GE(silent.size(), 1u);
  EXPECT_NE(std::string::npos, silent[0].find(", mt_notifyvp timed out.")) << silent[0];
}

// A VP that spins for the VP-creation lock, because it notifies while another VP's
// notification holds the lock, still answers that notification; then its own goes through.
TEST(Notify, TwoVpsNotifyingAtOnceBothFinish) {
  std::string dir = testtmp::fresh("notify_crossed");
  std::string log = dir + "\\basalt.log";
  // Exit code 0 together with an empty log means that neither VP aborted or reported a timeout.
  EXPECT_EQ(0, rtfiles::run("\"" + BinProgram("abortprobe.exe") + "\" \"" + log + "\" notify-crossed"));
  EXPECT_EQ("", rtfiles::read(log));
}

}  // namespace

namespace {

TEST(Notify, AbortUnderARuntimeRunsTheExitCallbacks) {
  std::string dir = testtmp::fresh("abort_runtime");
  std::string victim = dir + "\\remove-me.tmp";
  testtmp::write_file(victim, "x");
  std::string log = dir + "\\basalt.log";
  EXPECT_EQ(1, rtfiles::run("\"" + BinProgram("abortprobe.exe") + "\" \"" + log +
                            "\" abort-runtime \"" + victim + "\""));
  // The file can only have been removed by the child, so its absence shows that cleanup still ran
  // although the process ended with exit code 1.
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(victim.c_str()));
  std::vector<std::string> lines;
  for (const std::string &l : rtfiles::crlf_lines(rtfiles::read(log)))
    if (!l.empty()) lines.push_back(l.substr(10));
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ("abort under a runtime", lines[0]);
  EXPECT_EQ("Message 16501 not found.", lines[1]);
}

}  // namespace

namespace {

TEST(CpuMarks, MarkTakesTheTotalsAndClearsEachVpsFigures) {
  // Starting from -1 shows that the function really stores zeros when there is no runtime, rather
  // than leaving its output untouched.
  long since[2] = {-1, -1};
  mt_cpu_since_mark(since);
  EXPECT_EQ(0, since[0]);
  EXPECT_EQ(0, since[1]);
  mt_cpu_mark();  // no runtime: nothing to mark
  NotifyRig rig(3);
  *(long *)(rig.cb() + MTCB_CPU_USER) = 600;
  *(long *)(rig.cb() + MTCB_CPU_SYS) = 120;
  // Non-zero figures on every VP, so that the clearing done by the mark can be seen at the end.
  for (int id = 1; id <= 3; ++id) *(long *)(rig.Vp(id) + VP_CPU_USER) = *(long *)(rig.Vp(id) + VP_CPU_SYS) = 7;
  mt_cpu_since_mark(since);
  // Nothing has been marked under this runtime yet, so the full totals are reported. After the
  // mark only the 30 and 6 added since then count.
  EXPECT_EQ(600, since[0]);
  EXPECT_EQ(120, since[1]);
  mt_cpu_mark();
  *(long *)(rig.cb() + MTCB_CPU_USER) += 30;
  *(long *)(rig.cb() + MTCB_CPU_SYS) += 6;
  mt_cpu_since_mark(since);
  EXPECT_EQ(30, since[0]);
  EXPECT_EQ(6, since[1]);
  for (int id = 1; id <= 3; ++id) {
    EXPECT_EQ(0, *(long *)(rig.Vp(id) + VP_CPU_USER)) << id;
    EXPECT_EQ(0, *(long *)(rig.Vp(id) + VP_CPU_SYS)) << id;
  }
}

}  // namespace
