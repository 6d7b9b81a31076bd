// The century rule against a fixed test date, day numbers, and the Hebrew and Hijri calendars
// (known dates, range ends, and a day-by-day round trip from 1900 to 2100).
#include "vox/locale/locale_fixture.h"

#include "vox/vx_calendar.h"

namespace {

using namespace voxtest;

class Calendar : public LocaleBase {
 protected:
  void TearDown() override {
    vx_clear_test_date();
    LocaleBase::TearDown();
  }
};

VxTimeWork gregorian(int day, int month, int year) {
  VxTimeWork w;
  memset(&w, 0, sizeof w);
  w.day = day;
  w.month = w.mon_name = month;
  w.year = year - 1900;
  w.hour = 7;
  w.isdst = 1;
  return w;
}

TEST_F(Calendar, CenturyRuleWithATestDate) {
  load("en_us\\0333.lco");
  vx_set_test_date(1, 6, 1997);  // 1 June 1997
  struct Row {
    char letter;
    int month, day, year, century;
  } rows[] = {
      {'C', 0, 0, 97, 19}, {'C', 0, 0, 50, 19}, {'C', 0, 0, 40, 20}, {'F', 5, 1, 97, 20},
      {'F', 7, 1, 97, 19}, {'P', 7, 1, 97, 18}, {'P', 0, 0, 96, 19}, {'R', 7, 1, 97, 19},
      {'R', 0, 0, 3, 19},  {'X', 0, 0, 3, 19},  {'C', 0, 0, 1997, 19}, {'P', 0, 0, 2050, 20},
      {'F', 6, 1, 97, 20},  // today itself is not in the future
      {'P', 6, 1, 97, 18},
  };
  for (const Row &r : rows)
    EXPECT_EQ(r.century, vx_year_century(loc_, r.month, r.day, r.year, r.letter))
        << r.letter << " " << r.month << "/" << r.day << "/" << r.year;
  // 29 February in a candidate year that is not a leap year fails with the day's code.
  vx_set_test_date(1, 6, 2001);
  loc_->error = 0;
  EXPECT_EQ(-1, vx_year_century(loc_, 2, 29, 1, 'C'));
  EXPECT_EQ(VX_EDAY, loc_->error);
  VxDateRecord today;
  vx_today(&today);
  EXPECT_EQ(2001, today.year);
  vx_clear_test_date();
  vx_today(&today);
  EXPECT_GE(today.year, 2020);
  loc_->calendar = VX_CAL_HEBREW;
  EXPECT_EQ(57, vx_year_century(loc_, 0, 0, 97, 'C'));
  EXPECT_EQ(57, vx_year_century(loc_, 0, 0, 1997, 'R'));
  loc_->calendar = VX_CAL_ISLAMIC;
  EXPECT_EQ(14, vx_year_century(loc_, 0, 0, 20, 'P'));
  loc_->calendar = VX_CAL_ARABIC;
  EXPECT_EQ(0, vx_cal_century(loc_));
}

TEST_F(Calendar, DayNumbers) {
  struct Row {
    int month, day, year;
    int32_t number;
    int error;
  } rows[] = {
      {1, 1, 1900, 1, 0},         {12, 31, 1899, 0, 0},      {3, 1, 1900, 60, 0},
      {1, 1, 2000, 36525, 0},     {3, 1, 2000, 36585, 0},    {2, 30, 1997, 0, VX_EDAY},
      {13, 40, 1997, 0, VX_EMONTH}, {1, 1, 0, 0, VX_EYEAR},   {1, 1, 10000, 0, VX_EYEAR},
      {0, 0, 0, (int32_t)0x80000000u, 0}, {2, 29, 1996, 35123, 0}, {2, 29, 1900, 0, VX_EDAY},
  };
  for (const Row &r : rows) {
    VxDateRecord d = {(int16_t)r.month, (int16_t)r.day, (int16_t)r.year};
    int32_t n = -7;
    loc_->error = 0;
    int rc = vx_day_number(loc_, &d, &n);
    EXPECT_EQ(r.error ? -1 : 0, rc) << r.month << "/" << r.day << "/" << r.year;
    EXPECT_EQ(r.error, loc_->error) << r.month << "/" << r.day << "/" << r.year;
    if (!r.error) {
      EXPECT_EQ(r.number, n) << r.month << "/" << r.day << "/" << r.year;
    }
  }
  EXPECT_TRUE(vx_is_leap_year(2000));
  EXPECT_FALSE(vx_is_leap_year(1900));
  EXPECT_EQ(59, vx_gregorian_yday(1, 2, 1997));
  EXPECT_EQ(60, vx_gregorian_yday(1, 2, 1996));
  EXPECT_EQ(6, vx_gregorian_weekday(1, 0, 2000));  // a Saturday
  EXPECT_EQ(0, vx_gregorian_weekday(1, 6, 2001));  // a Sunday
}

TEST_F(Calendar, HijriKnownDatesAndEnds) {
  VxTimeWork out, in = gregorian(18, 6, 622);
  ASSERT_EQ(0, vx_gregorian_to_hijri(&in, &out));
  EXPECT_EQ(1, out.day);
  EXPECT_EQ(0, out.month);
  EXPECT_EQ(1 - 1900, out.year);
  EXPECT_EQ(0, out.yday);
  EXPECT_EQ(7, out.hour);  // the time of day and the daylight flag ride along
  EXPECT_EQ(1, out.isdst);
  EXPECT_EQ(vx_gregorian_weekday(18, 6, 622), out.weekday);
  in = gregorian(17, 6, 622);
  memset(&out, 0x55, sizeof out);
  EXPECT_EQ(-1, vx_gregorian_to_hijri(&in, &out));
  VxTimeWork zero;
  memset(&zero, 0, sizeof zero);
  EXPECT_EQ(0, memcmp(&zero, &out, sizeof out));
  // The last day of a long year is month 11, day 30.
  VxTimeWork h;
  memset(&h, 0, sizeof h);
  h.day = 30, h.month = 11, h.year = 2 - 1900;  // year 2 of the cycle is long
  ASSERT_EQ(0, vx_hijri_to_gregorian(&h, &out));
  ASSERT_EQ(0, vx_gregorian_to_hijri(&out, &in));
  EXPECT_EQ(30, in.day);
  EXPECT_EQ(11, in.month);
  EXPECT_EQ(354, in.yday);
  h.year = 1 - 1900;  // year 1 is short: no day 30 in month 11
  EXPECT_EQ(-1, vx_hijri_to_gregorian(&h, &out));
  // Month -1 takes the month-name index; both -1 fail.
  h.day = 1, h.month = -1, h.mon_name = 0;
  ASSERT_EQ(0, vx_hijri_to_gregorian(&h, &out));
  EXPECT_EQ(18, out.day);
  EXPECT_EQ(6, out.month);
  EXPECT_EQ(622 - 1900, out.year);
  h.mon_name = -1;
  EXPECT_EQ(-1, vx_hijri_to_gregorian(&h, &out));
}

TEST_F(Calendar, HebrewKnownDates) {
  struct Row {
    int gday, gmonth, gyear, day, month, name, year;
  } rows[] = {
      {11, 8, 1999, 1, 0, 0, 5760},   // new year 5760
      {20, 3, 2000, 15, 7, 6, 5760},  // 15 Nisan in a leap year
      {8, 3, 2001, 15, 6, 6, 5761},   // 15 Nisan in a common year
      {8, 2, 2000, 1, 6, 13, 5760},   // 1 Adar II
      {30, 8, 2000, 1, 0, 0, 5761},
  };
  for (const Row &r : rows) {
    VxTimeWork in = gregorian(r.gday, r.gmonth, r.gyear), out, back;
    ASSERT_EQ(0, vx_gregorian_to_hebrew(&in, &out)) << r.gyear;
    EXPECT_EQ(r.day, out.day) << r.gday << "." << r.gmonth << "." << r.gyear;
    EXPECT_EQ(r.month, out.month) << r.gday << "." << r.gmonth << "." << r.gyear;
    EXPECT_EQ(r.name, out.mon_name) << r.gday << "." << r.gmonth << "." << r.gyear;
    EXPECT_EQ(r.year - 1900, out.year) << r.gday << "." << r.gmonth << "." << r.gyear;
    EXPECT_EQ(vx_gregorian_weekday(r.gday, r.gmonth, r.gyear), out.weekday);
    out.month = -1;  // from the name index alone
    ASSERT_EQ(0, vx_hebrew_to_gregorian(&out, &back));
    EXPECT_EQ(r.gday, back.day);
    EXPECT_EQ(r.gmonth, back.month);
    EXPECT_EQ(r.gyear - 1900, back.year);
  }
  VxTimeWork in, out;
  memset(&in, 0, sizeof in);
  in.day = 1, in.month = 0, in.year = 3760 - 1900;
  EXPECT_EQ(-1, vx_hebrew_to_gregorian(&in, &out));
  in.mon_name = 14, in.month = -1, in.year = 5760 - 1900;
  EXPECT_EQ(-1, vx_hebrew_to_gregorian(&in, &out));
}

// Every day from 1900 to 2100 goes into both calendars and back to the same date, with the
// weekday kept and each calendar's day of the year advancing by one (or starting a year at 0).
TEST_F(Calendar, DayByDayRoundTrip) {
  for (int cal : {VX_CAL_HEBREW, VX_CAL_ISLAMIC}) {
    loc_->calendar = cal;
    VxTimeWork prev;
    memset(&prev, 0, sizeof prev);
    int failures = 0;
    for (int y = 1900; y <= 2100 && failures < 5; ++y)
      for (int m = 0; m < 12; ++m)
        for (int d = 1; d <= vx_month_days(m, y); ++d) {
          VxTimeWork g = gregorian(d, m, y), c, back;
          if (vx_cal_from_gregorian(loc_, &g, &c) != 0 || vx_cal_to_gregorian(loc_, &c, &back) != 0 ||
              back.day != d || back.month != m || back.year != y - 1900 ||
              back.weekday != vx_gregorian_weekday(d, m, y) || c.weekday != back.weekday ||
              (prev.year && c.yday != prev.yday + 1 && c.yday != 0) || back.hour != 7) {
            ADD_FAILURE() << cal << ": " << d << "." << m + 1 << "." << y << " -> " << c.day
                          << "." << c.month << "." << c.year + 1900 << " -> " << back.day << "."
                          << back.month + 1 << "." << back.year + 1900;
            ++failures;
          }
          prev = c;
        }
  }
  // A calendar without a rule fails with a code of its own.
  loc_->calendar = VX_CAL_ARABIC;
  VxTimeWork g = gregorian(1, 0, 2000), c;
  loc_->error = 0;
  EXPECT_EQ(-1, vx_cal_from_gregorian(loc_, &g, &c));
  EXPECT_EQ(VX_ECALENDAR, loc_->error);
  loc_->error = 0;
  EXPECT_EQ(-1, vx_cal_to_gregorian(loc_, &g, &c));
  EXPECT_EQ(VX_ECALENDAR, loc_->error);
}

TEST_F(Calendar, RecordsInAndOut) {
  VxTimeRecord r = {123, 1, 2, 3, 4, 5, 97, 6, 150, 1, 11, 12};
  VxTimeWork w;
  vx_tm_to_internal(&r, &w, 9);
  EXPECT_EQ(5, w.month);
  EXPECT_EQ(9, w.mon_name);
  EXPECT_EQ(97, w.year);
  EXPECT_EQ(12, w.spare[1]);
  VxTimeRecord back;
  vx_tm_from_internal(&w, &back);
  EXPECT_EQ(0, memcmp(&r, &back, sizeof r));
}

}  // namespace
