// mtshpool: the self-checking pool allocator of the server's shared memory. A pool takes
// runs of 8 KB blocks from segments of its class and hands out variable-sized blocks, first
// fit, each behind a 20-byte header with a check word; the free list lives inside the free
// blocks. Block pools hand out whole 8 KB runs. Damaged links are reported through the
// assertion report and, where both neighbours can be found, cut out.
//
// State: each pool's po_lock guards its lists and counters; sh_lock (taken first) guards the
// pool rings in the shmcb. po_lock is released while a segment is added and while damage is
// reported. Per thread: the pool-being-freed flag.
#pragma once

#include "servermem/shm_layout.h"

enum { MEMTAG_COUNT = 109 };
// The names of the memory ids (the id indexes the table), for the usage printers.
extern const char *const memtag_names[MEMTAG_COUNT];
extern const int memtag_count;

// A new pool of segment class `cls` named `name` (cut to POOL_NAME_MAX characters), its header
// in its own first block, linked into the shmcb's pool ring with the next pool id; report_flag
// sets POOL_FLAG_REPORT. Null when the process has no server memory attached (reported) or no
// block can be had. The pool belongs to the server memory until mt_shm_free_pool.
pool_t *mt_shm_create_pool(const char *name, int cls, int report_flag);
// Unlinks the pool and frees every block it holds, then its header, and returns the whole 8 KB
// blocks of its free list to the segments. A bad pool pointer, or a pool that a block pool
// still uses, is reported and nothing is freed. The caller holds neither lock; the pool
// pointer is dead afterwards.
void mt_shm_free_pool(pool_t *pool);

// User pointer of a new block of at least `size` bytes, or null (reported when the size is 0
// or too large, or the pool pointer is bad; an alarm when the pool cannot grow).
void *mt_shm_malloc(pool_t *pool, uint32_t size, int memid);
// As mt_shm_malloc from segment `segid` only (-1: any); no alarm for a given segment.
void *mt_shm_malloc_segid(pool_t *pool, uint32_t size, int memid, int segid);
// Frees a block; a double free or a bad pointer is reported and changes nothing.
void mt_shm_free(pool_t *pool, void *ptr);
// A block of at least `size` bytes holding old's contents: old itself when it is large
// enough, else a new block (old's bytes copied, old freed); a null old is mt_shm_malloc. Null
// when a new block cannot be had, old then stays valid and unchanged.
void *mt_shm_realloc(pool_t *pool, void *old, uint32_t size, int memid);
// Zeroed count x size bytes; null when the product does not fit 32 bits.
void *mt_shm_calloc(pool_t *pool, uint32_t count, uint32_t size, int memid);

// Returning free memory: every free block that covers whole runs of run_blocks 8 KB blocks
// (0 counts as 1) gives those runs back to its segment; damaged free nodes met on the way are
// cut out or end the walk. drain_freelist expects the caller to hold the pool's po_lock;
// drain_pool takes it; drain_all_pools drains every pool of the process's shmcb once, under
// sh_lock, passing over a pool whose lock is held until it is free.
void drain_pool(pool_t *pool);
void drain_freelist(pool_t *pool, uint32_t run_blocks);
void drain_all_pools(void);

// Block pools: whole 8 KB runs taken straight from the segments of a pool's class, listed in
// entries the pool holds. mt_shm_create_blkpool makes one over `pool` (null when the pool has
// no room for it); the pool cannot be freed while it has block pools. mt_shm_get_blk gives a
// run of size rounded up to 8 KB (null for size 0, no run or no entry); mt_shm_free_blk gives
// it back; mt_shm_free_blkpool gives back every run and the block pool itself. A block pool
// whose magic no longer matches its pool, or an address it never gave, is reported and
// nothing changes.
blkpool_t *mt_shm_create_blkpool(pool_t *pool);
void mt_shm_free_blkpool(blkpool_t *bp);
void *mt_shm_get_blk(blkpool_t *bp, uint32_t size);
void mt_shm_free_blk(blkpool_t *bp, void *address);

// First pool named `name` (walking from the oldest), or null.
pool_t *mt_shm_find_pool(shmcb *cb, const char *name);
// Walks both lists of the pool and reports every violated check with `caller`.
void mt_shm_check_pool(pool_t *pool, const char *caller);

// Runtime mutexes and conditions lying in [start, end): none exist while the runtime is not
// running, so there is nothing to report or destroy here.
void mutex_memcheck(const void *start, const void *end);
void cond_memcheck(const void *start, const void *end);

// Cut a damaged block header (or free node) out of its list: 0 repaired, -1 not.
int recover_pool_bad_block(pool_t *pool, block_hdr_t *header, const char *where);
int recover_pool_bad_free_block(pool_t *pool, free_node_t *node, const char *where);

// True when segid is -1 or the header lies in the segment whose first piece id is segid.
bool block_in_segment(const block_hdr_t *header, int segid);

// Reports on standard output. `cb` null = the process's shmcb; `have_lock` tells whether the
// caller holds sh_lock; `names` (allocations and usage) names the memory ids when non-null.
void mt_shm_print_freelist(shmcb *cb, const char *pool_name, int have_lock);
void mt_shm_print_allocs(shmcb *cb, const char *pool_name, int have_lock, const char *const *names);
void mt_shm_print_usage(shmcb *cb, const char *pool_name, int have_lock, const char *const *names);
void mt_shm_print_pools(shmcb *cb, const char *pool_name, int have_lock);
