// vx_money: the locale's strfmon: monetary values written with its currency symbols,
// monetary radix, grouping and sign conventions.
//
// Every writer stays inside the room it is given: the field width, the precisions and the
// locale's fraction digits never reach past it (VX_E2BIG instead). Failures leave a VxError
// code in the locale.
#pragma once

#include <stdarg.h>
#include <stdint.h>

struct VxLocale;

// Part codes of a layout (ended by 0).
enum { VX_MONEY_OPEN = 1, VX_MONEY_SYMBOL = 2, VX_MONEY_VALUE = 3, VX_MONEY_SIGN = 4,
       VX_MONEY_SPACE = 5, VX_MONEY_CLOSE = 6 };

// The layout (up to six parts and a 0) of cs_precedes, sign_posn and sep_by_space; 0, or -1
// for a combination outside the table.
int vx_money_layout(int *layout, int cs_precedes, int sign_posn, int sep_by_space);

// Bytes written before the terminator, or -1 (VX_E2BIG, VX_EMONLETTER).
int vx_strfmon(VxLocale *l, char *buffer, int size, const char *format, ...);
// Characters written, or -1.
int vx_wcsfmon(VxLocale *l, uint32_t *buffer, int room, const uint32_t *format, ...);
int vx_wcsfmon_core(VxLocale *l, uint32_t *buffer, int room, const uint32_t *format,
                    va_list args);

// Reads a value by format into the next double pointer per directive: the position after
// what was read, or NULL (VX_ECONV when the text matches neither layout). A directive takes
// the writer's flags and two of its own: "'" reads the value grouped by the monetary grouping
// list (a value whose separators stand elsewhere matches no layout; one without separators
// is read), and "-" or "0" keep white space before the amount from being skipped. A width
// is the most characters of text the amount may take.
const char *vx_smscan(VxLocale *l, const char *text, const char *format, ...);
const uint32_t *vx_swmscan(VxLocale *l, const uint32_t *text, const uint32_t *format, ...);
const uint32_t *vx_swmscan_core(VxLocale *l, const uint32_t *text, const uint32_t *format,
                                va_list args);
