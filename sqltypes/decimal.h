// decimal: the Decimal number of the client data types (DECIMAL, MONEY, and the digits of
// DATETIME and INTERVAL values) and its stored form.
//
// A Decimal is value = 0.d[0] d[1] ... d[n-1] x 100^exponent in base-100 digits (0..99), at most
// 16 of them. Every routine here that makes a Decimal leaves it normalised (no leading or
// trailing zero digit; zero is 0 digits, exponent -64, sign 1). No state: the routines work on
// the caller's records only, except decimal_from_text and decimal_to_double, which read the
// numeric punctuation of the client locale (client_locale.h).
#pragma once

#include <stddef.h>
#include <stdint.h>

enum {
  DECIMAL_DIGITS = 16,
  DECIMAL_EXP_MIN = -64,
  DECIMAL_EXP_MAX = 63,
  DECIMAL_POSITIVE = 1,
  DECIMAL_NEGATIVE = 0,
  DECIMAL_NULL = -1
};

// Status codes (ClientErrorCode) of the decimal routines.
enum {
  DEC_NO_MEMORY = -406,
  DEC_OVERFLOW = -1200,
  DEC_UNDERFLOW = -1201,
  DEC_DIVIDE_BY_ZERO = -1202,
  DEC_BAD_TEXT = -1213,
  DEC_TEXT_TOO_SMALL = -1273
};

struct Decimal {
  int16_t exponent;  // base-100 digits before the point, -64..63
  int16_t sign;      // DECIMAL_POSITIVE, DECIMAL_NEGATIVE or DECIMAL_NULL
  int16_t ndigits;   // 0..16
  unsigned char digits[DECIMAL_DIGITS];  // most significant first
};
static_assert(sizeof(Decimal) == 22, "Decimal is 22 bytes");
static_assert(offsetof(Decimal, sign) == 2 && offsetof(Decimal, ndigits) == 4 &&
                  offsetof(Decimal, digits) == 6,
              "Decimal field offsets");

// Bytes of the stored (packed) form of a DECIMAL(precision, scale) column.
inline int decimal_packed_length(int precision, int scale) {
  return (precision + (scale & 1) + 3) / 2;
}

// Builds out from count base-100 digits (count may exceed 16; digits may alias out) as
// 0.digits x 100^exponent with the given sign: drops leading and trailing zero digits, rounds
// half up at the 17th digit. Sign DECIMAL_NULL gives NULL. 0, or DEC_UNDERFLOW (exponent held
// at -64) or DEC_OVERFLOW (exponent held at 63).
int decimal_normalize(Decimal *out, int sign, int exponent, const unsigned char *digits,
                      int count);

void decimal_set_null(Decimal *d);
void decimal_set_zero(Decimal *d);
int decimal_is_null(const Decimal *d);
void decimal_copy(const Decimal *src, Decimal *dst);

// -1, 0 or 1; -2 when either is NULL.
int decimal_compare(const Decimal *a, const Decimal *b);

// out may be a or b. A NULL operand gives a NULL result and 0; otherwise 0 or the code of
// decimal_normalize; division by zero gives zero and DEC_DIVIDE_BY_ZERO.
int decimal_add(const Decimal *a, const Decimal *b, Decimal *out);
int decimal_subtract(const Decimal *a, const Decimal *b, Decimal *out);
int decimal_multiply(const Decimal *a, const Decimal *b, Decimal *out);
int decimal_divide(const Decimal *a, const Decimal *b, Decimal *out);

// Rounds half away from zero to places decimal digits after the point (places may be
// negative: tens, hundreds...); nothing for NULL or when the value has no more places.
void decimal_round(Decimal *d, int places);
// Drops the decimal digits after the first places ones; nothing left makes the value zero.
void decimal_trunc(Decimal *d, int places);

// Decimal digits after the point (at least 0) and significant decimal digits (with the
// integer zeros when the scale would be negative); the word scale | max(precision, scale) << 8.
int decimal_scale(const Decimal *d);
int decimal_precision(const Decimal *d);
int decimal_qualifier(const Decimal *d);

// The stored form (PackedDecimal, decimal_packed_length bytes): byte 0 is exponent + 64 with
// bit 7 set for a value >= 0, then the base-100 digits; a negative value keeps its digits in
// 100's complement and byte 0 XOR 0x7F; two zero first bytes are NULL.
typedef unsigned char PackedDecimal;
// load reads length bytes (at most 18); store writes exactly length bytes (at least 1),
// rounding half up at the first digit that does not fit. store gives 0 or DEC_OVERFLOW when
// rounding carries the exponent beyond 63.
int decimal_load_packed(const PackedDecimal *packed, int length, Decimal *out);
int decimal_store_packed(const Decimal *d, PackedDecimal *out, int length);

// Integers. to_int: NULL gives 0x80000000; the fraction is dropped; beyond
// -2147483647..2147483647 DEC_OVERFLOW. from_int: 0x80000000 gives NULL.
int decimal_to_int(const Decimal *d, int32_t *out);
int decimal_from_int(int32_t value, Decimal *out);
int decimal_to_short(const Decimal *d, int16_t *out);  // NULL -32768; beyond +-32767 -1200
int decimal_from_short(int16_t value, Decimal *out);   // -32768 gives NULL
int decimal_from_int64(int64_t value, Decimal *out);

// Floating point. to_double: NULL gives the all-ones bit pattern; DEC_OVERFLOW when the value
// does not fit. from_double: any NaN gives NULL, an infinity DEC_OVERFLOW (out NULL), zero
// zero, otherwise the value's 16 (float: 8) significant digits rounded.
int decimal_to_double(const Decimal *d, double *out);
int decimal_to_float(const Decimal *d, float *out);
int decimal_from_double(double value, Decimal *out);
int decimal_from_float(float value, Decimal *out);
// The all-ones patterns that stand for NULL floating values.
double decimal_null_double(void);
float decimal_null_float(void);
int decimal_double_is_null(double value);
int decimal_float_is_null(float value);
// The C library's correctly rounded text-to-double conversion in the "C" numeric form, whatever
// locale the program runs in (strtod's end pointer and errno).
double decimal_strtod_c(const char *text, char **end);

// Text (length -1: NUL-ended) to Decimal: blanks, a sign, digits with the locale's decimal
// point and thousands separator, an exponent; "0x" hexadecimal integers. Empty gives NULL
// and 0; bad text gives zero and DEC_BAD_TEXT; DEC_NO_MEMORY.
int decimal_from_text(const char *text, int length, Decimal *out);

// n decimal digits of d, rounded half up in the last one, into out (size bytes, NUL-ended):
// mode 0 n significant digits; mode 1 n digits after the point; mode 2 n digits plus as many
// as the decimal exponent's magnitude. *dexp gets the decimal exponent (value = 0.digits x
// 10^dexp), *negative 1 for a negative value. NULL gives n blanks. 0, or DEC_TEXT_TOO_SMALL.
int decimal_digits(const Decimal *d, int n, int *dexp, int *negative, int mode, char *out,
                   size_t size);

// Fixed-point text with places digits after the point (places < 0: at most -places
// significant digits, trailing fraction zeros dropped), right-justified in width bytes and
// blank-filled (width 0: natural length), NUL-ended, into out of size bytes (at least width + 1).
// When it does not fit the width the exponent form is tried; when that does not fit either
// the field is filled with '*' and the result is -1. NULL is all blanks. -1273 when size is
// too small for the text.
int decimal_to_fixed_text(const Decimal *d, int width, int places, char *out, size_t size);
// The same with the given decimal point.
int decimal_to_fixed_text_point(const Decimal *d, int width, int places, const char *point,
                                char *out, size_t size);
// Exponent text: one digit, '.', the other digits (digits - 1 of them), 'e', '-' for a
// negative exponent, then two or three exponent digits. 0 or -1273.
int decimal_to_exp_text(const Decimal *d, int digits, char *out, size_t size);
