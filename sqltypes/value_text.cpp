// value_text: SQL values as text (see value_text.h).
#include "sqltypes/value_text.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "sqltypes/client_locale.h"
#include "sqltypes/date_text.h"
#include "sqltypes/money.h"

namespace {

// Turns SQL values into text, reads stored column bytes back into values, and parses numbers from
// text. value_to_text picks or builds the natural text and then fits it to the caller's width,
// while natural_text chooses the formatter by type. storage_to_text chains value_from_storage and
// value_to_text. Number and money text depends on the money settings from dbmoney_load, and blobs
// depend on a reader that has to be registered first. Errors come back as return codes; the client
// status is not set here.
enum { WORKING_FIELD = 80, DATE_ROOM = 1024, DISPLAY_DIGITS = 16 };

// Shared by the whole process; while it is null, value_from_storage refuses BYTE and TEXT columns.
BlobDescriptorReader g_blob_reader = nullptr;

uint16_t be16(const unsigned char *p) { return (uint16_t)(p[0] << 8 | p[1]); }
uint32_t be32(const unsigned char *p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// Decimal text with the numeric separator of the money settings, natural length in at most
// field characters; -1207 when it does not fit.
int decimal_text(const Decimal *d, int places, int field, char *out, size_t size) {
  const MoneySettings *m = dbmoney_load();
  char buf[WORKING_FIELD + 8];
  // The cap keeps the formatted field within buf, which has 8 spare bytes beyond it.
  if (field > WORKING_FIELD) field = WORKING_FIELD;
  int rc = decimal_to_fixed_text_point(d, field, places, m->decimal_sep, buf, sizeof buf);
  if (rc == -1) return VALUE_TEXT_DOES_NOT_FIT;
  if (rc) return rc;
  const char *p = buf;
  while (*p == ' ') ++p;
  size_t n = strlen(p);
  while (n && p[n - 1] == ' ') --n;
  // Blanks are stripped before the room is checked, so a short number in a wide field still fits a
  // small buffer.
  if (n + 1 > size) return VAL_TOO_SMALL;
  memcpy(out, p, n);
  out[n] = '\0';
  return 0;
}

// FLOAT outside the Decimal range: the e-form with the locale's separator.
int float_e_form(double v, int field, char *out, size_t size) {
  int d = 6;
  // Six decimals need up to 15 characters with sign and a three-digit exponent. In a field of 12 a
  // positive number gets 12 - 7 - 1 = 4 decimals, as in 1.2346e+200, and a negative one gets 3.
  if (field < d + 9) {
    d = field - 7;
    if (v <= 0) --d;
    d = d < 2 ? 0 : d - 1;
  }
  char buf[64];
  snprintf(buf, sizeof buf, "%.*e", d, v);
  // Infinity and NaN print without an e, so they are turned away here.
  if (!strchr(buf, 'e')) return VAL_FLOAT_CONVERSION;
  for (char *p = buf; *p; ++p)
    if (*p == ',') *p = '.';  // whatever radix the C library's own locale printed
  if (strlen(buf) + 1 > size) return VAL_TOO_SMALL;
  strcpy(out, buf);
  return number_text_localize(out, size);
}

// The natural text of a value (not NULL) into text (room bytes).
int natural_text(const SqlValue *v, int field, char *text, size_t room) {
  int type = v->type & SQL_TYPE_MASK;
  switch (type) {
    case SQL_SMALLINT:
      snprintf(text, room, "%d", v->v.small);
      return 0;
    case SQL_INTEGER: case SQL_SERIAL:
      snprintf(text, room, "%ld", (long)v->v.integer);
      return 0;
    case SQL_FLOAT: case SQL_SMALLFLOAT: {
      double x = type == SQL_FLOAT ? v->v.real : (double)v->v.real4;
      double a = fabs(x);
      // Zero is named separately because it lies below the lower bound; NaN fails both tests and
      // goes to the e-form, which rejects it.
      if (a == 0.0 || (a >= 1e-129 && a <= 1e125)) {
        Decimal d;
        // A SMALLFLOAT is converted from the float itself. Widened to double first, 0.1 would
        // carry digits such as 0.10000000149.
        int rc = type == SQL_FLOAT ? decimal_from_double(x, &d) : decimal_from_float(v->v.real4, &d);
        if (rc) return rc;
        return decimal_text(&d, -DISPLAY_DIGITS, field, text, room);
      }
      return float_e_form(x, field, text, room);
    }
    case SQL_DECIMAL: {
      int scale = v->qualifier & 0xFF;
      // Scale 255 marks a floating decimal, which gets the same places argument as FLOAT;
      // otherwise the column's scale is kept.
      return decimal_text(&v->v.decimal, scale == 255 ? -DISPLAY_DIGITS : scale, field, text, room);
    }
    case SQL_DATE:
      return date_to_text(v->v.integer, text, room);
    case SQL_MONEY: {
      const MoneySettings *m = dbmoney_load();
      // Room for the currency text before and after is taken off first, because
      // money_text_decorate adds it afterwards: field 12 with a front of 1 leaves 11.
      int inner = field - dbmoney_front_length() - dbmoney_back_length();
      if (inner < 1) inner = 1;
      int scale = v->qualifier & 0xFF;
      if (scale == 255) scale = dbmoney_frac_digits();
      char number[WORKING_FIELD + 8];
      int rc;
      if (m->state == MONEY_FROM_DBMONEY) {
        // Rounding works in place, so it is done on a copy and the caller's value stays as it was.
        Decimal d = v->v.decimal;
        decimal_round(&d, scale);
        rc = decimal_text(&d, scale, inner, number, sizeof number);
      } else {
        double x;
        if (decimal_to_double(&v->v.decimal, &x)) return VAL_FLOAT_CONVERSION;
        int precision = (v->qualifier >> 8) & 0xFF;
        int integral = precision - scale;
        int error = 0;
        // The flags leave out grouping and the currency symbol. When the field has room for just
        // the integer digits and a separator, the fraction is dropped: precision 16, scale 2 and a
        // one-byte separator select this at 15.
        const char *format = inner == integral + m->mon_decimal_len ? "%^!.0n" : "%^!n";
        rc = client_locale_strfmon(number, sizeof number, format, x, &error) < 0
                 ? VALUE_TEXT_DOES_NOT_FIT
                 : 0;
        // The money writer's radix is the monetary one; decorate expects the numeric one.
        if (rc == 0 && strcmp(m->decimal_sep, m->mon_decimal_sep) != 0) {
          char *p = strstr(number, m->mon_decimal_sep);
          // The separator is overwritten in place, which works when both have the same byte
          // length; otherwise the text is left alone.
          if (p && m->mon_decimal_len == m->decimal_len) memcpy(p, m->decimal_sep, m->decimal_len);
        }
      }
      if (rc) return rc;
      return money_text_decorate(number, text, room);
    }
    case SQL_DATETIME: case SQL_INTERVAL: {
      DateTimeValue dt;
      dt.qualifier = v->qualifier;
      dt.value = v->v.decimal;
      return type == SQL_DATETIME ? datetime_to_text(&dt, text, room) : interval_to_text(&dt, text, room);
    }
    default:
      text[0] = '\0';
      return 0;
  }
}

}  // namespace

// With width 0 the result has natural length and ends in NUL. With a positive width exactly that
// many bytes are written and no NUL, so size may equal width.
int value_to_text(const SqlValue *v, char *out, size_t size, int width, int left) {
  if (width < 0) width = 0;
  if (width > 0 && size < (size_t)width) return VAL_TOO_SMALL;
  if (width == 0 && size < 1) return VAL_TOO_SMALL;
  int type = v->type & SQL_TYPE_MASK;
  const char *text;
  size_t len;
  char *work = nullptr;
  if (value_is_null(v)) {
    text = "";
    len = 0;
  } else if (type == SQL_CHAR || type == SQL_VARCHAR || type == SQL_NCHAR || type == SQL_NVARCHAR) {
    text = v->v.text.text ? v->v.text.text : "";
    len = v->v.text.length > 0 ? (size_t)v->v.text.length : 0;
    if (width > 0 && len > (size_t)width) len = width;  // texts are cut, not starred
  } else {
    work = (char *)malloc(DATE_ROOM + 16);
    if (!work) return VAL_NO_MEMORY;
    // A width above 80 is formatted as 80, and the padding below makes up the rest.
    int field = (width == 0 || width > WORKING_FIELD) ? WORKING_FIELD : width;
    int rc = natural_text(v, field, work, DATE_ROOM + 16);
    // A number too wide for its field still fills the output, with stars, and the code is returned
    // as well.
    if (rc == VALUE_TEXT_DOES_NOT_FIT && width > 0) memset(out, '*', width);
    if (rc) {
      free(work);
      return rc;
    }
    text = work;
    len = strlen(work);
  }
  int rc = 0;
  if (width == 0) {
    if (len + 1 > size) {
      rc = VAL_TOO_SMALL;
    } else {
      memcpy(out, text, len);
      out[len] = '\0';
    }
  } else if (len > (size_t)width) {
    // Integers and dates ignore the field while being formatted, so their overflow shows up here:
    // 12345 in width 3 becomes three stars. Plain text was already cut and does not reach this
    // branch.
    memset(out, '*', width);
    rc = VALUE_TEXT_DOES_NOT_FIT;
  } else {
    size_t pad = width - len;
    if (left) {
      memcpy(out, text, len);
      memset(out + len, ' ', pad);
    } else {
      memset(out, ' ', pad);
      memcpy(out + pad, text, len);
    }
  }
  free(work);
  return rc;
}

// Has to run before a BYTE or TEXT column is read; a later call replaces the earlier reader.
void value_set_blob_reader(BlobDescriptorReader reader) { g_blob_reader = reader; }

int value_from_storage(const unsigned char *stored, int type, int length_word, SqlValue *out) {
  int t = type & 0x1F;
  memset(out, 0, sizeof *out);
  out->type = (int16_t)t;
  out->qualifier = (int16_t)length_word;
  switch (t) {
    case SQL_CHAR: case SQL_NCHAR:
      // The value points into the stored row instead of copying it, so the row has to outlive the
      // value. VARCHAR does the same.
      out->v.text.text = (const char *)stored;
      out->v.text.length = (int16_t)length_word;
      if (stored[0] == 0) out->indicator = -1;
      return 0;
    case SQL_SMALLINT:
      out->v.small = (int16_t)be16(stored);
      // The qualifier is replaced by the type's own precision and scale: 0x0500 is 5 digits with
      // scale 0. FLOAT's 0x10FF is 16 digits with the floating scale 255.
      out->qualifier = 0x0500;
      if (out->v.small == INT16_MIN) out->indicator = -1;
      return 0;
    case SQL_INTEGER: case SQL_SERIAL: case SQL_DATE:
      out->v.integer = (int32_t)be32(stored);
      out->qualifier = 0x0A00;
      if (out->v.integer == INT32_MIN) out->indicator = -1;
      return 0;
    case SQL_FLOAT:
      // memcpy because a column can start at an odd address within the row.
      memcpy(&out->v.real, stored, sizeof(double));
      out->qualifier = 0x10FF;
      if (decimal_double_is_null(out->v.real)) out->indicator = -1;
      return 0;
    case SQL_SMALLFLOAT:
      memcpy(&out->v.real4, stored, sizeof(float));
      out->qualifier = 0x08FF;
      if (decimal_float_is_null(out->v.real4)) out->indicator = -1;
      return 0;
    case SQL_BYTE: case SQL_TEXT:
    {
      if (!g_blob_reader) return VAL_NOT_POSSIBLE;
      SqlLocator *locator = nullptr;
      int rc = g_blob_reader(stored, &locator);
      if (rc) return rc;
      out->v.locator = locator;
      // Either a null locator or a negative indicator makes the value NULL.
      if (!locator || locator->indicator < 0) out->indicator = -1;
      return 0;
    }
    case SQL_VARCHAR: case SQL_NVARCHAR: {
      int n = stored[0];
      int max = length_word & 0xFF;
      // Limits the length byte to the column's maximum, so a larger count does not run into the
      // next column. A maximum of 0 means no limit is applied.
      if (max && n > max) n = max;
      out->v.text.text = (const char *)stored + 1;
      out->v.text.length = (int16_t)n;
      // The NULL mark written by value_to_storage: one byte of text, and that byte zero.
      if (n == 1 && stored[1] == 0) out->indicator = -1;
      return 0;
    }
    case SQL_DECIMAL: case SQL_MONEY: case SQL_DATETIME: case SQL_INTERVAL: {
      // The byte count comes from the function value_to_storage also uses, so both sides agree on
      // where the digits end.
      int length = value_storage_length(t, length_word);
      decimal_load_packed(stored, length, &out->v.decimal);
      if (out->v.decimal.sign == DECIMAL_NULL) out->indicator = -1;
      return 0;
    }
    default:
      // An unknown type gives a zeroed value that is not NULL, and value_to_text renders it as
      // empty text.
      return 0;
  }
}

int storage_to_text(const unsigned char *stored, int type, int length_word, char *out,
                    size_t size, int width, int left) {
  // The value borrows the stored bytes and lives just for this call, since the text is copied to
  // out before it goes.
  SqlValue v;
  int rc = value_from_storage(stored, type, length_word, &v);
  if (rc) return rc;
  return value_to_text(&v, out, size, width, left);
}

int text_to_exponent(const char *text, int16_t *out) {
  const char *p = text;
  while (*p == ' ' || *p == '\t') ++p;
  *out = INT16_MIN;
  // Blank text succeeds with INT16_MIN, the NULL form, so a caller has to check for it separately.
  if (!*p || *p == '\n') return 0;
  int sign = 1;
  if (*p == '+' || *p == '-') sign = *p++ == '-' ? -1 : 1;
  if (!(*p >= '0' && *p <= '9')) return VAL_BAD_NUMBER;
  long v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + (*p - '0');
    // Tested after each digit, so v cannot overflow however long the text is. The sign comes
    // later, which limits results to -32767 through 32767.
    if (v > 32767) return VAL_SMALLINT_OVERFLOW;
  }
  // The number has to end at white space or the end of the text; what follows the first blank is
  // not looked at.
  if (*p && *p != ' ' && *p != '\t' && *p != '\n') return VAL_BAD_NUMBER;
  *out = (int16_t)(sign * v);
  return 0;
}

int text_to_double(const char *text, double *out) {
  *out = decimal_null_double();
  int rc = client_locale_start();
  if (rc) return rc;
  const MoneySettings *m = dbmoney_load();
  const char *p = text;
  while (*p == ' ' || *p == '\t') ++p;
  if (!*p || *p == '\n') return 0;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    Decimal d;
    // Hexadecimal text goes through the Decimal reader, starting at the 0x; the sign was taken off
    // before and is applied at the end.
    if (decimal_from_text(p, -1, &d)) return VAL_BAD_NUMBER;
    double v;
    if (decimal_to_double(&d, &v)) return VAL_FLOAT_CONVERSION;
    *out = negative ? -v : v;
    return 0;
  }
  size_t sl = strlen(m->decimal_sep);
  // An empty separator would compare equal everywhere, so its length is tested first.
  bool at_sep = sl && strncmp(p, m->decimal_sep, sl) == 0;
  if (!(*p >= '0' && *p <= '9') && !at_sep) return VAL_BAD_NUMBER;
  // The digits in the "C" form, read by the C library's correctly rounded conversion.
  char c_form[400];
  size_t t = 0;
  int integral = 0, lead_fraction_zeros = 0, fraction_significant = 0, dropped = 0;
  bool any = false;
  while (*p == '0') ++p, any = true;
  for (; *p >= '0' && *p <= '9'; ++p, any = true, ++integral) {
    // integral counts the dropped digits too, so the magnitude stays right: of 305 digits 300 are
    // kept and dropped becomes 5.
    if (t < 300) c_form[t++] = *p;
    else ++dropped;  // an integral digit past what a double holds: kept as a power of ten
  }
  if (sl && strncmp(p, m->decimal_sep, sl) == 0) {
    p += sl;
    if (t < 300) c_form[t++] = '.';
    for (; *p >= '0' && *p <= '9'; ++p, any = true) {
      // Zeros right after the point shift the magnitude when there is no integer part: 0.00123 has
      // 2 of them and 3 significant digits.
      if (integral == 0 && fraction_significant == 0 && *p == '0') ++lead_fraction_zeros;
      else ++fraction_significant;
      if (t < 300) c_form[t++] = *p;
    }
  }
  // A separator alone, with no digit on either side, ends here.
  if (!any) return VAL_BAD_NUMBER;
  int exponent = 0;
  if (*p == 'e' || *p == 'E') {
    ++p;
    char etext[16];
    size_t e = 0;
    while (*p && *p != ' ' && *p != '\t' && *p != '\n' && e < sizeof etext - 1) etext[e++] = *p++;
    etext[e] = '\0';
    int16_t ev;
    if (e == 0 || text_to_exponent(etext, &ev) || ev == INT16_MIN) return VALUE_BAD_EXPONENT;
    exponent = ev;
  }
  if (*p && *p != '\n' && *p != ' ' && *p != '\t') return VAL_BAD_NUMBER;
  bool zero = integral == 0 && fraction_significant == 0;
  // The power of ten of the first significant digit: 123.4e5 gives 3 - 1 + 5 = 7, and 0.00123
  // gives 0 - 2 - 1 = -3.
  int magnitude = integral > 0 ? integral - 1 + exponent : exponent - lead_fraction_zeros - 1;
  // Zero is exempt, so 0e500 is simply 0.
  if (!zero && (magnitude > 308 || magnitude < -308)) return VAL_FLOAT_CONVERSION;
  // Leading zeros were skipped, so .5 and 0.5 both arrive here as ".5" and become "0.5"; a plain 0
  // left nothing and becomes "0".
  if (t == 0 || c_form[0] == '.') {
    memmove(c_form + 1, c_form, t);
    c_form[0] = '0';
    ++t;
  }
  t += snprintf(c_form + t, sizeof c_form - t, "e%d", exponent + dropped);
  char *end = nullptr;
  double v = decimal_strtod_c(c_form, &end);
  // A magnitude of 308 passes the earlier test yet can exceed the largest double, as 1.9e308 does,
  // so the result is checked again.
  if (!isfinite(v)) return VAL_FLOAT_CONVERSION;
  *out = negative ? -v : v;
  return 0;
}
