// rsf_writer: the writer side of the trace facility inside the server: set-up of the trace
// block from RASTRO, claiming and filling ring records, interning format and file texts,
// copying string arguments, rebuilding the ring on a new size, the failed-check handler and
// the trace-point triggers.
//
// State: in the server's memory the trace block (its ring lock guards only the claim of a
// slot, its trigger lock the countdown); per process the intern table and the argument-copy
// ring, both guarded by g_local (the intern table's nodes and the copies live in the pool);
// per thread the writer's identity.
#include "servermem/rsf.h"

#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <mutex>

#include "servermem/mtshpool.h"
#include "servermem/shm_attach.h"
#include "belib/mtlock.h"
#include "servermem/shm_report.h"

namespace {

enum { INTERN_BUCKETS = 1024, MESSAGE_SIZE = 512, DETECT_LINE = 400 };

// The key is the address in source, not the text behind it: equal strings at two addresses get two
// copies, and a known address returns its first copy without the text being read again. Only text
// that stays unchanged at its address, such as a literal, belongs here.
struct intern_node {
  const char *source;
  char *copy;
  intern_node *next;
};
// Three pointers make 12 bytes only where a pointer takes 4, so a 64-bit build stops here. The
// argument words rely on the same width.
static_assert(sizeof(intern_node) == 12, "intern nodes are 12 bytes");

// A ring of two parallel arrays: slot i holds a copied argument and the stamp of the record it
// belongs to. Slots are filled in order, so once the ring has wrapped, next is also the
// longest-held slot.
struct copy_ring {
  uint32_t capacity = 0;
  uint32_t next = 0;
  uint32_t *owner = nullptr;  // stamp of the record owning the copy; 0 = free
  void **copy = nullptr;
};

std::mutex g_local;
intern_node *g_intern[INTERN_BUCKETS];
copy_ring g_copies;

thread_local rsf_identity t_identity;

inline uint32_t word_of(const void *p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }
inline void *ptr_of(uint32_t w) { return reinterpret_cast<void *>(static_cast<uintptr_t>(w)); }

// Wraps without a division: with size 100, slot 98 goes to 99 and slot 99 to 0.
inline int32_t advance(int32_t i, int32_t size) { return i == size - 1 ? 0 : i + 1; }

// Stamp of the oldest record still in the ring: stamps within one ring are consecutive.
uint32_t oldest_live_stamp(const rsf_cb *cb) {
  const rsf_ring *ring = cb->ring;
  // With no ring no record is live, and a bound above the newest stamp makes every stamped copy
  // reusable.
  if (!ring || cb->size <= 0) return cb->stamp + 1;
  int32_t held = ring->next - ring->oldest;
  // The difference is negative once next has wrapped. With size 100, next 5 and oldest 20 it is
  // -15, so 85 records are held; at stamp 500 the oldest is 416.
  if (held < 0) held += cb->size;
  return cb->stamp - static_cast<uint32_t>(held) + 1;
}

}  // namespace

void rsf_set_identity(const rsf_identity &identity) { t_identity = identity; }

// ---------------------------------------------------------------------------------------
// Set-up.

static int level_word(const char **cursor) {
  static const struct {
    const char *word;
    int level;
  } words[] = {{"lite", 1}, {"LITE", 1}, {"med", 2}, {"MED", 2}, {"heavy", 3}, {"HEAVY", 3}};
  for (const auto &w : words)
    if (rsf_match_word(cursor, w.word)) return w.level;
  return -1;
}

static int at_clause_end(const char *cursor) { return *cursor == '\0' || *cursor == ':'; }

// Clauses are separated by ':'. "rastro size 5000 : med -c RSF_SCH -f RSF_CALL" asks for a ring of
// 5000, within the limits, and sets level 2 for component 13 with feature 3. An early return
// leaves cb->on as it was, but sizes and levels from clauses already read stay stored.
void rsf_apply_setting(rsf_cb *cb, const char *value) {
  if (!value) return;
  const char *cur = value;
  while (*cur == ' ' || *cur == '\t') ++cur;
  if (!rsf_match_word(&cur, "rastro")) return;
  for (;;) {
    if (*cur == '\0') break;
    if (rsf_match_word(&cur, "size") || rsf_match_word(&cur, "SIZE")) {
      // strtol gives 0 when no digits follow, and the limits below then bring that into range.
      long n = strtol(cur, nullptr, 10);
      if (n < RSF_MIN_RING) n = RSF_MIN_RING;
      if (n > RSF_MAX_RING) n = RSF_MAX_RING;
      // Only the wish is stored. The ring is rebuilt by the next rsf_trace_record, which compares
      // the two sizes under the ring lock.
      cb->requested_size = static_cast<int32_t>(n);
      while (!at_clause_end(cur)) ++cur;
    } else {
      int level = level_word(&cur);
      if (level < 0) return;  // any other word: tracing stays off
      int comps[RSF_COMPONENTS], feats[RSF_FEATURES];
      int ncomp = 0, nfeat = 0, list = 0;  // 1 components, 2 features
      while (!at_clause_end(cur)) {
        if (rsf_match_word(&cur, "-c")) {
          list = 1;
        } else if (rsf_match_word(&cur, "-f")) {
          list = 2;
        } else if (list == 1) {
          int v = rsf_lookup_name(&cur, rsf_components, rsf_component_count);
          if (v < 0) return;
          // The bound keeps a list with repeated names from running past the array; further names
          // are still parsed but not stored.
          if (ncomp < RSF_COMPONENTS) comps[ncomp++] = v;
        } else if (list == 2) {
          int v = rsf_lookup_name(&cur, rsf_features, rsf_feature_count);
          if (v < 0) return;
          if (nfeat < RSF_FEATURES) feats[nfeat++] = v;
        } else {
          return;  // a name before any -c or -f
        }
      }
      // An empty list stands for all: "heavy" alone sets each component and feature to 3. Clauses
      // apply in turn, so a later one overrides an earlier one where they meet.
      rsf_set_levels(cb, level, comps, ncomp, feats, nfeat);
    }
    if (*cur == ':') {
      ++cur;
      while (*cur == ' ' || *cur == '\t') ++cur;
    }
  }
  // Reached only when the whole text has parsed, so a setting with an unknown word does not switch
  // tracing on.
  cb->on = 1;
}

int rsf_init(void) {
  shmcb *scb = shm_process_cb();
  if (!scb) return -1;
  pool_t *pool = mt_shm_create_pool("RSF_mem", SEG_CLASS_VIRTUAL, 1);
  if (!pool) return -1;
  rsf_cb *cb = static_cast<rsf_cb *>(mt_shm_malloc(pool, RSF_CB_SIZE, MEMID_TRACE));
  if (!cb) return -1;
  memset(cb, 0, sizeof *cb);  // also the trigger words, which must start at 0
  cb->pool = pool;
  cb->size = RSF_DEFAULT_RING;
  cb->requested_size = RSF_DEFAULT_RING;
  // rsf_ring_alloc finds the block through rsf_block(), so it must be published first. The on flag
  // is still 0 from the memset, so trace points met during the rest of the set-up return at once.
  scb->trace_block = cb;
  rsf_reset();
  // A failure here is not fatal: rsf_trace_record tries again whenever it finds no ring.
  rsf_ring_alloc();
  rsf_apply_setting(cb, getenv("RASTRO"));
  return 0;
}

// ---------------------------------------------------------------------------------------
// The ring.

int rsf_ring_alloc(void) {
  // Takes no lock itself; rsf_trace_record calls it with the ring lock held. A result of -1 can
  // still leave a usable older ring, so the caller must look at cb->ring rather than at the
  // result.
  rsf_cb *cb = rsf_block();
  if (!cb) return -1;
  int32_t n = cb->requested_size;
  if (n < RSF_MIN_RING || n > RSF_MAX_RING) {
    // Refused: the ring in use (if any) stays, and so does its size.
    cb->requested_size = cb->ring ? cb->size : RSF_DEFAULT_RING;
    n = cb->requested_size;
    if (cb->ring) return -1;
  }
  // Both blocks are obtained before the old ring is touched, so running out of memory loses no
  // records. The records come zeroed, which leaves each file word null and so marks each slot as
  // incomplete.
  rsf_ring *ring = static_cast<rsf_ring *>(mt_shm_malloc(cb->pool, RSF_RING_SIZE, MEMID_TRACE));
  rsf_rec *recs = ring ? static_cast<rsf_rec *>(
                             mt_shm_calloc(cb->pool, static_cast<uint32_t>(n), RSF_REC_SIZE, MEMID_TRACE))
                       : nullptr;
  if (!recs) {
    if (ring) mt_shm_free(cb->pool, ring);
    if (cb->ring) cb->requested_size = cb->size;  // no memory: keep the old ring
    shm_log_text("rsf: no memory for a trace ring of the requested size; the ring in use stays");
    return -1;
  }
  // Equal indexes mean empty. Old records are not carried over, but the stamp counter lives in the
  // block and goes on, so copies owned by the old records now count as reusable.
  ring->next = ring->oldest = 0;
  ring->valid_since = 0;
  ring->records = recs;
  rsf_ring *old = cb->ring;
  cb->size = n;
  cb->ring = ring;
  if (old) {
    mt_shm_free(cb->pool, old->records);
    mt_shm_free(cb->pool, old);
  }
  return 0;
}

void rsf_ring_free(void) {
  rsf_cb *cb = rsf_block();
  if (!cb || !cb->ring) return;
  rsf_ring *ring = cb->ring;
  // The pointer is cleared before the memory goes. While tracing is on, the next record builds a
  // new ring.
  cb->ring = nullptr;
  mt_shm_free(cb->pool, ring->records);
  mt_shm_free(cb->pool, ring);
}

// ---------------------------------------------------------------------------------------
// Interning and argument copies (caller holds g_local).

static const char *intern_locked(rsf_cb *cb, const char *s) {
  uint32_t a = word_of(s);
  // The square may wrap, which is well defined for unsigned values. Address 0x1010 squares to
  // 0x1020100; shifted and masked, that gives bucket 0x201, or 513.
  uint32_t bucket = ((a * a) >> 8) & (INTERN_BUCKETS - 1);
  for (intern_node *n = g_intern[bucket]; n; n = n->next)
    if (n->source == s) return n->copy;
  size_t len = strlen(s) + 1;
  intern_node *node = static_cast<intern_node *>(mt_shm_malloc(cb->pool, sizeof(intern_node), MEMID_TRACE));
  char *copy = node ? static_cast<char *>(mt_shm_malloc(cb->pool, static_cast<uint32_t>(len), MEMID_TRACE)) : nullptr;
  // A null copy covers both failures, as the second allocation is tried only if the first
  // succeeded.
  if (!copy) {
    if (node) mt_shm_free(cb->pool, node);
    return nullptr;
  }
  memcpy(copy, s, len);
  node->source = s;
  node->copy = copy;
  node->next = g_intern[bucket];
  g_intern[bucket] = node;
  return copy;
}

extern "C" const char *rsf_intern(const char *s) {
  rsf_cb *cb = rsf_block();
  if (!cb || !s) return nullptr;
  // g_local is not recursive, so code that already holds it must call intern_locked instead.
  std::lock_guard<std::mutex> hold(g_local);
  return intern_locked(cb, s);
}

static void grow_locked(rsf_cb *cb) {
  copy_ring &r = g_copies;
  // The first allocation matches the trace ring's size; each later one doubles.
  uint32_t cap = r.capacity ? r.capacity * 2 : static_cast<uint32_t>(cb->size > 0 ? cb->size : RSF_DEFAULT_RING);
  uint32_t *owner = static_cast<uint32_t *>(mt_shm_calloc(cb->pool, cap, 4, MEMID_TRACE));
  void **copy = owner ? static_cast<void **>(mt_shm_calloc(cb->pool, cap, 4, MEMID_TRACE)) : nullptr;
  // On failure the old arrays stay in use, and callers find out by testing the next slot again.
  if (!copy) {
    if (owner) mt_shm_free(cb->pool, owner);
    return;
  }
  uint32_t k = 0;
  // Unrolls the ring with the longest-held slot first. With capacity 4 and next 2, old slots 2, 3,
  // 0, 1 land in 0 to 3, and next becomes 4, the first free slot of the 8.
  for (uint32_t i = r.next; i < r.capacity; ++i, ++k) owner[k] = r.owner[i], copy[k] = r.copy[i];
  for (uint32_t i = 0; i < r.next; ++i, ++k) owner[k] = r.owner[i], copy[k] = r.copy[i];
  if (r.owner) mt_shm_free(cb->pool, r.owner);
  if (r.copy) mt_shm_free(cb->pool, r.copy);
  r.owner = owner;
  r.copy = copy;
  r.capacity = cap;
  r.next = k % cap;
}

void rsf_copy_ring_grow(void) {
  rsf_cb *cb = rsf_block();
  if (!cb) return;
  std::lock_guard<std::mutex> hold(g_local);
  grow_locked(cb);
}

static void *copy_locked(rsf_cb *cb, uint32_t stamp, const void *src, uint32_t len) {
  copy_ring &r = g_copies;
  // A slot may be reused once its owner has left the ring: its stamp is below the oldest
  // record's (an owner equal to the oldest is still readable).
  auto reusable = [&](uint32_t i) { return r.owner[i] == 0 || r.owner[i] < oldest_live_stamp(cb); };
  // Growing is tried only when the next slot still belongs to a live record. If that fails too,
  // the null result ends up as a zero argument word in the record.
  if (!r.capacity || !reusable(r.next)) {
    grow_locked(cb);
    if (!r.capacity || !reusable(r.next)) return nullptr;
  }
  uint32_t i = r.next;
  if (r.copy[i]) {
    mt_shm_free(cb->pool, r.copy[i]);
    // Readers show the arguments of records up to the freed copy's owner as lost.
    rsf_ring *ring = cb->ring;
    // The mark only moves forward: freeing a copy owned by stamp 40 raises it to 41, and a later
    // mark stays.
    if (ring && ring->valid_since <= r.owner[i]) ring->valid_since = r.owner[i] + 1;
    r.copy[i] = nullptr;
    r.owner[i] = 0;
  }
  // An empty argument still gets one byte, so that null means failure only. On failure next does
  // not move, and the slot, already emptied, is used by the next copy.
  void *copy = mt_shm_malloc(cb->pool, len ? len : 1, MEMID_TRACE);
  if (!copy) return nullptr;
  memcpy(copy, src, len);
  r.owner[i] = stamp;
  r.copy[i] = copy;
  r.next = (i + 1) % r.capacity;
  return copy;
}

void *rsf_copy_arg(uint32_t stamp, const void *src, uint32_t len) {
  rsf_cb *cb = rsf_block();
  if (!cb || !src) return nullptr;
  std::lock_guard<std::mutex> hold(g_local);
  return copy_locked(cb, stamp, src, len);
}

void rsf_reset(void) {
  std::lock_guard<std::mutex> hold(g_local);
  // Forgets the entries without freeing them, since they belong to a pool. rsf_init calls this
  // after creating a new one, where old addresses must not be found again.
  memset(g_intern, 0, sizeof g_intern);
  g_copies = copy_ring();
}

// ---------------------------------------------------------------------------------------
// Records.

static bool is_conversion_letter(char c) { return c != '\0' && strchr("%cdioxXlprsefgEG", c) != nullptr; }

void rsf_followed_words(const char *format, char *follows) {
  // Marks which argument words point to data to be copied. For "%d %s %r", word 0 is plain, word 1
  // gets 's' and word 2 gets 'r', with its length in word 3.
  memset(follows, 0, RSF_ARGS);
  int w = 0;
  for (const char *p = format; p && *p && w < RSF_ARGS; ++p) {
    if (*p != '%') continue;
    const char *q = p + 1;
    while (*q && !is_conversion_letter(*q)) ++q;
    if (!*q) break;
    bool flags = q != p + 1;
    char c = *q;
    p = q;
    if (c == 'l') {
      // The letter after 'l' belongs to the same conversion: "%ld" takes one word, not two.
      if (p[1]) ++p;
      ++w;
    } else if (c == 'r') {
      if (flags) continue;
      // The mark is set only if the length word also fits, so the writer can read args[w + 1]
      // without a range check.
      if (w + 1 < RSF_ARGS) follows[w] = 'r';
      w += 2;
    } else if (c == 's') {
      follows[w] = 's';
      ++w;
    } else if (strchr("efgEG", c)) {
      // A double is passed as two 32-bit words.
      w += 2;
    } else if (c == '%' || ((c == 'c' || c == 'p') && flags)) {
      // no word
    } else {
      ++w;
    }
  }
}

extern "C" rsf_rec *rsf_trace_record(const char *format, uint32_t a1, uint32_t a2, uint32_t a3,
                                     uint32_t a4, uint32_t a5, uint32_t a6, uint32_t a7,
                                     uint32_t a8, uint32_t a9) {
  rsf_cb *cb = rsf_block();
  if (!cb) return nullptr;
  const rsf_identity &id = t_identity;
  int32_t session = id.set ? id.session : 0;
  // With the filter on, records without a session are dropped too. This comes before the claim, so
  // a filtered call uses up neither a slot nor a stamp.
  if (cb->session_filter && (session == 0 || session != cb->session_id)) return nullptr;

  mt_lock_acquire(&cb->ring_lock);
  if (cb->requested_size != cb->size || !cb->ring) rsf_ring_alloc();
  rsf_ring *ring = cb->ring;
  if (!ring) {
    mt_lock_release(&cb->ring_lock);
    return nullptr;
  }
  int32_t size = cb->size;
  int32_t slot = ring->next;
  if (slot < 0 || slot >= size) slot = 0;  // another process wrote a bad index
  int32_t n = advance(slot, size);
  // One slot always stays unused, so that equal indexes can only mean empty: a ring of 100 holds
  // 99 records. Claiming slot 99 makes next 0, and if oldest is 0 it moves to 1.
  if (ring->oldest == n) ring->oldest = advance(n, size);
  uint32_t stamp = ++cb->stamp;
  rsf_rec *rec = &ring->records[slot];
  // Clearing file before next moves on keeps readers from taking the slot's former record for a
  // finished one.
  rec->file = nullptr;
  rec->stamp = stamp;
  ring->next = n;
  mt_lock_release(&cb->ring_lock);

  rec->time = id.set && id.time ? id.time : static_cast<uint32_t>(::time(nullptr));
  rec->pid = id.set && id.pid ? id.pid : GetCurrentThreadId();
  rec->csvr = 0;
  rec->thrd = id.set ? id.thrd : 0;
  rec->session = session;
  rec->trans = session ? id.trans : 0;
  rec->rstcb = session ? id.rstcb : 0;
  uint32_t args[RSF_ARGS] = {a1, a2, a3, a4, a5, a6, a7, a8, a9};
  {
    // Taken after the ring lock is released, so the two are not nested here. The pool calls made
    // below are trace points themselves; the guard set in rsf_trace_point stops them from coming
    // back and locking g_local again.
    std::lock_guard<std::mutex> hold(g_local);
    rec->format = format ? intern_locked(cb, format) : nullptr;
    // String and buffer arguments are copied, so that the record outlives the caller's data.
    char follows[RSF_ARGS];
    rsf_followed_words(format, follows);
    for (int w = 0; w < RSF_ARGS; ++w) {
      if (follows[w] == 'r') {
        args[w] = word_of(copy_locked(cb, stamp, ptr_of(args[w]), args[w + 1]));
      } else if (follows[w] == 's' && args[w]) {
        const char *s = static_cast<const char *>(ptr_of(args[w]));
        args[w] = word_of(copy_locked(cb, stamp, s, static_cast<uint32_t>(strlen(s) + 1)));
      }
    }
  }
  memcpy(rec->args, args, sizeof args);
  // Still incomplete: the caller fills component, feature and line, then stores file.
  return rec;
}

// ---------------------------------------------------------------------------------------
// Messages, failed checks and triggers.

char *rsf_message(const char *format, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4,
                  uint32_t a5, uint32_t a6, uint32_t a7, uint32_t a8, uint32_t a9) {
  rsf_cb *cb = rsf_block();
  if (!cb) return nullptr;
  // The block passes to the caller, and rsf_detect returns it to the pool. Longer text is cut to
  // 511 characters and a terminator.
  char *block = static_cast<char *>(mt_shm_malloc(cb->pool, MESSAGE_SIZE, MEMID_TRACE));
  if (!block) return nullptr;
  snprintf(block, MESSAGE_SIZE, format, a1, a2, a3, a4, a5, a6, a7, a8, a9);
  return block;
}

// Set by a debugger attached to a waiting server: 0 continue, positive abort.
static volatile int rsf_detect_resolution = -1;

static void rsf_abort_server(const char *line) {
  shm_abort(line);
  abort();  // shm_abort returns only when an abort is already under way
}

int rsf_detect(const char *text, const char *file, int line, char *message) {
  // AFDEBUG picks the outcome: ignore returns without a log line, unset or fail aborts, debug
  // waits for a debugger, and another value logs and goes on.
  const char *mode = getenv("AFDEBUG");
  if (mode && (strcmp(mode, "IGNORE") == 0 || strcmp(mode, "ignore") == 0)) return 0;
  char out[DETECT_LINE];
  snprintf(out, sizeof out, "Error detected at %s:%d => %s - %s", file ? file : "", line, text ? text : "",
           message ? message : "NO MESSAGE\n");
  rsf_cb *cb = rsf_block();
  // Freed only after its text is in out. It goes back to the trace pool, so message must come from
  // rsf_message.
  if (message && cb) mt_shm_free(cb->pool, message);
  shm_log_text(out);
  if (!mode || strcmp(mode, "FAIL") == 0 || strcmp(mode, "fail") == 0) rsf_abort_server(out);
  if (strcmp(mode, "DEBUG") == 0 || strcmp(mode, "debug") == 0) {
    char wait_line[64];
    snprintf(wait_line, sizeof wait_line, "Waiting for debug of pid %lu", GetCurrentThreadId());
    shm_log_text(wait_line);
    shm_log_text("Change 'rsf_detect()::resolution' 0 = continue or 1 = abort");
    // Reset on each wait, or the answer to an earlier failure would end this one at once.
    rsf_detect_resolution = -1;
    while (rsf_detect_resolution < 0) Sleep(1000);
    if (rsf_detect_resolution > 0) rsf_abort_server(out);
  }
  return 0;
}

int rsf_trigger(int i) {
  rsf_cb *cb = rsf_block();
  if (!cb || i < 0 || i >= RSF_TRIGGERS) return 0;
  // Bit 2 marks a trigger that has fired, so each fires once until that bit is cleared.
  if (cb->trigger_flags[i] & 2) return 0;
  if (cb->countdown) {
    mt_lock_acquire(&cb->trigger_lock);
    // The countdown is shared by all triggers. From 3, two calls return 0 and the third reaches 0
    // and fires. It is read again under the lock because another caller may have used it up
    // meanwhile; it then restarts at 100 and this call does not fire.
    int32_t v = cb->countdown ? cb->countdown - 1 : 100;
    cb->countdown = v;
    mt_lock_release(&cb->trigger_lock);
    if (v > 0) return 0;
  }
  cb->trigger_flags[i] |= 2;
  return 1;
}
