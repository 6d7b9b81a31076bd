// sql_value: the tagged SQL value (SqlValue), its conversion to host types, the NULL forms of
// every host type and the stored (row) form of every column type.
//
// Every getter clears the client status first (client_state.h) and sets it on failure; the
// integer and floating getters then return the NULL form of their type. Stored numbers are
// big-endian; FLOAT and SMALLFLOAT are stored as this platform's double and float bytes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "sqltypes/datetime.h"
#include "sqltypes/decimal.h"

// SQL type codes (the low bits of the type word; 0x700 are flags).
enum {
  SQL_CHAR = 0, SQL_SMALLINT = 1, SQL_INTEGER = 2, SQL_FLOAT = 3, SQL_SMALLFLOAT = 4,
  SQL_DECIMAL = 5, SQL_SERIAL = 6, SQL_DATE = 7, SQL_MONEY = 8, SQL_NONE = 9,
  SQL_DATETIME = 10, SQL_BYTE = 11, SQL_TEXT = 12, SQL_VARCHAR = 13, SQL_INTERVAL = 14,
  SQL_NCHAR = 15, SQL_NVARCHAR = 16,
  SQL_TYPE_MASK = 0xFF, SQL_FLAG_MASK = 0x700, SQL_NOT_NULL = 0x100
};

// Host variable type codes.
enum CTypeCode {
  C_CHAR = 100, C_SHORT = 101, C_INT = 102, C_LONG = 103, C_FLOAT = 104, C_DOUBLE = 105,
  C_DECIMAL = 107, C_FIXCHAR = 108, C_STRING = 109, C_DATE = 110, C_MONEY = 111,
  C_DATETIME = 112, C_LOCATOR = 113, C_VARCHAR = 114, C_INTERVAL = 115, C_TEXTLIKE = 116
};

// Status codes (ClientErrorCode) of value conversion.
enum {
  VAL_NO_MEMORY = -406,
  VAL_BLOB = -608,
  VAL_DATE_RANGE = -1210,
  VAL_BAD_NUMBER = -1213,
  VAL_SMALLINT_OVERFLOW = -1214,
  VAL_INTEGER_OVERFLOW = -1215,
  VAL_SMALLFLOAT_RANGE = -1222,
  VAL_FLOAT_CONVERSION = -1223,
  VAL_NULL_NOT_ALLOWED = -1225,
  VAL_DECIMAL_FIT = -1226,
  VAL_NOT_POSSIBLE = -1260,
  VAL_TRUNCATED = -1279,
  VAL_TOO_SMALL = -1273
};

// A BYTE or TEXT locator as this library carries it.
struct SqlLocator {
  int16_t indicator;  // -1 NULL
  int16_t kind;
  int32_t size;
  void *data;
  unsigned char descriptor[56 - 12];
};

struct SqlValue {
  int16_t type;       // SqlTypeCode with flags
  int16_t indicator;  // negative: NULL
  int16_t qualifier;  // DATETIME/INTERVAL qualifier, DECIMAL precision << 8 | scale, length
  int16_t pad;
  union {
    struct {
      const char *text;
      int16_t length;
    } text;
    int16_t small;
    int32_t integer;
    float real4;
    double real;
    Decimal decimal;  // DECIMAL, MONEY, and the digits of DATETIME and INTERVAL
    SqlLocator *locator;
    unsigned char raw[48];
  } v;
  int32_t flags;  // VALUE_INIT_NULL for value_init_null
  int32_t spare;
};
static_assert(sizeof(SqlValue) == 64, "SqlValue is 64 bytes");
static_assert(offsetof(SqlValue, v) == 8 && offsetof(SqlValue, flags) == 56, "SqlValue layout");

enum { VALUE_INIT_NULL = 1 };

// The host type of an SQL type (0-16; -1 for none); host code 102 counts as 103.
int sql_to_host_type(int sql_type);

int value_is_null(const SqlValue *v);
// Zeroed, indicator -1, type set, VALUE_INIT_NULL in flags.
void value_init_null(SqlValue *v, int type);
// Writes the NULL form of a host type (or of the host type of an SQL code 0-16) into out;
// 0, or VAL_NOT_POSSIBLE for an unknown code.
int value_set_null(int code, void *out);

int16_t value_get_short(const SqlValue *v);
int32_t value_get_int(const SqlValue *v);
int32_t value_get_date(const SqlValue *v);
double value_get_double(const SqlValue *v);
// As value_get_double; *is_null 1 (and 0.0) for a NULL value or an all-blank text.
double value_get_double_null(const SqlValue *v, int *is_null);
int value_get_decimal(const SqlValue *v, Decimal *out, int raw_text);
// q 0 takes the value's own qualifier word.
int value_get_datetime(const SqlValue *v, DateTimeValue *out, DtQualifier q);
int value_get_interval(const SqlValue *v, DateTimeValue *out, DtQualifier q);

// Bytes of the stored form of a column type with its length word (0 for an unknown type).
int value_storage_length(int type, int length_word);
// Stores v in the byte form of the target column (type with flags, length word) into out of
// size bytes. 0 or a status code.
int value_to_storage(const SqlValue *v, unsigned char *out, size_t size, int type,
                     int length_word);
// Rounds d to the scale of the precision-and-scale word (scale 255: only cut to the
// precision) and tells whether its integer digits fit: 0, or -1.
int value_fits(Decimal *d, int precision_scale);

// 1 when only white space (by the locale's classes) follows in text, else 0.
int text_rest_blank(const char *text);
