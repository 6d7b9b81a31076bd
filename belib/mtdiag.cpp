// mtdiag: runtime diagnostics (see mtdiag.h).
#include "belib/mtdiag.h"

#include <stdio.h>
#include <string.h>

#include "belib/mtlock.h"
#include "belib/mtrt.h"
#include "belib/mtstack.h"

namespace {

mtcb *pick(mtcb *cb) { return cb ? cb : mt_control(); }

// Takes `lock` unless the caller holds it; releases what it took.
struct Hold {
  mt_lock *lock;
  Hold(mt_lock *l, int have_lock) : lock(have_lock ? nullptr : l) {
    if (lock) mt_lock_acquire(lock);
  }
  ~Hold() {
    if (lock) mt_lock_release(lock);
  }
};

const char *state_name(mtcb *c, int state) {
  return state >= 0 && state < MT_NSTATES && c->state_names[state] ? c->state_names[state] : "?";
}
const char *name_of(tcb *t) { return t->name ? t->name : ""; }
long rstcb(tcb *t) { return (long)t->place_value[2]; }
int vp_of(tcb *t) { return t->vp_id; }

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

int waited(mtcb *c, tcb *t) { return t->wait_start ? c->clock - t->wait_start : -1; }

}  // namespace

void mt_print_threads(mtcb *cb, int kind, int have_lock) {
  mtcb *c = pick(cb);
  static const char *const titles[] = {"Threads:", "Waiting threads:", "Running threads:", "Ready threads:"};
  if (kind < 1 || kind > 4) return;
  Hold hold(&c->tcb_queue_lock, have_lock);
  printf("\n%s\n", titles[kind - 1]);
  printf("tid\ttcb\trstcb\tprty\tstatus\t\t\tvp-class   name\n");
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
      for (int n = q->count; n > 0 && t; --n, t = t->qnext)
        printf("\t%d\t%d\t%lx\t%s\n", t->id, t->vp_id, rstcb(t), name_of(t));
      printf("\n");
    }
}

void mt_print_sleepers(mtcb *cb, int have_lock) {
  mtcb *c = pick(cb);
  Hold hold(&c->sleeping_lock, have_lock);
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

void mt_print_mutexes(mtcb *cb, int kind, int have_lock) {
  mtcb *c = pick(cb);
  static const char *const titles[] = {"Mutexes:", "Locked mutexes:", "Mutexes with waiters:"};
  if (kind < 1 || kind > 3) return;
  Hold hold(&c->mutex_list_lock, have_lock);
  printf("\n%s\n", titles[kind - 1]);
  printf("%-8s %-8s %-18s %-8s %-6s %-8s %-8s\n", "mid", "addr", "name", "holder", "lkcnt", "waiter", "waittime");
  mt_mutex *first = c->first_mutex;
  for (mt_mutex *m = first; m;) {
    if (m->type == MT_MUTEX_TYPE && (kind == 1 || (kind == 2 && m->holder) || (kind == 3 && m->waiters))) {
      printf("%-8d %-8lx %-18s %-8d %-6d", m->id, (unsigned long)(uintptr_t)m, m->name,
             m->holder ? m->holder->id : -1, m->lock_count);
      if (tcb *w = m->waiters) {
        printf(" %-8d %-8d\n", w->id, waited(c, w));
        for (tcb *x = w->qnext; x != w; x = x->qnext)
          if (x->wait_mutex == m) printf("%-52s %-8d %-8d\n", "", x->id, waited(c, x));
      } else {
        printf("\n");
      }
    }
    m = m->next;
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

void mt_print_spin_header(void) {
  printf("\nSpin locks with waits:\n\n");
  printf("%-10s  %-10s  %-13s    %s\n", "Num Waits", "Num Loops", "Avg Loop/Wait", "Name");
}

void mt_print_stack(mtcb *cb, int thread_id, int have_lock) {
  mtcb *c = pick(cb);
  tcb *found = nullptr;
  {
    Hold hold(&c->tcb_queue_lock, have_lock);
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

void mt_print_stack_usage(mtcb *cb, int have_lock) {
  mtcb *c = pick(cb);
  Hold hold(&c->tcb_queue_lock, have_lock);
  printf("Stack usage:\n\n");
  printf("TID\tTotal\tMax\t\tCurrent\t\tThread Name\n");
  printf("\t\tbytes\t%%\tbytes\t%%\n");
  for (tcb *t = c->all_threads->next; t != c->all_threads; t = t->next) {
    for (mt_context *x = t->context; x; x = x->link) {
      if (!x->stack) {
        printf("%d\t%d\t%d\t%d\t%d\t%d\t%s\n", t->id, 0, 0, 0, 0, 0, name_of(t));
        continue;
      }
      long usable = x->stack_size - 512;
      unsigned char *end = x->stack + x->stack_size, *sp = (unsigned char *)x->esp;
      unsigned char *p = x->stack + 512;
      while (p < sp && p < end && *p == 0) ++p;
      long deepest = p < sp ? (long)(end - p) : 0;
      long current = (long)(end - sp);
      printf("%d\t%ld\t%ld\t%ld\t%ld\t%ld\t%s\n", t->id, usable, deepest, deepest * 100 / usable, current,
             current * 100 / usable, name_of(t));
    }
  }
}

void mt_stats_reset(mtcb *cb) {
  mtcb *c = pick(cb);
  c->mutex_waits = c->mutex_wait_time = 0;
  memset(c->sched_now, 0, sizeof c->sched_now + sizeof c->sched_prev + sizeof c->sched_sum);
}

long mt_stack_bytes_used(mt_context *chain) {
  long sum = 0;
  for (mt_context *x = chain; x; x = x->link)
    if (x->stack) sum += (long)(x->stack + x->stack_size - (unsigned char *)x->esp);
  return sum;
}
