// kbx_result: the result blocks that exports hand to the caller.
//
// A listing block is one malloc'd area: a 32-bit signed record count, then the records packed
// at their fixed size. The block belongs to the caller once returned and is freed with
// KBXDelete. Owns no state.
#pragma once

#include <stddef.h>

// A zero-filled block for count records of record_size bytes with its count written;
// NULL when it cannot be allocated or count is negative.
void *kbx_block_new(int count, size_t record_size);
// The record at index i of a block made with the same record_size.
void *kbx_block_record(void *block, size_t record_size, int i);
// The record count of a block.
int kbx_block_count(const void *block);
