// aioexec: the I/O VP's loop and the execution of its operations (see aioexec.h).
#include "belib/aioexec.h"

#include <errno.h>
#include <io.h>
#include <stdio.h>
#include <string.h>

#include "asf/asfauth.h"
#include "belib/aioops.h"
#include "belib/aioq.h"
#include "belib/gfile.h"
#include "belib/kaio.h"
#include "belib/mtmutex.h"
#include "belib/mtrt.h"
#include "belib/mtthread.h"
#include "belib/mtvp.h"
#include "oslib/nt_filio.h"
#include "oslib/nt_msgserv.h"
#include "oslib/os_lookup.h"

namespace {

// Runs the I/O virtual processors: each thread forks and binds a VP, then loops, taking a queue
// from its class and serving it. Serving pops work under the queue's mutex, activates the queue
// again when operations remain, and does the work itself with that mutex released. A file queue
// yields a run of neighbouring reads or writes that become one transfer through the VP's buffer;
// other queues yield one operation, dispatched by its code. Both ways end in the same finishing
// step, which counts the operation on the VP and completes it.
bool is_read(int base) { return base == AIOOP_READ || base == AIOOP_READ_SEQ; }
bool is_write(int base) { return base == AIOOP_WRITE || base == AIOOP_WRITE_SEQ; }
// Reads, writes and COPY share these slots: p[2] is the length and p[3] the source or file offset,
// both taken as 32 bits.
uint32_t off_of(const aioop *op) { return (uint32_t)op->p[3]; }
uint32_t len_of(const aioop *op) { return (uint32_t)op->p[2]; }

// The VPs' transfers wait for no event: they run on plain handles (aio_plain_handle), opened
// for synchronous I/O, which complete in place, and an event would cost two calls to the
// system on every transfer.
void *const kNoEvent = nullptr;

// Without `plain` this is a single positioned call. With it, the handle's own file position is
// moved first and the loop goes on until `length` bytes have moved, because one call may move
// fewer. An error after some bytes still gives -1, and the partial count is lost.
int raw_transfer(int handle, void *buffer, uint32_t length, uint32_t offset, int plain, void *event, int write) {
  if (!plain) return nt_transfer_at((HANDLE)(intptr_t)handle, buffer, length, offset, write, (HANDLE)event);
  if (nt_lseek(handle, (long)offset, 0) == -1) return -1;
  uint32_t moved = 0;
  while (moved < length) {
    int n = write ? nt_write(handle, (const char *)buffer + moved, length - moved)
                  : nt_read(handle, (char *)buffer + moved, length - moved);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return -1;
    }
    // Zero bytes means the end of the file on a read; what has moved so far is the result.
    if (n == 0) break;
    moved += (uint32_t)n;
  }
  return (int)moved;
}

// Microseconds of the performance counter.
double now_us() {
  LARGE_INTEGER f, c;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&c);
  return 1e6 * (double)c.QuadPart / (double)f.QuadPart;
}

bool timing() { return mt_control() && (mt_control()->options & MT_OPT_AIO_STATS); }

// Counts a transfer of the file; with the timing option also the time since `start`.
void count_file(gfile *f, int write, int bytes, double start) {
  if (!f || !f->stats || bytes < 0) return;
  // A start of 0 means timing was off: counts and bytes still grow, the time does not.
  double spent = start > 0 ? now_us() - start : 0;
  if (write) {
    f->stats->writes += 1;
    f->stats->write_bytes += (uint32_t)bytes;
    f->stats->write_time += spent;
  } else {
    f->stats->reads += 1;
    f->stats->read_bytes += (uint32_t)bytes;
    f->stats->read_time += spent;
  }
}

// Counts a finished operation on the VP and completes it.
void finish(aio_iovp *v, aioop *op, int result, int error) {
  // The low byte of the code is the operation; it also indexes the per-code counters, hence the
  // bound check below.
  int base = op->code & 0xFF;
  int page = aio_control() ? aio_control()->page_size : 4096;
  v->ops += 1;
  if (base < AIOOP_NCODES) v->per_code[base] += 1;
  if (error) v->errors += 1;
  if (!error && result > 0) {
    // Rounds up to whole pages: 5000 bytes with 4096-byte pages count as 2. A COPY is counted as
    // both read and written.
    uint32_t pages = ((uint32_t)result + (uint32_t)page - 1) / (uint32_t)page;
    if (is_read(base) || base == AIOOP_COPY) v->pages_read += pages;
    if (is_write(base) || base == AIOOP_COPY) v->pages_written += pages;
  }
  // Completion comes last, and nothing here touches the operation after it.
  aio_op_done(op, result, error);
}

// Takes the next run of a file queue: the first operation in the direction of travel and the
// following ones of the same code that one transfer through the VP buffer can serve. Reads
// may leave gaps; writes must adjoin. The caller holds the queue.
int take_file_run(aio_iovp *v, aio_ioq *q, aioop **run, int max) {
  // List 1 is served while travelling up, list 2 while travelling down. When the current one is
  // empty the direction turns and the other is tried, so a null pop below means both are empty.
  int list = q->direction > 0 ? 1 : 2;
  if (!q->head[list]) {
    q->direction = -q->direction;
    list = 3 - list;
  }
  aioop *first = aioq_pop(q, list);
  if (!first) return 0;
  int n = 0;
  run[n++] = first;
  int base = first->code & 0xFF;
  int page = aio_control() ? aio_control()->page_size : 4096;
  // Without a VP buffer the room is 0, which stops the loop below from combining anything.
  uint32_t room = v->buffer ? (uint32_t)v->buffer_pages * (uint32_t)page : 0;
  uint32_t lo = off_of(first), hi = off_of(first) + len_of(first);
  bool up = list == 1;
  // A first operation larger than the buffer goes alone, since a single transfer does not use the
  // buffer.
  while (n < max && room && len_of(first) <= room) {
    aioop *next = q->head[list];
    if (!next || (next->code & 0xFF) != base || next->p[0] != first->p[0]) break;
    uint32_t nlo = off_of(next), nhi = off_of(next) + len_of(next);
    // A gap in a combined write would put leftover buffer bytes into the file. Going up, a write
    // of 4096 bytes at 0 is followed only by one at 4096; going down, the next must end where the
    // run begins.
    if (is_write(base) && (up ? nlo != hi : nhi != lo)) break;
    uint32_t span_lo = nlo < lo ? nlo : lo, span_hi = nhi > hi ? nhi : hi;
    // The span counts the gaps too: reads of 4096 bytes at 0 and at 8192 need 12288 bytes of room.
    if (span_hi - span_lo > room) break;
    run[n++] = aioq_pop(q, list);
    lo = span_lo, hi = span_hi;
  }
  // Keeps the edge of the run that lies in the direction of travel.
  q->position = up ? hi : lo;
  return n;
}

// A run of reads or writes of one file: one transfer, through the VP buffer when combined.
void serve_run(aio_iovp *v, aioop **run, int n, int plain) {
  aioop *first = run[0];
  int base = first->code & 0xFF;
  bool write = is_write(base);
  gfile *f = gfile_lookup(nullptr, (int)first->p[0], 0);
  int h = f ? aio_plain_handle(f) : -1;
  if (h == -1) {
    for (int i = 0; i < n; ++i) finish(v, run[i], -1, EBADF);
    return;
  }
  double start = timing() ? now_us() : 0;
  // A single operation moves straight to or from the caller's memory, so it works without a VP
  // buffer and at any length.
  if (n == 1) {
    int r = raw_transfer(h, (void *)first->p[1], len_of(first), off_of(first), plain, kNoEvent, write);
    int e = r < 0 ? errno : 0;
    count_file(f, write, r, start);
    finish(v, first, r, e);
    return;
  }
  // The bounds are worked out afresh because in a downward run the first operation has the highest
  // offset, not the lowest.
  uint32_t lo = off_of(run[0]), hi = lo, sum = 0;
  for (int i = 0; i < n; ++i) {
    if (off_of(run[i]) < lo) lo = off_of(run[i]);
    if (off_of(run[i]) + len_of(run[i]) > hi) hi = off_of(run[i]) + len_of(run[i]);
    sum += len_of(run[i]);
  }
  uint32_t span = hi - lo;
  int page = aio_control()->page_size;
  aio_bbstats &bb = v->cls->bb;
  if (write) {
    for (int i = 0; i < n; ++i) memcpy(v->buffer + (off_of(run[i]) - lo), (void *)run[i]->p[1], len_of(run[i]));
    bb.wr_pages += span / (uint32_t)page;
    bb.wr_ops += 1;
  } else {
    bb.rd_pages += span / (uint32_t)page;
    bb.rd_ops += 1;
    // A span larger than the sum of the lengths means gaps were read: 4096 bytes at 0 and at 8192
    // give span 12288, sum 8192 and one hole page.
    if (span > sum) {
      bb.holes += (span - sum) / (uint32_t)page;
      bb.hole_ops += 1;
    }
  }
  int r = raw_transfer(h, v->buffer, span, lo, plain, kNoEvent, write);
  int e = r < 0 ? errno : 0;
  // The file's statistics see one transfer for the whole run, with the bytes read in gaps
  // included.
  count_file(f, write, r, start);
  for (int i = 0; i < n; ++i) {
    aioop *op = run[i];
    if (r < 0) {
      finish(v, op, -1, e);
      continue;
    }
    // Each operation gets its own part; a short read clips the parts beyond the end.
    uint32_t at = off_of(op) - lo;
    // With two reads of 4096 bytes at 0 and 4096 and a result of 5000, the first gets 4096 and the
    // second 904. A part wholly beyond the end gets 0, without an error.
    uint32_t got = (uint32_t)r > at ? (uint32_t)r - at : 0;
    if (got > len_of(op)) got = len_of(op);
    if (!write) memcpy((void *)op->p[1], v->buffer + at, got);
    finish(v, op, (int)got, 0);
  }
}

// COPY: gfd, gfd2, length, offset, offset2, through the VP buffer a piece at a time.
int run_copy(aio_iovp *v, aioop *op, int plain, int *err) {
  gfile *src = gfile_lookup(nullptr, (int)op->p[0], 0), *dst = gfile_lookup(nullptr, (int)op->p[1], 0);
  if (!src || !dst) {
    *err = EBADF;
    return -1;
  }
  if (!v->buffer) {
    *err = ENOMEM;
    return -1;
  }
  uint32_t room = (uint32_t)v->buffer_pages * (uint32_t)aio_control()->page_size;
  uint32_t length = len_of(op), done = 0;
  while (done < length) {
    uint32_t piece = length - done < room ? length - done : room;
    int r = raw_transfer(aio_plain_handle(src), v->buffer, piece, off_of(op) + done, plain, kNoEvent, 0);
    if (r < 0) {
      *err = errno;
      return -1;
    }
    if (r == 0) break;
    int w = raw_transfer(aio_plain_handle(dst), v->buffer, (uint32_t)r, (uint32_t)op->p[4] + done, plain, kNoEvent, 1);
    if (w < 0) {
      *err = errno;
      return -1;
    }
    // Both offsets advance by what was written, so bytes read but not written are read again in
    // the next round.
    done += (uint32_t)w;
    // A short read is taken as the end of the source, so the result can be less than the length
    // asked for.
    if ((uint32_t)r < piece) break;
  }
  return (int)done;
}

int run_open(aioop *op, int *err) {
  const char *path = (const char *)op->p[0];
  int kflags = 0;
  if (kaio_open_check(AIOOP_OPEN, path, &kflags) != 0) {
    *err = errno;
    return -1;
  }
  // A file that kernel AIO serves is opened with a second '*': overlapped and unbuffered.
  char marked[520];
  if (kflags & 1) {
    snprintf(marked, sizeof marked, "*%s", path);
    path = marked;
  }
  int gfd = gfile_open(path, (int)op->p[1], (int)op->p[2], (int)op->p[3], (gfile_stats *)op->p[4]);
  if (gfd < 0) {
    *err = errno;
    return -1;
  }
  gfile_table *t = gfile_current();
  // The kernel-AIO mark and the file's queue are set together under the table's open mutex.
  mt_lock_mutex(t->open_mutex);
  gfile *f = gfile_lookup(t, gfd, 1);
  f->kaio = (kflags & 1) ? 1 : 0;
  int rc = aio_file_queue_attach(f);
  mt_unlock_mutex(t->open_mutex);
  if (rc != 0) {
    // Without a queue the new descriptor is closed again, so a failed open leaves none behind.
    gfile_close(gfd);
    *err = ENOMEM;
    return -1;
  }
  return gfd;
}

// One operation taken from a misc queue.
void serve_one(aio_iovp *v, aioop *op, int plain) {
  int base = op->code & 0xFF;
  intptr_t *p = op->p;
  int err = 0, r = 0;
  // Served as a run of one. That path finishes the operation itself, so returning here keeps it
  // from being finished twice.
  if (is_read(base) || is_write(base)) {
    serve_run(v, &op, 1, plain);
    return;
  }
  switch (base) {
    case AIOOP_NOP:
      break;
    case AIOOP_BASALT: {
      // Classes lio and pio take a second VP only while they have none.
      aio_class *c = v->cls;
      // When the class already has its VP the request still succeeds, since the result stays 0.
      if (!((c->cls == MT_CLASS_LIO || c->cls == MT_CLASS_PIO) && c->count > 0) && !aio_vp_new(c)) r = -1, err = ENOMEM;
      break;
    }
    case AIOOP_OFFLINE:
      printf("vp %d.%d: AIOOP_OFFLINE isn't working yet.\n", v->cls->cls, v->number);
      r = -1, err = EINVAL;
      break;
    case AIOOP_UNLINK:
      // Success is 1 here, unlike the calls around it that return 0.
      if (nt_unlink((const char *)p[0]) != 1) r = -1, err = errno;
      break;
    case AIOOP_CHOWN:
      break;
    case AIOOP_CHMOD:
      // Only the low byte of the mode is passed: 0644 (0x1A4) becomes 0xA4, which still holds the
      // C runtime's write bit 0x80.
      if (_chmod((const char *)p[0], (int)(p[1] & 0xFF)) != 0) r = -1, err = errno;
      break;
    case AIOOP_FSTAT: {
      gfile *f = gfile_lookup(nullptr, (int)p[0], 0);
      NtStat st;
      if (!f) {
        r = -1, err = EBADF;
      } else if (nt_fstat(aio_plain_handle(f), &st) != 0) {
        r = -1, err = errno;
      } else {
        aio_file_info *info = (aio_file_info *)p[1];
        info->size = st.st_size, info->atime = st.st_atime, info->mtime = st.st_mtime, info->ctime = st.st_ctime;
      }
      break;
    }
    case AIOOP_OPEN:
      r = run_open(op, &err);
      break;
    case AIOOP_COPY:
      r = run_copy(v, op, plain, &err);
      break;
    case 13: case 14: case 15: case 16: case 17: case 18: case 19:
      mt_block_signals();
      r = base == 13   ? op_create_unsupported(p[0], p[1], p[2], p[3], p[4], p[5])
          : base == 14 ? op_open_unsupported(p[0])
          : base == 15 ? op_close_unsupported()
          : base == 16 ? op_read_unsupported(p[0], p[1])
          : base == 17 ? op_write_unsupported(p[0], p[1])
          : base == 18 ? op_info_unsupported(p[0], p[1])
                       : op_state_unsupported(p[0], p[1]);
      mt_unblock_signals();
      if (r < 0) err = EINVAL;
      break;
    // The look-ups fill the caller's records; their result is the return code.
    case 23: r = os_getpwuid_short((uint16_t)p[0], (PasswdCopy *)p[1]); break;
    case 24: r = os_getpwnam_rec((PasswdCopy *)p[0]); break;
    case 25: r = os_gethostbyname_rec((HostCopy *)p[0]); break;
    case 26: r = os_gethostbyaddr_rec((HostCopy *)p[0]); break;
    case 27: r = os_getservbyname_rec((ServiceCopy *)p[0]); break;
    case 28: r = os_getservbyport_rec((ServiceCopy *)p[0]); break;
    case 29: r = os_noop_lookup((int)p[0]); break;
    case 30: r = os_getgrgid_r((uint16_t)p[0], (GroupCopy *)p[1]); break;
    case 31:
      r = asf_auth_password((const char *)p[0], (const char *)p[1], (int *)p[4], (int *)p[5], (char *)p[6],
                            AIO_AUTH_HOME_SIZE);
      break;
    case 32:
      r = nt_msgserv_request((const char *)p[0], (const char *)p[1], (const char *)p[2], (const char *)p[3],
                             (const char *)p[4]);
      break;
    default:
      r = -1, err = EINVAL;
  }
  // An operation with an error reports -1, whatever negative value its call returned.
  if (err) r = -1;
  finish(v, op, r, err);
}

}  // namespace

// Finds the slot whose handle gfile_handle returned and prefers that slot's second handle; a slot
// without one (-1) serves with its first. The result is -1 for a file with no handles.
int aio_plain_handle(gfile *f) {
  if (!f || !f->fdtab || f->nhandles <= 0) return -1;
  int h = gfile_handle(f);
  for (int i = 0; i < f->nhandles; ++i)
    if (f->fdtab[i].handle == h && f->fdtab[i].handle2 != -1) return f->fdtab[i].handle2;
  return h;
}

int aio_raw_read(int handle, void *buffer, uint32_t length, uint32_t offset, int plain, void *event) {
  return raw_transfer(handle, buffer, length, offset, plain, event, 0);
}

int aio_raw_write(int handle, const void *buffer, uint32_t length, uint32_t offset, int plain, void *event) {
  return raw_transfer(handle, (void *)buffer, length, offset, plain, event, 1);
}

void aio_vp_serve(aio_iovp *v, aio_ioq *q) {
  aioop *run[64];
  int n = 0;
  mt_lock_mutex(q->mutex);
  // A file queue may give up to 64 operations at once, any other queue just one, taken from list
  // 1.
  if (q->gfd >= 0) {
    n = take_file_run(v, q, run, 64);
  } else if (aioop *op = aioq_pop(q, 1)) {
    run[n++] = op;
  }
  q->len -= n;
  q->total += (uint32_t)n;
  for (int i = 0; i < n; ++i) q->per_code[run[i]->code & 0xFF] += 1;
  bool more = q->len > 0;
  mt_unlock_mutex(q->mutex);
  // The rest of the queue is offered again before this run's transfer starts, so it need not wait
  // for that transfer to end.
  if (more) aio_class_activate(q);
  if (n == 0) return;
  // The first operation's request decides the transfer mode for the whole run, and is read before
  // serving completes that operation.
  int plain = (run[0]->req->flags & AIO_REQ_PLAIN) != 0;
  if (q->gfd >= 0)
    serve_run(v, run, n, plain);
  else
    serve_one(v, run[0], plain);
}

void *aio_vp_thread(void *arg) {
  aio_iovp *v = (aio_iovp *)arg;
  aio_class *c = v->cls;
  int id = 0;
  // A VP that cannot be created or bound is marked failed and its thread ends before taking any
  // work.
  if (mt_vp_fork(&id, c->cls, c->cls == MT_CLASS_MSC ? 2050 : 2) != 0) {
    v->state = AIOVP_FAILED;
    mt_exit((void *)1);
  }
  if (mt_bind(id) != 0) {
    v->state = AIOVP_FAILED;
    mt_exit((void *)2);
  }
  v->vp_id = id;
  mt_lock_mutex(c->mutex);
  v->thread = mt_self();
  v->state = AIOVP_BUSY;
  mt_unlock_mutex(c->mutex);
  int flushed = 0;
  for (;;) {
    mt_lock_mutex(c->mutex);
    // Taking a queue and setting the state happen under one hold of the class mutex, so others
    // holding it see the VP idle only after it found nothing to take.
    aio_ioq *q = aio_class_take(c);
    v->state = q ? AIOVP_BUSY : AIOVP_IDLE;
    mt_unlock_mutex(c->mutex);
    if (!q) {
      // Waking is no promise of work: the loop asks the class again and may go back to sleep.
      mt_sleep(-1);
      v->wakeups += 1;
      continue;
    }
    aio_vp_serve(v, q);
    // Class msc flushes the VP statistics after serving a queue, at most once for each value of
    // the clock.
    if (c->cls == MT_CLASS_MSC && mt_control() && mt_control()->clock != flushed) {
      flushed = mt_control()->clock;
      mt_flush_vp_stats();
    }
    if (c->cls == MT_CLASS_AIO) mt_sleep(0);
  }
}
