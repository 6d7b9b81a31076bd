// Converters: opening between the installed locales, conversion rows (terminated and counted
// sources, substitutes, unmapped bytes, output too small, a stateful target), the vcv_ calls
// and their statuses, and broken conversion objects.
#include "vox/locale/locale_fixture.h"

#include "oslib/client_state.h"
#include "vox/vx_cv.h"

namespace {

using namespace voxtest;

// A conversion object of bytes 00..03 with the given header fields and leaves ("0900" ...).
std::string cvo(const char *stateful, const char *shifts, const char *lengths,
                const std::vector<std::string> &leaves, const char *type_line = "FILE_TYPE=codeset_conversion_object") {
  char count[16];
  snprintf(count, sizeof count, "00%03x001", (unsigned)leaves.size());
  std::string o = std::string(type_line) + "\nCOMPILER_VERSION=9\nHEADER_LINES=3\n" + stateful +
                  "\n" + shifts + "\n" + lengths + "\n1.0\n1 1 1 00\n1 1\n0000110004\n0000000\n" +
                  count;
  for (const std::string &l : leaves) o += l;
  return o + "\n0000000\n";
}

class Converter : public LocaleBase {
 protected:
  void TearDown() override {
    for (VxConverter *c : open_) vx_cv_close(c);
    LocaleBase::TearDown();
  }
  // Opens a converter from a hand-written object in a temporary file.
  VxConverter *from_text(const std::string &text, int expect = 1) {
    std::string path = g_dir + "\\hand" + std::to_string(files_++) + ".cvo";
    EXPECT_TRUE(voxw::write_file(path, text));
    VxConverter *cv = nullptr;
    EXPECT_EQ(expect, vx_cv_open_file(&cv, path.c_str())) << text;
    if (cv && !vx_cv_is_sentinel(cv)) open_.push_back(cv);
    return cv;
  }
  VxConverter *installed(const char *target, const char *source) {
    VxConverter *cv = nullptr;
    EXPECT_EQ(1, vx_cv_open(&cv, target, source, nullptr, nullptr)) << target << " " << source;
    if (cv) open_.push_back(cv);
    return cv;
  }
  // Converts source (length -1: terminated) into a room of room bytes: the output as written,
  // the result and the error.
  struct Out {
    int result, error, substituted, left;
    std::string bytes;
  };
  Out conv(VxConverter *cv, const std::string &source, int length, int room) {
    char buf[64];
    memset(buf, 'x', sizeof buf);
    const char *s = source.c_str();
    char *t = buf;
    int len = length, r = room, sub = 0;
    cv->error = 0;
    int got = vx_cv_conv(cv, &s, length < 0 ? nullptr : &len, &t, &r, &sub);
    return Out{got, cv->error, sub, length < 0 ? 0 : len, std::string(buf, (size_t)(t - buf))};
  }
  std::vector<VxConverter *> open_;
  int files_ = 0;
};

TEST_F(Converter, OpensBetweenLocales) {
  VxConverter *cv = (VxConverter *)1;
  EXPECT_EQ(0, vx_cv_open(&cv, "fr_FR.8859-1", "en_US.8859-1", nullptr, nullptr));
  EXPECT_EQ(nullptr, cv);
  cv = installed("de_DE.CP1252", "en_US.8859-1");
  ASSERT_NE(nullptr, cv);
  EXPECT_EQ(1, cv->target_max_len);
  ASSERT_NE(nullptr, cv->direct_table);  // single-byte pairs get the direct table
  EXPECT_EQ('A', cv->direct_table['A']);
  // Code sets without a conversion object, and unknown code sets.
  EXPECT_EQ(-1, vx_cv_open(&cv, "xx_XX.utf8", "en_US.8859-1", nullptr, nullptr));
  ASSERT_NE(nullptr, cv);
  EXPECT_EQ(VX_ENOFILE, cv->error);
  vx_cv_close(cv);
  EXPECT_EQ(-1, vx_cv_open(&cv, "xx_XX.nosuchset", "en_US.8859-1", nullptr, nullptr));
  EXPECT_TRUE(vx_cv_is_sentinel(cv));
  EXPECT_EQ(VX_EINVAL, cv->error);
  EXPECT_EQ(0, vx_cv_close(cv));
  EXPECT_EQ(-1, vx_cv_close(nullptr));
  // A given directory holds the file.
  std::string dir = g_dir + "\\vox\\cv9";
  EXPECT_EQ(1, vx_cv_open(&cv, "de_DE.CP1252", "en_US.8859-1", nullptr, dir.c_str()));
  vx_cv_close(cv);
  // By two locale names alone.
  EXPECT_EQ(1, vx_cv_open_locales(&cv, "de_DE.CP1252", "en_US.8859-1"));
  EXPECT_EQ('A', cv->direct_table['A']);
  vx_cv_close(cv);
  cv = (VxConverter *)1;
  EXPECT_EQ(0, vx_cv_open_locales(&cv, "fr_FR.8859-1", "en_US.8859-1"));
  EXPECT_EQ(nullptr, cv);
  EXPECT_EQ(-1, vx_cv_open_locales(&cv, "xx_XX.nosuchset", "en_US.8859-1"));
  EXPECT_TRUE(vx_cv_is_sentinel(cv));
}

TEST_F(Converter, ConversionRows) {
  VxConverter *to1252 = installed("de_DE.CP1252", "en_US.8859-1");
  VxConverter *fromsjis = installed("en_US.8859-1", "ja_JP.sjis");
  ASSERT_TRUE(to1252 && fromsjis);
  struct Row {
    VxConverter *cv;
    std::string source;
    int length, room;
    int result, error, substituted;
    std::string bytes;
    int left;
  } rows[] = {
      // A terminated source converts its terminator too; a counted one adds none.
      {to1252, "abc", -1, 10, 0, 0, 0, std::string("abc\0", 4), 0},
      {to1252, "abc", 3, 10, 0, 0, 0, "abc", 0},
      {to1252, "a\x85z", 3, 10, 0, 0, 1, "a?z", 0},  // a C1 control: a substitute
      {to1252, "\xe9t\xe9", 3, 10, 0, 0, 0, "\xe9t\xe9", 0},
      // Output too small: what fits is written, the rest is left.
      {to1252, "abcdef", 6, 4, -1, VX_E2BIG, 0, "abcd", 2},
      {to1252, "abc", -1, 3, -1, VX_E2BIG, 0, "abc", 0},
      // Two-byte sources: a whole character, one cut by the length, one with no mapping.
      {fromsjis, "a\x81\x40z", 4, 10, 0, 0, 1, "a?z", 0},
      {fromsjis, "a\x81", 2, 10, -1, VX_EINVAL, 0, "a", 1},
      {fromsjis, "a\xe0\x40", 3, 10, -1, VX_EILSEQ, 0, "a", 2},
  };
  for (const Row &r : rows) {
    Out o = conv(r.cv, r.source, r.length, r.room);
    EXPECT_EQ(r.result, o.result) << r.source;
    EXPECT_EQ(r.error, o.error) << r.source;
    EXPECT_EQ(r.substituted, o.substituted) << r.source;
    EXPECT_EQ(r.bytes, o.bytes) << r.source;
    EXPECT_EQ(r.left, o.left) << r.source;
  }
  EXPECT_EQ(10, vx_cv_max_output(to1252, 10));
}

TEST_F(Converter, UnmappedBytesAndBrokenObjects) {
  VxConverter *cv = from_text(cvo("0 0", "0000", "1 1 0 0 1 1 0", {"0900", "1141", "1142", "00"}));
  ASSERT_NE(nullptr, cv);
  Out o = conv(cv, "\x01\x03\x02", 3, 10);
  EXPECT_EQ(-1, o.result);
  EXPECT_EQ(VX_EILSEQ, o.error);
  EXPECT_EQ("A", o.bytes);
  EXPECT_EQ(2, o.left);
  o = conv(cv, "\x01\x02", -1, 10);
  EXPECT_EQ(std::string("AB\0", 3), o.bytes);
  // A terminator whose leaf lacks the end flag still ends a terminated source.
  cv = from_text(cvo("0 0", "0000", "1 1 0 0 1 1 0", {"1100", "1141"}));
  o = conv(cv, std::string("\x01\x00\x01", 3), -1, 10);
  EXPECT_EQ(0, o.result);
  EXPECT_EQ(std::string("A\0", 2), o.bytes);

  struct Bad {
    std::string text;
    int error;
  } bad[] = {
      {cvo("0 0", "0000", "1 0 0 0 1 1 0", {"0900"}), VX_EBADFILE},  // target max 0
      {cvo("0 0", "0000", "1 5 0 0 1 1 0", {"0900"}), VX_EBADFILE},
      {cvo("0 0", "0000", "1 1 0 0 1 1 0", {"0900"}, "FILE_TYPE=locale_object"), VX_ENOFILE},
      {cvo("0 0", "0000", "1 1 0 0 1 1 0", {"0900", "124142"}), VX_EBADFILE},  // 2 > max 1
      {cvo("0 0", "5000", "1 1 0 0 1 1 0", {"0900"}), VX_EBADFILE},  // a shift of 5 bytes
      {"", VX_ENOFILE},
  };
  for (const Bad &b : bad) {
    VxConverter *c = from_text(b.text, -1);
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(b.error, c->error) << b.text;
  }
}

TEST_F(Converter, StatefulTargetShiftsOutAndIn) {
  // 01 -> A unshifted, 02 -> B in the shifted state; SO 0e, SI 0f.
  VxConverter *cv =
      from_text(cvo("0 1", "10e10f00", "1 1 0 0 1 1 0", {"0900", "1141", "5142"}));
  ASSERT_NE(nullptr, cv);
  Out o = conv(cv, "\x01\x02\x02", 3, 10);
  EXPECT_EQ(0, o.result);
  EXPECT_EQ("A\x0e" "BB\x0f", o.bytes);
  o = conv(cv, "\x02\x01", 2, 10);
  EXPECT_EQ("\x0e" "B\x0f" "A", o.bytes);
  o = conv(cv, "\x02", -1, 10);  // the terminator is unshifted: shift-in before it
  EXPECT_EQ(std::string("\x0e" "B\x0f\0", 4), o.bytes);
  // The sequence, the character and the final shift-in must fit together.
  o = conv(cv, "\x02", 1, 2);
  EXPECT_EQ(VX_E2BIG, o.error);
  EXPECT_EQ("", o.bytes);
  // Measuring with a caller's state: without the final shift no shift-in is counted.
  VxShiftState st{1, 0, 0, 0};
  const char *s = "\x02";
  int len = 1, room = 10, sub = 0;
  EXPECT_EQ(0, vx_cv_conv_state(cv, &st, &s, &len, &room, &sub));
  EXPECT_EQ(8, room);
  EXPECT_EQ(1, st.target_shifted);
  st.final_shift = 1;
  s = "\x02";
  len = 1;
  room = 10;
  EXPECT_EQ(0, vx_cv_conv_state(cv, &st, &s, &len, &room, &sub));
  EXPECT_EQ(8, room);  // already shifted: the character and the shift-in
}

TEST_F(Converter, HostCallsAndTheirStatuses) {
  VxConverter *cv = installed("de_DE.CP1252", "en_US.8859-1");
  ASSERT_NE(nullptr, cv);
  const char text[] = "abcdefghijklmnopqrstuvwxy";  // 25 bytes
  char out[64];
  int truncated = -1;
  EXPECT_EQ(19, vcv_extbuf(cv, text, 25, out, 19, &truncated));
  EXPECT_EQ(1, truncated);
  EXPECT_EQ(25, vcv_extbuf(cv, text, 25, out, 64, &truncated));
  EXPECT_EQ(0, truncated);
  EXPECT_EQ(26, vcv_extbuf(cv, text, -1, out, 64, &truncated));  // with the terminator
  EXPECT_EQ(0, vcv_extbuf(nullptr, text, 25, out, 19, &truncated));  // copied
  EXPECT_EQ(1, truncated);
  EXPECT_EQ(0, memcmp(out, text, 19));

  client_locale_status_set(0);
  EXPECT_EQ(-1, vcv_extbuf(cv, nullptr, 3, out, 8, &truncated));
  EXPECT_EQ(-23112, client_locale_status_get());
  EXPECT_EQ(-1, vcv_extbuf(cv, text, 0, out, 8, &truncated));
  EXPECT_EQ(-1, vcv_extbuf(cv, text, 3, out, 0, &truncated));

  char buf[16] = "a\x85z";
  EXPECT_EQ(3, vcv_inplace(cv, buf, 3, sizeof buf, &truncated));
  EXPECT_EQ("a?z", std::string(buf, 3));
  EXPECT_EQ(0, vcv_inplace(nullptr, buf, 3, sizeof buf, &truncated));

  char *copy = nullptr;
  EXPECT_EQ(4, vcv_allocbuf(cv, "xyz", -1, &copy));
  EXPECT_STREQ("xyz", copy);
  vx_free(copy);
  EXPECT_EQ(3, vcv_allocbuf(nullptr, "xyz", 3, &copy));
  vx_free(copy);
  EXPECT_EQ(4, vcv_length(cv, "xyz", -1));
  EXPECT_EQ(4, vcv_length(nullptr, "xyz", -1));
  EXPECT_EQ(2, vcv_length(nullptr, "xyz", 2));

  VcvBuffer b{0, nullptr};
  EXPECT_EQ(3, vcv_growbuf(cv, "abc", 3, &b));
  EXPECT_EQ(3, b.size);
  EXPECT_EQ(5, vcv_growbuf(cv, "abcde", 5, &b));
  EXPECT_EQ(5, b.size);
  EXPECT_EQ("abcde", std::string(b.buffer, 5));
  vx_free(b.buffer);

  // A character without a mapping fails the call.
  VxConverter *fromsjis = installed("en_US.8859-1", "ja_JP.sjis");
  client_locale_status_set(0);
  EXPECT_EQ(-1, vcv_allocbuf(fromsjis, "a\xe0\x40", 3, &copy));
  EXPECT_EQ(nullptr, copy);
  EXPECT_EQ(-23103, client_locale_status_get());
  client_locale_status_set(0);
  EXPECT_EQ(-1, vcv_extbuf(fromsjis, "a\xe0\x40", 3, out, 8, &truncated));
  EXPECT_EQ(-23103, client_locale_status_get());
}

}  // namespace
