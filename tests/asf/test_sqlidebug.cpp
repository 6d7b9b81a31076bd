// The SQLIDEBUG protocol trace: the variable's forms and their messages, file names and the
// binary header, both record forms, the thread table's growth and the thread-change marker,
// and passwords that never reach a trace file.
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "asf/sqlidebug.h"
#include "oslib/nls8.h"
#include "oslib/tempdir.h"

namespace {

// Most significant byte first, so be32(0x2a) is 00 00 00 2a. The braces build the string from four
// characters, so zero bytes stay in it instead of ending it.
std::string be32(uint32_t v) {
  return std::string{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v};
}

// Runs fn with standard error going into a file; returns what it wrote.
template <class Fn>
std::string capture_stderr(const std::string &dir, Fn fn) {
  std::string path = dir + "\\stderr.txt";
  // Flushed before the switch, so text already buffered goes to the old target and not into the
  // captured file.
  fflush(stderr);
  int saved = _dup(2);
  FILE *f = fopen(path.c_str(), "wb");
  _dup2(_fileno(f), 2);
  fn();
  // The flush must come before descriptor 2 is put back; text still buffered after that would miss
  // the file and reach the real standard error.
  fflush(stderr);
  _dup2(saved, 2);
  _close(saved);
  // Closed after descriptor 2 is restored, which drops the other reference to the file, so nothing
  // holds it open when it is read back.
  fclose(f);
  return testtmp::read_file(path);
}

// Gives each test a fresh tracer state and makes a scratch folder the current directory, so trace
// names without a path, such as those of "1" or "2:bin", are created there.
class SqliDebug : public testing::Test {
 protected:
  void SetUp() override {
    sqli_debug_reset();
    dir_ = testtmp::fresh("sqlidebug");
    GetCurrentDirectoryA(MAX_PATH, cwd_);
    SetCurrentDirectoryA(dir_.c_str());
  }
  void TearDown() override {
    sqli_debug_reset();
    // On Windows an empty value removes the variable, so the next test starts without one.
    _putenv_s("SQLIDEBUG", "");
    // Windows does not remove a folder that is a process's current directory, so the old directory
    // comes back before the tree is deleted.
    SetCurrentDirectoryA(cwd_);
    testtmp::remove_tree(dir_);
  }
  // Sets the variable first and then runs the set-up, returning what it printed to standard error;
  // an empty result means it had no complaint.
  std::string start(const char *value) {
    _putenv_s("SQLIDEBUG", value);
    return capture_stderr(dir_, [] { sqli_debug_init(); });
  }
  // The name holds the calling thread's id, so this is right only for files traced by the test's
  // own thread. An empty base gives just "_" and the id.
  std::string own_file(const std::string &base) {
    return base + "_" + std::to_string(GetCurrentThreadId());
  }
  std::string dir_;
  char cwd_[MAX_PATH];
};

TEST_F(SqliDebug, VariableForms) {
  struct Case {
    const char *name;
    std::string value;
    int mode;
    std::string message;
    // An empty string is not the same as NULL here: it expects a file named "_" and the thread id.
    const char *file;  // base name of the expected file in the folder; NULL: none
  } cases[] = {
      {"1: text into _<tid>", "1", SQLI_DEBUG_TEXT, "", ""},
      {"1: with a base", "1:tx", SQLI_DEBUG_TEXT, "", "tx"},
      {"2: binary", "2:bin", SQLI_DEBUG_BINARY, "", "bin"},
      {"2 alone", "2", SQLI_DEBUG_OFF,
       "Invalid syntax for SQLIDEBUG environment variable.\n", nullptr},
      {"2: without a name", "2:", SQLI_DEBUG_OFF, "SQLIDEBUG: Must specify file.\n", nullptr},
      {"binary file that cannot be opened", "2:" + dir_ + "\\no\\such\\t", SQLI_DEBUG_OFF,
       "SQLIDEBUG: Can't open file " + dir_ + "\\no\\such\\t_" +
           std::to_string(GetCurrentThreadId()) + ".\n",
       nullptr},
      {"text file that cannot be opened: silent", "1:" + dir_ + "\\no\\such\\t",
       SQLI_DEBUG_TEXT, "", nullptr},
      {"other value", "3", SQLI_DEBUG_OFF, "", nullptr},
      {"12", "12", SQLI_DEBUG_OFF, "", nullptr},
  };
  for (const Case &c : cases) {
    // The set-up takes effect once per process, so without a reset every case after the first
    // would see the first one's result.
    sqli_debug_reset();
    EXPECT_EQ(c.message, start(c.value.c_str())) << c.name;
    EXPECT_EQ(c.mode, sqli_debug_mode()) << c.name;
    if (c.file) {
      std::string path = dir_ + "\\" + own_file(c.file);
      EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(path.c_str())) << c.name << " " << path;
      // The thread that runs the set-up takes the first row of the table.
      EXPECT_EQ(0, sqli_debug_row_of(GetCurrentThreadId())) << c.name;
    } else {
      // This also covers the text file that cannot be opened: the mode stays text, yet the thread
      // gets no row.
      EXPECT_EQ(-1, sqli_debug_row_of(GetCurrentThreadId())) << c.name << ": not in the table";
    }
  }
}

TEST_F(SqliDebug, BinaryRecordsAndHeader) {
  std::string base = dir_ + "\\t";
  ASSERT_EQ("", start(("2:" + base).c_str()));
  sqli_debug_side client = {0};
  sqli_debug_id id = {0x2a};
  const unsigned char msg[] = {1, 2, 3};
  sqli_debug_sent(3, msg, &client, &id);
  sqli_debug_received(msg, 2, &client, &id);
  sqli_debug_received(msg, 0, &client, &id);  // nothing
  // The trace is still open at this point, so a record has to be in the file by the time the call
  // that wrote it returns.
  std::string f = testtmp::read_file(own_file(base));
  // The header is 8 bytes, and each record is 2 letters, a 4-byte length and an 8-byte time before
  // its data. With 3 and 2 data bytes that makes 41; the call with length 0 adds nothing.
  ASSERT_EQ(8u + 2 * (2 + 4 + 8) + 3 + 2, f.size());
  EXPECT_EQ("SQLI" + be32(1), f.substr(0, 8));
  EXPECT_EQ("CS" + be32(3), f.substr(8, 6));
  double t;
  // Unlike the length, the time is a double in the machine's own byte order. It starts at 14,
  // which is not aligned for a double, hence the copy.
  memcpy(&t, f.data() + 14, 8);
  EXPECT_GT(t, 1.5e9) << "seconds since 1970";
  EXPECT_EQ(std::string("\1\2\3", 3), f.substr(22, 3));
  // The second record starts at 25, which is 8 for the header, 14 for the first record's head and
  // 3 for its data.
  EXPECT_EQ("SC" + be32(2), f.substr(25, 6));
  // The server side writes the directions the other way round.
  sqli_debug_side server = {1};
  sqli_debug_sent(1, msg, &server, &id);
  f = testtmp::read_file(own_file(base));
  // The earlier file was 41 bytes long, so the new record starts there.
  EXPECT_EQ("SC" + be32(1), f.substr(41, 6));
}

TEST_F(SqliDebug, TextRecords) {
  ASSERT_EQ("", start("1"));
  sqli_debug_side client = {0};
  sqli_debug_id id = {0x2a};
  std::vector<unsigned char> msg(17);
  // The bytes run from 0x0e to 0x1e, so the first two have one hex digit and show the padding, and
  // the seventeenth needs a second line.
  for (int i = 0; i < 17; ++i) msg[i] = (unsigned char)(i + 0x0e);
  sqli_debug_sent(17, msg.data(), &client, &id);
  sqli_debug_received(msg.data(), 1, &client, &id);
  // A sent record has two spaces before its length and a received one has a single space, as the
  // second header below shows.
  std::string expected = "\r\n C->S (0x2a)  17\r\n";
  for (int i = 0; i < 17; ++i) {
    char b[8];
    snprintf(b, sizeof b, "  %2x", msg[i]);
    expected += b;
    // The line break follows the sixteenth byte, leaving the seventeenth alone on the next line.
    if (i == 15) expected += "\r\n";
  }
  expected += "\r\n S->C (0x2a) 1\r\n   e";
  EXPECT_EQ(expected, testtmp::read_file(own_file("")));
}

// Traces one byte, reports that, and then stays alive until told to end. A thread id is unique
// only while its thread exists, so ending early could let a later thread get the same id and row.
DWORD WINAPI trace_and_wait(void *arg) {
  HANDLE *events = (HANDLE *)arg;  // [0] traced, [1] may end
  sqli_debug_side client = {0};
  const unsigned char byte = 7;
  sqli_debug_sent(1, &byte, &client, nullptr);
  SetEvent(events[0]);
  WaitForSingleObject(events[1], INFINITE);
  return 0;
}

TEST_F(SqliDebug, ThreadTableGrowsAndMarksThreadChanges) {
  std::string base = dir_ + "\\m";
  ASSERT_EQ("", start(("2:" + base).c_str()));
  EXPECT_EQ(10, sqli_debug_table_rows());
  // The first event resets itself, so each wait in the loop uses up one thread's signal. The
  // second stays set, so a single SetEvent releases all ten threads.
  HANDLE events[2] = {CreateEventA(nullptr, FALSE, FALSE, nullptr),
                      CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  std::vector<HANDLE> threads;
  std::vector<DWORD> ids;
  for (int i = 0; i < 10; ++i) {
    DWORD tid;
    threads.push_back(CreateThread(nullptr, 0, trace_and_wait, events, 0, &tid));
    ids.push_back(tid);
    // Waiting for each thread before starting the next fixes the order in which they trace, and so
    // their rows and the order of the markers.
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(events[0], 10000));
  }
  EXPECT_EQ(20, sqli_debug_table_rows()) << "the eleventh thread grows the table";
  // The main thread has row 0 and the new ones rows 1 to 10; row 10 is the first that does not fit
  // in ten rows.
  EXPECT_EQ(10, sqli_debug_row_of(ids[9]));
  EXPECT_EQ(1, sqli_debug_row_of(ids[0]));
  SetEvent(events[1]);
  for (HANDLE h : threads) {
    WaitForSingleObject(h, 10000);
    CloseHandle(h);
  }
  CloseHandle(events[0]);
  CloseHandle(events[1]);
  // The main thread's file ends with the marker naming the first new thread; each new thread's
  // file has the header, its record, and the marker of the thread after it.
  std::string main_file = testtmp::read_file(own_file(base));
  // The main thread traced nothing itself, so its file goes straight from the header to the
  // marker.
  EXPECT_EQ("SQLI" + be32(1) + "CF" + be32(ids[0]), main_file);
  std::string first = testtmp::read_file(base + "_" + std::to_string(ids[0]));
  // Header 8, record head 14, one data byte, and a marker of 2 letters and a 4-byte id: 29 bytes,
  // with the marker at 23.
  ASSERT_EQ(8u + 14 + 1 + 6, first.size());
  EXPECT_EQ("CS" + be32(1), first.substr(8, 6));
  EXPECT_EQ("CF" + be32(ids[1]), first.substr(23));
}

TEST_F(SqliDebug, SetUpRunsWhenTheClientContextIsMade) {
  _putenv_s("SQLIDEBUG", "2:hooked");
  client_context_set_created_hook(sqli_debug_init);
  ClientContext *c = client_context_new();
  // The hook is taken out at once, so contexts made later in the process do not run the set-up.
  client_context_set_created_hook(nullptr);
  ASSERT_NE(nullptr, c);
  free(c);
  EXPECT_EQ(SQLI_DEBUG_BINARY, sqli_debug_mode());
  EXPECT_EQ("SQLI" + be32(1), testtmp::read_file(own_file("hooked")));
  sqli_debug_init();  // once per process: a second call opens nothing new
  EXPECT_EQ(10, sqli_debug_table_rows());
}

// The two-byte length counts the closing zero as well: "ann" becomes 00 04, the three letters and
// 00.
std::string sfield(const std::string &s) {
  uint16_t n = (uint16_t)(s.size() + 1);
  return std::string{(char)(n >> 8), (char)n} + s + std::string(1, '\0');
}

// A binary connection request up to its password, then the blocks' end; starred: the password
// field's bytes (with its zero) as '*'.
std::string binary_request(const std::string &password, bool starred = false) {
  std::string b("\x00\x64\x00\x65\x00\x00\x00\x3c", 8);
  b += sfield("IEEEI");
  // The tag and the name are separate literals because a hex escape takes every hex digit after
  // it; joined, the "ba" of the name would become part of the escape.
  b += std::string("\x00\x6c", 2) + std::string("baspace\0\0\0\0\0", 12);
  b += std::string(6, '\0');   // three absent identity strings
  b += std::string(12, '\0');  // three words
  std::string pw = sfield(password);
  // The length field stays readable and the total size does not change: "pw" keeps its 00 03 and
  // is followed by three stars.
  if (starred) pw.replace(2, std::string::npos, password.size() + 1, '*');
  b += std::string("\x00\x01", 2) + sfield("ann") + pw;
  b += std::string("\x00\x7f", 2);
  return b;
}

TEST_F(SqliDebug, PasswordsAreRedacted) {
  std::string header("\x00\x30\x01\x3c\x00\x00", 6);
  // The password's letters start at byte 58, so cutting at 60 leaves "se" of it. The tag ends at
  // byte 18, where the expected stars begin.
  std::string cut = binary_request("secret").substr(0, 60);
  struct Case {
    const char *name;
    std::string in, out;
    int found;
  } cases[] = {
      {"binary body", binary_request("s3cret"), binary_request("s3cret", true), 1},
      {"binary with header", header + binary_request("pw"), header + binary_request("pw", true), 1},
      {"text request", std::string("kelvane ann -ps3cret id1 id2 -p -fIEEEI :AAEC\0", 46),
       std::string("kelvane ann -p****** id1 id2 -p -fIEEEI :AAEC\0", 46), 1},
      {"text after the encoded header", "keABCDEFGHkelvane ann -pX id1",
       "keABCDEFGHkelvane ann -p* id1", 1},
      {"text without password", "kelvane ann  id1 id2 -p", "kelvane ann  id1 id2 -p", 0},
      // A login block cut short hides everything after its tag.
      {"binary cut inside the password", cut, cut.substr(0, 18) + std::string(42, '*'), 1},
      {"other bytes", "hello", "hello", 0},
  };
  for (const Case &c : cases) {
    // Redaction overwrites the buffer it is given, so each case works on a copy and keeps its
    // input.
    std::string b = c.in;
    EXPECT_EQ(c.found, sqli_debug_redact((unsigned char *)&b[0], (int)b.size())) << c.name;
    EXPECT_EQ(c.out, b) << c.name;
  }
  // Through the tracer: the file holds the stars, the caller's bytes stay as they were.
  ASSERT_EQ("", start("2:r"));
  std::string msg = header + binary_request("s3cret");
  sqli_debug_side client = {0};
  sqli_debug_sent((int)msg.size(), (const unsigned char *)msg.data(), &client, nullptr);
  std::string f = testtmp::read_file(own_file("r"));
  EXPECT_EQ(std::string::npos, f.find("s3cret"));
  EXPECT_NE(std::string::npos, f.find("******"));
  EXPECT_NE(std::string::npos, msg.find("s3cret"));
}

}  // namespace
