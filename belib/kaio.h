// kaio: kernel AIO. A CPU VP that opens a raw file ("*" path) gets a kernel-AIO thread
// ("kaio") bound to it, which takes the operations of the VP's kernel-AIO queue, merges
// neighbouring one-page reads or writes into one transfer through a big buffer, starts it
// overlapped and completes the operations when the completion is drained from the VP's
// completion ring. Finished transfers are found with GetOverlappedResult and posted into
// the ring of the VP that started them.
//
// State: the shared control block "kaioshcb" (record list, set-up; its mutex), the
// big-buffer pool (its mutex), per VP id a completion ring read only by that VP, and per VP
// OS thread the kernel-AIO places (record, started flag, outstanding requests, drain
// statistics, back-off count and second).
#pragma once

#include <stdint.h>

#include "belib/aioreq.h"

struct mt_mutex;
struct tcb;
struct aio_ioq;
struct aioshcb;

enum { KAIO_ENABLED = 0x1 };
enum {
  KAIOVP_RUNNING = 0x2, KAIOVP_ASLEEP = 0x10, KAIOVP_STOP = 0x20, KAIOVP_SHORT_SLEEP = 0x40,
  KAIOVP_DRAIN = 0x80, KAIOVP_BIND_FAILED = 0x100,
};

struct kaio_bbpool;
struct kaiovp;

struct kaioshcb {
  mt_mutex *mutex;        // "kaioshcb"
  int flags;              // KAIO_ENABLED
  int setup;              // taken from the AIO control block at set-up
  kaiovp *vps;
  kaio_bbpool *bbpool;
};

struct kaiovp {
  int vp_id;              // the CPU VP it serves
  tcb *thread;
  volatile int flags;     // KAIOVP_*
  int spare;
  aio_ioq *queue;         // the VP's kernel-AIO queue ("kio" class)
  kaiovp *next;
};

// Kernel request block (76 bytes): one per transfer.
struct kaio_reqblk {
  int handle;
  void *buffer;
  uint32_t length;
  uint32_t offset;
  int status[5];          // cleared before each start; [3] the error of the completion
  aioop *op;
  int nmerged;
  struct kaio_bigbuf *bb;
  uint32_t bytes;         // byte count of the Win32 call
  int vp_id;
  unsigned char overlapped[20];  // the Win32 overlapped area (file offset at 64)
};

struct kaio_bigbuf {
  aioop op;               // the operation issued for a merged run
  kaio_reqblk blk;
  char *data;             // 17 pages, aligned up to the page size
  kaio_bigbuf *next;
  aioop *first, *last;    // the merged operations
};

struct kaio_bbpool {
  mt_mutex *mutex;        // "kaiobbpool"
  int nfree, gets, puts;
  kaio_bigbuf *free;
};

#if defined(__i386__)
static_assert(sizeof(kaioshcb) == 20 && sizeof(kaiovp) == 24 && sizeof(kaio_bbpool) == 20,
              "kernel-AIO records");
static_assert(sizeof(kaio_reqblk) == 76 && __builtin_offsetof(kaio_reqblk, offset) == 12 &&
              __builtin_offsetof(kaio_reqblk, op) == 36 && __builtin_offsetof(kaio_reqblk, bytes) == 48 &&
              __builtin_offsetof(kaio_reqblk, overlapped) == 56, "kernel request block layout");
static_assert(sizeof(kaio_bigbuf) == 144, "a big buffer is 144 bytes");
#endif

enum { KAIO_RING_SLOTS = 80, KAIO_RING_VPS = 80, KAIO_BB_PAGES = 17, KAIO_BB_INITIAL = 16 };

kaioshcb *kaio_control(void);
// With the AIO control block: the shared control block, its mutex, the set-up value, flag
// 0x1. 0 or -1.
int kaio_init(aioshcb *cb);
void kaio_forget(void);
void kaio_reset_thread(void);
// Decides at open whether kernel AIO serves the file (*flags bit 0x1): 0, or -1.
int kaio_open_check(int code, const char *path, int *flags);
// The calling VP's kernel-AIO record and thread.
void kaio_start_vp(int vp_id);
void kaio_offline(void);
void kaio_wake(int poll);
// Releases *work (held by the caller; may be null), then returns a running thread's queue,
// its work list held, through the two pointers: 0, or -1 when no thread runs.
int kaio_pick_queue(aio_ioq **queue, mt_mutex **work);
// The kio enqueue: the request's operations into a kernel-AIO thread's queue: 0 or -1.
int kaio_enqueue(aio_req *req);
// 1 when every operation of the request is a READ, WRITE or COPY on kernel-AIO files.
int kaio_request_applies(const aio_req *req);

void *kaiothread(void *record);
// One pass of work; the list chosen by turns and the merge plan are exposed for the tests.
void dowork(aio_ioq *queue);
int kaio_choose_list(aio_ioq *queue);
// The operations of `first`'s run that one merged transfer takes (sorted by offset into
// `run`), from the candidates after it; the others stay. Returns the count.
int kaio_merge_plan(aio_ioq *queue, aioop *first, aioop **candidates, int ncand, aioop **run, int page);
int kaio_read(aioop *op, int n, kaio_bigbuf *bb);
int kaio_write(aioop *op, int n, kaio_bigbuf *bb);
void kaio_complete(aioop *op, int n, kaio_bigbuf *bb, int error, int result);
void kaio_copy_callb(aio_req *req, int result, int first_error, void *arg);
kaio_bbpool *kaio_bbpool_new(void);
kaio_bigbuf *kaio_bb_get(kaio_bbpool *pool);
void kaio_bb_put(kaio_bbpool *pool, kaio_bigbuf *bb);
// 1 when completions were processed, else 0.
int kaio_drain(int wait);
// Posts a finished request block into its VP's completion ring: 0, or -1 for a VP id
// without a ring or a full ring.
int kaio_ring_post(kaio_reqblk *blk);
