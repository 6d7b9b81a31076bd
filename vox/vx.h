// vx: what every module of the locale library shares: the error codes kept in the first int of
// the object concerned, the stream type of the host hooks and the helpers that store an error.
//
// The library owns no files of its own: every stream is one the host's fopen hook returned and
// is read and closed through the hooks (vx_hooks.h).
#pragma once

#include <stddef.h>
#include <stdint.h>

// Error codes of the locale library (`VxError`), stored in the first int of a locale, a
// converter or a bare error word.
enum VxError {
  VX_OK = 0,
  VX_EILSEQ = 1,     // a byte sequence that is no character
  VX_ENULL = 2,      // a null argument
  VX_ENOMEM = 3,     // memory
  VX_ENEGATIVE = 4,  // a negative count
  VX_EBEFORE = 5,    // a position not after the start
  VX_EINVAL = 7,     // unknown name, bad syntax, a character cut off by a bound
  VX_ENOFILE = 8,    // object file not found
  VX_EBADCAT = 9,    // bad category or text too long
  VX_EBADLENGTH = 9, // a negative length other than -1
  VX_EBADFILE = 11,  // bad header, bad line, missing section, a count or index out of range
  VX_EMIXED = 12,    // categories with different code sets
  VX_E2BIG = 14,     // output too small
  VX_ENOREG = 15,    // registry file not found
  VX_ENOTLOADED = 18,
  VX_ENOTEMPTY = 19,
  VX_EDEPTH = 21,    // more bytes per character than the reader allows
  VX_EERASPEC = 49,  // an era string that does not parse
  VX_ECALENDAR = 50, // unknown calendar
  VX_EVERSION = 51,  // wrong compiler version
  VX_ECATEGORY = 55, // a category failed to load
  VX_ELENGTHS = 56,  // one length given and the other -1
  // Codes of the text services (time, numbers, money); some share a number with the above.
  VX_ERANGE = 9,     // a value out of range, no era holding a date, a base out of range
  VX_EFORMATEND = 15,  // a null format, or one that ends inside a directive
  VX_EEOF = 16,      // end of file
  VX_ESTREAM = 13,   // stream error or short write
  VX_EREAD = 17,     // a read that failed without end of file or error
  VX_EMONLETTER = 20,  // unknown monetary conversion letter
  VX_ECONV = 22,     // unknown conversion letter or modifier, text that does not match
  VX_EFRACTION = 23, VX_ESECOND = 24, VX_EMINUTE = 25, VX_EHOUR = 26, VX_EDAY = 27,
  VX_EWEEKDAY = 28, VX_EYDAY = 29, VX_EMONTH = 30, VX_EYEAR = 31,
  VX_EEMPTY = 6,     // an empty number text
  VX_EFRACDIGITS = 33,  // fraction digits missing or fewer than the precision
  VX_ENOSECOND = 34, VX_ENOMINUTE = 35, VX_ENOHOUR = 36, VX_ENODAY = 37, VX_ENOWEEKDAY = 38,
  VX_ENOMONTH = 40, VX_ENOYEAR = 41,  // 41 also: the year of %Y does not fit
  VX_ENOERANAME = 42,
  VX_EPRECISION = 45,
  VX_ENOMATCH = 46,  // text does not match the format
  VX_ENOPOINT = 47,  // a fraction without its point
  VX_ENOMONNAME = 48
};

// A stream opened through the host's fopen hook.
typedef void VxStream;

// The object's error word (its first int); objects may be NULL (nothing is stored).
void vx_set_error(void *object, int code);
int vx_get_error(const void *object);
