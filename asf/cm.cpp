// cm: the connection manager (see asfcm.h).
#include "asf/asfcm.h"

#include <stdio.h>
#include <string.h>
#include <time.h>
#include <windows.h>

#include "asf/asfauth.h"
#include "asf/asffree.h"
#include "asf/asfnet.h"
#include "asf/asfns.h"
#include "asf/asfobj.h"
#include "asf/asfos.h"
#include "asf/asfpack.h"
#include "asf/asfpf.h"
#include "oslib/nt_api.h"
#include "oslib/nt_ident.h"

namespace {

long system_now() { return static_cast<long>(time(nullptr)); }
void system_sleep(int seconds) { asf_sleep(seconds); }
// Time readings and retry sleeps in the connect logic go through this pair, so a clock installed
// with asf_cm_set_clock governs budgets and verdicts alike.
asf_cm_clock g_clock = {system_now, system_sleep};
// The system's authentication; the peer records have the same layout.
int system_auth(const char *user, const char *password, const asf_cm_peer *peer,
                int trust_options, int *uid, int *gid, char *home, int home_size) {
  asf_peer p = {peer->host, peer->address, peer->has_address};
  return asf_auth_check(user, password, &p, trust_options, uid, gid, home, home_size);
}
asf_cm_auth_fn g_auth = system_auth;

int fail(asf_cb *cb, int error, int os_error) {
  asf_set_status(&cb->asfcode, error, os_error);
  return -1;
}

// Gives null for a handle asf_assoc_valid rejects, which the entry points turn into -25546.
// sync_connect skips that test because asf_cm_connect has already made it.
asf_assoc *assoc_of(const asf_cb *cb) {
  asf_assoc *a = static_cast<asf_assoc *>(cb->ascid);
  return asf_assoc_valid(a) ? a : nullptr;
}

// Sets -25557 itself when there is no protocol family, so a caller only has to return -1.
const asf_pfops *family(asf_cb *cb) {
  const asf_pfops *pf = asf_pf_get();
  if (!pf) fail(cb, -25557, 0);
  return pf;
}

// Zeroes the text pointers without freeing them, so texts the record still owns must be released
// first, as asf_cm_init does. The ids become -1 because 0 could be read as a real id.
void reset_ident(asf_ident *id) {
  memset(id, 0, sizeof *id);
  id->word0 = -1;
  id->thread_id = -1;
  id->word2 = -1;
  id->uid = id->gid = id->granted_uid = id->granted_gid = -1;
}

void reset_bookkeeping(asf_assoc_body *b) {
  b->candlist = nullptr;
  b->cand_index = 0;
  b->start_time = 0;
  b->timeout_s = 0;
  b->tries = 0;
  b->share_start = 0;
  b->per_candidate = 0;
  b->sleep_s = 0;
  b->saved_func = nullptr;
}

bool is_srvcvls(const asf_connsvc *s) { return s->name && !strcmp(s->name, "srvcvls"); }

// Closes a failed attempt (the protocol family's close) without touching cb's result.
int close_attempt(asf_cb *cb, const asf_pfops *pf) {
  // The close runs on a copy that names the same association, so whatever status it sets stays out
  // of cb.
  asf_cb probe = *cb;
  probe.asfcode = probe.oserr = 0;
  int r = pf->disconnect(&probe, 10, nullptr);
  if (r != 0) {
    // Only a failing close replaces the codes in cb. Its error then becomes the result of the
    // whole connect, since sync_connect stops on it.
    cb->asfcode = probe.asfcode;
    cb->oserr = probe.oserr;
  }
  return r;
}

// Nulls both pointers after freeing, so the next attempt starts empty and the final cleanup cannot
// free the same records twice.
void free_attempt_results(asf_connect_args *args) {
  asf_free_login(nullptr, args->login_out);
  asf_free_svclist(nullptr, args->svcopt_out);
  args->login_out = nullptr;
  args->svcopt_out = nullptr;
}

// Codes for which sync_connect also puts a server name into errstr.
bool names_server(int code) {
  return code == -25588 || code == -25559 || code == -25558 || code == -908;
}

// Tries the candidates in order until one connects, asf_cm_verdict choosing after each failure
// between retry, next candidate and stop. Once the loop has run, the list is freed on success and
// failure alike. The two early returns before it leave the list in b->candlist, where
// asf_cm_disconnect frees it.
int sync_connect(asf_cb *cb, asf_connect_args *args, asf_candlist *list) {
  asf_assoc *a = assoc_of(cb);
  asf_assoc_body *b = a->body;
  const asf_pfops *pf = family(cb);
  if (!pf) return -1;
  asf_global *g = asf_global_get();
  const asf_ident *own = g ? &g->own_ident : nullptr;
  int n = list->count;
  long now;
  int per, sleep_s;
  if (asf_cm_budget(cb, b->start_time, b->timeout_s, b->tries, n, &now, &per, &sleep_s) != 0)
    return -1;
  int pending = 0;
  bool connected = false;
  int i = 0;
  while (i < n) {
    asf_candidate *c = &list->cand[i];
    // A candidate that already carries an error is never tried. Its code is kept in pending and
    // reported only if no attempt leaves a better one; with several, the last is kept.
    if (c->error != 0) {
      pending = c->error;
      i++;
      continue;
    }
    b->cand_index = i;
    b->share_start = static_cast<int32_t>(now);
    cb->asfcode = 0;
    cb->oserr = 0;
    if (pf->connect(cb, c, args, &b->peer, own) == 0) {
      connected = true;
      break;
    }
    // now is the time of the last budget, not of this attempt, so a candidate's retries all draw
    // on one share. With now 100 and a share of 8, a retryable failure at 108 is tried again and
    // one at 109 moves on.
    int v = asf_cm_verdict(cb, now, per);
    if (v == ASF_CM_RETRY) {
      // A share already used up gives no sleep; one second keeps the retries of the same
      // candidate from running back to back until the clock moves on.
      g_clock.sleep(sleep_s > 0 ? sleep_s : 1);
      asf_cb keep = *cb;
      if (close_attempt(cb, pf) != 0) break;
      *cb = keep;
      free_attempt_results(args);
      continue;
    }
    // ASF_CM_DONE leaves here too: the connect failed but set no code, and the fallbacks after the
    // loop supply one.
    if (v != ASF_CM_NEXT) break;
    // Raising i to n marks the list as used up and makes cand[i - 1] the candidate just tried when
    // errstr is filled.
    if (i + 1 >= n) {
      i++;
      break;
    }
    // Every failed attempt is closed before the next candidate is tried, so its socket and
    // layer area never carry over.
    asf_cb keep = *cb;
    if (close_attempt(cb, pf) != 0) break;
    *cb = keep;
    free_attempt_results(args);
    // Shares out the time still left among the remaining candidates, so seconds an early failure
    // did not use go to the later ones. A clock that ran backwards ends the loop with -25566.
    if (asf_cm_budget(cb, b->start_time, b->timeout_s, b->tries, n - i - 1, &now, &per,
                      &sleep_s) != 0)
      break;
    i++;
  }
  if (!connected) {
    // A code from a real attempt wins over pending, which stands in only for 0 or 1.
    if (pending != 0 && (cb->asfcode == 0 || cb->asfcode == 1)) cb->asfcode = pending;
    if (pending != 0 && i >= n) cb->asfcode = cb->asfcode ? cb->asfcode : pending;
    if (names_server(cb->asfcode) && i > 0) {
      const char *server = list->cand[i - 1].server;
      snprintf(cb->errstr, sizeof cb->errstr, "%s", server ? server : "");
    }
    if (cb->asfcode == 0) cb->asfcode = pending ? pending : -329;
    // What the last attempt parsed from a refusal has no owner: the association keeps
    // records only of a connection made, and the caller frees none.
    free_attempt_results(args);
    asf_free_candlist(nullptr, list);
    b->candlist = nullptr;
    return -1;
  }
  // The association owns the login from here and asf_cm_disconnect frees it; args->login_out still
  // points to the same record, so the caller must not free it.
  b->login = args->login_out;
  if (args->svcopt_out && args->svcopt_out->kind == ASF_SVC_REPLY) b->svcopt = args->svcopt_out;
  asf_free_candidate(nullptr, b->candidate);
  // Copied because the list that holds the candidate is freed next.
  b->candidate = asf_cand_copy(nullptr, &list->cand[i]);
  asf_free_candlist(nullptr, list);
  b->candlist = nullptr;
  // The connection is up but cannot be recorded, so it is closed; setting the error afterwards
  // makes out of memory the result even if the close failed.
  if (!b->candidate) {
    close_attempt(cb, pf);
    return fail(cb, -406, 12);
  }
  cb->asfcode = 0;
  return 0;
}

// Overwrites *field without freeing it, so the old text must be gone already.
int copy_text(asf_cb *cb, char **field, const char *text) {
  *field = asf_strdup(nullptr, text);
  return *field ? 0 : fail(cb, -406, 12);
}

}  // namespace

// Each function falls back to the system's separately, so a clock may replace just one of them; a
// null clock restores both.
void asf_cm_set_clock(const asf_cm_clock *clock) {
  g_clock.now = clock && clock->now ? clock->now : system_now;
  g_clock.sleep = clock && clock->sleep ? clock->sleep : system_sleep;
}

void asf_cm_set_auth(asf_cm_auth_fn fn) { g_auth = fn ? fn : system_auth; }

// Divides the time left until start + timeout_s evenly among the remaining candidates, then a
// share among the tries, rounding up both times. With 15 s, 2 candidates and 3 tries at the start,
// the share is (15 + 1) / 2 = 8 s and the sleep (8 + 2) / 3 = 3 s.
int asf_cm_budget(asf_cb *cb, long start, int timeout_s, int tries, int left, long *now,
                  int *per_candidate, int *sleep_s) {
  long t = g_clock.now();
  // time() returns -1 on failure, and a clock set back would yield more time than the timeout
  // allows. The outputs stay unwritten on this path.
  if (t < 0 || t < start) return fail(cb, -25566, 0);
  *now = t;
  *per_candidate = 0;
  *sleep_s = 0;
  // Without tries or a timeout the share stays 0, and the verdict then allows a retry only within
  // the same clock second. Testing left also keeps the division below from dividing by zero.
  if (tries > 0 && left > 0 && timeout_s > 0) {
    // Past the deadline the rest is 0, not an error: sync_connect still tries each remaining
    // candidate, but with no share for retries.
    long rest = timeout_s + start - t;
    if (rest < 0) rest = 0;
    int per = static_cast<int>((rest + left - 1) / left);
    *per_candidate = per;
    *sleep_s = (per + tries - 1) / tries;
  }
  return 0;
}

// Sorts the failure codes into three groups: those worth repeating while the share lasts, those
// that rule out only this candidate, and the rest, which end the connect.
int asf_cm_verdict(asf_cb *cb, long share_start, int per_candidate) {
  switch (cb->asfcode) {
    case 0:
      return ASF_CM_DONE;
    case 7:
      return cb->oserr == -329 ? ASF_CM_NEXT : ASF_CM_GIVE_UP;
    case -27001:
    case -25582:
    case -25580:
    case -908: {
      long t = g_clock.now();
      if (t < 0 || t < share_start) {
        // The clock error replaces the attempt's own code, so the caller sees -25566 and not the
        // connect failure.
        fail(cb, -25566, 0);
        return ASF_CM_GIVE_UP;
      }
      return per_candidate >= t - share_start ? ASF_CM_RETRY : ASF_CM_NEXT;
    }
    case -27000:
    case -25599:
    case -25588:
      return ASF_CM_NEXT;
    default:
      return ASF_CM_GIVE_UP;
  }
}

// Without ASF_INIT_GLOBAL this only clears the status. With it, the process's own identity record
// is rebuilt; a failure midway leaves the texts stored so far in the record, where asf_cm_term or
// the next init frees them.
int asf_cm_init(asf_cb *cb, int init_flags) {
  cb->asfcode = 0;
  cb->oserr = 0;
  if (!(init_flags & ASF_INIT_GLOBAL)) return 0;
  asf_global *g = asf_global_get();
  if (!g) return fail(cb, -25557, 0);
  asf_ident *id = &g->own_ident;
  // Must come before reset_ident, which would lose the pointers.
  asf_free_ident_texts(nullptr, id);
  reset_ident(id);
  id->thread_id = static_cast<int32_t>(GetCurrentThreadId());
  id->uid = nt_getuid();
  id->gid = nt_getgid();
  const char *computer = nt_computer_name();
  if (copy_text(cb, &id->computer, computer ? computer : "") != 0) return -1;
  char host[258];
  if (nt_gethostname(host, 257) != 0) return fail(cb, -406, 0);
  // The call gets one byte less than the buffer has, so this terminator fits even behind a name
  // that fills all 257.
  host[257] = '\0';
  if (copy_text(cb, &id->host, host) != 0) return -1;
  char cwd[ASF_CWD_SIZE];
  if (asf_getcwd(cwd) != 0) return fail(cb, -922, 0);
  return copy_text(cb, &id->cwd, cwd);
}

int asf_cm_term(asf_cb *cb) {
  cb->asfcode = 0;
  cb->oserr = 0;
  asf_global *g = asf_global_get();
  if (!g) return fail(cb, -25557, 0);
  asf_free_ident_texts(nullptr, &g->own_ident);
  return 0;
}

// Checks the arguments, resolves the address into a candidate list, starts the clock and hands
// over to sync_connect. The outputs are cleared before anything can be stored in them, so later
// cleanup never meets a stale pointer.
int asf_cm_connect(asf_cb *cb, asf_connect_args *args) {
  cb->asfcode = 0;
  cb->oserr = 0;
  asf_assoc *a = assoc_of(cb);
  if (!a) return fail(cb, -25546, 0);
  if (!args || !args->service || !args->protocols || !args->protocols->rows)
    return fail(cb, -25563, 0);
  asf_assoc_body *b = a->body;
  reset_bookkeeping(b);
  args->login_out = nullptr;
  args->svcopt_out = nullptr;
  const asf_connsvc *svc = args->service;
  const sqli_login *login = svc->login;
  // An explicit login that names a user but has no password is refused before any address is
  // resolved; only the service srvcvls may go on without one.
  if (login && login->kind == 1 && login->user && login->user[0] &&
      (!login->password || !login->password[0]) && !is_srvcvls(svc))
    return fail(cb, -952, 0);
  // A negative timeout becomes 15 s and is written back to cb. Others are milliseconds rounded up
  // to whole seconds: 1 gives 1, 1500 gives 2, and 0 stays 0, which leaves the candidates no
  // share.
  if (cb->timeout < 0) {
    cb->timeout = 15000;
    b->timeout_s = 15;
  } else {
    b->timeout_s = (cb->timeout + 999) / 1000;
  }
  b->tries = args->tries;
  asf_ns_login nl = {login ? login->kind : 0, login ? login->user : nullptr,
                     login ? login->password : nullptr};
  asf_ns_address addr = {args->addr_kind, args->text};
  asf_candlist *list = nullptr;
  int server_side = args->protocols->count > 0 && args->protocols->rows[0] == 1;
  if (asf_ns_resolve(cb, server_side, &nl, &addr, &list) != 0) return -1;
  if (!list) return fail(cb, -25557, 0);
  if (list->count <= 0) {
    asf_free_candlist(nullptr, list);
    return fail(cb, -329, 0);
  }
  b->candlist = list;
  // Read after the resolve, so time spent resolving does not count against the timeout.
  long start = g_clock.now();
  if (start < 0) {
    asf_free_candlist(nullptr, list);
    b->candlist = nullptr;
    return fail(cb, -25566, 0);
  }
  b->start_time = static_cast<int32_t>(start);
  asf_global *g = asf_global_get();
  // The connecting thread need not be the one that ran asf_cm_init, so the id is refreshed before
  // the identity goes to the protocol family.
  if (g && !is_srvcvls(svc)) g->own_ident.thread_id = static_cast<int32_t>(GetCurrentThreadId());
  int mode = cb->flags;
  if (mode == 1) return sync_connect(cb, args, list);
  asf_free_candlist(nullptr, list);
  b->candlist = nullptr;
  return fail(cb, -25563, 0);
}

// Listens on the first resolved candidate only; the others are ignored. What it stores in the
// association (level, check_kind, candidate) is what asf_cm_accept later applies to each new
// connection.
int asf_cm_listen(asf_cb *cb, asf_listen_args *args) {
  if (!cb) return 0;
  cb->asfcode = 0;
  cb->oserr = 0;
  asf_assoc *a = assoc_of(cb);
  if (!a) return fail(cb, -25546, 0);
  if (!args || (args->check_kind != 0 && args->check_kind != 1) || !args->server ||
      !args->server[0])
    return fail(cb, -25563, 0);
  const asf_pfops *pf = family(cb);
  if (!pf) return -1;
  asf_ns_login nl = {0, nullptr, nullptr};
  asf_ns_address addr = {args->addr_kind, args->server};
  asf_candlist *list = nullptr;
  if (asf_ns_resolve(cb, 1, &nl, &addr, &list) != 0) return -1;
  if (!list || list->count <= 0) {
    asf_free_candlist(nullptr, list);
    return fail(cb, -329, 0);
  }
  asf_candidate *c = &list->cand[0];
  int r;
  if (c->error != 0) r = fail(cb, c->error, 0);
  else r = pf->listen(cb, c, args);
  if (r == 0) {
    a->body->level = args->level;
    a->body->check_kind = args->check_kind;
    asf_free_candidate(nullptr, a->body->candidate);
    a->body->candidate = asf_cand_copy(nullptr, c);
    if (!a->body->candidate) r = fail(cb, -406, 12);
  }
  asf_free_candlist(nullptr, list);
  return r;
}

namespace {

// Decides who the peer of a new server-side association may act as.
int identity_decision(asf_cb *cb, asf_assoc *conn, int check_kind, int trust_options) {
  asf_assoc_body *b = conn->body;
  const sqli_login *login = b->login;
  int kind = login ? login->kind : 0;
  // A listener with check_kind 0 accepts the peer without asking g_auth and without writing a
  // grant.
  if (check_kind == 0) return 0;
  // A missing login counts as kind 0, so a listener that demands kind 1 refuses a client that sent
  // none.
  if (kind != check_kind) return fail(cb, -25561, 0);
  if (kind == 0) return 0;
  if (kind != 1) return fail(cb, -25561, 0);
  char user[64];
  snprintf(user, sizeof user, "%s", login->user ? login->user : "");
  // The name is compared without regard to case, and from here on authentication and error texts
  // use the replacement.
  if (!_stricmp(user, "SYSTEM")) snprintf(user, sizeof user, "%s", "corvalis");
  char host[258];
  if (nt_gethostname(host, 257) != 0) return fail(cb, -406, 0);
  // The uid, gid and directory the client reports about itself are claims: the grant comes
  // only from the authentication below, and the peer is the one the transport reports.
  asf_cm_peer peer = {b->peer.host, 0, 0};
  asf_cb probe = *cb;
  // cb belongs to the listener, so a copy is pointed at the new association to reach its network
  // record.
  probe.ascid = conn;
  if (asf_netrec *n = asf_net_record(&probe)) {
    // An address is passed on only for an accepted TCP connection; otherwise has_address stays 0
    // and g_auth has just the host name.
    if (n->nettype == SOC_NET_TCP && (n->conn.flags & SOC_ACCEPTED)) {
      peer.address = n->conn.other.tcp.address;
      peer.has_address = 1;
    }
  }
  int uid = -1, gid = -1;
  char home[ASF_CWD_SIZE] = "";
  int r = g_auth(user, login->password, &peer, trust_options, &uid, &gid, home, sizeof home);
  // The refusal is reported as code 8 with the authentication's own code in oserr. The granted
  // fields are written only after this test.
  if (r != 0) {
    cb->asfcode = 8;
    cb->oserr = r;
    if (r == -951) {
      snprintf(cb->errstr, sizeof cb->errstr, "%s", user);
    } else if (r == -956) {
      snprintf(cb->errstr, sizeof cb->errstr, "(%s@%s)", user,
               b->peer.host ? b->peer.host : "");
    }
    return -1;
  }
  b->peer.granted_uid = uid;
  b->peer.granted_gid = gid;
  asf_free(nullptr, b->peer.granted_dir);
  b->peer.granted_dir = asf_strdup(nullptr, home);
  return 0;
}

}  // namespace

// cb holds the listener and conn receives the connection. The protocol family fills conn's peer
// and args; then level, records and identity are settled here.
int asf_cm_accept(asf_cb *cb, asf_assoc *conn, asf_accept_args *args) {
  cb->asfcode = 0;
  cb->oserr = 0;
  asf_assoc *l = assoc_of(cb);
  if (!l || !asf_assoc_valid(conn)) return fail(cb, -25546, 0);
  if (!args) return fail(cb, -25557, 0);
  reset_bookkeeping(conn->body);
  if (cb->flags != 1) return fail(cb, -25563, 0);
  const asf_pfops *pf = family(cb);
  if (!pf) return -1;
  reset_ident(&conn->body->peer);
  if (pf->accept(cb, conn, args, &conn->body->peer) != 0) return -1;
  // Accept finish.
  asf_assoc_body *b = conn->body;
  // The lower of the two levels applies and is handed back in args: a listener at 3 and a request
  // at 2 give 2.
  b->level = l->body->level < args->level ? l->body->level : args->level;
  args->level = b->level;
  // Stored before the identity is decided, so after a refusal conn still owns the records and
  // asf_cm_disconnect on it frees them.
  b->login = args->login_out;
  b->env = args->env_out;
  if (args->svcopt_out && args->svcopt_out->kind == ASF_SVC_OPTIONS) b->svcopt = args->svcopt_out;
  int trust = l->body->candidate ? l->body->candidate->options.security : 0;
  return identity_decision(cb, conn, l->body->check_kind, trust);
}

int asf_cm_respond(asf_cb *cb, asf_respond_args *args) {
  cb->asfcode = 0;
  cb->oserr = 0;
  asf_assoc *a = assoc_of(cb);
  if (!a) return fail(cb, -25546, 0);
  if (!args) return fail(cb, -25563, 0);
  asf_global *g = asf_global_get();
  if (!g) return fail(cb, -25557, 0);
  // A response may lower the level agreed at accept but never raise it: at level 2, a 3 is refused
  // and a 1 becomes the new level.
  if (args->level > a->body->level) return fail(cb, -25549, 0);
  if (args->level < a->body->level) a->body->level = args->level;
  const asf_pfops *pf = family(cb);
  if (!pf) return -1;
  return pf->respond(cb, args, &g->own_ident);
}

int asf_cm_disconnect(asf_cb *cb, int mode, asf_disconnect_args *args) {
  cb->asfcode = 0;
  cb->oserr = 0;
  asf_assoc *a = assoc_of(cb);
  if (!a) return fail(cb, -25546, 0);
  const asf_pfops *pf = family(cb);
  // The family's disconnect runs while the records still exist; without a family the result is -1,
  // yet the records are freed all the same.
  int r = pf ? pf->disconnect(cb, mode, args) : -1;
  // The records go whatever the protocol family answered: the association is finished.
  asf_assoc_body *b = a->body;
  asf_free_login(nullptr, b->login);
  b->login = nullptr;
  // The type tells what svcopt holds, a service list on a client and a single descriptor
  // otherwise, so each needs its own free function. A client has no env to release.
  if (b->type == ASF_ASSOC_CLIENT) {
    asf_free_svclist(nullptr, static_cast<asf_svcdesc *>(b->svcopt));
  } else {
    asf_free_svcdesc(nullptr, static_cast<asf_svcdesc *>(b->svcopt));
    asf_free_envlist(nullptr, b->env);
    b->env = nullptr;
  }
  // Pointers are nulled once freed, so a repeated disconnect does not free them again.
  b->svcopt = nullptr;
  asf_free_ident_texts(nullptr, &b->peer);
  asf_free_candidate(nullptr, b->candidate);
  b->candidate = nullptr;
  asf_free_candlist(nullptr, b->candlist);
  b->candlist = nullptr;
  return r;
}

// Answers some subcodes from the association and passes unknown ones to the protocol family. The
// values returned point into the association's own records, so they must not be freed or used
// after asf_cm_disconnect.
int asf_cm_control(asf_cb *cb, asf_control_args *control) {
  cb->asfcode = 0;
  cb->oserr = 0;
  asf_assoc *a = assoc_of(cb);
  if (!a) return fail(cb, -25546, 0);
  if (!control) return fail(cb, -25563, 0);
  switch (control->subcode) {
    case 3:
      control->value = &a->body->peer;
      return 0;
    case 5:
      control->value = a->body->login;
      return 0;
    case 7:
      control->value = a->body->type == ASF_ASSOC_CLIENT || a->body->type == ASF_ASSOC_LISTENER
                           ? a->body->candidate
                           : nullptr;
      return 0;
    // Accepted without effect; control->value is left as it was.
    case 259:
    case 261:
    case 263:
      return 0;
    default: {
      const asf_pfops *pf = family(cb);
      return pf ? pf->control(cb, control) : -1;
    }
  }
}

// Writes the records, then the peer identity, then the family's own state. asf_cm_unpack reads in
// the same order, so a change to one needs the same change in the other.
int asf_cm_pack(asf_cb *cb, asf_packbuf *pack) {
  asf_assoc *a = assoc_of(cb);
  if (!a) return fail(cb, -25546, 0);
  asf_pfrecords rec = {a->body->login, static_cast<asf_svcdesc *>(a->body->svcopt),
                       a->body->env};
  if (asf_pack_pfstate(pack, a->body->type, &rec) != 0 ||
      asf_pack_ident(pack, &a->body->peer) != 0)
    return fail(cb, -406, 12);
  const asf_pfops *pf = family(cb);
  return pf ? pf->export_state(cb, pack) : -1;
}

// The association's type must already match the packed one, because it is handed to the unpacking
// of the records. Login, svcopt and env are overwritten without being freed, so the association
// should hold none yet.
int asf_cm_unpack(asf_cb *cb, asf_packbuf *pack) {
  asf_assoc *a = assoc_of(cb);
  if (!a) return fail(cb, -25546, 0);
  asf_pfrecords rec = {};
  if (asf_unpack_pfstate(pack, a->body->type, &rec) != 0) return fail(cb, -25597, 0);
  // Attached before the identity is read, so if that fails the records belong to the association
  // and asf_cm_disconnect releases them.
  a->body->login = rec.login;
  a->body->svcopt = rec.service;
  a->body->env = rec.env;
  reset_ident(&a->body->peer);
  if (asf_unpack_ident(pack, &a->body->peer) != 0) return fail(cb, -25597, 0);
  const asf_pfops *pf = family(cb);
  return pf ? pf->import_state(cb, pack) : -1;
}
