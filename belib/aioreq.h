// aioreq: AIO requests and their operations. A thread fills an aio_req with aioop
// operations (aio_submit), which later go to the I/O queue of a VP class. Requests of up to
// 2 operations come from the pool "sbpool", of up to 32 from "bbpool"; larger ones are
// allocated for the occasion. A pool that runs dry makes 10 more small requests; a pool
// given back more than its limit frees the surplus and, above its initial size, lowers the
// limit by 10.
//
// State: the three request pools (each under its own runtime mutex), made by aio_init in the
// "aio" pool; a request's fields under its own mutex once it is sent.
#pragma once

#include <stdint.h>
#include <stdio.h>

struct tcb;
struct mt_mutex;
struct aio_req;

// Operation codes.
enum {
  AIOOP_NOP = 0, AIOOP_READ = 1, AIOOP_WRITE = 2, AIOOP_READ_SEQ = 3, AIOOP_WRITE_SEQ = 4,
  AIOOP_LSEEK = 5, AIOOP_FAST_RD = 6, AIOOP_FAST_WR = 7, AIOOP_BASALT = 8, AIOOP_OFFLINE = 9,
  AIOOP_UNLINK = 10, AIOOP_CHOWN = 11, AIOOP_FSTAT = 12, AIOOP_OP_CREATE = 13,
  AIOOP_OP_STATE = 19, AIOOP_COPY = 20, AIOOP_CHMOD = 33, AIOOP_OPEN = 34, AIOOP_NCODES = 35,
  AIOOP_COPY_WRITE_HALF = 0x100,
};

// One operation (52 bytes).
struct aioop {
  int error;
  int retcode;
  int code;          // AIOOP_* in the low byte; 0x100: the write half of a kernel-AIO copy
  intptr_t p[7];
  aioop *next, *prev;
  aio_req *req;
};

enum { AIO_REQ_FILLING = 1, AIO_REQ_SENT = 2, AIO_REQ_DONE = 3 };
enum {
  AIO_REQ_WAIT = 0x1, AIO_REQ_PLAIN = 0x4, AIO_REQ_PRIORITY = 0x8, AIO_REQ_CLASS1 = 0x20,
  AIO_REQ_CLASS4 = 0x40, AIO_REQ_RANGES = 0x80,
};
typedef void (*aio_callback)(aio_req *req, int result, int first_error, void *arg);

struct aio_req {
  tcb *waiter;
  mt_mutex *mutex;
  int state;
  int flags;
  int vp_class;
  int capacity;
  int count;
  int prev_count;
  int first_error;
  int failed;
  int pending;
  int done;
  aio_callback callback;
  void *callback_arg;
  aioop ops[1];      // `capacity` of them
};
#if defined(__i386__)
static_assert(sizeof(aioop) == 52, "an AIO operation is 52 bytes");
static_assert(__builtin_offsetof(aio_req, ops) == 56, "the operations follow the request header");
#endif

// Each request carries a kernel request block per operation after its operations.
enum { AIO_REQBLK_SIZE = 76 };
void *aio_request_block(aio_req *req, int index);

// A request pool.
struct aio_req_pool {
  mt_mutex *mutex;
  int capacity;      // operations per request
  int limit;         // 0: none
  int count;
  aio_req *head, *tail;  // linked through ops[0].next while pooled
  int initial;
  const char *name;
};
enum { AIO_POOL_CB = 0, AIO_POOL_SB = 1, AIO_POOL_BB = 2, AIO_NPOOLS = 3 };
aio_req_pool *aio_pool(int which);

// The three pools ("cbpool", "sbpool" with 100 requests, "bbpool" with 20): 0 or -1.
int aio_init(void);
void aio_forget(void);

// A request for n operations (state 1), or null.
aio_req *aio_request_new(int nops);
void aio_request_free(aio_req *req);
// Back to state 1 with no operations (the count kept as the previous use).
void aio_request_reset(aio_req *req);
// Adds one operation: 0, or -1 with errno (22 bad state or code, 7 full, 9 bad descriptor,
// 12 no memory for a path copy).
int aio_submit(aio_req *req, int code, intptr_t p0, intptr_t p1, intptr_t p2, intptr_t p3,
               intptr_t p4, intptr_t p5, intptr_t p6);
// In state 1 drops the operations filled so far: 0, or -1 (errno 16 busy, 22 no request).
int aio_request_clear(aio_req *req);
// The return code of operation `index` of a done request; a failed one hands out its errno
// (the failure count drops; reading the last failure resets the request). -1 with errno 22
// for a request not done or an index outside it.
int aio_op_result(aio_req *req, int index, int *err);
// The operation's name as the printers show it ("illegal OP" for codes without one).
const char *aio_op_name(int code);
// The operation's lines on standard output.
void aio_print_op(const aioop *op);
void aio_print_chain(const aioop *first);
// The short form of an operation on a stream (its links, request and transfer words).
void aio_fprint_op(FILE *out, const aioop *op);
