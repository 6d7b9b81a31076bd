// shm_tables: the server's storage and load tables in its shared memory, declared once for
// the readers (keelbox) and the writer (the server, or its simulator): the space table and
// its entries, the chunk table and its entries, the lock table, the buffer table and the
// logical-log table, all reached from the root record.
//
// Every offset and width is a format shared between processes and pinned by a static assert.
// Holds no state.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "servermem/shm_layout.h"

enum {
  // Space table: 2047 entry pointers, index 0..2046; index 0 is never listed.
  ROOT_SPACE_TABLE = 17416,
  ROOT_SPACE_SLOTS = 2047,
  // Lock table: i32 entry count, pointer to the entries.
  ROOT_LOCK_COUNT = 28108,
  ROOT_LOCK_TABLE = 28116,
  // Buffer table: i32 entry count, pointer to the entries.
  ROOT_BUFFER_COUNT = 28392,
  ROOT_BUFFER_TABLE = 28408,
  // Logical-log table: i16 entry count, pointer to the entries.
  ROOT_LOG_COUNT = 56648,
  ROOT_LOG_TABLE = 56652,

  SPACE_FLAG_MIRRORED = 0x2,
  SPACE_FLAG_BLOBSPACE = 0x10,
  SPACE_NAME_ROOM = 19,          // a name is ended by a blank or NUL, or fills the room
  CHUNK_PATH_ROOM = 132,         // a path is ended by a blank or NUL, or fills the room
  LOCK_IN_USE = 0x1,             // lock_entry.flags
  BUFFER_IN_USE = 0x1,           // buffer_entry.flags
};
static_assert(ROOT_CHUNK_TABLE + 2 * ROOT_CHUNK_SLOTS * 4 == ROOT_SPACE_TABLE,
              "the space table follows the primary and mirror halves of the chunk table");
static_assert(ROOT_SPACE_TABLE + ROOT_SPACE_SLOTS * 4 <= 25716, "the space table ends before the latches");

// One space (dbspace or blobspace).
struct space_entry {
  int16_t number;
  uint16_t flags;                // SPACE_FLAG_*
  int16_t first_chunk;           // chunk-table index; 0 = none
  int16_t chunk_count;
  int32_t reserved1;
  int32_t blobpage_bytes;        // blobspaces: blobpage size in bytes
  uint8_t reserved2[24];
  char name[SPACE_NAME_ROOM];
  uint8_t reserved3[5];
};
static_assert(sizeof(space_entry) == 64, "space_entry is 64 bytes");
static_assert(offsetof(space_entry, flags) == 2, "space_entry");
static_assert(offsetof(space_entry, first_chunk) == 4, "space_entry");
static_assert(offsetof(space_entry, chunk_count) == 6, "space_entry");
static_assert(offsetof(space_entry, blobpage_bytes) == 12, "space_entry");
static_assert(offsetof(space_entry, name) == 40, "space_entry");

// One chunk, primary (chunk-table slot i) or mirror (slot i + 2048).
struct chunk_entry {
  int16_t number;
  int16_t next;                  // next chunk-table index of the same space; 0 = last
  int32_t offset;
  int32_t size;                  // pages
  int32_t free_pages;
  int32_t reserved1;
  int16_t status;
  int16_t reserved2;
  char path[CHUNK_PATH_ROOM];
  int32_t used_blobpages;        // primary entries of blobspace chunks
};
static_assert(sizeof(chunk_entry) == 160, "chunk_entry is 160 bytes");
static_assert(offsetof(chunk_entry, next) == 2, "chunk_entry");
static_assert(offsetof(chunk_entry, offset) == 4, "chunk_entry");
static_assert(offsetof(chunk_entry, size) == 8, "chunk_entry");
static_assert(offsetof(chunk_entry, free_pages) == 12, "chunk_entry");
static_assert(offsetof(chunk_entry, status) == 20, "chunk_entry");
static_assert(offsetof(chunk_entry, path) == 24, "chunk_entry");
static_assert(offsetof(chunk_entry, used_blobpages) == 156, "chunk_entry");

// One lock-table entry (48 bytes).
struct lock_entry {
  uint8_t reserved1[12];
  void *owner;                   // owner record; its word at +192 is the owning user thread
  uint8_t reserved2[9];
  uint8_t flags;                 // LOCK_IN_USE
  uint8_t reserved3[22];
};
static_assert(sizeof(lock_entry) == 48, "lock_entry is 48 bytes");
static_assert(offsetof(lock_entry, owner) == 12, "lock_entry");
static_assert(offsetof(lock_entry, flags) == 25, "lock_entry");

// One buffer-table entry (104 bytes).
struct buffer_entry {
  uint8_t reserved1[72];
  uint16_t flags;                // BUFFER_IN_USE
  uint8_t reserved2[30];
};
static_assert(sizeof(buffer_entry) == 104, "buffer_entry is 104 bytes");
static_assert(offsetof(buffer_entry, flags) == 72, "buffer_entry");

// One logical-log file (28 bytes).
struct log_entry {
  int16_t number;                // in use when above 0
  uint16_t flags;                // the low byte decides what of the file counts as used
  uint8_t reserved[16];
  int32_t size;                  // pages
  int32_t used;                  // pages
};
static_assert(sizeof(log_entry) == 28, "log_entry is 28 bytes");
static_assert(offsetof(log_entry, flags) == 2, "log_entry");
static_assert(offsetof(log_entry, size) == 20, "log_entry");
static_assert(offsetof(log_entry, used) == 24, "log_entry");
