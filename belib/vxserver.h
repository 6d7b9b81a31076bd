// vxserver: the locale library's host services for a host that runs inside the server, over
// a started thread runtime: memory from a server-memory pool (memory id 92), locale files read
// whole through the AIO file calls into memory streams, written files as AIO streams.
//
// They have the signatures of the locale library's host hooks (vox/vx_hooks.h) and stand in for
// them in such a host; nothing in keelbox or rastro uses them. The pool is process-wide, set
// once before use (vxs_set_pool) and read without a lock.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct pool_t;
struct aio_stream;

// Memory id of the locale library's blocks.
enum { VXS_MEMORY_ID = 92 };

// A locale file read whole, or a runtime stream for writing.
struct VxsStream {
  char *buffer;      // the file's bytes (pool block), or NULL for a runtime stream
  uint32_t cursor;
  uint32_t size;
  int32_t eof;
  int32_t error;     // always 0
  aio_stream *stream;
  int32_t uses_stream;
};
#if defined(__i386__)
static_assert(sizeof(VxsStream) == 28, "a 28-byte memory stream");
#endif

void vxs_set_pool(pool_t *pool);

extern "C" {
// A per-thread word (the thread's locale status word is not touched); the object is ignored.
int *__stdcall vxs_errno(void *object);
char *__stdcall vxs_getenv(const char *name);
// NULL without a pool.
void *__stdcall vxs_malloc(size_t size);
void __stdcall vxs_free(void *block);
// Mode "r": the whole file in a memory stream; other modes: an AIO stream. NULL on failure
// (nothing left taken).
void *__stdcall vxs_fopen(const char *path, const char *mode);
int __stdcall vxs_fclose(void *stream);
int __stdcall vxs_fgetc(void *stream);
int __stdcall vxs_getc(void *stream);
int __stdcall vxs_ungetc(int byte, void *stream);
char *__stdcall vxs_fgets(char *buffer, int size, void *stream);
int __stdcall vxs_fwrite(const void *data, size_t size, size_t count, void *stream);
int __stdcall vxs_feof(void *stream);
int __stdcall vxs_ferror(void *stream);
int __stdcall vxs_currdate(void *date);
int __stdcall vxs_currtime(void *time);
}
