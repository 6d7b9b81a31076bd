// vx_stream: whole characters of the locale's code set read from and written to the host's
// streams, every byte through the host hooks (vx_ext_fgetc, vx_ext_fwrite, vx_ext_feof,
// vx_ext_ferror), so a stream is whatever handle those hooks accept.
#pragma once

#include <stdint.h>

#include "vox/vx.h"

struct VxLocale;

typedef int (*VxByteReader)(void *arg);               // next byte, or -1
typedef int (*VxByteWriter)(int byte, void *arg);     // -1 on failure

// One character into buffer (4 bytes): 0 with its length, or -1 with VX_EEOF (the reader
// failed at the first byte), VX_EINVAL (inside the character) or VX_EILSEQ.
int vx_get_mbchar(VxLocale *l, char *buffer, VxByteReader reader, void *arg, int *length);
// Writes the character at position (the terminator writes nothing); 0 with *count bytes, or -1.
int vx_put_mbchar(VxLocale *l, const char *position, int bound, VxByteWriter writer, void *arg,
                  int *count);
// The same, but the terminator is a character of the minimum length and its bytes are written.
int vx_putn_mbchar(VxLocale *l, const char *position, int bound, VxByteWriter writer, void *arg,
                   int *count);
int vx_stream_getc(VxStream *stream);
int vx_stream_putc(int byte, void *stream);
int vx_fgetmbc(VxLocale *l, char *buffer, VxStream *stream);
long vx_fgetwc(VxLocale *l, VxStream *stream);
// One line with its newline and a terminator. A last line without a newline is returned as it
// is; the call after it fails with VX_EEOF. NULL with VX_E2BIG when the line does not fit.
char *vx_fgets(VxLocale *l, char *buffer, int size, VxStream *stream);
// The same in wide characters (size in values): the line with its 10 and a 0.
uint32_t *vx_fgetws(VxLocale *l, uint32_t *buffer, int size, VxStream *stream);
// 0, or -1 at the first value vx_fputwc cannot write.
int vx_fputws(VxLocale *l, const uint32_t *s, VxStream *stream);
const char *vx_fputmbc(VxLocale *l, const char *position, VxStream *stream);
long vx_fputwc(VxLocale *l, uint32_t code, VxStream *stream);
int vx_fputs(VxLocale *l, const char *s, VxStream *stream);
int vx_is_newline(const char *bytes, int min_length, int length);
