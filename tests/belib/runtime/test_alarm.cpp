// Event alarms without a started runtime: the installation's alarm program and the
// configured one (both the cmdrec stand-in) with the words they were started with, texts
// holding quotes and command separators, severities, the severity-5 rule, unknown classes,
// no server memory, and the message-service event.
#include <gtest/gtest.h>

#include <windows.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "belib/mtalarm.h"
#include "belib/mtmsglog.h"
#include "common/child_process.h"
#include "common/cmdrec_log.h"
#include "common/msgserv_standin.h"
#include "oslib/nt_msgserv.h"
#include "oslib/nt_proc.h"
#include "oslib/tempdir.h"
#include "runtime_files.h"

namespace {

// Polls the record until n starts are there or ten seconds pass, then reads it once more after a
// pause. The result can hold fewer than n starts after a timeout, or more if surplus ones arrived,
// so callers compare its size themselves.
std::vector<Start> wait_starts(const std::string &path, size_t n) {
  DWORD t0 = GetTickCount();
  std::vector<Start> s;
  while ((s = starts(path)).size() < n && GetTickCount() - t0 < 10000) Sleep(20);
  Sleep(100);  // anything more that would arrive
  return starts(path);
}

// ctx points at the fixture's blocks_ counter: up one here, down one in test_release. TearDown
// expects zero, so a block that an alarm takes and does not give back fails the test that raised
// it.
void *test_alloc(size_t n, void *ctx) {
  ++*(int *)ctx;
  return malloc(n);
}
void test_release(void *p, void *ctx) {
  --*(int *)ctx;
  free(p);
}

class Alarm : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = testtmp::fresh("alarm");
    CreateDirectoryA((dir_ + "\\bin").c_str(), nullptr);
    ASSERT_TRUE(CopyFileA(BinProgram("cmdrec.exe").c_str(), (dir_ + "\\bin\\cvlsalrm.exe").c_str(), FALSE));
    // The blank in this name is deliberate: the configured program's path must still arrive as one
    // word, args[0].
    program_ = dir_ + "\\bin\\alarm prog.exe";
    ASSERT_TRUE(CopyFileA(BinProgram("cmdrec.exe").c_str(), program_.c_str(), FALSE));
    record_ = dir_ + "\\starts.txt";
    // Child processes inherit both variables, so they must be set before an alarm starts a
    // program. The tests find the installation's program under this folder's bin and read the
    // starts back from record_.
    _putenv(("CORVALISDIR=" + dir_).c_str());
    _putenv(("CMDREC_LOG=" + record_).c_str());
    log_ = dir_ + "\\basalt.log";
    mt_setmsgfile(log_.c_str());
    std::string id = std::to_string(GetCurrentProcessId());
    // The process id makes these names particular to this run, so alarms do not end up at a
    // message service that happens to be running on the machine.
    nt_msgserv_set_names(("\\\\.\\pipe\\BasaltMsgServ.alarm" + id).c_str(), ("KbxNone" + id).c_str());
    blocks_ = 0;
    memory_ = {test_alloc, test_release, &blocks_, "/dev/tape"};
    alarm_set_server_memory(&memory_);
    init_alarm(nullptr, 0, 0, 0, 0);
  }
  void TearDown() override {
    // The alarm code is handed a pointer to memory_, a member of this fixture, so it is detached
    // before the fixture goes away.
    alarm_set_server_memory(nullptr);
    init_alarm(nullptr, 0, 0, 0, 0);
    mt_setmsgfile(nullptr);
    EXPECT_EQ(0, blocks_);
  }
  // Strips the ten-character stamp from each line. substr throws on a line shorter than that, so
  // this fits only logs in which every line is stamped.
  std::vector<std::string> log_texts() {
    std::vector<std::string> out;
    for (const std::string &l : rtfiles::crlf_lines(rtfiles::read(log_))) out.push_back(l.substr(10));
    return out;
  }
  std::string dir_, program_, record_, log_;
  int blocks_;
  alarm_server_memory memory_;
};

TEST_F(Alarm, EveryClassStartsTheInstallationProgramWithItsFormattedText) {
  int classes = 0;
  for (const alarm_class *r = alarm_table(); r->msgno != -1 && r->cls > 0; ++r) {
    // The argument travels as an intptr_t that is either a string pointer or a number. The row's
    // text decides which: giving 17 to a %s row would make the formatter read from address 17.
    bool str = alarm_text_takes_string(r->text);
    raise_alarm(r->cls, str ? (intptr_t) "obj" : 17, 0, "the detail", nullptr, 0);
    ++classes;
  }
  EXPECT_EQ(25, classes);
  // The programs run independently and may record themselves in any order, so the texts are filed
  // by class number instead of being compared by position.
  std::vector<Start> s = wait_starts(record_, 25);
  ASSERT_EQ(25u, s.size());
  std::vector<std::string> seen(26);
  for (const Start &st : s) {
    // Five words are the program, severity, class, text and detail. The null reference adds no
    // sixth word.
    ASSERT_EQ(5u, st.args.size()) << st.line;
    EXPECT_EQ(dir_ + "\\bin\\cvlsalrm.exe", st.args[0]);
    EXPECT_EQ("0", st.args[1]);
    int cls = atoi(st.args[2].c_str());
    // Guards the index below: seen has 26 entries, so classes 1 to 25 can be used directly.
    ASSERT_TRUE(cls >= 1 && cls <= 25);
    seen[cls] = st.args[3];
    EXPECT_EQ("the detail", st.args[4]);
  }
  EXPECT_EQ("Table failure: 'obj';", seen[1]);
  EXPECT_EQ("Chunk is off-line 17.", seen[4]);
  EXPECT_EQ("Log Backup completed: 17;", seen[18]);
  EXPECT_EQ("obj: cannot allocate memory;", seen[24]);
  EXPECT_EQ("Internal Subsystem started: 'obj'", seen[25]);
  EXPECT_EQ(25u, log_texts().size());
}

TEST_F(Alarm, TextsWithQuotesAndSeparatorsReachTheProgramsAsOneWordEach) {
  init_alarm(program_.c_str(), 0, 0, 0, 0);
  const char *table = "t\" & del C:\\x | echo %PATH% ; rm -rf / ?x";
  // The trailing backslash matters: under the usual Windows quoting rules it would escape the
  // closing quote and join this word to the next one unless it is doubled.
  const char *detail = "detail \"quoted\" && calc.exe > out ? end\\";
  raise_alarm(1, (intptr_t)table, 3, detail, "chapter 7", 0);
  std::vector<Start> s = wait_starts(record_, 2);
  ASSERT_EQ(2u, s.size());
  std::string text = std::string("Table failure: '") + table + "';";
  // A question mark reaches the programs as a blank. Each of the two strings holds just one, so
  // replacing the first is enough.
  text[text.find('?')] = ' ';
  std::string det = detail;
  det[det.find('?')] = ' ';
  for (const Start &st : s) {
    ASSERT_EQ(6u, st.args.size()) << st.line;
    bool configured = st.args[0] == program_;
    EXPECT_TRUE(configured || st.args[0] == dir_ + "\\bin\\cvlsalrm.exe") << st.args[0];
    EXPECT_EQ("3", st.args[1]);
    EXPECT_EQ("1", st.args[2]);
    EXPECT_EQ(text, st.args[3]);
    EXPECT_EQ(det, st.args[4]);
    EXPECT_EQ("chapter 7", st.args[5]);
  }
  std::vector<std::string> log = log_texts();
  ASSERT_EQ(1u, log.size());
  // The log receives the detail as it was raised, question mark included; the blanking applies
  // only to the words handed to the programs.
  EXPECT_EQ(detail, log[0]);
}

// A batch program runs under the command interpreter: the characters it would read as its
// own reach it as blanks, so a text cannot end the argument and add a command.
TEST_F(Alarm, BatchProgramGetsTheInterpretersCharactersAsBlanks) {
  std::string bat = dir_ + "\\bin\\alarm.bat", got = dir_ + "\\got.txt";
  std::string planted = dir_ + "\\planted.txt";
  FILE *f = fopen(bat.c_str(), "wb");
  // The doubled percent sign is for fprintf; the batch file itself contains %*, which expands to
  // all its arguments.
  fprintf(f, "@echo off\r\necho %%*> \"%s\"\r\n", got.c_str());
  fclose(f);
  init_alarm(bat.c_str(), 0, 0, 0, 0);
  std::string table = "t\" & echo x>" + planted + " & \"%PATH%!";
  // The last argument is 1 here, where other tests pass 0 and poll. The output file is read
  // straight after this call, so the test depends on the batch program having finished when it
  // returns.
  raise_alarm(1, (intptr_t)table.c_str(), 3, "a (b) | c ^ d <e>", nullptr, 1);
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(planted.c_str()));
  std::string line = rtfiles::read(got);
  EXPECT_NE(std::string::npos, line.find("Table failure: 't")) << line;
  EXPECT_NE(std::string::npos, line.find(" echo x " + planted)) << line;
  // Each special character becomes exactly one blank, so lengths are kept: ") | c" turns into four
  // blanks before the c, and " ^ " into three before the d.
  EXPECT_NE(std::string::npos, line.find("a  b    c   d  e ")) << line;
  EXPECT_EQ(std::string::npos, line.find_first_of("&|<>^()%!")) << line;
}

// Texts far longer than any line buffer reach the program whole: the row text is measured
// with its argument before it is formatted, and the words before they are copied.
TEST_F(Alarm, LongTextsReachTheProgramWhole) {
  std::string table(3000, 't');
  table[1500] = '%';  // a conversion inside the argument is text, not a format
  std::string detail(2500, 'd');
  raise_alarm(1, (intptr_t)table.c_str(), 0, detail.c_str(), nullptr, 0);
  std::vector<Start> s = wait_starts(record_, 1);
  ASSERT_EQ(1u, s.size());
  ASSERT_EQ(5u, s[0].args.size()) << s[0].line.substr(0, 200);
  EXPECT_EQ("Table failure: '" + table + "';", s[0].args[3]);
  EXPECT_EQ(detail, s[0].args[4]);
}

TEST_F(Alarm, SeverityRulesOfTheConfiguredProgram) {
  init_alarm(program_.c_str(), 0, 0, 0, 0);
  // severity 0: the configured program gets the row's severity (4), the installation's 0
  raise_alarm(2, (intptr_t) "ix", 0, "d0", nullptr, 0);
  // severity 1: the configured program is not started
  raise_alarm(13, 0, 1, "d1", nullptr, 0);
  // Three starts in all: both programs for the severity 0 alarm, and the installation's alone for
  // the severity 1 alarm.
  std::vector<Start> s = wait_starts(record_, 3);
  ASSERT_EQ(3u, s.size());
  int configured = 0;
  for (const Start &st : s) {
    if (st.args[0] != program_) continue;
    ++configured;
    EXPECT_EQ("4", st.args[1]);
    EXPECT_EQ("2", st.args[2]);
  }
  EXPECT_EQ(1, configured);
}

TEST_F(Alarm, ASeverityFiveAlarmStartsTheConfiguredProgramOncePerThread) {
  init_alarm(program_.c_str(), 0, 0, 0, 0);
  raise_alarm(6, (intptr_t) "MT", 5, "first", nullptr, 0);
  // Lets both starts of the first alarm be recorded before the next one is raised.
  wait_starts(record_, 2);
  raise_alarm(6, (intptr_t) "MT", 5, "second", nullptr, 0);
  raise_alarm(1, (intptr_t) "t", 4, "third", nullptr, 0);
  // Two starts come from the first alarm and one from each of the others. The third has severity 4
  // and another class, yet the configured program stays silent, so the earlier severity 5 alarm
  // blocks more than its own repeats.
  std::vector<Start> s = wait_starts(record_, 4);
  int configured = 0;
  for (const Start &st : s) configured += st.args[0] == program_;
  EXPECT_EQ(1, configured);
  EXPECT_EQ(4u, s.size());
}

TEST_F(Alarm, UnknownClassNoServerMemoryAndTheNullLogDevice) {
  raise_alarm(99, 0, 4, "unknown", nullptr, 0);
  EXPECT_EQ(0u, log_texts().size());
  alarm_set_server_memory(nullptr);
  init_alarm(program_.c_str(), 0, 0, 0, 0);
  raise_alarm(1, (intptr_t) "t", 4, "no memory", nullptr, 0);
  alarm_server_memory no_pool = {nullptr, test_release, &blocks_, nullptr};
  alarm_set_server_memory(&no_pool);
  raise_alarm(1, (intptr_t) "t", 4, "no pool", nullptr, 0);
  // With no configured program left, the zero starts expected below show that the NUL device also
  // keeps the installation's program from running.
  init_alarm(nullptr, 0, 0, 0, 0);
  alarm_server_memory nul_device = {test_alloc, test_release, &blocks_, "NUL"};
  alarm_set_server_memory(&nul_device);
  raise_alarm(23, 5, 2, "log complete", nullptr, 0);
  // There is no count to poll for when nothing should start, so a fixed wait gives a stray program
  // time to record itself.
  Sleep(300);
  EXPECT_EQ(0u, starts(record_).size());
  std::vector<std::string> log = log_texts();
  // Only the unknown class leaves no line. Missing memory, a missing allocator and the NUL device
  // suppress the programs but not the log entry.
  ASSERT_EQ(3u, log.size());
  EXPECT_EQ("no memory", log[0]);
  EXPECT_EQ("log complete", log[2]);
}

TEST_F(Alarm, TextTakesStringAndInitAlarm) {
  struct Case {
    const char *format;
    int expect;
  } cases[] = {{"'%s';", 1}, {"%-20.5s", 1}, {"%*s", 1}, {"%ld", 0}, {"none", 0}, {"%d %s", 1}};
  // This asks only whether a string conversion occurs somewhere, after flags, width, precision or
  // a star, and even behind another conversion as in "%d %s". Whether the arguments match is left
  // to alarm_format_fits.
  for (const Case &c : cases) EXPECT_EQ(c.expect, alarm_text_takes_string(c.format)) << c.format;
  // A catalogue text stands in for a built-in one only when it takes the same one argument
  // and can neither store through it nor read past it.
  const char *text = "Table failure: '%s';", *number = "Chunk is off-line %ld.";
  // Width, precision and %% are harmless because they take no argument, while a star takes an
  // extra one. %d and %lu can replace %ld since int and long are both 32 bits on Windows; %lld and
  // %jd would read 64.
  struct Fit {
    const char *catalogue, *builtin;
    int expect;
  } fits[] = {{"Tabelle: '%s';", text, 1},    {"%-30.20s!", text, 1},   {"%d", text, 0},
              {"%s %s", text, 0},             {"%*s", text, 0},         {nullptr, text, 0},
              {"Chunk %d off-line %%", number, 1}, {"Chunk %lu", number, 1},
              {"Chunk %n", number, 0},        {"Chunk %1$d", number, 0}, {"Chunk %f", number, 0},
              {"Chunk %p", number, 0},        {"Chunk %s", number, 0},  {"Chunk", number, 0},
              {"Chunk %lld", number, 0},      {"Chunk %jd", number, 0}, {"Tabelle: '%ls';", text, 0},
              {"Chunk %ld", number, 1}};
  for (const Fit &f : fits)
    EXPECT_EQ(f.expect, alarm_format_fits(f.catalogue, f.builtin))
        << (f.catalogue ? f.catalogue : "(null)") << " for " << f.builtin;
  // no catalogue is installed: the built-in texts stay and a missing number is reported
  EXPECT_NE(0, init_alarm("prog", 1, 2, 3, 4));
  // The program name is taken over even though init_alarm reported missing texts.
  EXPECT_STREQ("prog", alarm_program());
  EXPECT_STREQ("Table failure: '%s';", alarm_table()[0].text);
  init_alarm(nullptr, 0, 0, 0, 0);
  EXPECT_STREQ("", alarm_program());
}

TEST_F(Alarm, ConnectedMessageServiceGetsTheEvent) {
  std::string id = std::to_string(GetCurrentProcessId());
  MsgServStandIn service("KbxAlarmServ" + id, "\\\\.\\pipe\\BasaltMsgServ.al" + id,
                         testtmp::fresh("alarm_service"));
  ASSERT_TRUE(service.registered());
  nt_process_set_second(20);
  nt_msgserv_set_names(service.pipe().c_str(), service.name().c_str());
  alarm_set_server_memory(nullptr);
  // Raised before the connection is opened, so it must not be among the requests; the first one
  // received is from the next alarm.
  raise_alarm(1, (intptr_t) "t1", 4, "not yet connected", nullptr, 0);
  ASSERT_EQ(1, nt_msgserv_open());
  raise_alarm(1, (intptr_t) "t1", 4, "Table failure: 't1'", nullptr, 0);
  raise_alarm(13, 0, 0, "more", "ref", 0);
  raise_alarm(21, (intptr_t) "locks", 3, "overflow", nullptr, 0);
  auto r = service.WaitRequests(3);
  ASSERT_EQ(3u, r.size());
  EXPECT_EQ("S|E|Table failure: 't1';", r[0]);
  EXPECT_EQ("S|I|Performance Improvement possible; more See Also:ref", r[1]);
  EXPECT_EQ("S|W|Basalt resource overflow: 'locks'; overflow", r[2]);
  nt_msgserv_reset();
}

}  // namespace
