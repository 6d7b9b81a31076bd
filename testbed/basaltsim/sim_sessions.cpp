// sim_sessions: the simulator's SQL sessions: user-thread blocks and entries, session
// records with their program, client, host and SQL context, locks held and waited for, and
// latches owned; and the server's side of the session kill (request 3 removes the session,
// unless the scenario says to ignore kills). Directives and commands as README.md gives them.
//
// State: the sessions made so far (by id), the next free user-thread place, the kill switch;
// guarded by one critical section, since the control thread adds while the main thread
// serves the request slot.
#include "testbed/basaltsim/sim_sessions.h"

#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>

#include "servermem/mtshpool.h"
#include "servermem/shm_attach.h"
#include "servermem/shm_layout.h"
#include "servermem/shm_sessions.h"
#include "testbed/basaltsim/scenario.h"
#include "testbed/basaltsim/sim_server.h"

namespace {

struct SimSession {
  user_thread_entry *entry = nullptr;
  session_record *record = nullptr;
};

struct State {
  State() { InitializeCriticalSection(&lock); }
  CRITICAL_SECTION lock;
  std::map<int, SimSession> sessions;
  std::map<std::string, void *> programs;  // program record by name
  int next_place = 0;                      // next user-thread place (block * 128 + entry)
  bool ignore_kills = false;
  int kills = 0;
};
State s;

char *root() { return static_cast<char *>(sim_root()); }

// Zeroed memory of the server (the resident pool), or null.
void *shm_zeroed(uint32_t size) {
  shm_thread().attached += 1;  // the pools work on this thread's view of the segments
  void *p = mt_shm_calloc(sim_resident_pool(), 1, size, 2);
  shm_thread().attached -= 1;
  return p;
}

char *shm_text(const std::string &text) {
  char *p = static_cast<char *>(shm_zeroed((uint32_t)text.size() + 1));
  if (p) memcpy(p, text.data(), text.size());
  return p;
}

template <typename T>
T *field(void *base, uint32_t off) {
  return reinterpret_cast<T *>(static_cast<char *>(base) + off);
}

user_thread_entry *thread_place(int place) {
  if (place < 0 || place >= USER_THREAD_BLOCKS * USER_THREAD_ENTRIES) return nullptr;
  void **blocks = field<void *>(root(), ROOT_USER_THREAD_BLOCKS);
  int b = place / USER_THREAD_ENTRIES;
  if (!blocks[b]) blocks[b] = shm_zeroed(USER_THREAD_ENTRIES * USER_THREAD_ENTRY_SIZE);
  if (!blocks[b]) return nullptr;
  return reinterpret_cast<user_thread_entry *>(static_cast<char *>(blocks[b]) +
                                               (place % USER_THREAD_ENTRIES) * USER_THREAD_ENTRY_SIZE);
}

void *program_record_of(const std::string &name) {
  auto it = s.programs.find(name);
  if (it != s.programs.end()) return it->second;
  program_record *p = static_cast<program_record *>(shm_zeroed(sizeof(program_record)));
  char *n = static_cast<char *>(shm_zeroed(PROGRAM_NAME_RECORD_SIZE));
  if (!p || !n) return nullptr;
  snprintf(n + PROGRAM_NAME_TEXT, PROGRAM_NAME_ROOM, "%s", name.c_str());
  p->name_record = n;
  s.programs[name] = p;
  return p;
}

// session id= [count=] [user=] [host=] [program=] [pid=] [sql=] [locale=] [locale-index=]
//         [client=] [thread=] [host-ptr=] [sql-ptr=]: one session (count of them with ids id,
//         id + 1, ...); the -ptr settings store a raw address instead of a text.
bool add_session(const ScenarioDirective &d, std::string *e) {
  if (!scenario_known(d,
                      {"id", "count", "user", "host", "program", "pid", "sql", "locale", "locale-index", "client",
                       "thread", "host-ptr", "sql-ptr"},
                      e))
    return false;
  int64_t id, count, pid, li, place, host_ptr, sql_ptr;
  if (!scenario_setting(d, "host-ptr", 0, &host_ptr, e) || !scenario_setting(d, "sql-ptr", 0, &sql_ptr, e) ||
      !scenario_setting(d, "id", -1, &id, e) || !scenario_setting(d, "count", 1, &count, e) ||
      !scenario_setting(d, "pid", 0, &pid, e) ||
      !scenario_setting(d, "locale-index", 0, &li, e) || !scenario_setting(d, "thread", -1, &place, e))
    return false;
  if (id < 0) {
    *e = "session needs id=";
    return false;
  }
  void *program = program_record_of(d.get("program", "kelvane"));
  std::string sql = scenario_unblank(d.get("sql"));
  for (int64_t k = 0; k < count; ++k) {
    int sid = (int)(id + k);
    if (s.sessions.count(sid)) {
      *e = "session " + std::to_string(sid) + " exists";
      return false;
    }
    int at = place >= 0 ? (int)(place + k) : s.next_place;
    user_thread_entry *ent = thread_place(at);
    session_record *rec = static_cast<session_record *>(shm_zeroed(sizeof(session_record)));
    if (!ent || !rec || !program) {
      *e = "no room for session " + std::to_string(sid);
      return false;
    }
    if (at >= s.next_place) s.next_place = at + 1;
    rec->id = sid;
    rec->program = program;
    if (d.has("host")) rec->host = shm_text(d.get("host"));
    if (host_ptr) rec->host = reinterpret_cast<char *>((uintptr_t)host_ptr);
    if (d.get("client", "yes") != "no") {
      client_record *c = static_cast<client_record *>(shm_zeroed(sizeof(client_record)));
      if (c) c->pid = (int32_t)(pid ? pid + k : 0);
      rec->client = c;
    }
    if (d.has("sql") || d.has("locale") || sql_ptr) {
      char *ctx = static_cast<char *>(shm_zeroed(SQL_CTX_SIZE));
      if (!ctx) {
        *e = "no room for an SQL context";
        return false;
      }
      *field<int32_t>(ctx, SQL_CTX_LOCALE_INDEX) = (int32_t)li;
      if (li >= 0 && li < SQL_CTX_LOCALE_MAX)
        snprintf(ctx + SQL_CTX_LOCALES + SQL_CTX_LOCALE_SIZE * li, SQL_CTX_LOCALE_TEXT, "%s", d.get("locale").c_str());
      if (d.has("sql") || sql_ptr) {
        // ctx + 1896 -> record; record + 4 -> the slot holding the text pointer.
        char *chain = static_cast<char *>(shm_zeroed(8));
        char **slot = static_cast<char **>(shm_zeroed(4));
        if (!chain || !slot) {
          *e = "no room for an SQL text";
          return false;
        }
        *slot = sql_ptr ? reinterpret_cast<char *>((uintptr_t)sql_ptr) : shm_text(sql);
        *field<char **>(chain, 4) = slot;
        *field<char *>(ctx, SQL_CTX_TEXT_CHAIN) = chain;
      }
      rec->sql = ctx;
    }
    snprintf(ent->user, sizeof ent->user, "%s", d.get("user").c_str());
    ent->session = rec;
    __atomic_store_n(&ent->in_use, 1u, __ATOMIC_RELEASE);
    s.sessions[sid] = SimSession{ent, rec};
  }
  return true;
}

bool session_of(const ScenarioDirective &d, const char *name, SimSession *out, std::string *e) {
  int64_t id;
  if (!d.has(name) || !scenario_number(d.get(name), &id) || !s.sessions.count((int)id)) {
    *e = d.word + " needs " + name + "= naming a session";
    return false;
  }
  *out = s.sessions[(int)id];
  return true;
}

// Points the waiter's thread at resource w the way `via` says.
bool set_wait(user_thread_entry *ent, void *w, const std::string &via, std::string *e) {
  if (via == "wait104" || via == "wait108") {
    wait_record *wr = static_cast<wait_record *>(ent->wait);
    if (!wr) wr = static_cast<wait_record *>(shm_zeroed(sizeof(wait_record)));
    if (!wr) {
      *e = "no room for a wait record";
      return false;
    }
    (via == "wait104" ? wr->awaited_first : wr->awaited_second) = w;
    ent->wait = wr;
  } else if (via == "flag112") {
    ent->awaited_by_low4 = w;
    ent->in_use |= UT_WAIT_LOW4;
  } else if (via == "flag120") {
    ent->awaited_by_low8 = w;
    ent->in_use |= UT_WAIT_LOW8;
  } else if (via == "flag128") {
    ent->awaited_by_third4 = w;
    ent->in_use |= (uint32_t)UT_WAIT_THIRD4 << 16;
  } else {
    *e = "unknown via: " + via;
    return false;
  }
  return true;
}

// lock holder=ID [waiter=ID] [via=wait104|wait108|flag112|flag120|flag128]: an in-use lock
// owned by the holder's thread, awaited by the waiter.
bool add_lock(const ScenarioDirective &d, std::string *e) {
  if (!scenario_known(d, {"holder", "waiter", "via"}, e)) return false;
  SimSession holder, waiter;
  if (!session_of(d, "holder", &holder, e)) return false;
  if (d.has("waiter") && !session_of(d, "waiter", &waiter, e)) return false;
  char *table = *field<char *>(root(), ROOT_LOCK_TABLE);
  int32_t count = *field<int32_t>(root(), ROOT_LOCK_COUNT);
  if (!table) {
    count = 256;
    table = static_cast<char *>(shm_zeroed(count * sizeof(lock_entry)));
    if (!table) {
      *e = "no room for a lock table";
      return false;
    }
    *field<char *>(root(), ROOT_LOCK_TABLE) = table;
    *field<int32_t>(root(), ROOT_LOCK_COUNT) = count;
  }
  char *lock = nullptr;
  for (int i = 0; i < count && !lock; ++i)
    if (!(table[i * sizeof(lock_entry) + offsetof(lock_entry, flags)] & LOCK_IN_USE)) lock = table + i * sizeof(lock_entry);
  char *owner = static_cast<char *>(shm_zeroed(LOCK_OWNER_RECORD_SIZE));
  if (!lock || !owner) {
    *e = "no free lock entry";
    return false;
  }
  *field<void *>(owner, LOCK_OWNER_THREAD) = holder.entry;
  *field<void *>(lock, offsetof(lock_entry, owner)) = owner;
  lock[offsetof(lock_entry, flags)] |= LOCK_IN_USE;
  return !d.has("waiter") || set_wait(waiter.entry, lock, d.get("via", "wait104"), e);
}

// The latch that a latch name names, made where the server keeps it when it is not there yet
// (counted kinds grow their count to reach it); null for an unknown name.
char *latch_named(const std::string &name, std::string *e) {
  for (const root_latch &l : kRootLatches)
    if (name == l.name) return root() + l.offset;
  int i = -1;
  auto indexed = [&](const char *fmt) {
    int n = -1, used = 0;
    if (sscanf(name.c_str(), fmt, &n, &used) == 1 && used == (int)name.size() && n >= 0) i = n;
    return i >= 0;
  };
  if (indexed("flushr%d%n")) {
    int16_t *count = field<int16_t>(root(), ROOT_FLUSHR_COUNT);
    if (i >= 32) return nullptr;
    void **slots = field<void *>(root(), ROOT_FLUSHR_ARRAY);
    if (!slots[i]) slots[i] = shm_zeroed(LATCH_SIZE);
    if (*count <= i) *count = (int16_t)(i + 1);
    return static_cast<char *>(slots[i]);
  }
  if (indexed("LRU%d%n")) {
    int16_t *count = field<int16_t>(root(), ROOT_LRU_COUNT);
    if (*count <= i) *count = (int16_t)(i + 1);
    return root() + ROOT_LRU_LATCHES + LRU_STRIDE * i;
  }
  struct Counted {
    const char *fmt;
    uint32_t count, table, stride, at;
  };
  const Counted counted[] = {{"lh[%d]%n", ROOT_LH_COUNT, ROOT_LH_TABLE, LH_STRIDE, LH_LATCH},
                             {"bh[%d]%n", ROOT_BH_COUNT, ROOT_BH_TABLE, BH_STRIDE, 0},
                             {"bf[%d]%n", ROOT_BUFFER_COUNT, ROOT_BUFFER_TABLE, BF_STRIDE, 0}};
  for (const Counted &c : counted) {
    i = -1;
    if (!indexed(c.fmt)) continue;
    char **table = field<char *>(root(), c.table);
    int32_t *count = field<int32_t>(root(), c.count);
    if (!*table) {
      int32_t n = i < 16 ? 16 : i + 1;
      *table = static_cast<char *>(shm_zeroed(n * c.stride + LATCH_SIZE));
      if (!*table) return nullptr;
      *count = n;
    } else if (i >= *count) {
      *e = "latch " + name + " lies beyond its table";
      return nullptr;
    }
    return *table + c.stride * i + c.at;
  }
  i = -1;
  if (indexed("txlk[%d]%n")) {
    if (i >= TXLK_BLOCKS * TXLK_ENTRIES) return nullptr;
    char **blocks = field<char *>(root(), ROOT_TXLK_BLOCKS);
    int b = i / TXLK_ENTRIES;
    if (!blocks[b]) blocks[b] = static_cast<char *>(shm_zeroed(TXLK_ENTRIES * TXLK_ENTRY_SIZE));
    if (!blocks[b]) return nullptr;
    char *l = blocks[b] + TXLK_ENTRY_SIZE * (i % TXLK_ENTRIES) + TXLK_LATCH;
    *field<uint32_t>(l, 0) = 1;  // a transaction lock latch counts only when its first word is set
    return l;
  }
  return nullptr;
}

// latch name=NAME owner=ID [second=ID]: the owner's thread holds the latch; its second word
// names the second session's thread. "~" stands for a blank in the name (" physb1").
bool add_latch(const ScenarioDirective &d, std::string *e) {
  if (!scenario_known(d, {"name", "owner", "second"}, e)) return false;
  SimSession owner, second;
  if (!session_of(d, "owner", &owner, e)) return false;
  if (d.has("second") && !session_of(d, "second", &second, e)) return false;
  char *l = latch_named(scenario_unblank(d.get("name")), e);
  if (!l) {
    if (e->empty()) *e = "unknown latch: " + d.get("name");
    return false;
  }
  *field<void *>(l, LATCH_OWNER) = owner.entry;
  *field<void *>(l, LATCH_SECOND) = d.has("second") ? second.entry : nullptr;
  return true;
}

// sessions kill=remove|ignore: what the server does with a kill request.
bool set_sessions(const ScenarioDirective &d, std::string *e) {
  if (!scenario_known(d, {"kill"}, e)) return false;
  std::string k = d.get("kill", "remove");
  if (k != "remove" && k != "ignore") {
    *e = "kill must be remove or ignore";
    return false;
  }
  s.ignore_kills = k == "ignore";
  return true;
}

// session-end id=ID: the session ends (its thread leaves the user-thread table).
bool end_session(const ScenarioDirective &d, std::string *e) {
  if (!scenario_known(d, {"id"}, e)) return false;
  SimSession ss;
  if (!session_of(d, "id", &ss, e)) return false;
  __atomic_store_n(&ss.entry->in_use, 0u, __ATOMIC_RELEASE);
  return true;
}

}  // namespace

// Applies a session directive or command; false when `d` is not one (ok untouched).
bool sim_sessions_apply(const ScenarioDirective &d, bool *ok, std::string *error) {
  bool (*fn)(const ScenarioDirective &, std::string *) = nullptr;
  if (d.word == "session") fn = add_session;
  else if (d.word == "lock") fn = add_lock;
  else if (d.word == "latch") fn = add_latch;
  else if (d.word == "sessions") fn = set_sessions;
  else if (d.word == "session-end") fn = end_session;
  else return false;
  EnterCriticalSection(&s.lock);
  *ok = fn(d, error);
  LeaveCriticalSection(&s.lock);
  return true;
}

// The server's side of a kill request (code 3, argument = session id): the session's thread
// leaves the table, unless kills are ignored. Called before the request is taken.
void sim_sessions_request(int code, int arg) {
  if (code != 3) return;
  EnterCriticalSection(&s.lock);
  ++s.kills;
  auto it = s.sessions.find(arg);
  if (!s.ignore_kills && it != s.sessions.end())
    __atomic_store_n(&it->second.entry->in_use, 0u, __ATOMIC_RELEASE);
  LeaveCriticalSection(&s.lock);
}
