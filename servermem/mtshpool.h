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
extern const char *const memtag_names[MEMTAG_COUNT];
extern const int memtag_count;

pool_t *mt_shm_create_pool(const char *name, int cls, int report_flag);
void mt_shm_free_pool(pool_t *pool);

// User pointer of a new block of at least `size` bytes, or null (reported when the size is 0
// or too large, or the pool pointer is bad; an alarm when the pool cannot grow).
void *mt_shm_malloc(pool_t *pool, uint32_t size, int memid);
// As mt_shm_malloc from segment `segid` only (-1: any); no alarm for a given segment.
void *mt_shm_malloc_segid(pool_t *pool, uint32_t size, int memid, int segid);
// Frees a block; a double free or a bad pointer is reported and changes nothing.
void mt_shm_free(pool_t *pool, void *ptr);
void *mt_shm_realloc(pool_t *pool, void *old, uint32_t size, int memid);
// Zeroed count x size bytes; null when the product does not fit 32 bits.
void *mt_shm_calloc(pool_t *pool, uint32_t count, uint32_t size, int memid);

// Return whole free 8 KB runs to the segments.
void drain_pool(pool_t *pool);
void drain_freelist(pool_t *pool, uint32_t run_blocks);
void drain_all_pools(void);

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
