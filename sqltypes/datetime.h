// datetime: DATETIME and INTERVAL values, their qualifiers, fixed text form, extension,
// conversion, comparison, arithmetic and the current time.
//
// A value is its qualifier and a Decimal whose base-100 digits are the fields, the SECOND
// field at the units: value = year x 100^5 + month x 100^4 + day x 100^3 + hour x 100^2 +
// minute x 100 + second + fraction. An INTERVAL's sign is the Decimal's; NULL is a NULL
// Decimal. The first field may have more digits than its normal width (an INTERVAL's leading
// precision, up to 18 digits here).
//
// Per-thread state (thread_local): the fixed "now" of datetime_set_fixed_now and the DBCENTURY
// letter. Errors are returned and also stored as the client status (client_state.h).
#pragma once

#include <stdint.h>
#include <time.h>

#include "sqltypes/decimal.h"

typedef uint16_t DtQualifier;

enum {
  DT_YEAR = 0,
  DT_MONTH = 2,
  DT_DAY = 4,
  DT_HOUR = 6,
  DT_MINUTE = 8,
  DT_SECOND = 10,
  DT_FRACTION = 11,          // DT_FRACTION + n - 1 ends at FRACTION(n)
  DT_LEADING_FRACTION = 12,  // start code of FRACTION TO FRACTION(n)
  DT_MAX_DIGITS = 24,
  DT_MAX_FIRST_DIGITS = 18
};

// Status codes (ClientErrorCode) of DATETIME and INTERVAL values.
enum {
  DT_BAD_YEAR = -1204,
  DT_BAD_MONTH = -1205,
  DT_BAD_DAY = -1206,
  DT_CENTURY_FAILED = -1218,
  DT_TOO_MANY_DIGITS = -1261,
  DT_BAD_SEPARATOR = -1262,
  DT_FIELD_RANGE = -1263,
  DT_EXTRA_TEXT = -1264,
  DT_OVERFLOW = -1265,
  DT_INCOMPATIBLE = -1266,
  DT_DAY_NOT_IN_MONTH = -1267,
  DT_BAD_QUALIFIER = -1268,
  DT_BAD_LEADING_FRACTION = -1271
};

// SQL type codes that name the two types in qualifier texts.
enum { DT_TYPE_DATETIME = 10, DT_TYPE_INTERVAL = 14 };

inline DtQualifier dt_qualifier(int digits, int start, int end) {
  return (DtQualifier)(digits << 8 | start << 4 | end);
}
inline int dt_digits(DtQualifier q) { return q >> 8; }
inline int dt_start(DtQualifier q) { return (q >> 4) & 0xF; }
inline int dt_end(DtQualifier q) { return q & 0xF; }
// A qualifier with every field at its normal width (YEAR 4, others 2, fraction 1-5).
DtQualifier dt_qualifier_normal(int start, int end);

struct DateTimeValue {
  int16_t qualifier;
  Decimal value;
};
static_assert(sizeof(DateTimeValue) == 24, "qualifier and Decimal");

// The broken-down time of a value: fields outside the qualifier are 0 (day 1).
struct DtTm {
  int32_t usec;   // 0..999999
  int32_t second;
  int32_t minute;
  int32_t hour;
  int32_t day;
  int32_t month;  // 0..11
  int32_t year;   // less 1900
};

// 0, or DT_BAD_QUALIFIER (also stored as the client status). interval: the INTERVAL rules.
int datetime_qualifier_check(DtQualifier q, int interval);

void datetime_set_null(DateTimeValue *v, DtQualifier q);
int datetime_is_null(const DateTimeValue *v);

// Text to value (out starts NULL; an empty text leaves it NULL and gives 0).
int datetime_parse_text(const char *text, DateTimeValue *out, DtQualifier q, int is_datetime);
int datetime_from_text(const char *text, DateTimeValue *out, DtQualifier q);
int interval_from_text(const char *text, DateTimeValue *out, DtQualifier q);
// Value to text in out (size bytes, at least 32 hold every form); NULL gives "". 0, or
// -1273 when out is too small. interval_to_text puts a blank or '-' first and shows the
// leading zeros of the first field as blanks.
int datetime_to_text(const DateTimeValue *v, char *out, size_t size);
int interval_to_text(const DateTimeValue *v, char *out, size_t size);

// Fields check of a value by its qualifier: 0 or DT_FIELD_RANGE.
int datetime_check_fields(const DateTimeValue *v, int interval);

// The current local time as YEAR TO FRACTION(5) (fraction 0), or the thread's fixed value.
// 0, or -1 with a NULL value when the local time cannot be had.
int datetime_now(DateTimeValue *out);
// Fixes "now" for the calling thread (NULL releases it).
void datetime_set_fixed_now(const DateTimeValue *v);
// The standard library's local time of t, or NULL.
struct tm *datetime_localtime(const time_t *t);

// DATETIME to another qualifier: leading fields missing in v come from datetime_now, later
// ones are 0 (MONTH and DAY 1). 0, DT_BAD_QUALIFIER, or DT_FIELD_RANGE when the result is not
// a valid date (out NULL).
int datetime_extend(const DateTimeValue *v, DateTimeValue *out, DtQualifier q2);
// -1, 0, 1; -2 when either is NULL. b is first taken to a's qualifier.
int datetime_compare(const DateTimeValue *a, const DateTimeValue *b);
int interval_compare(const DateTimeValue *a, const DateTimeValue *b);

// The day number of a DATETIME (extended to YEAR TO DAY), and a DATE as a DATETIME of q.
int datetime_to_day_number(const DateTimeValue *v, int32_t *day);
int datetime_from_date(int32_t day, DateTimeValue *out, DtQualifier q);

// INTERVAL to another qualifier of its class (DT_INCOMPATIBLE and NULL between year-month
// and day-time); DT_OVERFLOW (NULL) when the first field does not fit.
int interval_convert(const DateTimeValue *v, DateTimeValue *out, DtQualifier q2);
// The INTERVAL as a signed count of its last unit (FRACTION(n): 10^-n seconds), and back.
int interval_to_units(const DateTimeValue *v, Decimal *count);
int interval_from_units(const Decimal *count, DateTimeValue *out, DtQualifier q);
// Divides a non-negative integer Decimal in place by divisor (1..10000); the remainder.
int decimal_div_small(Decimal *d, int divisor);

// a - b as an INTERVAL of qout (b taken to a's qualifier first).
int datetime_subtract(const DateTimeValue *a, const DateTimeValue *b, DateTimeValue *out,
                      DtQualifier qout);
// dt + iv (dt - iv with negate) as a DATETIME of dt's qualifier.
int datetime_add_interval(const DateTimeValue *dt, const DateTimeValue *iv, int negate,
                          DateTimeValue *out);

int datetime_days_in_month(int month, int year);
const char *datetime_unit_name(int field);
// "day(5) to second": into out (size bytes); 0, DT_BAD_QUALIFIER (nothing written) or -1273.
int datetime_qualifier_text(DtQualifier q, int type, char *out, size_t size);

// Broken-down time and values of any qualifier.
int datetime_to_tm(const DateTimeValue *v, DtTm *tm);
int datetime_from_tm(const DtTm *tm, DateTimeValue *out, DtQualifier q);

// The DBCENTURY letter of the thread ('R' when unset; 0 when set to something else, read
// again next time), and a two-digit year completed by it (month and day 0: today's). The
// four-digit year, or DT_BAD_YEAR / MONTH / DAY / DT_CENTURY_FAILED.
char dbcentury_load(void);
int datetime_expand_year(int year);
int datetime_expand_year_on(int year, int month, int day);
