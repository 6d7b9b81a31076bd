// asfpfsqi: the SQLI protocol family (see asfpfsqi.h).
#include "asf/asfpfsqi.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "asf/asffree.h"
#include "asf/asfnet.h"
#include "asf/asfns.h"
#include "asf/asfobj.h"
#include "asf/asfos.h"
#include "asf/asfpack.h"
#include "asf/asfpfutl.h"
#include "asf/asfslsqi.h"
#include "asf/driver.h"

namespace {

const char kFamily[] = "sqli";
const char kSession[] = "sqlisl";

// Returns -1 so that an entry can set the error and leave in one statement. The caller's asf_cb is
// the only place the reason is kept.
int fail(asf_cb *cb, int error, int os_error = 0) {
  asf_set_status(&cb->asfcode, error, os_error);
  return -1;
}

// The state exists only while the association is valid, carries the layer mark and has a
// protocol-family part. Otherwise the result is null, which the entries below read as "no state".
// Disconnect relies on this too when it is called for an association without an area.
sqli_pfstate *state_of(asf_assoc *a) {
  return asf_assoc_valid(a) && a->layer_mark == ASF_LAYER_MARK && a->pf.address
             ? static_cast<sqli_pfstate *>(a->pf.address)
             : nullptr;
}

asf_assoc *assoc_of(const asf_cb *cb) { return static_cast<asf_assoc *>(cb->ascid); }

// The terminator of the literal takes part in the comparison, so "raw" matches and "rawx" does
// not. The bound of 8 keeps the comparison inside a product field that is full and has no
// terminator.
bool skips_exchange(const sqli_candopts &o) {
  return !strncmp(o.product, "raw", 8) || !strncmp(o.product, "zq", 8);
}

// The candidate's options with their defaults, and the network type word from the address
// (the text after its second '|', at most 8 characters).
sqli_candopts candidate_options(const asf_candidate *c) {
  sqli_candopts o = {};
  memcpy(o.product, c->product, sizeof o.product);
  // The candidate's own protocol word is only the starting value; a third part in the address text
  // replaces it below.
  memcpy(o.nettype, c->ifproto, sizeof o.nettype);
  o.level = 60;
  o.flag = 1;
  // For an address "a|b|tcp" the first search stops before "b" and the second before "tcp", so
  // nettype becomes "tcp". With fewer than two bars the word taken from ifproto stays.
  const char *bar = c->address ? strchr(c->address, '|') : nullptr;
  bar = bar ? strchr(bar + 1, '|') : nullptr;
  if (bar) {
    // Cleared first so that a shorter word leaves no tail of the old one. A word of full length
    // fills the field without a terminator, so nettype must be read with its size as the bound.
    memset(o.nettype, 0, sizeof o.nettype);
    memcpy(o.nettype, bar + 1, strnlen(bar + 1, sizeof o.nettype));
  }
  return o;
}

// The network layer's request for a candidate: its address text and its sqlhosts options.
struct net_request {
  asf_netaddr address;
  asf_netopts options;
  // Points at the two members above it, so the whole object has to stay alive and in place as long
  // as the request is used.
  asf_netreq request;
  explicit net_request(const asf_candidate *c)
      : address{SOC_ADDR_TEXT, c->address},
        options{c->options.keepalive & 1, c->options.bufsize},
        request{&address, &options} {}
  // A copy would carry pointers to the address and options of the object it was copied from.
  net_request(const net_request &) = delete;
};

// Makes the layer-state area and starts the family's state.
sqli_pfstate *set_up(asf_cb *cb, int state, const sqli_candopts &options) {
  asf_assoc *a = assoc_of(cb);
  // Remembered before the set-up call so that a fresh area can be told from one that is used
  // again. It is null when there was no marked area, and a fresh area then takes the full clear.
  void *before = asf_assoc_valid(a) && a->layer_mark == ASF_LAYER_MARK ? a->layers : nullptr;
  if (asf_layers_setup(cb, 1, kFamily, kSession) != 0) return nullptr;
  sqli_pfstate *st = state_of(a);
  // A new area starts empty; one that serves again keeps its network part.
  if (a->layers != before) memset(a->layers, 0, ASF_LAYER_AREA_SIZE);
  else memset(a->pf.address, 0, ASF_PF_PART_SIZE + ASF_SL_PART_SIZE);
  st->state = state;
  // Stays -1 until a request with a service-option record is built or read; sqli_pf_connect and
  // sqli_pf_accept fill it in.
  st->request_kind = -1;
  // The family and session-layer names take the first 16 bytes of names, eight each; the rest
  // stays zero from the clear above.
  memcpy(st->names, a->pf_name, 8);
  memcpy(st->names + 8, a->sl_name, 8);
  st->options = options;
  return st;
}

// The request form of the connect mode: 4 for a plain program (and kind 11 without a
// database), 2 for a list, 1 otherwise.
int request_form(const asf_svcdesc *service) {
  if (!service || service->kind != ASF_SVC_OPTIONS || !service->record) return SQLI_FORM_1;
  const sqli_svcopt *o = static_cast<const sqli_svcopt *>(service->record);
  // Kind 11 with a database name gives form 1, while the same kind with a null or empty name gives
  // form 4, as kind 6 always does.
  if (o->kind == 6 || (o->kind == 11 && (!o->database || !o->database[0]))) return SQLI_FORM_4;
  if (o->kind == 7) return SQLI_FORM_2;
  return SQLI_FORM_1;
}

bool has_text(const char *s) { return s && s[0]; }

// What the request carries for one candidate; the caller's records are never changed.
struct request_parts {
  sqli_login login;
  sqli_svcopt options;
  asf_svcdesc service;
  const asf_svcdesc *use;
};

// Fills p with shallow copies: the texts still belong to the caller and the candidate, so nothing
// in p is freed. p->use may point at p->service, which in turn points at p->options, so p must not
// be copied or moved afterwards.
void make_parts(request_parts *p, const asf_candidate *c, const asf_connect_args *args,
                const sqli_candopts &candopts) {
  memset(p, 0, sizeof *p);
  const asf_connsvc *svc = args->service;
  if (svc->login) p->login = *svc->login;
  if (svc->name) {
    // Clears the whole field because strncpy stops one byte short of its end; the last byte is
    // then zero even for a name that is too long.
    memset(p->login.program, 0, sizeof p->login.program);
    strncpy(p->login.program, svc->name, sizeof p->login.program - 1);
  }
  // Kind, user and password are replaced together. A caller's login with a user but an empty
  // password therefore loses its user name to the candidate's as well.
  if (p->login.kind == 0 || !has_text(p->login.password)) {
    p->login.kind = c->login_kind;
    p->login.user = c->user;
    p->login.password = c->password;
  }
  p->login.options = candopts;
  const asf_svcdesc *given = svc->service;
  // Without a service descriptor the first protocol row becomes the kind of an otherwise empty
  // option record. A first row of 6 gives kind 6, and server and database then come from the
  // candidate.
  if (!given && args->protocols && args->protocols->count > 0 && args->protocols->rows) {
    p->options.kind = args->protocols->rows[0];
    p->service = {ASF_SVC_OPTIONS, &p->options};
    given = &p->service;
  } else if (given && given->kind == ASF_SVC_OPTIONS && given->record) {
    // Copied because the server and perhaps the database are overwritten below, and these differ
    // from one candidate to the next.
    p->options = *static_cast<const sqli_svcopt *>(given->record);
    p->service = {ASF_SVC_OPTIONS, &p->options};
    given = &p->service;
  }
  // True just for option services, whether copied or made here; a raw service goes on untouched.
  // The candidate's server always wins, its dbpath only when it is not empty.
  if (given == &p->service) {
    p->options.server = c->server;
    if (has_text(c->dbpath)) p->options.database = c->dbpath;
  }
  p->use = given;
}

// Parses the reply body: binary when it starts with the mark word, else the text reply of
// the request kind. Refused: asfcode 7 with the server's error as oserr.
int parse_reply(asf_cb *cb, sqli_pfstate *st, const sqli_body &reply, asf_connect_args *args,
                asf_ident *peer) {
  // The parser works on its own body record, while the bytes are still those of the reply, which
  // sqli_pf_connect frees after this call.
  sqli_body body = reply;
  int32_t level = 0;
  sqli_login *login = nullptr;
  asf_svcdesc *service = nullptr;
  asf_envlist *env = nullptr;
  int32_t formats[SQLI_FORMATS] = {};
  // Parsing reports into a copy, so a refusal that the session layer has already put in cb is
  // still there to be tested afterwards.
  asf_cb probe = *cb;
  probe.asfcode = probe.oserr = 0;
  int r;
  bool binary = body.length >= 2 && body.data[0] == 0 && body.data[1] == SQLI_BINARY_MARK;
  if (binary)
    r = sqli_binary_message_io(&probe, SQLI_PARSE, &body, &level, &login, &service, &env, peer,
                               formats);
  else
    r = sqli_text_reply_io(&probe, st->request_kind, SQLI_PARSE, &body, &level, &login,
                           &service, &env, peer, formats);
  // The environment of a reply is not handed back to the caller, so it is released on success and
  // failure alike.
  asf_free_envlist(nullptr, env);
  // A refusal can come from the session layer, through cb, or from the reply text itself, through
  // probe. Either one is enough.
  bool refused = cb->asfcode == SQLI_REFUSED || probe.asfcode == SQLI_REFUSED;
  // The reply could not be read. The partly filled records are freed here and args keeps its null
  // pointers. A parser that failed without a code is reported as SQLI_ERR_MALFORMED.
  if (r != 0 && probe.asfcode != SQLI_REFUSED) {
    asf_free_login(nullptr, login);
    asf_free_svclist(nullptr, service);
    st->state = SQLI_PF_FAILED;
    return fail(cb, probe.asfcode ? probe.asfcode : SQLI_ERR_MALFORMED, probe.oserr);
  }
  st->level = binary ? level : 0;
  // Handed over before the refusal is decided, so these can be set although the call returns -1,
  // and the caller has to release them then too.
  args->login_out = login;
  args->svcopt_out = service;
  if (!refused) {
    st->state = SQLI_PF_CONNECTED;
    cb->asfcode = cb->oserr = 0;
    return 0;
  }
  st->state = SQLI_PF_FAILED;
  // The error found by the parser is the first choice, and a status record in the reply overrides
  // it. A record with error -329 ends as asfcode 7 with oserr -329.
  int os_error = probe.asfcode == SQLI_REFUSED ? probe.oserr : 0;
  if (service && service->kind == ASF_SVC_REPLY && service->record) {
    const sqli_reply_status *rs = static_cast<const sqli_reply_status *>(service->record);
    if (rs->status == SQLI_REPLY_STATUS) os_error = rs->error;
  }
  return fail(cb, SQLI_REFUSED, os_error);
}

}  // namespace

sqli_pfstate *sqli_pf_state(const asf_cb *cb) { return state_of(assoc_of(cb)); }

int sqli_pf_init(asf_cb *cb) { return sqli_sl_init(cb); }
int sqli_pf_term(asf_cb *cb) { return sqli_sl_term(cb); }

// Sets up the state, merges the caller's records with the candidate's, builds the request in text
// or binary form, sends it through the session layer and parses the reply. Each failure after
// set_up leaves the state at SQLI_PF_FAILED, and the next candidate starts again with set_up.
int sqli_pf_connect(asf_cb *cb, const asf_candidate *c, asf_connect_args *args, asf_ident *peer,
                    const asf_ident *own) {
  if (!c || !args || !args->service) return fail(cb, SQLI_ERR_SVCKIND);
  sqli_candopts candopts = candidate_options(c);
  sqli_pfstate *st = set_up(cb, SQLI_PF_CONNECTING, candopts);
  if (!st) return -1;
  net_request net(c);
  const asf_netreq &request = net.request;
  // Cleared before any network step, so a failure does not leave the caller with pointers from an
  // earlier candidate.
  args->login_out = nullptr;
  args->svcopt_out = nullptr;
  if (skips_exchange(candopts)) {
    if (asf_net_connect(cb, &request) != 0) {
      st->state = SQLI_PF_FAILED;
      return -1;
    }
    st->state = SQLI_PF_CONNECTED;
    // Level -1 marks an association without an exchange. Respond then sends nothing, and
    // disconnect closes the network layer directly instead of going through the session layer.
    st->level = -1;
    st->options.level = -1;
    if (peer) {
      // The texts are released before the record is zeroed, since zeroing would lose their
      // pointers.
      asf_free_ident_texts(nullptr, peer);
      memset(peer, 0, sizeof *peer);
    }
    return 0;
  }
  request_parts parts;
  make_parts(&parts, c, args, candopts);
  // A connection request can carry an option service, a raw service or none; a reply record is
  // turned away before anything is sent.
  if (parts.use && parts.use->kind != ASF_SVC_OPTIONS && parts.use->kind != ASF_SVC_RAW) {
    st->state = SQLI_PF_FAILED;
    return fail(cb, SQLI_ERR_SVCKIND);
  }
  // parse_reply needs this kind to read a text reply, so it has to be set before the exchange.
  st->request_kind = parts.use && parts.use->kind == ASF_SVC_OPTIONS
                         ? static_cast<const sqli_svcopt *>(parts.use->record)->kind
                         : -1;
  unsigned char *data = static_cast<unsigned char *>(malloc(SQLI_BODY_ROOM));
  if (!data) {
    st->state = SQLI_PF_FAILED;
    return fail(cb, SQLI_ERR_NOMEM, 12);
  }
  sqli_body body = {data, 0, SQLI_BODY_ROOM};
  int32_t level = candopts.level;
  sqli_login *login = &parts.login;
  asf_svcdesc *service = const_cast<asf_svcdesc *>(parts.use);
  asf_envlist *env = args->env;
  // Without an own identity a zeroed one is used, so the builder still gets an identity to write.
  // The struct copy shares its texts with own and is not freed.
  asf_ident identity = own ? *own : asf_ident{};
  int form = sqli_request_form(login, service, env);
  int r = form == 1 ? sqli_text_request_io(cb, SQLI_BUILD, &body, &level, &login, &service, &env,
                                           &identity, nullptr)
                    : sqli_binary_message_io(cb, SQLI_BUILD, &body, &level, &login, &service,
                                             &env, &identity, nullptr);
  // The binary builder already stops at SQLI_BODY_MAX, so this check matters for the text form,
  // whose buffer has SQLI_BODY_ROOM bytes.
  if (r == 0 && body.length > SQLI_BODY_MAX) r = fail(cb, SQLI_ERR_MALFORMED);
  if (r != 0) {
    free(data);
    st->state = SQLI_PF_FAILED;
    return -1;
  }
  // Combines two independent choices: how the body is written, and the request form of the
  // service. The session layer gets both in one word.
  int mode = (form == 1 ? SQLI_MODE_TEXT : SQLI_MODE_BINARY) | request_form(parts.use);
  sqli_body reply = {};
  r = sqli_sl_connect(cb, mode, &request, candopts.level, &body, &reply);
  free(data);
  // A refusal counts as an answer: the reply body is still parsed to get the server's error and
  // records. Other failures have no reply to read.
  if (r == 0 || cb->asfcode == SQLI_REFUSED) {
    r = parse_reply(cb, st, reply, args, peer);
  } else {
    st->state = SQLI_PF_FAILED;
    // When the connection itself fails, the error text names the server tried. That name is known
    // here only if the request used the option record in parts.
    if (cb->asfcode == SOC_ERR_CONNECT && parts.use == &parts.service && parts.options.server)
      snprintf(cb->errstr, sizeof cb->errstr, "%s", parts.options.server);
  }
  free(reply.data);
  return r;
}

int sqli_pf_listen(asf_cb *cb, const asf_candidate *c, asf_listen_args *args) {
  if (!c || !args) return fail(cb, SQLI_SL_ERR_OPTIONS);
  int options = args->flags;
  // Bit 0x10 is the one flag accepted. A value of 0x11 leaves 1 after the mask and is refused
  // before the association is changed.
  if (options & ~0x10) return fail(cb, SQLI_SL_ERR_OPTIONS);
  sqli_candopts candopts = candidate_options(c);
  sqli_pfstate *st = set_up(cb, SQLI_PF_LISTENING, candopts);
  if (!st) return -1;
  net_request net(c);
  const asf_netreq &request = net.request;
  int r;
  if (skips_exchange(candopts)) {
    // The listener's -1 is what sqli_pf_accept tests, so connections accepted from it skip the
    // exchange as well.
    st->level = -1;
    r = asf_net_listen(cb, &request, 0);
  } else {
    // A level from the caller counts only when it is positive; 0 or a negative value gives the
    // candidate default of 60.
    st->level = args->level > 0 ? args->level : candopts.level;
    r = sqli_sl_listen(cb, &request, options, st->level);
  }
  if (r != 0) st->state = SQLI_PF_FAILED;
  return r;
}

// Two associations are involved: cb->ascid is the listener and conn receives the connection. The
// new state starts as a copy of the listener's, then takes level, formats and kind from the
// request. It ends at SQLI_PF_REQUEST_READ, the one state from which sqli_pf_respond goes on.
int sqli_pf_accept(asf_cb *cb, asf_assoc *conn, asf_accept_args *args, asf_ident *peer) {
  sqli_pfstate *l = sqli_pf_state(cb);
  if (!l) return fail(cb, SQLI_SL_ERR_NOSTATE);
  // The layer set-up works on cb->ascid, so it gets a copy of cb that names conn; its error is
  // carried back to the caller's cb.
  asf_cb w = *cb;
  w.ascid = conn;
  if (asf_layers_setup(&w, 1, kFamily, kSession) != 0) return fail(cb, w.asfcode, w.oserr);
  sqli_pfstate *st = state_of(conn);
  *st = *l;
  // The copy has just brought over the listening state, which must not stay on a connection.
  st->state = SQLI_PF_ACCEPTING;
  args->login_out = nullptr;
  args->env_out = nullptr;
  args->svcopt_out = nullptr;
  asf_addrrec *address = nullptr;
  if (l->level == -1) {
    if (asf_net_accept(cb, conn, &address) != 0) {
      st->state = SQLI_PF_FAILED;
      return -1;
    }
    soc_addrrec_free(address);
    st->state = SQLI_PF_REQUEST_READ;
    st->options.level = -1;
    memset(st->formats, 0, sizeof st->formats);
    // No request arrives in this case, so the caller gets a zeroed login record in its place and
    // becomes its owner.
    args->login_out = static_cast<sqli_login *>(asf_alloc(nullptr, sizeof(sqli_login)));
    if (!args->login_out) return fail(cb, SQLI_ERR_NOMEM, 12);
    memset(args->login_out, 0, sizeof(sqli_login));
    if (peer) {
      asf_free_ident_texts(nullptr, peer);
      memset(peer, 0, sizeof *peer);
    }
    return 0;
  }
  sqli_body request = {};
  if (sqli_sl_accept(cb, conn, &request, &address) != 0) {
    st->state = SQLI_PF_FAILED;
    soc_addrrec_free(address);
    return -1;
  }
  int32_t level = 0;
  int32_t formats[SQLI_FORMATS] = {};
  int kind = sqli_request_kind_of(cb, &request);
  // Stays -1 when the body is neither form; sqli_request_kind_of has then already put the error in
  // cb.
  int r = -1;
  if (kind == 2)
    r = sqli_binary_message_io(cb, SQLI_PARSE, &request, &level, &args->login_out,
                               &args->svcopt_out, &args->env_out, peer, formats);
  else if (kind == 1)
    r = sqli_text_request_io(cb, SQLI_PARSE, &request, &level, &args->login_out,
                             &args->svcopt_out, &args->env_out, peer, formats);
  free(request.data);
  if (r != 0) {
    st->state = SQLI_PF_FAILED;
    soc_addrrec_free(address);
    return -1;
  }
  // The level sent by the client replaces the one copied from the listener.
  st->level = level;
  memcpy(st->formats, formats, sizeof formats);
  // The peer's host is the one its socket address names; what the client's identity block
  // claims about its host is replaced.
  if (peer) {
    // The host is the text before the first bar: "alpha|1526|tcp" gives "alpha". A missing
    // address, a text without a bar or one that starts with a bar gives the unknown-host word.
    const char *text = address && address->value ? address->value->text : nullptr;
    const char *bar = text ? strchr(text, '|') : nullptr;
    char host[SOC_ADDRESS_TEXT_MAX + 1];
    if (text && bar && bar > text) snprintf(host, sizeof host, "%.*s", static_cast<int>(bar - text), text);
    else snprintf(host, sizeof host, "%s", "<UNKNOWN-HOST>");
    asf_free(nullptr, peer->host);
    // Allocated like the other identity texts, so that asf_free_ident_texts can release it with
    // them.
    peer->host = asf_strdup(nullptr, host);
    if (!peer->host) {
      soc_addrrec_free(address);
      return fail(cb, SQLI_ERR_NOMEM, 12);
    }
  }
  soc_addrrec_free(address);
  // The listener's options take the place of those the client sent in its login.
  if (args->login_out) args->login_out->options = st->options;
  const asf_svcdesc *svc = args->svcopt_out;
  st->request_kind = svc && svc->kind == ASF_SVC_OPTIONS && svc->record
                         ? static_cast<const sqli_svcopt *>(svc->record)->kind
                         : -1;
  st->state = SQLI_PF_REQUEST_READ;
  return 0;
}

int sqli_pf_respond(asf_cb *cb, asf_respond_args *args, const asf_ident *own) {
  sqli_pfstate *st = sqli_pf_state(cb);
  if (!st || st->state != SQLI_PF_REQUEST_READ) return fail(cb, SQLI_SL_ERR_NOSTATE);
  // Nothing was read and nothing is sent without an exchange; the step to connected is all that is
  // left, even for a refusal.
  if (st->level == -1) {
    st->state = SQLI_PF_CONNECTED;
    return 0;
  }
  // A -1 means "not chosen" and is filled from the stored options. It is written back to args, so
  // the caller sees the value that was used.
  if (args->level == -1) args->level = st->options.level;
  if (args->flag == -1) args->flag = st->options.flag;
  bool refused = args->answer == ASF_RESPOND_REFUSE;
  sqli_login login = args->login ? *args->login : sqli_login{};
  login.options = st->options;
  sqli_login *lp = &login;
  asf_svcdesc *service = args->reply;
  asf_envlist *env = args->env;
  asf_ident identity = own ? *own : asf_ident{};
  unsigned char *data = static_cast<unsigned char *>(malloc(SQLI_BODY_ROOM));
  if (!data) return fail(cb, SQLI_ERR_NOMEM, 12);
  sqli_body body = {data, 0, SQLI_BODY_ROOM};
  int32_t level = args->level;
  int prefix_kind = 1;
  int r;
  // The level picks the reply form: below SQLI_TEXT_LEVEL text, otherwise binary. Only the text
  // form can need prefix kind 2, for a list reply or for request kinds 6 and 7.
  if (level < SQLI_TEXT_LEVEL) {
    bool list = service && service->kind == ASF_SVC_REPLY && service->record &&
                static_cast<const sqli_reply_status *>(service->record)->status == SQLI_REPLY_LIST;
    if (list || st->request_kind == 6 || st->request_kind == 7) prefix_kind = 2;
    r = sqli_text_reply_io(cb, st->request_kind, SQLI_BUILD, &body, &level, &lp, &service, &env,
                           &identity, nullptr);
  } else {
    r = sqli_binary_message_io(cb, SQLI_BUILD, &body, &level, &lp, &service, &env, &identity,
                               nullptr);
  }
  if (r != 0) {
    free(data);
    st->state = SQLI_PF_FAILED;
    return -1;
  }
  st->state = SQLI_PF_REPLYING;
  r = sqli_sl_send_reply(cb, prefix_kind, refused, &body);
  free(data);
  // A refusal that was sent correctly returns 0 but still leaves the state failed. A later mode 9
  // is then turned down, and mode 10 is the way to release the association.
  st->state = r != 0 || refused ? SQLI_PF_FAILED : SQLI_PF_CONNECTED;
  return r;
}

int sqli_pf_disconnect(asf_cb *cb, int mode, asf_disconnect_args *args) {
  asf_assoc *a = assoc_of(cb);
  sqli_pfstate *st = state_of(a);
  if (!st) {
    // Closing an association that has no state succeeds, so a second close does no harm; a
    // disconnect needs a state.
    if (mode == 10) return 0;
    return fail(cb, SQLI_ERR_NORECORD);
  }
  int force = args ? (args->w3 & 0x8000) : 0;
  int r = 0;
  if (st->level == -1) {
    st->state = SQLI_PF_CLOSED;
    r = asf_net_close(cb, mode | force);
  } else if (mode == 10) {
    // A disconnect that failed lower down leaves the state closed and the area in place. Mode 10
    // then skips the session layer, keeps r at 0 and just frees the area.
    if (st->state != SQLI_PF_CLOSED) {
      st->state = SQLI_PF_CLOSED;
      r = sqli_sl_disconnect(cb, 10 | force, nullptr);
    }
  } else if (st->state == SQLI_PF_CONNECTED) {
    rscbufctl *final_data = nullptr;
    // w2 is taken as a pointer only when the low 16 bits of w1 read as -1. Both 0xFFFF and 0x1FFFF
    // pass this test.
    if (args && static_cast<int16_t>(args->w1 & 0xFFFF) == -1)
      final_data = reinterpret_cast<rscbufctl *>(static_cast<intptr_t>(args->w2));
    // Set before the call, so a failure below does not lead to a second session-layer disconnect.
    st->state = SQLI_PF_CLOSED;
    r = sqli_sl_disconnect(cb, mode | force, final_data);
  } else if (st->state == SQLI_PF_FAILED) {
    return fail(cb, 2);
  } else {
    return fail(cb, SQLI_SL_ERR_DISCONNECT);
  }
  // This releases the memory st points into, so st must not be used after it. On failure the area
  // stays for a later close.
  if (r == 0) asf_layers_free(a);
  return r;
}

int sqli_pf_interrupt(asf_cb *cb) {
  sqli_pfstate *st = sqli_pf_state(cb);
  if (!st || st->state != SQLI_PF_CONNECTED) return fail(cb, SQLI_SL_ERR_NOSTATE);
  return sqli_sl_interrupt(cb);
}

int sqli_pf_control(asf_cb *cb, asf_control_args *control) {
  sqli_pfstate *st = sqli_pf_state(cb);
  if (!st) return fail(cb, SQLI_SL_ERR_NOSTATE);
  if (control && control->subcode == 2) {
    // Gives out a pointer into the association's state, not a copy; it is valid only until the
    // layer area is freed.
    control->value = &st->options;
    return 0;
  }
  if (control && control->subcode == 258) return 0;
  return sqli_sl_control(cb, control);
}

int sqli_pf_export(asf_cb *cb, asf_packbuf *pack) {
  sqli_pfstate *st = sqli_pf_state(cb);
  if (!st) return fail(cb, SQLI_SL_ERR_NOSTATE);
  int32_t offset;
  // The record is 60 bytes: three words at 0, the 24 option bytes at 12 and six format words at
  // 36. sqli_pf_import reads the same offsets, so both change together.
  char *p = asf_pack_reserve(pack, 60, &offset);
  if (!p) return fail(cb, SQLI_SL_ERR_OPTIONS);
  int32_t words[3] = {st->state, st->level, st->request_kind};
  memcpy(p, words, sizeof words);
  memcpy(p + 12, &st->options, sizeof st->options);
  memcpy(p + 36, st->formats, sizeof st->formats);
  // The session layer's part follows the family's own record, and import takes them in that order.
  if (sqli_sl_export(cb, pack) != 0) return -1;
  // Set last: the packed state is the one before the export, and a failed session export leaves
  // the association as it was.
  st->state = SQLI_PF_EXPORTED;
  return 0;
}

int sqli_pf_import(asf_cb *cb, asf_packbuf *pack) {
  int32_t offset;
  char *p = asf_pack_reserve(pack, 60, &offset);
  if (!p) return fail(cb, SQLI_SL_ERR_OPTIONS);
  int32_t words[3];
  memcpy(words, p, sizeof words);
  sqli_candopts options;
  memcpy(&options, p + 12, sizeof options);
  // Starts as failed, so a half-imported association does not count as connected. The packed state
  // is put in force at the end, once the session layer has its part.
  sqli_pfstate *st = set_up(cb, SQLI_PF_FAILED, options);
  if (!st) return -1;
  st->level = words[1];
  st->request_kind = words[2];
  memcpy(st->formats, p + 36, sizeof st->formats);
  if (sqli_sl_import(cb, pack) != 0) {
    st->state = SQLI_PF_FAILED;
    return -1;
  }
  st->state = words[0];
  return 0;
}

const asf_pfops *sqli_pf_ops(void) {
  // The entries are matched by position to the fields of asf_pfops, where listen comes before
  // connect. The table is static, so the returned pointer stays valid after the call.
  static const asf_pfops ops = {sqli_pf_init,       sqli_pf_term,      sqli_pf_listen,
                                sqli_pf_connect,    sqli_pf_accept,    sqli_pf_respond,
                                sqli_pf_disconnect, sqli_pf_interrupt, sqli_pf_control,
                                sqli_pf_export,     sqli_pf_import};
  return &ops;
}
