// String and byte helpers: source-first order, compares, bounded word copy, unaligned numbers.
#include <gtest/gtest.h>

#include <string>

#include <string.h>
#include <vector>

#include "oslib/nls8.h"
#include "oslib/strbyte.h"

namespace {

TEST(Strings, SourceComesFirst) {
  // The filler has no NUL after "text", so the comparison passes only if string_copy writes the
  // terminator itself.
  char buf[32] = "xxxxxxxxxx";
  string_copy("text", buf);
  EXPECT_STREQ("text", buf);
  string_append("+more", buf);
  EXPECT_STREQ("text+more", buf);
  char bytes[4] = {0, 0, 0, 0};
  EXPECT_EQ(3, byte_copy("abc", bytes, 3));
  EXPECT_EQ(0, memcmp(bytes, "abc\0", 4));
}

TEST(Strings, BoundedCopiesStayInBuffer) {
  // The size covers the whole buffer including its NUL, and the result is 1 only if all of the
  // text went in. "xy" plus "zw" in 4 bytes becomes "xyz" with result 0; a full "abc" stays
  // unchanged.
  struct Row { const char *start, *src; int size; const char *want; int fitted; } rows[] = {
      {"", "abc", 8, "abc", 1},   {"", "abcdefgh", 4, "abc", 0}, {"xy", "z", 4, "xyz", 1},
      {"xy", "zw", 4, "xyz", 0},  {"", "", 1, "", 1},            {"abc", "d", 4, "abc", 0},
  };
  for (const Row &r : rows) {
    std::vector<char> buf(r.size + 1, '#');
    strcpy(buf.data(), r.start);
    // The starting text picks the function: rows with an empty start test the copy, the others the
    // append.
    int fitted = r.start[0] ? string_append_max(r.src, buf.data(), r.size)
                            : string_copy_max(r.src, buf.data(), r.size);
    EXPECT_STREQ(r.want, buf.data()) << r.start << "+" << r.src;
    EXPECT_EQ(r.fitted, fitted) << r.start << "+" << r.src;
    EXPECT_EQ('#', buf[r.size]) << "guard byte written for " << r.src;
  }
  char none[1] = {'#'};
  // With size 0 there is no room even for the terminator, so nothing is written and the text
  // counts as not fitting.
  EXPECT_EQ(0, string_copy_max("a", none, 0));
  EXPECT_EQ('#', none[0]);
}

TEST(Strings, LengthsFindTrim) {
  EXPECT_EQ(5, string_length("hello"));
  EXPECT_EQ(3, string_length_max("hello", 3));
  EXPECT_EQ(2, string_length_max("hi", 10));
  const char *t = "a=b";
  EXPECT_EQ(t + 1, string_find_char(t, '='));
  // Searching for NUL finds nothing, unlike strchr, which would return the terminator's address.
  EXPECT_EQ(nullptr, string_find_char(t, '\0'));
  EXPECT_EQ(nullptr, string_find_char(t, 'z'));
  char s[] = "abc   ";
  // A negative length makes string_trim measure the text itself; otherwise the given length is
  // used, even when more text follows it.
  EXPECT_EQ(3, string_trim(s, -1));
  EXPECT_STREQ("abc", s);
  char u[] = "abc";  // nothing cut: no NUL written past the given length
  char v[] = {'a', 'b', 'x', '\0'};
  EXPECT_EQ(3, string_trim(u, -1));
  EXPECT_EQ(2, string_trim(v, 2));
  EXPECT_EQ('x', v[2]);
}

TEST(Strings, Compares) {
  // Results are exactly -1, 0 or 1, and bytes compare as unsigned, so 0xE9 sorts after 'A'. "Zeta"
  // comes before "alpha" in the plain compare because 'Z' is 90 and 'a' is 97; ignoring case
  // reverses it.
  struct Row { const char *a, *b; int plain, nocase; } rows[] = {
      {"abc", "abc", 0, 0},   {"abc", "abd", -1, -1}, {"abd", "abc", 1, 1},
      {"ab", "abc", -1, -1},  {"ABC", "abc", -1, 0},  {"a\xe9", "a\x41", 1, 1},
      {"", "", 0, 0},         {"Zeta", "alpha", -1, 1},
  };
  for (const Row &r : rows) {
    EXPECT_EQ(r.plain, string_compare(r.a, r.b)) << r.a << " vs " << r.b;
    EXPECT_EQ(r.nocase, string_compare_nocase(r.a, r.b)) << r.a << " vs " << r.b;
  }
}

TEST(Strings, NextWordStaysInBuffer) {
  // The word is cut to the buffer: the byte after it (a guard) is never written.
  struct Row { const char *text; int size; const char *word; int full; } rows[] = {
      {"  alpha beta", 16, "alpha", 5}, {"\t\nlongword", 5, "long", 8},
      {"x", 2, "x", 1},                 {"abc", 1, "", 3},
  };
  for (const Row &r : rows) {
    std::vector<char> buf(r.size + 1, '#');
    const char *cursor = r.text;
    // The result is the full length of the word, not the length stored. "longword" in 5 bytes
    // stores "long" and returns 8, so a result of at least the size means the word was cut.
    EXPECT_EQ(r.full, string_next_word(&cursor, buf.data(), r.size)) << r.text;
    EXPECT_STREQ(r.word, buf.data()) << r.text;
    EXPECT_EQ('#', buf[r.size]) << "guard byte written for " << r.text;
  }
  const char *cursor = "one two  ";
  char w[8];
  EXPECT_EQ(3, string_next_word(&cursor, w, sizeof w));
  EXPECT_EQ(3, string_next_word(&cursor, w, sizeof w));
  EXPECT_STREQ("two", w);
  // Only blanks are left, and the result is -1 rather than 0, which tells the end of the text from
  // a word.
  EXPECT_EQ(-1, string_next_word(&cursor, w, sizeof w));
}

TEST(Bytes, MoveOverlapping) {
  std::vector<unsigned char> buf(10100);
  // Bytes 100 apart differ in this pattern, since 700 modulo 256 is 188, so a block left unmoved
  // or copied wrongly shows up.
  for (int i = 0; i < 10000; ++i) buf[i] = (unsigned char)(i * 7);
  // The target starts 100 bytes inside the source. A plain copy from the front would overwrite
  // bytes before reading them and repeat the first 100. The move back below overlaps the other
  // way, where copying from the end would fail.
  byte_move(buf.data(), buf.data() + 100, 10000);
  for (int i = 0; i < 10000; ++i) ASSERT_EQ((unsigned char)(i * 7), buf[i + 100]) << i;
  byte_move(buf.data() + 100, buf.data(), 10000);
  for (int i = 0; i < 10000; ++i) ASSERT_EQ((unsigned char)(i * 7), buf[i]) << i;
}

TEST(Bytes, CompareAndFill) {
  EXPECT_EQ(0, byte_compare("abc", "abd", 2));
  EXPECT_EQ(-1, byte_compare("abc", "abd", 3));
  // Bytes compare as unsigned: 0xFF is 255 here, not -1.
  EXPECT_EQ(1, byte_compare("\xff", "\x01", 1));
  EXPECT_EQ(0, byte_compare("a", "b", 0));
  // A negative length counts as empty, and empty ranges are equal.
  EXPECT_EQ(0, byte_compare("a", "b", -3));
  char buf[6] = "#####";
  // The count comes before the fill value, the reverse of memset. Only offsets 1 to 3 change.
  byte_fill(buf + 1, 3, 'z');
  EXPECT_STREQ("#zzz#", buf);
  EXPECT_EQ(1, byte_all_equal("zzz", 3, 'z'));
  EXPECT_EQ(0, byte_all_equal("zzy", 3, 'z'));
}

TEST(Bytes, PaddedAndBlankCompares) {
  // A text that ends early counts as filled with blanks up to the length. The result tells only
  // equal (0) from different (-1), not the order: "AB C" against "AB" gives -1 although 'C' is
  // above a blank. Two nulls are equal, and length 0 makes any pair equal.
  struct Row { const char *a, *b; int len, want; } padded[] = {
      {"AB  ", "AB", 4, 0},   {"AB C", "AB", 4, -1}, {nullptr, nullptr, 4, 0},
      {"A", nullptr, 4, -1},  {"x", "y", 0, 0},      {"ABCDEFGHI", "ABCDEFGHJ", 8, 0},
      {"A B", "A B", 3, 0},   {"A B", "A C", 3, -1}, {"AB", "ABC", 2, 0},
  };
  for (const Row &r : padded)
    EXPECT_EQ(r.want, byte_compare_padded(r.a, r.b, r.len))
        << (r.a ? r.a : "(null)") << " vs " << (r.b ? r.b : "(null)") << " len " << r.len;
  EXPECT_EQ(0, nt_compare8("server  ", "server"));
  EXPECT_EQ(-1, nt_compare8("server1", "server2"));

  // This compare does give an order, with the shorter side extended by blanks. "ab" is above
  // "ab\t" because a blank is 32 and a tab 9, but below "abc".
  struct Blank { const char *a; int la; const char *b; int lb; int want; } blank[] = {
      {"ab", 2, "ab\t", 3, 1}, {"ab", 2, "abc", 3, -1}, {"ab  ", 4, "ab", 2, 0},
      {"abc", 3, "ab", 2, 1},  {"ab\t", 3, "ab", 2, -1}, {"abd", 3, "abc", 3, 1},
      {"ab", 2, "ab", 2, 0},   {"ab  x", 5, "ab", 2, 1},
  };
  for (const Blank &r : blank)
    EXPECT_EQ(r.want, byte_compare_blank(r.a, r.la, r.b, r.lb)) << r.a << " vs " << r.b;
}

TEST(Bytes, TrimmedAndPaddedCopies) {
  EXPECT_EQ(3, byte_length_trimmed("abc   ", 6));
  EXPECT_EQ(0, byte_length_trimmed("    ", 4));
  EXPECT_EQ(3, byte_length_trimmed_mb("abc  ", 5));
  char out[8];
  memset(out, '#', sizeof out);
  EXPECT_EQ(2, byte_copy_trimmed("ab   ", 5, out));
  EXPECT_STREQ("ab", out);
  // Two characters and a NUL are written; the trimmed blanks are not copied.
  EXPECT_EQ('#', out[3]);

  struct Row { const char *src; int width; const char *want; } rows[] = {
      {"abc", 6, "abc   "}, {nullptr, 3, "   "}, {"abcdef", 4, "abcd"}, {"", 2, "  "},
  };
  for (const Row &r : rows) {
    std::vector<char> buf(r.width + 1, '#');
    byte_copy_padded(r.src, buf.data(), r.width);
    // The padded field has no NUL, so the string is built from the width. A null source fills the
    // field with blanks, and longer text is cut.
    EXPECT_EQ(std::string(r.want), std::string(buf.data(), r.width));
    EXPECT_EQ('#', buf[r.width]) << "guard byte written";
  }
}

TEST(Bytes, UnalignedNumbersAndNullPattern) {
  unsigned char buf[16];
  memset(buf, 0, sizeof buf);
  // The value comes first and the target may be at an odd address. -2 is 0xFFFE, stored low byte
  // first.
  store_short(-2, buf + 1);
  EXPECT_EQ(0xFE, buf[1]);
  EXPECT_EQ(0xFF, buf[2]);
  store_float(1.5f, buf + 3);
  EXPECT_EQ(1.5f, load_float(buf + 3));
  store_double(-2.25, buf + 5);
  EXPECT_EQ(-2.25, load_double(buf + 5));

  // 7 is neither of the two flag values, so the check shows that the load sets the flag itself.
  int16_t flag = 7;
  unsigned char ff[8];
  memset(ff, 0xFF, sizeof ff);
  // All bytes 0xFF mean null: the value comes back as zero and the flag as 1. An ordinary number
  // resets the flag to 0.
  EXPECT_EQ(0.0f, load_float_null(ff, &flag));
  EXPECT_EQ(1, flag);
  EXPECT_EQ(0.0, load_double_null(ff, &flag));
  EXPECT_EQ(1, flag);
  store_float(3.0f, buf + 1);
  EXPECT_EQ(3.0f, load_float_null(buf + 1, &flag));
  EXPECT_EQ(0, flag);

  memset(buf, 0, sizeof buf);
  // With the flag set, the 9.0 is ignored and exactly four 0xFF bytes are stored, leaving buf[5]
  // at zero. The double below does the same with eight bytes.
  store_float_null(9.0f, buf + 1, 1);
  EXPECT_EQ(1, byte_all_equal(buf + 1, 4, 0xFF));
  EXPECT_EQ(0, buf[5]);
  store_double_null(9.0, buf + 1, 1);
  EXPECT_EQ(1, byte_all_equal(buf + 1, 8, 0xFF));
  EXPECT_EQ(0, buf[9]);
  store_double_null(9.0, buf + 1, 0);
  EXPECT_EQ(9.0, load_double(buf + 1));
}

}  // namespace

// The printf-format walker the catalogue and alarm checks share: what each conversion asks
// for, "%%" skipped, and the end of the format.
TEST(StrByte, FormatNextConversion) {
  struct Case {
    const char *format;
    const char *letters;  // one per conversion; '0' for a conversion cut by the end
    const char *marks;    // per conversion: '*' star, '$' position, 'l' modifier, 'p' plain
  } cases[] = {
      {"no conversion %% here", "", ""},
      {"'%s' and %-5.2d", "sd", "pp"},
      {"%*d %1$s %ld", "dsd", "*$l"},
      {"%5-d %.5.3x", "dx", "  "},
      {"ends %", "0", "p"},
  };
  for (const Case &c : cases) {
    std::string letters, marks;
    FormatConversion fc;
    // format_next_conversion moves the cursor itself and returns false at the end, so the loop has
    // no step. A lone '%' at the end still counts as a conversion, with letter 0.
    for (const char *p = c.format; format_next_conversion(&p, &fc);) {
      letters += fc.letter ? fc.letter : '0';
      // Each conversion gets one mark, and the first match wins. A blank means none applies, as in
      // "%5-d", where the flag follows the width, or "%.5.3x" with two precisions. "%-5.2d" still
      // counts as plain.
      marks += fc.star ? '*' : fc.position ? '$' : fc.modifier ? 'l' : fc.plain ? 'p' : ' ';
    }
    EXPECT_EQ(c.letters, letters) << c.format;
    EXPECT_EQ(c.marks, marks) << c.format;
  }
}
