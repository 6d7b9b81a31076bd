// vx_number: locale-aware numbers: the directive parser and the integer writer and reader that
// the printf, scanf, date and money engines share, and grouping by the locale's grouping list.
//
// Everything works on wide characters and writes only inside the room its caller gives; a
// failure leaves a VxError code in the locale's error word.
#pragma once

#include <stdarg.h>
#include <stdint.h>

struct VxLocale;
struct VxGrouping;

// Directive flags.
enum {
  VX_FLAG_GROUP = 1,   // '
  VX_FLAG_LEFT = 2,    // -
  VX_FLAG_PLUS = 4,    // +
  VX_FLAG_SPACE = 8,   // ' '
  VX_FLAG_ZERO = 16,   // 0
  VX_FLAG_ALT = 256,   // #
  VX_FLAG_UPPER = 512  // upper-case digits (X)
};
enum { VX_JUSTIFY_RIGHT = 0, VX_JUSTIFY_LEFT = 1 };

// What a directive's flags, width and precision parse to.
struct VxDirective {
  int justify;    // VX_JUSTIFY_*
  uint32_t pad;   // ' ' or '0'
  int width;      // -1 when not given
  int precision;  // -1 when not given
  int flags;
  int position;   // n of "n$", 0 when not given
  int star_width, star_precision;  // 1 when given as "*"
};

// Parses "n$", flags, width and precision at *p (just after the '%'), moving *p to what
// follows. A "*" takes its value from *args when args is given (else it only marks the star).
// 0, or -1 with VX_EPRECISION for a '.' followed by neither a digit, a letter nor '*'.
int vx_parse_directive(VxLocale *l, const uint32_t **p, VxDirective *d, va_list *args);

// Writes the digits of value in base (2..36) at out[*written], moving *written, within room
// values: the precision is the least number of digits, '#' gives octal a leading 0 and
// hexadecimal 0x or 0X, the group flag inserts the thousands separator, a negative value gets
// the negative sign string and a positive one the positive sign string with '+' (a space with
// ' '), and the width is filled as the directive says. 0, or -1 with VX_E2BIG (nothing
// written) or VX_ERANGE (base).
int vx_fmt_integer(VxLocale *l, unsigned long long value, int negative, int base, int *written,
                   int room, uint32_t *out, const VxDirective *d);

// The sign a number writes into out (at most VX_SIGN_MAX values): the negative sign string for
// a negative value, else the positive one with '+' or a space with ' '; the count.
enum { VX_SIGN_MAX = 16 };
int vx_put_sign(VxLocale *l, int negative, int flags, uint32_t *out);

// Copies text (count values) at out[*written] and pads it to width columns as the directive
// says (the width in display columns); 0, or -1 with VX_E2BIG.
int vx_fmt_padded(VxLocale *l, const uint32_t *text, int count, int *written, int room,
                  uint32_t *out, const VxDirective *d);

// Inserts separators into count digits by a grouping list into out (room values, a 0 stored
// after them); the length, or -1 when it does not fit.
int vx_group_insert_w(const VxGrouping *g, const uint32_t *separator, const uint32_t *digits,
                      int count, uint32_t *out, int room);

// Reads an unsigned decimal (or base) number at *p: at most width characters (-1 unlimited),
// at least min_digits digits. 0 with the value, or -1 (no digits / too few).
int vx_scan_digits(const uint32_t **p, int base, int width, int min_digits,
                   unsigned long *value, int *digits);

// The multibyte form of wide into buffer (size bytes), converted apart and copied only when
// the text and its terminator fit: the bytes before the terminator, or -1 (VX_E2BIG,
// VX_EILSEQ, VX_ENOMEM).
int vx_wide_to_buffer(VxLocale *l, char *buffer, int size, const uint32_t *wide);

// A wide writer (printf or strfmon engine): writes into room values by the format.
typedef int (*VxWideWriter)(VxLocale *l, uint32_t *out, int room, const uint32_t *format,
                            va_list ap);
// The multibyte form of a wide writer: the format widened, the text written into a wide block
// of wide_room values and converted into buffer by vx_wide_to_buffer. The bytes before the
// terminator, or -1 (VX_EFORMATEND without a format, VX_E2BIG without room, VX_ENOMEM).
int vx_write_through_wide(VxLocale *l, char *buffer, int size, const char *format, int wide_room,
                          VxWideWriter write, va_list ap);

// The locale's numeric sign strings as wide texts (the C ones when the locale has none).
const uint32_t *vx_sign_string(VxLocale *l, int negative);
int vx_wlen(const uint32_t *w);
