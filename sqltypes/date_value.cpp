// date_value: DATE values (see date_value.h).
#include "sqltypes/date_value.h"

#include <string.h>
#include <time.h>

#include "oslib/env.h"
#include "oslib/nl_langinfo.h"
#include "sqltypes/client_locale.h"

namespace {

// Each thread works on its own copy. A set fixed takes priority over the cache, cached_quarter and
// cached_day count only while cached is true, and dbdate holds the longest text, ten characters as
// in "yyyy/mm/dd", plus its NUL.
struct DateThreadState {
  bool fixed = false;
  int32_t fixed_day = 0;
  bool cached = false;
  int64_t cached_quarter = 0;
  int32_t cached_day = 0;
  bool dbdate_loaded = false;
  char dbdate[12] = "";
};

thread_local DateThreadState t_date;

// Indexed directly by month 1..12, slot 0 being filler. The sums are for a common year;
// date_from_ymd adds the leap day for months after February.
const int kDaysBefore[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

}  // namespace

int date_is_leap_year(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int date_days_in_month(int month, int year) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Must come before the table lookup, which has slots for twelve months only.
  if (month < 1 || month > 12) return 0;
  return month == 2 && date_is_leap_year(year) ? 29 : kDays[month - 1];
}

int date_day_of_week(int32_t day) {
  if (day == DATE_NULL) return 0;
  // 693595 is a multiple of 7, so adding it keeps the weekday and makes days in the valid range
  // positive: day 0 gives 0, day 1 gives 1. The sum is 64-bit because a large day would overflow
  // 32 bits.
  int r = (int)(((int64_t)day + 693595) % 7);
  return r < 0 ? r + 7 : r;
}

int date_to_mdy(int32_t day, MdyDate *out) {
  out->month = out->day = out->year = 0;
  if (day == DATE_NULL) return 0;
  if (day < DATE_FIRST_DAY || day > DATE_LAST_DAY) return DATE_OUT_OF_RANGE;
  int64_t n = day;
  // Undoes date_from_ymd: c counts whole centuries (146097 days in 400 years) and y4 the whole
  // years in the century (1461 days in 4 years), scaled by 4 to stay in integers. Day 1 gives c =
  // 18, n2 = 36159, y4 = 99, hence year 1900 and day of year 1.
  int64_t c = (4 * n + 2774379) / 146097;
  int64_t n2 = n - (146097 * c) / 4 + 693594;
  int64_t y4 = (4 * n2 + 3) / 1461;
  int year = (int)(100 * c + y4 + 1);
  int doy = (int)(n2 - (1461 * y4) / 4 + 1);
  int month = 1;
  for (; month < 12; ++month) {
    int len = date_days_in_month(month, year);
    if (doy <= len) break;
    doy -= len;
  }
  out->month = (int16_t)month;
  out->day = (int16_t)doy;
  out->year = (int16_t)year;
  return 0;
}

int date_from_ymd(int year, int month, int day, int32_t *out) {
  // Must precede the range tests, which would reject year 0.
  if (year == 0 && month == 0 && day == 0) {
    *out = DATE_NULL;
    return 0;
  }
  if (year < 1 || year > 9999) return DATE_BAD_YEAR;
  if (month < 1 || month > 12) return DATE_BAD_MONTH;
  if (day < 1 || day > date_days_in_month(month, year)) return DATE_BAD_DAY;
  // Whole years, split at the century, plus the days of this year. For 1 January 1900: 36159 +
  // 657436 + 1 - 693595 = 1.
  int n = ((year - 1) % 100) * 1461 / 4 + ((year - 1) / 100) * 146097 / 4 + day - 693595 +
          kDaysBefore[month] + (month > 2 && date_is_leap_year(year) ? 1 : 0);
  *out = n;
  return 0;
}

int date_from_mdy(const MdyDate *mdy, int32_t *day) {
  return date_from_ymd(mdy->year, mdy->month, mdy->day, day);
}

int32_t date_today(int32_t *out) {
  int32_t day;
  if (t_date.fixed) {
    day = t_date.fixed_day;
  } else {
    time_t now = time(nullptr);
    int64_t quarter = (int64_t)now / 900;
    if (t_date.cached && quarter == t_date.cached_quarter) {
      day = t_date.cached_day;
    } else {
      struct tm *lt = localtime(&now);
      day = DATE_NULL;
      // A failed conversion is not cached, so the next call tries the clock again.
      if (lt && date_from_ymd(lt->tm_year + 1900, lt->tm_mon + 1, lt->tm_mday, &day) == 0) {
        t_date.cached = true;
        t_date.cached_quarter = quarter;
        t_date.cached_day = day;
      } else {
        day = DATE_NULL;
      }
    }
  }
  if (out) *out = day;
  return day;
}

void date_set_fixed_today(const int32_t *day) {
  // The cached day is left alone, so releasing the fixed value goes back to it or to the clock.
  t_date.fixed = day != nullptr;
  t_date.fixed_day = day ? *day : 0;
}

int dbdate_load(void) {
  if (t_date.dbdate_loaded) return 0;
  const char *value = env_get("DBDATE");
  if (!value || !*value) value = "MDY4/";
  char order[3];
  int year_digits = 0, count = 0, i = 0;
  bool seen_d = false, seen_m = false, seen_y = false;
  while (count < 3) {
    char c = value[i];
    if (c == 'D' || c == 'd') {
      // With repeats refused, three accepted letters are one each of D, M and Y.
      if (seen_d) return DATE_BAD_DBDATE;
      seen_d = true;
      order[count++] = 'd';
      ++i;
    } else if (c == 'M' || c == 'm') {
      if (seen_m) return DATE_BAD_DBDATE;
      seen_m = true;
      order[count++] = 'm';
      ++i;
    } else if (c == 'Y' || c == 'y') {
      // Looking one character ahead stays inside the string, since value[i] is a letter and not
      // the terminator.
      if (seen_y || (value[i + 1] != '2' && value[i + 1] != '4')) return DATE_BAD_DBDATE;
      seen_y = true;
      year_digits = value[i + 1] - '0';
      order[count++] = 'y';
      i += 2;
    } else {
      return DATE_BAD_DBDATE;
    }
  }
  char sep = value[i];  // the fifth character
  const char *separator = "/";
  char one[2] = {sep, '\0'};
  // "DMY2-" gives "dd-mm-yy" and "Y4MD0" gives "yyyymmdd". Any other character, or the end of the
  // text, leaves "/".
  if (sep == ' ' || sep == '-' || sep == '.' || sep == '/') separator = one;
  else if (sep == '0') separator = "";
  char text[16];
  int t = 0;
  for (int k = 0; k < 3; ++k) {
    if (k > 0) {
      size_t n = strlen(separator);
      memcpy(text + t, separator, n);
      t += (int)n;
    }
    int width = order[k] == 'y' ? year_digits : 2;
    for (int w = 0; w < width; ++w) text[t++] = order[k];
  }
  text[t] = '\0';
  // The thread's text is replaced only after the whole value has parsed, so an error leaves it as
  // it was.
  memcpy(t_date.dbdate, text, (size_t)t + 1);
  t_date.dbdate_loaded = true;
  return 0;
}

const char *dbdate_format(void) { return t_date.dbdate; }

int dbdate_from_host(char *out) {
  out[0] = '\0';
  const char *info = nl_langinfo(NL_LANGINFO_DATE_ORDER);
  if (!info || strlen(info) < 6) return -1;
  // The order letters stand at the odd positions, each behind a separator: "-Y-m-d" becomes
  // "Y4MD-".
  char letters[3] = {info[1], info[3], info[5]};
  for (char &c : letters) {
    if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    if (c != 'D' && c != 'M' && c != 'Y') return -1;
  }
  char *p = out;
  for (char c : letters) {
    *p++ = c;
    if (c == 'Y') *p++ = '4';
  }
  *p++ = info[0];
  *p = '\0';
  return 0;
}

int date_locale_order(int order[3]) {
  ClientDateSettings settings;
  client_locale_date_settings(&settings);
  if (!settings.order_known) return DATE_BAD_DBDATE;
  for (int i = 0; i < 3; ++i) order[i] = settings.order[i];
  return 0;
}
