// client_locale: the client data types' table of locale entry points and its fall-back (see
// client_locale.h).
#include "sqltypes/client_locale.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "oslib/env.h"
#include "oslib/nls_host.h"
#include "sqltypes/date_value.h"

namespace {

// Value-initialised, so each entry is null. A call that finds its entry null runs the built-in
// code, and this object's address also marks the state in which no table is installed.
const ClientLocaleHooks kFallback = {};
const ClientLocaleHooks *g_hooks = &kFallback;

// Cuts text to size - 1 bytes and ends it with a NUL. The size must be at least 1, since 0 would
// wrap in the subtraction. With size 8, a ten-byte text keeps its first seven bytes.
void copy_bounded(char *out, size_t size, const char *text) {
  size_t n = strlen(text);
  if (n >= size) n = size - 1;
  memcpy(out, text, n);
  out[n] = '\0';
}

// Whether the installed table answers now (else its calls take the fall-back).
bool answers() { return !g_hooks->available || g_hooks->available(); }

}  // namespace

// Keeps the pointer, not a copy, so the table must outlive its installation. Null goes back to the
// fall-back. The result is the previous table, or null for the fall-back, so passing it back in
// restores the earlier state.
const ClientLocaleHooks *client_locale_install(const ClientLocaleHooks *hooks) {
  const ClientLocaleHooks *old = g_hooks;
  g_hooks = hooks ? hooks : &kFallback;
  return old == &kFallback ? nullptr : old;
}

// Returns 0 at once while no table is installed, so a caller that wants the locale library started
// has to install the table first.
int client_locale_start(void) {
  // Without the locale library the data types run on the fall-back; only a locale library
  // that is there and fails to start is an error.
  if (g_hooks == &kFallback) return 0;
  return nls_host_ensure();
}

// Both buffers must hold at least 8 bytes. They are emptied before the table's call, so an entry
// that writes nothing leaves empty strings, and byte 7 is set to NUL afterwards to bound whatever
// was written.
void client_locale_numeric(char *decimal_point, char *thousands_sep) {
  if (g_hooks->numeric && answers()) {
    decimal_point[0] = thousands_sep[0] = '\0';
    g_hooks->numeric(decimal_point, thousands_sep);
    decimal_point[7] = thousands_sep[7] = '\0';
    return;
  }
  copy_bounded(decimal_point, 8, ".");
  copy_bounded(thousands_sep, 8, "");
}

// The record is cleared before either path, so fields the table does not set read as zero or
// empty.
void client_locale_lconv(ClientLconv *out) {
  memset(out, 0, sizeof *out);
  if (g_hooks->lconv && answers()) {
    g_hooks->lconv(out);
    return;
  }
  // The "C" locale: no currency symbol, no separators beyond the point, every small number
  // "not given".
  copy_bounded(out->decimal_point, sizeof out->decimal_point, ".");
  // 127 is CHAR_MAX where char is signed, the value C's lconv uses for a number the locale does
  // not give. Zero would be taken as a real setting.
  for (int &v : out->small) v = 127;
}

// ---- The fall-back formatter and parser: the "C" locale's English names, no eras, no
// alternative digits, the Gregorian calendar.

namespace {

const char *const kMonths[12] = {"January", "February", "March",     "April",
                                 "May",     "June",     "July",      "August",
                                 "September", "October", "November", "December"};
const char *const kDays[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                              "Thursday", "Friday", "Saturday"};

// Locale error codes of the formatter and parser.
enum {
  // These codes go back to callers through the error argument of the formatter and as the return
  // value of the parser, so the numbers must stay fixed. 0 is left for success.
  LE_NO_ROOM = 14, LE_NULL_FORMAT = 15, LE_BAD_LETTER = 22, LE_FRACTION = 23,
  LE_SECOND = 24, LE_MINUTE = 25, LE_HOUR = 26, LE_DAY = 27, LE_WEEKDAY = 28,
  LE_YDAY = 29, LE_MONTH = 30, LE_YEAR = 31, LE_NO_MATCH = 33, LE_PARSE_DAY = 37,
  LE_PARSE_MONTH = 40, LE_PARSE_YEAR = 41
};

struct Directive {
  int flags = 0;  // 2 left, 16 zero pad
  int width = 0;
  // -1 means no precision was written, which differs from an explicit 0: only the former lets a
  // number take its directive's default digit count.
  int precision = -1;
  char modifier = 0;
  char letter = 0;
};

// Reads a directive after '%'; the position after it.
const char *read_directive(const char *p, Directive *d) {
  while (*p >= '0' && *p <= '9' && p[1] == '$') p += 2;  // a position, ignored
  // A '0' ends the flags, so the digits after it are the width: "%05d" gives zero padding and
  // width 5. After '-' a '0' is no longer a flag and is simply read as the first width digit.
  for (;; ++p) {
    if (*p == '-') d->flags |= 2;
    else if (*p == '0' && !(d->flags & 2)) { d->flags |= 16; ++p; break; }
    else if (*p == ' ' || *p == '#' || *p == '\'' || *p == '+') continue;
    else break;
  }
  while (*p >= '0' && *p <= '9') d->width = d->width * 10 + (*p++ - '0');
  if (*p == '.') {
    ++p;
    d->precision = 0;
    while (*p >= '0' && *p <= '9') d->precision = d->precision * 10 + (*p++ - '0');
  }
  // The modifier is consumed but nothing here acts on it, so "%Ey" gives the same result as "%y".
  // That fits a locale without eras or alternative digits.
  if (*p == 'E' || *p == 'O') d->modifier = *p++;
  // At the end of the format the letter becomes 0 and the position stays on the NUL, so a lone '%'
  // ends in the callers' default case instead of running past the string.
  d->letter = *p ? *p++ : 0;
  return p;
}

struct Out {
  char *buf;
  size_t size;
  size_t n = 0;
  bool full = false;
  // Holds back one byte for the NUL: a buffer of 4 takes three characters, and the fourth sets
  // full. Callers go on putting and check full once at the end.
  void put(char c) {
    if (n + 1 < size) buf[n++] = c;
    else full = true;
  }
  // For numbers precision is the least digit count, filled with leading zeros; for names it is the
  // greatest length. Width is applied after that. The number 7 with default precision 2 and width
  // 4 becomes "07", then two blanks and "07".
  void pad_text(const char *text, const Directive &d, int default_precision, bool number) {
    char tmp[64];
    const char *t = text;
    if (number) {
      int prec = d.precision >= 0 ? d.precision : default_precision;
      size_t len = strlen(text);
      // The cap keeps the padded number inside tmp: at 40 digits it needs 41 bytes with its NUL,
      // out of 64.
      if (prec > 40) prec = 40;
      if ((int)len < prec) {
        size_t zeros = prec - len;
        memset(tmp, '0', zeros);
        memcpy(tmp + zeros, text, len + 1);
        t = tmp;
      }
    } else if (d.precision > 0 && strlen(text) > (size_t)d.precision) {
      memcpy(tmp, text, d.precision);
      tmp[d.precision] = '\0';
      t = tmp;
    }
    int len = (int)strlen(t);
    char pad = (d.flags & 16) ? '0' : ' ';
    if (!(d.flags & 2))
      for (int i = len; i < d.width; ++i) put(pad);
    for (const char *c = t; *c; ++c) put(*c);
    if (d.flags & 2)
      for (int i = len; i < d.width; ++i) put(' ');
  }
  void number(long v, const Directive &d, int default_precision) {
    char text[24];
    snprintf(text, sizeof text, "%ld", v);
    pad_text(text, d, default_precision, true);
  }
};

// Returns the length written without the NUL, or 0 with a code in error. An empty result also
// returns 0, so callers must look at error to tell the two apart. On failure the buffer may hold a
// partial, unterminated text.
int format_fallback(char *buf, size_t size, const char *format, const DtTimeRecord *tm,
                    int *error) {
  if (!format) {
    *error = LE_NULL_FORMAT;
    return 0;
  }
  Out out{buf, size};
  for (const char *p = format; *p;) {
    if (*p != '%') {
      out.put(*p++);
      continue;
    }
    Directive d;
    // Leaves p after the directive letter, so the case for 'i' can still read its second letter
    // from p.
    p = read_directive(p + 1, &d);
    char letter = d.letter;
    // The record counts years from 1900, so 124 is 2024.
    int year = tm->year + 1900;
    switch (letter) {
      case '%': out.put('%'); break;
      case 'a': case 'A':
        if (tm->weekday < 0 || tm->weekday > 6) { *error = LE_WEEKDAY; return 0; }
        if (letter == 'a') {
          char abbr[4] = {kDays[tm->weekday][0], kDays[tm->weekday][1], kDays[tm->weekday][2], 0};
          out.pad_text(abbr, d, 0, false);
        } else {
          out.pad_text(kDays[tm->weekday], d, 0, false);
        }
        break;
      case 'b': case 'h': case 'B':
        if (tm->month < 0 || tm->month > 11) { *error = LE_MONTH; return 0; }
        if (letter == 'B') {
          out.pad_text(kMonths[tm->month], d, 0, false);
        } else {
          char abbr[4] = {kMonths[tm->month][0], kMonths[tm->month][1], kMonths[tm->month][2], 0};
          out.pad_text(abbr, d, 0, false);
        }
        break;
      case 'C': case 'g':
        if (year < 0 || year > 9999) { *error = LE_YEAR; return 0; }
        out.number(year / 100, d, 2);
        break;
      case 'd': case 'e':
        if (tm->day < 1 || tm->day > 99) { *error = LE_DAY; return 0; }
        // A one-digit day gets its blank here, and the width is lowered by one to make up for it.
        // Day 7 with "%5e" puts one blank, then pads "7" to width 4, five characters in all.
        if (letter == 'e' && tm->day < 10 && d.precision < 2) {
          out.put(' ');
          if (d.width > 0) --d.width;
          out.number(tm->day, d, 1);
        } else {
          out.number(tm->day, d, 2);
        }
        break;
      case 'm':
        if (tm->month < 0 || tm->month > 11) { *error = LE_MONTH; return 0; }
        out.number(tm->month + 1, d, 2);
        break;
      case 'y':
        // The remainder of a negative year is negative in C++, so 100 is added and the remainder
        // taken again: year -1 gives 99. This is why no range check is needed here.
        out.number(((year % 100) + 100) % 100, d, 2);
        break;
      case 'Y':
        if (year < 0 || year > 9999) { *error = LE_YEAR; return 0; }
        out.number(year, d, 4);
        break;
      case 'j':
        // The record counts days of the year from 0, so 365 is the last day of a leap year and
        // prints as 366.
        if (tm->yday < 0 || tm->yday > 365) { *error = LE_YDAY; return 0; }
        out.number(tm->yday + 1, d, 3);
        break;
      case 'H':
        if (tm->hour < 0 || tm->hour > 23) { *error = LE_HOUR; return 0; }
        out.number(tm->hour, d, 2);
        break;
      case 'M':
        if (tm->minute < 0 || tm->minute > 59) { *error = LE_MINUTE; return 0; }
        out.number(tm->minute, d, 2);
        break;
      case 'S':
        // Allows 60 and 61, the range that older C standards gave tm_sec for leap seconds.
        if (tm->second < 0 || tm->second > 61) { *error = LE_SECOND; return 0; }
        out.number(tm->second, d, 2);
        break;
      case 'n': out.put('\n'); break;
      case 't': out.put('\t'); break;
      case 'i': {
        char sub = *p ? *p++ : 0;
        if (sub == 'Y') {
          if (year < 0 || year > 9999) { *error = LE_YEAR; return 0; }
          out.number(year, d, 4);
        } else if (sub == 'y') {
          out.number(((year % 100) + 100) % 100, d, 2);
        } else {
          *error = LE_BAD_LETTER;
          return 0;
        }
        break;
      }
      default:
        *error = LE_BAD_LETTER;
        return 0;
    }
  }
  if (out.full || out.n + 1 > size) {
    *error = LE_NO_ROOM;
    return 0;
  }
  buf[out.n] = '\0';
  return (int)out.n;
}

int lower(int c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

// The month (1..12) whose full or abbreviated English name text begins with; 0 when none.
int english_month(const char *text, int *length) {
  // Full names are tried in a first pass over all months. If abbreviations came first, "March"
  // would match "Mar" and leave "ch" to break the rest of the parse.
  for (int full = 1; full >= 0; --full)
    for (int m = 0; m < 12; ++m) {
      size_t n = full ? strlen(kMonths[m]) : 3;
      size_t i = 0;
      while (i < n && text[i] && lower(text[i]) == lower(kMonths[m][i])) ++i;
      if (i == n) {
        *length = (int)n;
        return m + 1;
      }
    }
  return 0;
}

// Reads up to max digits; the number of digits read.
int read_digits(const char *&p, int max, int *value) {
  // The limit is what splits digits that run together: "01022024" read with "%m%d%iY" gives 01, 02
  // and 2024. No sign is accepted, and a result of 0 means p has not moved.
  int n = 0;
  *value = 0;
  while (n < max && *p >= '0' && *p <= '9') {
    *value = *value * 10 + (*p++ - '0');
    ++n;
  }
  return n;
}

// Returns 0 or a locale error code. Month, day and year are gathered in locals and stored after
// the loop, so a mismatch leaves those fields alone, while a weekday is stored as soon as it is
// matched. Fields the format does not name keep the caller's values.
int parse_fallback(const char *text, const char *format, DtTimeRecord *tm, char century) {
  const char *p = text;
  int full_year = -1, two_digit = -1, month = -1, day = -1;
  for (const char *f = format; *f;) {
    // A blank in the format matches any run of blanks and tabs in the text, including none. Other
    // literal characters must match exactly.
    if (*f == ' ') {
      while (*p == ' ' || *p == '\t') ++p;
      ++f;
      continue;
    }
    if (*f != '%') {
      if (*p != *f) return LE_NO_MATCH;
      ++p;
      ++f;
      continue;
    }
    Directive d;
    f = read_directive(f + 1, &d);
    int v = 0;
    while (*p == ' ') ++p;
    switch (d.letter) {
      case 'd': case 'e':
        if (!read_digits(p, 2, &v)) return LE_PARSE_DAY;
        if (v < 1 || v > 31) return LE_DAY;
        day = v;
        break;
      case 'm':
        if (!read_digits(p, 2, &v)) return LE_PARSE_MONTH;
        if (v < 1 || v > 12) return LE_MONTH;
        month = v;
        break;
      case 'b': case 'B': case 'h': {
        int len;
        int m = english_month(p, &len);
        if (!m) return LE_PARSE_MONTH;
        p += len;
        month = m;
        break;
      }
      case 'a': case 'A': {
        bool found = false;
        for (int w = 0; w < 7 && !found; ++w) {
          size_t n = strlen(kDays[w]);
          // The full name is tried before its three letters, so that "Sunday" is consumed whole
          // and not just as "Sun".
          const size_t wants[2] = {n, 3};
          for (size_t want : wants) {
            size_t i = 0;
            while (i < want && p[i] && lower(p[i]) == lower(kDays[w][i])) ++i;
            if (i == want) {
              p += want;
              tm->weekday = w;
              found = true;
              break;
            }
          }
        }
        if (!found) return 38;
        break;
      }
      case 'Y': case 'y': case 'C': case 'i': {
        if (d.letter == 'i') {
          if (*f == 'Y' || *f == 'y') ++f;
          else return LE_BAD_LETTER;
          int n = read_digits(p, 4, &v);
          if (!n) return LE_PARSE_YEAR;
          // The number of digits typed decides the kind of year: "2024" or "024" is taken as
          // written, while "24" waits for the century rule.
          if (n >= 3) full_year = v;
          else two_digit = v;
        } else if (d.letter == 'Y') {
          if (!read_digits(p, 4, &v)) return LE_PARSE_YEAR;
          full_year = v;
        } else if (d.letter == 'y') {
          if (!read_digits(p, 2, &v)) return LE_PARSE_YEAR;
          two_digit = v;
        } else {
          return LE_BAD_LETTER;
        }
        break;
      }
      case '%':
        if (*p != '%') return LE_NO_MATCH;
        ++p;
        break;
      default:
        return LE_BAD_LETTER;
    }
  }
  if (month > 0) tm->month = month - 1;
  if (day > 0) tm->day = day;
  // Two-digit years are settled only now because the century can depend on the month and day,
  // which may follow the year in the format. Missing ones count as 1.
  if (full_year >= 0) {
    tm->year = full_year - 1900;
  } else if (two_digit >= 0) {
    int error = 0;
    int c = client_locale_year_century(month > 0 ? month : 1, day > 0 ? day : 1, two_digit,
                                       century, &error);
    if (c < 0) return error ? error : LE_YEAR;
    // Century 20 with year 24 gives 2024, stored as 124.
    tm->year = c * 100 + two_digit - 1900;
  }
  return 0;
}

// Day number of a date, or -1 with the locale error code of the bad field.
int fallback_day_number(int year, int month, int day, int64_t *out, int *error) {
  // date_from_ymd does the validation. The day number is widened to 64 bits so that the caller can
  // subtract two of them without overflow.
  int32_t n;
  switch (date_from_ymd(year, month, day, &n)) {
    case 0: *out = n; return 0;
    case DATE_BAD_YEAR: *error = LE_YEAR; return -1;
    case DATE_BAD_MONTH: *error = LE_MONTH; return -1;
    default: *error = LE_DAY; return -1;
  }
}

// The century rule of two-digit years (letters C closest, F future, P past, R and any other
// the current century), measured against today.
int century_fallback(int month, int day, int year, char letter, int *error) {
  // A year of three or more digits already holds its century: 1998 gives 19, whatever the letter.
  if (year >= 100) return year / 100;
  int tm_, td, ty;
  client_locale_today(&tm_, &td, &ty);
  int64_t t;
  if (fallback_day_number(ty, tm_, td, &t, error)) return -1;
  // The century is the year divided by 100, so 2024 gives 20, and not the ordinal century.
  int c = ty / 100;
  if (letter != 'C' && letter != 'F' && letter != 'P') return c;
  // A zero month or day means the caller has none, and today's is used in its place.
  int m = month ? month : tm_, d = day ? day : td;
  int64_t n0, nm, np;
  if (fallback_day_number(c * 100 + year, m, d, &n0, error) ||
      fallback_day_number((c - 1) * 100 + year, m, d, &nm, error) ||
      fallback_day_number((c + 1) * 100 + year, m, d, &np, error))
    return -1;
  // Takes the candidate with the fewest days to today. In mid-2024, year 80 lies about 56 years
  // off as 2080 and 44 as 1980, so the result is 19. The next century wins only when it is at
  // least as near as both others; a tie between current and previous goes to the previous.
  if (letter == 'C') {
    int64_t f = n0 > t ? n0 - t : t - n0, g = nm > t ? nm - t : t - nm,
            h = np > t ? np - t : t - np;
    if (h <= f && h <= g) return c + 1;
    return f < g ? c : c - 1;
  }
  // Future and past are strict: a date equal to today moves to the next century under F and to the
  // previous one under P.
  if (letter == 'F') return n0 > t ? c : c + 1;
  return n0 < t ? c : c - 1;
}

}  // namespace

int client_locale_strftime(char *out, size_t size, const char *format, const DtTimeRecord *tm,
                           int *error) {
  *error = 0;
  // Rejected here because even an empty result needs a byte for its NUL.
  if (size == 0) {
    *error = LE_NO_ROOM;
    return 0;
  }
  // Two tests decide the path: the table must have this entry, and it must answer now. A partly
  // filled table therefore gets the fall-back for its missing entries.
  if (g_hooks->strftime && answers()) return g_hooks->strftime(out, size, format, tm, error);
  return format_fallback(out, size, format, tm, error);
}

int client_locale_strptime(const char *text, const char *format, DtTimeRecord *tm,
                           char century) {
  if (g_hooks->strptime && answers()) return g_hooks->strptime(text, format, tm, century);
  return parse_fallback(text, format, tm, century);
}

int client_locale_strfmon(char *out, size_t size, const char *format, double value,
                          int *error) {
  *error = 0;
  if (g_hooks->strfmon && answers()) return g_hooks->strfmon(out, size, format, value, error);
  // The "C" locale has no monetary layout: the value with its fraction digits (2).
  bool whole = strstr(format, ".0n") != nullptr;
  // The format matters only for ".0n", which drops the fraction: 12.5 otherwise prints as "12.50".
  // When the result does not fit, this function returns -1, where the formatter above returns 0.
  int n = snprintf(out, size, whole ? "%.0f" : "%.2f", value);
  if (n < 0 || (size_t)n >= size) {
    *error = LE_NO_ROOM;
    return -1;
  }
  for (char *p = out; *p; ++p)
    if (*p == ',') *p = '.';  // whatever radix the C library's own locale has
  return n;
}

// The parser also comes through here, so a table's century rule applies to two-digit years even
// when the fall-back parser reads the text.
int client_locale_year_century(int month, int day, int year, char letter, int *error) {
  *error = 0;
  if (g_hooks->year_century && answers())
    return g_hooks->year_century(month, day, year, letter, error);
  return century_fallback(month, day, year, letter, error);
}

void client_locale_date_settings(ClientDateSettings *out) {
  if (g_hooks->date_settings && answers()) {
    g_hooks->date_settings(out);
    if (!out->format) out->format = "%m/%d/%iY";
    return;
  }
  // Without locale objects: the DBDATE order when it names one, else month, day, year.
  static thread_local char format[20];
  out->era_form = 0;
  out->order_known = 1;
  out->gregorian = 1;
  out->has_eras = 0;
  // Order codes are 1 day, 2 month, 3 year. These defaults are set before DBDATE is read, so each
  // early return below leaves a complete month, day, year setting.
  out->order[0] = 2;
  out->order[1] = 1;
  out->order[2] = 3;
  out->format = "%m/%d/%iY";
  const char *dbdate = env_get("DBDATE");
  if (!dbdate || !*dbdate) return;
  int order[3], count = 0, digits = 2;
  const char *p = dbdate;
  for (; count < 3; ++p) {
    char c = (char)lower(*p);
    if (c == 'd') order[count++] = 1;
    else if (c == 'm') order[count++] = 2;
    else if (c == 'y') {
      order[count++] = 3;
      // The extra step skips the year's digit count, or the second Y of "YY", so the loop goes on
      // at the next field or at the separator. A Y followed by anything else abandons DBDATE.
      if (p[1] == '4') digits = 4, ++p;
      else if (p[1] == '2' || p[1] == 'Y' || p[1] == 'y') ++p;
      else return;
    } else {
      return;
    }
  }
  // "DMY4-" arrives here with order 1, 2, 3, four digits and '-', and yields "%d-%m-%iY". A '0'
  // means no separator; a missing or unknown one becomes '/'.
  char sep = *p;
  const char *separator = "/";
  char one[2] = {sep, 0};
  if (sep == ',' || sep == '-' || sep == '.' || sep == '/') separator = one;
  else if (sep == '0') separator = "";
  size_t t = 0;
  for (int i = 0; i < 3; ++i) {
    if (i) {
      size_t n = strlen(separator);
      memcpy(format + t, separator, n);
      t += n;
    }
    const char *piece = order[i] == 1 ? "%d" : order[i] == 2 ? "%m" : digits == 4 ? "%iY" : "%iy";
    memcpy(format + t, piece, strlen(piece));
    t += strlen(piece);
    out->order[i] = order[i];
  }
  format[t] = '\0';
  // The buffer belongs to the thread and is reused, so the pointer holds until this thread's next
  // call that builds a format. Callers that need it longer must copy it.
  out->format = format;
}

// Returns the month's number from 1 and the bytes matched, ignoring ASCII case, or 0 with length
// 0. Only the start of text is compared, so the caller decides what may follow.
int client_locale_match_name(int kind, const char *text, int *length) {
  *length = 0;
  if (g_hooks->match_name && answers()) return g_hooks->match_name(kind, text, length);
  if (kind == CLIENT_NAMES_MONTH || kind == CLIENT_NAMES_MONTH_ABBR) {
    // Full names first, then the three-letter abbreviations.
    for (int m = 0; m < 12; ++m) {
      size_t n = kind == CLIENT_NAMES_MONTH ? strlen(kMonths[m]) : 3;
      size_t i = 0;
      while (i < n && text[i] && lower(text[i]) == lower(kMonths[m][i])) ++i;
      if (i == n) {
        *length = (int)n;
        return m + 1;
      }
    }
  }
  return 0;
}

// The fall-back result comes from malloc and passes to the caller, with a 0 after the last
// character that count leaves out. If memory runs out it returns null and leaves count unset.
uint32_t *client_locale_to_wide(const char *text, int *count) {
  if (g_hooks->to_wide && answers()) return g_hooks->to_wide(text, count);
  size_t n = strlen(text);
  uint32_t *w = (uint32_t *)malloc((n + 1) * sizeof(uint32_t));
  if (!w) return nullptr;
  // Each byte becomes one character. The unsigned cast keeps bytes above 127 at 128 to 255; a
  // signed char would turn into a huge value.
  for (size_t i = 0; i < n; ++i) w[i] = (unsigned char)text[i];
  w[n] = 0;
  *count = (int)n;
  return w;
}

int client_locale_has_collation(void) {
  return g_hooks->has_collation && answers() ? g_hooks->has_collation() : 0;
}

int client_locale_in_range(uint32_t c, uint32_t low, uint32_t high) {
  // The table's comparison is used only while it reports a collation; otherwise the range is by
  // code value with both ends included.
  if (g_hooks->in_range && client_locale_has_collation()) return g_hooks->in_range(c, low, high);
  return low <= c && c <= high;
}

int client_locale_is_blank(uint32_t c) {
  if (g_hooks->is_blank && answers()) return g_hooks->is_blank(c);
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Falls back to 1 January 2000 when today's date cannot be had, so the century rule still gets a
// valid date to measure from.
void client_locale_today(int *month, int *day, int *year) {
  int32_t today = date_today(nullptr);
  MdyDate mdy;
  if (today == DATE_NULL || date_to_mdy(today, &mdy) != 0) {
    *month = 1;
    *day = 1;
    *year = 2000;
    return;
  }
  *month = mdy.month;
  *day = mdy.day;
  *year = mdy.year;
}
