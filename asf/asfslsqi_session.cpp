// asfslsqi_session: the session layer's state machine of the SQLI exchange (see asfslsqi.h).
#include <stdlib.h>
#include <string.h>

#include "asf/asfnet.h"
#include "asf/asfobj.h"
#include "asf/asfos.h"
#include "asf/asfpack.h"
#include "asf/asfslsqi.h"
#include "asf/driver.h"

namespace {

// Indexes into the session's areas[]. Each entry is a union, so AREA_SEND must be read through its
// send member and AREA_RECEIVE through receive; the other member would see the same bytes as
// different fields.
enum { AREA_SEND = 0, AREA_RECEIVE = 1 };

int fail(asf_cb *cb, int error, int os_error = 0) {
  asf_set_status(&cb->asfcode, error, os_error);
  return -1;
}

// Turns ascid into an association only when it passes both the validity check and the layer mark,
// so callers get null instead of a record of another kind.
asf_assoc *assoc_of(const asf_cb *cb) {
  asf_assoc *a = static_cast<asf_assoc *>(cb->ascid);
  return asf_assoc_valid(a) && a->layer_mark == ASF_LAYER_MARK ? a : nullptr;
}

// Accepts null, so it can be chained behind assoc_of. The mark is tested again because
// sqli_sl_accept passes in an association that did not go through assoc_of.
sqli_session *session_of(asf_assoc *a) {
  return a && a->layer_mark == ASF_LAYER_MARK && a->sl.address
             ? static_cast<sqli_session *>(a->sl.address)
             : nullptr;
}

void clear_areas(sqli_session *s) { memset(s->areas, 0, sizeof s->areas); }

bool synchronous(const asf_cb *cb) { return (cb->flags & 1) != 0; }

// The state goes to failed with the error (unless an error is set already).
void failed(asf_cb *cb, sqli_session *s, int error) {
  s->state = SQLI_SL_FAILED;
  // An error the network layer has already stored is more exact than the one given here, so it is
  // kept. Codes 0 and 1 both count as no error, as in has_error.
  if (cb->asfcode == 0 || cb->asfcode == 1) asf_set_status(&cb->asfcode, error, 0);
}

bool has_error(const asf_cb *cb) { return cb->asfcode != 0 && cb->asfcode != 1; }

// Waits for one packet: the asf_cb's time-out bounds the wait, so a peer that accepted the
// connection but never answers costs that time and not the caller's thread.
int receive_bounded(asf_cb *cb, rscbufctl **buffer) {
  int32_t keep = cb->timeout;
  // A negative time-out means none was set. The substitute counts per packet, so a reply cut into
  // three packets may take up to three such waits; the caller's value is put back afterwards.
  if (cb->timeout < 0) cb->timeout = SQLI_SL_REPLY_WAIT_MS;
  *buffer = nullptr;
  int r = asf_net_receive(cb, buffer);
  cb->timeout = keep;
  return r;
}

// Client, state 10: the first packet.
void send_first(asf_cb *cb, asf_assoc *a, sqli_session *s) {
  if (has_error(cb)) {
    s->state = SQLI_SL_FAILED;
    return;
  }
  // The state moves on before the work is done; each failure below overwrites it with
  // SQLI_SL_FAILED, which ends the loop in sqli_sl_run.
  s->state = SQLI_SL_SEND_REST;
  sqli_sl_send_area *o = &s->areas[AREA_SEND].send;
  rscbufctl *b = nullptr;
  if (asf_buf_take(a, ASF_BUF_SEND, &b) != 0) return failed(cb, s, SQLI_SL_ERR_NOBUFFER);
  o->buffer = b;
  int r = sqli_fill_first(&o->sender, b, s->level, o->form_flags);
  if (r != 0) {
    // A buffer taken but not sent must go back to the association's pool, reset, because
    // sqli_fill_first may already have moved p and size for the header.
    rscbufctl_reset(b);
    asf_buf_put(a, ASF_BUF_SEND, b);
    return failed(cb, s, r);
  }
  if (asf_net_send(cb, b) != 0) s->state = SQLI_SL_FAILED;
}

// Client, state 11: the rest of the request, then the wait for the reply.
void send_rest(asf_cb *cb, asf_assoc *a, sqli_session *s) {
  if (has_error(cb)) {
    s->state = SQLI_SL_FAILED;
    return;
  }
  sqli_sl_send_area *o = &s->areas[AREA_SEND].send;
  // Also true right after the first packet when it held the whole body, so a short request goes on
  // to the reply without a second send. Otherwise the state stays at 11 and the loop comes back
  // here once per packet.
  if (o->sender.sent >= o->sender.length) {
    s->state = SQLI_SL_RECEIVE;
    return;
  }
  rscbufctl *b = nullptr;
  if (asf_buf_take(a, ASF_BUF_SEND, &b) != 0) return failed(cb, s, SQLI_SL_ERR_NOBUFFER);
  // The result can be ignored: the test above guarantees that at least one body byte is left to
  // place.
  sqli_fill_next(&o->sender, b);
  if (asf_net_send(cb, b) != 0) s->state = SQLI_SL_FAILED;
}

// Client, state 12: one packet of the reply.
void receive_reply(asf_cb *cb, asf_assoc *a, sqli_session *s) {
  sqli_sl_receive_area *in = &s->areas[AREA_RECEIVE].receive;
  rscbufctl *b = nullptr;
  if (receive_bounded(cb, &b) != 0 || !b) {
    int e = cb->asfcode;
    s->state = SQLI_SL_FAILED;
    // Whatever stopped the wait, a time-out included, is reported as a broken connection, with the
    // system error kept for diagnosis. Only a malformed-packet code passes through unchanged.
    if (e != SQLI_SL_ERR_MALFORMED) asf_set_status(&cb->asfcode, SQLI_SL_ERR_BROKEN, cb->oserr);
    return;
  }
  int error = 0;
  int r = sqli_receive_packet(&in->rx, b, &error);
  if (r < 0) {
    rscbufctl_reset(b);
    asf_buf_put(a, ASF_BUF_RECEIVE, b);
    return failed(cb, s, error);
  }
  // The state stays at 12, so the loop calls again with the next packet; rx keeps the header bytes
  // and the body collected so far, which lets even the header be split over packets.
  if (r == SQLI_RX_MORE) {
    rscbufctl_reset(b);
    if (asf_buf_put(a, ASF_BUF_RECEIVE, b) != 0) failed(cb, s, SQLI_SL_ERR_NOBUFFER);
    return;
  }
  // The reply is whole. Its buffer serves the connection's data from now on; bytes that came
  // behind the reply are the peer's first data and wait for the first receive.
  if (asf_net_hold(cb, b) != 0) {
    rscbufctl_reset(b);
    asf_buf_put(a, ASF_BUF_RECEIVE, b);
  }
  s->peer_level = in->rx.peer_level;
  s->level = in->rx.level;
  // The body is handed over for a refusal too, since it may tell the caller why. With no place to
  // put it, it is freed here.
  if (in->reply) {
    in->reply->data = in->rx.body;
    in->reply->length = in->rx.body_length;
    in->reply->capacity = in->rx.body_length;
  } else {
    free(in->rx.body);
  }
  // Ownership has passed on. Without this, the cleanup at the end of sqli_sl_run would free a
  // refused reply's body while the caller still holds it.
  in->rx.body = nullptr;
  if (sqli_reply_accepted(&in->rx)) {
    s->state = SQLI_SL_CONNECTED;
    return;
  }
  s->state = SQLI_SL_REFUSED;
  asf_set_status(&cb->asfcode, SQLI_REFUSED, 0);
  // The close runs on a copy of the control block, so its own result cannot replace the refusal
  // just stored in cb.
  asf_cb probe = *cb;
  asf_net_close(&probe, 10);
}

}  // namespace

sqli_session *sqli_sl_state(const asf_cb *cb) { return session_of(assoc_of(cb)); }

int sqli_sl_init(asf_cb *) { return 0; }
int sqli_sl_term(asf_cb *) { return 0; }

// Runs the client's states until one of them ends the exchange: 10 once, 11 until the body is
// sent, 12 until the reply is whole, then 20, 13 or 100. Each step reports only through s->state
// and cb->asfcode. A session in any other state is failed with SQLI_SL_ERR_OPTIONS.
void sqli_sl_run(asf_cb *cb, asf_req *) {
  asf_assoc *a = assoc_of(cb);
  sqli_session *s = session_of(a);
  if (!s) {
    fail(cb, SQLI_SL_ERR_NOSTATE);
    return;
  }
  bool running = true;
  while (running) {
    switch (s->state) {
      case SQLI_SL_SEND_FIRST:
        send_first(cb, a, s);
        break;
      case SQLI_SL_SEND_REST:
        send_rest(cb, a, s);
        break;
      case SQLI_SL_RECEIVE:
        receive_reply(cb, a, s);
        break;
      case SQLI_SL_REFUSED:
      case SQLI_SL_FAILED:
        running = false;
        break;
      case SQLI_SL_CONNECTED:
        memset(&s->areas[AREA_SEND], 0, sizeof s->areas[AREA_SEND]);
        {
          // The completion routine sits in the area being wiped and is still needed below, so it
          // is carried across the memset.
          void (*saved)(asf_cb *, asf_req *) = s->areas[AREA_RECEIVE].receive.saved;
          memset(&s->areas[AREA_RECEIVE], 0, sizeof s->areas[AREA_RECEIVE]);
          s->areas[AREA_RECEIVE].receive.saved = saved;
        }
        running = false;
        break;
      default:
        failed(cb, s, SQLI_SL_ERR_OPTIONS);
        running = false;
        break;
    }
    // The network layer here completes each operation before it returns, so the completion
    // that would re-enter the machine is this loop going on, in both modes.
  }
  if (s->state != SQLI_SL_CONNECTED) {
    // A reply body that was being collected is not handed out.
    free(s->areas[AREA_RECEIVE].receive.rx.body);
    s->areas[AREA_RECEIVE].receive.rx.body = nullptr;
  }
  if (!synchronous(cb)) {
    void (*saved)(asf_cb *, asf_req *) = s->areas[AREA_RECEIVE].receive.saved;
    // During the exchange asyncfunc pointed at this function; the caller's own routine is restored
    // before it is called, so that the routine finds its control block as it was set up.
    cb->asyncfunc = saved;
    if (saved) saved(cb, nullptr);
  }
}

int sqli_sl_connect(asf_cb *cb, int mode, const asf_netreq *request, int level,
                    const sqli_body *body, sqli_body *reply) {
  asf_assoc *a = assoc_of(cb);
  sqli_session *s = session_of(a);
  if (!s) return fail(cb, SQLI_SL_ERR_NOSTATE);
  // The length field counts the header, so the body may have at most 2056 - 6 = 2050 bytes.
  if (!body || body->length < 0 || body->length > SQLI_PACKET_MAX - SQLI_HEADER_SIZE)
    return fail(cb, SQLI_SL_ERR_REQUEST);
  s->state = SQLI_SL_SEND_FIRST;
  s->level = level >= SQLI_LEVEL_HEADER ? level : 0;
  s->peer_level = 0;
  clear_areas(s);
  if (reply) *reply = sqli_body{nullptr, 0, 0};
  sqli_sl_send_area *o = &s->areas[AREA_SEND].send;
  sqli_sl_receive_area *in = &s->areas[AREA_RECEIVE].receive;
  // Must follow clear_areas, which would wipe the saved routine.
  if (!synchronous(cb)) {
    o->saved = in->saved = cb->asyncfunc;
    cb->asyncfunc = sqli_sl_run;
  }
  o->sender.body = body->data;
  o->sender.length = body->length;
  o->sender.sent = 0;
  o->header.length = body->length + SQLI_HEADER_SIZE;
  o->header.type = SQLI_TYPE_REQUEST;
  o->header.level = s->level & 0xFF;
  o->form_flags = mode & 0x0F00;
  in->reply = reply;
  // mode is split in two: 0x102, for example, gives form_flags 0x100 (text request) and form 2.
  // The form is needed only if the reply comes without a header, to tell how long its prefix is.
  in->rx.form = mode & 0xFF;
  in->rx.own_level = s->level;
  cb->asfcode = 0;
  cb->oserr = 0;
  // A failed connect still goes through sqli_sl_run, which stops at once in the failed state but
  // calls the completion routine, so an asynchronous caller hears of this failure as well.
  if (asf_net_connect(cb, request) != 0) s->state = SQLI_SL_FAILED;
  sqli_sl_run(cb, nullptr);
  // cb is read again after the completion routine has run, so it must outlive that call.
  return has_error(cb) ? -1 : 0;
}

int sqli_sl_listen(asf_cb *cb, const asf_netreq *request, int options, int level) {
  sqli_session *s = sqli_sl_state(cb);
  if (!s) return fail(cb, SQLI_SL_ERR_NOSTATE);
  clear_areas(s);
  // Only bit 0x10 is accepted. A refusal leaves the state and level as they were, though the areas
  // are already cleared.
  if (options & ~0x10) return fail(cb, SQLI_SL_ERR_OPTIONS);
  s->state = SQLI_SL_LISTENING;
  s->level = level >= SQLI_LEVEL_HEADER ? level : 0;
  if (asf_net_listen(cb, request, 0) != 0) {
    s->state = SQLI_SL_FAILED;
    return -1;
  }
  return 0;
}

// Reads the request in one loop: the first packet yields the header, in binary or text form, and
// with it the size to allocate; later packets are appended until got reaches want. Network errors
// during reading land in the copy w, and are moved to cb at the end.
int sqli_sl_accept(asf_cb *cb, asf_assoc *conn, sqli_body *request, asf_addrrec **peer) {
  sqli_session *l = sqli_sl_state(cb);
  sqli_session *s = session_of(conn);
  if (!l || !s) return fail(cb, SQLI_SL_ERR_NOSTATE);
  *s = *l;
  s->state = SQLI_SL_ACCEPTING;
  // The copy from the listener brings its level along, but the pointers in its areas belong to the
  // listener and must not be used by two sessions.
  clear_areas(s);
  if (request) *request = sqli_body{nullptr, 0, 0};
  if (asf_net_accept(cb, conn, peer) != 0) {
    s->state = SQLI_SL_FAILED;
    return -1;
  }
  s->state = SQLI_SL_READING;
  // The receive has to run on the new connection while cb stays on the listener, hence a copy with
  // only ascid changed.
  asf_cb w = *cb;
  w.ascid = conn;
  sqli_header h = {};
  unsigned char *data = nullptr;
  int want = 0, got = 0;
  bool first = true;
  int result = 0;
  for (;;) {
    rscbufctl *b = nullptr;
    if (receive_bounded(&w, &b) != 0 || !b) {
      result = w.asfcode == SOC_TIMED_OUT ? SQLI_SL_ERR_BROKEN : w.asfcode;
      break;
    }
    if (first) {
      first = false;
      const char *start = b->p;
      int size = b->size;
      // Unlike the client's side, the header may not be split here: the first packet must hold all
      // 6 bytes and at least 3 more. start and size remember the packet as it was before the
      // header was consumed.
      if (sqli_header_io(2, b, &h) != 0 || b->size < 3) {
        result = SQLI_SL_ERR_REQUEST;
      } else if (h.length > SQLI_PACKET_MAX) {
        // A text request: "kelv" without a header from a client below 60, else "ke" and the
        // header in eight 6-bit characters.
        if (size >= 4 && !memcmp(start, "kelv", 4)) {
          // These bytes were no header but the start of the body, so they are given back. The
          // length is made up from this packet (size + 6), which means that such a request must
          // fit in one packet; level 0 marks the peer as headerless.
          b->p = const_cast<char *>(start);
          b->size = size;
          h = sqli_header{SQLI_HEADER_SIZE, {}, size + SQLI_HEADER_SIZE, SQLI_TYPE_REQUEST, 0, 0};
        } else if (size >= SQLI_TEXT_HEADER_CHARS + 1) {
          unsigned char raw[SQLI_HEADER_SIZE + 2];
          sqli_text_decode(start + 2, raw, 8);
          // Eight characters of 6 bits make 48 bits, the 6 header bytes. They are wrapped in a
          // small local buffer so that sqli_header_io can parse them like a binary header.
          rscbufctl hb = {};
          hb.p = hb.buff = reinterpret_cast<char *>(raw);
          hb.size = hb.lbuff = SQLI_HEADER_SIZE;
          h = sqli_header{};
          sqli_header_io(2, &hb, &h);
          b->p = const_cast<char *>(start) + SQLI_TEXT_HEADER_CHARS;
          b->size = size - SQLI_TEXT_HEADER_CHARS;
        } else {
          result = SQLI_SL_ERR_REQUEST;
        }
      }
      // Checks the text forms too, whose header was replaced above. The lower bound of 7
      // guarantees a body of at least one byte.
      if (result == 0 && (h.type != SQLI_TYPE_REQUEST || h.length < 7 || h.length > SQLI_PACKET_MAX))
        result = SQLI_SL_ERR_REQUEST;
      if (result == 0) {
        s->peer_level = h.level;
        // The lower level wins, and anything below 60 becomes 0: a client at 59 and a listener at
        // 60 give level 0, and sqli_sl_send_reply then writes no header.
        int level = h.level < l->level ? h.level : l->level;
        s->level = level >= SQLI_LEVEL_HEADER ? level : 0;
        want = h.length - SQLI_HEADER_SIZE;
        data = static_cast<unsigned char *>(malloc(static_cast<size_t>(want) + 1));
        if (!data) result = SQLI_ERR_NOMEM;
      }
    }
    if (result == 0) {
      // Bytes beyond the announced length are an error here, whereas the client keeps what follows
      // a reply. The test also keeps the memcpy inside the allocation.
      if (got + b->size > want) result = SQLI_SL_ERR_MALFORMED;
      else {
        memcpy(data + got, b->p, static_cast<size_t>(b->size));
        got += b->size;
      }
    }
    rscbufctl_reset(b);
    // The buffer goes back on every pass, failed or not; a failure to return it is reported only
    // if nothing went wrong earlier.
    if (asf_buf_put(conn, ASF_BUF_RECEIVE, b) != 0 && result == 0) result = SQLI_SL_ERR_NOBUFFER;
    if (result != 0 || got == want) break;
  }
  if (result != 0) {
    free(data);
    s->state = SQLI_SL_FAILED;
    return fail(cb, result, w.oserr);
  }
  data[want] = 0;
  s->state = SQLI_SL_REPLY_DUE;
  if (request) *request = sqli_body{data, want, want + 1};
  else free(data);
  return 0;
}

// Places the first part of the body at p, then puts the header or the old prefix in front of it,
// in the space between buff and p. Later packets carry body bytes only.
int sqli_sl_send_reply(asf_cb *cb, int prefix_kind, int refused, const sqli_body *reply) {
  asf_assoc *a = assoc_of(cb);
  sqli_session *s = session_of(a);
  if (!s) return fail(cb, SQLI_SL_ERR_NOSTATE);
  if (s->state != SQLI_SL_REPLY_DUE) return fail(cb, SQLI_SL_ERR_REPLY_STATE);
  int length = reply ? reply->length : 0;
  if (length < 0 || length > SQLI_PACKET_MAX - SQLI_HEADER_SIZE) return fail(cb, SQLI_SL_ERR_MALFORMED);
  rscbufctl *b = nullptr;
  if (asf_buf_take(a, ASF_BUF_SEND, &b) != 0) return fail(cb, SQLI_SL_ERR_NOBUFFER);
  rscbufctl_reset(b);
  sqli_sender out = {reply ? reply->data : nullptr, length, 0};
  int n = length < b->size ? length : b->size;
  if (n > 0) memcpy(b->p, out.body, static_cast<size_t>(n));
  out.sent = n;
  b->size = n;
  int error = 0;
  if (s->level >= SQLI_LEVEL_HEADER) {
    sqli_header h = {};
    h.length = length + SQLI_HEADER_SIZE;
    h.type = refused ? SQLI_TYPE_REFUSED : SQLI_TYPE_ACCEPTED;
    h.level = s->level & 0xFF;
    h.word = b->lbuff - b->p_offset;
    if (sqli_header_io(1, b, &h) != 0) error = SQLI_SL_ERR_MALFORMED;
  } else if (!refused && (prefix_kind == 1 || prefix_kind == 2)) {
    static const unsigned char prefix[4] = {0x00, 0x0F, 0x00, 0x0F};
    // Kind 1 sends 00 0F 00 0F, kind 2 sends 00 0F. A client reads 6 bytes as a header first, so
    // take_old_reply gives back 6 - 4 = 2 body bytes for form 1 and 6 - 2 = 4 for form 2; the
    // lengths in both places must agree.
    int k = prefix_kind == 1 ? 4 : 2;
    if (b->p - b->buff < k) error = -1;
    else {
      b->p -= k;
      b->size += k;
      memcpy(b->p, prefix, static_cast<size_t>(k));
    }
  }
  if (error != 0) {
    rscbufctl_reset(b);
    asf_buf_put(a, ASF_BUF_SEND, b);
    s->state = SQLI_SL_FAILED;
    return fail(cb, error);
  }
  s->state = SQLI_SL_REPLYING;
  // Sends before testing for the end, so an empty reply still goes out as one packet with its
  // header or prefix.
  for (;;) {
    if (asf_net_send(cb, b) != 0) {
      s->state = SQLI_SL_FAILED;
      return -1;
    }
    if (out.sent >= out.length) break;
    if (asf_buf_take(a, ASF_BUF_SEND, &b) != 0) {
      s->state = SQLI_SL_FAILED;
      return fail(cb, SQLI_SL_ERR_NOBUFFER);
    }
    sqli_fill_next(&out, b);
  }
  memset(&s->areas[AREA_SEND], 0, sizeof s->areas[AREA_SEND]);
  if (!refused) {
    s->state = SQLI_SL_CONNECTED;
    return 0;
  }
  s->state = SQLI_SL_REFUSED;
  if (cb->timeout < 0) {
    // One short look whether the client closed after reading the refusal; its result does
    // not matter.
    asf_cb probe = *cb;
    probe.timeout = 0;
    rscbufctl *r = nullptr;
    if (asf_net_receive(&probe, &r) == 0 && r) {
      rscbufctl_reset(r);
      asf_buf_put(a, ASF_BUF_RECEIVE, r);
    }
  }
  // Delivering a refusal counts as success, so the call returns 0 with no error, while the failed
  // state bars the session from further use except for a disconnect with mode 10.
  cb->asfcode = 0;
  cb->oserr = 0;
  s->state = SQLI_SL_FAILED;
  return 0;
}

int sqli_sl_disconnect(asf_cb *cb, int mode, rscbufctl *final_data) {
  sqli_session *s = sqli_sl_state(cb);
  if (!s) return fail(cb, SQLI_SL_ERR_NOSTATE);
  // The client closed the network connection when it read the refusal, so only the state is left
  // to change.
  if (s->state == SQLI_SL_REFUSED) {
    s->state = SQLI_SL_CLOSED;
    return 0;
  }
  if (s->state == SQLI_SL_CLOSED) return 0;
  // Bit 0x8000 is masked out for the comparison, so 0x800A counts as mode 10 too. This path works
  // in any state but refused or closed, which makes it the way to give up a failed session.
  if ((mode & ~0x8000) == 10) {
    s->state = SQLI_SL_CLOSED;
    return asf_net_close(cb, mode);
  }
  if (s->state != SQLI_SL_CONNECTED) return fail(cb, SQLI_SL_ERR_DISCONNECT);
  if (final_data) {
    s->state = SQLI_SL_FINAL_DATA;
    if (asf_net_send(cb, final_data) != 0) {
      s->state = SQLI_SL_FAILED;
      return -1;
    }
  }
  s->state = SQLI_SL_CLOSED;
  return asf_net_close(cb, mode & ~0x8000);
}

int sqli_sl_interrupt(asf_cb *cb) {
  asf_assoc *a = assoc_of(cb);
  sqli_session *s = session_of(a);
  if (!s || s->state != SQLI_SL_CONNECTED) return fail(cb, SQLI_SL_ERR_NOSTATE);
  asf_netrec *n = asf_net_record(cb);
  // Only the side flagged as client sends the interrupt; elsewhere the call succeeds without doing
  // anything.
  if (!n || !(n->flags & ASF_NET_CLIENT)) return 0;
  rscbufctl *b = nullptr;
  if (asf_buf_take(a, ASF_BUF_SEND | ASF_BUF_SECOND, &b) != 0) return -1;
  rscbufctl_reset(b);
  b->p[0] = 'B';
  b->size = 1;
  return asf_net_send_urgent(cb, b);
}

int sqli_sl_control(asf_cb *cb, asf_control_args *control) {
  if (!sqli_sl_state(cb)) return fail(cb, SQLI_SL_ERR_NOSTATE);
  // These two subcodes are answered here with success and do not reach the network layer.
  if (control && (control->subcode == 2 || control->subcode == 258)) return 0;
  return asf_net_control(cb, control);
}

int sqli_sl_export(asf_cb *cb, asf_packbuf *pack) {
  sqli_session *s = sqli_sl_state(cb);
  if (!s) return fail(cb, SQLI_SL_ERR_NOSTATE);
  int32_t offset;
  char *p = asf_pack_reserve(pack, 12, &offset);
  if (!p) return fail(cb, SQLI_SL_ERR_OPTIONS);
  // Three words in the machine's own byte order, 12 bytes, placed before the network layer's part.
  // sqli_sl_import must take them in the same order and size. The areas are left out, as their
  // pointers mean nothing in another process.
  int32_t words[3] = {s->state, s->level, s->peer_level};
  memcpy(p, words, sizeof words);
  if (asf_net_export(cb, pack) != 0) return -1;
  // Set only after the network layer has exported its part, so a failed export leaves the session
  // in its former state.
  s->state = SQLI_SL_EXPORTED;
  return 0;
}

int sqli_sl_import(asf_cb *cb, asf_packbuf *pack) {
  sqli_session *s = sqli_sl_state(cb);
  if (!s) return fail(cb, SQLI_SL_ERR_NOSTATE);
  int32_t offset;
  char *p = asf_pack_reserve(pack, 12, &offset);
  if (!p) return fail(cb, SQLI_SL_ERR_OPTIONS);
  int32_t words[3];
  memcpy(words, p, sizeof words);
  s->state = SQLI_SL_IMPORTING;
  s->level = words[1];
  s->peer_level = words[2];
  clear_areas(s);
  if (asf_net_import(cb, pack) != 0) {
    s->state = SQLI_SL_FAILED;
    return -1;
  }
  // The exported state takes effect last, once the network part is in place; until then the
  // session shows as importing and cannot pass for connected.
  s->state = words[0];
  return 0;
}
