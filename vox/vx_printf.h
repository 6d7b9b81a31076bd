// vx_printf: the locale's own printf and scanf and the conversions between text and numbers,
// with its radix string, thousands separator, grouping and sign strings.
//
// The engines work on wide characters; the multibyte forms convert format, arguments and
// results. Every writer stays inside its room; failures leave a VxError code in the locale.
#pragma once

#include <stdarg.h>
#include <stdint.h>

struct VxLocale;

// Characters (bytes for vx_sprintf) written before the stored terminator; -1 on failure
// (VX_E2BIG when the text and its terminator do not fit, VX_EFORMATEND, VX_ECONV,
// VX_EPRECISION).
int vx_swprintf(VxLocale *l, uint32_t *buffer, int room, const uint32_t *format, ...);
int vx_swprintf_core(VxLocale *l, uint32_t *buffer, int room, const uint32_t *format,
                     va_list args);
int vx_sprintf(VxLocale *l, char *buffer, int room, const char *format, ...);


// The number of values stored (the count so far when a literal does not match: VX_ECONV).
// %s needs a width (the most characters stored, a terminator after them); without one it
// fails with VX_ECONV, so a store is always bounded.
int vx_swscanf(VxLocale *l, const uint32_t *text, const uint32_t *format, ...);
int vx_swscanf_core(VxLocale *l, const uint32_t *text, const uint32_t *format, va_list args);
int vx_sscanf(VxLocale *l, const char *text, const char *format, ...);

// Text to numbers; with grouping the thousands separator must stand after every group of the
// grouping list (else VX_EINVAL and the sentinel 2147483647, 2147483647.0). VX_EEMPTY for a
// text without a number.
long vx_wcstol_core(VxLocale *l, const uint32_t *text, const uint32_t **end, int base,
                    int grouping);
unsigned long vx_wcstoul_core(VxLocale *l, const uint32_t *text, const uint32_t **end, int base,
                              int grouping);
double vx_wcstod(VxLocale *l, const uint32_t *text, const uint32_t **end, int grouping);
// kind 0 numeric, 1 monetary separator and grouping.
double vx_wcstod_core(VxLocale *l, const uint32_t *text, const uint32_t **end, int grouping,
                      int kind);
long vx_strtol(VxLocale *l, const char *text, char **end, int base, int grouping);
unsigned long vx_strtoul(VxLocale *l, const char *text, char **end, int base, int grouping);
double vx_strtod(VxLocale *l, const char *text, char **end, int grouping);

// Digits of value in base 2..36 (upper-case letters, '-' before a negative value), grouped
// when asked, into out (room values with the terminator); an empty text when the base is out
// of range or the text does not fit.
uint32_t *vx_ltow(VxLocale *l, uint32_t *out, int room, long value, int base, int grouping);
uint32_t *vx_ultow(VxLocale *l, uint32_t *out, int room, unsigned long value, int base,
                   int grouping);
char *vx_ltostr(VxLocale *l, char *out, int room, long value, int base, int grouping);
char *vx_ultostr(VxLocale *l, char *out, int room, unsigned long value, int base, int grouping);
