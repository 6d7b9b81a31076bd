// String routines over whole characters: the single-byte en_US and the two-byte ja_JP locale.
#include "vox/locale/locale_fixture.h"

#include "vox/vx_string.h"

#include <functional>
#include <vector>

namespace {

using namespace voxtest;
// Adds nothing to LocaleBase; it only gives the string tests a name of their own.
class Strings : public LocaleBase {};

TEST_F(Strings, SearchesNeverMatchHalfACharacter) {
  // Text of single-byte characters must give the same answers in both locales, so one set of
  // checks runs twice.
  for (const char *name : {"en_us\\0333.lco", "ja_jp\\e006.lco"}) {
    load(name);
    const char *s = "abcabc";
    EXPECT_EQ(s + 1, vx_mbschr(loc_, s, "b"));
    EXPECT_EQ(s + 4, vx_mbsrchr(loc_, s, "b"));
    // An error value the routines don't use here: reading 0 afterwards proves that a search
    // without a match clears the error itself, so callers can tell "not found" from a failure.
    loc_->error = 99;
    EXPECT_EQ(nullptr, vx_mbschr(loc_, s, ""));  // the terminator is never matched
    EXPECT_EQ(0, loc_->error);
    EXPECT_EQ(s + 2, vx_mbsstr(loc_, s, "ca"));
    EXPECT_EQ(s, vx_mbsstr(loc_, s, ""));
    // The order within the set doesn't matter. All six characters are in "cba"; with "ba" the span
    // ends at the c, offset 2.
    EXPECT_EQ(6, vx_mbsspn(loc_, s, "cba"));
    EXPECT_EQ(2, vx_mbsspn(loc_, s, "ba"));
    EXPECT_EQ(2, vx_mbscspn(loc_, s, "c"));
    // The result is the first place in s that holds a member of the set, so the absent x has no
    // effect and c is found at 2.
    EXPECT_EQ(s + 2, vx_mbspbrk(loc_, s, "xc"));
    loc_->error = 99;
    EXPECT_EQ(nullptr, vx_mbspbrk(loc_, s, "xyz"));
    EXPECT_EQ(0, loc_->error);
  }
  load("ja_jp\\e006.lco");
  // 8181 then '@': the bytes 81 40 stand across a boundary, not as one character.
  const char *across = "\x81\x81\x40";
  loc_->error = 0;
  // The search steps by whole characters, 81 81 and then 40. Offset 1, where the bytes 81 40
  // begin, is not a character start and is passed over.
  EXPECT_EQ(nullptr, vx_mbschr(loc_, across, "\x81\x40"));
  EXPECT_EQ(nullptr, vx_mbsstr(loc_, across, "\x81\x40"));
  EXPECT_EQ(0, loc_->error);
  EXPECT_EQ(across + 2, vx_mbschr(loc_, across, "@"));
  // Characters start at offsets 0, 1, 3 and 4. The literal is split because b is a hex digit and
  // would be drawn into the escape before it.
  const char *m = "a\x81\x40" "b\x81\x40";
  EXPECT_EQ(m + 4, vx_mbsrchr(loc_, m, "\x81\x40"));
  // Spans count characters and searches return byte positions, so the same text gives 1 here and m
  // + 4 above.
  EXPECT_EQ(1, vx_mbscspn(loc_, m, "\x81\x40"));
  EXPECT_EQ(m + 1, vx_mbsadvance(loc_, m, 1));
  // Two characters forward are three bytes: one for a, two for 81 40.
  EXPECT_EQ(m + 3, vx_mbsadvance(loc_, m, 2));
  EXPECT_EQ(5, vx_mbsbytes(loc_, "a\x81\x40" "bc"));
  // A lead byte right before the terminator is a cut character, and the size is -1 instead of a
  // partial count.
  EXPECT_EQ(-1, vx_mbsbytes(loc_, "a\x81"));
}

TEST_F(Strings, CopiesAppendsAndReplacing) {
  load("ja_jp\\e006.lco");
  char buf[32];
  // The four calls build on one another in buf: each append needs the terminator left by the call
  // before it.
  EXPECT_STREQ("a\x81\x40", vx_mbscpy(loc_, buf, "a\x81\x40"));
  EXPECT_STREQ("a\x81\x40xy", vx_mbscat(loc_, buf, "xy"));
  // The limit counts characters, not bytes: 2 takes a and 81 40, three bytes, and a terminator
  // follows.
  EXPECT_STREQ("a\x81\x40", vx_mbsncpy(loc_, buf, "a\x81\x40" "b", 2));
  EXPECT_STREQ("a\x81\x40" "b", vx_mbsncat(loc_, buf, "bcd", 1));
  // Replacing by a character of the same or fewer bytes; a longer one is refused.
  char canary[16];
  memset(canary, '#', sizeof canary);
  // Copies the terminator too. Putting two bytes in place of b would move that terminator to
  // canary[3], so the marker there shows whether anything was written beyond the old string.
  memcpy(canary, "ab", 3);
  loc_->error = 0;
  EXPECT_EQ(nullptr, vx_mbssetchar(loc_, canary, 1, "\x81\x40"));
  EXPECT_EQ(VX_EINVAL, loc_->error);
  EXPECT_EQ('#', canary[3]);
  EXPECT_STREQ("ab", canary);
  memcpy(buf, "a\x81\x40" "b", 5);
  // Two bytes become one, so the b and the terminator behind them must move down by one.
  EXPECT_STREQ("axb", vx_mbssetchar(loc_, buf, 1, "x"));
  // This form takes the address of the character instead of its index and returns that address;
  // one less is the start of the string again.
  EXPECT_STREQ("ayb", vx_mbsreplchar(loc_, buf + 1, "y") - 1);
}

TEST_F(Strings, TrailingBlanksAndWidths) {
  load("en_us\\0333.lco");
  struct Row {
    const char *s;
    // len is in characters and size in bytes. They agree in each row because the locale is
    // single-byte.
    int len, size;
  } rows[] = {{"ab  ", 2, 2}, {"   ", 0, 0}, {"a b ", 3, 3}, {"ab\t", 3, 3}, {"", 0, 0}};
  for (const Row &r : rows) {
    EXPECT_EQ(r.len, vx_mbstrimlen(loc_, r.s)) << r.s;
    EXPECT_EQ(r.size, vx_mbstrimsize(loc_, r.s)) << r.s;
  }
  char buf[8] = "ab  ";
  // The return value is the place of the cut, where the terminator now stands, not the start of
  // the string.
  EXPECT_EQ(buf + 2, vx_mbstrim(loc_, buf));
  EXPECT_STREQ("ab", buf);
  char none[4] = "ab";
  // With no trailing blank there is no position to give, so the answer is NULL and not the end of
  // the string.
  EXPECT_EQ(nullptr, vx_mbstrimpos(loc_, none));
  const char *w = "abc";
  // The end pointer is exclusive: w to w + 2 covers a and b.
  EXPECT_EQ(2, vx_mbswidth_range(loc_, w, w + 2));
  loc_->error = 0;
  EXPECT_EQ(-1, vx_mbswidth_range(loc_, w + 2, w));
  EXPECT_EQ(VX_EBEFORE, loc_->error);
  // One string shows two rules: the measuring routine keeps the tab and gives 3, while the
  // trimming one cuts it and leaves a and b.
  uint32_t tab[] = {'a', 'b', '\t', 0};
  EXPECT_EQ(2, vx_wcstrimlen(loc_, tab) == 3 ? 2 : -1);  // the tab is a control character
  vx_wcstrim(loc_, tab);  // tab is in class space: cut
  EXPECT_EQ(0u, tab[2]);
  int count;
  // The array is allocated by the routine and released by the caller with vx_ext_free. It carries
  // a closing 0 that count does not include, so three codes take four places.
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
  // Unlike the multibyte search, the wide one can find the terminator, here at index 4.
  EXPECT_EQ(s + 4, vx_wcschr(loc_, s, 0));
  EXPECT_EQ(s + 3, vx_wcsrchr(loc_, s, 'b'));
  loc_->error = 99;
  uint32_t three[] = {'x', 'y', 'z', 0};
  // With a count the string ends after three values, so the 0 behind them is out of reach and the
  // search ends without an error.
  EXPECT_EQ(nullptr, vx_wcschr_len(loc_, three, 3, 0));
  EXPECT_EQ(0, loc_->error);
  uint32_t set[] = {'b', 'a', 0}, sub[] = {'c', 'b', 0}, empty[] = {0};
  // a and b are in the set and c is not, which gives 2. The complement below gives 0 because the
  // very first value is already a member.
  EXPECT_EQ(2, vx_wcsspn(loc_, s, set));
  EXPECT_EQ(0, vx_wcscspn(loc_, s, set));
  EXPECT_EQ(s, vx_wcspbrk(loc_, s, set));
  EXPECT_EQ(s + 2, vx_wcsstr(loc_, s, sub));
  // An empty sub matches at the start, and this call is made without a locale.
  EXPECT_EQ(s, vx_wcsstr(nullptr, s, empty));
  uint32_t out[8];
  // Every byte ff makes each untouched place read 0xffffffff.
  memset(out, 0xff, sizeof out);
  uint32_t ab[] = {'a', 'b', 0};
  // Two values are copied and the remaining three of the five places are filled with 0. The sixth
  // place must keep its marker.
  vx_wcsncpy(out, ab, 5);
  uint32_t want[] = {'a', 'b', 0, 0, 0, 0xffffffffu};
  EXPECT_EQ(0, memcmp(want, out, sizeof want));
  vx_wcscpy(out, ab);
  // Appends a and b from s and closes with a 0, so out holds a b a b 0 and the terminator is at 4.
  vx_wcsncat(out, s, 2);
  EXPECT_EQ(4u, (unsigned)(vx_wcschr(loc_, out, 0) - out));
}

// The two locales of the tables below: one byte per character, and characters of one or two bytes.
const char *const kSingle = "en_us\\0333.lco", *const kDouble = "ja_jp\\e006.lco";

// Lengths: -1 or a count, two of them both -1 or both given, null strings refused.
TEST_F(Strings, LengthRules) {
  for (const char *name : {kSingle, kDouble}) {
    load(name);
    // Shared by the byte rows below. It must still read "ab" once they have all failed.
    char dst[16] = "ab";
    uint32_t w[8] = {'a', 'b', 0};
    const uint32_t ws[] = {'a', 0};
    // The routines return counts or pointers, so each row wraps its call and its own failure test
    // in one function that says whether it failed. The lambdas capture by reference, so the table
    // is built inside the loop where dst, w and ws live.
    struct Row {
      const char *what;
      std::function<bool()> failed;  // the call returned -1 or NULL
      // VX_ELENGTHS stands for one length given and the other -1, VX_EBADLENGTH for a length below
      // -1, and VX_ENEGATIVE for a negative limit n on a copy, even where a length of -1 is
      // allowed.
      int error;
    } rows[] = {
        {"cat 3/-1", [&] { return vx_mbscat_len(loc_, dst, 3, "x", -1) == -1; }, VX_ELENGTHS},
        {"cat -1/1", [&] { return vx_mbscat_len(loc_, dst, -1, "x", 1) == -1; }, VX_ELENGTHS},
        {"cpy -5", [&] { return vx_mbscpy_len(loc_, dst, "x", -5) == -1; }, VX_EBADLENGTH},
        {"cpy null", [&] { return vx_mbscpy_len(loc_, dst, nullptr, 1) == -1; }, VX_ENULL},
        {"ncpy -5", [&] { return vx_mbsncpy_len(loc_, dst, "x", -5, 1) == -1; }, VX_EBADLENGTH},
        {"ncpy n -1", [&] { return vx_mbsncpy_len(loc_, dst, "x", 1, -1) == -1; }, VX_ENEGATIVE},
        {"ncat 2/-1", [&] { return vx_mbsncat_len(loc_, dst, 2, "x", -1, 1) == -1; },
         VX_ELENGTHS},
        {"chr 3/-1", [&] { return !vx_mbschr_len(loc_, "abc", 3, "b", -1); }, VX_ELENGTHS},
        {"rchr -2", [&] { return !vx_mbsrchr_len(loc_, "abc", -2, "b", -2); }, VX_EBADLENGTH},
        {"str -1/1", [&] { return !vx_mbsstr_len(loc_, "abc", -1, "b", 1); }, VX_ELENGTHS},
        {"spn -5", [&] { return vx_mbsspn_len(loc_, "abc", -5, "b", 1) == -1; }, VX_EBADLENGTH},
        {"cspn 1/-1", [&] { return vx_mbscspn_len(loc_, "abc", 1, "b", -1) == -1; },
         VX_ELENGTHS},
        {"pbrk null", [&] { return !vx_mbspbrk_len(loc_, nullptr, 1, "b", 1); }, VX_ENULL},
        {"trimlen -5", [&] { return vx_mbstrimlen_len(loc_, "ab ", -5) == -1; }, VX_EBADLENGTH},
        {"trimsize -2", [&] { return vx_mbstrimsize_len(loc_, "ab ", -2) == -1; },
         VX_EBADLENGTH},
        {"wcscpy -5", [&] { return vx_wcscpy_len(loc_, w, ws, -5) == -1; }, VX_EBADLENGTH},
        {"wcsncpy n -1", [&] { return vx_wcsncpy_len(loc_, w, ws, -1, -1) == -1; },
         VX_ENEGATIVE},
        {"wcscat 2/-1", [&] { return vx_wcscat_len(loc_, w, 2, ws, -1) == -1; }, VX_ELENGTHS},
        {"wcsncat -1/1", [&] { return vx_wcsncat_len(loc_, w, -1, ws, 1, 1) == -1; },
         VX_ELENGTHS},
        {"wcschr -3", [&] { return !vx_wcschr_len(loc_, ws, -3, 'a'); }, VX_EBADLENGTH},
        {"wcsrchr null", [&] { return !vx_wcsrchr_len(loc_, nullptr, 1, 'a'); }, VX_ENULL},
        {"wcsspn 1/-1", [&] { return vx_wcsspn_len(loc_, ws, 1, ws, -1) == -1; }, VX_ELENGTHS},
        {"wcsstr -1/1", [&] { return !vx_wcsstr_len(loc_, ws, -1, ws, 1); }, VX_ELENGTHS},
        {"wcstrimlen -2", [&] { return vx_wcstrimlen_len(loc_, ws, -2) == -1; },
         VX_EBADLENGTH},
    };
    for (const Row &r : rows) {
      // Without the reset, the code left by the row before could satisfy a row that sets none.
      loc_->error = 0;
      EXPECT_TRUE(r.failed()) << name << ": " << r.what;
      EXPECT_EQ(r.error, loc_->error) << name << ": " << r.what;
    }
    EXPECT_STREQ("ab", dst) << name;  // no failed call wrote anything
  }
}

// Searches, spans and trailing blanks with byte lengths: the length alone ends the string.
TEST_F(Strings, SearchesWithLengths) {
  // The two trim operations use only s; their rows leave arg empty.
  enum Op { CHR, RCHR, STR, SPN, CSPN, PBRK, TRIMLEN, TRIMSIZE };
  struct Row {
    const char *locale;
    Op op;
    // A std::string because some rows hold a 0 inside, which a plain literal pointer would lose.
    std::string s;
    // In bytes, so it can split a character: 61 82 a0 with length 2 ends after the lead byte and
    // gives VX_EINVAL.
    int length;
    std::string arg;  // needle, substring or set
    // Also in bytes. For 81 40 62, length 3 seeks both characters, 2 seeks only 81 40, and 1 cuts
    // the first character and fails.
    int arg_length;
    // Positions are in bytes, counts in characters, except TRIMSIZE: 81 40 and two blanks give 1
    // for TRIMLEN and 2 for TRIMSIZE. An empty needle matches at 0 in a string with length 3 but
    // gives -1 when the string's length is 0 too.
    int result;  // offset of the position (-1 NULL), or the count
    int error;
  } rows[] = {
      {kSingle, CHR, "abcabc", 6, "c", 1, 2, 0},
      {kSingle, CHR, "abcabc", 2, "c", 1, -1, 0},  // found only past the length
      {kSingle, RCHR, "abcabc", 5, "c", 1, 2, 0},
      {kSingle, RCHR, "abcabc", 6, "cz", 1, 5, 0},  // the needle's first character only
      {kSingle, CHR, std::string("a\0b", 3), 3, "b", 1, 2, 0},  // a terminator inside
      {kSingle, CHR, "abc", 3, std::string("\0", 1), 1, -1, 0},  // the terminator never matches
      {kSingle, STR, "abcabc", 4, "ca", 2, 2, 0},
      {kSingle, STR, "abcabc", 3, "ca", 2, -1, 0},  // not wholly inside the length
      {kSingle, STR, "abcabc", 6, "cab", 1, 2, 0},
      {kSingle, STR, "abc", 3, "", 0, 0, 0},
      {kSingle, STR, "abc", 0, "", 0, -1, 0},
      {kSingle, SPN, "aabbc", 3, "abc", 3, 3, 0},
      {kSingle, SPN, "aabbc", 5, "ab", 1, 2, 0},
      {kSingle, CSPN, "aabbc", 5, "c", 1, 4, 0},
      {kSingle, CSPN, "aabbc", 3, "c", 1, 3, 0},
      {kSingle, PBRK, "aabbc", 5, "xc", 2, 4, 0},
      {kSingle, PBRK, "aabbc", 4, "c", 1, -1, 0},
      {kSingle, SPN, "aabbc", 5, "ab", 0, -1, 0},  // a set that yields no value
      {kSingle, PBRK, "aabbc", 5, "ab", 0, -1, 0},
      {kSingle, TRIMLEN, "ab  x", 4, "", 0, 2, 0},
      {kSingle, TRIMSIZE, "ab  x", 5, "", 0, 5, 0},
      {kSingle, TRIMLEN, "ab\t", 3, "", 0, 3, 0},  // tab is a control character
      {kDouble, CHR, "a\x82\xa0", 3, "\x82\xa0", 2, 1, 0},
      {kDouble, CHR, "a\x82\xa0", 2, "\x82\xa0", 2, -1, VX_EINVAL},  // cut by the length
      {kDouble, CHR, "a\x82\xa0", 3, "\x82\xa0", 1, -1, VX_EINVAL},  // the needle cut
      {kDouble, CHR, "\x81\x81\x40", 3, "\x81\x40", 2, -1, 0},  // 81 40 across a boundary
      {kDouble, STR, "\x81\x81\x40", 3, "\x81\x40", 2, -1, 0},
      {kDouble, RCHR, "\x81\x40" "a\x81\x40", 5, "\x81\x40", 2, 3, 0},
      {kDouble, CHR, "a\x81\x20", 3, "b", 1, -1, VX_EILSEQ},
      {kDouble, STR, "a\x81\x40" "b", 4, "\x81\x40" "b", 3, 1, 0},
      {kDouble, STR, "a\x81\x40" "b", 4, "\x81\x40" "b", 2, 1, 0},
      {kDouble, STR, "a\x81\x40" "b", 3, "\x81\x40" "b", 3, -1, 0},
      {kDouble, STR, "a\x81\x40" "b", 4, "\x81\x40" "b", 1, -1, VX_EINVAL},
      {kDouble, SPN, "\x81\x40\x81\x41" "a", 5, "\x81\x40\x81\x41", 4, 2, 0},
      {kDouble, SPN, "\x81\x40\x81\x41", 3, "\x81\x40\x81\x41", 4, -1, VX_EINVAL},
      {kDouble, CSPN, "a\x81\x41" "b", 4, "b\x81\x41", 3, 1, 0},
      {kDouble, PBRK, "ab\x81\x41", 4, "\x81\x41", 2, 2, 0},
      {kDouble, SPN, "ab", 2, "\x81\x41", 1, -1, VX_EILSEQ},  // the set cut
      {kDouble, TRIMLEN, "\x81\x40  ", 4, "", 0, 1, 0},
      {kDouble, TRIMSIZE, "\x81\x40  ", 4, "", 0, 2, 0},
      {kDouble, TRIMLEN, "a \x81\x40", 3, "", 0, -1, VX_EINVAL},
  };
  for (const Row &r : rows) {
    load(r.locale);
    std::string trace = std::string(r.locale) + " op " + std::to_string(r.op) + " length " +
                        std::to_string(r.length) + "/" + std::to_string(r.arg_length);
    // Each string sits in a block of exactly its length.
    std::vector<char> s(r.s.begin(), r.s.end()), arg(r.arg.begin(), r.arg.end());
    // The casts need lengths of 0 or more, so the -1 form cannot be a row of this table. Each
    // length is at most the size of its string, so resize only shortens and adds no bytes.
    s.resize((size_t)r.length), arg.resize((size_t)r.arg_length);
    const char *sp = s.data(), *ap = arg.data();
    // An empty vector may return a null pointer, and null strings are refused with VX_ENULL. The
    // stand-alone "" keeps length 0 a valid input.
    if (!sp) sp = "";
    if (!ap) ap = "";
    // A search without a match must turn this into 0, so 99 shows whether the routine cleared the
    // error.
    loc_->error = 99;
    const char *pos = nullptr;
    int count = 0;
    // These operations return a position. It becomes an offset below, with -1 for NULL, so that
    // one result column serves both kinds.
    bool pointer = r.op == CHR || r.op == RCHR || r.op == STR || r.op == PBRK;
    switch (r.op) {
      case CHR: pos = vx_mbschr_len(loc_, sp, r.length, ap, r.arg_length); break;
      case RCHR: pos = vx_mbsrchr_len(loc_, sp, r.length, ap, r.arg_length); break;
      case STR: pos = vx_mbsstr_len(loc_, sp, r.length, ap, r.arg_length); break;
      case PBRK: pos = vx_mbspbrk_len(loc_, sp, r.length, ap, r.arg_length); break;
      case SPN: count = vx_mbsspn_len(loc_, sp, r.length, ap, r.arg_length); break;
      case CSPN: count = vx_mbscspn_len(loc_, sp, r.length, ap, r.arg_length); break;
      case TRIMLEN: count = vx_mbstrimlen_len(loc_, sp, r.length); break;
      case TRIMSIZE: count = vx_mbstrimsize_len(loc_, sp, r.length); break;
    }
    if (pointer) count = pos ? (int)(pos - sp) : -1;
    EXPECT_EQ(r.result, count) << trace;
    // The error is compared when a row fails or finds nothing. After a success it is not looked
    // at, and the 99 may still be there.
    if (r.result < 0 || r.error) {
      EXPECT_EQ(r.error, loc_->error) << trace;
    }
  }
}

// Copies and appends with lengths write exactly their bytes: marker bytes after them stay.
TEST_F(Strings, CopiesWithLengths) {
  enum Op { CPY, CAT, NCPY, NCAT };
  struct Row {
    const char *locale;
    Op op;
    std::string dst;  // what dst holds before (its terminator included where it has one)
    // With a length of 0 or more dst needs no terminator, and none is written: "xy" plus two bytes
    // of "abc" gives just "xyab". With -1 its terminator marks where to append.
    int dst_length;
    std::string src;
    // length is in bytes and n in characters, and whichever ends first wins. For 81 40 81 41 with
    // length 3, n 1 stops before the cut character and copies two bytes, while n 2 reaches it and
    // fails with VX_EINVAL.
    int length, n;
    // Whether the terminator is counted depends on the operation. "abc" with length -1 gives 4 for
    // CPY, terminator included, but NCPY with n 2 gives 2 although it writes three bytes.
    int result, error;
    std::string after;  // dst's first bytes after the call; the rest stays '#'
  } rows[] = {
      {kSingle, CPY, "", 0, "abc", 2, 0, 2, 0, "ab"},
      {kSingle, CPY, "", 0, "abc", -1, 0, 4, 0, std::string("abc\0", 4)},
      {kSingle, CAT, "xy", 2, "abc", 2, 0, 4, 0, "xyab"},
      {kSingle, CAT, std::string("xy\0", 3), -1, "ab", -1, 0, 5, 0, std::string("xyab\0", 5)},
      {kSingle, NCPY, "", 0, "abc", 3, 2, 2, 0, "ab"},
      {kSingle, NCPY, "", 0, "abc", 2, 5, 2, 0, "ab"},  // the length ends first
      {kSingle, NCPY, "", 0, std::string("a\0b", 3), 3, 3, 3, 0, std::string("a\0b", 3)},
      // Both lengths -1: the bytes copied less one terminator.
      {kSingle, NCPY, "", 0, "abc", -1, 2, 2, 0, std::string("ab\0", 3)},
      {kSingle, NCAT, "xy", 2, "abc", 3, 1, 3, 0, "xya"},
      {kSingle, NCAT, std::string("xy\0", 3), -1, "abc", -1, 2, 4, 0, std::string("xyab\0", 5)},
      {kSingle, NCAT, "xy", 2, "abc", 3, 0, 2, 0, "xy"},
      {kDouble, CPY, "", 0, "a\x81\x40", 3, 0, 3, 0, "a\x81\x40"},
      {kDouble, CPY, "", 0, "a\x81\x40", 2, 0, -1, VX_EINVAL, "a\x81"},  // cut: stays copied
      {kDouble, CPY, "", 0, "a\x81\x20", 3, 0, -1, VX_EILSEQ, "a\x81\x20"},
      {kDouble, CAT, "x", 1, "\x81\x40", 1, 0, -1, VX_EINVAL, "x\x81"},
      {kDouble, CAT, std::string("x\0", 2), -1, "\x81\x40", -1, 0, 4, 0,
       std::string("x\x81\x40\0", 4)},
      {kDouble, NCPY, "", 0, "\x81\x40\x81\x41", 4, 1, 2, 0, "\x81\x40"},
      {kDouble, NCPY, "", 0, "\x81\x40\x81\x41", 3, 2, -1, VX_EINVAL, ""},  // nothing written
      {kDouble, NCPY, "", 0, "\x81\x40\x81\x41", 3, 1, 2, 0, "\x81\x40"},
      {kDouble, NCPY, "", 0, "\x81\x40\x81\x41", -1, 1, 2, 0, std::string("\x81\x40\0", 3)},
      {kDouble, NCAT, "x", 1, "a\x81\x40" "b", 4, 2, 4, 0, "xa\x81\x40"},
      {kDouble, NCAT, std::string("x\0", 2), -1, "\x81\x40" "b", -1, 5, 4, 0,
       std::string("x\x81\x40" "b\0", 5)},
  };
  for (const Row &r : rows) {
    load(r.locale);
    std::string trace = std::string(r.locale) + " op " + std::to_string(r.op) + " src " +
                        std::to_string(r.length) + " n " + std::to_string(r.n) + " -> " + r.after;
    char buf[24];
    // The marker fills everything first, so both a missing write and one too many show up.
    memset(buf, '#', sizeof buf);
    // Copies by size and not up to a 0, so a dst given with its terminator brings it along and one
    // without stays open-ended.
    memcpy(buf, r.dst.data(), r.dst.size());
    std::vector<char> src(r.src.begin(), r.src.end());
    // The vector holds no terminator of its own. It is added only where -1 makes the routine look
    // for one; with a given length none is there to lean on.
    if (r.length == -1) src.push_back(0);
    // Starts at 0, not at 99 as in the searches, because here the error is compared for each row,
    // the successful ones included.
    loc_->error = 0;
    int got = 0;
    switch (r.op) {
      case CPY: got = vx_mbscpy_len(loc_, buf, src.data(), r.length); break;
      case CAT: got = vx_mbscat_len(loc_, buf, r.dst_length, src.data(), r.length); break;
      case NCPY: got = vx_mbsncpy_len(loc_, buf, src.data(), r.length, r.n); break;
      case NCAT: got = vx_mbsncat_len(loc_, buf, r.dst_length, src.data(), r.length, r.n); break;
    }
    EXPECT_EQ(r.result, got) << trace;
    EXPECT_EQ(r.error, loc_->error) << trace;
    // Compares by size, so 0 bytes count as well. A CPY that fails leaves the bytes it copied,
    // while the failed NCPY row expects "" and therefore a buffer of markers only.
    EXPECT_EQ(r.after, std::string(buf, r.after.size())) << trace;
    for (size_t i = r.after.size(); i < sizeof buf; ++i)
      EXPECT_EQ('#', buf[i]) << trace << " at " << i;
  }
}

// Wide copies and appends: what is filled, where a 0 is written, what comes back.
TEST_F(Strings, WideCopiesWithCounts) {
  load(kSingle);
  const uint32_t M = 0xDEADBEEFu;  // the marker of untouched places
  enum Op { CPY, NCPY, CAT, NCAT };
  struct Row {
    Op op;
    std::vector<uint32_t> dst;
    // -1 means that dst ends at its 0. A given count ends it there, and the append then writes no
    // 0 behind the result.
    int dst_count;
    std::vector<uint32_t> src;
    // n limits NCPY and NCAT only. For NCAT, 0 and -3 both append nothing and return the old
    // length.
    int src_count, n;
    // Values without the terminator, whichever operation runs: CPY of a b 0 returns 2, where the
    // byte form would count the terminator as well.
    int result;
    // NCPY fills up with 0 only when src ends at its own 0: n 5 on a b 0 gives a b 0 0 0. With n 2
    // on a b c 0 the limit comes first and no 0 is written.
    std::vector<uint32_t> after;
  } rows[] = {
      {CPY, {}, 0, {'a', 'b', 0}, -1, 0, 2, {'a', 'b', 0}},
      {CPY, {}, 0, {'a', 'b', 'c'}, 2, 0, 2, {'a', 'b'}},
      {NCPY, {}, 0, {'a', 'b', 0}, -1, 5, 2, {'a', 'b', 0, 0, 0}},
      {NCPY, {}, 0, {'a', 'b', 'c', 0}, -1, 2, 2, {'a', 'b'}},
      {NCPY, {}, 0, {'a', 'b', 'c'}, 3, 2, 2, {'a', 'b'}},
      {NCPY, {}, 0, {'a', 'b'}, 2, 5, 2, {'a', 'b'}},  // a count fills nothing
      {CAT, {'x', 0}, -1, {'a', 'b', 0}, -1, 0, 3, {'x', 'a', 'b', 0}},
      {CAT, {'x', 'y'}, 2, {'a', 'b'}, 2, 0, 4, {'x', 'y', 'a', 'b'}},
      {CAT, {'x', 'y'}, 2, {'a', 'b'}, 0, 0, 2, {'x', 'y'}},
      {NCAT, {'x', 0}, -1, {'a', 'b', 'c', 0}, -1, 2, 3, {'x', 'a', 'b', 0}},
      {NCAT, {'x', 'y'}, 2, {'a', 'b', 'c'}, 3, 2, 4, {'x', 'y', 'a', 'b'}},
      {NCAT, {'x', 0}, -1, {'a', 0}, -1, 0, 1, {'x', 0}},
      {NCAT, {'x', 0}, -1, {'a', 0}, -1, -3, 1, {'x', 0}},
  };
  for (const Row &r : rows) {
    std::string trace = "op " + std::to_string(r.op) + " counts " + std::to_string(r.dst_count) +
                        "/" + std::to_string(r.src_count) + " n " + std::to_string(r.n);
    uint32_t buf[12];
    for (uint32_t &v : buf) v = M;
    // Runs after the markers are set, so only the places dst covers are replaced.
    std::copy(r.dst.begin(), r.dst.end(), buf);
    loc_->error = 0;
    int got = 0;
    switch (r.op) {
      case CPY: got = vx_wcscpy_len(loc_, buf, r.src.data(), r.src_count); break;
      case NCPY: got = vx_wcsncpy_len(loc_, buf, r.src.data(), r.src_count, r.n); break;
      case CAT: got = vx_wcscat_len(loc_, buf, r.dst_count, r.src.data(), r.src_count); break;
      case NCAT:
        got = vx_wcsncat_len(loc_, buf, r.dst_count, r.src.data(), r.src_count, r.n);
        break;
    }
    EXPECT_EQ(r.result, got) << trace;
    // No row of this table is a failure, so one fixed value serves them all.
    EXPECT_EQ(0, loc_->error) << trace;
    EXPECT_EQ(r.after, std::vector<uint32_t>(buf, buf + r.after.size())) << trace;
    for (size_t i = r.after.size(); i < 12; ++i) EXPECT_EQ(M, buf[i]) << trace << " at " << i;
  }
  // The plain forms return dst, or NULL for a null argument (no error object to fill).
  uint32_t out[4];
  const uint32_t ab[] = {'a', 'b', 0};
  EXPECT_EQ(out, vx_wcscpy(out, ab));
  EXPECT_EQ(nullptr, vx_wcscat(out, nullptr));
}

// Wide searches over counts: only the values inside the count are seen.
TEST_F(Strings, WideSearchesWithCounts) {
  enum Op { CHR, RCHR, SPN, CSPN, PBRK, STR, TRIMLEN };
  struct Row {
    const char *locale;
    Op op;
    std::vector<uint32_t> s;
    // May be smaller than the vector: c in a b c is not found with count 2, though it is the next
    // value in memory.
    int count;
    std::vector<uint32_t> arg;  // c, set or sub
    // Unused by CHR, RCHR and TRIMLEN. An empty set gives a span of 0, where the byte form returns
    // -1, and an empty sub matches at offset 0.
    int arg_count;
    int result;  // offset (-1 NULL) or count
  } rows[] = {
      {kSingle, CHR, {'a', 'b', 'c', 'b'}, 3, {'b'}, 0, 1},
      {kSingle, RCHR, {'a', 'b', 'c', 'b'}, 3, {'b'}, 0, 1},
      {kSingle, RCHR, {'a', 'b', 'c', 'b'}, 4, {'b'}, 0, 3},
      {kSingle, CHR, {'a', 0, 'b'}, 3, {0}, 0, 1},
      {kSingle, RCHR, {'a', 'b', 0}, -1, {0}, 0, 2},
      {kSingle, CHR, {'a', 'b', 'c'}, 2, {'c'}, 0, -1},
      {kSingle, SPN, {'a', 'b', 'c'}, 2, {'a', 'b', 'c'}, 3, 2},
      {kSingle, SPN, {'a', 'b', 'c'}, 3, {'a', 'b', 'c'}, 1, 1},
      {kSingle, SPN, {'a', 'b', 'c'}, 3, {'a'}, 0, 0},
      {kSingle, CSPN, {'a', 'b', 'c'}, 3, {'c'}, 1, 2},
      {kSingle, CSPN, {'a', 0, 'c'}, 3, {'c'}, 1, 2},  // a 0 inside the count is a value
      {kSingle, PBRK, {'a', 'b', 'c'}, 2, {'c'}, 1, -1},
      {kSingle, PBRK, {'a', 'b', 'c'}, 3, {'c'}, 1, 2},
      {kSingle, STR, {'a', 'b', 'c', 'a', 'b'}, 5, {'c', 'a'}, 2, 2},
      {kSingle, STR, {'x', 'a', 'b', 'c'}, 3, {'b', 'c'}, 2, -1},  // not wholly inside
      {kSingle, STR, {'x', 'a', 'b', 'c'}, 4, {'b', 'c'}, 2, 2},
      {kSingle, STR, {'x'}, 1, {'b'}, 0, 0},
      {kSingle, TRIMLEN, {'a', ' ', 'b', ' ', ' '}, 4, {}, 0, 3},
      {kSingle, TRIMLEN, {'a', ' ', ' ', 'b'}, 3, {}, 0, 1},
      {kSingle, TRIMLEN, {'a', 'b', '\t'}, 3, {}, 0, 3},
      {kDouble, TRIMLEN, {0x8140, ' ', ' '}, 3, {}, 0, 1},
  };
  for (const Row &r : rows) {
    load(r.locale);
    std::string trace = std::string(r.locale) + " op " + std::to_string(r.op) + " count " +
                        std::to_string(r.count) + "/" + std::to_string(r.arg_count);
    // A copy, because the row is const and a value has to be added. With it arg[0] exists even
    // where the row's list is empty.
    std::vector<uint32_t> arg = r.arg;
    arg.push_back(0xDEADBEEFu);  // past every count: never read as part of the string
    const uint32_t *s = r.s.data(), *pos = nullptr;
    bool pointer = r.op == CHR || r.op == RCHR || r.op == PBRK || r.op == STR;
    int count = 0;
    loc_->error = 99;
    switch (r.op) {
      case CHR: pos = vx_wcschr_len(loc_, s, r.count, arg[0]); break;
      case RCHR: pos = vx_wcsrchr_len(loc_, s, r.count, arg[0]); break;
      case PBRK: pos = vx_wcspbrk_len(loc_, s, r.count, arg.data(), r.arg_count); break;
      case STR: pos = vx_wcsstr_len(loc_, s, r.count, arg.data(), r.arg_count); break;
      case SPN: count = vx_wcsspn_len(loc_, s, r.count, arg.data(), r.arg_count); break;
      case CSPN: count = vx_wcscspn_len(loc_, s, r.count, arg.data(), r.arg_count); break;
      case TRIMLEN: count = vx_wcstrimlen_len(loc_, s, r.count); break;
    }
    if (pointer) count = pos ? (int)(pos - s) : -1;
    EXPECT_EQ(r.result, count) << trace;
    // Only a search that returns NULL is held to error 0, which also proves that it replaced the
    // 99.
    if (pointer && !pos) {
      EXPECT_EQ(0, loc_->error) << trace;
    }
  }
}

}  // namespace
