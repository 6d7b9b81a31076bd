// Abort and assertion reports without a runtime, in child processes: the report's lines in
// the message log, the abort's alarm detail and message 16501, exit code 1; hex dumps,
// af files readable by their owner only, dump settings and the symbol loader.
#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "belib/mtafreport.h"
#include "belib/mtdumpopts.h"
#include "belib/mtsymbols.h"
#include "belib/mtnotify.h"
#include "belib/mtaffinity.h"
#include "belib/mtrt.h"
#include "belib/mtexec.h"
#include "belib/mtmsglog.h"
#include "servermem/shm_attach.h"
#include "servermem/shm_dump.h"
#include "servermem/shm_layout.h"
#include "common/child_process.h"
#include "oslib/nt_msgserv.h"
#include "oslib/tempdir.h"
#include "runtime_files.h"

namespace {

// Cuts the ten characters of "hh:mm:ss  " from each line so that tests can compare whole texts. A
// line without a stamp keeps its text behind "UNSTAMPED:", which makes such a comparison fail
// visibly. A log that doesn't exist reads as empty text and gives an empty list, so callers check
// the size before they index.
std::vector<std::string> log_texts(const std::string &path) {
  std::vector<std::string> out;
  // The catalogues' fallback texts end with a newline, which the log writes as an empty
  // line end of its own; those empty pieces are skipped.
  for (const std::string &l : rtfiles::crlf_lines(rtfiles::read(path)))
    if (!l.empty()) out.push_back(rtfiles::stamped(l) ? l.substr(10) : "UNSTAMPED:" + l);
  return out;
}

// The probe's exit code tells how far it got: 1 is the abort's own, 3 would mean that mt_abort
// returned, 2 that the arguments weren't understood, and -1 that the child didn't start or ran
// over 20 seconds.
TEST(Abort, AbortLogsTheReasonAndMessage16501AndExitsWithOne) {
  std::string dir = testtmp::fresh("abort");
  std::string log = dir + "\\basalt.log";
  EXPECT_EQ(1, rtfiles::run("\"" + BinProgram("abortprobe.exe") + "\" \"" + log +
                            "\" abort \"pool check failed\""));
  std::vector<std::string> lines = log_texts(log);
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ("pool check failed", lines[0]);       // the alarm's detail
  EXPECT_EQ("Message 16501 not found.", lines[1]);  // the catalogue's fallback text
}

TEST(Abort, ReportWritesItsFiveLinesOnlyToTheLogAndReturns) {
  std::string dir = testtmp::fresh("report");
  std::string log = dir + "\\basalt.log";
  // The probe returns 7 only after af_report has come back, so this code proves that the report
  // doesn't end the process.
  EXPECT_EQ(7, rtfiles::run("\"" + BinProgram("abortprobe.exe") + "\" \"" + log + "\" report"));
  std::vector<std::string> lines = log_texts(log);
  ASSERT_EQ(5u, lines.size());
  // The five lines are consecutive messages in order, 19368 for i = 0 up to 19372 for i = 4.
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ("Message " + std::to_string(19368 + i) + " not found.", lines[i]);
  // A second child writes to the same log. Ten lines afterwards show that a new process appends to
  // the file and doesn't start it afresh.
  EXPECT_EQ(7, rtfiles::run("\"" + BinProgram("abortprobe.exe") + "\" \"" + log + "\" report"));
  EXPECT_EQ(10u, log_texts(log).size());
  // no af file appears beside the log
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((dir + "\\af.*").c_str(), &fd);
  EXPECT_EQ(INVALID_HANDLE_VALUE, h);
  if (h != INVALID_HANDLE_VALUE) FindClose(h);
}

TEST(Abort, ReportThenAbortExitsWithOne) {
  std::string dir = testtmp::fresh("report_abort");
  std::string log = dir + "\\basalt.log";
  EXPECT_EQ(1, rtfiles::run("\"" + BinProgram("abortprobe.exe") + "\" \"" + log +
                            "\" report-abort \"after the report\""));
  std::vector<std::string> lines = log_texts(log);
  // Five lines of the report, then the two of the abort: index 5 is the reason and index 6 the
  // closing message.
  ASSERT_EQ(7u, lines.size());
  EXPECT_EQ("after the report", lines[5]);
}

TEST(Abort, AssertionEndsTheProcessThroughTheAbortWithItsLine) {
  std::string dir = testtmp::fresh("assert");
  std::string log = dir + "\\basalt.log";
  EXPECT_EQ(1, rtfiles::run("\"" + BinProgram("abortprobe.exe") + "\" \"" + log + "\" assert"));
  std::vector<std::string> lines = log_texts(log);
  ASSERT_EQ(2u, lines.size());
  // A find result of 0 means that the line begins with this text. Thread -1 stands for a caller
  // that is no runtime thread. The process id that follows differs from run to run, so the line is
  // checked in two pieces around it.
  EXPECT_EQ(0u, lines[0].find("mtshpool.c, line 120, thread -1, proc id ")) << lines[0];
  EXPECT_NE(std::string::npos, lines[0].find(", broken invariant.")) << lines[0];
  EXPECT_EQ("Message 16501 not found.", lines[1]);
}

// With a started runtime the failing thread is a runtime thread: its id is in the assertion
// line and its report goes to its af file with its stack; the exit callbacks run.
TEST(Abort, AssertionAndAbortOfAStartedRuntimeWriteTheirReports) {
  for (const char *mode : {"assert", "abort"}) {
    SCOPED_TRACE(mode);
    std::string dir = testtmp::fresh(std::string("started_") + mode);
    std::string log = dir + "\\basalt.log";
    // The child registers this file with its exit callbacks. It is created here first, because its
    // absence after the run is the evidence that the callbacks ran.
    std::string marker = dir + "\\callback-removes-me";
    FILE *f = fopen(marker.c_str(), "w");
    fclose(f);
    // Besides 1, the probe can return 4 to 7 when a step of starting the runtime fails, and 3 when
    // the join on the failing thread returns.
    EXPECT_EQ(1, rtfiles::run("\"" + BinProgram("abortprobe.exe") + "\" \"" + log + "\" started " + mode +
                              " \"" + marker + "\""));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(marker.c_str())) << "exit callbacks ran";
    std::vector<std::string> lines = log_texts(log);
    // Lines are counted from the end of the log, so whatever the runtime logs before the failure
    // doesn't matter here.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ("Message 16501 not found.", lines.back());
    // In this mode the thread calls mt_abort without af_report, so there is no report or af file
    // to look for and the rest of the loop body is skipped.
    if (strcmp(mode, "abort") == 0) {
      EXPECT_EQ("abort from a runtime thread", lines[lines.size() - 2]);
      continue;
    }
    // The report's five lines, then the assertion line.
    const std::string &line = lines[lines.size() - 2];
    EXPECT_EQ("Message 19372 not found.", lines[lines.size() - 3]);
    int tid = 0;
    // The id is chosen in the child and can't be known in advance. It is read from the assertion
    // line and then looked for in the af file, which ties both outputs to the same thread.
    EXPECT_EQ(1, sscanf(line.c_str(), "mtshpool.c, line 120, thread %d,", &tid)) << line;
    EXPECT_GT(tid, 1) << "a runtime thread other than the main thread";
    WIN32_FIND_DATAA fd;
    // The af file's name ends in an id made in the child, so it is found by pattern in a directory
    // that belongs to this pass alone.
    HANDLE h = FindFirstFileA((dir + "\\af.*").c_str(), &fd);
    ASSERT_NE(INVALID_HANDLE_VALUE, h) << "the report's af file";
    FindClose(h);
    std::string af = rtfiles::read(dir + "\\" + fd.cFileName);
    EXPECT_NE(std::string::npos, af.find("Stack for thread: " + std::to_string(tid) + " failing")) << af;
    EXPECT_NE(std::string::npos, af.find("End of assertion failure 1")) << af;
  }
}

// The order of the log lines is the proof. The first abort logs its reason and waits for the alarm
// program; after 300 ms a second thread calls mt_abort, gets control back and logs that. Message
// 16501 follows only when the wait is over. Had the second call blocked, its line could not stand
// between the other two.
TEST(Abort, SecondAbortReturnsAtOnceWhileTheFirstWaitsForTheAlarmProgram) {
  std::string dir = testtmp::fresh("double_abort");
  std::string log = dir + "\\basalt.log";
  std::string program = dir + "\\alarmprog.exe";
  ASSERT_TRUE(CopyFileA(BinProgram("cmdrec.exe").c_str(), program.c_str(), FALSE));
  std::string record = dir + "\\starts.txt";
  // Set in this process because the probe inherits its environment, and the program it starts
  // inherits it in turn. The sleep has to outlast the 300 ms that the probe's second thread waits
  // before it aborts.
  SetEnvironmentVariableA("CMDREC_LOG", record.c_str());
  SetEnvironmentVariableA("CMDREC_SLEEP", "1500");
  int code = rtfiles::run("\"" + BinProgram("abortprobe.exe") + "\" \"" + log + "\" double \"" +
                          program + "\"");
  // Cleared before the first check, since a failing ASSERT leaves the test at once and would
  // otherwise hand these settings to later tests.
  SetEnvironmentVariableA("CMDREC_SLEEP", nullptr);
  SetEnvironmentVariableA("CMDREC_LOG", nullptr);
  EXPECT_EQ(1, code);
  std::vector<std::string> lines = log_texts(log);
  ASSERT_EQ(3u, lines.size());
  EXPECT_EQ("first abort", lines[0]);
  EXPECT_EQ("second abort returned", lines[1]);  // while the alarm program still ran
  EXPECT_EQ("Message 16501 not found.", lines[2]);
  std::string starts = rtfiles::read(record);
  // The recorded arguments carry the first abort's reason as the fourth one.
  EXPECT_NE(std::string::npos, starts.find("arg 1 5\narg 2 6\narg 3 Internal Subsystem failure: 'MT'\narg 4 first abort\n")) << starts;
}

TEST(Abort, GcoreCommandIsRunAndLogged) {
  std::string dir = testtmp::fresh("gcore");
  std::string log = dir + "\\basalt.log";
  SetEnvironmentVariableA("GCORE", "1");
  SetEnvironmentVariableA("DUMPDIR", dir.c_str());
  int code = rtfiles::run("\"" + BinProgram("abortprobe.exe") + "\" \"" + log + "\" abort gone");
  SetEnvironmentVariableA("GCORE", nullptr);
  SetEnvironmentVariableA("DUMPDIR", nullptr);
  EXPECT_EQ(1, code);
  std::vector<std::string> lines = log_texts(log);
  ASSERT_EQ(3u, lines.size());
  int id = 0;
  // The id belongs to the child, so it is taken from the line itself. The whole line is then
  // rebuilt from it and compared, which also checks that the same id appears in all its places.
  EXPECT_EQ(1, sscanf(lines[2].c_str(), "gcore %d;", &id)) << lines[2];
  EXPECT_EQ("gcore " + std::to_string(id) + "; mv core." + std::to_string(id) + " " + dir +
                "/core." + std::to_string(id) + ".ABORT",
            lines[2]);
}

// Declared ahead of its definition further down because the next test already needs it.
std::string others_admitted(const char *path);

// DUMPSHMEM: a started runtime's abort writes the server's memory to
// "<DUMPDIR>/shmem.<thread id>.ABORT" and logs 16503; without a runtime no dump is tried.
TEST(Abort, SharedMemoryDumpIsWrittenByAStartedRuntimesAbortOnly) {
  SetEnvironmentVariableA("DUMPSHMEM", "1");
  for (bool runtime : {true, false}) {
    SCOPED_TRACE(runtime ? "started" : "no runtime");
    std::string dir = testtmp::fresh(runtime ? "dumpshm_started" : "dumpshm_plain");
    std::string log = dir + "\\basalt.log";
    // Each pass points the dump at its own fresh directory, so the dump of the started runtime
    // can't be mistaken for one of the pass without a runtime.
    SetEnvironmentVariableA("DUMPDIR", dir.c_str());
    std::string marker = dir + "\\marker";
    fclose(fopen(marker.c_str(), "w"));
    EXPECT_EQ(1, rtfiles::run("\"" + BinProgram("abortprobe.exe") + "\" \"" + log + "\" " +
                              (runtime ? "started abort \"" + marker + "\"" : std::string("abort gone"))));
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((dir + "\\shmem.*.ABORT").c_str(), &fd);
    std::vector<std::string> lines = log_texts(log);
    if (!runtime) {
      EXPECT_EQ(INVALID_HANDLE_VALUE, h);
      if (h != INVALID_HANDLE_VALUE) FindClose(h);
      ASSERT_EQ(2u, lines.size());
      EXPECT_EQ("Message 16501 not found.", lines[1]);
      continue;
    }
    ASSERT_NE(INVALID_HANDLE_VALUE, h) << "the abort's dump";
    FindClose(h);
    std::string path = dir + "\\" + fd.cFileName;
    std::string image = rtfiles::read(path);
    // The probe creates its first segment with 1 << 20 bytes, so a complete dump can't be smaller
    // than that.
    EXPECT_GE(image.size(), 1u << 20) << "the server's first segment, whole";
    EXPECT_EQ(0u, image.size() % 65536);
    EXPECT_EQ("", others_admitted(path.c_str()));
    ASSERT_GE(lines.size(), 2u);
    // The dump's message comes after the abort's closing one, so 16501 is second to last here,
    // while it is the last line of an abort without a dump.
    EXPECT_EQ("Message 16501 not found.", lines[lines.size() - 2]);
    EXPECT_EQ("Message 16503 not found.", lines.back());
  }
  SetEnvironmentVariableA("DUMPDIR", nullptr);
  SetEnvironmentVariableA("DUMPSHMEM", nullptr);
}

// Prints the bytes at p as if they lay at address shown, so the expected texts don't depend on
// where a buffer happens to be. The file is opened in binary mode to keep each "\n" as it is
// written; text mode would turn it into "\r\n".
std::string hex_dump(const void *p, uintptr_t shown, uint32_t n) {
  std::string path = testtmp::fresh("hexdump") + "\\dump.txt";
  FILE *f = fopen(path.c_str(), "wb");
  af_hex_dump(f, p, shown, n);
  fclose(f);
  return rtfiles::read(path);
}

TEST(Abort, NotifyingVirtualProcessorsAndReapingChildrenReturnAtOnce) {
  // The tick count is unsigned, so the difference below stays right even if the counter wraps to 0
  // between the two readings.
  DWORD t0 = GetTickCount();
  mt_notify_vps(1, 0);
  mt_notify_vps(2, 0);
  mt_reap_children();
  EXPECT_LT(GetTickCount() - t0, 500u);
}

TEST(AfReport, LockedReportUsesMessage19374AndRestoresTheOptions) {
  std::string dir = testtmp::fresh("report_locked");
  std::string log = dir + "\\basalt.log";
  mt_setmsgfile(log.c_str());
  // A value other than the default 0, so that options which were changed for the locked report and
  // not put back would show below.
  mt_set_dump_options(0x21, 1, dir.c_str());
  af_report_locked("pool", "detail", "context", 0, 0);
  EXPECT_EQ(0x21u, mt_dump_options());
  mt_setmsgfile(nullptr);
  std::vector<std::string> lines = log_texts(log);
  ASSERT_GE(lines.size(), 5u);
  // Counting back five from the end finds the report's first line even if setting the dump options
  // has logged something before it.
  EXPECT_EQ("Message 19368 not found.", lines[lines.size() - 5]);
}

TEST(Abort, AffinityRangeIsCheckedAgainstTheProcessorsPresent) {
  rtfiles::private_msgserv("affinity");
  std::string dir = testtmp::fresh("affinity");
  std::string log = dir + "\\basalt.log";
  mt_setmsgfile(log.c_str());
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  int n = (int)si.dwNumberOfProcessors;
  // A range is accepted when it starts at 0 or above and ends within the n processors. With n = 8,
  // the ranges (0, 9), (8, 1) and (-1, 1) are refused, and (7, 1), the last processor alone, is
  // the highest start that passes.
  EXPECT_EQ(-1, mt_set_affinity(0, n + 1));
  EXPECT_EQ(-1, mt_set_affinity(n, 1));
  EXPECT_EQ(-1, mt_set_affinity(-1, 1));
  // A refused range must leave the option unset, so this is checked before the first call that
  // succeeds.
  EXPECT_EQ(0u, mt_process_options & MT_OPT_AFFINITY);
  EXPECT_EQ(0, mt_set_affinity(n - 1, 1));
  EXPECT_NE(0u, mt_process_options & MT_OPT_AFFINITY);
  int first, count;
  mt_affinity_range(&first, &count);
  EXPECT_EQ(n - 1, first);
  EXPECT_EQ(1, count);
  // The affinity and its option hold for the whole test process, so they are undone here for the
  // tests that follow.
  mt_affinity_all();
  EXPECT_EQ(0, mt_set_options(~(unsigned)MT_OPT_AFFINITY));
  mt_setmsgfile(nullptr);
  std::vector<std::string> lines = log_texts(log);
  // One line for each of the three refused ranges; the accepted call adds none.
  ASSERT_EQ(3u, lines.size());
  for (const std::string &l : lines) EXPECT_EQ("Message 16557 not found.", l);
}

TEST(AfReport, HexDumpLinesAndRepeatedLines) {
  // A line covers 16 bytes. The 64 zero bytes make four equal lines: the first is printed and the
  // other three shrink to one starred line that carries the address of the first repeat, 0x1010.
  unsigned char zero[64] = {};
  EXPECT_EQ(
      "00001000: 00000000 00000000 00000000 00000000   ........ ........ \n"
      "00001010  *\n",
      hex_dump(zero, 0x1000, 64));
  // Only 18 of the array's 19 bytes are dumped, leaving out the closing null. The last line then
  // holds two bytes: its hex part is padded to keep the text column in place, and the unprintable
  // bytes show as dots.
  const char text[] = "ABCDEFGHIJKLMNOP\x01\x02";
  EXPECT_EQ(
      "00000000: 41424344 45464748 494a4b4c 4d4e4f50   ABCDEFGH IJKLMNOP \n"
      "00000010: 0102                                  ..\n",
      hex_dump(text, 0, 18));
  unsigned char runs[80] = {};
  // Offset 70 is 0x46, the seventh byte of the line at 0x40. The equal lines at 0x10, 0x20 and
  // 0x30 fold into one star, and the differing line is printed in full again.
  runs[70] = 0x7e;
  EXPECT_EQ(
      "00000000: 00000000 00000000 00000000 00000000   ........ ........ \n"
      "00000010  *\n"
      "00000040: 00000000 00007e00 00000000 00000000   ......~. ........ \n",
      hex_dump(runs, 0, 80));
}

// The SIDs other than the process user and LocalSystem that the file's access list admits.
std::string others_admitted(const char *path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoA(path, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            &dacl, nullptr, &sd) != ERROR_SUCCESS)
    return "no security information";
  // On Windows a missing access list means that everyone has full access. It is reported as text,
  // so that a caller expecting "" fails.
  if (!dacl) return "no access list";
  HANDLE token;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  // The TOKEN_USER structure is followed by the SID it points to, so the buffer has to be larger
  // than the structure itself.
  char info[512];
  DWORD got;
  GetTokenInformation(token, TokenUser, info, sizeof info, &got);
  CloseHandle(token);
  std::string others;
  bool user_found = false;
  for (int i = 0; i < dacl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE *a;
    GetAce(dacl, i, (void **)&a);
    // Entries of other types, such as denials, don't count as admitting anyone here.
    if (a->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    char *str = nullptr;
    ConvertSidToStringSidA(&a->SidStart, &str);
    if (EqualSid(((TOKEN_USER *)info)->User.Sid, &a->SidStart)) user_found = true;
    else if (std::string(str) != "S-1-5-18") others += std::string(str) + " ";
    LocalFree(str);
  }
  // The access list lies inside this descriptor, so it may be released only after the loop has
  // finished with the entries.
  LocalFree(sd);
  // An empty result needs both conditions: the process user is on the list and nobody else but
  // LocalSystem is. A list without the user never gives "".
  return user_found ? others : "owner missing " + others;
}

TEST(AfReport, AfFileIsReadableByItsOwnerOnly) {
  std::string dir = testtmp::fresh("affile");
  mt_set_dump_options(0, 1, dir.c_str());
  char path[128];
  af_file_path(path);
  char expect[128];
  snprintf(expect, sizeof expect, "%s/af.%x", dir.c_str(), (unsigned)af_id());
  EXPECT_STREQ(expect, path);
  // The upper 16 bits of the id hold the runtime thread's number, which is 0 for a caller that
  // isn't one.
  EXPECT_EQ(0u, af_id() >> 16);  // no runtime thread
  FILE *f = af_open();
  ASSERT_NE(stderr, f);
  af_log_line("first line");
  af_log_format("%ld and %ld", 3, 4);
  unsigned char block[4] = {1, 2, 3, 4};
  af_log_block("the block", block, 4);
  af_close();
  std::string text = rtfiles::read(path);
  EXPECT_NE(std::string::npos, text.find("  first line\r\n")) << text;
  EXPECT_NE(std::string::npos, text.find("  3 and 4\r\n")) << text;
  // The search starts at the colon because the address printed before it changes from run to run.
  EXPECT_NE(std::string::npos, text.find(": 01020304                              ....")) << text;

  // The file admits the process user and no one else (Wine also lists LocalSystem, which
  // it grants every file); a file made the ordinary way admits others as well.
  EXPECT_EQ("", others_admitted(path));
  std::string plain = dir + "\\plain.txt";
  testtmp::write_file(plain, "x");
  EXPECT_NE("", others_admitted(plain.c_str()));
  // without an open af file the line calls do nothing
  af_log_line("nowhere");
  EXPECT_EQ(text, rtfiles::read(path));
}

TEST(AfReport, SharedMemoryDumpHoldsTheSegmentsInRingOrderForItsOwnerOnly) {
  std::string dir = testtmp::fresh("dumpshm");
  std::string id = std::to_string(GetCurrentProcessId());
  nt_msgserv_set_names(("\\\\.\\pipe\\BasaltMsgServ.dump" + id).c_str(), ("KbxNone" + id).c_str());
  mt_setmsgfile((dir + "\\basalt.log").c_str());
  std::string path = dir + "\\shmem.dump";
  // Has to come before shm_set_process_cb below, while the process has no server memory to dump.
  EXPECT_EQ(1, mt_dump_shmem(path.c_str()));  // no server memory attached
  // Two segments of 64 KB and 20 KB linked in a ring, each starting with its header.
  std::vector<unsigned char> a(65536), b(20480);
  // Each segment gets its own byte pattern, so a swapped, repeated or shortened segment changes
  // the image. The patterns go in before the headers, which lie at the start of the same buffers
  // and would be overwritten otherwise.
  for (size_t i = 0; i < a.size(); ++i) a[i] = (unsigned char)(i * 7);
  for (size_t i = 0; i < b.size(); ++i) b[i] = (unsigned char)(i * 13 + 1);
  seg_t *sa = (seg_t *)a.data(), *sb = (seg_t *)b.data();
  sa->size = (uint32_t)a.size();
  sb->size = (uint32_t)b.size();
  // The ring closes on itself: the second segment leads back to the head, where a walk over the
  // segments has to stop.
  sa->next = sb;
  sb->next = sa;
  shmcb cb = {};
  cb.ring_head = sa;
  shm_set_process_cb(&cb);
  int rc = mt_dump_shmem(path.c_str());
  EXPECT_EQ(1, mt_dump_shmem((dir + "\\missing\\x.dump").c_str()));
  // The control block and both segments are locals of this test, so the process must stop pointing
  // to them before they go away.
  shm_set_process_cb(nullptr);
  EXPECT_EQ(0, rc);
  std::string image = rtfiles::read(path);
  // Copied after the headers were filled in, so the expected image contains them too: 65536 bytes
  // of the first segment followed by 20480 of the second.
  std::string expect(a.begin(), a.end());
  expect.append(b.begin(), b.end());
  // Compared inside EXPECT_TRUE so that a failure prints the image's size and not some 84 KB of
  // binary data.
  EXPECT_TRUE(image == expect) << image.size();
  EXPECT_EQ("", others_admitted(path.c_str()));
  std::vector<std::string> lines = log_texts(dir + "\\basalt.log");
  // The three dump calls of this test leave two lines in the log, and the first of them must be
  // 16504.
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ("Message 16504 not found.", lines[0]);
  mt_setmsgfile(nullptr);
}

TEST(AfReport, RuntimeThreadReportGoesToItsAfFileAndDumpsWithinTheLimit) {
  rtfiles::private_msgserv("afrt");
  std::string dir = testtmp::fresh("af_runtime");
  mt_setmsgfile((dir + "\\basalt.log").c_str());
  // A hand-built control block and thread record, and one segment of server memory.
  alignas(8) static unsigned char cb[MTCB_SIZE];
  alignas(8) static unsigned char tcb[256];
  // Both buffers are static and keep their content between calls, so they are cleared for the case
  // that the test is repeated in one process.
  memset(cb, 0, sizeof cb);
  memset(tcb, 0, sizeof tcb);
  time_t now = time(nullptr);
  *(unsigned short *)(cb + MTCB_MSGLOG_DAY) = (unsigned short)localtime(&now)->tm_yday;
  *(unsigned *)(cb + MTCB_CLOCK) = 0x12345;
  *(int *)(tcb + TCB_ID) = 5;
  *(const char **)(tcb + TCB_NAME) = "worker";
  std::vector<unsigned char> segment(65536, 0x5a);
  ((seg_t *)segment.data())->size = 65536;
  ((seg_t *)segment.data())->next = (seg_t *)segment.data();
  shmcb shm = {};
  shm.ring_head = (seg_t *)segment.data();
  shm_set_process_cb(&shm);
  // The second argument limits the dumps to one, while two reports are made below.
  mt_set_dump_options(0x1, 1, dir.c_str());
  mt_mtcb = cb;
  mt_started = 1;
  mt_thread_places().tcb = tcb;
  char text[160];
  af_thread_text(text, 0xbeef, 3);
  uint32_t id = af_id();
  af_report("first", "detail", "context", 0, 0);
  // The options are split between the control block and a process variable, so both are combined.
  // This has to happen while the block is still in use, and so do the two reads from the thread
  // record below.
  unsigned options_after = *(unsigned *)(cb + MTCB_OPTIONS) | mt_process_options;
  af_report("second", "detail", "context", 0, 0);
  FILE *left = *(FILE **)(tcb + TCB_AF_STREAM);
  unsigned short reports = *(unsigned short *)(tcb + TCB_AF_COUNT);
  // The thread record, control block and segment are withdrawn before the checks, so that the code
  // under test no longer sees the hand-built runtime.
  mt_thread_places().tcb = nullptr;
  mt_started = 0;
  mt_mtcb = nullptr;
  shm_set_process_cb(nullptr);
  mt_setmsgfile(nullptr);
  mt_set_dump_defaults();

  EXPECT_STREQ("Thread(5, worker, beef, 3)", text);
  // Thread 5 goes into the upper half and the low 16 bits of the clock into the lower: 0x12345
  // gives 0x2345, so the id is 0x52345.
  EXPECT_EQ((5u << 16) | 0x2345u, id);
  EXPECT_EQ(2, reports);
  // A null stream in the thread record shows that the report closed its af file. The second report
  // therefore opened it again, and both endings are still found in the one file below.
  EXPECT_EQ(nullptr, left);
  EXPECT_EQ(0u, options_after & MT_OPT_PARK) << "ready threads left parked";
  char hex[16];
  snprintf(hex, sizeof hex, "%x", (unsigned)id);
  std::string af = rtfiles::read(dir + "/af." + hex);
  EXPECT_NE(std::string::npos, af.find("End of assertion failure 1 ")) << af;
  EXPECT_NE(std::string::npos, af.find("End of assertion failure 2 ")) << af;
  EXPECT_EQ("", others_admitted((dir + "/af." + hex).c_str()));
  // The number of the report ends the dump's name. With the limit of 1, the first report leaves a
  // file and the second must not.
  std::string dump1 = dir + "/shmem." + hex + ".1", dump2 = dir + "/shmem." + hex + ".2";
  EXPECT_EQ(65536u, rtfiles::read(dump1).size());
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(dump2.c_str()));
  // (the dump settings also tried to load a symbol file, which logged its own line)
  int report_lines = 0;
  // The first 11 characters, "Message 193", fit 19368 to 19372 but not the symbol loader's 355xx
  // messages. Two reports of five lines make 10.
  for (const std::string &l : log_texts(dir + "\\basalt.log"))
    report_lines += l.compare(0, 11, "Message 193") == 0;
  EXPECT_EQ(10, report_lines);
}

TEST(AfReport, SymbolFileLoadsOrIsRefusedWithTheTableEmpty) {
  std::string dir = testtmp::fresh("symbols");
  std::string log = dir + "\\basalt.log";
  std::string id = std::to_string(GetCurrentProcessId());
  nt_msgserv_set_names(("\\\\.\\pipe\\BasaltMsgServ.sym" + id).c_str(), ("KbxNone" + id).c_str());
  mt_setmsgfile(log.c_str());
  SetEnvironmentVariableA("CORVALISDIR", dir.c_str());
  // The C runtime keeps its own copy of the environment for getenv, which SetEnvironmentVariableA
  // doesn't update, so the variable is set both ways.
  _putenv(("CORVALISDIR=" + dir).c_str());
  // The first line of a symbol file starts with the number of entries. Refusals fall into three
  // groups: text that can't be read gives 35537; entries that don't fit the first line give 35538,
  // be they too few, too many or, as with "2 8", names of nine letters in all against an 8;
  // falling addresses give 35539. A message of 0 means that nothing is logged.
  struct Case {
    const char *content;
    int result, count, message;
  } cases[] = {
      {" 3 20\n 0x1000 alpha\n 0x2000 beta\n 0x3000 gamma\n", 0, 3, 0},
      {"three\n", -1, 0, 35537},
      {" 2 20\n 0x1000 alpha\n nonsense\n", -1, 0, 35537},
      {" 2 8\n 0x1000 alpha\n 0x2000 beta\n", -1, 0, 35538},
      {" 2 20\n 0x2000 alpha\n 0x1000 beta\n", -1, 0, 35539},
      {" 3 20\n 0x1000 alpha\n 0x2000 beta\n", -1, 0, 35538},
      {" 1 20\n 0x1000 alpha\n 0x2000 beta\n", -1, 0, 35538},
  };
  for (const Case &c : cases) {
    testtmp::write_file(dir + "\\etc\\sym.out", c.content);
    // The log is removed before each load, so the lines counted below belong to this case alone.
    DeleteFileA(log.c_str());
    EXPECT_EQ(c.result, mt_symbols_load("sym.out")) << c.content;
    // The first case leaves three symbols loaded, so the 0 after the next one shows that a refused
    // file also empties the table.
    EXPECT_EQ(c.count, mt_symbol_count()) << c.content;
    std::vector<std::string> lines = log_texts(log);
    if (c.message) {
      ASSERT_EQ(1u, lines.size()) << c.content;
      EXPECT_EQ("Message " + std::to_string(c.message) + " not found.", lines[0]);
    } else {
      EXPECT_EQ(0u, lines.size());
    }
  }
  // The last case was refused and left no symbols, so a good file is loaded again for the lookups.
  testtmp::write_file(dir + "\\etc\\sym.out", cases[0].content);
  ASSERT_EQ(0, mt_symbols_load("sym.out"));
  // A lookup gives the nearest symbol at or below the address: 0x2abc lies between beta at 0x2000
  // and gamma at 0x3000. An address below the first symbol, like 0x0fff, has no name.
  EXPECT_STREQ("beta", mt_symbol_name(0x2abc));
  EXPECT_EQ(nullptr, mt_symbol_name(0x0fff));
  EXPECT_EQ(-1, mt_symbols_load("missing.out"));
  mt_set_dump_defaults();
  EXPECT_EQ(0u, mt_dump_options());
  EXPECT_EQ(1, mt_dump_limit());
  EXPECT_STREQ("/tmp", mt_dump_directory());
  mt_setmsgfile(nullptr);
}

}  // namespace
