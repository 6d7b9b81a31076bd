// DATETIME and INTERVAL values: text in and out, qualifiers, extension, conversion, and the
// calendar arithmetic checked against day-number arithmetic over a grid of dates.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "oslib/client_state.h"
#include "oslib/env.h"
#include "sqltypes/date_value.h"
#include "sqltypes/datetime.h"

namespace {

const DtQualifier kYearToDay = dt_qualifier_normal(DT_YEAR, DT_DAY);
const DtQualifier kYearToSecond = dt_qualifier_normal(DT_YEAR, DT_SECOND);
const DtQualifier kYearToMinute = dt_qualifier_normal(DT_YEAR, DT_MINUTE);
const DtQualifier kYearToMonth = dt_qualifier_normal(DT_YEAR, DT_MONTH);
const DtQualifier kHourToMinute = dt_qualifier_normal(DT_HOUR, DT_MINUTE);
const DtQualifier kHourToSecond = dt_qualifier_normal(DT_HOUR, DT_SECOND);

// The number of fraction digits is part of the end unit: DT_FRACTION itself means one digit, and
// each further digit adds 1. frac(DT_YEAR, 3) therefore ends at DT_FRACTION + 2.
DtQualifier frac(int start, int n) { return dt_qualifier_normal(start, DT_FRACTION + n - 1); }

// A failed conversion comes back as "error" and its code, so a comparison that fails shows the
// reason. A null value gives an empty string, which the tables use as the wanted text after
// errors.
std::string text_of(const DateTimeValue &v, bool interval) {
  char out[64];
  int rc = interval ? interval_to_text(&v, out, sizeof out) : datetime_to_text(&v, out, sizeof out);
  return rc ? "error " + std::to_string(rc) : std::string(out);
}

// A literal that does not parse is reported here but does not end the test, so later failures on
// the same value may only follow from this one.
DateTimeValue dt(const char *text, DtQualifier q) {
  DateTimeValue v;
  EXPECT_EQ(0, datetime_from_text(text, &v, q)) << text;
  return v;
}

DateTimeValue iv(const char *text, DtQualifier q) {
  DateTimeValue v;
  EXPECT_EQ(0, interval_from_text(text, &v, q)) << text;
  return v;
}

// Runs body in a new thread with today fixed at 1 June 1997 and "now" at 1997-06-01 12:00:00.
template <class F> void at_june_1997(F body) {
  // Nothing resets the fixed values, since they end with the thread:
  // ExtensionTakesLeadingFieldsFromNow reads the real clock straight after such a run.
  std::thread([&] {
    int32_t today = 35581;
    date_set_fixed_today(&today);
    DateTimeValue now;
    // Fraction(5) is the precision datetime_now delivers, so the fixed value has the same shape as
    // a real one.
    datetime_from_text("1997-06-01 12:00:00.00000", &now, frac(DT_YEAR, 5));
    datetime_set_fixed_now(&now);
    body();
  }).join();
}

TEST(DateTime, TextInAndOut) {
  struct {
    // True sends the row through the interval functions. Only the first field of an interval may
    // be large: 500 days pass, but hour 24 and month 12 are refused because they belong in the
    // field above.
    bool interval;
    // The first argument of dt_qualifier is the total number of digits. With 5 for day to hour,
    // the hour takes 2 and 3 remain for the days, so 1000 has too many digits. Qualifiers that run
    // backwards, or intervals from year to day, are refused.
    DtQualifier q;
    // Short fields are accepted, but each field of the qualifier must be there: 1997-02 fails for
    // year to day. A fraction may have fewer digits than declared, not more, and a bare point
    // after the seconds is allowed where no fraction is expected.
    const char *text;
    int rc;
    // Datetimes print with zeros filled in, so 1997-2-3 4:5 becomes 1997-02-03 04:05, and .34
    // becomes .340. Intervals start with a sign column, then the first field padded with blanks:
    // -5 03 with three day digits gives "-  5 03". Minus zero loses its sign.
    const char *back;
  } rows[] = {
      {false, frac(DT_YEAR, 1), "1997-02-14 10:11:12.5", 0, "1997-02-14 10:11:12.5"},
      {false, kYearToSecond, "1997-02-14 10:11:12.5", DT_EXTRA_TEXT, ""},
      {false, kYearToSecond, "  1997-02-14 10:11:12  ", 0, "1997-02-14 10:11:12"},
      {false, kYearToDay, "1997-02-30", DT_FIELD_RANGE, ""},
      {false, kYearToDay, "2000-02-29", 0, "2000-02-29"},
      {false, kYearToDay, "1900-02-29", DT_FIELD_RANGE, ""},
      {false, kYearToDay, "1997/02/14", DT_BAD_SEPARATOR, ""},
      {false, kYearToDay, "1997-02", DT_BAD_SEPARATOR, ""},
      {false, kYearToDay, "19970-02-14", DT_TOO_MANY_DIGITS, ""},
      {false, kYearToDay, "1997-02-14-", DT_EXTRA_TEXT, ""},
      {false, kYearToMinute, "1997-2-3 4:5", 0, "1997-02-03 04:05"},
      {false, kYearToMinute, "1997-02-03  4:05", 0, "1997-02-03 04:05"},
      {false, kHourToMinute, "25:00", DT_FIELD_RANGE, ""},
      {false, kHourToMinute, "23:59", 0, "23:59"},
      {false, kHourToSecond, "10:11:12.", 0, "10:11:12"},
      {false, frac(DT_HOUR, 3), "10:11:12.34", 0, "10:11:12.340"},
      {false, frac(DT_HOUR, 3), "10:11:12.3456", DT_EXTRA_TEXT, ""},
      {false, frac(DT_HOUR, 3), "10:11:12", DT_BAD_SEPARATOR, ""},
      {false, dt_qualifier(3, DT_LEADING_FRACTION, DT_FRACTION + 2), "0.123", 0, ".123"},
      {false, dt_qualifier(3, DT_LEADING_FRACTION, DT_FRACTION + 2), ".5", 0, ".500"},
      {false, dt_qualifier(3, DT_LEADING_FRACTION, DT_FRACTION + 2), "123", DT_BAD_LEADING_FRACTION, ""},
      {false, kYearToDay, "", 0, ""},
      {false, dt_qualifier(4, DT_MINUTE, DT_HOUR), "10:00", DT_BAD_QUALIFIER, ""},
      {true, dt_qualifier(5, DT_DAY, DT_HOUR), "500 10", 0, " 500 10"},
      {true, dt_qualifier(5, DT_DAY, DT_HOUR), "  5 3", 0, "   5 03"},
      {true, dt_qualifier(5, DT_DAY, DT_HOUR), " -5 03", 0, "-  5 03"},
      {true, dt_qualifier(5, DT_DAY, DT_HOUR), "1000 1", DT_TOO_MANY_DIGITS, ""},
      {true, dt_qualifier(5, DT_DAY, DT_HOUR), "5 24", DT_FIELD_RANGE, ""},
      {true, dt_qualifier(4, DT_YEAR, DT_MONTH), "5-12", DT_FIELD_RANGE, ""},
      {true, dt_qualifier(4, DT_YEAR, DT_MONTH), "5-11", 0, "  5-11"},
      {true, dt_qualifier(3, DT_MONTH, DT_MONTH), "240", 0, " 240"},
      {true, dt_qualifier(6, DT_YEAR, DT_DAY), "1-1-1", DT_BAD_QUALIFIER, ""},
      {true, dt_qualifier(2, DT_MINUTE, DT_MINUTE), "-0", 0, "  0"},
  };
  for (auto &r : rows) {
    DateTimeValue v;
    // Cleared for each row so that the status read below can only come from this call.
    client_status_set(0);
    int rc = r.interval ? interval_from_text(r.text, &v, r.q) : datetime_from_text(r.text, &v, r.q);
    EXPECT_EQ(r.rc, rc) << r.text;
    if (rc) {
      // A failed parse must leave a null value and put its return code in the client status.
      EXPECT_TRUE(datetime_is_null(&v)) << r.text;
      EXPECT_EQ(r.rc, client_status_get()) << r.text;
    } else {
      EXPECT_EQ(r.back, text_of(v, r.interval)) << r.text;
    }
  }
  DateTimeValue v = dt("1997-02-14", kYearToDay);
  // The date has 10 characters and needs an eleventh byte for the closing zero, so this buffer is
  // one too short.
  char small[10];
  EXPECT_EQ(-1273, datetime_to_text(&v, small, sizeof small));
}

TEST(DateTime, TwoDigitYearsTakeTheirCenturyByDbcentury) {
  // Today is 1 June 1997. C takes the nearest century: 50 is 47 years back as 1950, 40 is 43 years
  // ahead as 2040. F wants a date still to come, so 1 May 97 moves to 2097; P wants a past one, so
  // 1 July 97 moves to 1897. R keeps the current century, as do the unset and unknown letters
  // here, and a four-digit year is left alone.
  struct {
    const char *letter;  // nullptr: unset
    const char *text;
    int rc;
    const char *back;
  } rows[] = {
      {nullptr, "97-02-14", 0, "1997-02-14"}, {"R", "50-02-14", 0, "1950-02-14"},
      {"C", "50-01-01", 0, "1950-01-01"},     {"C", "40-01-01", 0, "2040-01-01"},
      {"F", "97-05-01", 0, "2097-05-01"},     {"F", "97-07-01", 0, "1997-07-01"},
      {"P", "97-07-01", 0, "1897-07-01"},     {"P", "96-07-01", 0, "1996-07-01"},
      {"X", "97-02-14", 0, "1997-02-14"},     {"C", "1997-02-14", 0, "1997-02-14"},
  };
  for (auto &r : rows) {
    env_put("DBCENTURY", r.letter ? r.letter : "");
    at_june_1997([&] {
      DateTimeValue v;
      EXPECT_EQ(r.rc, datetime_from_text(r.text, &v, kYearToDay)) << r.text;
      EXPECT_EQ(r.back, text_of(v, false)) << (r.letter ? r.letter : "unset") << " " << r.text;
    });
  }
  env_put("DBCENTURY", "");
}

TEST(DateTime, QualifierTexts) {
  // The digit count decides whether a width is shown: 11 digits for day to second, less 2 each for
  // hour, minute and second, leave day(5), while 8 leave the usual 2 and print as plain day. Year
  // to day is valid for a datetime but not for an interval.
  struct {
    DtQualifier q;
    int type;
    int rc;
    const char *want;
  } rows[] = {
      {dt_qualifier(11, DT_DAY, DT_SECOND), DT_TYPE_INTERVAL, 0, "day(5) to second"},
      {dt_qualifier(8, DT_DAY, DT_SECOND), DT_TYPE_INTERVAL, 0, "day to second"},
      {frac(DT_YEAR, 3), DT_TYPE_DATETIME, 0, "year to fraction(3)"},
      {kHourToMinute, DT_TYPE_INTERVAL, 0, "hour to minute"},
      {kYearToDay, DT_TYPE_INTERVAL, DT_BAD_QUALIFIER, ""},
      {kYearToDay, DT_TYPE_DATETIME, 0, "year to day"},
  };
  for (auto &r : rows) {
    // Starts empty, so the failing row passes whether the call clears the buffer or leaves it
    // alone.
    char out[40] = "";
    EXPECT_EQ(r.rc, datetime_qualifier_text(r.q, r.type, out, sizeof out)) << r.want;
    EXPECT_STREQ(r.want, out);
  }
  EXPECT_STREQ("fraction", datetime_unit_name(13));
  EXPECT_EQ(DT_BAD_QUALIFIER, datetime_qualifier_check(0, 0));
  // The same qualifier that datetime_now returns for the local clock, as
  // ExtensionTakesLeadingFieldsFromNow checks.
  EXPECT_EQ(0, datetime_qualifier_check(0x130F, 0));
}

TEST(DateTime, ExtensionTakesLeadingFieldsFromNow) {
  at_june_1997([] {
    // Fields above the first one given come from now, fields below the last one get their lowest
    // value: 10:30 becomes 1997-06-01 10:30, and 1997-02 becomes 1997-02-01 00:00:00. The
    // completed date is checked again, so 02-29 fails in 1997. Narrowing drops fields and cuts the
    // fraction without rounding.
    struct {
      const char *text;
      DtQualifier from, to;
      int rc;
      const char *want;
    } rows[] = {
        {"10:30", kHourToMinute, kYearToMinute, 0, "1997-06-01 10:30"},
        {"1997-02", kYearToMonth, kYearToSecond, 0, "1997-02-01 00:00:00"},
        {"02-28", dt_qualifier_normal(DT_MONTH, DT_DAY), kYearToDay, 0, "1997-02-28"},
        {"02-29", dt_qualifier_normal(DT_MONTH, DT_DAY), kYearToDay, DT_FIELD_RANGE, ""},
        {"1997-02-14 10:11:12", kYearToSecond, kHourToMinute, 0, "10:11"},
        {"1997-02-14 10:11:12.345", frac(DT_YEAR, 3), frac(DT_MINUTE, 1), 0, "11:12.3"},
    };
    for (auto &r : rows) {
      DateTimeValue in = dt(r.text, r.from), out;
      EXPECT_EQ(r.rc, datetime_extend(&in, &out, r.to)) << r.text;
      EXPECT_EQ(r.want, text_of(out, false)) << r.text;
    }
    DateTimeValue now;
    EXPECT_EQ(0, datetime_now(&now));
    EXPECT_EQ("1997-06-01 12:00:00.00000", text_of(now, false));
  });
  // Without a fixed value: the local clock.
  DateTimeValue now;
  ASSERT_EQ(0, datetime_now(&now));
  EXPECT_EQ(0x130F, (uint16_t)now.qualifier);
  int32_t day;
  // The date part of the clock value must be the same day that date_today reports on its own.
  EXPECT_EQ(0, datetime_to_day_number(&now, &day));
  EXPECT_EQ(date_today(nullptr), day);
}

TEST(DateTime, IntervalConversionAndUnits) {
  // Values are carried between units: 2 days 5 hours is 2 * 24 + 5 = 53 hours, and 1000:30 is 41
  // days (984 hours) and 16:30. 999 days 23 hours make 23999 hours, too wide for three digits, so
  // that row overflows. Parts below the last unit are cut: 72.345 seconds become 1:12. Years and
  // months do not convert to days, as months differ in length.
  struct {
    const char *text;
    DtQualifier from, to;
    int rc;
    const char *want;
  } rows[] = {
      {"2 05", dt_qualifier(5, DT_DAY, DT_HOUR), dt_qualifier(6, DT_HOUR, DT_MINUTE), 0, "   53:00"},
      {"1000:30", dt_qualifier(6, DT_HOUR, DT_MINUTE), dt_qualifier(6, DT_DAY, DT_MINUTE), 0, " 41 16:30"},
      {"-1000:30", dt_qualifier(6, DT_HOUR, DT_MINUTE), dt_qualifier(6, DT_DAY, DT_MINUTE), 0, "-41 16:30"},
      {"999 23", dt_qualifier(5, DT_DAY, DT_HOUR), dt_qualifier(3, DT_HOUR, DT_HOUR), DT_OVERFLOW, ""},
      {"10-5", dt_qualifier(5, DT_YEAR, DT_MONTH), dt_qualifier(4, DT_MONTH, DT_MONTH), 0, "  125"},
      {"125", dt_qualifier(4, DT_MONTH, DT_MONTH), dt_qualifier(5, DT_YEAR, DT_MONTH), 0, "  10-05"},
      {"12.345", frac(DT_SECOND, 3), dt_qualifier(6, DT_SECOND, DT_FRACTION), 0, "    12.3"},
      {"72.345", frac(DT_SECOND, 3), dt_qualifier(5, DT_MINUTE, DT_SECOND), 0, "   1:12"},
      {"5-03", dt_qualifier(4, DT_YEAR, DT_MONTH), dt_qualifier(8, DT_DAY, DT_SECOND), DT_INCOMPATIBLE, ""},
  };
  for (auto &r : rows) {
    DateTimeValue in = iv(r.text, r.from), out;
    EXPECT_EQ(r.rc, interval_convert(&in, &out, r.to)) << r.text;
    if (r.rc) EXPECT_TRUE(datetime_is_null(&out)) << r.text;
    else EXPECT_EQ(r.want, text_of(out, true)) << r.text;
  }
  // The count is in the last unit of the qualifier, here seconds: 86400 for the day plus 1.
  // Rebuilt as hour to second, the day becomes 24 hours.
  DateTimeValue v = iv("1 00:00:01", dt_qualifier(9, DT_DAY, DT_SECOND));
  Decimal count, want;
  ASSERT_EQ(0, interval_to_units(&v, &count));
  decimal_from_int(86401, &want);
  EXPECT_EQ(0, decimal_compare(&want, &count));
  DateTimeValue back;
  EXPECT_EQ(0, interval_from_units(&count, &back, dt_qualifier(7, DT_HOUR, DT_SECOND)));
  EXPECT_EQ("  24:00:01", text_of(back, true));
  Decimal d;
  decimal_from_int(1000001, &d);
  // Divides in place and returns the remainder: 1000001 is 4 * 250000 + 1.
  EXPECT_EQ(1, decimal_div_small(&d, 4));
  decimal_from_int(250000, &want);
  EXPECT_EQ(0, decimal_compare(&want, &d));
}

// A grid of dates: years across leap rules, every month, days at the month's edges.
std::vector<int32_t> grid_days() {
  std::vector<int32_t> days;
  // 100, 1900 and 2100 are century years without a leap day, 1600, 2000 and 2400 have one. Years 1
  // and 9998 lie near enough to the ends of the range for some offsets to run past them.
  const int years[] = {1, 4, 99, 100, 1582, 1600, 1899, 1900, 1996, 1999, 2000, 2001, 2100, 2400, 9998};
  for (int y : years)
    for (int m = 1; m <= 12; ++m)
      for (int d : {1, 15, 28, 29, 30, 31}) {
        int32_t n;
        // date_from_ymd sorts out days that do not exist, such as 31 April or 29 February 1900, so
        // the loops need no month lengths.
        if (date_from_ymd(y, m, d, &n) == 0) days.push_back(n);
      }
  return days;
}

// Builds the expected text through the day-number functions only, independent of the datetime code
// under test. The result of date_to_mdy is not looked at, so callers pass day numbers within the
// range.
std::string ymd(int32_t n) {
  MdyDate m;
  date_to_mdy(n, &m);
  char b[16];
  snprintf(b, sizeof b, "%04d-%02d-%02d", m.year, m.month, m.day);
  return b;
}

// The same sum is done twice, as plain integer addition on day numbers and as calendar arithmetic
// on values, and the texts are compared.
TEST(DateTime, DayArithmeticFollowsDayNumbers) {
  const std::vector<int32_t> days = grid_days();
  // Some offsets are whole calendar cycles: 1461 days are four years with a leap day, 36524 a
  // century with 24 leap days, 146097 the full 400 years. The rest land around the ends of months
  // and years.
  const int offsets[] = {0, 1, -1, 27, 28, 29, 59, 365, 366, -365, -1461, 36524, -146097, 100000};
  const DtQualifier qdays = dt_qualifier(6, DT_DAY, DT_DAY);
  int failures = 0;
  for (int32_t n : days) {
    DateTimeValue a = dt(ymd(n).c_str(), kYearToDay);
    for (int off : offsets) {
      char itext[16];
      snprintf(itext, sizeof itext, "%d", off);
      DateTimeValue i = iv(itext, qdays), sum;
      int64_t want = (int64_t)n + off;
      int rc = datetime_add_interval(&a, &i, 0, &sum);
      // A sum outside years 1 to 9999 has to be refused with DT_BAD_YEAR; there is nothing further
      // to compare for it.
      if (want < DATE_FIRST_DAY || want > DATE_LAST_DAY) {
        if (rc != DT_BAD_YEAR && failures++ < 5) ADD_FAILURE() << ymd(n) << " + " << off << " rc " << rc;
        continue;
      }
      // Because of the short circuit, failures grows only when a check has failed. All failures
      // are counted but only the first five are printed.
      if ((rc != 0 || text_of(sum, false) != ymd((int32_t)want)) && failures++ < 5)
        ADD_FAILURE() << ymd(n) << " + " << off << " gives " << text_of(sum, false);
      // The third argument 1 subtracts the interval, which must lead back to the starting date.
      DateTimeValue back;
      if (datetime_add_interval(&sum, &i, 1, &back) != 0 || text_of(back, false) != ymd(n))
        if (failures++ < 5) ADD_FAILURE() << ymd(n) << " + " << off << " - " << off;
      DateTimeValue diff;
      // The difference must equal the offset. The wanted text is a sign column and the number in
      // seven places, so -365 is "-    365" with four blanks after the minus.
      if (datetime_subtract(&sum, &a, &diff, dt_qualifier(7, DT_DAY, DT_DAY)) != 0 ||
          text_of(diff, true) != (off < 0 ? "-" : " ") + [&] {
            char b[16];
            snprintf(b, sizeof b, "%7d", off < 0 ? -off : off);
            return std::string(b);
          }())
        if (failures++ < 5) ADD_FAILURE() << ymd((int32_t)want) << " - " << ymd(n) << " gives " << text_of(diff, true);
    }
  }
  EXPECT_EQ(0, failures);
}

// Times are checked against one running count of seconds, so carries through minutes, hours and
// days, in both directions, are covered by a single integer sum.
TEST(DateTime, TimeArithmeticFollowsSecondCounts) {
  const std::vector<int32_t> days = grid_days();
  const int64_t offsets[] = {1, -1, 59, 3600, -86399, 86400, 90061, -2 * 86400 - 1, 40 * 86400 + 7};
  // Ten digits less six for the time leave four for the days, enough for the largest offset of 40
  // days.
  const DtQualifier qi = dt_qualifier(10, DT_DAY, DT_SECOND);
  int failures = 0;
  for (size_t k = 0; k < days.size(); k += 3) {
    int32_t n = days[k];
    // Gives each date a different but repeatable time of day between 0 and 86399 seconds.
    int64_t secs = (k * 7919) % 86400;
    char text[40];
    snprintf(text, sizeof text, "%s %02d:%02d:%02d", ymd(n).c_str(), (int)(secs / 3600),
             (int)(secs / 60 % 60), (int)(secs % 60));
    DateTimeValue a = dt(text, kYearToSecond);
    for (int64_t off : offsets) {
      // The text has one sign in front of all its fields, so the size is split without it: -86399
      // becomes "-0 23:59:59".
      int64_t m = off < 0 ? -off : off;
      char itext[40];
      snprintf(itext, sizeof itext, "%s%d %02d:%02d:%02d", off < 0 ? "-" : "", (int)(m / 86400),
               (int)(m / 3600 % 24), (int)(m / 60 % 60), (int)(m % 60));
      DateTimeValue i = iv(itext, qi), sum;
      int64_t total = (int64_t)n * 86400 + secs + off;
      // Rounds down, where C++ division rounds towards zero. Dates before day 0 need this: a total
      // of -1 gives day -1 and, on the next line, second 86399, not day 0 with a negative time.
      int64_t wd = total >= 0 ? total / 86400 : -((-total + 86399) / 86400);
      int64_t ws = total - wd * 86400;
      // Dates outside the range are left to DayArithmeticFollowsDayNumbers, which checks their
      // error code.
      if (wd < DATE_FIRST_DAY || wd > DATE_LAST_DAY) continue;
      char want[40];
      snprintf(want, sizeof want, "%s %02d:%02d:%02d", ymd((int32_t)wd).c_str(), (int)(ws / 3600),
               (int)(ws / 60 % 60), (int)(ws % 60));
      if ((datetime_add_interval(&a, &i, 0, &sum) != 0 || text_of(sum, false) != want) && failures++ < 5)
        ADD_FAILURE() << text << " + " << itext << " gives " << text_of(sum, false) << " want " << want;
      DateTimeValue diff;
      // The difference is asked for with the qualifier of the interval that was added, so both
      // texts must be identical, sign and padding included.
      if ((datetime_subtract(&sum, &a, &diff, qi) != 0 || text_of(diff, true) != text_of(i, true)) &&
          failures++ < 5)
        ADD_FAILURE() << want << " - " << text << " gives " << text_of(diff, true);
    }
  }
  EXPECT_EQ(0, failures);
}

TEST(DateTime, MonthArithmeticAndQualifierRules) {
  // Month sums keep the day and fail if it does not exist: 31 January plus one month is an error,
  // not 28 February. An interval of 1-3 is 15 months, taking November 1997 to February 1999. An
  // interval unit must lie within the datetime's fields, so hours cannot be added to a plain date.
  // A time without a date wraps at midnight: 23:30 plus 45 minutes is 00:15.
  struct {
    const char *date;
    DtQualifier qd;
    const char *interval;
    DtQualifier qi;
    int negate;
    int rc;
    const char *want;
  } rows[] = {
      {"1997-01-31", kYearToDay, "1", dt_qualifier(2, DT_MONTH, DT_MONTH), 0, DT_DAY_NOT_IN_MONTH, ""},
      {"1997-01-31", kYearToDay, "12", dt_qualifier(2, DT_MONTH, DT_MONTH), 0, 0, "1998-01-31"},
      {"1997-11-15", kYearToDay, "1-3", dt_qualifier(4, DT_YEAR, DT_MONTH), 0, 0, "1999-02-15"},
      {"1997-11-15", kYearToDay, "1-3", dt_qualifier(4, DT_YEAR, DT_MONTH), 1, 0, "1996-08-15"},
      {"1996-02-29", kYearToDay, "1", dt_qualifier(2, DT_YEAR, DT_YEAR), 0, DT_DAY_NOT_IN_MONTH, ""},
      {"0001-01-01", kYearToDay, "1", dt_qualifier(2, DT_MONTH, DT_MONTH), 1, DT_BAD_YEAR, ""},
      {"1997-01-01", kYearToDay, "1", dt_qualifier(2, DT_HOUR, DT_HOUR), 0, DT_INCOMPATIBLE, ""},
      {"10:00", kHourToMinute, "1", dt_qualifier(2, DT_DAY, DT_DAY), 0, DT_INCOMPATIBLE, ""},
      {"23:30", kHourToMinute, "45", dt_qualifier(3, DT_MINUTE, DT_MINUTE), 0, 0, "00:15"},
      {"00:15", kHourToMinute, "45", dt_qualifier(3, DT_MINUTE, DT_MINUTE), 1, 0, "23:30"},
      {"1997-12-31 23:59:59.5", frac(DT_YEAR, 1), "0.5", frac(DT_SECOND, 1), 0, 0, "1998-01-01 00:00:00.0"},
  };
  for (auto &r : rows) {
    DateTimeValue a = dt(r.date, r.qd), i = iv(r.interval, r.qi), out;
    EXPECT_EQ(r.rc, datetime_add_interval(&a, &i, r.negate, &out)) << r.date << " " << r.interval;
    // Failing rows want an empty text, which also shows that the output was set to null.
    EXPECT_EQ(r.want, text_of(out, false)) << r.date << " " << r.interval;
  }
  DateTimeValue a = dt("1997-03", kYearToMonth), b = dt("1996-05", kYearToMonth), d;
  // March 1997 less May 1996 is 10 months, printed as 0-10. Swapped and asked for in months, the
  // same distance carries the minus in the sign column.
  EXPECT_EQ(0, datetime_subtract(&a, &b, &d, dt_qualifier(4, DT_YEAR, DT_MONTH)));
  EXPECT_EQ("  0-10", text_of(d, true));
  EXPECT_EQ(0, datetime_subtract(&b, &a, &d, dt_qualifier(4, DT_MONTH, DT_MONTH)));
  EXPECT_EQ("-  10", text_of(d, true));
  // Two year-to-month values have no days, so their difference cannot be given in days.
  EXPECT_EQ(DT_INCOMPATIBLE, datetime_subtract(&a, &b, &d, dt_qualifier(4, DT_DAY, DT_DAY)));
  DateTimeValue n;
  datetime_set_null(&n, kYearToMonth);
  // A null operand is no error: the call succeeds and the result is null.
  EXPECT_EQ(0, datetime_subtract(&a, &n, &d, dt_qualifier(4, DT_MONTH, DT_MONTH)));
  EXPECT_TRUE(datetime_is_null(&d));
  EXPECT_EQ(1, datetime_compare(&a, &b));
  // Comparing with null gives -2, apart from the 1 that means greater in the line above.
  EXPECT_EQ(-2, datetime_compare(&a, &n));
}

TEST(DateTime, DatesAndBrokenDownTime) {
  DateTimeValue v = dt("1997-12-31 10:00:00", kYearToSecond);
  int32_t day;
  EXPECT_EQ(0, datetime_to_day_number(&v, &day));
  EXPECT_EQ(35794, day);
  DateTimeValue w;
  EXPECT_EQ(0, datetime_from_date(35794, &w, kYearToMinute));
  EXPECT_EQ("1997-12-31 00:00", text_of(w, false));
  EXPECT_EQ(0, datetime_from_date(DATE_NULL, &w, kYearToMinute));
  EXPECT_TRUE(datetime_is_null(&w));

  // The fields run from microseconds up to the year. As in the C library's struct tm, month counts
  // from 0 and year from 1900, so 1 and 97 mean February 1997.
  DtTm tm = {123456, 12, 11, 10, 14, 1, 97};
  DateTimeValue t;
  EXPECT_EQ(0, datetime_from_tm(&tm, &t, frac(DT_YEAR, 3)));
  EXPECT_EQ("1997-02-14 10:11:12.123", text_of(t, false));
  DtTm back;
  EXPECT_EQ(0, datetime_to_tm(&t, &back));
  // The value kept only three fraction digits, so 123456 microseconds come back as 123000.
  EXPECT_EQ(123000, back.usec);
  EXPECT_EQ(1, back.month);
  EXPECT_EQ(97, back.year);
  DateTimeValue hm = dt("10:30", kHourToMinute);
  // Fields the value does not have get defaults: day 1 and year 0, replacing the 14 and 97 left in
  // back by the call before.
  EXPECT_EQ(0, datetime_to_tm(&hm, &back));
  EXPECT_EQ(1, back.day);
  EXPECT_EQ(0, back.year);
  EXPECT_EQ(30, back.minute);
}

}  // namespace
