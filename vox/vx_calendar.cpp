// vx_calendar: the century rule, day numbers and the Hebrew and Hijri calendars.
#include "vox/vx_calendar.h"

#include <stdlib.h>
#include <string.h>

#include "vox/vx.h"
#include "vox/vx_locale.h"

namespace {

struct TestDate {
  int set;
  VxDateRecord date;
};
// Static storage starts zeroed, so the real date is used until vx_set_test_date sets the flag.
TestDate g_test_date;

// Common-year counts; users of this table add one day after February in a leap year.
const int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
const int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Hijri year lengths of the 30-year cycle (10,631 days).
const short kHijriYear[30] = {354, 355, 354, 354, 355, 354, 355, 354, 354, 355,
                              354, 354, 355, 354, 354, 355, 354, 355, 354, 354,
                              355, 354, 354, 355, 354, 355, 354, 354, 355, 354};
const int kHijriCycle = 10631;

// Days of the Hijri years before year h (h >= 1).
int hijri_days_before(int h) {
  // Whole 30-year cycles first, then the years left. For h = 1317: 43 cycles give 457133 days, 26
  // more years give 9214, so 466347.
  int cycles = (h - 1) / 30, d = cycles * kHijriCycle;
  for (int i = 0; i < (h - 1) % 30; ++i) d += kHijriYear[i];
  return d;
}

int hijri_year_length(int h) { return kHijriYear[(h - 1) % 30]; }

// The fields a conversion carries over unchanged.
void carry(const VxTimeWork *in, VxTimeWork *out) {
  out->fraction = in->fraction;
  out->second = in->second;
  out->minute = in->minute;
  out->hour = in->hour;
  out->isdst = in->isdst;
  out->spare[0] = in->spare[0];
  out->spare[1] = in->spare[1];
}

int fail(VxTimeWork *out) {
  // A failed conversion leaves the output cleared, not half filled.
  memset(out, 0, sizeof *out);
  return -1;
}

// Month (0-based) and day of the 1-based day of year o of Gregorian year y.
void month_day_of(int o, int y, int *month, int *day) {
  // Day 60 of 1900 loses 31 and then 28, leaving 1 March (month 2, day 1). The walk stops at
  // December, so a day past the year end would stay there.
  int m = 0;
  while (m < 11 && o > vx_month_days(m, y)) o -= vx_month_days(m++, y);
  *month = m;
  *day = o;
}

int hebrew_year_length(int n) { return vx_hebrew_new_year(n + 1) - vx_hebrew_new_year(n); }

}  // namespace

// Both records are walked as arrays of int, so this depends on their field order: name_index goes
// in at slot 6 and the six fields after it move up one.
void vx_tm_to_internal(const VxTimeRecord *in, VxTimeWork *out, int name_index) {
  const int *s = (const int *)in;
  int *d = (int *)out;
  for (int i = 0; i < 6; ++i) d[i] = s[i];
  d[6] = name_index;
  for (int i = 6; i < 12; ++i) d[i + 1] = s[i];
}

// The reverse walk: slot 6 is dropped and the later fields move down one.
void vx_tm_from_internal(const VxTimeWork *in, VxTimeRecord *out) {
  const int *s = (const int *)in;
  int *d = (int *)out;
  for (int i = 0; i < 6; ++i) d[i] = s[i];
  for (int i = 6; i < 12; ++i) d[i] = s[i + 1];
}

int vx_is_leap_year(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// month is 0-based and not checked here, so callers test its range first.
int vx_month_days(int month, int year) {
  return month == 1 && vx_is_leap_year(year) ? 29 : kMonthDays[month];
}

void vx_today(VxDateRecord *out) {
  if (g_test_date.set) {
    *out = g_test_date.date;
    return;
  }
  vx_ext_currdate(out);
}

// The date is stored unchecked; a bad one shows up later, when vx_day_number rejects it.
int vx_set_test_date(int day, int month, int year) {
  g_test_date.date.day = (int16_t)day;
  g_test_date.date.month = (int16_t)month;
  g_test_date.date.year = (int16_t)year;
  g_test_date.set = 1;
  return 0;
}

int vx_clear_test_date(void) {
  g_test_date.set = 0;
  return 0;
}

// Here the month is 1-based. The all-zero date is no error: it gives the smallest 32-bit value.
int vx_day_number(VxLocale *l, const VxDateRecord *date, int32_t *out) {
  int y = date->year, m = date->month, d = date->day;
  if (y == 0 && m == 0 && d == 0) {
    *out = (int32_t)0x80000000u;
    return 0;
  }
  if (y < 1 || y > 9999) return vx_set_error(l, VX_EYEAR), -1;
  if (m < 1 || m > 12) return vx_set_error(l, VX_EMONTH), -1;
  if (d < 1 || d > vx_month_days(m - 1, y)) return vx_set_error(l, VX_EDAY), -1;
  // The constant makes 1 January 1900 day 1: 99 years give 36159 days and 18 centuries 657436,
  // together 693595, and d adds 1.
  int n = ((y - 1) % 100) * 1461 / 4 + ((y - 1) / 100) * 146097 / 4 + d - 693595;
  n += kDaysBefore[m - 1] + (m > 2 && vx_is_leap_year(y) ? 1 : 0);
  *out = n;
  return 0;
}

// 0 means that the calendar has no fixed century; no locale counts as Gregorian.
int vx_cal_century(VxLocale *l) {
  switch (l ? l->calendar : VX_CAL_GREGORIAN) {
    case VX_CAL_HEBREW: return 57;
    case VX_CAL_ISLAMIC: return 14;
    default: return 0;
  }
}

// Completes a two-digit year by placing it in this, the previous and the next century and
// comparing day numbers with today. Years from 100 up already carry their century, and a month or
// day of 0 is taken from today.
int vx_year_century(VxLocale *l, int month, int day, int year, char letter) {
  if (l && l->calendar && l->calendar != VX_CAL_GREGORIAN) return vx_cal_century(l);
  if (year >= 100) return year / 100;
  VxDateRecord today;
  vx_today(&today);
  int32_t t;
  if (vx_day_number(l, &today, &t) != 0) return -1;
  int c = today.year / 100;
  if (letter != 'C' && letter != 'F' && letter != 'P') return c;
  VxDateRecord cand = {(int16_t)(month ? month : today.month), (int16_t)(day ? day : today.day),
                       (int16_t)(c * 100 + year)};
  int32_t n0, nm, np;
  if (vx_day_number(l, &cand, &n0) != 0) return -1;
  cand.year = (int16_t)((c - 1) * 100 + year);
  if (vx_day_number(l, &cand, &nm) != 0) return -1;
  cand.year = (int16_t)((c + 1) * 100 + year);
  if (vx_day_number(l, &cand, &np) != 0) return -1;
  switch (letter) {
    case 'C': {
      long f = labs((long)n0 - t), g = labs((long)nm - t), h = labs((long)np - t);
      // Nearest date wins. With today in mid 2024, year 80 gives 1980 (44 years off) over 2080
      // (56), so 19. A tie with the next century goes to the next, one between this and the
      // previous to the previous.
      if (h <= f && h <= g) return c + 1;
      return f < g ? c : c - 1;
    }
    // Both tests are strict: today's own date moves on a century for F and back one for P.
    case 'F': return n0 > t ? c : c + 1;
    default: return n0 < t ? c : c - 1;
  }
}

int vx_gregorian_yday(int day, int month, int year) {
  return kDaysBefore[month] + day - 1 + (month > 1 && vx_is_leap_year(year) ? 1 : 0);
}

// 0 is Sunday. 1 January 1900 sums to 693596, which leaves 1, a Monday.
int vx_gregorian_weekday(int day, int month, int year) {
  int c = year - 1;
  long v = (long)vx_gregorian_yday(day, month, year) + c / 4 + 365L * c + c / 400 - c / 100 + 1;
  int w = (int)(v % 7);
  return w < 0 ? w + 7 : w;
}

// Same numbering, with a 0-based month; the 3 makes the first day of year 1 a Thursday (4).
int vx_hijri_weekday(int day, int month, int year) {
  long v = (long)hijri_days_before(year) + (59 * month + 1) / 2 + day + 3;
  return (int)(v % 7);
}

int vx_gregorian_to_hijri(const VxTimeWork *in, VxTimeWork *out) {
  int y = in->year + 1900;
  if (in->month < 0 || in->month > 11 || in->day < 1 || y < 1 ||
      in->day > vx_month_days(in->month, y))
    return fail(out);
  long yd = vx_gregorian_yday(in->day, in->month, y);
  // Days since the first day of Hijri year 1, which is 18 July 622 here; earlier dates fail. 1
  // January 1900 gives 466582: 43 cycles, 26 years and 235 days, so year 1317.
  long e = 365L * (y - 1900) + (y - 1) / 4 - (y - 1) / 100 + (y - 1) / 400 + yd + 466122;
  if (e < 0) return fail(out);
  int h = (int)(30 * (e / kHijriCycle)) + 1;
  int r = (int)(e % kHijriCycle);
  for (int i = 0; i < 29 && r >= kHijriYear[i]; ++i) r -= kHijriYear[i], ++h;
  if (h > 9999) return fail(out);
  // Months alternate 30 and 29 days, so month m starts at (59 * m + 1) / 2. Day 235 falls in month
  // 7, which starts at 207, as its 29th. Day 354 exists only in a 355-day year and would give
  // month 12; it is the 30th of the last month.
  int m = 2 * r / 59, d;
  if (m == 12)
    m = 11, d = 30;
  else
    d = r - (59 * m + 1) / 2 + 1;
  // Built in a local and copied last, so in and out may be the same record.
  VxTimeWork o;
  memset(&o, 0, sizeof o);
  carry(in, &o);
  o.day = d;
  o.month = o.mon_name = m;
  o.year = h - 1900;
  o.weekday = vx_hijri_weekday(d, m, h);
  o.yday = r;
  *out = o;
  return 0;
}

int vx_hijri_to_gregorian(const VxTimeWork *in, VxTimeWork *out) {
  // A negative month means that the month is given by mon_name.
  int m = in->month >= 0 ? in->month : in->mon_name;
  int h = in->year + 1900;
  if (m < 0 || m > 11 || h < 1 || h > 9999 || in->day < 1) return fail(out);
  int length = m % 2 == 0 || (m == 11 && hijri_year_length(h) == 355) ? 30 : 29;
  if (in->day > length) return fail(out);
  long a = in->day + hijri_days_before(h) + (59 * m + 1) / 2 - 1;
  // f is the number of whole Gregorian centuries, found before a is moved to count from 1 January
  // of year 1 (227013 days earlier). For a = 466582, f is 18, then 36159 days remain, hh is 99 and
  // the year is 1900, day 0.
  long f = (4 * a + 1054152) / 146097 - 1;
  a += 227013 - (f % 4) * 36524 - (f / 4) * 146097;
  long hh = (4 * a + 1464) / 1461 - 1;
  int year = (int)(100 * f + hh + 1);
  int o = (int)(a - (hh % 4) * 365 - (hh / 4) * 1461);
  VxTimeWork w;
  memset(&w, 0, sizeof w);
  carry(in, &w);
  month_day_of(o + 1, year, &w.month, &w.day);
  w.mon_name = w.month;
  w.year = year - 1900;
  w.weekday = vx_gregorian_weekday(w.day, w.month, year);
  w.yday = vx_gregorian_yday(w.day, w.month, year);
  *out = w;
  return 0;
}

// Day number of the Hebrew new year, with n = Hebrew year - 3744. The mean new moon is counted in
// parts of 1/25920 day: a month is 28 days plus 39673 parts. As 28 days are whole weeks, the
// weekday w (1 = Sunday, 0 = Saturday) comes from p alone.
int vx_hebrew_new_year(int n) {
  long b = (7L * n + 1) % 19;
  long months = (7L * n + 1) / 19 + 12L * n;
  long long p = 39673LL * months + 8339;
  long day = (long)(p / 25920) + 28 * months - 2;
  int w = (int)((p % 181440) / 25920);
  long r = (long)(p % 25920);
  // Postponements of a late new moon: on Tuesday in a 12-month year, on Monday after a 13-month
  // year. w moves too, because Tuesday becomes Wednesday, which the next line pushes on to
  // Thursday.
  if ((b < 12 && w == 3 && r > 16403) || (b < 7 && w == 2 && r > 23268)) ++day, ++w;
  if (w == 1 || w == 4 || w == 6) ++day;
  return (int)day;
}

int vx_gregorian_to_hebrew(const VxTimeWork *in, VxTimeWork *out) {
  int g = in->year + 1900;
  if (in->month < 0 || in->month > 11 || in->day < 1 || g < 1 || g > 10000 ||
      in->day > vx_month_days(in->month, g) ||
      (g == 10000 && (in->month > 1 || (in->month == 1 && in->day > 23))))
    return fail(out);
  // Years are counted from March, so January and February belong to the year before and the leap
  // day comes last.
  int k = in->month >= 2 ? 1 : 0;
  long y = in->year + 1899 + k;
  long a = in->day + (in->month - 12 * k + 11) * 367 / 12 + y / 4 + 365 * y + y / 400 - y / 100 +
           5970;
  VxTimeWork o;
  memset(&o, 0, sizeof o);
  carry(in, &o);
  o.weekday = (int)((a + 1) % 7);
  // A first guess that the loops correct: 1 January 1900 starts at 1915 and settles on 1916,
  // Hebrew year 5660.
  int n = (int)y + 16;
  while (a >= vx_hebrew_new_year(n + 1)) ++n;
  while (n > 0 && a < vx_hebrew_new_year(n)) --n;
  a -= vx_hebrew_new_year(n);
  o.yday = (int)a;
  int L = hebrew_year_length(n);
  if (a < L - 236) {
    // The last digit of the year length (3, 4 or 5) fixes the first four months at 117, 118 or 119
    // days. For 1 January 1900, a = 118 and L = 384, so q = 118, the month is 4 and the day 1.
    int q = L % 10 + 114;
    long e = 4 * a / q;
    a += (-(q * e) - 3) / 4;
    o.mon_name = o.month = (int)e;
  } else {
    // The last 236 days are eight months of 30 and 29 days in turn, whatever the year length, so
    // they are counted from the year end. In a leap year they begin with the two Adars, whose name
    // indexes are 12 and 13; later names lag the month by one.
    long f = (2 * (a - L) + 472) / 59;
    a += (-59 * f - 1) / 2 - L + 236;
    if (L < 383) {
      o.month = o.mon_name = (int)f + 4;
    } else if (f > 1) {
      o.mon_name = (int)f + 4;
      o.month = (int)f + 5;
    } else {
      o.month = (int)f + 5;
      o.mon_name = (int)f + 12;
    }
  }
  o.day = (int)a + 1;
  o.year = n + 1844;
  *out = o;
  return 0;
}

int vx_hebrew_to_gregorian(const VxTimeWork *in, VxTimeWork *out) {
  int n = in->year - 1844, year = in->year + 1900;
  if (year < 3761 || year > 14213 || in->day < 1 || in->day > 30) return fail(out);
  int e = vx_hebrew_new_year(n), L = hebrew_year_length(n);
  int month = in->month;
  // Only -1 selects the name index; this undoes the naming of vx_gregorian_to_hebrew. In a leap
  // year index 5 is taken as the first Adar.
  if (month == -1) {
    int x = in->mon_name;
    if (L < 356) {
      if (x < 0 || x > 11) return fail(out);
      month = x;
    } else if (x == 12 || x == 13) {
      month = x - 7;
    } else if (x >= 6 && x <= 11) {
      month = x + 1;
    } else if (x >= 0 && x <= 5) {
      month = x;
    } else {
      return fail(out);
    }
  }
  if (month < 0 || month > (L < 383 ? 11 : 12)) return fail(out);
  // The 18th of the fourth month of 3761 is 1 January of year 1, the earliest result.
  if (year == 3761 && (month < 3 || (month == 3 && in->day < 18))) return fail(out);
  long d = L < 383 || month < 6 ? in->day + e + (59 * month + 1) / 2
                                : in->day + e + (59 * month - 58) / 2 + 30;
  d -= 6001;
  // The month starts above assume 29 days for the second month and 30 for the third. A length
  // ending in 5 has a 30-day second month, so later months keep the extra day; one ending in 3 has
  // a 29-day third month, so the months after it lose one.
  if (L % 10 < 5 || month < 2) d -= 1;
  if (L % 10 <= 3 && month >= 3) d -= 1;
  long g = (4 * d + 146100) / 146097 - 1;
  long rest = d - 146097 * g / 4;
  long h = (4 * rest + 1464) / 1461 - 1;
  long r = rest - 1461 * h / 4;
  // March-based again: o from 18 up is January or February of the following year, hence the extra
  // year in gy.
  long o = 4 * (3 * r + 735) / 367;
  VxTimeWork w;
  memset(&w, 0, sizeof w);
  carry(in, &w);
  w.day = (int)(r + (2569 - 367 * o) / 12 + 31);
  w.month = (int)(o < 18 ? o - 6 : o - 18);
  int gy = (int)(100 * g + h + (o >= 18 ? 1 : 0));
  w.mon_name = w.month;
  w.year = gy - 1900;
  if (w.month < 0 || w.month > 11 || w.day < 1 || w.day > vx_month_days(w.month, gy))
    return fail(out);
  w.weekday = vx_gregorian_weekday(w.day, w.month, gy);
  w.yday = vx_gregorian_yday(w.day, w.month, gy);
  *out = w;
  return 0;
}

int vx_cal_from_gregorian(VxLocale *l, const VxTimeWork *in, VxTimeWork *out) {
  int r;
  switch (l->calendar) {
    case VX_CAL_GREGORIAN: *out = *in; return 0;
    case VX_CAL_HEBREW: r = vx_gregorian_to_hebrew(in, out); break;
    case VX_CAL_ISLAMIC: r = vx_gregorian_to_hijri(in, out); break;
    default: return vx_set_error(l, VX_ECALENDAR), -1;
  }
  // The converters report only failure, so a bad day or month is stored as a year error too.
  if (r != 0) vx_set_error(l, VX_EYEAR);
  return r;
}

int vx_cal_to_gregorian(VxLocale *l, const VxTimeWork *in, VxTimeWork *out) {
  int r;
  switch (l->calendar) {
    case VX_CAL_GREGORIAN: *out = *in; return 0;
    case VX_CAL_HEBREW: r = vx_hebrew_to_gregorian(in, out); break;
    case VX_CAL_ISLAMIC: r = vx_hijri_to_gregorian(in, out); break;
    default: return vx_set_error(l, VX_ECALENDAR), -1;
  }
  if (r != 0) vx_set_error(l, VX_EYEAR);
  return r;
}
