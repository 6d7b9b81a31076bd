// Characters, classes and case over the installed single-byte (en_US 8859-1) and two-byte
// (ja_JP, lead bytes 81-9f and e0-ef) locales.
#include "vox/locale/locale_fixture.h"

#include "vox/vx_char.h"

namespace {

using namespace voxtest;
// Checks character lengths, code conversion, classes, case mapping and display widths against
// loaded locales. Each test starts with the fresh locale from the fixture, loads the single-byte
// or the two-byte set, and passes that locale to the library calls. Failures show up twice, as a
// special return value and as a code in loc_->error, so the tests clear that code before a call
// whose error they check. Some tests load a second locale into the same object to compare the two
// encodings.
class Chars : public LocaleBase {};

TEST_F(Chars, LengthsAndStepsInTheTwoByteLocale) {
  load("ja_jp\\e006.lco");
  // The literal is split because a "b" directly after \x40 would be read as another hex digit. The
  // characters start at offsets 0, 1, 3 and 4, and the terminator is at 6.
  const char text[] = "a\x81\x40" "b\xe0\x41";  // a, 8140, b, e041
  struct Row {
    const char *p;
    int bound, length, error;
  } rows[] = {
      {"a", 4, 1, 0},           {"\x81\x40", 4, 2, 0},  {"\x81\x40", 1, -1, VX_EINVAL},
      {"\x81\x30", 4, -1, VX_EILSEQ},  {"\xa0", 4, -1, VX_EILSEQ},  {"", 4, 0, 0},
      {"a", 0, -1, VX_EINVAL},  {nullptr, 4, 0, 0},
  };
  // A lead byte cut off by the bound gives VX_EINVAL, while a wrong second byte gives VX_EILSEQ.
  // Null and empty text both have length 0 without an error.
  for (const Row &r : rows) {
    loc_->error = 0;
    EXPECT_EQ(r.length, vx_mblen(loc_, r.p, r.bound)) << (r.p ? r.p : "null");
    EXPECT_EQ(r.error, loc_->error) << (r.p ? r.p : "null");
  }
  EXPECT_EQ(1, vx_mbcharlen(loc_, "", 4));  // the terminator is a character of its own
  EXPECT_EQ(4, vx_mbslen(loc_, text));
  // The size counts bytes and includes the terminator: 6 + 1 = 7. On a bad sequence it returns 0,
  // where the length call returns -1.
  EXPECT_EQ(7, vx_mbssize(loc_, text));
  EXPECT_EQ(2, vx_mbsnlen(loc_, text, 3));
  EXPECT_EQ(4, vx_mbsnlen(loc_, "ab\0c", 4));  // the terminator counts as one
  loc_->error = 0;
  EXPECT_EQ(-1, vx_mbsnlen(loc_, text, 2));  // ends inside 8140
  EXPECT_EQ(VX_EILSEQ, loc_->error);
  EXPECT_EQ(-1, vx_mbslen(loc_, "a\xa0"));
  EXPECT_EQ(0, vx_mbssize(loc_, "a\xa0"));
  EXPECT_EQ(text + 1, vx_mbsnext(loc_, text));
  EXPECT_EQ(text + 3, vx_mbsnext(loc_, text + 1));
  EXPECT_EQ(nullptr, vx_mbsnnext(loc_, text + 1, 1));
  EXPECT_EQ(text + 1, vx_mbsprev(loc_, text, text + 3));
  // Stepping back from the middle of 8140 lands on its first byte, just as stepping back from its
  // end does.
  EXPECT_EQ(text + 1, vx_mbsprev(loc_, text, text + 2));
  loc_->error = 0;
  EXPECT_EQ(nullptr, vx_mbsprev(loc_, text, text));
  EXPECT_EQ(VX_EBEFORE, loc_->error);
  int length;
  // The offset tells which byte of a character the pointer is on: text + 2 is the second byte of
  // 8140, so the offset is 1 and the length 2.
  EXPECT_EQ(1, vx_mbcharoffset(loc_, text, text + 2, &length));
  EXPECT_EQ(2, length);
  EXPECT_EQ(2, vx_mb_max(loc_));
  EXPECT_EQ(1, vx_mb_min(loc_));
}

TEST_F(Chars, CodesBothWays) {
  load("ja_jp\\e006.lco");
  uint32_t code = 0;
  // A two-byte code is the lead byte times 256 plus the second byte, so 81 40 becomes 0x8140.
  EXPECT_EQ(2, vx_mbtowc(loc_, &code, "\x81\x40", 4));
  EXPECT_EQ(0x8140u, code);
  EXPECT_EQ(0, vx_mbtowc(loc_, &code, "", 4));
  EXPECT_EQ(0u, code);
  loc_->error = 0;
  EXPECT_EQ(-1, vx_mbtowc(loc_, &code, "a", -1));  // a bound must be given
  EXPECT_EQ(VX_EINVAL, loc_->error);
  EXPECT_EQ(1, vx_mbtowc_core(loc_, &code, "a", -1));  // -1 measures the string
  char out[8] = {};
  EXPECT_EQ(2, vx_wctomb(loc_, out, 0xe041));
  EXPECT_EQ("\xe0\x41", std::string(out, 2));
  EXPECT_EQ(1, vx_wctomb(loc_, out, 'A'));
  loc_->error = 0;
  EXPECT_EQ(-1, vx_wctomb(loc_, out, 0xa0a0));  // no character of the code set
  EXPECT_EQ(VX_EILSEQ, loc_->error);
  EXPECT_EQ(2, vx_wcbytes(loc_, 0x8140));

  const char text[] = "a\x81\x40" "b";
  uint32_t w[8];
  // The count leaves out the terminator, which is nevertheless written when there is room for it.
  EXPECT_EQ(3, vx_mbstowcs_mb(loc_, w, text, 8));
  EXPECT_EQ(0x8140u, w[1]);
  EXPECT_EQ(0u, w[3]);
  EXPECT_EQ(2, vx_mbstowcs_mb(loc_, w, text, 2));  // room for two of three
  EXPECT_EQ(2, vx_mbsntowcs_mb(loc_, w, text, 3, 8));
  loc_->error = 0;
  EXPECT_EQ(-1, vx_mbsntowcs_mb(loc_, w, text, 2, 8));  // cut inside 8140
  EXPECT_EQ(VX_EILSEQ, loc_->error);

  const uint32_t back[] = {'a', 0x8140, 'b', 0};
  char bytes[8];
  // The filler ensures that the terminator found by the string comparison was written by the call.
  memset(bytes, 'x', sizeof bytes);
  EXPECT_EQ(4, vx_wcstombs_mb(loc_, bytes, back, 8));
  EXPECT_STREQ(text, bytes);
  memset(bytes, 'x', sizeof bytes);
  // After "a" one byte of the two is left, so the two-byte character is not started and the count
  // stays at 1.
  EXPECT_EQ(1, vx_wcstombs_mb(loc_, bytes, back, 2));  // 8140 does not fit in what is left
  EXPECT_EQ(3, vx_wcsntombs_mb(loc_, bytes, back, 2, 8));
  const uint32_t bad[] = {0xa0a0, 0};
  EXPECT_EQ(-1, vx_wcstombs_mb(loc_, bytes, bad, 8));
}

TEST_F(Chars, SingleByteConversions) {
  load("en_us\\0333.lco");
  uint32_t w[8];
  EXPECT_EQ(2, vx_mbstowcs_sb(loc_, w, "\xe9z", 8));
  EXPECT_EQ(0xe9u, w[0]);
  EXPECT_EQ(3, vx_mbsntowcs_sb(loc_, w, "a\0b", 3, 8));  // no stop at 0
  EXPECT_EQ(2, vx_mbsntowcs_sb(loc_, w, "abc", 3, 2));
  EXPECT_EQ(3, vx_mbstowcs(loc_, w, "abc", 8));
  const uint32_t big[] = {'a', 0x100, 0};
  char out[8];
  loc_->error = 0;
  EXPECT_EQ(-1, vx_wcstombs_sb(loc_, out, big, 8));
  EXPECT_EQ(VX_EILSEQ, loc_->error);
  const uint32_t ok[] = {'h', 'i', 0};
  EXPECT_EQ(2, vx_wcstombs_sb(loc_, out, ok, 8));
  EXPECT_STREQ("hi", out);
  EXPECT_EQ(1, vx_wcsntombs_sb(loc_, out, ok, 1, 8));
  EXPECT_EQ(1, vx_mblen(loc_, "\xff", 1));

  // Long texts are widened in blocks: the terminator and the room end them wherever they fall.
  alignas(16) char text[80];
  uint32_t wide[80];
  for (int start = 0; start < 4; ++start)
    for (int zero = 0; zero < 70; ++zero) {
      // The bytes run from 0x80 to 0xCF, so none of them is zero by accident, and a sign-extending
      // conversion would give wrong codes.
      for (int i = 0; i < 80; ++i) text[i] = (char)(0x80 + i);
      text[start + zero] = 0;
      // The room of 76 exceeds the longest text of 69 and, with a start of up to 3, stays inside
      // the 80 bytes.
      ASSERT_EQ(zero, vx_mbstowcs_sb(loc_, wide, text + start, 76)) << start << " " << zero;
      for (int i = 0; i < zero; ++i) ASSERT_EQ((uint32_t)(0x80 + start + i), wide[i]);
      ASSERT_EQ(0u, wide[zero]);
      // Here the room may end the text before the terminator does. 33 is one more than 32, so the
      // limit does not fall on a block of 4, 8, 16 or 32.
      ASSERT_EQ(zero < 33 ? zero : 33, vx_mbstowcs_sb(loc_, wide, text + start, 33));
    }
}

// Each basic class has a bit of its own, and alnum is alpha plus digit: 4 + 8 = 12. Names are
// matched by exact case, and an unknown one gives mask 0.
TEST_F(Chars, ClassesAndTheirNames) {
  load("en_us\\0333.lco");
  struct Row {
    const char *name;
    int mask;
  } names[] = {{"upper", 1},    {"lower", 2},   {"alpha", 4},    {"digit", 8},
               {"space", 16},   {"cntrl", 32},  {"punct", 64},   {"graph", 128},
               {"print", 256},  {"xdigit", 512}, {"blank", 1024}, {"alnum", 12},
               {"Alpha", 0},    {"full_width", 0}, {"", 0}};
  for (const Row &r : names) EXPECT_EQ(r.mask, vx_wctype(loc_, r.name)) << r.name;
  EXPECT_TRUE(vx_iswctype(loc_, 'A', VX_CLASS_UPPER));
  EXPECT_FALSE(vx_iswctype(loc_, 'a', VX_CLASS_UPPER));
  EXPECT_TRUE(vx_iswctype(loc_, 0xe9, VX_CLASS_LOWER));
  EXPECT_TRUE(vx_iswctype(loc_, '7', VX_CLASS_ALNUM));
  EXPECT_TRUE(vx_iswctype(loc_, '\t', VX_CLASS_BLANK));
  loc_->error = 0;
  EXPECT_EQ(0, vx_iswctype(loc_, 0x100, VX_CLASS_PRINT));
  EXPECT_EQ(VX_EILSEQ, loc_->error);
  EXPECT_TRUE(vx_ismbctype(loc_, "x", VX_CLASS_ALPHA));

  // A locale-defined class n has the mask 2048 << n.
  VxClassName local[2] = {{0, (char *)"kana"}, {4, (char *)"full_width"}};
  loc_->class_names = local;
  loc_->class_name_count = 2;
  EXPECT_EQ(2048, vx_wctype(loc_, "kana"));
  // Class number 4 gives 2048 << 4 = 32768, which is 0x8000.
  EXPECT_EQ(0x8000, vx_wctype(loc_, "full_width"));
  // The array lives in this test, so the locale must drop it before the next load and before
  // TearDown releases the locale.
  loc_->class_names = nullptr;
  loc_->class_name_count = 0;

  load("ja_jp\\e006.lco");
  EXPECT_TRUE(vx_iswctype(loc_, 0x8140, VX_CLASS_ALPHA));
  EXPECT_TRUE(vx_ismbctype(loc_, "\x81\x40", VX_CLASS_PRINT));
  EXPECT_FALSE(vx_ismbnctype(loc_, "\x81\x40", 1, VX_CLASS_PRINT));
  EXPECT_EQ(0, vx_iswctype(loc_, 0xa0a0, 0xFFFF));
}

TEST_F(Chars, CaseOfCharactersAndStrings) {
  load("en_us\\0333.lco");
  EXPECT_EQ((uint32_t)'A', vx_towupper(loc_, 'a'));
  EXPECT_EQ(0xc9u, vx_towupper(loc_, 0xe9));
  EXPECT_EQ((uint32_t)'q', vx_towlower(loc_, 'Q'));
  EXPECT_EQ((uint32_t)'1', vx_towupper(loc_, '1'));
  // A single code outside the code set comes back unchanged, whereas the string call below fails
  // on 0x100.
  EXPECT_EQ(0x1234u, vx_towupper(loc_, 0x1234));
  char out[32];
  EXPECT_EQ(6, vx_mbsupper(loc_, out, "caf\xe9 1"));
  EXPECT_STREQ("CAF\xc9 1", out);
  EXPECT_EQ(3, vx_mbslower(loc_, out, "ABC"));
  EXPECT_STREQ("abc", out);
  // The result packs two counts, the bytes read and the bytes written, one in each byte; two-byte
  // characters give 0x0202.
  EXPECT_EQ(0x0101, vx_mbtoupper(loc_, out, "a"));
  EXPECT_EQ('A', out[0]);
  EXPECT_EQ(0x0101, vx_mbtoupper(loc_, out, "1"));  // no pair: copied, 1 read and 1 written
  const uint32_t w[] = {'a', 0xe9, 'Z', 0};
  uint32_t up[4];
  EXPECT_EQ(0, vx_wcsupper(loc_, up, w));
  EXPECT_EQ((uint32_t)'A', up[0]);
  EXPECT_EQ(0xc9u, up[1]);
  EXPECT_EQ(0u, up[3]);
  const uint32_t big[] = {0x100, 0};
  EXPECT_EQ(-1, vx_wcslower(loc_, up, big));
  EXPECT_EQ(10, vx_case_bytes_max(loc_, 10));
  // The bound rounds the expansion up to a whole factor, so 1.5 reserves as much for 10 bytes as
  // 2.0 does.
  loc_->case_expansion = 1.5;
  EXPECT_EQ(20, vx_case_bytes_max(loc_, 10));
  loc_->case_expansion = 2.0;
  EXPECT_EQ(20, vx_case_bytes_max(loc_, 10));

  load("ja_jp\\e006.lco");
  EXPECT_EQ(4, vx_mbsupper(loc_, out, "a\x81\x40z"));
  EXPECT_EQ("A\x81\x40Z", std::string(out, 4));
  EXPECT_EQ(0x0202, vx_mbtoupper(loc_, out, "\x81\x40"));  // no pair
  EXPECT_EQ(0, vx_mbntoupper(loc_, out, "\x81\x40", 1));
  EXPECT_EQ(-1, vx_mbslower(loc_, out, "A\xa0"));
  EXPECT_EQ((uint32_t)'b', vx_towlower(loc_, 'B'));
}

TEST_F(Chars, DisplayWidths) {
  load("ja_jp\\e006.lco");
  EXPECT_EQ(0, vx_wcwidth(loc_, 0));
  EXPECT_EQ(1, vx_wcwidth(loc_, 'a'));
  EXPECT_EQ(1, vx_wcwidth(loc_, 0x8140));  // no full_width class in this locale
  loc_->error = 0;
  EXPECT_EQ(-1, vx_wcwidth(loc_, 7));  // not printable
  EXPECT_EQ(VX_EINVAL, loc_->error);
  // The limit counts characters and not bytes: two of them, "a" and 8140, are one column each.
  EXPECT_EQ(2, vx_mbswidth(loc_, "a\x81\x40" "b", 2));
  EXPECT_EQ(3, vx_mbswidth(loc_, "a\x81\x40" "b", 9));  // the terminator comes first
  EXPECT_EQ(0, vx_mbswidth(loc_, "ab", 0));
  loc_->error = 0;
  EXPECT_EQ(-1, vx_mbswidth(loc_, "ab", -1));
  EXPECT_EQ(VX_ENEGATIVE, loc_->error);
  loc_->error = 0;
  EXPECT_EQ(-1, vx_mbwidth(loc_, nullptr));
  EXPECT_EQ(VX_ENULL, loc_->error);
  const uint32_t w[] = {'x', 0x8140, 0};
  EXPECT_EQ(2, vx_wcswidth(loc_, w, 5));
}

}  // namespace
