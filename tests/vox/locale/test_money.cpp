// Money text by strfmon directives over en_US ($ before, '.' radix, ',' groups) and de_DE
// (the euro sign after, ',' radix, '.' groups), the layout table, and bounded writers.
#include "vox/locale/locale_fixture.h"

#include "vox/vx_money.h"

namespace {

using namespace voxtest;

class Money : public LocaleBase {
 protected:
  std::string mon(const char *format, double v, int size = 64) {
    char out[300];
    memset(out, '#', sizeof out);
    loc_->error = 0;
    int n = vx_strfmon(loc_, out, size, format, v);
    EXPECT_EQ('#', out[size]) << format;
    if (n < 0) return "<err " + std::to_string(loc_->error) + ">";
    EXPECT_EQ((size_t)n, strlen(out));
    return std::string(out, (size_t)n);
  }
};

TEST_F(Money, Directives) {
  load("en_us\\0333.lco");
  struct Row {
    const char *format;
    double value;
    const char *expected;
  } rows[] = {
      {"%n", 1234.567, "$1,234.57"},     {"%n", -1234.567, "-$1,234.57"},
      {"%!n", 1234.567, "1,234.57"},     {"%^n", 1234.567, "$1234.57"},
      {"%.0n", 0.5, "$1"},               {"%.2n", 9.995, "$10.00"},
      {"%(n", -5, "($5.00)"},            {"%(n", 5, "$5.00"},
      {"%=*#6n", 123, "$ ****123.00"},   {"%=*^#6n", 123, "$ ***123.00"},
      // With a left precision positive and negative values line up.
      {"%#6n|", 123, "$     123.00|"}, {"%#6n|", -123, "-$    123.00|"}, {"%i", 1234.5, "USD 1,234.50"},
      {"%+n", 5, "$5.00"},               {"%12n|", 5, "       $5.00|"},
      {"%-12n|", 5, "$5.00       |"},   {"%.3n", 0.0005, "$0.001"},
      {"%n", 999999.999, "$1,000,000.00"}, {"%% %n", 1, "% $1.00"},
      {"%x", 1, "<err 20>"},             {"%", 1, "<err 15>"},
  };
  for (const Row &r : rows) EXPECT_EQ(r.expected, mon(r.format, r.value)) << r.format;
}

TEST_F(Money, SymbolAfterAndCommaRadix) {
  load("de_de\\04e4.lco");
  EXPECT_EQ("1.234,57 \x80", mon("%n", 1234.567));
  EXPECT_EQ("-1.234,57 \x80", mon("%n", -1234.567));
  EXPECT_EQ("1.234,57 EUR ", mon("%i", 1234.567));
}

TEST_F(Money, LayoutTable) {
  struct Row {
    int cs, posn, sep;
    std::vector<int> parts;
  } rows[] = {
      {1, 0, 0, {1, 2, 3, 6}}, {0, 0, 1, {1, 3, 5, 2, 6}}, {1, 1, 2, {4, 5, 2, 3}},
      {0, 1, 2, {4, 3, 2}},    {1, 2, 2, {2, 3, 4}},       {0, 2, 2, {3, 2, 5, 4}},
      {0, 3, 1, {3, 5, 4, 2}}, {1, 4, 2, {2, 5, 4, 3}},    {0, 4, 0, {3, 2, 4}},
  };
  for (const Row &r : rows) {
    int layout[7];
    ASSERT_EQ(0, vx_money_layout(layout, r.cs, r.posn, r.sep));
    std::vector<int> got;
    for (int *p = layout; *p; ++p) got.push_back(*p);
    EXPECT_EQ(r.parts, got) << r.cs << " " << r.posn << " " << r.sep;
  }
  int layout[7];
  EXPECT_EQ(-1, vx_money_layout(layout, 2, 1, 0));
  EXPECT_EQ(-1, vx_money_layout(layout, 1, 5, 0));
  EXPECT_EQ(-1, vx_money_layout(layout, 1, 1, 3));
}

TEST_F(Money, BoundedByTheRoom) {
  load("en_us\\0333.lco");
  EXPECT_EQ("<err 14>", mon("%n", 1234.567, 9));  // nine bytes and the terminator
  EXPECT_EQ("$1,234.57", mon("%n", 1234.567, 10));
  EXPECT_EQ("<err 14>", mon("%99999n", 1, 200));
  EXPECT_EQ("<err 14>", mon("%#99999n", 1, 200));
  EXPECT_EQ("<err 14>", mon("%.99999n", 1, 200));
  // A locale whose fraction digits are no usable count writes two.
  loc_->monetary_ints[1] = 2147483647;
  EXPECT_EQ("$1.00", mon("%n", 1));
  EXPECT_EQ("<err 14>", mon("abcdefghij", 1, 10));
}

TEST_F(Money, ReadingBack) {
  load("en_us\\0333.lco");
  struct Row {
    const char *text, *format;
    double value;
    int read;
  } rows[] = {
      {"$5.25", "%n", 5.25, 5},   {"-$5.25 x", "%n", -5.25, 6}, {"  $0.5", "%n", 0.5, 6},
      {"($7.00)", "%(n", -7.0, 7}, {"5.25", "%!n", 5.25, 4},    {"USD 3.00", "%i", 3.0, 8},
  };
  for (const Row &r : rows) {
    double v = 0;
    const char *end = vx_smscan(loc_, r.text, r.format, &v);
    ASSERT_NE(nullptr, end) << r.text;
    EXPECT_EQ(r.value, v) << r.text;
    EXPECT_EQ(r.read, end - r.text) << r.text;
  }
  double v;
  loc_->error = 0;
  EXPECT_EQ(nullptr, vx_smscan(loc_, "5.25", "%n", &v));  // the symbol is missing
  EXPECT_EQ(VX_ECONV, loc_->error);
  EXPECT_EQ(nullptr, vx_smscan(loc_, "$1", "%x", &v));
}

// The apostrophe reads grouped amounts by the monetary grouping list: separators must stand
// after every full group; an amount without separators is read as well. Without it the
// separator ends the amount.
TEST_F(Money, ReadingGroupedAmounts) {
  struct Row {
    const char *locale, *text, *format;
    double value;
    int read;  // bytes read, -1 for no match
  } rows[] = {
      {"en_us\\0333.lco", "$1,234.57", "%'n", 1234.57, 9},
      {"en_us\\0333.lco", "$1,234.57", "%n", 1, 2},
      {"en_us\\0333.lco", "$1234.57", "%'n", 1234.57, 8},
      {"en_us\\0333.lco", "$1,234,567.00", "%'n", 1234567, 13},
      {"en_us\\0333.lco", "-$1,234.57", "%'n", -1234.57, 10},
      {"en_us\\0333.lco", "($1,234.00)", "%('n", -1234, 11},
      {"en_us\\0333.lco", "USD 1,234.50", "%'i", 1234.5, 12},
      {"en_us\\0333.lco", "$12,34.00", "%'n", 0, -1},
      {"en_us\\0333.lco", "$1,2345.00", "%'n", 0, -1},
      {"en_us\\0333.lco", "$,123.00", "%'n", 0, -1},
      // A width is the most characters the amount takes.
      {"en_us\\0333.lco", "$1,234.57", "%'9n", 1234.57, 9},
      {"en_us\\0333.lco", "$5.255", "%5n", 5.25, 5},
      {"en_us\\0333.lco", "$1,234.57", "%'4n", 0, -1},  // "$1,2": a short group
      // "-" and "0" keep the white space before the amount.
      {"en_us\\0333.lco", "  $5.00", "%n", 5, 7},
      {"en_us\\0333.lco", "  $5.00", "%-n", 0, -1},
      {"en_us\\0333.lco", "  $5.00", "%0n", 0, -1},
      {"de_de\\04e4.lco", "1.234,57 \x80", "%'n", 1234.57, 10},
      {"de_de\\04e4.lco", "-1.234,57 \x80", "%'n", -1234.57, 11},
      {"de_de\\04e4.lco", "1.234,57 \x80", "%n", 0, -1},
      {"de_de\\04e4.lco", "12.34,00 \x80", "%'n", 0, -1},
      {"ja_jp\\e006.lco", "\x81\x8f" "1,234", "%'n", 1234, 7},
      {"ja_jp\\e006.lco", "\x81\x8f" "12,34", "%'n", 0, -1},
  };
  for (const Row &r : rows) {
    load(r.locale);
    std::string trace = std::string(r.locale) + " " + r.text + " by " + r.format;
    double v = -99;
    loc_->error = 0;
    const char *end = vx_smscan(loc_, r.text, r.format, &v);
    EXPECT_EQ(r.read, end ? (int)(end - r.text) : -1) << trace;
    if (r.read >= 0) {
      EXPECT_DOUBLE_EQ(r.value, v) << trace;
    } else {
      EXPECT_EQ(VX_ECONV, loc_->error) << trace;
      EXPECT_EQ(-99, v) << trace;  // nothing stored
    }
  }
  // The wide entry point takes the same directives.
  load("en_us\\0333.lco");
  const uint32_t text[] = {'$', '2', ',', '5', '0', '0', 0}, format[] = {'%', '\'', 'n', 0};
  double v = 0;
  EXPECT_EQ(text + 6, vx_swmscan(loc_, text, format, &v));
  EXPECT_EQ(2500, v);
}

}  // namespace
