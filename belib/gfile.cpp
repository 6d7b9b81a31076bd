// gfile: the global file table (see gfile.h).
#include "belib/gfile.h"

#include <errno.h>
#include <string.h>

#include "belib/aiomem.h"
#include "belib/mtmutex.h"
#include "oslib/nt_filio.h"
#include "servermem/mtshpool.h"

namespace {

// Maps gfds to gfile records through a growing pointer table and keeps unused records on a
// circular free ring. gfile_open takes a record from the ring, opens its platform handles and
// returns the slot index; gfile_close undoes this and puts the record back. Both work under the
// table's open mutex. A record counts as open while it has both a path and an fdtab, which is what
// gfile_lookup tests. gfile_table_init must run before files can be opened.
gfile_table *g_table = nullptr;
// One counter per thread, so gfile_handle can rotate without a lock.
thread_local unsigned t_rotation = 0;
const char kReserved[] = "<reserved>";

void ring_push_tail(gfile_table *t, gfile *f) {
  if (!t->free_ring) {
    f->next = f->prev = f;
    t->free_ring = f;
    return;
  }
  // The ring is circular, so the tail is the head's prev and no separate tail pointer is kept.
  gfile *h = t->free_ring;
  f->next = h;
  f->prev = h->prev;
  h->prev->next = f;
  h->prev = f;
}

void ring_remove(gfile_table *t, gfile *f) {
  if (f->next == f) {
    t->free_ring = nullptr;
  } else {
    f->prev->next = f->next;
    f->next->prev = f->prev;
    if (t->free_ring == f) t->free_ring = f->next;
  }
  f->next = f->prev = nullptr;
}

// 64 more records at the end of the table, all on the free ring: 0, or -1.
int grow(gfile_table *t) {
  gfile **slots = (gfile **)aio_alloc(sizeof(gfile *) * (size_t)(t->nslots + GFILE_GROW));
  gfile *records = (gfile *)aio_alloc(sizeof(gfile) * GFILE_GROW);
  // Both allocations are checked before the table is touched, so a failure leaves it as it was.
  if (!slots || !records) {
    aio_free(slots);
    aio_free(records);
    return -1;
  }
  // Only the pointer array is replaced. The records stay where they are, so gfile pointers held
  // elsewhere remain valid.
  if (t->slots) memcpy(slots, t->slots, sizeof(gfile *) * (size_t)t->nslots);
  aio_free(t->slots);
  t->slots = slots;
  for (int i = 0; i < GFILE_GROW; ++i) {
    gfile *f = &records[i];
    mt_create_mutex(&f->mutex, "gfile");
    mt_create_condition(&f->cond, "gfile");
    // The index continues from the old size: with nslots 64, i = 5 becomes gfd 69. Pushing at the
    // tail makes new records come out in rising gfd order.
    f->gfd = t->nslots + i;
    t->slots[f->gfd] = f;
    ring_push_tail(t, f);
  }
  t->nslots += GFILE_GROW;
  return 0;
}

gfile *take_free(gfile_table *t) {
  if (!t->free_ring && grow(t) != 0) return nullptr;
  gfile *f = t->free_ring;
  ring_remove(t, f);
  return f;
}

void close_handles(gfile *f) {
  for (int i = 0; i < f->nhandles; ++i) {
    gfile_fdtab &e = f->fdtab[i];
    if (e.handle != -1) gfile_os_close(e.handle);
    if (e.handle2 != -1) gfile_os_close(e.handle2);
    if (e.mutex) mt_free_mutex(e.mutex);
  }
  aio_free(f->fdtab);
  f->fdtab = nullptr;
  f->nhandles = 0;
}

// Back to the free ring, reused first.
void release(gfile_table *t, gfile *f) {
  // A reserved path is the constant array and not pool memory, so it is recognised by its address
  // and not freed.
  if (f->path != kReserved) aio_free(f->path);
  f->path = nullptr;
  ring_push_tail(t, f);
  // Moving the head back onto the record just added at the tail makes it the first one, without
  // relinking the ring.
  t->free_ring = f;
}

}  // namespace

int gfile_os_open(const char *path, int flags, int mode) {
  (void)mode;
  int fd;
  do fd = nt_open(path, flags);
  while (fd == -1 && errno == EINTR);
  return fd;
}

int gfile_os_close(int handle) {
  int rc;
  do rc = nt_close(handle);
  while (rc == -1 && errno == EINTR);
  return rc;
}

int gfile_table_init(void) {
  gfile_table *t = (gfile_table *)aio_alloc(sizeof(gfile_table));
  if (!t || mt_create_mutex(&t->open_mutex, "aioshcb open") != 0) return -1;
  g_table = t;
  // The first records off a new ring are gfds 0, 1 and 2. They get a path but no fdtab, so
  // gfile_lookup does not return them.
  for (int i = 0; i < GFILE_RESERVED; ++i) {
    gfile *f = take_free(t);
    if (!f) return -1;
    f->path = (char *)kReserved;
  }
  return 0;
}

gfile_table *gfile_current(void) { return g_table; }
void gfile_table_forget(void) { g_table = nullptr; }

int gfile_open(const char *path, int flags, int mode, int nhandles, gfile_stats *stats) {
  (void)nhandles;  // always one entry
  gfile_table *t = g_table;
  if (!t) {
    errno = ENOMEM;
    return -1;
  }
  mt_lock_mutex(t->open_mutex);
  gfile *f = take_free(t);
  char *copy = f ? aio_strdup(path) : nullptr;
  if (!copy) {
    if (f) release(t, f);
    mt_unlock_mutex(t->open_mutex);
    errno = ENOMEM;
    return -1;
  }
  f->path = copy;
  f->flags = flags;
  f->mode = mode;
  f->position = 0;
  f->writers = 0;
  f->copy_owner = nullptr;
  f->stats = stats;
  if (stats) memset(stats, 0, sizeof *stats);
  f->fdtab = (gfile_fdtab *)aio_alloc(sizeof(gfile_fdtab));
  if (!f->fdtab || mt_create_mutex(&f->fdtab->mutex, "fdtab") != 0) {
    aio_free(f->fdtab);
    f->fdtab = nullptr;
    release(t, f);
    mt_unlock_mutex(t->open_mutex);
    errno = ENOMEM;
    return -1;
  }
  f->nhandles = 1;
  gfile_fdtab &e = f->fdtab[0];
  // Both start at -1 so that close_handles, on a failed open, skips what was not opened.
  e.handle = e.handle2 = -1;
  int err = 0;
  e.handle = gfile_os_open(path, flags & 0xFFFF, mode);
  if (e.handle == -1) {
    err = errno;
  } else if (path[0] == '*' && path[1] == '*') {
    // The first handle serves kernel AIO, the second plain I/O on the same file.
    e.handle2 = gfile_os_open(path + 1, flags & 0xFFFF, mode);
    // For "**x" the second open gets "*x". If it fails, the first handle is closed too, and err
    // keeps the reason across that cleanup.
    if (e.handle2 == -1) err = errno;
  }
  if (err) {
    close_handles(f);
    release(t, f);
    mt_unlock_mutex(t->open_mutex);
    errno = err;
    return -1;
  }
  t->nopen += 1;
  int gfd = f->gfd;
  mt_unlock_mutex(t->open_mutex);
  return gfd;
}

int gfile_close(int gfd) {
  gfile_table *t = g_table;
  if (!t) {
    errno = EBADF;
    return -1;
  }
  mt_lock_mutex(t->open_mutex);
  // A second close of the same gfd fails here, since release cleared the path. Once the slot is
  // reused, however, an old gfd names the new file.
  gfile *f = gfile_lookup(t, gfd, 1);
  if (!f) {
    mt_unlock_mutex(t->open_mutex);
    errno = EBADF;
    return -1;
  }
  close_handles(f);
  release(t, f);
  t->nopen -= 1;
  mt_unlock_mutex(t->open_mutex);
  return 0;
}

gfile *gfile_lookup(gfile_table *table, int gfd, int locked) {
  (void)locked;
  gfile_table *t = table ? table : g_table;
  if (!t || gfd < 0 || gfd >= t->nslots) return nullptr;
  gfile *f = t->slots[gfd];
  return f && f->path && f->fdtab ? f : nullptr;
}

int gfile_handle(gfile *f) {
  if (!f || !f->fdtab || f->nhandles <= 0) return -1;
  unsigned n = t_rotation++;
  // With two entries a thread gets index 1, then 0, then 1 again; with one entry the index is 0
  // each time.
  return f->fdtab[(n + 1) % (unsigned)f->nhandles].handle;
}

void gfile_handle_release(gfile *, int) {}

int gfile_of_handle(int handle) {
  gfile_table *t = g_table;
  if (!t) return -1;
  for (int gfd = GFILE_RESERVED; gfd < t->nslots; ++gfd) {
    gfile *f = gfile_lookup(t, gfd, 0);
    if (!f) continue;
    for (int i = 0; i < f->nhandles; ++i)
      if (f->fdtab[i].handle == handle || f->fdtab[i].handle2 == handle) return gfd;
  }
  return -1;
}
