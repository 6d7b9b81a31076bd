// The platform layer's text readers: the buffered reader of configuration files and the
// tagged-stream line reader, on long lines, leading blanks, an embedded end byte and a last
// line without a newline; every caller buffer is followed by guard bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asf/asfos.h"
#include "common/guarded.h"
#include "oslib/os_bfile.h"
#include "oslib/os_stream.h"
#include "oslib/tempdir.h"

namespace {

class Readers : public testing::Test {
 protected:
  void SetUp() override {
    live_ = asf_alloc_live_count();
    dir_ = testtmp::fresh("readers");
  }
  void TearDown() override {
    testtmp::remove_tree(dir_);
    EXPECT_EQ(live_, asf_alloc_live_count()) << "allocator blocks left live";
  }
  std::string file(const std::string &name, const std::string &bytes) {
    std::string path = dir_ + "\\" + name;
    testtmp::write_file(path, bytes);
    return path;
  }
  long live_ = 0;
  std::string dir_;
};

struct Step {
  bool word;     // bfile_read_word, else bfile_read_line
  int size;      // caller buffer size
  int result;    // expected result
  const char *text;
};

void run_steps(BufferedFile *f, const char *what, std::vector<Step> steps) {
  int n = 0;
  for (const Step &s : steps) {
    Guarded out(s.size);
    int r = s.word ? bfile_read_word(f, out.data(), s.size)
                   : bfile_read_line(f, out.data(), s.size);
    EXPECT_EQ(s.result, r) << what << " step " << n;
    if (s.size > 0) {
      EXPECT_EQ(s.text, out.text()) << what << " step " << n;
    }
    EXPECT_TRUE(out.intact()) << what << " step " << n << ": wrote past the buffer";
    ++n;
  }
}

TEST_F(Readers, BufferedReaderTable) {
  std::string long_line(40, 'x');
  std::string across(BFILE_BUFFER_SIZE - 3, 'a');
  struct Case {
    const char *name;
    std::string bytes;
    std::vector<Step> steps;
  } cases[] = {
      {"leading blanks", "   \t abc\n", {{false, 10, 3, "abc"}, {false, 10, -1, ""}}},
      {"long line cut", long_line + "\nnext\n",
       {{false, 10, 40, "xxxxxxxxx"}, {false, 10, 4, "next"}}},
      {"exact fit", "abcdefghi\nabcdefghij\n",
       {{false, 10, 9, "abcdefghi"}, {false, 10, 10, "abcdefghi"}}},
      {"end byte ends the data", std::string("ab\xFF" "cd\nef\n"),
       {{false, 10, 2, "ab"}, {false, 10, -1, ""}}},
      {"no final newline", "one\nlast", {{false, 10, 3, "one"}, {false, 10, 4, "last"},
                                         {false, 10, -1, ""}}},
      {"blank lines skipped", "\n\n  \n x y \n", {{false, 10, 4, "x y "}, {false, 10, -1, ""}}},
      {"words", "  host1\tuser1\n#c  w3  ",
       {{true, 6, 5, "host1"}, {true, 4, 5, "use"}, {true, 6, 2, "#c"}, {true, 6, 2, "w3"},
        {true, 6, -1, ""}}},
      {"size one", "abc\n", {{false, 1, 3, ""}, {false, 1, -1, ""}}},
      {"empty file", "", {{false, 10, -1, ""}, {true, 10, -1, ""}}},
      {"line across the buffer", across + "\nafter\n",
       {{false, 5000, static_cast<int>(across.size()), across.c_str()},
        {false, 10, 5, "after"}}},
  };
  int i = 0;
  for (const Case &c : cases) {
    std::string path = file("case" + std::to_string(i++) + ".txt", c.bytes);
    BufferedFile *f = bfile_open(path.c_str(), "rb", nullptr);
    ASSERT_NE(nullptr, f) << c.name;
    run_steps(f, c.name, c.steps);
    EXPECT_EQ(0, bfile_close(f)) << c.name;
  }
}

TEST_F(Readers, BufferedReaderResetAndFill) {
  std::string path = file("reset.txt", "first\nsecond\n");
  BufferedFile *f = bfile_open(path.c_str(), "r", reinterpret_cast<void *>(3));
  ASSERT_NE(nullptr, f);
  char out[16];
  EXPECT_EQ(5, bfile_read_line(f, out, sizeof out));
  EXPECT_EQ(6, bfile_read_line(f, out, sizeof out));
  EXPECT_EQ(-1, bfile_read_line(f, out, sizeof out));
  bfile_reset(f);
  EXPECT_EQ(5, bfile_read_line(f, out, sizeof out));
  EXPECT_STREQ("first", out);
  // A fill reads from where the file stands and marks the rest of the buffer as the end.
  bfile_reset(f);
  EXPECT_EQ(0, bfile_fill(f));
  EXPECT_EQ(0xFF, f->buffer[13]);
  EXPECT_EQ(-1, bfile_fill(f)) << "nothing more to read";
  EXPECT_EQ(0, bfile_close(f));

  EXPECT_EQ(nullptr, bfile_open((dir_ + "\\missing.txt").c_str(), "r", nullptr));
  EXPECT_EQ(-1, bfile_close(nullptr));
}

// ---- tagged streams ------------------------------------------------------------------------

struct GetsStep {
  int size, result;
  std::string bytes;  // what the buffer holds up to the result (and its NUL when there was room)
};

void run_gets(TaggedStream stream, const char *what, const std::vector<GetsStep> &steps) {
  int n = 0;
  for (const GetsStep &s : steps) {
    Guarded out(s.size);
    int r = stream_gets(out.data(), s.size, stream);
    EXPECT_EQ(s.result, r) << what << " step " << n;
    if (r > 0) {
      EXPECT_EQ(s.bytes, std::string(out.data(), r)) << what << " step " << n;
      if (r < s.size) {
        EXPECT_EQ('\0', out.data()[r]) << what << " step " << n;
      }
    }
    EXPECT_TRUE(out.intact()) << what << " step " << n << ": wrote past the buffer";
    ++n;
  }
}

TEST_F(Readers, StreamLineTable) {
  std::string thirty(30, 'x');
  struct Case {
    const char *name;
    std::string bytes;
    std::vector<GetsStep> steps;
  } cases[] = {
      {"30 characters, size 10", thirty + "\n",
       {{10, 10, std::string(9, 'x') + "\n"}, {10, 10, std::string(9, 'x') + "\n"},
        {10, 10, std::string(9, 'x') + "\n"}, {10, 4, "xxx\n"}, {10, 0, ""}}},
      {"leading blanks kept", "  ab\n", {{10, 5, "  ab\n"}, {10, 0, ""}}},
      {"embedded end byte", std::string("a\xFF" "b\n", 4), {{10, 4, "a\xFF" "b\n"}}},
      {"embedded NUL", std::string("a\0b\n", 4), {{10, 4, std::string("a\0b\n", 4)}}},
      {"no final newline", "one\nlast", {{10, 4, "one\n"}, {10, 5, "last\n"}, {10, 0, ""}}},
      {"exact fit leaves the newline", "abcdefghi\n",
       {{10, 10, "abcdefghi\n"}, {10, 1, "\n"}, {10, 0, ""}}},
      {"empty line", "\n\n", {{10, 1, "\n"}, {10, 1, "\n"}, {10, 0, ""}}},
      {"size too small", "abc\n", {{1, 0, ""}, {0, 0, ""}, {2, 2, "a\n"}}},
      {"empty file", "", {{10, 0, ""}}},
  };
  int i = 0;
  for (const Case &c : cases) {
    std::string path = file("gets" + std::to_string(i++) + ".txt", c.bytes);
    TaggedStream s = stream_open(path.c_str(), "rb");
    ASSERT_NE(0u, s) << c.name;
    EXPECT_TRUE(s & OS_STREAM_HANDLE_BIT) << c.name;
    run_gets(s, c.name, c.steps);
    EXPECT_EQ(0, stream_close(s)) << c.name;
  }
  // The standard input is read the same way.
  std::string in = file("stdin.txt", "from stdin\nend");
  ASSERT_NE(nullptr, freopen(in.c_str(), "rb", stdin));
  run_gets(OS_STREAM_STD(stdin), "stdin", {{5, 5, "from\n"}, {20, 7, " stdin\n"},
                                           {20, 4, "end\n"}, {20, 0, ""}});
}

TEST_F(Readers, StreamWriteSeekRead) {
  std::string path = dir_ + "\\out.txt";
  TaggedStream s = stream_open(path.c_str(), "wb");
  ASSERT_NE(0u, s);
  EXPECT_EQ(11, stream_printf(s, "%s=%04d\n", "value", 42));
  // Formatting stops at 511 characters.
  std::string long_text(600, 'L');
  EXPECT_EQ(511, stream_printf(s, "%s", long_text.c_str()));
  EXPECT_EQ(0, stream_close(s));

  s = stream_open(path.c_str(), "r");
  ASSERT_NE(0u, s);
  char buf[600] = {0};
  EXPECT_EQ(2, stream_read(buf, 5, 2, s));
  EXPECT_EQ("value=0042", std::string(buf, 10));
  EXPECT_EQ(0, stream_read(buf, 0, 5, s));
  EXPECT_EQ(0, stream_seek(s, 6, SEEK_SET));
  EXPECT_EQ(1, stream_read(buf, 4, 1, s));
  EXPECT_EQ("0042", std::string(buf, 4));
  EXPECT_EQ(-1, stream_seek(s, 0, 3));
  EXPECT_EQ(0, stream_seek(s, 11, SEEK_SET));
  EXPECT_EQ(1, stream_read(buf, 511, 2, s)) << "a short last item is not counted";
  EXPECT_EQ(0, stream_close(s));

  EXPECT_EQ(0u, stream_open((dir_ + "\\missing\\x.txt").c_str(), "r"));
  EXPECT_EQ(0u, stream_open((dir_ + "\\missing.txt").c_str(), "rw")) << "rw means read";
  EXPECT_EQ(-1, stream_close(0x1234));

  testing::internal::CaptureStdout();
  EXPECT_EQ(8, stream_printf(OS_STREAM_STD(stdout), "std %d\n", 1234 % 1000));
  fflush(stdout);
  EXPECT_EQ("std 234\n", testing::internal::GetCapturedStdout());
}

}  // namespace
