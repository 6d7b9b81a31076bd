// vx_string: multibyte and wide string routines.
#include "vox/vx_string.h"

#include <string.h>

#include "vox/vx.h"
#include "vox/vx_char.h"
#include "vox/vx_hooks.h"
#include "vox/vx_locale.h"

namespace {

// Bytes of the character at p (0 at the terminator, -1 invalid).
int clen(VxLocale *l, const char *p) { return vx_mblen(l, p, 4); }

bool same_char(const char *a, int alen, const char *b, int blen) {
  return alen == blen && memcmp(a, b, (size_t)alen) == 0;
}

bool in_codes(const uint32_t *set, int count, uint32_t c) {
  for (int i = 0; i < count; ++i)
    if (set[i] == c) return true;
  return false;
}

// The span of s inside (inside true) or outside the set; -1 on a failure.
int span(VxLocale *l, const char *s, const char *set, bool inside, const char **stop) {
  if (!s || !set) return vx_set_error(l, VX_ENULL), -1;
  int count = 0;
  uint32_t *codes = vx_mbs_codes(l, set, &count);
  if (!codes) return -1;
  int n = 0;
  const char *p = s;
  for (;;) {
    uint32_t c;
    int k = vx_mbtowc(l, &c, p, 4);
    if (k < 0) {
      vx_free(codes);
      return -1;
    }
    if (k == 0 || in_codes(codes, count, c) != inside) break;
    p += k;
    ++n;
  }
  vx_free(codes);
  if (stop) *stop = p;
  return n;
}

bool trailing(VxLocale *l, const char *p) {
  return vx_ismbctype(l, p, VX_CLASS_BLANK) && !vx_ismbctype(l, p, VX_CLASS_CNTRL);
}

// Walks s: characters and bytes before the trailing blank run, and where it starts.
int trim_walk(VxLocale *l, const char *s, int *chars, int *bytes, const char **run) {
  if (!s) return vx_set_error(l, VX_ENULL), -1;
  int c = 0, b = 0, pc = 0, pb = 0;
  const char *start = nullptr;
  for (const char *p = s;;) {
    int k = clen(l, p);
    if (k < 0) return -1;
    if (k == 0) break;
    if (trailing(l, p)) {
      if (!pc) start = p;
      ++pc, pb += k;
    } else {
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

}  // namespace

int vx_mbsbytes(VxLocale *l, const char *s) {
  int size = vx_mbssize(l, s);
  if (size <= 0) return -1;
  return size - vx_mb_min(l);
}

char *vx_mbscpy(VxLocale *l, char *dst, const char *src) {
  if (!dst || !src) return vx_set_error(l, VX_ENULL), nullptr;
  int size = vx_mbssize(l, src);
  if (size <= 0) return nullptr;
  memmove(dst, src, (size_t)size);
  return dst;
}

char *vx_mbscat(VxLocale *l, char *dst, const char *src) {
  if (!dst || !src) return vx_set_error(l, VX_ENULL), nullptr;
  int at = vx_mbsbytes(l, dst);
  if (at < 0) return nullptr;
  return vx_mbscpy(l, dst + at, src) ? dst : nullptr;
}

char *vx_mbsncpy(VxLocale *l, char *dst, const char *src, int n) {
  if (!dst || !src) return vx_set_error(l, VX_ENULL), nullptr;
  if (n < 0) return vx_set_error(l, VX_ENEGATIVE), nullptr;
  int out = 0;
  for (int i = 0; i < n; ++i) {
    int k = clen(l, src + out);
    if (k < 0) return nullptr;
    if (k == 0) break;
    out += k;
  }
  memmove(dst, src, (size_t)out);
  vx_put_nul(l, dst + out);
  return dst;
}

char *vx_mbsncat(VxLocale *l, char *dst, const char *src, int n) {
  if (!dst || !src) return vx_set_error(l, VX_ENULL), nullptr;
  int at = vx_mbsbytes(l, dst);
  if (at < 0) return nullptr;
  return vx_mbsncpy(l, dst + at, src, n) ? dst : nullptr;
}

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
  if (!s || !c) return vx_set_error(l, VX_ENULL), nullptr;
  int clen_c = clen(l, c);
  if (clen_c < 0) return nullptr;
  if (clen_c == 0) return vx_set_error(l, VX_OK), nullptr;  // the terminator never matches
  for (const char *p = s;;) {
    int k = clen(l, p);
    if (k < 0) return nullptr;
    if (k == 0) return vx_set_error(l, VX_OK), nullptr;
    if (same_char(p, k, c, clen_c)) return p;
    p += k;
  }
}

const char *vx_mbsrchr(VxLocale *l, const char *s, const char *c) {
  if (!s || !c) return vx_set_error(l, VX_ENULL), nullptr;
  int clen_c = clen(l, c);
  if (clen_c < 0) return nullptr;
  const char *found = nullptr;
  for (const char *p = s; clen_c > 0;) {
    int k = clen(l, p);
    if (k < 0) return nullptr;
    if (k == 0) break;
    if (same_char(p, k, c, clen_c)) found = p;
    p += k;
  }
  if (!found) vx_set_error(l, VX_OK);
  return found;
}

const char *vx_mbsstr(VxLocale *l, const char *s, const char *sub) {
  if (!s || !sub) return vx_set_error(l, VX_ENULL), nullptr;
  int n = vx_mbsbytes(l, sub);
  if (n < 0) return nullptr;
  for (const char *p = s;;) {
    int k = clen(l, p);
    if (k < 0) return nullptr;
    if (n == 0 && k > 0) return p;
    if (k == 0) return vx_set_error(l, VX_OK), nullptr;
    if (strncmp(p, sub, (size_t)n) == 0 && memcmp(p, sub, (size_t)n) == 0) return p;
    p += k;
  }
}

int vx_mbsspn(VxLocale *l, const char *s, const char *set) {
  return span(l, s, set, true, nullptr);
}

int vx_mbscspn(VxLocale *l, const char *s, const char *set) {
  return span(l, s, set, false, nullptr);
}

const char *vx_mbspbrk(VxLocale *l, const char *s, const char *set) {
  const char *stop = nullptr;
  if (span(l, s, set, false, &stop) < 0) return nullptr;
  if (clen(l, stop) == 0) return vx_set_error(l, VX_OK), nullptr;
  return stop;
}

char *vx_mbsreplchar(VxLocale *l, char *position, const char *c) {
  if (!position || !c) return vx_set_error(l, VX_ENULL), nullptr;
  int old_len = vx_mbcharlen(l, position, 4), new_len = vx_mbcharlen(l, c, 4);
  if (old_len < 0 || new_len < 0) return nullptr;
  // A longer character would push the string past the block it lives in.
  if (new_len > old_len) return vx_set_error(l, VX_EINVAL), nullptr;
  if (old_len > 0 && clen(l, position) == 0) return vx_set_error(l, VX_EINVAL), nullptr;
  int rest = vx_mbssize(l, position + old_len);
  if (rest <= 0) return nullptr;
  memcpy(position, c, (size_t)new_len);
  memmove(position + new_len, position + old_len, (size_t)rest);
  return position;
}

char *vx_mbssetchar(VxLocale *l, char *s, int n, const char *c) {
  if (!s || !c) return vx_set_error(l, VX_ENULL), nullptr;
  const char *p = vx_mbsadvance(l, s, n);
  if (!p) return nullptr;
  return vx_mbsreplchar(l, (char *)p, c) ? s : nullptr;
}

int vx_mbstrimlen(VxLocale *l, const char *s) {
  int c, b;
  const char *run;
  return trim_walk(l, s, &c, &b, &run) ? -1 : c;
}

int vx_mbstrimsize(VxLocale *l, const char *s) {
  int c, b;
  const char *run;
  return trim_walk(l, s, &c, &b, &run) ? -1 : b;
}

char *vx_mbstrimpos(VxLocale *l, char *s) {
  int c, b;
  const char *run;
  if (trim_walk(l, s, &c, &b, &run)) return nullptr;
  return (char *)run;
}

char *vx_mbstrim(VxLocale *l, char *s) {
  char *run = vx_mbstrimpos(l, s);
  if (run) vx_put_nul(l, run);
  return run;
}

int vx_mbswidth_range(VxLocale *l, const char *s, const char *end) {
  if (!s || !end) return vx_set_error(l, VX_ENULL), -1;
  if (end < s) return vx_set_error(l, VX_EBEFORE), -1;
  int w = 0;
  for (const char *p = s; p < end;) {
    int k = clen(l, p);
    if (k < 0) return -1;
    if (k == 0) break;
    int cw = vx_mbwidth(l, p);
    if (cw < 0) return -1;
    w += cw;
    p += k;
  }
  return w;
}

uint32_t *vx_mbs_codes(VxLocale *l, const char *s, int *count) {
  *count = 0;
  if (!s) return vx_set_error(l, VX_ENULL), nullptr;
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
    if (n + 1 >= room) {
      uint32_t *grown = (uint32_t *)vx_malloc(sizeof(uint32_t) * (size_t)room * 2);
      if (!grown) {
        vx_free(codes);
        return vx_set_error(l, VX_ENOMEM), nullptr;
      }
      memcpy(grown, codes, sizeof(uint32_t) * (size_t)n);
      vx_free(codes);
      codes = grown;
      room *= 2;
    }
    if (k == 0) break;
    codes[n++] = c;
    p += k;
  }
  codes[n] = 0;
  *count = n;
  return codes;
}

uint32_t *vx_wcscpy(uint32_t *dst, const uint32_t *src) {
  if (!dst || !src) return nullptr;
  int i = 0;
  do dst[i] = src[i]; while (src[i++]);
  return dst;
}

uint32_t *vx_wcsncpy(uint32_t *dst, const uint32_t *src, int n) {
  if (!dst || !src || n < 0) return nullptr;
  int i = 0;
  for (; i < n && src[i]; ++i) dst[i] = src[i];
  for (; i < n; ++i) dst[i] = 0;
  return dst;
}

uint32_t *vx_wcscat(uint32_t *dst, const uint32_t *src) {
  if (!dst || !src) return nullptr;
  uint32_t *end = dst;
  while (*end) ++end;
  vx_wcscpy(end, src);
  return dst;
}

uint32_t *vx_wcsncat(uint32_t *dst, const uint32_t *src, int n) {
  if (!dst || !src) return nullptr;
  if (n <= 0) return dst;
  uint32_t *end = dst;
  while (*end) ++end;
  int i = 0;
  for (; i < n && src[i]; ++i) end[i] = src[i];
  end[i] = 0;
  return dst;
}

const uint32_t *vx_wcschr(void *err, const uint32_t *s, uint32_t c) {
  if (!s) return vx_set_error(err, VX_ENULL), nullptr;
  for (;; ++s) {
    if (*s == c) return s;
    if (!*s) return vx_set_error(err, VX_OK), nullptr;
  }
}

const uint32_t *vx_wcschr_len(void *err, const uint32_t *s, int count, uint32_t c) {
  if (count == -1) return vx_wcschr(err, s, c);
  if (!s) return vx_set_error(err, VX_ENULL), nullptr;
  if (count < 0) return vx_set_error(err, VX_EBADCAT), nullptr;
  for (int i = 0; i < count; ++i)
    if (s[i] == c) return s + i;
  return vx_set_error(err, VX_OK), nullptr;
}

const uint32_t *vx_wcsrchr(void *err, const uint32_t *s, uint32_t c) {
  if (!s) return vx_set_error(err, VX_ENULL), nullptr;
  const uint32_t *found = nullptr;
  for (;; ++s) {
    if (*s == c) found = s;
    if (!*s) break;
  }
  if (!found) vx_set_error(err, VX_OK);
  return found;
}

int vx_wcsspn(void *err, const uint32_t *s, const uint32_t *set) {
  if (!s || !set) return vx_set_error(err, VX_ENULL), -1;
  int n = 0, count = 0;
  while (set[count]) ++count;
  while (s[n] && in_codes(set, count, s[n])) ++n;
  return n;
}

int vx_wcscspn(void *err, const uint32_t *s, const uint32_t *set) {
  if (!s || !set) return vx_set_error(err, VX_ENULL), -1;
  int n = 0, count = 0;
  while (set[count]) ++count;
  while (s[n] && !in_codes(set, count, s[n])) ++n;
  return n;
}

const uint32_t *vx_wcspbrk(void *err, const uint32_t *s, const uint32_t *set) {
  int n = vx_wcscspn(err, s, set);
  if (n < 0) return nullptr;
  if (!s[n]) return vx_set_error(err, VX_OK), nullptr;
  return s + n;
}

const uint32_t *vx_wcsstr(void *err, const uint32_t *s, const uint32_t *sub) {
  if (!s || !sub) return vx_set_error(err, VX_ENULL), nullptr;
  if (!*sub) return s;
  for (; *s; ++s) {
    int i = 0;
    while (sub[i] && s[i] == sub[i]) ++i;
    if (!sub[i]) return s;
  }
  return vx_set_error(err, VX_OK), nullptr;
}

int vx_wcstrimlen(VxLocale *l, const uint32_t *s) {
  if (!s) return vx_set_error(l, VX_ENULL), -1;
  int n = 0, pending = 0;
  for (; *s; ++s) {
    if (vx_iswctype(l, *s, VX_CLASS_SPACE) && !vx_iswctype(l, *s, VX_CLASS_CNTRL))
      ++pending;
    else
      n += pending + 1, pending = 0;
  }
  return n;
}

uint32_t *vx_wcstrim(VxLocale *l, uint32_t *s) {
  if (!s) return vx_set_error(l, VX_ENULL), nullptr;
  int n = 0, keep = 0;
  for (; s[n]; ++n)
    if (!vx_iswctype(l, s[n], VX_CLASS_SPACE)) keep = n + 1;
  s[keep] = 0;
  return s;
}

int vx_wcswidth_range(VxLocale *l, const uint32_t *first, const uint32_t *last) {
  if (!first || !last) return vx_set_error(l, VX_ENULL), -1;
  if (last < first) return vx_set_error(l, VX_EBEFORE), -1;
  int w = 0;
  for (const uint32_t *p = first; p < last && *p; ++p) {
    int cw = vx_wcwidth(l, *p);
    if (cw < 0) return -1;
    w += cw;
  }
  return w;
}
