// sql_value: SQL values and host types (see sql_value.h).
#include "sqltypes/sql_value.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "oslib/client_state.h"
#include "oslib/nls_host.h"
#include "sqltypes/client_locale.h"
#include "sqltypes/date_text.h"
#include "sqltypes/date_value.h"
#include "sqltypes/value_text.h"

namespace {

// Reads a tagged SQL value as host types and writes it in the byte form of a column. A getter
// returns the value directly when the tag already suits; otherwise it goes through a text parser,
// a date conversion or value_get_decimal, which is the common route from text and numbers to
// integers. Failures are kept in the client status, and a nested getter clears that status again,
// so it has to be read right after the call it belongs to. value_to_storage first checks type,
// room and NULL rules, then runs the getter for the target type, and stores once that has
// succeeded.
const int kHostOfSql[17] = {C_CHAR,    C_SHORT,   C_LONG,    C_DOUBLE,   C_FLOAT,  C_DECIMAL,
                            C_LONG,    C_DATE,    C_MONEY,   -1,         C_DATETIME, C_LOCATOR,
                            C_LOCATOR, C_VARCHAR, C_INTERVAL, C_CHAR,   C_VARCHAR};

// The type word also carries flags such as SQL_NOT_NULL, so comparing it unmasked would miss:
// 0x102 is SQL_INTEGER with the NOT NULL flag.
int type_of(const SqlValue *v) { return v->type & SQL_TYPE_MASK; }

bool is_text_type(int t) {
  return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_NCHAR || t == SQL_NVARCHAR;
}
bool is_blob_type(int t) { return t == SQL_BYTE || t == SQL_TEXT; }

// Returns the code it records, so a caller can report a failure and leave in one statement.
int set_status(int rc) {
  client_status_set(rc);
  return rc;
}

// A NUL-ended copy of a text value (caller frees), or NULL without memory.
char *text_copy(const SqlValue *v) {
  // A negative length counts as an empty text, and the copy is then just the NUL byte.
  int n = v->v.text.length > 0 ? v->v.text.length : 0;
  char *s = (char *)malloc(n + 1);
  if (!s) return nullptr;
  if (n) memcpy(s, v->v.text.text, n);
  s[n] = '\0';
  return s;
}

// A text value read by parse (a DATETIME or INTERVAL text reader) into out.
int parse_text(const SqlValue *v, DateTimeValue *out, DtQualifier q,
               int (*parse)(const char *, DateTimeValue *, DtQualifier)) {
  // The text in a value is counted, not NUL-ended, while the parser gets no length, so it needs a
  // terminated copy. The copy is freed before the result is looked at, which covers both outcomes.
  char *s = text_copy(v);
  if (!s) return set_status(VAL_NO_MEMORY);
  int rc = parse(s, out, q);
  free(s);
  return rc ? set_status(rc) : 0;
}

// An empty text counts as blank too, because the loop then has nothing to reject. NUL bytes are
// accepted as filling alongside blanks, tabs and newlines.
bool all_blank(const SqlValue *v) {
  for (int i = 0; i < v->v.text.length; ++i) {
    char c = v->v.text.text[i];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\0') return false;
  }
  return true;
}

// Shifts instead of a memory copy give the same bytes on any processor: 0x1234 becomes 12 34. The
// readers in value_text.cpp join them in the same order.
void put_be16(unsigned char *p, uint16_t v) {
  p[0] = (unsigned char)(v >> 8);
  p[1] = (unsigned char)v;
}
void put_be32(unsigned char *p, uint32_t v) {
  p[0] = (unsigned char)(v >> 24);
  p[1] = (unsigned char)(v >> 16);
  p[2] = (unsigned char)(v >> 8);
  p[3] = (unsigned char)v;
}

}  // namespace

// Host codes start at 100, so apart from C_INT a host code passed in here is out of range and
// gives -1, as does SQL_NONE through the table.
int sql_to_host_type(int sql_type) {
  if (sql_type == C_INT) return C_LONG;
  if (sql_type < 0 || sql_type > 16) return -1;
  return kHostOfSql[sql_type];
}

int value_is_null(const SqlValue *v) { return v->indicator < 0; }

// The value union is zeroed as well, so a text or locator pointer in it starts out as null.
void value_init_null(SqlValue *v, int type) {
  memset(v, 0, sizeof *v);
  v->type = (int16_t)type;
  v->indicator = -1;
  v->flags = VALUE_INIT_NULL;
}

int value_set_null(int code, void *out) {
  // SQL codes and host codes do not overlap, so one argument can carry either. SQL_INTEGER (2)
  // becomes C_LONG and takes the 32-bit branch; SQL_NONE becomes -1 and ends in the default
  // branch.
  if (code >= 0 && code <= 16) code = sql_to_host_type(code);
  switch (code) {
    case C_CHAR: case C_FIXCHAR: case C_STRING: case C_VARCHAR: case C_TEXTLIKE:
      *(char *)out = '\0';
      return 0;
    case C_SHORT: {
      // The lowest integer of the type is its NULL form, which is why the getters refuse it as an
      // ordinary number. memcpy lets out have any alignment.
      int16_t v = INT16_MIN;
      memcpy(out, &v, sizeof v);
      return 0;
    }
    case C_INT: case C_LONG: case C_DATE: {
      int32_t v = INT32_MIN;
      memcpy(out, &v, sizeof v);
      return 0;
    }
    // With all bits set the bytes form a NaN, so no ordinary number collides with this NULL form.
    case C_FLOAT: memset(out, 0xFF, sizeof(float)); return 0;
    case C_DOUBLE: memset(out, 0xFF, sizeof(double)); return 0;
    case C_DECIMAL: case C_MONEY: decimal_set_null((Decimal *)out); return 0;
    case C_DATETIME: case C_INTERVAL: {
      DateTimeValue *dt = (DateTimeValue *)out;
      // Just the digits are marked NULL; the qualifier in out stays as the caller left it.
      decimal_set_null(&dt->value);
      return 0;
    }
    case C_LOCATOR: ((SqlLocator *)out)->indicator = -1; return 0;
    default: return VAL_NOT_POSSIBLE;
  }
}

int32_t value_get_int(const SqlValue *v) {
  client_status_set(0);
  if (value_is_null(v)) return INT32_MIN;
  int t = type_of(v);
  switch (t) {
    case SQL_SMALLINT: return v->v.small;
    case SQL_INTEGER: case SQL_SERIAL: case SQL_DATE:
      // A value not marked NULL but holding INT32_MIN would read as NULL, so the status tells the
      // two apart.
      if (v->v.integer == INT32_MIN) set_status(VAL_INTEGER_OVERFLOW);
      return v->v.integer;
    default: break;
  }
  if (is_blob_type(t)) {
    set_status(VAL_BLOB);
    return INT32_MIN;
  }
  Decimal d;
  // Text, floating and decimal values share this route. value_get_decimal has already set the
  // status when it fails, so nothing is added here.
  int rc = value_get_decimal(v, &d, 0);
  if (rc) return INT32_MIN;
  int32_t out;
  // A decimal of -2147483648 converts without error but lands on the NULL form, so it is reported
  // as an overflow. A NULL decimal is exempt from that second test.
  if (decimal_to_int(&d, &out) || (d.sign != DECIMAL_NULL && out == INT32_MIN)) {
    set_status(VAL_INTEGER_OVERFLOW);
    return INT32_MIN;
  }
  return out;
}

int16_t value_get_short(const SqlValue *v) {
  client_status_set(0);
  if (value_is_null(v)) return INT16_MIN;
  int t = type_of(v);
  if (t == SQL_SMALLINT) {
    if (v->v.small == INT16_MIN) set_status(VAL_SMALLINT_OVERFLOW);
    return v->v.small;
  }
  if (is_blob_type(t)) {
    set_status(VAL_BLOB);
    return INT16_MIN;
  }
  // value_get_int clears the status and sets it anew, so the test after it sees this conversion's
  // result alone.
  int32_t i = value_get_int(v);
  if (client_status_get()) return INT16_MIN;
  if (i == INT32_MIN) return INT16_MIN;  // a NULL value
  // The lower bound is -32767 because -32768 is the NULL form: 32767 and -32767 pass, -32768 is an
  // overflow.
  if (i > 32767 || i < -32767) {
    set_status(VAL_SMALLINT_OVERFLOW);
    return INT16_MIN;
  }
  return (int16_t)i;
}

int32_t value_get_date(const SqlValue *v) {
  client_status_set(0);
  if (value_is_null(v)) return DATE_NULL;
  int t = type_of(v);
  int32_t day = DATE_NULL;
  if (is_text_type(t)) {
    // The match is exact in case and length, so "Today" or "today " goes to the date parser
    // instead.
    if (v->v.text.length == 5 && memcmp(v->v.text.text, "today", 5) == 0) return date_today(nullptr);
    char *s = text_copy(v);
    if (!s) {
      set_status(VAL_NO_MEMORY);
      return DATE_NULL;
    }
    int rc = date_from_text(s, &day);
    free(s);
    if (rc) {
      set_status(rc);
      return DATE_NULL;
    }
  } else if (t == SQL_DATETIME) {
    DateTimeValue dt;
    // The value keeps a DATETIME as bare digits in its decimal member and the qualifier beside it;
    // the two are joined here for the date routine.
    dt.qualifier = v->qualifier;
    dt.value = v->v.decimal;
    int rc = datetime_to_day_number(&dt, &day);
    if (rc) {
      set_status(rc);
      return DATE_NULL;
    }
  } else if (is_blob_type(t)) {
    set_status(VAL_BLOB);
    return DATE_NULL;
  } else {
    // Numbers are taken as day numbers, so a SMALLINT or DECIMAL is read the way an INTEGER is.
    day = value_get_int(v);
    if (client_status_get()) return DATE_NULL;
  }
  // This test reports through the status alone and the day is still returned, so the caller has to
  // read the status before using it, as value_to_storage does.
  if (day != DATE_NULL && (day < DATE_FIRST_DAY || day > DATE_LAST_DAY)) set_status(VAL_DATE_RANGE);
  return day;
}

double value_get_double_null(const SqlValue *v, int *is_null) {
  client_status_set(0);
  *is_null = 0;
  // Fetched up front because every failure below returns it, with is_null left at 0; the status is
  // what marks the failure.
  double null_double = decimal_null_double();
  if (value_is_null(v)) {
    *is_null = 1;
    return 0.0;
  }
  int t = type_of(v);
  if (is_text_type(t)) {
    // Blank text is caught before parsing and reported as is_null with 0.0, not as a bad number.
    if (all_blank(v)) {
      *is_null = 1;
      return 0.0;
    }
    char *s = text_copy(v);
    if (!s) {
      set_status(VAL_NO_MEMORY);
      return null_double;
    }
    double d;
    int rc = text_to_double(s, &d);
    free(s);
    if (rc) {
      set_status(rc);
      return null_double;
    }
    return d;
  }
  switch (t) {
    case SQL_SMALLINT: return v->v.small;
    case SQL_INTEGER: case SQL_SERIAL: case SQL_DATE: return v->v.integer;
    case SQL_FLOAT: return v->v.real;
    case SQL_SMALLFLOAT: return v->v.real4;
    case SQL_DECIMAL: case SQL_MONEY: {
      double d;
      if (decimal_to_double(&v->v.decimal, &d)) {
        set_status(VAL_FLOAT_CONVERSION);
        return null_double;
      }
      return d;
    }
    default:
      set_status(is_blob_type(t) ? VAL_BLOB : VAL_NOT_POSSIBLE);
      return null_double;
  }
}

double value_get_double(const SqlValue *v) {
  int is_null;
  double d = value_get_double_null(v, &is_null);
  // is_null is also 1 for blank text, so the value itself is asked again: a NULL value gives the
  // NULL double, while a text of three blanks gives 0.0.
  return is_null && value_is_null(v) ? decimal_null_double() : d;
}

int value_get_decimal(const SqlValue *v, Decimal *out, int raw_text) {
  (void)raw_text;  // texts are read whole; no code-set converter stands between here
  client_status_set(0);
  // Setting out to NULL first means a NULL value, a blob or an unsupported type leaves a defined
  // result behind.
  decimal_set_null(out);
  if (value_is_null(v)) return 0;
  int t = type_of(v);
  int rc = 0;
  if (is_text_type(t)) {
    rc = decimal_from_text(v->v.text.text, v->v.text.length > 0 ? v->v.text.length : 0, out);
    // The parser has its own code for malformed text; it is translated to the conversion code
    // callers expect, and other codes pass through as they are.
    if (rc == DEC_BAD_TEXT) rc = VAL_BAD_NUMBER;
  } else {
    switch (t) {
      case SQL_SMALLINT: rc = decimal_from_int(v->v.small, out); break;
      case SQL_INTEGER: case SQL_SERIAL: case SQL_DATE: rc = decimal_from_int(v->v.integer, out); break;
      case SQL_FLOAT: rc = decimal_from_double(v->v.real, out); break;
      case SQL_SMALLFLOAT: rc = decimal_from_float(v->v.real4, out); break;
      case SQL_DECIMAL: case SQL_MONEY: decimal_copy(&v->v.decimal, out); break;
      default: rc = is_blob_type(t) ? VAL_BLOB : VAL_NOT_POSSIBLE; break;
    }
  }
  return rc ? set_status(rc) : 0;
}

int value_get_datetime(const SqlValue *v, DateTimeValue *out, DtQualifier q) {
  client_status_set(0);
  // The fallback has to come before datetime_set_null, which is given the final qualifier for the
  // result.
  if (q == 0) q = (DtQualifier)v->qualifier;
  datetime_set_null(out, q);
  if (value_is_null(v)) return 0;
  int t = type_of(v);
  if (is_text_type(t)) return parse_text(v, out, q, datetime_from_text);
  if (t == SQL_DATE) {
    int rc = datetime_from_date(v->v.integer, out, q);
    return rc ? set_status(rc) : 0;
  }
  if (t == SQL_DATETIME) {
    DateTimeValue in;
    in.qualifier = v->qualifier;
    in.value = v->v.decimal;
    // Fields are checked under the value's own qualifier before they are extended to the wanted
    // one, so bad digits stop here with a status.
    int rc = datetime_check_fields(&in, 0);
    if (rc == 0) rc = datetime_extend(&in, out, q);
    return rc ? set_status(rc) : 0;
  }
  return set_status(is_blob_type(t) ? VAL_BLOB : VAL_NOT_POSSIBLE);
}

int value_get_interval(const SqlValue *v, DateTimeValue *out, DtQualifier q) {
  client_status_set(0);
  if (q == 0) q = (DtQualifier)v->qualifier;
  datetime_set_null(out, q);
  if (value_is_null(v)) return 0;
  int t = type_of(v);
  if (is_text_type(t)) return parse_text(v, out, q, interval_from_text);
  // The decimal's digits become the interval's digits directly, without the field check and
  // conversion an INTERVAL gets.
  if (t == SQL_DECIMAL) {
    out->value = v->v.decimal;
    return 0;
  }
  if (t == SQL_INTERVAL) {
    DateTimeValue in;
    in.qualifier = v->qualifier;
    in.value = v->v.decimal;
    int rc = datetime_check_fields(&in, 1);
    if (rc == 0) rc = interval_convert(&in, out, q);
    return rc ? set_status(rc) : 0;
  }
  return set_status(is_blob_type(t) ? VAL_BLOB : VAL_NOT_POSSIBLE);
}

int value_storage_length(int type, int length_word) {
  switch (type & SQL_TYPE_MASK) {
    // The meaning of the length word depends on the type. It is a byte count for CHAR, a precision
    // and scale pair for DECIMAL, a qualifier for DATETIME, and for VARCHAR its low byte is the
    // maximum length.
    case SQL_CHAR: case SQL_NCHAR: return length_word & 0xFFFF;
    case SQL_SMALLINT: return 2;
    case SQL_INTEGER: case SQL_SERIAL: case SQL_DATE: case SQL_SMALLFLOAT: return 4;
    case SQL_FLOAT: return 8;
    case SQL_DECIMAL: case SQL_MONEY:
      return decimal_packed_length((length_word >> 8) & 0xFF, length_word & 0xFF);
    case SQL_DATETIME: case SQL_INTERVAL: {
      DtQualifier q = (DtQualifier)length_word;
      // Two digits share a byte, and the constant 3 covers a leading byte and rounding up. 14
      // digits with an even end code give 17 / 2 = 8 bytes; an odd end code gives 18 / 2 = 9.
      return (dt_digits(q) + (dt_end(q) & 1) + 3) / 2;
    }
    // One byte for the length comes before the text, so a low byte of 10 gives 11.
    case SQL_VARCHAR: case SQL_NVARCHAR: return 1 + (length_word & 0xFF);
    case SQL_BYTE: case SQL_TEXT: return (int)sizeof(SqlLocator);
    default: return 0;
  }
}

int value_fits(Decimal *d, int precision_scale) {
  // NULL and zero fit any precision and have nothing to round.
  if (d->sign == DECIMAL_NULL || d->ndigits == 0) return 0;
  int precision = (precision_scale >> 8) & 0xFF, scale = precision_scale & 0xFF;
  if (scale == 255) {
    // Floating: cut to the precision in significant digits.
    int dexp, neg;
    char digits[64];
    if (decimal_digits(d, precision, &dexp, &neg, 0, digits, sizeof digits) == 0) {
      // A precision of 4 with dexp 3 leaves one decimal place; a dexp above the precision makes
      // places negative.
      int places = precision - dexp;
      decimal_round(d, places);
    }
    return 0;
  }
  // Rounding comes before counting because a carry can add a digit: 99.96 at scale 1 becomes
  // 100.0. d is changed in place, and the caller stores that rounded number.
  decimal_round(d, scale);
  // Integer digits: 2 x exponent, less one when the first digit is below 10.
  int integer_digits = d->exponent > 0 ? 2 * d->exponent - (d->digits[0] < 10 ? 1 : 0) : 0;
  return integer_digits > precision - scale ? -1 : 0;
}

int text_rest_blank(const char *text) {
  for (const unsigned char *p = (const unsigned char *)text; *p; ++p)
    if (!client_locale_is_blank(*p)) return 0;
  return 1;
}

int value_to_storage(const SqlValue *v, unsigned char *out, size_t size, int type,
                     int length_word) {
  client_status_set(0);
  int t = type & SQL_TYPE_MASK;
  int src = type_of(v);
  int length = value_storage_length(t, length_word);
  // CHAR is let through with length 0; for other types a length of 0 means the type is unknown or
  // has no stored form.
  if (length <= 0 && t != SQL_CHAR && t != SQL_NCHAR) return set_status(VAL_NOT_POSSIBLE);
  if ((size_t)length > size) return set_status(VAL_TOO_SMALL);
  bool null = value_is_null(v);
  if (null && (type & SQL_NOT_NULL)) return set_status(VAL_NULL_NOT_ALLOWED);
  // Blobs convert to blobs alone, and this holds for NULL values too.
  if (is_blob_type(t) != is_blob_type(src)) return set_status(VAL_BLOB);
  switch (t) {
    case SQL_CHAR: case SQL_NCHAR: case SQL_VARCHAR: case SQL_NVARCHAR: {
      bool var = t == SQL_VARCHAR || t == SQL_NVARCHAR;
      int room = var ? (length_word & 0xFF) : length;
      unsigned char *dst = var ? out + 1 : out;
      if (null) {
        if (var) {
          // A NULL VARCHAR is marked by length 1 with a zero byte as its text, which keeps it
          // apart from an empty one of length 0. value_from_storage looks for exactly this mark.
          out[0] = 1;
          memset(out + 1, 0, room);
        } else if (room > 0) {
          // A zero first byte marks a NULL CHAR, whereas an empty CHAR that is not NULL starts
          // with a blank.
          out[0] = 0;
          memset(out + 1, ' ', room - 1);
        }
        return 0;
      }
      const char *text;
      int n;
      char *work = nullptr;
      if (is_text_type(src)) {
        text = v->v.text.text;
        n = v->v.text.length > 0 ? v->v.text.length : 0;
      } else {
        // value_to_text formats into 1040 bytes of its own, so 1100 is enough for its
        // natural-length result and the NUL.
        work = (char *)malloc(1100);
        if (!work) return set_status(VAL_NO_MEMORY);
        int rc = value_to_text(v, work, 1100, 0, 0);
        if (rc) {
          free(work);
          return set_status(rc);
        }
        text = work;
        n = (int)strlen(work);
      }
      // Trailing blanks lost from a CHAR are not truncation: "ab  " fits CHAR(2). For VARCHAR they
      // count, so the same text is 4 bytes against 2. Without client_truncation_check the text is
      // cut silently.
      int significant = n;
      if (!var)
        while (significant > 0 && text[significant - 1] == ' ') --significant;
      int rc = 0;
      if (significant > room && client_truncation_check()) rc = VAL_TRUNCATED;
      int k = n < room ? n : room;
      // A multibyte character cut at the end is replaced by blanks.
      int whole = 0;
      const NlsHostHooks *h = nls_host();
      while (whole < k) {
        // Without a char_length hook each byte is a character. A length below 1 is raised to 1 so
        // the loop moves on. With room 5 and two-byte characters, whole stops at 4.
        int cl = h->char_length ? h->char_length((const unsigned char *)text + whole, n - whole) : 1;
        if (cl < 1) cl = 1;
        if (whole + cl > k) break;
        whole += cl;
      }
      if (rc == 0) {
        memcpy(dst, text, whole);
        if (var) {
          out[0] = (unsigned char)whole;
          memset(dst + whole, 0, room - whole);
        } else {
          memset(dst + whole, ' ', room - whole);
        }
      }
      free(work);
      return rc ? set_status(rc) : 0;
    }
    case SQL_SMALLINT: {
      int16_t s = null ? INT16_MIN : value_get_short(v);
      // In the NULL case no getter has run, so the status is still the 0 set on entry.
      if (client_status_get()) return client_status_get();
      put_be16(out, (uint16_t)s);
      return 0;
    }
    case SQL_INTEGER: case SQL_SERIAL: case SQL_DATE: {
      int32_t i = null ? INT32_MIN : t == SQL_DATE ? value_get_date(v) : value_get_int(v);
      if (client_status_get()) return client_status_get();
      put_be32(out, (uint32_t)i);
      return 0;
    }
    case SQL_FLOAT: {
      double d = null ? decimal_null_double() : value_get_double(v);
      if (client_status_get()) return client_status_get();
      memcpy(out, &d, sizeof d);
      return 0;
    }
    case SQL_SMALLFLOAT: {
      float f;
      if (null) {
        f = decimal_null_float();
      } else {
        double d = value_get_double(v);
        if (client_status_get()) return client_status_get();
        double a = fabs(d);
        // Outside these bounds a double would turn into infinity or zero as a float. A true zero
        // is let through.
        if (a > 3.4028235e38 || (a != 0.0 && a < 1.401298464324817e-45))
          return set_status(VAL_SMALLFLOAT_RANGE);
        f = (float)d;
      }
      memcpy(out, &f, sizeof f);
      return 0;
    }
    case SQL_DECIMAL: case SQL_MONEY: {
      Decimal d;
      if (null) {
        decimal_set_null(&d);
      } else {
        int rc = value_get_decimal(v, &d, 0);
        if (rc) return rc;
        // value_fits also rounds d to the column's scale, so it has to run before packing.
        if (value_fits(&d, length_word)) return set_status(VAL_DECIMAL_FIT);
      }
      int rc = decimal_store_packed(&d, out, length);
      return rc ? set_status(VAL_DECIMAL_FIT) : 0;
    }
    case SQL_DATETIME: case SQL_INTERVAL: {
      DateTimeValue dt;
      // Gives a NULL column its digits to pack; for other values the getter overwrites them, using
      // the column's qualifier as its target.
      datetime_set_null(&dt, (DtQualifier)length_word);
      if (!null) {
        int rc = t == SQL_DATETIME ? value_get_datetime(v, &dt, (DtQualifier)length_word)
                                   : value_get_interval(v, &dt, (DtQualifier)length_word);
        if (rc) return rc;
      }
      decimal_store_packed(&dt.value, out, length);
      return 0;
    }
    case SQL_BYTE: case SQL_TEXT: {
      SqlLocator loc;
      memset(&loc, 0, sizeof loc);
      // A missing locator is stored as NULL. Otherwise the structure is copied byte for byte, so
      // the stored form shares the data pointer and does not hold the blob's contents.
      if (null || !v->v.locator) loc.indicator = -1;
      else loc = *v->v.locator;
      memcpy(out, &loc, sizeof loc);
      return 0;
    }
    default:
      return set_status(VAL_NOT_POSSIBLE);
  }
}
