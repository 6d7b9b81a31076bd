// aioq: the AIO control block, the VP classes of AIO with their I/O queues and I/O VPs, and
// sending, waiting for and completing requests. A sent request's operations go to queues: for
// the aio class, reads and writes go to their file's queue (two lists kept in offset order,
// served in elevator order), everything else to the class's misc queue; the kio class puts
// them into a kernel-AIO thread's own queue. A queue with work sits on its class's ring of
// active queues, from which the class's I/O VPs take it.
//
// State: the control block (aio_start, in the "aio" pool) with its class records; each
// request, file, queue and class under its own runtime mutex, taken in that order.
#pragma once

#include <stdint.h>

#include "belib/aioreq.h"

struct tcb;
struct mt_mutex;
struct gfile;
struct gfile_table;
struct aio_class;
struct kaioshcb;

enum { AIO_NCLASSES = 14, AIO_LISTS = 3 };
enum { AIOQ_IDLE = 0, AIOQ_BUSY = 1, AIOQ_IO = 2, AIOQ_STOPPED = -1 };

// An I/O queue. File queues keep list 1 ascending and list 2 descending by offset; misc
// queues use list 1 in arrival order; kernel-AIO queues use the three lists by priority.
struct aio_ioq {
  mt_mutex *mutex;
  int len, maxlen;
  uint32_t total;
  uint32_t per_code[AIOOP_NCODES];
  aioop *head[AIO_LISTS], *tail[AIO_LISTS];
  int direction;            // 1 ascending, -1 descending
  uint32_t position;
  aio_ioq *ring_next, *ring_prev;
  int in_ring;
  int refs;                 // file queues: global files sharing it
  int gfd;                  // file queues: the gfd that made it, else -1
  int number;               // misc -1, a VP's own queue: the VP number
  aio_class *cls;
  // Kernel AIO: the list in turn and its count, taken and pending counts, the limits of a
  // merge, the state, and the statistics of the thread's passes.
  int turn, turn_count;
  uint32_t taken, pending;
  int max_ops, max_span;
  int state;
  uint32_t backoffs, wakeups, completions, surplus_pages, merged_reads;
  uint32_t blocks_read, blocks_written;
  char name[24];
};

// An I/O VP.
struct aio_iovp {
  tcb *thread;
  int state;                // 1 idle, 2 busy; -1 its VP could not be made
  int number;
  int vp_id;
  char *buffer;             // 16 pages aligned to the page size (none for class kio)
  void *buffer_block;
  int buffer_pages;
  uint32_t ops, per_code[AIOOP_NCODES], pages_read, pages_written, wakeups, errors;
  aio_ioq *own;             // "ioq %s %d"
  aio_iovp *next;
  aio_class *cls;
  char name[24];
};
enum { AIOVP_IDLE = 1, AIOVP_BUSY = 2, AIOVP_FAILED = -1 };

// Combined transfers of a class (the big-buffer statistics).
struct aio_bbstats {
  uint32_t rd_pages, rd_ops, holes, hole_ops, wr_pages, wr_ops;
};

struct aio_class {
  mt_mutex *mutex;          // "vpc %s"
  int next_vp;
  int cls;
  aio_iovp *vps;
  int count;
  aio_ioq *misc;            // "ioq %s misc"
  aio_ioq *ring;            // active queues
  aio_class *next;
  aio_iovp *last;           // round-robin position over the VPs' own queues
  aio_bbstats bb;
};

struct aioshcb {
  mt_mutex *mutex;          // "aioshcb"
  mt_mutex *open_mutex;     // "aioshcb open" (the file table's)
  int nclasses;
  aio_class *classes;       // list of class records
  aio_class **table;        // 14 entries by VP class
  int page_size;
  int split_len;            // kernel-AIO reads and writes longer than this are split
  gfile_table *files;
  kaioshcb *kaio;
  int start_time;
  int spare[2];
};
#if defined(__i386__)
static_assert(sizeof(aioshcb) == 48, "the AIO control block is 48 bytes");
#endif

// The AIO control block (null before aio_start).
aioshcb *aio_control(void);
// Makes the control block, the file table and the classes with their VPs: lio, pio, aio and
// msc one each, opt `opt_vps`, adt one when wanted, kio none. 0 or -1.
int aio_start(int page_size, int opt_vps, int adt_wanted);
// Forgets the control block (the runtime is gone with its server memory).
void aio_stop_forget(void);
// A class record and its misc queue; with `vps` I/O VPs (each its thread, forked here).
aio_class *aio_class_new(int cls, int vps);
// A new I/O VP of a class (its thread too, except for class kio): the record, or null.
aio_iovp *aio_vp_new(aio_class *c);
// A queue named by the format and number, or null.
aio_ioq *aio_queue_new(aio_class *c, const char *format, const char *cls_name, int number);
void aio_queue_free(aio_ioq *q);
// The file's queue, shared by open files of the same path (made when none): 0 or -1.
int aio_file_queue_attach(gfile *f);
// Drops the file's reference; the queue goes with its last user. The caller holds the open
// mutex.
void aio_file_queue_detach(gfile *f);

// Sends a request to a VP class; flag AIO_REQ_WAIT waits: 0, or -1 with errno.
int aio_request_send(aio_req *req, int cls, int flags);
int aio_request_send_arg(aio_req *req, int cls, int flags, void *arg);
void aio_request_set_callback(aio_req *req, aio_callback callback);
// Waits while the request is sent: 0, or -1 with errno (the first error; EIO for a request
// in a wrong state).
int aio_request_wait(aio_req *req);
// Completes one operation with its result and error (0: none).
void aio_op_done(aioop *op, int result, int error);
// Releases the range locks of a request (writers counted, COPY ranges held).
void aio_release_ranges(aio_req *req);

// Queue lists: appended in arrival order, or kept in offset order.
void aioq_append(aio_ioq *q, int list, aioop *op);
void aioq_insert_sorted(aio_ioq *q, int list, aioop *op, int ascending);
aioop *aioq_pop(aio_ioq *q, int list);
// Puts a queue with work on its class's ring and wakes an idle VP of the class.
void aio_class_activate(aio_ioq *q);
// The first queue of the class's ring, taken off it, or null. The caller holds the class.
aio_ioq *aio_class_take(aio_class *c);
// 0, or -1 after reporting what is inconsistent in the queue's lists.
int aio_queue_check(aio_ioq *q);
// n operations of a code (8 adds a VP, 9 OFFLINE) sent to a class and waited for: n or 0.
int aio_vp_ops(int code, int cls, int n);

// The I/O VP's thread routine; the executor of its operations.
void *aio_vp_thread(void *vp);
void aio_vp_serve(aio_iovp *vp, aio_ioq *q);

// Path operations: flag AIO_REQ_WAIT waits with the caller's path; without it the path is
// copied and the call returns 0 once the request is sent. -1 with errno 22 / 12.
int aio_unlink(const char *path, int cls, int flags);
int aio_chown(const char *path, int uid, int gid, int cls, int flags);
int aio_chmod(const char *path, int mode, int cls, int flags);

// One operation sent to a class with waiting and plain positioned I/O: its return code, or
// -1 with errno (the operation's, or the send's when it never ran).
int aio_call_one(int cls, int code, intptr_t p0, intptr_t p1, intptr_t p2, intptr_t p3, intptr_t p4);
