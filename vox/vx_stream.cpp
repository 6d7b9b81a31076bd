// vx_stream: character streams through the host hooks.
#include "vox/vx_stream.h"

#include <string.h>

#include "vox/vx_char.h"
#include "vox/vx_hooks.h"
#include "vox/vx_locale.h"

namespace {

int hook_reader(void *stream) { return vx_ext_fgetc(stream); }

}  // namespace

// Asks vx_mbcharlen after each byte and stops at the first complete character, so no byte of the
// next one is consumed and nothing has to be pushed back. On failure *length still tells how many
// bytes were taken, which callers use to tell a clean end from a cut character.
int vx_get_mbchar(VxLocale *l, char *buffer, VxByteReader reader, void *arg, int *length) {
  *length = 0;
  int max = vx_mb_max(l);
  // Caps the loop at 4 bytes, the size of the buffers that vx_fgetwc and vx_fgets pass in.
  if (max < 1 || max > 4) max = 4;
  for (int n = 0; n < max;) {
    int b = reader(arg);
    // Input ending before a first byte gives VX_EEOF; ending after one byte of a two-byte
    // character gives VX_EINVAL.
    if (b < 0) return vx_set_error(l, n == 0 ? VX_EEOF : VX_EINVAL), -1;
    buffer[n++] = (char)b;
    *length = n;
    // A prefix that is merely incomplete is expected here, so the error it raises is undone before
    // the next byte is read.
    int saved = l->error;
    int k = vx_mbcharlen(l, buffer, n);
    if (k > 0) return 0;
    if (l->error == VX_EILSEQ) return -1;
    l->error = saved;  // cut: read on
  }
  return vx_set_error(l, VX_EILSEQ), -1;
}

namespace {

// Writes the k bytes of the character at position; 0, or -1 with VX_ESTREAM.
int put_bytes(VxLocale *l, const char *position, int k, VxByteWriter writer, void *arg,
              int *count) {
  for (int i = 0; i < k; ++i) {
    // On failure *count keeps the number of bytes already written.
    if (writer((unsigned char)position[i], arg) < 0) return vx_set_error(l, VX_ESTREAM), -1;
    ++*count;
  }
  return 0;
}

}  // namespace

int vx_put_mbchar(VxLocale *l, const char *position, int bound, VxByteWriter writer, void *arg,
                  int *count) {
  *count = 0;
  // A negative bound means the locale's longest character, so the caller must have that many
  // readable bytes at position.
  int k = vx_mblen(l, position, bound < 0 ? vx_mb_max(l) : bound);
  if (k < 0) return -1;
  return put_bytes(l, position, k, writer, arg, count);
}

int vx_putn_mbchar(VxLocale *l, const char *position, int bound, VxByteWriter writer, void *arg,
                   int *count) {
  *count = 0;
  int k = vx_mbcharlen(l, position, bound < 0 ? vx_mb_max(l) : bound);
  if (k < 0) return -1;
  return put_bytes(l, position, k, writer, arg, count);
}

int vx_stream_getc(VxStream *stream) { return vx_ext_fgetc(stream); }

int vx_stream_putc(int byte, void *stream) {
  char c = (char)byte;
  return vx_ext_fwrite(&c, 1, 1, stream) == 1 ? 0 : -1;
}

int vx_fgetmbc(VxLocale *l, char *buffer, VxStream *stream) {
  int length;
  if (vx_get_mbchar(l, buffer, hook_reader, stream, &length) == 0) return length;
  if (length == 0) vx_set_error(l, vx_ext_ferror(stream) ? VX_ESTREAM : VX_EEOF);
  return -1;
}

long vx_fgetwc(VxLocale *l, VxStream *stream) {
  char buf[4];
  int length;
  if (vx_get_mbchar(l, buf, hook_reader, stream, &length) != 0) {
    if (l->error == VX_EILSEQ) return -1;
    bool eof = vx_ext_feof(stream), err = vx_ext_ferror(stream);
    // A stream error outranks end of file, and end of file counts as clean only when no byte was
    // taken. With neither flag set, the failure is VX_EREAD.
    int code = err ? VX_ESTREAM : eof ? (length == 0 ? VX_EEOF : VX_EINVAL) : VX_EREAD;
    return vx_set_error(l, code), -1;
  }
  uint32_t c;
  if (vx_mbtowc(l, &c, buf, length) < 0) return -1;
  return (long)c;
}

int vx_is_newline(const char *bytes, int min_length, int length) {
  // Only the shortest form counts, high byte first: with min_length 2, 00 0A is a newline and 0A
  // 00 is not.
  if (length != min_length || length < 1 || length > 4) return 0;
  for (int i = 0; i < length - 1; ++i)
    if (bytes[i]) return 0;
  return bytes[length - 1] == '\n';
}

// size is in bytes and must also cover a terminator of min bytes: with min 1, "abc\n" needs 5. On
// VX_E2BIG the characters read are gone from the stream and buffer is left unterminated.
char *vx_fgets(VxLocale *l, char *buffer, int size, VxStream *stream) {
  if (!buffer || !stream) return vx_set_error(l, VX_ENULL), nullptr;
  int n = 0, min = vx_mb_min(l);
  for (;;) {
    char c[4];
    int length = vx_fgetmbc(l, c, stream);
    if (length < 0) {
      // A last line without a newline is still a line; end of file is told by the next call.
      if (n > 0 && l->error == VX_EEOF) break;
      return nullptr;
    }
    if (n + length > size) return vx_set_error(l, VX_E2BIG), nullptr;
    memcpy(buffer + n, c, (size_t)length);
    n += length;
    if (vx_is_newline(c, min, length)) break;
  }
  if (n + min > size) return vx_set_error(l, VX_E2BIG), nullptr;
  vx_put_nul(l, buffer + n);
  return buffer;
}

const char *vx_fputmbc(VxLocale *l, const char *position, VxStream *stream) {
  int count;
  if (vx_put_mbchar(l, position, 4, vx_stream_putc, stream, &count) != 0) return nullptr;
  return position;
}

long vx_fputwc(VxLocale *l, uint32_t code, VxStream *stream) {
  char buf[8];
  // Zeroed because vx_fputmbc may examine 4 bytes, more than the character may fill.
  memset(buf, 0, sizeof buf);
  if (vx_wctomb(l, buf, code) < 0) return vx_set_error(l, VX_EILSEQ), -1;
  return vx_fputmbc(l, buf, stream) ? (long)code : -1;
}

int vx_fputs(VxLocale *l, const char *s, VxStream *stream) {
  int size = vx_mbssize(l, s);
  if (size <= 0) return -1;
  // The terminator is measured but not written; an empty string writes nothing and succeeds.
  int n = size - vx_mb_min(l);
  if (n > 0 && vx_ext_fwrite(s, 1, (size_t)n, stream) != n) return vx_set_error(l, VX_ESTREAM), -1;
  return 0;
}

// size counts elements, the closing 0 included, so "ab\n" needs 4.
uint32_t *vx_fgetws(VxLocale *l, uint32_t *buffer, int size, VxStream *stream) {
  if (!buffer || !stream) return vx_set_error(l, VX_ENULL), nullptr;
  int n = 0;
  for (;;) {
    long c = vx_fgetwc(l, stream);
    if (c < 0) {
      if (n > 0 && l->error == VX_EEOF) break;
      return nullptr;
    }
    if (n + 1 > size) return vx_set_error(l, VX_E2BIG), nullptr;
    buffer[n++] = (uint32_t)c;
    if (c == 10) break;
  }
  if (n + 1 > size) return vx_set_error(l, VX_E2BIG), nullptr;
  buffer[n] = 0;
  return buffer;
}

// Stops at the first failure; characters before it have already been written.
int vx_fputws(VxLocale *l, const uint32_t *s, VxStream *stream) {
  if (!s) return vx_set_error(l, VX_ENULL), -1;
  for (; *s; ++s)
    if (vx_fputwc(l, *s, stream) < 0) return -1;
  return 0;
}
