// Signals as thread messages: the handler table, delivery at poll, the liveness probe, alarms
// and their cancel, and the console control handler's results.
#include <gtest/gtest.h>

#include <errno.h>
#include <windows.h>

#include <string>
#include <vector>

#include "oslib/nt_sig.h"

namespace {

std::vector<int> g_seen;
void Record(int sig) { g_seen.push_back(sig); }
void Record2(int sig) { g_seen.push_back(100 + sig); }

TEST(Signals, HandlerTable) {
  EXPECT_EQ(nullptr, nt_signal(5, Record));
  EXPECT_EQ(Record, nt_signal(5, Record2));
  EXPECT_EQ(Record2, nt_signal(5, nullptr));
  EXPECT_EQ(nt_sig_default, nt_signal(5, NT_SIG_IGN));
  EXPECT_EQ(nt_sig_ignore, nt_signal(5, nullptr));
  for (int bad : {0, -1, 50, 1000}) {
    errno = 0;
    EXPECT_EQ(NT_SIG_ERR, nt_signal(bad, Record)) << bad;
    EXPECT_EQ(22, errno);
  }
  EXPECT_EQ(1, nt_sighold(30));
  EXPECT_EQ(1, nt_sigrelse(30));
}

TEST(Signals, DeliveredAtPollOnly) {
  nt_signal(6, Record);
  nt_signal(7, Record2);
  nt_signal(8, NT_SIG_IGN);
  g_seen.clear();
  DWORD self = GetCurrentThreadId();
  MSG m;
  PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE);  // make sure this thread has a queue
  // 0 is a probe; 49 has no handler; 50 and 4096 lie outside the table.
  for (int sig : {6, 0, 7, 8, 49, 50, 4096, 6}) ASSERT_EQ(0, nt_kill(self, sig)) << sig;
  EXPECT_TRUE(g_seen.empty());
  EXPECT_EQ(0, nt_sigpoll());
  EXPECT_EQ((std::vector<int>{6, 107, 6}), g_seen);
  g_seen.clear();
  EXPECT_EQ(0, nt_sigpoll());
  EXPECT_TRUE(g_seen.empty());
}

// The busy-path poll: a signal this process posts is delivered by the next call; one it cannot
// have counted (another process's, posted here as a bare thread message) by the first call
// after the interval.
TEST(Signals, DuePollMissesNothing) {
  nt_signal(6, Record);
  DWORD self = GetCurrentThreadId();
  MSG m;
  PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE);
  nt_sigpoll();
  g_seen.clear();
  ASSERT_EQ(0, nt_kill(self, 6));
  EXPECT_EQ(0, nt_sigpoll_due());
  EXPECT_EQ((std::vector<int>{6}), g_seen);
  g_seen.clear();
  ASSERT_TRUE(PostThreadMessageA(self, WM_USER, 6, 0));
  Sleep(kNtSigForeignPollMs + 20);
  EXPECT_EQ(0, nt_sigpoll_due());
  EXPECT_EQ((std::vector<int>{6}), g_seen);
  g_seen.clear();
  ASSERT_TRUE(PostThreadMessageA(self, WM_USER, 6, 0));
  EXPECT_EQ(0, nt_sigpoll());
  EXPECT_EQ((std::vector<int>{6}), g_seen);
}

DWORD WINAPI QueueThread(LPVOID ready) {
  MSG m;
  PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE);
  SetEvent((HANDLE)ready);
  Sleep(200);
  return 0;
}

DWORD WINAPI NoQueueThread(LPVOID ready) {
  SetEvent((HANDLE)ready);
  Sleep(200);
  return 0;
}

TEST(Signals, LivenessProbe) {
  struct Row { LPTHREAD_START_ROUTINE body; int live_rc; } rows[] = {
      {QueueThread, 0},     // a live thread with a message queue answers
      {NoQueueThread, -1},  // no queue: the probe cannot be posted
  };
  for (const Row &r : rows) {
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD tid;
    HANDLE t = CreateThread(nullptr, 0, r.body, ready, 0, &tid);
    ASSERT_NE(nullptr, t);
    WaitForSingleObject(ready, 5000);
    errno = 0;
    EXPECT_EQ(r.live_rc, nt_kill(tid, 0));
    if (r.live_rc) {
      EXPECT_EQ(3, errno);
    }
    WaitForSingleObject(t, 5000);
    CloseHandle(t);
    CloseHandle(ready);
    errno = 0;
    EXPECT_EQ(-1, nt_kill(tid, 0));  // ended
    EXPECT_EQ(3, errno);
  }
}

// Polls until signal 4 arrives or `limit_ms` passes; the milliseconds waited, or -1.
int WaitForAlarm(DWORD limit_ms) {
  g_seen.clear();
  DWORD start = GetTickCount();
  while (GetTickCount() - start < limit_ms) {
    nt_sigpoll();
    if (!g_seen.empty()) return (int)(GetTickCount() - start);
    Sleep(20);
  }
  return -1;
}

TEST(Signals, AlarmAndCancel) {
  nt_signal(4, Record);
  // One second of alarm is 1,500 ms (resolution 200 ms).
  ASSERT_EQ(1, nt_alarm(1));
  int waited = WaitForAlarm(4000);
  EXPECT_GE(waited, 1250);
  EXPECT_LE(waited, 3000);
  EXPECT_EQ((std::vector<int>{4}), g_seen);
  // nt_alarm(0) cancels the pending alarm.
  ASSERT_EQ(1, nt_alarm(1));
  EXPECT_EQ(1, nt_alarm(0));
  EXPECT_EQ(-1, WaitForAlarm(1900));
  // A new alarm replaces the pending one: one signal only.
  ASSERT_EQ(1, nt_alarm(1));
  ASSERT_EQ(1, nt_alarm(1));
  EXPECT_NE(-1, WaitForAlarm(4000));
  EXPECT_EQ(-1, WaitForAlarm(600));
}

TEST(Signals, PeriodicTimerPostsToTheChosenThread) {
  nt_signal(4, Record);
  nt_set_timer_thread(GetCurrentThreadId());
  ASSERT_EQ(1, nt_periodic_timer(200));
  g_seen.clear();
  DWORD start = GetTickCount();
  while (g_seen.size() < 3 && GetTickCount() - start < 5000) {
    nt_sigpoll();
    Sleep(20);
  }
  EXPECT_GE(g_seen.size(), 3u);
  // The timer has no stop: leave signal 4 to a no-op for the rest of the program.
  nt_signal(4, NT_SIG_IGN);
}

TEST(Signals, ConsoleHandler) {
  struct Row { DWORD event; bool set_int; NtSigHandler h; BOOL handled; std::vector<int> seen;
               bool line; } rows[] = {
      {CTRL_C_EVENT, false, nullptr, FALSE, {}, false},       // signal 2 never set
      {CTRL_C_EVENT, true, Record, TRUE, {2}, false},
      {CTRL_BREAK_EVENT, false, nullptr, TRUE, {2}, false},
      {CTRL_CLOSE_EVENT, false, nullptr, TRUE, {2}, false},
      {CTRL_C_EVENT, true, nullptr, TRUE, {}, false},          // the default swallows it
      {CTRL_LOGOFF_EVENT, false, nullptr, FALSE, {}, true},
      {CTRL_SHUTDOWN_EVENT, false, nullptr, FALSE, {}, true},
  };
  for (const Row &r : rows) {
    if (r.set_int) nt_signal(2, r.h);
    g_seen.clear();
    testing::internal::CaptureStdout();
    BOOL handled = nt_console_ctrl_handler(r.event);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.handled, handled) << "event " << r.event;
    EXPECT_EQ(r.seen, g_seen) << "event " << r.event;
    EXPECT_EQ(r.line, out.find("Control Shutdown Event Handler Called\n: w32ec=") == 0)
        << out;
  }
}

TEST(Signals, Placeholders) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(0, AddEntryForSigInfo(GetCurrentThreadId(), 1));
  SetAlarm(3);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(0u, out.find("Warning: Dummy AddEntryForSigInfo called\n: w32ec=")) << out;
  EXPECT_NE(std::string::npos, out.find("Warning: Dummy SetAlarm called\n: w32ec=")) << out;
}

}  // namespace
