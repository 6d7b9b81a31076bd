// vx_char: the character model of a locale: how a multibyte character of its code set is
// recognised, its wide code value (the bytes read as one big-endian number), string lengths,
// classes, case and display width.
//
// Every routine reads only the locale's CTYPE data (the class state table, the single-byte
// tables, the case table and pairs). A failure leaves a VxError code in the locale's error
// word and returns -1 (NULL for pointers) unless said otherwise; success never clears the
// word. Nothing here allocates.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct VxLocale;

// Fixed class bits of a class word.
enum {
  VX_CLASS_UPPER = 1,
  VX_CLASS_LOWER = 2,
  VX_CLASS_ALPHA = 4,
  VX_CLASS_DIGIT = 8,
  VX_CLASS_SPACE = 16,
  VX_CLASS_CNTRL = 32,
  VX_CLASS_PUNCT = 64,
  VX_CLASS_GRAPH = 128,
  VX_CLASS_PRINT = 256,
  VX_CLASS_XDIGIT = 512,
  VX_CLASS_BLANK = 1024,
  VX_CLASS_ALNUM = 12,
  VX_CLASS_LOCAL = 2048  // a locale-defined class n has VX_CLASS_LOCAL << n
};

// Bytes of the character at p (0 for the terminator or a null p); VX_EILSEQ invalid,
// VX_EINVAL when the bound (which must be above 0) ends first.
int vx_mblen(VxLocale *l, const char *p, int bound);
// As vx_mblen, but the terminator counts as a character of the minimum length.
int vx_mbcharlen(VxLocale *l, const char *p, int bound);
// Characters before the terminator; -1 on an invalid sequence.
int vx_mbslen(VxLocale *l, const char *s);
// Characters in the first n bytes (n -1: up to the terminator); a terminator inside them is one
// character of the minimum length; VX_EILSEQ when n ends inside a character.
int vx_mbsnlen(VxLocale *l, const char *s, int n);
// Bytes including the terminator; 0 for NULL or an invalid sequence.
int vx_mbssize(VxLocale *l, const char *s);
int vx_wcslen(const uint32_t *w);
int vx_wcssize(const uint32_t *w);
// Bytes of the multibyte form of code (-1 when it is no character of the locale).
int vx_wcbytes(VxLocale *l, uint32_t code);
// Offset of p inside its character and (*length) that character's length.
int vx_mbcharoffset(VxLocale *l, const char *start, const char *p, int *length);
int vx_mb_max(VxLocale *l);
int vx_mb_min(VxLocale *l);
// Writes the terminator at p; its length.
int vx_put_nul(VxLocale *l, char *p);
// The terminator's length when p holds it, else 0.
int vx_at_nul(VxLocale *l, const char *p);
const char *vx_mbsnext(VxLocale *l, const char *p);
const char *vx_mbsnnext(VxLocale *l, const char *p, int bound);
// Start of the last character that begins before p (walking from start); VX_EBEFORE
// when p is not after start.
const char *vx_mbsprev(VxLocale *l, const char *start, const char *p);
// Code of the character at p into *code; its bytes (0 for the terminator); bound must be above
// 0 (VX_EINVAL).
int vx_mbtowc(VxLocale *l, uint32_t *code, const char *p, int bound);
// The same with bound -1 meaning up to the terminator.
int vx_mbtowc_core(VxLocale *l, uint32_t *code, const char *p, int bound);
// Writes the multibyte form of code (1..4 bytes); VX_EILSEQ when it is no character.
int vx_wctomb(VxLocale *l, char *out, uint32_t code);

// Multibyte to wide: at most n codes. The plain forms stop after a stored 0 and return the
// count without it; the bounded forms take length bytes.
int vx_mbstowcs_sb(VxLocale *l, uint32_t *out, const char *s, int n);
int vx_mbsntowcs_sb(VxLocale *l, uint32_t *out, const char *s, int length, int n);
int vx_mbstowcs_mb(VxLocale *l, uint32_t *out, const char *s, int n);
int vx_mbsntowcs_mb(VxLocale *l, uint32_t *out, const char *s, int length, int n);
// Wide to multibyte into room bytes. The plain forms end at a 0 (writing the terminator when
// it fits) and return the bytes before it; the bounded forms take count codes.
int vx_wcstombs_sb(VxLocale *l, char *out, const uint32_t *w, int room);
int vx_wcsntombs_sb(VxLocale *l, char *out, const uint32_t *w, int count, int room);
int vx_wcstombs_mb(VxLocale *l, char *out, const uint32_t *w, int room);
int vx_wcsntombs_mb(VxLocale *l, char *out, const uint32_t *w, int count, int room);
// The locale's chosen operations (vx_setup): what callers outside the library use.
int vx_mbstowcs(VxLocale *l, uint32_t *out, const char *s, int n);
int vx_mbsntowcs(VxLocale *l, uint32_t *out, const char *s, int length, int n);
int vx_wcstombs(VxLocale *l, char *out, const uint32_t *w, int room);

// Class mask of a name (the fixed names, "alnum", then the locale's own classes); 0 unknown.
int vx_wctype(VxLocale *l, const char *name);
// The character's class word and mask (0 when it is no character).
int vx_iswctype(VxLocale *l, uint32_t code, int mask);
int vx_ismbctype(VxLocale *l, const char *p, int mask);
int vx_ismbnctype(VxLocale *l, const char *p, int bound, int mask);
// The class word of a code (0 when it is none).
int vx_class_word(VxLocale *l, uint32_t code);

uint32_t vx_towupper(VxLocale *l, uint32_t code);
uint32_t vx_towlower(VxLocale *l, uint32_t code);
// Case of the character at p into out: low byte bytes written, high byte bytes read.
int vx_mbtoupper(VxLocale *l, char *out, const char *p);
int vx_mbtolower(VxLocale *l, char *out, const char *p);
// The same with a bound; 0 when the character is invalid.
int vx_mbntoupper(VxLocale *l, char *out, const char *p, int bound);
int vx_mbntolower(VxLocale *l, char *out, const char *p, int bound);
// Case of a string into out (vx_case_bytes_max room); bytes before the written terminator.
int vx_mbsupper(VxLocale *l, char *out, const char *s);
int vx_mbslower(VxLocale *l, char *out, const char *s);
// Wide case; 0, or VX_EILSEQ when a single-byte locale meets a code above 255.
int vx_wcsupper(VxLocale *l, uint32_t *out, const uint32_t *w);
int vx_wcslower(VxLocale *l, uint32_t *out, const uint32_t *w);
// The room a case conversion of n bytes needs.
int vx_case_bytes_max(VxLocale *l, int n);

// Display columns: 0 for the terminator, 2 for the class "full_width", else 1; VX_EINVAL for
// a character that is not printable.
int vx_wcwidth(VxLocale *l, uint32_t code);
int vx_mbwidth(VxLocale *l, const char *p);
int vx_wcswidth(VxLocale *l, const uint32_t *w, int n);
int vx_mbswidth(VxLocale *l, const char *s, int n);
