// strpool: the string pool, a chain of zeroed chunks from which texts are carved and which is
// freed only as a whole.
//
// A chunk is {next chunk, 16-bit free bytes, data}: 1,020 bytes with 1,012 data bytes; the
// first chunk also holds the pool header (12 bytes), leaving 1,000. A request of 500 bytes or
// more that fits no chunk gets a chunk of exactly request + 8 bytes. The chain is kept in
// descending order of free bytes. The pool handle is the address of the header inside the
// first chunk. Each thread has one current pool (where strpool_alloc allocates); pools have no
// lock and belong to one thread.
#pragma once

#include <stdint.h>

struct StringPoolChunk {
  StringPoolChunk *next;
  int16_t free_bytes;
  uint16_t pad;
};
static_assert(sizeof(StringPoolChunk) == 8, "chunk header is 8 bytes");

struct StringPool {
  StringPoolChunk *first;  // first chunk of the chain (the roomiest)
  int32_t parameter;
  int16_t parameter16;
  int16_t pad;
};
static_assert(sizeof(StringPool) == 12, "pool header is 12 bytes");

enum { STRPOOL_CHUNK_SIZE = 1020, STRPOOL_BIG_REQUEST = 500 };

// A new pool (one chunk), or NULL without memory.
StringPool *strpool_new(int parameter, int parameter16);
StringPool *strpool_new_default(void);
// A zeroed block of size bytes (rounded up to a multiple of 4) from pool / from the thread's
// current pool; NULL without a pool or memory. Blocks live until the pool is freed.
void *strpool_alloc_from(StringPool *pool, int size);
void *strpool_alloc(int size);
// Frees every chunk of the pool (NULL: nothing).
void strpool_free(StringPool *pool);
// 0 when every free byte of every chunk is zero, 1 when one is not, 3 for a negative free
// count, 2 for a NULL pool.
int strpool_check(const StringPool *pool);

// The calling thread's current pool (NULL at first) and its change; set returns the previous.
StringPool *strpool_current(void);
StringPool *strpool_set_current(StringPool *pool);
