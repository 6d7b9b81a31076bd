// vx_number: the directive parser, the integer writer and grouping.
#include "vox/vx_number.h"

#include <string.h>

#include "vox/vx.h"
#include "vox/vx_char.h"
#include "vox/vx_hooks.h"
#include "vox/vx_locale.h"

namespace {

const uint32_t kPlus[] = {'+', 0};
const uint32_t kMinus[] = {'-', 0};

bool is_digit(uint32_t c) { return c >= '0' && c <= '9'; }
bool is_letter(uint32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

int read_number(const uint32_t **p) {
  long v = 0;
  while (is_digit(**p)) {
    if (v < 100000000) v = v * 10 + (long)(**p - '0');
    ++*p;
  }
  return (int)v;
}

}  // namespace

int vx_wlen(const uint32_t *w) {
  int n = 0;
  if (w)
    while (w[n]) ++n;
  return n;
}

const uint32_t *vx_sign_string(VxLocale *l, int negative) {
  const uint32_t *s = l ? l->wide.numeric_extra[negative ? 1 : 0] : nullptr;
  if (s && *s) return s;
  return negative ? kMinus : kPlus;
}

int vx_parse_directive(VxLocale *l, const uint32_t **pp, VxDirective *d, va_list *args) {
  const uint32_t *p = *pp;
  memset(d, 0, sizeof *d);
  d->pad = ' ';
  d->width = d->precision = -1;
  // A position: digits followed by '$'.
  const uint32_t *q = p;
  int n = read_number(&q);
  if (q != p && *q == '$') d->position = n, p = q + 1;
  for (bool more = true; more;) {
    switch (*p) {
      case ' ': d->flags |= VX_FLAG_SPACE; ++p; break;
      case '#': d->flags |= VX_FLAG_ALT; ++p; break;
      case '\'': d->flags |= VX_FLAG_GROUP; ++p; break;
      case '+': d->flags |= VX_FLAG_PLUS; ++p; break;
      case '-': d->flags |= VX_FLAG_LEFT; ++p; break;
      case '0':
        // Zero ends the flags; after '-' it is ignored.
        if (!(d->flags & VX_FLAG_LEFT)) d->flags |= VX_FLAG_ZERO;
        ++p;
        more = false;
        break;
      default: more = false;
    }
  }
  if (*p == '*') {
    d->star_width = 1;
    ++p;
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
  // Separator positions, walking from the right: a mark before digit index i.
  char marks[400];
  if (count < 0 || count >= (int)sizeof marks) return -1;
  memset(marks, 0, (size_t)count);
  int extra = 0;
  if (g && g->count > 0 && seplen > 0) {
    int i = 0, size = g->values[0], pos = count;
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
  if (count + extra + 1 > room) return -1;
  int n = 0;
  for (int i = 0; i < count; ++i) {
    if (marks[i])
      for (int k = 0; k < seplen; ++k) out[n++] = sep[k];
    out[n++] = digits[i];
  }
  out[n] = 0;
  return n;
}

int vx_fmt_integer(VxLocale *l, unsigned long long value, int negative, int base, int *written,
                   int room, uint32_t *out, const VxDirective *d) {
  if (base < 2 || base > 36) return vx_set_error(l, VX_ERANGE), -1;
  uint32_t digits[310];
  int n = 0;
  const char *set = d->flags & VX_FLAG_UPPER ? "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                             : "0123456789abcdefghijklmnopqrstuvwxyz";
  uint32_t rev[72];
  do {
    rev[n++] = (uint32_t)set[value % (unsigned)base];
    value /= (unsigned)base;
  } while (value && n < 72);
  if (d->precision == 0 && n == 1 && rev[0] == '0') n = 0;
  // Leading zeros of the precision: kept apart unless grouping needs them among the digits.
  int zeros = d->precision > n ? d->precision - n : 0;
  if ((d->flags & VX_FLAG_ALT) && base == 8 && zeros == 0 && (n == 0 || rev[n - 1] != '0'))
    zeros = 1;
  uint32_t body[400];
  int blen = 0;
  if (d->flags & VX_FLAG_GROUP) {
    if (zeros + n > 300) return vx_set_error(l, VX_E2BIG), -1;
    int count = 0;
    for (int i = 0; i < zeros; ++i) digits[count++] = '0';
    for (int i = n - 1; i >= 0; --i) digits[count++] = rev[i];
    blen = vx_group_insert_w(&l->grouping, l->wide.thousands_sep, digits, count, body,
                             (int)(sizeof body / sizeof body[0]));
    if (blen < 0) return vx_set_error(l, VX_E2BIG), -1;
    zeros = 0;
  } else {
    for (int i = n - 1; i >= 0; --i) body[blen++] = rev[i];
  }
  // Prefix: the sign, then 0x.
  uint32_t prefix[24];
  int plen = 0;
  const uint32_t *sign = nullptr;
  static const uint32_t kSpace[] = {' ', 0};
  if (negative)
    sign = vx_sign_string(l, 1);
  else if (d->flags & VX_FLAG_PLUS)
    sign = vx_sign_string(l, 0);
  else if (d->flags & VX_FLAG_SPACE)
    sign = kSpace;
  for (int i = 0; sign && sign[i] && plen < 16; ++i) prefix[plen++] = sign[i];
  if ((d->flags & VX_FLAG_ALT) && base == 16) {
    prefix[plen++] = '0';
    prefix[plen++] = d->flags & VX_FLAG_UPPER ? 'X' : 'x';
  }
  long total = (long)plen + zeros + blen;
  long fill = d->width > total ? d->width - total : 0;
  if ((long)*written + total + fill > room) return vx_set_error(l, VX_E2BIG), -1;
  uint32_t *o = out + *written;
  bool left = d->justify == VX_JUSTIFY_LEFT;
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
    if (v < 0x10000000UL) v = v * (unsigned long)base + (unsigned long)dv;
    ++p, ++n;
  }
  if (digits) *digits = n;
  if (n == 0 || n < min_digits) return -1;
  *value = v;
  *pp = p;
  return 0;
}

int vx_wide_to_buffer(VxLocale *l, char *buffer, int size, const uint32_t *wide) {
  int max = vx_mb_max(l) > 0 ? vx_mb_max(l) : 4;
  int room = (vx_wlen(wide) + 1) * max + 4;
  char *bytes = (char *)vx_malloc((size_t)room);
  if (!bytes) return vx_set_error(l, VX_ENOMEM), -1;
  int result = -1;
  int n = vx_wcstombs(l, bytes, wide, room);
  if (n < 0) {
    vx_set_error(l, VX_EILSEQ);
  } else if (n + vx_mb_min(l) > size) {
    vx_set_error(l, VX_E2BIG);
  } else {
    memcpy(buffer, bytes, (size_t)n);
    vx_put_nul(l, buffer + n);
    result = n;
  }
  vx_free(bytes);
  return result;
}
