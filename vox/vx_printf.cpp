// vx_printf: the printf engine, text-to-number conversions and integer text.
#include "vox/vx_printf.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vox/vx.h"
#include "vox/vx_char.h"
#include "vox/vx_locale.h"
#include "vox/vx_number.h"
#include "vox/vx_time.h"

namespace {

// The largest double has 309 integral digits, so an ungrouped f form at the precision limit takes
// 309 + 1 + 340 = 650 characters and fits in kBody.
enum { kMaxPrecision = 340, kBody = 800 };

const uint32_t kPoint[] = {'.', 0};

// Falls back to a plain point when the locale's radix string is null or empty, so a number never
// loses its radix.
const uint32_t *radix(VxLocale *l) {
  const uint32_t *r = l->wide.decimal_point;
  return r && *r ? r : kPoint;
}

// Sign, body and fill of a field into out.
int field(VxLocale *l, const uint32_t *body, int blen, int negative, int *n, int room,
          uint32_t *out, const VxDirective &d) {
  uint32_t sign[VX_SIGN_MAX];
  int slen = vx_put_sign(l, negative, d.flags, sign);
  long total = (long)slen + blen;
  long fill = d.width > total ? d.width - total : 0;
  // The whole field is measured before the first value is written, so a failure leaves out and *n
  // as they were.
  if (*n + total + fill > room) return vx_set_error(l, VX_E2BIG), -1;
  uint32_t *o = out + *n;
  bool left = d.justify == VX_JUSTIFY_LEFT;
  // Blanks go before the sign but zeros between sign and digits. With width 8, sign "-" and body
  // "3.50" the fill is 3: "   -3.50", or "-0003.50" with zero padding. Left justification always
  // fills with blanks, whatever pad says.
  if (!left && d.pad != '0')
    for (long i = 0; i < fill; ++i) *o++ = ' ';
  for (int i = 0; i < slen; ++i) *o++ = sign[i];
  if (!left && d.pad == '0')
    for (long i = 0; i < fill; ++i) *o++ = '0';
  for (int i = 0; i < blen; ++i) *o++ = body[i];
  if (left)
    for (long i = 0; i < fill; ++i) *o++ = ' ';
  *n += (int)(total + fill);
  return 0;
}

// Appends ASCII digits, the radix string and more digits to body.
struct Body {
  uint32_t v[kBody];
  int n = 0;
  // A full body returns false instead of cutting the number; the form functions pass that up and
  // vx_fmt_float turns it into VX_E2BIG.
  bool add(uint32_t c) {
    if (n >= kBody) return false;
    v[n++] = c;
    return true;
  }
  bool add(const uint32_t *s) {
    for (; s && *s; ++s)
      if (!add(*s)) return false;
    return true;
  }
};

// Integral digits (grouped when asked) into b.
bool integral(VxLocale *l, const char *digits, int count, bool group, Body &b) {
  uint32_t w[kBody];
  if (count >= kBody) return false;
  for (int i = 0; i < count; ++i) w[i] = (uint32_t)digits[i];
  if (!group) {
    for (int i = 0; i < count; ++i)
      if (!b.add(w[i])) return false;
    return true;
  }
  uint32_t g[kBody];
  // kBody is passed as the room of g, and vx_group_insert_w stores a 0 after the text, so
  // separators that overflow the block come back as -1.
  int n = vx_group_insert_w(&l->grouping, l->wide.thousands_sep, w, count, g, kBody);
  if (n < 0) return false;
  for (int i = 0; i < n; ++i)
    if (!b.add(g[i])) return false;
  return true;
}

// Called only on the part after the point, so "100" keeps its zeros. "500" becomes "5" and "000"
// becomes empty, which makes the callers leave out the radix too.
void strip_zeros(char *digits) {
  size_t n = strlen(digits);
  while (n > 0 && digits[n - 1] == '0') digits[--n] = 0;
}

// The f form of |v| with p decimals.
bool fixed_form(VxLocale *l, double v, int p, const VxDirective &d, bool strip, Body &b) {
  static char text[kBody];
  snprintf(text, sizeof text, "%.*f", p, v);
  char *dot = strchr(text, '.');
  // Without a point, as at precision 0, decimals stands on the terminator, so the stripping and
  // the copy below find nothing to do.
  char *decimals = dot ? dot + 1 : text + strlen(text);
  int ilen = (int)(dot ? dot - text : (long)strlen(text));
  if (strip) strip_zeros(decimals);
  if (!integral(l, text, ilen, d.flags & VX_FLAG_GROUP, b)) return false;
  // The radix appears only before decimals, unless '#' asks for it: 3 at precision 0 gives "3",
  // and "3." with '#'.
  if (*decimals || (d.flags & VX_FLAG_ALT))
    if (!b.add(radix(l))) return false;
  for (char *c = decimals; *c; ++c)
    if (!b.add((uint32_t)*c)) return false;
  return true;
}

// The e form of |v| with p decimals.
bool exp_form(VxLocale *l, double v, int p, const VxDirective &d, bool upper, bool strip,
              Body &b) {
  static char text[kBody];
  snprintf(text, sizeof text, "%.*e", p, v);
  char *e = strchr(text, 'e');
  if (!e) e = strchr(text, 'E');
  int exponent = e ? atoi(e + 1) : 0;
  // The mantissa is cut off at the e before zeros are stripped; otherwise "1.500000e+10" would
  // lose the last digit of its exponent.
  if (e) *e = 0;
  char *dot = strchr(text, '.');
  char *decimals = dot ? dot + 1 : text + strlen(text);
  if (strip) strip_zeros(decimals);
  if (!b.add((uint32_t)text[0])) return false;
  if (*decimals || (d.flags & VX_FLAG_ALT))
    if (!b.add(radix(l))) return false;
  for (char *c = decimals; *c; ++c)
    if (!b.add((uint32_t)*c)) return false;
  if (!b.add(upper ? 'E' : 'e') || !b.add(vx_sign_string(l, exponent < 0))) return false;
  char ex[16];
  // The exponent has at least two digits, 5 giving "05" and 100 staying "100"; its sign was added
  // above from the locale's sign strings.
  snprintf(ex, sizeof ex, "%02d", exponent < 0 ? -exponent : exponent);
  for (char *c = ex; *c; ++c)
    if (!b.add((uint32_t)*c)) return false;
  return true;
}

int vx_fmt_float(VxLocale *l, double value, uint32_t letter, VxDirective d, int *n, int room,
                 uint32_t *out) {
  int p = d.precision < 0 ? 6 : d.precision;
  if (p > kMaxPrecision) return vx_set_error(l, VX_E2BIG), -1;
  // Negative zero prints without a sign. The sign comes from the value before rounding, so -0.001
  // with two decimals still prints as "-0.00".
  bool negative = signbit(value) && value != 0;
  double v = fabs(value);
  Body b;
  bool ok;
  if (letter == 'f') {
    ok = fixed_form(l, v, p, d, false, b);
  } else if (letter == 'e' || letter == 'E') {
    ok = exp_form(l, v, p, d, letter == 'E', false, b);
  } else {
    // g: the exponent after rounding to p significant digits picks the form.
    int P = p == 0 ? 1 : p;
    char probe[64];
    // The exponent is read from a rounded print because rounding can raise it: 999.9996 at P = 6
    // prints as 1.00000e+03, so x is 3, not 2. The cap of 40 decimals keeps the text inside probe.
    snprintf(probe, sizeof probe, "%.*e", P - 1 > 40 ? 40 : P - 1, v);
    const char *e = strchr(probe, 'e');
    int x = e ? atoi(e + 1) : 0;
    // g drops trailing zeros unless '#' is given.
    bool strip = !(d.flags & VX_FLAG_ALT);
    // With P = 6, 1234567 has x = 6 and takes the e form, "1.23457e+06". 1234.5 has x = 3 and
    // takes the f form with 6 - 1 - 3 = 2 decimals, "1234.50", stripped to "1234.5". At the small
    // end x = -5 still takes the f form and -6 the e form.
    if (x + 1 < -4 || x >= P)
      ok = exp_form(l, v, P - 1, d, letter == 'G', strip, b);
    else
      ok = fixed_form(l, v, P - 1 - x, d, strip, b);
  }
  if (!ok) return vx_set_error(l, VX_E2BIG), -1;
  return field(l, b.v, b.n, negative, n, room, out, d);
}

// A string with the directive's width; the precision limits the characters taken.
int vx_fmt_string(VxLocale *l, const uint32_t *w, const VxDirective &d, int *n, int room,
                  uint32_t *out) {
  // The text must be terminated even when a precision is given, since its full length is measured
  // first. The precision counts characters, while the width applied by vx_fmt_padded counts
  // display columns.
  int count = vx_wlen(w);
  if (d.precision >= 0 && d.precision < count) count = d.precision;
  return vx_fmt_padded(l, w, count, n, room, out, &d);
}

}  // namespace

int vx_swprintf_core(VxLocale *l, uint32_t *out, int room, const uint32_t *f, va_list args) {
  if (!f) return vx_set_error(l, VX_EFORMATEND), -1;
  if (!out || room <= 0) return vx_set_error(l, VX_E2BIG), -1;
  int n = 0;
  va_list ap;
  // The arguments are taken from a copy, which vx_parse_directive also advances for a "*". Every
  // exit after this point goes through done so that va_end runs.
  va_copy(ap, args);
  // The result stays -1 until the terminator is stored, so each jump to done before that reports
  // failure.
  int result = -1;
  while (*f) {
    if (*f != '%') {
      if (n >= room) goto too_small;
      out[n++] = *f++;
      continue;
    }
    ++f;
    if (*f == '%') {
      if (n >= room) goto too_small;
      out[n++] = '%';
      ++f;
      continue;
    }
    {
      VxDirective d;
      // f is moved past flags, width and precision here, leaving it on the size letters or the
      // conversion letter.
      if (vx_parse_directive(l, &f, &d, &ap)) goto done;
      bool h = false, lg = false;
      while (*f == 'h' || *f == 'l' || *f == 'H' || *f == 'L') (*f == 'h' || *f == 'H' ? h : lg) = true, ++f;
      uint32_t c = *f;
      if (!c) {
        vx_set_error(l, VX_EFORMATEND);
        goto done;
      }
      ++f;
      int base = 0;
      switch (c) {
        case 'd':
        case 'i': {
          // The argument is read as a long with or without 'l', so callers must pass a long even
          // for a plain %d. 'h' only narrows it afterwards: 70000 becomes 4464.
          long v = va_arg(ap, long);
          if (h) v = (short)v;
          // Where long has 32 bits, widening before negating lets the most negative value become
          // 2147483648.
          unsigned long long mag = v < 0 ? (unsigned long long)(-(long long)v) : (unsigned long long)v;
          if (vx_fmt_integer(l, mag, v < 0, 10, &n, room, out, &d)) goto done;
          continue;
        }
        // The unsigned conversions only choose a base and leave the switch; the code after it
        // fetches the argument and writes it for all of them.
        case 'u': base = 10; break;
        case 'o': base = 8; break;
        case 'x': base = 16; break;
        case 'X': base = 16, d.flags |= VX_FLAG_UPPER; break;
        case 'b': base = 2; break;
        case 'q': base = 4; break;
        case 'c': {
          uint32_t w = 0;
          // With 'l' the argument is a wide character value; without it, a pointer to a multibyte
          // character, of which at most 4 bytes are read. A null pointer there ends the call with
          // -1.
          if (lg) {
            w = va_arg(ap, uint32_t);
          } else {
            const char *mb = va_arg(ap, const char *);
            if (!mb || vx_mbtowc(l, &w, mb, 4) < 0) goto done;
          }
          if (vx_fmt_padded(l, &w, 1, &n, room, out, &d)) goto done;
          continue;
        }
        case 's': {
          const uint32_t *w;
          uint32_t *block = nullptr;
          static const uint32_t kNull[] = {'(', 'n', 'u', 'l', 'l', ')', 0};
          if (lg) {
            w = va_arg(ap, const uint32_t *);
          } else {
            const char *mb = va_arg(ap, const char *);
            // A narrow string is converted into a block owned by this case. A null argument prints
            // as "(null)", so w can be null here only when the conversion failed.
            w = mb ? (block = vx_mbstowcs_dup(l, mb)) : kNull;
            if (!w) {
              vx_set_error(l, VX_EILSEQ);
              goto done;
            }
          }
          if (!w) w = kNull;
          int r = vx_fmt_string(l, w, d, &n, room, out);
          // Freed before the result is tested, so the block is released when the write fails too.
          // For wide strings and "(null)" block is null.
          vx_free(block);
          if (r) goto done;
          continue;
        }
        case 'e':
        case 'E':
        case 'f':
        case 'g':
        case 'G':
          if (vx_fmt_float(l, va_arg(ap, double), c, d, &n, room, out)) goto done;
          continue;
        default: vx_set_error(l, VX_ECONV); goto done;
      }
      // As with %d, the argument must be long-sized: an unsigned long is read whatever the size
      // letter, and 'h' then keeps the low 16 bits.
      unsigned long v = va_arg(ap, unsigned long);
      if (h) v = (unsigned short)v;
      if (vx_fmt_integer(l, v, 0, base, &n, room, out, &d)) goto done;
    }
  }
  // room includes the terminator: "abc" needs room for 4, though 3 is returned. A field may fill
  // the room exactly and still fail here.
  if (n >= room) goto too_small;
  out[n] = 0;
  result = n;
  goto done;
too_small:
  vx_set_error(l, VX_E2BIG);
done:
  va_end(ap);
  return result;
}

int vx_swprintf(VxLocale *l, uint32_t *buffer, int room, const uint32_t *format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = vx_swprintf_core(l, buffer, room, format, ap);
  va_end(ap);
  return r;
}

int vx_sprintf(VxLocale *l, char *buffer, int room, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  // room serves as the byte size of buffer and as the number of wide values in the intermediate
  // block.
  int r = vx_write_through_wide(l, buffer, room, format, room, vx_swprintf_core, ap);
  va_end(ap);
  return r;
}

namespace {

// The terminator never counts as space, so the skipping loops stop at the end of the text.
bool is_space(VxLocale *l, uint32_t c) { return c && vx_iswctype(l, c, VX_CLASS_SPACE); }

bool match_at(const uint32_t *t, const uint32_t *s, int *length) {
  int n = vx_wlen(s);
  // An empty string must not match: its length of 0 would keep the end-tracking loop in to_integer
  // on the same spot. A text that ends early fails below, as its 0 differs from each character of
  // s.
  if (n == 0) return false;
  for (int i = 0; i < n; ++i)
    if (t[i] != s[i]) return false;
  *length = n;
  return true;
}

// Valid only for characters digit_of accepts; letters of either case run from 10 to 35.
int digit_value(uint32_t c) {
  if (c >= '0' && c <= '9') return (int)(c - '0');
  if (c >= 'a' && c <= 'z') return (int)(c - 'a') + 10;
  return (int)(c - 'A') + 10;
}

bool digit_of(uint32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Whether the separators read between the digit runs (sizes, groups of them, the last one
// after the last separator) stand where the grouping list puts them: from the end every full
// group has its size, the leftmost may be shorter.
bool vx_match_thousands(const VxGrouping *g, int *group_sizes, int groups, bool any_sep) {
  int gi = 0, size = g->values[0];
  for (int k = groups - 1; k >= 0; --k) {
    bool leftmost = k == 0;
    if (leftmost ? (group_sizes[k] < 1 || group_sizes[k] > size) : group_sizes[k] != size) {
      // A number without any separator is accepted at whatever length, so "1234567" passes
      // although its single run exceeds the group size.
      if (!(leftmost && !any_sep)) return false;
    }
    if (!any_sep) break;
    // The next listed size applies from here on, and the last positive one repeats. With sizes 3
    // and 2, "12,34,567" passes as 3, 2, 2; with 3 alone, "12,34" fails because its last group has
    // 2 digits.
    if (gi + 1 < g->count && g->values[gi + 1] > 0) size = g->values[++gi];
  }
  return true;
}

// The radix string at t, made a point in out[*n]: the position after it (t when it is not
// there).
const uint32_t *vx_match_radix(const uint32_t *t, const uint32_t *radix, char *out, int *n) {
  int length;
  // Without a match neither out nor *n changes, so the caller can tell by comparing the returned
  // position with t.
  if (!match_at(t, radix, &length)) return t;
  out[(*n)++] = '.';
  return t + length;
}

// The number text at t as bytes for the C conversions: white space skipped, the sign kept,
// separators checked against the grouping list and dropped, the radix string made a point.
// The characters read in *read; false with VX_EINVAL on a grouping or length error.
bool prepare(VxLocale *l, const uint32_t *t, bool grouping, bool floating, int kind, int base,
             char *out, int *read) {
  const uint32_t *start = t;
  while (is_space(l, *t)) ++t;
  int n = 0;
  if (*t == '+' || *t == '-') out[n++] = (char)*t++;
  // A nonzero kind takes separator, grouping list and radix from the monetary side of the locale,
  // zero from the numeric side.
  const uint32_t *sep = kind ? l->wide.mon_thousands_sep : l->wide.thousands_sep;
  const VxGrouping *g = kind ? &l->mon_grouping : &l->grouping;
  const uint32_t *rad = kind ? l->wide.mon_decimal_point : l->wide.decimal_point;
  if (!rad || !*rad) rad = kPoint;
  // Integral part with separators.
  int group_sizes[64], groups = 0, run = 0;
  bool any_sep = false;
  for (;;) {
    int length;
    // Floating text takes decimal digits only, so an e ends the run. Base 0 lets digits up to f
    // through and leaves the choice of base to strtol.
    if (*t && *t < 256 && digit_of(*t) && digit_value(*t) < (floating ? 10 : base ? base : 16)) {
      // The limit of 255 leaves space in the callers' 260 bytes for a radix point and the
      // terminator.
      if (n >= 255) return vx_set_error(l, VX_EINVAL), false;
      out[n++] = (char)*t++;
      ++run;
    } else if (grouping && run > 0 && sep && match_at(t, sep, &length) && t[length] >= '0' &&
               t[length] <= '9') {
      // One of the 64 entries is kept for the last run, which is added after the loop. A separator
      // gets here only with a decimal digit behind it, so the comma in "12, then" stays unread.
      if (groups >= 63) return vx_set_error(l, VX_EINVAL), false;
      group_sizes[groups++] = run;
      run = 0;
      any_sep = true;
      t += length;
    } else {
      break;
    }
  }
  // Sizes are checked only when the list starts with one from 1 to 126; otherwise the separators
  // are dropped unchecked.
  if (grouping && g->count > 0 && g->values[0] > 0 && g->values[0] < 127) {
    group_sizes[groups++] = run;
    if (!vx_match_thousands(g, group_sizes, groups, any_sep))
      return vx_set_error(l, VX_EINVAL), false;
  }
  if (floating) {
    const uint32_t *after = vx_match_radix(t, rad, out, &n);
    if (after != t) {
      t = after;
      while (*t >= '0' && *t <= '9' && n < 255) out[n++] = (char)*t++;
    }
    // The e belongs to the number only when a digit follows it and its optional sign. Both wait in
    // tmp until that is known, so "5e" or "5e+x" reads as 5 and stops before the e.
    if ((*t == 'e' || *t == 'E') && n < 250) {
      const uint32_t *e = t + 1;
      char tmp[8];
      int k = 0;
      tmp[k++] = 'e';
      if (*e == '+' || *e == '-') tmp[k++] = (char)*e++;
      if (*e >= '0' && *e <= '9') {
        memcpy(out + n, tmp, (size_t)k);
        n += k;
        t = e;
        while (*t >= '0' && *t <= '9' && n < 255) out[n++] = (char)*t++;
      }
    }
  }
  out[n] = 0;
  *read = (int)(t - start);
  return true;
}

template <typename T>
T to_integer(VxLocale *l, const uint32_t *text, const uint32_t **end, int base, int grouping,
             bool is_signed, T sentinel_empty) {
  // Set first, so every failing return leaves *end at the start of the text.
  if (end) *end = text;
  if (!text) return vx_set_error(l, VX_ENULL), (T)0;
  if (base != 0 && (base < 2 || base > 36)) return vx_set_error(l, VX_ERANGE), (T)0;
  char bytes[260];
  int read = 0;
  // A text prepare refuses gives 2147483647 for signed and unsigned alike, while one without
  // digits gives sentinel_empty; the error word tells them apart.
  if (!prepare(l, text, grouping != 0, false, 0, base, bytes, &read)) return (T)2147483647;
  char *stop;
  T v = is_signed ? (T)strtol(bytes, &stop, base) : (T)strtoul(bytes, &stop, base);
  if (stop == bytes) return vx_set_error(l, VX_EEMPTY), sentinel_empty;
  // Characters read: the bytes the C conversion took, plus the dropped separators and space.
  int taken = (int)(stop - bytes), k = 0;
  const uint32_t *t = text;
  while (is_space(l, *t)) ++t;
  int length;
  const uint32_t *sep = l->wide.thousands_sep;
  while (k < taken && *t) {
    if (grouping && sep && *t != (uint32_t)(unsigned char)bytes[k] && match_at(t, sep, &length)) {
      t += length;
      continue;
    }
    ++t, ++k;
  }
  if (end) *end = t;
  (void)read;
  return v;
}

}  // namespace

long vx_wcstol_core(VxLocale *l, const uint32_t *text, const uint32_t **end, int base,
                    int grouping) {
  return to_integer<long>(l, text, end, base, grouping, true, 2147483647L);
}

// A text without digits gives the largest unsigned long, where the signed form gives 2147483647.
unsigned long vx_wcstoul_core(VxLocale *l, const uint32_t *text, const uint32_t **end, int base,
                              int grouping) {
  return to_integer<unsigned long>(l, text, end, base, grouping, false, (unsigned long)-1);
}

double vx_wcstod_core(VxLocale *l, const uint32_t *text, const uint32_t **end, int grouping,
                      int kind) {
  if (end) *end = text;
  if (!text) return vx_set_error(l, VX_ENULL), 0.0;
  char bytes[260];
  int read = 0;
  if (!prepare(l, text, grouping != 0, true, kind, 10, bytes, &read)) return 2147483647.0;
  char *stop;
  double v = strtod(bytes, &stop);
  if (stop == bytes) return vx_set_error(l, VX_EEMPTY), 2147483647.0;
  // The prepared bytes hold only a form strtod takes whole, so the count from prepare can serve as
  // the end here, with no second walk.
  if (end) *end = text + read;
  return v;
}

double vx_wcstod(VxLocale *l, const uint32_t *text, const uint32_t **end, int grouping) {
  return vx_wcstod_core(l, text, end, grouping, 0);
}

namespace {

// The multibyte forms: the text as wide characters (at most 255), the end stepped in it.
template <typename T, typename F>
T through_wide(VxLocale *l, const char *text, char **end, F convert) {
  if (end) *end = (char *)text;
  if (!text) return vx_set_error(l, VX_ENULL), (T)0;
  uint32_t w[256];
  // Longer texts are cut at 255 characters.
  int n = vx_mbstowcs(l, w, text, 256);
  if (n < 0) return vx_set_error(l, VX_EILSEQ), (T)0;
  // A text that fills the block comes back without a terminator, so one is stored in the last
  // place at the latest.
  w[n < 255 ? n : 255] = 0;
  const uint32_t *wend = w;
  T v = convert(w, &wend);
  if (end) {
    const char *p = text;
    // The end is known in wide characters but wanted in bytes, so the original text is stepped one
    // multibyte character for each wide one converted.
    for (long k = wend - w; k > 0 && p; --k) p = vx_mbsnext(l, p);
    *end = (char *)(p ? p : text);
  }
  return v;
}

}  // namespace

long vx_strtol(VxLocale *l, const char *text, char **end, int base, int grouping) {
  return through_wide<long>(l, text, end, [&](const uint32_t *w, const uint32_t **e) {
    return vx_wcstol_core(l, w, e, base, grouping);
  });
}

unsigned long vx_strtoul(VxLocale *l, const char *text, char **end, int base, int grouping) {
  return through_wide<unsigned long>(l, text, end, [&](const uint32_t *w, const uint32_t **e) {
    return vx_wcstoul_core(l, w, e, base, grouping);
  });
}

double vx_strtod(VxLocale *l, const char *text, char **end, int grouping) {
  return through_wide<double>(l, text, end, [&](const uint32_t *w, const uint32_t **e) {
    return vx_wcstod_core(l, w, e, grouping, 0);
  });
}

uint32_t *vx_ultow(VxLocale *l, uint32_t *out, int room, unsigned long value, int base,
                   int grouping) {
  VxDirective d;
  memset(&d, 0, sizeof d);
  // -1 marks width and precision as not given; the zeros from memset would count as given values.
  d.pad = ' ', d.width = d.precision = -1;
  // Digits above 9 come out in upper case: 255 in base 16 gives "FF".
  d.flags = VX_FLAG_UPPER | (grouping ? VX_FLAG_GROUP : 0);
  // Stored first because vx_fmt_integer writes nothing when the digits do not fit, so the caller
  // then finds an empty text. One value of the room is held back for the terminator.
  if (room > 0) out[0] = 0;
  int n = 0;
  if (room <= 0 || vx_fmt_integer(l, value, 0, base, &n, room - 1, out, &d)) return out;
  out[n] = 0;
  return out;
}

uint32_t *vx_ltow(VxLocale *l, uint32_t *out, int room, long value, int base, int grouping) {
  static const uint32_t kMinusSign[] = {'-', 0};
  (void)kMinusSign;
  if (room <= 0) return out;
  if (value >= 0) return vx_ultow(l, out, room, (unsigned long)value, base, grouping);
  // The minus is a fixed character, not the locale's negative sign string.
  out[0] = '-';
  vx_ultow(l, out + 1, room - 1, (unsigned long)(-(long long)value), base, grouping);
  // When vx_ultow leaves an empty text behind the minus, the minus is removed too, so a failure
  // never shows as a lone sign.
  if (!out[1]) out[0] = 0;
  return out;
}

namespace {

char *narrow(VxLocale *l, char *out, int room, const uint32_t *w) {
  if (room <= 0) return out;
  out[0] = 0;
  int n = vx_wcstombs(l, out, w, room);
  // A text that does not fit with its terminator, or cannot be converted, becomes empty instead of
  // being cut.
  if (n < 0 || n >= room) out[0] = 0;
  return out;
}

}  // namespace

char *vx_ltostr(VxLocale *l, char *out, int room, long value, int base, int grouping) {
  uint32_t w[256];
  vx_ltow(l, w, 256, value, base, grouping);
  return narrow(l, out, room, w);
}

char *vx_ultostr(VxLocale *l, char *out, int room, unsigned long value, int base, int grouping) {
  uint32_t w[256];
  vx_ultow(l, w, 256, value, base, grouping);
  return narrow(l, out, room, w);
}

namespace {

// An integer at *t: an optional sign, then digits in base, at most width characters (-1
// unlimited) and at least min_digits digits. 0 with the value (negated for '-') and *t moved,
// or -1.
int vx_scan_integer(unsigned long *value, bool *negative, int base, const uint32_t **t, int width,
                    int min_digits) {
  const uint32_t *s = *t;
  *negative = *s == '-';
  const uint32_t *p = s + (*negative || *s == '+' ? 1 : 0);
  unsigned long v;
  int digits;
  // The sign uses up one character of the width: width 3 on "-123" leaves 2 digits and reads -12.
  if (width > 0) width -= (int)(p - s);
  if (vx_scan_digits(&p, base, width, min_digits, &v, &digits)) return -1;
  *t = p;
  *value = *negative ? (unsigned long)(-(long)v) : v;
  return 0;
}

// A floating-point number at *t; 0 with the value and *t moved, or -1 when none stands there.
int vx_scan_float(VxLocale *l, const uint32_t **t, double *value) {
  const uint32_t *end = *t;
  l->error = 0;
  double v = vx_wcstod(l, *t, &end, 0);
  // Success is judged by the position having moved, because the value returned on failure,
  // 2147483647, is also a valid number. Separators are not read here: "1,234" gives 1.
  if (end == *t) return -1;
  *t = end;
  *value = v;
  return 0;
}

}  // namespace

int vx_swscanf_core(VxLocale *l, const uint32_t *t, const uint32_t *f, va_list args) {
  if (!t || !f) return vx_set_error(l, f ? VX_ENULL : VX_EFORMATEND), 0;
  va_list ap;
  va_copy(ap, args);
  // Counts assignments only, so suppressed conversions and literal text do not add to it. A
  // failure ends the loop and returns what was stored until then.
  int stored = 0;
  while (*f) {
    // Space in the format matches any amount of space in the text, including none.
    if (is_space(l, *f)) {
      while (is_space(l, *f)) ++f;
      while (is_space(l, *t)) ++t;
      continue;
    }
    if (*f != '%' || f[1] == '%') {
      if (*f == '%') ++f;
      if (*t != *f) {
        vx_set_error(l, VX_ECONV);
        break;
      }
      ++t, ++f;
      continue;
    }
    ++f;
    // Here '*' suppresses the assignment; a width may follow it.
    bool suppress = *f == '*';
    // Taken off before vx_parse_directive, which would otherwise read this star as the width.
    if (suppress) ++f;
    VxDirective d;
    if (vx_parse_directive(l, &f, &d, nullptr)) break;
    bool h = false, lg = false;
    while (*f == 'h' || *f == 'l' || *f == 'H' || *f == 'L') (*f == 'h' || *f == 'H' ? h : lg) = true, ++f;
    uint32_t c = *f;
    if (!c) {
      vx_set_error(l, VX_EFORMATEND);
      break;
    }
    ++f;
    // A '-' or '0' flag keeps leading space in the text, where it then makes a number's digits
    // fail to match; 'c' reads space as an ordinary character.
    if (!(d.flags & (VX_FLAG_LEFT | VX_FLAG_ZERO)) && c != 'c')
      while (is_space(l, *t)) ++t;
    int base = 0;
    switch (c) {
      case 'd': case 'i': case 'u': base = 10; break;
      case 'o': base = 8; break;
      case 'x': case 'X': base = 16; break;
      case 'b': base = 2; break;
      case 'q': base = 4; break;
      default: break;
    }
    if (base) {
      unsigned long v;
      bool negative;
      // Here the precision is the least number of digits, 1 when not given; a width that is
      // missing or 0 means no limit.
      if (vx_scan_integer(&v, &negative, base, &t, d.width > 0 ? d.width : -1,
                          d.precision > 0 ? d.precision : 1)) {
        vx_set_error(l, VX_ECONV);
        break;
      }
      if (!suppress) {
        // The target is a short with 'h' and a long in every other case, so a plain %d needs a
        // pointer to long.
        if (h)
          *va_arg(ap, short *) = (short)v;
        else
          *va_arg(ap, long *) = (long)v;
        ++stored;
      }
      continue;
    }
    if (c == 'e' || c == 'f' || c == 'g' || c == 'E' || c == 'G') {
      double v;
      if (vx_scan_float(l, &t, &v)) {
        vx_set_error(l, VX_ECONV);
        break;
      }
      if (!suppress) *va_arg(ap, double *) = v, ++stored;
      continue;
    }
    if (c == 'c') {
      // The end of the text stops the scan without setting an error here.
      if (!*t) break;
      if (!suppress) {
        if (lg) {
          *va_arg(ap, uint32_t *) = *t;
        } else if (vx_wctomb(l, va_arg(ap, char *), *t) < 0) {
          break;
        }
        ++stored;
      }
      ++t;
      continue;
    }
    if (c == 's') {
      // The rest of the text, cut to the width; the text position stays where it was.
      if (d.width <= 0) {
        vx_set_error(l, VX_ECONV);
        break;
      }
      if (!suppress) {
        int n = 0;
        if (lg) {
          uint32_t *out = va_arg(ap, uint32_t *);
          while (n < d.width && t[n]) out[n] = t[n], ++n;
          out[n] = 0;
        } else {
          // Whole characters within width bytes and the terminator.
          char *out = va_arg(ap, char *);
          int bytes = 0;
          for (; t[n]; ++n) {
            char mb[8];
            int k = vx_wctomb(l, mb, t[n]);
            // The width counts bytes here: with width 4, three two-byte characters store two,
            // since the third would make 6. A character that cannot be converted also ends the
            // copy.
            if (k < 0 || bytes + k > d.width) break;
            memcpy(out + bytes, mb, (size_t)k);
            bytes += k;
          }
          vx_put_nul(l, out + bytes);
        }
        ++stored;
      }
      continue;
    }
    vx_set_error(l, VX_ECONV);
    break;
  }
  va_end(ap);
  return stored;
}

int vx_swscanf(VxLocale *l, const uint32_t *text, const uint32_t *format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = vx_swscanf_core(l, text, format, ap);
  va_end(ap);
  return r;
}

int vx_sscanf(VxLocale *l, const char *text, const char *format, ...) {
  if (!text || !format) return vx_set_error(l, format ? VX_ENULL : VX_EFORMATEND), 0;
  uint32_t *wt = vx_mbstowcs_dup(l, text), *wf = vx_mbstowcs_dup(l, format);
  int r = 0;
  if (!wt || !wf) {
    vx_set_error(l, VX_ENOMEM);
  } else {
    va_list ap;
    va_start(ap, format);
    r = vx_swscanf_core(l, wt, wf, ap);
    va_end(ap);
  }
  // Both blocks are released on every path, also when only one of the two conversions succeeded.
  vx_free(wt);
  vx_free(wf);
  return r;
}
