// Character streams through the host hooks over the single-byte and two-byte locales.
#include "vox/locale/locale_fixture.h"

#include <stdio.h>

#include "tests/oslib/tempdir.h"
#include "vox/vx_stream.h"

namespace {

using namespace voxtest;
// Fixture that puts exact bytes into a file and hands them back as an open stream; loc_ and load()
// come from LocaleBase.
class Streams : public LocaleBase {
 protected:
  // Opens in binary mode so that 0a and the bytes around it reach the routine as written. The
  // caller closes the stream. The directory is made on the first call and shared by later ones, so
  // each call needs a name of its own.
  FILE *bytes(const std::string &name, const std::string &data) {
    static std::string dir = testtmp::fresh("vox_char_streams");
    std::string path = dir + "\\" + name;
    testtmp::write_file(path, data);
    return fopen(path.c_str(), "rb");
  }
};

TEST_F(Streams, LinesAndTheLastLine) {
  load("ja_jp\\e006.lco");
  // Line one is 61 81 40 0a. In the second, lead byte 81 stands right before 0a, so that 0a is
  // taken as its second byte and not as a line end.
  FILE *f = bytes("lines", std::string("a\x81\x40\n") + "b\x81\x0a" + "c");
  char buf[16];
  ASSERT_NE(nullptr, vx_fgets(loc_, buf, sizeof buf, f));
  EXPECT_STREQ("a\x81\x40\n", buf);
  // 81 0a is no character of the locale.
  loc_->error = 0;
  EXPECT_EQ(nullptr, vx_fgets(loc_, buf, sizeof buf, f));
  EXPECT_EQ(VX_EILSEQ, loc_->error);
  fclose(f);
  f = bytes("last", "ab\ncd");
  ASSERT_NE(nullptr, vx_fgets(loc_, buf, sizeof buf, f));
  EXPECT_STREQ("ab\n", buf);
  ASSERT_NE(nullptr, vx_fgets(loc_, buf, sizeof buf, f));  // the last line has no newline
  EXPECT_STREQ("cd", buf);
  loc_->error = 0;
  // End of file is an error only when nothing was read before it: "cd" above still came back as a
  // line.
  EXPECT_EQ(nullptr, vx_fgets(loc_, buf, sizeof buf, f));
  EXPECT_EQ(VX_EEOF, loc_->error);
  fclose(f);
  // Room for the line but not its terminator.
  f = bytes("room", "abc\n");
  char small[5];
  // Only 4 of the 5 bytes are offered below, so small[4] shows a write past the room. "abc\n"
  // fills those 4 and its terminator would need a fifth.
  memset(small, '#', sizeof small);
  loc_->error = 0;
  EXPECT_EQ(nullptr, vx_fgets(loc_, small, 4, f));
  EXPECT_EQ(VX_E2BIG, loc_->error);
  EXPECT_EQ('#', small[4]);
  fclose(f);
}

TEST_F(Streams, WideCharactersAndEnds) {
  load("ja_jp\\e006.lco");
  FILE *f = bytes("empty", "");
  loc_->error = 0;
  EXPECT_EQ(-1, vx_fgetwc(loc_, f));
  EXPECT_EQ(VX_EEOF, loc_->error);
  fclose(f);
  // A lead byte with the file ending behind it gives VX_EINVAL, which tells a cut character from a
  // plain end of file.
  f = bytes("cut", "a\x81");
  EXPECT_EQ((long)'a', vx_fgetwc(loc_, f));
  loc_->error = 0;
  EXPECT_EQ(-1, vx_fgetwc(loc_, f));
  EXPECT_EQ(VX_EINVAL, loc_->error);
  fclose(f);
  f = bytes("two", "\x81\x40");
  // The first byte is the high one: 81 40 becomes 0x8140.
  EXPECT_EQ(0x8140L, vx_fgetwc(loc_, f));
  fclose(f);
  EXPECT_EQ(1, vx_is_newline("\n", 1, 1));
  // The newline must fill the whole width: 00 0a counts for two bytes, while 81 0a, or widths that
  // disagree as in 2 and 1, do not.
  EXPECT_EQ(1, vx_is_newline(std::string("\0\n", 2).c_str(), 2, 2));
  EXPECT_EQ(0, vx_is_newline("\n", 2, 1));
  EXPECT_EQ(0, vx_is_newline("\x81\n", 2, 2));
}

// The character writers through a caller's byte writer: the plain one writes nothing for the
// terminator, the counted one writes its byte.
TEST_F(Streams, CharacterWriters) {
  load("ja_jp\\e006.lco");
  struct Sink {
    std::string bytes;
    // Bytes the sink still accepts. With room 1 the first byte of 81 40 is stored and the second
    // call returns -1.
    int room = 100;
  };
  // Captures nothing, so it converts to a plain function pointer; its state travels through arg.
  auto put = [](int byte, void *arg) {
    Sink *s = (Sink *)arg;
    if (s->room-- <= 0) return -1;
    s->bytes += (char)byte;
    return 0;
  };
  typedef int (*Put)(VxLocale *, const char *, int, VxByteWriter, void *, int *);
  struct Row {
    Put routine;
    const char *text;
    int bound, room;
    int result, count, error;
    std::string bytes;
  } rows[] = {
      {vx_put_mbchar, "\x81\x40", -1, 100, 0, 2, 0, "\x81\x40"},
      {vx_putn_mbchar, "\x81\x40", -1, 100, 0, 2, 0, "\x81\x40"},
      {vx_put_mbchar, "", -1, 100, 0, 0, 0, ""},
      {vx_putn_mbchar, "", -1, 100, 0, 1, 0, std::string(1, '\0')},
      {vx_putn_mbchar, "\x81\x40", 1, 100, -1, 0, VX_EINVAL, ""},  // cut by the bound
      {vx_putn_mbchar, "\xa0", -1, 100, -1, 0, VX_EILSEQ, ""},
      {vx_putn_mbchar, "\x81\x40", -1, 1, -1, 1, VX_ESTREAM, "\x81"},  // the writer fails
  };
  for (const Row &r : rows) {
    Sink sink;
    sink.room = r.room;
    // A start value no row expects, so a routine that leaves count unset is noticed. After a
    // failure count holds the bytes that were accepted, 1 in the last row.
    int count = 99;
    loc_->error = 0;
    EXPECT_EQ(r.result, r.routine(loc_, r.text, r.bound, put, &sink, &count)) << r.text;
    EXPECT_EQ(r.count, count) << r.text;
    EXPECT_EQ(r.error, loc_->error) << r.text;
    EXPECT_EQ(r.bytes, sink.bytes) << r.text;
  }
}

TEST_F(Streams, Writing) {
  load("ja_jp\\e006.lco");
  std::string path = testtmp::fresh("vox_char_out") + "\\out";
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, f);
  EXPECT_NE(nullptr, vx_fputmbc(loc_, "\x81\x40", f));
  EXPECT_NE(nullptr, vx_fputmbc(loc_, "", f));  // the terminator writes nothing
  EXPECT_EQ(0x8141L, vx_fputwc(loc_, 0x8141, f));
  EXPECT_EQ(0, vx_fputs(loc_, "ab", f));
  const uint32_t wide[] = {0x8142, '\n', 0};
  EXPECT_EQ(0, vx_fputws(loc_, wide, f));
  loc_->error = 0;
  EXPECT_EQ(-1, vx_fputwc(loc_, 0xa0, f));
  EXPECT_EQ(VX_EILSEQ, loc_->error);
  fclose(f);
  f = fopen(path.c_str(), "rb");
  char buf[16] = {0};
  size_t n = fread(buf, 1, sizeof buf, f);
  fclose(f);
  // The refused 0xa0 left no byte behind. The literal is split because the a of "ab" would
  // otherwise be read as a further hex digit.
  EXPECT_EQ(std::string("\x81\x40\x81\x41" "ab\x81\x42\n"), std::string(buf, n));
  f = fopen(path.c_str(), "rb");
  uint32_t line[8];
  ASSERT_NE(nullptr, vx_fgetws(loc_, line, 8, f));
  EXPECT_EQ(0x8140u, line[0]);
  // Six characters were written (8140, 8141, a, b, 8142, newline), so the newline is at 5 and the
  // 0 at 6: seven places in all.
  EXPECT_EQ((uint32_t)'\n', line[5]);
  EXPECT_EQ(0u, line[6]);
  loc_->error = 0;
  EXPECT_EQ(nullptr, vx_fgetws(loc_, line, 8, f));
  EXPECT_EQ(VX_EEOF, loc_->error);
  fclose(f);
  f = fopen(path.c_str(), "rb");
  EXPECT_EQ(nullptr, vx_fgetws(loc_, line, 6, f));  // the line fits, its 0 does not
  EXPECT_EQ(VX_E2BIG, loc_->error);
  fclose(f);
}

}  // namespace
