// capacity: the fill of the server's lock table, buffer table and logical-log files, as the
// engine's lock, buffer and log lists, and the share arithmetic of the capacity exports.
//
// Each list operation reads its table in one attachment. A table is read only when its
// entries lie inside the attached segments; a table that does not (or a negative count) is
// treated like an attachment that failed: the old list and counts stay. Owns no state beyond
// the lists; the process lock is held by each attachment.
#include <string.h>

#include <new>

#include "kbx/engine.h"
#include "kbx/kbx.h"
#include "kbx/model.h"
#include "kbx/shm_attachment.h"
#include "kbx/shm_read.h"
#include "kbx/spaces.h"
#include "servermem/shm_attach.h"
#include "servermem/shm_tables.h"

int32_t bytes_to_kb(int page_size, int64_t pages) {
  int64_t kb = (int64_t)page_size * pages / 1024;
  return kb > INT32_MAX ? INT32_MAX : kb < INT32_MIN ? INT32_MIN : (int32_t)kb;
}

int32_t kbx_percent(int64_t part, int64_t whole) {
  if (whole <= 0) return 0;
  int64_t p = part * 100 / whole;
  return p > INT32_MAX ? INT32_MAX : p < INT32_MIN ? INT32_MIN : (int32_t)p;
}

namespace {

// The entries of a table whose count (of `count_bytes` bytes) and pointer sit at root offsets,
// when the whole table is readable: *count and the entries; null when it is not (an empty
// table is readable, with no entries).
const char *table_of(ShmAttachment &a, uint32_t count_at, int count_bytes, uint32_t table_at, size_t entry_size,
                     int *count, bool *ok) {
  *ok = false;
  const void *root = a.ServerHeader();
  if (!shm_range_attached(root, ROOT_MIN_SIZE)) return nullptr;
  int32_t n = 0;
  if (count_bytes == 2) {
    int16_t n16;
    memcpy(&n16, static_cast<const char *>(root) + count_at, 2);
    n = n16;
  } else {
    memcpy(&n, static_cast<const char *>(root) + count_at, 4);
  }
  if (n < 0) return nullptr;
  *count = n;
  if (n == 0) {
    *ok = true;
    return nullptr;
  }
  const char *t = static_cast<const char *>(kbx_shm_pointer(root, table_at, (size_t)n * entry_size));
  if (t && (uint64_t)n * entry_size <= SIZE_MAX) *ok = true;
  return t;
}

}  // namespace

LockEntry *Engine::LockList() {
  Lock();
  ShmAttachment a(*this);
  int n = 0;
  bool ok;
  const char *t = table_of(a, ROOT_LOCK_COUNT, 4, ROOT_LOCK_TABLE, sizeof(lock_entry), &n, &ok);
  if (ok) {
    model_delete_list(lock_entries);
    lock_table_size = n;
    locks_in_use = 0;
    LockEntry **link = &lock_entries;
    for (int i = 0; i < n; ++i) {
      if (!(t[i * sizeof(lock_entry) + offsetof(lock_entry, flags)] & LOCK_IN_USE)) continue;
      LockEntry *l = new (std::nothrow) LockEntry(this);
      if (!l) break;
      *link = l;
      link = &l->next;
      ++locks_in_use;
    }
  }
  Unlock();
  return lock_entries;
}

BufferEntry *Engine::BufferList() {
  Lock();
  ShmAttachment a(*this);
  int n = 0;
  bool ok;
  const char *t = table_of(a, ROOT_BUFFER_COUNT, 4, ROOT_BUFFER_TABLE, sizeof(buffer_entry), &n, &ok);
  if (ok) {
    model_delete_list(buffer_entries);
    buffer_table_size = n;
    buffers_in_use = 0;
    BufferEntry **link = &buffer_entries;
    for (int i = 0; i < n; ++i) {
      uint16_t flags;
      memcpy(&flags, t + i * sizeof(buffer_entry) + offsetof(buffer_entry, flags), 2);
      if (!(flags & BUFFER_IN_USE)) continue;
      BufferEntry *b = new (std::nothrow) BufferEntry;
      if (!b) break;
      *link = b;
      link = &b->next;
      ++buffers_in_use;
    }
  }
  Unlock();
  return buffer_entries;
}

LogFile *Engine::LogList() {
  Lock();
  ShmAttachment a(*this);
  int n = 0;
  bool ok;
  const char *t = table_of(a, ROOT_LOG_COUNT, 2, ROOT_LOG_TABLE, sizeof(log_entry), &n, &ok);
  if (ok) {
    model_delete_list(log_files);
    log_entries = n;
    logs_in_use = 0;
    LogFile **link = &log_files;
    for (int i = 0; i < n; ++i) {
      log_entry e;
      memcpy(&e, t + i * sizeof(log_entry), sizeof e);
      if (e.number <= 0) continue;
      LogFile *l = new (std::nothrow) LogFile(this);
      if (!l) break;
      l->flags = e.flags;
      l->number = e.number;
      l->size = e.size;
      l->used = e.used;
      *link = l;
      link = &l->next;
      ++logs_in_use;
    }
  }
  Unlock();
  return log_files;
}
