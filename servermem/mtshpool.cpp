// mtshpool: the shared-memory pool allocator (see mtshpool.h).
#include "servermem/mtshpool.h"

#include <stdio.h>
#include <string.h>

#include "belib/mtrecords.h"
#include "servermem/mtshseg.h"
#include "servermem/rsf.h"
#include "servermem/shm_attach.h"
#include "servermem/shm_report.h"

// Unsized, so that a name missing from the list fails against the declared count.
const char *const memtag_names[] = {
    "overhead", "mtmisc", "resident", "malloc", "scb", "uckey", "bytecpy", "opentable",
    "filetable", "ru", "misc", "blobio", "flush", "initseg", "log", "temprec", "partn", "col",
    "blob", "verchunk", "keys", "ralloc", "gentcb", "ostcb", "net", "sort", "sqli", "aio",
    "zrutility", "dict", "ddtmp", "sqscb", "sql", "sqnet", "mtobjq", "mttcbq", "mtstack",
    "mtmutex", "mtcond", "mtchild", "mtvp", "srtmembuf", "srtoutbuf", "optical", "rdahead",
    "sqlparser", "mcbmsg", "proc", "xchg_desc", "xchg_port", "xchg_packet", "xchg_group",
    "xchg_priv", "scan_desc", "sort_desc", "btapp_desc", "btmrg_desc", "aio_fpf",
    "hashfiletab", "log_backup", "arc_backup", "tQ", "datarep", "osenv", "messages",
    "btcleaner", "buft_buffer", "XA", "USERtrace", "TRACE", "bacheck", "sqtcb", "fragman",
    "light_scan", "lt_scan_rbuff", "lt_scan_bufs", "lt_scan_bufhdr", "shmblklist",
    "la_append_t", "la_bufhdr_p", "la_bufhdr_t", "mgm", "mgm_query", "mgm_op", "mgm_opi",
    "parallel_load", "idxredo", "blkmem", "CRSAM", "hash_fname", "la_bm_buffs", "DDR", "VOX",
    "rsam", "rstcb", "trans", "bdl_opentab", "bdl_filetab", "bdl_misc", "cvlx_tag", "mls_misc",
    "sym_tablecdr", "cdr_spool", "cdr_grouper", "cdr_queuer", "cdr_globcat", "cdr_ds",
    "cdr_nif", "cdr_rm"};
const int memtag_count = sizeof memtag_names / sizeof memtag_names[0];
static_assert(sizeof memtag_names / sizeof memtag_names[0] == MEMTAG_COUNT, "one name per tag");

namespace {

// Set by mt_shm_free_pool so that its own calls to mt_shm_free still pass the pointer check after
// the magic is zeroed, while other threads are already refused.
thread_local pool_t *t_freeing_pool = nullptr;   // the pool this thread is freeing

// Larger requests are refused, since adding the header and rounding up to 8 KB could wrap a 32-bit
// size round to a small number.
const uint32_t kMaxAlloc = 0xFFFFDFEBu;
// An address as the 32-bit number the traces and checks print.
inline uint32_t addr32(const void *p) { return (uint32_t)(uintptr_t)p; }

// The pool routines' trace point: component RSF_SHMEM, feature RSF_CALL, level lite.
#define POOL_TRACE(format, ...) \
  rsf_trace_point(RSF_SHMEM, RSF_CALL, RSF_LITE, __FILE__, __LINE__, format, __VA_ARGS__)
// A block as bytes, for arithmetic on block and node addresses.
inline char *byte_ptr(void *p) { return static_cast<char *>(p); }

// The check is the 32-bit sum of both links and the size: next 0x5000, prev 0x3000 and size 0x40
// give 0x8040. The id is not part of it, so bl_id may be changed without bl_fix.
inline bool bl_ok(const block_hdr_t *h) { return h->check == addr32(h->bl_next) + addr32(h->bl_prev) + h->bl_size; }
// Must follow every change of a block's links or size, or the next walk takes the block for
// damaged and drops it.
inline void bl_fix(block_hdr_t *h) { h->check = addr32(h->bl_next) + addr32(h->bl_prev) + h->bl_size; }
// A free node's check covers its two links only; the size is guarded by the block header's own
// check.
inline bool fr_ok(const free_node_t *f) { return f->check == addr32(f->fr_next) + addr32(f->fr_prev); }
inline void fr_fix(free_node_t *f) { f->check = addr32(f->fr_next) + addr32(f->fr_prev); }
// While a block is free, its node lies in the user bytes right after the header. This is why a
// block may not be smaller than BL_MIN_SIZE, and why user data disappears on free.
inline free_node_t *node_of(block_hdr_t *h) { return reinterpret_cast<free_node_t *>(byte_ptr(h) + BL_HEADER_SIZE); }
// Valid for nodes inside blocks, not for the pool's free_head, which has no block header in front
// of it.
inline block_hdr_t *hdr_of(free_node_t *f) { return reinterpret_cast<block_hdr_t *>(byte_ptr(f) - BL_HEADER_SIZE); }

// Longest walk of a list before it counts as a cycle.
uint32_t walk_limit(const pool_t *pool) {
  // The pool's bytes divided by the smallest block size bound the number of blocks, with 4 to
  // spare: 8192 bytes in blocks of at least 32 give 260 steps.
  return (pool->free_bytes + pool->used_bytes) / BL_MIN_SIZE + 4;
}

// Both lists are circular with the head as sentinel. An empty head points at itself, so linking
// and unlinking need no special case for an empty list or for its ends.
void init_heads(pool_t *pool) {
  pool->free_head.fr_next = pool->free_head.fr_prev = &pool->free_head;
  fr_fix(&pool->free_head);
  pool->block_head.bl_id = 0;
  pool->block_head.bl_size = 0;
  pool->block_head.bl_next = pool->block_head.bl_prev = &pool->block_head;
  bl_fix(&pool->block_head);
}

void fr_unlink(free_node_t *f) {
  free_node_t *p = f->fr_prev, *n = f->fr_next;
  p->fr_next = n;
  fr_fix(p);
  n->fr_prev = p;
  fr_fix(n);
  // The links become null with a matching check, so the node must not be unlinked a second time:
  // its neighbours would be null pointers.
  f->fr_next = f->fr_prev = nullptr;
  fr_fix(f);
}

void fr_append(pool_t *pool, free_node_t *f) {
  // New nodes go to the tail, so the search in mt_shm_malloc_segid meets older free blocks first.
  // In an empty list tail and head are the same node, and the final fr_fix covers both of its
  // changed links.
  free_node_t *head = &pool->free_head, *tail = head->fr_prev;
  f->fr_prev = tail;
  f->fr_next = head;
  fr_fix(f);
  tail->fr_next = f;
  fr_fix(tail);
  head->fr_prev = f;
  fr_fix(head);
}

// `repl` takes the place of `old` in the free list.
void fr_replace(free_node_t *old, free_node_t *repl) {
  // The replacement keeps the old node's place in the search order. The old node's own links are
  // left as they were, so it must not be used as a list member afterwards.
  free_node_t *p = old->fr_prev, *n = old->fr_next;
  repl->fr_prev = p;
  repl->fr_next = n;
  fr_fix(repl);
  p->fr_next = repl;
  fr_fix(p);
  n->fr_prev = repl;
  fr_fix(n);
}

// The new block's size must be set before the call, because bl_fix counts it into the check.
void bl_insert_after(block_hdr_t *pos, block_hdr_t *h) {
  block_hdr_t *n = pos->bl_next;
  h->bl_prev = pos;
  h->bl_next = n;
  bl_fix(h);
  n->bl_prev = h;
  bl_fix(n);
  pos->bl_next = h;
  bl_fix(pos);
}

void bl_unlink(block_hdr_t *h) {
  // The neighbours are joined, but the block's own links and size stay as they were, so a caller
  // can still use them after unlinking.
  block_hdr_t *p = h->bl_prev, *n = h->bl_next;
  p->bl_next = n;
  bl_fix(p);
  n->bl_prev = p;
  bl_fix(n);
}

// True when `pool` points at a live pool (or the one this thread is freeing).
bool pool_ptr_valid(pool_t *pool) {
  // The order matters: the address must be non-null, aligned and inside attached memory before
  // po_magic is read through it, or a stray pointer would fault right here.
  return pool && addr32(pool) % 4 == 0 && mt_shm_addr_attached(pool) &&
         (pool->po_magic == PO_MAGIC || (pool->po_magic == 0 && t_freeing_pool == pool));
}

// Checks the pool pointer of an allocator entry; reports "Bad pool pointer" under `caller`.
bool pool_ptr_ok(pool_t *pool, const char *caller) {
  bool ok = pool_ptr_valid(pool);
  if (!ok) shm_check_failedf(caller, "Bad pool pointer 0x%lx", (unsigned long)addr32(pool));
  return ok;
}

// The damage report, made with po_lock released.
void damage_report(pool_t *pool, const char *format, const char *where, const char *outcome) {
  char text[200];
  snprintf(text, sizeof text, format, where);
  // Other threads may change the pool while the lock is open, so a caller that goes on after a
  // repair starts its walk again from the head instead of using nodes it held before.
  mt_lock_release(&pool->po_lock);
  shm_check_failed(text, outcome);
  mt_lock_acquire(&pool->po_lock);
}

void af_damage_lines(pool_t *pool, const char *what, const void *at, const char *where) {
  char line[160];
  snprintf(line, sizeof line, "Found during %s", where);
  shm_af_line(line);
  snprintf(line, sizeof line, "Pool '%s' (0x%lx)", pool->name, (unsigned long)addr32(pool));
  shm_af_line(line);
  snprintf(line, sizeof line, "%s 0x%lx", what, (unsigned long)addr32(at));
  shm_af_line(line);
  // Dumps the 64 bytes before the damaged address and the 64 from it on, so an overrun from the
  // preceding block can be seen.
  shm_af_block("blk-64", static_cast<const char *>(at) - 64, 64);
  shm_af_block("blk+64", at, 64);
}

// A run of 8 KB blocks of the pool's class (from segment `segid` when not -1), marked used.
void *take_run(int cls, uint32_t size, int segid) {
  if (segid == -1) return get_segment_blocks(cls, size);
  shmcb *cb = shm_process_cb();
  seg_t *seg = static_cast<seg_t *>(mt_shm_id_to_addr(segid, 0));
  if (!cb || !seg || seg->cls != cls) return nullptr;
  uint32_t count = (size + SEG_BLOCK - 1) / SEG_BLOCK;
  // Finding the run and marking it used happen under one hold of sh_lock, so two threads cannot be
  // given the same blocks.
  mt_lock_acquire(&cb->sh_lock);
  void *run = find_free_blocks(seg, count);
  if (run) set_block_bits(1, seg, run, count);
  mt_lock_release(&cb->sh_lock);
  return run;
}

// Size of a segment added for a pool of class `cls` that needs `need` bytes.
uint32_t growth_size(int cls, uint32_t need) {
  shmcb *cb = shm_process_cb();
  // Computed in 64 bits so that a need near 4 GB does not wrap. The result is rounded down to
  // whole 8 KB blocks, raised to at least 1 MB for the message class or add_size for others, and
  // capped at 2 GB.
  uint64_t r = ((uint64_t)need + 2ull * cb->min_piece + 41551u) / SEG_BLOCK * SEG_BLOCK;
  uint64_t floor = cls == SEG_CLASS_MESSAGE ? 1024u * 1024u : cb->add_size;
  uint64_t s = r > floor ? r : floor;
  return s > 0x80000000ull ? 0x80000000u : (uint32_t)s;
}

// A run for `size` bytes, adding a segment of a virtual or message class when none is free.
// Called with `held` (a pool's po_lock, or null) taken; releases it while adding.
void *take_run_growing(int cls, uint32_t size, int segid, mt_lock *held) {
  void *run = take_run(cls, size, segid);
  // Growth is tried only when the caller accepts any segment; a request tied to one segment, or to
  // a class other than virtual or message, fails at once.
  if (run || segid != -1 || (cls != SEG_CLASS_VIRTUAL && cls != SEG_CLASS_MESSAGE)) return run;
  uint32_t add = growth_size(cls, size);
  // The pool can change while its lock is open. extend_pool therefore looks up the run's place in
  // the block list only after this function has returned.
  if (held) mt_lock_release(held);
  if (mt_shm_add_segment(add, cls) == 0) {
    // The first message segment is added without a log entry; later ones, and those of the virtual
    // class, are logged with their size.
    if (cls != SEG_CLASS_MESSAGE || count_class_segments(SEG_CLASS_MESSAGE) > 1)
      shm_log_message(16542, "u", add);
    // The second attempt may fail as well, for instance when another thread takes the new space
    // first, so callers still check for null.
    run = take_run(cls, size, segid);
  }
  if (held) mt_lock_acquire(held);
  return run;
}

// Grows the pool by a run for `need` bytes: the run becomes a free block merged with its free
// neighbours. Returns the free block that holds the run, or null. po_lock held.
block_hdr_t *extend_pool(pool_t *pool, uint32_t need, int segid) {
  // A need of 8200 bytes takes a run of 16384; the surplus stays in the pool as free space.
  uint32_t run_size = (need + SEG_BLOCK - 1) / SEG_BLOCK * SEG_BLOCK;
  void *run = take_run_growing(pool->cls, run_size, segid, &pool->po_lock);
  if (!run) return nullptr;
  block_hdr_t *h = static_cast<block_hdr_t *>(run);
  h->bl_id = BL_ID_FREE;
  h->bl_size = run_size;

  // Place it in address order, walking back from the highest block.
  block_hdr_t *head = &pool->block_head;
  for (;;) {
    block_hdr_t *pos = head->bl_prev;
    uint32_t steps = 0, limit = walk_limit(pool);
    bool bad = false;
    // The walk stops at the first block with a lower address, or at the head when there is none,
    // and the run goes right after that. Address order is what lets a merge look just at the
    // direct list neighbours.
    while (pos != head && pos > h && steps++ < limit) {
      if (!bl_ok(pos)) {
        bad = true;
        break;
      }
      pos = pos->bl_prev;
    }
    if (bad) {
      // A repair drops the damaged block, so the search starts over from the highest one. Without
      // a repair the run goes back to the segments, since it is not in the pool's lists yet.
      if (recover_pool_bad_block(pool, pos, "add_to_list 1") == 0) continue;
      free_segment_blocks(run, run_size);
      return nullptr;
    }
    bl_insert_after(pos, h);
    break;
  }
  // Counted once here; the merges below only join bytes that free_bytes already includes.
  pool->free_bytes += run_size;

  block_hdr_t *prev = h->bl_prev;
  // List neighbours need not touch: runs may come from separate places, so the end address is
  // compared too. The previous block already has a free node, so only its size grows and the run's
  // own header disappears.
  if (prev != head && prev->bl_id == BL_ID_FREE && byte_ptr(prev) + prev->bl_size == byte_ptr(h)) {
    bl_unlink(h);
    prev->bl_size += run_size;
    bl_fix(prev);
    h = prev;
  } else {
    fr_append(pool, node_of(h));
  }
  block_hdr_t *next = h->bl_next;
  // The following block leaves both lists before its bytes are added, because its header and node
  // become plain free space inside this one.
  if (next != head && next->bl_id == BL_ID_FREE && byte_ptr(h) + h->bl_size == byte_ptr(next)) {
    fr_unlink(node_of(next));
    bl_unlink(next);
    h->bl_size += next->bl_size;
    bl_fix(h);
  }
  return h;
}

// Returns the memory of free block `h` (on a block boundary, `bytes` a multiple of 8 KB at
// its start) to the segments; a tail of at least 32 bytes stays in the pool.
void give_back(pool_t *pool, block_hdr_t *h, uint32_t bytes, bool have_sh_lock) {
  uint32_t tail = h->bl_size - bytes;
  if (tail) {
    block_hdr_t *t = reinterpret_cast<block_hdr_t *>(byte_ptr(h) + bytes);
    t->bl_id = BL_ID_FREE;
    t->bl_size = tail;
    // The tail is linked in behind the block before the block is unlinked, so it takes over that
    // place in both lists and address order is kept.
    bl_insert_after(h, t);
    fr_replace(node_of(h), node_of(t));
  } else {
    fr_unlink(node_of(h));
  }
  bl_unlink(h);
  pool->free_bytes -= bytes;
  // With sh_lock already held, as in drain_all_pools, the block bits are cleared directly under
  // that hold instead of going through free_segment_blocks.
  if (have_sh_lock) {
    seg_t *seg = getsegforblk(h);
    if (seg) set_block_bits(0, seg, h, bytes / SEG_BLOCK);
  } else {
    free_segment_blocks(h, bytes);
  }
}

void drain_freelist_impl(pool_t *pool, uint32_t n, bool have_sh_lock) {
  if (n == 0) n = 1;
  uint32_t unit = n * SEG_BLOCK;
  free_node_t *head = &pool->free_head;
  // Splitting below adds nodes to the list during the walk, hence the doubled limit.
  uint32_t steps = 0, limit = walk_limit(pool) * 2;
  for (free_node_t *fr = head->fr_next; fr != head && steps++ < limit;) {
    if (!fr_ok(fr)) {
      if (recover_pool_bad_free_block(pool, fr, "drain_freelist 1") != 0) return;
      fr = head->fr_next;
      continue;
    }
    // Read before anything is given back, because give_back hands over the memory in which this
    // node lies.
    free_node_t *next = fr->fr_next;
    block_hdr_t *h = hdr_of(fr);
    seg_t *seg = getsegforblk(h);
    if (!seg) {
      fr = next;
      continue;
    }
    uint32_t off = (uint32_t)(byte_ptr(h) - reinterpret_cast<char *>(seg));
    // Memory can be returned only in 8 KB blocks counted from the segment's base. A free block of
    // 9000 bytes at offset 8000 is split into 192 and 8808 bytes; the second part starts on a
    // boundary, and its visit returns 8192 bytes and keeps 616.
    if (off % SEG_BLOCK) {
      uint32_t front = SEG_BLOCK - off % SEG_BLOCK;
      // The front piece stays in the pool as a block of its own, so it must be large enough for a
      // header and a free node; otherwise nothing is split.
      if (h->bl_size > front + unit && front >= BL_MIN_SIZE) {
        block_hdr_t *nb = reinterpret_cast<block_hdr_t *>(byte_ptr(h) + front);
        nb->bl_id = BL_ID_FREE;
        nb->bl_size = h->bl_size - front;
        h->bl_size = front;
        bl_insert_after(h, nb);
        bl_fix(h);
        fr_append(pool, node_of(nb));
        next = fr->fr_next;   // so that the walk visits the new block
      }
    } else {
      uint32_t bytes = h->bl_size / unit * unit;
      uint32_t tail = h->bl_size - bytes;
      // A remainder too small for a block would be lost, so then the whole block stays: 8200 bytes
      // with a unit of 8192 leave 8, and nothing is returned.
      if (bytes && (tail == 0 || tail >= BL_MIN_SIZE)) give_back(pool, h, bytes, have_sh_lock);
    }
    fr = next;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------

bool block_in_segment(const block_hdr_t *header, int segid) {
  if (segid == -1) return true;
  shmcb *cb = shm_process_cb();
  if (!cb || !cb->ring_head) return false;
  seg_t *s = cb->ring_head;
  do {   // one round of the ring
    // A segment is recognised by its first piece id, and the block must lie from its base up to,
    // but not including, base + size.
    if (s->piece_ids[0] == segid) {
      const char *b = reinterpret_cast<const char *>(s);
      return reinterpret_cast<const char *>(header) >= b &&
             reinterpret_cast<const char *>(header) < b + s->size;
    }
    s = s->next;
  } while (s != cb->ring_head);
  return false;
}

// Takes the first free block that is large enough and in the wanted segment, grows the pool when
// there is none, then splits off what is left over. The pool pointer is not checked here, because
// mt_shm_create_pool passes a pool on its stack, which mt_shm_malloc would refuse.
void *mt_shm_malloc_segid(pool_t *pool, uint32_t size, int memid, int segid) {
  if (size == 0 || size > kMaxAlloc) {
    shm_check_failedf("mt_shm_malloc_segid", "Bad allocation size (%ld) for pool '%s' (0x%lx)",
                      (long)size, pool->name, (unsigned long)addr32(pool));
    return nullptr;
  }
  mt_lock_acquire(&pool->po_lock);
  // A new pool's list heads are set up at its first allocation, under the lock; until then its
  // links are zero and must not be walked.
  if (pool->flags & POOL_FLAG_UNINIT) {
    pool->flags &= ~POOL_FLAG_UNINIT;
    init_heads(pool);
  }
  // Header and size are rounded up to a multiple of 4. Sizes below 12 get the smallest block, so
  // that its free node fits once the block is freed.
  uint32_t need = size < 12 ? (uint32_t)BL_MIN_SIZE : (size + BL_HEADER_SIZE + 3) & ~3u;
  free_node_t *head = &pool->free_head;
  block_hdr_t *h = nullptr;
  for (;;) {
    h = nullptr;
    // Worked out anew on each pass, since a repair opens the lock and the pool's totals may have
    // changed.
    uint32_t steps = 0, limit = walk_limit(pool);
    bool restart = false;
    for (free_node_t *fr = head->fr_next; fr != head && steps++ < limit; fr = fr->fr_next) {
      if (!fr_ok(fr)) {
        if (recover_pool_bad_free_block(pool, fr, "mt_shm_malloc_segid 1") != 0) {
          mt_lock_release(&pool->po_lock);
          return nullptr;
        }
        restart = true;
        break;
      }
      block_hdr_t *b = hdr_of(fr);
      if (b->bl_size >= need && block_in_segment(b, segid)) {
        h = b;
        break;
      }
    }
    if (restart) continue;
    if (!h) {
      h = extend_pool(pool, need, segid);
      if (!h) {
        int cls = pool->cls;
        mt_lock_release(&pool->po_lock);
        // The alarm is raised after the lock is released, and only when any segment would have
        // done; a miss in one chosen segment is left to the caller.
        if (segid == -1)
          shm_alarm_internal(3, cls == SEG_CLASS_RESIDENT ? 16537 : cls == SEG_CLASS_MESSAGE ? 16539 : 16538);
        return nullptr;
      }
    }
    // The search checked the free node; this checks the block header, whose size and links the
    // split below depends on. After a repair the search starts again without that block.
    if (!bl_ok(h)) {
      if (recover_pool_bad_block(pool, h, "mt_shm_malloc_segid 2") != 0) {
        mt_lock_release(&pool->po_lock);
        return nullptr;
      }
      continue;
    }
    break;
  }
  // A remainder of BL_MIN_SIZE or less stays inside the block as slack. With a need of 64, a block
  // of 96 is handed out whole, while one of 100 is split into 64 and 36.
  if (h->bl_size - need > (uint32_t)BL_MIN_SIZE) {
    block_hdr_t *rest = reinterpret_cast<block_hdr_t *>(byte_ptr(h) + need);
    rest->bl_id = BL_ID_FREE;
    rest->bl_size = h->bl_size - need;
    h->bl_size = need;
    bl_insert_after(h, rest);
    bl_fix(h);
    // The remainder takes the block's place in the free list rather than moving to its end.
    fr_replace(node_of(h), node_of(rest));
  } else {
    fr_unlink(node_of(h));
  }
  h->bl_id = memid;
  // The counters move by the full block size, header and slack included, which is the same amount
  // mt_shm_free moves back.
  pool->free_bytes -= h->bl_size;
  pool->used_bytes += h->bl_size;
  mt_lock_release(&pool->po_lock);
  return byte_ptr(h) + BL_HEADER_SIZE;
}

void *mt_shm_malloc(pool_t *pool, uint32_t size, int memid) {
  if (!pool_ptr_ok(pool, "mt_shm_malloc")) return nullptr;
  void *p = mt_shm_malloc_segid(pool, size, memid, -1);
  POOL_TRACE("mt_shm_malloc() pool:%p %s ptr:%p size:%d id:%d", addr32(pool), addr32(pool->name), addr32(p), size,
             (uint32_t)memid);
  uint32_t opt = shm_runtime_options();
  if (opt & MT_OPT_POOL_CHECK) mt_shm_check_pool(pool, "mt_shm_malloc");
  // The fill covers the bytes asked for, not the slack, and leaves resident pools out. It makes
  // code that relies on fresh memory being zero fail visibly.
  if (p && (opt & MT_OPT_POOL_FILL) && pool->cls != SEG_CLASS_RESIDENT) memset(p, 0xFE, size);
  return p;
}

void mt_shm_free(pool_t *pool, void *ptr) {
  uint32_t opt = shm_runtime_options();
  // The pool's name is read only once the pool pointer has passed its check.
  if (!pool_ptr_ok(pool, "mt_shm_free")) return;
  POOL_TRACE("mt_shm_free() pool:%p %s ptr:%p", addr32(pool), addr32(pool->name), addr32(ptr));
  if (opt & MT_OPT_POOL_CHECK) mt_shm_check_pool(pool, "mt_shm_free");
  block_hdr_t *h = reinterpret_cast<block_hdr_t *>(byte_ptr(ptr) - BL_HEADER_SIZE);
  if (!ptr || addr32(h) % 4 || !mt_shm_addr_attached(h)) {
    shm_check_failedf("mt_shm_free", "Bad memory pointer 0x%lx", (unsigned long)addr32(ptr));
    return;
  }
  mt_lock_acquire(&pool->po_lock);
  // A block with a damaged header is not freed: recovery tries to take it out of the lists,
  // reports it, and the call ends there.
  if (!bl_ok(h)) {
    recover_pool_bad_block(pool, h, "mt_shm_free 1");
    mt_lock_release(&pool->po_lock);
    return;
  }
  // A header still marked free means the pointer was released before. The lock is dropped before
  // the report, as in damage_report.
  if (h->bl_id == BL_ID_FREE) {
    mt_lock_release(&pool->po_lock);
    shm_check_failedf("mt_shm_free", "Memory pointer (0x%lx) freed twice", (unsigned long)addr32(ptr));
    return;
  }
  if (opt & MT_OPT_MUTEX_CHECK) {
    mutex_memcheck(ptr, byte_ptr(h) + h->bl_size);
    cond_memcheck(ptr, byte_ptr(h) + h->bl_size);
  }
  // Kept from before the merges, which change h: the counters at the end must move by this block
  // alone, as the neighbours' bytes are already counted as free.
  uint32_t size = h->bl_size;
  h->bl_id = BL_ID_FREE;
  // When a pool frees its own block, ptr is the pool itself, whose lock and list heads are still
  // needed below, so it is not overwritten.
  if ((opt & MT_OPT_POOL_FILL) && ptr != pool) memset(ptr, 0xFD, size - BL_HEADER_SIZE);

  block_hdr_t *head = &pool->block_head;
  bool in_free_list = false;
  block_hdr_t *prev = h->bl_prev;
  // A free block of 64 bytes directly before one of 96 becomes a single block of 160. It keeps its
  // free node, which in_free_list records so that it is not linked a second time.
  if (prev != head && prev->bl_id == BL_ID_FREE && bl_ok(prev) && byte_ptr(prev) + prev->bl_size == byte_ptr(h)) {
    bl_unlink(h);
    prev->bl_size += size;
    bl_fix(prev);
    h = prev;
    in_free_list = true;
  }
  block_hdr_t *next = h->bl_next;
  // Looks at the block after the possibly enlarged h, so one free can join three blocks into one.
  if (next != head && next->bl_id == BL_ID_FREE && bl_ok(next) && byte_ptr(h) + h->bl_size == byte_ptr(next)) {
    fr_unlink(node_of(next));
    bl_unlink(next);
    h->bl_size += next->bl_size;
    bl_fix(h);
    // A block already listed through the merge with its predecessor is taken out first, then put
    // at the tail; appending it twice would break the list.
    if (in_free_list) fr_unlink(node_of(h));
    fr_append(pool, node_of(h));
  } else if (!in_free_list) {
    fr_append(pool, node_of(h));
  }
  pool->free_bytes += size;
  pool->used_bytes -= size;
  mt_lock_release(&pool->po_lock);
}

void *mt_shm_realloc(pool_t *pool, void *old, uint32_t size, int memid) {
  void *p;
  if (!old) {
    p = mt_shm_malloc(pool, size, memid);
  } else {
    block_hdr_t *h = reinterpret_cast<block_hdr_t *>(byte_ptr(old) - BL_HEADER_SIZE);
    uint32_t user = h->bl_size - BL_HEADER_SIZE;
    // The block's slack counts as usable room, so growth within it, and any shrinking, returns the
    // same pointer with the old id and size. This includes a size of 0.
    if (user >= size) {
      p = old;
    } else {
      p = mt_shm_malloc(pool, size, memid);
      // If no new block can be had, the old one is neither copied nor freed and still belongs to
      // the caller, who gets null.
      if (p) {
        memcpy(p, old, user);
        mt_shm_free(pool, old);
      }
    }
  }
  // Checked again before the trace reads the pool's name, since mt_shm_malloc may just have
  // refused this very pointer.
  if (pool_ptr_valid(pool))
    POOL_TRACE("mt_shm_realloc() pool:%p %s optr:%p nptr:%p size:%d id:%d", addr32(pool), addr32(pool->name), addr32(old),
               addr32(p), size, (uint32_t)memid);
  return p;
}

void *mt_shm_calloc(pool_t *pool, uint32_t count, uint32_t size, int memid) {
  uint64_t total = (uint64_t)count * size;
  // The product is taken in 64 bits: 65536 elements of 65536 bytes are refused instead of wrapping
  // to 0. A total of 0 passes here and is refused by mt_shm_malloc_segid as a bad size.
  if (total > 0xFFFFFFFFull) return nullptr;
  void *p = mt_shm_malloc(pool, (uint32_t)total, memid);
  if (p) memset(p, 0, (size_t)total);
  if (pool_ptr_valid(pool))
    POOL_TRACE("mt_shm_calloc() pool:%p %s ptr:%p nelem:%d size:%d id:%d", addr32(pool), addr32(pool->name), addr32(p), count,
               size, (uint32_t)memid);
  return p;
}

// ---------------------------------------------------------------------------------------

pool_t *mt_shm_create_pool(const char *name, int cls, int report_flag) {
  shmcb *cb = shm_process_cb();
  if (shm_thread().attached == 0 || !cb) {
    shm_check_failed("attached", "mt_shm_create_pool");
    return nullptr;
  }
  // A pool lives in a block of its own memory. A temporary pool on the stack makes that first
  // allocation, then is copied into the block, and the links that lead to the stack copy are
  // redirected.
  pool_t tmp;
  memset(&tmp, 0, sizeof tmp);
  tmp.po_magic = PO_MAGIC;
  tmp.cls = (int16_t)cls;
  // UNINIT makes the first allocation set up the list heads. DRAINED makes a drain_all_pools run
  // already under way pass over the new pool.
  tmp.flags = (uint16_t)(POOL_FLAG_DRAINED | POOL_FLAG_UNINIT | (report_flag ? POOL_FLAG_REPORT : 0));
  strncpy(tmp.name, name ? name : "", POOL_NAME_MAX);
  pool_t *p = static_cast<pool_t *>(mt_shm_malloc_segid(&tmp, sizeof(pool_t), MEMID_OVERHEAD, -1));
  if (!p) return nullptr;
  memcpy(p, &tmp, sizeof *p);
  // Links that pointed at the stack copy's heads now point at the pool's own.
  if (p->free_head.fr_next == &tmp.free_head) {
    // The first block took the whole run, so no free remainder exists and the head must point at
    // itself at its new address.
    p->free_head.fr_next = p->free_head.fr_prev = &p->free_head;
  } else {
    // The neighbours still point back at the stack copy's head. Their links are turned to the new
    // one, and their checks redone because they cover the links.
    p->free_head.fr_next->fr_prev = &p->free_head;
    fr_fix(p->free_head.fr_next);
    p->free_head.fr_prev->fr_next = &p->free_head;
    fr_fix(p->free_head.fr_prev);
  }
  fr_fix(&p->free_head);
  // The block list holds at least the pool's own block here, so it needs no separate case for an
  // empty list.
  p->block_head.bl_next->bl_prev = &p->block_head;
  bl_fix(p->block_head.bl_next);
  p->block_head.bl_prev->bl_next = &p->block_head;
  bl_fix(p->block_head.bl_prev);
  bl_fix(&p->block_head);
  memset(&p->po_lock, 0, sizeof p->po_lock);

  // The pool joins the ring only when it is complete, so a thread walking the ring under sh_lock
  // does not meet a half-built one.
  mt_lock_acquire(&cb->sh_lock);
  p->id = ++cb->pool_ids;
  pool_t *ring = &cb->pool_head;
  p->prev = ring;
  p->next = ring->next;
  ring->next->prev = p;
  // New pools go right after the head, so walks that follow prev, as in mt_shm_find_pool and
  // mt_shm_print_pools, see the oldest first.
  ring->next = p;
  mt_lock_release(&cb->sh_lock);
  return p;
}

void mt_shm_free_pool(pool_t *pool) {
  if (!pool_ptr_ok(pool, "mt_shm_free_pool")) return;
  shmcb *cb = shm_process_cb();
  mt_lock_acquire(&cb->sh_lock);
  mt_lock_acquire(&pool->po_lock);
  // Block pools keep their records in this pool's memory, so it must outlive them;
  // mt_shm_free_blkpool lowers the count.
  if (pool->blkpools > 0) {
    mt_lock_release(&pool->po_lock);
    mt_lock_release(&cb->sh_lock);
    shm_check_failedf("mt_shm_free_pool", "Ignoring free of pool '%s' (0x%lx) in use by blkpool",
                      pool->name, (unsigned long)addr32(pool));
    return;
  }
  pool->prev->next = pool->next;
  pool->next->prev = pool->prev;
  // Set before the magic is zeroed, so there is no moment when this thread's own frees would be
  // refused.
  t_freeing_pool = pool;
  pool->po_magic = 0;
  mt_lock_release(&pool->po_lock);
  mt_lock_release(&cb->sh_lock);

  // The block that holds the pool structure is passed over in the loop, since the lists being
  // walked hang from it.
  block_hdr_t *own = reinterpret_cast<block_hdr_t *>(byte_ptr(pool) - BL_HEADER_SIZE);
  block_hdr_t *head = &pool->block_head;
  // Each round starts from the head again, because mt_shm_free may merge the freed block with its
  // neighbours and remove their headers.
  for (;;) {
    block_hdr_t *victim = nullptr;
    uint32_t steps = 0, limit = walk_limit(pool);
    bool broken = false;
    for (block_hdr_t *b = head->bl_next; b != head && steps++ < limit; b = b->bl_next) {
      if (!bl_ok(b)) {
        mt_lock_acquire(&pool->po_lock);
        int r = recover_pool_bad_block(pool, b, "mt_shm_free_pool 1");
        mt_lock_release(&pool->po_lock);
        broken = r != 0;
        victim = nullptr;
        break;
      }
      if (b->bl_id != BL_ID_FREE && b != own) {
        victim = b;
        break;
      }
    }
    if (broken) break;
    if (!victim) break;
    if (pool->flags & POOL_FLAG_REPORT) {
      // Cleared at the first report, so one message is given however many blocks are left.
      pool->flags &= ~POOL_FLAG_REPORT;
      shm_check_failedf("mt_shm_free_pool", "Pool '%s' (0x%lx) freed with blocks still in use",
                        pool->name, (unsigned long)addr32(pool));
    }
    mt_shm_free(pool, byte_ptr(victim) + BL_HEADER_SIZE);
  }
  // The pool's own header goes last; its free node then overlays the pool's first words, but
  // the list heads (+36, +48) stay readable for the walk below.
  free_node_t *fhead = &pool->free_head;
  mt_shm_free(pool, pool);
  t_freeing_pool = nullptr;
  uint32_t steps = 0;
  for (free_node_t *fr = fhead->fr_next; fr != fhead && steps++ < 1000000;) {
    if (!fr_ok(fr)) {
      char text[80];
      snprintf(text, sizeof text, "Memory free block header corruption detected in %s", "mt_shm_free_pool 3");
      shm_check_failed(text, "Unable to repair pool");
      break;
    }
    free_node_t *next = fr->fr_next;
    block_hdr_t *h = hdr_of(fr);
    seg_t *seg = getsegforblk(h);
    if (seg) {
      // Return the whole 8 KB blocks the free block covers.
      char *start = byte_ptr(h), *end = byte_ptr(h) + h->bl_size;
      char *segbase = reinterpret_cast<char *>(seg);
      // The start is rounded up and the end down to 8 KB: a free block from offset 8000 to 30000
      // gives first 1 and last 3, so the 16384 bytes from 8192 on are returned.
      uint32_t first = (uint32_t)(start - segbase + SEG_BLOCK - 1) / SEG_BLOCK;
      uint32_t last = (uint32_t)(end - segbase) / SEG_BLOCK;
      if (last > first) free_segment_blocks(segbase + first * SEG_BLOCK, (last - first) * SEG_BLOCK);
    }
    fr = next;
  }
}

// ---------------------------------------------------------------------------------------

void drain_freelist(pool_t *pool, uint32_t run_blocks) { drain_freelist_impl(pool, run_blocks, false); }

// Takes po_lock around the walk; drain_freelist takes no lock itself, so its caller must hold it,
// because a repair inside releases and retakes it.
void drain_pool(pool_t *pool) {
  mt_lock_acquire(&pool->po_lock);
  drain_freelist_impl(pool, 1, false);
  mt_lock_release(&pool->po_lock);
}

void drain_all_pools(void) {
  shmcb *cb = shm_process_cb();
  if (!cb) return;
  pool_t *ring = &cb->pool_head;
  mt_lock_acquire(&cb->sh_lock);
  // Clearing the mark on the pools now in the ring defines the work of this run.
  for (pool_t *p = ring->next; p != ring; p = p->next) p->flags &= ~POOL_FLAG_DRAINED;
  mt_lock_release(&cb->sh_lock);
  bool skipped = true;
  // Rounds repeat until no pool was found locked. sh_lock is released between rounds, so holders
  // waiting for it can finish.
  while (skipped) {
    skipped = false;
    mt_lock_acquire(&cb->sh_lock);
    for (pool_t *p = ring->next; p != ring; p = p->next) {
      if (p->flags & POOL_FLAG_DRAINED) continue;
      // Tries the lock instead of waiting for it: take_run can wait for sh_lock while its caller
      // holds po_lock, so waiting here with sh_lock held could deadlock.
      if (__atomic_exchange_n(&p->po_lock.word, (uint16_t)1, __ATOMIC_ACQUIRE) != 0) {
        skipped = true;
        continue;
      }
      drain_freelist_impl(p, 1, true);
      // Marked so that later rounds, started because of other busy pools, do not drain this one
      // again.
      p->flags |= POOL_FLAG_DRAINED;
      mt_lock_release(&p->po_lock);
    }
    mt_lock_release(&cb->sh_lock);
  }
}

// ---------------------------------------------------------------------------------------

blkpool_t *mt_shm_create_blkpool(pool_t *pool) {
  blkpool_t *bp = static_cast<blkpool_t *>(mt_shm_malloc(pool, sizeof(blkpool_t), MEMID_BLKLIST));
  if (!bp) return nullptr;
  memset(bp, 0, sizeof *bp);
  mt_lock_acquire(&pool->po_lock);
  // While the count is above zero, mt_shm_free_pool refuses to free the pool.
  pool->blkpools += 1;
  mt_lock_release(&pool->po_lock);
  // A copy of the pool's magic. It stops matching once the pool is being freed, and that is how
  // the other block-pool calls detect a dead owner.
  bp->bp_magic = pool->po_magic;
  bp->bp_pool = pool;
  shmcb *cb = shm_process_cb();
  mt_lock_acquire(&cb->sh_lock);
  blkpool_t *ring = &cb->blkpool_head;
  bp->prev = ring;
  bp->next = ring->next;
  ring->next->prev = bp;
  ring->next = bp;
  mt_lock_release(&cb->sh_lock);
  return bp;
}

void *mt_shm_get_blk(blkpool_t *bp, uint32_t size) {
  if (!bp || !bp->bp_pool || bp->bp_magic != bp->bp_pool->po_magic) {
    shm_check_failed("blkpool->bp_magic == blkpool->bp_pool->po_magic", "mt_shm_get_blk");
    return nullptr;
  }
  uint32_t bytes = (size + SEG_BLOCK - 1) / SEG_BLOCK * SEG_BLOCK;
  // Catches a size of 0, and also sizes so close to 4 GB that the rounding wraps, as both come out
  // as 0.
  if (bytes == 0) return nullptr;
  void *run = take_run_growing(bp->bp_pool->cls, bytes, -1, nullptr);
  if (!run) return nullptr;
  blk_entry_t *e = static_cast<blk_entry_t *>(mt_shm_malloc(bp->bp_pool, sizeof(blk_entry_t), MEMID_BLKLIST));
  // The run was taken first and nothing records it yet, so it must go back here or it would be
  // lost.
  if (!e) {
    free_segment_blocks(run, bytes);
    return nullptr;
  }
  e->address = run;
  e->size = bytes;
  // The entry is filled in before it is linked, so a search under the lock sees its address and
  // size complete.
  mt_lock_acquire(&bp->lock);
  e->next = bp->list;
  bp->list = e;
  mt_lock_release(&bp->lock);
  return run;
}

void mt_shm_free_blk(blkpool_t *bp, void *address) {
  if (!bp || !bp->bp_pool || bp->bp_magic != bp->bp_pool->po_magic) {
    shm_check_failed("blkpool != (blkpool_t *)NULL && blkpool->bp_magic == blkpool->bp_pool->po_magic",
                     "mt_shm_free_blk");
    return;
  }
  mt_lock_acquire(&bp->lock);
  // Walking by the address of the link lets the first entry and later ones be removed by the same
  // assignment.
  blk_entry_t **link = &bp->list;
  while (*link && (*link)->address != address) link = &(*link)->next;
  blk_entry_t *e = *link;
  if (!e) {
    mt_lock_release(&bp->lock);
    shm_check_failedf("mt_shm_free_blk", "Memory block (0x%lx) not in block list", (unsigned long)addr32(address));
    return;
  }
  *link = e->next;
  mt_lock_release(&bp->lock);
  // The entry is off the list, so a second free of the same address finds nothing and is reported.
  // Its address and size are read here, before the entry itself is freed.
  free_segment_blocks(e->address, e->size);
  mt_shm_free(bp->bp_pool, e);
}

void mt_shm_free_blkpool(blkpool_t *bp) {
  if (!bp || !bp->bp_pool || bp->bp_magic != bp->bp_pool->po_magic) {
    shm_check_failed("bp->bp_magic == bp->bp_pool->po_magic", "mt_shm_free_blkpool");
    return;
  }
  shmcb *cb = shm_process_cb();
  mt_lock_acquire(&cb->sh_lock);
  bp->prev->next = bp->next;
  bp->next->prev = bp->prev;
  mt_lock_release(&cb->sh_lock);
  pool_t *pool = bp->bp_pool;
  mt_lock_acquire(&bp->lock);
  // The whole list is detached under the lock and then released outside it.
  blk_entry_t *e = bp->list;
  bp->list = nullptr;
  mt_lock_release(&bp->lock);
  while (e) {
    // Read before mt_shm_free, which may overwrite the entry with a free node or the fill pattern.
    blk_entry_t *next = e->next;
    free_segment_blocks(e->address, e->size);
    mt_shm_free(pool, e);
    e = next;
  }
  bp->bp_magic = 0;
  mt_lock_acquire(&pool->po_lock);
  pool->blkpools -= 1;
  mt_lock_release(&pool->po_lock);
  mt_shm_free(pool, bp);
}

// ---------------------------------------------------------------------------------------

pool_t *mt_shm_find_pool(shmcb *cb, const char *name) {
  if (!cb) cb = shm_process_cb();
  if (!cb || !name) return nullptr;
  // If several pools share a name, the one created first is found, as newer ones sit nearer to
  // ring->next. The step count ends the search if the ring is damaged.
  pool_t *ring = &cb->pool_head;
  int steps = 0;
  for (pool_t *p = ring->prev; p != ring && steps++ < 100000; p = p->prev)
    if (strncmp(p->name, name, sizeof p->name) == 0) return p;
  return nullptr;
}

void mt_shm_check_pool(pool_t *pool, const char *caller) {
  if (shm_thread().attached == 0) shm_check_failed("attached", caller);
  if (!pool || pool->po_magic != PO_MAGIC) {
    shm_check_failed("p != NULL && p->po_magic == PO_MAGIC", caller);
    return;
  }
  // Findings are gathered under the lock and reported after its release, at most 16 per call;
  // further ones are dropped.
  const char *found[16];
  int nfound = 0;
  auto note = [&](const char *e) { if (nfound < 16) found[nfound++] = e; };
  mt_lock_acquire(&pool->po_lock);
  // A pool that has not served its first allocation has null links instead of list heads, so there
  // is nothing to walk yet.
  if (!(pool->flags & POOL_FLAG_UNINIT)) {
    uint32_t limit = walk_limit(pool), steps = 0;
    free_node_t *fhead = &pool->free_head, *predfr = fhead;
    for (free_node_t *fr = fhead->fr_next; fr != fhead && steps++ < limit; fr = fr->fr_next) {
      if (hdr_of(fr)->bl_id != BL_ID_FREE) note("BL_HEADER(currfr)->bl_id == BL_ID_FREE");
      if (!fr_ok(fr)) {
        note("BL_FR_OK(currfr)");
        // With a failed check the next link may lead anywhere, so the walk ends here. A wrong back
        // link is merely noted, since the forward link still holds.
        break;
      }
      if (fr->fr_prev != predfr) note("currfr->fr_prev == predfr");
      predfr = fr;
    }
    steps = 0;
    block_hdr_t *bhead = &pool->block_head, *pred = bhead;
    for (block_hdr_t *b = bhead->bl_next; b != bhead && steps++ < limit; b = b->bl_next) {
      if (!bl_ok(b)) {
        note("BL_ALL_OK(curr)");
        break;
      }
      if (b->bl_prev != pred) note("curr->bl_prev == pred");
      pred = b;
    }
  }
  mt_lock_release(&pool->po_lock);
  for (int i = 0; i < nfound; ++i) shm_check_failed(found[i], caller);
}


namespace {

// A pool keeps two doubly linked lists, all blocks and free blocks, and repairs a damaged
// node of either the same way: find the node's neighbours from the list head (forwards for
// the one before it, backwards for the one after), link them to each other and so drop the
// node. These records name each list's links, check and texts for that one routine.
struct block_list {
  using node = block_hdr_t;
  // Returned by reference, so repair_list can both read and rewrite the link through the same
  // function.
  static node *&next(node *n) { return n->bl_next; }
  static node *&prev(node *n) { return n->bl_prev; }
  static bool ok(const node *n) { return bl_ok(n); }
  static void fix(node *n) { bl_fix(n); }
  static int recover(pool_t *p, node *n, const char *where) { return recover_pool_bad_block(p, n, where); }
  static constexpr const char *what = "Bad block header";
  static constexpr const char *where_fwd = "recover_pool_bad_block 1";
  static constexpr const char *where_back = "recover_pool_bad_block 2";
  static constexpr const char *report = "Memory block header corruption detected in %s";
  static constexpr const char *removed = "Bad block removed from pool";
  // A damaged free block leaves the free list as well, so no walk meets it again.
  static void dropped(pool_t *pool, node *header) {
    free_node_t *fhead = &pool->free_head, *n = node_of(header);
    uint32_t limit = walk_limit(pool), steps = 0;
    // The node is searched for rather than unlinked directly: if the damaged block was in use, the
    // bytes after its header are user data and not links.
    for (free_node_t *fr = fhead->fr_next; fr != fhead && steps++ < limit && fr_ok(fr); fr = fr->fr_next) {
      if (fr == n) {
        fr_unlink(fr);
        break;
      }
    }
  }
};

struct free_list {
  using node = free_node_t;
  static node *&next(node *n) { return n->fr_next; }
  static node *&prev(node *n) { return n->fr_prev; }
  static bool ok(const node *n) { return fr_ok(n); }
  static void fix(node *n) { fr_fix(n); }
  static int recover(pool_t *p, node *n, const char *where) { return recover_pool_bad_free_block(p, n, where); }
  static constexpr const char *what = "Bad free block";
  static constexpr const char *where_fwd = "recover_pool_bad_free_block 1";
  static constexpr const char *where_back = "recover_pool_bad_free_block 2";
  static constexpr const char *report = "Memory free block header corruption detected in %s";
  static constexpr const char *removed = "Bad free block removed from pool";
  // The block is out of the free list now: mark it owned so that no merge takes it for free.
  static void dropped(pool_t *, node *n) {
    block_hdr_t *h = hdr_of(n);
    // The block stays in the block list but will not be handed out or merged again. The id is
    // outside the check, so no bl_fix is needed.
    if (bl_ok(h) && h->bl_id == BL_ID_FREE) h->bl_id = MEMID_OVERHEAD;
  }
};

// The neighbour of `bad` in one direction: the node whose `link` (next or prev) is `bad`,
// walking that way from `head`. A damaged node met on the way is recovered first and the
// search fails with *failure set; a search that comes round to the head finds nothing.
template <class L>
typename L::node *find_neighbour(pool_t *pool, typename L::node *head, typename L::node *bad,
                                 typename L::node *&(*link)(typename L::node *), const char *where,
                                 const char **failure) {
  uint32_t limit = walk_limit(pool), steps = 0;
  for (typename L::node *n = head; steps++ < limit;) {
    // Compared before the node's check is tested, so the damaged node is recognised without
    // reading its links. In head, A, bad, B the forward walk returns A and the backward walk B;
    // the head itself can be the answer.
    if (link(n) == bad) return n;
    n = link(n);
    if (n == head) break;
    if (!L::ok(n)) {
      // The repair flag is already set, so this nested call logs the second damaged node and
      // returns without attempting another repair.
      L::recover(pool, n, where);
      *failure = "Multiple block errors found";
      break;
    }
  }
  return nullptr;
}

// Takes the damaged `bad` out of the list L of `pool` with po_lock held; a repair already
// under way (a second damage found while repairing) is not started again. Returns 0 when
// the pool is repaired, -1 when not; either way the damage is reported.
template <class L>
int repair_list(pool_t *pool, typename L::node *head, typename L::node *bad, const char *where) {
  af_damage_lines(pool, L::what, bad, where);
  // Placed after the log lines, so damage met during a repair is still recorded.
  if (pool->flags & POOL_FLAG_REPAIR) return -1;
  pool->flags |= POOL_FLAG_REPAIR;
  const char *failure = nullptr;
  typename L::node *pred = find_neighbour<L>(pool, head, bad, L::next, L::where_fwd, &failure);
  // The backward search is skipped when the forward one failed, since the node can be dropped only
  // if both neighbours are known.
  typename L::node *succ =
      !failure && pred ? find_neighbour<L>(pool, head, bad, L::prev, L::where_back, &failure) : nullptr;
  if (!failure && !pred) failure = "Can't find corrupted block's previous block\n";
  if (!failure && !succ) failure = "Can't find corrupted block's next block\n";
  if (failure) {
    shm_af_line(failure);
    pool->flags &= ~POOL_FLAG_REPAIR;
    damage_report(pool, L::report, where, "Unable to repair pool");
    return -1;
  }
  // Only the neighbours are written; the damaged node's own links are not used. If it was the sole
  // member, both neighbours are the head, which ends up pointing at itself.
  L::next(pred) = succ;
  L::fix(pred);
  L::prev(succ) = pred;
  L::fix(succ);
  L::dropped(pool, bad);
  shm_af_line(L::removed);
  // Cleared before damage_report opens the lock, so a thread that enters then can repair other
  // damage.
  pool->flags &= ~POOL_FLAG_REPAIR;
  damage_report(pool, L::report, where, "Pool repaired");
  return 0;
}

}  // namespace

// Call with po_lock held. The lock is opened and taken again during the report, so pointers into
// the pool must be looked up anew after a return of 0.
int recover_pool_bad_block(pool_t *pool, block_hdr_t *header, const char *where) {
  return repair_list<block_list>(pool, &pool->block_head, header, where);
}

// The same rules as for recover_pool_bad_block, applied to the free list; the block itself remains
// in the block list.
int recover_pool_bad_free_block(pool_t *pool, free_node_t *node, const char *where) {
  return repair_list<free_list>(pool, &pool->free_head, node, where);
}

// ---------------------------------------------------------------------------------------
// Reports.

namespace {

// A null return means the reason has already been printed, so the report functions simply stop.
pool_t *report_pool(shmcb *cb, const char *name) {
  if (!cb) cb = shm_process_cb();
  if (!cb || shm_thread().attached == 0) {
    printf("not attached to shared memory\n");
    return nullptr;
  }
  pool_t *p = mt_shm_find_pool(cb, name);
  if (!p) {
    printf("pool name not found\n");
    return nullptr;
  }
  if (p->po_magic != PO_MAGIC) {
    printf("pool %s doesn't exist anymore or got corrupted\n", name);
    return nullptr;
  }
  return p;
}

}  // namespace

void mt_shm_print_freelist(shmcb *cb, const char *pool_name, int) {
  printf("\n");
  pool_t *p = report_pool(cb, pool_name);
  if (!p) return;
  printf("Free list for pool name %s:\n", pool_name);
  printf("%-8s %-10s\n", "addr", "size");
  // The step limit ends the listing if damaged links form a loop. The addresses and sizes printed
  // are those of whole blocks, header included.
  uint32_t steps = 0, limit = walk_limit(p);
  for (free_node_t *fr = p->free_head.fr_next; fr != &p->free_head && steps++ < limit; fr = fr->fr_next)
    printf("%-8lx %-10d\n", (unsigned long)addr32(hdr_of(fr)), (int)hdr_of(fr)->bl_size);
}

void mt_shm_print_allocs(shmcb *cb, const char *pool_name, int, const char *const *names) {
  printf("\n");
  pool_t *p = report_pool(cb, pool_name);
  if (!p) return;
  printf("Allocations for pool name %s:\n", pool_name);
  printf("%-8s %-10s %-8s\n", "addr", "size", names ? "usage" : "memid");
  uint32_t steps = 0, limit = walk_limit(p);
  for (block_hdr_t *b = p->block_head.bl_next; b != &p->block_head && steps++ < limit; b = b->bl_next) {
    if (b->bl_id == BL_ID_FREE) continue;
    // The id indexes the caller's table only within 0 to MEMTAG_COUNT - 1; other ids are printed
    // as numbers.
    if (names && b->bl_id >= 0 && b->bl_id < MEMTAG_COUNT)
      printf("%-8lx %-10ld %-s\n", (unsigned long)addr32(b), (long)b->bl_size, names[b->bl_id]);
    else
      printf("%-8lx %-10ld %-8d\n", (unsigned long)addr32(b), (long)b->bl_size, b->bl_id);
  }
}

void mt_shm_print_usage(shmcb *cb, const char *pool_name, int, const char *const *names) {
  printf("\n");
  pool_t *p = report_pool(cb, pool_name);
  if (!p) return;
  // The table is static and cleared on each call, so two calls at the same time would mix their
  // sums.
  static long bytes[1024];
  memset(bytes, 0, sizeof bytes);
  uint32_t steps = 0, limit = walk_limit(p);
  for (block_hdr_t *b = p->block_head.bl_next; b != &p->block_head && steps++ < limit; b = b->bl_next)
    if (b->bl_id >= 0 && b->bl_id < 1024) bytes[b->bl_id] += b->bl_size;
  printf("Memory usage for pool name %s:\n", pool_name);
  if (names)
    printf("%-8s %-12s %-10s \n", "memid", "name", "size");
  else
    printf("%-8s %-10s \n", "memid", "size");
  // Ids whose sum is zero are left out. The sums count whole blocks with headers and slack, so
  // they exceed what callers asked for.
  for (int id = 0; id < 1024; ++id) {
    if (!bytes[id]) continue;
    if (names && id < MEMTAG_COUNT)
      printf("%-8d %-12s %-10ld \n", id, names[id], bytes[id]);
    else
      printf("%-8d %-10ld \n", id, bytes[id]);
  }
}

void mt_shm_print_pools(shmcb *cb, const char *, int) {
  printf("\n");
  if (!cb) cb = shm_process_cb();
  if (!cb || shm_thread().attached == 0) {
    printf("not attached to shared memory\n");
    return;
  }
  printf("Pool Summary:\n");
  printf("%-12s %-5s %-8s %-9s %-8s %-10s %-10s\n", "name", "class", "addr", "totalsize", "freesize",
         "#allocfrag", "#freefrag");
  pool_t *ring = &cb->pool_head;
  for (pool_t *p = ring->prev; p != ring; p = p->prev) {
    int allocs = 0, frees = 0;
    uint32_t steps = 0, limit = walk_limit(p);
    // Counts blocks, not bytes: many free blocks beside a small free size point to a fragmented
    // pool.
    for (block_hdr_t *b = p->block_head.bl_next; b != &p->block_head && steps++ < limit; b = b->bl_next)
      (b->bl_id == BL_ID_FREE ? frees : allocs) += 1;
    printf("%-12s %-5c %-8lx %-9d %-8d %-10d %-10d\n", p->name,
           mt_shm_class_letter(p->cls), (unsigned long)addr32(p),
           (int)(p->free_bytes + p->used_bytes), (int)p->free_bytes, allocs, frees);
  }
  printf("Blkpool Summary:\n");
  printf("%-12s %-5s %-8s %-9s %-10s\n", "name", "class", "addr", "size", "#blks");
  blkpool_t *bring = &cb->blkpool_head;
  for (blkpool_t *bp = bring->prev; bp != bring; bp = bp->prev) {
    int blks = 0;
    uint32_t size = 0;
    // Adds up the rounded sizes, so a 100-byte request shows as 8192. These runs come straight
    // from the segments and are not part of the pool totals above.
    for (blk_entry_t *e = bp->list; e; e = e->next) ++blks, size += e->size;
    pool_t *p = bp->bp_pool;
    printf("%-12s %-5c %-8lx %-9d %-10d\n", p->name, mt_shm_class_letter(p->cls),
           (unsigned long)addr32(bp), (int)size, blks);
  }
}
