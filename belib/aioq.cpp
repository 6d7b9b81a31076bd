// aioq: the AIO control block, classes, queues, sending and completion (see aioq.h).
#include "belib/aioq.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "belib/aiomem.h"
#include "belib/gfile.h"
#include "belib/kaio.h"
#include "belib/mtalarm.h"
#include "belib/mtmsglog.h"
#include "belib/mtmutex.h"
#include "belib/mtrt.h"
#include "belib/mtthread.h"
#include "belib/mtvp.h"

namespace {

// Null until aio_start has its file table and mutexes ready, and null again after aio_stop_forget,
// which frees nothing.
aioshcb *g_cb = nullptr;

// Relies on the read and write codes being contiguous. The argument must be the code without its
// flag bits (code & 0xFF).
bool is_rw(int base) { return base >= AIOOP_READ && base <= AIOOP_WRITE_SEQ; }

// Offsets are compared as unsigned 32-bit values, so those from 2 GB up still sort after the lower
// ones.
uint32_t op_offset(const aioop *op) { return (uint32_t)op->p[3]; }

}  // namespace

aioshcb *aio_control(void) { return g_cb; }
void aio_stop_forget(void) { g_cb = nullptr; }

// --- queues ---
aio_ioq *aio_queue_new(aio_class *c, const char *format, const char *cls_name, int number) {
  // The zero-filled block already gives empty lists, a length of 0 and a queue outside the ring,
  // so only the other fields are set below. A gfd of -1 marks a queue that belongs to no file.
  aio_ioq *q = (aio_ioq *)aio_alloc(sizeof(aio_ioq));
  if (!q) return nullptr;
  snprintf(q->name, sizeof q->name, format, cls_name, number);
  if (mt_create_mutex(&q->mutex, q->name) != 0) {
    aio_free(q);
    return nullptr;
  }
  q->direction = 1;
  q->gfd = -1;
  q->number = number;
  q->cls = c;
  return q;
}

void aio_queue_free(aio_ioq *q) {
  if (!q) return;
  // Neither the ring nor any queued operation is touched here, so the queue must be empty and out
  // of its class's ring.
  mt_free_mutex(q->mutex);
  aio_free(q);
}

// Takes no lock and leaves q->len alone: the caller holds q->mutex and counts the operation.
void aioq_append(aio_ioq *q, int list, aioop *op) {
  op->next = nullptr;
  op->prev = q->tail[list];
  if (q->tail[list])
    q->tail[list]->next = op;
  else
    q->head[list] = op;
  q->tail[list] = op;
}

void aioq_insert_sorted(aio_ioq *q, int list, aioop *op, int ascending) {
  // Walk back from the tail: sequential work arrives in order.
  aioop *after = q->tail[list];
  // With 0, 4096 and 12288 queued in ascending order, 8192 passes 12288 and stops behind 4096. The
  // comparisons are strict, so operations at equal offsets stay in order of arrival.
  while (after && (ascending ? op_offset(after) > op_offset(op) : op_offset(after) < op_offset(op)))
    after = after->prev;
  op->prev = after;
  op->next = after ? after->next : q->head[list];
  if (op->next)
    op->next->prev = op;
  else
    q->tail[list] = op;
  if (after)
    after->next = op;
  else
    q->head[list] = op;
}

// Unlinks the head without changing q->len, which the caller has to lower under the same lock.
aioop *aioq_pop(aio_ioq *q, int list) {
  aioop *op = q->head[list];
  if (!op) return nullptr;
  q->head[list] = op->next;
  if (op->next)
    op->next->prev = nullptr;
  else
    q->tail[list] = nullptr;
  op->next = op->prev = nullptr;
  return op;
}

// Walks the lists without locking, so the caller must keep the queue still. It goes on after a
// mismatch, so one call reports every list that is wrong.
int aio_queue_check(aio_ioq *q) {
  static const char *const prev_bad[AIO_LISTS] = {"priority prev pointer is invalid\n", "prev pointer is invalid\n",
                                                  "prev pointer is invalid\n"};
  static const char *const tail_bad[AIO_LISTS] = {"Priority Tail pointer is invalid\n", "Tail pointer is invalid\n",
                                                  "Tail pointer is invalid\n"};
  int rc = 0, counted = 0;
  for (int l = 0; l < AIO_LISTS; ++l) {
    aioop *prev = nullptr;
    for (aioop *op = q->head[l]; op; op = op->next) {
      if (op->prev != prev) {
        printf("%s", prev_bad[l]);
        rc = -1;
      }
      prev = op;
      ++counted;
    }
    if (q->tail[l] != prev) {
      printf("%s", tail_bad[l]);
      rc = -1;
    }
  }
  // The length covers all the lists together, so it is compared only after the last one has been
  // walked.
  if (counted != q->len) {
    printf("Warning: %s Q %d ioq_len %d does not match queued ops %d\n", q->cls ? mt_class_name(q->cls->cls) : "?",
           q->number, q->len, counted);
    rc = -1;
  }
  return rc;
}

void aio_class_activate(aio_ioq *q) {
  aio_class *c = q->cls;
  tcb *wake = nullptr;
  mt_lock_mutex(c->mutex);
  // A queue is in the ring at most once. If it is there already, no VP is woken, as an earlier
  // activation has announced it.
  if (!q->in_ring) {
    q->in_ring = 1;
    if (!c->ring) {
      q->ring_next = q->ring_prev = q;
      c->ring = q;
    } else {
      // The ring is circular and c->ring is the queue served next, so inserting just before it
      // means joining at the end. With A and B in the ring, C gets A as its next and B as its
      // previous.
      q->ring_next = c->ring;
      q->ring_prev = c->ring->ring_prev;
      c->ring->ring_prev->ring_next = q;
      c->ring->ring_prev = q;
    }
    for (aio_iovp *v = c->vps; v; v = v->next)
      if (v->state == AIOVP_IDLE && v->thread) {
        // Marked busy here, under the class mutex, and not by the woken thread; otherwise a second
        // activation could pick the same VP and leave another one idle.
        v->state = AIOVP_BUSY;
        wake = v->thread;
        break;
      }
  }
  mt_unlock_mutex(c->mutex);
  // Woken after the unlock, so that the VP does not run straight into the class mutex still held
  // here.
  if (wake) mt_wakeup(wake, 0);
}

// Takes no lock, so the caller must hold c->mutex. Queues leave from the front and rejoin at the
// end, which serves them in turn.
aio_ioq *aio_class_take(aio_class *c) {
  aio_ioq *q = c->ring;
  if (!q) return nullptr;
  if (q->ring_next == q) {
    c->ring = nullptr;
  } else {
    q->ring_prev->ring_next = q->ring_next;
    q->ring_next->ring_prev = q->ring_prev;
    c->ring = q->ring_next;
  }
  q->ring_next = q->ring_prev = nullptr;
  // From here on aio_class_activate can put the queue back, so operations that arrive while it is
  // being served are announced again.
  q->in_ring = 0;
  return q;
}

// --- classes and VPs ---
aio_iovp *aio_vp_new(aio_class *c) {
  aio_iovp *v = (aio_iovp *)aio_alloc(sizeof(aio_iovp));
  if (!v) return nullptr;
  const char *name = mt_class_name(c->cls);
  v->cls = c;
  v->number = c->next_vp++;
  snprintf(v->name, sizeof v->name, "iovp %s %d", name, v->number);
  v->own = aio_queue_new(c, "ioq %s %d", name, v->number);
  if (c->cls != MT_CLASS_KIO) {
    int page = g_cb ? g_cb->page_size : 4096;
    // One page more than the 16 used, to leave room for alignment. With 4096-byte pages a block at
    // 0x1234 gives a buffer at 0x2000, whose 16 pages still end inside the block. The mask needs a
    // page size that is a power of two.
    v->buffer_block = aio_alloc((size_t)page * 17);
    if (v->buffer_block) {
      v->buffer = (char *)(((uintptr_t)v->buffer_block + (uintptr_t)page - 1) & ~(uintptr_t)(page - 1));
      v->buffer_pages = 16;
    } else {
      mt_msglog_numbered(16569, "d", page * 17);
      raise_alarm(6, (intptr_t) "AIO", 3, nullptr, nullptr, 0);
      v->buffer_pages = 1;
    }
  }
  mt_lock_mutex(c->mutex);
  aio_iovp **end = &c->vps;
  while (*end) end = &(*end)->next;
  *end = v;
  // aio_request_send refuses a class whose count is 0.
  c->count += 1;
  mt_unlock_mutex(c->mutex);
  // A kernel-AIO VP gets neither a buffer nor a thread here.
  if (c->cls != MT_CLASS_KIO) {
    char tname[24];
    snprintf(tname, sizeof tname, "%s vp %d", name, v->number);
    tcb *t = nullptr;
    if (mt_fork_new(aio_vp_thread, v, MT_CLASS_CPU, 2, c->cls == MT_CLASS_MSC ? 131072 : 16384, &t, tname, 0) != 0)
      v->state = AIOVP_FAILED;
    else
      mt_detach(t);
  }
  return v;
}

aio_class *aio_class_new(int cls, int vps) {
  aio_class *c = (aio_class *)aio_alloc(sizeof(aio_class));
  if (!c) return nullptr;
  char name[16];
  snprintf(name, sizeof name, "vpc %s", mt_class_name(cls));
  c->cls = cls;
  if (mt_create_mutex(&c->mutex, name) != 0 || !(c->misc = aio_queue_new(c, "ioq %s misc", mt_class_name(cls), -1)))
    return nullptr;
  // Entered before its VPs are made. Without a control block the class is created but cannot be
  // found through the table.
  if (g_cb) {
    g_cb->table[cls] = c;
    c->next = g_cb->classes;
    g_cb->classes = c;
    g_cb->nclasses += 1;
  }
  for (int i = 0; i < vps; ++i)
    if (!aio_vp_new(c)) return nullptr;
  return c;
}

int aio_start(int page_size, int opt_vps, int adt_wanted) {
  aioshcb *cb = (aioshcb *)aio_alloc(sizeof(aioshcb));
  if (!cb) return -1;
  cb->table = (aio_class **)aio_alloc(sizeof(aio_class *) * AIO_NCLASSES);
  if (!cb->table || mt_create_mutex(&cb->mutex, "aioshcb") != 0 || gfile_table_init() != 0) return -1;
  cb->files = gfile_current();
  cb->open_mutex = cb->files->open_mutex;
  cb->page_size = page_size > 0 ? page_size : 4096;
  // No positive int length exceeds this, so split_applies stays false for such lengths until
  // split_len is lowered.
  cb->split_len = INT_MAX;
  mtcb *m = mt_control();
  cb->start_time = m ? m->clock : 0;
  // Published before the classes are made: aio_class_new registers in it and aio_vp_new takes the
  // page size from it.
  g_cb = cb;
  struct {
    int cls, vps;
  } classes[] = {{MT_CLASS_LIO, 1}, {MT_CLASS_PIO, 1}, {MT_CLASS_AIO, 1}, {MT_CLASS_MSC, 1},
                 {MT_CLASS_OPT, opt_vps}, {MT_CLASS_ADT, adt_wanted ? 1 : 0}, {MT_CLASS_KIO, 0}};
  for (auto &k : classes)
    if (!aio_class_new(k.cls, k.vps)) return -1;
  // The VPs run before the caller goes on: each thread makes its VP first.
  for (aio_class *c = cb->classes; c; c = c->next)
    for (aio_iovp *v = c->vps; v; v = v->next)
      for (int i = 0; i < 5000 && v->state == 0; ++i) mt_sleep(0);
  // The wait above is bounded: a VP that is still in state 0 after 5000 sleeps does not hold up
  // the start.
  return 0;
}

// --- file queues ---
int aio_file_queue_attach(gfile *f) {
  aioshcb *cb = g_cb;
  // Succeeds without giving the file a queue; aio_request_send then puts its operations on the
  // class's misc queue.
  if (!cb || !cb->table[MT_CLASS_AIO]) return 0;
  // Files of the same path share one queue.
  for (int gfd = GFILE_RESERVED; gfd < cb->files->nslots; ++gfd) {
    gfile *o = gfile_lookup(cb->files, gfd, 1);
    if (o && o != f && o->ioq && strcmp(o->path, f->path) == 0) {
      // With one queue, operations sent through different descriptors of the same path are sorted
      // together by offset. The count keeps the queue alive until the last of these files
      // detaches.
      f->ioq = o->ioq;
      o->ioq->refs += 1;
      return 0;
    }
  }
  // The "%.0s" takes the class-name argument that aio_queue_new always passes and prints nothing
  // of it, so descriptor 7 gives "ioq gfd 7".
  aio_ioq *q = aio_queue_new(cb->table[MT_CLASS_AIO], "ioq gfd %.0s%d", "", f->gfd);
  if (!q) return -1;
  q->gfd = f->gfd;
  q->number = f->gfd;
  q->refs = 1;
  f->ioq = q;
  return 0;
}

void aio_file_queue_detach(gfile *f) {
  aio_ioq *q = f->ioq;
  // Cleared first, so that a later look-up of this file finds no queue and falls back to the misc
  // queue.
  f->ioq = nullptr;
  if (q && --q->refs <= 0) aio_queue_free(q);
}

// --- send, wait, completion ---
void aio_request_set_callback(aio_req *req, aio_callback callback) {
  // Must be set before the send. A request with a completion routine cannot also be sent with
  // AIO_REQ_WAIT.
  if (req) req->callback = callback;
}

int aio_request_send_arg(aio_req *req, int cls, int flags, void *arg) {
  if (req) req->callback_arg = arg;
  return aio_request_send(req, cls, flags);
}

// --- kernel-AIO reads and writes longer than the split length ---
namespace {

bool split_applies(const aio_req *req) {
  // Only a request with a single operation is split, which also keeps the pieces from being split
  // again: a length above the split length makes at least two of them.
  if (req->count != 1) return false;
  int base = req->ops[0].code & 0xFF;
  return (base == AIOOP_READ || base == AIOOP_WRITE) && g_cb->split_len > 0 &&
         (uint32_t)req->ops[0].p[2] > (uint32_t)g_cb->split_len;
}

// The pieces are done: the caller's operation completes with their bytes, or the failure.
void split_done(aio_req *pieces, int result, int first_error, void *arg) {
  aio_req *whole = (aio_req *)arg;
  // After success aio_op_done has reset the request and its count is 0, so the number of pieces
  // comes from prev_count. After a failure count still holds it.
  int n = pieces->count ? pieces->count : pieces->prev_count, bytes = 0;
  for (int i = 0; i < n; ++i) bytes += pieces->ops[i].retcode > 0 ? pieces->ops[i].retcode : 0;
  aio_request_free(pieces);
  // Completes the caller's operation in the ordinary way, which wakes its waiter or runs its
  // completion routine. The byte sum was taken before the pieces were freed.
  aio_op_done(&whole->ops[0], result == 0 ? bytes : -1, result == 0 ? 0 : first_error);
}

// The caller's one operation as pieces of at most the split length in a new request: 0 or -1.
int send_split(aio_req *req) {
  aioop &op = req->ops[0];
  uint32_t length = (uint32_t)op.p[2], split = (uint32_t)g_cb->split_len;
  // Rounded up: length 10 with split 4 gives 3 pieces, of 4, 4 and 2 bytes at 0, 4 and 8. The same
  // distance is added to the buffer address and to the file offset.
  int n = (int)((length + split - 1) / split);
  aio_req *pieces = aio_request_new(n);
  if (!pieces) {
    errno = ENOMEM;
    return -1;
  }
  // Filled here rather than submitted: the caller's operation already holds its range, and
  // the pieces' request holds none to let go.
  for (int i = 0; i < n; ++i) {
    aioop &piece = pieces->ops[pieces->count++];
    memset(&piece, 0, sizeof piece);
    piece.code = op.code;
    memcpy(piece.p, op.p, sizeof op.p);
    uint32_t at = (uint32_t)i * split;
    piece.p[1] = op.p[1] + (intptr_t)at;
    piece.p[2] = (intptr_t)(length - at < split ? length - at : split);
    piece.p[3] = op.p[3] + (intptr_t)at;
    piece.req = pieces;
  }
  pieces->callback = split_done;
  pieces->callback_arg = req;
  // Sent without the wait flag, which a completion routine rules out; a caller who waits does so
  // on its own request. Once this succeeds, split_done owns the pieces.
  if (aio_request_send(pieces, MT_CLASS_KIO, 0) != 0) {
    int e = errno;
    aio_request_free(pieces);
    errno = e;
    return -1;
  }
  return 0;
}

}  // namespace

int aio_request_send(aio_req *req, int cls, int flags) {
  if (!req || req->state != AIO_REQ_FILLING || cls < 0 || cls >= AIO_NCLASSES) {
    errno = EINVAL;
    return -1;
  }
  // An empty request succeeds at once: it stays in the filling state and its completion routine is
  // not called.
  if (req->count == 0) return 0;
  if (req->callback && (flags & AIO_REQ_WAIT)) {
    errno = EINVAL;
    return -1;
  }
  if (cls == MT_CLASS_AIO) flags |= AIO_REQ_CLASS1;
  // Tested after the AIO check above, so a class 4 request gets its own flag and not
  // AIO_REQ_CLASS1, although the same class serves both.
  if (cls == 4) {
    flags |= AIO_REQ_CLASS4;
    cls = MT_CLASS_AIO;
  }
  // Reads, writes and copies of files that kernel AIO serves go to a kernel-AIO thread.
  bool kio = kaio_control() && kaio_request_applies(req);
  aio_class *c = g_cb ? g_cb->table[cls] : nullptr;
  // A class without I/O VPs would keep the request for ever.
  if (!kio && (!c || c->count == 0)) {
    errno = EINVAL;
    return -1;
  }
  // State and counters must be complete before the first operation is queued, since a VP may
  // finish one before this function returns.
  mt_lock_mutex(req->mutex);
  req->state = AIO_REQ_SENT;
  req->vp_class = kio ? MT_CLASS_KIO : cls;
  req->flags |= flags;
  req->pending = req->count;
  req->done = req->failed = req->first_error = 0;
  mt_unlock_mutex(req->mutex);
  if (kio && split_applies(req)) {
    if (send_split(req) == 0) return (flags & AIO_REQ_WAIT) ? aio_request_wait(req) : 0;
    // Nothing was queued, so the request goes back to filling and the caller can free it or send
    // it again.
    req->state = AIO_REQ_FILLING;
    return -1;
  }
  if (kio) {
    if (kaio_enqueue(req) == 0) return (flags & AIO_REQ_WAIT) ? aio_request_wait(req) : 0;
    // If the kernel-AIO side does not take the request, the I/O VPs of the class asked for serve
    // it. That is impossible for a class without VPs, so the request goes back to the caller
    // there.
    if (!c || c->count == 0 || cls == MT_CLASS_KIO) {
      req->state = AIO_REQ_FILLING;
      errno = EINVAL;
      return -1;
    }
    req->vp_class = cls;
  }
  // Every operation is queued before any queue is handed to a VP, so that neighbouring
  // operations of one request can be served together.
  aio_ioq *touched[32];
  int ntouched = 0;
  bool overflow = false;
  for (int i = 0; i < req->count; ++i) {
    aioop *op = &req->ops[i];
    int base = op->code & 0xFF;
    aio_ioq *q = c->misc;
    gfile *f = nullptr;
    // Only reads and writes in the AIO class use a file's queue. Other operations, and descriptors
    // that are not open or have no queue, go to the misc queue.
    if (cls == MT_CLASS_AIO && is_rw(base) && (f = gfile_lookup(nullptr, (int)op->p[0], 0)) && f->ioq) q = f->ioq;
    mt_lock_mutex(q->mutex);
    if (q != c->misc) {
      // List 1 holds work ahead of the queue's position in ascending order, list 2 work behind it
      // in descending order, so a sweep each way meets the offsets in order. At position 8192,
      // offset 12288 goes to list 1 and 4096 to list 2; 8192 itself follows the current direction.
      bool up = op_offset(op) > q->position || (op_offset(op) == q->position && q->direction > 0);
      aioq_insert_sorted(q, up ? 1 : 2, op, up);
    } else {
      aioq_append(q, 1, op);
    }
    q->len += 1;
    if (q->len > q->maxlen) q->maxlen = q->len;
    mt_unlock_mutex(q->mutex);
    bool seen = false;
    // Several operations on one file touch its queue once, so it is activated once.
    for (int k = 0; k < ntouched; ++k) seen = seen || touched[k] == q;
    if (!seen) {
      if (ntouched < 32)
        touched[ntouched++] = q;
      else
        overflow = true;
    }
  }
  for (int k = 0; k < ntouched; ++k) aio_class_activate(touched[k]);
  if (overflow) aio_class_activate(c->misc);
  // Tests the local flags and not req->flags: without the wait flag a completion routine may
  // already have freed the request.
  if (flags & AIO_REQ_WAIT) return aio_request_wait(req);
  return 0;
}

int aio_request_wait(aio_req *req) {
  tcb *self = mt_self();
  mt_lock_mutex(req->mutex);
  // The state is tested under the mutex and again after each sleep, so a request that is already
  // done returns without sleeping and a stray wake-up does no harm.
  while (req->state == AIO_REQ_SENT) {
    req->waiter = self;
    mt_unlock_mutex(req->mutex);
    mt_sleep(-1);
    mt_lock_mutex(req->mutex);
  }
  req->waiter = nullptr;
  int state = req->state, failed = req->failed, first = req->first_error;
  mt_unlock_mutex(req->mutex);
  // Reached for a request that was never sent, for instance one still being filled.
  if (state != AIO_REQ_DONE) {
    errno = EIO;
    return -1;
  }
  if (failed) {
    if (first == EINVAL) {
      mt_msglog_numbered(19526, "");
      raise_alarm(6, (intptr_t) "AIO", 3, nullptr, nullptr, 0);
    }
    // A failed request is not reset, so its operations and their error codes can still be
    // examined.
    errno = first;
    return -1;
  }
  // Makes the request ready to be filled again; aio_call_one still reads the operation's return
  // code after this.
  aio_request_reset(req);
  return 0;
}

void aio_release_ranges(aio_req *req) {
  if (!(req->flags & AIO_REQ_RANGES)) return;
  // Cleared first, so a second call for the same request gives nothing back twice. aio_op_done
  // calls this with req->mutex held, which fixes the lock order: request first, then file. Taking
  // them the other way round could deadlock.
  req->flags &= ~AIO_REQ_RANGES;
  for (int i = 0; i < req->count; ++i) {
    aioop *op = &req->ops[i];
    int base = op->code & 0xFF;
    // A write marked as half of a copy is passed over: it leaves the file's writer count alone.
    if (base == AIOOP_WRITE && !(op->code & AIOOP_COPY_WRITE_HALF)) {
      if (gfile *f = gfile_lookup(nullptr, (int)op->p[0], 0)) {
        mt_lock_mutex(f->mutex);
        if (f->writers > 0) f->writers -= 1;
        mt_broadcast_condition(f->cond);
        mt_unlock_mutex(f->mutex);
      }
    } else if (base == AIOOP_COPY) {
      // A copy names two files, in its first two parameters, and both are let go. The broadcasts
      // let threads waiting on either file test their condition again.
      for (int k = 0; k < 2; ++k)
        if (gfile *f = gfile_lookup(nullptr, (int)op->p[k], 0)) {
          mt_lock_mutex(f->mutex);
          f->copy_owner = nullptr;
          mt_broadcast_condition(f->cond);
          mt_unlock_mutex(f->mutex);
        }
    }
  }
}

void aio_op_done(aioop *op, int result, int error) {
  aio_req *req = op->req;
  op->error = error;
  // With an error the result passed in is ignored. If the second of three operations fails with
  // ENOSPC, the request ends with done 3, failed 1 and first_error ENOSPC.
  op->retcode = error ? -1 : result;
  mt_lock_mutex(req->mutex);
  if (error) {
    req->failed += 1;
    if (!req->first_error) req->first_error = error;
  }
  req->done += 1;
  req->pending -= 1;
  bool last = req->pending <= 0;
  tcb *waiter = nullptr;
  if (last) {
    // Before the request is seen done: a waiter may free it as soon as it is.
    aio_release_ranges(req);
    req->state = AIO_REQ_DONE;
    waiter = req->waiter;
    req->waiter = nullptr;
  }
  // Copied while the mutex is held, because after the unlock a waiter or completion routine may
  // free the request.
  aio_callback cb = req->callback;
  void *arg = req->callback_arg;
  int failed = req->failed, first = req->first_error;
  mt_unlock_mutex(req->mutex);
  // Another thread may complete the remaining operations from here on, so the request must not be
  // touched again.
  if (!last) return;
  if (cb) {
    if (first == EINVAL) mt_msglog_printf("WARNING: opdone: errno == EINVAL\n");
    // Completion routines rely on this: a count of 0 tells free_after and split_done that the
    // request succeeded.
    if (!failed) aio_request_reset(req);
    cb(req, failed ? -1 : 0, first, arg);
  }
  if (waiter) mt_wakeup(waiter, 0);
}

int aio_vp_ops(int code, int cls, int n) {
  aio_req *req = aio_request_new(n);
  if (!req) return 0;
  for (int i = 0; i < n; ++i) aio_submit(req, code, 0, 0, 0, 0, 0, 0, 0);
  int rc = aio_request_send(req, cls, AIO_REQ_WAIT);
  aio_request_free(req);
  // There is no partial count: a refused send or a single failed operation gives 0.
  return rc == 0 ? n : 0;
}

// --- path operations ---
namespace {
// A request that succeeded was reset before its completion routine: its path copy is freed
// here; a failed one still counts its operation and frees the copy with the request.
void free_after(aio_req *req, int, int, void *) {
  if (req->count == 0) {
    aio_free((void *)req->ops[0].p[0]);
    // Cleared so that the path just freed is not left behind in the operation.
    req->ops[0].p[0] = 0;
  }
  aio_request_free(req);
}

int path_request(int code, const char *path, intptr_t a, intptr_t b, int cls, int flags) {
  if (!path) {
    errno = EINVAL;
    return -1;
  }
  aio_req *req = aio_request_new(1);
  if (!req) {
    errno = ENOMEM;
    return -1;
  }
  // The flag's place follows the operation's own arguments: second parameter for unlink, third for
  // chmod and fourth for chown.
  bool wait = flags & AIO_REQ_WAIT;
  int rc;
  // The path-kept flag: a waiting caller's path lives until the operation is done.
  if (code == AIOOP_UNLINK)
    rc = aio_submit(req, code, (intptr_t)path, wait, 0, 0, 0, 0, 0);
  else if (code == AIOOP_CHOWN)
    rc = aio_submit(req, code, (intptr_t)path, a, b, wait, 0, 0, 0);
  else
    rc = aio_submit(req, code, (intptr_t)path, a, wait, 0, 0, 0, 0);
  if (rc != 0) {
    int e = errno;
    aio_request_free(req);
    errno = e;
    return -1;
  }
  if (!wait) {
    aio_request_set_callback(req, free_after);
    // After a successful send free_after owns the request, so it is not touched again here. After
    // a refused send that routine never runs, and the request is freed below.
    if (aio_request_send(req, cls, flags) != 0) {
      int e = errno;
      aio_request_free(req);
      errno = e;
      return -1;
    }
    return 0;
  }
  rc = aio_request_send(req, cls, flags);
  // Kept across the free, as the caller reads errno when the return code is -1.
  int e = errno;
  aio_request_free(req);
  errno = e;
  return rc;
}
}  // namespace

int aio_unlink(const char *path, int cls, int flags) { return path_request(AIOOP_UNLINK, path, 0, 0, cls, flags); }
int aio_chown(const char *path, int uid, int gid, int cls, int flags) {
  return path_request(AIOOP_CHOWN, path, uid, gid, cls, flags);
}
int aio_chmod(const char *path, int mode, int cls, int flags) { return path_request(AIOOP_CHMOD, path, mode, 0, cls, flags); }
