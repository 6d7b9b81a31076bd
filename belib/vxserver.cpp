// vxserver: the locale library's host services inside the server (see vxserver.h).
#include "belib/vxserver.h"

#include <string.h>
#include <time.h>

#include "belib/aio_api.h"
#include "belib/aioexec.h"
#include "oslib/env.h"
#include "oslib/nt_filio.h"
#include "servermem/mtshpool.h"
#include "vox/vx_hooks.h"

namespace {

pool_t *g_pool;
thread_local int t_errno;

VxsStream *as_stream(void *s) { return (VxsStream *)s; }

}  // namespace

void vxs_set_pool(pool_t *pool) { g_pool = pool; }

int *__stdcall vxs_errno(void *) { return &t_errno; }

char *__stdcall vxs_getenv(const char *name) { return (char *)env_get(name); }

void *__stdcall vxs_malloc(size_t size) {
  // The bound keeps the cast to uint32_t from cutting a larger size_t down to a small request.
  if (!g_pool || size > 0xFFFFFFF0u) return nullptr;
  return mt_shm_malloc(g_pool, (uint32_t)size, VXS_MEMORY_ID);
}

void __stdcall vxs_free(void *block) {
  // A block goes back to whichever pool is set now, so the pool must not change while blocks or
  // streams are still held.
  if (block && g_pool) mt_shm_free(g_pool, block);
}

void *__stdcall vxs_fopen(const char *path, const char *mode) {
  if (!path || !mode) return nullptr;
  VxsStream *s = (VxsStream *)vxs_malloc(sizeof(VxsStream));
  if (!s) return nullptr;
  // Zeroing leaves buffer null and uses_stream 0, so the error paths and vxs_fclose can free the
  // buffer unconditionally.
  memset(s, 0, sizeof *s);
  // The comparison is exact: "rb" also takes the runtime stream, on which vxs_fgetc, vxs_fgets and
  // vxs_ungetc report failure.
  if (strcmp(mode, "r") != 0) {
    s->stream = aio_stream_open(path, mode, 0);
    if (!s->stream) {
      vxs_free(s);
      return nullptr;
    }
    s->uses_stream = 1;
    return s;
  }
  int gfd = aio_file_open(path, NT_O_RDONLY, 0, 1, nullptr);
  if (gfd < 0) {
    vxs_free(s);
    return nullptr;
  }
  aio_file_info info;
  bool ok = aio_file_stat(gfd, &info) == 0;
  // An empty file needs no buffer: size stays 0 and the first read is already at the end. A short
  // read counts as failure.
  if (ok && info.size) {
    s->buffer = (char *)vxs_malloc(info.size);
    ok = s->buffer && aio_file_read(gfd, s->buffer, (int)info.size) == (int)info.size;
  }
  aio_file_close(gfd);
  if (!ok) {
    vxs_free(s->buffer);
    vxs_free(s);
    return nullptr;
  }
  s->size = info.size;
  return s;
}

int __stdcall vxs_fclose(void *stream) {
  VxsStream *s = as_stream(stream);
  if (!s) return -1;
  int r = s->uses_stream ? aio_stream_close(s->stream) : 0;
  vxs_free(s->buffer);
  vxs_free(s);
  return r;
}

int __stdcall vxs_fgetc(void *stream) {
  VxsStream *s = as_stream(stream);
  if (!s || s->uses_stream || s->cursor >= s->size) return -1;
  // The cast keeps byte 0xFF as 255, distinct from the -1 that means end or failure.
  return (unsigned char)s->buffer[s->cursor++];
}

int __stdcall vxs_getc(void *stream) { return vxs_fgetc(stream); }

int __stdcall vxs_ungetc(int byte, void *stream) {
  VxsStream *s = as_stream(stream);
  // Refusing negative values makes pushing back an end-of-file result harmless.
  if (!s || s->uses_stream || s->cursor == 0 || byte < 0) return -1;
  // This overwrites the copy in memory, not the file.
  s->buffer[--s->cursor] = (char)byte;
  return byte & 0xFF;
}

char *__stdcall vxs_fgets(char *buffer, int size, void *stream) {
  VxsStream *s = as_stream(stream);
  if (!s || s->uses_stream || s->eof || size <= 0 || s->cursor >= s->size) return nullptr;
  int n = 0;
  // One place is kept for the terminator. With "ab\ncd" and size 80, the calls give "ab\n", then
  // "cd" with eof set, then null.
  while (n < size - 1) {
    if (s->cursor >= s->size) {
      s->eof = 1;
      break;
    }
    char c = s->buffer[s->cursor++];
    buffer[n++] = c;
    if (c == '\n') break;
  }
  buffer[n] = '\0';
  return buffer;
}

int __stdcall vxs_fwrite(const void *data, size_t size, size_t count, void *stream) {
  VxsStream *s = as_stream(stream);
  // Memory streams are read-only, so nothing is written.
  if (!s || !s->uses_stream) return 0;
  return aio_stream_write(data, (int)size, (int)count, s->stream);
}

int __stdcall vxs_feof(void *stream) {
  VxsStream *s = as_stream(stream);
  if (!s) return 0;
  return s->uses_stream ? aio_stream_eof(s->stream) : s->eof;
}

int __stdcall vxs_ferror(void *stream) {
  VxsStream *s = as_stream(stream);
  if (!s) return 0;
  return s->uses_stream ? aio_stream_error(s->stream) : s->error;
}

int __stdcall vxs_currdate(void *date) { return vx_ext_currdate(date); }

int __stdcall vxs_currtime(void *out) {
  time_t now = time(nullptr);
  struct tm *t = localtime(&now);
  VxTimeRecord *r = (VxTimeRecord *)out;
  // Cleared before the check, so a failed conversion leaves zeros in the record.
  memset(r, 0, sizeof *r);
  if (!t) return -1;
  r->sec = t->tm_sec, r->min = t->tm_min, r->hour = t->tm_hour, r->mday = t->tm_mday;
  // Values stay in struct tm form: March 2024 is mon 2, year 124.
  r->mon = t->tm_mon, r->year = t->tm_year, r->wday = t->tm_wday, r->yday = t->tm_yday;
  r->isdst = t->tm_isdst;
  return 0;
}
