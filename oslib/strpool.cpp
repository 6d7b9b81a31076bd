// strpool: chunked string pool (see strpool.h). Per-thread state: the current pool.
#include "oslib/strpool.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Blocks are carved upwards from the front of a chunk, which keeps its free bytes together at the
// end. Allocation relies on the chain's descending order to find a chunk and restores that order
// after taking bytes from it. The thread's current pool is merely a default for allocation;
// creating a pool does not select it.
thread_local StringPool *t_current_pool = nullptr;

char *chunk_bytes(StringPoolChunk *c) { return (char *)c; }

// Puts chunk c (already unlinked) into the chain at its place by free bytes (descending).
void insert_ordered(StringPool *pool, StringPoolChunk *c) {
  // Chunks with equal free bytes stay ahead of the new one.
  StringPoolChunk **at = &pool->first;
  while (*at && (*at)->free_bytes >= c->free_bytes) at = &(*at)->next;
  c->next = *at;
  *at = c;
}

void unlink_chunk(StringPool *pool, StringPoolChunk *c) {
  for (StringPoolChunk **at = &pool->first; *at; at = &(*at)->next)
    if (*at == c) {
      *at = c->next;
      return;
    }
}

}  // namespace

StringPool *strpool_new(int parameter, int parameter16) {
  StringPoolChunk *c = (StringPoolChunk *)calloc(1, STRPOOL_CHUNK_SIZE);
  if (!c) return nullptr;
  StringPool *pool = (StringPool *)(chunk_bytes(c) + sizeof(StringPoolChunk));
  pool->first = c;
  pool->parameter = parameter;
  pool->parameter16 = (int16_t)parameter16;
  // The pool header takes its 12 bytes from the first chunk's data: 1020 - 8 - 12 = 1000.
  c->free_bytes = (int16_t)(STRPOOL_CHUNK_SIZE - sizeof(StringPoolChunk) - sizeof(StringPool));
  return pool;
}

StringPool *strpool_new_default(void) { return strpool_new(0, 0); }

void *strpool_alloc_from(StringPool *pool, int size) {
  if (!pool || size < 0) return nullptr;
  // Sizes go up to a multiple of 4, so 5 takes 8; a request for 0 takes 4 and thus gets an address
  // of its own.
  int s = (size + 3) & ~3;
  if (s == 0) s = 4;
  StringPoolChunk *c = pool->first;
  // The first chunk is the roomiest, so if it is too small no other chunk fits.
  if (!c || c->free_bytes < s) {
    int bytes = s >= STRPOOL_BIG_REQUEST ? s + (int)sizeof(StringPoolChunk) : STRPOOL_CHUNK_SIZE;
    StringPoolChunk *fresh = (StringPoolChunk *)calloc(1, (size_t)bytes);
    if (!fresh) return nullptr;
    // A big chunk is recorded as full, so nothing more is carved from it and the offset formula
    // for standard chunks never serves a block there. A request of 100 leaves 1020 - 8 - 100 =
    // 912.
    fresh->free_bytes =
        (int16_t)(s >= STRPOOL_BIG_REQUEST ? 0 : STRPOOL_CHUNK_SIZE - (int)sizeof(StringPoolChunk) - s);
    insert_ordered(pool, fresh);
    return chunk_bytes(fresh) + sizeof(StringPoolChunk);
  }
  // The chain is in descending order: the last chunk that still fits has the fewest free bytes.
  while (c->next && c->next->free_bytes >= s) c = c->next;
  // With 912 bytes free the block starts at 1020 - 912 = 108, right behind the header and the
  // first 100 bytes.
  void *block = chunk_bytes(c) + STRPOOL_CHUNK_SIZE - c->free_bytes;
  c->free_bytes = (int16_t)(c->free_bytes - s);
  if (c->next && c->next->free_bytes > c->free_bytes) {
    unlink_chunk(pool, c);
    insert_ordered(pool, c);
  }
  return block;
}

void *strpool_alloc(int size) { return strpool_alloc_from(t_current_pool, size); }

void strpool_free(StringPool *pool) {
  if (!pool) return;
  // The home chunk may stand anywhere in the chain by now. It contains the pool header, so it is
  // freed last.
  StringPoolChunk *home = (StringPoolChunk *)((char *)pool - sizeof(StringPoolChunk));
  StringPoolChunk *c = pool->first;
  while (c) {
    StringPoolChunk *next = c->next;
    if (c != home) free(c);
    c = next;
  }
  if (t_current_pool == pool) t_current_pool = nullptr;
  free(home);
}

int strpool_check(const StringPool *pool) {
  if (!pool) return 2;
  for (const StringPoolChunk *c = pool->first; c; c = c->next) {
    if (c->free_bytes < 0) return 3;
    // Free bytes start out zero from calloc, so a nonzero one means that something wrote beyond
    // its block.
    const unsigned char *p = (const unsigned char *)c + STRPOOL_CHUNK_SIZE - c->free_bytes;
    for (int i = 0; i < c->free_bytes; ++i)
      if (p[i]) return 1;
  }
  return 0;
}

StringPool *strpool_current(void) { return t_current_pool; }

StringPool *strpool_set_current(StringPool *pool) {
  StringPool *previous = t_current_pool;
  t_current_pool = pool;
  return previous;
}
