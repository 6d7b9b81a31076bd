// asfapi: asf_request, the request slots, the association state table, the inline path of
// send, receive and the buffer requests, and the completion step that delivers a result into
// the caller's block and frees finished associations.
#include "asf/asfreq.h"

#include <errno.h>
#include <string.h>

#include <mutex>

#include "asf/asfal.h"
#include "asf/asfnet.h"
#include "asf/asfobj.h"
#include "asf/asfos.h"

namespace {

const int kArgBytes[ASF_CODE_COUNT] = {92, 48, 24, 76, 48, 40, 12, 12, 4,
                                       12, 4,  12, 8,  4,  12, 12, 8,  8};

// Slot of each code: 0 outgoing, 1 incoming, 2 close, 3 control, -1 none.
const int kSlot[ASF_CODE_COUNT] = {-1, 1, -1, 0, 1, 0, 0, 1, 3, 0, 2, -1, 3, -1, -1, -1, 0, 1};

struct cell {
  signed char next;  // -1: stays
  signed char ok;
};
// Codes 3-10 by state 0-8.
const cell kTable[8][9] = {
    /* 3 */ {{2, 1}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}},
    /* 4 */ {{2, 1}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}},
    /* 5 */ {{-1, 0}, {-1, 0}, {1, 1}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}},
    /* 6 */ {{-1, 0}, {1, 1}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}},
    /* 7 */ {{-1, 0}, {1, 1}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}},
    /* 8 */ {{-1, 0}, {1, 1}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}},
    /* 9 */ {{-1, 0}, {5, 1}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {8, 0}, {-1, 0}},
    /* 10 */ {{-1, 0}, {4, 1}, {4, 1}, {4, 1}, {-1, 0}, {4, 1}, {-1, 0}, {8, 0}, {4, 1}},
};

// INIT and TERMINATE make and free the process-wide state; they never run at the same time.
std::mutex g_lifecycle;

int fail(asf_cb *cb, int error, int os_error) {
  asf_set_status(&cb->asfcode, error, os_error);
  return -1;
}

bool sync_mode(const asf_cb *cb) { return (cb->flags & 1) != 0; }

// Runs the state table for code on a: -1 with -25598 when refused (the cell's next state
// stored either way).
int apply_state(asf_cb *cb, asf_assoc *a, int code) {
  int next = a->body->state;
  int r = asf_state_cell(code, a->body->state, &next);
  a->body->state = next;
  return r == 0 ? 0 : fail(cb, -25598, 0);
}

// The slot check: makes the association of a first request, serialises, runs the state table
// and fills the slot. *work is the working block the handler sees.
int take_slot(asf_cb *cb, asf_req *req, asf_cb **work) {
  int code = req->code;
  asf_assoc *a = static_cast<asf_assoc *>(cb->ascid);
  bool created = false;
  if (!a) {
    if (code == ASF_LISTEN) {
      a = asf_al_make(cb, ASF_ASSOC_LISTENER, nullptr);
      if (a) req->listen.listener = a;
      if (a && (req->listen.flags & ASF_SERIALISE)) a->flags |= ASF_SERIALISE;
    } else if (code == ASF_CONNECT) {
      a = asf_al_make(cb, ASF_ASSOC_CLIENT, req->connect.status);
      if (a) req->connect.assoc = a;
      if (a && (req->connect.flags & ASF_SERIALISE)) a->flags |= ASF_SERIALISE;
    } else {
      return fail(cb, -25546, 0);
    }
    if (!a) return -1;
    cb->ascid = a;
    created = true;
  }
  int slot = kSlot[code];
  if (!asf_al_live(a) || slot < 0) return fail(cb, -25546, 0);

  bool locked = false;
  int r = 0;
  if (!created && (a->flags & ASF_SERIALISE)) {
    if (asf_mutex_lock(a->mutex) != 0) r = fail(cb, -27003, 0);
    else locked = true;
  }
  asf_reqslot *s = &a->body->slots[slot];
  if (r == 0 && !created && s->busy) r = fail(cb, -25552, 0);
  if (r == 0) {
    if (code == ASF_LISTEN) {
      a->body->state = ASF_ST_IDLE;
    } else if (code == ASF_CONNECT || code == ASF_ACCEPT) {
      a->body->state = ASF_ST_IDLE;
      r = apply_state(cb, a, code);
    } else if (code >= ASF_RESPOND && code <= ASF_CLOSE) {
      r = apply_state(cb, a, code);
    }
  }
  if (r == 0) {
    s->busy = 1;
    s->caller = cb;
    s->request = req;
    memset(&s->work, 0, sizeof s->work);
    s->work.ascid = cb->ascid;
    s->work.flags = cb->flags;
    s->work.timeout = cb->timeout;
    s->work.asyncfunc = sync_mode(cb) ? nullptr : cb->asyncfunc;
    *work = &s->work;
  }
  if (locked && asf_mutex_unlock(a->mutex) != 0) {
    if (r == 0) s->busy = 0;
    r = fail(cb, -27003, 0);
  }
  if (r != 0 && created) {
    asf_al_drop(a);
    cb->ascid = nullptr;
    if (code == ASF_LISTEN) req->listen.listener = nullptr;
    else req->connect.assoc = nullptr;
  }
  return r;
}

bool any_busy(const asf_assoc *a) {
  for (const asf_reqslot &s : a->body->slots)
    if (s.busy) return true;
  return false;
}

// The completion step of code for the working block w.
void complete(int code, asf_cb *w, asf_cb *cb, asf_req *req) {
  asf_assoc *a = static_cast<asf_assoc *>(w->ascid);
  if (!asf_al_live(a)) return;
  asf_reqslot *s = &a->body->slots[kSlot[code]];
  if (s->work.flags == 0) {
    fail(cb, -27003, 0);
    return;
  }
  cb->asfcode = s->work.asfcode;
  cb->oserr = s->work.oserr;
  if (s->work.errstr[0]) memcpy(cb->errstr, s->work.errstr, sizeof cb->errstr);
  s->request = nullptr;
  s->work.flags = 0;

  bool idle = false;
  if (a->body->state == ASF_ST_CLOSING) {
    bool locked = false;
    if (a->flags & ASF_SERIALISE) {
      if (asf_mutex_lock(a->mutex) != 0) {
        fail(cb, -27003, 0);
        return;
      }
      locked = true;
    }
    s->busy = 0;
    idle = !any_busy(a);
    if (locked) asf_mutex_unlock(a->mutex);
    if (idle) {
      if (code == ASF_CLOSE) {
        cb->ascid = a;
        asf_al_close(cb, a, req);
      } else {
        asf_cb saved = a->body->close_cb;
        asf_req close_req;
        memcpy(&close_req, a->body->close_req, sizeof close_req);
        saved.ascid = a;
        asf_al_close(&saved, a, &close_req);
      }
    }
    if (code != ASF_CLOSE && cb->asfcode != 0) {
      cb->asfcode = 2;
      cb->oserr = 0;
    }
  } else {
    s->busy = 0;
  }

  switch (code) {
    case ASF_LISTEN:
      if (cb->asfcode != 0 || idle) {
        asf_al_drop(req->listen.listener);
        req->listen.listener = nullptr;
        cb->ascid = nullptr;
      }
      break;
    case ASF_CONNECT:
      // A connect that did not end connected or refused was closed by its completion: its
      // association goes whatever the sign of the code (a time-out or a missing driver too).
      if ((cb->asfcode != 0 && cb->asfcode != 7) || idle) {
        asf_al_drop(req->connect.assoc);
        req->connect.assoc = nullptr;
        cb->ascid = nullptr;
      }
      break;
    case ASF_ACCEPT:
      if (idle) asf_al_drop(a);
      if (cb->asfcode < 0 && req->accept.assoc) {
        asf_al_drop(req->accept.assoc);
        req->accept.assoc = nullptr;
      }
      break;
    case ASF_RESPOND:
      if (req->respond.answer == ASF_RESPOND_REFUSE || cb->asfcode < 0 || idle) {
        asf_al_drop(a);
        cb->ascid = nullptr;
      }
      break;
    case ASF_DISCONNECT:
      if (cb->asfcode == 0 || idle) {
        asf_al_drop(a);
        cb->ascid = nullptr;
      }
      break;
    default:
      if (idle) {
        asf_al_drop(a);
        cb->ascid = nullptr;
      }
      break;
  }
}

// Sends or receives the caller's whole area in pieces of the connection's largest message.
int chunked(asf_cb *w, asf_assoc *a, asf_req *req, bool send) {
  asf_netrec *n = asf_net_record(w);
  rscbufctl *area = req->xfer.buffer;
  if (!n || n->state != ASF_NET_ST_OPEN && n->state != ASF_NET_ST_ADOPTED || !area)
    return fail(w, -25598, 0);
  int piece_max = n->maxmsg > 0 ? n->maxmsg : ASF_MAXMSG;
  char *p = area->p;
  int left = area->size;
  (void)a;
  while (left > 0) {
    int k = left < piece_max ? left : piece_max;
    rscbufctl piece = {};
    piece.p = piece.buff = p;
    piece.size = piece.lbuff = k;
    piece.type = -2;
    if (send) {
      if (asf_net_send(w, &piece) != 0) return -1;
      p += k;
      left -= k;
    } else {
      rscbufctl *b = &piece;
      if (asf_net_receive(w, &b) != 0) return -1;
      if (b->size <= 0) return fail(w, -25580, 0);
      p += b->size;
      left -= b->size;
    }
  }
  return 0;
}

// Codes 6, 7, 16 and 17.
int inline_path(asf_cb *cb, asf_req *req) {
  int code = req->code;
  asf_assoc *a = static_cast<asf_assoc *>(cb->ascid);
  if (!asf_al_live(a)) return fail(cb, -25546, 0);
  asf_cb *w = cb;
  bool slot = false;
  if (a->flags & ASF_SERIALISE) {
    if (take_slot(cb, req, &w) != 0) return -1;
    slot = true;
  }
  int16_t mode = static_cast<int16_t>(req->xfer.length_mode & 0xFFFF);
  int r = 0;
  switch (code) {
    case ASF_SEND: {
      rscbufctl *b = req->xfer.buffer;
      if (mode == ASF_LEN_CHUNKED) {
        r = chunked(w, a, req, true);
      } else if (!b) {
        r = fail(w, -25563, 0);
      } else if (b->size > 0) {
        r = asf_net_send(w, b);
      } else {
        rscbufctl_reset(b);
        r = asf_buf_put(a, ASF_BUF_SEND, b) == 0 ? 0 : fail(w, -25546, 0);
      }
      break;
    }
    case ASF_RECEIVE:
      if (mode == ASF_LEN_CHUNKED) {
        r = chunked(w, a, req, false);
      } else {
        req->xfer.length_mode = -1;
        rscbufctl *b = nullptr;
        r = asf_net_receive(w, &b);
        req->xfer.buffer = b;
        if (b && (w->asfcode == 0 || w->asfcode == 1)) {
          rscbufctl *pending = nullptr;
          if (asf_buf_take(a, ASF_BUF_RECEIVE | ASF_BUF_PEEK, &pending) != 0)
            asf_buf_put(a, ASF_BUF_RECEIVE, b);
        }
      }
      break;
    case ASF_GETBUF: {
      // The send buffer leaves its place; ASF_SEND brings it back.
      rscbufctl *b = nullptr;
      if (asf_buf_take(a, ASF_BUF_SEND, &b) != 0) {
        r = fail(w, -25546, 0);
      } else {
        b->type = -1;
        req->buf.buffer = b;
      }
      break;
    }
    default:
      break;
  }
  if (r == 0 && w->asfcode == 1) w->asfcode = 0;
  if (w->asfcode == 1) w->asfcode = r == 0 ? 0 : -25598;
  r = w->asfcode == 0 ? 0 : -1;
  if (slot && sync_mode(w)) {
    complete(code, w, cb, req);
    if (cb->asfcode < 0) r = -1;
  }
  return r;
}

}  // namespace

int asf_req_arg_bytes(int code) {
  return code < 0 || code >= ASF_CODE_COUNT ? -1 : kArgBytes[code];
}

int asf_req_init(int code, asf_req *req) {
  if (!req || code < 0 || code >= ASF_CODE_COUNT) return -1;
  memset(req->w, 0, kArgBytes[code]);
  req->code = code;
  return 0;
}

int asf_state_cell(int code, int state, int *next) {
  if (code < ASF_CONNECT || code > ASF_CLOSE || state < 0 || state > ASF_ST_FAILED) return -1;
  const cell &c = kTable[code - ASF_CONNECT][state];
  if (next) *next = c.next < 0 ? state : c.next;
  return c.ok ? 0 : -1;
}

int asf_request(asf_cb *cb, asf_req *req) {
  if (!cb) return -1;
  if (!req) return fail(cb, -25563, 0);
  cb->asfcode = 1;
  cb->oserr = 0;
  cb->errstr[0] = '\0';
  if (cb->flags == 0) cb->flags = 1;
  int code = req->code;
  if (code < 0 || code >= ASF_CODE_COUNT) return fail(cb, -25551, 0);
  // How an asynchronous request would give back its slot and deliver its result is not
  // settled; such requests are refused rather than left in progress for ever.
  if (!sync_mode(cb)) return fail(cb, -25563, 0);

  if (code == ASF_INIT || code == ASF_TERMINATE) {
    std::lock_guard<std::mutex> hold(g_lifecycle);
    errno = 0;
    int r = asf_al_handler(code)(cb, nullptr, req);
    if (r == 0 && cb->asfcode == 1) cb->asfcode = 0;
    return r == 0 && cb->asfcode == 0 ? 0 : -1;
  }
  // Without the process-wide state nothing below has lists, identity or drivers to use.
  if (!asf_global_get()) return fail(cb, -25557, 0);

  if (code == ASF_SEND || code == ASF_RECEIVE || code == ASF_GETBUF || code == ASF_RELBUF)
    return inline_path(cb, req);

  if (code == ASF_CONNECT || code == ASF_CODE_11 ||
      (code == ASF_LISTEN && (req->listen.flags & ~ASF_SERIALISE) == 0))
    cb->ascid = nullptr;

  bool own_block = code == ASF_RESOLVE ||
                   (code == ASF_CONTROL && (req->control.subcode == ASF_CTL_OPTION_WORD ||
                                            req->control.subcode == ASF_CTL_NOP_260));
  asf_cb *w = cb;
  bool slot = false;
  if (!own_block) {
    if (take_slot(cb, req, &w) != 0) return -1;
    slot = true;
  }
  asf_assoc *a = static_cast<asf_assoc *>(w->ascid);
  errno = 0;
  asf_handler_fn h = asf_al_handler(code);
  int r = h ? h(w, asf_al_live(a) ? a : nullptr, req) : 0;
  if (r != 0 || sync_mode(w)) {
    asf_completion_fn c = asf_al_completion(code);
    if (c) {
      asf_assoc *target = a;
      if (code == ASF_ACCEPT)
        target = asf_al_live(req->accept.assoc) ? req->accept.assoc : nullptr;
      if (c(w, target, req) != 0) r = -1;
    }
  }
  if (r == 0 && w->asfcode == 1) w->asfcode = 0;
  if (slot && sync_mode(w)) {
    complete(code, w, cb, req);
    // A close carried out here reports its failure like the request's own.
    if (cb->asfcode < 0 || (cb->asfcode != 0 && r == 0 && code == ASF_CLOSE)) r = -1;
  } else if (r == 0 && cb->asfcode == 1) {
    cb->asfcode = 0;
  }
  return r;
}
