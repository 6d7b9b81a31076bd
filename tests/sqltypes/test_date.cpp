// DATE values: day numbers against a calendar walked day by day, the edge days, field errors,
// weekdays, today, and the DBDATE format text.
#include <gtest/gtest.h>

#include <time.h>

#include <string>
#include <thread>

#include "oslib/env.h"
#include "sqltypes/date_value.h"

namespace {

// Two independent sources must agree: year, month and day are walked forward by month lengths
// alone, while date_to_mdy works each date out from its number. date_from_mdy then has to turn
// that result back into the same number.
TEST(Date, EveryDayNumberRoundTripsAndFollowsTheCalendar) {
  // An independent walk: from 1 January 0001, one day at a time by month lengths.
  static const int kLen[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int year = 1, month = 1, day = 1, failures = 0;
  // Stops after five failures, because one wrong rule would otherwise report an error for millions
  // of days. An early stop also leaves year short of 10000, so the final check fails too.
  for (int32_t n = DATE_FIRST_DAY; n <= DATE_LAST_DAY && failures < 5; ++n) {
    MdyDate mdy;
    if (date_to_mdy(n, &mdy) != 0 || mdy.year != year || mdy.month != month || mdy.day != day) {
      ADD_FAILURE() << "day " << n << " gives " << mdy.month << "/" << mdy.day << "/" << mdy.year
                    << ", want " << month << "/" << day << "/" << year;
      ++failures;
    }
    int32_t back = 0;
    if (date_from_mdy(&mdy, &back) != 0 || back != n) {
      ADD_FAILURE() << "day " << n << " comes back as " << back;
      ++failures;
    }
    // The Gregorian rule is applied back to year 1, with no change of calendar in 1582: 1900 is a
    // common year, 2000 a leap year.
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The bool adds as 0 or 1, so February gets 28 + 1 in a leap year.
    int len = kLen[month - 1] + (month == 2 && leap);
    if (++day > len) {
      day = 1;
      if (++month > 12) {
        month = 1;
        ++year;
      }
    }
  }
  // The step after 31 December 9999 gives 1 January 10000, so this proves that DATE_LAST_DAY is
  // exactly the last day of a year.
  EXPECT_EQ(10000, year);
}

TEST(Date, EdgeDaysAndFieldErrors) {
  // Day 0 is 31 December 1899. Days 59 and 60 are 28 February and 1 March 1900 with nothing
  // between them, while 2000 has its leap day at 36525 + 59 = 36584.
  struct {
    int32_t day;
    int month, mday, year;
  } edges[] = {{0, 12, 31, 1899}, {1, 1, 1, 1900}, {-693594, 1, 1, 1}, {2958464, 12, 31, 9999},
               {36525, 1, 1, 2000}, {36584, 2, 29, 2000}, {59, 2, 28, 1900}, {60, 3, 1, 1900}};
  for (auto &e : edges) {
    MdyDate mdy;
    EXPECT_EQ(0, date_to_mdy(e.day, &mdy)) << e.day;
    EXPECT_EQ(e.month, mdy.month) << e.day;
    EXPECT_EQ(e.mday, mdy.day) << e.day;
    EXPECT_EQ(e.year, mdy.year) << e.day;
  }
  // Filled with nines so that the zero sum below shows the failing call cleared the fields.
  // 2958465 and -693595 each lie one day outside the range.
  MdyDate mdy = {9, 9, 9};
  EXPECT_EQ(DATE_OUT_OF_RANGE, date_to_mdy(2958465, &mdy));
  EXPECT_EQ(0, mdy.month + mdy.day + mdy.year);
  EXPECT_EQ(DATE_OUT_OF_RANGE, date_to_mdy(-693595, &mdy));
  // The null date is not an error: it converts to three zero fields with return code 0.
  EXPECT_EQ(0, date_to_mdy(DATE_NULL, &mdy));
  EXPECT_EQ(0, mdy.month + mdy.day + mdy.year);

  // The year is judged first: 13/40/0 reports DATE_BAD_YEAR although month and day are wrong as
  // well. Three zeros together mean the null date, not a bad year.
  struct {
    int16_t month, day, year;
    int rc;
    int32_t want;
  } rows[] = {
      {2, 29, 1900, DATE_BAD_DAY, 7},  {2, 29, 2000, 0, 36584},     {2, 29, 1996, 0, 35123},
      {13, 1, 1997, DATE_BAD_MONTH, 7}, {0, 1, 1997, DATE_BAD_MONTH, 7}, {1, 0, 1997, DATE_BAD_DAY, 7},
      {4, 31, 1997, DATE_BAD_DAY, 7},  {1, 1, 0, DATE_BAD_YEAR, 7}, {1, 1, 10000, DATE_BAD_YEAR, 7},
      {13, 40, 0, DATE_BAD_YEAR, 7},   {0, 0, 0, 0, DATE_NULL},     {12, 31, 1997, 0, 35794},
  };
  for (auto &r : rows) {
    MdyDate in = {r.month, r.day, r.year};
    // Preset to 7, the value wanted in the failing rows: on an error date_from_mdy must leave the
    // output as it was.
    int32_t day = 7;
    EXPECT_EQ(r.rc, date_from_mdy(&in, &day)) << r.month << "/" << r.day << "/" << r.year;
    EXPECT_EQ(r.want, day) << r.month << "/" << r.day << "/" << r.year;
  }
}

TEST(Date, WeekdaysAndLeapYears) {
  // Sunday is 0. Day -1 must give 6, so the remainder has to be brought up from C++'s negative
  // result; the null date counts as 0.
  struct {
    int32_t day;
    int weekday;
  } rows[] = {{0, 0}, {1, 1}, {36525, 6}, {-693594, 1}, {2958464, 5}, {DATE_NULL, 0}, {-1, 6}};
  for (auto &r : rows) EXPECT_EQ(r.weekday, date_day_of_week(r.day)) << r.day;
  EXPECT_TRUE(date_is_leap_year(2000));
  EXPECT_FALSE(date_is_leap_year(1900));
  EXPECT_TRUE(date_is_leap_year(1996));
  EXPECT_FALSE(date_is_leap_year(1997));
}

TEST(Date, TodayIsTheLocalDateOrTheFixedOne) {
  time_t now = time(nullptr);
  struct tm lt = *localtime(&now);
  int32_t want;
  // tm_year counts from 1900 and tm_mon from 0, hence the two additions.
  ASSERT_EQ(0, date_from_ymd(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, &want));
  int32_t got = 0;
  EXPECT_EQ(want, date_today(&got));
  EXPECT_EQ(want, got);
  int32_t fixed = 35794;
  // A fixed day replaces the clock until nullptr is passed, after which the local date comes back.
  date_set_fixed_today(&fixed);
  EXPECT_EQ(35794, date_today(nullptr));
  date_set_fixed_today(nullptr);
  EXPECT_EQ(want, date_today(nullptr));
}

// dbdate_load keeps its text per thread, so every case runs in a thread of its own.
TEST(Date, DbdateFormatText) {
  // A separator of 0 means none, and a missing or unknown one (MDY4, MDY4x) becomes a slash. A
  // missing year length, a length of 3, a repeated or a missing field is refused and leaves the
  // format empty.
  struct {
    const char *value;  // nullptr: unset
    int rc;
    const char *format;
  } rows[] = {
      {nullptr, 0, "mm/dd/yyyy"}, {"DMY2-", 0, "dd-mm-yy"}, {"Y4MD0", 0, "yyyymmdd"},
      {"MDY", DATE_BAD_DBDATE, ""}, {"MDY4/", 0, "mm/dd/yyyy"}, {"DMY4.", 0, "dd.mm.yyyy"},
      {"Y2DM ", 0, "yy dd mm"},   {"MDY4x", 0, "mm/dd/yyyy"}, {"MDY4", 0, "mm/dd/yyyy"},
      {"MMY4/", DATE_BAD_DBDATE, ""}, {"MDY3/", DATE_BAD_DBDATE, ""}, {"XY4/", DATE_BAD_DBDATE, ""},
      {"MD/", DATE_BAD_DBDATE, ""},
  };
  for (auto &r : rows) {
    env_put("DBDATE", r.value ? r.value : "");
    int rc = 1;
    std::string format;
    // The text is copied into a std::string inside the thread that owns it, and join comes before
    // the checks read rc and format.
    std::thread([&] {
      rc = dbdate_load();
      format = dbdate_format();
    }).join();
    EXPECT_EQ(r.rc, rc) << (r.value ? r.value : "(unset)");
    EXPECT_EQ(r.format, format) << (r.value ? r.value : "(unset)");
  }
  env_put("DBDATE", "");
}

}  // namespace
