// mtdiag: runtime diagnostics (see mtdiag.h).
#include "belib/mtdiag.h"

#include <stdio.h>
#include <string.h>

#include "belib/mtlock.h"
#include "belib/mtrt.h"
#include "belib/mtstack.h"
#include "belib/mtstats.h"
#include "oslib/nt_filio.h"
#include "servermem/mtshpool.h"
#include "servermem/shm_attach.h"

namespace {

// Prints text reports to standard output about threads, mutexes, conditions, virtual processors,
// spin locks, open files and memory pools, and resets some of the counters behind them. The
// reports on the runtime work on the control block passed in or, for null, on the current one, so
// one of the two must exist. Where a report has a have_lock argument, a Hold guards the list it
// walks, and the caller passes non-zero when it already owns that lock. The spin-lock report and
// its reset share one walk, so both cover the same locks in the same order.
mtcb *pick(mtcb *cb) { return cb ? cb : mt_control(); }

// Takes `lock` unless the caller holds it; releases what it took.
struct Hold {
  mt_lock *lock;
  // With have_lock non-zero the member stays null, so neither constructor nor destructor touches
  // the lock: the caller keeps it. Otherwise the destructor releases it on every return path of
  // the report.
  Hold(mt_lock *l, int have_lock) : lock(have_lock ? nullptr : l) {
    if (lock) mt_lock_acquire(lock);
  }
  ~Hold() {
    if (lock) mt_lock_release(lock);
  }
};

// Gives "?" for a state outside the table or one without a name, so that a damaged thread record
// can still be printed.
const char *state_name(mtcb *c, int state) {
  return state >= 0 && state < MT_NSTATES && c->state_names[state] ? c->state_names[state] : "?";
}
const char *name_of(tcb *t) { return t->name ? t->name : ""; }
// The thread's third place value, shown in the rstcb columns as a hexadecimal number.
long rstcb(tcb *t) { return (long)t->place_value[2]; }
int vp_of(tcb *t) { return t->vp_id; }

// Prints one row, choosing the format by state because the status column also tells what the
// thread waits for: a mutex or condition name, the id of the joined thread, or the seconds left to
// sleep. A missing object shows as an empty name or id 0. The caller must keep the thread list
// stable meanwhile.
void thread_line(mtcb *c, tcb *t) {
  const char *cls = mt_class_name(t->vp_class);
  const char *st = state_name(c, t->state);
  unsigned long addr = (unsigned long)(uintptr_t)t;
  switch (t->state) {
    case MT_MUTEX_WAIT:
      printf("%d\t%-8lx %-8lx %d\t%s(%5s)\t%3d%s    %s\n", t->id, addr, rstcb(t), t->priority, st,
             t->wait_mutex ? t->wait_mutex->name : "", vp_of(t), cls, name_of(t));
      break;
    case MT_COND_WAIT:
      printf("%d\t%-8lx %-8lx %d\t%s(%5s)\t%3d%s    %s\n", t->id, addr, rstcb(t), t->priority, st,
             t->wait_cond ? t->wait_cond->name : "", vp_of(t), cls, name_of(t));
      break;
    case MT_JOIN_WAIT:
      printf("%d\t%-8lx %-8lx %d\t%s(join_tcb: %d)\t%3d%s    %s\n", t->id, addr, rstcb(t),
             t->priority, st, t->joining ? t->joining->id : 0, vp_of(t), cls, name_of(t));
      break;
    case MT_SLEEPING:
      // A wake time of -1 means a sleep without timeout. Otherwise the time left is the wake time
      // minus the runtime clock: waking at 130 with the clock at 100 prints 30.
      if (t->wake_time == -1)
        printf("%d\t%-8lx %-8lx %d\t%s(Forever)\t%3d%s    %s\n", t->id, addr, rstcb(t), t->priority,
               st, vp_of(t), cls, name_of(t));
      else
        printf("%d\t%-8lx %-8lx %d\t%s(secs: %d)\t%3d%s    %s\n", t->id, addr, rstcb(t),
               t->priority, st, t->wake_time - c->clock, vp_of(t), cls, name_of(t));
      break;
    default:
      printf("%d\t%-8lx %-8lx %d\t%s\t\t\t%3d%s    %s\n", t->id, addr, rstcb(t), t->priority, st,
             vp_of(t), cls, name_of(t));
  }
}

bool waiting(int s) { return s == MT_MUTEX_WAIT || s == MT_JOIN_WAIT || s == MT_COND_WAIT || s == MT_SLEEPING; }

// A wait_start of 0 means that no start was recorded and gives -1; otherwise a start of 480 with
// the clock at 500 gives 20.
int waited(mtcb *c, tcb *t) { return t->wait_start ? c->clock - t->wait_start : -1; }

}  // namespace

void mt_print_threads(mtcb *cb, int kind, int have_lock) {
  mtcb *c = pick(cb);
  static const char *const titles[] = {"Threads:", "Waiting threads:", "Running threads:", "Ready threads:"};
  // Checked before the lock is taken and before kind - 1 indexes the titles; an unknown kind
  // prints nothing.
  if (kind < 1 || kind > 4) return;
  Hold hold(&c->tcb_queue_lock, have_lock);
  printf("\n%s\n", titles[kind - 1]);
  printf("tid\ttcb\trstcb\tprty\tstatus\t\t\tvp-class   name\n");
  // The list is a ring whose head is only an anchor: the walk starts behind it and stops on
  // reaching it again, so the head itself is not listed and an empty list gives just the headings.
  tcb *head = c->all_threads;
  // Kind 1 lists the waiting, then the ready, then the running threads of each record.
  for (tcb *t = head->next; t != head; t = t->next) {
    bool w = waiting(t->state), r = t->state == MT_READY, run = t->state == MT_RUNNING;
    if ((kind == 1 || kind == 2) && w) thread_line(c, t);
    if ((kind == 1 || kind == 4) && r) thread_line(c, t);
    if ((kind == 1 || kind == 3) && run) thread_line(c, t);
  }
  printf("\n");
}

// Goes through the ready queues by class and, within a class, from the highest priority down to 1,
// leaving out empty queues. The control block's main lock guards the queues, not the thread-list
// lock used by mt_print_threads.
void mt_print_ready(mtcb *cb, int have_lock) {
  mtcb *c = pick(cb);
  Hold hold(&c->lock, have_lock);
  printf("Ready threads:\n");
  for (int cls = 0; cls < MT_NCLASSES; ++cls)
    for (int p = MT_PRIO_MAX; p >= 1; --p) {
      mt_queue *q = &c->classes[cls].queues[p];
      if (q->count <= 0 || !q->first) continue;
      printf("Class %s Priority %d: %d threads\n", mt_class_name(cls), p, q->count);
      printf("\ttid \tv_proc\trstcb \tname\n");
      tcb *t = q->first;
      // Bounded by both the queue's count and a null link, so the walk ends even if the two
      // disagree.
      for (int n = q->count; n > 0 && t; --n, t = t->qnext)
        printf("\t%d\t%d\t%lx\t%s\n", t->id, t->vp_id, rstcb(t), name_of(t));
      printf("\n");
    }
}

void mt_print_sleepers(mtcb *cb, int have_lock) {
  mtcb *c = pick(cb);
  Hold hold(&c->sleeping_lock, have_lock);
  // The first word of the sleepers record is the count, and the thread pointer that begins the
  // queue is read from the place of the next word. A missing record is treated as an empty queue.
  int count = c->sleepers ? c->sleepers[0] : 0;
  tcb *first = c->sleepers ? *(tcb **)&c->sleepers[1] : nullptr;
  if (count == 0 || !first) {
    printf("NO sleepers in queue\n");
    return;
  }
  printf("Sleeping threads with timeouts: %d threads\n", count);
  printf("\ttid \tv_proc\trstcb \tname\t\ttime\n");
  tcb *t = first;
  for (int n = count; n > 0 && t; --n, t = t->qnext) {
    if (t->wake_time == -1)
      printf("\t%d\t%d\t%lx\t%s\t%s\n", t->id, t->vp_id, rstcb(t), name_of(t), "Forever");
    else
      printf("\t%d\t%d\t%lx\t%s\t%d\n", t->id, t->vp_id, rstcb(t), name_of(t), t->wake_time - c->clock);
  }
}

// Kind 1 lists all mutexes, 2 those with a holder, 3 those with waiters. Each row shows the first
// waiter, and further waiters follow on lines of their own, indented to the waiter column.
void mt_print_mutexes(mtcb *cb, int kind, int have_lock) {
  mtcb *c = pick(cb);
  static const char *const titles[] = {"Mutexes:", "Locked mutexes:", "Mutexes with waiters:"};
  if (kind < 1 || kind > 3) return;
  Hold hold(&c->mutex_list_lock, have_lock);
  printf("\n%s\n", titles[kind - 1]);
  printf("%-8s %-8s %-18s %-8s %-6s %-8s %-8s\n", "mid", "addr", "name", "holder", "lkcnt", "waiter", "waittime");
  mt_mutex *first = c->first_mutex;
  for (mt_mutex *m = first; m;) {
    // Records in the list whose type is not MT_MUTEX_TYPE are passed over for every kind.
    if (m->type == MT_MUTEX_TYPE && (kind == 1 || (kind == 2 && m->holder) || (kind == 3 && m->waiters))) {
      printf("%-8d %-8lx %-18s %-8d %-6d", m->id, (unsigned long)(uintptr_t)m, m->name,
             m->holder ? m->holder->id : -1, m->lock_count);
      if (tcb *w = m->waiters) {
        printf(" %-8d %-8d\n", w->id, waited(c, w));
        // The waiters form a ring through qnext, and the first one is already on the mutex's row,
        // so the walk starts behind it. A thread in the ring that waits for another mutex is
        // skipped.
        for (tcb *x = w->qnext; x != w; x = x->qnext)
          if (x->wait_mutex == m) printf("%-52s %-8d %-8d\n", "", x->id, waited(c, x));
      } else {
        printf("\n");
      }
    }
    m = m->next;
    // The list closes on its first record; without this test the walk would not end.
    if (m == first) break;
  }
}

void mt_print_conditions(mtcb *cb, int kind, int have_lock) {
  mtcb *c = pick(cb);
  if (kind < 1 || kind > 2) return;
  Hold hold(&c->cond_list_lock, have_lock);
  printf("\n%s\n", kind == 1 ? "Conditions:" : "Conditions with waiters:");
  printf("%-8s %-8s %-18s %-8s %-8s\n", "cid", "addr", "name", "waiter", "waittime");
  mt_cond *first = c->first_cond;
  for (mt_cond *k = first; k;) {
    // Kind 2 leaves out conditions nobody waits for. With kind 1 such a condition shows waiter 0
    // and wait time -1.
    if (kind == 1 || k->waiters) {
      tcb *w = k->waiters;
      printf("%-8d %-8lx %-18s %-8d %-8d\n", k->id, (unsigned long)(uintptr_t)k, k->name,
             w ? w->id : 0, w ? waited(c, w) : -1);
      if (w)
        for (tcb *x = w->qnext; x != w; x = x->qnext) printf("%-36s %-8d %-8d\n", "", x->id, waited(c, x));
    }
    k = k->next;
    if (k == first) break;
  }
}

void mt_print_vp_sched(mtcb *cb, int have_lock) {
  mtcb *c = pick(cb);
  Hold hold(&c->vproc_list_lock, have_lock);
  printf("\nVP Scheduler Statistics:\n\n");
  printf("%s\t %s\t %s\t %8s\t %10s\t %10s\n", "  vp", "    pid", "class", "semops", "busy waits", "spins/wait");
  for (vproc *v = c->first_vp; v;) {
    // Processors marked as gone stay in the list but are not shown. The average divides by 1 when
    // there were no busy waits, which avoids a division by zero; 900 spins over 3 waits print 300.
    if (!(v->flags & VP_GONE))
      printf("%4d\t %8ld\t  %3s\t %8d\t %10d\t %10d\n", v->id, (long)v->os_thread, mt_class_name(v->vp_class),
             v->semops, v->busy_waits, (int)(v->spins / (v->busy_waits ? v->busy_waits : 1)));
    v = v->next;
    if (v == c->first_vp) break;
  }
  printf("\n");
}

void mt_print_wait_stats(mtcb *cb) {
  if (!(pick(cb)->options & MT_OPT_WAIT_STATS)) printf("\nWait statistics not enabled\n");
}

// Prints only the headings. mt_print_spin_locks writes rows in the same column widths without any
// heading, so this is called before it, and the two formats must be changed together.
void mt_print_spin_header(void) {
  printf("\nSpin locks with waits:\n\n");
  printf("%-10s  %-10s  %-13s    %s\n", "Num Waits", "Num Loops", "Avg Loop/Wait", "Name");
}

void mt_print_stack(mtcb *cb, int thread_id, int have_lock) {
  mtcb *c = pick(cb);
  tcb *found = nullptr;
  {
    Hold hold(&c->tcb_queue_lock, have_lock);
    // The search runs to the end of the list, so the last record with the id is the one taken.
    for (tcb *t = c->all_threads->next; t != c->all_threads; t = t->next)
      if (t->id == thread_id) found = t;
  }
  if (!found) {
    printf("Incorrect thread id; thread does not exist\n");
    return;
  }
  printf("\n");
  fflush(stdout);
  mt_stack_write(stdout, found, 512);
}

// Measures stacks by their contents: a new stack is zero-filled, so the lowest byte that is no
// longer zero marks the deepest use. A frame that left only zeros at its deep end is therefore not
// noticed.
void mt_print_stack_usage(mtcb *cb, int have_lock) {
  mtcb *c = pick(cb);
  Hold hold(&c->tcb_queue_lock, have_lock);
  printf("Stack usage:\n\n");
  printf("TID\tTotal\tMax\t\tCurrent\t\tThread Name\n");
  printf("\t\tbytes\t%%\tbytes\t%%\n");
  for (tcb *t = c->all_threads->next; t != c->all_threads; t = t->next) {
    // A thread that runs a call on another stack has its own context linked behind the borrowed
    // one, so one thread can give several rows.
    for (mt_context *x = t->context; x; x = x->link) {
      // A context without a stack of its own, such as a captured system stack, has nothing to
      // measure and gets a row of zeros.
      if (!x->stack) {
        printf("%d\t%d\t%d\t%d\t%d\t%d\t%s\n", t->id, 0, 0, 0, 0, 0, name_of(t));
        continue;
      }
      // The lowest 512 bytes count neither as usable nor in the scan below. With a stack of 8192
      // bytes, 7680 are usable; a first non-zero byte at offset 6144 gives a maximum of 2048
      // bytes, or 26 percent.
      long usable = x->stack_size - 512;
      unsigned char *end = x->stack + x->stack_size, *sp = (unsigned char *)x->esp;
      unsigned char *p = x->stack + 512;
      while (p < sp && p < end && *p == 0) ++p;
      // When everything below the saved stack pointer is still zero, the scan reaches that pointer
      // and the maximum is reported as 0, even though the current use is not.
      long deepest = p < sp ? (long)(end - p) : 0;
      // Uses the stack pointer saved in the context, which for a running thread dates from its
      // last switch and not from this moment.
      long current = (long)(end - sp);
      printf("%d\t%ld\t%ld\t%ld\t%ld\t%ld\t%s\n", t->id, usable, deepest, deepest * 100 / usable, current,
             current * 100 / usable, name_of(t));
    }
  }
}

void mt_stats_reset(mtcb *cb) {
  mtcb *c = pick(cb);
  c->mutex_waits = c->mutex_wait_time = 0;
  // One call clears three arrays, which relies on sched_prev and sched_sum following sched_now
  // directly in the control block. Keep them together when the record changes.
  memset(c->sched_now, 0, sizeof c->sched_now + sizeof c->sched_prev + sizeof c->sched_sum);
}

// Adds the distance from each stack's end to its saved stack pointer along the linked contexts.
// Contexts without a stack add nothing, and a null chain gives 0.
long mt_stack_bytes_used(mt_context *chain) {
  long sum = 0;
  for (mt_context *x = chain; x; x = x->link)
    if (x->stack) sum += (long)(x->stack + x->stack_size - (unsigned char *)x->esp);
  return sum;
}

namespace {

struct CpuFigures {
  int vps = 0;
  double user = 0, sys = 0;
};

}  // namespace

// Walks the processors twice under one hold of the list lock, first to sum by class and then to
// print each one. Unlike mt_print_vp_sched it includes processors marked as gone, so their time
// stays in the totals.
void mt_print_vp_summary(mtcb *cb, int have_lock) {
  mtcb *c = pick(cb);
  Hold hold(&c->vproc_list_lock, have_lock);
  CpuFigures per_class[MT_NCLASSES], total;
  for (vproc *v = c->first_vp; v;) {
    // A processor with a class outside the table is left out of the class rows and of the totals,
    // but is still printed in the individual list.
    if (v->vp_class >= 0 && v->vp_class < MT_NCLASSES) {
      CpuFigures &f = per_class[v->vp_class];
      f.vps += 1;
      // Times are counted in sixtieths of a second from the processor's start values: a difference
      // of 150 is 2.5 seconds.
      f.user += (v->cpu_user - v->start_user) / 60.0;
      f.sys += (v->cpu_sys - v->start_sys) / 60.0;
    }
    v = v->next;
    if (v == c->first_vp) break;
  }
  printf("%s\n", "Virtual processor summary:");
  printf("%-8s %-4s\t %8s\t %8s\t %8s\n", "class", "vps ", "usercpu", "syscpu", "total");
  for (int cls = 0; cls < MT_NCLASSES; ++cls) {
    CpuFigures &f = per_class[cls];
    if (!f.vps) continue;
    printf(" %s    %4d\t %8.2f\t %8.2f\t %8.2f\n", mt_class_name(cls), f.vps, f.user, f.sys, f.user + f.sys);
    total.vps += f.vps;
    total.user += f.user;
    total.sys += f.sys;
  }
  printf(" total  %4d\t %8.2f\t %8.2f\t %8.2f\n", total.vps, total.user, total.sys, total.user + total.sys);
  printf("%s\n", "Individual virtual processors:");
  printf("%s\t %s\t %s\t %8s\t %8s\t %8s\n", "   vp", "    pid", "class", "usercpu", "syscpu", "total");
  for (vproc *v = c->first_vp; v;) {
    double u = (v->cpu_user - v->start_user) / 60.0, s = (v->cpu_sys - v->start_sys) / 60.0;
    printf(" %4d\t %8d\t  %3s\t %8.2f\t %8.2f\t %8.2f\n", v->id, v->os_thread, mt_class_name(v->vp_class), u, s,
           u + s);
    v = v->next;
    if (v == c->first_vp) break;
  }
  printf(" %4s\t %8s\t  %3s\t %8.2f\t %8.2f\t %8.2f\n", "", "", "tot", total.user, total.sys, total.user + total.sys);
}

namespace {

// Cuts the average down to a whole number, so 7 over 2 gives 3, and gives 0 when nothing was
// counted.
int quotient(double sum, int n) { return n ? (int)(sum / n) : 0; }

void queue_stats_title(const char *title) {
  printf("%s\n", title);
  printf("%-8.8s %-8.8s %-8.8s %-8.8s %-4.4s %-4.4s %-8.8s %-8.8s\n\n", "name", "nwaits", "avg_time", "max_time", "avgq",
         "maxq", "nservs", "avg_time");
}

void queue_stats_row(const char *name, const void *record) {
  const mt_qstats *s = (const mt_qstats *)record;
  // Objects without a statistics record, or with no waits so far, get no row.
  if (!s || s->waits <= 0) return;
  printf("%-8.8s %-8d %-8d %-8d %-4d %-4d %-8d %-8d\n", name, s->waits, quotient(s->wait_time, s->waits), s->max_wait,
         quotient(s->qsum, s->waits), s->qmax, s->services, quotient(s->service_time, s->services));
}

}  // namespace

void mt_print_queue_stats(mtcb *cb) {
  mtcb *c = pick(cb);
  // This one option decides over both tables, the conditions' as well as the mutexes'.
  if (!(c->options & MT_OPT_MUTEX_STATS)) {
    printf("\nQueue statistics not enabled\n");
    return;
  }
  queue_stats_title("Mutex Queue Statistics");
  for (mt_mutex *m = c->first_mutex; m;) {
    queue_stats_row(m->name, m->stats);
    m = m->next;
    if (m == c->first_mutex) break;
  }
  queue_stats_title("\nCondition Queue Statistics");
  for (mt_cond *k = c->first_cond; k;) {
    queue_stats_row(k->name, k->stats);
    k = k->next;
    if (k == c->first_cond) break;
  }
}

namespace {

// Calls visit(lock, label) for every spin lock of the runtime and of the server memory, in
// the order the spin-lock table lists them.
template <class F>
void each_spin_lock(mtcb *c, F visit) {
  // One buffer serves all the formatted labels, so a visitor must use the label before it returns
  // and must not keep the pointer. Longer names are cut to fit.
  char label[64];
  const struct {
    mt_lock *lock;
    const char *label;
  } named[] = {
      {&c->lock, "mtcb lock"},
      {&c->vproc_sync_lock, "mtcb vproc_sync_lock"},
      {&c->sleeping_lock, "mtcb sleeping_lock"},
      {&c->tcb_queue_lock, "mtcb tcb_queue_lock"},
      {&c->msglog_lock, "mtcb tcb_queue_lock"},
      {&c->vproc_list_lock, "mtcb vproc_list_lock"},
      {&c->mutex_list_lock, "mtcb mutex_list_lock"},
      {&c->cond_list_lock, "mtcb cond_list_lock"},
      {&c->profile_lock, "mtcb profile_lock"},
      {&c->notify_lock, "mtcb notify_lock"},
      {&c->child_lock, "mtcb child_lock"},
      {&c->reglist_lock, "mtcb reglist_lock"},
      {&c->osvp_lock, "mtcb osvp_lock"},
      {&c->curr_sem, "mtcb curr_sem"},
  };
  // These locks are members of the control block, so their addresses depend on c and the table is
  // built anew for each call.
  for (const auto &n : named) visit(n.lock, n.label);
  for (int cls = 0; cls < MT_NCLASSES; ++cls) {
    snprintf(label, sizeof label, "class cl_lock, class = %d", cls);
    visit(&c->classes[cls].cl_lock, label);
  }
  for (vproc *v = c->first_vp; v;) {
    snprintf(label, sizeof label, "vproc vp_lock, id = %d", v->id);
    visit(&v->vp_lock, label);
    v = v->next;
    if (v == c->first_vp) break;
  }
  for (mt_mutex *m = c->first_mutex; m;) {
    snprintf(label, sizeof label, "mutex lock, name = %s", m->name);
    visit(&m->lock, label);
    m = m->next;
    if (m == c->first_mutex) break;
  }
  for (mt_cond *k = c->first_cond; k;) {
    snprintf(label, sizeof label, "cond lock, name = %s", k->name);
    visit(&k->lock, label);
    k = k->next;
    if (k == c->first_cond) break;
  }
  for (tcb *t = c->all_threads->next; t != c->all_threads; t = t->next) {
    snprintf(label, sizeof label, "tcb lock, tid = %d", t->id);
    visit(&t->lock, label);
  }
  shmcb *sh = shm_process_cb();
  // Without a server-memory control block in this process the walk ends here, with the runtime's
  // own locks already visited.
  if (!sh) return;
  visit(&sh->sh_lock, "shmcb sh_lock");
  if (seg_t *first = sh->ring_head) {
    seg_t *s = first;
    // Tests at the end because the ring starts on a real segment: a single segment linked to
    // itself is visited once. A null link also ends the walk.
    do {
      snprintf(label, sizeof label, "seg se_lock, id = %d", s->piece_ids[0]);
      visit(&s->se_lock, label);
      s = s->next;
    } while (s && s != first);
  }
  // Here the head is an anchor inside the control block and not a pool, so it is never visited.
  for (pool_t *p = sh->pool_head.next; p && p != &sh->pool_head; p = p->next) {
    snprintf(label, sizeof label, "pool po_lock, name = %.12s", p->name);
    visit(&p->po_lock, label);
  }
}

}  // namespace

void mt_print_spin_locks(mtcb *cb) {
  each_spin_lock(pick(cb), [](mt_lock *l, const char *label) {
    // Locks nobody had to wait for are left out, which also keeps the division valid. 10 loops
    // over 4 waits print 2.50.
    if (l->waits)
      printf("%-10u  %-10u  %-13.2f    %s\n", l->waits, l->loops, (double)l->loops / l->waits, label);
  });
}

// Clears just the two counters of each lock; the lock word is left alone, so a lock held at that
// moment stays held.
void mt_reset_spin_locks(mtcb *cb) {
  each_spin_lock(pick(cb), [](mt_lock *l, const char *) {
    l->waits = 0;
    l->loops = 0;
  });
}

namespace {

const char *file_type(unsigned mode) {
  // The file type sits in the top four bits of the 16-bit mode: 0x81A4 masks to 0x8000, a regular
  // file, and its low nine bits are the permissions 644.
  switch (mode & 0xF000) {
    case 0x4000: return "dir";
    case 0x2000: return "char";
    case 0x6000: return "blk";
    case 0x8000: return "reg";
    case 0xA000: return "link";
    case 0x1000: return "fifo";
    default: return "?";
  }
}

}  // namespace

void mt_print_files(int first, int last) {
  for (int fd = first; fd <= last; ++fd) {
    // Printed before the first descriptor is queried, so the heading appears even if that one is
    // not open; a range with first above last prints nothing.
    if (fd == first)
      printf("%5s  %5s, %5s  %10s    %4s   %4s  %10s  %5s, %5s\n", "Fd#", "Maj", "Min", "Inode", "Type", "Mode", "Size",
             "Rmaj", "Rmin");
    NtStat st;
    // Descriptors that cannot be queried, such as closed ones, are skipped without a message.
    if (nt_fstat(fd, &st) != 0) continue;
    // The device number is split into a major part above the low eight bits and a minor part
    // within them: 0x0803 prints as 8 and 3.
    printf("%5d  %5d, %5d  %10u    %4s   %4o  %10ld", fd, (int)(st.st_dev >> 8), (int)(st.st_dev & 0xFF),
           (unsigned)st.st_ino, file_type(st.st_mode), st.st_mode & 0777, (long)st.st_size);
    unsigned type = st.st_mode & 0xF000;
    // Only character and block devices have a device number of their own to show; other types get
    // dashes to keep the columns filled.
    if (type == 0x2000 || type == 0x6000)
      printf("  %5d, %5d\n", (int)(st.st_rdev >> 8), (int)(st.st_rdev & 0xFF));
    else
      printf("  %5s, %5s\n", "-", "-");
  }
}

void mt_print_pools(const mt_pool_table *table) {
  enum { kIds = 100 };
  // Collects the used bytes by block id over all pools, so the second table describes the pools
  // together, while the first has a row for each.
  long used[kIds] = {0};
  printf("Memory pools    count %d\n", table ? table->count : 0);
  printf("%-12s %-5s %-8s %-9s %-8s %-10s %-10s\n", "name", "class", "addr", "totalsize", "freesize", "#allocfrag",
         "#freefrag");
  // Goes by slots, not by count, because slots can be empty. A null table skips the loop, and the
  // tag table then shows zeros.
  for (int i = 0; table && i < table->slots; ++i) {
    pool_t *p = table->pools[i];
    if (!p) continue;
    int nused = 0, nfree = 0;
    block_hdr_t *head = &p->block_head;
    int steps = 0;
    // The step limit ends the walk through a block list that never returns to its head; beyond
    // 1,000,000 blocks the counts are incomplete.
    for (block_hdr_t *b = head->bl_next; b && b != head && steps++ < 1000000; b = b->bl_next) {
      if (b->bl_id == BL_ID_FREE) {
        ++nfree;
        continue;
      }
      ++nused;
      // A block with an id outside the table still counts as an allocated fragment of its pool,
      // but its bytes appear under no tag.
      if (b->bl_id >= 0 && b->bl_id < kIds) used[b->bl_id] += b->bl_size;
    }
    char name[13];
    // Reads at most 12 characters, so the pool's name need not end in a zero byte.
    snprintf(name, sizeof name, "%.12s", p->name);
    char cls = p->cls == 1 ? 'R' : p->cls == 3 ? 'M' : 'V';
    printf("%-12s %-5c %-8lx %-9d %-8d %-10d %-10d\n", name, cls, (unsigned long)(uintptr_t)p,
           (int)(p->free_bytes + p->used_bytes), (int)p->free_bytes, nused, nfree);
  }
  printf("%-14s %-10s %-10s     %-14s %-10s %-10s\n", "name", "free", "used", "name", "free", "used");
  int column = 0;
  // Bounded by the number of tag names and by the size of used, so neither array is read past its
  // end.
  int ids = memtag_count < kIds ? memtag_count : kIds;
  for (int id = 0; id < ids; ++id) {
    const char *tag = memtag_names[id];
    printf("%-14s %-10d %-10d", tag ? tag : "?", 0, (int)used[id]);
    // Sets two tags side by side: a gap follows the first of a pair, a line end the second.
    printf(column++ % 2 == 0 ? "     " : "\n");
  }
  // An odd number of tags leaves the last line open: with 3 tags, the third is ended here.
  if (column % 2) printf("\n");
}
