// aio_api: the file and stream calls of the I/O runtime. Each call builds a one-operation
// request, sends it to a VP class (class aio unless said) and waits. Of them only the
// fopen-mode parser runs without a started runtime; its table lives in the platform layer
// (oslib/os_open_mode.h), which the platform layer's tagged streams read as well.
#pragma once

#include <stdarg.h>
#include <stdint.h>

struct gfile_stats;
struct aio_identity;
struct aio_file_info;

// Open flags for an fopen-style mode text; see oslib/os_open_mode.h.
int aio_open_flags(const char *mode);

// --- files (global file descriptors) ---
// The gfd, or -1 with errno (the open's, 12 without memory, 22 without a running AIO).
int aio_file_open(const char *path, int flags, int mode, int nhandles, gfile_stats *stats);
// The access check first (-1 with errno 13 before anything is sent).
int aio_file_open_checked(const char *path, int flags, int mode, int nhandles, const aio_identity *id);
int aio_file_close(int gfd);
// whence 0 sets the position, 1 adds to it: the new position, or -1 (errno 22 or 9).
long aio_file_seek(int gfd, long offset, int whence);
// Bytes read at the file's position (which moves on), or -1.
int aio_file_read(int gfd, void *buffer, int length);
// Bytes written at `offset`, or -1.
int aio_file_write(int gfd, const void *buffer, int length, long offset);
// Size and times: 0, or -1. The second form goes through class adt.
int aio_file_stat(int gfd, aio_file_info *info);
int aio_file_stat_adt(int gfd, aio_file_info *info);

// --- streams ---
struct aio_stream {
  int gfd;
  int error;          // the failing call's result, 0 when none
  int eof;            // -1 after a short read
  void *pool;         // "aio_fpf", with a buffer only
  char *buffer;       // what printf formats into
  int size;
};
#if defined(__i386__)
static_assert(sizeof(aio_stream) == 24, "an AIO stream is 24 bytes");
#endif

// Opens with the mode's flags (mode 0666, one handle); a buffer size above 0 gives the
// stream its pool and buffer. Null after a failure (errno set).
aio_stream *aio_stream_open(const char *path, const char *mode, int buffer_size);
aio_stream *aio_stream_open_checked(const char *path, const char *mode, int buffer_size, const aio_identity *id);
int aio_stream_close(aio_stream *s);
// The text at the stream's position through a class: bytes, or -1 (the error word set).
int aio_stream_puts(int cls, aio_stream *s, const char *text);
// Formats into the buffer (or 512 bytes without one), cut at its size, with each "\n" as
// "\r\n", then writes it: bytes, or -1.
int aio_stream_printf(aio_stream *s, const char *format, ...) __attribute__((format(printf, 2, 3)));
int aio_stream_vprintf(aio_stream *s, const char *format, va_list args);
// Through class adt, formatted into 512 bytes, without line-end conversion.
int aio_stream_printf_adt(aio_stream *s, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Items read (a short read sets the end-of-file word); 0 after a failure (the error word).
int aio_stream_read(int cls, void *buffer, int size, int count, aio_stream *s);
int aio_stream_read_adt(void *buffer, int size, int count, aio_stream *s);
int aio_stream_read_aio(void *buffer, int size, int count, aio_stream *s);
// Items written; 0 after a failure.
int aio_stream_write(const void *buffer, int size, int count, aio_stream *s);
int aio_stream_write_adt(const void *buffer, int size, int count, aio_stream *s);
long aio_stream_seek(aio_stream *s, long offset, int whence);
int aio_stream_error(aio_stream *s);
int aio_stream_eof(aio_stream *s);
void aio_stream_clearerr(aio_stream *s);
