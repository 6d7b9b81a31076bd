// kaio: kernel AIO (see kaio.h).
#include "belib/kaio.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "belib/aiomem.h"
#include "belib/aioq.h"
#include "belib/gfile.h"
#include "belib/mtalarm.h"
#include "belib/mtassert.h"
#include "belib/mtmsglog.h"
#include "belib/mtmutex.h"
#include "belib/mtrt.h"
#include "belib/mtthread.h"
#include "belib/mtvp.h"
#include "oslib/nt_filio.h"

namespace {

// Runs reads, writes and copies on raw files as overlapped transfers, with one kaiothread bound to
// a CPU VP. kaio_enqueue puts operations on the queue of a running thread; dowork takes a list,
// merges neighbouring pages into a big buffer and starts the transfer. kaio_drain later moves
// finished blocks through the VP's ring to kaio_complete, which hands the results to the
// operations. g_kaio and its mutex guard the list of thread records, each queue has its own mutex,
// and t_places holds the counts of the current OS thread.
kaioshcb *g_kaio = nullptr;

// The kernel-AIO places of a VP's OS thread, and its transfers in flight (finished ones
// are posted into the VP's completion ring).
struct KaioPlaces {
  kaiovp *record;
  int started;            // 1, or -1 when the thread could not be made
  // Counts transfers from their start until kaio_drain takes them out of the ring. ninflight drops
  // earlier, when collect posts them into it.
  int outstanding;
  int drains, empty_drains, bb_misses;
  int backoffs, backoff_second;
  kaio_reqblk *inflight[KAIO_RING_SLOTS];
  int ninflight;
};
// Thread-local to the OS thread, so kaiothread shares these places with the other threads of its
// VP once it is bound there. That is how kaio_offline and kaio_wake find its record.
thread_local KaioPlaces t_places;

// Per VP id: the read index and the slots.
struct Ring {
  int read;
  kaio_reqblk *slot[KAIO_RING_SLOTS];
};
Ring g_rings[KAIO_RING_VPS];

const int kBbPages = 16;  // usable pages of a big buffer's data area

int page_size() { return aio_control() ? aio_control()->page_size : 4096; }
// In a read or write p[0] is the gfd, p[1] the memory, p[2] the length and p[3] the offset. In a
// copy p[0] and p[3] are the source, p[1] and p[4] the target.
uint32_t off_of(const aioop *op) { return (uint32_t)op->p[3]; }
uint32_t len_of(const aioop *op) { return (uint32_t)op->p[2]; }
int my_vp_id() { return mt_thread_places().vp_id; }

void aio_alarm() { raise_alarm(6, (intptr_t) "AIO", 5, nullptr, nullptr, 0); }

// A big buffer with its data area of 17 pages aligned up to the page size.
kaio_bigbuf *bb_make() {
  int page = page_size();
  kaio_bigbuf *bb = (kaio_bigbuf *)aio_alloc(sizeof(kaio_bigbuf) + (size_t)page * KAIO_BB_PAGES);
  if (!bb) return nullptr;
  uintptr_t data = (uintptr_t)(bb + 1);
  // Rounds up to a page boundary: with 4096-byte pages 0x10010 becomes 0x11000. This can use up
  // almost one page, which is why 17 are allocated for 16 usable ones.
  bb->data = (char *)((data + (uintptr_t)page - 1) & ~(uintptr_t)(page - 1));
  return bb;
}

// The largest span of a merge: the queue's, never more than a big buffer's usable pages.
uint32_t span_limit(const aio_ioq *q, int page) {
  uint32_t most = (uint32_t)kBbPages * (uint32_t)page;
  return q->max_span > 0 && (uint32_t)q->max_span < most ? (uint32_t)q->max_span : most;
}

void backoff(aio_ioq *q) {
  q->backoffs += 1;
  KaioPlaces &pl = t_places;
  int now = mt_control() ? mt_control()->clock : 0;
  // The first backoff at a new clock value resets the count and yields once. Further ones at the
  // same value return at once until the count reaches 100; then the event is logged and the thread
  // sleeps until the clock has moved on by 5.
  if (pl.backoff_second == now) {
    if (++pl.backoffs < 100) return;
    mt_msglog_numbered(16650, "dd", errno, (int)GetCurrentThreadId());
    while ((mt_control() ? mt_control()->clock : now + 5) < now + 5) mt_sleep(1);
    return;
  }
  pl.backoffs = 0;
  pl.backoff_second = now;
  mt_sleep(0);
}

void report(const char *name, kaio_reqblk *blk) {
  // Kept across the logging, because dowork passes errno on to kaio_complete after a failed start.
  int e = errno;
  mt_msglog_numbered(16653, "spd", name, blk, e);
  if (blk) {
    gfile *f = blk->op ? gfile_lookup(nullptr, (int)blk->op->p[0], 0) : nullptr;
    mt_msglog_numbered(19529, "dspuu", blk->handle, f ? f->path : "", blk->buffer, blk->length, blk->offset);
  }
  if (mt_control() && (mt_control()->options & MT_OPT_HANG)) mt_hang_for_debugger();
  errno = e;
}

// Starts a read or write on the block: 0, or -1 with errno.
int start(aioop *op, int n, kaio_bigbuf *bb, int write, const char *name) {
  kaio_reqblk *blk = bb ? &bb->blk : (kaio_reqblk *)aio_request_block(op->req, (int)(op - op->req->ops));
  // With a big buffer the merged operation describes the transfer, while blk->op still points to
  // the first original one.
  aioop *issue = bb ? &bb->op : op;
  gfile *f = gfile_lookup(nullptr, (int)issue->p[0], 0);
  int h = f ? gfile_handle(f) : -1;
  if (h == -1) {
    errno = EBADF;
    return -1;
  }
  // A VP keeps no more transfers in flight than its ring holds.
  while (t_places.ninflight >= KAIO_RING_SLOTS) {
    if (!kaio_drain(0)) mt_sleep(0);
  }
  memset(blk, 0, sizeof *blk);
  blk->handle = h;
  blk->buffer = (void *)issue->p[1];
  blk->length = len_of(issue);
  blk->offset = off_of(issue);
  blk->op = op;
  blk->nmerged = n;
  blk->bb = bb;
  aio_ioq *q = f->ioq;
  for (;;) {
    // Selects the ring that the finished block is posted to.
    blk->vp_id = my_vp_id();
    OVERLAPPED *ov = (OVERLAPPED *)blk->overlapped;
    memset(ov, 0, sizeof *ov);
    // Offsets are 32 bits wide, so the high half stays zero from the memset.
    ov->Offset = blk->offset;
    DWORD done = 0;
    if (nt_start_transfer((HANDLE)(intptr_t)h, blk->buffer, blk->length, &done, ov, write) == 0) {
      t_places.outstanding += 1;
      t_places.inflight[t_places.ninflight++] = blk;
      return 0;
    }
    // An interruption is retried at once and a shortage of resources after a backoff, with no
    // limit on the tries. Other errors are logged and returned to dowork.
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == ENOMEM) {
      if (q) backoff(q);
      continue;
    }
    report(name, blk);
    return -1;
  }
}

// The completion wait: finished transfers of this VP go into its ring.
void collect() {
  KaioPlaces &pl = t_places;
  for (int i = 0; i < pl.ninflight;) {
    kaio_reqblk *blk = pl.inflight[i];
    DWORD bytes = 0;
    int rc = nt_overlapped_done((HANDLE)(intptr_t)blk->handle, (OVERLAPPED *)blk->overlapped, &bytes, 0);
    if (rc == 0) {
      ++i;
      continue;
    }
    blk->bytes = bytes;
    blk->status[3] = rc < 0 ? errno : 0;
    // A full ring is not an error: the block stays in flight and the next collect posts it.
    if (kaio_ring_post(blk) != 0) {
      ++i;
      continue;
    }
    // The last entry fills the gap, so i must not advance or that entry would be skipped in this
    // pass.
    pl.inflight[i] = pl.inflight[--pl.ninflight];
  }
}

kaiovp *find_record(int vp_id) {
  for (kaiovp *r = g_kaio ? g_kaio->vps : nullptr; r; r = r->next)
    if (r->vp_id == vp_id) return r;
  return nullptr;
}

void unlink_record(kaiovp *rec) {
  // The caller holds the g_kaio mutex.
  for (kaiovp **p = &g_kaio->vps; *p; p = &(*p)->next)
    if (*p == rec) {
      *p = rec->next;
      return;
    }
}

}  // namespace

kaioshcb *kaio_control(void) { return g_kaio; }
void kaio_forget(void) {
  g_kaio = nullptr;
  memset(g_rings, 0, sizeof g_rings);
  memset(&t_places, 0, sizeof t_places);
}

int kaio_init(aioshcb *cb) {
  if (!cb) return -1;
  kaioshcb *k = (kaioshcb *)aio_alloc(sizeof(kaioshcb));
  if (!k || mt_create_mutex(&k->mutex, "kaioshcb") != 0) return -1;
  k->setup = cb->split_len;
  k->flags = KAIO_ENABLED;
  cb->kaio = k;
  g_kaio = k;
  return 0;
}

void kaio_reset_thread(void) { memset(&t_places, 0, sizeof t_places); }

int kaio_open_check(int code, const char *path, int *flags) {
  (void)code;
  *flags = 0;
  if (!g_kaio || !(g_kaio->flags & KAIO_ENABLED) || getenv("KAIOOFF")) return 0;
  int raw = 0;
  if (nt_raw_flag(path, &raw) != 0) return -1;
  if (!(raw & 1)) return 0;
  *flags = 1;
  if (mt_thread_places().vp_class == MT_CLASS_CPU && !t_places.record) kaio_start_vp(my_vp_id());
  return 0;
}

void kaio_start_vp(int vp_id) {
  // A failed start leaves started at -1, so it is not tried again until the places are reset.
  if (!g_kaio || t_places.started || t_places.record) return;
  aioshcb *cb = aio_control();
  aio_class *kio = cb ? cb->table[MT_CLASS_KIO] : nullptr;
  if (!kio || vp_id < 0 || vp_id >= KAIO_RING_VPS) return;
  t_places.started = 1;
  mt_lock_mutex(g_kaio->mutex);
  kaiovp *rec = (kaiovp *)aio_alloc(sizeof(kaiovp));
  aio_iovp *v = rec ? aio_vp_new(kio) : nullptr;
  if (!rec || !v || !v->own) {
    mt_unlock_mutex(g_kaio->mutex);
    t_places.started = -1;
    return;
  }
  rec->vp_id = vp_id;
  rec->queue = v->own;
  v->vp_id = vp_id;
  v->state = AIOVP_BUSY;
  // A merge is limited to what one big buffer can hold: 16 operations and 16 pages.
  rec->queue->max_ops = kBbPages;
  rec->queue->max_span = kBbPages * page_size();
  rec->next = g_kaio->vps;
  g_kaio->vps = rec;
  tcb *t = nullptr;
  if (mt_fork_new(kaiothread, rec, MT_CLASS_CPU, 4, 0x4000, &t, "kaio", 0) != 0) {
    t_places.started = -1;
  } else {
    // The new thread needs the g_kaio mutex before it can set KAIOVP_RUNNING. Holding it here
    // keeps kaio_pick_queue from choosing a record whose thread is not filled in yet.
    rec->thread = t;
    v->thread = t;
    if (!g_kaio->bbpool) g_kaio->bbpool = kaio_bbpool_new();
  }
  mt_unlock_mutex(g_kaio->mutex);
}

int kaio_request_applies(const aio_req *req) {
  // The answer covers the whole request: one operation of another kind, or on a file without
  // kernel AIO, makes it 0.
  if (!g_kaio || req->count == 0) return 0;
  int most = kBbPages * page_size();
  for (int i = 0; i < req->count; ++i) {
    const aioop *op = &req->ops[i];
    int base = op->code & 0xFF;
    if (base != AIOOP_READ && base != AIOOP_WRITE && base != AIOOP_COPY) return 0;
    gfile *f = gfile_lookup(nullptr, (int)op->p[0], 0);
    if (!f || !f->kaio) return 0;
    if (base == AIOOP_COPY) {
      // A copy goes through one big buffer; a longer one is copied by the I/O VPs.
      gfile *g = gfile_lookup(nullptr, (int)op->p[1], 0);
      if (!g || !g->kaio || (int)len_of(op) > most) return 0;
    }
  }
  return 1;
}

int kaio_pick_queue(aio_ioq **queue, mt_mutex **work) {
  // A mutex passed in through work is released first. On success the function returns with the
  // chosen queue's mutex held, and the caller must unlock it. Lock order is g_kaio first, then the
  // queue.
  if (*work) mt_unlock_mutex(*work);
  *work = nullptr;
  *queue = nullptr;
  if (!g_kaio) return -1;
  mt_lock_mutex(g_kaio->mutex);
  kaiovp *rec = g_kaio->vps;
  while (rec && !(rec->flags & KAIOVP_RUNNING)) rec = rec->next;
  if (rec) {
    mt_lock_mutex(rec->queue->mutex);
    // The operations are appended only after this call, so the thread may still find its queue
    // empty. The flag makes it sleep one tick instead of -1 and look again.
    rec->flags |= KAIOVP_SHORT_SLEEP;
    *queue = rec->queue;
    *work = rec->queue->mutex;
  }
  mt_unlock_mutex(g_kaio->mutex);
  if (!rec) return -1;
  mt_wakeup(rec->thread, 0);
  return 0;
}

int kaio_enqueue(aio_req *req) {
  // The calling CPU VP gets its kernel-AIO thread first; wait a tick at a time until it runs.
  if (!t_places.record && t_places.started == 0 && mt_thread_places().vp_class == MT_CLASS_CPU)
    kaio_start_vp(my_vp_id());
  // Waits at most 100 ticks, and a running thread of any VP will do. If there is none, the pick
  // fails and -1 is returned with nothing queued.
  for (int i = 0; i < 100 && t_places.started != -1; ++i) {
    bool running = false;
    for (kaiovp *r = g_kaio->vps; r; r = r->next) running = running || (r->flags & KAIOVP_RUNNING);
    if (running) break;
    mt_sleep(1);
  }
  aio_ioq *q = nullptr;
  mt_mutex *work = nullptr;
  if (kaio_pick_queue(&q, &work) != 0) return -1;
  // Priority wins if both flags are set.
  int list = (req->flags & AIO_REQ_PRIORITY) ? 0 : (req->flags & AIO_REQ_CLASS1) ? 1 : 2;
  for (int i = 0; i < req->count; ++i) aioq_append(q, list, &req->ops[i]);
  q->len += req->count;
  q->pending += (uint32_t)req->count;
  if (q->len > q->maxlen) q->maxlen = q->len;
  mt_unlock_mutex(work);
  // Woken again: the thread may have looked at its queue between the pick and now.
  for (kaiovp *r = g_kaio->vps; r; r = r->next)
    if (r->queue == q && (r->flags & KAIOVP_ASLEEP)) mt_wakeup(r->thread, 0);
  return 0;
}

void *kaiothread(void *arg) {
  kaiovp *rec = (kaiovp *)arg;
  // Must come before t_places is used, because the places belong to the VP's OS thread. On failure
  // the flag tells kaio_offline to stop waiting for this thread.
  if (mt_bind(rec->vp_id) != 0) {
    rec->flags |= KAIOVP_BIND_FAILED;
    mt_exit((void *)-1);
  }
  mt_lock_mutex(g_kaio->mutex);
  t_places.record = rec;
  rec->flags |= KAIOVP_RUNNING;
  mt_unlock_mutex(g_kaio->mutex);
  aio_ioq *q = rec->queue;
  while (!(rec->flags & KAIOVP_STOP)) {
    if (rec->flags & KAIOVP_DRAIN) {
      // Cleared before draining, so a kaio_wake that arrives meanwhile is kept for the next round.
      rec->flags &= ~KAIOVP_DRAIN;
      if (t_places.outstanding > 0 && mt_vp_has_no_work()) kaio_drain(10);
    }
    mt_lock_mutex(q->mutex);
    bool empty = !q->head[0] && !q->head[1] && !q->head[2];
    if (empty) q->state = AIOQ_IDLE;
    mt_unlock_mutex(q->mutex);
    if (empty) {
      // Transfers in flight are collected before the thread sleeps.
      if (t_places.outstanding > 0) {
        // Completions are found by polling, so the thread yields and does not sleep while
        // transfers are outstanding.
        if (!kaio_drain(0)) mt_sleep(0);
        continue;
      }
      rec->flags |= KAIOVP_ASLEEP;
      mt_sleep((rec->flags & KAIOVP_SHORT_SLEEP) ? 1 : -1);
      rec->flags &= ~KAIOVP_ASLEEP;
      q->state = AIOQ_BUSY;
      q->wakeups += 1;
      continue;
    }
    dowork(q);
    rec->flags &= ~KAIOVP_SHORT_SLEEP;
  }
  // After a stop, what is still queued is started and then all outstanding transfers are drained,
  // so no operation is left without a result.
  for (;;) {
    mt_lock_mutex(q->mutex);
    bool empty = !q->head[0] && !q->head[1] && !q->head[2];
    mt_unlock_mutex(q->mutex);
    if (empty) break;
    dowork(q);
  }
  while (t_places.outstanding > 0)
    if (!kaio_drain(0)) mt_sleep(0);
  // kaio_offline waits for this flag to clear and then frees the record, so rec must not be used
  // after this line.
  rec->flags &= ~KAIOVP_STOP;
  mt_exit(nullptr);
}

int kaio_choose_list(aio_ioq *q) {
  // The starting counts weight the lists: a list is served while its count is at most 3, so when
  // all have work, list 0 gets 4 turns, list 1 gets 3 and list 2 gets 2.
  static const int restart[AIO_LISTS] = {0, 1, 2};
  for (int tries = 0; tries < 2; ++tries) {
    int l = q->turn;
    if (q->turn_count <= 3 && q->head[l]) {
      q->turn_count += 1;
      return l;
    }
    q->turn = (l + 1) % AIO_LISTS;
    q->turn_count = restart[q->turn];
  }
  int l = q->turn;
  if (q->head[l] && q->turn_count <= 3) {
    q->turn_count += 1;
    return l;
  }
  // Does not prove that the lists are empty. With turn 0 used up and work only on list 0, the
  // search ends at list 2; the next call wraps round to list 0 and finds it.
  return -1;
}

int kaio_merge_plan(aio_ioq *q, aioop *first, aioop **cand, int ncand, aioop **run, int page) {
  int n = 0;
  run[n++] = first;
  int base = first->code & 0xFF;
  // Only plain reads and writes of exactly one page are merged; extra code bits or another length
  // leave the operation alone.
  if ((base != AIOOP_READ && base != AIOOP_WRITE) || (first->code & ~0xFF) || len_of(first) != (uint32_t)page) return n;
  int most_ops = q->max_ops > 0 && q->max_ops < kBbPages ? q->max_ops : kBbPages;
  uint32_t limit = span_limit(q, page);
  uint32_t lo = off_of(first), hi = off_of(first);
  for (int i = 0; i < ncand && n < most_ops; ++i) {
    aioop *c = cand[i];
    if (c->p[0] != first->p[0] || c->code != first->code || len_of(c) != (uint32_t)page) continue;
    bool present = false;
    // Two operations on the same offset cannot share a place in the buffer, so the later one stays
    // queued for another transfer.
    for (int k = 0; k < n; ++k) present = present || off_of(run[k]) == off_of(c);
    if (present) continue;
    uint32_t nlo = off_of(c) < lo ? off_of(c) : lo, nhi = off_of(c) > hi ? off_of(c) : hi;
    // Measures to the end of the last page. With 4096-byte pages, a limit of 65536 and lo 0,
    // offset 61440 just fits and 65536 is skipped.
    if (nhi + (uint32_t)page - nlo > limit) continue;
    // Kept in offset order.
    int at = n;
    while (at > 0 && off_of(run[at - 1]) > off_of(c)) {
      run[at] = run[at - 1];
      --at;
    }
    run[at] = c;
    ++n;
    lo = nlo, hi = nhi;
  }
  // Reads may span holes, since the surplus pages are simply dropped, but a write across a hole
  // would put leftover buffer content on the file. With pages at 0, 8192 and 12288 and the first
  // operation at 8192, the last two remain.
  if (base == AIOOP_WRITE && n > 1) {
    // A write moves one contiguous run: the one that holds the first operation.
    int at = 0;
    while (run[at] != first) ++at;
    int from = at, to = at;
    while (from > 0 && off_of(run[from - 1]) + (uint32_t)page == off_of(run[from])) --from;
    while (to + 1 < n && off_of(run[to]) + (uint32_t)page == off_of(run[to + 1])) ++to;
    memmove(run, run + from, sizeof(aioop *) * (size_t)(to - from + 1));
    n = to - from + 1;
  }
  return n;
}

void dowork(aio_ioq *q) {
  int page = page_size();
  mt_lock_mutex(q->mutex);
  int list = kaio_choose_list(q);
  if (list < 0) {
    mt_unlock_mutex(q->mutex);
    return;
  }
  // The whole list is detached so that the merge can be planned without the mutex. Operations
  // appended meanwhile start a new list, and the leftovers are later put in front of them.
  aioop *taken = q->head[list];
  q->head[list] = q->tail[list] = nullptr;
  mt_unlock_mutex(q->mutex);
  aioop *cand[64];
  int ncand = 0;
  for (aioop *op = taken->next; op && ncand < 64; op = op->next) cand[ncand++] = op;
  aioop *run[kBbPages];
  int n = kaio_merge_plan(q, taken, cand, ncand, run, page);
  kaio_bigbuf *bb = nullptr;
  if (n > 1 && !(bb = kaio_bb_get(g_kaio->bbpool))) {
    n = 1;
    // Sorting may have placed another operation at run[0], so the one taken is put back there.
    run[0] = taken;
  }
  // What was not merged goes back at the head of its list, in its order.
  aioop *back_head = nullptr, *back_tail = nullptr;
  for (aioop *op = taken, *next; op; op = next) {
    next = op->next;
    bool merged = false;
    for (int k = 0; k < n; ++k) merged = merged || run[k] == op;
    if (merged) continue;
    op->prev = back_tail;
    op->next = nullptr;
    if (back_tail)
      back_tail->next = op;
    else
      back_head = op;
    back_tail = op;
  }
  mt_lock_mutex(q->mutex);
  if (back_head) {
    back_tail->next = q->head[list];
    if (q->head[list])
      q->head[list]->prev = back_tail;
    else
      q->tail[list] = back_tail;
    q->head[list] = back_head;
  }
  int base = taken->code & 0xFF;
  q->taken += (uint32_t)n;
  q->per_code[base] += (uint32_t)n;
  q->total += (uint32_t)n;
  q->pending -= (uint32_t)n;
  q->len -= n;
  q->state = AIOQ_IO;
  mt_unlock_mutex(q->mutex);
  // This is the operation with the lowest offset, which need not be the one taken from the head.
  aioop *first = run[0];
  if (bb) {
    // Relinks the merged operations in offset order; kaio_complete follows this chain from
    // bb->first to bb->last.
    for (int k = 0; k < n; ++k) run[k]->next = k + 1 < n ? run[k + 1] : nullptr;
    uint32_t lo = off_of(run[0]), hi = off_of(run[n - 1]);
    memset(&bb->op, 0, sizeof bb->op);
    bb->op.code = first->code;
    bb->op.p[0] = first->p[0];
    bb->op.p[1] = (intptr_t)bb->data;
    // Covers holes as well: reads at 0, 4096 and 12288 give 12288 + 4096 - 0 = 16384 bytes.
    bb->op.p[2] = (intptr_t)(hi + len_of(run[n - 1]) - lo);
    bb->op.p[3] = (intptr_t)lo;
    bb->first = run[0];
    bb->last = run[n - 1];
    if (base == AIOOP_WRITE)
      for (int k = 0; k < n; ++k) memcpy(bb->data + (off_of(run[k]) - lo), (void *)run[k]->p[1], len_of(run[k]));
  }
  if (base == AIOOP_READ || base == AIOOP_WRITE) {
    int rc = base == AIOOP_READ ? kaio_read(first, n, bb) : kaio_write(first, n, bb);
    // A transfer that did not start is completed here, so that each merged operation gets the
    // error and the big buffer goes back.
    if (rc < 0) kaio_complete(first, n, bb, errno, -1);
    return;
  }
  if (base == AIOOP_COPY) {
    if (n != 1 || len_of(first) > span_limit(q, page)) {
      mt_msglog_numbered(16560, "ss", "Bad AIOOP_COPY", "kaio");
      aio_alarm();
      mt_assert_fail("Bad AIOOP_COPY", __FILE__, __LINE__);
      return;
    }
    kaio_bigbuf *cbb = kaio_bb_get(g_kaio->bbpool);
    aio_req *half = cbb ? aio_request_new(1) : nullptr;
    // The copy begins as a separate one-operation read into the big buffer. Its callback later
    // writes the data out and completes the original operation, which travels along in cbb->first.
    if (!half || aio_submit(half, AIOOP_READ, first->p[0], (intptr_t)cbb->data, first->p[2], first->p[3], 0, 0, 0) != 0) {
      if (half) aio_request_free(half);
      if (cbb) kaio_bb_put(g_kaio->bbpool, cbb);
      aio_op_done(first, -1, ENOMEM);
      return;
    }
    cbb->first = cbb->last = first;
    aio_request_set_callback(half, kaio_copy_callb);
    if (aio_request_send_arg(half, MT_CLASS_KIO, 0, cbb) != 0) {
      // Saved before the cleanup calls can change it.
      int e = errno;
      aio_request_free(half);
      kaio_bb_put(g_kaio->bbpool, cbb);
      aio_op_done(first, -1, e);
    }
    return;
  }
  aio_op_done(first, -1, EINVAL);
  mt_msglog_numbered(16567, "s", "dowork");
  aio_alarm();
  mt_assert_fail("dowork", __FILE__, __LINE__);
}

int kaio_read(aioop *op, int n, kaio_bigbuf *bb) { return start(op, n, bb, 0, "kaio_read"); }
int kaio_write(aioop *op, int n, kaio_bigbuf *bb) { return start(op, n, bb, 1, "kaio_write"); }

void kaio_complete(aioop *op, int n, kaio_bigbuf *bb, int error, int result) {
  int page = page_size();
  aioop *issue = bb ? &bb->op : op;
  if (error) result = -1;
  issue->error = error;
  issue->retcode = result;
  int base = issue->code & 0xFF;
  gfile *f = gfile_lookup(nullptr, (int)issue->p[0], 0);
  aio_ioq *q = nullptr;
  // The counters go to the queue of the VP that runs the completion.
  for (kaiovp *r = g_kaio ? g_kaio->vps : nullptr; r && !q; r = r->next)
    if (r->vp_id == my_vp_id()) q = r->queue;
  if (q) {
    q->completions += 1;
    if (base == AIOOP_READ) q->blocks_read += len_of(issue) / (uint32_t)page;
    if (base == AIOOP_WRITE) q->blocks_written += len_of(issue) / (uint32_t)page;
  }
  if (f && f->stats && result >= 0) {
    if (base == AIOOP_READ) f->stats->reads += 1, f->stats->read_bytes += (uint32_t)result;
    if (base == AIOOP_WRITE) f->stats->writes += 1, f->stats->write_bytes += (uint32_t)result;
  }
  if (!bb) {
    aio_op_done(op, result, error);
    return;
  }
  aioop *ops[kBbPages];
  int count = 0;
  // The chain is read into an array first, so that no next pointer is followed after aio_op_done
  // has run on an operation.
  for (aioop *o = bb->first; o && count < kBbPages; o = o == bb->last ? nullptr : o->next) ops[count++] = o;
  if (base == AIOOP_READ && count > 1) {
    // Pages from first to last: offsets 0 and 12288 with 4096-byte pages give 4. With 3 operations
    // one page is surplus. Since equal offsets are not merged, the span cannot be below the count.
    long span = (long)(off_of(bb->last) - off_of(bb->first)) / (long)len_of(bb->first) + 1;
    if (span < count) {
      char text[80];
      snprintf(text, sizeof text, "span (%ld) is < ops (%d) in dowork", span, count);
      aio_alarm();
      mt_assert_fail(text, __FILE__, __LINE__);
    }
    if (q) {
      q->surplus_pages += (uint32_t)(span - count);
      q->merged_reads += 1;
    }
    if (aio_control() && aio_control()->table[MT_CLASS_KIO]) {
      aio_bbstats &s = aio_control()->table[MT_CLASS_KIO]->bb;
      s.rd_pages += (uint32_t)span, s.rd_ops += 1;
      if (span > count) s.holes += (uint32_t)(span - count), s.hole_ops += 1;
    }
  } else if (base == AIOOP_WRITE && count > 1 && aio_control() && aio_control()->table[MT_CLASS_KIO]) {
    aio_bbstats &s = aio_control()->table[MT_CLASS_KIO]->bb;
    s.wr_pages += (uint32_t)count, s.wr_ops += 1;
  }
  uint32_t remaining = result > 0 ? (uint32_t)result : 0, lo = off_of(bb->first);
  for (int k = 0; k < count; ++k) {
    aioop *o = ops[k];
    uint32_t at = off_of(o) - lo;
    uint32_t share = 0;
    if (!error) {
      // A short write is shared out in offset order: 6000 bytes over two 4096-byte pages give 4096
      // and 1904.
      share = remaining >= len_of(o) ? len_of(o) : remaining;
      remaining -= share;
      if (base == AIOOP_READ) {
        // A read past the end gets what the transfer holds at its place.
        uint32_t got = result > (int)at ? (uint32_t)result - at : 0;
        if (got > len_of(o)) got = len_of(o);
        memcpy((void *)o->p[1], bb->data + at, got);
        share = got;
      }
    }
    aio_op_done(o, error ? -1 : (int)share, error);
  }
  kaio_bb_put(g_kaio->bbpool, bb);
}

void kaio_copy_callb(aio_req *req, int result, int first_error, void *arg) {
  kaio_bigbuf *bb = (kaio_bigbuf *)arg;
  aioop *copy = bb->first;
  int code = req->ops[0].code;
  int base = code & 0xFF;
  // This callback runs once for each half of a copy, and the opcode tells which half has finished.
  if (base == AIOOP_READ && result == 0) {
    // Taken before the request is reset for the write. Only the bytes actually read are written,
    // so a short read makes a short copy.
    int got = req->ops[0].retcode;
    aio_request_reset(req);
    aio_request_set_callback(req, kaio_copy_callb);
    if (aio_submit(req, AIOOP_WRITE | AIOOP_COPY_WRITE_HALF, copy->p[1], (intptr_t)bb->data, got, copy->p[4], 0, 0, 0) == 0 &&
        aio_request_send_arg(req, MT_CLASS_KIO, 0, bb) == 0)
      return;
    // The write half could not be sent, so control falls through to the common end, which fails
    // the copy and releases the request and the buffer.
    result = -1;
    first_error = errno;
  } else if (base != AIOOP_READ && base != AIOOP_WRITE) {
    char text[64];
    snprintf(text, sizeof text, "*** kaio_copy_callb(): wrong opcode, %d ***\n", code);
    mt_msglog_printf("%s", text);
    aio_alarm();
    mt_assert_fail(text, __FILE__, __LINE__);
    return;
  }
  int written = req->ops[0].retcode;
  aio_op_done(copy, result == 0 ? written : -1, result == 0 ? 0 : first_error);
  aio_request_reset(req);
  aio_request_free(req);
  kaio_bb_put(g_kaio->bbpool, bb);
}

kaio_bbpool *kaio_bbpool_new(void) {
  kaio_bbpool *p = (kaio_bbpool *)aio_alloc(sizeof(kaio_bbpool));
  if (!p || mt_create_mutex(&p->mutex, "kaiobbpool") != 0) return nullptr;
  for (int i = 0; i < KAIO_BB_INITIAL; ++i) {
    kaio_bigbuf *bb = bb_make();
    // A pool with fewer buffers still works, because kaio_bb_get makes more on demand.
    if (!bb) break;
    bb->next = p->free;
    p->free = bb;
    p->nfree += 1;
  }
  return p;
}

kaio_bigbuf *kaio_bb_get(kaio_bbpool *p) {
  if (!p) return nullptr;
  mt_lock_mutex(p->mutex);
  kaio_bigbuf *bb = p->free;
  if (bb) {
    p->free = bb->next;
    p->nfree -= 1;
    p->gets += 1;
  }
  mt_unlock_mutex(p->mutex);
  if (bb) return bb;
  t_places.bb_misses += 1;
  // Allocated outside the mutex. kaio_bb_put later adds it to the free list, so the pool grows to
  // the largest number in use at once. Null means no memory, and callers must handle it.
  return bb_make();
}

void kaio_bb_put(kaio_bbpool *p, kaio_bigbuf *bb) {
  if (!p || !bb) return;
  mt_lock_mutex(p->mutex);
  bb->next = p->free;
  p->free = bb;
  p->nfree += 1;
  p->puts += 1;
  mt_unlock_mutex(p->mutex);
}

int kaio_ring_post(kaio_reqblk *blk) {
  if (!blk || blk->vp_id < 0 || blk->vp_id >= KAIO_RING_VPS) return -1;
  Ring &r = g_rings[blk->vp_id];
  for (int i = 0; i < KAIO_RING_SLOTS; ++i) {
    // The search starts at the read index and wraps, so blocks come out in the order they were
    // posted.
    int at = (r.read + i) % KAIO_RING_SLOTS;
    if (!r.slot[at]) {
      r.slot[at] = blk;
      return 0;
    }
  }
  return -1;
}

int kaio_drain(int wait) {
  (void)wait;
  int vp = my_vp_id();
  if (vp < 0 || vp >= KAIO_RING_VPS) return 0;
  Ring &r = g_rings[vp];
  // Transfers are polled only when the ring has nothing ready.
  if (!r.slot[r.read]) collect();
  if (!r.slot[r.read]) {
    t_places.empty_drains += 1;
    return 0;
  }
  kaio_reqblk *done[KAIO_RING_SLOTS];
  int n = 0;
  while (r.slot[r.read] && n < KAIO_RING_SLOTS) {
    done[n++] = r.slot[r.read];
    // The slots are emptied and outstanding is lowered before the first kaio_complete, so code run
    // from a completion sees the ring without these blocks.
    r.slot[r.read] = nullptr;
    r.read = r.read == KAIO_RING_SLOTS - 1 ? 0 : r.read + 1;
  }
  t_places.outstanding -= n;
  for (int i = 0; i < n; ++i) {
    kaio_reqblk *b = done[i];
    kaio_complete(b->op, b->nmerged, b->bb, b->status[3], (int)b->bytes);
  }
  t_places.drains += n;
  return 1;
}

void kaio_wake(int poll) {
  kaiovp *rec = t_places.record;
  if (!rec) return;
  // Asks kaiothread to drain on its next round, which it does if transfers are outstanding and the
  // VP has no other work.
  if (poll) rec->flags |= KAIOVP_DRAIN;
  mt_wakeup(rec->thread, 0);
}

void kaio_offline(void) {
  if (!g_kaio) return;
  int vp = my_vp_id();
  mt_lock_mutex(g_kaio->mutex);
  kaiovp *rec = t_places.record;
  if (!rec) {
    kaiovp *found = find_record(vp);
    while (t_places.started == 1 && found && !(found->flags & KAIOVP_BIND_FAILED) && !t_places.record) {
      // The mutex is released while sleeping, because the starting thread needs it to set its
      // record.
      mt_unlock_mutex(g_kaio->mutex);
      mt_sleep(1);
      mt_lock_mutex(g_kaio->mutex);
    }
    if (!t_places.record) {
      // The thread did not get as far as setting its record, so there is nothing to stop and the
      // record is freed directly.
      if (found) {
        unlink_record(found);
        aio_free(found);
      }
      mt_unlock_mutex(g_kaio->mutex);
      return;
    }
    rec = t_places.record;
  }
  mt_lock_mutex(rec->queue->mutex);
  rec->queue->state = AIOQ_STOPPED;
  mt_unlock_mutex(rec->queue->mutex);
  // Done under the g_kaio mutex, so kaio_pick_queue cannot choose this queue from here on.
  rec->flags &= ~KAIOVP_RUNNING;
  rec->flags |= KAIOVP_STOP;
  if (!find_record(rec->vp_id)) {
    mt_msglog_printf("kaio_offline(): kaiovp not found");
    aio_alarm();
    mt_assert_fail("kaio_offline(): kaiovp not found", __FILE__, __LINE__);
  }
  unlink_record(rec);
  // The thread may be asleep and would not see the stop flag without this.
  mt_wakeup(rec->thread, 0);
  mt_unlock_mutex(g_kaio->mutex);
  while (rec->flags & KAIOVP_STOP) mt_sleep(1);
  while (t_places.outstanding > 0)
    if (!kaio_drain(1)) mt_sleep(0);
  mt_detach(rec->thread);
  t_places.record = nullptr;
  // Freed only after kaiothread has cleared KAIOVP_STOP, its last use of the record.
  aio_free(rec);
}
