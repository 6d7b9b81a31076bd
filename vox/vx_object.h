// vx_object: finding and reading the locale library's object files (locale objects, conversion
// objects, the code-set registry).
//
// Every open is read-only and logged ("Opened: %s" / "Could not open: %s"). The readers read
// through the host hooks; white space and digits are classified as the standard library does,
// and end of file reads as -1 and stops every loop.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "vox/vx.h"

// The object kinds and their versions: locale objects in vox\lc11, conversion objects in
// vox\cv9, the registry in vox\cm3.
#define VX_KIND_LOCALE "lc"
#define VX_VERSION_LOCALE "11"
#define VX_KIND_CONVERTER "cv"
#define VX_VERSION_CONVERTER "9"
#define VX_KIND_REGISTRY "cm"
#define VX_VERSION_REGISTRY "3"

// Byte that stands for the directory separator in a marked full path (directory + 0xFF + name).
enum { VX_DIR_MARK = 0xFF };

// Longest path tried: a candidate that would not fit is skipped (logged as not opened).
enum { VX_PATH_MAX = 1023 };

// Finds and opens name: a marked path; a name starting with "\", "/" or a drive ("c:\") as it
// stands; else each non-empty ";"-entry of VX_PATH (entry\name) and nothing else; else
// CORVALISDIR (or "c:\corvalis\") \vox\<kind><version>\name, then \vox\<kind>\name. The host's
// fopen is used, or with crt set the standard library's own. NULL with VX_ENOFILE in object
// (when given) when nothing opens.
VxStream *vx_search_object(const char *name, void *object, const char *kind,
                           const char *version, int crt);
VxStream *vx_open_object(void *object, const char *name, const char *kind, const char *version);
VxStream *vx_open_object_crt(void *object, const char *name, const char *kind,
                             const char *version);
// Opens a marked full path (each 0xFF byte read as "\"); NULL with VX_ENOFILE.
VxStream *vx_open_marked_path(void *object, const char *name);

// Readers.
void vx_skip_space(VxStream *stream);
// A sign or digit and up to 39 more digits (further digits read and dropped), converted with
// clamping to the int range; 0 when no number stands there.
int vx_read_int(VxStream *stream);
double vx_read_double(VxStream *stream);
// Up to size - 1 characters until white space (pushed back); terminated. The count read.
int vx_read_word(char *buffer, int size, VxStream *stream);
// n hexadecimal digits (at most 8), most significant first; any other character adds its own
// code in place of a digit value.
uint32_t vx_read_hex(VxStream *stream, int n);
int vx_read_hex_byte(VxStream *stream);
int vx_read_hex_digit(VxStream *stream);
// n hexadecimal digits after optional white space into *value; -1 (nothing consumed beyond
// the bad character) when one of them is not a hexadecimal digit or the file ends.
int vx_read_hex_strict(VxStream *stream, int n, uint32_t *value);
// The rest of the current line (up to size - 1 bytes, line end dropped); -1 at end of file.
int vx_read_line(char *buffer, int size, VxStream *stream);

// Numeric helpers.
int vx_ndigits(long value, int base);
int vx_undigits(unsigned long value, int base);
double vx_dpow(double x, int n);
long vx_ipow(long x, int n);

// Counted big-endian byte strings: {length, bytes...}.
void vx_bytes_add(uint8_t *bytes, int delta);
int vx_bytes_equal(const uint8_t *a, const uint8_t *b);
uint32_t vx_bytes_value(const uint8_t *bytes);
// Copies the text at *cursor up to delim into a new hook block (*out) and moves the cursor
// past the copied text; 0, or -1 when delim does not occur (or memory is short).
int vx_take_until(const char **cursor, char delim, char **out);

// Writes text through the host's fwrite hook (printf-style; cut at 4,095 characters).
int vx_printf(VxStream *stream, const char *format, ...) __attribute__((format(printf, 2, 3)));

// A number as vx_read_int reads it into *value; -1 (nothing stored) when the next non-blank
// character starts no number (a sign must be followed by a digit) or the file ends.
int vx_read_int_strict(VxStream *stream, int *value);
