// vx_string: string routines of a locale: copies, appends, searches and spans over whole
// multibyte characters of its code set and over wide strings, and what SQL character data
// needs (trailing blanks, display width of a range, replacing one character).
//
// A search never matches half a character and a copy never cuts one. Searches that find
// nothing return NULL and leave 0 in the error word, so that 0 after NULL means "not found".
// Nothing here keeps memory past the call except vx_mbs_codes.
#pragma once

#include <stdint.h>

struct VxLocale;

char *vx_mbscpy(VxLocale *l, char *dst, const char *src);
char *vx_mbscat(VxLocale *l, char *dst, const char *src);
char *vx_mbsncpy(VxLocale *l, char *dst, const char *src, int n);
char *vx_mbsncat(VxLocale *l, char *dst, const char *src, int n);
int vx_mbsbytes(VxLocale *l, const char *s);
const char *vx_mbsadvance(VxLocale *l, const char *s, int n);
const char *vx_mbsnadvance(VxLocale *l, const char *s, int n, int *out);
const char *vx_mbschr(VxLocale *l, const char *s, const char *c);
const char *vx_mbsrchr(VxLocale *l, const char *s, const char *c);
const char *vx_mbsstr(VxLocale *l, const char *s, const char *sub);
int vx_mbsspn(VxLocale *l, const char *s, const char *set);
int vx_mbscspn(VxLocale *l, const char *s, const char *set);
const char *vx_mbspbrk(VxLocale *l, const char *s, const char *set);
// Replacing a character never grows the string: a longer replacement fails with VX_EINVAL.
char *vx_mbssetchar(VxLocale *l, char *s, int n, const char *c);
char *vx_mbsreplchar(VxLocale *l, char *position, const char *c);
int vx_mbstrimlen(VxLocale *l, const char *s);
int vx_mbstrimsize(VxLocale *l, const char *s);
char *vx_mbstrimpos(VxLocale *l, char *s);
char *vx_mbstrim(VxLocale *l, char *s);
int vx_mbswidth_range(VxLocale *l, const char *s, const char *end);
// The code values of s in a fresh block (vx_ext_free) ended by 0, their count in *count.
uint32_t *vx_mbs_codes(VxLocale *l, const char *s, int *count);

// Wide strings; err is any object whose first int is an error word (or NULL).
uint32_t *vx_wcscpy(uint32_t *dst, const uint32_t *src);
uint32_t *vx_wcsncpy(uint32_t *dst, const uint32_t *src, int n);
uint32_t *vx_wcscat(uint32_t *dst, const uint32_t *src);
uint32_t *vx_wcsncat(uint32_t *dst, const uint32_t *src, int n);
const uint32_t *vx_wcschr(void *err, const uint32_t *s, uint32_t c);
const uint32_t *vx_wcsrchr(void *err, const uint32_t *s, uint32_t c);
const uint32_t *vx_wcschr_len(void *err, const uint32_t *s, int count, uint32_t c);
int vx_wcsspn(void *err, const uint32_t *s, const uint32_t *set);
int vx_wcscspn(void *err, const uint32_t *s, const uint32_t *set);
const uint32_t *vx_wcspbrk(void *err, const uint32_t *s, const uint32_t *set);
const uint32_t *vx_wcsstr(void *err, const uint32_t *s, const uint32_t *sub);
int vx_wcstrimlen(VxLocale *l, const uint32_t *s);
uint32_t *vx_wcstrim(VxLocale *l, uint32_t *s);
int vx_wcswidth_range(VxLocale *l, const uint32_t *first, const uint32_t *last);
