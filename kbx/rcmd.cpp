// rcmd: the remote command channel (see rcmd.h).
#include "kbx/rcmd.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <new>

#include "asf/asfreq.h"
#include "oslib/env.h"
#include "oslib/nt_ident.h"

namespace {

// Carries length-prefixed frames over a network association, issuing its requests through one
// replaceable function pointer. A connection begins with rcmd_connect, which also sends the
// arguments as the first frame; rcmd_send and rcmd_receive then move frames, and rcmd_disconnect
// or rcmd_abort ends it and frees the object. Receiving keeps one network buffer pending in the
// connection with a read position and a remaining count, so a frame may span buffers and a buffer
// may hold several frames. Nothing here takes the channel lock itself; callers do so through
// kbx_channel_lock.
rcmd_request_fn g_request = asf_request;

// Built on first use. Being recursive, it lets a thread that holds it lock again, with one unlock
// owed per lock.
std::recursive_mutex &channel_mutex() {
  static std::recursive_mutex m;
  return m;
}

// A synchronous control block on an association.
void sync_cb(asf_cb *cb, void *assoc) {
  memset(cb, 0, sizeof *cb);
  cb->flags = 1;
  cb->timeout = -1;
  cb->ascid = assoc;
}

int request(asf_cb *cb, asf_req *req) { return g_request(cb, req); }

// One byte of the frame in progress, refilling the pending buffer when it is used up.
int next_byte(rcmd_conn *c, unsigned char *out) {
  if (!c->pending || c->left <= 0) {
    // The used-up buffer must go back before the next receive, because filling overwrites the
    // pending pointer.
    if (c->pending && rcmd_release_receive_buffer(c) != 0) return -1;
    if (rcmd_fill_receive_buffer(c) != 0) return -1;
  }
  *out = (unsigned char)c->pending->p[c->read_pos++];
  --c->left;
  return 0;
}

// Up to n bytes of the pending buffer (refilling when it is empty) into out (null: dropped);
// the count taken, or -1.
int take_bytes(rcmd_conn *c, unsigned char *out, int n) {
  if (!c->pending || c->left <= 0) {
    if (c->pending && rcmd_release_receive_buffer(c) != 0) return -1;
    if (rcmd_fill_receive_buffer(c) != 0) return -1;
  }
  // May take fewer bytes than asked: wanting 10 with 4 left takes 4, and the caller loops for the
  // rest.
  int k = n < c->left ? n : c->left;
  if (out) memcpy(out, c->pending->p + c->read_pos, (size_t)k);
  c->read_pos += k;
  c->left -= k;
  return k;
}

}  // namespace

void rcmd_set_request_hook(rcmd_request_fn fn) { g_request = fn ? fn : asf_request; }

void kbx_channel_lock(void) { channel_mutex().lock(); }
void kbx_channel_unlock(void) { channel_mutex().unlock(); }

int rcmd_build_args(int argc, const char *const *argv, unsigned char *out) {
  // The count travels in two bytes, hence the 0xFFFF limit.
  if (argc < 0 || argc > 0xFFFF || (argc > 0 && !argv)) return -1;
  // Space for the header is skipped now and filled last, when the total length is known.
  size_t at = sizeof(ArgumentBlockHeader);
  for (int i = 0; i < argc; ++i) {
    // A null argument adds no pair but is still counted, and later names keep their index: "a",
    // null, "b" gives ARG0 and ARG2 with a count of 3.
    if (!argv[i]) continue;
    char name[16];
    int nl = snprintf(name, sizeof name, "ARG%d", i) + 1;
    size_t vl = strlen(argv[i]) + 1;
    // Tested before either copy, so a buffer of RCMD_ARGBLOCK_MAX bytes is enough for the caller
    // to supply.
    if (at + (size_t)nl + vl > RCMD_ARGBLOCK_MAX) return -1;
    memcpy(out + at, name, (size_t)nl);
    at += (size_t)nl;
    memcpy(out + at, argv[i], vl);
    at += vl;
  }
  // High byte first, and the length includes the header: a block of 300 bytes starts with 1, 44.
  out[0] = (unsigned char)(at >> 8);
  out[1] = (unsigned char)at;
  out[2] = (unsigned char)(argc >> 8);
  out[3] = (unsigned char)argc;
  return (int)at;
}

int rcmd_init(void) {
  asf_cb cb;
  sync_cb(&cb, nullptr);
  asf_req req;
  asf_req_init(ASF_INIT, &req);
  req.init.flags = 0x11;
  // One row without a protocol name starts every transport driver; the network layer refuses
  // a start-up that names none.
  static asf_protorow every_driver[1] = {{"", -1, "", -1}};
  req.init.protocol_count = 1;
  req.init.protocols = every_driver;
  return request(&cb, &req) == 0 ? 0 : -1;
}

int rcmd_connect(const char *service, const char *server, int argc, const char *const *argv,
                 rcmd_conn **connection, asf_status_area *status) {
  // Both outputs are cleared before the arguments are checked, so an early -1 leaves them defined.
  if (status) memset(status, 0, sizeof *status);
  if (connection) *connection = nullptr;
  if (!service || !connection) return -1;
  char address[300];
  if (server) snprintf(address, sizeof address, "@%s", server);

  sqli_login login;
  memset(&login, 0, sizeof login);
  char empty_user[1] = "", empty_password[1] = "";
  login.user = empty_user;
  login.password = empty_password;
  NtPasswd *pw = nt_getpwuid(nt_getuid());
  login.kind = pw && pw->pw_name && pw->pw_name[0] ? 1 : 0;
  asf_connsvc svc = {service, &login, nullptr};

  EnvList env;
  memset(&env, 0, sizeof env);
  // The environment is optional: when it cannot be built, the connect goes on with an empty list.
  if (env_list_for_server(&env, "/tmp", 0) != 0) memset(&env, 0, sizeof env);
  asf_envlist wire = {env.count, const_cast<char **>(env.names), env.values};
  int32_t row = 6;
  asf_protorec protocols = {1, &row};

  asf_cb cb;
  sync_cb(&cb, nullptr);
  asf_req req;
  asf_req_init(ASF_CONNECT, &req);
  req.connect.addr_kind = server ? 3 : 7;
  req.connect.text = server ? address : nullptr;
  req.connect.tries = 1;
  req.connect.status = status;
  req.connect.service = &svc;
  req.connect.env = &wire;
  req.connect.protocols = &protocols;
  int r = request(&cb, &req);
  int result = -1;
  if (r == 0 && req.connect.assoc) {
    rcmd_conn *c = new (std::nothrow) rcmd_conn{req.connect.assoc, nullptr, 0, 0};
    // Without a connection object the caller could never end the association, so it is closed
    // here.
    if (!c) {
      asf_cb close_cb;
      sync_cb(&close_cb, req.connect.assoc);
      asf_req close_req;
      asf_req_init(ASF_CLOSE, &close_req);
      request(&close_cb, &close_req);
    } else {
      *connection = c;
      // The connection is already handed out, so if this send fails the caller gets -1 and still
      // has to disconnect or abort it.
      result = rcmd_send_args(c, argc, argv);
    }
  } else if (cb.asfcode == 7 && req.connect.assoc) {
    // A refused connect can still come with an association; it is closed here and the caller's
    // pointer stays null.
    rcmd_conn refused = {req.connect.assoc, nullptr, 0, 0};
    asf_cb close_cb;
    sync_cb(&close_cb, refused.assoc);
    asf_req close_req;
    asf_req_init(ASF_CLOSE, &close_req);
    request(&close_cb, &close_req);
  }
  env_list_free(&env);
  return result;
}

int rcmd_send(rcmd_conn *c, const void *data, int n) {
  if (!c || n < 0 || n > 0xFFFF || (n > 0 && !data)) return -1;
  const unsigned char *src = static_cast<const unsigned char *>(data);
  bool first = true;
  int left = n;
  // Runs once even for n = 0, so an empty frame still goes out as its two length bytes.
  while (first || left > 0) {
    asf_cb cb;
    sync_cb(&cb, c->assoc);
    asf_req get;
    asf_req_init(ASF_GETBUF, &get);
    if (request(&cb, &get) != 0 || !get.buf.buffer) return -1;
    rscbufctl *b = get.buf.buffer;
    rscbufctl_reset(b);
    int room = b->size;
    int at = 0;
    if (first) {
      ChannelFrame head = {{(uint8_t)(n >> 8), (uint8_t)n}};
      if (room < (int)sizeof head) return -1;
      memcpy(b->p, &head, sizeof head);
      at = (int)sizeof head;
      first = false;
    }
    // With 4096 bytes of room and n = 5000, the first buffer takes the 2 length bytes and 4094 of
    // data, the second the other 906.
    int k = room - at < left ? room - at : left;
    if (k > 0) memcpy(b->p + at, src, (size_t)k);
    src += k;
    left -= k;
    // Until here the size field held the buffer's room; the send takes the bytes to transmit from
    // it.
    b->size = at + k;
    asf_req send;
    asf_req_init(ASF_SEND, &send);
    send.xfer.length_mode = ASF_LEN_BUFFER;
    send.xfer.buffer = b;
    sync_cb(&cb, c->assoc);
    if (request(&cb, &send) != 0) return -1;
  }
  return 0;
}

int rcmd_receive(rcmd_conn *c, void *buffer, int *capacity) {
  if (!c || !capacity) return -1;
  unsigned char hi, lo;
  if (next_byte(c, &hi) != 0 || next_byte(c, &lo) != 0) {
    *capacity = 0;
    return -1;
  }
  int wanted = (hi << 8) | lo;
  // A frame that does not fit is still read to its end with its bytes dropped, so the next receive
  // starts at a frame boundary. The call then returns -1 with a capacity of 0.
  bool too_long = wanted > *capacity || (wanted > 0 && !buffer);
  unsigned char *out = too_long ? nullptr : static_cast<unsigned char *>(buffer);
  int got = 0;
  while (got < wanted) {
    int k = take_bytes(c, out ? out + got : nullptr, wanted - got);
    if (k < 0) {
      *capacity = too_long ? 0 : got;
      return -1;
    }
    got += k;
  }
  // Only an exhausted buffer goes back; bytes left over belong to the next frame and stay pending.
  if (c->pending && c->left <= 0 && rcmd_release_receive_buffer(c) != 0) {
    *capacity = too_long ? 0 : got;
    return -1;
  }
  *capacity = too_long ? 0 : got;
  return too_long ? -1 : 0;
}

int rcmd_send_args(rcmd_conn *c, int argc, const char *const *argv) {
  unsigned char *block = static_cast<unsigned char *>(malloc(RCMD_ARGBLOCK_MAX));
  if (!block) return -1;
  int n = rcmd_build_args(argc, argv, block);
  int r = n < 0 ? -1 : rcmd_send(c, block, n);
  free(block);
  return r;
}

int rcmd_release_receive_buffer(rcmd_conn *c) {
  if (!c || !c->pending) return 0;
  asf_cb cb;
  sync_cb(&cb, c->assoc);
  asf_req req;
  asf_req_init(ASF_RELBUF, &req);
  req.buf.buffer = c->pending;
  // Forgotten before the request is made, so a failed release is not repeated on the same buffer.
  c->pending = nullptr;
  c->read_pos = c->left = 0;
  return request(&cb, &req) == 0 ? 0 : -1;
}

int rcmd_fill_receive_buffer(rcmd_conn *c) {
  if (!c) return -1;
  asf_cb cb;
  sync_cb(&cb, c->assoc);
  asf_req req;
  asf_req_init(ASF_RECEIVE, &req);
  req.xfer.length_mode = ASF_LEN_BUFFER;
  if (request(&cb, &req) != 0 || !req.xfer.buffer) return -1;
  c->pending = req.xfer.buffer;
  c->read_pos = 0;
  c->left = c->pending->size;
  // An empty buffer counts as a failure, so the byte readers can rely on at least one byte after a
  // successful fill.
  if (c->left <= 0) {
    rcmd_release_receive_buffer(c);
    return -1;
  }
  return 0;
}

int rcmd_disconnect(rcmd_conn *c) {
  if (!c) return -1;
  rcmd_release_receive_buffer(c);
  asf_cb cb;
  sync_cb(&cb, c->assoc);
  asf_req req;
  asf_req_init(ASF_DISCONNECT, &req);
  int r = request(&cb, &req);
  // When the disconnect fails, a close follows and its result decides the return value. The object
  // is deleted either way, so the pointer is dead even after -1.
  if (r != 0) {
    sync_cb(&cb, c->assoc);
    asf_req_init(ASF_CLOSE, &req);
    r = request(&cb, &req);
  }
  delete c;
  return r == 0 ? 0 : -1;
}

int rcmd_abort(rcmd_conn *c) {
  if (!c) return -1;
  rcmd_release_receive_buffer(c);
  asf_cb cb;
  sync_cb(&cb, c->assoc);
  asf_req req;
  asf_req_init(ASF_CLOSE, &req);
  // Closes without trying a disconnect first; here too the object is gone whatever the result.
  int r = request(&cb, &req);
  delete c;
  return r == 0 ? 0 : -1;
}

int rcmd_terminate(rcmd_conn *c) {
  // The terminate request names no association, so the connection is optional and serves only to
  // give back its pending buffer; it is not deleted here.
  if (c) rcmd_release_receive_buffer(c);
  asf_cb cb;
  sync_cb(&cb, nullptr);
  asf_req req;
  asf_req_init(ASF_TERMINATE, &req);
  return request(&cb, &req) == 0 ? 0 : -1;
}
