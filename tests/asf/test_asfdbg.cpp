// The CORVALISASFDBG debug dump: the set-up table (letters, file, errors on standard output)
// with the file header, and the records the writer produces for each kind of body,
// including message buffers that carry a connection request, whose password never reaches
// the dump.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "asf/asfdbg.h"
#include "asf/asfobj.h"
#include "asf/asfos.h"
#include "asf/asfrec.h"
#include "common/asf_live.h"
#include "oslib/env.h"
#include "oslib/tempdir.h"

namespace {

class AsfDbg : public AsfLiveCheck {
 protected:
  void SetUp() override {
    AsfLiveCheck::SetUp();
    dir_ = testtmp::fresh(std::string("asfdbg_") +
                          testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override {
    env_put("CORVALISASFDBG", nullptr);
    AsfLiveCheck::TearDown();
  }
  std::string dir_;
};

// Runs fn with standard output going into a file; returns what was written.
template <typename Fn>
std::string capture_stdout(const std::string &path, Fn fn) {
  fflush(stdout);
  int saved = _dup(1);
  int fd = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0666);
  _dup2(fd, 1);
  _close(fd);
  fn();
  fflush(stdout);
  _dup2(saved, 1);
  _close(saved);
  return testtmp::read_file(path);
}

// A dump state writing into a file of the test's folder.
struct FileDump {
  explicit FileDump(const std::string &path, int categories, int options) : path(path) {
    state.categories = categories;
    state.options = options;
    state.stream = fopen(path.c_str(), "wb");
  }
  std::string text() {
    fclose(state.stream);
    state.stream = nullptr;
    return testtmp::read_file(path);
  }
  std::string path;
  asf_dbgstate state = {};
};

bool contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

TEST_F(AsfDbg, SetUpFromTheVariable) {
  std::string dump = dir_ + "\\dump.txt";
  std::string missing = dir_ + "\\no such folder\\dump.txt";
  struct setup_case {
    const char *what;
    std::string value;  // empty: the variable is unset
    int result, categories, options;
    bool to_file;
    std::string out;  // what standard output receives
  };
  const setup_case cases[] = {
      {"unset", "", 0, 0, 0, false, ""},
      {"all categories", "A", 0, 0x17, 0, false, ""},
      {"each letter", "CEOSlt", 0, 0x17, 0x06, false, ""},
      {"C with source positions into a file", "Cl:" + dump, 0, 0x02, 0x02, true, ""},
      {"a colon and nothing behind it", "O:", 0, 0x04, 0, false, ""},
      {"an invalid letter", "Cx", -1, 0, 0, false, "Error: invalid option or category - x \n"},
      {"a file that cannot be opened", "E:" + missing, -1, 0, 0, false,
       "Error: can't open file - " + missing + "\n"},
  };
  for (const setup_case &c : cases) {
    SCOPED_TRACE(c.what);
    env_put("CORVALISASFDBG", c.value.empty() ? nullptr : c.value.c_str());
    if (c.value.empty()) _putenv("CORVALISASFDBG=");
    asf_dbgstate *state = nullptr;
    int rc = 99;
    std::string out = capture_stdout(dir_ + "\\stdout.txt", [&] { rc = asf_dbg_setup(&state); });
    ASSERT_NE(nullptr, state);
    EXPECT_EQ(c.result, rc);
    EXPECT_EQ(c.categories, state->categories);
    EXPECT_EQ(c.options, state->options);
    EXPECT_EQ(c.out, out);
    if (c.to_file) {
      EXPECT_NE(stdout, state->stream);
      EXPECT_EQ(1, state->own_stream);
    } else {
      EXPECT_EQ(stdout, state->stream);
    }
    asf_dbg_free(state);
  }
  // The file (a text file: lines end in CR LF) starts with the header; the date line between
  // is the clock's.
  std::string text;
  for (char ch : testtmp::read_file(dump))
    if (ch != '\r') text += ch;
  const std::string head = "ASF Debug Dump  version 6.0\nDump created on: ";
  ASSERT_EQ(head, text.substr(0, head.size()));
  size_t date_end = text.find('\n', head.size());
  ASSERT_NE(std::string::npos, date_end);
  EXPECT_EQ("CORVALISASFDBG = Cl:" + dump + "\n\n", text.substr(date_end + 1));
}

TEST_F(AsfDbg, CommentRecordAndItsHeaderLines) {
  FileDump d(dir_ + "\\comment.txt", ASF_DBG_C | ASF_DBG_E, ASF_DBG_LINE);
  asf_dbg_write(&d.state, ASF_DBG_C, reinterpret_cast<void *>(0x1234), 1, ASF_DBG_COMMENT,
                "hello", "asfapi.cpp", 42);
  // A category that is off writes nothing.
  asf_dbg_write(&d.state, ASF_DBG_S, nullptr, 0, ASF_DBG_COMMENT, "not written", "x", 1);
  EXPECT_EQ("file: asfapi.cpp                  line#: 42        \n"
            "ascid: 0x1234        i/o: O       cat: C       type: comment     len: 6         \n"
            "  hello\n"
            "\n",
            d.text());
}

TEST_F(AsfDbg, RecordKinds) {
  asf_cb cb = {};
  cb.asfcode = -25555;
  cb.oserr = 2;
  cb.ascid = reinterpret_cast<void *>(0xabc);
  cb.flags = 1;
  cb.timeout = -1;
  int pair[2] = {-406, 12};
  struct kind_case {
    const char *what;
    int direction, kind;
    const void *body;
    std::string expect;
  };
  const kind_case cases[] = {
      {"control block", 0, ASF_DBG_SVCEXEC, &cb,
       "ascid: 0x0           i/o: I       cat: E       type: svcexec     len: 292       \n"
       "  asfcode: -25555        oserr: 2               errstr: null\n"
       "  ascid: 0xabc           flags: 1               timeout: -1        \n"
       "  asyncfunc: 0x0         asyncid: 0x0       \n\n"},
      {"status pair", 2, ASF_DBG_ERROR, pair,
       "ascid: 0x0           i/o: N/A     cat: E       type: error       len: 8         \n"
       "  asfcode: -406          oserr: 12        \n\n"},
      {"no body", 7, 9, nullptr,
       "ascid: 0x0           i/o: ?       cat: E       type: ?           len: 0         \n"
       "(null)\n\n"},
  };
  for (const kind_case &c : cases) {
    FileDump d(dir_ + "\\kind.txt", ASF_DBG_ALL, 0);
    asf_dbg_write(&d.state, ASF_DBG_E, nullptr, c.direction, c.kind, c.body, "f", 1);
    EXPECT_EQ(c.expect, d.text()) << c.what;
  }
}

TEST_F(AsfDbg, BufferRecords) {
  unsigned char bytes[40];
  for (int i = 0; i < 40; ++i) bytes[i] = static_cast<unsigned char>(i);
  char *base = reinterpret_cast<char *>(bytes);
  {
    rscbufctl whole = {base, 18, -1, nullptr, base, 40, 0};
    FileDump d(dir_ + "\\whole.txt", ASF_DBG_O, 0);
    asf_dbg_write(&d.state, ASF_DBG_O, nullptr, 1, ASF_DBG_BUFFER, &whole, "f", 1);
    std::string text = d.text();
    EXPECT_TRUE(contains(text, "type: buffer      len: 18        \n")) << text;
    EXPECT_TRUE(contains(text, "    size: 18        type: -1      next: 0x0       \n")) << text;
    EXPECT_TRUE(contains(text, "    lbuff: 40        p_offset: 0   \n")) << text;
    EXPECT_TRUE(contains(text, "Entire rscbufctl buffer is data.\n"
                               "   0   1   2   3   4   5   6   7   8   9   a   b   c   d   e   f\n"
                               "  10  11\n\n"))
        << text;
  }
  {
    rscbufctl split = {base + 6, 3, 0, nullptr, base, 40, 6};
    FileDump d(dir_ + "\\split.txt", ASF_DBG_O, 0);
    asf_dbg_write(&d.state, ASF_DBG_O, nullptr, 0, ASF_DBG_BUFFER, &split, "f", 1);
    std::string text = d.text();
    EXPECT_TRUE(contains(text, "rscbufctl buffer header:\n"
                               "   0   1   2   3   4   5\n"
                               "rscbufctl buffer data:\n"
                               "   6   7   8\n\n"))
        << text;
  }
}

// Hexadecimal dump text of bytes as the writer prints them (without line breaks).
std::string hex_of(const std::string &bytes) {
  std::string out;
  char cell[8];
  for (unsigned char c : bytes) {
    snprintf(cell, sizeof cell, "  %2x", c);
    out += cell;
  }
  return out;
}

std::string dump_of(const std::string &path, const std::string &data, int header) {
  std::string copy = data;
  rscbufctl b = {&copy[0] + header, static_cast<int>(copy.size()) - header, 0, nullptr, &copy[0],
                 static_cast<int>(copy.size()), header};
  FileDump d(path, ASF_DBG_O, 0);
  asf_dbg_write(&d.state, ASF_DBG_O, nullptr, 1, ASF_DBG_BUFFER, &b, "f", 1);
  std::string text = d.text();
  // One line per 16 bytes: join them for the search.
  std::string joined;
  for (char c : text)
    if (c != '\n') joined += c;
  return joined;
}

std::string field(const std::string &s) {
  std::string out;
  out += static_cast<char>((s.size() + 1) >> 8);
  out += static_cast<char>((s.size() + 1) & 0xff);
  out += s;
  out += '\0';
  return out;
}

TEST_F(AsfDbg, PasswordsOfConnectionRequestsAreNotDumped) {
  const std::string header("\x00\x30\x01\x3c\x00\x00", 6);
  // Text form, behind the packet header and at the start of the data.
  const std::string text_request = "kelvane bob -pSecret7 tty1 host -p -fIEEEI";
  for (int behind : {0, 6}) {
    std::string data = (behind ? header : "") + text_request;
    std::string out = dump_of(dir_ + "\\text.txt", data, behind);
    SCOPED_TRACE(behind);
    EXPECT_FALSE(contains(out, hex_of("Secret7"))) << out;
    EXPECT_TRUE(contains(out, hex_of("bob -p") + "  **  **  **  **  **  **  **" + hex_of(" tty1")))
        << out;
  }

  // Binary form: 00 64, the 'e' part, the 'l' login block with user and password fields.
  std::string login = std::string("\x00l", 2) + std::string("kelvane\0\0\0\0\0", 12) +
                      field("id1") + field("id2") + field("id3") + std::string(12, '\x01') +
                      std::string("\x00\x01", 2) + field("bob") + field("pw9x");
  std::string binary = std::string("\x00\x64\x00" "e" "\x00\x00\x00\x3c" "\x00\x06" "IEEEI\0", 16) +
                       login + std::string("\x00\x7f", 2);
  std::string out = dump_of(dir_ + "\\binary.txt", header + binary, 6);
  EXPECT_FALSE(contains(out, hex_of("pw9x"))) << out;
  EXPECT_TRUE(contains(out, hex_of(field("bob")) + hex_of(std::string("\x00\x05", 2)) +
                                "  **  **  **  **  **" + hex_of(std::string("\x00\x7f", 2))))
      << out;

  // A login block cut short hides everything after its tag.
  std::string cut = binary.substr(0, 16 + 2 + 12 + 3);
  out = dump_of(dir_ + "\\cut.txt", cut, 0);
  EXPECT_TRUE(contains(out, hex_of(std::string("\x00l", 2)) + "  **")) << out;

  // Other data is dumped as it is.
  out = dump_of(dir_ + "\\plain.txt", "select -psecret", 0);
  EXPECT_TRUE(contains(out, hex_of("select -psecret"))) << out;
}

TEST_F(AsfDbg, CategoryTestFollowsTheProcessState) {
  EXPECT_EQ(0, asf_dbg_enabled(ASF_DBG_C));
  asf_dbgstate state = {ASF_DBG_C, 0, nullptr, 0};
  asf_global g = {};
  g.debug = &state;
  asf_global_set(&g);
  EXPECT_EQ(1, asf_dbg_enabled(ASF_DBG_C));
  EXPECT_EQ(0, asf_dbg_enabled(ASF_DBG_S));
  // A state without a stream writes nothing (and does not fault).
  asf_dbg_record(ASF_DBG_C, nullptr, 0, ASF_DBG_COMMENT, "x", "f", 1);
  asf_global_set(nullptr);
  EXPECT_EQ(0, asf_dbg_enabled(ASF_DBG_C));
}

}  // namespace
