// mtshseg: the segment manager of the server. Creates the shared-memory segments (pieces of
// power-of-two size with consecutive keys), keeps the shmcb and the segment ring, hands out
// runs of 8 KB blocks from each segment's bitmap to the pools, adds segments on demand under
// SHMADD and SHMTOTAL, removes segments, and locks segment memory.
//
// State: sh_lock in the shmcb guards the shmcb, the ring and every bitmap; se_lock of a
// segment is taken only by the bitmap report. Per thread: the shmcb image used before the
// first segment exists, the piece-id list of the segment being made and its piece size.
// Callers that hold a pool's po_lock release it before adding a segment.
#pragma once

#include <stdio.h>

#include "servermem/shm_layout.h"

// Server start: the resident segment (which receives the shmcb) and, when `virtual_size` is
// non-zero, one virtual segment. SHMADD and SHMTOTAL are in KB. 0 or -1 (logged).
int mt_shm_init_segments(void *base, int first_key, uint32_t resident_size,
                         uint32_t virtual_size, uint32_t min_piece, uint32_t shmadd_kb,
                         uint32_t shmtotal_kb);

// Adds a segment of `size` bytes (rounded up to 64 KB; 64 KB .. 2 GB) of class `cls`, links
// it into the ring and raises the generation. -1 when refused (SHMTOTAL: message 16572 and
// the refused-adds word grows) or when it cannot be made (undone, logged).
int mt_shm_add_segment(uint32_t size, int cls);

// Where a new segment of `size` bytes goes: address returned, its first key in *first_key.
void *choose_segment_slot(uint32_t size, int *first_key);

// Creates and attaches the pieces of a segment. *address null lets the system choose and
// receives the segment address. Called with sh_lock held; releases it on failure. 0 / -1.
int create_segment_pieces(int first_key, void **address, uint32_t size, uint32_t min_piece,
                          int cls, int *last_key);

// Fills the header of a new segment and marks its header blocks used.
void init_segment_header(seg_t *seg, const int32_t *piece_ids, int first_key, int last_key,
                         uint32_t size, uint32_t piece_size, int cls);

// Removes the pieces in the creating thread's list (message 16533 for a failure).
void remove_new_pieces(void);

// Locks (lock = 1) or unlocks (0) the segment's memory in RAM; always 0.
int lock_segment(seg_t *seg, int lock);
int mt_shm_lock_segments(void);
int mt_shm_unlock_segments(void);

// Removes every segment key of a server (this process's hold on each). 0, or -1 when the
// shmcb could not be read (then keys first .. first + 2 are removed).
int mt_shm_remove_all(int first_key, void *address);

// Block runs. get_segment_blocks takes ceil(size / 8192) free blocks from the first segment
// of `cls` in ring order that has them, marks them used and returns the run, or null.
void *get_segment_blocks(int cls, uint32_t size);
// The first run of `count` clear bits from the search hint (raising the hint to the first
// clear bit on the way), or null. Marks nothing.
void *find_free_blocks(seg_t *seg, uint32_t count);
void set_block_bits(int set, seg_t *seg, void *address, uint32_t count);
// Returns ceil(size / 8192) blocks at `address` to their segment (under sh_lock); an address
// outside every segment or off an 8 KB boundary is reported and nothing is freed.
void free_segment_blocks(void *address, uint32_t size);
seg_t *getsegforblk(const void *address);
uint32_t segment_blocks_used(const seg_t *seg);
// Blocks covered by the header of `seg` (and the shmcb in the first segment).
uint32_t segment_header_blocks(const seg_t *seg);

// Ring look-ups.
int mt_shm_addr_attached(const void *address);
int mt_shm_addr_to_id(const void *address, int *id, uint32_t *offset);
void *mt_shm_id_to_addr(int id, uint32_t offset);

// Class byte totals of `cb` (null: the process's shmcb); 0 when this thread is not attached.
uint32_t mt_shm_resident_bytes(shmcb *cb = nullptr);
uint32_t mt_shm_virtual_bytes(shmcb *cb = nullptr);
uint32_t mt_shm_message_bytes(shmcb *cb = nullptr);

// Removes every segment but the ring head, of `cls` (-1: any), whose only used blocks are
// its header blocks. Returns the number removed.
int mt_shm_free_segments(int cls);
void remove_segment(seg_t *seg);

// 1 when there is a shmcb and neither sh_lock nor the pool's po_lock is held.
int shm_locks_free(const pool_t *pool);

// Segments of `cls` in the ring.
int count_class_segments(int cls);

// The letter a segment class shows in the printers and the simulator's listing: 'R'
// resident, 'M' message, 'V' virtual (and anything else).
char mt_shm_class_letter(int cls);

// Reports on standard output ("not attached to shared memory\n" when not attached).
void mt_shm_print_segments(void);
void mt_shm_search(uint32_t mask, uint32_t value);
void mt_shm_print_bitmap(int cls);

// Test seam standing for a system that refuses large pieces: creating a piece above `bytes`
// fails with EINVAL, which makes the manager halve the piece size (0 = no limit).
void mt_shm_set_piece_limit(uint32_t bytes);
