// session: the session list, the blocked-by passes over locks and latches, the session kill
// and their six exports (see session.h). Reads the server's memory only under a
// ShmAttachment, so under the process lock; owns no state beyond the calling thread's Engine
// list and the test seam's counter.
#include "kbx/session.h"

#include <stdlib.h>
#include <string.h>

#include "kbx/engine.h"
#include "kbx/kbx.h"
#include "kbx/kbx_check.h"
#include "kbx/kbx_clock.h"
#include "kbx/kbx_result.h"
#include "kbx/shm_attachment.h"
#include "kbx/shm_read.h"
#include "oslib/os_copy.h"
#include "servermem/shm_attach.h"
#include "servermem/shm_sessions.h"

namespace {

const char kSessionProgram[] = "kelvane";
const unsigned kKillPauseMs = 2000;

int g_fail_reattach = 0;  // test seam

// Single words of the server's memory: the server may change them while we read.
uint32_t word_at(const void *rec, uint32_t off) {
  return __atomic_load_n(reinterpret_cast<const uint32_t *>(static_cast<const char *>(rec) + off), __ATOMIC_RELAXED);
}
int16_t half_at(const void *rec, uint32_t off) {
  return (int16_t)__atomic_load_n(reinterpret_cast<const uint16_t *>(static_cast<const char *>(rec) + off),
                                  __ATOMIC_RELAXED);
}
void *pointer_at(const void *rec, uint32_t off) { return reinterpret_cast<void *>((uintptr_t)word_at(rec, off)); }

// Copies a NUL-ended text of the server's memory into out (cut to out_size - 1 characters),
// reading no further than `room` bytes and the end of the text's segment. Empty when src is
// not in an attached segment.
void copy_text(char *out, size_t out_size, const char *src, size_t room) {
  const seg_t *seg = src ? shm_segment_holding(src) : nullptr;
  size_t limit = seg ? (uintptr_t)seg + seg->size - (uintptr_t)src : 0;
  if (limit > room) limit = room;
  os_copy_cut(seg ? src : nullptr, out, out_size < limit + 1 ? out_size : limit + 1);
}

// The user-thread entry that `p` names, when it is one of the server's entries (a block
// pointer of the root and a whole entry of that block), else null.
void *find_thread_entry(void *root, void *p) {
  uintptr_t a = (uintptr_t)p;
  if (!a) return nullptr;
  for (int b = 0; b < USER_THREAD_BLOCKS; ++b) {
    uintptr_t block = (uintptr_t)pointer_at(root, ROOT_USER_THREAD_BLOCKS + 4 * b);
    if (!block || a < block) continue;
    uintptr_t off = a - block;
    if (off < (uintptr_t)USER_THREAD_ENTRIES * USER_THREAD_ENTRY_SIZE && off % USER_THREAD_ENTRY_SIZE == 0)
      return shm_range_attached(p, USER_THREAD_ENTRY_SIZE) ? p : nullptr;
  }
  return nullptr;
}

// Whether the entry is a session of the administration program's kind: in use, with a session
// record, a program named "kelvane" and a client record.
void *qualifying_session(void *entry) {
  if (word_at(entry, offsetof(user_thread_entry, in_use)) == 0) return nullptr;
  void *rec = kbx_shm_pointer(entry, offsetof(user_thread_entry, session), sizeof(session_record));
  if (!rec) return nullptr;
  void *program = kbx_shm_pointer(rec, offsetof(session_record, program), sizeof(program_record));
  if (!program) return nullptr;
  const char *name = static_cast<const char *>(
      kbx_shm_pointer(program, offsetof(program_record, name_record), PROGRAM_NAME_TEXT + sizeof kSessionProgram));
  if (!name || memcmp(name + PROGRAM_NAME_TEXT, kSessionProgram, sizeof kSessionProgram) != 0) return nullptr;
  if (!kbx_shm_pointer(rec, offsetof(session_record, client), sizeof(client_record))) return nullptr;
  return rec;
}

// What the session's thread waits for: its wait record's resources, else the one its flags
// name; null when none.
void *awaited_resource(void *entry) {
  void *wait = kbx_shm_pointer(entry, offsetof(user_thread_entry, wait), sizeof(wait_record));
  if (wait) {
    if (void *w = pointer_at(wait, offsetof(wait_record, awaited_first))) return w;
    if (void *w = pointer_at(wait, offsetof(wait_record, awaited_second))) return w;
  }
  uint32_t flags = word_at(entry, offsetof(user_thread_entry, in_use));
  if (flags & UT_WAIT_LOW4) return pointer_at(entry, offsetof(user_thread_entry, awaited_by_low4));
  if (flags & UT_WAIT_LOW8) return pointer_at(entry, offsetof(user_thread_entry, awaited_by_low8));
  if ((flags >> 16) & UT_WAIT_THIRD4) return pointer_at(entry, offsetof(user_thread_entry, awaited_by_third4));
  return nullptr;
}

// Fills the session's blocked-by fields from the blocking thread's entry.
void take_blocker(Session *s, void *entry) {
  s->blocked_by_entry = entry;
  s->blocked_by_record = kbx_shm_pointer(entry, offsetof(user_thread_entry, session), sizeof(session_record));
  s->blocked_by_id = s->blocked_by_record ? (int)word_at(s->blocked_by_record, 0) : 0;
  copy_text(s->blocked_by_user, sizeof s->blocked_by_user,
            static_cast<const char *>(entry) + offsetof(user_thread_entry, user), sizeof(user_thread_entry::user));
}

// The lock pass: when the awaited resource is an in-use entry of the lock table whose owner
// names a user thread, that thread blocks the session. True when found. (Only one entry can be
// the resource itself, so the table is not walked.)
bool lock_pass(void *root, Session *s, void *w) {
  uintptr_t table = (uintptr_t)pointer_at(root, ROOT_LOCK_TABLE);
  int32_t count = (int32_t)word_at(root, ROOT_LOCK_COUNT);
  uintptr_t a = (uintptr_t)w;
  if (!w || !table || count <= 0 || a < table) return false;
  uintptr_t off = a - table;
  if (off % sizeof(lock_entry) || off / sizeof(lock_entry) >= (uint32_t)count) return false;
  if (!shm_range_attached(w, sizeof(lock_entry))) return false;
  if (!(static_cast<const volatile uint8_t *>(w)[offsetof(lock_entry, flags)] & LOCK_IN_USE)) return false;
  void *owner = kbx_shm_pointer(w, offsetof(lock_entry, owner), LOCK_OWNER_RECORD_SIZE);
  if (!owner) return false;
  void *thread = find_thread_entry(root, pointer_at(owner, LOCK_OWNER_THREAD));
  if (!thread) return false;
  take_blocker(s, thread);
  return true;
}

// Whether `length` bytes from `p` lie in one attached segment.
bool spans_attached(const char *p, uint64_t length) {
  return length <= UINTPTR_MAX - (uintptr_t)p && shm_range_attached(p, (size_t)length);
}

// Visits every latch of the server's root that the blocked-by rule names, in its order;
// `visit` gets each readable latch. Counted kinds end at their first latch outside the
// attached segments.
template <typename F>
void each_latch(void *root, F visit) {
  const char *r = static_cast<const char *>(root);
  for (const root_latch &l : kRootLatches)
    if (shm_range_attached(r + l.offset, LATCH_SIZE)) visit(r + l.offset);
  int flushr = half_at(root, ROOT_FLUSHR_COUNT);
  for (int i = 0; i < flushr && shm_range_attached(r + ROOT_FLUSHR_ARRAY + 4 * i, 4); ++i)
    if (void *l = kbx_shm_pointer(root, ROOT_FLUSHR_ARRAY + 4 * i, LATCH_SIZE)) visit(l);
  int lru = half_at(root, ROOT_LRU_COUNT);
  for (int i = 0; i < lru; ++i) {
    const char *l = r + ROOT_LRU_LATCHES + LRU_STRIDE * i;
    if (!shm_range_attached(l, LATCH_SIZE)) break;
    visit(l);
  }
  struct Counted {
    uint32_t count, table, stride, at;
  };
  const Counted lh = {ROOT_LH_COUNT, ROOT_LH_TABLE, LH_STRIDE, LH_LATCH};
  auto counted = [&](const Counted &c) {
    int32_t n = (int32_t)word_at(root, c.count);
    const char *t = static_cast<const char *>(pointer_at(root, c.table));
    if (!t || n <= 0) return;
    // A table that lies whole in one attached segment (the usual case: every session's pass
    // walks the buffer table) needs no look-up of the segment per latch.
    bool whole = spans_attached(t + c.at, (uint64_t)c.stride * (uint32_t)(n - 1) + LATCH_SIZE);
    for (int32_t i = 0; i < n; ++i) {
      const char *l = t + (size_t)c.stride * i + c.at;
      if (!whole && !shm_range_attached(l, LATCH_SIZE)) break;
      visit(l);
    }
  };
  counted(lh);
  for (int b = 0; b < TXLK_BLOCKS; ++b) {
    const char *block = static_cast<const char *>(pointer_at(root, ROOT_TXLK_BLOCKS + 4 * b));
    if (!block) continue;
    bool whole = spans_attached(block + TXLK_LATCH, (uint64_t)TXLK_ENTRY_SIZE * (TXLK_ENTRIES - 1) + LATCH_SIZE);
    for (int e = 0; e < TXLK_ENTRIES; ++e) {
      const char *l = block + TXLK_ENTRY_SIZE * e + TXLK_LATCH;
      if (!whole && !shm_range_attached(l, LATCH_SIZE)) break;
      if (word_at(l, 0) != 0) visit(l);
    }
  }
  counted(Counted{ROOT_BH_COUNT, ROOT_BH_TABLE, BH_STRIDE, 0});
  counted(Counted{ROOT_BUFFER_COUNT, ROOT_BUFFER_TABLE, BF_STRIDE, 0});
}

Session *find_session(Session *list, int id) {
  for (Session *s = list; s; s = s->next)
    if (s->id == id) return s;
  return nullptr;
}

}  // namespace

void kbx_session_fail_reattach(int n) { g_fail_reattach = n; }

Session::Session(Engine *e, void *rec, void *ent) : engine(e), record(rec), entry(ent) {}

Session::~Session() { free(sql); }

int Session::Refresh() {
  if (!shm_range_attached(record, sizeof(session_record)) || !shm_range_attached(entry, USER_THREAD_ENTRY_SIZE))
    return 1;
  id = (int)word_at(record, 0);
  if (void *client = kbx_shm_pointer(record, offsetof(session_record, client), sizeof(client_record)))
    client_pid = (int)word_at(client, offsetof(client_record, pid));
  copy_text(user, sizeof user, static_cast<const char *>(entry) + offsetof(user_thread_entry, user),
            sizeof(user_thread_entry::user));
  copy_text(host, sizeof host, static_cast<const char *>(pointer_at(record, offsetof(session_record, host))),
            sizeof host);
  if (strchr(host, '/')) host[0] = '\0';
  free(sql);
  sql = nullptr;
  locale[0] = '\0';
  void *ctx = kbx_shm_pointer(record, offsetof(session_record, sql), SQL_CTX_SIZE);
  if (!ctx) return 1;
  // ctx + 1896 -> record whose word at 4 -> the pointer of the current SQL text.
  if (void *chain = kbx_shm_pointer(ctx, SQL_CTX_TEXT_CHAIN, 8)) {
    if (void *slot = kbx_shm_pointer(chain, 4, 4)) {
      const char *text = static_cast<const char *>(pointer_at(slot, 0));
      char *copy = static_cast<char *>(malloc(KBX_SQL_TEXT_MAX + 1));
      if (copy) {
        copy_text(copy, KBX_SQL_TEXT_MAX + 1, text, KBX_SQL_TEXT_MAX);
        if (copy[0]) sql = static_cast<char *>(realloc(copy, strlen(copy) + 1));
        if (!sql) free(copy);
      }
    }
  }
  // A locale index outside the entries that fit before the text chain gives an empty text.
  int32_t n = (int32_t)word_at(ctx, SQL_CTX_LOCALE_INDEX);
  if (n >= 0 && n < SQL_CTX_LOCALE_MAX)
    copy_text(locale, sizeof locale,
              static_cast<const char *>(ctx) + SQL_CTX_LOCALES + SQL_CTX_LOCALE_SIZE * n, SQL_CTX_LOCALE_TEXT);
  return 1;
}

int Session::OwnsLatch(const void *latch) {
  if (pointer_at(latch, LATCH_OWNER) != entry) return 0;
  blocked_by_entry = pointer_at(latch, LATCH_SECOND);
  return 1;
}

int Session::OwnsNoLatch() {
  int owned = 0;
  {
    ShmAttachment a(*engine);
    void *root = a.ServerHeader();
    if (root && shm_range_attached(root, ROOT_MIN_SIZE))
      each_latch(root, [&](const void *l) { owned |= OwnsLatch(l); });
  }
  return owned ? 0 : 1;
}

int Session::Kill() {
  if (OwnsNoLatch() == 0) return 0;
  int posted = engine->PostRequest(Engine::kRequestKillSession, id);
  // Never posted (this process may not write the server's memory, it could not be attached,
  // or another request kept the slot busy): nothing to wait for, and the kill failed.
  if (posted != 0 && posted != -2) return 0;
  kbx_sleep_ms(kKillPauseMs);
  engine->Refresh();
  return posted == -2 ? 0 : 1;
}

Session *Engine::SessionList() {
  Lock();
  ShmAttachment *a = new ShmAttachment(*this);
  void *root = a->ServerHeader();
  if (!root || !shm_range_attached(root, ROOT_MIN_SIZE)) {
    delete a;
    Unlock();
    return sessions;
  }
  // The new list is built apart, so a listing that loses the server's memory half-way keeps
  // the previous list and count.
  Session *head = nullptr, **tail = &head;
  int count = 0;
  bool lost = false;
  for (int b = 0; b < USER_THREAD_BLOCKS && !lost; ++b) {
    for (int e = 0; e < USER_THREAD_ENTRIES && !lost; ++e) {
      // Re-read at every step: the latch pass detaches, and the server may change its tables.
      char *block = static_cast<char *>(
          kbx_shm_pointer(root, ROOT_USER_THREAD_BLOCKS + 4 * b, (size_t)USER_THREAD_ENTRIES * USER_THREAD_ENTRY_SIZE));
      if (!block) break;
      void *entry = block + (size_t)USER_THREAD_ENTRY_SIZE * e;
      void *rec = qualifying_session(entry);
      if (!rec) continue;
      Session *s = new Session(this, rec, entry);
      *tail = s;
      tail = &s->next;
      ++count;
      s->Refresh();  // a new session: no blocker yet
      if (lock_pass(root, s, awaited_resource(entry))) continue;
      // The latch pass attaches on its own, so the listing lets go of the memory meanwhile.
      delete a;
      int none_owned = s->OwnsNoLatch();
      a = new ShmAttachment(*this);
      if (g_fail_reattach > 0) {
        --g_fail_reattach;
        delete a;
        a = nullptr;
      }
      root = a ? a->ServerHeader() : nullptr;
      if (!root || !shm_range_attached(root, ROOT_MIN_SIZE)) {
        lost = true;
        break;
      }
      if (!none_owned) {
        void *thread = find_thread_entry(root, s->blocked_by_entry);
        if (thread) take_blocker(s, thread);
        else s->blocked_by_entry = nullptr;
      }
    }
  }
  delete a;
  if (lost) {
    model_delete_list(head);
  } else {
    model_delete_list(sessions);
    sessions = head;
    session_count = count;
  }
  Unlock();
  return sessions;
}

// ---------------------------------------------------------------------------------------
// Exports.

namespace {

// A listing block of one record per session, filled by `fill`; null when it cannot be had.
template <typename R, typename F>
void *session_block(Engine *engine, F fill) {
  void *block = kbx_block_new(engine->session_count, sizeof(R));
  if (!block) return nullptr;
  int i = 0;
  for (Session *s = engine->sessions; s && i < engine->session_count; s = s->next, ++i)
    fill(static_cast<R *>(kbx_block_record(block, sizeof(R), i)), s);
  return block;
}

template <typename R, typename F>
int list_export(void **block, int *status, F fill) {
  Engine *engine = kbx_checked_engine(status, block);
  if (!engine) return KBX_FAILED;
  engine->SessionList();
  void *b = session_block<R>(engine, fill);
  if (!b) {
    *block = nullptr;
    *status = KBX_NO_ENGINE;  // out of memory
    return KBX_FAILED;
  }
  *block = b;
  *status = KBX_OK;
  return 0;
}

// The SQL-text block (with_locale 0) or the locale SQL-text block (1) of one session.
int sql_export(int session, void **block, int *status, bool with_locale) {
  Engine *engine = kbx_checked_engine(status, block);
  if (!engine) return KBX_FAILED;
  engine->SessionList();
  Session *s = find_session(engine->sessions, session);
  if (!s) {
    *block = nullptr;
    *status = KBX_NO_SUCH_SESSION;
    return KBX_FAILED;
  }
  size_t text = s->sql ? strlen(s->sql) + 1 : 0;
  size_t header = with_locale ? KBX_LC_SQL_HEADER : KBX_SQL_HEADER;
  char *b = static_cast<char *>(calloc(1, header + text));
  if (!b) {
    *block = nullptr;
    *status = KBX_NO_ENGINE;  // out of memory
    return KBX_FAILED;
  }
  int32_t length = (int32_t)text;
  memcpy(b, &length, 4);
  if (text) {
    if (with_locale) os_copy_cut(s->locale, b + KBX_SQL_HEADER, KBX_LC_SQL_LOCALE);
    memcpy(b + header, s->sql, text);
  }
  *block = b;
  *status = KBX_OK;
  return 0;
}

}  // namespace

int GetConnectedUsers(void **block, int *status) {
  return list_export<ConnectedUserRecord>(block, status, [](ConnectedUserRecord *r, Session *s) {
    os_copy_cut(s->user, r->user, sizeof r->user);
  });
}

int AcquireSessions(void **block, int *status) {
  return list_export<SessionRecord>(block, status, [](SessionRecord *r, Session *s) {
    r->session = s->id;
    os_copy_cut(s->user, r->user, sizeof r->user);
    os_copy_cut(s->blocked_by_user, r->blocked_by_user, sizeof r->blocked_by_user);
    r->client_pid = s->client_pid;
    r->blocked_by = s->blocked_by_id;
  });
}

int AcquireMachineNames(void **block, int *status) {
  return list_export<MachineRecord>(block, status, [](MachineRecord *r, Session *s) {
    r->session = s->id;
    os_copy_cut(s->host, r->host, sizeof r->host);
  });
}

int SnapshotSQL(int session, void **block, int *status) { return sql_export(session, block, status, false); }

int LCSnapshotSQL(int session, void **block, int *status) { return sql_export(session, block, status, true); }

int KillSession(int session, int *status) {
  Engine *engine = kbx_checked_engine(status);
  if (!engine) return KBX_FAILED;
  engine->SessionList();
  Session *s = find_session(engine->sessions, session);
  if (!s) {
    *status = KBX_NO_SUCH_SESSION;
    return KBX_FAILED;
  }
  if (s->Kill() != 1) {
    *status = KBX_KILL_FAILED;
    return KBX_FAILED;
  }
  engine->SessionList();
  if (find_session(engine->sessions, session)) {
    *status = KBX_SESSION_STILL_LISTED;
    return KBX_FAILED;
  }
  *status = KBX_OK;
  return 0;
}
