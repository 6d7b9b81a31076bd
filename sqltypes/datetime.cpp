// datetime: DATETIME and INTERVAL values (see datetime.h).
#include "sqltypes/datetime.h"

#include <stdio.h>
#include <string.h>

#include "oslib/env.h"
#include "sqltypes/client_locale.h"
#include "oslib/client_state.h"
#include "sqltypes/date_value.h"

namespace {

// Field slots: 0 year, 1 month, 2 day, 3 hour, 4 minute, 5 second, 6 fraction.
enum { F_YEAR, F_MONTH, F_DAY, F_HOUR, F_MINUTE, F_SECOND, F_FRACTION, F_COUNT };

// Base-100 weight of each field's units (the fraction is handled on its own).
const int kWeight[6] = {5, 4, 3, 2, 1, 0};
// Separator written after each field, the last one before the fraction.
const char kSeparator[6] = {'-', '-', ' ', ':', ':', '.'};

// Units of 10^-5 seconds in one unit of each day-time field.
const int64_t kFracPerSecond = 100000;
// Indexed by field slot. Year and month are 0 because they have no fixed length in seconds. A day
// is 8640000000 units, too many for 32 bits.
const int64_t kUnit[6] = {0, 0, 86400LL * kFracPerSecond, 3600LL * kFracPerSecond,
                          60LL * kFracPerSecond, kFracPerSecond};

// A qualifier in decoded form, filled by decode. YEAR TO FRACTION(5) has first 0, last 5,
// frac_digits 5 and first_digits 4. The fraction is not counted in last unless it is the leading
// field.
struct QInfo {
  int first;         // slot of the first field (F_FRACTION for a leading fraction)
  int last;          // slot of the last whole field, or F_FRACTION for a leading fraction
  int frac_digits;   // 0..5
  int first_digits;  // decimal digits of the first field
  bool leading_fraction;
};

// The common form between text, Decimal and calendar arithmetic. Field values are magnitudes, with
// the sign kept apart; a fraction of .25 is held as 25000.
struct Fields {
  int64_t f[F_COUNT] = {0, 0, 0, 0, 0, 0, 0};  // fraction in 10^-5 seconds
  int sign = DECIMAL_POSITIVE;
};

// Records the code as the client status and hands it back, so that a caller can report and return
// in one statement.
int fail(int rc) {
  client_status_set(rc);
  return rc;
}

// The fraction is judged by its digit count, since first..last covers whole fields only. Code that
// reads a Fields slot asks here whether the qualifier really has it.
bool has_field(const QInfo &qi, int slot) {
  if (slot == F_FRACTION) return qi.frac_digits > 0;
  return !qi.leading_fraction && slot >= qi.first && slot <= qi.last;
}

// Gives 1 for n of 0 or less, which is what a full five-digit fraction needs in pack and unpack.
int pow10i(int n) {
  int v = 1;
  while (n-- > 0) v *= 10;
  return v;
}

// Decodes a qualifier; false when it is not one.
bool decode(DtQualifier q, QInfo *qi) {
  int digits = dt_digits(q), start = dt_start(q), end = dt_end(q);
  // The signed test refuses zero and any qualifier with the top bit set, which would turn negative
  // in the 16-bit qualifier field of a value.
  if ((int16_t)q <= 0 || digits < 1 || digits > DT_MAX_DIGITS) return false;
  // With no whole field in front, the digits of the qualifier must be exactly the fraction's own.
  if (start == DT_LEADING_FRACTION && end >= DT_FRACTION) {
    qi->leading_fraction = true;
    qi->first = qi->last = F_FRACTION;
    qi->frac_digits = end - 10;
    qi->first_digits = qi->frac_digits;
    return digits == qi->frac_digits;
  }
  // Whole fields have even codes, twice their slot. Codes above DT_SECOND are valid as an end
  // only, where end - 10 is the number of fraction digits.
  if (start > DT_SECOND || (start & 1) || end < start) return false;
  if (end <= DT_SECOND && (end & 1)) return false;
  qi->leading_fraction = false;
  qi->first = start / 2;
  qi->last = end <= DT_SECOND ? end / 2 : F_SECOND;
  qi->frac_digits = end > DT_SECOND ? end - 10 : 0;
  // Fields after the first take two digits each, so the first field's precision is whatever
  // remains: 7 digits for DAY TO MINUTE leave 7 - 4 = 3, a DAY(3).
  int rest = 2 * (qi->last - qi->first) + qi->frac_digits;
  qi->first_digits = digits - rest;
  return qi->first_digits >= 1 && qi->first_digits <= DT_MAX_FIRST_DIGITS;
}

bool year_month_class(const QInfo &qi) { return !qi.leading_fraction && qi.last <= F_MONTH; }

// An INTERVAL may not cross from months to days, because a month has no fixed number of days to
// convert by.
bool mixes_classes(const QInfo &qi) {
  return !qi.leading_fraction && qi.first <= F_MONTH && (qi.last > F_MONTH || qi.frac_digits);
}

// Nonzero interval adds the rule against mixed classes. Use *qi only after a return of 0, as
// decode may have filled it partly.
int check_qualifier(DtQualifier q, int interval, QInfo *qi) {
  if (!decode(q, qi) || (interval && mixes_classes(*qi))) return fail(DT_BAD_QUALIFIER);
  return 0;
}

// Fields to the value's Decimal: base-100 digits for the weights 14 down to -3.
enum { TOP_WEIGHT = 14, LOW_WEIGHT = -3, SPAN = TOP_WEIGHT - LOW_WEIGHT + 1 };

// Builds the Decimal that unpack reads back. arr[0] has weight 14, and fields outside the
// qualifier are left as zero digits. The DATE 2024-03-05 becomes 20, 24, 3 and 5 at weights 6, 5,
// 4 and 3.
void pack(const Fields &fl, const QInfo &qi, DtQualifier q, DateTimeValue *out) {
  unsigned char arr[SPAN] = {0};
  for (int s = F_YEAR; s <= F_SECOND; ++s) {
    if (!has_field(qi, s)) continue;
    int64_t v = fl.f[s] < 0 ? -fl.f[s] : fl.f[s];
    // A value above 99 spills into the higher weights. Only the first field may do that, since
    // nothing lies above it.
    for (int w = kWeight[s]; v && w <= TOP_WEIGHT; ++w, v /= 100) arr[TOP_WEIGHT - w] = (unsigned char)(v % 100);
  }
  if (qi.frac_digits) {
    int64_t f = fl.f[F_FRACTION];
    // Cuts, without rounding, the digits the qualifier has no room for: 12345 at three digits
    // becomes 12300, stored as 12, 30 and 0. At five digits it is stored as 12, 34 and 50.
    f -= f % pow10i(5 - qi.frac_digits);
    arr[TOP_WEIGHT + 1] = (unsigned char)(f / 1000);
    arr[TOP_WEIGHT + 2] = (unsigned char)((f / 10) % 100);
    arr[TOP_WEIGHT + 3] = (unsigned char)((f % 10) * 10);
  }
  out->qualifier = (int16_t)q;
  // Digit i of a Decimal has weight exponent - 1 - i, so this exponent puts arr[0] at TOP_WEIGHT.
  decimal_normalize(&out->value, fl.sign, TOP_WEIGHT + 1, arr, SPAN);
}

// The value's Decimal to fields; false when it holds digits no field of the qualifier has.
bool unpack(const DateTimeValue *v, const QInfo &qi, Fields *fl) {
  *fl = Fields();
  const Decimal &d = v->value;
  fl->sign = d.sign == DECIMAL_NEGATIVE ? DECIMAL_NEGATIVE : DECIMAL_POSITIVE;
  unsigned char arr[SPAN] = {0};
  for (int i = 0; i < d.ndigits; ++i) {
    int w = d.exponent - 1 - i;
    // Zero digits are skipped before the weight test, so zeros outside the span do no harm.
    if (d.digits[i] == 0) continue;
    if (w > TOP_WEIGHT || w < LOW_WEIGHT) return false;
    arr[TOP_WEIGHT - w] = d.digits[i];
  }
  auto at = [&](int w) -> int { return arr[TOP_WEIGHT - w]; };
  // Digits between the last field and the decimal point would belong to a finer field than the
  // qualifier has, so the loop below refuses them.
  int low_whole = qi.leading_fraction ? 1 : kWeight[qi.last];  // lowest weight of a field
  for (int w = low_whole - 1; w >= 0; --w)
    if (at(w)) return false;
  if (qi.leading_fraction) {
    for (int w = TOP_WEIGHT; w >= 0; --w)
      if (at(w)) return false;
  } else {
    for (int s = qi.first + 1; s <= qi.last; ++s) fl->f[s] = at(kWeight[s]);
    int64_t first = 0;
    // The first field gathers all digits from its own weight upward: 1, 23 and 45 make 12345 days.
    // Later fields are one base-100 digit each.
    for (int w = TOP_WEIGHT; w >= kWeight[qi.first]; --w) first = first * 100 + at(w);
    int64_t limit = 1;
    for (int i = 0; i < qi.first_digits; ++i) limit *= 10;
    // The first field must fit its declared precision, which keeps write_text within its column
    // width.
    if (first >= limit) return false;
    fl->f[qi.first] = first;
  }
  int64_t frac = at(-1) * 1000 + at(-2) * 10 + at(-3) / 10;
  // The last base-100 digit holds the fifth decimal and a zero. Anything in its units place would
  // be finer than 10^-5 seconds.
  if (at(-3) % 10) return false;
  if (frac % pow10i(5 - qi.frac_digits)) return false;
  fl->f[F_FRACTION] = frac;
  return true;
}

int days_in(int month, int year) { return date_days_in_month(month, year); }

// Range check of the fields (the first field of an INTERVAL is not checked).
bool fields_valid(const Fields &fl, const QInfo &qi, bool interval) {
  for (int s = F_YEAR; s <= F_SECOND; ++s) {
    // The first field of an INTERVAL is a plain count, so 90 minutes is valid, while the fields
    // behind it must stay below the next coarser unit.
    if (!has_field(qi, s) || (interval && s == qi.first)) continue;
    int64_t v = fl.f[s];
    switch (s) {
      case F_YEAR: if (v < 1 || v > 9999) return false; break;
      case F_MONTH:
        if (interval ? (v < 0 || v > 11) : (v < 1 || v > 12)) return false;
        break;
      case F_DAY: {
        // Slots are checked in rising order, so the month is already known to be valid here.
        // Without a YEAR a leap year is assumed and 29 February passes; without a MONTH any day up
        // to 31 does.
        int month = has_field(qi, F_MONTH) ? (int)fl.f[F_MONTH] : 1;
        int year = has_field(qi, F_YEAR) ? (int)fl.f[F_YEAR] : 2000;  // a leap year
        int max = has_field(qi, F_MONTH) ? days_in(month, year) : 31;
        if (v < 1 || v > max) return false;
        break;
      }
      case F_HOUR: if (v < 0 || v > 23) return false; break;
      default: if (v < 0 || v > 59) return false; break;
    }
  }
  return true;
}

// Per-thread state: the value set by datetime_set_fixed_now, and the DBCENTURY letter, which
// counts only once century_loaded is true.
struct NowState {
  bool fixed = false;
  DateTimeValue value;
  bool century_loaded = false;
  char century = 0;
};
thread_local NowState t_now;

const DtQualifier kNowQualifier = 0x130F;  // YEAR TO FRACTION(5)

// The local time now as fields; false when it cannot be had.
bool now_fields(Fields *fl) {
  // Going through datetime_now makes a fixed now apply here too. That value may have a narrower
  // qualifier, so it is decoded by its own, and fields it lacks stay 0.
  DateTimeValue now;
  if (datetime_now(&now) != 0) return false;
  QInfo qi;
  decode((DtQualifier)now.qualifier, &qi);
  return unpack(&now, qi, fl);
}

// The value needs no change: datetime_parse_text has set it to NULL before parsing begins.
int parse_failed(DateTimeValue *, int rc) { return fail(rc); }

}  // namespace

DtQualifier dt_qualifier_normal(int start, int end) {
  if (start == DT_LEADING_FRACTION) return dt_qualifier(end - 10, start, end);
  int digits = start == DT_YEAR ? 4 : 2;
  int last = end <= DT_SECOND ? end : DT_SECOND;
  // Field codes rise by two, which is also the digits of a field, so the difference of codes is
  // the digit count: YEAR TO DAY gives 4 + 4 = 8.
  digits += (last - start);  // two digits for each later field
  if (end > DT_SECOND) digits += end - 10;
  return dt_qualifier(digits, start, end);
}

int datetime_qualifier_check(DtQualifier q, int interval) {
  QInfo qi;
  return check_qualifier(q, interval, &qi);
}

void datetime_set_null(DateTimeValue *v, DtQualifier q) {
  v->qualifier = (int16_t)q;
  decimal_set_null(&v->value);
}

int datetime_is_null(const DateTimeValue *v) { return v->value.sign == DECIMAL_NULL; }

int datetime_parse_text(const char *text, DateTimeValue *out, DtQualifier q, int is_datetime) {
  // NULL from the start, so an error return and blank text both leave a NULL value; blank text
  // returns 0.
  datetime_set_null(out, q);
  QInfo qi;
  int rc = check_qualifier(q, !is_datetime, &qi);
  if (rc) return rc;
  const char *p = text;
  while (*p == ' ' || *p == '\t') ++p;
  if (!*p) return 0;
  Fields fl;
  int year_digits = 0;
  if (qi.leading_fraction) {
    // Both ".5" and "0.5" are accepted for a leading fraction.
    if (*p == '0') ++p;
    if (*p != '.') return parse_failed(out, DT_BAD_LEADING_FRACTION);
    ++p;
  } else {
    int n = 0;
    int64_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p, ++n) {
      // Checked before the digit is added, so v stays within the first field's precision.
      if (n >= qi.first_digits) return parse_failed(out, DT_TOO_MANY_DIGITS);
      v = v * 10 + (*p - '0');
    }
    if (n == 0) return parse_failed(out, DT_BAD_SEPARATOR);
    fl.f[qi.first] = v;
    year_digits = n;
    // On each turn *p stands just after field s. The loop ends at the last field, otherwise it
    // takes the separator and reads field s + 1.
    for (int s = qi.first;; ++s) {
      if (s == qi.last) {
        if (qi.frac_digits) {
          if (*p != '.') return parse_failed(out, DT_BAD_SEPARATOR);
          ++p;
        } else if (*p == kSeparator[s]) {
          ++p;  // the last field's separator may stand; what follows it must be blank
        }
        break;
      }
      if (*p != kSeparator[s]) return parse_failed(out, DT_BAD_SEPARATOR);
      ++p;
      int digits = 0, value = 0;
      // One or two characters per field, the first of which may be a blank counted as zero, so
      // "2024-3-5" and "2024- 3- 5" read alike.
      while (digits < 2 && ((*p >= '0' && *p <= '9') || (*p == ' ' && digits == 0))) {
        value = value * 10 + (*p == ' ' ? 0 : *p - '0');
        ++p;
        ++digits;
      }
      if (digits == 0) return parse_failed(out, DT_BAD_SEPARATOR);
      fl.f[s + 1] = value;
    }
  }
  if (qi.frac_digits) {
    int64_t f = 0;
    int n = 0;
    // Further digits are left unread and are then refused as extra text.
    for (; n < qi.frac_digits && *p >= '0' && *p <= '9'; ++p, ++n) f = f * 10 + (*p - '0');
    // Scales what was read to 10^-5 seconds: ".5" gives 5, then 50000.
    for (int i = n; i < 5; ++i) f *= 10;
    fl.f[F_FRACTION] = f;
  }
  while (*p == ' ' || *p == '\t' || *p == '\n') ++p;
  if (*p) return parse_failed(out, DT_EXTRA_TEXT);
  // The number of digits typed decides, not the value: "24" gets a century, "0024" stays year 24.
  // Month and day go along, as 0 when the qualifier lacks them.
  if (is_datetime && !qi.leading_fraction && qi.first == F_YEAR && year_digits <= 2) {
    int month = has_field(qi, F_MONTH) ? (int)fl.f[F_MONTH] : 0;
    int day = has_field(qi, F_DAY) ? (int)fl.f[F_DAY] : 0;
    int year = datetime_expand_year_on((int)fl.f[F_YEAR], month, day);
    // datetime_expand_year_on returns an error code in place of a year, told apart by being
    // negative.
    if (year < 0) return parse_failed(out, year);
    fl.f[F_YEAR] = year;
  }
  // Has to follow the century step, because a typed year "00" would fail as year 0.
  if (!fields_valid(fl, qi, !is_datetime)) return parse_failed(out, DT_FIELD_RANGE);
  pack(fl, qi, q, out);
  return 0;
}

int datetime_from_text(const char *text, DateTimeValue *out, DtQualifier q) {
  return datetime_parse_text(text, out, q, 1);
}

int interval_from_text(const char *text, DateTimeValue *out, DtQualifier q) {
  const char *p = text;
  while (*p == ' ' || *p == '\t') ++p;
  // The sign is taken off here because the parser expects a digit first. Blanks after the minus
  // are skipped by the parser.
  bool negative = *p == '-';
  int rc = datetime_parse_text(negative ? p + 1 : p, out, q, 0);
  // Zero and NULL keep the sign they have, so "-0" does not make a negative zero.
  if (rc == 0 && negative && out->value.sign == DECIMAL_POSITIVE && out->value.ndigits)
    out->value.sign = DECIMAL_NEGATIVE;
  return rc;
}

namespace {

int write_text(const DateTimeValue *v, char *out, size_t size, bool interval) {
  if (size < 1) return fail(DEC_TEXT_TOO_SMALL);
  // Cleared first, so NULL and the errors below give an empty string.
  out[0] = '\0';
  QInfo qi;
  if (!decode((DtQualifier)v->qualifier, &qi)) return fail(DT_BAD_QUALIFIER);
  if (datetime_is_null(v)) return 0;
  Fields fl;
  if (!unpack(v, qi, &fl)) return fail(DT_FIELD_RANGE);
  char text[80];
  int t = 0;
  // An INTERVAL text begins with a sign column, a blank when it is not negative.
  if (interval) text[t++] = fl.sign == DECIMAL_NEGATIVE ? '-' : ' ';
  if (!qi.leading_fraction) {
    for (int s = qi.first; s <= qi.last; ++s) {
      if (s > qi.first) text[t++] = kSeparator[s - 1];
      int width = s == qi.first ? qi.first_digits : 2;
      char num[24];
      snprintf(num, sizeof num, "%0*lld", width, (long long)fl.f[s]);
      if (interval && s == qi.first)
        for (int i = 0; num[i + 1] && num[i] == '0'; ++i) num[i] = ' ';
      t += snprintf(text + t, sizeof text - t, "%s", num);
    }
  }
  if (qi.frac_digits) {
    text[t++] = '.';
    char num[8];
    snprintf(num, sizeof num, "%05d", (int)fl.f[F_FRACTION]);
    // Prints five digits and copies the leading ones: 25000 at two digits gives ".25".
    memcpy(text + t, num, qi.frac_digits);
    t += qi.frac_digits;
  }
  // The text is complete before its size is tested, so a small buffer stays empty instead of
  // getting a cut text.
  if ((size_t)t + 1 > size) return fail(DEC_TEXT_TOO_SMALL);
  memcpy(out, text, t);
  out[t] = '\0';
  return 0;
}

}  // namespace

int datetime_to_text(const DateTimeValue *v, char *out, size_t size) {
  return write_text(v, out, size, false);
}

int interval_to_text(const DateTimeValue *v, char *out, size_t size) {
  return write_text(v, out, size, true);
}

int datetime_check_fields(const DateTimeValue *v, int interval) {
  QInfo qi;
  int rc = check_qualifier((DtQualifier)v->qualifier, interval, &qi);
  if (rc) return rc;
  // A NULL passes, but its qualifier has been checked already.
  if (datetime_is_null(v)) return 0;
  Fields fl;
  if (!unpack(v, qi, &fl) || !fields_valid(fl, qi, interval != 0)) return fail(DT_FIELD_RANGE);
  return 0;
}

// The C library's localtime returns shared storage, so the caller must take what it needs before
// the next call.
struct tm *datetime_localtime(const time_t *t) { return localtime(t); }

int datetime_now(DateTimeValue *out) {
  // A fixed value is returned with its own qualifier, not widened to YEAR TO FRACTION(5).
  if (t_now.fixed) {
    *out = t_now.value;
    return 0;
  }
  time_t now = time(nullptr);
  struct tm *lt = datetime_localtime(&now);
  if (!lt) {
    datetime_set_null(out, kNowQualifier);
    return -1;
  }
  Fields fl;
  fl.f[F_YEAR] = lt->tm_year + 1900;
  fl.f[F_MONTH] = lt->tm_mon + 1;
  fl.f[F_DAY] = lt->tm_mday;
  fl.f[F_HOUR] = lt->tm_hour;
  fl.f[F_MINUTE] = lt->tm_min;
  // The C library may report 60 for a leap second, a value fields_valid refuses.
  fl.f[F_SECOND] = lt->tm_sec > 59 ? 59 : lt->tm_sec;
  QInfo qi;
  decode(kNowQualifier, &qi);
  pack(fl, qi, kNowQualifier, out);
  return 0;
}

void datetime_set_fixed_now(const DateTimeValue *v) {
  t_now.fixed = v != nullptr;
  if (v) t_now.value = *v;
}

// Fields both qualifiers have are copied. Those before the value's first field come from the
// clock, those after its last get their lowest value: 10:30 as YEAR TO SECOND is today at
// 10:30:00. v is read completely before out is written, so both may be the same object, as in
// datetime_subtract.
int datetime_extend(const DateTimeValue *v, DateTimeValue *out, DtQualifier q2) {
  QInfo q1i, q2i;
  if (!decode((DtQualifier)v->qualifier, &q1i)) return fail(DT_BAD_QUALIFIER);
  int rc = check_qualifier(q2, 0, &q2i);
  if (rc) return rc;
  if (datetime_is_null(v)) {
    datetime_set_null(out, q2);
    return 0;
  }
  Fields f1, f2, now;
  if (!unpack(v, q1i, &f1)) {
    datetime_set_null(out, q2);
    return fail(DT_FIELD_RANGE);
  }
  bool have_now = false;
  for (int s = F_YEAR; s <= F_SECOND; ++s) {
    if (!has_field(q2i, s)) continue;
    if (has_field(q1i, s)) {
      f2.f[s] = f1.f[s];
    } else if (q1i.leading_fraction || s < q1i.first) {
      // The clock is read at most once per call, so that the borrowed fields belong to one moment.
      if (!have_now && !now_fields(&now)) {
        datetime_set_null(out, q2);
        return fail(DT_FIELD_RANGE);
      }
      have_now = true;
      f2.f[s] = now.f[s];
    } else {
      f2.f[s] = (s == F_MONTH || s == F_DAY) ? 1 : 0;
    }
  }
  // May hold more digits than q2 allows; pack cuts them.
  f2.f[F_FRACTION] = q1i.frac_digits ? f1.f[F_FRACTION] : 0;
  f2.sign = f1.sign;
  // Borrowed fields can make an impossible date, such as day 31 in a clock month of 30 days.
  if (!fields_valid(f2, q2i, false)) {
    datetime_set_null(out, q2);
    return fail(DT_FIELD_RANGE);
  }
  pack(f2, q2i, q2, out);
  return 0;
}

namespace {

// a and b compared after b is taken to a's qualifier by convert; -2 for NULL or when b cannot
// be taken there.
int compare_as(const DateTimeValue *a, const DateTimeValue *b,
               int (*convert)(const DateTimeValue *, DateTimeValue *, DtQualifier)) {
  if (datetime_is_null(a) || datetime_is_null(b)) return -2;
  DateTimeValue bb = *b;
  // Fields of b finer than a's last one are dropped by the conversion, so the qualifier of a sets
  // how fine the comparison is.
  if (b->qualifier != a->qualifier && convert(b, &bb, (DtQualifier)a->qualifier) != 0) return -2;
  return decimal_compare(&a->value, &bb.value);
}

}  // namespace

int datetime_compare(const DateTimeValue *a, const DateTimeValue *b) {
  return compare_as(a, b, datetime_extend);
}

int interval_compare(const DateTimeValue *a, const DateTimeValue *b) {
  return compare_as(a, b, interval_convert);
}

int datetime_to_day_number(const DateTimeValue *v, int32_t *day) {
  *day = DATE_NULL;
  if (datetime_is_null(v)) return 0;
  DateTimeValue ymd;
  // Missing leading fields come from the clock and a missing month or day becomes 1, as
  // datetime_extend defines. On an error *day stays DATE_NULL.
  int rc = datetime_extend(v, &ymd, dt_qualifier_normal(DT_YEAR, DT_DAY));
  if (rc) return rc;
  QInfo qi;
  decode((DtQualifier)ymd.qualifier, &qi);
  Fields fl;
  unpack(&ymd, qi, &fl);
  rc = date_from_ymd((int)fl.f[F_YEAR], (int)fl.f[F_MONTH], (int)fl.f[F_DAY], day);
  return rc ? fail(rc) : 0;
}

int datetime_from_date(int32_t day, DateTimeValue *out, DtQualifier q) {
  if (day == DATE_NULL) {
    datetime_set_null(out, q);
    return 0;
  }
  MdyDate mdy;
  int rc = date_to_mdy(day, &mdy);
  if (rc) {
    datetime_set_null(out, q);
    return fail(rc);
  }
  DtQualifier ymd = dt_qualifier_normal(DT_YEAR, DT_DAY);
  QInfo qi;
  decode(ymd, &qi);
  Fields fl;
  fl.f[F_YEAR] = mdy.year;
  fl.f[F_MONTH] = mdy.month;
  fl.f[F_DAY] = mdy.day;
  DateTimeValue v;
  pack(fl, qi, ymd, &v);
  // Extending from YEAR TO DAY sets time fields to 0 and also checks q.
  return datetime_extend(&v, out, q);
}

// ---- INTERVAL units. A unit level: day-time 0 = 10^-5 s .. 5 = second, 6 minute, 7 hour,
// 8 day; year-month 0 = month, 1 = year.

namespace {

// The unit in which interval_to_units counts: FRACTION(3) gives level 2, or 10^-3 seconds, and
// HOUR gives level 7.
int level_of_last(const QInfo &qi) {
  if (year_month_class(qi)) return qi.last == F_YEAR ? 1 : 0;
  if (qi.frac_digits) return 5 - qi.frac_digits;
  return 5 + (F_SECOND - qi.last);
}

int level_of_first(const QInfo &qi) {
  if (year_month_class(qi)) return qi.first == F_YEAR ? 1 : 0;
  // The tenths, the coarsest digit a leading fraction has.
  if (qi.leading_fraction) return 5 - 1;
  return 5 + (F_SECOND - qi.first);
}

// The modulus between a level and the next coarser one.
int modulus_above(bool year_month, int level) {
  if (year_month) return 12;
  if (level < 5) return 10;
  if (level < 7) return 60;
  return 24;
}

// The field of a level (day-time levels 5..8, year-month 0..1), or F_FRACTION below 5.
int slot_of_level(bool year_month, int level) {
  if (year_month) return level == 1 ? F_YEAR : F_MONTH;
  if (level < 5) return F_FRACTION;
  return F_SECOND - (level - 5);
}

Decimal small_decimal(int64_t v) {
  Decimal d;
  decimal_from_int64(v, &d);
  return d;
}

}  // namespace

// Long division in base 100: d becomes the whole quotient and the remainder is returned, so 130 by
// 60 leaves 2 and returns 10. The quotient is made positive, so callers take the sign off first. A
// value below one becomes zero with remainder 0.
int decimal_div_small(Decimal *d, int divisor) {
  if (divisor <= 0 || d->sign == DECIMAL_NULL || d->ndigits == 0 || d->exponent <= 0) {
    if (d->sign != DECIMAL_NULL && d->exponent <= 0) decimal_set_zero(d);
    return 0;
  }
  int e = d->exponent;
  unsigned char q[64] = {0};
  int64_t rem = 0;
  for (int i = 0; i < e && i < 64; ++i) {
    int digit = i < d->ndigits ? d->digits[i] : 0;
    int64_t cur = rem * 100 + digit;
    // rem is below divisor, so the quotient digit stays below 100.
    q[i] = (unsigned char)(cur / divisor);
    rem = cur % divisor;
  }
  decimal_normalize(d, DECIMAL_POSITIVE, e, q, e < 64 ? e : 64);
  return (int)rem;
}

int interval_to_units(const DateTimeValue *v, Decimal *count) {
  QInfo qi;
  int rc = check_qualifier((DtQualifier)v->qualifier, 1, &qi);
  if (rc) return rc;
  if (datetime_is_null(v)) {
    decimal_set_null(count);
    return 0;
  }
  Fields fl;
  if (!unpack(v, qi, &fl)) return fail(DT_FIELD_RANGE);
  bool ym = year_month_class(qi);
  Decimal c = small_decimal(0);
  // Goes from the coarsest level to the finest, multiplying by the modulus and adding the next
  // part. 2 03:15 as DAY TO MINUTE gives 2, then 2 * 24 + 3 = 51, then 51 * 60 + 15 = 3075
  // minutes.
  for (int level = level_of_first(qi); level >= level_of_last(qi); --level) {
    int slot = slot_of_level(ym, level);
    Decimal m = small_decimal(modulus_above(ym, level));
    int64_t part;
    if (slot == F_FRACTION)
      part = (fl.f[F_FRACTION] / pow10i(level)) % 10;  // one fraction digit per level
    else
      part = fl.f[slot];
    if (level != level_of_first(qi)) decimal_multiply(&c, &m, &c);
    Decimal pd = small_decimal(part);
    decimal_add(&c, &pd, &c);
  }
  // A zero count gets no minus sign.
  if (fl.sign == DECIMAL_NEGATIVE && c.ndigits) c.sign = DECIMAL_NEGATIVE;
  *count = c;
  return 0;
}

// The inverse of interval_to_units; count is in units of the qualifier's last field. On failure
// out stays NULL.
int interval_from_units(const Decimal *count, DateTimeValue *out, DtQualifier q) {
  datetime_set_null(out, q);
  QInfo qi;
  int rc = check_qualifier(q, 1, &qi);
  if (rc) return rc;
  if (count->sign == DECIMAL_NULL) return 0;
  Decimal c = *count;
  int sign = c.sign == DECIMAL_NEGATIVE ? DECIMAL_NEGATIVE : DECIMAL_POSITIVE;
  c.sign = DECIMAL_POSITIVE;
  // With the sign already off, part units are cut toward zero.
  decimal_trunc(&c, 0);
  bool ym = year_month_class(qi);
  Fields fl;
  fl.sign = sign;
  int first = level_of_first(qi), last = level_of_last(qi);
  int64_t frac = 0;
  // Splits off the finest field first, each remainder being one field: 3075 minutes give 15
  // minutes, then 3 hours, and 2 days are left for the first field.
  for (int level = last; level < first; ++level) {
    int r = decimal_div_small(&c, modulus_above(ym, level));
    int slot = slot_of_level(ym, level);
    if (slot == F_FRACTION)
      frac += (int64_t)r * pow10i(level);
    else
      fl.f[slot] = r;
  }
  // What is left belongs to the first field (of a leading fraction: its first digit).
  int64_t limit = 1;
  for (int i = 0; i < (qi.leading_fraction ? 1 : qi.first_digits); ++i) limit *= 10;
  Decimal lim = small_decimal(limit);
  // The first field has nothing coarser to carry into, so a count beyond its precision is an
  // overflow.
  if (decimal_compare(&c, &lim) >= 0) return fail(DT_OVERFLOW);
  int64_t rest = 0;
  // A Decimal may have fewer digits than its exponent says, in which case the missing ones count
  // as zero.
  for (int i = 0; i < c.exponent; ++i) rest = rest * 100 + (i < c.ndigits ? c.digits[i] : 0);
  if (c.ndigits == 0) rest = 0;
  int first_slot = slot_of_level(ym, first);
  if (first_slot == F_FRACTION)
    frac += rest * pow10i(first);
  else
    fl.f[first_slot] = rest;
  fl.f[F_FRACTION] = frac;
  pack(fl, qi, q, out);
  return 0;
}

// Counts in the old last unit, rescales to the new one and splits again. 90 minutes become 1:30 as
// HOUR TO MINUTE, but 1 as HOUR TO HOUR. out is set to NULL before the value is read, so v and out
// must be different objects.
int interval_convert(const DateTimeValue *v, DateTimeValue *out, DtQualifier q2) {
  QInfo q1i, q2i;
  int rc = check_qualifier((DtQualifier)v->qualifier, 1, &q1i);
  if (rc == 0) rc = check_qualifier(q2, 1, &q2i);
  datetime_set_null(out, q2);
  if (rc) return rc;
  // Months and days have no fixed ratio, so the two classes do not convert into each other.
  if (year_month_class(q1i) != year_month_class(q2i)) return fail(DT_INCOMPATIBLE);
  if (datetime_is_null(v)) return 0;
  Decimal c;
  rc = interval_to_units(v, &c);
  if (rc) return rc;
  bool ym = year_month_class(q1i);
  int from = level_of_last(q1i), to = level_of_last(q2i);
  // Saved because decimal_div_small works on a magnitude and returns it positive.
  int sign = c.sign;
  c.sign = DECIMAL_POSITIVE;
  for (int level = from; level > to; --level) {  // finer: multiply
    Decimal m = small_decimal(modulus_above(ym, level - 1));
    decimal_multiply(&c, &m, &c);
  }
  // Going coarser drops the remainders, so the result is cut toward zero.
  for (int level = from; level < to; ++level) decimal_div_small(&c, modulus_above(ym, level));
  if (c.ndigits) c.sign = (int16_t)sign;
  return interval_from_units(&c, out, q2);
}

// ---- Arithmetic.

namespace {

// The time of day of fields in 10^-5 seconds (absent fields 0).
int64_t time_of_day(const Fields &fl, const QInfo &qi) {
  int64_t t = 0;
  for (int s = F_HOUR; s <= F_SECOND; ++s)
    if (has_field(qi, s)) t += fl.f[s] * kUnit[s];
  if (qi.frac_digits) t += fl.f[F_FRACTION];
  return t;
}

int64_t floor_div(int64_t a, int64_t b) {
  // C++ division cuts toward zero. Lowering the quotient for a negative result makes -1 by 12 give
  // -1, so the remainder left to the caller is not negative.
  int64_t q = a / b;
  if ((a % b) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

int datetime_subtract(const DateTimeValue *a, const DateTimeValue *b, DateTimeValue *out,
                      DtQualifier qout) {
  // Comes before a and b are read, so out must not be one of them.
  datetime_set_null(out, qout);
  QInfo qa, qo;
  int rc = check_qualifier((DtQualifier)a->qualifier, 0, &qa);
  if (rc == 0) rc = check_qualifier(qout, 1, &qo);
  if (rc) return rc;
  if (datetime_is_null(a) || datetime_is_null(b)) return 0;
  DateTimeValue bb;
  // The qualifier of a decides which fields count; b is brought to it first.
  rc = datetime_extend(b, &bb, (DtQualifier)a->qualifier);
  if (rc) return rc;
  DateTimeValue aa = *a;
  QInfo qw = qa;
  // Day numbers need a year: a qualifier from MONTH or DAY on takes it from the clock.
  if (!qa.leading_fraction && (qa.first == F_MONTH || qa.first == F_DAY) && qa.last >= F_DAY) {
    DtQualifier wide = dt_qualifier_normal(DT_YEAR, dt_end((DtQualifier)a->qualifier));
    // Both sides borrow missing fields from the clock, so they normally land in the same year and
    // the difference is the one within it.
    if ((rc = datetime_extend(a, &aa, wide)) || (rc = datetime_extend(&bb, &bb, wide))) return rc;
    decode(wide, &qw);
  }
  Fields fa, fb;
  unpack(&aa, qw, &fa);
  unpack(&bb, qw, &fb);
  Decimal count;
  if (year_month_class(qw)) {
    if (!year_month_class(qo)) return fail(DT_INCOMPATIBLE);
    // Counting in months turns the borrowing between years into plain subtraction: 2024-01 less
    // 2023-11 is 24289 - 24287 = 2.
    int64_t ma = fa.f[F_YEAR] * 12 + fa.f[F_MONTH], mb = fb.f[F_YEAR] * 12 + fb.f[F_MONTH];
    if (!has_field(qw, F_YEAR)) ma = fa.f[F_MONTH], mb = fb.f[F_MONTH];
    decimal_from_int64(ma - mb, &count);
    DtQualifier qm = dt_qualifier(18, DT_MONTH, DT_MONTH);
    DateTimeValue m;
    if ((rc = interval_from_units(&count, &m, qm))) return rc;
    return interval_convert(&m, out, qout);
  }
  if (year_month_class(qo)) return fail(DT_INCOMPATIBLE);
  int64_t da = 0, db = 0;
  if (has_field(qw, F_DAY)) {
    if (has_field(qw, F_YEAR)) {
      int32_t na, nb;
      if ((rc = date_from_ymd((int)fa.f[F_YEAR], (int)fa.f[F_MONTH], (int)fa.f[F_DAY], &na)) ||
          (rc = date_from_ymd((int)fb.f[F_YEAR], (int)fb.f[F_MONTH], (int)fb.f[F_DAY], &nb)))
        return fail(rc);
      da = na;
      db = nb;
    } else {
      da = fa.f[F_DAY];
      db = fb.f[F_DAY];
    }
  }
  // Without a DAY field the day part is 0. Otherwise days and time of day combine with their
  // signs: midnight of 1 March less 23:00 the day before is 24 - 23 = 1 hour.
  int64_t diff = (da - db) * kUnit[F_DAY] + time_of_day(fa, qw) - time_of_day(fb, qw);
  decimal_from_int64(diff, &count);
  // count is in 10^-5 seconds: an INTERVAL DAY(9) TO FRACTION(5), then the wanted qualifier.
  DateTimeValue fine;
  // The 18 digits, less six for hour to second and five for the fraction, leave seven for days,
  // enough for the 3652058 between the first and last valid dates.
  if ((rc = interval_from_units(&count, &fine, dt_qualifier(18, DT_DAY, DT_FRACTION + 4))))
    return rc;
  return interval_convert(&fine, out, qout);
}

int datetime_add_interval(const DateTimeValue *dt, const DateTimeValue *iv, int negate,
                          DateTimeValue *out) {
  DtQualifier qd = (DtQualifier)dt->qualifier;
  datetime_set_null(out, qd);
  QInfo qdi, qii;
  int rc = check_qualifier(qd, 0, &qdi);
  if (rc == 0) rc = check_qualifier((DtQualifier)iv->qualifier, 1, &qii);
  if (rc) return rc;
  int dstart = dt_start(qd), istart = dt_start((DtQualifier)iv->qualifier);
  int dend = dt_end(qd), iend = dt_end((DtQualifier)iv->qualifier);
  // Codes grow toward finer units. The INTERVAL may not begin coarser or end finer than the
  // DATETIME, which would have no field to take that part.
  if (iend > dend || istart < dstart) return fail(DT_INCOMPATIBLE);
  if (datetime_is_null(dt) || datetime_is_null(iv)) return 0;
  Fields fd, fi;
  if (!unpack(dt, qdi, &fd) || !unpack(iv, qii, &fi)) return fail(DT_FIELD_RANGE);
  // Subtracting a negative INTERVAL adds it, so the two conditions cancel.
  bool minus = (fi.sign == DECIMAL_NEGATIVE) != (negate != 0);
  if (year_month_class(qii)) {
    int64_t months = fi.f[F_YEAR] * 12 * has_field(qii, F_YEAR) + fi.f[F_MONTH] * has_field(qii, F_MONTH);
    if (minus) months = -months;
    if (has_field(qdi, F_YEAR)) {
      // Months are counted from 0 so that the division splits them evenly: 2024-01 less one month
      // is 24288 - 1 = 24287, which gives year 2023 and month 11 + 1 = 12.
      int64_t total = fd.f[F_YEAR] * 12 + (has_field(qdi, F_MONTH) ? fd.f[F_MONTH] - 1 : 0) + months;
      int64_t year = floor_div(total, 12);
      if (year < 1 || year > 9999) return fail(DT_BAD_YEAR);
      fd.f[F_YEAR] = year;
      if (has_field(qdi, F_MONTH)) fd.f[F_MONTH] = total - year * 12 + 1;
    } else {
      // With no YEAR the month wraps round, December being followed by January.
      int64_t m = (fd.f[F_MONTH] - 1 + months) % 12;
      fd.f[F_MONTH] = (m < 0 ? m + 12 : m) + 1;
    }
    if (has_field(qdi, F_DAY)) {
      int year = has_field(qdi, F_YEAR) ? (int)fd.f[F_YEAR] : 2000;
      // The day is not moved to the month's end: 31 January plus one month is an error. Without a
      // YEAR, 29 February is accepted.
      if (fd.f[F_DAY] > days_in((int)fd.f[F_MONTH], year)) return fail(DT_DAY_NOT_IN_MONTH);
    }
    pack(fd, qdi, qd, out);
    return 0;
  }
  // Day-time: the INTERVAL as 10^-5 seconds split into whole days and the rest.
  Decimal c;
  if ((rc = interval_to_units(iv, &c))) return rc;
  c.sign = DECIMAL_POSITIVE;
  int level = level_of_last(qii);
  // Brings the count from the INTERVAL's last unit down to 10^-5 seconds, one level at a time.
  for (int l = level; l > 0; --l) {
    Decimal m = small_decimal(modulus_above(false, l - 1));
    decimal_multiply(&c, &m, &c);
  }
  // The remainders add up to less than one day, and c ends as the number of whole days.
  int64_t rest = decimal_div_small(&c, 100000);  // c: whole seconds
  rest += (int64_t)decimal_div_small(&c, 60) * kUnit[F_SECOND];
  rest += (int64_t)decimal_div_small(&c, 60) * kUnit[F_MINUTE];
  rest += (int64_t)decimal_div_small(&c, 24) * kUnit[F_HOUR];
  int32_t days32;
  // More days than the calendar holds cannot lead to a valid date.
  if (decimal_to_int(&c, &days32) || days32 > 4000000) return fail(DT_BAD_YEAR);
  int64_t days = days32;
  if (minus) {
    days = -days;
    rest = -rest;
  }
  int64_t t = time_of_day(fd, qdi) + rest;
  // Rounding down keeps t within one day for negative sums as well: 01:00 less 2 hours gives a
  // carry of -1 and t = 23:00.
  int64_t carry = floor_div(t, kUnit[F_DAY]);
  t -= carry * kUnit[F_DAY];
  days += carry;
  if (has_field(qdi, F_DAY)) {
    if (has_field(qdi, F_YEAR) || has_field(qdi, F_MONTH)) {
      int year = has_field(qdi, F_YEAR) ? (int)fd.f[F_YEAR] : 0;
      // The year serves to find month lengths and is not stored in the result.
      if (!year) {  // MONTH TO ...: the calendar of the current year
        Fields now;
        year = now_fields(&now) ? (int)now.f[F_YEAR] : 2000;
      }
      int32_t n;
      if ((rc = date_from_ymd(year, (int)fd.f[F_MONTH], (int)fd.f[F_DAY], &n))) return fail(rc);
      int64_t dn = n + days;
      if (dn < DATE_FIRST_DAY || dn > DATE_LAST_DAY) return fail(DT_BAD_YEAR);
      MdyDate mdy;
      // The range test above has ruled out the failure of this call.
      date_to_mdy((int32_t)dn, &mdy);
      if (has_field(qdi, F_YEAR)) fd.f[F_YEAR] = mdy.year;
      fd.f[F_MONTH] = mdy.month;
      fd.f[F_DAY] = mdy.day;
    } else {
      int64_t d = fd.f[F_DAY] + days;
      // With neither month nor year there is nothing to carry into, so leaving 1..31 is an error.
      if (d < 1 || d > 31) return fail(DT_FIELD_RANGE);
      fd.f[F_DAY] = d;
    }
  } else {
    // No DAY field: the time of day wraps at the span of the first field.
    int first_level = level_of_first(qdi);
    int64_t span = kUnit[F_DAY];
    // Multiplies the moduli up to the first field: MINUTE TO SECOND wraps at one hour, so 59:30
    // plus one minute is 00:30. A first field of HOUR wraps at a day, which is why the day count
    // can be dropped here.
    if (first_level < 7) {
      span = 1;
      for (int l = 0; l <= first_level; ++l) span *= modulus_above(false, l);
    }
    t %= span;
    if (t < 0) t += span;
  }
  for (int s = F_HOUR; s <= F_SECOND; ++s) {
    // Fills the slots even when the qualifier lacks them; pack takes only those it has.
    fd.f[s] = t / kUnit[s];
    t %= kUnit[s];
  }
  fd.f[F_FRACTION] = t;
  pack(fd, qdi, qd, out);
  return 0;
}

int datetime_days_in_month(int month, int year) { return date_days_in_month(month, year); }

const char *datetime_unit_name(int field) {
  switch (field) {
    case DT_YEAR: return "year";
    case DT_MONTH: return "month";
    case DT_DAY: return "day";
    case DT_HOUR: return "hour";
    case DT_MINUTE: return "minute";
    case DT_SECOND: return "second";
    // Covers the codes above DT_SECOND, which differ only in the number of fraction digits.
    default: return "fraction";
  }
}

int datetime_qualifier_text(DtQualifier q, int type, char *out, size_t size) {
  QInfo qi;
  bool interval = type == DT_TYPE_INTERVAL;
  if (!decode(q, &qi) || (interval && mixes_classes(qi))) return fail(DT_BAD_QUALIFIER);
  char text[48];
  int start = dt_start(q), end = dt_end(q);
  int t = snprintf(text, sizeof text, "%s", datetime_unit_name(start));
  int normal = start == DT_YEAR ? 4 : 2;
  // The first field's precision is shown only for an INTERVAL that departs from the usual one:
  // "day(3) to minute", but "day to minute" for two digits.
  if (interval && !qi.leading_fraction && qi.first_digits != normal)
    t += snprintf(text + t, sizeof text - t, "(%d)", qi.first_digits);
  t += snprintf(text + t, sizeof text - t, " to %s", datetime_unit_name(end));
  if (end > DT_SECOND) t += snprintf(text + t, sizeof text - t, "(%d)", end - 10);
  if ((size_t)t + 1 > size) return fail(DEC_TEXT_TOO_SMALL);
  memcpy(out, text, t + 1);
  return 0;
}

int datetime_to_tm(const DateTimeValue *v, DtTm *tm) {
  memset(tm, 0, sizeof *tm);
  // Fields the qualifier lacks stay 0, but 0 is no day of a month. Year and month are offset as in
  // the C library's struct tm.
  tm->day = 1;
  QInfo qi;
  if (!decode((DtQualifier)v->qualifier, &qi)) return fail(DT_BAD_QUALIFIER);
  if (datetime_is_null(v)) return 0;
  Fields fl;
  if (!unpack(v, qi, &fl)) return fail(DT_FIELD_RANGE);
  if (has_field(qi, F_YEAR)) tm->year = (int32_t)fl.f[F_YEAR] - 1900;
  if (has_field(qi, F_MONTH)) tm->month = (int32_t)fl.f[F_MONTH] - 1;
  if (has_field(qi, F_DAY)) tm->day = (int32_t)fl.f[F_DAY];
  if (has_field(qi, F_HOUR)) tm->hour = (int32_t)fl.f[F_HOUR];
  if (has_field(qi, F_MINUTE)) tm->minute = (int32_t)fl.f[F_MINUTE];
  if (has_field(qi, F_SECOND)) tm->second = (int32_t)fl.f[F_SECOND];
  tm->usec = (int32_t)fl.f[F_FRACTION] * 10;
  return 0;
}

int datetime_from_tm(const DtTm *tm, DateTimeValue *out, DtQualifier q) {
  QInfo qi;
  int rc = check_qualifier(q, 0, &qi);
  datetime_set_null(out, q);
  if (rc) return rc;
  Fields fl;
  fl.f[F_YEAR] = tm->year + 1900;
  fl.f[F_MONTH] = tm->month + 1;
  fl.f[F_DAY] = tm->day;
  fl.f[F_HOUR] = tm->hour;
  fl.f[F_MINUTE] = tm->minute;
  fl.f[F_SECOND] = tm->second;
  // The sixth decimal is cut, as a value holds five.
  fl.f[F_FRACTION] = tm->usec / 10;
  // Only fields within the qualifier are checked, so the others may hold anything. usec is tested
  // in its original form because -5 / 10 would become a valid 0.
  if (!fields_valid(fl, qi, false) || tm->usec < 0 || tm->usec > 999999)
    return fail(DT_FIELD_RANGE);
  pack(fl, qi, q, out);
  return 0;
}

// An unset variable counts as 'R' and is remembered, as is a valid letter. For any other value the
// result is 0 and nothing is stored, so the next call reads the environment again.
char dbcentury_load(void) {
  if (t_now.century_loaded) return t_now.century;
  const char *value = env_get("DBCENTURY");
  if (!value) {
    t_now.century = 'R';
    t_now.century_loaded = true;
  } else if (value[0] && !value[1] && strchr("PFCR", value[0])) {
    t_now.century = value[0];
    t_now.century_loaded = true;
  } else {
    return 0;
  }
  return t_now.century;
}

int datetime_expand_year_on(int year, int month, int day) {
  int error = 0;
  int century = client_locale_year_century(month, day, year, dbcentury_load(), &error);
  // Only the last two digits of the year are kept: century 19 with year 98 gives 1998. A negative
  // century means failure, and error then selects the status returned.
  if (century >= 0) return century * 100 + year % 100;
  switch (error) {
    case 27: return DT_BAD_DAY;
    case 30: return DT_BAD_MONTH;
    case 31: return DT_BAD_YEAR;
    default: return DT_CENTURY_FAILED;
  }
}

// Zeros stand for an unknown month and day, as datetime_parse_text passes them for a qualifier
// without these fields.
int datetime_expand_year(int year) { return datetime_expand_year_on(year, 0, 0); }
