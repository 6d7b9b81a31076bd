// kbx_result: result blocks and KBXDelete (see kbx_result.h).
#include "kbx/kbx_result.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "kbx/kbx.h"

// Builds and reads count-prefixed blocks whose records start right after the 4-byte count: with
// 12-byte records, record 2 lies at 4 + 2 * 12 = 28. Callers must keep the index below the count.
void *kbx_block_new(int count, size_t record_size) {
  // Dividing the limit keeps the check itself from overflowing; a record size of 0 skips the
  // division.
  if (count < 0 || (record_size && (size_t)count > (SIZE_MAX - sizeof(ResultBlock)) / record_size))
    return nullptr;
  void *block = calloc(1, sizeof(ResultBlock) + (size_t)count * record_size);
  if (!block) return nullptr;
  int32_t c = count;
  memcpy(block, &c, sizeof c);
  return block;
}

void *kbx_block_record(void *block, size_t record_size, int i) {
  return (char *)block + sizeof(ResultBlock) + (size_t)i * record_size;
}

int kbx_block_count(const void *block) {
  int32_t c;
  memcpy(&c, block, sizeof c);
  return c;
}

void KBXDelete(void *block) {
  if (block) free(block);
}
