// Numbers written and read with the locale's punctuation: the printf engine's conversions and
// grouping, the text-to-number readers, integer text; en_US ('.' and ',') and de_DE (',' and
// '.').
#include "vox/locale/locale_fixture.h"

#include <math.h>

#include "vox/vx_char.h"
#include "vox/vx_printf.h"

namespace {

using namespace voxtest;

class Numbers : public LocaleBase {
 protected:
  // Narrows unit by unit, so it suits ASCII results only, and it reads up to the terminating 0,
  // which the text must have.
  std::string wide_text(const uint32_t *w) {
    std::string s;
    for (; *w; ++w) s += (char)*w;
    return s;
  }
};

// Prints into a buffer filled with '#' and checks that the byte at index room is still '#', so
// room must stay below 300. A negative result is shown as "<err N>"; otherwise the text is cut by
// the returned count, so a wrong count fails as well. It uses loc_ and so works only inside a
// fixture test.
#define PRINTS(expected, room, ...)                                            \
  do {                                                                         \
    char out_[300];                                                            \
    memset(out_, '#', sizeof out_);                                            \
    loc_->error = 0;                                                           \
    int n_ = vx_sprintf(loc_, out_, room, __VA_ARGS__);                        \
    EXPECT_EQ('#', out_[room]) << #__VA_ARGS__;                                \
    EXPECT_EQ(std::string(expected),                                           \
              n_ < 0 ? "<err " + std::to_string(loc_->error) + ">" : std::string(out_, n_)) \
        << #__VA_ARGS__;                                                       \
  } while (0)

TEST_F(Numbers, PrintfConversions) {
  load("en_us\\0333.lco");
  PRINTS("1,234,567", 64, "%'d", 1234567L);
  PRINTS("-1,234,567", 64, "%'d", -1234567L);
  // Plain integer conversions take a long, hence the L and UL on the arguments. %b is base 2 and
  // %q base 4, so 5 prints as 101 and as 11.
  PRINTS("0xff FF 101 11 377 0377", 64, "%#x %X %b %q %o %#o", 255UL, 255UL, 5UL, 5UL, 255UL,
         255UL);
  PRINTS("[   42][42   ][00042][+42][ 42][-0042]", 64, "[%5d][%-5d][%05d][%+d][% d][%05d]",
         42L, 42L, 42L, 42L, 42L, -42L);
  // Precision 3 makes 007 and width 5 then pads with blanks. The h size keeps 16 bits, so 65535 is
  // -1 when signed.
  PRINTS("[  007][-1][65535]", 64, "[%5.3d][%hd][%hu]", 7L, 65535L, 65535UL);
  PRINTS("1.234568e+04 1.234568E+04", 64, "%e %E", 12345.678, 12345.678);
  PRINTS("12345.678000 12,345.68", 64, "%f %'.2f", 12345.678, 12345.678);
  // On the small side %g changes to the exponent form at 1e-06, one decade later than standard C,
  // which would print 0.00001 as 1e-05. On the large side 1000000 needs seven digits, more than
  // the default precision of 6.
  PRINTS("0.00001 1e-06 100000 1e+06 0.1", 64, "%g %g %g %g %g", 0.00001, 0.000001, 100000.0,
         1000000.0, 0.1);
  // Each form rounds at the last digit it prints.
  PRINTS("123.456789 1.23457 12345.7 0.000123", 64, "%f %g %g %.3g", 123.4567891, 1.2345675,
         12345.678, 0.00012345);
  PRINTS("2.50 4 0.125 1.000000e-300", 64, "%.2f %.0f %g %e", 2.5, 3.5, 0.125, 1e-300);
  PRINTS("[  abc][ab   ][x][  y]", 64, "[%5s][%-5.2s][%c][%3c]", "abc", "abcdef", "x", "y");
  PRINTS("%|-7.50", 64, "%%|%.2f", -7.5);
  PRINTS("[ab]", 64, "[%*.*s]", 2, 2, "abcd");
  PRINTS("<err 22>", 64, "%k", 1L);
  PRINTS("<err 15>", 64, "abc%", 1L);
  PRINTS("<err 45>", 64, "%.!d", 1L);
  // The text and its terminator must fit; nothing is written past the room.
  PRINTS("<err 14>", 5, "%d", 12345L);
  PRINTS("1234", 5, "%d", 1234L);
  PRINTS("<err 14>", 100, "%99999d", 1L);
  PRINTS("<err 14>", 100, "%.99999f", 1.0);
  PRINTS("<err 14>", 100, "%.99999d", 1L);
  PRINTS("<err 14>", 100, "%1000s", "a");
  uint32_t w[8];
  const uint32_t fmt[] = {'%', 'l', 's', '-', '%', 'l', 'c', 0};
  const uint32_t ab[] = {'a', 'b', 0};
  EXPECT_EQ(4, vx_swprintf(loc_, w, 8, fmt, ab, (uint32_t)'z'));
  EXPECT_EQ("ab-z", wide_text(w));
  // The room is counted in wide units with the terminator: "ab-z" needs five, so four is refused.
  EXPECT_EQ(-1, vx_swprintf(loc_, w, 4, fmt, ab, (uint32_t)'z'));
}

TEST_F(Numbers, CommaRadixAndTwoSizeGrouping) {
  load("de_de\\04e4.lco");
  PRINTS("1.234.567 3,50 1,234568e+04", 64, "%'d %.2f %e", 1234567L, 3.5, 12345.678);
  PRINTS("12.345,68", 64, "%'.2f", 12345.678);
  // The list is applied from the right end of the number: 3 gives 567, 2 gives 34, and 12 is left
  // over. The grouped read below follows the same changed list.
  loc_->grouping.count = 2;
  loc_->grouping.values[0] = 3;
  loc_->grouping.values[1] = 2;
  PRINTS("12.34.567", 64, "%'d", 1234567L);
  char *end = nullptr;
  EXPECT_EQ(3.5, vx_strtod(loc_, "3,5", &end, 0));
  EXPECT_EQ('\0', *end);
  EXPECT_EQ(1234567.25, vx_strtod(loc_, "12.34.567,25x", &end, 1));
  EXPECT_EQ('x', *end);
}

TEST_F(Numbers, TextToNumbers) {
  load("en_us\\0333.lco");
  // On failure the value is 2147483647, the largest 32-bit long, and end stays at the start.
  // "12,34" fails with grouping because only two digits follow the separator; "1,234" without
  // grouping is no error but stops at the comma with the value 1.
  struct Row {
    const char *text;
    int grouping;
    long value;
    int error, read;
  } rows[] = {
      {"1,234", 1, 1234, 0, 5},     {"  -1,234,567z", 1, -1234567, 0, 12},
      {"12,34", 1, 2147483647, VX_EINVAL, 0}, {"1234", 0, 1234, 0, 4},
      {"1,234", 0, 1, 0, 1},        {"", 0, 2147483647, VX_EEMPTY, 0},
      {"abc", 0, 2147483647, VX_EEMPTY, 0},   {"999", 1, 999, 0, 3},
  };
  for (const Row &r : rows) {
    char *end = nullptr;
    loc_->error = 0;
    EXPECT_EQ(r.value, vx_strtol(loc_, r.text, &end, 10, r.grouping)) << r.text;
    EXPECT_EQ(r.error, loc_->error) << r.text;
    EXPECT_EQ(r.read, end - r.text) << r.text;
  }
  char *end;
  EXPECT_EQ(255u, vx_strtoul(loc_, "ff", &end, 16, 0));
  loc_->error = 0;
  EXPECT_EQ((unsigned long)-1, vx_strtoul(loc_, "", &end, 10, 0));
  EXPECT_EQ(VX_EEMPTY, loc_->error);
  EXPECT_EQ(1234.5, vx_strtod(loc_, "1,234.5", &end, 1));
  EXPECT_EQ(2.5e3, vx_strtod(loc_, "2.5e3", &end, 0));
  // A grouping fault gives the same 2147483647 here as in the integer reader.
  EXPECT_EQ(2147483647.0, vx_strtod(loc_, "12,34.5", &end, 1));
  EXPECT_EQ(3.0, vx_strtod(loc_, "3,5", &end, 0));  // ',' is no radix here
}

TEST_F(Numbers, IntegerText) {
  load("en_us\\0333.lco");
  uint32_t w[256];
  EXPECT_EQ("-FF", wide_text(vx_ltow(loc_, w, 256, -255, 16, 0)));
  EXPECT_EQ("1,234,567", wide_text(vx_ltow(loc_, w, 256, 1234567, 10, 1)));
  // The digits 0-9 and A-Z reach to base 36. A base beyond that, like a room that is too small,
  // gives an empty text and not NULL.
  EXPECT_EQ("", wide_text(vx_ltow(loc_, w, 256, 5, 37, 0)));
  EXPECT_EQ("", wide_text(vx_ltow(loc_, w, 9, 1234567, 10, 1)));  // 9 + terminator
  EXPECT_EQ("1,234,567", wide_text(vx_ltow(loc_, w, 10, 1234567, 10, 1)));
  char out[16];
  memset(out, '#', sizeof out);
  EXPECT_STREQ("101", vx_ultostr(loc_, out, 4, 5, 2, 0));
  memset(out, '#', sizeof out);
  EXPECT_STREQ("", vx_ltostr(loc_, out, 3, -255, 10, 0));
  EXPECT_EQ('#', out[3]);
}

TEST_F(Numbers, Scanf) {
  load("en_us\\0333.lco");
  long a = 0, b = 0, x = 0;
  short hs = 0;
  double d = 0;
  EXPECT_EQ(3, vx_sscanf(loc_, " 12 -34 ff", "%d %d %x", &a, &b, &x));
  EXPECT_EQ(12, a);
  EXPECT_EQ(-34, b);
  EXPECT_EQ(255, x);
  EXPECT_EQ(2, vx_sscanf(loc_, "1234.5,7", "%f,%hd", &d, &hs));
  EXPECT_EQ(1234.5, d);
  EXPECT_EQ(7, hs);
  // %*2d reads 12, stores nothing and is not counted, so the result is 1 and a gets the rest.
  EXPECT_EQ(1, vx_sscanf(loc_, "12345", "%*2d%d", &a));
  EXPECT_EQ(345, a);
  loc_->error = 0;
  EXPECT_EQ(1, vx_sscanf(loc_, "1-2", "%d+%d", &a, &b));  // the literal does not match
  EXPECT_EQ(VX_ECONV, loc_->error);
  char word[8];
  memset(word, '#', sizeof word);
  // Width 4 bounds the characters alone; the terminator comes on top in word[4], and word[5] must
  // stay untouched.
  EXPECT_EQ(1, vx_sscanf(loc_, "abcdefghij", "%4s", word));
  EXPECT_STREQ("abcd", word);
  EXPECT_EQ('#', word[5]);
  loc_->error = 0;
  EXPECT_EQ(0, vx_sscanf(loc_, "abc", "%s", word));  // a store needs its bound
  EXPECT_EQ(VX_ECONV, loc_->error);
  EXPECT_EQ(1, vx_sscanf(loc_, "101", "%b", &a));
  EXPECT_EQ(5, a);
}

}  // namespace
