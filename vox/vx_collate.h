// vx_collate: collation of a locale: what the COLLATE reader derives from the weights, the
// compare and sort-key operations (multi-level weights with expansions and collating elements,
// the single-byte compare pairs, the built-in Thai ordering) and the code-value comparisons.
//
// Weight values are 16-bit: 0 ends a text, 1 is ignored at its level, 2 and above are ordinary
// weights in the low 14 bits; VX_COLL_TIE asks that equal weights be ordered by the
// characters' code values, VX_COLL_EXPAND makes the low 14 bits an expansion index.
//
// Errors land in the locale's error word: VX_ENULL a null argument, VX_ELENGTHS one length -1
// and the other given, VX_EILSEQ an invalid character, VX_ENOMEM memory. A compare that fails
// returns 0, a sort key that fails -1. Lengths of multibyte texts count bytes, of wide texts
// characters; -1 means a terminated text.
#pragma once

#include <stdint.h>

struct VxLocale;

enum {
  VX_COLL_IGNORE = 1,
  VX_COLL_TIE = 0x8000,
  VX_COLL_EXPAND = 0x4000,
  VX_COLL_WEIGHT = 0x3FFF
};

enum { VX_COLL_NONE = 0, VX_COLL_SPECIFIED = 1, VX_COLL_THAI = 2 };

// After the COLLATE weights are read: the ignorable byte forms, the equal-weight pairs, the
// single-byte expansion tables and the element starts; 0, or -1 with VX_ENOMEM.
int vx_collate_analyse(VxLocale *locale);
// Frees what vx_collate_analyse built.
void vx_collate_free(VxLocale *locale);

// Sets the locale's op_strcoll, op_strncoll and op_strxfrm from its COLLATE data.
void vx_choose_collate_ops(VxLocale *locale);

// The general operations.
int vx_strcoll(VxLocale *locale, const char *a, const char *b);
int vx_strncoll(VxLocale *locale, const char *a, int length_a, const char *b, int length_b);
int vx_wcscoll(VxLocale *locale, const uint32_t *a, const uint32_t *b);
int vx_wcsncoll(VxLocale *locale, const uint32_t *a, int length_a, const uint32_t *b,
                int length_b);
// The sort key into room bytes (a terminating 0 when room is left); the full key length even
// when room is smaller, or -1.
int vx_strxfrm(VxLocale *locale, char *out, const char *text, int room);
int vx_wcsxfrm(VxLocale *locale, char *out, const uint32_t *text, int room);

// The single-byte compare pairs: plain (backward levels walk from the end), expansion and
// element (forward levels only), and code-value order.
int vx_sb_strcoll(VxLocale *locale, const char *a, const char *b);
int vx_sb_strncoll(VxLocale *locale, const char *a, int length_a, const char *b, int length_b);
int vx_sbx_strcoll(VxLocale *locale, const char *a, const char *b);
int vx_sbx_strncoll(VxLocale *locale, const char *a, int length_a, const char *b,
                    int length_b);
int vx_sbe_strcoll(VxLocale *locale, const char *a, const char *b);
int vx_sbe_strncoll(VxLocale *locale, const char *a, int length_a, const char *b,
                    int length_b);
int vx_code_strcoll(VxLocale *locale, const char *a, const char *b);
int vx_code_strncoll(VxLocale *locale, const char *a, int length_a, const char *b,
                     int length_b);

// The Thai ordering of TIS-620 texts; the key is at most 256 bytes of two parts (the texts
// with leading vowels moved behind their consonants, then the tone and other marks with their
// positions), each cut at 255 bytes.
int vx_thai_strcoll(VxLocale *locale, const char *a, const char *b);
int vx_thai_strncoll(VxLocale *locale, const char *a, int length_a, const char *b,
                     int length_b);
int vx_thai_strxfrm(VxLocale *locale, char *out, const char *text, int room);

// Code-value comparisons.
int vx_wcscmp(const uint32_t *a, const uint32_t *b);
int vx_wcscmp_counted(const uint32_t *a, int count_a, const uint32_t *b, int count_b);
int vx_wcsncmp(const uint32_t *a, const uint32_t *b, int n);
// The bytes of the first n characters of each text.
int vx_mbsncmp(VxLocale *locale, const char *a, const char *b, int n);
int vx_strcmp_len(VxLocale *locale, const char *a, int length_a, const char *b, int length_b);
