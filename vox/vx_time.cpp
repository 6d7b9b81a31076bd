// vx_time: the strftime engine and its multibyte entry points.
#include "vox/vx_time.h"

#include <string.h>

#include "vox/vx.h"
#include "vox/vx_char.h"
#include "vox/vx_locale.h"
#include "vox/vx_number.h"

namespace {

// kLocal is the number of wide values that vx_strftime_core holds on the stack before it turns to
// the heap. kMaxDepth limits formats within formats, so that a locale format which names itself
// ends in an error and not in endless recursion.
enum { kLocal = 128, kMaxDepth = 8 };

// The name lists of the TIME data, for writing and measuring.
enum NameList { kAbday, kDay, kAbmon, kMon, kEraName, kEraSecond, kAltDigit, kAmPm, kLists };

// The state of one run, shared by nested formats. When writing, n values of out are in use and n
// may not pass room. When measuring, out is not touched: mc and mb add up the largest size that
// each piece of the format can take, and the longest_ arrays, indexed by NameList, give the size
// of names.
struct Engine {
  VxLocale *l;
  uint32_t *out;
  int room;
  int n;
  bool measure;
  int mc, mb;  // measures: characters, bytes
  int depth;
  int longest_chars[kLists], longest_bytes[kLists];
};

// A value for which the locale gives no byte length is counted as one byte, so it cannot lower the
// sum.
int bytes_of(VxLocale *l, uint32_t c) {
  int b = vx_wcbytes(l, c);
  return b > 0 ? b : 1;
}

// Literal characters.
int put(Engine &e, const uint32_t *s, int count) {
  if (e.measure) {
    e.mc += count;
    for (int i = 0; i < count; ++i) e.mb += bytes_of(e.l, s[i]);
    return 0;
  }
  // The room is checked for the whole piece before any of it is written. n may reach room here;
  // vx_wcsftime_core refuses that case later, when the closing 0 needs a place.
  if (e.n + count > e.room) return vx_set_error(e.l, VX_E2BIG), -1;
  for (int i = 0; i < count; ++i) e.out[e.n++] = s[i];
  return 0;
}

int put1(Engine &e, uint32_t c) { return put(e, &c, 1); }

// 0 has one digit, so n starts at 1; 366 in base 10 gives 3. The base must be at least 2, or the
// division would not bring v down.
int digits_in(unsigned long v, int base) {
  int n = 1;
  while (v >= (unsigned long)base) v /= (unsigned long)base, ++n;
  return n;
}

int imax(int a, int b) { return a > b ? a : b; }

// A number in base 10 with a default precision; max_value sizes the measure.
int number(Engine &e, long value, int default_precision, VxDirective d, long max_value) {
  // A negative precision means that the directive gave none.
  if (d.precision < 0) d.precision = default_precision;
  if (e.measure) {
    // The measure is the largest of width, precision and the digits of the largest value: a day of
    // the year, at most 366, takes 3 characters, or 5 when the width is 5.
    int c = imax(imax(d.width, d.precision), digits_in((unsigned long)max_value, 10));
    e.mc += c;
    e.mb += c * vx_mb_min(e.l);
    return 0;
  }
  // The sign and the magnitude are passed separately. vx_fmt_integer receives n by address, so the
  // number is written where the output stands.
  bool negative = value < 0;
  unsigned long long v = negative ? (unsigned long long)(-(long long)value) : (unsigned long long)value;
  return vx_fmt_integer(e.l, v, negative, 10, &e.n, e.room, e.out, &d);
}

int wlen(const uint32_t *w) { return vx_wlen(w); }

// A name: the precision drops characters from the end until the display width fits; the
// width pads on the justified side.
int vx_fmt_name(Engine &e, const uint32_t *text, VxDirective d, int list) {
  // text is not read when measuring, which lets callers pass NULL. The width is taken once as
  // characters and once as bytes.
  if (e.measure) {
    e.mc += imax(e.longest_chars[list], d.width);
    e.mb += imax(e.longest_bytes[list], d.width);
    return 0;
  }
  int count = wlen(text);
  // The limit is in display columns: with a precision of 3, "Monday" becomes "Mon", but of
  // characters two columns wide only one remains. A precision of 0 or less cuts nothing.
  if (d.precision > 0)
    while (count > 0 && vx_wcswidth(e.l, text, count) > d.precision) --count;
  return vx_fmt_padded(e.l, text, count, &e.n, e.room, e.out, &d);
}

// Finds the longest name of a list. Characters and bytes have separate maxima, since the name with
// the most characters need not have the most bytes. A missing list gives 0, and missing names are
// skipped.
void measure_list(Engine &e, int list, const char *const *names, int count) {
  int mc = 0, mb = 0;
  for (int i = 0; names && i < count; ++i) {
    if (!names[i]) continue;
    int c = vx_mbslen(e.l, names[i]);
    int b = vx_mbssize(e.l, names[i]) - 1;
    mc = imax(mc, c);
    mb = imax(mb, b);
  }
  e.longest_chars[list] = mc;
  e.longest_bytes[list] = mb;
}

// Fills the longest_ arrays from the locale's multibyte names, as bytes are wanted too. It must
// run before a format is measured, because vx_fmt_name and vx_fmt_alt_number read them.
void vx_fmt_name_widths(Engine &e) {
  VxLocale *l = e.l;
  measure_list(e, kAbday, l->abday, 7);
  measure_list(e, kDay, l->day, 7);
  measure_list(e, kAbmon, l->abmon, l->abmon_count);
  measure_list(e, kMon, l->mon, l->mon_count);
  const char *ampm[2] = {l->am_str, l->pm_str};
  measure_list(e, kAmPm, ampm, 2);
  measure_list(e, kAltDigit, l->alt_digits, l->alt_digit_count);
  e.longest_chars[kEraName] = e.longest_bytes[kEraName] = 0;
  e.longest_chars[kEraSecond] = e.longest_bytes[kEraSecond] = 0;
  if (l->era_records) {
    for (int i = 0; i < l->era_count; ++i) {
      // The two names of an era go to separate lists, and each maximum is taken over all the era
      // records.
      const char *a[2] = {l->era_records[i].name, l->era_records[i].second_name};
      for (int k = 0; k < 2; ++k) {
        int list = k ? kEraSecond : kEraName;
        int c = a[k] ? vx_mbslen(l, a[k]) : 0, b = a[k] ? vx_mbssize(l, a[k]) - 1 : 0;
        e.longest_chars[list] = imax(e.longest_chars[list], c);
        e.longest_bytes[list] = imax(e.longest_bytes[list], b);
      }
    }
  }
}

bool has_eras(VxLocale *l) { return l->era_records && l->era_count > 0; }
// Both the count and the wide strings must be there, because vx_fmt_alt_number indexes the wide
// strings by digit.
bool has_alt(VxLocale *l) { return l->alt_digit_count > 0 && l->wide.alt_digits; }

// Declared ahead because the engine and sub_format call each other.
int engine(Engine &e, const uint32_t *format, const VxTimeWork *tm);

// Runs a format of the locale within the current one, writing on in the same output. A missing
// format adds nothing and is no error. The depth goes back down after a failure as well as after a
// success.
int sub_format(Engine &e, const uint32_t *format, const VxTimeWork *tm) {
  if (!format) return 0;
  if (e.depth >= kMaxDepth) return vx_set_error(e.l, VX_ECONV), -1;
  ++e.depth;
  int r = engine(e, format, tm);
  --e.depth;
  return r;
}

// Returns 0 when the value is good, so a caller's "if (check(...))" is the failing branch, with
// the error word already set.
int check(VxLocale *l, bool ok, int code) {
  if (!ok) vx_set_error(l, code);
  return ok ? 0 : -1;
}

int check_date(Engine &e, const VxTimeWork *tm) {
  if (e.measure) return 0;
  // The year counts from 1900, so -1900 to 8099 stands for the years 0 to 9999. The month counts
  // from 0 and the day from 1.
  if (check(e.l, tm->year >= -1900 && tm->year <= 8099, VX_EYEAR)) return -1;
  if (check(e.l, tm->month >= 0 && tm->month < 12, VX_EMONTH)) return -1;
  return check(e.l, tm->day >= 1 && tm->day <= 99, VX_EDAY);
}

// A number in the alternative digits (base N, digit i the i-th string).
int vx_fmt_alt_number(Engine &e, long value, int default_precision, VxDirective d, long max_value) {
  VxLocale *l = e.l;
  int base = l->alt_digit_count;
  if (d.precision < 0) d.precision = default_precision;
  // Fewer than two digits cannot form a base, so the number is written in decimal.
  if (base < 2) return number(e, value, default_precision, d, max_value);
  uint32_t *const *digits = l->wide.alt_digits;
  if (e.measure) {
    // The largest value in this base gives the number of digits, and each is taken to be as long
    // as the longest digit string. With 100 digits, 99 needs one, but a precision of 2 makes the
    // measure two.
    int c = imax(d.precision, digits_in((unsigned long)max_value, base));
    e.mc += imax(d.width, c * e.longest_chars[kAltDigit]);
    e.mb += imax(d.width, c * e.longest_bytes[kAltDigit]);
    return 0;
  }
  int idx[40], n = 0;
  unsigned long v = value < 0 ? 0 : (unsigned long)value;
  // The digits come lowest first and are written from the end below. The loop runs at least once,
  // so 0 gives one digit.
  do {
    idx[n++] = (int)(v % (unsigned long)base);
    v /= (unsigned long)base;
  } while (v && n < 40);
  // With 100 digit strings and a precision of 2, the value 25 is the single digit 25, so one digit
  // 0 goes before it.
  int zeros = d.precision > n ? d.precision - n : 0;
  int zero_columns = vx_wcswidth(l, digits[0], wlen(digits[0]));
  // zero_columns is the step of the padding loop below and must not be 0, or that loop would not
  // end.
  if (zero_columns < 1) zero_columns = 1;
  long columns = (long)zeros * zero_columns;
  for (int i = 0; i < n; ++i) columns += vx_wcswidth(l, digits[idx[i]], wlen(digits[idx[i]]));
  if (columns > e.room) return vx_set_error(l, VX_E2BIG), -1;
  bool zero_pad = d.pad == '0', left = d.justify == VX_JUSTIFY_LEFT;
  // Padding is counted in display columns; a zero pad adds whole digit-0 strings.
  long fill = d.width > columns ? d.width - columns : 0;
  if (!left) {
    if (zero_pad) {
      // Whole strings are added until the width is covered, which can go past it: a fill of 3 with
      // a digit 0 of two columns adds two strings, 4 columns.
      for (long c = 0; c < fill; c += zero_columns)
        if (put(e, digits[0], wlen(digits[0]))) return -1;
    } else {
      for (long c = 0; c < fill; ++c)
        if (put1(e, ' ')) return -1;
    }
  }
  for (int i = 0; i < zeros; ++i)
    if (put(e, digits[0], wlen(digits[0]))) return -1;
  for (int i = n - 1; i >= 0; --i)
    if (put(e, digits[idx[i]], wlen(digits[idx[i]]))) return -1;
  // On the right the padding is blanks even when zeros were asked for, since zeros after the
  // digits would change the number.
  if (left)
    for (long c = 0; c < fill; ++c)
      if (put1(e, ' ')) return -1;
  return 0;
}

// Hours on a twelve-hour clock: 0 and 12 give 12, 13 gives 1.
int twelve(int hour) { return hour % 12 == 0 ? 12 : hour % 12; }

// Year within the era for the E and O forms.
int era_year(Engine &e, const VxTimeWork *tm, long *out, int *era_index) {
  // The largest year stands in for the real one. There is no era to go with it, so a caller that
  // measures must not use the index.
  if (e.measure) {
    *out = 9999;
    *era_index = -1;
    return 0;
  }
  if (check_date(e, tm)) return -1;
  // vx_era_find wants the month from 1 and the full year, so both offsets are added.
  int i = vx_era_find(e.l, tm->day, tm->month + 1, tm->year + 1900);
  if (i < 0) return vx_set_error(e.l, VX_ERANGE), -1;
  const VxEra &era = e.l->era_records[i];
  int d = era.direction;
  // The years passed since the era began, in its own direction, plus its offset. The year is then
  // lowered by one when the date comes before the anniversary of the start. For a start on 1 May
  // 2000 with direction 1 and offset 1, June 2002 gives 3 and March 2002 gives 2.
  long y = (long)d * (tm->year + 1900 - era.start_year) + era.offset;
  int m = tm->month + 1;
  // Multiplying both sides by d turns the comparison round for an era that counts backwards.
  if (m * d < era.start_month * d || (m == era.start_month && tm->day * d < era.start_day * d))
    --y;
  *out = y;
  *era_index = i;
  return 0;
}

int vx_fmt_fraction(Engine &e, const VxTimeWork *tm, int precision, VxDirective d, bool point) {
  if (!e.measure && check(e.l, tm->fraction >= 0 && tm->fraction <= 999999, VX_EFRACTION))
    return -1;
  if (precision < 0) precision = 6;
  // The point is written before the measuring branch, so put1 counts it and the branch adds only
  // the digits.
  if (point && put1(e, '.')) return -1;
  if (e.measure) {
    int c = imax(d.width, precision);
    e.mc += c;
    e.mb += c;
    return 0;
  }
  // Six digits, then zeros; each character goes through the room check.
  int f = tm->fraction;
  uint32_t six[6];
  // Filled from the right so that leading zeros are kept: 1234 becomes 001234. A precision of 3
  // then writes 001; the digits are cut, not rounded.
  for (int i = 5; i >= 0; --i) six[i] = (uint32_t)('0' + f % 10), f /= 10;
  int fill = d.width > precision ? d.width - precision : 0;
  bool left = d.justify == VX_JUSTIFY_LEFT;
  if (!left)
    for (int i = 0; i < fill; ++i)
      if (put1(e, d.pad)) return -1;
  // Places after the sixth are written as 0, as the fraction holds no more digits.
  for (int i = 0; i < precision; ++i)
    if (put1(e, i < 6 ? six[i] : '0')) return -1;
  if (left)
    for (int i = 0; i < fill; ++i)
      if (put1(e, ' ')) return -1;
  return 0;
}

int vx_fmt_era(Engine &e, uint32_t letter, const VxDirective &d, const VxTimeWork *tm) {
  VxLocale *l = e.l;
  long y;
  int i;
  switch (letter) {
    case 'C':
    case 'g': {
      if (era_year(e, tm, &y, &i)) return -1;
      // Must come before the record is read, because i is -1 when measuring.
      if (e.measure) return vx_fmt_name(e, nullptr, d, letter == 'C' ? kEraName : kEraSecond);
      const VxEra &era = l->era_records[i];
      // Era names are kept as multibyte text, so a wide copy is made for this call and freed below
      // whether or not the writing succeeds.
      uint32_t *w = vx_mbstowcs_dup(l, letter == 'C' ? era.name : era.second_name);
      if (!w) return vx_set_error(l, VX_ENOMEM), -1;
      // The list matters only to a measure, which has returned above, so one value serves both
      // letters.
      int r = vx_fmt_name(e, w, d, kEraName);
      vx_free(w);
      return r;
    }
    case 'Y':
      if (e.measure) {
        // The largest over the eras' own formats.
        int best_c = 0, best_b = 0, c0 = e.mc, b0 = e.mb;
        // Each era's format is measured from 0 on its own. The largest results are then added to
        // the totals saved in c0 and b0, because only one era's format is used for a date.
        for (int k = 0; k < l->era_count; ++k) {
          e.mc = e.mb = 0;
          if (sub_format(e, l->era_records[k].wide_format, tm)) return -1;
          best_c = imax(best_c, e.mc), best_b = imax(best_b, e.mb);
        }
        e.mc = c0 + best_c, e.mb = b0 + best_b;
        return 0;
      }
      if (era_year(e, tm, &y, &i)) return -1;
      return sub_format(e, l->era_records[i].wide_format, tm);
    case 'y':
      if (era_year(e, tm, &y, &i)) return -1;
      return number(e, y, 2, d, 9999);
    // The era formats are held as the date in 0, the time in 1 and both together in 2.
    case 'c': return sub_format(e, l->wide.era_formats[2], tm);
    case 'x': return sub_format(e, l->wide.era_formats[0], tm);
    case 'X': return sub_format(e, l->wide.era_formats[1], tm);
    default: return vx_set_error(l, VX_ECONV), -1;
  }
}

int vx_fmt_alt(Engine &e, uint32_t letter, const VxDirective &d, const VxTimeWork *tm) {
  VxLocale *l = e.l;
  // Range checks are skipped when measuring, because the size functions pass a record of zeros,
  // whose day 0 would fail.
  bool m = e.measure;
  static const uint32_t kSlash[] = {'/'}, kColon[] = {':'};
  switch (letter) {
    case 'C':
      if (!m && check(l, tm->year >= -1900 && tm->year <= 8099, VX_EYEAR)) return -1;
      return vx_fmt_alt_number(e, (tm->year + 1900) / 100, 2, d, 99);
    case 'D':
      if (!m && (check(l, tm->month >= 0 && tm->month < 12, VX_EMONTH) ||
                 check(l, tm->day >= 1 && tm->day <= 99, VX_EDAY)))
        return -1;
      // The parts are joined by ||, so the first failure stops the rest. The directive's width and
      // precision apply to each of the three numbers and not to the whole.
      return vx_fmt_alt_number(e, tm->month + 1, 2, d, 12) || put(e, kSlash, 1) ||
                     vx_fmt_alt_number(e, tm->day, 2, d, 99) || put(e, kSlash, 1) ||
                     vx_fmt_alt_number(e, (tm->year + 1900) % 100, 2, d, 99)
                 ? -1
                 : 0;
    case 'H':
      if (!m && check(l, tm->hour >= 0 && tm->hour <= 23, VX_EHOUR)) return -1;
      return vx_fmt_alt_number(e, tm->hour, 2, d, 23);
    case 'I':
      if (!m && check(l, tm->hour >= 0 && tm->hour <= 23, VX_EHOUR)) return -1;
      return vx_fmt_alt_number(e, twelve(tm->hour), 2, d, 12);
    case 'M':
      if (!m && check(l, tm->minute >= 0 && tm->minute <= 59, VX_EMINUTE)) return -1;
      return vx_fmt_alt_number(e, tm->minute, 2, d, 59);
    case 'S':
      // Seconds go up to 61, the range that C allows for leap seconds.
      if (!m && check(l, tm->second >= 0 && tm->second <= 61, VX_ESECOND)) return -1;
      return vx_fmt_alt_number(e, tm->second, 2, d, 61);
    case 'R':
    case 'T':
      if (!m && (check(l, tm->hour >= 0 && tm->hour <= 23, VX_EHOUR) ||
                 check(l, tm->minute >= 0 && tm->minute <= 59, VX_EMINUTE)))
        return -1;
      // Hour and minute are written before the second is checked, so a bad second fails with them
      // already in the output.
      if (vx_fmt_alt_number(e, tm->hour, 2, d, 23) || put(e, kColon, 1) ||
          vx_fmt_alt_number(e, tm->minute, 2, d, 59))
        return -1;
      if (letter == 'R') return 0;
      if (!m && check(l, tm->second >= 0 && tm->second <= 61, VX_ESECOND)) return -1;
      return put(e, kColon, 1) || vx_fmt_alt_number(e, tm->second, 2, d, 61) ? -1 : 0;
    case 'd':
      if (!m && check(l, tm->day >= 1 && tm->day <= 99, VX_EDAY)) return -1;
      return vx_fmt_alt_number(e, tm->day, 2, d, 99);
    case 'e': {
      if (!m && check(l, tm->day >= 1 && tm->day <= 99, VX_EDAY)) return -1;
      int base = l->alt_digit_count;
      int spaces = digits_in(31, base) - digits_in((unsigned long)(m ? 31 : tm->day), base);
      for (int i = 0; i < spaces; ++i)
        if (put1(e, ' ')) return -1;
      VxDirective dd = d;
      if (dd.precision < 0) dd.precision = 1;
      return vx_fmt_alt_number(e, tm->day, 1, dd, 31);
    }
    case 'j':
      // The day of the year counts from 0 in the record and from 1 in the text, hence 365 here and
      // 366 as the largest value.
      if (!m && check(l, tm->yday >= 0 && tm->yday <= 365, VX_EYDAY)) return -1;
      return vx_fmt_alt_number(e, tm->yday + 1, 3, d, 366);
    case 'm':
      // The number of months comes from the locale here, where the plain form uses 12.
      if (!m && check(l, tm->month >= 0 && tm->month < l->mon_count, VX_EMONTH)) return -1;
      return vx_fmt_alt_number(e, tm->month + 1, 2, d, l->mon_count);
    case 'u':
      if (!m && check(l, tm->weekday >= 0 && tm->weekday <= 6, VX_EWEEKDAY)) return -1;
      // Sunday is 0 in the record and 7 in this form.
      return vx_fmt_alt_number(e, tm->weekday == 0 ? 7 : tm->weekday, 2, d, 7);
    case 'w':
      if (!m && check(l, tm->weekday >= 0 && tm->weekday <= 6, VX_EWEEKDAY)) return -1;
      return vx_fmt_alt_number(e, tm->weekday, 2, d, 6);
    case 'y': {
      long y;
      int i;
      if (era_year(e, tm, &y, &i)) return -1;
      return vx_fmt_alt_number(e, y, 2, d, 9999);
    }
    default: return vx_set_error(l, VX_ECONV), -1;
  }
}

int directive(Engine &e, const uint32_t **pp, const VxTimeWork *tm) {
  VxLocale *l = e.l;
  const uint32_t *p = *pp;
  VxDirective d;
  // p stands just after the percent sign. The call reads the flags, width and precision into d and
  // leaves p at the modifier or letter.
  if (vx_parse_directive(l, &p, &d, nullptr)) return -1;
  uint32_t modifier = 0;
  if (*p == 'E' || *p == 'O') {
    modifier = *p++;
    // A modifier that the locale has no data for is dropped, so that %Ey is then written as %y and
    // %Od as %d.
    if ((modifier == 'E' && !has_eras(l)) || (modifier == 'O' && !has_alt(l))) modifier = 0;
  }
  uint32_t c = *p;
  // A format may not end within a directive. The test comes before p moves on, so the closing 0 is
  // not passed.
  if (!c) return vx_set_error(l, VX_EFORMATEND), -1;
  ++p;
  *pp = p;
  if (modifier == 'E') return vx_fmt_era(e, c, d, tm);
  if (modifier == 'O') return vx_fmt_alt(e, c, d, tm);
  bool m = e.measure;
  static const uint32_t kPercent[] = {'%'}, kSlash[] = {'/'}, kColon[] = {':'};
  switch (c) {
    case '%': return put(e, kPercent, 1);
    case 'a':
    case 'A':
      if (!m && check(l, tm->weekday >= 0 && tm->weekday <= 6, VX_EWEEKDAY)) return -1;
      // The name is looked up only when writing; a measure takes the longest name of the list.
      return vx_fmt_name(e, m ? nullptr : (c == 'a' ? l->wide.abday : l->wide.day)[tm->weekday], d,
                         c == 'a' ? kAbday : kDay);
    case 'b':
    case 'h':
    case 'B': {
      bool full = c == 'B';
      int count = full ? l->mon_count : l->abmon_count;
      uint32_t **list = full ? l->wide.mon : l->wide.abmon;
      // Names are chosen by mon_name, while the numeric forms use month. A locale without the list
      // fails here as well, before list is indexed.
      if (!m && check(l, list && tm->mon_name >= 0 && tm->mon_name < count, VX_EMONTH))
        return -1;
      return vx_fmt_name(e, m ? nullptr : list[tm->mon_name], d, full ? kMon : kAbmon);
    }
    // The directive's width and precision are not passed on; each directive within the locale's
    // format has its own.
    case 'c': return sub_format(e, l->wide.d_t_fmt, tm);
    case 'x': return sub_format(e, l->wide.d_fmt, tm);
    case 'X': return sub_format(e, l->wide.t_fmt, tm);
    case 'r': return sub_format(e, l->wide.t_fmt_ampm, tm);
    case 'C':
    case 'g':
      if (!m && check(l, tm->year >= -1900 && tm->year <= 8099, VX_EYEAR)) return -1;
      return number(e, (tm->year + 1900) / 100, -1, d, 99);
    case 'd':
      if (!m && check(l, tm->day >= 1 && tm->day <= 99, VX_EDAY)) return -1;
      return number(e, tm->day, 2, d, 99);
    case 'e': {
      if (!m && check(l, tm->day >= 1 && tm->day <= 99, VX_EDAY)) return -1;
      // A day below 10 gets a blank in front, and the width is reduced by one to keep the total:
      // %3e for day 7 writes one blank and then the 7 in a width of 2. A precision of 2 or more
      // supplies the second place itself.
      if (!m && tm->day < 10 && d.precision < 2) {
        if (put1(e, ' ')) return -1;
        if (d.width > 0) --d.width;
      }
      return number(e, tm->day, -1, d, 99);
    }
    case 'D': {
      if (!m && (check(l, tm->month >= 0 && tm->month < 12, VX_EMONTH) ||
                 check(l, tm->day >= 1 && tm->day <= 99, VX_EDAY) ||
                 check(l, tm->year >= -1900 && tm->year <= 8099, VX_EYEAR)))
        return -1;
      return number(e, tm->month + 1, 2, d, 12) || put(e, kSlash, 1) ||
                     number(e, tm->day, 2, d, 99) || put(e, kSlash, 1) ||
                     number(e, (tm->year + 1900) % 100, 2, d, 99)
                 ? -1
                 : 0;
    }
    case 'F': {
      int precision = d.precision;
      // A digit after the letter gives the number of places and replaces the precision, so %F3
      // writes three digits. Digits above 5 are refused; without a digit the directive's precision
      // applies, or six places.
      if (*p >= '0' && *p <= '9') {
        if (*p > '5') return vx_set_error(l, VX_ECONV), -1;
        precision = (int)(*p - '0');
        // The width is raised to the number of places, so it is not smaller than the digits
        // written.
        d.width = imax(d.width, precision);
        *pp = ++p;
      }
      return vx_fmt_fraction(e, tm, precision, d, false);
    }
    case 'i': {
      // i is a prefix and the next character selects the form. *pp has so far passed only the i,
      // so each branch moves it past what it reads.
      uint32_t k = *p;
      if (k == 'F') {
        ++p;
        int precision = d.precision;
        // The digit works as it does after a plain F, but the width is left alone, and the
        // fraction is written with its point.
        if (*p >= '0' && *p <= '9') {
          if (*p > '5') return vx_set_error(l, VX_ECONV), -1;
          precision = (int)(*p - '0');
          ++p;
        }
        *pp = p;
        return vx_fmt_fraction(e, tm, precision, d, true);
      }
      if (k == 'Y' || k == 'y') {
        *pp = p + 1;
        if (!m && check(l, tm->year >= -1900 && tm->year <= 8099, VX_EYEAR)) return -1;
        return k == 'Y' ? number(e, tm->year + 1900, 4, d, 8099)
                        : number(e, (tm->year + 1900) % 100, 2, d, 99);
      }
      return vx_set_error(l, VX_ECONV), -1;
    }
    case 'H':
      if (!m && check(l, tm->hour >= 0 && tm->hour <= 23, VX_EHOUR)) return -1;
      return number(e, tm->hour, 2, d, 23);
    case 'I':
      if (!m && check(l, tm->hour >= 0 && tm->hour <= 23, VX_EHOUR)) return -1;
      return number(e, twelve(tm->hour), 2, d, 12);
    case 'j':
      if (!m && check(l, tm->yday >= 0 && tm->yday <= 365, VX_EYDAY)) return -1;
      return number(e, tm->yday + 1, 3, d, 366);
    case 'm':
      if (!m && check(l, tm->month >= 0 && tm->month < 12, VX_EMONTH)) return -1;
      return number(e, tm->month + 1, 2, d, 12);
    case 'M':
      if (!m && check(l, tm->minute >= 0 && tm->minute <= 59, VX_EMINUTE)) return -1;
      return number(e, tm->minute, 2, d, 59);
    case 'n': return put1(e, '\n');
    case 't': return put1(e, '\t');
    case 'p':
      if (!m && check(l, tm->hour >= 0 && tm->hour <= 23, VX_EHOUR)) return -1;
      // Noon belongs to the second half: hour 12 takes pm_str and hour 0 takes am_str.
      return vx_fmt_name(e, m ? nullptr : (tm->hour < 12 ? l->wide.am_str : l->wide.pm_str), d,
                         kAmPm);
    case 'R':
    case 'T':
      // All the fields that will be used are checked before the first is written; the second
      // counts only for T.
      if (!m && (check(l, tm->hour >= 0 && tm->hour <= 23, VX_EHOUR) ||
                 check(l, tm->minute >= 0 && tm->minute <= 59, VX_EMINUTE) ||
                 (c == 'T' && check(l, tm->second >= 0 && tm->second <= 61, VX_ESECOND))))
        return -1;
      {
        // Each part has exactly two digits, so the width and precision of the directive are
        // replaced in a copy. The other settings are kept.
        VxDirective two = d;
        two.precision = 2;
        two.width = -1;
        if (number(e, tm->hour, 2, two, 23) || put(e, kColon, 1) ||
            number(e, tm->minute, 2, two, 59))
          return -1;
        if (c == 'R') return 0;
        return put(e, kColon, 1) || number(e, tm->second, 2, two, 61) ? -1 : 0;
      }
    case 'S':
      if (!m && check(l, tm->second >= 0 && tm->second <= 61, VX_ESECOND)) return -1;
      return number(e, tm->second, 2, d, 61);
    case 'u':
      if (!m && check(l, tm->weekday >= 0 && tm->weekday <= 6, VX_EWEEKDAY)) return -1;
      return number(e, tm->weekday == 0 ? 7 : tm->weekday, 1, d, 7);
    case 'w':
      if (!m && check(l, tm->weekday >= 0 && tm->weekday <= 6, VX_EWEEKDAY)) return -1;
      return number(e, tm->weekday, 1, d, 6);
    // The year is not checked here. The second remainder keeps the result from 0 to 99 for a
    // negative year as well: -5 gives 95.
    case 'y': return number(e, ((tm->year + 1900) % 100 + 100) % 100, 2, d, 99);
    case 'Y':
      if (!m && check(l, tm->year >= -1900 && tm->year <= 8099, VX_EYEAR)) return -1;
      return number(e, tm->year + 1900, 4, d, 8099);
    default: return vx_set_error(l, VX_ECONV), -1;
  }
}

int engine(Engine &e, const uint32_t *format, const VxTimeWork *tm) {
  // Text outside directives is copied one value at a time. A directive moves p past all it has
  // read, so the loop goes on with the next character. On a failure the output so far stays in the
  // buffer.
  for (const uint32_t *p = format; *p;) {
    if (*p != '%') {
      if (put(e, p, 1)) return -1;
      ++p;
      continue;
    }
    ++p;
    if (directive(e, &p, tm)) return -1;
  }
  return 0;
}

}  // namespace

uint32_t *vx_mbstowcs_dup(VxLocale *l, const char *text) {
  if (!text) return nullptr;
  // The length is not known beforehand, so the buffer doubles until the text fits. A result equal
  // to room leaves no place for the 0: 256 values fill the first block and are converted again
  // into 512. The limit also keeps room from overflowing. The caller frees the result with
  // vx_free.
  for (int room = 256; room > 0 && room <= (1 << 24); room *= 2) {
    uint32_t *w = (uint32_t *)vx_malloc(sizeof(uint32_t) * (size_t)room);
    if (!w) return nullptr;
    int n = vx_mbstowcs(l, w, text, room);
    if (n >= 0 && n < room) {
      w[n] = 0;
      return w;
    }
    vx_free(w);
    if (n < 0) return nullptr;
  }
  return nullptr;
}

int vx_wcsftime_core(VxLocale *l, uint32_t *buffer, int room, const uint32_t *format,
                     const VxTimeWork *tm, int *measure_chars, int *measure_bytes) {
  Engine e;
  memset(&e, 0, sizeof e);
  e.l = l;
  e.out = buffer;
  e.room = room;
  // Asking for either measure turns measuring on, and then nothing is written to buffer.
  e.measure = measure_chars || measure_bytes;
  if (e.measure) vx_fmt_name_widths(e);
  if (!format) return vx_set_error(l, VX_EFORMATEND), 0;
  VxTimeWork scratch = *tm;
  // The caller's record is not changed; the copy takes the date in the locale's calendar. A
  // measure skips this, since it does not depend on the date.
  if (!e.measure && l->calendar != VX_CAL_GREGORIAN && l->calendar != 0 &&
      vx_cal_from_gregorian(l, tm, &scratch) != 0)
    return 0;
  if (engine(e, format, &scratch) != 0) return 0;
  if (e.measure) {
    // The measures are stored only after the whole format has passed, so after a failure they keep
    // what the caller put there.
    if (measure_chars) *measure_chars = e.mc;
    if (measure_bytes) *measure_bytes = e.mb;
    return 0;
  }
  // The 0 needs a place of its own: 5 values in a room of 5 pass each check in put and fail here.
  if (e.n >= room) return vx_set_error(l, VX_E2BIG), 0;
  buffer[e.n] = 0;
  return e.n;
}

int vx_wcsftime(VxLocale *l, uint32_t *buffer, int room, const uint32_t *format,
                const VxTimeRecord *tm) {
  VxTimeWork w;
  // The record is turned into the internal form first, and the two NULL measures choose writing.
  vx_tm_to_internal(tm, &w, tm->mon);
  return vx_wcsftime_core(l, buffer, room, format, &w, nullptr, nullptr);
}

int vx_strftime_core(VxLocale *l, char *buffer, int size, const char *format,
                     const VxTimeWork *tm, int *measure_chars, int *measure_bytes) {
  if (!format) return 0;
  uint32_t fmt_local[kLocal], out_local[kLocal + 1];
  uint32_t *fmt = fmt_local, *out = out_local;
  int n = vx_mbstowcs(l, fmt_local, format, kLocal);
  if (n < 0) return 0;
  // A full local buffer may mean that the format was cut and leaves no place for the 0, so the
  // format is converted again into a block of its own size.
  if (n >= kLocal) {
    fmt = vx_mbstowcs_dup(l, format);
    if (!fmt) return vx_set_error(l, VX_ENOMEM), 0;
  } else {
    fmt_local[n] = 0;
  }
  bool measure = measure_chars || measure_bytes;
  // size counts bytes, and a character takes at least one, so size wide values are enough for any
  // text that fits. Up to kLocal the stack buffer serves.
  if (!measure && size > kLocal) {
    out = (uint32_t *)vx_malloc(sizeof(uint32_t) * ((size_t)size + 1));
    if (!out) {
      if (fmt != fmt_local) vx_free(fmt);
      return vx_set_error(l, VX_ENOMEM), 0;
    }
  }
  int result = 0;
  int chars = vx_wcsftime_core(l, out, measure ? 0 : size, fmt, tm, measure_chars, measure_bytes);
  // When there is no wide text, because of a failure or an empty result, buffer is left unwritten.
  // A caller must not read it as a string after a 0.
  if (!measure && chars > 0) {
    int bytes = vx_wcstombs(l, buffer, out, size);
    // The wide text can fit while its bytes do not: three characters of 2 bytes in a size of 6
    // fill it with no place for the terminator.
    if (bytes < 0 || bytes >= size) {
      // The text and its terminator must fit together.
      vx_set_error(l, VX_E2BIG);
    } else {
      result = bytes;
    }
  }
  // Freed only when they came from the heap; every path after the allocations comes through here.
  if (out != out_local) vx_free(out);
  if (fmt != fmt_local) vx_free(fmt);
  return result;
}

int vx_strftime(VxLocale *l, char *buffer, int size, const char *format, const VxTimeRecord *tm) {
  VxTimeWork w;
  vx_tm_to_internal(tm, &w, tm->mon);
  return vx_strftime_core(l, buffer, size, format, &w, nullptr, nullptr);
}

int vx_strftime_size(VxLocale *l, int selector, const char *format) {
  if (selector != 1) return -1;
  VxTimeWork zero;
  // A record of zeros is enough because measuring uses the largest values and skips the range
  // checks.
  memset(&zero, 0, sizeof zero);
  int chars = 0, bytes = 0;
  // bytes stays 0 when the format is faulty. The result does not include the terminator, so a
  // buffer must be larger than this.
  vx_strftime_core(l, nullptr, 0, format, &zero, &chars, &bytes);
  return bytes;
}

int vx_wcsftime_size(VxLocale *l, int selector, const uint32_t *format) {
  if (selector != 1) return -1;
  VxTimeWork zero;
  memset(&zero, 0, sizeof zero);
  int chars = 0, bytes = 0;
  // The same measure in wide values, again without the closing 0.
  vx_wcsftime_core(l, nullptr, 0, format, &zero, &chars, &bytes);
  return chars;
}

int vx_era_holds(const VxEra *e, int day, int month, int year) {
  // Year, month and day are packed into one number that orders like the date: 1 May 2019 is
  // 20190501. Negative years keep their order too, because the month and day add less than one
  // year's step.
  long date = (long)year * 10000 + month * 100 + day;
  int d = e->direction;
  long start = (long)e->start_year * 10000 + e->start_month * 100 + e->start_day;
  // For an era that counts backwards d is -1, which reverses the order, so "before the start" then
  // means later in time.
  if (date * d < start * d) return 0;
  // An end without a date holds when it lies in the era's own direction; the end date below is
  // then not used.
  if (e->end_direction) return e->end_direction == d;
  long end = (long)e->end_year * 10000 + e->end_month * 100 + e->end_day;
  // The end date itself still belongs to the era.
  return date * d <= end * d;
}

// Takes the month from 1 and the full year. Where eras overlap, the first record that holds the
// date wins, so their order matters. The result is an index into era_records, or -1.
int vx_era_find(VxLocale *l, int day, int month, int year) {
  if (!l->era_records) return -1;
  for (int i = 0; i < l->era_count; ++i)
    if (vx_era_holds(&l->era_records[i], day, month, year)) return i;
  return -1;
}
