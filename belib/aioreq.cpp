// aioreq: AIO requests and operations (see aioreq.h).
#include "belib/aioreq.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "belib/aiomem.h"
#include "belib/aioq.h"
#include "belib/gfile.h"
#include "belib/mtmutex.h"

namespace {

// Indexed by AIO_POOL_*; the entries are null before aio_init and after aio_forget.
// aio_request_new and aio_request_free use only the small and big pools.
aio_req_pool *g_pools[AIO_NPOOLS];
// Operations per small and per big request, and the number of small requests made at one refill.
const int kSmall = 2, kBig = 32, kRefill = 10;

// The header, the operations and one kernel request block per operation.
size_t request_size(int capacity) {
  // sizeof(aio_req) already contains one operation, hence capacity - 1. On i386 a small request
  // takes 108 + 52 + 2 * 76 = 312 bytes.
  return sizeof(aio_req) + sizeof(aioop) * (size_t)(capacity - 1) + AIO_REQBLK_SIZE * (size_t)capacity;
}

aio_req *make_request(int capacity) {
  aio_req *r = (aio_req *)aio_alloc(request_size(capacity));
  if (!r) return nullptr;
  if (mt_create_mutex(&r->mutex, nullptr) != 0) {
    aio_free(r);
    return nullptr;
  }
  r->capacity = capacity;
  r->state = AIO_REQ_FILLING;
  return r;
}

void destroy_request(aio_req *r) {
  if (r->mutex) mt_free_mutex(r->mutex);
  aio_free(r);
}

// Appends at the tail while pop takes from the head, so requests are reused in the order they came
// back. The caller holds the pool's mutex, except in make_pool, where the pool is not yet
// published.
void push(aio_req_pool *p, aio_req *r) {
  r->ops[0].next = nullptr;
  if (p->tail)
    p->tail->ops[0].next = (aioop *)r;
  else
    p->head = r;
  p->tail = r;
  p->count += 1;
}

aio_req *pop(aio_req_pool *p) {
  aio_req *r = p->head;
  if (!r) return nullptr;
  // A pooled request has no live operations, so the next link of its first one holds the next
  // request, cast to aioop. The cast back here must match the one in push.
  p->head = (aio_req *)r->ops[0].next;
  if (!p->head) p->tail = nullptr;
  p->count -= 1;
  r->ops[0].next = nullptr;
  return r;
}

aio_req_pool *make_pool(const char *name, int capacity, int initial) {
  aio_req_pool *p = (aio_req_pool *)aio_alloc(sizeof(aio_req_pool));
  if (!p || mt_create_mutex(&p->mutex, name) != 0) return nullptr;
  p->capacity = capacity;
  p->initial = initial;
  // The limit caps how many requests the pool keeps, not how many may be in use.
  p->limit = initial;  // 0: no limit
  p->name = name;
  for (int i = 0; i < initial; ++i) {
    aio_req *r = make_request(capacity);
    if (!r) return nullptr;
    push(p, r);
  }
  return p;
}

bool needs_gfd(int code) {
  return (code >= AIOOP_READ && code <= AIOOP_WRITE_SEQ) || code == AIOOP_FSTAT || code == AIOOP_COPY;
}

// Both ranges are half-open, so touching ends do not collide: a write of 4096 at 4096 passes a
// copy that holds 8192 to 16384.
bool overlaps(uint32_t a, uint32_t alen, uint32_t b, uint32_t bend) { return a < bend && b < a + alen; }

// A WRITE waits while a COPY holds a range it touches, then counts itself as a writer.
void lock_write_range(gfile *f, uint32_t offset, uint32_t length) {
  mt_lock_mutex(f->mutex);
  while (f->copy_owner && overlaps(offset, length, f->copy_start, f->copy_end)) mt_wait_condition(f->cond, f->mutex);
  // Counted under the same mutex as the test above, so no copy can take the file between the two.
  f->writers += 1;
  mt_unlock_mutex(f->mutex);
}

// A copy waits for any other copy or writer in the file, wherever its range lies, while a write
// waits only for an overlapping copy.
bool range_busy(gfile *f) { return f->copy_owner || f->writers > 0; }
void hold_range(gfile *f, uint32_t start, uint32_t length) {
  f->copy_start = start;
  f->copy_end = start + length;
  // In this code the owner field is only tested for null, so the address of the file's condition
  // serves as the "held" mark.
  f->copy_owner = f->cond;
}
void drop_range(gfile *f) {
  mt_lock_mutex(f->mutex);
  f->copy_owner = nullptr;
  mt_broadcast_condition(f->cond);
  mt_unlock_mutex(f->mutex);
}

// A COPY holds its ranges of both files, waiting for other holders and for writers; the
// first file is let go while the second is busy, so that two copies cannot deadlock.
void lock_copy_ranges(gfile *src, uint32_t off, gfile *dst, uint32_t off2, uint32_t length) {
  for (;;) {
    mt_lock_mutex(src->mutex);
    while (range_busy(src)) mt_wait_condition(src->cond, src->mutex);
    if (src == dst) {
      // A file has room for one held range, so a copy within one file holds everything from the
      // lower start to the higher end. Offsets 0 and 8192 with length 4096 hold 0 to 12288,
      // including the gap.
      uint32_t lo = off < off2 ? off : off2, hi = (off > off2 ? off : off2) + length;
      hold_range(src, lo, hi - lo);
      mt_unlock_mutex(src->mutex);
      return;
    }
    hold_range(src, off, length);
    mt_unlock_mutex(src->mutex);
    mt_lock_mutex(dst->mutex);
    // Only a test, not a wait: waiting here would keep the source held.
    if (!range_busy(dst)) {
      hold_range(dst, off2, length);
      mt_unlock_mutex(dst->mutex);
      return;
    }
    mt_unlock_mutex(dst->mutex);
    // Gives up the source before sleeping on the destination. The loop then starts over, because
    // either file may have been taken in the meantime.
    drop_range(src);
    mt_lock_mutex(dst->mutex);
    while (range_busy(dst)) mt_wait_condition(dst->cond, dst->mutex);
    mt_unlock_mutex(dst->mutex);
  }
}

bool path_op(int code) { return code == AIOOP_UNLINK || code == AIOOP_CHOWN || code == AIOOP_CHMOD; }
// Index of the path-kept flag among the parameters of a path operation.
int kept_flag_index(int code) { return code == AIOOP_UNLINK ? 1 : code == AIOOP_CHOWN ? 3 : 2; }

// Frees the path copies of the request's path operations.
void free_path_copies(aio_req *r) {
  for (int i = 0; i < r->count; ++i) {
    aioop &op = r->ops[i];
    int base = op.code & 0xFF;
    // A zero flag means that aio_submit made the copy and the request owns it; with a nonzero flag
    // the path belongs to the caller and is left alone.
    if (path_op(base) && !op.p[kept_flag_index(base)]) {
      aio_free((void *)op.p[0]);
      op.p[0] = 0;
    }
  }
}

}  // namespace

// The blocks start right after the last operation the request has room for, so the address depends
// on capacity, not on count. For capacity 2 on i386, block 1 lies at 56 + 104 + 76 = 236.
void *aio_request_block(aio_req *r, int index) {
  return (char *)&r->ops[r->capacity] + AIO_REQBLK_SIZE * (size_t)index;
}

aio_req_pool *aio_pool(int which) { return which >= 0 && which < AIO_NPOOLS ? g_pools[which] : nullptr; }

// Must succeed before requests are taken from the pools. The control-block pool starts empty and
// has no limit.
int aio_init(void) {
  g_pools[AIO_POOL_CB] = make_pool("cbpool", kBig, 0);
  g_pools[AIO_POOL_SB] = make_pool("sbpool", kSmall, 100);
  g_pools[AIO_POOL_BB] = make_pool("bbpool", kBig, 20);
  for (aio_req_pool *p : g_pools)
    if (!p) return -1;
  return 0;
}

// Drops the pointers without freeing anything or touching a mutex.
void aio_forget(void) { memset(g_pools, 0, sizeof g_pools); }

// Rounds up to a pool's capacity: 1 operation gets a request for 2, and 3 get one for 32. Above 32
// the capacity is exactly `nops`.
aio_req *aio_request_new(int nops) {
  aio_req_pool *p = nops <= kSmall ? g_pools[AIO_POOL_SB] : nops <= kBig ? g_pools[AIO_POOL_BB] : nullptr;
  aio_req *r = nullptr;
  if (p) {
    mt_lock_mutex(p->mutex);
    r = pop(p);
    // Tested after the pop, so taking the last small request already refills the pool for the next
    // caller. The limit grows along, or the extra requests would be refused when they return.
    if (p->count == 0 && p->capacity != kBig) {
      for (int i = 0; i < kRefill; ++i)
        if (aio_req *more = make_request(p->capacity)) push(p, more);
      p->limit += kRefill;
    }
    mt_unlock_mutex(p->mutex);
    // Reached without a request only when the pool was already empty; this one is made outside the
    // mutex and may still join the pool when freed.
    if (!r) r = make_request(p->capacity);
  } else {
    r = make_request(nops);
  }
  if (r) aio_request_reset(r);
  return r;
}

void aio_request_free(aio_req *r) {
  if (!r) return;
  aio_release_ranges(r);
  free_path_copies(r);
  r->count = 0;
  // Capacity alone tells where a request goes, so one made outside the pools with capacity 2 or 32
  // is pooled as well.
  aio_req_pool *p = r->capacity == kSmall ? g_pools[AIO_POOL_SB] : r->capacity == kBig ? g_pools[AIO_POOL_BB] : nullptr;
  if (p) {
    mt_lock_mutex(p->mutex);
    bool refused = p->limit && p->count >= p->limit;
    if (!refused) {
      push(p, r);
      // Undoes a refill once the pool is full again. With a limit raised from 100 to 110, the
      // 110th request is kept and the limit returns to 100, so further ones are destroyed until
      // the count falls below it.
      if (p->count == p->limit && p->count > p->initial) p->limit -= kRefill;
    }
    mt_unlock_mutex(p->mutex);
    if (!refused) return;
  }
  destroy_request(r);
}

// Leaves mutex, capacity and the operation slots untouched, so old results remain in memory but
// lie outside the count.
void aio_request_reset(aio_req *r) {
  r->prev_count = r->count;
  r->count = 0;
  r->state = AIO_REQ_FILLING;
  r->flags = 0;
  r->waiter = nullptr;
  r->first_error = r->failed = r->pending = r->done = 0;
  r->callback = nullptr;
  r->callback_arg = nullptr;
}

// All checks come before the operation is counted, so a failed call leaves the request's count
// unchanged. The call can block, since writes and copies take their file ranges here and not when
// the request is sent.
int aio_submit(aio_req *r, int code, intptr_t p0, intptr_t p1, intptr_t p2, intptr_t p3, intptr_t p4,
               intptr_t p5, intptr_t p6) {
  if (!r || r->state != AIO_REQ_FILLING) {
    errno = EINVAL;
    return -1;
  }
  if (r->count >= r->capacity) {
    errno = 7;  // the request is full
    return -1;
  }
  int base = code & 0xFF;
  // The low byte must be a known code that may be queued; the higher bits carry flags such as
  // AIOOP_COPY_WRITE_HALF.
  if (code < 0 || base >= AIOOP_NCODES || base == AIOOP_LSEEK || base == AIOOP_FAST_RD || base == AIOOP_FAST_WR ||
      base == 21 || base == 22) {
    errno = EINVAL;
    return -1;
  }
  intptr_t p[7] = {p0, p1, p2, p3, p4, p5, p6};
  if (needs_gfd(base)) {
    gfile *f = gfile_lookup(nullptr, (int)p[0], 0);
    if (!f || (base == AIOOP_COPY && !gfile_lookup(nullptr, (int)p[1], 0))) {
      errno = EBADF;
      return -1;
    }
    if (base == AIOOP_READ_SEQ || base == AIOOP_WRITE_SEQ) {
      // The file's position is the offset; the next sequential operation starts after it.
      mt_lock_mutex(f->mutex);
      // Offsets are fixed in submit order, and the caller's p3 is ignored. At position 4096 a read
      // of 8192 gets offset 4096 and moves the position to 12288, even if it later transfers less.
      p[3] = (intptr_t)f->position;
      f->position += (uint32_t)p[2];
      mt_unlock_mutex(f->mutex);
    }
    // The write half of a copy takes no range of its own; it would wait for the range that the
    // copy holds.
    if (base == AIOOP_WRITE && !(code & AIOOP_COPY_WRITE_HALF)) {
      lock_write_range(f, (uint32_t)p[3], (uint32_t)p[2]);
      r->flags |= AIO_REQ_RANGES;
    } else if (base == AIOOP_COPY) {
      lock_copy_ranges(f, (uint32_t)p[3], gfile_lookup(nullptr, (int)p[1], 0), (uint32_t)p[4], (uint32_t)p[2]);
      r->flags |= AIO_REQ_RANGES;
    }
  }
  if (path_op(base)) {
    if (!p[0]) {
      errno = EINVAL;
      return -1;
    }
    // Without the kept flag the caller may reuse its path buffer as soon as this returns, so the
    // request needs its own copy, released by free_path_copies.
    if (!p[kept_flag_index(base)]) {
      char *copy = aio_strdup((const char *)p[0]);
      if (!copy) {
        errno = ENOMEM;
        return -1;
      }
      p[0] = (intptr_t)copy;
    }
  }
  aioop &op = r->ops[r->count++];
  memset(&op, 0, sizeof op);
  op.code = code;
  memcpy(op.p, p, sizeof p);
  op.req = r;
  return 0;
}

int aio_request_clear(aio_req *r) {
  if (!r) {
    errno = EINVAL;
    return -1;
  }
  if (r->state != AIO_REQ_FILLING) {
    errno = EBUSY;
    return -1;
  }
  // Ranges and path copies are released before the count drops to 0, because free_path_copies
  // walks the operations by that count.
  aio_release_ranges(r);
  free_path_copies(r);
  r->count = 0;
  return 0;
}

int aio_op_result(aio_req *r, int index, int *err) {
  if (!r || r->state != AIO_REQ_DONE || index < 0 || index >= r->count) {
    errno = EINVAL;
    return -1;
  }
  aioop &op = r->ops[index];
  if (op.error) {
    if (err) *err = op.error;
    // With two failures the first read leaves 1 and the second resets the request to the filling
    // state. After that every index gives EINVAL, so read the successful results before the last
    // failure.
    if (--r->failed <= 0) aio_request_reset(r);
    return op.retcode;
  }
  if (err) *err = 0;
  return op.retcode;
}

const char *aio_op_name(int code) {
  static const char *const names[] = {"NOP", "READ", "WRITE", "READ_SEQ", "WRITE_SEQ", "LSEEK", "FAST_RD",
                                      "FAST_WR", "BASALT", "OFFLINE", "UNLINK", "CHOWN", nullptr, "OP_CREATE",
                                      "OP_OPEN", "OP_CLOSE", "OP_READ", "OP_WRITE", "OP_INFO", "OP_STATE", "COPY"};
  int base = code & 0xFF;
  // Codes without a name are null in the table or lie past its end; CHMOD (33) is beyond it and
  // handled separately. Flag bits are masked off, so 0x102 prints as WRITE.
  if (base < (int)(sizeof names / sizeof names[0]) && names[base]) return names[base];
  return base == AIOOP_CHMOD ? "CHMOD" : "illegal OP";
}

void aio_print_op(const aioop *op) {
  printf("op: %lx  next: %lx  prev: %lx  req: %x  errno: %d  retcode: %ld\n", (unsigned long)(uintptr_t)op,
         (unsigned long)(uintptr_t)op->next, (unsigned long)(uintptr_t)op->prev, (unsigned)(uintptr_t)op->req,
         op->error, (long)op->retcode);
  int base = op->code & 0xFF;
  // Parameters are labelled only for transfers and copies, where their meaning is fixed: p0
  // descriptor, p2 length, p3 offset. Other codes print all seven raw.
  if (base >= AIOOP_READ && base <= AIOOP_WRITE_SEQ) {
    printf("\tOP: %9s  gfd: %d  buf: %lx  off: %lx  len: %d\n", aio_op_name(base), (int)op->p[0],
           (unsigned long)op->p[1], (unsigned long)op->p[3], (int)op->p[2]);
  } else if (base == AIOOP_COPY) {
    printf("\tOP: %9s  gfd: %d  gfd2: %lx  off: %lx  off2: %lx  len: %d\n", aio_op_name(base), (int)op->p[0],
           (unsigned long)op->p[1], (unsigned long)op->p[3], (unsigned long)op->p[4], (int)op->p[2]);
  } else {
    printf("\tOP: %9s", aio_op_name(base));
    for (int i = 0; i < 7; ++i) printf("  p%d: 0x%lx", i, (unsigned long)op->p[i]);
    printf("\n");
  }
}

void aio_print_chain(const aioop *first) {
  for (const aioop *op = first; op; op = op->next) {
    aio_print_op(op);
    // Ends a circular chain after one round; a chain that ends in null stops at the loop
    // condition.
    if (op->next == first) break;
  }
}

// Reads the parameters as those of a transfer whatever the code is, so for other operations the
// second line shows raw words under transfer labels.
void aio_fprint_op(FILE *out, const aioop *op) {
  fprintf(out, "op: 0X%lx  next: 0X%lx  prev: 0X%lx  req: 0X%lx\n", (unsigned long)(uintptr_t)op,
          (unsigned long)(uintptr_t)op->next, (unsigned long)(uintptr_t)op->prev, (unsigned long)(uintptr_t)op->req);
  fprintf(out, "gfd: %d  buf: 0X%lx   off: %ld  len: %d\n", (int)op->p[0], (unsigned long)op->p[1], (long)op->p[3],
          (int)op->p[2]);
}
