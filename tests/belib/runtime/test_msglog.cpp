// The message log without a started runtime: stamped CRLF lines, the 510-character cut,
// the standard-error fallback, concurrent writers, and the forwarding of mt_msglog_printf.
#include <gtest/gtest.h>

#include <windows.h>

#include <string.h>
#include <time.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "belib/mtmsglog.h"
#include "belib/mtrt.h"
#include "common/child_process.h"
#include "common/msgserv_standin.h"
#include "oslib/nt_msgserv.h"
#include "oslib/nt_proc.h"
#include "oslib/tempdir.h"
#include "runtime_files.h"

namespace {

class MsgLog : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = testtmp::fresh("msglog");
    log_ = dir_ + "\\basalt.log";
    std::string id = std::to_string(GetCurrentProcessId());
    // mt_msglog_printf also forwards to the message service, so the names are made unique to this
    // process and the first call in the printf test finds none.
    nt_msgserv_set_names(("\\\\.\\pipe\\BasaltMsgServ.none" + id).c_str(), ("KbxNone" + id).c_str());
    mt_setmsgfile(log_.c_str());
  }
  void TearDown() override { mt_setmsgfile(nullptr); }
  std::string dir_, log_;
};

// The cut applies above 510 characters: 600 become 510 plus a slash as the mark, while exactly 510
// stay unmarked. An empty text still produces a stamped line.
TEST_F(MsgLog, LinesAreStampedCutAndEndedWithCrLf) {
  struct Case {
    std::string text, expect;
  } cases[] = {
      {"plain text", "plain text"},
      {std::string(600, 'a'), std::string(510, 'a') + "/"},
      {std::string(510, 'b'), std::string(510, 'b')},
      {"two\nlines", "two\r\nlines"},
      {"", ""},
  };
  for (const Case &c : cases) EXPECT_EQ(0, mt_msglog_write(c.text.c_str()));
  std::string all = rtfiles::read(log_);
  std::vector<std::string> lines = rtfiles::crlf_lines(all);
  // "two\r\nlines" spans two CRLF-split pieces.
  ASSERT_EQ(6u, lines.size()) << all;
  size_t li = 0;
  for (const Case &c : cases) {
    ASSERT_TRUE(rtfiles::stamped(lines[li])) << lines[li];
    std::string got = lines[li].substr(10);
    // A newline inside a text starts a piece without a stamp of its own, so the second piece is
    // joined back on and li moves one further.
    if (c.text == "two\nlines") got += "\r\n" + lines[++li];
    EXPECT_EQ(c.expect, got);
    ++li;
  }
}

TEST_F(MsgLog, NewlinesAreConvertedWithinFiveHundredTwelveBytes) {
  // At 510 characters this text passes the length cut, so what stops it is the room for the
  // converted form: each newline takes two bytes, 256 of them fill 512, and the other 254 are
  // dropped.
  std::string text(510, '\n');
  EXPECT_EQ(0, mt_msglog_write(text.c_str()));
  std::string all = rtfiles::read(log_);
  // stamp (10) + 256 converted newlines (512 bytes) + line end
  EXPECT_EQ(10u + 512u + 2u, all.size());
}

TEST_F(MsgLog, WithoutAPathOrWithAnUnopenablePathLinesGoToStandardError) {
  std::string err_path = dir_ + "\\stderr.txt";
  HANDLE file = CreateFileA(err_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  // Nothing between the switch and the restore can leave the test early, so the process is not
  // left with a closed file as its standard error.
  HANDLE saved = GetStdHandle(STD_ERROR_HANDLE);
  SetStdHandle(STD_ERROR_HANDLE, file);
  mt_setmsgfile(nullptr);
  int a = mt_msglog_write("to standard error");
  // The folder does not exist, so opening the log fails and the line falls back in the same way as
  // with no path.
  mt_setmsgfile((dir_ + "\\no such folder\\basalt.log").c_str());
  int b = mt_msglog_write("still to standard error");
  SetStdHandle(STD_ERROR_HANDLE, saved);
  CloseHandle(file);
  // On the fallback the result is the number of bytes written, stamp and line end included: 10 +
  // 17 + 2 = 29. A line that reaches the log file gives 0 instead.
  EXPECT_EQ(10 + 17 + 2, a);
  EXPECT_EQ(10 + 23 + 2, b);
  std::vector<std::string> lines = rtfiles::crlf_lines(rtfiles::read(err_path));
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ("to standard error", lines[0].substr(10));
  EXPECT_EQ("still to standard error", lines[1].substr(10));
}

TEST_F(MsgLog, ConcurrentWritersKeepEveryLineWhole) {
  const int kThreads = 6, kLines = 150;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        std::string text = "writer " + std::to_string(t) + " line " + std::to_string(i) + " " +
                           std::string(40 + (i % 7) * 30, 'a' + t);
        mt_msglog_write(text.c_str());
      }
    });
  for (auto &th : threads) th.join();
  std::vector<std::string> lines = rtfiles::crlf_lines(rtfiles::read(log_));
  ASSERT_EQ((size_t)(kThreads * kLines), lines.size());
  std::set<std::string> seen;
  for (const std::string &l : lines) {
    ASSERT_TRUE(rtfiles::stamped(l)) << l;
    int t, i;
    ASSERT_EQ(2, sscanf(l.c_str() + 10, "writer %d line %d", &t, &i)) << l;
    // The expected line is rebuilt from the two numbers it carries, since lines of different
    // writers may come in any order.
    std::string expect = "writer " + std::to_string(t) + " line " + std::to_string(i) + " " +
                         std::string(40 + (i % 7) * 30, 'a' + t);
    EXPECT_EQ(expect, l.substr(10));
    seen.insert(l.substr(10));
  }
  // The line count alone would accept one line written twice and another lost; the set of distinct
  // texts rules that out.
  EXPECT_EQ((size_t)(kThreads * kLines), seen.size());
}

TEST_F(MsgLog, WritersOfSeveralProcessesKeepEveryLine) {
  // Each child is told to log 300 lines under its own name while this process adds 300 more, which
  // gives the 900 distinct lines checked below.
  std::string probe = "\"" + BinProgram("abortprobe.exe") + "\" \"" + log_ + "\" log 300 ";
  std::thread a([&] { EXPECT_EQ(0, rtfiles::run(probe + "procA")); });
  std::thread b([&] { EXPECT_EQ(0, rtfiles::run(probe + "procB")); });
  for (int i = 0; i < 300; ++i) mt_msglog_write(("self " + std::to_string(i)).c_str());
  a.join();
  b.join();
  std::vector<std::string> lines = rtfiles::crlf_lines(rtfiles::read(log_));
  EXPECT_EQ(900u, lines.size());
  std::set<std::string> seen;
  for (const std::string &l : lines) seen.insert(l.substr(10));
  EXPECT_EQ(900u, seen.size());
  EXPECT_EQ(1u, seen.count("procA 299"));
  EXPECT_EQ(1u, seen.count("procB 0"));
}

TEST_F(MsgLog, WithARuntimeControlBlockADateLineStartsEachNewDay) {
  // A bare control block (no pool): the log path, lock and day are read from it.
  alignas(8) static unsigned char cb[MTCB_SIZE];
  memset(cb, 0, sizeof cb);
  // The control block holds only a pointer to this string's characters, so the string has to stay
  // alive and unchanged while mt_mtcb is set.
  std::string runtime_log = dir_ + "\\runtime.log";
  *(const char **)(cb + MTCB_MSGLOG_PATH) = runtime_log.c_str();
  *(unsigned short *)(cb + MTCB_MSGLOG_DAY) = 400;  // no day of the year
  mt_mtcb = cb;
  int a = mt_msglog_write("first of the day");
  int b = mt_msglog_write("second");
  int c = mt_setmsgfile(log_.c_str());  // no pool to copy the path into
  // Removed before the checks, so a failed assertion cannot leave later tests, or the
  // mt_setmsgfile call in TearDown, running against this bare block.
  mt_mtcb = nullptr;
  EXPECT_EQ(0, a);
  EXPECT_EQ(0, b);
  EXPECT_EQ(-1, c);
  // The day is a 16-bit field. The two bytes after it staying zero shows that the store was not
  // wider than the field.
  EXPECT_EQ(0u, *(unsigned short *)(cb + MTCB_MSGLOG_DAY + 2));
  EXPECT_EQ(0, *(unsigned *)(cb + MTCB_MSGLOG_LOCK)) << "log lock left held";
  time_t now = time(nullptr);
  EXPECT_EQ(localtime(&now)->tm_yday, *(unsigned short *)(cb + MTCB_MSGLOG_DAY));
  std::vector<std::string> lines = rtfiles::crlf_lines(rtfiles::read(runtime_log));
  // A blank, the date and another blank come before the first line only. The second line follows
  // directly because the day stored by then matches.
  ASSERT_EQ(7u, lines.size());
  EXPECT_EQ("", lines[0]);
  EXPECT_EQ(24u, lines[1].size()) << lines[1];  // "Mon Dec 21 19:00:00 2026"
  EXPECT_EQ("", lines[2]);
  EXPECT_EQ("first of the day", lines[3].substr(10));
  EXPECT_EQ("second", lines[4].substr(10));
  // the failed copy is reported with message 16512 (whose fallback text ends in a newline)
  EXPECT_EQ("Message 16512 not found.", lines[5].substr(10));
  EXPECT_EQ("", lines[6]);
}

TEST_F(MsgLog, PrintfLogsAndForwardsAsClassI) {
  // No message service: the line is logged and the answer is -2.
  EXPECT_EQ(-2, mt_msglog_printf("value %d of %s", 42, "x"));
  std::string id = std::to_string(GetCurrentProcessId());
  std::string folder = testtmp::fresh("msglog_service");
  MsgServStandIn service("KbxLogServ" + id, "\\\\.\\pipe\\BasaltMsgServ.log" + id, folder);
  ASSERT_TRUE(service.registered());
  nt_process_set_second(20);
  nt_msgserv_set_names(service.pipe().c_str(), service.name().c_str());
  EXPECT_EQ(2, mt_msglog_printf("forwarded %s", "line"));
  // One text meets two limits: the log keeps 510 characters and adds a slash, while the event
  // carries 959 characters without a mark.
  EXPECT_EQ(1, mt_msglog_printf("%s", std::string(1000, 'q').c_str()));
  auto r = service.WaitRequests(2);
  ASSERT_EQ(2u, r.size());
  EXPECT_EQ("S|I|forwarded line", r[0]);
  EXPECT_EQ("S|I|" + std::string(959, 'q'), r[1]);
  nt_msgserv_reset();
  std::vector<std::string> lines = rtfiles::crlf_lines(rtfiles::read(log_));
  ASSERT_EQ(3u, lines.size());
  EXPECT_EQ("value 42 of x", lines[0].substr(10));
  EXPECT_EQ("forwarded line", lines[1].substr(10));
  EXPECT_EQ(std::string(510, 'q') + "/", lines[2].substr(10));
}

}  // namespace
