// aiofile: the file calls on global file descriptors (see aio_api.h).
#include <errno.h>
#include <string.h>

#include "belib/aio_api.h"
#include "belib/aioaccess.h"
#include "belib/aioexec.h"
#include "belib/aiomem.h"
#include "belib/aioq.h"
#include "belib/gfile.h"
#include "belib/mtmutex.h"
#include "belib/mtrecords.h"

// Waiting, with plain positioned I/O.
static const int kWaitPlain = AIO_REQ_WAIT | AIO_REQ_PLAIN;

// One operation sent to a class and waited for: its return code, or -1 with errno.
int aio_call_one(int cls, int code, intptr_t p0, intptr_t p1, intptr_t p2, intptr_t p3, intptr_t p4) {
  aio_req *req = aio_request_new(1);
  if (!req) {
    errno = ENOMEM;
    return -1;
  }
  // When the submit fails, the send is skipped, and the submit's return code and errno go to the
  // caller.
  int rc = aio_submit(req, code, p0, p1, p2, p3, p4, 0, 0);
  if (rc == 0) {
    // A failed operation gives -1 with its errno; one never sent the send's -1.
    rc = aio_request_send(req, cls, kWaitPlain);
    // A 0 from the send says only that nothing failed. The byte count or descriptor is in the
    // operation itself and has to be read before the request is freed.
    if (rc == 0) rc = req->ops[0].retcode;
  }
  // Held across the free, so that the caller sees the errno of the operation and not one left by
  // the clean-up.
  int e = errno;
  aio_request_free(req);
  errno = e;
  return rc;
}

int aio_file_open(const char *path, int flags, int mode, int nhandles, gfile_stats *stats) {
  if (!path) {
    errno = EINVAL;
    return -1;
  }
  char *copy = aio_strdup(path);
  if (!copy) {
    errno = ENOMEM;
    return -1;
  }
  // The I/O VP works on the pool copy. It can be freed straight after this call, because
  // aio_call_one returns only when the operation is done or was never sent.
  int rc = aio_call_one(MT_CLASS_AIO, AIOOP_OPEN, (intptr_t)copy, flags, mode, nhandles, (intptr_t)stats);
  int e = errno;
  aio_free(copy);
  errno = e;
  return rc;
}

int aio_file_open_checked(const char *path, int flags, int mode, int nhandles, const aio_identity *id) {
  // A refusal returns before anything is opened, so no descriptor has to be given back.
  if (aio_access_check(path, flags, id) != 0) return -1;
  return aio_file_open(path, flags, mode, nhandles, nullptr);
}

int aio_file_close(int gfd) {
  gfile_table *t = gfile_current();
  if (t) {
    // Queues are shared between files of one path and counted, so the detach runs under the
    // table's open mutex. It comes before gfile_close, while the descriptor can still be looked
    // up.
    mt_lock_mutex(t->open_mutex);
    if (gfile *f = gfile_lookup(t, gfd, 1)) aio_file_queue_detach(f);
    mt_unlock_mutex(t->open_mutex);
  }
  return gfile_close(gfd);
}

long aio_file_seek(int gfd, long offset, int whence) {
  gfile *f = gfile_lookup(nullptr, gfd, 0);
  if (!f) {
    errno = EBADF;
    return -1;
  }
  if (whence != 0 && whence != 1) {
    errno = EINVAL;
    return -1;
  }
  mt_lock_mutex(f->mutex);
  // From position 100, whence 1 with offset -30 gives 70. Offset -130 would give -30, which is
  // refused with EINVAL and leaves the position as it was.
  long at = whence == 0 ? offset : (long)f->position + offset;
  if (at < 0) {
    mt_unlock_mutex(f->mutex);
    errno = EINVAL;
    return -1;
  }
  f->position = (uint32_t)at;
  mt_unlock_mutex(f->mutex);
  return at;
}

int aio_file_read(int gfd, void *buffer, int length) {
  // No offset is passed: the sequential read code stands in place of one, whereas aio_file_write
  // names its offset.
  return aio_call_one(MT_CLASS_AIO, AIOOP_READ_SEQ, gfd, (intptr_t)buffer, length, 0, 0);
}

int aio_file_write(int gfd, const void *buffer, int length, long offset) {
  return aio_call_one(MT_CLASS_AIO, AIOOP_WRITE, gfd, (intptr_t)buffer, length, offset, 0);
}

int aio_file_stat(int gfd, aio_file_info *info) {
  return aio_call_one(MT_CLASS_AIO, AIOOP_FSTAT, gfd, (intptr_t)info, 0, 0, 0);
}

int aio_file_stat_adt(int gfd, aio_file_info *info) {
  // The same operation on the ADT class, which gets an I/O VP only when aio_start is called with
  // adt_wanted set.
  return aio_call_one(MT_CLASS_ADT, AIOOP_FSTAT, gfd, (intptr_t)info, 0, 0, 0);
}
