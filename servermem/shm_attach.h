// shm_attach: the reader side of the server's shared memory. Attaches every segment of a
// running server from another process at the addresses recorded in the segments, walks the
// segment ring, detaches, and finds the root record.
//
// State: per thread, the segment table (100 headers in attach order), its count and the
// attached count (non-zero = attached); per process, the shmcb address. The table is per
// thread but the shmcb address is process-wide, so one thread at a time may attach or detach
// in a process (keelbox holds its process lock; rastro has one thread). No lock is taken.
#pragma once

#include "servermem/shm_layout.h"

enum { SHM_TABLE_SLOTS = 100 };

// Per-thread attach state (also grown by the segment manager while it creates pieces).
struct shm_thread_state {
  seg_t *table[SHM_TABLE_SLOTS] = {};
  int count = 0;       // entries in table
  int attached = 0;    // segments attached by this thread
};
shm_thread_state &shm_thread(void);

// The process's shmcb (null when not attached) and its setter.
shmcb *shm_process_cb(void);
void shm_set_process_cb(shmcb *cb);

// Attaches every segment of the server whose first segment has `first_key` and should live
// at `address`. 0 at once, error untouched, when this thread is already attached. -1 with
// *error = 0 when there is no such server (no piece with the key, a bad magic, a null
// address, a recorded address that differs twice), else *error = errno (12 when more than
// 100 segments). A failed attach leaves nothing attached, so the next call really retries.
int shm_attach_server(void *address, int first_key, int *error);

// Attaches one segment with all its pieces at `address` (null: the system chooses) and
// returns its header, or null after a log line with nothing of it left attached.
seg_t *shm_attach_segment(int first_id, void *address);

// Detaches the pieces of one segment: 0, or -1 at the first failure (after a log line).
int shm_detach_segment(seg_t *header, uint32_t size, uint32_t piece_size);

// Detaches every table entry; clears the table, the attached count and the process shmcb.
// -1 when any segment failed to detach.
int shm_detach_server(void);

// Flag 0 attaches, flag 1 detaches the segment the server is adding (shmcb new segment
// words). 0 or -1.
int shm_sync_new_segment(int flag);

// The shmcb generation, or -1 when there is no shmcb, its segment count is 0 or this thread
// is not attached.
int shm_segment_generation(void);

// Address of `offset` in the segment whose first piece id is `id`; a segment not yet in the
// table is attached (anywhere) and appended. Null when it cannot be had or the table is full.
void *shm_id_to_addr(int id, uint32_t offset);

// The table segment holding `address`: its first piece id and the offset. 0 or -1.
int shm_addr_to_id(const void *address, int *id, uint32_t *offset);

// The segment of this thread's table mapped over `address` (its header), or null when none is.
const seg_t *shm_segment_holding(const void *address);

// 1 when [address, address + length) lies wholly inside one segment of this thread's table,
// else 0 (also for a null address). Readers of the server's memory check every pointer they
// found there with this before following it, so a damaged or changing table ends a walk
// instead of faulting.
int shm_range_attached(const void *address, size_t length);

// The root record (shmcb +76), or null when the process has no shmcb. Reports the failed
// check "attached" when this thread is not attached.
void *mt_shm_get_usercbp(void);
// Stores the root under sh_lock (server side); reports "attached" when not attached.
void mt_shm_set_usercbp(void *root);
