// aiostream: buffered streams over AIO files (see aio_api.h).
#include <errno.h>
#include <limits.h>
#include <stdio.h>

#include "belib/aio_api.h"
#include "belib/aioaccess.h"
#include "belib/aiomem.h"
#include "belib/aioq.h"
#include "belib/mtrecords.h"
#include "oslib/nt_api.h"
#include "servermem/mtshpool.h"



namespace {

// Offers stdio-like open, read, write and print calls on top of sequential AIO operations on one
// gfd. Counted reads and writes pass through transfer and text through aio_stream_puts, each
// issuing one aio_call_one in the class that the caller or wrapper names. The buffer is used only
// as formatting space by aio_stream_vprintf; it holds no pending data between calls, so closing
// has nothing to flush. The error and eof words stay set until aio_stream_clearerr.
const int kStreamMode = 0666, kArea = 512, kBufferMemId = 57;

aio_stream *open_stream(const char *path, const char *mode, int buffer_size, const aio_identity *id) {
  int flags = aio_open_flags(mode);
  int gfd = id ? aio_file_open_checked(path, flags, kStreamMode, 1, id) : aio_file_open(path, flags, kStreamMode, 1, nullptr);
  if (gfd < 0) return nullptr;
  aio_stream *s = (aio_stream *)aio_alloc(sizeof(aio_stream));
  if (s && buffer_size > 0) {
    s->pool = mt_shm_create_pool("aio_fpf", 2, 0);
    s->buffer = s->pool ? (char *)mt_shm_malloc((pool_t *)s->pool, (uint32_t)buffer_size, kBufferMemId) : nullptr;
    if (!s->buffer) {
      if (s->pool) mt_shm_free_pool((pool_t *)s->pool);
      aio_free(s);
      s = nullptr;
    }
    if (s) s->size = buffer_size;
  }
  // The gfd is already open here, so it must be closed when no stream can carry it. errno is set
  // after the close, which could otherwise overwrite it.
  if (!s) {
    aio_file_close(gfd);
    errno = ENOMEM;
    return nullptr;
  }
  s->gfd = gfd;
  return s;
}

// Sequential transfer of size x count bytes: items, with the stream's words set.
int transfer(int cls, int code, void *buffer, int size, int count, aio_stream *s) {
  if (!s) return 0;
  if (size <= 0 || count <= 0) return 0;
  // Dividing avoids the overflow that size * count could cause: with size 4096 the limit is 524287
  // items, and 524288 would already need 2^31 bytes.
  if (count > INT_MAX / size) {
    s->error = -1;
    errno = EINVAL;
    return 0;
  }
  int want = size * count;
  int got = aio_call_one(cls, code, s->gfd, (intptr_t)buffer, want, 0, 0);
  if (got < 0) {
    s->error = got;
    return 0;
  }
  // Only a short read marks the end of file. Reading 5 items of 100 bytes and getting 250 sets eof
  // and returns 2; the last 50 bytes are in the buffer but not counted.
  if (got < want && code == AIOOP_READ_SEQ) s->eof = -1;
  return got / size;
}

}  // namespace

aio_stream *aio_stream_open(const char *path, const char *mode, int buffer_size) {
  return open_stream(path, mode, buffer_size, nullptr);
}

aio_stream *aio_stream_open_checked(const char *path, const char *mode, int buffer_size, const aio_identity *id) {
  if (!id) {
    errno = EACCES;
    return nullptr;
  }
  return open_stream(path, mode, buffer_size, id);
}

int aio_stream_close(aio_stream *s) {
  if (!s) {
    errno = EINVAL;
    return -1;
  }
  // Saved first, because the record is freed before the file is closed.
  int gfd = s->gfd;
  if (s->pool) mt_shm_free_pool((pool_t *)s->pool);
  aio_free(s);
  return aio_file_close(gfd);
}

int aio_stream_puts(int cls, aio_stream *s, const char *text) {
  int n = 0;
  while (text[n]) ++n;
  int rc = aio_call_one(cls, AIOOP_WRITE_SEQ, s->gfd, (intptr_t)text, n, 0, 0);
  if (rc < 0) {
    s->error = rc;
    return -1;
  }
  return rc;
}

int aio_stream_vprintf(aio_stream *s, const char *format, va_list args) {
  char area[kArea];
  char *out = s->buffer ? s->buffer : area;
  int size = s->buffer ? s->size : kArea;
  // Longer text is cut to size - 1 characters, which is 511 with the stack area. The line ends are
  // then converted in place, within the same size.
  vsnprintf(out, (size_t)size, format, args);
  nt_lf_to_crlf(out, size);
  return aio_stream_puts(MT_CLASS_AIO, s, out);
}

int aio_stream_printf(aio_stream *s, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int rc = aio_stream_vprintf(s, format, args);
  va_end(args);
  return rc;
}

int aio_stream_printf_adt(aio_stream *s, const char *format, ...) {
  char area[kArea];
  va_list args;
  va_start(args, format);
  // Unlike aio_stream_vprintf, this formats on the stack even when the stream has a buffer, and
  // leaves line feeds as they are.
  vsnprintf(area, sizeof area, format, args);
  va_end(args);
  return aio_stream_puts(MT_CLASS_ADT, s, area);
}

int aio_stream_read(int cls, void *buffer, int size, int count, aio_stream *s) {
  return transfer(cls, AIOOP_READ_SEQ, buffer, size, count, s);
}
int aio_stream_read_adt(void *buffer, int size, int count, aio_stream *s) {
  return transfer(MT_CLASS_ADT, AIOOP_READ_SEQ, buffer, size, count, s);
}
int aio_stream_read_aio(void *buffer, int size, int count, aio_stream *s) {
  return transfer(MT_CLASS_AIO, AIOOP_READ_SEQ, buffer, size, count, s);
}
int aio_stream_write(const void *buffer, int size, int count, aio_stream *s) {
  return transfer(MT_CLASS_AIO, AIOOP_WRITE_SEQ, (void *)buffer, size, count, s);
}
int aio_stream_write_adt(const void *buffer, int size, int count, aio_stream *s) {
  return transfer(MT_CLASS_ADT, AIOOP_WRITE_SEQ, (void *)buffer, size, count, s);
}
long aio_stream_seek(aio_stream *s, long offset, int whence) { return aio_file_seek(s->gfd, offset, whence); }
int aio_stream_error(aio_stream *s) { return s->error; }
int aio_stream_eof(aio_stream *s) { return s->eof; }
void aio_stream_clearerr(aio_stream *s) { s->error = s->eof = 0; }
