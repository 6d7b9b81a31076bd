// vx_money: the monetary writer.
#include "vox/vx_money.h"

#include <stdio.h>
#include <string.h>

#include "vox/vx.h"
#include "vox/vx_char.h"
#include "vox/vx_locale.h"
#include "vox/vx_number.h"
#include "vox/vx_printf.h"
#include "vox/vx_time.h"

namespace {

// Writes double values as monetary text by a format and reads such text back. Each directive
// becomes a Spec, the locale's sign and symbol settings pick a layout (a list of part codes ended
// by 0), and writer and reader both walk that list. Writing turns the magnitude into digits,
// rounds and groups them, and puts the parts together in a bounded Text, which reaches the
// caller's array only when it is complete and fits. Reading tries the positive and the negative
// layout at the same place and keeps the longer match.
enum { kWork = 512, kMaxFraction = 64 };

// The layouts by key sep_by_space + 10 x sign_posn: symbol before, symbol after.
struct LayoutRow {
  // Key 21 is sep_by_space 1 with sign_posn 2: with the symbol first it gives symbol, space,
  // value, sign, as in "$ 5-".
  int key;
  int before[7], after[7];
};
// Places not listed are zero, which ends each layout. The rows for sign_posn 0 have parentheses
// and no sign part.
const LayoutRow kLayouts[] = {
    {0, {1, 2, 3, 6}, {1, 3, 2, 6}},     {2, {1, 2, 3, 6}, {1, 3, 2, 6}},
    {1, {1, 2, 5, 3, 6}, {1, 3, 5, 2, 6}},
    {10, {4, 2, 3}, {4, 3, 2}},          {11, {4, 2, 5, 3}, {4, 3, 5, 2}},
    {12, {4, 5, 2, 3}, {4, 3, 2}},       {20, {2, 3, 4}, {3, 2, 4}},
    {21, {2, 5, 3, 4}, {3, 5, 2, 4}},    {22, {2, 3, 4}, {3, 2, 5, 4}},
    {30, {4, 2, 3}, {3, 4, 2}},          {31, {4, 2, 5, 3}, {3, 5, 4, 2}},
    {32, {4, 5, 2, 3}, {3, 4, 5, 2}},    {40, {2, 4, 3}, {3, 2, 4}},
    {41, {2, 4, 5, 3}, {3, 5, 2, 4}},    {42, {2, 5, 4, 3}, {3, 2, 5, 4}},
};

// A bounded string. One place is kept for the ending 0, so 511 values fit and the next add fails.
// The 0 is stored by add, so v can be read as a string only after something was added.
struct Text {
  uint32_t v[kWork];
  int n = 0;
  bool add(uint32_t c) {
    if (n >= kWork - 1) return false;
    v[n++] = c;
    v[n] = 0;
    return true;
  }
  // A null string adds nothing and succeeds. On failure the values that fitted stay, so callers
  // give up the whole text.
  bool add(const uint32_t *s) {
    for (; s && *s; ++s)
      if (!add(*s)) return false;
    return true;
  }
};

int columns(VxLocale *l, const uint32_t *s, int n) {
  int c = 0;
  for (int i = 0; i < n; ++i) {
    int w = vx_wcwidth(l, s[i]);
    c += w > 0 ? w : 1;
  }
  return c;
}

// Rounds the digit string half up at keep decimals (text holds integral digits, then the
// decimals, point removed; intlen integral digits). The new integral length.
int vx_money_round(char *digits, int intlen, int keep) {
  int last = intlen + keep;  // index of the first dropped digit
  if (digits[last] < '5') {
    digits[last] = 0;
    return intlen;
  }
  // The carry runs left through the nines: "1996" with intlen 2 and keep 1 drops the '6' and turns
  // 19.9 into "200", that is 20.0.
  digits[last] = 0;
  int i = last - 1;
  for (; i >= 0; --i) {
    if (digits[i] == '9') {
      digits[i] = '0';
    } else {
      ++digits[i];
      break;
    }
  }
  // The carry left the front: "9996" with intlen 2 and keep 1 is now "000". Moving it right with
  // its 0 gives "1000" and three integral digits, so the buffer needs a spare byte.
  if (i < 0) {
    memmove(digits + 1, digits, (size_t)last + 1);
    digits[0] = '1';
    return intlen + 1;
  }
  return intlen;
}

// One parsed directive. A number of -1 means not given, which differs from 0: a left precision of
// 0 still turns the alignment on.
struct Spec {
  bool no_symbol = false, parens = false, plus = false, left = false, no_group = false;
  bool group = false, zero = false;  // the reader's "'" (grouped value) and "0" flags
  uint32_t fill = ' ';
  int width = -1, left_precision = -1, right_precision = -1;
  uint32_t letter = 0;
};

// Indexes 0 and 1 are the fraction digits for 'i' and 'n', 2 and 3 the symbol place and spacing of
// positive values, 4 and 5 those of negative values, 6 and 7 the two sign positions.
int small_int(VxLocale *l, int i) {
  int v = l->monetary_ints[i];
  return v;
}

// The digits of v (not negative, below 1e300) in fixed notation into digits (480 bytes): the
// integral digits (a single 0 below 1), then right + 1 decimals, zero-filled, point removed.
// The count of integral digits.
int vx_money_split(double v, int right, char *digits) {
  char fixed[400];
  snprintf(fixed, sizeof fixed, "%.6f", v);
  char *dot = strchr(fixed, '.');
  int intlen = (int)(dot - fixed);
  memcpy(digits, fixed, (size_t)intlen);
  // One decimal more than right is made because vx_money_round decides by the first dropped digit.
  // 12.5 with right 2 gives "12500" and the count 2. Places after the sixth are '0'.
  for (int i = 0; i <= right; ++i) digits[intlen + i] = dot[1 + i] && i < 6 ? dot[1 + i] : '0';
  digits[intlen + right + 1] = 0;
  return intlen;
}

// The monetary thousands separator inserted into count digits by the monetary grouping list
// (out: room values, a 0 after them); the length, or -1 when it does not fit.
int vx_group_insert(VxLocale *l, const uint32_t *digits, int count, uint32_t *out, int room) {
  return vx_group_insert_w(&l->mon_grouping, l->wide.mon_thousands_sep, digits, count, out, room);
}

// The places, separators included, that a number of count digits takes when grouped by the
// monetary grouping list; -1 when it does not fit the work space.
int vx_group_count(VxLocale *l, int count) {
  // Only the count matters, so nines serve as digits: 5 of them in groups of three with a
  // one-character separator take 6 places, as in 99,999.
  uint32_t nines[400], probe[kWork];
  if (count > 300) return -1;
  for (int i = 0; i < count; ++i) nines[i] = '9';
  return vx_group_insert(l, nines, count, probe, kWork);
}

// The value's digits: integral (grouped unless asked not to, filled to the left precision),
// the radix string and the decimals.
bool value_text(VxLocale *l, double v, const Spec &s, int right, Text &out) {
  // Keeps the number within the fixed buffers here and in vx_money_split; one_value reports the
  // refusal as VX_E2BIG.
  if (v >= 1e300) return false;
  char digits[480];
  int intlen = vx_money_split(v, right, digits);
  // Rounding can add an integral digit, so the grouping and the decimals below must use the new
  // count.
  intlen = vx_money_round(digits, intlen, right);
  uint32_t w[400], grouped[kWork];
  for (int i = 0; i < intlen; ++i) w[i] = (uint32_t)digits[i];
  int glen = intlen;
  if (!s.no_group) {
    glen = vx_group_insert(l, w, intlen, grouped, kWork);
    if (glen < 0) return false;
  } else {
    memcpy(grouped, w, sizeof(uint32_t) * (size_t)intlen);
  }
  if (s.left_precision > 0) {
    // The fill makes up the places that a number of full precision would take, separators
    // included. With "#5" and groups of three that is 6, so 123 gets 3 fill characters. A longer
    // value gets none and is not cut.
    int places = s.left_precision;
    if (!s.no_group && (places = vx_group_count(l, places)) < 0) return false;
    for (int i = glen; i < places; ++i)
      if (!out.add(s.fill)) return false;
  }
  for (int i = 0; i < glen; ++i)
    if (!out.add(grouped[i])) return false;
  if (right > 0) {
    const uint32_t *rad = l->wide.mon_decimal_point;
    static const uint32_t kPoint[] = {'.', 0};
    if (!out.add(rad && *rad ? rad : kPoint)) return false;
    for (int i = 0; i < right; ++i)
      if (!out.add((uint32_t)digits[intlen + i])) return false;
  }
  return true;
}

// Display width of the parts before (prefix) and after (suffix) the value.
void part_widths(VxLocale *l, const int *layout, const uint32_t *symbol, const uint32_t *sign,
                 int *prefix, int *suffix) {
  *prefix = *suffix = 0;
  // Parts before the value count towards the prefix and those after it towards the suffix; the
  // value itself is not measured.
  bool after = false;
  for (const int *p = layout; *p; ++p) {
    int w = 0;
    switch (*p) {
      case VX_MONEY_OPEN:
      case VX_MONEY_CLOSE:
      case VX_MONEY_SPACE: w = 1; break;
      case VX_MONEY_SYMBOL: w = columns(l, symbol, vx_wlen(symbol)); break;
      case VX_MONEY_SIGN: w = columns(l, sign, vx_wlen(sign)); break;
      case VX_MONEY_VALUE: after = true; continue;
    }
    (after ? *suffix : *prefix) += w;
  }
}

int vx_money_prefix_width(VxLocale *l, const int *layout, const uint32_t *symbol,
                          const uint32_t *sign) {
  int prefix, suffix;
  part_widths(l, layout, symbol, sign, &prefix, &suffix);
  return prefix;
}

int vx_money_suffix_width(VxLocale *l, const int *layout, const uint32_t *symbol,
                          const uint32_t *sign) {
  int prefix, suffix;
  part_widths(l, layout, symbol, sign, &prefix, &suffix);
  return suffix;
}

// The parts in layout order; when aligning, the value is preceded by spaces up to
// prefix_width and the end filled with spaces up to suffix_width.
bool vx_money_assemble(VxLocale *l, const int *layout, const uint32_t *symbol, const uint32_t *sign,
                       const Text &value, bool align, int prefix_width, int suffix_width,
                       Text &out) {
  int prefix = vx_money_prefix_width(l, layout, symbol, sign);
  int suffix = vx_money_suffix_width(l, layout, symbol, sign);
  for (const int *p = layout; *p; ++p) {
    switch (*p) {
      case VX_MONEY_OPEN: if (!out.add('(')) return false; break;
      case VX_MONEY_CLOSE: if (!out.add(')')) return false; break;
      case VX_MONEY_SYMBOL: if (!out.add(symbol)) return false; break;
      case VX_MONEY_SIGN: if (!out.add(sign)) return false; break;
      case VX_MONEY_SPACE:
        // A value that starts with a blank, such as one filled to its left precision, is already
        // set apart, so no further space is added.
        if (p[1] == VX_MONEY_VALUE && value.n > 0 && vx_iswctype(l, value.v[0], VX_CLASS_BLANK))
          break;
        if (!out.add(' ')) return false;
        break;
      case VX_MONEY_VALUE:
        if (align)
          for (int i = prefix; i < prefix_width; ++i)
            if (!out.add(' ')) return false;
        if (!out.add(value.v)) return false;
        break;
    }
  }
  if (align)
    for (int i = suffix; i < suffix_width; ++i)
      if (!out.add(' ')) return false;
  return true;
}

// Parses one directive after '%'; false with the code. The reader also takes the flags "'"
// and "0".
bool parse_spec(VxLocale *l, const uint32_t **pp, Spec &s, bool reader) {
  // Works on a copy, so *pp moves only on success, to just after the letter.
  const uint32_t *p = *pp;
  for (bool more = true; more;) {
    // For the reader "%05n" is the zero flag and width 5; for the writer the '0' is just the first
    // digit of the width.
    if (reader && (*p == '\'' || *p == '0')) {
      (*p == '\'' ? s.group : s.zero) = true;
      ++p;
      continue;
    }
    switch (*p) {
      case '!': s.no_symbol = true; ++p; break;
      case '(': s.parens = true; ++p; break;
      case '+': s.plus = true; ++p; break;
      case '-': s.left = true; ++p; break;
      case '^': s.no_group = true; ++p; break;
      case '=':
        if (!p[1]) return vx_set_error(l, VX_EFORMATEND), false;
        s.fill = p[1];
        p += 2;
        break;
      default: more = false;
    }
  }
  auto number = [&](int *out) {
    long v = 0;
    bool any = false;
    while (*p >= '0' && *p <= '9') {
      // Once v reaches 100000000 further digits are passed over without being added, so the result
      // stays below 1000000000 and fits an int.
      if (v < 100000000) v = v * 10 + (long)(*p - '0');
      ++p, any = true;
    }
    if (any) *out = (int)v;
  };
  number(&s.width);
  // The 0 is stored first because number leaves its target alone when there are no digits: "#" or
  // "." by itself then means 0, not the -1 of an absent one.
  if (*p == '#') ++p, s.left_precision = 0, number(&s.left_precision);
  if (*p == '.') ++p, s.right_precision = 0, number(&s.right_precision);
  if (!*p) return vx_set_error(l, VX_EFORMATEND), false;
  s.letter = *p++;
  if (s.letter != 'i' && s.letter != 'n') return vx_set_error(l, VX_EMONLETTER), false;
  *pp = p;
  return true;
}

int one_value(VxLocale *l, const Spec &s, double value, Text &out) {
  bool intl = s.letter == 'i';
  int right = s.right_precision;
  if (right < 0) {
    right = small_int(l, intl ? 0 : 1);
    if (right < 0 || right > kMaxFraction) right = 2;  // none given (or not a usable count)
  }
  if (right > kMaxFraction) return vx_set_error(l, VX_E2BIG), -1;
  static const uint32_t kEmpty[] = {0};
  const uint32_t *symbol =
      s.no_symbol ? kEmpty : (intl ? l->wide.int_curr_symbol : l->wide.currency_symbol);
  if (!symbol) symbol = kEmpty;
  int p_cs = small_int(l, 2), p_sep = small_int(l, 3), n_cs = small_int(l, 4),
      n_sep = small_int(l, 5), p_posn = small_int(l, 6), n_posn = small_int(l, 7);
  if (s.parens) n_posn = 0;
  // The layouts for position 0 have no sign part, so "+" changes that position to 1, where the
  // sign comes first.
  if (s.plus) {
    if (p_posn == 0) p_posn = 1;
    if (n_posn == 0) n_posn = 1;
  }
  int pos[7], neg[7];
  // Both layouts are needed for either sign because the alignment compares their widths, so a
  // setting outside the table for one sign also fails values of the other.
  if (vx_money_layout(pos, p_cs, p_posn, p_sep) || vx_money_layout(neg, n_cs, n_posn, n_sep))
    return vx_set_error(l, VX_EINVAL), -1;
  const uint32_t *psign = l->wide.positive_sign ? l->wide.positive_sign : kEmpty;
  const uint32_t *nsign = l->wide.negative_sign ? l->wide.negative_sign : kEmpty;
  static const uint32_t kMinus[] = {'-', 0};
  // With an empty negative sign in the locale, a negative value would otherwise look like a
  // positive one.
  if (!*nsign && !s.parens && n_posn != 0) nsign = kMinus;
  bool negative = value < 0;
  Text digits;
  if (!value_text(l, negative ? -value : value, s, right, digits))
    return vx_set_error(l, VX_E2BIG), -1;
  bool align = s.left_precision >= 0;
  int pw = 0, sw = 0;
  if (align) {
    // The widest prefix and suffix of both layouts, so that positive and negative values
    // line up.
    const uint32_t *shown = s.plus ? psign : kEmpty;
    int a = vx_money_prefix_width(l, pos, symbol, shown);
    int c = vx_money_prefix_width(l, neg, symbol, nsign);
    int b = vx_money_suffix_width(l, pos, symbol, shown);
    int d = vx_money_suffix_width(l, neg, symbol, nsign);
    // With the symbol "$" and a leading "-" for negative values the prefixes are 1 and 2 columns
    // wide, so pw is 2 and the values come out as "$ 5" and "-$5".
    pw = a > c ? a : c;
    sw = b > d ? b : d;
  }
  Text body;
  if (!vx_money_assemble(l, negative ? neg : pos, symbol,
                         negative ? nsign : (s.plus ? psign : kEmpty), digits, align, pw, sw, body))
    return vx_set_error(l, VX_E2BIG), -1;
  int width = columns(l, body.v, body.n);
  int fill = s.width > width ? s.width - width : 0;
  if (!s.left)
    for (int i = 0; i < fill; ++i)
      if (!out.add(' ')) return vx_set_error(l, VX_E2BIG), -1;
  if (!out.add(body.v)) return vx_set_error(l, VX_E2BIG), -1;
  if (s.left)
    for (int i = 0; i < fill; ++i)
      if (!out.add(' ')) return vx_set_error(l, VX_E2BIG), -1;
  return 0;
}

}  // namespace

int vx_money_layout(int *layout, int cs_precedes, int sign_posn, int sep_by_space) {
  if (cs_precedes != 0 && cs_precedes != 1) return -1;
  int key = sep_by_space + 10 * sign_posn;
  // The range must be checked apart from the table: a sep_by_space of 10 with sign_posn 0 would
  // give key 10 and pick the row for sign_posn 1.
  if (sep_by_space < 0 || sep_by_space > 2) return -1;
  for (const LayoutRow &r : kLayouts)
    if (r.key == key) {
      memcpy(layout, cs_precedes ? r.before : r.after, sizeof r.before);
      return 0;
    }
  return -1;
}

int vx_wcsfmon_core(VxLocale *l, uint32_t *buffer, int room, const uint32_t *format,
                    va_list args) {
  if (!format) return vx_set_error(l, VX_EFORMATEND), -1;
  if (!buffer || room <= 0) return vx_set_error(l, VX_E2BIG), -1;
  int n = 0;
  buffer[0] = 0;
  va_list ap;
  va_copy(ap, args);
  int result = -1;
  for (const uint32_t *p = format; *p;) {
    if (*p != '%' || p[1] == '%') {
      if (n + 2 > room) {
        vx_set_error(l, VX_E2BIG);
        goto done;
      }
      buffer[n++] = *p;
      buffer[n] = 0;
      p += *p == '%' ? 2 : 1;
      continue;
    }
    ++p;
    {
      Spec s;
      if (!parse_spec(l, &p, s, false)) goto done;
      Text out;
      if (one_value(l, s, va_arg(ap, double), out)) goto done;
      // The text and its ending 0 must both fit: with n at 4 and 5 characters to add, a room of 10
      // is just enough.
      if (n + out.n + 1 > room) {
        vx_set_error(l, VX_E2BIG);
        goto done;
      }
      memcpy(buffer + n, out.v, sizeof(uint32_t) * (size_t)out.n);
      n += out.n;
      buffer[n] = 0;
    }
  }
  result = n;
done:
  va_end(ap);
  return result;
}

int vx_wcsfmon(VxLocale *l, uint32_t *buffer, int room, const uint32_t *format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = vx_wcsfmon_core(l, buffer, room, format, ap);
  va_end(ap);
  return r;
}

int vx_strfmon(VxLocale *l, char *buffer, int size, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  // The wide room of size + 1 admits size characters and a 0. The limit in bytes is applied after
  // conversion, when a character may take several.
  int r = vx_write_through_wide(l, buffer, size, format, size + 1, vx_wcsfmon_core, ap);
  va_end(ap);
  return r;
}

namespace {

// The 0 at the end of a text is not a space, which stops the loops that skip white space.
bool is_space(VxLocale *l, uint32_t c) { return c && vx_iswctype(l, c, VX_CLASS_SPACE); }

// Matches one layout at t: the length read and the value, or -1. A grouped value needs the
// monetary thousands separator after every group of the monetary grouping list.
int vx_money_match(VxLocale *l, const int *layout, const uint32_t *symbol, const uint32_t *sign,
                   const uint32_t *t, bool grouped, double *value) {
  const uint32_t *p = t;
  bool have_value = false;
  for (const int *part = layout; *part; ++part) {
    switch (*part) {
      case VX_MONEY_OPEN:
      case VX_MONEY_CLOSE:
        if (*p != (*part == VX_MONEY_OPEN ? '(' : ')')) return -1;
        ++p;
        break;
      case VX_MONEY_SYMBOL:
      case VX_MONEY_SIGN: {
        const uint32_t *s = *part == VX_MONEY_SYMBOL ? symbol : sign;
        if (!s) break;  // not asked for ("!")
        // An empty symbol rules the layout out, while an empty sign matches without reading
        // anything.
        if (!*s) {
          if (*part == VX_MONEY_SYMBOL) return -1;  // the locale has none
          break;
        }
        for (; *s; ++s, ++p)
          if (*p != *s) return -1;
        break;
      }
      case VX_MONEY_SPACE:
        if (!is_space(l, *p)) return -1;
        ++p;
        break;
      case VX_MONEY_VALUE: {
        const uint32_t *end = p;
        // A number that cannot be read rules out just this layout and the other may still match,
        // so the earlier error code is put back.
        int saved = l->error;
        double v = vx_wcstod_core(l, p, &end, grouped ? 1 : 0, 1);
        l->error = saved;
        // The sign is the layout's business, so a number that is negative by itself is refused.
        if (end == p || v < 0) return -1;
        *value = v;
        p = end;
        have_value = true;
        break;
      }
    }
  }
  if (!have_value) return -1;
  return (int)(p - t);
}

}  // namespace

const uint32_t *vx_swmscan_core(VxLocale *l, const uint32_t *t, const uint32_t *f,
                                va_list args) {
  if (!t || !f) return vx_set_error(l, f ? VX_ENULL : VX_EFORMATEND), nullptr;
  va_list ap;
  va_copy(ap, args);
  const uint32_t *result = nullptr;
  uint32_t *field = nullptr;  // the text cut to a directive's width
  while (*f) {
    // A run of white space in the format matches any run in the text, even an empty one.
    if (is_space(l, *f)) {
      while (is_space(l, *f)) ++f;
      while (is_space(l, *t)) ++t;
      continue;
    }
    if (*f != '%' || f[1] == '%') {
      if (*f == '%') ++f;
      if (*t != *f) {
        vx_set_error(l, VX_ECONV);
        goto done;
      }
      ++t, ++f;
      continue;
    }
    ++f;
    {
      Spec s;
      if (!parse_spec(l, &f, s, true)) {
        if (l->error == VX_EMONLETTER) vx_set_error(l, VX_ECONV);
        goto done;
      }
      if (!s.left && !s.zero)
        while (is_space(l, *t)) ++t;
      // With a width the layouts see at most that many characters.
      vx_free(field);
      // Cleared so that the exit at done does not free the same block again when this directive
      // has no width.
      field = nullptr;
      const uint32_t *at = t;
      if (s.width >= 0) {
        int n = 0;
        while (n < s.width && t[n]) ++n;
        field = (uint32_t *)vx_malloc(sizeof(uint32_t) * (size_t)(n + 1));
        if (!field) {
          vx_set_error(l, VX_ENOMEM);
          goto done;
        }
        memcpy(field, t, sizeof(uint32_t) * (size_t)n);
        field[n] = 0;
        at = field;
      }
      bool intl = s.letter == 'i';
      static const uint32_t kEmpty[] = {0};
      const uint32_t *symbol = intl ? l->wide.int_curr_symbol : l->wide.currency_symbol;
      if (!symbol) symbol = kEmpty;
      // To vx_money_match a null symbol means that the part is skipped, while an empty one makes
      // the layout fail.
      if (s.no_symbol) symbol = nullptr;
      int n_posn = s.parens ? 0 : small_int(l, 7), p_posn = small_int(l, 6);
      int pos[7], neg[7];
      // A refused layout leaves its array unset, so these flags keep it from being matched.
      bool pos_ok = vx_money_layout(pos, small_int(l, 2), p_posn, small_int(l, 3)) == 0;
      bool neg_ok = vx_money_layout(neg, small_int(l, 4), n_posn, small_int(l, 5)) == 0;
      double pv = 0, nv = 0;
      int pl = pos_ok ? vx_money_match(l, pos, symbol, kEmpty, at, s.group, &pv) : -1;
      int nl =
          neg_ok ? vx_money_match(l, neg, symbol, l->wide.negative_sign, at, s.group, &nv) : -1;
      if (pl < 0 && nl < 0) {
        vx_set_error(l, VX_ECONV);
        goto done;
      }
      // The pointer is taken after a match, so a failing directive stores nothing; values stored
      // by earlier directives remain.
      double *out = va_arg(ap, double *);
      // The longer match wins: with "!" and a trailing negative sign, "5-" matches 1 character as
      // positive and 2 as negative, which gives -5. On equal lengths the value is positive.
      if (pl >= nl) {
        *out = pv;
        t += pl;
      } else {
        *out = -nv;
        t += nl;
      }
    }
  }
  result = t;
done:
  vx_free(field);
  va_end(ap);
  return result;
}

const uint32_t *vx_swmscan(VxLocale *l, const uint32_t *text, const uint32_t *format, ...) {
  va_list ap;
  va_start(ap, format);
  const uint32_t *end = vx_swmscan_core(l, text, format, ap);
  va_end(ap);
  return end;
}

const char *vx_smscan(VxLocale *l, const char *text, const char *format, ...) {
  if (!text || !format) return vx_set_error(l, format ? VX_ENULL : VX_EFORMATEND), nullptr;
  uint32_t *wt = vx_mbstowcs_dup(l, text), *wf = vx_mbstowcs_dup(l, format);
  const char *result = nullptr;
  if (!wt || !wf) {
    vx_set_error(l, VX_ENOMEM);
  } else {
    va_list ap;
    va_start(ap, format);
    const uint32_t *end = vx_swmscan_core(l, wt, wf, ap);
    va_end(ap);
    if (end) {
      result = text;
      // The core's position counts wide characters, so the byte position is found by stepping over
      // as many characters of the original text.
      for (long k = end - wt; k > 0 && result; --k) result = vx_mbsnext(l, result);
    }
  }
  vx_free(wt);
  vx_free(wf);
  return result;
}
