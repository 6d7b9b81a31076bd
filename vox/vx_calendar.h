// vx_calendar: date arithmetic shared by the time formatter and parser and the client date
// types: the century rule of two-digit years (the DBCENTURY letters), day numbers, and the
// conversions between the Gregorian calendar and the Hebrew and tabular Hijri calendars.
//
// The only state is the process-wide test date, which replaces today's date for the century
// rule while it is set; it is written without a lock. Everything else is pure arithmetic.
#pragma once

#include <stdint.h>

#include "vox/vx_hooks.h"

struct VxLocale;

// The working record of the time routines: the caller's twelve ints with the month-name index
// inserted after the month (it differs from the month only in calendars with a leap month).
struct VxTimeWork {
  int fraction;  // microseconds
  int second, minute, hour;
  int day;       // 1..31
  int month;     // 0-based
  int mon_name;  // index in the month-name lists
  int year;      // less 1900
  int weekday;   // 0 = Sunday
  int yday;      // 0-based
  int isdst;
  int spare[2];
};
static_assert(sizeof(VxTimeWork) == 52, "thirteen ints");

// The caller's record into the working one, name_index going into the inserted field.
void vx_tm_to_internal(const VxTimeRecord *in, VxTimeWork *out, int name_index);
void vx_tm_from_internal(const VxTimeWork *in, VxTimeRecord *out);

// The century of the completed four-digit year (year div 100) of a two-digit year by the rule
// letter: C closest to today, F not before today, P not after today, any other the current
// century. month and day 0 take today's. A year of 100 or more gives year div 100 at once; a
// locale whose calendar is not Gregorian gives its fixed century. -1 with the day-number
// error in the locale.
int vx_year_century(VxLocale *locale, int month, int day, int year, char letter);
// Today's date (the test date while one is set).
void vx_today(VxDateRecord *out);
int vx_set_test_date(int day, int month, int year);
int vx_clear_test_date(void);
// Days from 31 December 1899 (day 0) into *out: 0, or -1 with error 31 (year outside
// 1..9999), 30 (month outside 1..12) or 27 (day outside the month), in that order. All three
// fields 0 give 0x80000000.
int vx_day_number(VxLocale *locale, const VxDateRecord *date, int32_t *out);
int vx_is_leap_year(int year);
// Days of month (0..11) in year.
int vx_month_days(int month, int year);

// A record of the Gregorian calendar into the locale's calendar and back: 0, or -1. A
// calendar without a conversion rule (4, or an unknown number) fails with VX_ECALENDAR;
// dates outside a calendar's range fail with their field's range code.
int vx_cal_from_gregorian(VxLocale *locale, const VxTimeWork *in, VxTimeWork *out);
int vx_cal_to_gregorian(VxLocale *locale, const VxTimeWork *in, VxTimeWork *out);
// The fixed century of two-digit years: 57 Hebrew, 14 Hijri, 0 otherwise.
int vx_cal_century(VxLocale *locale);

// The conversions themselves: 0, or -1 with *out zeroed.
int vx_gregorian_to_hijri(const VxTimeWork *in, VxTimeWork *out);
int vx_hijri_to_gregorian(const VxTimeWork *in, VxTimeWork *out);
int vx_gregorian_to_hebrew(const VxTimeWork *in, VxTimeWork *out);
int vx_hebrew_to_gregorian(const VxTimeWork *in, VxTimeWork *out);
// Weekday (0 = Sunday) of a Hijri date (month 0-based, year 1..).
int vx_hijri_weekday(int day, int month, int year);
// The day count of the start of Hebrew year count n (the year less 3744).
int vx_hebrew_new_year(int n);
// Weekday and 0-based day of the year of a Gregorian date (month 0..11, four-digit year).
int vx_gregorian_weekday(int day, int month, int year);
int vx_gregorian_yday(int day, int month, int year);
