// vx_number: the directive parser, the integer writer and grouping.
#include "vox/vx_number.h"

#include <string.h>

#include "vox/vx.h"
#include "vox/vx_char.h"
#include "vox/vx_hooks.h"
#include "vox/vx_locale.h"
#include "vox/vx_time.h"

namespace {

// Parses printf-like directives, writes integers and text by them into a wide buffer, and groups
// digits with separators. vx_parse_directive fills a VxDirective that vx_fmt_integer and
// vx_fmt_padded then follow; both append at *written, move it only on success and store no ending
// 0. Grouping first marks where separators go and then copies, so the length is checked before
// anything is written. Byte output goes through a wide scratch buffer that is converted at the
// end.
const uint32_t kPlus[] = {'+', 0};
const uint32_t kMinus[] = {'-', 0};

bool is_digit(uint32_t c) { return c >= '0' && c <= '9'; }
bool is_letter(uint32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

int read_number(const uint32_t **p) {
  long v = 0;
  while (is_digit(**p)) {
    // Stops adding digits at 100000000 but still passes over them: "12345678901" is read as
    // 123456789, which fits an int.
    if (v < 100000000) v = v * 10 + (long)(**p - '0');
    ++*p;
  }
  return (int)v;
}

// A position: digits followed by '$' (read and passed over); 0 when there is none.
int vx_parse_position(const uint32_t **pp) {
  // Reads ahead on a copy, since digits without a '$' are flags or a width: "2$" gives 2, while
  // "5d" gives 0 and leaves the 5 to be read again.
  const uint32_t *q = *pp;
  int n = read_number(&q);
  if (q == *pp || *q != '$') return 0;
  *pp = q + 1;
  return n;
}

// The flags at *pp. Zero ends them; after '-' it is ignored.
int vx_parse_flags(const uint32_t **pp) {
  const uint32_t *p = *pp;
  int flags = 0;
  for (bool more = true; more;) {
    switch (*p) {
      case ' ': flags |= VX_FLAG_SPACE; ++p; break;
      case '#': flags |= VX_FLAG_ALT; ++p; break;
      case '\'': flags |= VX_FLAG_GROUP; ++p; break;
      case '+': flags |= VX_FLAG_PLUS; ++p; break;
      case '-': flags |= VX_FLAG_LEFT; ++p; break;
      case '0':
        if (!(flags & VX_FLAG_LEFT)) flags |= VX_FLAG_ZERO;
        ++p;
        more = false;
        break;
      default: more = false;
    }
  }
  *pp = p;
  return flags;
}

// Where separators go among count digits, walking from the right: marks[i] set when one
// stands before digit i. The values the separators add (seplen each).
int vx_group_plan(const VxGrouping *g, int seplen, int count, char *marks) {
  memset(marks, 0, (size_t)count);
  int extra = 0;
  if (g && g->count > 0 && seplen > 0) {
    int i = 0, size = g->values[0], pos = count;
    // The test pos - size > 0 keeps a separator from standing before the first digit. With sizes 3
    // and 2, seven digits get marks at 4 and 2, as in 12,34,567. The last size repeats, a
    // following 0 keeps the current size, and a negative one ends the grouping.
    while (size > 0 && size < 127 && pos - size > 0) {
      pos -= size;
      marks[pos] = 1;
      extra += seplen;
      if (i + 1 < g->count) {
        int next = g->values[i + 1];
        if (next < 0) break;
        if (next > 0) size = next;
        ++i;
      }
    }
  }
  return extra;
}

// The digits with the separator before every marked one, and a 0 after them; the length.
int vx_group_put(const uint32_t *sep, int seplen, const uint32_t *digits, int count,
                 const char *marks, uint32_t *out) {
  // Does not check the room; vx_group_insert_w does that beforehand from the planned length.
  int n = 0;
  for (int i = 0; i < count; ++i) {
    if (marks[i])
      for (int k = 0; k < seplen; ++k) out[n++] = sep[k];
    out[n++] = digits[i];
  }
  out[n] = 0;
  return n;
}

// The digits of value in base, most significant first, into out (72 values); the count.
int vx_utoa_base(unsigned long long value, int base, bool upper, uint32_t *out) {
  const char *set = upper ? "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                          : "0123456789abcdefghijklmnopqrstuvwxyz";
  uint32_t rev[72];
  int n = 0;
  // The body runs before the test, so the value 0 still yields one digit.
  do {
    rev[n++] = (uint32_t)set[value % (unsigned)base];
    value /= (unsigned)base;
  } while (value && n < 72);
  for (int i = 0; i < n; ++i) out[i] = rev[n - 1 - i];
  return n;
}

}  // namespace

int vx_wlen(const uint32_t *w) {
  int n = 0;
  if (w)
    while (w[n]) ++n;
  return n;
}

const uint32_t *vx_sign_string(VxLocale *l, int negative) {
  // A missing locale or an empty sign string falls back to plain '+' or '-'.
  const uint32_t *s = l ? l->wide.numeric_extra[negative ? 1 : 0] : nullptr;
  if (s && *s) return s;
  return negative ? kMinus : kPlus;
}

int vx_parse_directive(VxLocale *l, const uint32_t **pp, VxDirective *d, va_list *args) {
  // *pp moves only on success and then stands at whatever follows the precision, so the caller
  // reads the conversion letter.
  const uint32_t *p = *pp;
  memset(d, 0, sizeof *d);
  d->pad = ' ';
  d->width = d->precision = -1;
  d->position = vx_parse_position(&p);
  d->flags = vx_parse_flags(&p);
  if (*p == '*') {
    d->star_width = 1;
    ++p;
    // Without an argument list star_width records that a width is due and width stays -1. A
    // negative argument means left justified in its magnitude.
    if (args) {
      d->width = va_arg(*args, int);
      if (d->width < 0) d->flags |= VX_FLAG_LEFT, d->width = -d->width;
    }
  } else if (is_digit(*p)) {
    d->width = read_number(&p);
  }
  if (*p == '.') {
    ++p;
    if (*p == '*') {
      d->star_precision = 1;
      ++p;
      if (args) d->precision = va_arg(*args, int);
      if (d->precision < 0) d->precision = -1;
    } else if (is_digit(*p)) {
      d->precision = read_number(&p);
    } else if (is_letter(*p)) {
      // A point followed directly by a letter means precision 0, as in "%.d".
      d->precision = 0;
    } else {
      return vx_set_error(l, VX_EPRECISION), -1;
    }
  }
  if (d->flags & VX_FLAG_LEFT) d->justify = VX_JUSTIFY_LEFT, d->pad = ' ';
  if (d->flags & VX_FLAG_ZERO) d->justify = VX_JUSTIFY_RIGHT, d->pad = '0';
  *pp = p;
  return 0;
}

int vx_group_insert_w(const VxGrouping *g, const uint32_t *sep, const uint32_t *digits, int count,
                      uint32_t *out, int room) {
  int seplen = vx_wlen(sep);
  char marks[400];
  if (count < 0 || count >= (int)sizeof marks) return -1;
  int extra = vx_group_plan(g, seplen, count, marks);
  if (count + extra + 1 > room) return -1;
  return vx_group_put(sep, seplen, digits, count, marks, out);
}

int vx_put_sign(VxLocale *l, int negative, int flags, uint32_t *out) {
  static const uint32_t kSpace[] = {' ', 0};
  const uint32_t *sign = negative                ? vx_sign_string(l, 1)
                         : flags & VX_FLAG_PLUS  ? vx_sign_string(l, 0)
                         : flags & VX_FLAG_SPACE ? kSpace
                                                 : nullptr;
  int n = 0;
  // The cut at VX_SIGN_MAX is what lets vx_fmt_integer hold the sign and "0x" in a prefix of
  // VX_SIGN_MAX + 2.
  for (; sign && sign[n] && n < VX_SIGN_MAX; ++n) out[n] = sign[n];
  return n;
}

int vx_fmt_integer(VxLocale *l, unsigned long long value, int negative, int base, int *written,
                   int room, uint32_t *out, const VxDirective *d) {
  if (base < 2 || base > 36) return vx_set_error(l, VX_ERANGE), -1;
  uint32_t digits[310];
  uint32_t value_digits[72];
  int n = vx_utoa_base(value, base, (d->flags & VX_FLAG_UPPER) != 0, value_digits);
  if (d->precision == 0 && n == 1 && value_digits[0] == '0') n = 0;
  // Leading zeros of the precision: kept apart unless grouping needs them among the digits.
  int zeros = d->precision > n ? d->precision - n : 0;
  // Octal gets one leading zero unless it has one: 8 becomes "010", and 0 with precision 0, which
  // has no digits by now, becomes "0".
  if ((d->flags & VX_FLAG_ALT) && base == 8 && zeros == 0 && (n == 0 || value_digits[0] != '0'))
    zeros = 1;
  uint32_t body[400];
  int blen = 0;
  if (d->flags & VX_FLAG_GROUP) {
    if (zeros + n > 300) return vx_set_error(l, VX_E2BIG), -1;
    int count = 0;
    for (int i = 0; i < zeros; ++i) digits[count++] = '0';
    for (int i = 0; i < n; ++i) digits[count++] = value_digits[i];
    blen = vx_group_insert_w(&l->grouping, l->wide.thousands_sep, digits, count, body,
                             (int)(sizeof body / sizeof body[0]));
    if (blen < 0) return vx_set_error(l, VX_E2BIG), -1;
    // The zeros are now part of the grouped digits, so they must not be written again: 1234 with
    // precision 6 in groups of three is "001,234".
    zeros = 0;
  } else {
    for (int i = 0; i < n; ++i) body[blen++] = value_digits[i];
  }
  // Prefix: the sign, then 0x.
  uint32_t prefix[VX_SIGN_MAX + 2];
  int plen = vx_put_sign(l, negative, d->flags, prefix);
  if ((d->flags & VX_FLAG_ALT) && base == 16) {
    prefix[plen++] = '0';
    prefix[plen++] = d->flags & VX_FLAG_UPPER ? 'X' : 'x';
  }
  long total = (long)plen + zeros + blen;
  long fill = d->width > total ? d->width - total : 0;
  if ((long)*written + total + fill > room) return vx_set_error(l, VX_E2BIG), -1;
  uint32_t *o = out + *written;
  bool left = d->justify == VX_JUSTIFY_LEFT;
  // Spaces go before the sign and zeros after it: -42 in width 6 is "   -42" or "-00042".
  if (!left && d->pad != '0')
    for (long i = 0; i < fill; ++i) *o++ = ' ';
  for (int i = 0; i < plen; ++i) *o++ = prefix[i];
  if (!left && d->pad == '0')
    for (long i = 0; i < fill; ++i) *o++ = '0';
  for (int i = 0; i < zeros; ++i) *o++ = '0';
  for (int i = 0; i < blen; ++i) *o++ = body[i];
  if (left)
    for (long i = 0; i < fill; ++i) *o++ = ' ';
  *written += (int)(total + fill);
  return 0;
}

int vx_fmt_padded(VxLocale *l, const uint32_t *text, int count, int *written, int room,
                  uint32_t *out, const VxDirective *d) {
  int columns = 0;
  for (int i = 0; i < count; ++i) {
    int w = vx_wcwidth(l, text[i]);
    columns += w > 0 ? w : 1;
  }
  // The fill is measured in display columns but the room in characters: one two-column character
  // in width 4 gets 2 fill characters and takes 3 places.
  int fill = d->width > columns ? d->width - columns : 0;
  if (*written + count + fill > room) return vx_set_error(l, VX_E2BIG), -1;
  uint32_t *o = out + *written;
  bool left = d->justify == VX_JUSTIFY_LEFT;
  if (!left)
    for (int i = 0; i < fill; ++i) *o++ = d->pad;
  for (int i = 0; i < count; ++i) *o++ = text[i];
  if (left)
    for (int i = 0; i < fill; ++i) *o++ = d->pad;
  *written += count + fill;
  return 0;
}

int vx_scan_digits(const uint32_t **pp, int base, int width, int min_digits, unsigned long *value,
                   int *digits) {
  const uint32_t *p = *pp;
  unsigned long v = 0;
  int n = 0;
  while (width < 0 || n < width) {
    uint32_t c = *p;
    int dv;
    if (c >= '0' && c <= '9')
      dv = (int)(c - '0');
    else if (c >= 'a' && c <= 'z')
      dv = (int)(c - 'a') + 10;
    else if (c >= 'A' && c <= 'Z')
      dv = (int)(c - 'A') + 10;
    else
      break;
    if (dv >= base) break;
    // Past this bound digits are still passed over and counted but no longer change the value; the
    // call does not fail for them.
    if (v < 0x10000000UL) v = v * (unsigned long)base + (unsigned long)dv;
    ++p, ++n;
  }
  if (digits) *digits = n;
  // The digit count is reported even on failure, while *value and *pp are left as they were.
  if (n == 0 || n < min_digits) return -1;
  *value = v;
  *pp = p;
  return 0;
}

int vx_write_through_wide(VxLocale *l, char *buffer, int size, const char *format, int wide_room,
                          VxWideWriter write, va_list ap) {
  if (!format) return vx_set_error(l, VX_EFORMATEND), -1;
  if (!buffer || size <= 0) return vx_set_error(l, VX_E2BIG), -1;
  uint32_t *wf = vx_mbstowcs_dup(l, format);
  // Holds size + 1 characters, so wide_room must not be larger than that.
  uint32_t *wide = (uint32_t *)vx_malloc(sizeof(uint32_t) * ((size_t)size + 1));
  int result = -1;
  if (!wf || !wide)
    vx_set_error(l, VX_ENOMEM);
  else if (write(l, wide, wide_room, wf, ap) >= 0)
    result = vx_wide_to_buffer(l, buffer, size, wide);
  vx_free(wf);
  vx_free(wide);
  return result;
}

int vx_wide_to_buffer(VxLocale *l, char *buffer, int size, const uint32_t *wide) {
  int max = vx_mb_max(l) > 0 ? vx_mb_max(l) : 4;
  // Room for the longest form of each character and of the ending 0. Converting into scratch space
  // leaves the caller's buffer untouched on failure.
  int room = (vx_wlen(wide) + 1) * max + 4;
  char *bytes = (char *)vx_malloc((size_t)room);
  if (!bytes) return vx_set_error(l, VX_ENOMEM), -1;
  int result = -1;
  int n = vx_wcstombs(l, bytes, wide, room);
  if (n < 0) {
    vx_set_error(l, VX_EILSEQ);
  } else if (n + vx_mb_min(l) > size) {
    // The terminator takes vx_mb_min bytes and must fit too: with 1, a text of 10 bytes needs a
    // size of 11.
    vx_set_error(l, VX_E2BIG);
  } else {
    memcpy(buffer, bytes, (size_t)n);
    vx_put_nul(l, buffer + n);
    result = n;
  }
  vx_free(bytes);
  return result;
}
