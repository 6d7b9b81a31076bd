// strbyte: source-first string and byte helpers (see strbyte.h).
#include "oslib/strbyte.h"

#include <string.h>

#include "oslib/nls8.h"
#include "oslib/nls_host.h"

// Texts, byte ranges and unaligned numbers are handled by small functions that build on one
// another. Bounded appending measures with the bounded length and then hands over to the bounded
// copy; blank-padded ordering starts from the plain byte comparison; nullable numbers are tested
// for the null pattern before they are loaded. Trimming by whole characters goes through the host
// hooks and falls back to the byte version until those are ready. The two scanners, for words and
// printf conversions, advance the caller's cursor, so repeated calls walk a text.
void string_append(const char *source, char *destination) {
  strcpy(destination + strlen(destination), source);
}

void string_copy(const char *source, char *destination) { strcpy(destination, source); }

int string_copy_max(const char *source, char *destination, int size) {
  if (size <= 0) return 0;
  int n = 0;
  while (n < size - 1 && source[n]) {
    destination[n] = source[n];
    ++n;
  }
  destination[n] = '\0';
  // The first character not copied tells whether the text fitted. With size 4, "abc" stops at its
  // NUL and gives 1, while "abcd" is stored as "abc" and gives 0.
  return source[n] == '\0';
}

int string_append_max(const char *source, char *destination, int size) {
  if (size <= 0) return 0;
  // The bounded length keeps the scan inside the buffer even when it holds no NUL. Past the test
  // below at least one byte is left for the copy: "abcde" in 8 bytes leaves 3, room for two
  // characters and the NUL.
  int used = string_length_max(destination, size);
  if (used >= size) {  // no NUL inside the buffer: end it at its last byte
    destination[size - 1] = '\0';
    return 0;
  }
  return string_copy_max(source, destination + used, size - used);
}

int string_length(const char *text) { return (int)strlen(text); }

int string_length_max(const char *text, int max) {
  int n = 0;
  while (n < max && text[n]) ++n;
  return n;
}

int string_compare(const char *a, const char *b) {
  // Unsigned bytes make characters from 0x80 up sort after ASCII, whatever the signedness of plain
  // char.
  const unsigned char *p = (const unsigned char *)a, *q = (const unsigned char *)b;
  while (*p && *p == *q) ++p, ++q;
  return *p < *q ? -1 : (*p > *q ? 1 : 0);
}

int string_compare_nocase(const char *a, const char *b) {
  const unsigned char *p = (const unsigned char *)a, *q = (const unsigned char *)b;
  for (;; ++p, ++q) {
    int x = nls8_tolower(*p), y = nls8_tolower(*q);
    if (x != y) return x < y ? -1 : 1;
    if (!*p) return 0;
  }
}

char *string_find_char(const char *text, int character) {
  for (; *text; ++text)
    if (*text == (char)character) return (char *)text;
  return nullptr;
}

int string_trim(char *text, int length) {
  int n = length < 0 ? (int)strlen(text) : length;
  int m = n;
  while (m > 0 && text[m - 1] == ' ') --m;
  // Without trailing blanks text[length] stays untouched, so a counted field with no room for a
  // NUL can be passed.
  if (m != n) text[m] = '\0';
  return m;
}

int string_next_word(const char **cursor, char *out, int size) {
  const char *p = *cursor;
  while (*p && (nls8_class((unsigned char)*p) & NLS8_SPACE)) ++p;
  if (!*p) {
    *cursor = p;
    if (size > 0) out[0] = '\0';
    return -1;
  }
  int full = 0, kept = 0;
  // full goes on counting after kept has reached its limit, so the cursor passes the whole word
  // and a result of size or more reveals a cut: "alpha" with size 4 stores "alp" and returns 5.
  while (p[full] && !(nls8_class((unsigned char)p[full]) & NLS8_SPACE)) {
    if (kept < size - 1) out[kept++] = p[full];
    ++full;
  }
  if (size > 0) out[kept] = '\0';
  *cursor = p + full;
  return full;
}

void byte_move(const void *source, void *destination, int count) {
  if (count > 0) memmove(destination, source, (size_t)count);
}

int byte_copy(const void *source, void *destination, int count) {
  const unsigned char *s = (const unsigned char *)source;
  unsigned char *d = (unsigned char *)destination;
  // The ascending byte order shows when the ranges overlap: copying 3 bytes of "abcd" one place up
  // gives "aaaa". Use byte_move where the old contents must survive.
  for (int i = 0; i < count; ++i) d[i] = s[i];
  return count;
}

void byte_fill(void *buffer, int count, int byte) {
  if (count > 0) memset(buffer, byte, (size_t)count);
}

int byte_compare(const void *a, const void *b, int count) {
  const unsigned char *p = (const unsigned char *)a, *q = (const unsigned char *)b;
  for (int i = 0; i < count; ++i)
    if (p[i] != q[i]) return p[i] < q[i] ? -1 : 1;
  return 0;
}

int byte_compare_padded(const char *a, const char *b, int length) {
  if (!a && !b) return 0;
  if (!a || !b) return -1;
  // Equal as blank-padded texts: a text that ends before length counts as blanks from there.
  // A blank inside both texts is compared like any other byte, so equal texts with an inner
  // blank stay equal.
  bool a_ended = false, b_ended = false;
  // Once a text has ended its flag stays set, so nothing behind its NUL is read. "AB" and "AB  "
  // are equal for length 8: blanks stand in for the first from index 2, and the loop stops at
  // index 4, where both have ended.
  for (int i = 0; i < length; ++i) {
    if (!a_ended && !a[i]) a_ended = true;
    if (!b_ended && !b[i]) b_ended = true;
    char x = a_ended ? ' ' : a[i];
    char y = b_ended ? ' ' : b[i];
    if (x != y) return -1;
    if (a_ended && b_ended) break;
  }
  return 0;
}

int byte_compare_blank(const char *a, int length_a, const char *b, int length_b) {
  int common = length_a < length_b ? length_a : length_b;
  int r = byte_compare(a, b, common);
  if (r) return r;
  if (length_a == length_b) return 0;
  // The common part is equal here, so the tail of the longer text decides, and a tail of blanks
  // alone counts as equal.
  const unsigned char *rest = (const unsigned char *)(length_a > length_b ? a : b) + common;
  int n = (length_a > length_b ? length_a : length_b) - common;
  int i = 0;
  while (i < n && rest[i] == ' ') ++i;
  if (i == n) return 0;
  // A control character sorts before the padding; anything else after it.
  bool longer_first = rest[i] < 32;
  bool a_longer = length_a > length_b;
  // Both flags are needed to turn "the longer one is first" into an answer about a. "AB" against
  // "ABC" gives -1, as C sorts after the padding; "AB" against "AB" plus a tab gives 1, as the tab
  // sorts before it.
  return (longer_first == a_longer) ? -1 : 1;
}

int nt_compare8(const char *a, const char *b) { return byte_compare_padded(a, b, 8); }

int byte_length_trimmed(const char *bytes, int length) {
  while (length > 0 && bytes[length - 1] == ' ') --length;
  return length;
}

int byte_length_trimmed_mb(const char *bytes, int length) {
  const NlsHostHooks *h = nls_host();
  if (!nls_host_ready()) return byte_length_trimmed(bytes, length);
  // Walk whole characters from the start; the result ends after the last one that is not a
  // (non-control) blank character.
  const unsigned char *p = (const unsigned char *)bytes;
  int i = 0, end = 0;
  while (i < length) {
    int n = h->char_length(p + i, length - i);
    // The character length is forced into 1 to the bytes left, so the loop always advances and end
    // cannot pass length, even when the last character is cut off.
    if (n < 1) n = 1;
    if (n > length - i) n = length - i;
    if (h->blank_length(p + i, length - i) == 0) end = i + n;
    i += n;
  }
  return end;
}

int byte_copy_trimmed(const char *source, int length, char *destination) {
  // A text of blanks alone gives 0 and an empty string. The ranges must not overlap, because
  // memcpy does the copying.
  int n = byte_length_trimmed(source, length);
  memcpy(destination, source, (size_t)n);
  destination[n] = '\0';
  return n;
}

void byte_copy_padded(const char *source, char *destination, int width) {
  int n = 0;
  if (source)
    while (n < width && source[n]) {
      destination[n] = source[n];
      ++n;
    }
  // No NUL is written: "abc" at width 5 becomes "abc" and two blanks.
  if (n < width) memset(destination + n, ' ', (size_t)(width - n));
}

// A count of 0 or less gives 1, since no byte differs.
int byte_all_equal(const void *bytes, int count, int character) {
  const unsigned char *p = (const unsigned char *)bytes;
  for (int i = 0; i < count; ++i)
    if (p[i] != (unsigned char)character) return 0;
  return 1;
}

void store_short(int value, void *destination) {
  // The low 16 bits are kept, so 65537 is stored as 1.
  int16_t v = (int16_t)value;
  memcpy(destination, &v, sizeof v);
}

float load_float(const void *source) {
  float v;
  memcpy(&v, source, sizeof v);
  return v;
}

void store_float(float value, void *destination) { memcpy(destination, &value, sizeof value); }

double load_double(const void *source) {
  double v;
  memcpy(&v, source, sizeof v);
  return v;
}

void store_double(double value, void *destination) { memcpy(destination, &value, sizeof value); }

float load_float_null(const void *source, int16_t *null_flag) {
  // The test has to come before the load, because four 0xFF bytes read as a float are a NaN; the
  // caller gets 0 and the flag instead.
  if (byte_all_equal(source, 4, 0xFF)) {
    *null_flag = 1;
    return 0.0f;
  }
  *null_flag = 0;
  return load_float(source);
}

double load_double_null(const void *source, int16_t *null_flag) {
  if (byte_all_equal(source, 8, 0xFF)) {
    *null_flag = 1;
    return 0.0;
  }
  *null_flag = 0;
  return load_double(source);
}

void store_float_null(float value, void *destination, int null_flag) {
  if (null_flag) memset(destination, 0xFF, 4);
  else store_float(value, destination);
}

void store_double_null(double value, void *destination, int null_flag) {
  if (null_flag) memset(destination, 0xFF, 8);
  else store_double(value, destination);
}

int format_next_conversion(const char **cursor, FormatConversion *out) {
  const char *p = *cursor;
  while ((p = strchr(p, '%')) != nullptr) {
    ++p;
    if (*p == '%') {
      ++p;
      continue;
    }
    FormatConversion c = {};
    const char *spec = p;
    // The test for NUL is needed because strchr also finds the terminator of its list, and the
    // scan would run past the end of the format.
    while (*p && strchr("-+ #0123456789.*$hlLqjzt", *p)) {
      if (*p == '*') c.star = true;
      else if (*p == '$') c.position = true;
      else if (strchr("hlLqjzt", *p)) {
        c.modifier = true;
        // A single l is not wide; the first l of "ll" sees the second one and sets the flag.
        if (strchr("Lqj", *p) || (*p == 'l' && p[1] == 'l')) c.wide = true;
      }
      ++p;
    }
    // A second pass over the same characters checks their order. "%-10.3s" is consumed up to the
    // letter and is plain; "%ld" stops at the l and "%*d" at the star, so they are not.
    const char *q = spec;
    while (q < p && strchr("-+ #0", *q)) ++q;
    while (q < p && *q >= '0' && *q <= '9') ++q;
    if (q < p && *q == '.') {
      ++q;
      while (q < p && *q >= '0' && *q <= '9') ++q;
    }
    c.plain = q == p;
    c.letter = *p;
    // A format that ends inside a conversion still returns 1, with a NUL letter. The cursor stays
    // on the NUL, so the next call returns 0.
    if (*p) ++p;
    *cursor = p;
    *out = c;
    return 1;
  }
  *cursor = *cursor + strlen(*cursor);
  return 0;
}
