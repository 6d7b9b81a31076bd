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
  VX_EBADFILE = 11,  // bad header, bad line, missing section, a count or index out of range
  VX_EMIXED = 12,    // categories with different code sets
  VX_E2BIG = 14,     // output too small
  VX_ENOREG = 15,    // registry file not found
  VX_ENOTLOADED = 18,
  VX_ENOTEMPTY = 19,
  VX_EDEPTH = 21,    // more bytes per character than the reader allows
  VX_EERA = 49,
  VX_ECALENDAR = 50, // unknown calendar
  VX_EVERSION = 51,  // wrong compiler version
  VX_ECATEGORY = 55, // a category failed to load
  VX_ELENGTHS = 56   // one length given and the other -1
};

// A stream opened through the host's fopen hook.
typedef void VxStream;

// The object's error word (its first int); objects may be NULL (nothing is stored).
void vx_set_error(void *object, int code);
int vx_get_error(const void *object);
