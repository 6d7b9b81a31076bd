// vx_time: the locale's strftime and strptime: dates and times written and read by a format
// of conversion directives, with the names, formats, eras, alternative digits and calendar of
// the locale's TIME data, and copies of its name lists.
//
// The engines work on wide characters; the multibyte entry points convert the format and text
// in and the result out. Every writer stays inside the room its caller gives. Failures leave
// one VxError code in the locale's error word.
#pragma once

#include <stdint.h>

#include "vox/vx_calendar.h"
#include "vox/vx_hooks.h"

struct VxLocale;
struct VxEra;

// The record as text into buffer (size bytes): the bytes before the terminator, or 0 with the
// code (VX_E2BIG also when the text and its terminator do not fit together).
int vx_strftime(VxLocale *l, char *buffer, int size, const char *format, const VxTimeRecord *tm);
int vx_strftime_core(VxLocale *l, char *buffer, int size, const char *format,
                     const VxTimeWork *tm, int *measure_chars, int *measure_bytes);
// Wide forms: characters written (a 0 stored after them), or 0 with the code.
int vx_wcsftime(VxLocale *l, uint32_t *buffer, int room, const uint32_t *format,
                const VxTimeRecord *tm);
int vx_wcsftime_core(VxLocale *l, uint32_t *buffer, int room, const uint32_t *format,
                     const VxTimeWork *tm, int *measure_chars, int *measure_bytes);
// The largest output of format for any date, in bytes (multibyte) or characters (wide); -1
// when selector is not 1.
int vx_strftime_size(VxLocale *l, int selector, const char *format);
int vx_wcsftime_size(VxLocale *l, int selector, const uint32_t *format);
// A fresh block (vx_free) holding text as wide characters, or NULL.
uint32_t *vx_mbstowcs_dup(VxLocale *l, const char *text);

// The text read by format into tm (only when the whole parse succeeds), completing two-digit
// years by the century rule letter: the position after what was read, or NULL with the code.
const char *vx_strptime(VxLocale *l, const char *text, const char *format, VxTimeRecord *tm,
                        char century);
const uint32_t *vx_wcsptime(VxLocale *l, const uint32_t *text, const uint32_t *format,
                            VxTimeRecord *tm, char century);

// Name lists: 1 weekdays, 2 abbreviated weekdays, 3 months, 4 abbreviated months, 5 era
// names, 6 second era names, 7 alternative digits, 8 am and pm. 0 with *list a fresh block
// of *count fresh copies (the caller frees each and the block with vx_ext_free); -1 with
// NULL and 0 for another kind or an empty list.
int vx_time_names(VxLocale *l, int kind, char ***list, int *count);

// 1 when the era's span holds a Gregorian date (month 1-based, four-digit year). Dates are
// compared multiplied by the era's direction, so that a backwards era counts down; an open end
// whose sign agrees with the direction holds every date past the start.
int vx_era_holds(const VxEra *era, int day, int month, int year);
// The era of the list holding a Gregorian date (month 1-based, four-digit year), or -1.
int vx_era_find(VxLocale *l, int day, int month, int year);
// The Gregorian year of year y within era i for a date (month 1-based); -1 with VX_ENOERANAME.
int vx_era_to_year(VxLocale *l, int i, int y, int month, int day);
