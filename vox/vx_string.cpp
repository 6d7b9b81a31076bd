// vx_string: multibyte and wide string routines.
//
// Every routine has one body for both of its forms: a terminated string, or one delimited by a
// length alone (a terminator inside the length is then a character like any other, of the
// locale's minimum length, and no byte past the length is read).
#include "vox/vx_string.h"

#include <string.h>

#include "vox/vx.h"
#include "vox/vx_char.h"
#include "vox/vx_hooks.h"
#include "vox/vx_locale.h"

namespace {

// Bytes of the character at p (0 at the terminator, -1 invalid).
int clen(VxLocale *l, const char *p) { return vx_mblen(l, p, 4); }

// Bytes of the character at p of a string that ends at its terminator (end NULL) or at end:
// 0 at the end, -1 with VX_EILSEQ (invalid) or VX_EINVAL (cut by the end).
int step(VxLocale *l, const char *p, const char *end) {
  // A terminated string is measured with a bound of 4 bytes and gives 0 at its terminator. A
  // string with an end goes on past zero bytes, since vx_mbcharlen gives a terminator the length
  // of a character, so callers can use 0 as the end of either form.
  if (!end) return clen(l, p);
  if (p >= end) return 0;
  return vx_mbcharlen(l, p, (int)(end - p));
}

// The end of a string of length bytes (NULL for -1, a terminated string).
const char *end_of(const char *s, int length) { return length == -1 ? nullptr : s + length; }

// Tells a terminator that was measured as an ordinary character, which happens when the string was
// given with a length.
bool all_zero(const char *p, int k) {
  for (int i = 0; i < k; ++i)
    if (p[i]) return false;
  return true;
}

// A length is -1 or a count (else VX_EBADLENGTH).
bool length_ok(void *err, int n) {
  // The comma sets the error word and still yields false, so the check stays one statement.
  if (n < -1) return vx_set_error(err, VX_EBADLENGTH), false;
  return true;
}

// Two lengths are both -1 or both given (VX_ELENGTHS), each a valid length.
bool lengths_ok(void *err, int a, int b) {
  // Mixed forms fail first: (-1, 5) and (-2, -1) are VX_ELENGTHS, while (-2, 5) passes this test
  // and becomes VX_EBADLENGTH in length_ok.
  if ((a == -1) != (b == -1)) return vx_set_error(err, VX_ELENGTHS), false;
  return length_ok(err, a) && length_ok(err, b);
}

// The lengths are compared first, so memcmp does not read past the shorter character.
bool same_char(const char *a, int alen, const char *b, int blen) {
  return alen == blen && memcmp(a, b, (size_t)alen) == 0;
}

// A linear search over count values. Duplicates in the set change nothing, and a count of 0 holds
// no value.
bool in_codes(const uint32_t *set, int count, uint32_t c) {
  for (int i = 0; i < count; ++i)
    if (set[i] == c) return true;
  return false;
}

// Bytes of at most n characters at the start of src; -1 on a failure.
int chars_bytes(VxLocale *l, const char *src, const char *end, int n) {
  int out = 0;
  for (int i = 0; i < n; ++i) {
    int k = step(l, src + out, end);
    if (k < 0) return -1;
    // The end of src stops the count early: asked for 5 characters of a string of 3, the result is
    // the bytes of those 3.
    if (k == 0) break;
    out += k;
  }
  return out;
}

// Whether the n bytes at p are whole characters (VX_EINVAL for a cut one at the end,
// VX_EILSEQ for an invalid one).
bool whole_chars(VxLocale *l, const char *p, int n) {
  // Each step moves q by at least one byte, because a terminator before end has the minimum length
  // here. With n 0 nothing is read and the answer is true.
  for (const char *q = p, *end = p + n; q < end;) {
    int k = step(l, q, end);
    if (k < 0) return false;
    q += k;
  }
  return true;
}

// First (or last) character of s equal to the first character of c; the terminator never
// matches.
const char *find_char(VxLocale *l, const char *s, const char *send, const char *c,
                      const char *cend, bool last) {
  if (!s || !c) return vx_set_error(l, VX_ENULL), nullptr;
  int n = step(l, c, cend);
  if (n < 0) return nullptr;
  // An empty c, or a terminator given with a length, matches nothing. That is reported as "not
  // found" with the error word cleared, not as a failure.
  if (n == 0 || all_zero(c, n)) return vx_set_error(l, VX_OK), nullptr;
  const char *found = nullptr;
  // The search moves by whole characters, so a byte inside a longer character is not mistaken for
  // c. The first-match search stops at its match and does not examine what follows; the last-match
  // search walks all of s and fails on an invalid character anywhere in it.
  for (const char *p = s;;) {
    int k = step(l, p, send);
    if (k < 0) return nullptr;
    if (k == 0) break;
    if (same_char(p, k, c, n)) {
      found = p;
      if (!last) break;
    }
    p += k;
  }
  // Clears an older error, so that the caller can tell "not found" from a failed walk, which has
  // returned above with its own code.
  if (!found) vx_set_error(l, VX_OK);
  return found;
}

// First character boundary of s where the bytes of sub follow, wholly before send.
const char *find_sub(VxLocale *l, const char *s, const char *send, const char *sub,
                     const char *subend) {
  if (!s || !sub) return vx_set_error(l, VX_ENULL), nullptr;
  int n;
  if (!subend) {
    // A terminated sub is measured without its terminator, so that its zero bytes take no part in
    // the comparison.
    n = vx_mbsbytes(l, sub);
    if (n < 0) return nullptr;
  } else {
    n = (int)(subend - sub);
    // A cut or invalid sub is refused before the search, otherwise its bytes could match the first
    // half of a character in s.
    if (!whole_chars(l, sub, n)) return nullptr;
  }
  for (const char *p = s;;) {
    int k = step(l, p, send);
    if (k < 0) return nullptr;
    // An empty sub matches at the first character, so an empty s gives "not found" even for an
    // empty sub. The wide search differs: it returns s in both cases.
    if (n == 0 && k > 0) return p;
    if (k == 0) return vx_set_error(l, VX_OK), nullptr;
    // With a length, the bytes left are compared with n before memcmp runs: a sub of 3 bytes is
    // not tried where 2 remain.
    if (send ? n <= send - p && memcmp(p, sub, (size_t)n) == 0
             : strncmp(p, sub, (size_t)n) == 0 && memcmp(p, sub, (size_t)n) == 0)
      return p;
    p += k;
  }
}

// The code values of a set: those of a terminated set, or what the locale's conversion makes
// of setlen bytes. NULL with *count 0 for a set that yields none (VX_OK when it was empty).
uint32_t *set_codes(VxLocale *l, const char *set, int setlen, int *count) {
  // A terminated empty set comes back from vx_mbs_codes as a block with a count of 0, so vx_mbsspn
  // gives 0 and vx_mbscspn the whole string. An empty set given by a length of 0 takes the path
  // below and yields NULL.
  if (setlen == -1) return vx_mbs_codes(l, set, count);
  *count = 0;
  // One value for each byte is enough, because a character takes at least one byte. A length of 0
  // still asks for one value, so that NULL from the allocator can mean lack of memory.
  uint32_t *codes = (uint32_t *)vx_malloc(sizeof(uint32_t) * (size_t)(setlen > 0 ? setlen : 1));
  if (!codes) return vx_set_error(l, VX_ENOMEM), nullptr;
  int n = setlen > 0 ? vx_mbsntowcs(l, codes, set, setlen, setlen) : 0;
  if (n <= 0) {
    // A negative n keeps the error word as the conversion left it.
    if (n == 0) vx_set_error(l, VX_OK);
    vx_free(codes);
    return nullptr;
  }
  *count = n;
  return codes;
}

// The code of the character at p into *c; its bytes (0 at the end of s), -1 on a failure.
int decode(VxLocale *l, const char *p, const char *end, uint32_t *c) {
  // A terminated string is measured and converted by one call. With an end, step first makes sure
  // that the character is not cut, and the conversion is then given just its k bytes. At the end
  // of such a string *c is not written, so callers test the result before they use c.
  if (!end) return vx_mbtowc(l, c, p, 4);
  int k = step(l, p, end);
  if (k > 0 && vx_mbtowc_core(l, c, p, k) < 0) return -1;
  return k;
}

// The span of s inside (inside true) or outside the set; -1 on a failure.
int span(VxLocale *l, const char *s, int length, const char *set, int setlen, bool inside,
         const char **stop) {
  // The shared body of the span functions. The set is converted to code values once, then each
  // character of s is decoded and looked up. The result counts characters, while *stop gives the
  // byte position: for "aab" and the set "a" with inside true, it returns 2 and stops at the b.
  if (!s || !set) return vx_set_error(l, VX_ENULL), -1;
  if (!lengths_ok(l, length, setlen)) return -1;
  int count = 0;
  uint32_t *codes = set_codes(l, set, setlen, &count);
  if (!codes) return -1;
  const char *end = end_of(s, length);
  int n = 0;
  const char *p = s;
  for (;;) {
    uint32_t c;
    int k = decode(l, p, end, &c);
    if (k < 0) {
      vx_free(codes);
      return -1;
    }
    // The end is tested first, since c may hold nothing there. The same test serves both
    // directions: a member ends an outside span and a non-member ends an inside one.
    if (k == 0 || in_codes(codes, count, c) != inside) break;
    p += k;
    ++n;
  }
  vx_free(codes);
  // stop points at the character that ended the run, or at the end of s.
  if (stop) *stop = p;
  return n;
}

// Runs the span outside the set, which stops at the first member or at the end of s. The second
// step tells the two apart: a length of 0 means that no member was found.
const char *pbrk(VxLocale *l, const char *s, int length, const char *set, int setlen) {
  const char *stop = nullptr;
  if (span(l, s, length, set, setlen, false, &stop) < 0) return nullptr;
  if (step(l, stop, end_of(s, length)) == 0) return vx_set_error(l, VX_OK), nullptr;
  return stop;
}

// A control character is kept even when the locale also classes it as blank, as is usual for a
// tab, so it ends a run of trailing blanks.
bool trailing(VxLocale *l, const char *p, int k) {
  return vx_ismbnctype(l, p, k, VX_CLASS_BLANK) && !vx_ismbnctype(l, p, k, VX_CLASS_CNTRL);
}

// Walks s: characters and bytes before the trailing blank run, and where it starts.
int trim_walk(VxLocale *l, const char *s, const char *end, int *chars, int *bytes,
              const char **run) {
  // Blanks are held back in pc and pb until it is known whether text follows. For "a b  " the
  // first blank is added when b arrives, giving 3 characters and 3 bytes, and the last two stay
  // pending, so *run is s + 3. Without trailing blanks *run is NULL. The outputs are written only
  // on success.
  if (!s) return vx_set_error(l, VX_ENULL), -1;
  int c = 0, b = 0, pc = 0, pb = 0;
  const char *start = nullptr;
  for (const char *p = s;;) {
    int k = step(l, p, end);
    if (k < 0) return -1;
    if (k == 0) break;
    if (trailing(l, p, k)) {
      // Only the first blank of a run sets start; later ones extend the counts.
      if (!pc) start = p;
      ++pc, pb += k;
    } else {
      // Text after blanks makes them part of the string: the pending counts are added together
      // with this character, and the run is forgotten.
      c += pc + 1, b += pb + k;
      pc = pb = 0;
      start = nullptr;
    }
    p += k;
  }
  *chars = c, *bytes = b;
  *run = start;
  return 0;
}

int trim_len(VxLocale *l, const char *s, int length, bool bytes) {
  // Checked before end_of, which would turn -2 into an end that lies before s.
  if (!length_ok(l, length)) return -1;
  int c, b;
  const char *run;
  if (trim_walk(l, s, end_of(s, length), &c, &b, &run)) return -1;
  return bytes ? b : c;
}

}  // namespace

// vx_mbssize includes the terminator, which takes the minimum character length and not always one
// byte. With a minimum of 2, a size of 8 gives 6. A valid string has a size above 0, so 0 or less
// is a failure.
int vx_mbsbytes(VxLocale *l, const char *s) {
  int size = vx_mbssize(l, s);
  if (size <= 0) return -1;
  return size - vx_mb_min(l);
}

int vx_mbscpy_len(VxLocale *l, char *dst, const char *src, int length) {
  if (!dst || !src) return vx_set_error(l, VX_ENULL), -1;
  if (!length_ok(l, length)) return -1;
  if (length == -1) {
    // The size is taken before the move, so an invalid terminated src leaves dst untouched.
    int size = vx_mbssize(l, src);
    if (size <= 0) return -1;
    memmove(dst, src, (size_t)size);
    return size;
  }
  memmove(dst, src, (size_t)length);
  // The check reads dst and not src, because memmove allows the two to overlap and src may already
  // be overwritten.
  return whole_chars(l, dst, length) ? length : -1;
}

char *vx_mbscpy(VxLocale *l, char *dst, const char *src) {
  return vx_mbscpy_len(l, dst, src, -1) < 0 ? nullptr : dst;
}

int vx_mbscat_len(VxLocale *l, char *dst, int dst_length, const char *src, int src_length) {
  if (!dst || !src) return vx_set_error(l, VX_ENULL), -1;
  if (!lengths_ok(l, dst_length, src_length)) return -1;
  // With a length, dst is not examined: its bytes are taken as they are, and the caller answers
  // for their being whole characters.
  int at = dst_length == -1 ? vx_mbsbytes(l, dst) : dst_length;
  if (at < 0) return -1;
  // The new text starts on dst's terminator. In the terminated form n includes the new terminator,
  // so "ab" and "cd" give 2 + 3 = 5, where vx_mbsncat_len would give 4.
  int n = vx_mbscpy_len(l, dst + at, src, src_length);
  return n < 0 ? -1 : at + n;
}

char *vx_mbscat(VxLocale *l, char *dst, const char *src) {
  return vx_mbscat_len(l, dst, -1, src, -1) < 0 ? nullptr : dst;
}

int vx_mbsncpy_len(VxLocale *l, char *dst, const char *src, int length, int n) {
  if (!dst || !src) return vx_set_error(l, VX_ENULL), -1;
  if (!length_ok(l, length)) return -1;
  if (n < 0) return vx_set_error(l, VX_ENEGATIVE), -1;
  // All characters are measured before the first byte moves, so a failure leaves dst as it was.
  int out = chars_bytes(l, src, end_of(src, length), n);
  if (out < 0) return -1;
  memmove(dst, src, (size_t)out);
  // The terminator follows the copied bytes and the rest of dst is not filled. With n 2 and "abc",
  // 2 bytes and a terminator are written and 2 is returned, so dst needs room for the terminator
  // as well.
  if (length == -1) vx_put_nul(l, dst + out);
  return out;
}

char *vx_mbsncpy(VxLocale *l, char *dst, const char *src, int n) {
  return vx_mbsncpy_len(l, dst, src, -1, n) < 0 ? nullptr : dst;
}

int vx_mbsncat_len(VxLocale *l, char *dst, int dst_length, const char *src, int src_length,
                   int n) {
  if (!dst || !src) return vx_set_error(l, VX_ENULL), -1;
  if (!lengths_ok(l, dst_length, src_length)) return -1;
  int at = dst_length == -1 ? vx_mbsbytes(l, dst) : dst_length;
  if (at < 0) return -1;
  // A negative n is refused by this call, after dst has been measured but before it is changed.
  int out = vx_mbsncpy_len(l, dst + at, src, src_length, n);
  return out < 0 ? -1 : at + out;
}

char *vx_mbsncat(VxLocale *l, char *dst, const char *src, int n) {
  return vx_mbsncat_len(l, dst, -1, src, -1, n) < 0 ? nullptr : dst;
}

// The terminator counts as a character here, because vx_mbcharlen gives it a length. Advancing by
// the number of characters lands on the terminator, and n must not be larger than one more than
// that.
const char *vx_mbsadvance(VxLocale *l, const char *s, int n) {
  if (!s) return vx_set_error(l, VX_ENULL), nullptr;
  if (n < 0) return vx_set_error(l, VX_ENEGATIVE), nullptr;
  for (int i = 0; i < n; ++i) {
    int k = vx_mbcharlen(l, s, 4);
    if (k < 0) return nullptr;
    s += k;
  }
  return s;
}

// Unlike vx_mbsadvance this stops at the terminator, so a large n returns its position. A negative
// n returns s itself.
const char *vx_mbsnadvance(VxLocale *l, const char *s, int n, int *out) {
  if (out) *out = 0;
  if (!s) return vx_set_error(l, VX_ENULL), nullptr;
  for (int i = 0; i < n; ++i) {
    int k = clen(l, s);
    if (k < 0) return nullptr;
    if (k == 0) break;
    s += k;
  }
  return s;
}

const char *vx_mbschr(VxLocale *l, const char *s, const char *c) {
  return find_char(l, s, nullptr, c, nullptr, false);
}

const char *vx_mbsrchr(VxLocale *l, const char *s, const char *c) {
  return find_char(l, s, nullptr, c, nullptr, true);
}

const char *vx_mbschr_len(VxLocale *l, const char *s, int length, const char *c, int c_length) {
  // Both lengths must be valid before end_of makes pointers of them.
  if (!lengths_ok(l, length, c_length)) return nullptr;
  return find_char(l, s, end_of(s, length), c, end_of(c, c_length), false);
}

const char *vx_mbsrchr_len(VxLocale *l, const char *s, int length, const char *c,
                           int c_length) {
  if (!lengths_ok(l, length, c_length)) return nullptr;
  return find_char(l, s, end_of(s, length), c, end_of(c, c_length), true);
}

const char *vx_mbsstr(VxLocale *l, const char *s, const char *sub) {
  return find_sub(l, s, nullptr, sub, nullptr);
}

const char *vx_mbsstr_len(VxLocale *l, const char *s, int length, const char *sub,
                          int sub_length) {
  if (!lengths_ok(l, length, sub_length)) return nullptr;
  return find_sub(l, s, end_of(s, length), sub, end_of(sub, sub_length));
}

// The result is a number of characters. To reach that place in s, use vx_mbsadvance; adding the
// number to the pointer is right only while each character is one byte.
int vx_mbsspn(VxLocale *l, const char *s, const char *set) {
  return span(l, s, -1, set, -1, true, nullptr);
}

int vx_mbscspn(VxLocale *l, const char *s, const char *set) {
  return span(l, s, -1, set, -1, false, nullptr);
}

const char *vx_mbspbrk(VxLocale *l, const char *s, const char *set) {
  return pbrk(l, s, -1, set, -1);
}

int vx_mbsspn_len(VxLocale *l, const char *s, int length, const char *set, int set_length) {
  return span(l, s, length, set, set_length, true, nullptr);
}

int vx_mbscspn_len(VxLocale *l, const char *s, int length, const char *set, int set_length) {
  return span(l, s, length, set, set_length, false, nullptr);
}

const char *vx_mbspbrk_len(VxLocale *l, const char *s, int length, const char *set,
                           int set_length) {
  return pbrk(l, s, length, set, set_length);
}

char *vx_mbsreplchar(VxLocale *l, char *position, const char *c) {
  if (!position || !c) return vx_set_error(l, VX_ENULL), nullptr;
  // Both characters are measured before anything changes, so an invalid one leaves the string
  // intact.
  int old_len = vx_mbcharlen(l, position, 4), new_len = vx_mbcharlen(l, c, 4);
  if (old_len < 0 || new_len < 0) return nullptr;
  // A longer character would push the string past the block it lives in.
  if (new_len > old_len) return vx_set_error(l, VX_EINVAL), nullptr;
  // The terminator has a length under vx_mbcharlen but is 0 under clen. Replacing it would leave
  // the string without an end, so it is refused.
  if (old_len > 0 && clen(l, position) == 0) return vx_set_error(l, VX_EINVAL), nullptr;
  // The tail is measured with its terminator, which then moves along with it.
  int rest = vx_mbssize(l, position + old_len);
  if (rest <= 0) return nullptr;
  // The new character may be written before the tail moves because it is no longer than the old
  // one and so does not reach the tail. Replacing 3 bytes by 1 then moves the tail 2 bytes to the
  // left.
  memcpy(position, c, (size_t)new_len);
  memmove(position + new_len, position + old_len, (size_t)rest);
  return position;
}

char *vx_mbssetchar(VxLocale *l, char *s, int n, const char *c) {
  if (!s || !c) return vx_set_error(l, VX_ENULL), nullptr;
  // n counts characters from 0. When n equals the length of s, the position is the terminator and
  // vx_mbsreplchar refuses it.
  const char *p = vx_mbsadvance(l, s, n);
  if (!p) return nullptr;
  return vx_mbsreplchar(l, (char *)p, c) ? s : nullptr;
}

int vx_mbstrimlen(VxLocale *l, const char *s) { return trim_len(l, s, -1, false); }

// Counts bytes where vx_mbstrimlen counts characters: in UTF-8 an e with an acute accent and two
// blanks give 2 here and 1 there.
int vx_mbstrimsize(VxLocale *l, const char *s) { return trim_len(l, s, -1, true); }

int vx_mbstrimlen_len(VxLocale *l, const char *s, int length) {
  return trim_len(l, s, length, false);
}

int vx_mbstrimsize_len(VxLocale *l, const char *s, int length) {
  return trim_len(l, s, length, true);
}

// NULL stands for two outcomes: s has no trailing blanks, or the walk failed.
char *vx_mbstrimpos(VxLocale *l, char *s) {
  int c, b;
  const char *run;
  if (trim_walk(l, s, nullptr, &c, &b, &run)) return nullptr;
  return (char *)run;
}
char *vx_mbstrim(VxLocale *l, char *s) {
  char *run = vx_mbstrimpos(l, s);
  // Returns the place of the cut and not s, hence NULL when there was nothing to trim. A string of
  // blanks alone becomes empty, and the result is then s.
  if (run) vx_put_nul(l, run);
  return run;
}

int vx_mbswidth_range(VxLocale *l, const char *s, const char *end) {
  if (!s || !end) return vx_set_error(l, VX_ENULL), -1;
  if (end < s) return vx_set_error(l, VX_EBEFORE), -1;
  int w = 0;
  // The range ends at end or at the terminator, whichever comes first. end is compared with the
  // start of each character, so one that starts before end counts with its full width.
  for (const char *p = s; p < end;) {
    int k = clen(l, p);
    if (k < 0) return -1;
    if (k == 0) break;
    int cw = vx_mbwidth(l, p);
    // One character without a width fails the whole range; no partial sum is returned.
    if (cw < 0) return -1;
    w += cw;
    p += k;
  }
  return w;
}

namespace {

// A block of size bytes that holds the first used bytes of block; block is freed in either case
// (NULL when memory runs out).
void *vx_grow(void *block, size_t used, size_t size) {
  // The old block is freed even when the new one could not be had, so the caller must replace its
  // pointer with the result and not free the old one again.
  void *grown = vx_malloc(size);
  if (grown && used) memcpy(grown, block, used);
  vx_free(block);
  return grown;
}

}  // namespace

uint32_t *vx_mbs_codes(VxLocale *l, const char *s, int *count) {
  *count = 0;
  if (!s) return vx_set_error(l, VX_ENULL), nullptr;
  // n counts the stored values and room the places of the block; one place is kept free for the
  // closing 0.
  int room = 1, n = 0;
  uint32_t *codes = (uint32_t *)vx_malloc(sizeof(uint32_t) * (size_t)room);
  if (!codes) return vx_set_error(l, VX_ENOMEM), nullptr;
  for (const char *p = s;;) {
    uint32_t c;
    int k = vx_mbtowc(l, &c, p, 4);
    if (k < 0) {
      vx_free(codes);
      return nullptr;
    }
    // This runs before the test for the end, so the 0 has a place as well. For "ab" room goes from
    // 1 to 2 to 4, and the third round finds 3 < 4 and ends with codes[2] = 0.
    if (n + 1 >= room) {
      room *= 2;
      codes =
          (uint32_t *)vx_grow(codes, sizeof(uint32_t) * (size_t)n, sizeof(uint32_t) * (size_t)room);
      // vx_grow has already freed the old block, so nothing is left to release.
      if (!codes) return vx_set_error(l, VX_ENOMEM), nullptr;
    }
    if (k == 0) break;
    codes[n++] = c;
    p += k;
  }
  codes[n] = 0;
  *count = n;
  return codes;
}


namespace {

// Whether place i lies inside a wide string of count values (-1: up to its 0).
bool inside(const uint32_t *s, int count, int i) { return count < 0 ? s[i] != 0 : i < count; }

// A counted string keeps its count even when it holds a 0.
int wide_length(const uint32_t *s, int count) { return count == -1 ? vx_wcslen(s) : count; }

// First (or last) place of s holding c; a terminated search for 0 finds the terminator.
const uint32_t *find_wc(void *err, const uint32_t *s, int count, uint32_t c, bool last) {
  if (!s) return vx_set_error(err, VX_ENULL), nullptr;
  if (!length_ok(err, count)) return nullptr;
  const uint32_t *found = nullptr;
  for (int i = 0; count < 0 || i < count; ++i) {
    // The match is tested before the terminator, which is why a search for 0 in a terminated
    // string succeeds. A counted search does not stop at a 0.
    if (s[i] == c) {
      found = s + i;
      if (!last) break;
    }
    if (count < 0 && !s[i]) break;
  }
  if (!found) vx_set_error(err, VX_OK);
  return found;
}

// The leading run of s inside (in true) or outside the set; -1 on a failure.
int wide_span(void *err, const uint32_t *s, int count, const uint32_t *set, int set_count,
              bool in) {
  if (!s || !set) return vx_set_error(err, VX_ENULL), -1;
  if (!lengths_ok(err, count, set_count)) return -1;
  // The set's own terminator is not among its values, while a 0 within a counted set is a member.
  // The loop asks inside before it reads s[n] for the lookup, so a counted string is not read at
  // its count.
  int n = 0, values = wide_length(set, set_count);
  while (inside(s, count, n) && in_codes(set, values, s[n]) == in) ++n;
  return n;
}

const uint32_t *wide_pbrk(void *err, const uint32_t *s, int count, const uint32_t *set,
                          int set_count) {
  int n = wide_span(err, s, count, set, set_count, false);
  if (n < 0) return nullptr;
  // The span stops at a member of the set or at the end of s, and only the first is a result.
  if (!inside(s, count, n)) return vx_set_error(err, VX_OK), nullptr;
  return s + n;
}

}  // namespace

int vx_wcscpy_len(void *err, uint32_t *dst, const uint32_t *src, int n) {
  if (!dst || !src) return vx_set_error(err, VX_ENULL), -1;
  if (!length_ok(err, n)) return -1;
  if (n >= 0) {
    memmove(dst, src, sizeof(uint32_t) * (size_t)n);
    return n;
  }
  // Copies upward one value at a time, so dst must not begin within the string at src, or the 0
  // would be overwritten before it is reached.
  int i = 0;
  while ((dst[i] = src[i]) != 0) ++i;
  return i;
}

uint32_t *vx_wcscpy(uint32_t *dst, const uint32_t *src) {
  return vx_wcscpy_len(nullptr, dst, src, -1) < 0 ? nullptr : dst;
}

int vx_wcsncpy_len(void *err, uint32_t *dst, const uint32_t *src, int src_count, int n) {
  if (!dst || !src) return vx_set_error(err, VX_ENULL), -1;
  if (!length_ok(err, src_count)) return -1;
  if (n < 0) return vx_set_error(err, VX_ENEGATIVE), -1;
  if (src_count >= 0) {
    // A 0 among the counted values is copied like the others.
    int m = src_count < n ? src_count : n;
    memmove(dst, src, sizeof(uint32_t) * (size_t)m);
    return m;
  }
  int i = 0;
  for (; i < n && src[i]; ++i) dst[i] = src[i];
  // The fill is not part of the result. For "ab" and n 5 two values and three zeros are written
  // and 2 is returned; with n 2 no 0 is written, so dst is then unterminated.
  int copied = i;
  for (; i < n; ++i) dst[i] = 0;
  return copied;
}

uint32_t *vx_wcsncpy(uint32_t *dst, const uint32_t *src, int n) {
  return vx_wcsncpy_len(nullptr, dst, src, -1, n) < 0 ? nullptr : dst;
}

int vx_wcsncat_len(void *err, uint32_t *dst, int dst_count, const uint32_t *src, int src_count,
                   int n) {
  if (!dst || !src) return vx_set_error(err, VX_ENULL), -1;
  if (!lengths_ok(err, dst_count, src_count)) return -1;
  int at = wide_length(dst, dst_count);
  // A negative n means nothing to append here, whereas vx_wcsncpy_len reports it as an error.
  if (src_count == 0 || n <= 0) return at;
  if (src_count >= 0) {
    int m = src_count < n ? src_count : n;
    memmove(dst + at, src, sizeof(uint32_t) * (size_t)m);
    return at + m;
  }
  int i = 0;
  for (; i < n && src[i]; ++i) dst[at + i] = src[i];
  // The 0 is written even when n cut src, so dst needs at + n + 1 places when src has n values or
  // more.
  dst[at + i] = 0;
  return at + i;
}

int vx_wcscat_len(void *err, uint32_t *dst, int dst_count, const uint32_t *src, int src_count) {
  if (!dst || !src) return vx_set_error(err, VX_ENULL), -1;
  if (!lengths_ok(err, dst_count, src_count)) return -1;
  // The full length of src is passed as the limit, so nothing is cut. For an empty src it is 0,
  // and dst keeps its own terminator untouched.
  int n = src_count == -1 ? vx_wcslen(src) : src_count;
  return vx_wcsncat_len(err, dst, dst_count, src, src_count, n > 0 ? n : 0);
}

uint32_t *vx_wcscat(uint32_t *dst, const uint32_t *src) {
  return vx_wcscat_len(nullptr, dst, -1, src, -1) < 0 ? nullptr : dst;
}

uint32_t *vx_wcsncat(uint32_t *dst, const uint32_t *src, int n) {
  return vx_wcsncat_len(nullptr, dst, -1, src, -1, n) < 0 ? nullptr : dst;
}

const uint32_t *vx_wcschr(void *err, const uint32_t *s, uint32_t c) {
  return find_wc(err, s, -1, c, false);
}

const uint32_t *vx_wcsrchr(void *err, const uint32_t *s, uint32_t c) {
  return find_wc(err, s, -1, c, true);
}

const uint32_t *vx_wcschr_len(void *err, const uint32_t *s, int count, uint32_t c) {
  return find_wc(err, s, count, c, false);
}

const uint32_t *vx_wcsrchr_len(void *err, const uint32_t *s, int count, uint32_t c) {
  return find_wc(err, s, count, c, true);
}

int vx_wcsspn(void *err, const uint32_t *s, const uint32_t *set) {
  return wide_span(err, s, -1, set, -1, true);
}

int vx_wcscspn(void *err, const uint32_t *s, const uint32_t *set) {
  return wide_span(err, s, -1, set, -1, false);
}

const uint32_t *vx_wcspbrk(void *err, const uint32_t *s, const uint32_t *set) {
  return wide_pbrk(err, s, -1, set, -1);
}

int vx_wcsspn_len(void *err, const uint32_t *s, int count, const uint32_t *set, int set_count) {
  return wide_span(err, s, count, set, set_count, true);
}

int vx_wcscspn_len(void *err, const uint32_t *s, int count, const uint32_t *set,
                   int set_count) {
  return wide_span(err, s, count, set, set_count, false);
}

const uint32_t *vx_wcspbrk_len(void *err, const uint32_t *s, int count, const uint32_t *set,
                               int set_count) {
  return wide_pbrk(err, s, count, set, set_count);
}

const uint32_t *vx_wcsstr_len(void *err, const uint32_t *s, int count, const uint32_t *sub,
                              int sub_count) {
  if (!s || !sub) return vx_set_error(err, VX_ENULL), nullptr;
  if (!lengths_ok(err, count, sub_count)) return nullptr;
  int n = wide_length(sub, sub_count);
  if (n == 0) return s;
  // A counted search stops where sub no longer fits: with count 5 and n 2 the last start is 3. In
  // a terminated s the comparison itself stops at the 0, since the values of a terminated sub are
  // not 0.
  for (int i = 0; count < 0 ? s[i] != 0 : i + n <= count; ++i) {
    int k = 0;
    while (k < n && s[i + k] == sub[k]) ++k;
    if (k == n) return s + i;
  }
  return vx_set_error(err, VX_OK), nullptr;
}

const uint32_t *vx_wcsstr(void *err, const uint32_t *s, const uint32_t *sub) {
  return vx_wcsstr_len(err, s, -1, sub, -1);
}

int vx_wcstrimlen_len(VxLocale *l, const uint32_t *s, int count) {
  if (!s) return vx_set_error(l, VX_ENULL), -1;
  if (!length_ok(l, count)) return -1;
  int n = 0, pending = 0;
  for (int i = 0; inside(s, count, i); ++i) {
    // White space that is also a control character, such as a newline, counts as text here.
    // Pending blanks are added once text follows them, as in trim_walk.
    if (vx_iswctype(l, s[i], VX_CLASS_SPACE) && !vx_iswctype(l, s[i], VX_CLASS_CNTRL))
      ++pending;
    else
      n += pending + 1, pending = 0;
  }
  return n;
}

int vx_wcstrimlen(VxLocale *l, const uint32_t *s) { return vx_wcstrimlen_len(l, s, -1); }

uint32_t *vx_wcstrim(VxLocale *l, uint32_t *s) {
  if (!s) return vx_set_error(l, VX_ENULL), nullptr;
  int n = 0, keep = 0;
  // keep is the place after the last value that is not white space. Control characters are not
  // excepted here, so "ab" with a newline is cut to 2 values although vx_wcstrimlen gives 3.
  for (; s[n]; ++n)
    if (!vx_iswctype(l, s[n], VX_CLASS_SPACE)) keep = n + 1;
  s[keep] = 0;
  return s;
}

int vx_wcswidth_range(VxLocale *l, const uint32_t *first, const uint32_t *last) {
  if (!first || !last) return vx_set_error(l, VX_ENULL), -1;
  if (last < first) return vx_set_error(l, VX_EBEFORE), -1;
  int w = 0;
  // A 0 before last ends the range early, and a value without a width fails it.
  for (const uint32_t *p = first; p < last && *p; ++p) {
    int cw = vx_wcwidth(l, *p);
    if (cw < 0) return -1;
    w += cw;
  }
  return w;
}
