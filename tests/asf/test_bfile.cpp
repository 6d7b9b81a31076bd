// The communication library's buffered reader of configuration files, on long lines, leading
// blanks, an embedded end byte and a last line without a newline; every caller buffer is
// followed by guard bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asf/asfos.h"
#include "asf/os_bfile.h"
#include "common/guarded.h"
#include "oslib/tempdir.h"

namespace {

// Reads small files through the buffered reader and compares each result with a table. A Case
// holds the bytes of one file and a list of Steps, which run_steps carries out in order on one
// open reader, so each step begins where the last one stopped. The fixture notes the allocator's
// count of live blocks before a test and compares it afterwards, so a block left allocated fails
// the test.
class BufferedReader : public testing::Test {
 protected:
  void SetUp() override {
    live_ = asf_alloc_live_count();
    dir_ = testtmp::fresh("bfile");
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

// The result is the full length of the line or word even when the buffer holds less: 40 letters
// read into 10 bytes give 40 and nine letters of text. At the end of the data it is -1.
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
    // A buffer of size 0 has no room for a terminator, so there is no text to compare.
    if (s.size > 0) {
      EXPECT_EQ(s.text, out.text()) << what << " step " << n;
    }
    EXPECT_TRUE(out.intact()) << what << " step " << n << ": wrote past the buffer";
    ++n;
  }
}

// What does not fit is consumed all the same: after "use", cut from "user1", the next word is
// "#c". Blanks are dropped in front of a line but kept behind it, so " x y " gives "x y " and 4.
TEST_F(BufferedReader, Table) {
  std::string long_line(40, 'x');
  // With its newline and "after" the file is four bytes longer than the reader's buffer, so the
  // second line needs another fill.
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

TEST_F(BufferedReader, ResetAndFill) {
  std::string path = file("reset.txt", "first\nsecond\n");
  BufferedFile *f = bfile_open(path.c_str(), "r", reinterpret_cast<void *>(3));
  ASSERT_NE(nullptr, f);
  char out[16];
  EXPECT_EQ(5, bfile_read_line(f, out, sizeof out));
  EXPECT_EQ(6, bfile_read_line(f, out, sizeof out));
  EXPECT_EQ(-1, bfile_read_line(f, out, sizeof out));
  // Works after the end has been reached too, and the first line is read again.
  bfile_reset(f);
  EXPECT_EQ(5, bfile_read_line(f, out, sizeof out));
  EXPECT_STREQ("first", out);
  // A fill reads from where the file stands and marks the rest of the buffer as the end.
  bfile_reset(f);
  EXPECT_EQ(0, bfile_fill(f));
  // The two lines take 6 + 7 = 13 bytes, so index 13 is the first one behind the data.
  EXPECT_EQ(0xFF, f->buffer[13]);
  EXPECT_EQ(-1, bfile_fill(f)) << "nothing more to read";
  EXPECT_EQ(0, bfile_close(f));

  EXPECT_EQ(nullptr, bfile_open((dir_ + "\\missing.txt").c_str(), "r", nullptr));
  EXPECT_EQ(-1, bfile_close(nullptr));
}

}  // namespace
