// mtrecords: the runtime's records in the server's shared memory, declared once for every
// module of the runtime and for the code that reads them from outside: the runtime control
// block (mtcb), the VP class record, the thread record (tcb), the virtual-processor record
// (vproc), the context record of a user-level thread, mt_mutex and mt_cond. Every process
// that maps the server memory uses these offsets, so each record carries static asserts of
// its size and of the offsets others rely on. Also the memory ids of the MT pool, the thread
// states, the VP classes, the VP and tcb flag bits and the runtime option bits.
//
// The records are plain: which lock guards which field is said beside the field; the code
// that takes the locks is in the modules that own the behaviour.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "belib/mtlock.h"

struct tcb;
struct vproc;
struct mt_context;
struct mt_mutex;
struct mt_cond;

// Memory ids of the runtime's allocations in the MT pool.
enum {
  MT_MEM_CB = 1,       // control block, state names, pool-name copy, names, exit entries
  MT_MEM_TCB = 35,     // tcb and the sleeping-list header
  MT_MEM_CONTEXT = 36, // context records and thread stacks
  MT_MEM_MUTEX = 37,
  MT_MEM_COND = 38,
  MT_MEM_CHILD = 39,   // mt_exec child records
  MT_MEM_VPROC = 40,
  MT_MEM_SYMBOLS = 101,
};

// Runtime option bits (process word, copied into the control block at start-up). The pool
// code reads 0x0100 (check pools), 0x0200 (unlink mutexes from freed memory) and 0x8000
// (fill allocated and freed memory). MT_OPT_UNREAD can be set and cleared like the others, but
// nothing in the system reads it.
enum {
  MT_OPT_MUTEX_STATS = 0x0001, MT_OPT_WAIT_STATS = 0x0002, MT_OPT_ADAPTIVE_SPIN = 0x0004,
  MT_OPT_STARTUP_FEATURE = 0x0008, MT_OPT_AFFINITY = 0x0010, MT_OPT_NO_CPU_VP = 0x0020,
  MT_OPT_NO_SPIN_MUTEX = 0x0040, MT_OPT_AIO_STATS = 0x0080, MT_OPT_POOL_CHECK = 0x0100,
  MT_OPT_MUTEX_CHECK = 0x0200, MT_OPT_VP_FAIL_ASSERT = 0x0400, MT_OPT_UNREAD = 0x0800,
  MT_OPT_PARK = 0x2000, MT_OPT_HANG = 0x4000, MT_OPT_POOL_FILL = 0x8000,
};

// Thread states (the control block keeps their names, indexed by state).
enum {
  MT_RUNNING = 0, MT_READY = 1, MT_MUTEX_WAIT = 2, MT_JOIN_WAIT = 3, MT_COND_WAIT = 4,
  MT_TERMINATED = 5, MT_TERMINATED_DETACHED = 6, MT_SLEEPING = 7, MT_NSTATES = 8,
};

// VP classes: 15 names, class records and binding for 0..13.
enum {
  MT_CLASS_CPU = 0, MT_CLASS_AIO = 1, MT_CLASS_TLI = 2, MT_CLASS_SHM = 3, MT_CLASS_LIO = 5,
  MT_CLASS_PIO = 6, MT_CLASS_ADM = 7, MT_CLASS_OPT = 8, MT_CLASS_SOC = 9, MT_CLASS_MSC = 10,
  MT_CLASS_ADT = 11, MT_CLASS_KIO = 12, MT_CLASS_STR = 13, MT_CLASS_NTK = 14,
  MT_NCLASSES = 14,  // classes with a class record
  MT_NCLASS_NAMES = 15,
};
// The class's name as the diagnostics print it ("cpu", "aio", ...; "?" outside 0..14).
const char *mt_class_name(int cls);

// Priorities: 1 lowest .. 4 highest; queue 0 belongs to the idle thread and is never taken.
enum { MT_NPRIO = 5, MT_PRIO_DEFAULT = 2, MT_PRIO_MAX = 4 };

// VP flags (vproc.flags).
enum {
  VP_CREATING = 0x1, VP_DEDICATED = 0x2, VP_GONE = 0x4, VP_OFFLINE = 0x8, VP_IDLE = 0x10,
  VP_CLOCK = 0x40, VP_SPINNING = 0x100, VP_POLL_THREAD = 0x200, VP_BY_CREATOR = 0x400,
  VP_CLOCK_MARK = 0x800,
};
// tcb flags (tcb.flags).
enum { TCB_PINNED = 0x1, TCB_IN_KAIO_POLL = 0x2, TCB_NO_PARK = 0x4 };

// A ready queue: a count and the first tcb of a ring through the tcb queue links.
struct mt_queue {
  int count;
  tcb *first;
};
static_assert(sizeof(void *) != 4 || sizeof(mt_queue) == 8, "a ready queue is 8 bytes");

// Class record (72 bytes, at mtcb offset 36 + 72 x class). The queues, counts and rings are
// guarded by cl_lock.
struct mt_class {
  mt_queue queues[MT_NPRIO];  // per priority 0..4
  int ready;                  // threads in the five queues
  vproc *first_vp;            // ring through vproc.class_next / class_prev
  int vp_count;               // 1: the single-VP scheduler serves the class
  int poll_count;             // VPs with a registered poll thread
  vproc *first_poll;          // ring through vproc.poll_next / poll_prev
  mt_lock cl_lock;            // "class cl_lock"
};

// A wake-up hook of a VP: called with its argument; a negative result is logged.
struct mt_wake_hook {
  int (*func)(void *arg);
  void *arg;
};

// Thread record (260 bytes, memory id 35).
struct tcb {
  mt_context *context;       // current context record
  tcb *next, *prev;          // ring of all threads (mtcb tcb_queue_lock)
  mt_lock lock;              // "tcb lock"
  tcb *qnext, *qprev;        // the queue the thread waits in (ready, waiters, sleepers)
  tcb *joiners;              // first thread joining this one
  tcb *next_joiner;
  tcb *joining;              // the thread this one joins
  void *exit_value;
  void *(*start)(void *);
  void *arg;
  char *name;                // copy in the MT pool, or null
  tcb *handle;               // what mt_self returns: the tcb itself
  int state;
  int flags;                 // TCB_*
  int spare72;
  int detached;              // 1: not joinable
  int id;
  int vp_class;
  int vp_id;                 // VP the thread last ran on
  vproc *bound_vp;           // null: unbound
  int bound_by_sched;        // 1: bound by the scheduler (may be stolen), 0: bound hard
  int user_word;
  mt_mutex *wait_mutex;
  mt_cond *wait_cond;
  int delta;                 // sleep ticks after the previous sleeper
  int wake_time;             // clock second of the wake-up, -1 untimed
  int wait_start;            // clock when the current wait began
  int nplaces;               // thread-private places (0..10)
  int place_offset[10];      // offsets into the VP thread's place block
  int place_value[10];       // the saved values (the third is the "rstcb")
  int dispatch_time;
  int wake_mark;             // a wake-up arrived while not sleeping
  void *af_stream;           // assertion-report file while a report is written
  uint32_t af_id;            // 0 until the thread's first report
  uint16_t af_count;         // reports of the thread
  uint16_t spare226;
  int spare228[3];
  int priority;              // 1..4 (idle: 0)
  int pending_priority;      // restored at the next dispatch, -1 none
  int spare248[3];
};

// Virtual-processor record (216 bytes, memory id 40).
struct vproc {
  int id;
  int os_thread;
  int cpu_user, cpu_sys;     // CPU time at the last accounting (1/60 s)
  int spare16[2];
  int start_user, start_sys; // CPU time at the start of the statistics
  int spare32[2];
  int vp_class;
  mt_queue queues[MT_NPRIO]; // the VP's own ready queues (vp_lock)
  int ready;
  volatile int flags;        // VP_*
  vproc *next, *prev;        // ring of all VPs (mtcb vproc_list_lock)
  vproc *class_next, *class_prev;
  int pinned;                // threads pinned to this VP
  void *sem, *sem2;          // the VP semaphore, twice; -1 when closed
  int semops;                // wake-ups posted
  int busy_waits;
  int spare128[2];
  double spins;
  int spare144;
  mt_wake_hook *hook;        // the hook in use: &default_hook or &poll_hook
  mt_wake_hook default_hook;
  mt_wake_hook poll_hook;
  tcb *poll_thread;
  int handoff_count;
  int handoff_time;
  vproc *poll_next, *poll_prev;
  mt_lock vp_lock;           // "vproc vp_lock"
  void *prof_buf;
  int prof_size;
  int bound_count;           // threads bound here by mt_bind (or a class-0 fork)
  int spare212;
};

// Control block (1,984 bytes, memory id 1), the root of the runtime.
struct mtcb {
  mt_lock lock;              // "mtcb lock": the counters below
  int spare12;
  int tcb_count;
  int last_tid;
  int vp_count;              // limit 1,000
  int last_vpid;
  int stack_guard;           // 0: the stack-limit check is off
  mt_class classes[MT_NCLASSES];
  int spare1044[2];
  char *state_names[MT_NSTATES];
  mt_lock vproc_sync_lock;   // VP creation and notification
  mt_lock sleeping_lock;
  int *sleepers;             // header: count, first sleeper
  mt_lock tcb_queue_lock;    // the ring of all threads
  tcb sentinel;              // heads the ring of all threads
  tcb *all_threads;          // points at the sentinel
  mt_lock msglog_lock;
  mt_lock vproc_list_lock;
  vproc *first_vp;           // ring of all VPs
  mt_lock mutex_list_lock;
  mt_mutex *first_mutex;
  int mutex_count;
  mt_lock cond_list_lock;
  mt_cond *first_cond;
  int cond_count;
  void *pool;                // the MT pool
  char pool_name[12];
  volatile int clock;        // seconds since 1970, refreshed by the clock tick
  int start_clock;
  volatile unsigned long_spin_waits;
  int sched_now[5];          // scheduler entries, switches, yields, timed, untimed sleeps
  int sched_prev[5];
  int sched_sum[5];
  mt_lock profile_lock;      // the statistics
  int alarm_interval;
  int mark_user, mark_sys;
  int spare1568[2];
  int cpu_user, cpu_sys;     // all VPs, 1/60 s
  int spare1584[2];
  mt_lock notify_lock;
  int notify_command, notify_argument, notify_pending, notify_errors;
  char *msglog_path;
  uint16_t msglog_day;
  uint16_t spare1626;
  mt_lock child_lock;
  void *children[2];         // head of the child-program records
  int spare1648[13];
  uint16_t cpu_numbers[4];   // processors for VP affinity
  volatile unsigned options;
  mt_lock reglist_lock;
  void *exit_list;
  int first_vp_thread;       // OS thread id of the first VP
  int spare1732;
  int mutex_waits, mutex_wait_time;
  void (*offline_hook)(int vp_id);
  mt_lock osvp_lock;
  vproc *volatile handover;  // the VP handed to the creator thread
  tcb *creator;
  int startup_arg;
  mt_lock curr_sem;
  volatile int ending;       // -1 after shutdown or abort
  int spare1788;
  unsigned char dump_area[156];
  mt_lock parked_lock;
  int parked_count;
  tcb *first_parked;
  int spare1968[4];
};

// Context record of a user-level thread (76 bytes, memory id 36). The switch routine
// addresses the fields by offset. The words at 40, 48 and 52 keep the thread's exception
// list and stack bounds of the OS thread's TEB, which travel with the thread.
struct mt_context {
  void *resume;              // 0
  void *esp, *ebp;           // 4, 8
  int ebx, ecx, esi, edi, eax, edx;  // 12 .. 32
  int ss;                    // 36
  void *seh;                 // 40 TEB exception list
  int eflags;                // 44: not carried by the switch (0)
  void *teb_stack_base;      // 48 TEB stack base (highest address)
  void *teb_stack_limit;     // 52 TEB stack limit (lowest address)
  int es, ds;                // 56, 60
  int stack_size;            // 64: 0 = no stack of its own
  mt_context *link;          // 68: context to return to; the chain freed with the thread
  unsigned char *stack;      // 72: lowest address of the stack, or null
};

// User-level mutex (56 bytes, memory id 37 or embedded).
enum { MT_MUTEX_TYPE = 2001, MT_COND_TYPE = 2002 };
enum { MT_MUTEX_SPIN = 0x1, MT_MUTEX_NOSPIN = 0x2 };
struct mt_mutex {
  mt_mutex *next, *prev;     // ring of all mutexes (mtcb mutex_list_lock)
  mt_lock lock;
  tcb *holder;
  tcb *waiters;              // ring through the tcb queue links
  int id;
  uint16_t type;             // 2001
  uint16_t flags;            // MT_MUTEX_*
  uint16_t lock_count;       // recursive holds
  char name[12];
  uint16_t spare50;
  void *stats;               // queue statistics, or null
};

// User-level condition (48 bytes, memory id 38 or embedded).
struct mt_cond {
  mt_cond *next, *prev;
  mt_lock lock;
  tcb *waiters;
  int id;
  uint16_t type;             // 2002
  uint16_t spare30;
  char name[12];
  void *stats;
};

#if defined(__i386__)
static_assert(sizeof(mt_class) == 72 && offsetof(mt_class, ready) == 40 &&
              offsetof(mt_class, first_vp) == 44 && offsetof(mt_class, cl_lock) == 60,
              "class record layout");
static_assert(sizeof(tcb) == 260, "tcb is 260 bytes");
static_assert(offsetof(tcb, lock) == 12 && offsetof(tcb, qnext) == 24 &&
              offsetof(tcb, joiners) == 32 && offsetof(tcb, exit_value) == 44 &&
              offsetof(tcb, name) == 56 && offsetof(tcb, state) == 64 &&
              offsetof(tcb, detached) == 76 && offsetof(tcb, id) == 80 &&
              offsetof(tcb, bound_vp) == 92 && offsetof(tcb, user_word) == 100 &&
              offsetof(tcb, delta) == 112 && offsetof(tcb, nplaces) == 124 &&
              offsetof(tcb, place_offset) == 128 && offsetof(tcb, place_value) == 168 &&
              offsetof(tcb, dispatch_time) == 208 && offsetof(tcb, af_stream) == 216 &&
              offsetof(tcb, af_id) == 220 && offsetof(tcb, af_count) == 224 &&
              offsetof(tcb, priority) == 240 && offsetof(tcb, pending_priority) == 244,
              "tcb layout");
static_assert(sizeof(vproc) == 216, "vproc is 216 bytes");
static_assert(offsetof(vproc, vp_class) == 40 && offsetof(vproc, queues) == 44 &&
              offsetof(vproc, ready) == 84 && offsetof(vproc, flags) == 88 &&
              offsetof(vproc, next) == 92 && offsetof(vproc, class_next) == 100 &&
              offsetof(vproc, pinned) == 108 && offsetof(vproc, sem) == 112 &&
              offsetof(vproc, semops) == 120 && offsetof(vproc, spins) == 136 &&
              offsetof(vproc, hook) == 148 && offsetof(vproc, default_hook) == 152 &&
              offsetof(vproc, poll_hook) == 160 && offsetof(vproc, poll_thread) == 168 &&
              offsetof(vproc, poll_next) == 180 && offsetof(vproc, vp_lock) == 188 &&
              offsetof(vproc, prof_buf) == 200 && offsetof(vproc, bound_count) == 208,
              "vproc layout");
static_assert(sizeof(mtcb) == 1984, "mtcb is 1,984 bytes");
static_assert(offsetof(mtcb, tcb_count) == 16 && offsetof(mtcb, vp_count) == 24 &&
              offsetof(mtcb, stack_guard) == 32 && offsetof(mtcb, classes) == 36 &&
              offsetof(mtcb, state_names) == 1052 && offsetof(mtcb, vproc_sync_lock) == 1084 &&
              offsetof(mtcb, sleeping_lock) == 1096 && offsetof(mtcb, sleepers) == 1108 &&
              offsetof(mtcb, tcb_queue_lock) == 1112 && offsetof(mtcb, sentinel) == 1124 &&
              offsetof(mtcb, all_threads) == 1384 && offsetof(mtcb, msglog_lock) == 1388 &&
              offsetof(mtcb, vproc_list_lock) == 1400 && offsetof(mtcb, first_vp) == 1412 &&
              offsetof(mtcb, mutex_list_lock) == 1416 && offsetof(mtcb, first_mutex) == 1428 &&
              offsetof(mtcb, cond_list_lock) == 1436 && offsetof(mtcb, cond_count) == 1452 &&
              offsetof(mtcb, pool) == 1456 && offsetof(mtcb, pool_name) == 1460 &&
              offsetof(mtcb, clock) == 1472 && offsetof(mtcb, long_spin_waits) == 1480 &&
              offsetof(mtcb, sched_now) == 1484 && offsetof(mtcb, sched_prev) == 1504 &&
              offsetof(mtcb, sched_sum) == 1524 && offsetof(mtcb, profile_lock) == 1544 &&
              offsetof(mtcb, alarm_interval) == 1556 && offsetof(mtcb, mark_user) == 1560 &&
              offsetof(mtcb, cpu_user) == 1576 && offsetof(mtcb, notify_lock) == 1592 &&
              offsetof(mtcb, notify_command) == 1604 && offsetof(mtcb, msglog_path) == 1620 &&
              offsetof(mtcb, msglog_day) == 1624 && offsetof(mtcb, child_lock) == 1628 &&
              offsetof(mtcb, children) == 1640 && offsetof(mtcb, cpu_numbers) == 1700 &&
              offsetof(mtcb, options) == 1708 && offsetof(mtcb, reglist_lock) == 1712 &&
              offsetof(mtcb, exit_list) == 1724 && offsetof(mtcb, first_vp_thread) == 1728 &&
              offsetof(mtcb, mutex_waits) == 1736 && offsetof(mtcb, offline_hook) == 1744 &&
              offsetof(mtcb, osvp_lock) == 1748 && offsetof(mtcb, handover) == 1760 &&
              offsetof(mtcb, creator) == 1764 && offsetof(mtcb, startup_arg) == 1768 &&
              offsetof(mtcb, curr_sem) == 1772 && offsetof(mtcb, ending) == 1784 &&
              offsetof(mtcb, dump_area) == 1792 && offsetof(mtcb, parked_lock) == 1948 &&
              offsetof(mtcb, parked_count) == 1960 && offsetof(mtcb, first_parked) == 1964,
              "mtcb layout");
static_assert(sizeof(mt_context) == 76 && offsetof(mt_context, seh) == 40 &&
              offsetof(mt_context, eflags) == 44 && offsetof(mt_context, teb_stack_base) == 48 &&
              offsetof(mt_context, stack_size) == 64 && offsetof(mt_context, link) == 68 &&
              offsetof(mt_context, stack) == 72, "context layout");
static_assert(sizeof(mt_mutex) == 56 && offsetof(mt_mutex, holder) == 20 &&
              offsetof(mt_mutex, id) == 28 && offsetof(mt_mutex, type) == 32 &&
              offsetof(mt_mutex, lock_count) == 36 && offsetof(mt_mutex, name) == 38 &&
              offsetof(mt_mutex, stats) == 52, "mt_mutex layout");
static_assert(sizeof(mt_cond) == 48 && offsetof(mt_cond, id) == 24 &&
              offsetof(mt_cond, type) == 28 && offsetof(mt_cond, name) == 32 &&
              offsetof(mt_cond, stats) == 44, "mt_cond layout");
#endif

// Byte offsets of the control block and the tcb for code that addresses them through
// mtcb_word() (the same fields as above).
enum {
  MTCB_SIZE = sizeof(mtcb),
  MTCB_VP_COUNT = offsetof(mtcb, vp_count),
  MTCB_VPROC_SYNC_LOCK = offsetof(mtcb, vproc_sync_lock),
  MTCB_VPROC_LIST_LOCK = offsetof(mtcb, vproc_list_lock),
  MTCB_FIRST_VP = offsetof(mtcb, first_vp),
  MTCB_MSGLOG_LOCK = offsetof(mtcb, msglog_lock),
  MTCB_MT_POOL = offsetof(mtcb, pool),
  MTCB_CLOCK = offsetof(mtcb, clock),
  MTCB_LONG_SPIN_WAITS = offsetof(mtcb, long_spin_waits),
  MTCB_MARK_USER = offsetof(mtcb, mark_user),
  MTCB_MARK_SYS = offsetof(mtcb, mark_sys),
  MTCB_CPU_USER = offsetof(mtcb, cpu_user),
  MTCB_CPU_SYS = offsetof(mtcb, cpu_sys),
  MTCB_NOTIFY_LOCK = offsetof(mtcb, notify_lock),
  MTCB_NOTIFY_COMMAND = offsetof(mtcb, notify_command),
  MTCB_NOTIFY_ARGUMENT = offsetof(mtcb, notify_argument),
  MTCB_NOTIFY_PENDING = offsetof(mtcb, notify_pending),
  MTCB_NOTIFY_ERRORS = offsetof(mtcb, notify_errors),
  MTCB_MSGLOG_PATH = offsetof(mtcb, msglog_path),
  MTCB_MSGLOG_DAY = offsetof(mtcb, msglog_day),
  MTCB_OPTIONS = offsetof(mtcb, options),
  MTCB_REGLIST_LOCK = offsetof(mtcb, reglist_lock),
  MTCB_EXIT_LIST = offsetof(mtcb, exit_list),
  MTCB_FIRST_VP_THREAD = offsetof(mtcb, first_vp_thread),
  MTCB_ENDING = offsetof(mtcb, ending),
};
enum {
  TCB_NAME = offsetof(tcb, name), TCB_ID = offsetof(tcb, id),
  TCB_AF_STREAM = offsetof(tcb, af_stream), TCB_AF_ID = offsetof(tcb, af_id),
  TCB_AF_COUNT = offsetof(tcb, af_count),
};
enum {
  VP_ID = offsetof(vproc, id), VP_THREAD = offsetof(vproc, os_thread),
  VP_CPU_USER = offsetof(vproc, cpu_user), VP_CPU_SYS = offsetof(vproc, cpu_sys),
  VP_CLASS = offsetof(vproc, vp_class), VP_FLAGS = offsetof(vproc, flags),
  VP_NEXT = offsetof(vproc, next), VP_SEM = offsetof(vproc, sem),
};
