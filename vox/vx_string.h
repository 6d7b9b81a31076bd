// vx_string: string routines of a locale: copies, appends, searches and spans over whole
// multibyte characters of its code set and over wide strings, and what SQL character data
// needs (trailing blanks, display width of a range, replacing one character).
//
// A search never matches half a character and a copy never cuts one. Searches that find
// nothing return NULL (or the count reached) and leave 0 in the error word, so that 0 after
// NULL means "not found". Nothing here keeps memory past the call except vx_mbs_codes.
//
// The forms with lengths (_len): -1 means a terminated string, any other negative length is
// VX_EBADLENGTH, and where two lengths are taken they are both -1 or both given (else
// VX_ELENGTHS). Multibyte lengths count bytes, wide ones values. A string with a length ends
// there and nowhere else: a terminator inside it is a character of the locale's minimum length,
// and no byte or value past the length is read. A character that the length cuts is
// VX_EINVAL, an invalid one VX_EILSEQ. With every length -1 each behaves as its terminated twin.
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

// Multibyte copies and appends with byte lengths. A given length copies exactly that many
// bytes and no terminator, then checks that they are whole characters (on a failure -1, the
// bytes stay copied). With -1 the copy includes the terminator. Results:
//   vx_mbscpy_len   bytes written (with -1: the size of src with its terminator);
//   vx_mbscat_len   dst's length (its bytes before the terminator with -1) plus that;
//   vx_mbsncpy_len  the bytes of the at most n characters taken, never counting the
//                   terminator that the -1 form writes after them; a character cut by the
//                   length fails before anything is written;
//   vx_mbsncat_len  dst's length plus what vx_mbsncpy_len gives.
// A negative n is VX_ENEGATIVE.
int vx_mbscpy_len(VxLocale *l, char *dst, const char *src, int length);
int vx_mbscat_len(VxLocale *l, char *dst, int dst_length, const char *src, int src_length);
int vx_mbsncpy_len(VxLocale *l, char *dst, const char *src, int length, int n);
int vx_mbsncat_len(VxLocale *l, char *dst, int dst_length, const char *src, int src_length,
                   int n);
// Searches with byte lengths. A match of vx_mbsstr_len lies wholly inside s's length. The set
// of a span is converted by the locale's conversion: a set that yields no value gives -1
// (NULL), with 0 in the error word when the set was empty.
const char *vx_mbschr_len(VxLocale *l, const char *s, int length, const char *c, int c_length);
const char *vx_mbsrchr_len(VxLocale *l, const char *s, int length, const char *c,
                           int c_length);
const char *vx_mbsstr_len(VxLocale *l, const char *s, int length, const char *sub,
                          int sub_length);
int vx_mbsspn_len(VxLocale *l, const char *s, int length, const char *set, int set_length);
int vx_mbscspn_len(VxLocale *l, const char *s, int length, const char *set, int set_length);
const char *vx_mbspbrk_len(VxLocale *l, const char *s, int length, const char *set,
                           int set_length);
int vx_mbstrimlen_len(VxLocale *l, const char *s, int length);
int vx_mbstrimsize_len(VxLocale *l, const char *s, int length);

// Wide strings; err is any object whose first int is an error word (or NULL). The plain copy
// and append forms return dst, or NULL on a failure.
uint32_t *vx_wcscpy(uint32_t *dst, const uint32_t *src);
uint32_t *vx_wcsncpy(uint32_t *dst, const uint32_t *src, int n);
uint32_t *vx_wcscat(uint32_t *dst, const uint32_t *src);
uint32_t *vx_wcsncat(uint32_t *dst, const uint32_t *src, int n);
// n -1 copies through the 0 and returns the length; n given copies n values and returns n.
int vx_wcscpy_len(void *err, uint32_t *dst, const uint32_t *src, int n);
// A terminated src: at most n values, the rest of the n places filled with 0; a src count:
// the smaller of the two counts, nothing filled. The values taken from src.
int vx_wcsncpy_len(void *err, uint32_t *dst, const uint32_t *src, int src_count, int n);
// Append at dst + dst_count (its length with -1), a 0 after them only in the terminated form;
// the new length. Nothing to append (a count of 0, n of 0 or less): dst's length, nothing
// written.
int vx_wcscat_len(void *err, uint32_t *dst, int dst_count, const uint32_t *src, int src_count);
int vx_wcsncat_len(void *err, uint32_t *dst, int dst_count, const uint32_t *src, int src_count,
                   int n);
// A terminated search for 0 finds the terminator; one with a count finds only a 0 inside it.
const uint32_t *vx_wcschr(void *err, const uint32_t *s, uint32_t c);
const uint32_t *vx_wcsrchr(void *err, const uint32_t *s, uint32_t c);
const uint32_t *vx_wcschr_len(void *err, const uint32_t *s, int count, uint32_t c);
const uint32_t *vx_wcsrchr_len(void *err, const uint32_t *s, int count, uint32_t c);
int vx_wcsspn(void *err, const uint32_t *s, const uint32_t *set);
int vx_wcscspn(void *err, const uint32_t *s, const uint32_t *set);
const uint32_t *vx_wcspbrk(void *err, const uint32_t *s, const uint32_t *set);
// s itself for an empty sub.
const uint32_t *vx_wcsstr(void *err, const uint32_t *s, const uint32_t *sub);
int vx_wcsspn_len(void *err, const uint32_t *s, int count, const uint32_t *set, int set_count);
int vx_wcscspn_len(void *err, const uint32_t *s, int count, const uint32_t *set,
                   int set_count);
const uint32_t *vx_wcspbrk_len(void *err, const uint32_t *s, int count, const uint32_t *set,
                               int set_count);
const uint32_t *vx_wcsstr_len(void *err, const uint32_t *s, int count, const uint32_t *sub,
                              int sub_count);
int vx_wcstrimlen(VxLocale *l, const uint32_t *s);
int vx_wcstrimlen_len(VxLocale *l, const uint32_t *s, int count);
uint32_t *vx_wcstrim(VxLocale *l, uint32_t *s);
int vx_wcswidth_range(VxLocale *l, const uint32_t *first, const uint32_t *last);
