// String pool: chunk sizes, order by free bytes, zeroed blocks, big requests, check codes.
#include <gtest/gtest.h>

#include <string.h>

#include "oslib/strpool.h"

namespace {

int chunks(const StringPool *pool) {
  int n = 0;
  for (const StringPoolChunk *c = pool->first; c; c = c->next) ++n;
  return n;
}

bool descending(const StringPool *pool) {
  for (const StringPoolChunk *c = pool->first; c && c->next; c = c->next)
    if (c->next->free_bytes > c->free_bytes) return false;
  return true;
}

TEST(StringPool, LayoutAndAllocation) {
  StringPool *pool = strpool_new(7, 3);
  ASSERT_NE(nullptr, pool);
  EXPECT_EQ(7, pool->parameter);
  EXPECT_EQ(3, pool->parameter16);
  StringPoolChunk *first = pool->first;
  EXPECT_EQ((char *)first + 8, (char *)pool);
  EXPECT_EQ(1000, first->free_bytes);

  char *a = (char *)strpool_alloc_from(pool, 5);  // rounded to 8
  EXPECT_EQ((char *)first + 20, a);
  EXPECT_EQ(992, first->free_bytes);
  char *b = (char *)strpool_alloc_from(pool, 8);
  EXPECT_EQ(a + 8, b);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(0, a[i]);
  memcpy(a, "1234567", 8);

  // 984 free: a request of 990 is big (>= 500): its own chunk of exactly 998 bytes, at its start.
  char *big = (char *)strpool_alloc_from(pool, 990);
  ASSERT_NE(nullptr, big);
  EXPECT_EQ(2, chunks(pool));
  EXPECT_TRUE(descending(pool));
  // A small request that does not fit the roomiest chunk makes an ordinary chunk.
  for (int i = 0; i < 4; ++i) ASSERT_NE(nullptr, strpool_alloc_from(pool, 300));
  EXPECT_EQ(3, chunks(pool));
  EXPECT_TRUE(descending(pool));
  // The best fit is the chunk with the fewest free bytes that still fits.
  StringPoolChunk *last_fit = nullptr;
  for (StringPoolChunk *c = pool->first; c; c = c->next)
    if (c->free_bytes >= 12) last_fit = c;
  int before = last_fit->free_bytes;
  char *fit = (char *)strpool_alloc_from(pool, 12);
  EXPECT_EQ((char *)last_fit + 1020 - before, fit);
  EXPECT_TRUE(descending(pool));

  EXPECT_EQ(0, strpool_check(pool));
  pool->first->free_bytes = (int16_t)(pool->first->free_bytes);
  ((char *)pool->first)[1019] = 1;  // a free byte that is not zero
  EXPECT_EQ(1, strpool_check(pool));
  ((char *)pool->first)[1019] = 0;
  int16_t saved = pool->first->free_bytes;
  pool->first->free_bytes = -4;
  EXPECT_EQ(3, strpool_check(pool));
  pool->first->free_bytes = saved;
  EXPECT_EQ(2, strpool_check(nullptr));
  strpool_free(pool);
}

TEST(StringPool, CurrentPool) {
  EXPECT_EQ(nullptr, strpool_alloc(4));
  StringPool *pool = strpool_new_default();
  EXPECT_EQ(nullptr, strpool_set_current(pool));
  EXPECT_NE(nullptr, strpool_alloc(4));
  EXPECT_EQ(pool, strpool_current());
  strpool_free(pool);
  EXPECT_EQ(nullptr, strpool_current());
}

}  // namespace
