// Program starts (argument vectors, the command interpreter, the server's start program),
// services, the run-as-user call, audit texts, and the tape interface's archive files.
#include <gtest/gtest.h>

#include <windows.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "common/child_process.h"
#include "common/cmdrec_log.h"
#include "common/msgserv_standin.h"
#include "oslib/nt_proc.h"
#include "oslib/nt_tape.h"
#include "oslib/tempdir.h"

namespace {

// Most tests start cmdrec.exe, or a copy under another name, and compare the call's result with
// the command lines it recorded. The child finds its log through the CMDREC_LOG variable it
// inherits, so SetUp sets that before any start, and a fresh folder makes each log begin empty.
// Waits are counted in seconds whose length nt_process_set_second gives in milliseconds; tests
// that must tell a running program from an ended one choose a longer second. Environment and
// current directory belong to the whole process, and TearDown restores just the second.
class Proc : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = testtmp::fresh("proc");
    record_ = dir_ + "\\starts.txt";
    _putenv(("CMDREC_LOG=" + record_).c_str());
    _putenv("CMDREC_SLEEP=");
    nt_process_set_second(10);
    cmdrec_ = BinProgram("cmdrec.exe");
  }
  void TearDown() override { nt_process_set_second(1000); }
  std::string dir_, record_, cmdrec_;
};

TEST_F(Proc, RunArgvSucceedsOnExitCodesZeroAnd128) {
  struct Case {
    const char *exit_arg;
    int expect;
  } cases[] = {{"--exit=0", 1}, {"--exit=128", 1}, {"--exit=1", 0}, {"--exit=3", 0}};
  for (const Case &c : cases) {
    const char *argv[] = {cmdrec_.c_str(), "two words", c.exit_arg, nullptr};
    EXPECT_EQ(c.expect, nt_run_argv(argv)) << c.exit_arg;
  }
  std::vector<Start> s = starts(record_);
  ASSERT_EQ(4u, s.size());
  EXPECT_EQ("two words", s[0].args[1]);
  // A word of 300 characters is refused and a missing program cannot start. The log still holding
  // four entries shows that neither call ran the recorder.
  std::string long_word(300, 'w');
  const char *too_long[] = {cmdrec_.c_str(), long_word.c_str(), nullptr};
  EXPECT_EQ(0, nt_run_argv(too_long));
  const char *missing[] = {"C:\\no\\such\\program.exe", nullptr};
  EXPECT_EQ(0, nt_run_argv(missing));
  EXPECT_EQ(4u, starts(record_).size());
}

TEST_F(Proc, RunArgvBainitMustKeepRunningAndStartsAlwaysSucceeds) {
  // The rule depends on the program's name, so the recorder is copied under both names. They are
  // given without a folder, which is why the current directory moves to the copies.
  CopyFileA(cmdrec_.c_str(), (dir_ + "\\bainit.exe").c_str(), FALSE);
  CopyFileA(cmdrec_.c_str(), (dir_ + "\\starts.exe").c_str(), FALSE);
  char saved[MAX_PATH];
  GetCurrentDirectoryA(sizeof saved, saved);
  SetCurrentDirectoryA(dir_.c_str());
  nt_process_set_second(60);  // 30 checks: 1.8 s, ample for a program that ends at once
  // Sleeping 6 s outlasts the 1.8 s of checks, so this start counts as good. The same program
  // ending with code 0 counts as failed, while "starts" succeeds even with code 5.
  const char *running[] = {"bainit", "--sleep=6000", nullptr};
  const char *ended[] = {"bainit", "--exit=0", nullptr};
  const char *starts_prog[] = {"starts", "--exit=5", nullptr};
  int a = nt_run_argv(running);
  int b = nt_run_argv(ended);
  int c = nt_run_argv(starts_prog);
  SetCurrentDirectoryA(saved);
  EXPECT_EQ(1, a);
  EXPECT_EQ(0, b);
  EXPECT_EQ(1, c);
}

TEST_F(Proc, SpawnCommandRunsTheInterpreterLineWithBackslashes) {
  std::string cmd = cmdrec_;
  // The path goes in with forward slashes, so the start works just if they are turned into
  // backslashes. The same happens to the argument text, which the interpreter line splits at its
  // space into "c\d" and "e".
  for (char &ch : cmd)
    if (ch == '\\') ch = '/';
  HANDLE p = nt_spawn_command(("exec " + cmd).c_str(), "c/d e", -1);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(p, 10000));
  // The process handle belongs to the caller, who closes it after the wait.
  CloseHandle(p);
  std::vector<Start> s = starts(record_);
  ASSERT_EQ(1u, s.size());
  ASSERT_EQ(3u, s[0].args.size()) << s[0].line;
  EXPECT_EQ("c\\d", s[0].args[1]);
  EXPECT_EQ("e", s[0].args[2]);
  EXPECT_NE(std::string::npos, s[0].line.find("cmdrec.exe")) << s[0].line;
}

TEST_F(Proc, SpawnArgvKeepsEveryWordWhole) {
  // The words cover what quoting can break: a space, a quote, an empty word, a backslash at the
  // end or before a quote, and characters that a command interpreter would act on. All must arrive
  // unchanged, with %PATH% not expanded.
  const char *argv[] = {cmdrec_.c_str(), "a b", "q\"uote", "", "tail\\", "x\\\"y", "& | > %PATH%",
                        nullptr};
  HANDLE p = nt_spawn_argv(cmdrec_.c_str(), argv, -1);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(p, 10000));
  CloseHandle(p);
  std::vector<Start> s = starts(record_);
  ASSERT_EQ(1u, s.size());
  ASSERT_EQ(7u, s[0].args.size()) << s[0].line;
  for (int i = 1; i < 7; ++i) EXPECT_EQ(argv[i], s[0].args[i]) << i;
  EXPECT_EQ(nullptr, nt_spawn_argv("C:\\no\\such.exe", argv, -1));
  // a bare name is found along the search path
  std::string saved(4096, '\0');
  // The call returns the length without the NUL, which trims the 4,096-character buffer to the
  // real text.
  saved.resize(GetEnvironmentVariableA("PATH", &saved[0], (DWORD)saved.size()));
  SetEnvironmentVariableA("PATH", (dir_ + ";" + saved).c_str());
  CopyFileA(cmdrec_.c_str(), (dir_ + "\\alarmtool.exe").c_str(), FALSE);
  const char *bare[] = {"alarmtool.exe", "one word", nullptr};
  p = nt_spawn_argv("alarmtool.exe", bare, -1);
  // The old path is put back before the first ASSERT, since a failed one leaves the test at once.
  SetEnvironmentVariableA("PATH", saved.c_str());
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(p, 10000));
  CloseHandle(p);
  s = starts(record_);
  ASSERT_EQ(2u, s.size());
  ASSERT_EQ(2u, s[1].args.size());
  EXPECT_EQ("one word", s[1].args[1]);
}

TEST_F(Proc, StartServerRunsTheStartProgramDirectly) {
  // A space and an '&' in the folder name would split the command if it went through an
  // interpreter.
  std::string corvalis = dir_ + "\\install dir & more";
  CreateDirectoryA(corvalis.c_str(), nullptr);
  CreateDirectoryA((corvalis + "\\bin").c_str(), nullptr);
  _putenv(("CORVALISDIR=" + corvalis).c_str());
  nt_process_set_second(200);  // the 15-second wait: 3 s, ample for a program that ends at once
  EXPECT_EQ(0, nt_start_server(0));  // no start program there
  CopyFileA(cmdrec_.c_str(), (corvalis + "\\bin\\bainit.exe").c_str(), FALSE);
  // The child inherits this value and sleeps for 8 s, longer than the 3 s wait, so the server
  // counts as started.
  _putenv("CMDREC_SLEEP=8000");
  EXPECT_NE(0, nt_start_server(0));
  _putenv("CMDREC_SLEEP=");
  EXPECT_EQ(0, nt_start_server(0));  // it ends at once
  std::vector<Start> s = starts(record_);
  // The attempt without a start program recorded nothing, so just the sleeping and the ended start
  // are in the log.
  ASSERT_EQ(2u, s.size());
  EXPECT_EQ(corvalis + "\\bin\\bainit.exe", s[0].args[0]);
  ASSERT_EQ(2u, s[0].args.size());
  EXPECT_EQ("-r", s[0].args[1]);
  // An empty value removes the variable, and without an install folder the start fails.
  _putenv("CORVALISDIR=");
  EXPECT_EQ(0, nt_start_server(0));
}

TEST_F(Proc, ServicesRunningAndStarted) {
  DWORD err = 0;
  EXPECT_EQ(0, nt_service_running("KbxNoSuchService"));
  EXPECT_EQ(0, nt_start_service("KbxNoSuchService", 0, nullptr, &err));
  EXPECT_EQ((DWORD)ERROR_SERVICE_DOES_NOT_EXIST, err);
  std::string id = std::to_string(GetCurrentProcessId());
  MsgServStandIn service("KbxProcServ" + id, "\\\\.\\pipe\\KbxProcPipe" + id,
                         testtmp::fresh("proc_service"));
  ASSERT_TRUE(service.registered());
  // A service that is registered but not yet started does not count as running.
  EXPECT_EQ(0, nt_service_running(service.name().c_str()));
  const char *args[] = {"-sy"};
  EXPECT_EQ(1, nt_start_service(service.name().c_str(), 1, args, &err));
  EXPECT_EQ(0u, err);
  EXPECT_EQ(1, nt_service_running(service.name().c_str()));
  EXPECT_EQ(1, nt_start_service(service.name().c_str(), 0, nullptr, &err));  // left running
  EXPECT_EQ(0u, err);
}

TEST_F(Proc, RunAsUserNeedsAPassword) {
  // The odd value shows that a missing password is refused before any error is stored, as it is
  // still there after both calls.
  DWORD err = 12345;
  EXPECT_EQ(-1, nt_run_as_user("someone", "", "cmd /c exit 0", &err));
  EXPECT_EQ(-1, nt_run_as_user("someone", nullptr, "cmd /c exit 0", &err));
  EXPECT_EQ(12345u, err);
  // Wine's logon accepts any password but its token cannot start a process (the start
  // fails with ERROR_INVALID_HANDLE): the failure must come back with its Win32 error. Where
  // the start works, the program runs and is waited for.
  std::string line = "\"" + cmdrec_ + "\" as-user --sleep=200";
  DWORD t0 = GetTickCount();
  int rc = nt_run_as_user("someone", "secret", line.c_str(), &err);
  if (rc == 0) {
    EXPECT_EQ(0u, err);
    // The child sleeps for 200 ms; the limit of 150 leaves room for the coarse steps of
    // GetTickCount.
    EXPECT_GE(GetTickCount() - t0, 150u);
    ASSERT_EQ(1u, starts(record_).size());
  } else {
    EXPECT_EQ(-1, rc);
    EXPECT_NE(0u, err);
    EXPECT_NE(12345u, err);
  }
  EXPECT_EQ(-1, nt_run_as_user("someone", "secret", "C:\\no\\such.exe", &err));
  EXPECT_NE(0u, err);
}

TEST_F(Proc, AuditTextAndSystemMessages) {
  std::string sys;
  ASSERT_TRUE(nt_system_message_text(ERROR_ACCESS_DENIED, &sys));
  EXPECT_FALSE(sys.empty());
  // A code without a text gives false and has to leave sys as it was, since the expected audit
  // text below is built from it.
  EXPECT_FALSE(nt_system_message_text(0x7fff1234, &sys));
  char buf[512];
  EXPECT_EQ(1, nt_audit_text("bob", ERROR_ACCESS_DENIED, buf, "onspaces", sizeof buf, "P:", "FB", "S:"));
  EXPECT_EQ("P:User:bob,Command:onspaces. S:" + sys, std::string(buf));
  // The fixed words "User:", ",Command:" and ". " take 16 characters but are counted as 20. The
  // buffer must be larger than this sum: fits + 1 gives the full text, while exactly fits gives
  // the fallback.
  size_t fits = 2 + 3 + 8 + 2 + sys.size() + 20;  // the room the text needs, fixed words as 20
  EXPECT_EQ(1, nt_audit_text("bob", ERROR_ACCESS_DENIED, buf, "onspaces", (int)fits + 1, "P:", "FB", "S:"));
  EXPECT_EQ(0, strncmp(buf, "P:User:bob", 10)) << buf;
  EXPECT_EQ(1, nt_audit_text("bob", ERROR_ACCESS_DENIED, buf, "onspaces", (int)fits, "P:", "fallback text", "S:"));
  EXPECT_STREQ("fallback text", buf);
  // The fallback is cut as well: 5 bytes hold "fall" and the NUL, and the call still returns 1.
  EXPECT_EQ(1, nt_audit_text("bob", ERROR_ACCESS_DENIED, buf, "onspaces", 5, "P:", "fallback text", "S:"));
  EXPECT_STREQ("fall", buf);
  // An empty user, or a code without a system text, gives 0.
  EXPECT_EQ(0, nt_audit_text("", ERROR_ACCESS_DENIED, buf, "c", sizeof buf, "", "", ""));
  EXPECT_EQ(0, nt_audit_text("bob", 0x7fff1234, buf, "c", sizeof buf, "", "", ""));
}

TEST_F(Proc, TapeArchiveFilesAndStatusClasses) {
  std::string archive = dir_ + "\\archive.bin";
  int id = nt_tape_open(0, archive.c_str(), 32, 'w');
  ASSERT_GE(id, 0);
  EXPECT_NE(100, id);
  char block[1000];
  // The values repeat every 256 bytes, so the 600 bytes read back cover the whole range more than
  // twice.
  for (int i = 0; i < 1000; ++i) block[i] = (char)i;
  EXPECT_EQ(1000, nt_tape_write(id, block, 1000));
  EXPECT_EQ(0, nt_tape_close(0, id));
  EXPECT_EQ(-1, nt_tape_close(0, id));
  id = nt_tape_open(0, archive.c_str(), 32, 'r');
  ASSERT_GE(id, 0);
  char back[1000] = {};
  EXPECT_EQ(600, nt_tape_read(id, back, 600));
  EXPECT_EQ(0, memcmp(block, back, 600));
  EXPECT_EQ(-1, nt_tape_read(id, back, 600));  // only 400 left: the stream is closed
  EXPECT_EQ(-1, nt_tape_read(id, back, 1));
  // The short read has already closed the stream, so closing the id again fails just as a second
  // close does.
  EXPECT_EQ(-1, nt_tape_close(0, id));
  EXPECT_EQ(-1, nt_tape_open(0, (dir_ + "\\missing\\x.bin").c_str(), 32, 'r'));
  // no tape drive here: the open fails, the ids of the drive have nothing to close
  EXPECT_EQ(-1, nt_tape_open(0, "\\\\.\\TAPE0", 32, 'r'));
  EXPECT_EQ(-1, nt_tape_close(0, 100));
  EXPECT_EQ(-1, nt_tape_read(200, back, 1));
  struct {
    DWORD e;
    int cls;
  } classes[] = {{19, 1}, {21, -1}, {50, -1}, {1100, -1}, {1109, -1}, {1110, 0}, {1112, -1}, {5, 0}};
  // Of the codes listed, just 19 gives 1; 1110 and 5 give 0, and the others give -1.
  for (auto &c : classes) EXPECT_EQ(c.cls, nt_tape_status(c.e)) << c.e;
}

}  // namespace
