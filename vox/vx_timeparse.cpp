// vx_timeparse: the strptime engine, the completion of parsed fields and the name lists.
#include <string.h>

#include "vox/vx.h"
#include "vox/vx_char.h"
#include "vox/vx_locale.h"
#include "vox/vx_number.h"
#include "vox/vx_setup.h"
#include "vox/vx_time.h"

namespace {

// These index the arrays of State. Months, month names, weekdays and days of the year are kept
// from 0, the day of the month from 1; kFields is the array size, so it must stay last.
enum Field {
  kFraction, kSecond, kMinute, kHour12, kAmPm, kHour24, kMday, kWday, kYday, kMonth, kMonName,
  kEra, kEraYear, kCentury, kYear2, kYear4, kFields
};
// The year and hour kinds remember which sort of conversion was read last, as that decides between
// fields that could contradict each other. 0, the value after clearing, means none was read.
enum { kYearFull = 1, kYearTwo = 2, kYearEra = 3 };
enum { kHourDay = 1, kHourHalf = 2 };
// kMaxDepth bounds formats nested within formats. kLocal is the number of wide characters
// vx_strptime holds on the stack before it turns to the heap.
enum { kMaxDepth = 8, kLocal = 128 };

// Raw results of a parse, kept apart from the time record because fields depend on each other: %p
// may come before %I, or the day after the year. Nothing is combined until the whole format has
// matched. It is plain data, so a copy serves as a trial run in vx_parse_era.
struct State {
  int v[kFields];
  bool seen[kFields];
  int year_kind, hour_kind;
};

// A month number and a month name displace each other, so whichever the text gave last is the one
// that counts when the fields are completed.
void set(State &s, Field f, int v) {
  s.v[f] = v;
  s.seen[f] = true;
  if (f == kMonth) s.seen[kMonName] = false;
  if (f == kMonName) s.seen[kMonth] = false;
}

const uint32_t kFmtD[] = {'%', 'm', '/', '%', 'd', '/', '%', 'y', 0};
const uint32_t kFmtR[] = {'%', 'H', ':', '%', 'M', 0};
const uint32_t kFmtT[] = {'%', 'H', ':', '%', 'M', ':', '%', 'S', 0};

// What stays the same throughout one parse, except depth, which counts the sub calls now open.
struct Parser {
  VxLocale *l;
  char letter;
  int depth;
};

// The test for 0 comes first so that the terminator is not taken for space; the loops over text
// and format rely on this to stop at the end.
bool is_space(VxLocale *l, uint32_t c) { return c && vx_iswctype(l, c, VX_CLASS_SPACE); }
bool is_blank(VxLocale *l, uint32_t c) {
  return c && (vx_iswctype(l, c, VX_CLASS_BLANK) || c == ' ');
}

// May return its argument unmoved, so space before a field is optional wherever this is called.
const uint32_t *skip_space(VxLocale *l, const uint32_t *t) {
  while (is_space(l, *t)) ++t;
  return t;
}

const uint32_t *vx_wcsptime_core(Parser &p, const uint32_t *text, const uint32_t *format, State &s);

// A decimal number of at most width characters (-1 unlimited) and at least precision digits,
// within lo..hi: the position after it, or NULL with missing (no number) or range.
const uint32_t *number(Parser &p, const uint32_t *t, const VxDirective &d, long lo, long hi,
                       int missing, int range, long *out) {
  // Leading space is skipped before the scan and does not count against the width.
  t = skip_space(p.l, t);
  unsigned long v;
  int digits;
  int precision = d.precision < 0 ? 1 : d.precision;
  if (vx_scan_digits(&t, 10, d.width, precision, &v, &digits) != 0)
    return vx_set_error(p.l, missing), nullptr;
  // A number that was read but falls outside the limits gives a different code from no number at
  // all: for %H, 24 gives VX_EHOUR and a letter gives VX_ENOHOUR.
  if ((long)v < lo || (long)v > hi) return vx_set_error(p.l, range), nullptr;
  *out = (long)v;
  return t;
}

// A number in the alternative digits.
const uint32_t *vx_parse_alt_number(Parser &p, const uint32_t *t, const VxDirective &d, long lo,
                                    long hi, int missing, int range, long *out) {
  // The count of alternative digits is the base, so a list of ten reads the symbols for 2 and 5 as
  // 0 * 10 + 2 = 2, then 2 * 10 + 5 = 25. The caller has to make sure that such a list exists;
  // directive does so by dropping the O modifier otherwise.
  VxLocale *l = p.l;
  int base = l->alt_digit_count;
  t = skip_space(l, t);
  long v = 0;
  int n = 0;
  // The width counts symbols, not characters, as one symbol may be several characters long. A
  // match of no length ends the loop, which would otherwise not advance.
  while (d.width < 0 || n < d.width) {
    int length, value;
    if (vx_trie_match(l, VX_TRIE_ALT_DIGITS, t, &length, &value) != 0 || length <= 0) break;
    // From 100000000 on the value stops growing while further symbols are still consumed, so a
    // long run ends in the range error.
    if (v < 100000000) v = v * base + value;
    t += length;
    ++n;
  }
  int precision = d.precision < 0 ? 1 : d.precision;
  if (n == 0 || n < precision) return vx_set_error(l, missing), nullptr;
  if (v < lo || v > hi) return vx_set_error(l, range), nullptr;
  *out = v;
  return t;
}

// Fraction digits: the first six make the microseconds, fewer are scaled up.
const uint32_t *fraction(Parser &p, const uint32_t *t, int width, int precision, State &s) {
  // No space is skipped here: the digits must start at t. "5" gives v = 5 and is scaled by five
  // tens to 500000 microseconds; "1234567" gives 123456, the seventh digit being read but dropped.
  int n = 0;
  long v = 0;
  while ((width < 0 || n < width) && *t >= '0' && *t <= '9') {
    if (n < 6) v = v * 10 + (long)(*t - '0');
    ++t, ++n;
  }
  if (n == 0 || n < precision) return vx_set_error(p.l, VX_EFRACDIGITS), nullptr;
  for (int k = n; k < 6; ++k) v *= 10;
  set(s, kFraction, (int)(v % 1000000));
  return t;
}

// Runs a nested format over the text with the same State, so its fields count as if written in the
// outer format. A missing format reads nothing and succeeds. The depth limit ends a locale format
// that contains itself, such as a date and time format holding %c, and the count is restored on
// failure too, which the era trials need.
const uint32_t *sub(Parser &p, const uint32_t *t, const uint32_t *format, State &s) {
  if (!format) return t;
  if (p.depth >= kMaxDepth) return vx_set_error(p.l, VX_ECONV), nullptr;
  ++p.depth;
  const uint32_t *r = vx_wcsptime_core(p, t, format, s);
  --p.depth;
  return r;
}

// Full names are tried before abbreviations; the other way round, "Monday" could match as "Mon"
// and leave "day" in the text. An abbr of -1 means there is no second list. The value is the
// matched entry's, stored by the callers as the field.
const uint32_t *name(Parser &p, const uint32_t *t, int full, int abbr, int code, int *value) {
  int length;
  t = skip_space(p.l, t);
  if (vx_trie_match(p.l, full, t, &length, value) == 0 && length > 0) return t + length;
  if (abbr >= 0 && vx_trie_match(p.l, abbr, t, &length, value) == 0 && length > 0)
    return t + length;
  return vx_set_error(p.l, code), nullptr;
}

const uint32_t *vx_parse_era(Parser &p, const uint32_t *t, uint32_t c, const VxDirective &d,
                             State &s) {
  VxLocale *l = p.l;
  // Set before the switch so that a nested format may override it: a %Y inside the locale's era
  // date format leaves kYearFull. If no era turns up at all, vx_parse_year falls back on the other
  // year fields.
  s.year_kind = kYearEra;
  long v;
  switch (c) {
    case 'C':
    case 'g': {
      int value;
      t = name(p, t, VX_TRIE_ERA, VX_TRIE_SECOND_ERA, VX_ENOERANAME, &value);
      if (t) set(s, kEra, value);
      return t;
    }
    case 'X': return sub(p, t, l->wide.era_formats[1], s);
    case 'c': return sub(p, t, l->wide.era_formats[2], s);
    case 'x': return sub(p, t, l->wide.era_formats[0], s);
    case 'Y':
      for (int i = 0; i < l->era_count; ++i) {
        // The eras are tried in list order on a copy, so a format that fails halfway leaves no
        // stray fields in s. The first era whose format reads is then run again on s itself. The
        // error word is put back after each trial, since a failed trial is not a failure of the
        // parse.
        State scratch = s;
        int saved = l->error;
        if (sub(p, t, l->era_records[i].wide_format, scratch)) {
          l->error = saved;
          const uint32_t *r = sub(p, t, l->era_records[i].wide_format, s);
          // The nested conversions may have changed the year kind, so it is set again after them.
          if (r) s.year_kind = kYearEra;
          return r;
        }
        l->error = saved;
      }
      return vx_set_error(l, VX_ENOERANAME), nullptr;
    case 'y':
      t = number(p, t, d, 0, 99999, VX_ENOYEAR, VX_ERANGE, &v);
      if (t) set(s, kEraYear, (int)v), s.year_kind = kYearEra;
      return t;
    default: return vx_set_error(l, VX_ECONV), nullptr;
  }
}

const uint32_t *vx_parse_alt(Parser &p, const uint32_t *t, uint32_t c, const VxDirective &d,
                             State &s) {
  VxLocale *l = p.l;
  long v;
  switch (c) {
    case 'H':
      if ((t = vx_parse_alt_number(p, t, d, 0, 23, VX_ENOHOUR, VX_EHOUR, &v)))
        set(s, kHour24, (int)v), s.hour_kind = kHourDay;
      return t;
    case 'I':
      if ((t = vx_parse_alt_number(p, t, d, 1, 12, VX_ENOHOUR, VX_EHOUR, &v)))
        set(s, kHour12, (int)v), s.hour_kind = kHourHalf;
      return t;
    case 'M':
      if ((t = vx_parse_alt_number(p, t, d, 0, 59, VX_ENOMINUTE, VX_EMINUTE, &v)))
        set(s, kMinute, (int)v);
      return t;
    case 'S':
      if ((t = vx_parse_alt_number(p, t, d, 0, 61, VX_ENOSECOND, VX_ESECOND, &v)))
        set(s, kSecond, (int)v);
      return t;
    case 'd':
    case 'e':
      if ((t = vx_parse_alt_number(p, t, d, 1, 31, VX_ENODAY, VX_EDAY, &v))) set(s, kMday, (int)v);
      return t;
    case 'm':
      if ((t = vx_parse_alt_number(p, t, d, 1, l->mon_count, VX_ENOMONTH, VX_EMONTH, &v)))
        set(s, kMonth, (int)v - 1);
      return t;
    case 'w':
      if ((t = vx_parse_alt_number(p, t, d, 0, 6, VX_ENOWEEKDAY, VX_EWEEKDAY, &v)))
        set(s, kWday, (int)v);
      return t;
    case 'y':
      if ((t = vx_parse_alt_number(p, t, d, 0, 99999, VX_ENOYEAR, VX_ERANGE, &v)))
        set(s, kEraYear, (int)v), s.year_kind = kYearEra;
      return t;
    default: return vx_set_error(l, VX_ECONV), nullptr;
  }
}

// Reads one conversion after its percent sign and moves *fp past it, so that the core loop goes on
// with the rest of the format. Results go into s; the return is the new text position, or NULL.
const uint32_t *directive(Parser &p, const uint32_t *t, const uint32_t **fp, State &s) {
  VxLocale *l = p.l;
  const uint32_t *f = *fp;
  VxDirective d;
  if (vx_parse_directive(l, &f, &d, nullptr)) return nullptr;
  uint32_t modifier = 0;
  if (*f == 'E' || *f == 'O') {
    modifier = *f++;
    // Without eras or alternative digits the modifier is ignored, so %Ey reads as plain %y and %Od
    // as %d. The two alternative parsers can therefore count on their tables being there.
    if (modifier == 'E' && !(l->era_records && l->era_count > 0)) modifier = 0;
    if (modifier == 'O' && !(l->alt_digit_count > 1 && l->wide.alt_digits)) modifier = 0;
  }
  uint32_t c = *f;
  if (!c) return vx_set_error(l, VX_EFORMATEND), nullptr;
  *fp = ++f;
  if (modifier == 'E') return vx_parse_era(p, t, c, d, s);
  if (modifier == 'O') return vx_parse_alt(p, t, c, d, s);
  long v;
  int value;
  switch (c) {
    case '%':
      t = skip_space(l, t);
      if (*t != '%') return vx_set_error(l, VX_ECONV), nullptr;
      return t + 1;
    case 'a':
    case 'A':
      if ((t = name(p, t, VX_TRIE_DAY, VX_TRIE_ABDAY, VX_ENOWEEKDAY, &value))) set(s, kWday, value);
      return t;
    case 'b':
    case 'B':
    case 'h':
      if ((t = name(p, t, VX_TRIE_MON, VX_TRIE_ABMON, VX_ENOMONNAME, &value)))
        set(s, kMonName, value);
      return t;
    case 'C':
    case 'g':
      if ((t = number(p, t, d, 0, 99, VX_ENOYEAR, VX_EYEAR, &v)))
        set(s, kCentury, (int)v), s.year_kind = kYearTwo;
      return t;
    case 'c': return sub(p, t, l->wide.d_t_fmt, s);
    case 'x': return sub(p, t, l->wide.d_fmt, s);
    case 'X': return sub(p, t, l->wide.t_fmt, s);
    case 'D': return sub(p, t, kFmtD, s);
    case 'R': return sub(p, t, kFmtR, s);
    case 'T': return sub(p, t, kFmtT, s);
    case 'r': {
      const uint32_t *r = sub(p, t, l->wide.t_fmt_ampm, s);
      if (!r) vx_set_error(l, VX_ECONV);
      return r;
    }
    case 'd':
    case 'e':
      if ((t = number(p, t, d, 1, 31, VX_ENODAY, VX_EDAY, &v))) set(s, kMday, (int)v);
      return t;
    case 'F': {
      int width = d.width, precision = d.precision < 0 ? 1 : d.precision;
      // A digit after F fixes the number of digits: with no width, %F3 has precision and width 3,
      // so "123456" yields 123000 microseconds and leaves "456" unread. A larger width given
      // before the F is kept.
      if (*f >= '0' && *f <= '9') {
        if (*f > '5') return vx_set_error(l, VX_ECONV), nullptr;
        precision = (int)(*f - '0');
        if (width < precision) width = precision;
        *fp = ++f;
      }
      return fraction(p, t, width, precision, s);
    }
    case 'i': {
      uint32_t k = *f;
      if (k == 'F') {
        ++f;
        int width = d.width, precision = d.precision < 0 ? 1 : d.precision;
        if (*f >= '0' && *f <= '9') {
          if (*f > '5') return vx_set_error(l, VX_ECONV), nullptr;
          precision = (int)(*f - '0');
          if (width < precision) width = precision;
          ++f;
        }
        *fp = f;
        // The point must stand right here, as no space is skipped, and it is passed over before
        // the digits are read.
        if (*t != '.') return vx_set_error(l, VX_ENOPOINT), nullptr;
        return fraction(p, t + 1, width, precision, s);
      }
      if (k == 'Y' || k == 'y') {
        *fp = f + 1;
        t = skip_space(l, t);
        // The number of digits decides the kind of year: "1998" or "998" is stored as a full year,
        // "98" as a two-digit year that still needs a century.
        int n = 0;
        long y = 0;
        while (n < 4 && *t >= '0' && *t <= '9') y = y * 10 + (long)(*t++ - '0'), ++n;
        if (n == 0) return vx_set_error(l, VX_ENOYEAR), nullptr;
        if (n >= 3)
          set(s, kYear4, (int)y), s.year_kind = kYearFull;
        else
          set(s, kYear2, (int)y), s.year_kind = kYearTwo;
        return t;
      }
      return vx_set_error(l, VX_ECONV), nullptr;
    }
    case 'H':
      if ((t = number(p, t, d, 0, 23, VX_ENOHOUR, VX_EHOUR, &v)))
        set(s, kHour24, (int)v), s.hour_kind = kHourDay;
      return t;
    case 'I':
      if ((t = number(p, t, d, 1, 12, VX_ENOHOUR, VX_EHOUR, &v)))
        set(s, kHour12, (int)v), s.hour_kind = kHourHalf;
      return t;
    case 'j':
      // Written from 1 but kept from 0, so 366 becomes 365.
      if ((t = number(p, t, d, 1, 366, VX_EYDAY, VX_EYDAY, &v))) set(s, kYday, (int)v - 1);
      return t;
    case 'm':
      if ((t = number(p, t, d, 1, l->mon_count > 0 ? l->mon_count : 12, VX_ENOMONTH, VX_EMONTH,
                      &v)))
        set(s, kMonth, (int)v - 1);
      return t;
    case 'M':
      if ((t = number(p, t, d, 0, 59, VX_ENOMINUTE, VX_EMINUTE, &v))) set(s, kMinute, (int)v);
      return t;
    case 'n':
    case 't':
      // Needs at least one space character, unlike a blank in the format, which also matches
      // nothing. At the end of the text it fails.
      if (!is_space(l, *t)) return vx_set_error(l, VX_ENOMATCH), nullptr;
      return skip_space(l, t);
    case 'p': {
      if (!(t = name(p, t, VX_TRIE_AMPM, -1, VX_ENOMATCH, &value))) return nullptr;
      if (value < 0 || value > 1) return vx_set_error(l, VX_ERANGE), nullptr;
      set(s, kAmPm, value);
      // Makes the hour a 12-hour one even when %p comes before %I; vx_parse_hour joins the two
      // later.
      s.hour_kind = kHourHalf;
      return t;
    }
    case 'S':
      if ((t = number(p, t, d, 0, 61, VX_ENOSECOND, VX_ESECOND, &v))) set(s, kSecond, (int)v);
      return t;
    case 'u':
      // Here Sunday is 7 and is stored as 0; 1 to 6 stay as they are.
      if ((t = number(p, t, d, 1, 7, VX_ENOWEEKDAY, VX_EWEEKDAY, &v))) set(s, kWday, (int)v % 7);
      return t;
    case 'w':
      if ((t = number(p, t, d, 0, 6, VX_ENOWEEKDAY, VX_ERANGE, &v))) set(s, kWday, (int)v);
      return t;
    case 'y':
      if ((t = number(p, t, d, 0, 99, VX_ENOYEAR, VX_ERANGE, &v)))
        set(s, kYear2, (int)v), s.year_kind = kYearTwo;
      return t;
    case 'Y':
      if ((t = number(p, t, d, 0, 9999, VX_ENOYEAR, VX_ERANGE, &v)))
        set(s, kYear4, (int)v), s.year_kind = kYearFull;
      return t;
    default: return vx_set_error(l, VX_ECONV), nullptr;
  }
}

// Walks format and text together until the format ends. Text left over is not an error: the caller
// gets the position where reading stopped. The fields go into s, and s may be partly filled when
// NULL is returned.
const uint32_t *vx_wcsptime_core(Parser &p, const uint32_t *t, const uint32_t *f, State &s) {
  VxLocale *l = p.l;
  if (!f) return vx_set_error(l, VX_EFORMATEND), nullptr;
  while (*f) {
    if (*f == '%') {
      ++f;
      if (!(t = directive(p, t, &f, s))) return nullptr;
    } else if (is_blank(l, *f)) {
      while (is_blank(l, *f)) ++f;
      // A run of blanks in the format matches any amount of space in the text, including none.
      t = skip_space(l, t);
    } else {
      // Space before a literal is skipped as well, so "12 :30" is read by %H:%M.
      t = skip_space(l, t);
      if (*t != *f) return vx_set_error(l, VX_ENOMATCH), nullptr;
      ++t, ++f;
    }
  }
  return t;
}

// The hour: a 12-hour value with am/pm, a 12-hour value alone or a 24-hour value alone.
void vx_parse_hour(const State &s, VxTimeWork *w) {
  // The last hour conversion read chose the kind. With am as 0 and pm as 1, 12 am gives 12 % 12 +
  // 0 = 0, 12 pm gives 0 + 12 = 12 and 3 pm gives 3 + 12 = 15. If no hour was read, the one
  // already in w stays.
  if (s.hour_kind == kHourHalf) {
    if (s.seen[kHour12] && s.seen[kAmPm])
      w->hour = s.v[kHour12] % 12 + 12 * s.v[kAmPm];
    else if (s.seen[kHour12])
      w->hour = s.v[kHour12];
    else if (s.seen[kHour24])
      w->hour = s.v[kHour24];
  } else if (s.hour_kind == kHourDay && s.seen[kHour24]) {
    w->hour = s.v[kHour24];
  }
}

// The month: in a Gregorian locale a name or a number alone sets both; other calendars take
// them as seen (-1 when not), and their conversion works from whichever is known.
void vx_parse_month(VxLocale *l, const State &s, VxTimeWork *w) {
  bool gregorian = l->calendar == VX_CAL_GREGORIAN || l->calendar == 0;
  if (gregorian) {
    if (s.seen[kMonth] && s.seen[kMonName]) {
      w->month = s.v[kMonth], w->mon_name = s.v[kMonName];
    } else if (s.seen[kMonName]) {
      w->month = w->mon_name = s.v[kMonName];
    } else if (s.seen[kMonth]) {
      w->month = w->mon_name = s.v[kMonth];
    }
  } else {
    // The -1 marks the form that was not read, instead of leaving the month from the caller's
    // record, which would look like a parsed one.
    w->month = s.seen[kMonth] ? s.v[kMonth] : -1;
    w->mon_name = s.seen[kMonName] ? s.v[kMonName] : -1;
  }
}

// The year by the year kind, two-digit years completed by the century rule letter; 0 or -1.
int vx_parse_year(VxLocale *l, const State &s, char letter, VxTimeWork *w) {
  // A month or day that was not read counts as 1 when the century or era is worked out. month1
  // runs from 1, while the stored fields run from 0.
  bool month_seen = s.seen[kMonth] || s.seen[kMonName];
  int month1 = month_seen ? (s.seen[kMonth] ? s.v[kMonth] : s.v[kMonName]) + 1 : 1;
  int day = s.seen[kMday] ? s.v[kMday] : 1;
  auto two_digit = [&]() -> int {
    // The working year counts from 1900: century 19 with year 98 gives 1998 - 1900 = 98. A century
    // alone means its first year, so 20 gives 100. Without a century, vx_year_century picks one
    // from the date and the rule letter. If no year was read, w->year is left as it was.
    if (s.seen[kCentury] && s.seen[kYear2]) {
      w->year = s.v[kCentury] * 100 + s.v[kYear2] - 1900;
    } else if (s.seen[kYear2]) {
      int c = vx_year_century(l, month1, day, s.v[kYear2], letter);
      if (c < 0) return -1;
      w->year = c * 100 + s.v[kYear2] - 1900;
    } else if (s.seen[kCentury] && !s.seen[kYear4]) {
      w->year = s.v[kCentury] * 100 - 1900;
    } else if (s.seen[kYear4]) {
      w->year = s.v[kYear4] - 1900;
    }
    return 0;
  };
  int kind = s.year_kind;
  if (kind == kYearEra) {
    // An era can be turned into a year only with a full month and day, since an era may start or
    // end within a year. An era without a year number is taken as its year 1.
    if (s.seen[kEra] && month_seen && s.seen[kMday]) {
      int y = vx_era_to_year(l, s.v[kEra], s.seen[kEraYear] ? s.v[kEraYear] : 1, month1, day);
      // -1 can also be a real year, so the error word is checked too before the result counts as a
      // failure.
      if (y == -1 && l->error == VX_ENOERANAME) return -1;
      w->year = y - 1900;
      return 0;
    }
    // Too little is known for an era, so the other year fields decide, a four-digit year before a
    // two-digit one.
    kind = 0;
  }
  if (kind == kYearFull) {
    w->year = s.v[kYear4] - 1900;
  } else if (kind == kYearTwo) {
    return two_digit();
  } else if (s.seen[kYear4]) {
    w->year = s.v[kYear4] - 1900;
  } else {
    return two_digit();
  }
  return 0;
}

// The parsed fields into the working record.
int vx_parse_complete(VxLocale *l, const State &s, char letter, VxTimeWork *w) {
  // Fields that were not read keep what w already holds, which vx_wcsptime has filled from the
  // caller's record.
  if (s.seen[kFraction]) w->fraction = s.v[kFraction];
  if (s.seen[kSecond]) w->second = s.v[kSecond];
  if (s.seen[kMinute]) w->minute = s.v[kMinute];
  if (s.seen[kYday]) w->yday = s.v[kYday];
  if (s.seen[kMday]) w->day = s.v[kMday];
  if (s.seen[kWday]) w->weekday = s.v[kWday];
  vx_parse_hour(s, w);
  vx_parse_month(l, s, w);
  return vx_parse_year(l, s, letter, w);
}

}  // namespace

int vx_era_to_year(VxLocale *l, int i, int y, int month, int day) {
  if (!l->era_records || i < 0 || i >= l->era_count) return vx_set_error(l, VX_ENOERANAME), -1;
  const VxEra &first = l->era_records[i];
  // One era name may be spread over several records, so the search starts at i and goes back
  // through earlier records of the same name. Record i itself is tried even if it has no name.
  for (int k = i; k >= 0; --k) {
    const VxEra &e = l->era_records[k];
    if (k != i && (!e.name || !first.name || strcmp(e.name, first.name) != 0)) continue;
    int dir = e.direction;
    // Counts from the record's first year number in its direction: y 5 with offset 1, start_year
    // 1989 and direction 1 gives 4 + 1989 = 1993.
    int d = (y - e.offset) * dir + e.start_year;
    if (month * dir < e.start_month * dir ||
        (month == e.start_month && day * dir < e.start_day * dir))
      d += dir;
    // The candidate year counts only if the whole date lies within this record's span; otherwise
    // an earlier record may still fit.
    if (vx_era_holds(&e, day, month, d)) return d;
  }
  return vx_set_error(l, VX_ENOERANAME), -1;
}

const uint32_t *vx_wcsptime(VxLocale *l, const uint32_t *text, const uint32_t *format,
                            VxTimeRecord *tm, char century) {
  if (!text || !tm) return vx_set_error(l, VX_ENULL), nullptr;
  State s;
  // Clears the seen flags and both kinds, so nothing counts as read yet. A missing format is
  // caught by the core, with VX_EFORMATEND.
  memset(&s, 0, sizeof s);
  Parser p{l, century, 0};
  const uint32_t *end = vx_wcsptime_core(p, text, format, s);
  if (!end) return nullptr;
  VxTimeWork w, g;
  // The work starts from the caller's record, so fields the format does not mention survive. The
  // parsed fields are then laid over it in the locale's calendar, and the result is converted to
  // Gregorian. tm is written last, after every step that can fail.
  vx_tm_to_internal(tm, &w, tm->mon);
  if (vx_parse_complete(l, s, century, &w) != 0) return nullptr;
  memset(&g, 0, sizeof g);
  if (vx_cal_to_gregorian(l, &w, &g) != 0) return nullptr;
  vx_tm_from_internal(&g, tm);
  return end;
}

const char *vx_strptime(VxLocale *l, const char *text, const char *format, VxTimeRecord *tm,
                        char century) {
  if (!text || !format) return vx_set_error(l, format ? VX_ENULL : VX_EFORMATEND), nullptr;
  uint32_t tl[kLocal], fl[kLocal];
  uint32_t *wt = tl, *wf = fl;
  int n = vx_mbstowcs(l, tl, text, kLocal);
  if (n < 0) return nullptr;
  // A full buffer has no room for the terminator and may have cut the text short, so the whole
  // text is converted again into a heap block.
  if (n >= kLocal) {
    if (!(wt = vx_mbstowcs_dup(l, text))) return vx_set_error(l, VX_ENOMEM), nullptr;
  } else {
    tl[n] = 0;
  }
  n = vx_mbstowcs(l, fl, format, kLocal);
  // A negative count enters neither branch; the test before the parse then skips it, and the
  // text's block is still freed below.
  if (n >= kLocal) {
    wf = vx_mbstowcs_dup(l, format);
  } else if (n >= 0) {
    fl[n] = 0;
  }
  const char *result = nullptr;
  if (n >= 0 && wf) {
    const uint32_t *end = vx_wcsptime(l, wt, wf, tm, century);
    if (end) {
      result = text;
      // end is a position in the wide text, so its distance is in characters, not bytes. Stepping
      // over as many multibyte characters in the original finds the matching byte position.
      for (long k = end - wt; k > 0 && result; --k) result = vx_mbsnext(l, result);
    }
  } else if (n >= 0) {
    vx_set_error(l, VX_ENOMEM);
  }
  // The stack buffers must not be freed, so only a pointer that has moved away from them is.
  if (wt != tl) vx_free(wt);
  if (wf && wf != fl) vx_free(wf);
  return result;
}

int vx_time_names(VxLocale *l, int kind, char ***list, int *count) {
  *list = nullptr;
  *count = 0;
  const char *ampm[2] = {l->am_str, l->pm_str};
  const char *const *names = nullptr;
  int n = 0;
  bool era = false;
  switch (kind) {
    // A missing first name means the locale has no such list, which is then reported as empty.
    case 1: names = l->day, n = l->day[0] ? 7 : 0; break;
    case 2: names = l->abday, n = l->abday[0] ? 7 : 0; break;
    case 3: names = l->mon, n = l->mon_count; break;
    case 4: names = l->abmon, n = l->abmon_count; break;
    case 5:
    case 6: era = true, n = l->era_records ? l->era_count : 0; break;
    case 7: names = l->alt_digits, n = l->alt_digit_count; break;
    case 8: names = ampm, n = 2; break;
    default: return -1;
  }
  // The era kinds take their names from the records in the loop below, so for them names stays
  // NULL and must not be tested.
  if (n <= 0 || (!era && !names)) return -1;
  char **out = (char **)vx_malloc(sizeof(char *) * (size_t)n);
  if (!out) return vx_set_error(l, VX_ENOMEM), -1;
  for (int i = 0; i < n; ++i) {
    const char *t = era ? (kind == 5 ? l->era_records[i].name : l->era_records[i].second_name)
                        : names[i];
    // A missing name becomes an empty string, so each position in the result still matches its
    // weekday, month or era.
    out[i] = vx_strdup(t ? t : "");
    if (!out[i]) {
      // Entries before i are the ones already copied; they are released with the block, so a
      // failure leaves *list NULL and *count 0.
      for (int k = 0; k < i; ++k) vx_free(out[k]);
      vx_free(out);
      return vx_set_error(l, VX_ENOMEM), -1;
    }
  }
  *list = out;
  *count = n;
  return 0;
}
