// mtinit: runtime start-up and thread records (see mtinit.h).
#include "belib/mtinit.h"

#include <windows.h>

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "belib/mt_msgtext.h"
#include "belib/mtctx.h"
#include "belib/mtexec.h"
#include "belib/mtmsglog.h"
#include "belib/mtnotify.h"
#include "belib/mtrt.h"
#include "belib/mtstack.h"
#include "belib/mtthread.h"
#include "belib/mtvp.h"
#include "oslib/nt_shm.h"
#include "oslib/nt_sig.h"
#include "servermem/mtshpool.h"

// Brings the runtime up on the calling OS thread and manages thread records in the shared pool.
// mt_init first builds the control block, since create_tcb and pool_copy reach the pool through
// it, then turns the caller into a virtual processor and its main thread, installs signal
// handlers, and finally forks a second VP. Thread records sit in one ring closed by a sentinel
// inside the control block. The ring has its own lock; the thread count and last id use the
// control block's general lock, and the two are not held together here.
volatile int mt_no_clock = 0;

namespace {

// Indexed by state number, so the order must follow the MT_ state constants; indexes 5 and 6 share
// one text. Every slot needs a string, because init_mt_control_block passes each to pool_copy,
// which calls strlen on it.
const char *const kStateNames[MT_NSTATES] = {"running",    "ready",      "mutex wait",
                                             "join wait",  "cond wait",  "terminated",
                                             "terminated", "sleeping"};
const char *const kClassNames[MT_NCLASS_NAMES] = {"cpu", "aio", "tli", "shm", "   ",
                                                  "lio", "pio", "adm", "opt", "soc",
                                                  "msc", "adt", "kio", "str", "ntk"};
enum { kIdleStack = 0x3000 };

pool_t *pool() { return (pool_t *)mt_control()->pool; }

char *pool_copy(const char *text) {
  size_t n = strlen(text) + 1;
  char *copy = (char *)mt_shm_malloc(pool(), (uint32_t)n, MT_MEM_CB);
  if (copy) memcpy(copy, text, n);
  return copy;
}

int fail(const char *step) {
  mt_msglog_printf(mt_message_format(16512, "s"), step);
  return -1;
}

// The VP's idle thread (priority 0, never queued), on a stack of its own from the heap.
int set_up_idle(vproc *vp) {
  tcb *idle = (tcb *)calloc(1, sizeof(tcb));
  mt_context *ctx = (mt_context *)calloc(1, sizeof(mt_context));
  void *stack = malloc(kIdleStack);
  if (!idle || !ctx || !stack) {
    free(idle);
    free(ctx);
    free(stack);
    return -1;
  }
  // A record linked to itself is a ring of one, meaning it is on no queue.
  idle->qnext = idle->qprev = idle;
  idle->state = MT_READY;
  idle->priority = 0;
  idle->pending_priority = -1;
  idle->vp_id = vp->id;
  idle->start = mt_idle_start;
  // This record is outside the pool, the thread count and the ring of all threads, so it must not
  // go to mt_free_tcb, which would return the literal name to the pool.
  idle->name = (char *)"idle";
  idle->bound_vp = vp;
  idle->handle = idle;
  idle->context = mt_context_on_block(ctx, stack, kIdleStack);
  mt_context_set_entry(ctx, mt_thread_start);
  mt_vp_places().idle = idle;
  return 0;
}

}  // namespace

const char *mt_class_name(int cls) {
  return cls >= 0 && cls < MT_NCLASS_NAMES ? kClassNames[cls] : "?";
}

int init_mt_control_block(void) {
  pool_t *p = mt_shm_create_pool("mt", SEG_CLASS_VIRTUAL, 0);
  if (!p) return -1;
  mtcb *c = (mtcb *)mt_shm_malloc(p, sizeof(mtcb), MT_MEM_CB);
  if (!c) return -1;
  memset(c, 0, sizeof *c);
  c->pool = p;
  strncpy(c->pool_name, "mt", sizeof c->pool_name - 1);
  // Published before the first pool_copy, because pool() finds the pool through the control block.
  mt_mtcb = (unsigned char *)c;
  for (int s = 0; s < MT_NSTATES; ++s) c->state_names[s] = pool_copy(kStateNames[s]);
  c->alarm_interval = 1;
  // A path set before start-up exists only in process memory and is copied here. With none set,
  // msglog_path stays null.
  const char *path = mt_msglog_path();
  if (path && *path) c->msglog_path = pool_copy(path);
  c->sleepers = (int *)mt_shm_malloc(p, 8, MT_MEM_TCB);
  if (!c->sleepers) {
    mt_mtcb = nullptr;
    return -1;
  }
  c->sleepers[0] = c->sleepers[1] = 0;
  // The sentinel keeps the ring from ever being empty, so linking and unlinking need no null case.
  c->sentinel.next = c->sentinel.prev = &c->sentinel;
  c->all_threads = &c->sentinel;
  return 0;
}

tcb *create_tcb(int stack_size, const char *name) {
  mtcb *c = mt_control();
  tcb *t = (tcb *)mt_shm_malloc(pool(), sizeof(tcb), MT_MEM_TCB);
  if (!t) return nullptr;
  memset(t, 0, sizeof *t);
  t->qnext = t->qprev = t;
  t->state = MT_READY;
  t->priority = MT_PRIO_DEFAULT;
  t->pending_priority = -1;
  t->handle = t;
  t->wake_time = -1;
  t->vp_id = mt_thread_places().vp_id;
  mt_lock_acquire(&c->lock);
  c->tcb_count++;
  t->id = ++c->last_tid;
  mt_lock_release(&c->lock);
  t->context = mt_context_new(stack_size);
  if (!t->context) {
    // Nothing links the record yet: it goes back to the pool, and out of the count.
    mt_lock_acquire(&c->lock);
    // Only the count is undone. The id stays used: if last_tid went from 7 to 8, the next record
    // gets 9.
    c->tcb_count--;
    mt_lock_release(&c->lock);
    mt_shm_free(pool(), t);
    return nullptr;
  }
  mt_lock_acquire(&c->tcb_queue_lock);
  tcb *head = c->all_threads;
  // Inserting before the sentinel appends at the tail, so the ring runs in creation order.
  t->next = head;
  t->prev = head->prev;
  head->prev->next = t;
  head->prev = t;
  mt_lock_release(&c->tcb_queue_lock);
  if (name) t->name = pool_copy(name);
  return t;
}

// Leaves the qnext/qprev links alone, so the record must already be off any ready or wait queue,
// and its thread must no longer run on the stacks freed here.
void mt_free_tcb(tcb *t) {
  mtcb *c = mt_control();
  mt_lock_acquire(&c->tcb_queue_lock);
  t->prev->next = t->next;
  t->next->prev = t->prev;
  mt_lock_release(&c->tcb_queue_lock);
  mt_lock_acquire(&c->lock);
  c->tcb_count--;
  mt_lock_release(&c->lock);
  if (t->name) mt_shm_free(pool(), t->name);
  mt_context_free_chain(t->context);
  mt_shm_free(pool(), t);
}

int mt_init(void *unused, int startup_arg) {
  if (init_mt_control_block() != 0) return fail("init_mt_control_block");
  mtcb *c = mt_control();
  c->options = mt_process_options;
  c->startup_arg = startup_arg;
  vproc *vp = create_vp(MT_CLASS_CPU, 0, 0);
  if (!vp) return fail("create_vp");
  mt_thread_places().vproc = vp;
  mt_vp_start(vp);
  c->first_vp_thread = (int)GetCurrentThreadId();

  // Stack size 0, because this thread goes on running on the stack the OS gave it.
  tcb *main_thread = create_tcb(0, nullptr);
  if (!main_thread) return fail("create_tcb");
  main_thread->state = MT_RUNNING;
  main_thread->vp_class = vp->vp_class;
  main_thread->bound_vp = vp;
  main_thread->bound_by_sched = 0;
  main_thread->vp_id = vp->id;
  mt_thread_places().tcb = (unsigned char *)main_thread;
  mt_set_name(main_thread, "main_thread");
  if (set_up_idle(vp) != 0) return -1;

  c->clock = (int)time(nullptr);
  c->start_clock = c->clock;
  vp->cpu_user = vp->cpu_sys = vp->start_user = vp->start_sys = 0;
  if (!mt_no_clock) {
    // The handler goes in before the alarm is armed, so the first alarm already finds it.
    nt_signal(NT_SIGALRM, mt_clock_signal);
    nt_alarm((unsigned)c->alarm_interval);
  }
  nt_signal(30, notifyvp_signal_handler);
  nt_signal(7, [](int) { af_stack_trace(); });
  nt_signal(20, [](int) { mt_reap_children(); });
  nt_signal(6, mt_profile_toggle);
  if (c->options & MT_OPT_STARTUP_FEATURE) {
    if (mt_startup_feature() == -1) {
      // The control block took its own copy of the options earlier, so the bit is cleared in both
      // places. Start-up goes on without the feature.
      mt_set_options(~(unsigned)MT_OPT_STARTUP_FEATURE);
      c->options &= ~(unsigned)MT_OPT_STARTUP_FEATURE;
      mt_msglog_printf(mt_message_format(16513, "d"), errno);
    }
  }
  // Raised before the fork, so that the new VP finds the runtime marked as started.
  mt_started = 1;
  int id = 0;
  return mt_vp_fork(&id, MT_CLASS_ADM, VP_CLOCK_MARK | VP_CLOCK | VP_DEDICATED) < 0 ? -1 : 0;
}
