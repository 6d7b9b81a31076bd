// String routines over whole characters: the single-byte en_US and the two-byte ja_JP locale.
#include "vox/locale/locale_fixture.h"

#include "vox/vx_string.h"

namespace {

using namespace voxtest;
class Strings : public LocaleBase {};

TEST_F(Strings, SearchesNeverMatchHalfACharacter) {
  for (const char *name : {"en_us\\0333.lco", "ja_jp\\e006.lco"}) {
    load(name);
    const char *s = "abcabc";
    EXPECT_EQ(s + 1, vx_mbschr(loc_, s, "b"));
    EXPECT_EQ(s + 4, vx_mbsrchr(loc_, s, "b"));
    loc_->error = 99;
    EXPECT_EQ(nullptr, vx_mbschr(loc_, s, ""));  // the terminator is never matched
    EXPECT_EQ(0, loc_->error);
    EXPECT_EQ(s + 2, vx_mbsstr(loc_, s, "ca"));
    EXPECT_EQ(s, vx_mbsstr(loc_, s, ""));
    EXPECT_EQ(6, vx_mbsspn(loc_, s, "cba"));
    EXPECT_EQ(2, vx_mbsspn(loc_, s, "ba"));
    EXPECT_EQ(2, vx_mbscspn(loc_, s, "c"));
    EXPECT_EQ(s + 2, vx_mbspbrk(loc_, s, "xc"));
    loc_->error = 99;
    EXPECT_EQ(nullptr, vx_mbspbrk(loc_, s, "xyz"));
    EXPECT_EQ(0, loc_->error);
  }
  load("ja_jp\\e006.lco");
  // 8181 then '@': the bytes 81 40 stand across a boundary, not as one character.
  const char *across = "\x81\x81\x40";
  loc_->error = 0;
  EXPECT_EQ(nullptr, vx_mbschr(loc_, across, "\x81\x40"));
  EXPECT_EQ(nullptr, vx_mbsstr(loc_, across, "\x81\x40"));
  EXPECT_EQ(0, loc_->error);
  EXPECT_EQ(across + 2, vx_mbschr(loc_, across, "@"));
  const char *m = "a\x81\x40" "b\x81\x40";
  EXPECT_EQ(m + 4, vx_mbsrchr(loc_, m, "\x81\x40"));
  EXPECT_EQ(1, vx_mbscspn(loc_, m, "\x81\x40"));
  EXPECT_EQ(m + 1, vx_mbsadvance(loc_, m, 1));
  EXPECT_EQ(m + 3, vx_mbsadvance(loc_, m, 2));
  EXPECT_EQ(5, vx_mbsbytes(loc_, "a\x81\x40" "bc"));
  EXPECT_EQ(-1, vx_mbsbytes(loc_, "a\x81"));
}

TEST_F(Strings, CopiesAppendsAndReplacing) {
  load("ja_jp\\e006.lco");
  char buf[32];
  EXPECT_STREQ("a\x81\x40", vx_mbscpy(loc_, buf, "a\x81\x40"));
  EXPECT_STREQ("a\x81\x40xy", vx_mbscat(loc_, buf, "xy"));
  EXPECT_STREQ("a\x81\x40", vx_mbsncpy(loc_, buf, "a\x81\x40" "b", 2));
  EXPECT_STREQ("a\x81\x40" "b", vx_mbsncat(loc_, buf, "bcd", 1));
  // Replacing by a character of the same or fewer bytes; a longer one is refused.
  char canary[16];
  memset(canary, '#', sizeof canary);
  memcpy(canary, "ab", 3);
  loc_->error = 0;
  EXPECT_EQ(nullptr, vx_mbssetchar(loc_, canary, 1, "\x81\x40"));
  EXPECT_EQ(VX_EINVAL, loc_->error);
  EXPECT_EQ('#', canary[3]);
  EXPECT_STREQ("ab", canary);
  memcpy(buf, "a\x81\x40" "b", 5);
  EXPECT_STREQ("axb", vx_mbssetchar(loc_, buf, 1, "x"));
  EXPECT_STREQ("ayb", vx_mbsreplchar(loc_, buf + 1, "y") - 1);
}

TEST_F(Strings, TrailingBlanksAndWidths) {
  load("en_us\\0333.lco");
  struct Row {
    const char *s;
    int len, size;
  } rows[] = {{"ab  ", 2, 2}, {"   ", 0, 0}, {"a b ", 3, 3}, {"ab\t", 3, 3}, {"", 0, 0}};
  for (const Row &r : rows) {
    EXPECT_EQ(r.len, vx_mbstrimlen(loc_, r.s)) << r.s;
    EXPECT_EQ(r.size, vx_mbstrimsize(loc_, r.s)) << r.s;
  }
  char buf[8] = "ab  ";
  EXPECT_EQ(buf + 2, vx_mbstrim(loc_, buf));
  EXPECT_STREQ("ab", buf);
  char none[4] = "ab";
  EXPECT_EQ(nullptr, vx_mbstrimpos(loc_, none));
  const char *w = "abc";
  EXPECT_EQ(2, vx_mbswidth_range(loc_, w, w + 2));
  loc_->error = 0;
  EXPECT_EQ(-1, vx_mbswidth_range(loc_, w + 2, w));
  EXPECT_EQ(VX_EBEFORE, loc_->error);
  uint32_t tab[] = {'a', 'b', '\t', 0};
  EXPECT_EQ(2, vx_wcstrimlen(loc_, tab) == 3 ? 2 : -1);  // the tab is a control character
  vx_wcstrim(loc_, tab);  // tab is in class space: cut
  EXPECT_EQ(0u, tab[2]);
  int count;
  uint32_t *codes = vx_mbs_codes(loc_, "abc", &count);
  ASSERT_NE(nullptr, codes);
  EXPECT_EQ(3, count);
  EXPECT_EQ((uint32_t)'c', codes[2]);
  EXPECT_EQ(0u, codes[3]);
  vx_ext_free(codes);
}

TEST_F(Strings, WideRoutines) {
  load("en_us\\0333.lco");
  uint32_t s[] = {'a', 'b', 'c', 'b', 0};
  EXPECT_EQ(s + 4, vx_wcschr(loc_, s, 0));
  EXPECT_EQ(s + 3, vx_wcsrchr(loc_, s, 'b'));
  loc_->error = 99;
  uint32_t three[] = {'x', 'y', 'z', 0};
  EXPECT_EQ(nullptr, vx_wcschr_len(loc_, three, 3, 0));
  EXPECT_EQ(0, loc_->error);
  uint32_t set[] = {'b', 'a', 0}, sub[] = {'c', 'b', 0}, empty[] = {0};
  EXPECT_EQ(2, vx_wcsspn(loc_, s, set));
  EXPECT_EQ(0, vx_wcscspn(loc_, s, set));
  EXPECT_EQ(s, vx_wcspbrk(loc_, s, set));
  EXPECT_EQ(s + 2, vx_wcsstr(loc_, s, sub));
  EXPECT_EQ(s, vx_wcsstr(nullptr, s, empty));
  uint32_t out[8];
  memset(out, 0xff, sizeof out);
  uint32_t ab[] = {'a', 'b', 0};
  vx_wcsncpy(out, ab, 5);
  uint32_t want[] = {'a', 'b', 0, 0, 0, 0xffffffffu};
  EXPECT_EQ(0, memcmp(want, out, sizeof want));
  vx_wcscpy(out, ab);
  vx_wcsncat(out, s, 2);
  EXPECT_EQ(4u, (unsigned)(vx_wcschr(loc_, out, 0) - out));
}

}  // namespace
