// date_text: DATE values as text (see date_text.h).
#include "sqltypes/date_text.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "oslib/client_state.h"
#include "sqltypes/client_locale.h"
#include "sqltypes/date_value.h"
#include "sqltypes/datetime.h"
#include "sqltypes/msgcat.h"
#include "sqltypes/pattern.h"

namespace {

struct ErrorMap {
  int locale;
  int client;
};
// Several locale codes fold into one client code: 24, 25, 26, 28, 29 and 32 all become
// DTX_TIME_FIELDS. Each locale code appears once, so the order of the rows does not matter.
const ErrorMap kErrors[] = {
    {22, DTX_BAD_FORMAT}, {15, DTX_BAD_FORMAT}, {14, DTX_TOO_SMALL}, {3, DTX_NO_MEMORY},
    {12, DTX_NO_LOCALE},  {9, DTX_STRAY_DIGITS}, {23, DTX_BAD_ERA},  {24, DTX_TIME_FIELDS},
    {25, DTX_TIME_FIELDS}, {26, DTX_TIME_FIELDS}, {28, DTX_TIME_FIELDS}, {29, DTX_TIME_FIELDS},
    {32, DTX_TIME_FIELDS}, {27, DTX_BAD_DAY},    {37, DTX_BAD_DAY},   {30, DTX_BAD_MONTH},
    {40, DTX_BAD_MONTH},  {31, DTX_BAD_YEAR},    {41, DTX_BAD_YEAR},  {42, DTX_ERA_NOT_FOUND},
    {43, DTX_BAD_ERA},
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Bytes from 0x80 up count as letters so that date_match_month does not skip the first byte of a
// name that starts with a non-ASCII character. The cast keeps the argument of isalpha in its valid
// range.
bool is_letter(char c) { return isalpha((unsigned char)c) || (unsigned char)c >= 0x80; }

int start_locale(void) {
  int rc = client_locale_start();
  return rc ? rc : 0;
}

// A year of at most two digits completed by the century rule; DTX_BAD_DATE on failure.
int full_year(int year, int digits, int month, int day, int *out) {
  // Three or four digits are a full year as typed, so 0024 stays 24 while 24 gets a century. Month
  // and day go along because the century rule may depend on the date.
  if (digits > 2) {
    *out = year;
    return 0;
  }
  int y = datetime_expand_year_on(year, month, day);
  // The highest year let through is 9999, as 9999 / 100 is 99 and 10000 / 100 is 100.
  if (y < 0 || y / 100 > 99) return DTX_BAD_DATE;
  *out = y;
  return 0;
}

}  // namespace

int date_text_error(int locale_error) {
  for (const ErrorMap &e : kErrors)
    if (e.locale == locale_error) return e.client;
  return DTX_STRAY_DIGITS;  // 9, 33 to 36, 38, 39 and any other
}

int date_format_with_format(int32_t day, const char *format, char *out, size_t size) {
  // This test must precede the write of out[0], which needs at least one byte.
  if (size == 0) return DTX_TOO_SMALL;
  out[0] = '\0';
  MdyDate mdy;
  int rc = date_to_mdy(day, &mdy);
  if (rc) return rc;
  // A null date is written as empty text with status 0; out already holds the NUL.
  if (day == DATE_NULL) return 0;
  DtTimeRecord tm;
  memset(&tm, 0, sizeof tm);
  tm.day = mdy.day;
  // The record counts months from 0 and years from 1900: 15 March 2024 becomes day 15, month 2,
  // year 124.
  tm.month = mdy.month - 1;
  tm.year = mdy.year - 1900;
  tm.weekday = date_day_of_week(day);
  int32_t jan1;
  // The day of the year counts from 0, so 1 January gives 0 and 1 February 31. It stays 0 if the
  // first of January cannot be converted.
  if (date_from_ymd(mdy.year, 1, 1, &jan1) == 0) tm.yday = day - jan1;
  int error = 0;
  // Zero bytes alone is no failure, since a format may produce nothing; the error code decides. On
  // failure the text is emptied so that no partial output is left for the caller.
  if (client_locale_strftime(out, size, format, &tm, &error) == 0 && error) {
    out[0] = '\0';
    return date_text_error(error);
  }
  return 0;
}

int date_to_text(int32_t day, char *out, size_t size) {
  int rc = start_locale();
  if (rc) return rc;
  ClientDateSettings settings;
  client_locale_date_settings(&settings);
  if (!settings.format || !*settings.format) return DTX_BAD_DATE;
  return date_format_with_format(day, settings.format, out, size);
}

int date_to_text_fmt(int32_t day, const char *picture, char *out, size_t size) {
  char *format = nullptr;
  int era, order[3];
  // Only the format matters for writing; era and order are filled because the converter requires
  // them. The format is heap text and is freed below whether or not the writing succeeds.
  int rc = dbdate_style_to_format(picture, &format, &era, order);
  if (rc) return rc;
  rc = date_format_with_format(day, format, out, size);
  free(format);
  return rc;
}

int date_parse_with_format(int32_t *day, const char *format, const char *text) {
  *day = DATE_NULL;
  DtTimeRecord tm;
  memset(&tm, 0, sizeof tm);
  // The day starts at 1, as day 0 would be no valid date if the format reads no day field.
  tm.day = 1;
  char century = dbcentury_load();
  // Without a century letter from dbcentury_load the rule 'R' applies.
  int error = client_locale_strptime(text, format, &tm, century ? century : 'R');
  if (error) return date_text_error(error);
  MdyDate mdy = {(int16_t)(tm.month + 1), (int16_t)tm.day, (int16_t)(tm.year + 1900)};
  return date_from_mdy(&mdy, day);
}

int date_parse_digits(int32_t *day, const int order[3], const char *text) {
  *day = DATE_NULL;
  const char *p = text;
  while (is_space(*p)) ++p;
  int value[4] = {0, 0, 0, 0}, digits_of[4] = {0, 0, 0, 0};  // by kind 1 day, 2 month, 3 year
  int slots = 0, separators = 0, total = 0;
  // Each slot takes at most two digits, or four for a year, with at most one separator character
  // before it. In the order day, month, year, both "15/03/2024" and "150324" fill the three slots.
  for (int s = 0; s < 3; ++s) {
    if (s > 0 && *p && !is_digit(*p)) {
      ++separators;
      ++p;
    }
    int max = order[s] == 3 ? 4 : 2, n = 0, v = 0;
    while (n < max && is_digit(*p)) v = v * 10 + (*p++ - '0'), ++n;
    // This leaves the loop without failing, because a year that took too many digits can still be
    // split below.
    if (n == 0) break;
    value[order[s]] = v;
    digits_of[order[s]] = n;
    total += n;
    ++slots;
  }
  while (is_space(*p)) ++p;
  if (*p) return DTX_BAD_DATE;
  if (slots == 3) {
    // Text without both separators must have exactly six or eight digits, or the field borders are
    // uncertain: "1532024" would read as 15, 32 and 024, and its total of 7 refuses it.
    if (separators != 2 && total != 6 && total != 8) return DTX_BAD_DATE;
  } else if (slots == 2 && total == 6 && digits_of[3] == 4 && order[2] != 3) {
    // The year took four digits: its last two belong to the slot that follows it.
    int after = order[0] == 3 ? 1 : 2;
    // With the order year, month, day, "240315" reads as year 2403 and month 15. The 15 must move
    // to the day before the month slot is overwritten with 2403 % 100 = 3; the year becomes 24.
    // With month, year, day no move is needed, as the year's last two digits go straight to the
    // day.
    if (after == 1) value[order[2]] = value[order[1]], digits_of[order[2]] = digits_of[order[1]];
    value[order[after]] = value[3] % 100;
    digits_of[order[after]] = 2;
    value[3] /= 100;
    digits_of[3] = 2;
  } else {
    return DTX_BAD_DATE;
  }
  int year;
  if (full_year(value[3], digits_of[3], value[2], value[1], &year)) return DTX_BAD_DATE;
  MdyDate mdy = {(int16_t)value[2], (int16_t)value[1], (int16_t)year};
  return date_from_mdy(&mdy, day);
}

// Every non-digit before the run is skipped, letters included, so the caller learns from start
// whether anything stood between two fields.
int date_find_digits(const char *text, int max, int *start, int *length) {
  int i = 0;
  while (text[i] && !is_digit(text[i])) ++i;
  int n = 0, v = 0;
  while (n < max && is_digit(text[i + n])) v = v * 10 + (text[i + n] - '0'), ++n;
  *start = i;
  *length = n;
  // A run such as "00" also gives 0, so callers must test the length, not the value, to know
  // whether digits were found.
  return n ? v : 0;
}

int date_match_month(const char *text, int *start, int *length, int *by_name) {
  int i = 0;
  while (text[i] && !is_digit(text[i]) && !is_letter(text[i])) ++i;
  *start = i;
  *length = 0;
  *by_name = 0;
  if (is_digit(text[i])) {
    int n = 0, v = 0;
    while (n < 2 && is_digit(text[i + n])) v = v * 10 + (text[i + n] - '0'), ++n;
    *length = n;
    return v;
  }
  int len = 0;
  // Full names are tried before abbreviations so that a full name is consumed whole, leaving no
  // tail of letters before the next field.
  int m = client_locale_match_name(CLIENT_NAMES_MONTH, text + i, &len);
  if (!m) m = client_locale_match_name(CLIENT_NAMES_MONTH_ABBR, text + i, &len);
  if (!m) return 0;
  *length = len;
  *by_name = 1;
  return m;
}

// Only white space is skipped here, so the era name must come next in the text. The first era
// names take precedence over the second ones.
int date_match_era(const char *text, int *start, int *length) {
  int i = 0;
  while (text[i] && is_space(text[i])) ++i;
  *start = i;
  int len = 0;
  int e = client_locale_match_name(CLIENT_NAMES_ERA, text + i, &len);
  if (!e) e = client_locale_match_name(CLIENT_NAMES_SECOND_ERA, text + i, &len);
  *length = e ? len : 0;
  return e;
}

int date_parse_fields(int32_t *day, const int order[3], int era_form, const char *text) {
  *day = DATE_NULL;
  const char *p = text;
  while (is_space(*p)) ++p;
  // Blank text is a null date, not an error; date_from_text gets this result because
  // date_parse_digits refuses blank text first.
  if (!*p) return 0;
  ClientDateSettings settings;
  client_locale_date_settings(&settings);
  // The arrays are indexed by kind (1 day, 2 month, 3 year), so entry 0 is unused. A slot of -1
  // marks a field not yet read.
  int value[4] = {0, 0, 0, 0}, digits_of[4] = {0, 0, 0, 0}, slot_of[4] = {-1, -1, -1, -1};
  bool month_by_name = false, prev_was_name = false;
  const char *month_text = nullptr;
  int month_text_len = 0;
  const char *era_text = nullptr;
  int era_len = 0;
  const char *year_digits_text = nullptr;
  for (int s = 0; s < 3; ++s) {
    int kind = order[s];
    int start = 0, length = 0;
    bool adjacent;
    if (kind == 1 || kind == 2) {
      int by_name = 0;
      int v = kind == 1 ? date_find_digits(p, 2, &start, &length)
                        : date_match_month(p, &start, &length, &by_name);
      // A field is adjacent when it starts exactly where the previous one ended. After a month
      // name this does not count, since the letters already mark the border: in "15Mar5" the
      // single year digit is accepted.
      adjacent = s > 0 && start == 0 && !prev_was_name;
      int err = kind == 1 ? DTX_BAD_DAY : DTX_BAD_MONTH;
      // Inside an unbroken run of digits a one-digit field has no certain border, so "150" read as
      // day then month fails on the 0.
      if (length == 1 && adjacent && !by_name) return err;
      if (length == 0) {
        // A four-digit year read before lends its last two digits.
        if (digits_of[3] == 4 && slot_of[3] == s - 1) {
          // With the order month, year, day, "032415" reads as month 3 and year 2415, leaving no
          // day. The split gives day 15 and year 24; p stays where it is, as these digits were
          // already consumed.
          value[kind] = value[3] % 100;
          digits_of[kind] = 2;
          value[3] /= 100;
          digits_of[3] = 2;
        } else if (digits_of[3] == 4 && slot_of[3] == s - 2 && kind == 1 &&
                   digits_of[2] == 2 && !month_by_name) {
          // With the order year, month, day, "240315" reads as year 2403 and month 15. The month
          // value moves to the day before it is replaced by 3, and the year becomes 24.
          value[1] = value[2];
          digits_of[1] = 2;
          value[2] = value[3] % 100;
          value[3] /= 100;
          digits_of[3] = 2;
        } else {
          return err;
        }
        slot_of[kind] = s;
        prev_was_name = false;
        continue;
      }
      value[kind] = v;
      digits_of[kind] = length;
      slot_of[kind] = s;
      if (kind == 2 && by_name) {
        month_by_name = true;
        month_text = p + start;
        month_text_len = length;
      }
      prev_was_name = kind == 2 && by_name;
      p += start + length;
    } else {
      // The era name is required once the form asks for one and the locale has eras; otherwise the
      // year is read as plain digits.
      if (era_form && settings.has_eras) {
        int e = date_match_era(p, &start, &length);
        if (!e) return DTX_BAD_ERA;
        era_text = p + start;
        era_len = length;
        p += start + length;
      }
      int v = date_find_digits(p, 4, &start, &length);
      if (length == 0) return DTX_BAD_YEAR;
      adjacent = s > 0 && start == 0 && !prev_was_name && !era_text;
      // "1503024" is refused here: after 15 and 03 the year would be the adjacent three digits
      // 024. After a separator, one or three digits are accepted.
      if ((length == 1 || length == 3) && adjacent) return DTX_BAD_YEAR;
      value[3] = v;
      digits_of[3] = length;
      slot_of[3] = s;
      year_digits_text = p + start;
      p += start + length;
      prev_was_name = false;
    }
  }
  // Leftover digits mean that the fields were cut wrongly or more text follows the date, as in
  // "15/03/2024 10". Other trailing characters are ignored.
  for (const char *q = p; *q; ++q)
    if (is_digit(*q)) return DTX_STRAY_DIGITS;
  // An era or a non-Gregorian calendar has its own year count, which the century rule and
  // date_from_mdy below cannot take from the digits.
  if (era_text || !settings.gregorian) {
    // Through the locale's parser: month and day, the era name and the year digits.
    char built[160], format[48];
    size_t t = 0;
    auto put = [&](const char *s, size_t n) {
      // The strict comparison keeps one byte free for the NUL: at t = 150 a piece of 9 bytes fits
      // and one of 10 is left out.
      if (t + n < sizeof built) memcpy(built + t, s, n), t += n;
    };
    char num[16];
    const char *month_format = "%m";
    // A month found by name is passed on as its number in the Gregorian calendar. In other
    // calendars the name itself is kept and read with %b.
    if (settings.gregorian || !month_by_name) {
      snprintf(num, sizeof num, "%d %d ", value[2], value[1]);
      put(num, strlen(num));
    } else {
      month_format = "%b";
      put(month_text, month_text_len);
      snprintf(num, sizeof num, " %d ", value[1]);
      put(num, strlen(num));
    }
    if (era_text) {
      put(era_text, era_len);
      put(" ", 1);
    }
    // After a split digits_of[3] is 2, so only the first two of the four digits are copied: "2403"
    // contributes "24", matching the split value.
    put(year_digits_text, digits_of[3]);
    built[t] = '\0';
    const char *year_format = era_text ? (digits_of[3] > 2 ? "%EC%04.4Ey" : "%EC%02.2Ey")
                                       : (digits_of[3] > 2 ? "%iY" : "%iy");
    // The doubled percent sign leaves a single one for the locale parser; a numeric month and a
    // four-digit year without an era give "%m %d %iY". The fields must stand in the same order as
    // in built.
    snprintf(format, sizeof format, "%s %%d %s", month_format, year_format);
    (void)month_text;
    return date_parse_with_format(day, format, built);
  }
  int year;
  if (full_year(value[3], digits_of[3], value[2], value[1], &year)) return DTX_BAD_DATE;
  MdyDate mdy = {(int16_t)value[2], (int16_t)value[1], (int16_t)year};
  return date_from_mdy(&mdy, day);
}

int date_from_text(const char *text, int32_t *day) {
  *day = DATE_NULL;
  int rc = start_locale();
  if (rc) return rc;
  ClientDateSettings settings;
  client_locale_date_settings(&settings);
  // Without a known field order neither reader of this module can work, so the locale parser takes
  // the text with the format as it is.
  if (!settings.order_known) return date_parse_with_format(day, settings.format, text);
  // A failure of the digit reader is not final: the field reader starts again from the whole text,
  // resets *day, and its status is the one returned.
  if (settings.era_form == 0 && settings.gregorian &&
      date_parse_digits(day, settings.order, text) == 0)
    return 0;
  return date_parse_fields(day, settings.order, settings.era_form, text);
}

int date_from_text_fmt(int32_t *day, const char *picture, const char *text) {
  *day = DATE_NULL;
  char *format = nullptr;
  int era, order[3];
  int rc = dbdate_style_to_format(picture, &format, &era, order);
  if (rc) return rc;
  // Reading needs only the order and era form, so the format is dropped at once.
  free(format);
  ClientDateSettings settings;
  client_locale_date_settings(&settings);
  if (era == 0 && settings.gregorian && date_parse_digits(day, order, text) == 0) return 0;
  return date_parse_fields(day, order, era, text);
}

namespace {

struct PictureToken {
  const char *text;
  int slot;  // 1 day, 2 month, 3 year, 0 none
  int kind;  // what it writes
};
enum { P_DAY, P_WEEKDAY, P_MONTH, P_MONTH_NAME, P_YEAR2, P_YEAR4, P_ERA_FIRST, P_ERA_SECOND };
// The first match wins, so a longer token must stand before its own prefix: "yyyy" before "yy",
// "ddd" before "dd", "mmm" before "mm". The texts must be lower case, as only the picture is
// lowered for the comparison.
const PictureToken kTokens[] = {
    {"nnnnyy", 3, P_ERA_FIRST}, {"yyyy", 3, P_YEAR4}, {"eyy", 3, P_ERA_FIRST},
    {"gyy", 3, P_ERA_SECOND},   {"nyy", 3, P_ERA_SECOND}, {"ddd", 1, P_WEEKDAY},
    {"mmm", 2, P_MONTH_NAME},   {"dd", 1, P_DAY},     {"mm", 2, P_MONTH},
    {"yy", 3, P_YEAR2},         {"ww", 0, P_WEEKDAY},
};

bool starts_with_nocase(const char *s, const char *word) {
  // A picture that ends early stops the loop by itself, since its NUL differs from every character
  // of word.
  for (; *word; ++s, ++word)
    if (tolower((unsigned char)*s) != *word) return false;
  return true;
}

// The era mark that ends a picture: its length (2) or 0.
int era_mark(const char *picture, size_t at, int *form, bool *second_style) {
  const char *s = picture + at;
  // The mark counts only as the last two characters of the picture. form and second_style are
  // written only on a match, so earlier values survive a 0.
  if (strlen(s) != 2) return 0;
  char a = (char)tolower((unsigned char)s[0]);
  if (a == 'c' && s[1] == '1') *form = 2, *second_style = true;
  else if (a == 'j' && s[1] == '1') *form = 1, *second_style = true;
  else if (a == 'j' && s[1] == '2') *form = 1, *second_style = false;
  else return 0;
  return 2;
}

}  // namespace

int dbdate_style_to_format(const char *picture, char **format, int *era_form, int order[3]) {
  *format = nullptr;
  *era_form = 0;
  order[0] = order[1] = order[2] = 0;
  if (!picture) return DTX_BAD_DATE;
  // First pass: the slots and the era mark.
  int slots = 0, mark_form = 0;
  bool second_style = false, have_mark = false, token_era = false;
  size_t n = strlen(picture);
  for (size_t i = 0; i < n;) {
    if (era_mark(picture, i, &mark_form, &second_style)) {
      have_mark = true;
      break;
    }
    const PictureToken *tok = nullptr;
    for (const PictureToken &t : kTokens)
      if (starts_with_nocase(picture + i, t.text)) {
        tok = &t;
        break;
      }
    if (!tok) {
      ++i;
      continue;
    }
    if (tok->kind == P_ERA_FIRST || tok->kind == P_ERA_SECOND) token_era = true;
    // Only the first three slots are recorded. "ww" takes none, so "ww dd/mm/yyyy" works, while in
    // "ddd dd/mm/yyyy" the weekday uses up a day slot and the year is never recorded.
    if (tok->slot && slots < 3) order[slots++] = tok->slot;
    i += strlen(tok->text);
  }
  bool seen[4] = {false, false, false, false};
  for (int s = 0; s < slots; ++s) seen[order[s]] = true;
  // With three slots at most, finding all three kinds also proves that none is repeated.
  if (!seen[1] || !seen[2] || !seen[3]) return DTX_BAD_DATE;
  *era_form = have_mark ? mark_form : token_era ? 1 : 0;
  // Second pass: the format.
  size_t room = 12 * n + 1;
  // The longest piece put writes has 10 bytes and uses up at least two picture characters, so 12
  // bytes per character plus the NUL always suffice and put needs no bounds check.
  char *out = (char *)malloc(room);
  if (!out) return DTX_NO_MEMORY;
  size_t t = 0;
  auto put = [&](const char *s) {
    size_t k = strlen(s);
    memcpy(out + t, s, k);
    t += k;
  };
  for (size_t i = 0; i < n;) {
    int dummy_form;
    bool dummy_style;
    // Stopping here keeps the mark out of the format. Both passes step through the picture alike,
    // so the mark is met at the same place.
    if (have_mark && era_mark(picture, i, &dummy_form, &dummy_style)) break;
    const PictureToken *tok = nullptr;
    for (const PictureToken &tk : kTokens)
      if (starts_with_nocase(picture + i, tk.text)) {
        tok = &tk;
        break;
      }
    if (!tok) {
      out[t++] = picture[i++];
      continue;
    }
    switch (tok->kind) {
      case P_DAY: put("%d"); break;
      case P_WEEKDAY: put("%a"); break;
      case P_MONTH: put("%m"); break;
      case P_MONTH_NAME: put("%b"); break;
      case P_ERA_FIRST: put("%EC%02.2Ey"); break;
      case P_ERA_SECOND: put("%Eg%02.2Ey"); break;
      case P_YEAR2:
        // A mark turns a plain year into an era year: "dd/mm/yy" gives "%d/%m/%iy", and
        // "dd/mm/yyj1" gives "%d/%m/%Eg%02.2Ey".
        put(!have_mark ? "%iy" : second_style ? "%Eg%02.2Ey" : "%EC%02.2Ey");
        break;
      case P_YEAR4:
        put(!have_mark ? "%iY" : second_style ? "%Eg%04.4Ey" : "%EC%04.4Ey");
        break;
    }
    i += strlen(tok->text);
  }
  out[t] = '\0';
  *format = out;
  return 0;
}

// ---- Name lists (from the message catalogues).

namespace {

enum { DAY_NAMES = 7, MONTH_NAMES = 12, SHORT_LISTS = 6 };
char *g_days[DAY_NAMES], *g_months[MONTH_NAMES], *g_list1206[SHORT_LISTS],
    *g_list1207[SHORT_LISTS];
int g_names_loaded = 0;

}  // namespace

int msg_split_list(int number, char **list, int count) {
  enum { FIRST_TRY = 120 };
  int length = 0;
  char first[FIRST_TRY];
  int rc = msg_read(number, first, sizeof first, &length, nullptr);
  if (rc < 0) return -1;
  char *text = first;
  char *grown = nullptr;
  // The reported length tells whether the message fitted the stack buffer; from 120 up it is read
  // again into a heap block of sufficient size.
  if (length >= FIRST_TRY) {
    grown = (char *)malloc(length + 2);
    if (!grown) return -1;
    if (msg_read(number, grown, length + 2, nullptr, nullptr) < 0) {
      free(grown);
      return -1;
    }
    text = grown;
  }
  // Line ends are stripped before splitting, or they would become part of the last name.
  size_t len = strlen(text);
  while (len && (text[len - 1] == '\n' || text[len - 1] == '\r')) text[--len] = '\0';
  int n = 0;
  // Empty entries are kept, so positions stay aligned: "a||c" gives "a", "" and "c". Text beyond
  // count entries is ignored, and the copies belong to the caller.
  for (char *p = text; n < count;) {
    char *bar = strchr(p, '|');
    size_t k = bar ? (size_t)(bar - p) : strlen(p);
    char *copy = (char *)malloc(k + 1);
    if (!copy) break;
    memcpy(copy, p, k);
    copy[k] = '\0';
    list[n++] = copy;
    if (!bar) break;
    p = bar + 1;
  }
  free(grown);
  return n;
}

int date_names_load(void) {
  if (g_names_loaded) return 0;
  if (msg_split_list(1200, g_days, DAY_NAMES) < 0 ||
      msg_split_list(1201, g_months, MONTH_NAMES) < 0 ||
      msg_split_list(1206, g_list1206, SHORT_LISTS) < 0 ||
      msg_split_list(1207, g_list1207, SHORT_LISTS) < 0)
    return -1;
  // The flag is set only after all four lists were read, so a call after a failure tries again.
  ++g_names_loaded;
  return 0;
}

int month_from_text(const char *text, int *month) {
  *month = 0;
  if (!g_names_loaded) return -1;
  size_t n = strlen(text);
  char *lower = (char *)malloc(n + 1);
  if (!lower) return -1;
  for (size_t i = 0; i <= n; ++i) lower[i] = (char)tolower((unsigned char)text[i]);
  int rc = -1;
  // Months are tried in calendar order and the first match ends the loop, so a text that holds two
  // names gives the earlier month.
  for (int m = 0; m < MONTH_NAMES && rc < 0; ++m) {
    if (!g_months[m]) continue;
    // A name beginning "Mar" gives the pattern "*mar*", which finds those letters anywhere in the
    // lowered text. Two stars, three letters and the NUL need 6 of the 16 bytes.
    char pattern[16] = "*";
    size_t k = 1;
    for (size_t i = 0; i < 3 && g_months[m][i]; ++i)
      pattern[k++] = (char)tolower((unsigned char)g_months[m][i]);
    pattern[k++] = '*';
    pattern[k] = '\0';
    if (pattern_match_bytes(lower, -1, pattern, -1, '*', '?', '\\') == 1) {
      *month = m + 1;
      rc = 0;
    }
  }
  free(lower);
  return rc;
}
