// decimal: Decimal numbers (see decimal.h).
#include "sqltypes/decimal.h"

#include <errno.h>
#include <locale.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "sqltypes/client_locale.h"

namespace {

// A wide digit field: digit k has the weight 100^(WIDE_TOP - k), so every Decimal (and every
// carry, half unit and sum of two of them) has a place in it.
enum { WIDE_TOP = 64, WIDE = 170 };

// Spreads d's digits over the wide field so that two values line up by weight. 12345.67 has digits
// 1, 23, 45, 67 and exponent 3, so it starts at index 62, puts 45 (the units) at WIDE_TOP and 67
// just after it.
void to_wide(const Decimal *d, unsigned char *w) {
  memset(w, 0, WIDE);
  int first = WIDE_TOP + 1 - d->exponent;  // index of d->digits[0]
  for (int i = 0; i < d->ndigits; ++i) w[first + i] = d->digits[i];
}

// Index 0 weighs 100^WIDE_TOP, so the field read as 0.w needs the exponent WIDE_TOP + 1.
// decimal_normalize then drops the unused zeros at both ends, rounds, and reports the range
// errors.
int from_wide(Decimal *out, int sign, const unsigned char *w) {
  return decimal_normalize(out, sign, WIDE_TOP + 1, w, WIDE);
}

// -1, 0, 1 by magnitude.
int compare_magnitude(const Decimal *a, const Decimal *b) {
  // Zero has no digits and no meaningful exponent, so it is settled before the exponents are
  // compared.
  if (a->ndigits == 0 || b->ndigits == 0)
    return (a->ndigits != 0) - (b->ndigits != 0);
  // This relies on normalized operands: with a non-zero first digit, the larger exponent alone
  // decides.
  if (a->exponent != b->exponent) return a->exponent > b->exponent ? 1 : -1;
  int n = a->ndigits < b->ndigits ? a->ndigits : b->ndigits;
  for (int i = 0; i < n; ++i)
    if (a->digits[i] != b->digits[i]) return a->digits[i] > b->digits[i] ? 1 : -1;
  // The common digits are equal. Trailing zeros are not stored, so the longer number has something
  // non-zero left and is the greater.
  return (a->ndigits > b->ndigits) - (a->ndigits < b->ndigits);
}

// Index in the wide field of the base-100 digit that holds decimal place p after the point
// (p >= 1), and whether p is that digit's tens (1) or units (0).
int wide_index_of_place(int p, int *tens) {
  *tens = (p & 1);
  // Places 1 and 2 share the digit after WIDE_TOP, and places 3 and 4 the next one. Place 3 gives
  // index WIDE_TOP + 2 with tens 1.
  return WIDE_TOP + 1 + (p - 1) / 2;
}

}  // namespace

// Brings raw base-100 digits (value 0.digits x 100^exponent, each digit 0..99) to the stored form
// the other functions rely on: no zero digit at either end, at most DECIMAL_DIGITS digits, and one
// form of zero. Arithmetic, parsing and unpacking all finish here. A range error still leaves the
// digits in out with the exponent clamped, so callers must look at the result code.
int decimal_normalize(Decimal *out, int sign, int exponent, const unsigned char *digits,
                      int count) {
  if (sign == DECIMAL_NULL) {
    decimal_set_null(out);
    return 0;
  }
  int first = 0, last = count;
  while (last > 0 && digits[last - 1] == 0) --last;
  while (first < last && digits[first] == 0) {
    ++first;
    // Dropping a leading zero digit moves the point by one base-100 place, so the exponent falls
    // with it: 0.00 50 x 100^1 becomes 0.50 x 100^0.
    --exponent;
  }
  unsigned char buf[DECIMAL_DIGITS + 1];
  int n = last - first;
  int round_up = 0;
  if (n > DECIMAL_DIGITS) {
    // Rounds half up in magnitude, for negative values too. Only the first dropped digit matters,
    // since 50 or more there is already at least half a unit.
    round_up = digits[first + DECIMAL_DIGITS] >= 50;
    n = DECIMAL_DIGITS;
  }
  memcpy(buf + 1, digits + first, n);  // digits may alias out->digits
  buf[0] = 0;
  if (round_up) {
    // Each 99 turns into 0 and passes the carry left. The loop stops at the first digit that can
    // take it, and reaches i == 0 only if all the digits were 99.
    int i = n;
    while (i > 0 && ++buf[i] == 100) buf[i--] = 0;
    if (i == 0) {  // carry out of the first digit
      buf[0] = 1;
      ++exponent;
    }
  }
  const unsigned char *src = buf[0] ? buf : buf + 1;
  if (buf[0]) ++n;
  // After a carry out of the first digit the kept digits are 1 followed by zeros, so cutting the
  // extra one loses nothing.
  if (n > DECIMAL_DIGITS) n = DECIMAL_DIGITS;
  while (n > 0 && src[n - 1] == 0) --n;
  if (n == 0) {
    decimal_set_zero(out);
    return 0;
  }
  memcpy(out->digits, src, n);
  out->ndigits = (int16_t)n;
  out->sign = (int16_t)(sign ? DECIMAL_POSITIVE : DECIMAL_NEGATIVE);
  if (exponent < DECIMAL_EXP_MIN) {
    out->exponent = DECIMAL_EXP_MIN;
    return DEC_UNDERFLOW;
  }
  if (exponent > DECIMAL_EXP_MAX) {
    out->exponent = DECIMAL_EXP_MAX;
    return DEC_OVERFLOW;
  }
  out->exponent = (int16_t)exponent;
  return 0;
}

void decimal_set_null(Decimal *d) {
  memset(d, 0, sizeof *d);
  d->sign = DECIMAL_NULL;
}

// Zero is recognized by ndigits == 0 throughout. The sign and exponent set here only give it a
// uniform stored form.
void decimal_set_zero(Decimal *d) {
  memset(d, 0, sizeof *d);
  d->exponent = DECIMAL_EXP_MIN;
  d->sign = DECIMAL_POSITIVE;
}

int decimal_is_null(const Decimal *d) { return d->sign == DECIMAL_NULL; }

void decimal_copy(const Decimal *src, Decimal *dst) {
  if (src != dst) memcpy(dst, src, sizeof *dst);
}

// Gives -1, 0 or 1, and -2 when either side is NULL, so a caller testing for "< 0" must rule out
// NULL first. Zero gets its own sign class, so a negated zero still equals zero.
int decimal_compare(const Decimal *a, const Decimal *b) {
  if (a->sign == DECIMAL_NULL || b->sign == DECIMAL_NULL) return -2;
  int sa = a->ndigits == 0 ? 0 : (a->sign ? 1 : -1);
  int sb = b->ndigits == 0 ? 0 : (b->sign ? 1 : -1);
  if (sa != sb) return sa > sb ? 1 : -1;
  if (sa == 0) return 0;
  int m = compare_magnitude(a, b);
  // Of two negative values, the one with the larger magnitude is the smaller.
  return sa > 0 ? m : -m;
}

// Adds or subtracts magnitudes in the wide field, depending on the signs. A NULL operand gives
// NULL with code 0. Both operands are copied out before out is written, so out may be a or b.
int decimal_add(const Decimal *a, const Decimal *b, Decimal *out) {
  if (a->sign == DECIMAL_NULL || b->sign == DECIMAL_NULL) {
    decimal_set_null(out);
    return 0;
  }
  const Decimal *big = a, *small = b;
  // With the larger magnitude first, a subtraction cannot end with a borrow left over, and the
  // result takes the sign of big.
  if (compare_magnitude(a, b) < 0) {
    big = b;
    small = a;
  }
  unsigned char wb[WIDE], ws[WIDE];
  to_wide(big, wb);
  to_wide(small, ws);
  int sign = big->ndigits ? big->sign : small->sign;
  // A zero operand counts as having the same sign, whatever its sign field says, so it is simply
  // added.
  bool same = big->ndigits == 0 || small->ndigits == 0 || big->sign == small->sign;
  int carry = 0;
  for (int k = WIDE - 1; k >= 0; --k) {
    // carry is 1 after an overflowing digit and -1 after a borrow. For 100 - 1 the units give 0 -
    // 1 = -1, stored as 99 with carry -1, and the next digit gives 1 - 0 - 1 = 0, leaving 99.
    int v = same ? wb[k] + ws[k] + carry : wb[k] - ws[k] + carry;
    carry = 0;
    if (v >= 100) {
      v -= 100;
      carry = 1;
    } else if (v < 0) {
      v += 100;
      carry = -1;
    }
    wb[k] = (unsigned char)v;
  }
  if (sign == DECIMAL_NULL) sign = DECIMAL_POSITIVE;
  return from_wide(out, sign, wb);
}

int decimal_subtract(const Decimal *a, const Decimal *b, Decimal *out) {
  // The sign is flipped in a copy because b belongs to the caller. NULL keeps its sign code so
  // that decimal_add still sees it.
  Decimal nb = *b;
  if (nb.sign != DECIMAL_NULL) nb.sign = (int16_t)(nb.sign ? DECIMAL_NEGATIVE : DECIMAL_POSITIVE);
  return decimal_add(a, &nb, out);
}

// Schoolbook multiplication of the two fractions 0.a and 0.b, with the exponents added. Column
// sums are collected first and carries resolved in a second pass. out is written last, so it may
// be one of the operands.
int decimal_multiply(const Decimal *a, const Decimal *b, Decimal *out) {
  if (a->sign == DECIMAL_NULL || b->sign == DECIMAL_NULL) {
    decimal_set_null(out);
    return 0;
  }
  if (a->ndigits == 0 || b->ndigits == 0) {
    decimal_set_zero(out);
    return 0;
  }
  // Column i + j + 1 has the weight of digit i times digit j, and column 0 receives only a carry.
  // For 0.5 x 0.5 column 1 holds 50 x 50 = 2500, which becomes 0 with carry 25 into column 0:
  // 0.25.
  int acc[2 * DECIMAL_DIGITS] = {0};
  for (int i = 0; i < a->ndigits; ++i)
    for (int j = 0; j < b->ndigits; ++j) acc[i + j + 1] += a->digits[i] * b->digits[j];
  unsigned char prod[2 * DECIMAL_DIGITS];
  int carry = 0;
  for (int k = 2 * DECIMAL_DIGITS - 1; k >= 0; --k) {
    int v = acc[k] + carry;
    prod[k] = (unsigned char)(v % 100);
    carry = v / 100;
  }
  int sign = a->sign == b->sign ? DECIMAL_POSITIVE : DECIMAL_NEGATIVE;
  return decimal_normalize(out, sign, a->exponent + b->exponent, prod, 2 * DECIMAL_DIGITS);
}

namespace {

// r (n digits, most significant first) compared with m (n digits).
int compare_digits(const int *r, const int *m, int n) {
  for (int i = 0; i < n; ++i)
    if (r[i] != m[i]) return r[i] > m[i] ? 1 : -1;
  return 0;
}

}  // namespace

int decimal_divide(const Decimal *a, const Decimal *b, Decimal *out) {
  if (a->sign == DECIMAL_NULL || b->sign == DECIMAL_NULL) {
    decimal_set_null(out);
    return 0;
  }
  // NULL is tested first, so NULL / 0 is NULL, while 0 / 0 is a division by zero. out is set to
  // zero along with the error.
  if (b->ndigits == 0) {
    decimal_set_zero(out);
    return DEC_DIVIDE_BY_ZERO;
  }
  if (a->ndigits == 0) {
    decimal_set_zero(out);
    return 0;
  }
  // 18 quotient digits of 0.a / 0.b / 100 by long division in base 100: the dividend digits
  // are a's digits followed by zeros, the remainder is kept one digit wider than b.
  enum { QDIGITS = 18 };
  const int nb = b->ndigits, width = nb + 1;
  int divisor[DECIMAL_DIGITS + 1] = {0};
  // The divisor is stored one place to the right, with a zero in front, so that it lines up with
  // the wider remainder.
  for (int i = 0; i < nb; ++i) divisor[i + 1] = b->digits[i];
  int rem[DECIMAL_DIGITS + 1] = {0};
  unsigned char q[QDIGITS];
  // The first quotient digit comes after nb dividend digits have entered the remainder, the
  // first of them being a zero (0.a / 0.b / 100 puts a leading zero before a's digits).
  int next = 0;  // dividend digits fed: position 0 is the leading zero, then a's digits
  auto dividend_digit = [&](int pos) -> int {
    int i = pos - 1;
    return (i >= 0 && i < a->ndigits) ? a->digits[i] : 0;
  };
  // Fills the remainder up to one digit short of the first quotient step. For 1 / 3 only the
  // leading zero enters here. The steps below then give 0, 33, 33 and so on, and normalizing drops
  // that first 0.
  for (; next < nb; ++next) {
    memmove(rem, rem + 1, (width - 1) * sizeof(int));
    rem[width - 1] = dividend_digit(next);
  }
  for (int k = 0; k < QDIGITS; ++k, ++next) {
    memmove(rem, rem + 1, (width - 1) * sizeof(int));
    rem[width - 1] = dividend_digit(next);
    // The largest digit d with divisor * d <= rem.
    int lo = 0, hi = 99;
    int trial[DECIMAL_DIGITS + 1];
    while (lo < hi) {
      int mid = (lo + hi + 1) / 2, carry = 0;
      for (int i = width - 1; i >= 0; --i) {
        int v = divisor[i] * mid + carry;
        trial[i] = v % 100;
        carry = v / 100;
      }
      // A carry out of the top digit means the product is wider than the remainder and so too
      // large, whatever trial holds.
      if (carry == 0 && compare_digits(trial, rem, width) <= 0)
        lo = mid;
      else
        hi = mid - 1;
    }
    q[k] = (unsigned char)lo;
    // Multiplies and subtracts in one pass. As lo was chosen so that the product does not exceed
    // rem, neither a carry nor a borrow is left at the end.
    int borrow = 0, carry = 0;
    for (int i = width - 1; i >= 0; --i) {
      int v = divisor[i] * lo + carry;
      carry = v / 100;
      int r = rem[i] - v % 100 - borrow;
      borrow = 0;
      if (r < 0) {
        r += 100;
        borrow = 1;
      }
      rem[i] = r;
    }
  }
  int sign = a->sign == b->sign ? DECIMAL_POSITIVE : DECIMAL_NEGATIVE;
  // The + 1 undoes the division by 100 that kept the quotient below 1.
  return decimal_normalize(out, sign, a->exponent - b->exponent + 1, q, QDIGITS);
}

// Decimal places after the point. Each base-100 digit past the point counts for two, less one when
// the last digit ends in 0: 12.5 is stored as 12, 50 with exponent 1, giving 2 - 1 = 1. Whole
// numbers give 0.
int decimal_scale(const Decimal *d) {
  if (d->sign == DECIMAL_NULL || d->ndigits == 0) return 0;
  int s = 2 * (d->ndigits - d->exponent);
  if (d->digits[d->ndigits - 1] % 10 == 0) --s;
  return s < 0 ? 0 : s;
}

// Significant decimal digits, counted without the zero half of the first or last base-100 digit.
// 1000 is the single digit 10 with exponent 2: 2 - 1 = 1, then s = -3 adds the three integer zeros
// back, giving 4.
int decimal_precision(const Decimal *d) {
  if (d->sign == DECIMAL_NULL || d->ndigits == 0) return 0;
  int p = 2 * d->ndigits;
  if (d->digits[d->ndigits - 1] % 10 == 0) --p;
  if (d->digits[0] < 10) --p;
  int s = 2 * (d->ndigits - d->exponent);
  if (d->digits[d->ndigits - 1] % 10 == 0) --s;
  if (s < 0) p -= s;  // the integer zeros after the last digit
  return p;
}

int decimal_qualifier(const Decimal *d) {
  int s = decimal_scale(d), p = decimal_precision(d);
  // Precision goes in the high byte and scale in the low one. Precision is raised to at least the
  // scale: 0.05 has one significant digit but scale 2, so it becomes precision 2, scale 2.
  return s | (p > s ? p : s) << 8;
}

// Cuts toward zero after the given decimal place, in place. A negative places clears integer
// digits: 12 cut at -1 is 10. NULL and zero stay as they are.
void decimal_trunc(Decimal *d, int places) {
  if (d->sign == DECIMAL_NULL || d->ndigits == 0) return;
  unsigned char w[WIDE];
  to_wide(d, w);
  // Decimal place p > 0 after the point; places <= 0 clears integer digits too.
  for (int k = 0; k < WIDE; ++k) {
    int weight = WIDE_TOP - k;  // digit weight 100^weight
    // The digit's units are decimal place -2*weight (from the point: 0 is the units digit of
    // the integer part), its tens place -2*weight - 1.
    int units_place = -2 * weight, tens_place = -2 * weight - 1;
    // A digit is cleared whole when even its tens lie past the limit, and loses just its units
    // when only they do. For 12.345 and places 1, digit 34 becomes 30 and digit 50 becomes 0,
    // giving 12.3.
    if (tens_place > places)
      w[k] = 0;
    else if (units_place > places)
      w[k] = (unsigned char)(w[k] - w[k] % 10);
  }
  from_wide(d, d->sign, w);
}

// Rounds half away from zero by adding half a unit to the magnitude and truncating the result. The
// sign plays no part in the addition, so -2.345 to 2 places gives -2.35.
void decimal_round(Decimal *d, int places) {
  if (d->sign == DECIMAL_NULL || d->ndigits == 0) return;
  if (places >= decimal_scale(d)) return;
  unsigned char w[WIDE];
  to_wide(d, w);
  // Half a unit of place `places` is 5 at place places + 1.
  int p = places + 1;
  int k, tens;
  if (p >= 1) {
    k = wide_index_of_place(p, &tens);
  } else {
    // Place p <= 0 lies in the integer part: place 0 is the units of weight 0, -1 its tens,
    // -2 the units of weight 1, ...
    int weight = (-p) / 2;
    // Counting left from the units, even distances are the units and odd ones the tens of a
    // base-100 digit. Rounding 15 to places -1 has p = 0: 5 is added to the units, giving 20.
    tens = (-p) & 1;
    k = WIDE_TOP - weight;
  }
  if (k < 0 || k >= WIDE) return;
  // A 5 in the tens position of a base-100 digit counts as 50. For 2.345 to 2 places, place 3 is
  // the tens of digit 50: 50 + 50 = 100 leaves 0 and carries 34 to 35.
  int carry = tens ? 50 : 5;
  for (; k >= 0 && carry; --k) {
    int v = w[k] + carry;
    w[k] = (unsigned char)(v % 100);
    carry = v / 100;
  }
  Decimal r;
  from_wide(&r, d->sign, w);
  *d = r;
  decimal_trunc(d, places);
}

// Unpacks the row form: a head byte with the sign in its top bit (set for positive) and the
// exponent plus 64 in the other seven, then base-100 digits. Two leading zero bytes, or a single
// zero byte of length 1, mean NULL. Negative values are stored complemented.
int decimal_load_packed(const PackedDecimal *packed, int length, Decimal *out) {
  if (length < 1 || (length >= 2 && packed[0] == 0 && packed[1] == 0) ||
      (length == 1 && packed[0] == 0)) {
    decimal_set_null(out);
    return 0;
  }
  int n = length - 1;
  // One digit more than a Decimal holds is read, so that decimal_normalize has a digit to round
  // by.
  if (n > DECIMAL_DIGITS + 1) n = DECIMAL_DIGITS + 1;
  unsigned char digits[DECIMAL_DIGITS + 1];
  memcpy(digits, packed + 1, n);
  unsigned char head = packed[0];
  int sign = DECIMAL_POSITIVE;
  if (!(head & 0x80)) {
    sign = DECIMAL_NEGATIVE;
    head ^= 0x7F;
    int last = n - 1;
    while (last >= 0 && digits[last] == 0) --last;
    if (last >= 0) {
      // Undoes the hundreds complement: the last non-zero digit is taken from 100 and those before
      // it from 99, while trailing zeros stay. Stored 98, 50 becomes 1, 50, the digits of -1.5.
      digits[last] = (unsigned char)(100 - digits[last]);
      for (int i = last - 1; i >= 0; --i) digits[i] = (unsigned char)(99 - digits[i]);
    }
  }
  return decimal_normalize(out, sign, (head & 0x7F) - 64, digits, n);
}

// The reverse of decimal_load_packed: length counts the head byte, leaving length - 1 digits, and
// the value is rounded to fit. The complement of negative values makes larger magnitudes give
// smaller bytes, so that byte order follows numeric order.
int decimal_store_packed(const Decimal *d, PackedDecimal *out, int length) {
  if (length < 1) return 0;
  // Clearing all bytes first writes the NULL form and also pads short values with zero digits.
  memset(out, 0, length);
  if (d->sign == DECIMAL_NULL) return 0;
  if (d->ndigits == 0) {
    out[0] = 0x80;  // zero: exponent -64 + 64, positive
    return 0;
  }
  int n = length - 1;
  int exponent = d->exponent;
  for (int i = 0; i < n && i < d->ndigits; ++i) out[1 + i] = d->digits[i];
  int rc = 0;
  // Digit i sits at out[i + 1], so the last kept digit is out[n] and d->digits[n] is the first
  // dropped. 99.99 in two bytes has n = 1: 99 rounds to 100, out[1] becomes 1 and the exponent
  // goes from 1 to 2, which is 100.
  if (d->ndigits > n && d->digits[n] >= 50) {
    int i = n;
    while (i >= 1 && ++out[i] == 100) out[i--] = 0;
    if (i == 0) {  // carry out of the first digit: 1 there, exponent one up
      if (n >= 1) out[1] = 1;
      ++exponent;
      if (exponent > DECIMAL_EXP_MAX) {
        exponent = DECIMAL_EXP_MAX;
        rc = DEC_OVERFLOW;
      }
    }
  }
  out[0] = (unsigned char)((exponent + 64) & 0x7F);
  if (d->sign != DECIMAL_NEGATIVE) {
    out[0] |= 0x80;
  } else {
    // The last non-zero byte is looked for again here because padding, or a carry through 99s, can
    // leave zeros at the end.
    int last = n;
    while (last >= 1 && out[last] == 0) --last;
    if (last >= 1) {
      out[last] = (unsigned char)(100 - out[last]);
      for (int i = last - 1; i >= 1; --i) out[i] = (unsigned char)(99 - out[i]);
    }
    // Inverts the seven exponent bits and leaves the sign bit clear. -1.5 has exponent 1, so 0x41
    // becomes 0x3E.
    out[0] ^= 0x7F;
  }
  return rc;
}

int decimal_from_int64(int64_t value, Decimal *out) {
  unsigned char digits[10];
  int sign = value < 0 ? DECIMAL_NEGATIVE : DECIMAL_POSITIVE;
  // Negating in unsigned arithmetic keeps INT64_MIN well defined. Ten base-100 digits hold any
  // 64-bit magnitude.
  uint64_t v = value < 0 ? (uint64_t)0 - (uint64_t)value : (uint64_t)value;
  int n = 0;
  unsigned char rev[10];
  while (v) {
    rev[n++] = (unsigned char)(v % 100);
    v /= 100;
  }
  for (int i = 0; i < n; ++i) digits[i] = rev[n - 1 - i];
  // All n digits stand before the point, so the exponent is n: 12345 gives 1, 23, 45 with exponent
  // 3. Zero gives no digits, which normalizes to zero.
  return decimal_normalize(out, sign, n, digits, n);
}

// INT32_MIN stands for NULL in a 32-bit integer, so it does not convert as a number.
// decimal_to_int uses the same convention the other way.
int decimal_from_int(int32_t value, Decimal *out) {
  if (value == INT32_MIN) {
    decimal_set_null(out);
    return 0;
  }
  return decimal_from_int64(value, out);
}

int decimal_from_short(int16_t value, Decimal *out) {
  if (value == INT16_MIN) {
    decimal_set_null(out);
    return 0;
  }
  return decimal_from_int64(value, out);
}

// Drops the fraction without rounding. NULL and overflow both leave INT32_MIN in out, so only the
// return code tells them apart.
int decimal_to_int(const Decimal *d, int32_t *out) {
  *out = INT32_MIN;
  if (d->sign == DECIMAL_NULL) return 0;
  if (d->ndigits == 0 || d->exponent <= 0) {
    *out = 0;
    return 0;
  }
  // Six integer digits mean at least 100^5, far above the 32-bit range. With five at most, the sum
  // below fits easily in 64 bits.
  if (d->exponent > 5) return DEC_OVERFLOW;
  int64_t v = 0;
  // Integer digits beyond ndigits are unstored zeros: 1200 is the single digit 12 with exponent 2,
  // so 12 x 100 + 0.
  for (int i = 0; i < d->exponent; ++i) v = v * 100 + (i < d->ndigits ? d->digits[i] : 0);
  // The limit applies to the magnitude for both signs, so -2147483648 is an overflow and cannot be
  // mistaken for the NULL value.
  if (v > 2147483647) return DEC_OVERFLOW;
  *out = (int32_t)(d->sign == DECIMAL_NEGATIVE ? -v : v);
  return 0;
}

int decimal_to_short(const Decimal *d, int16_t *out) {
  *out = INT16_MIN;
  if (d->sign == DECIMAL_NULL) return 0;
  int32_t v;
  int rc = decimal_to_int(d, &v);
  if (rc) return rc;
  if (v > 32767 || v < -32767) return DEC_OVERFLOW;
  *out = (int16_t)v;
  return 0;
}

// NULL is the bit pattern with all bits set, which is a NaN. It has to be recognized by its bytes,
// because a NaN compares unequal even to itself.
double decimal_null_double(void) {
  double v;
  memset(&v, 0xFF, sizeof v);
  return v;
}

float decimal_null_float(void) {
  float v;
  memset(&v, 0xFF, sizeof v);
  return v;
}

namespace {

bool all_ones(const void *p, size_t n) {
  const unsigned char *b = (const unsigned char *)p;
  for (size_t i = 0; i < n; ++i)
    if (b[i] != 0xFF) return false;
  return true;
}

}  // namespace

int decimal_double_is_null(double value) { return all_ones(&value, sizeof value); }

int decimal_float_is_null(float value) { return all_ones(&value, sizeof value); }

double decimal_strtod_c(const char *text, char **end) {
  // Created on the first call and kept for the life of the process, so later calls only read it.
  static _locale_t c_numeric = _create_locale(LC_NUMERIC, "C");
  if (!c_numeric) {
    // Setting end to the start says that nothing was read, which decimal_to_double takes as a
    // failure.
    if (end) *end = (char *)text;
    return 0.0;
  }
  return _strtod_l(text, end, c_numeric);
}

int decimal_to_double(const Decimal *d, double *out) {
  if (d->sign == DECIMAL_NULL) {
    *out = decimal_null_double();
    return 0;
  }
  // The digits as "0.DD..DDE<n>" with '.', read by the standard library in its "C" numeric
  // form whatever radix the client or the host program's own locale uses.
  char text[2 * DECIMAL_DIGITS + 16];
  char *p = text;
  if (d->sign == DECIMAL_NEGATIVE) *p++ = '-';
  *p++ = '0';
  *p++ = '.';
  for (int i = 0; i < d->ndigits; ++i) {
    *p++ = (char)('0' + d->digits[i] / 10);
    *p++ = (char)('0' + d->digits[i] % 10);
  }
  if (d->ndigits == 0) *p++ = '0';
  // The exponent counts powers of 100, so it is doubled for a power of 10: -12.5 becomes
  // "-0.1250E2".
  snprintf(p, text + sizeof text - p, "E%d", 2 * (d->ndigits ? d->exponent : 0));
  // The conversion sets errno on a range error but does not clear it on success, so an old value
  // would look like a failure.
  errno = 0;
  char *end = nullptr;
  double v = decimal_strtod_c(text, &end);
  if (end == text || *end != '\0' || errno != 0 || !isfinite(v)) {
    *out = 0.0;
    return DEC_OVERFLOW;
  }
  *out = v;
  return 0;
}

int decimal_to_float(const Decimal *d, float *out) {
  if (d->sign == DECIMAL_NULL) {
    *out = decimal_null_float();
    return 0;
  }
  double v;
  int rc = decimal_to_double(d, &v);
  // Values that fit a double can still exceed the largest float, and that cast would be undefined.
  // The test comes before it.
  if (rc == 0 && fabs(v) > 3.4028234663852886e38) rc = DEC_OVERFLOW;
  *out = rc ? 0.0f : (float)v;
  return rc;
}

namespace {

// value's significant decimal digits (ndigit of them, rounded) as a Decimal.
int decimal_from_binary(double value, int ndigit, Decimal *out) {
  // NaN covers the all-ones NULL double as well. Infinity also leaves NULL in out, but with an
  // overflow code.
  if (isnan(value)) {
    decimal_set_null(out);
    return 0;
  }
  if (isinf(value)) {
    decimal_set_null(out);
    return DEC_OVERFLOW;
  }
  if (value == 0.0) {
    decimal_set_zero(out);
    return 0;
  }
  // "%.*e" gives d.ddd...e[+-]x; only digits and the exponent are read, so the radix
  // character the C library puts there does not matter.
  char text[64];
  snprintf(text, sizeof text, "%.*e", ndigit - 1, fabs(value));
  unsigned char dec[40];
  int n = 0;
  const char *p = text;
  for (; *p && *p != 'e' && *p != 'E'; ++p)
    if (*p >= '0' && *p <= '9' && n < 38) dec[n++] = (unsigned char)(*p - '0');
  int e10 = *p ? atoi(p + 1) : 0;
  // value = 0.dec x 10^(e10 + 1); make the exponent even with a leading zero digit.
  int dexp = e10 + 1;
  // Base-100 digits need an even power of 10. For 123.5 dexp is 3, so a zero goes in front and
  // dexp becomes 4: the digits 0 1 2 3 5 pair up as 01, 23, 50 with exponent 2.
  unsigned char pairs[24] = {0};
  int offset = (dexp & 1) ? 1 : 0;  // leading zero
  if (offset) ++dexp;
  int total = n + offset;
  int np = (total + 1) / 2;
  for (int i = 0; i < total; ++i) {
    int digit = i < offset ? 0 : dec[i - offset];
    if (i % 2 == 0)
      pairs[i / 2] = (unsigned char)(digit * 10);
    else
      pairs[i / 2] = (unsigned char)(pairs[i / 2] + digit);
  }
  return decimal_normalize(out, value < 0 ? DECIMAL_NEGATIVE : DECIMAL_POSITIVE, dexp / 2,
                           pairs, np);
}

}  // namespace

// 16 significant digits keep binary noise out: 0.1 comes back as exactly 0.1, where 17 digits
// would show 0.10000000000000001. decimal_from_float uses 8 for the same reason.
int decimal_from_double(double value, Decimal *out) { return decimal_from_binary(value, 16, out); }

int decimal_from_float(float value, Decimal *out) {
  if (decimal_float_is_null(value)) {
    decimal_set_null(out);
    return 0;
  }
  return decimal_from_binary((double)value, 8, out);
}

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Blanks or a newline up to the end.
bool rest_blank(const char *p) {
  for (; *p; ++p)
    if (!is_blank(*p) && *p != '\n') return false;
  return true;
}

// Reads a number from its first non-blank character, using the client locale's point and thousands
// separator. On DEC_BAD_TEXT out is not written, and decimal_from_text sets it to zero.
int parse_number(const char *p, Decimal *out) {
  char point[8], thousands[8];
  client_locale_numeric(point, thousands);
  size_t point_len = strlen(point), thousands_len = strlen(thousands);
  bool blank_thousands = thousands_len == 1 && is_blank(thousands[0]);
  int sign = DECIMAL_POSITIVE;
  if (*p == '+' || *p == '-') {
    if (*p == '-') sign = DECIMAL_NEGATIVE;
    ++p;
  }
  bool at_point = point_len && strncmp(p, point, point_len) == 0;
  if (!(*p >= '0' && *p <= '9') && !at_point) return DEC_BAD_TEXT;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    p += 2;
    uint64_t v = 0;
    int n = 0;
    for (; hex_value(*p) >= 0; ++p, ++n) {
      v = v * 16 + hex_value(*p);
      // Checked after each hex digit, so v stays within 32 bits before the next shift, however
      // long the text is.
      if (v > 0xFFFFFFFFu) return DEC_BAD_TEXT;
    }
    if (n == 0 || !rest_blank(p)) return DEC_BAD_TEXT;
    return decimal_from_int64(sign == DECIMAL_NEGATIVE ? -(int64_t)v : (int64_t)v, out);
  }
  enum { MAX_SIGNIFICANT = 32 };
  unsigned char dec[MAX_SIGNIFICANT];
  int n = 0;
  int dexp = 0;       // value = 0.dec x 10^dexp
  bool seen_point = false, seen_digit = false;
  for (;;) {
    if (*p >= '0' && *p <= '9') {
      seen_digit = true;
      int digit = *p++ - '0';
      // Leading zeros are not stored, so they use up none of the MAX_SIGNIFICANT places. In
      // "0.0012" the two zeros after the point take dexp to -2, and the digits 12 then read as
      // 0.12 x 10^-2.
      if (n == 0 && digit == 0) {
        if (seen_point) --dexp;  // a leading zero after the point moves the point
        continue;
      }
      // Digits past the limit are cut, not rounded, but those before the point still raise dexp
      // and so keep the magnitude right.
      if (n < MAX_SIGNIFICANT) dec[n++] = (unsigned char)digit;
      if (!seen_point) ++dexp;
      continue;
    }
    if (!seen_point && point_len && strncmp(p, point, point_len) == 0) {
      seen_point = true;
      p += point_len;
      continue;
    }
    // Separators may stand anywhere after the first digit, as group sizes are not checked. After
    // the point only a blank separator is accepted.
    if (thousands_len && (!seen_point || blank_thousands) &&
        strncmp(p, thousands, thousands_len) == 0 && seen_digit) {
      p += thousands_len;
      continue;
    }
    break;
  }
  if (!seen_digit) return DEC_BAD_TEXT;
  if (*p == 'e' || *p == 'E') {
    ++p;
    int esign = 1;
    if (*p == '+' || *p == '-') {
      if (*p == '-') esign = -1;
      ++p;
    }
    if (!(*p >= '0' && *p <= '9')) return DEC_BAD_TEXT;
    long e = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
      if (e < 100000) e = e * 10 + (*p - '0');
    dexp += (int)(esign * e);
  }
  if (!rest_blank(p)) return DEC_BAD_TEXT;
  // Tested before the range check, so zero with a huge exponent is still zero.
  if (n == 0) {
    decimal_set_zero(out);
    return 0;
  }
  // These limits keep dexp / 2 within -64..63 after an odd dexp has been raised by one.
  if (dexp < -128 || dexp > 126) return DEC_BAD_TEXT;
  unsigned char pairs[MAX_SIGNIFICANT / 2 + 2] = {0};
  int offset = (dexp & 1) ? 1 : 0;
  if (offset) ++dexp;
  int total = n + offset;
  for (int i = 0; i < total; ++i) {
    int digit = i < offset ? 0 : dec[i - offset];
    pairs[i / 2] = (unsigned char)(pairs[i / 2] + (i % 2 == 0 ? digit * 10 : digit));
  }
  return decimal_normalize(out, sign, dexp / 2, pairs, (total + 1) / 2);
}

}  // namespace

// Converts length bytes of text, or up to the terminator when length is negative. Blank or empty
// text gives NULL with code 0.
int decimal_from_text(const char *text, int length, Decimal *out) {
  size_t n = length < 0 ? strlen(text) : (size_t)length;
  char small[40];
  // The copy supplies a terminator that text of a given length may lack. Only text of 40 bytes or
  // more needs the heap.
  char *copy = n < sizeof small ? small : (char *)malloc(n + 1);
  if (!copy) {
    decimal_set_zero(out);
    return DEC_NO_MEMORY;
  }
  memcpy(copy, text, n);
  copy[n] = '\0';
  const char *p = copy;
  while (is_blank(*p)) ++p;
  int rc = 0;
  if (*p == '\0') {
    decimal_set_null(out);
  } else {
    rc = parse_number(p, out);
    if (rc == DEC_BAD_TEXT) decimal_set_zero(out);
  }
  if (copy != small) free(copy);
  return rc;
}

// Writes bare digits, with the value 0.digits x 10^dexp. Mode 0 asks for n significant digits,
// mode 1 for n places after the point, mode 2 for n plus the size of the exponent. NULL gives n
// blanks. The text can be empty when everything lies below the last place.
int decimal_digits(const Decimal *d, int n, int *dexp, int *negative, int mode, char *out,
                   size_t size) {
  if (n < 0) n = 0;
  *dexp = 0;
  *negative = 0;
  if (d->sign == DECIMAL_NULL) {
    if ((size_t)n + 1 > size) return DEC_TEXT_TOO_SMALL;
    memset(out, ' ', n);
    out[n] = '\0';
    return 0;
  }
  *negative = d->sign == DECIMAL_NEGATIVE && d->ndigits > 0;
  // Every decimal digit, without leading zeros: value = 0.all x 10^e.
  char all[2 * DECIMAL_DIGITS + 1];
  int count = 0;
  for (int i = 0; i < d->ndigits; ++i) {
    all[count++] = (char)('0' + d->digits[i] / 10);
    all[count++] = (char)('0' + d->digits[i] % 10);
  }
  int e = d->ndigits ? 2 * d->exponent : 0;
  int lead = 0;
  while (lead < count && all[lead] == '0') ++lead;
  memmove(all, all + lead, count - lead);
  count -= lead;
  e -= lead;
  if (count == 0) e = 0;
  int want = n;
  // Digits before the point count too, so 123.45 with n = 1 wants 1 + 3 = 4 digits, while 0.001
  // with n = 1 wants 1 - 2 = -1.
  if (mode == 1) want = n + e;
  else if (mode == 2) want = n + (e < 0 ? -e : e);
  if (want < 0) {  // every digit lies below the last place asked for: zero
    if (size < 1) return DEC_TEXT_TOO_SMALL;
    out[0] = '\0';
    *dexp = -n;
    return 0;
  }
  enum { MAX_WANT = 400 };
  // The two spare characters are for the terminator and the digit that a carry may add.
  if (want > MAX_WANT || (size_t)want + 2 > size) return DEC_TEXT_TOO_SMALL;
  char buf[MAX_WANT + 2];
  buf[0] = '0';  // room for a carry out of the first digit
  for (int i = 0; i < want; ++i) buf[i + 1] = i < count ? all[i] : '0';
  // want can be 0 and still round up: 0.06 to one place has e = -1, the 6 turns buf[0] into '1',
  // and the result is "1" with dexp 0, that is 0.1.
  if (want < count && all[want] >= '5') {
    int i = want;
    while (i >= 1 && buf[i] == '9') buf[i--] = '0';
    buf[i] = (char)(buf[i] + 1);
  }
  const char *src = buf + 1;
  if (buf[0] != '0') {  // the carry made a new first digit, one more before the point
    src = buf;
    ++e;
    // 9.99 to two significant digits rounds to 100 in buf. Mode 0 returns "10" with dexp 2, while
    // the place modes need the extra digit to reach the same last place.
    if (mode != 0) ++want;  // mode 0 keeps n digits, the last of them a zero of the carry
  }
  memcpy(out, src, want);
  out[want] = '\0';
  *dexp = e;
  return 0;
}

namespace {

// Fixed text (natural length) of d with places after the point (places < 0: at most -places
// significant digits, trailing fraction zeros dropped), with the client locale's decimal
// point. The length, or -1 when it does not fit in room.
int fixed_natural(const Decimal *d, int places, const char *point, char *out, int room) {
  char digits[410];
  int dexp, neg;
  bool sig = places < 0;
  int rc = sig ? decimal_digits(d, -places, &dexp, &neg, 0, digits, sizeof digits)
               : decimal_digits(d, places, &dexp, &neg, 1, digits, sizeof digits);
  if (rc) return -1;
  int nd = (int)strlen(digits);
  bool zero = true;
  for (int i = 0; i < nd; ++i)
    if (digits[i] != '0') zero = false;
  char text[900];
  int t = 0;
  if (neg && !zero) text[t++] = '-';  // a value rounded to zero has no sign
  if (dexp <= 0) {
    text[t++] = '0';
  } else {
    for (int i = 0; i < dexp && t < 450; ++i) text[t++] = i < nd ? digits[i] : '0';
  }
  // With significant digits the fraction is whatever is left after the integer part, which may be
  // nothing.
  int frac_count = sig ? nd - dexp : places;
  if (frac_count < 0) frac_count = 0;
  if (frac_count > 400) return -1;
  char frac[410];
  int f = 0;
  for (int i = 0; i < frac_count; ++i) {
    // A negative index is a zero between the point and the first digit: 0.05 to two places has
    // digits "5" and dexp -1, so the places read '0', then '5'.
    int di = dexp + i;  // the digit of fraction place i + 1
    frac[f++] = (di >= 0 && di < nd) ? digits[di] : '0';
  }
  if (sig)
    while (f > 0 && frac[f - 1] == '0') --f;
  if (f > 0) {
    size_t pl = strlen(point);
    memcpy(text + t, point, pl);
    t += (int)pl;
    memcpy(text + t, frac, f);
    t += f;
  }
  if (t > room) return -1;
  memcpy(out, text, t);
  return t;
}

}  // namespace

namespace {

// One digit before the point and digits - 1 after it, then an exponent of at least two digits
// without a plus sign: 12300 with 3 digits is "1.23e04".
int exp_text(const Decimal *d, int digits, const char *point, char *out, size_t size) {
  if (digits < 1) digits = 1;
  char buf[400];
  int dexp, neg;
  if (decimal_digits(d, digits, &dexp, &neg, 0, buf, sizeof buf)) return DEC_TEXT_TOO_SMALL;
  char text[450];
  int t = 0;
  if (neg) text[t++] = '-';
  text[t++] = buf[0];
  if (digits > 1) {
    size_t pl = strlen(point);
    memcpy(text + t, point, pl);
    t += (int)pl;
    memcpy(text + t, buf + 1, digits - 1);
    t += digits - 1;
  }
  // dexp belongs to 0.digits, so moving the first digit before the point lowers it by one. Zero
  // shows exponent 0.
  int e = d->ndigits ? dexp - 1 : 0;
  t += snprintf(text + t, sizeof text - t, "e%s%02d", e < 0 ? "-" : "", e < 0 ? -e : e);
  if ((size_t)t + 1 > size) return DEC_TEXT_TOO_SMALL;
  memcpy(out, text, t);
  out[t] = '\0';
  return 0;
}

}  // namespace

int decimal_to_exp_text(const Decimal *d, int digits, char *out, size_t size) {
  char point[8], thousands[8];
  client_locale_numeric(point, thousands);
  return exp_text(d, digits, point, out, size);
}

int decimal_to_fixed_text(const Decimal *d, int width, int places, char *out, size_t size) {
  char point[8], thousands[8];
  client_locale_numeric(point, thousands);
  return decimal_to_fixed_text_point(d, width, places, point, out, size);
}

// Tries the plain form, then the exponent form, then fills the field with '*' and returns -1. A
// positive width is a fixed field with the text right-aligned, and width 0 means natural length.
// NULL is a field of blanks.
int decimal_to_fixed_text_point(const Decimal *d, int width, int places, const char *point,
                                char *out, size_t size) {
  if (width < 0) width = 0;
  // Checked before anything is written, because the fallbacks below fill the whole field.
  if (width > 0 && size < (size_t)width + 1) return DEC_TEXT_TOO_SMALL;
  if (d->sign == DECIMAL_NULL) {
    if (size < (size_t)width + 1) return DEC_TEXT_TOO_SMALL;
    memset(out, ' ', width);
    out[width] = '\0';
    return 0;
  }
  char text[500];
  int room = width > 0 ? width : (int)sizeof text;
  int len = fixed_natural(d, places, point, text, room);
  if (len < 0 && width > 0) {
    // The exponent form with as many digits as the field holds.
    int over = (d->sign == DECIMAL_NEGATIVE ? 1 : 0);
    // The 5 covers the point, the 'e', an exponent sign and two exponent digits. A longer exponent
    // costs further rounds with one digit less. 123456789 in width 8 does not fit plainly, so 3
    // digits are tried and " 1.23e08" results.
    for (int digits = width - 5 - over; digits >= 1 && len < 0; --digits) {
      char e[500];
      if (exp_text(d, digits, point, e, sizeof e) == 0 && (int)strlen(e) <= width) {
        len = (int)strlen(e);
        memcpy(text, e, len);
      }
    }
    if (len < 0) {
      memset(out, '*', width);
      out[width] = '\0';
      return -1;
    }
  }
  if (len < 0) return DEC_TEXT_TOO_SMALL;
  int total = width > len ? width : len;
  if ((size_t)total + 1 > size) return DEC_TEXT_TOO_SMALL;
  int pad = total - len;
  memset(out, ' ', pad);
  memcpy(out + pad, text, len);
  out[total] = '\0';
  return 0;
}
