// mtexec: child programs of the runtime (see mtexec.h).
#include "belib/mtexec.h"

#include <windows.h>

#include <string.h>

#include "belib/mt_msgtext.h"
#include "belib/mtlock.h"
#include "belib/mtmsglog.h"
#include "belib/mtrt.h"
#include "oslib/nt_proc.h"
#include "oslib/os_stubs.h"
#include "servermem/mtshpool.h"

namespace {

// Programs are started from copied argument vectors and tracked as records on a circular list in
// the control block, guarded by child_lock. mt_exec builds a record, starts the process and then
// links the record; it either waits and frees it or leaves it for mt_reap_children. Freeing goes
// through mt_child_free, which takes child_lock itself, so its callers must not hold that lock.
// mt_run_program bypasses the records and keeps only a process handle.
pool_t *mt_pool() { return mt_control() ? (pool_t *)mt_control()->pool : nullptr; }

// Returns a reference into the control block, so assigning to it moves the real list head; callers
// hold child_lock.
mt_child *&list_head() { return *(mt_child **)&mt_control()->children[0]; }

void link_child(mt_child *child) {
  mtcb *c = mt_control();
  mt_lock_acquire(&c->child_lock);
  mt_child *&head = list_head();
  if (!head) {
    child->next = child->prev = child;
    head = child;
  } else {
    // The head's prev is the tail, so appending needs no walk: with A and B listed, C gets next A
    // and prev B, and the head stays A.
    child->next = head;
    child->prev = head->prev;
    head->prev->next = child;
    head->prev = child;
  }
  mt_lock_release(&c->child_lock);
}

void unlink_child(mt_child *child) {
  mtcb *c = mt_control();
  mt_lock_acquire(&c->child_lock);
  mt_child *&head = list_head();
  // A null next marks a record that was never linked, as after a failed start; it is left alone.
  if (child->next) {
    if (child->next == child) {
      head = nullptr;
    } else {
      child->prev->next = child->next;
      child->next->prev = child->prev;
      if (head == child) head = child->next;
    }
    child->next = child->prev = nullptr;
  }
  mt_lock_release(&c->child_lock);
}

void wait_for(HANDLE process) {
  // Only a timeout repeats the wait; any other result, a failed wait included, ends it.
  while (WaitForSingleObject(process, 4000) == WAIT_TIMEOUT) {
  }
}

}  // namespace

mt_child *mt_exec_setup(const char *program, const char *const *argv, int user, int group,
                        int runner_flags, int wait) {
  pool_t *pool = mt_pool();
  int argc = 0;
  size_t texts = program ? strlen(program) + 1 : 1;
  // Each text counts its terminator: program "a" with argv "a", "-x" needs 2 + 2 + 3 = 7 bytes,
  // plus three pointers including the closing null.
  for (; argv && argv[argc]; ++argc) texts += strlen(argv[argc]) + 1;
  size_t pointers = sizeof(char *) * (size_t)(argc + 1);
  char *block = pool ? (char *)mt_shm_malloc(pool, (uint32_t)(pointers + texts), MT_MEM_CB) : nullptr;
  mt_child *child = block ? (mt_child *)mt_shm_malloc(pool, sizeof(mt_child), MT_MEM_CHILD) : nullptr;
  if (!child) {
    if (block) mt_shm_free(pool, block);
    mt_msglog_printf(mt_message_format(16512, "s"), "mt_exec_setup");
    return nullptr;
  }
  memset(child, 0, sizeof *child);
  char **vec = (char **)block;
  // The pointer array comes first, so it has the alignment of the block itself; the texts need
  // none.
  char *text = block + pointers;
  child->program = text;
  strcpy(text, program ? program : "");
  text += strlen(text) + 1;
  for (int i = 0; i < argc; ++i) {
    vec[i] = text;
    strcpy(text, argv[i]);
    text += strlen(text) + 1;
  }
  vec[argc] = nullptr;
  child->block = block;
  child->argv = vec;
  child->argc = argc;
  child->user = user;
  child->group = group;
  child->runner_flags = runner_flags;
  child->wait = wait;
  child->state = MT_CHILD_SET_UP;
  return child;
}

void mt_child_free(mt_child *child) {
  if (!child) return;
  // Unlinking comes before the frees, so a list walk under the lock cannot reach released memory.
  // The program and argv texts go with the block.
  unlink_child(child);
  if (child->process) CloseHandle((HANDLE)child->process);
  pool_t *pool = mt_pool();
  mt_shm_free(pool, child->block);
  mt_shm_free(pool, child);
}

int mt_child_count(void) {
  mtcb *c = mt_control();
  if (!c) return 0;
  int n = 0;
  mt_lock_acquire(&c->child_lock);
  if (mt_child *head = list_head()) {
    mt_child *x = head;
    do {
      ++n;
      x = x->next;
    } while (x != head);
  }
  mt_lock_release(&c->child_lock);
  return n;
}

int mt_exec(const char *program, const char *const *argv, int user, int group, int runner_flags,
            int wait, int *status) {
  mt_child *child = mt_exec_setup(program, argv, user, group, runner_flags, wait);
  if (!child) return -1;
  HANDLE process = nt_spawn_argv(child->program, child->argv, wait < 0 ? -1 : 0);
  if (!process) {
    // The error is read at once, before another call can overwrite it.
    child->error = (int)GetLastError();
    if (status) *status = -1;
    mt_child_free(child);
    return -1;
  }
  child->process = process;
  child->pid = (int)GetProcessId(process);
  child->state = MT_CHILD_RUNNING;
  // Linked only after handle, pid and state are set, so list walkers see a filled record.
  link_child(child);
  if (wait >= 0) {
    wait_for(process);
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    if (status) *status = (int)code;
    mt_child_free(child);
    return 0;
  }
  if (status) *status = 0;
  return 0;
}

int mt_run_program(const char *const *argv, int wait, int *status, int *err) {
  HANDLE child = nt_spawn_argv(argv[0], argv, wait < 0 ? -1 : 0);
  if (!child) {
    *status = -1;
    *err = -1;
    return -1;
  }
  // No exit code is fetched here: the zero outputs mean that the program started, not that it
  // succeeded.
  if (wait >= 0) wait_for(child);
  CloseHandle(child);
  *status = 0;
  *err = 0;
  return 0;
}

void mt_reap_children(void) {
  int status;
  while (nt_waitpid(-1, &status, 1) > 0) {
  }
  mtcb *c = mt_control();
  if (!c) return;
  // Children started without waiting: those that ended give up their records.
  for (;;) {
    // Each pass picks at most one ended child, drops the lock so that mt_child_free can take it,
    // then restarts at the head because the list may have changed meanwhile.
    mt_child *ended = nullptr;
    mt_lock_acquire(&c->child_lock);
    if (mt_child *head = list_head()) {
      mt_child *x = head;
      do {
        // A zero timeout polls the process without blocking while the lock is held.
        if (x->process && WaitForSingleObject((HANDLE)x->process, 0) == WAIT_OBJECT_0) ended = x;
        x = x->next;
      } while (!ended && x != head);
    }
    mt_lock_release(&c->child_lock);
    if (!ended) return;
    DWORD code = 0;
    GetExitCodeProcess((HANDLE)ended->process, &code);
    ended->status = (int)code;
    ended->state = MT_CHILD_ENDED;
    mt_child_free(ended);
  }
}
