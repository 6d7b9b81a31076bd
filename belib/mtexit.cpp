// mtexit: exit-callback list (see mtexit.h).
#include "belib/mtexit.h"

#include <stdio.h>
#include <string.h>

#include "belib/mtlock.h"
#include "belib/mtrt.h"
#include "oslib/os_stubs.h"
#include "servermem/mtshpool.h"

namespace {

// Registered exit actions form a singly linked list in the control block, with entries allocated
// from its pool. Registration fills an entry and pushes it at the head under the list lock; the
// run detaches the whole chain and performs each action by type, so the latest registration runs
// first.
pool_t *mt_pool() { return mt_mtcb ? *(pool_t **)(mt_mtcb + MTCB_MT_POOL) : nullptr; }
mt_lock *reglist_lock(unsigned char *cb) { return (mt_lock *)(cb + MTCB_REGLIST_LOCK); }
mt_exit_entry **exit_list(unsigned char *cb) { return (mt_exit_entry **)(cb + MTCB_EXIT_LIST); }

// A new entry of `type` (value still 0), or null.
mt_exit_entry *new_entry(short type) {
  // Registration fails with -1 until the runtime is started and has a pool.
  if (!mt_started || !mt_mtcb || !mt_pool()) return nullptr;
  mt_exit_entry *e = (mt_exit_entry *)mt_shm_malloc(mt_pool(), sizeof(mt_exit_entry), 1);
  if (!e) return nullptr;
  e->type = type;
  e->value = 0;
  e->next = nullptr;
  return e;
}

int push(mt_exit_entry *e) {
  mt_lock_acquire(reglist_lock(mt_mtcb));
  e->next = *exit_list(mt_mtcb);
  *exit_list(mt_mtcb) = e;
  mt_lock_release(reglist_lock(mt_mtcb));
  return 0;
}

}  // namespace

int mt_exit_register_id(int id) {
  mt_exit_entry *e = new_entry(MT_EXIT_ID);
  if (!e) return -1;
  e->value = id;
  return push(e);
}

int mt_exit_register_file(const char *path) {
  mt_exit_entry *e = new_entry(MT_EXIT_FILE);
  if (!e) return -1;
  size_t n = strlen(path) + 1;
  // The path is copied, so the caller may reuse its buffer; value carries the copy's address until
  // the run.
  char *copy = (char *)mt_shm_malloc(mt_pool(), (uint32_t)n, 1);
  if (!copy) {
    // The entry is not yet on the list, so it can be freed directly.
    mt_shm_free(mt_pool(), e);
    return -1;
  }
  memcpy(copy, path, n);
  e->value = (int)(intptr_t)copy;
  return push(e);
}

int mt_exit_register_func(void (*func)(void)) {
  mt_exit_entry *e = new_entry(MT_EXIT_FUNC);
  if (!e) return -1;
  e->value = (int)(intptr_t)func;
  return push(e);
}

void mt_run_exit_callbacks(void *mtcb) {
  unsigned char *cb = mtcb ? (unsigned char *)mtcb : mt_mtcb;
  if (!cb) return;
  mt_lock_acquire(reglist_lock(cb));
  // Taking the chain and clearing the head under one lock hold means a second run finds nothing to
  // repeat. The actions then run unlocked; an entry registered by a callback lands on the emptied
  // list and is not visited by this walk.
  mt_exit_entry *e = *exit_list(cb);
  *exit_list(cb) = nullptr;
  mt_lock_release(reglist_lock(cb));
  for (; e; e = e->next) {
    switch (e->type) {
      case MT_EXIT_ID: nt_remove_ipc_id(e->value, 0, 0, 0); break;
      case MT_EXIT_FILE: remove((const char *)(intptr_t)e->value); break;
      case MT_EXIT_FUNC: ((void (*)(void))(intptr_t)e->value)(); break;
      default: break;
    }
  }
}
