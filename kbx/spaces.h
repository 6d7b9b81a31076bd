// spaces: the exports that read the server's storage layout and load figures out of its
// shared memory, and the records of their result blocks.
//
// AcquireSpaces lists every dbspace and blobspace, AcquireStorages the chunks of one space,
// AcquireDiskCapacity the used share of every space; AcquireLocks, AcquireMemCapacity and
// AcquireLogCapacity give the used share of the lock table, the buffer table and the
// logical-log files. Each checks the server state first (4000 when off-line). Sizes are
// computed in 64 bits and reported in KB; a share over an empty table or a space of 0 pages
// is 0. A chunk rebuild whose attach fails answers -999 with 5006; a result block that cannot
// be allocated, -999 with 5001. The objects behind them (Dbspace, Blobspace, Chunk, LogFile, LockEntry, BufferEntry)
// are declared in model.h and built in storage.cpp and capacity.cpp.
#pragma once

#include <stddef.h>
#include <stdint.h>

// One space of AcquireSpaces (564 bytes).
struct SpaceRecord {
  char name[33];
  uint8_t kind;              // 0 dbspace, 1 blobspace
  uint8_t mirrored;          // 0 / 1
  uint8_t pad1;
  int32_t blobpage_pages;    // blobpage size in pages; 0 for dbspaces
  int32_t size_kb;
  int32_t free_kb;
  char path[257];            // first chunk
  char mirror_path[257];     // its mirror; empty when not mirrored
  uint8_t pad2[2];
};
static_assert(sizeof(SpaceRecord) == 564, "SpaceRecord is 564 bytes");
static_assert(offsetof(SpaceRecord, kind) == 33, "SpaceRecord");
static_assert(offsetof(SpaceRecord, mirrored) == 34, "SpaceRecord");
static_assert(offsetof(SpaceRecord, blobpage_pages) == 36, "SpaceRecord");
static_assert(offsetof(SpaceRecord, size_kb) == 40, "SpaceRecord");
static_assert(offsetof(SpaceRecord, free_kb) == 44, "SpaceRecord");
static_assert(offsetof(SpaceRecord, path) == 48, "SpaceRecord");
static_assert(offsetof(SpaceRecord, mirror_path) == 305, "SpaceRecord");

// One chunk of AcquireStorages (528 bytes).
struct StorageRecord {
  char path[260];
  int32_t size_kb;
  int32_t free_kb;
  char mirror_path[260];     // empty when none
};
static_assert(sizeof(StorageRecord) == 528, "StorageRecord is 528 bytes");
static_assert(offsetof(StorageRecord, size_kb) == 260, "StorageRecord");
static_assert(offsetof(StorageRecord, free_kb) == 264, "StorageRecord");
static_assert(offsetof(StorageRecord, mirror_path) == 268, "StorageRecord");

// One space of AcquireDiskCapacity (40 bytes).
struct CapacityRecord {
  char name[36];
  int32_t used_percent;
};
static_assert(sizeof(CapacityRecord) == 40, "CapacityRecord is 40 bytes");
static_assert(offsetof(CapacityRecord, used_percent) == 36, "CapacityRecord");

// KB of `pages` pages of `page_size` bytes, computed in 64 bits and held to the int32 range.
int32_t bytes_to_kb(int page_size, int64_t pages);
// part * 100 / whole in 64 bits; 0 when whole is 0 or less.
int32_t kbx_percent(int64_t part, int64_t whole);

// ?AcquireSpaces@@YAHPAPAXPAH@Z: block of SpaceRecord, dbspaces then blobspaces. 4012 with
// status 4003 (block freed, *block null) when a listed space has no readable chunk; -999 with
// 4000 (*block null) when off-line.
int AcquireSpaces(void **block, int *status);
// ?AcquireStorages@@YAHPADPAPAXPAH@Z: block of StorageRecord for the dbspace or blobspace
// named `space` (lower-cased in place). -999 with 4003 when there is none (also for a name of
// 19 characters or more); 4012 with 4003 when it has no readable chunk; -999 with 4000
// (*block null) when off-line.
int AcquireStorages(char *space, void **block, int *status);
// ?AcquireDiskCapacity@@YAHPAPAXPAH@Z: block of CapacityRecord, dbspaces then blobspaces;
// 4012/4003 as AcquireSpaces; off-line: -999 with 4000, *block untouched.
int AcquireDiskCapacity(void **block, int *status);
// ?AcquireLocks@@YAHPAH0@Z: lock-table entries in use, in percent.
int AcquireLocks(int *percent, int *status);
// ?AcquireMemCapacity@@YAHPAH0@Z: buffer-table entries in use, in percent.
int AcquireMemCapacity(int *percent, int *status);
// ?AcquireLogCapacity@@YAHPAH0@Z: used share of the logical-log files, in percent.
int AcquireLogCapacity(int *percent, int *status);
