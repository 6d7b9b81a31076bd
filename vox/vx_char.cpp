// vx_char: multibyte and wide characters, classes, case and width of a locale.
#include "vox/vx_char.h"

#include <emmintrin.h>
#include <math.h>
#include <string.h>

#include "vox/vx.h"
#include "vox/vx_locale.h"
#include "vox/vx_st.h"

namespace {

// Bytes go through unsigned type so that values from 0x80 up index the 256-entry tables and build
// codes without sign extension.
const uint8_t *bytes(const char *p) { return (const uint8_t *)p; }

// Clamped to 1..4, because a code holds at most four bytes and the scratch buffers here have four.
// A locale without a class table counts as one byte.
int min_len(const VxLocale *l) {
  int n = l->ctype_table ? l->ctype_table->min_len : 1;
  return n < 1 ? 1 : (n > 4 ? 4 : n);
}

// The first byte ends up highest: 0x81 0x40 gives 0x81, then (0x81 << 8) | 0x40 = 0x8140. With n 0
// the code is 0.
uint32_t code_of(const char *p, int n) {
  uint32_t c = 0;
  for (int i = 0; i < n; ++i) c = (c << 8) | bytes(p)[i];
  return c;
}

bool all_zero(const char *p, int n) {
  for (int i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

// Length of the character at p: bound < 0 walks a terminated text. 0 or more, -1 with the
// table walk's error in the locale.
int char_length(VxLocale *l, const char *p, int bound) {
  // A single-byte locale answers without reading p or bound, so the terminator also has length 1
  // here. Callers that must stop at it test for 0 themselves.
  if (l->single_byte) return 1;
  int n = 0;
  const void *leaf = bound < 0 ? vx_st_lookup_len(bytes(p), l->ctype_table, &n, l)
                               : vx_st_lookup_n(bytes(p), l->ctype_table, bound, &n, l);
  return leaf ? n : -1;
}

// A NULL leaf reads as 0, which callers take as no class bits or no case pair.
uint16_t leaf16(const void *leaf) {
  uint16_t v = 0;
  if (leaf) memcpy(&v, leaf, 2);
  return v;
}

// Bytes a code needs at least: the locale's minimum, else 1..4 by its size.
int code_bytes(const VxLocale *l, uint32_t code) {
  int n = code <= 0xFF ? 1 : code <= 0xFFFF ? 2 : code <= 0xFFFFFF ? 3 : 4;
  int m = min_len(l);
  return n > m ? n : m;
}

// The case pair of a code (NULL when it has none).
const VxCasePair *pair_of(VxLocale *l, uint32_t code) {
  if (!l->case_table || !l->case_pairs) return nullptr;
  int saved = l->error;
  const void *leaf = vx_st_lookup_code(l, code, l->case_table);
  l->error = saved;  // a code without a case entry is no error
  // The leaf holds an index into the pairs. Index 0 is what a missing leaf gives, so entry 0 of
  // the array is never returned as a pair.
  int i = leaf16(leaf);
  if (i <= 0 || i > l->case_pair_count) return nullptr;
  return &l->case_pairs[i];
}

uint32_t map_case(VxLocale *l, uint32_t code, bool upper) {
  const uint8_t *table = upper ? l->toupper_table : l->tolower_table;
  if (l->single_byte && table && code <= 0xFF) return table[code];
  const VxCasePair *p = pair_of(l, code);
  // A 0 in the pair means there is no counterpart in that direction, and the code is returned
  // unchanged.
  uint32_t v = p ? (upper ? p->upper : p->lower) : 0;
  return v ? v : code;
}

// Returns (bytes read << 8) | bytes written, since the two forms may differ in length: two bytes
// read and one written give 0x0201. A success reads at least one byte, so 0 is free to mean
// failure.
int mb_case(VxLocale *l, char *out, const char *p, int bound, bool upper) {
  uint32_t code;
  int n = vx_mbtowc_core(l, &code, p, bound);
  if (n < 0) return 0;
  // The core reports 0 for the terminator. It is widened to the minimum length so that the
  // terminator is copied whole and the result is not mistaken for a failure.
  if (n == 0) n = min_len(l);
  const VxCasePair *pair = l->single_byte ? nullptr : pair_of(l, code);
  uint32_t mapped = l->single_byte ? map_case(l, code, upper)
                                   : (pair ? (upper ? pair->upper : pair->lower) : 0);
  // An unmapped character is copied from its source bytes, which avoids encoding and looking up
  // the code again.
  if (!mapped || mapped == code) {
    memcpy(out, p, (size_t)n);
    return (n << 8) | n;
  }
  int w = vx_wctomb(l, out, mapped);
  if (w < 0) return 0;
  return (n << 8) | w;
}

int mbs_case(VxLocale *l, char *out, const char *s, bool upper) {
  const uint8_t *table = upper ? l->toupper_table : l->tolower_table;
  // In the single-byte branch o serves as both read and write offset, as each byte maps to exactly
  // one. The multibyte branch advances s and o separately, so out must not overtake s if the
  // buffers overlap.
  int o = 0;
  if (l->single_byte && table) {
    for (; s[o]; ++o) out[o] = (char)table[bytes(s)[o]];
    out[o] = '\0';
    return o;
  }
  for (;;) {
    int n = vx_mblen(l, s, 4);
    if (n < 0) return -1;
    if (n == 0) {
      vx_put_nul(l, out + o);
      return o;
    }
    int r = mb_case(l, out + o, s, n, upper);
    if (r == 0) return -1;
    o += r & 0xFF;
    s += r >> 8;
  }
}

int wcs_case(VxLocale *l, uint32_t *out, const uint32_t *w, bool upper) {
  const uint8_t *table = upper ? l->toupper_table : l->tolower_table;
  for (; *w; ++w, ++out) {
    if (l->single_byte && table) {
      // Codes before the bad one are already converted in out, and no terminator is written.
      if (*w > 0xFF) return vx_set_error(l, VX_EILSEQ), -1;
      *out = table[*w];
    } else {
      *out = map_case(l, *w, upper);
    }
  }
  *out = 0;
  return 0;
}

// Writes the multibyte form of each code (count < 0: up to and with the terminator).
int wcs_to_mb(VxLocale *l, char *out, const uint32_t *w, int count, int room) {
  int o = 0;
  for (int i = 0; count < 0 || i < count; ++i) {
    // Each character is built here first, so one that does not fit is left out whole. With room 3
    // and two 2-byte codes, the first is written and 2 is returned.
    char tmp[4];
    if (count < 0 && w[i] == 0) {
      int m = min_len(l);
      // The returned count is the same whether or not the terminator fitted. The text is
      // terminated only when count plus the minimum length is within room.
      if (o + m <= room) memset(out + o, 0, (size_t)m);
      return o;
    }
    int n = vx_wctomb(l, tmp, w[i]);
    if (n < 0) return -1;
    if (o + n > room) return o;
    memcpy(out + o, tmp, (size_t)n);
    o += n;
  }
  return o;
}

// Widens aligned 16-byte blocks of b from i while they hold no 0 and fit in n; the next i.
__attribute__((target("sse2"))) int widen_blocks(uint32_t *out, const uint8_t *b, int i, int n) {
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    // This load needs b + i on a 16-byte boundary, which the caller's leading byte loop provides.
    __m128i v = _mm_load_si128((const __m128i *)(b + i));
    // A block with a 0 anywhere is left entirely to the caller, whose slower loops find the exact
    // position from i.
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero))) break;
    // Interleaving with zeros widens bytes to 16 bits and then to 32, lowest first, so the four
    // stores keep the text's order.
    __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
    _mm_storeu_si128((__m128i *)(out + i), _mm_unpacklo_epi16(lo, zero));
    _mm_storeu_si128((__m128i *)(out + i + 4), _mm_unpackhi_epi16(lo, zero));
    _mm_storeu_si128((__m128i *)(out + i + 8), _mm_unpacklo_epi16(hi, zero));
    _mm_storeu_si128((__m128i *)(out + i + 12), _mm_unpackhi_epi16(hi, zero));
  }
  return i;
}

// The processor's SSE2, asked once.
const bool g_sse2 = (__builtin_cpu_init(), __builtin_cpu_supports("sse2") != 0);

struct ClassName {
  const char *name;
  int mask;
};
const ClassName kClassNames[] = {
    {"upper", VX_CLASS_UPPER},   {"lower", VX_CLASS_LOWER},   {"alpha", VX_CLASS_ALPHA},
    {"digit", VX_CLASS_DIGIT},   {"space", VX_CLASS_SPACE},   {"cntrl", VX_CLASS_CNTRL},
    {"punct", VX_CLASS_PUNCT},   {"graph", VX_CLASS_GRAPH},   {"print", VX_CLASS_PRINT},
    {"xdigit", VX_CLASS_XDIGIT}, {"blank", VX_CLASS_BLANK},   {"alnum", VX_CLASS_ALNUM}};

}  // namespace

int vx_mb_max(VxLocale *l) { return l->ctype_table ? l->ctype_table->max_len : 1; }
int vx_mb_min(VxLocale *l) { return min_len(l); }

// The bound is checked before char_length, which would take a negative one as unbounded.
int vx_mblen(VxLocale *l, const char *p, int bound) {
  if (!p) return 0;
  if (bound <= 0) return vx_set_error(l, VX_EINVAL), -1;
  if (l->single_byte) return *p ? 1 : 0;
  int n = char_length(l, p, bound);
  if (n < 0) return -1;
  // All n bytes must be 0 for the terminator. In a two-byte locale 00 41 is a character although
  // its first byte is 0.
  return all_zero(p, n) ? 0 : n;
}

int vx_mbcharlen(VxLocale *l, const char *p, int bound) {
  if (!p) return 0;
  if (bound <= 0) return vx_set_error(l, VX_EINVAL), -1;
  return char_length(l, p, bound);
}

int vx_mbslen(VxLocale *l, const char *s) {
  int count = 0;
  for (;;) {
    int n = vx_mblen(l, s, 4);
    if (n < 0) return -1;
    if (n == 0) return count;
    ++count;
    s += n;
  }
}

// Zero characters within the n bytes are counted, unlike in vx_mbslen. A 1-byte and a 2-byte
// character in three bytes give 2.
int vx_mbsnlen(VxLocale *l, const char *s, int n) {
  if (n < 0) return vx_mbslen(l, s);
  int count = 0;
  for (int pos = 0; pos < n; ++count) {
    int len = char_length(l, s + pos, n - pos);
    // Replaces the error of the table walk, so a character cut off by n is also reported as an
    // invalid sequence.
    if (len < 0) return vx_set_error(l, VX_EILSEQ), -1;
    pos += len;
  }
  return count;
}

int vx_mbssize(VxLocale *l, const char *s) {
  if (!s) return 0;
  int size = 0;
  for (;;) {
    int n = vx_mblen(l, s + size, 4);
    // 0 is distinct from any valid result, since even an empty text has the size of its
    // terminator.
    if (n < 0) return 0;
    if (n == 0) return size + min_len(l);
    size += n;
  }
}

int vx_wcslen(const uint32_t *w) {
  int n = 0;
  while (w[n]) ++n;
  return n;
}

int vx_wcssize(const uint32_t *w) { return 4 * vx_wcslen(w) + 4; }

int vx_wcbytes(VxLocale *l, uint32_t code) {
  if (l->single_byte) return 1;
  char tmp[4];
  return vx_wctomb(l, tmp, code);
}

// The walk must begin at a known character start, because a byte alone need not show whether it
// leads or continues a character. *length stays 0 on failure.
int vx_mbcharoffset(VxLocale *l, const char *start, const char *p, int *length) {
  *length = 0;
  if (p < start) return vx_set_error(l, VX_EINVAL), -1;
  for (const char *q = start;;) {
    int n = vx_mbcharlen(l, q, 4);
    if (n <= 0) return vx_set_error(l, VX_EILSEQ), -1;
    // The first character ending after p contains it. With lengths 1 and 2 and p at start + 2, the
    // second character spans 1..2, so *length is 2 and the offset 1.
    if (q + n > p) {
      *length = n;
      return (int)(p - q);
    }
    q += n;
  }
}

int vx_put_nul(VxLocale *l, char *p) {
  int m = min_len(l);
  memset(p, 0, (size_t)m);
  return m;
}

int vx_at_nul(VxLocale *l, const char *p) {
  int m = min_len(l);
  return all_zero(p, m) ? m : 0;
}

// There is no test for the terminator. The caller has to make it, or a single-byte text is stepped
// past its end.
const char *vx_mbsnext(VxLocale *l, const char *p) {
  int n = char_length(l, p, -1);
  return n < 0 ? nullptr : p + n;
}

const char *vx_mbsnnext(VxLocale *l, const char *p, int bound) {
  if (bound <= 0) return vx_set_error(l, VX_EINVAL), nullptr;
  int n = char_length(l, p, bound);
  return n < 0 ? nullptr : p + n;
}

// Characters cannot be found backwards, so the cost grows with the distance from start. If p lies
// inside a character, that character's own start is returned.
const char *vx_mbsprev(VxLocale *l, const char *start, const char *p) {
  if (p <= start) return vx_set_error(l, VX_EBEFORE), nullptr;
  const char *last = start;
  for (const char *q = start; q < p;) {
    last = q;
    int n = vx_mbcharlen(l, q, 4);
    if (n <= 0) return nullptr;
    q += n;
  }
  return last;
}

int vx_mbtowc(VxLocale *l, uint32_t *code, const char *p, int bound) {
  if (!p) return 0;
  if (bound <= 0) return vx_set_error(l, VX_EINVAL), -1;
  return vx_mbtowc_core(l, code, p, bound);
}

// For the terminator *code is set to 0 and the result is 0, so callers that need its size use the
// minimum length. On failure *code is left unset.
int vx_mbtowc_core(VxLocale *l, uint32_t *code, const char *p, int bound) {
  int n = char_length(l, p, bound);
  if (n < 0) return -1;
  uint32_t c = code_of(p, n);
  if (code) *code = c;
  return c == 0 ? 0 : n;
}

int vx_wctomb(VxLocale *l, char *out, uint32_t code) {
  if (l->single_byte) {
    if (code > 0xFF) return vx_set_error(l, VX_EILSEQ), -1;
    out[0] = (char)code;
    return 1;
  }
  int n = code_bytes(l, code);
  // The lookup comes before any write, so out is untouched when the code is refused.
  if (!vx_st_lookup_code(l, code, l->ctype_table)) return vx_set_error(l, VX_EILSEQ), -1;
  // Highest byte first, the reverse of code_of: for 0x8140 with n 2 the shifts are 8 and 0, giving
  // 0x81 and 0x40.
  for (int i = 0; i < n; ++i) out[i] = (char)(code >> (8 * (n - 1 - i)));
  return n;
}

// Each byte widened to its code, eight at a time.
static void widen_bytes(uint32_t *out, const uint8_t *b, int n) {
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    out[i] = b[i], out[i + 1] = b[i + 1], out[i + 2] = b[i + 2], out[i + 3] = b[i + 3];
    out[i + 4] = b[i + 4], out[i + 5] = b[i + 5], out[i + 6] = b[i + 6], out[i + 7] = b[i + 7];
  }
  for (; i < n; ++i) out[i] = b[i];
}

// Returns the index of the stored 0, or n when the output filled first; in that case out has no
// terminator.
int vx_mbstowcs_sb(VxLocale *, uint32_t *out, const char *s, int n) {
  const uint8_t *b = bytes(s);
  int i = 0;
  // Up to a 16-byte boundary of the text, then whole aligned blocks while none of their bytes
  // is 0 (an aligned block never reaches past the page of the text's last byte).
  for (; i < n && ((uintptr_t)(b + i) & 15); ++i)
    if (!(out[i] = b[i])) return i;
  if (g_sse2) i = widen_blocks(out, b, i, n);
  for (; i + 4 <= n; i += 4) {
    uint32_t w;
    memcpy(&w, b + i, 4);
    // Finds a 0 byte in the word: 0x00 less 1 borrows to 0xFF and keeps its top bit, while a byte
    // such as 0x80 is cleared by ~w. The byte loop below then stores up to the 0.
    if ((w - 0x01010101u) & ~w & 0x80808080u) break;
    out[i] = b[i], out[i + 1] = b[i + 1], out[i + 2] = b[i + 2], out[i + 3] = b[i + 3];
  }
  for (; i < n; ++i)
    if (!(out[i] = b[i])) return i;
  return n;
}

// One byte makes one code, so the smaller of the two limits decides. Zeros in the text are stored
// and do not stop it.
int vx_mbsntowcs_sb(VxLocale *, uint32_t *out, const char *s, int length, int n) {
  int m = n < length ? n : length;
  if (m <= 0) return 0;
  widen_bytes(out, bytes(s), m);
  return m;
}

int vx_mbstowcs_mb(VxLocale *l, uint32_t *out, const char *s, int n) {
  for (int i = 0; i < n; ++i) {
    int len = char_length(l, s, -1);
    if (len < 0) return vx_set_error(l, VX_EILSEQ), -1;
    out[i] = code_of(s, len);
    // The 0 is already stored at this point but not counted. When n codes come first, out is left
    // without a terminator.
    if (!out[i]) return i;
    s += len;
  }
  return n;
}

int vx_mbsntowcs_mb(VxLocale *l, uint32_t *out, const char *s, int length, int n) {
  int i = 0;
  while (i < n && length > 0) {
    // The bytes left are the bound, so a character cut off by length fails instead of being read
    // beyond it.
    int len = char_length(l, s, length);
    if (len < 0) return vx_set_error(l, VX_EILSEQ), -1;
    out[i++] = code_of(s, len);
    s += len;
    length -= len;
  }
  return i;
}

int vx_wcstombs_sb(VxLocale *l, char *out, const uint32_t *w, int room) {
  int i = 0;
  for (; i < room; ++i) {
    if (w[i] > 0xFF) return vx_set_error(l, VX_EILSEQ), -1;
    out[i] = (char)w[i];
    // The terminator is stored but not counted. A result equal to room means that none was
    // written.
    if (!w[i]) return i;
  }
  return i;
}

int vx_wcsntombs_sb(VxLocale *l, char *out, const uint32_t *w, int count, int room) {
  int i = 0;
  for (; i < count && i < room; ++i) {
    if (w[i] > 0xFF) return vx_set_error(l, VX_EILSEQ), -1;
    out[i] = (char)w[i];
  }
  return i;
}

int vx_wcstombs_mb(VxLocale *l, char *out, const uint32_t *w, int room) {
  // Single-byte locales are passed on, so the multibyte form may be called for either kind of
  // locale.
  if (l->single_byte) return vx_wcstombs_sb(l, out, w, room);
  return wcs_to_mb(l, out, w, -1, room);
}

int vx_wcsntombs_mb(VxLocale *l, char *out, const uint32_t *w, int count, int room) {
  if (l->single_byte) return vx_wcsntombs_sb(l, out, w, count, room);
  return wcs_to_mb(l, out, w, count, room);
}

int vx_mbstowcs(VxLocale *l, uint32_t *out, const char *s, int n) {
  // An operation set in the locale takes precedence over the choice by code set.
  if (l->op_mbstowcs) return l->op_mbstowcs(l, out, s, n);
  return l->single_byte ? vx_mbstowcs_sb(l, out, s, n) : vx_mbstowcs_mb(l, out, s, n);
}

int vx_mbsntowcs(VxLocale *l, uint32_t *out, const char *s, int length, int n) {
  if (l->op_mbsntowcs) return l->op_mbsntowcs(l, out, s, length, n);
  return l->single_byte ? vx_mbsntowcs_sb(l, out, s, length, n)
                        : vx_mbsntowcs_mb(l, out, s, length, n);
}

int vx_wcstombs(VxLocale *l, char *out, const uint32_t *w, int room) {
  return l->single_byte ? vx_wcstombs_sb(l, out, w, room) : vx_wcstombs_mb(l, out, w, room);
}

int vx_wctype(VxLocale *l, const char *name) {
  // The fixed names are searched first, so a locale class with the same name cannot replace one.
  for (const ClassName &c : kClassNames)
    if (strcmp(name, c.name) == 0) return c.mask;
  // A locale class stores a bit number, not a mask: number 3 gives 2048 << 3 = 16384. The
  // remainder by 32 keeps the shift count defined.
  for (int i = 0; i < l->class_name_count; ++i)
    if (l->class_names[i].name && strcmp(name, l->class_names[i].name) == 0)
      return (int)((uint32_t)VX_CLASS_LOCAL << (l->class_names[i].mask % 32));
  return 0;
}

int vx_class_word(VxLocale *l, uint32_t code) {
  if (l->single_byte && l->class_table) {
    if (code > 0xFF) return vx_set_error(l, VX_EILSEQ), 0;
    return l->class_table[code];
  }
  // A code that is no character has a NULL leaf and so an empty class word.
  return leaf16(vx_st_lookup_code(l, code, l->ctype_table));
}

// The result is the matching bits, not 0 or 1. With a mask of several bits one match is enough: a
// digit (8) against alnum (12) gives 8.
int vx_iswctype(VxLocale *l, uint32_t code, int mask) { return vx_class_word(l, code) & mask; }

int vx_ismbctype(VxLocale *l, const char *p, int mask) {
  if (l->single_byte && l->class_table) return l->class_table[bytes(p)[0]] & mask;
  return leaf16(vx_st_lookup_str(bytes(p), l->ctype_table, l)) & mask;
}

int vx_ismbnctype(VxLocale *l, const char *p, int bound, int mask) {
  // Without a positive bound the byte is not read here; the bounded lookup deals with that case.
  if (l->single_byte && l->class_table && bound > 0) return l->class_table[bytes(p)[0]] & mask;
  return leaf16(vx_st_lookup_bounded(bytes(p), l->ctype_table, bound, l)) & mask;
}

uint32_t vx_towupper(VxLocale *l, uint32_t code) { return map_case(l, code, true); }
uint32_t vx_towlower(VxLocale *l, uint32_t code) { return map_case(l, code, false); }

int vx_mbtoupper(VxLocale *l, char *out, const char *p) { return mb_case(l, out, p, -1, true); }
int vx_mbtolower(VxLocale *l, char *out, const char *p) { return mb_case(l, out, p, -1, false); }

int vx_mbntoupper(VxLocale *l, char *out, const char *p, int bound) {
  // A negative bound would mean unbounded to mb_case, so it is refused first. The result is 0
  // because that is mb_case's failure value.
  if (bound <= 0) return vx_set_error(l, VX_EINVAL), 0;
  return mb_case(l, out, p, bound, true);
}

int vx_mbntolower(VxLocale *l, char *out, const char *p, int bound) {
  if (bound <= 0) return vx_set_error(l, VX_EINVAL), 0;
  return mb_case(l, out, p, bound, false);
}

int vx_mbsupper(VxLocale *l, char *out, const char *s) { return mbs_case(l, out, s, true); }
int vx_mbslower(VxLocale *l, char *out, const char *s) { return mbs_case(l, out, s, false); }
int vx_wcsupper(VxLocale *l, uint32_t *out, const uint32_t *w) {
  return wcs_case(l, out, w, true);
}
int vx_wcslower(VxLocale *l, uint32_t *out, const uint32_t *w) {
  return wcs_case(l, out, w, false);
}

// The expansion factor is rounded up to a whole number: 10 bytes at 1.5 need 10 * 1 + 10 = 20, and
// at 2.0 also 20.
int vx_case_bytes_max(VxLocale *l, int n) {
  double f = l->case_expansion;
  double whole = floor(f);
  return n * (int)whole + (f != whole ? n : 0);
}

int vx_wcwidth(VxLocale *l, uint32_t code) {
  if (code == 0) return 0;
  int word = vx_class_word(l, code);
  // An invalid code has class word 0 and ends here too, so it reports the same error as an
  // unprintable character.
  if (!(word & VX_CLASS_PRINT)) return vx_set_error(l, VX_EINVAL), -1;
  // The mask is 0 in a locale that does not define this class, and then every printable character
  // takes one column.
  int full = vx_wctype(l, "full_width");
  return (full && (word & full)) ? 2 : 1;
}

int vx_mbwidth(VxLocale *l, const char *p) {
  if (!p) return vx_set_error(l, VX_ENULL), -1;
  uint32_t code;
  if (vx_mbtowc_core(l, &code, p, -1) < 0) return -1;
  return vx_wcwidth(l, code);
}

int vx_wcswidth(VxLocale *l, const uint32_t *w, int n) {
  if (!w) return vx_set_error(l, VX_ENULL), -1;
  if (n < 0) return vx_set_error(l, VX_ENEGATIVE), -1;
  int cols = 0;
  // Stops at a 0 or after n codes. One unprintable code fails the whole text, with no partial
  // width returned.
  for (int i = 0; i < n && w[i]; ++i) {
    int c = vx_wcwidth(l, w[i]);
    if (c < 0) return -1;
    cols += c;
  }
  return cols;
}

int vx_mbswidth(VxLocale *l, const char *s, int n) {
  if (!s) return vx_set_error(l, VX_ENULL), -1;
  if (n < 0) return vx_set_error(l, VX_ENEGATIVE), -1;
  int cols = 0;
  // Here n counts characters, not bytes, and the reads are unbounded, so a text shorter than n
  // characters must be terminated.
  for (int i = 0; i < n; ++i) {
    uint32_t code;
    int len = vx_mbtowc_core(l, &code, s, -1);
    if (len < 0) return vx_set_error(l, VX_EILSEQ), -1;
    if (len == 0) break;
    int c = vx_wcwidth(l, code);
    if (c < 0) return -1;
    cols += c;
    s += len;
  }
  return cols;
}
