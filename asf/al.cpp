// al: the association layer (see asfal.h).
#include "asf/asfal.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <map>
#include <mutex>

#include "asf/asfcm.h"
#include "asf/asfdbg.h"
#include "asf/asffree.h"
#include "asf/asfnet.h"
#include "asf/asfns.h"
#include "asf/asfos.h"
#include "asf/asfpack.h"
#include "asf/asfpf.h"
#include "asf/driver.h"

namespace {

// Carries out association requests, keeps associations in linked lists, and hands them to a child
// process through inherited pipes named in environment variables. A request code picks a handler
// from kHandlers and then a completion from kCompletions: the handler does the work, the
// completion sets the resulting state and, for connect and accept, links the association. g_live
// records which list each association is in, so removal finds the right head, count and mutex.
// Closing unlinks an association but leaves its memory, which asf_al_drop frees afterwards. h_init
// builds the global state the lists live in and h_terminate takes it down, so other requests
// belong between them.
enum { LIST_NONE = 0, LIST_CLIENT = 1, LIST_SERVER = 2, LIST_LISTENER = 3, LIST_OWNER = 4 };

// The live associations and the list each is a member of.
std::mutex g_live_lock;
// The key is a bare address, so a lookup reads nothing behind it. g_live_lock is the inner lock:
// list_push and list_remove take it while holding a list mutex, and no code holding it takes
// another lock.
std::map<const void *, int> g_live;

int fail(asf_cb *cb, int error, int os_error) {
  asf_set_status(&cb->asfcode, error, os_error);
  return -1;
}

// An address that is not registered is ignored rather than inserted, so updating a dropped
// association cannot make it look live again.
void set_membership(const asf_assoc *a, int list) {
  std::lock_guard<std::mutex> hold(g_live_lock);
  auto it = g_live.find(a);
  if (it != g_live.end()) it->second = list;
}

// LIST_NONE stands both for a registered association in no list and for an address that is not
// registered; use asf_al_live to tell them apart.
int membership(const asf_assoc *a) {
  std::lock_guard<std::mutex> hold(g_live_lock);
  auto it = g_live.find(a);
  return it == g_live.end() ? LIST_NONE : it->second;
}

// Head and count are pointers to the real fields, so one push and one remove serve the three
// global lists and a server association's own client list.
struct list_ref {
  asf_assoc **head;
  int32_t *count;
  asf_mutex_t *mutex;
};

// Any kind other than client or server yields the listener list. LIST_OWNER must therefore not be
// passed here; list_remove handles it before calling.
list_ref global_list(asf_global *g, int kind) {
  switch (kind) {
    case LIST_CLIENT:
      return {&g->clients, &g->client_count, g->mutex};
    case LIST_SERVER:
      return {&g->servers, &g->server_count, g->mutex};
    default:
      return {&g->listeners, &g->listener_count, g->mutex};
  }
}

// Puts a at the head of a list: 0, or -1 (the mutex failed or the head is no association).
int list_push(asf_assoc *a, list_ref l, int kind) {
  if (asf_mutex_lock(l.mutex) != 0) return -1;
  asf_assoc *head = *l.head;
  // The old head is checked before its prev is written, so a stale pointer in the list is refused
  // instead of written through.
  if (head && !asf_al_live(head)) {
    asf_mutex_unlock(l.mutex);
    return -1;
  }
  if (head) head->body->prev = a;
  a->body->prev = nullptr;
  a->body->next = head;
  *l.head = a;
  ++*l.count;
  set_membership(a, kind);
  return asf_mutex_unlock(l.mutex) == 0 ? 0 : -1;
}

// Takes a out of its list. An association that is in no list leaves every list alone.
int list_remove(asf_assoc *a) {
  asf_global *g = asf_global_get();
  int kind = membership(a);
  // Makes removal repeatable: asf_al_close unlinks, and a later asf_al_drop or second close finds
  // nothing to do and succeeds.
  if (kind == LIST_NONE) return 0;
  list_ref l;
  // A client linked under a server association is guarded by that owner's mutex, not the global
  // one, so the owner must still be live before its fields are used.
  if (kind == LIST_OWNER) {
    asf_assoc *owner = a->body->owner;
    if (!asf_al_live(owner)) return -1;
    l = {&owner->body->clients, &owner->body->client_count, owner->mutex};
  } else {
    if (!g) return -1;
    l = global_list(g, kind);
  }
  if (asf_mutex_lock(l.mutex) != 0) return -1;
  asf_assoc_body *b = a->body;
  // With A, B, C in the list, removing B sets A's next to C and C's prev to A. Removing A, which
  // has no prev, moves the head to B instead.
  if (b->prev) b->prev->body->next = b->next;
  else *l.head = b->next;
  if (b->next) b->next->body->prev = b->prev;
  b->prev = b->next = nullptr;
  --*l.count;
  set_membership(a, LIST_NONE);
  // Released before the loop below, because list_push locks the global mutex itself, which may be
  // this same one.
  asf_mutex_unlock(l.mutex);
  // The clients linked under a server-side association go to the global client list.
  if (b->type == ASF_ASSOC_SERVER && g) {
    // Each client's next is read before list_push overwrites it. Owner and membership change too,
    // so a later removal uses the global list and its mutex. Pushing at the head reverses the
    // order: X, Y under the server arrive as Y, X.
    while (asf_assoc *c = b->clients) {
      b->clients = c->body->next;
      if (b->clients) b->clients->body->prev = nullptr;
      b->client_count--;
      c->body->owner = nullptr;
      set_membership(c, LIST_NONE);
      list_push(c, global_list(g, LIST_CLIENT), LIST_CLIENT);
    }
  }
  return 0;
}

// Flag 1 marks the block synchronous, and asf_req_init zeroes the close arguments, so nothing from
// a caller's own request leaks into this close.
void fresh_close(asf_cb *cb, asf_req *req, asf_assoc *a) {
  memset(cb, 0, sizeof *cb);
  cb->flags = 1;
  cb->timeout = -1;
  cb->ascid = a;
  asf_req_init(ASF_CLOSE, req);
}

// Closes every association of a list with fresh blocks; the first failure is kept.
int close_list(asf_cb *cb, asf_global *g, int kind) {
  int r = 0;
  list_ref l = global_list(g, kind);
  // The head is read again on every pass because closing takes the current head out of the list. A
  // head that is not live ends the walk, since its next pointer cannot be followed.
  while (asf_assoc *a = *l.head) {
    if (!asf_al_live(a)) {
      *l.head = nullptr;
      return fail(cb, -25546, 0);
    }
    asf_cb c;
    asf_req q;
    fresh_close(&c, &q, a);
    if (asf_al_close(&c, a, &q) != 0 && r == 0) r = fail(cb, c.asfcode, c.oserr);
    if (*l.head == a) list_remove(a);  // never loop on a member that would not leave
    asf_al_drop(a);
  }
  return r;
}

// ---- hand-off -------------------------------------------------------------------------------
const char *const kHandoffName[4] = {"ASF_G", "ASF_C", "ASF_S", "ASF_L"};

// The byte layout is a contract between parent and child: seven 4-byte words, 28 bytes. The parent
// stores 28 in length, and inherit_global compares both that field and the number of bytes read
// with the struct's size.
struct global_record {
  int32_t length;
  int32_t option_word;
  int32_t option_word_copy;
  int32_t shutting_down;
  int32_t words_a[2];
  int32_t handoff_word;
};
static_assert(sizeof(global_record) == 28, "the global hand-off record is 28 bytes");

// Sits at the very start of the packed area, with the connection manager's data behind it. The
// fields add up to 4 + 4 + 8 + 8 + 4 = 28 bytes without padding; any change must be made for
// writer and reader alike.
struct assoc_head {
  int32_t length;
  int32_t state;
  char text1[8];
  char text2[8];
  unsigned char status0;
  unsigned char status1;
  // A listener's identity-check kind (0 or 1), so that a listener handed on goes on checking
  // the peers it accepts; 0 from a parent that leaves the byte unset.
  unsigned char check_kind;
  unsigned char unused;
};
static_assert(sizeof(assoc_head) == 28, "the association hand-off head is 28 bytes");

// Writes bytes into a new pipe whose read end the child inherits: its handle, or NULL.
HANDLE pipe_with(const void *bytes, int length) {
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  HANDLE rd = nullptr, wr = nullptr;
  if (!CreatePipe(&rd, &wr, &sa, 4096)) return nullptr;
  // Both ends are created inheritable, so the write end is taken out again. A child holding a copy
  // of it would keep the pipe open and never see the end of the data.
  SetHandleInformation(wr, HANDLE_FLAG_INHERIT, 0);
  DWORD done = 0;
  BOOL ok = WriteFile(wr, bytes, length, &done, nullptr) && done == static_cast<DWORD>(length);
  // Closing the only write end is what lets read_pipe stop after the last byte instead of waiting
  // for more.
  CloseHandle(wr);
  if (!ok) {
    CloseHandle(rd);
    return nullptr;
  }
  return rd;
}

// Splits the formatted text in place: "ASF_C=412" becomes the name "ASF_C" and the value "412".
// The longest text is 5 + 1 + 20 characters plus the terminator, 27 bytes, so 40 are enough.
int publish_handle(int kind, HANDLE h) {
  char text[40];
  if (asf_al_handoff_text(kind, reinterpret_cast<intptr_t>(h), text, sizeof text) < 0) return -1;
  char *eq = strchr(text, '=');
  *eq = '\0';
  return SetEnvironmentVariableA(text, eq + 1) ? 0 : -1;
}

// The handle an ASF_* variable names: 1 with *h set; 0 when the variable is unset or empty
// (nothing was handed on); -1 when it holds anything but a handle number, which no parent
// writes.
int handle_of(int kind, HANDLE *h) {
  char value[32];
  DWORD n = GetEnvironmentVariableA(kHandoffName[kind], value, sizeof value);
  if (n == 0) return 0;
  // When the value does not fit, Windows returns the size it needs instead of the length, so a
  // count at or above the buffer size means nothing usable was stored.
  if (n >= sizeof value) return -1;
  // Only digits pass, because strtoll on its own would also accept blanks, a sign or trailing
  // text.
  for (DWORD i = 0; i < n; i++)
    if (value[i] < '0' || value[i] > '9') return -1;
  *h = reinterpret_cast<HANDLE>(static_cast<intptr_t>(strtoll(value, nullptr, 10)));
  return 1;
}

// Reads at most size bytes from the pipe and closes it: the count, -1 on failure.
int read_pipe(HANDLE h, void *bytes, int size) {
  int got = 0;
  char *p = static_cast<char *>(bytes);
  while (got < size) {
    DWORD n = 0;
    // A pipe may deliver its data in pieces, hence the loop. A failed read ends it just as the end
    // of the data does, so callers must judge the returned count against the length they expect.
    if (!ReadFile(h, p + got, size - got, &n, nullptr) || n == 0) break;
    got += static_cast<int>(n);
  }
  CloseHandle(h);
  return got;
}

// Packs the association record of a: into area (ASF_MAXMSG bytes), its length in *length.
int pack_assoc(asf_cb *cb, asf_assoc *a, char *area, int *length) {
  asf_packbuf *pack = asf_pack_new(0, 0, area, ASF_MAXMSG);
  if (!pack) return fail(cb, -406, 12);
  int32_t offset;
  // The head is reserved first so that it lands at offset 0, but is filled only after asf_cm_pack
  // has run, because its length field is the final size of the whole record.
  assoc_head *head = reinterpret_cast<assoc_head *>(asf_pack_reserve(pack, sizeof(assoc_head), &offset));
  // The connection manager works on a copy whose ascid is the association being packed. The
  // caller's ascid stays as it was, and on failure only the two error codes come back.
  asf_cb w = *cb;
  w.ascid = a;
  int r = head ? asf_cm_pack(&w, pack) : fail(&w, -406, 12);
  if (r == 0) {
    head = reinterpret_cast<assoc_head *>(area);
    head->length = pack->used;
    head->state = a->body->state;
    memcpy(head->text1, a->body->text1, 8);
    memcpy(head->text2, a->body->text2, 8);
    head->status0 = a->status ? a->status->status[0] : 0;
    head->status1 = a->status ? a->status->status[1] : 0;
    head->check_kind =
        a->body->type == ASF_ASSOC_LISTENER ? static_cast<unsigned char>(a->body->check_kind) : 0;
    *length = pack->used;
  } else {
    cb->asfcode = w.asfcode;
    cb->oserr = w.oserr;
  }
  asf_pack_free(pack);
  return r;
}

// Checks that a can be handed on alone, packs its record and writes it into a new pipe: the
// pipe's read handle, or NULL with the error in cb.
HANDLE pipe_assoc(asf_cb *cb, asf_assoc *a) {
  if (!asf_al_live(a)) {
    fail(cb, -25546, 0);
    return nullptr;
  }
  // A record carries one association, so one with a successor is refused. For the list head that
  // handoff_list passes, this means a list of two or more members fails with -25548.
  if (a->body->next) {
    fail(cb, -25548, 0);
    return nullptr;
  }
  char *area = static_cast<char *>(asf_alloc(nullptr, ASF_MAXMSG));
  if (!area) {
    fail(cb, -406, 12);
    return nullptr;
  }
  int length = 0;
  HANDLE h = nullptr;
  if (pack_assoc(cb, a, area, &length) == 0 && !(h = pipe_with(area, length)))
    fail(cb, -25597, errno);
  asf_free(nullptr, area);
  return h;
}

// An empty list succeeds and publishes nothing. The local association is closed only after its
// handle is published, so a failed hand-off leaves it linked for close_list. On success the pipe
// handle stays open for the child to inherit.
int handoff_list(asf_cb *cb, asf_global *g, int kind) {
  list_ref l = global_list(g, kind);
  asf_assoc *a = *l.head;
  if (!a) return 0;
  HANDLE h = pipe_assoc(cb, a);
  if (!h) return -1;
  if (publish_handle(kind, h) != 0) {
    CloseHandle(h);
    return fail(cb, -25597, 0);
  }
  asf_cb c;
  asf_req q;
  fresh_close(&c, &q, a);
  asf_al_close(&c, a, &q);
  asf_al_drop(a);
  return 0;
}

int inherit_global(asf_cb *cb, asf_global *g) {
  HANDLE h = nullptr;
  int named = handle_of(0, &h);
  if (named <= 0) return named == 0 ? 0 : fail(cb, -25597, 0);
  global_record rec = {};
  int got = read_pipe(h, &rec, sizeof rec);
  // A short or damaged record is refused before anything of it is used.
  if (got != static_cast<int>(sizeof rec) || rec.length != static_cast<int32_t>(sizeof rec))
    return fail(cb, -25597, 0);
  // These values replace the ones h_init has just stored from its arguments. The parent's
  // shutting_down is taken over as well, and h_init clears it once all lists are restored.
  g->option_word = rec.option_word;
  g->option_word_copy = rec.option_word_copy;
  g->shutting_down = rec.shutting_down;
  g->init_words_a[0] = rec.words_a[0];
  g->init_words_a[1] = rec.words_a[1];
  return 0;
}

int inherit_list(asf_cb *cb, asf_global *g, int kind, asf_status_area *status, asf_assoc **out) {
  // Without a status area this kind is not taken over, and its variable is not even read.
  if (!status) return 0;
  HANDLE h = nullptr;
  int named = handle_of(kind, &h);
  if (named <= 0) return named == 0 ? 0 : fail(cb, -25597, 0);
  int type = kind == LIST_CLIENT ? ASF_ASSOC_CLIENT
             : kind == LIST_SERVER ? ASF_ASSOC_SERVER
                                   : ASF_ASSOC_LISTENER;
  char *area = static_cast<char *>(asf_alloc(nullptr, ASF_MAXMSG));
  if (!area) {
    CloseHandle(h);
    return fail(cb, -406, 12);
  }
  int got = read_pipe(h, area, ASF_MAXMSG);
  assoc_head *head = reinterpret_cast<assoc_head *>(area);
  // The size test comes first because the other tests read the head. The length must equal the
  // bytes received, so a cut record is refused, and the state must be in the known range before it
  // is stored.
  if (got < static_cast<int>(sizeof(assoc_head)) || head->length != got ||
      head->state < ASF_ST_IDLE || head->state > ASF_ST_FAILED || head->check_kind > 1) {
    asf_free(nullptr, area);
    return fail(cb, -25597, 0);
  }
  asf_assoc *a = asf_al_make(cb, type, status);
  if (!a) {
    asf_free(nullptr, area);
    return fail(cb, -25597, 0);
  }
  a->body->state = head->state;
  memcpy(a->body->text1, head->text1, 8);
  memcpy(a->body->text2, head->text2, 8);
  status->status[0] = head->status0;
  status->status[1] = head->status1;
  if (type == ASF_ASSOC_LISTENER) a->body->check_kind = head->check_kind;
  // Mirrors pack_assoc: reserving the head again steps over its 28 bytes, so asf_cm_unpack starts
  // at the connection manager's data.
  asf_packbuf *pack = asf_pack_new(0, 0, area, got);
  int32_t offset;
  int r = pack && asf_pack_reserve(pack, sizeof(assoc_head), &offset) ? 0 : fail(cb, -25597, 0);
  if (r == 0) {
    asf_cb w = *cb;
    w.ascid = a;
    r = asf_cm_unpack(&w, pack);
    if (r != 0) fail(cb, w.asfcode, w.oserr);
  }
  asf_pack_free(pack);
  asf_free(nullptr, area);
  // Linked only after the unpack has succeeded, so the list never shows a half-restored
  // association.
  if (r == 0) r = list_push(a, global_list(g, kind), kind) == 0 ? 0 : fail(cb, -25546, 0);
  if (r != 0) {
    // Whatever the restore made of the association goes with it; the error stays the one
    // that refused the record.
    asf_cb w = *cb;
    w.ascid = a;
    asf_cm_disconnect(&w, 10, nullptr);
    asf_al_drop(a);
    return -1;
  }
  cb->ascid = a;
  *out = a;
  return 0;
}

// ---- handlers -------------------------------------------------------------------------------
int h_init(asf_cb *cb, asf_assoc *, asf_req *req) {
  cb->ascid = nullptr;
  const asf_init_args &w = req->init;
  asf_global *g = asf_global_get();
  // The state is built only once; a later global INIT keeps the existing one. Each failing step
  // releases what the steps before it made, and asf_global_set comes last, so a partly built state
  // is not visible through asf_global_get.
  if ((w.flags & ASF_INIT_GLOBAL) && !g) {
    g = static_cast<asf_global *>(asf_alloc(nullptr, sizeof(asf_global)));
    if (!g) return fail(cb, -406, 12);
    if (asf_mutex_create(&g->mutex, "asf_global", 0) != 0) {
      asf_free(nullptr, g);
      return fail(cb, -406, 12);
    }
    if (asf_dbg_setup(&g->debug) != 0) {
      asf_mutex_destroy(g->mutex);
      asf_free(nullptr, g);
      return fail(cb, -25568, 0);
    }
    g->init_flags = w.flags;
    g->init_words_a[0] = w.words_a[0];
    g->init_words_a[1] = w.words_a[1];
    g->init_words_b[0] = w.words_b[0];
    g->init_words_b[1] = w.words_b[1];
    memcpy(g->init_words_c, w.words_c, sizeof g->init_words_c);
    g->option_word = g->option_word_copy = w.option_word;
    g->own_ident.word2 = -1;
    if (w.protocol_count > 0 && w.protocols) {
      g->protocols = asf_alloc(nullptr, static_cast<size_t>(w.protocol_count) * sizeof(asf_protorow));
      if (!g->protocols) {
        asf_dbg_free(g->debug);
        asf_mutex_destroy(g->mutex);
        asf_free(nullptr, g);
        return fail(cb, -406, 12);
      }
      memcpy(g->protocols, w.protocols, w.protocol_count * sizeof(asf_protorow));
      g->protocol_count = w.protocol_count;
    }
    asf_global_set(g);
  }
  if (asf_cm_init(cb, w.flags) != 0) return -1;
  const asf_pfops *pf = asf_pf_get();
  if (pf && pf->init(cb) != 0) return -1;
  if (asf_net_init(cb, &w) != 0) return -1;
  if ((w.flags & ASF_INIT_GLOBAL) && (w.flags & ASF_INIT_INHERIT) && g) {
    if (inherit_global(cb, g) != 0) return -1;
    asf_inherited *out = w.inherited;
    asf_inherited none = {};
    // A caller that passes no result block gets this empty local one. Its server field is null, so
    // inherit_list skips the server.
    if (!out) out = &none;
    asf_status_area *server_status = reinterpret_cast<asf_status_area *>(out->server);
    asf_assoc *got = nullptr;
    if (inherit_list(cb, g, LIST_SERVER, server_status, &got) != 0) return -1;
    // The server field works both ways: a status area on entry, an association on return. It is
    // assigned even when nothing was inherited, so that the status pointer is not later taken for
    // an association.
    out->server = got;
    got = nullptr;
    if (inherit_list(cb, g, LIST_LISTENER, w.listener_status, &got) != 0) return -1;
    if (got) out->listener = got;
    got = nullptr;
    if (inherit_list(cb, g, LIST_CLIENT, w.client_status, &got) != 0) return -1;
    if (got) out->client = got;
    g->shutting_down = 0;
  }
  cb->ascid = nullptr;
  return 0;
}

int h_terminate(asf_cb *cb, asf_assoc *, asf_req *req) {
  cb->ascid = nullptr;
  asf_global *g = asf_global_get();
  if (!g) return fail(cb, -25557, 0);
  int r = 0;
  if (req->terminate.w1 & ASF_TERM_HANDOFF) {
    global_record rec = {28, g->option_word, g->option_word_copy, g->shutting_down,
                         {g->init_words_a[0], g->init_words_a[1]}, g->handoff_word};
    HANDLE h = pipe_with(&rec, sizeof rec);
    if (!h || publish_handle(0, h) != 0) r = fail(cb, -25597, 0);
    // A kind is handed on only if everything before it succeeded. What stays behind after a
    // failure is still in its list for the closing below.
    if (r == 0) r = handoff_list(cb, g, LIST_SERVER);
    if (r == 0) r = handoff_list(cb, g, LIST_CLIENT);
    if (r == 0) r = handoff_list(cb, g, LIST_LISTENER);
  }
  // Whatever was not handed on is closed, so nothing outlives the state.
  int c = close_list(cb, g, LIST_CLIENT);
  if (c == 0) c = close_list(cb, g, LIST_LISTENER);
  if (c == 0) c = close_list(cb, g, LIST_SERVER);
  if (r == 0) r = c;
  asf_cb t = *cb;
  // Each layer's shutdown call stands first in its condition, so it runs even after an earlier
  // failure, while its error reaches cb only if none came before. The copy t keeps the layers from
  // overwriting cb.
  if (asf_cm_term(&t) != 0 && r == 0) r = fail(cb, t.asfcode, t.oserr);
  const asf_pfops *pf = asf_pf_get();
  if (pf && pf->term(&t) != 0 && r == 0) r = fail(cb, t.asfcode, t.oserr);
  asf_net_term(&t);
  g->shutting_down = 1;
  asf_dbg_free(g->debug);
  asf_mutex_destroy(g->mutex);
  asf_free(nullptr, g->protocols);
  // The pointer is cleared before the memory is freed, so asf_global_get does not hand out a freed
  // state.
  asf_global_set(nullptr);
  asf_free(nullptr, g);
  cb->ascid = nullptr;
  return r;
}

int h_listen(asf_cb *cb, asf_assoc *a, asf_req *req) {
  asf_listen_args &w = req->listen;
  a->body->type = ASF_ASSOC_LISTENER;
  w.listener = a;
  // With the serialise bit masked out, 0 opens a listener, 1 and 2 go to the network layer without
  // linking the association, and any other value is refused with -25564.
  int mode = w.flags & ~ASF_SERIALISE;
  if (mode == 0) {
    a->body->status = w.status;
    a->status = w.status;
    if (list_push(a, global_list(asf_global_get(), LIST_LISTENER), LIST_LISTENER) != 0)
      return fail(cb, -25546, 0);
    int r = asf_cm_listen(cb, &w);
    if (r != 0) {
      // The close leaves the association unlinked and in the closed state, so FAILED is set after
      // it, and cb is put back so that the listen's own error is reported. The completion step
      // then drops the association.
      asf_cb keep = *cb;
      asf_al_close_now(a);
      *cb = keep;
      a->body->state = ASF_ST_FAILED;
    } else {
      // A listener waiting for its first connection can be closed like one that accepted.
      a->body->state = ASF_ST_PENDING;
    }
    if (w.status) w.status->status[0] = 0;
    return r;
  }
  if (mode == 1 || mode == 2) return asf_net_listen(cb, nullptr, mode);
  return fail(cb, -25564, 0);
}

// Needs no association: asf_request runs it directly in the caller's block. With w.nothing set it
// succeeds and leaves w.result untouched.
int h_resolve(asf_cb *cb, asf_assoc *, asf_req *req) {
  asf_resolve_args &w = req->resolve;
  if (w.nothing) return 0;
  asf_ns_login none = {0, nullptr, nullptr};
  asf_ns_address addr = {w.addr_kind, w.text};
  return asf_ns_resolve(cb, 0, &none, &addr, &w.result);
}

int h_connect(asf_cb *cb, asf_assoc *a, asf_req *req) {
  a->body->type = ASF_ASSOC_CLIENT;
  if (a->status) a->status->status[0] = 1;
  return asf_cm_connect(cb, &req->connect);
}

// Here l is the listener, and the accepted peer gets a server association of its own in w.assoc.
// It borrows the caller and request of the listener's incoming slot, but its own slot is marked
// free so that it can take requests.
int h_accept(asf_cb *cb, asf_assoc *l, asf_req *req) {
  asf_accept_args &w = req->accept;
  if (w.status) w.status->status[0] = 1;
  asf_assoc *n = asf_al_make(cb, ASF_ASSOC_SERVER, w.status);
  if (!n) return -1;
  asf_reqslot &in = n->body->slots[1];
  in.caller = l->body->slots[1].caller;
  in.request = l->body->slots[1].request;
  in.busy = 0;
  n->body->state = l->body->state;
  n->body->type = ASF_ASSOC_SERVER;
  if (w.flags & ASF_SERIALISE) n->flags |= ASF_SERIALISE;
  w.assoc = n;
  int r = asf_cm_accept(cb, n, &w);
  // The new association is closed but not freed, since w.assoc still names it; the completion step
  // drops it on a negative code and clears the pointer.
  if (r != 0 && cb->asfcode < 0) {
    asf_cb keep = *cb;
    asf_al_close_now(n);
    *cb = keep;
  }
  return r;
}

int h_respond(asf_cb *cb, asf_assoc *a, asf_req *req) {
  a->body->type = ASF_ASSOC_SERVER;
  return asf_cm_respond(cb, &req->respond);
}

int h_interrupt(asf_cb *cb, asf_assoc *, asf_req *) {
  const asf_pfops *pf = asf_pf_get();
  if (!pf) return fail(cb, -25557, 0);
  return pf->interrupt(cb);
}

int h_disconnect(asf_cb *cb, asf_assoc *, asf_req *req) {
  return asf_cm_disconnect(cb, 9, &req->disconnect);
}

// Does not disconnect anything itself. If an outgoing, incoming or control request is still busy,
// the close request and block are saved, and the completion of the last such request performs the
// close with them. Otherwise the completion of this request does it. Slot 2 is the close's own, so
// it is not tested.
int h_close(asf_cb *cb, asf_assoc *a, asf_req *req) {
  asf_assoc_body *b = a->body;
  if (b->slots[0].busy || b->slots[1].busy || b->slots[3].busy) {
    memcpy(b->close_req, req, sizeof b->close_req);
    b->close_cb = *cb;
  }
  soc_close_hook();
  return 0;
}

// The option word and the flags are returned as pointers to the live fields, so a write through
// them takes effect at once. The first two subcodes run without a slot and possibly without an
// association, so they must not touch a.
int h_control(asf_cb *cb, asf_assoc *a, asf_req *req) {
  asf_control_args &w = req->control;
  asf_global *g = asf_global_get();
  switch (w.subcode) {
    case ASF_CTL_OPTION_WORD:
      w.value = &g->option_word;
      return 0;
    case ASF_CTL_NOP_260:
      return 0;
    case ASF_CTL_GET_FLAGS:
      w.value = &a->flags;
      return 0;
    case ASF_CTL_SET_FLAGS:
      if (!w.value) return fail(cb, -25563, 0);
      a->flags = *static_cast<int32_t *>(w.value);
      return 0;
    default:
      return asf_cm_control(cb, &w);
  }
}

// ---- completions ----------------------------------------------------------------------------
int c_connect(asf_cb *cb, asf_assoc *a, asf_req *req) {
  if (!a) return -1;
  asf_connect_args &w = req->connect;
  // Code 7 is kept like success: the association is linked and set to FAILED, and the call returns
  // -1, leaving it for the caller to close. Any other nonzero code closes it here, and the
  // completion step frees it.
  if (cb->asfcode != 0 && cb->asfcode != 7) {
    asf_cb keep = *cb;
    asf_al_close_now(a);
    *cb = keep;
    a->body->state = ASF_ST_FAILED;
    return -1;
  }
  asf_global *g = asf_global_get();
  int r;
  // A connect with an owner goes into that association's client list under the owner's mutex.
  // Recording LIST_OWNER is what makes list_remove look there later.
  if (w.owner) {
    if (!asf_al_live(w.owner)) return fail(cb, -25546, 0);
    a->body->owner = w.owner;
    r = list_push(a, {&w.owner->body->clients, &w.owner->body->client_count, w.owner->mutex},
                  LIST_OWNER);
  } else {
    r = list_push(a, global_list(g, LIST_CLIENT), LIST_CLIENT);
  }
  if (r != 0) return fail(cb, -25546, 0);
  w.assoc = a;
  a->body->state = cb->asfcode == 0 ? ASF_ST_OPEN : ASF_ST_FAILED;
  if (a->status) a->status->status[0] = 0;
  return cb->asfcode == 0 ? 0 : -1;
}

// The new association joins the server list only if the accept succeeded. The request pointer
// borrowed in h_accept is cleared either way, since it belongs to the listener's call.
int c_accept(asf_cb *cb, asf_assoc *n, asf_req *) {
  int r = 0;
  if (cb->asfcode == 0 && n) {
    if (list_push(n, global_list(asf_global_get(), LIST_SERVER), LIST_SERVER) != 0)
      r = fail(cb, -25546, 0);
    else
      n->body->state = ASF_ST_PENDING;
  }
  if (n) n->body->slots[1].request = nullptr;
  return r;
}

int c_respond(asf_cb *cb, asf_assoc *a, asf_req *req) {
  if (!a) return 0;
  // A refusal closes the association even when it was sent successfully. The saved block keeps the
  // respond's own result, and the completion step frees the association.
  if (cb->asfcode == 0 && req->respond.answer != ASF_RESPOND_REFUSE) {
    a->body->state = ASF_ST_OPEN;
    if (a->status) a->status->status[0] = 0;
  } else {
    asf_cb keep = *cb;
    asf_al_close_now(a);
    *cb = keep;
  }
  return 0;
}

int c_disconnect(asf_cb *cb, asf_assoc *a, asf_req *) {
  if (!a) return 0;
  // After a failed disconnect the association stays linked and is only marked FAILED, so it can
  // still be closed. On success the completion step frees it.
  if (cb->asfcode != 0) {
    a->body->state = ASF_ST_FAILED;
    return 0;
  }
  list_remove(a);
  a->body->state = ASF_ST_DISCONNECTED;
  return 0;
}

int c_interrupt(asf_cb *, asf_assoc *, asf_req *) { return 0; }

// The position is the request code, from 0 for h_init to 13 for h_terminate, so entries must not
// be moved. An empty entry counts as success in asf_request; codes 6 and 7 are served by its
// inline path and do not come here.
const asf_handler_fn kHandlers[14] = {h_init,    h_listen, h_resolve,    h_connect, h_accept,
                                      h_respond, nullptr,  nullptr,      h_interrupt,
                                      h_disconnect, h_close, nullptr,    h_control, h_terminate};
const asf_completion_fn kCompletions[14] = {nullptr, nullptr, nullptr,      c_connect, c_accept,
                                            c_respond, nullptr, nullptr,    c_interrupt,
                                            c_disconnect, nullptr, nullptr, nullptr, nullptr};

}  // namespace

asf_assoc *asf_al_make(asf_cb *cb, int type, asf_status_area *status) {
  asf_assoc *a = asf_assoc_new(cb, type, status);
  if (!a) return nullptr;
  // Freed directly because it is not registered yet. Registration comes last, so a lookup finds
  // only associations that are fully set up.
  if (!a->mutex) {
    asf_assoc_free(a);
    fail(cb, -406, 12);
    return nullptr;
  }
  a->body->type = type;
  a->body->status = status;
  a->body->peer.word2 = -1;
  std::lock_guard<std::mutex> hold(g_live_lock);
  g_live[a] = LIST_NONE;
  return a;
}

// The order matters: unlinking needs the registry entry to know the list, and the entry goes
// before the memory does, so no lookup reports a freed address as live.
int asf_al_drop(asf_assoc *a) {
  if (!asf_al_live(a)) return -1;
  if (membership(a) != LIST_NONE) list_remove(a);
  {
    std::lock_guard<std::mutex> hold(g_live_lock);
    g_live.erase(a);
  }
  asf_layers_free(a);
  return asf_assoc_free(a);
}

int asf_al_live(const void *a) {
  if (!a) return 0;
  std::lock_guard<std::mutex> hold(g_live_lock);
  return g_live.count(a) ? 1 : 0;
}

int asf_al_linked(const asf_assoc *a) { return membership(a) != LIST_NONE; }

asf_handler_fn asf_al_handler(int code) {
  return code >= 0 && code < 14 ? kHandlers[code] : nullptr;
}
asf_completion_fn asf_al_completion(int code) {
  return code >= 0 && code < 14 ? kCompletions[code] : nullptr;
}

int asf_al_close(asf_cb *cb, asf_assoc *a, asf_req *req) {
  cb->ascid = a;
  int mode = req ? req->code : ASF_CLOSE;
  // A close request carries w1 alone; what lies behind it in the caller's block was never set
  // (the request's start-up zeroes only w1), so the protocol family sees zeros there and never
  // takes a stray bit for a forced close.
  asf_disconnect_args args = {};
  if (req && mode == ASF_CLOSE) args.w1 = req->disconnect.w1;
  else if (req) args = req->disconnect;
  int r = asf_cm_disconnect(cb, mode, &args);
  a->body->state = ASF_ST_CLOSING;
  // Unlinked whether or not the disconnect went through: a closed association is freed next,
  // and a list must never keep it.
  if (list_remove(a) != 0 && r == 0) r = fail(cb, -25546, 0);
  a->body->state = ASF_ST_CLOSED;
  // This is the read end kept by asf_export_assoc. It is zeroed after closing, so a second close
  // does not close a handle number Windows may have given out again.
  if (a->body->handoff_pipe) {
    CloseHandle(reinterpret_cast<HANDLE>(a->body->handoff_pipe));
    a->body->handoff_pipe = 0;
  }
  return r;
}

// The error details stay in the local block and are lost on return; only the result code reaches
// the caller.
int asf_al_close_now(asf_assoc *a) {
  asf_cb c;
  asf_req q;
  fresh_close(&c, &q, a);
  return asf_al_close(&c, a, &q);
}

int asf_al_handoff_text(int kind, long long handle, char *text, int size) {
  if (kind < 0 || kind > 3 || !text || size <= 0) return -1;
  int n = snprintf(text, size, "%s=%lld", kHandoffName[kind], handle);
  // snprintf returns the length the full text needs. Kind 1 with handle 412 gives "ASF_C=412", 9
  // characters; a size of 9 returns -1 because the terminator no longer fits.
  return n < 0 || n >= size ? -1 : n;
}

// Unlike the hand-off at termination, this sets no environment variable and leaves the association
// open. The caller receives the pipe handle as decimal text allocated by asf_strdup, and the
// handle itself is kept in the association until asf_al_close closes it.
int asf_export_assoc(asf_cb *cb, char **text) {
  asf_assoc *a = static_cast<asf_assoc *>(cb->ascid);
  HANDLE h = pipe_assoc(cb, a);
  if (!h) return -1;
  char digits[24];
  snprintf(digits, sizeof digits, "%lld", static_cast<long long>(reinterpret_cast<intptr_t>(h)));
  *text = asf_strdup(nullptr, digits);
  if (!*text) {
    CloseHandle(h);
    return fail(cb, -406, 12);
  }
  a->body->handoff_pipe = reinterpret_cast<intptr_t>(h);
  a->body->handoff_mark = 1;
  return 0;
}
