// The platform layer's tagged-stream line reader, on long lines, an embedded end byte and a
// last line without a newline; every caller buffer is followed by guard bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/guarded.h"
#include "oslib/os_stream.h"
#include "oslib/tempdir.h"

namespace {

// Each test gets a fixture object of its own, with a fresh folder that is removed afterwards, so
// no test depends on files another one left.
class Readers : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = testtmp::fresh("readers");
  }
  void TearDown() override {
    testtmp::remove_tree(dir_);
  }
  std::string file(const std::string &name, const std::string &bytes) {
    std::string path = dir_ + "\\" + name;
    testtmp::write_file(path, bytes);
    return path;
  }
  std::string dir_;
};

// One read: the buffer size handed in and the count expected back. A result of 0 stands for the
// end of the data or a size too small to use.
struct GetsStep {
  int size, result;
  std::string bytes;  // what the buffer holds up to the result (and its NUL when there was room)
};

// Runs the steps in order on one stream, so each read starts where the one before it stopped.
// Dropping or reordering a step changes what the later ones see.
void run_gets(TaggedStream stream, const char *what, const std::vector<GetsStep> &steps) {
  int n = 0;
  for (const GetsStep &s : steps) {
    Guarded out(s.size);
    int r = stream_gets(out.data(), s.size, stream);
    EXPECT_EQ(s.result, r) << what << " step " << n;
    if (r > 0) {
      // The string is built from the returned count, not up to a NUL, so a line with an embedded
      // NUL is compared whole.
      EXPECT_EQ(s.bytes, std::string(out.data(), r)) << what << " step " << n;
      // When the count equals the size there was no room for a NUL, and the buffer is not a C
      // string. Callers have to go by the count.
      if (r < s.size) {
        EXPECT_EQ('\0', out.data()[r]) << what << " step " << n;
      }
    }
    EXPECT_TRUE(out.intact()) << what << " step " << n << ": wrote past the buffer";
    ++n;
  }
}

// A line too long for the buffer is cut to size - 1 characters and a newline is added. With size
// 10, thirty characters come as 9, 9, 9 and 3, each with a newline. With nine characters the real
// newline stays unread and comes back as a line of its own. Sizes 0 and 1 consume nothing: the
// following read of size 2 still starts at "a".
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
    // A stream from stream_open carries this bit; the standard streams are passed through
    // OS_STREAM_STD instead.
    EXPECT_TRUE(s & OS_STREAM_HANDLE_BIT) << c.name;
    run_gets(s, c.name, c.steps);
    EXPECT_EQ(0, stream_close(s)) << c.name;
  }
  // The standard input is read the same way.
  std::string in = file("stdin.txt", "from stdin\nend");
  // Redirects standard input for the whole process, not just for this test.
  ASSERT_NE(nullptr, freopen(in.c_str(), "rb", stdin));
  run_gets(OS_STREAM_STD(stdin), "stdin", {{5, 5, "from\n"}, {20, 7, " stdin\n"},
                                           {20, 4, "end\n"}, {20, 0, ""}});
}

TEST_F(Readers, StreamWriteSeekRead) {
  std::string path = dir_ + "\\out.txt";
  TaggedStream s = stream_open(path.c_str(), "wb");
  ASSERT_NE(0u, s);
  // "value=0042" and the newline make 11 bytes. The offsets used below rest on this: the digits
  // start at 6, the long text at 11.
  EXPECT_EQ(11, stream_printf(s, "%s=%04d\n", "value", 42));
  // Formatting stops at 511 characters.
  std::string long_text(600, 'L');
  EXPECT_EQ(511, stream_printf(s, "%s", long_text.c_str()));
  EXPECT_EQ(0, stream_close(s));

  s = stream_open(path.c_str(), "r");
  ASSERT_NE(0u, s);
  char buf[600] = {0};
  // The item size comes before the item count, and the result counts whole items: two of 5 bytes
  // give the ten characters.
  EXPECT_EQ(2, stream_read(buf, 5, 2, s));
  EXPECT_EQ("value=0042", std::string(buf, 10));
  EXPECT_EQ(0, stream_read(buf, 0, 5, s));
  EXPECT_EQ(0, stream_seek(s, 6, SEEK_SET));
  EXPECT_EQ(1, stream_read(buf, 4, 1, s));
  EXPECT_EQ("0042", std::string(buf, 4));
  // 3 is none of the three seek origins, so the call is refused. The next seek is absolute and
  // does not depend on where this one left the stream.
  EXPECT_EQ(-1, stream_seek(s, 0, 3));
  EXPECT_EQ(0, stream_seek(s, 11, SEEK_SET));
  // The file holds 11 + 511 = 522 bytes, so from offset 11 exactly one item of 511 is left of the
  // two requested.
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
