// date_value: DATE values, day numbers counted from 31 December 1899 (day 0).
//
// Pure calendar arithmetic over the Gregorian calendar, today's date from the local clock,
// and the DBDATE order and separator. Per-thread state (thread_local): the fixed "today" of
// date_set_fixed_today, the cached today with the clock quarter-hour it was computed in, and
// the DBDATE format text with its loaded flag.
#pragma once

#include <stdint.h>

enum {
  DATE_NULL = INT32_MIN,
  DATE_FIRST_DAY = -693594,  // 1 January 0001
  DATE_LAST_DAY = 2958464    // 31 December 9999
};

// Status codes (ClientErrorCode) of DATE values.
enum {
  DATE_BAD_YEAR = -1204,
  DATE_BAD_MONTH = -1205,
  DATE_BAD_DAY = -1206,
  DATE_OUT_OF_RANGE = -1210,
  DATE_BAD_DBDATE = -1212
};

struct MdyDate {
  int16_t month;
  int16_t day;
  int16_t year;
};
static_assert(sizeof(MdyDate) == 6, "three 16-bit fields");

int date_is_leap_year(int year);
int date_days_in_month(int month, int year);  // 0 for a month outside 1..12
// 0 = Sunday; NULL gives 0.
int date_day_of_week(int32_t day);
// 0, or DATE_OUT_OF_RANGE with the fields 0 for a day outside the range; NULL gives 0 0 0
// and 0.
int date_to_mdy(int32_t day, MdyDate *out);
// All fields 0 gives DATE_NULL; otherwise 0 or DATE_BAD_YEAR / MONTH / DAY (tested in that
// order), *day untouched on error.
int date_from_mdy(const MdyDate *mdy, int32_t *day);
int date_from_ymd(int year, int month, int day, int32_t *out);

// Today's day number (also stored in *out when out is given): the fixed value when one is
// set, else the local date, computed again whenever the clock enters a new quarter of an
// hour (every time zone's midnight starts one). DATE_NULL when the local time cannot be had.
int32_t date_today(int32_t *out);
// Fixes today (NULL releases the fixed value).
void date_set_fixed_today(const int32_t *day);

// Loads the thread's DBDATE format text ("MDY4/" when unset): "dd", "mm" and "yy" or "yyyy"
// in DBDATE's order with its separator. 0, or DATE_BAD_DBDATE (read again next time).
int dbdate_load(void);
// The format text of the last successful dbdate_load ("" before one).
const char *dbdate_format(void);
// The DBDATE-style text (order letters, '4', separator) of the host's short date format,
// into out (6 bytes); 0, or -1 (out empty) unless the format gives three order letters.
int dbdate_from_host(char *out);
// The client locale's field order (1 day, 2 month, 3 year) when it supplies one; 0 or
// DATE_BAD_DBDATE.
int date_locale_order(int order[3]);
