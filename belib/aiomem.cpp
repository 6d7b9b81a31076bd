// aiomem: the "aio" pool (see aiomem.h).
#include "belib/aiomem.h"

#include <string.h>

#include "servermem/mtshpool.h"

namespace {
pool_t *g_pool = nullptr;

pool_t *pool() {
  // Looked up by name before it is created, so a process that finds the pool already there shares
  // it.
  if (!g_pool) g_pool = mt_shm_find_pool(nullptr, "aio");
  if (!g_pool) g_pool = mt_shm_create_pool("aio", 2, 0);
  return g_pool;
}
}  // namespace

void *aio_alloc(size_t size) {
  pool_t *p = pool();
  void *m = p ? mt_shm_malloc(p, (uint32_t)size, AIO_MEM_ID) : nullptr;
  if (m) memset(m, 0, size);
  return m;
}

void aio_free(void *m) {
  // Tests g_pool rather than calling pool(), so a free never creates the pool and does nothing
  // after aio_mem_reset.
  if (m && g_pool) mt_shm_free(g_pool, m);
}

char *aio_strdup(const char *text) {
  size_t n = strlen(text) + 1;
  char *copy = (char *)aio_alloc(n);
  if (copy) memcpy(copy, text, n);
  return copy;
}

void aio_mem_reset(void) { g_pool = nullptr; }
