// Date and time formatting and parsing over the installed locales: en_US, de_DE (',' radix),
// the en_US variant with eras and alternative digits, and calendars set on a loaded locale.
#include "vox/locale/locale_fixture.h"

#include "vox/vx_calendar.h"
#include "vox/vx_char.h"
#include "vox/vx_time.h"

namespace {

using namespace voxtest;

// Fixture that formats a record into a guarded buffer and returns the text, or the error in the
// same string form, so one comparison covers both outcomes. Parse below builds on it.
class Time : public LocaleBase {
 protected:
  // A test that sets its own current date would otherwise pass it on to the next. This also runs
  // when a test stops early at an ASSERT.
  void TearDown() override {
    vx_clear_test_date();
    LocaleBase::TearDown();
  }
  // The text of format, or "<err N>".
  std::string fmt(const char *format, const VxTimeRecord &tm, int size = 64) {
    // Larger than the room offered to the routine, so out[size] is a valid marker byte. Callers
    // must keep size below 300; the largest used is 290.
    char out[300];
    memset(out, '#', sizeof out);
    loc_->error = 0;
    int n = vx_strftime(loc_, out, size, format, &tm);
    EXPECT_EQ('#', out[size]) << format;  // nothing past the room
    // 0 means failure, so a format whose result is empty cannot be told from an error here.
    if (n == 0) return "<err " + std::to_string(loc_->error) + ">";
    EXPECT_EQ((size_t)n, strlen(out)) << format;
    return std::string(out, (size_t)n);
  }
};

// Friday 5 December 1997, 13:07:09.123456, day 338 of the year.
VxTimeRecord sample() {
  // In order: fraction, second, minute, hour, day, month from 0, years since 1900, weekday with
  // Sunday 0, and day of the year from 0. So 11 is December, 97 is 1997, and 338 prints as 339
  // with %j.
  VxTimeRecord t = {123456, 9, 7, 13, 5, 11, 97, 5, 338, 0, 0, 0};
  return t;
}

struct Case {
  const char *format;
  const char *expected;
};

TEST_F(Time, LettersAndWidths) {
  load("en_us\\0333.lco");
  // A minus sign pads on the right, a leading 0 pads with zeros, and otherwise blanks go on the
  // left. For the fraction 123456, %F3 keeps 123 and %.8F adds zeros to give 12345600.
  Case cases[] = {
      {"%a %A %b %h %B", "Fri Friday Dec Dec December"},
      {"%d|%e|%-5d|%05d|%5d", "05| 5|05   |00005|   05"},
      {"%C %g %y %Y", "19 19 97 1997"},
      {"%D", "12/05/97"},
      {"%H %I %M %S %p", "13 01 07 09 PM"},
      {"%j %m %u %w", "339 12 5 5"},
      {"%R|%T|%n|%t|%%", "13:07|13:07:09|\n|\t|%"},
      {"%F3|%iF2|%.8F|%F|%F0", "123|.12|12345600|123456|"},
      {"%iY %iy", "1997 97"},
      {"%c", "Fri Dec 05 13:07:09 1997"},
      {"%x|%X|%r", "12/05/97|13:07:09|01:07:09 PM"},
      {"%10A|%-10a|%.3B|%'5Y", "    Friday|Fri       |Dec|1,997"},
      {"%Ey|%Od|%EC", "97|05|19"},  // no eras, no alternative digits: plain letters
      {"%3$d", "05"},
  };
  VxTimeRecord tm = sample();
  for (const Case &c : cases) EXPECT_EQ(c.expected, fmt(c.format, tm)) << c.format;
  // One field of the sample is replaced per row. Index 3 is the hour: 0 and 12 both print as 12,
  // told apart by AM and PM. Weekday 0 becomes 7 under %u.
  struct Edge {
    int field, value;  // index into the record's ints
    const char *format, *expected;
  } edges[] = {
      {3, 0, "%I %p", "12 AM"},  {3, 12, "%I %p", "12 PM"}, {8, 0, "%j", "001"},
      {7, 0, "%u %a", "7 Sun"},  {6, -1900, "%Y %C", "0000 0"}, {4, 10, "%e", "10"},
      {0, 5, "%F", "000005"},
  };
  for (const Edge &e : edges) {
    // A fresh copy for each row, so that no change carries over to the next.
    VxTimeRecord t = sample();
    ((int *)&t)[e.field] = e.value;
    EXPECT_EQ(e.expected, fmt(e.format, t)) << e.format;
  }
}

TEST_F(Time, RangeErrorsAndRoom) {
  load("en_us\\0333.lco");
  // The values lie one step outside their range: year 8100 plus 1900 is 10000, which no longer has
  // four digits. The rows with field 0 and value 0 have a valid record and a faulty format.
  struct Bad {
    int field, value;
    const char *format;
    int error;
  } rows[] = {
      {7, 7, "%a", VX_EWEEKDAY}, {5, 12, "%b", VX_EMONTH},  {6, 8100, "%Y", VX_EYEAR},
      {4, 0, "%d", VX_EDAY},     {3, 24, "%H", VX_EHOUR},   {2, 60, "%M", VX_EMINUTE},
      {1, 62, "%S", VX_ESECOND}, {8, 366, "%j", VX_EYDAY},  {0, 1000000, "%F", VX_EFRACTION},
      {0, 0, "%F6", VX_ECONV},   {0, 0, "%Q", VX_ECONV},    {0, 0, "%iQ", VX_ECONV},
      {0, 0, "%.!d", VX_EPRECISION}, {0, 0, "abc%", VX_EFORMATEND},
  };
  for (const Bad &b : rows) {
    VxTimeRecord t = sample();
    ((int *)&t)[b.field] = b.value;
    EXPECT_EQ("<err " + std::to_string(b.error) + ">", fmt(b.format, t)) << b.format;
  }
  VxTimeRecord t = sample();
  // The result and its terminator must fit: 10 bytes need 11.
  EXPECT_EQ("<err 14>", fmt("%Y-%m-%d", t, 10));
  // Ten characters and the terminator fill the 11 bytes exactly; one byte less is refused
  // outright, not shortened.
  EXPECT_EQ("1997-12-05", fmt("%Y-%m-%d", t, 11));
  // A width larger than every buffer is refused, not written past the room.
  EXPECT_EQ("<err 14>", fmt("%99999d", t, 200));
  EXPECT_EQ("<err 14>", fmt("%.99999F", t, 200));
  EXPECT_EQ(200u, fmt("%200d", t, 250).size() - 0);
  // Long formats and results go through blocks of their own.
  std::string longfmt(150, 'x');
  // The format is 152 bytes long and its result 154.
  longfmt += "%Y";
  EXPECT_EQ(std::string(150, 'x') + "1997", fmt(longfmt.c_str(), t, 290));
  loc_->error = 0;
  EXPECT_EQ(0, vx_strftime(loc_, nullptr, 10, nullptr, &t));
}

TEST_F(Time, MeasuredSizes) {
  load("en_us\\0333.lco");
  // The size is that of the longest possible result without a terminator: 9 for Wednesday, 1 and
  // 2.
  EXPECT_EQ(12, vx_strftime_size(loc_, 1, "%A %d"));  // Wednesday, a space, two digits
  EXPECT_EQ(-1, vx_strftime_size(loc_, 2, "%A %d"));
  EXPECT_EQ(9, vx_strftime_size(loc_, 1, "%B"));       // September
  EXPECT_EQ(4, vx_strftime_size(loc_, 1, "%Y"));
  EXPECT_EQ(8, vx_strftime_size(loc_, 1, "%D"));
  EXPECT_EQ(11, vx_strftime_size(loc_, 1, "%r"));      // 12:59:61 PM
  // The width of 20 outweighs the three letters of a short weekday name.
  EXPECT_EQ(20, vx_strftime_size(loc_, 1, "%20a"));
  // Every measure holds what any date writes.
  VxTimeRecord t = sample();
  // Wednesday and September are the longest names. The weekday is taken from wday and not worked
  // out from the date: 5 September 1997 was a Friday, which would give 9 characters instead of 12.
  t.wday = 3, t.mon = 8;
  EXPECT_EQ(12u, fmt("%A %d", t).size());
}

TEST_F(Time, CommaLocaleNames) {
  load("de_de\\04e4.lco");
  VxTimeRecord t = sample();
  EXPECT_EQ("Fr 05.12.1997 Dezember", fmt("%a %x %B", t));
  // The grouping sign comes from the locale: a point here, a comma in the en_US test.
  EXPECT_EQ("1.997", fmt("%'Y", t));
  t.mon = 2;
  EXPECT_EQ("M\xe4rz", fmt("%B", t));
}

TEST_F(Time, ErasAndAlternativeDigits) {
  load("en_us\\0333e.lco");
  VxTimeRecord t = sample();  // 5 December 1997: Heisei 9
  // The year within the era is 1997 - 1989 + 1 = 9. The O letters write one name per digit, so
  // hour 13 is "onethree". Widths count the bytes of the names: "zerofive" has 8, so %12Od adds
  // four blanks, and %012Od adds the name "zero" once.
  Case cases[] = {
      {"%EC|%Eg|%Ey|%EY", "Heisei|H|09|Heisei 09"},
      {"%Ex", "Heisei 09/12/05"},
      {"%EX|%Ec", "13.07|Heisei 09/12/05 13.07"},
      {"%Od|%OH:%OM", "zerofive|onethree:zeroseven"},
      {"%Oe|%Om|%Ow|%Ou|%Oj", " five|onetwo|zerofive|zerofive|threethreenine"},
      {"%OC|%Oy|%OD", "onenine|zeronine|onetwo/zerofive/nineseven"},
      {"%OS|%OT|%OR|%OI", "zeronine|onethree:zeroseven:zeronine|onethree:zeroseven|zeroone"},
      {"%.1Od|%12Od|%012Od|%-10Od.", "five|    zerofive|zerozerofive|zerofive  ."},
  };
  for (const Case &c : cases) EXPECT_EQ(c.expected, fmt(c.format, t)) << c.format;
  // Era years turn on the day the era began, not on 1 January: 1 January 1990 is still Heisei 01
  // and 8 January is 02. The era "Before" counts backwards from the end of 1925, so 1900 is its
  // year 26.
  struct Era {
    int day, month, year;
    const char *expected;
  } eras[] = {
      {8, 0, 1989, "Heisei 01"}, {7, 0, 1989, "Showa 63"}, {25, 11, 1926, "Showa 01"},
      {1, 0, 1990, "Heisei 01"}, {8, 0, 1990, "Heisei 02"},
      {31, 11, 1925, "01 Before"}, {1, 5, 1925, "01 Before"}, {31, 11, 1924, "02 Before"},
      {1, 0, 1900, "26 Before"},
  };
  for (const Era &e : eras) {
    // The table has full years and the record counts from 1900.
    t.mday = e.day, t.mon = e.month, t.year = e.year - 1900;
    EXPECT_EQ(e.expected, fmt("%EY", t)) << e.day << "." << e.month + 1 << "." << e.year;
  }
  // No era holds 1 June 1926 (after the backwards era, before the next).
  t.mday = 1, t.mon = 5, t.year = 26;
  EXPECT_EQ("<err 9>", fmt("%Ey", t));
  EXPECT_EQ("<err 22>", fmt("%Eq", t));
  EXPECT_EQ("<err 22>", fmt("%Oq", t));
  // Six letters for Heisei or Before, a blank and four digits make 11.
  EXPECT_EQ(11, vx_strftime_size(loc_, 1, "%EY"));  // the longest name, a space, 4 digits
}

TEST_F(Time, OtherCalendars) {
  load("en_us\\0333.lco");
  VxTimeRecord t = sample();
  t.mday = 11, t.mon = 8, t.year = 99, t.wday = 6;  // 11 September 1999: new year 5760
  // The record stays Gregorian; the calendar set on the locale only changes what the format
  // writes.
  loc_->calendar = VX_CAL_HEBREW;
  EXPECT_EQ("01 01 5760", fmt("%d %m %Y", t));
  loc_->calendar = VX_CAL_ISLAMIC;
  // The year is -1278 in the record: 18 July 622 is the first day of the Islamic calendar.
  t.mday = 18, t.mon = 6, t.year = 622 - 1900;
  EXPECT_EQ("01 01 0001", fmt("%d %m %Y", t));
  loc_->calendar = VX_CAL_ARABIC;
  // This calendar is not converted, and even a lone %d fails.
  EXPECT_EQ("<err 50>", fmt("%d", t));
}

}  // namespace

namespace {

using namespace voxtest;

// Adds the reverse direction to Time: parse() returns the fields as text, so a row can state a
// whole record or an error in one string.
class Parse : public Time {
 protected:
  // Parses text into a copy of base; "<err N>" or the fields "Y-M-D h:m:s f w yd" and the
  // count of bytes read.
  std::string parse(const char *text, const char *format, char letter = 'R',
                    VxTimeRecord *base = nullptr) {
    // Parsing starts from a filled record, so the fields the format doesn't name must come back
    // with the sample's values.
    VxTimeRecord t = base ? *base : sample();
    VxTimeRecord before = t;
    loc_->error = 0;
    const char *end = vx_strptime(loc_, text, format, &t, letter);
    if (!end) {
      // A failed parse must leave the record as it was, even when earlier fields of the format had
      // already been read.
      EXPECT_EQ(0, memcmp(&before, &t, sizeof t)) << "record changed on failure: " << format;
      return "<err " + std::to_string(loc_->error) + ">";
    }
    char out[120];
    // Year and month are shown as people write them, but the day of the year stays counted from 0:
    // "366" by %j prints 365. unused0 holds the fraction.
    snprintf(out, sizeof out, "%d-%d-%d %d:%d:%d %d %d %d +%d", t.year + 1900, t.mon + 1, t.mday,
             t.hour, t.min, t.sec, t.unused0, t.wday, t.yday, (int)(end - text));
    return out;
  }
};

TEST_F(Parse, Combinations) {
  load("en_us\\0333.lco");
  // Fixes the current date at 1 June 1997, on which the century of a two-digit year depends.
  vx_set_test_date(1, 6, 1997);
  struct Row {
    const char *text, *format;
    // Picks the century of a two-digit year. C takes the nearest year: 40 is 2040, 43 years off,
    // and 50 is 1950, 47 years off. F looks ahead: with 97, May is already past and becomes 2097,
    // while July stays in 1997.
    char letter;
    // The number after + is how much text was read, which can exceed what was kept: %F reads the 7
    // digits of 1234567 and stores 123456.
    const char *expected;
  } rows[] = {
      // sample: 1997-12-5 13:7:9 123456 5 338
      {"12/31/97", "%D", 'R', "1997-12-31 13:7:9 123456 5 338 +8"},
      {"12/31/97", "%m/%d/%Y", 'R', "97-12-31 13:7:9 123456 5 338 +8"},
      {"12 AM", "%I %p", 'R', "1997-12-5 0:7:9 123456 5 338 +5"},
      {"12 pm", "%I %p", 'R', "1997-12-5 12:7:9 123456 5 338 +5"},
      {"1 PM", "%I %p", 'R', "1997-12-5 13:7:9 123456 5 338 +4"},
      {"7", "%I", 'R', "1997-12-5 7:7:9 123456 5 338 +1"},
      {"366", "%j", 'R', "1997-12-5 13:7:9 123456 5 365 +3"},
      {"7", "%u", 'R', "1997-12-5 13:7:9 123456 0 338 +1"},
      {"10:30", "%H:%M", 'R', "1997-12-5 10:30:9 123456 5 338 +5"},
      {"10   30", "%H %M", 'R', "1997-12-5 10:30:9 123456 5 338 +7"},
      {"1030", "%H %M", 'R', "<err 26>"},  // a blank matches no space too, but 1030 is no hour
      {"10\t30", "%H%n%M", 'R', "1997-12-5 10:30:9 123456 5 338 +5"},
      {"1030", "%2H%n%M", 'R', "<err 46>"},
      {"1030", "%2H%M", 'R', "1997-12-5 10:30:9 123456 5 338 +4"},
      {"1997", "%iY", 'R', "1997-12-5 13:7:9 123456 5 338 +4"},
      {"40", "%iy", 'C', "2040-12-5 13:7:9 123456 5 338 +2"},
      {"50", "%y", 'C', "1950-12-5 13:7:9 123456 5 338 +2"},
      {"97 5", "%y %m", 'F', "2097-5-5 13:7:9 123456 5 338 +4"},
      {"97 7", "%y %m", 'F', "1997-7-5 13:7:9 123456 5 338 +4"},
      {"19 40", "%C %y", 'F', "1940-12-5 13:7:9 123456 5 338 +5"},
      {"20", "%C", 'F', "2000-12-5 13:7:9 123456 5 338 +2"},
      {"Wednesday March 4", "%A %B %d", 'R', "1997-3-4 13:7:9 123456 3 338 +17"},
      {"wed mar 4", "%a %b %e", 'R', "1997-3-4 13:7:9 123456 3 338 +9"},
      {"Thu Mar 04 10:20:30 1999", "%c", 'R', "1999-3-4 10:20:30 123456 4 338 +24"},
      {"03:04:05 PM", "%r", 'R', "1997-12-5 15:4:5 123456 5 338 +11"},
      {"5.25", "%S%iF", 'R', "1997-12-5 13:7:5 250000 5 338 +4"},
      {"5,25", "%S%iF", 'R', "<err 47>"},
      {"1234567", "%F", 'R', "1997-12-5 13:7:9 123456 5 338 +7"},
      {"12", "%F3", 'R', "<err 33>"},
      {"123", "%F3", 'R', "1997-12-5 13:7:9 123000 5 338 +3"},
      {"%", "%%", 'R', "1997-12-5 13:7:9 123456 5 338 +1"},
      {"x", "%d", 'R', "<err 37>"},      {"32", "%d", 'R', "<err 27>"},
      {"13", "%m", 'R', "<err 30>"},     {"24", "%H", 'R', "<err 26>"},
      {"60", "%M", 'R', "<err 25>"},     {"62", "%S", 'R', "<err 24>"},
      {"7", "%w", 'R', "<err 9>"},       {"Foo", "%B", 'R', "<err 48>"},
      {"Foo", "%A", 'R', "<err 38>"},    {"10-30", "%H:%M", 'R', "<err 46>"},
      {"1", "%Q", 'R', "<err 22>"},      {"1", "%F7", 'R', "<err 22>"},
      {"x", "%p", 'R', "<err 46>"},      {"", "%y", 'R', "<err 41>"},
      {"", "%M", 'R', "<err 35>"},       {"", "%S", 'R', "<err 34>"},
      {"", "%H", 'R', "<err 36>"},       {"", "%m", 'R', "<err 40>"},
  };
  for (const Row &r : rows)
    EXPECT_EQ(r.expected, parse(r.text, r.format, r.letter)) << r.text << " by " << r.format;
  loc_->error = 0;
  VxTimeRecord t = sample();
  // Without a format the parse fails as if the format had ended too early.
  EXPECT_EQ(nullptr, vx_strptime(loc_, "1", nullptr, &t, 'R'));
  EXPECT_EQ(VX_EFORMATEND, loc_->error);
}

TEST_F(Parse, ErasAndAlternativeDigits) {
  load("en_us\\0333e.lco");
  // The era year and the date are settled together: 7 January 1989 lies in Showa 63, which began
  // on 25 December 1988, so Showa 64 with that date is refused. A name the locale lacks, Taisho,
  // gives the same error.
  struct Row {
    const char *text, *format, *expected;
  } rows[] = {
      {"fourfive", "%OM", "1997-12-5 13:45:9 123456 5 338 +8"},
      {"one", "%Om", "1997-1-5 13:7:9 123456 5 338 +3"},
      {"onethree:zeroseven", "%OH:%OM", "1997-12-5 13:7:9 123456 5 338 +18"},
      {"Heisei 9 12/05", "%EC %Ey %m/%d", "1997-12-5 13:7:9 123456 5 338 +14"},
      {"Showa 63/01/07", "%EY/%m/%d", "1989-1-7 13:7:9 123456 5 338 +14"},
      {"Showa 64/01/07", "%EY/%m/%d", "<err 42>"},
      {"Heisei 01/12/31", "%Ex", "1989-12-31 13:7:9 123456 5 338 +15"},
      {"2 Before 06/01", "%EY %m/%d", "1924-6-1 13:7:9 123456 5 338 +14"},
      {"Taisho 1", "%EC %Ey", "<err 42>"},
  };
  for (const Row &r : rows)
    EXPECT_EQ(r.expected, parse(r.text, r.format)) << r.text << " by " << r.format;
}

TEST_F(Parse, NameLists) {
  load("en_us\\0333e.lco");
  // Kinds 5 to 7 exist because this locale has eras and alternative digits. Its first and last
  // names show the order of each list.
  struct Row {
    int kind, count;
    const char *first, *last;
  } rows[] = {
      {1, 7, "Sunday", "Saturday"}, {2, 7, "Sun", "Sat"},  {3, 12, "January", "December"},
      {4, 12, "Jan", "Dec"},        {5, 3, "Heisei", "Before"}, {6, 3, "H", "B"},
      {7, 10, "zero", "nine"},      {8, 2, "AM", "PM"},
  };
  for (const Row &r : rows) {
    char **list = nullptr;
    int count = -1;
    ASSERT_EQ(0, vx_time_names(loc_, r.kind, &list, &count)) << r.kind;
    ASSERT_EQ(r.count, count) << r.kind;
    EXPECT_STREQ(r.first, list[0]);
    EXPECT_STREQ(r.last, list[count - 1]);
    // The names are separate blocks, so they are freed before the list that points to them.
    for (int i = 0; i < count; ++i) vx_ext_free(list[i]);
    vx_ext_free(list);
  }
  // Values that are neither null nor 0, to show that a refused kind resets both outputs.
  char **list = (char **)1;
  int count = 5;
  EXPECT_EQ(-1, vx_time_names(loc_, 9, &list, &count));
  EXPECT_EQ(nullptr, list);
  EXPECT_EQ(0, count);
  load("en_us\\0333.lco");
  // A known kind still fails when the locale has no eras.
  EXPECT_EQ(-1, vx_time_names(loc_, 5, &list, &count));
}

TEST_F(Parse, RoundTripThroughCalendars) {
  load("en_us\\0333.lco");
  for (int cal : {VX_CAL_HEBREW, VX_CAL_ISLAMIC}) {
    loc_->calendar = cal;
    // The 15th of each month is written in the other calendar and read back. Day, month and year
    // must return together, since one Gregorian month spans parts of two in these calendars.
    for (int m = 0; m < 12; ++m) {
      VxTimeRecord t = sample();
      t.mon = m, t.mday = 15, t.year = 2010 - 1900;
      char text[64];
      loc_->error = 0;
      ASSERT_GT(vx_strftime(loc_, text, sizeof text, "%d %m %Y", &t), 0) << cal;
      // Starts at 5 December 1997, so 15 and 110 can only come from the text.
      VxTimeRecord back = sample();
      ASSERT_NE(nullptr, vx_strptime(loc_, text, "%d %m %Y", &back, 'R')) << text;
      EXPECT_EQ(15, back.mday) << cal << " " << text;
      EXPECT_EQ(m, back.mon) << cal << " " << text;
      EXPECT_EQ(110, back.year) << cal << " " << text;
    }
  }
  loc_->calendar = VX_CAL_ARABIC;
  EXPECT_EQ("<err 50>", parse("01 01 1430", "%d %m %Y"));
}

}  // namespace
