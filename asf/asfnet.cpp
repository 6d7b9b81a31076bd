// asfnet: network-connection records over the transport drivers (see asfnet.h).
#include "asf/asfnet.h"

#include <errno.h>
#include <string.h>

#include "asf/asfobj.h"
#include "asf/asfos.h"
#include "asf/asfpack.h"

namespace {

// The driver state of the process: the table and a mark that it is set up.
struct net_state {
  const asf_netdrv *table;
  int32_t started;
  int32_t flags;  // 0x40: made by the start-up
};
// NULL until a global start-up has succeeded and again after asf_net_term. Code here reads the
// drivers through table(), which works in both cases.
net_state *g_state;

// Returns -1 so that a caller can record the error and leave in one statement.
int fail(asf_cb *cb, int error, int os_error) {
  asf_set_status(&cb->asfcode, error, os_error);
  return -1;
}

const asf_netdrv *table() {
  if (g_state) return g_state->table;
  const asf_netdrv *t = nullptr;
  soc_driver_table(&t);
  return t;
}

// The driver row whose protocol name is the text after the last '|' of address.
int driver_of(const char *address) {
  // A text such as "a|b|c" selects the driver named "c". Without a '|' the whole text is the name,
  // which is how asf_net_init can pass a bare protocol name.
  const char *bar = address ? strrchr(address, '|') : nullptr;
  const char *protocol = bar ? bar + 1 : address;
  if (!protocol) return -1;
  const asf_netdrv *t = table();
  for (int i = 0; t && t[i].protocol; i++)
    if (!strcmp(t[i].protocol, protocol)) return i;
  return -1;
}

// The field is zeroed first and at most size - 1 bytes are copied, so it always ends in a zero: a
// name of 30 characters in a field of 24 keeps its first 23. A NULL text leaves the field empty.
void copy_text(char *field, size_t size, const char *text) {
  memset(field, 0, size);
  if (text) strncpy(field, text, size - 1);
}

// Binds the record to driver row i.
void take_driver(asf_netrec *n, int i, asf_assoc *a) {
  // The row number must come from driver_of or have been checked against the table, as
  // asf_net_import does. The connection keeps pointers to the row's names, while the record gets
  // copies of its own.
  const asf_netdrv &d = table()[i];
  n->driver = i;
  n->nettype = d.nettype;
  n->conn.nettype = d.nettype;
  n->conn.protocol = d.protocol;
  n->conn.interface = d.interface;
  n->conn.assoc = a;
  copy_text(n->protocol, sizeof n->protocol, d.protocol);
  copy_text(n->driver_name, sizeof n->driver_name, d.interface);
}

// After a connect, listen, accept or adoption: the header publishes handle and vector.
void publish(asf_assoc *a, asf_netrec *n) {
  a->transport = n->conn.transport;
  // The header points into the record itself, so the record must stay in place as long as the
  // header shows the vector; asf_net_close clears both pointers.
  a->transport_ops = reinterpret_cast<void **>(&n->conn.ops);
  // A transport that states no buffer size gets the default one.
  int size = n->conn.bufsize > 0 ? n->conn.bufsize : SOC_DEFAULT_BUFSIZE;
  n->maxmsg = n->maxmsg_copy = size;
  // A failure to get the urgent buffer does not fail the connection; the record's urgent field is
  // then left as it was.
  rscbufctl *urgent = nullptr;
  if (asf_buf_take(a, ASF_BUF_SEND | ASF_BUF_SECOND | ASF_BUF_PEEK, &urgent) == 0)
    n->urgent = urgent;
}

}  // namespace

asf_netrec *asf_net_record(const asf_cb *cb) {
  asf_assoc *a = cb ? static_cast<asf_assoc *>(cb->ascid) : nullptr;
  // The mark and the address are read only after the association has passed its own check. The
  // operations below start here, so their later casts of cb->ascid rely on this test.
  if (!asf_assoc_valid(a) || a->layer_mark != ASF_LAYER_MARK || !a->nc.address) return nullptr;
  return static_cast<asf_netrec *>(a->nc.address);
}

int asf_net_init(asf_cb *cb, const asf_init_args *args) {
  // The state is made once; a further global start-up keeps the existing one and goes on to the
  // protocol rows.
  if ((args->flags & ASF_INIT_GLOBAL) && !g_state) {
    net_state *s = static_cast<net_state *>(asf_alloc(nullptr, sizeof(net_state)));
    if (!s) return fail(cb, -406, 12);
    s->flags = 0x40;
    soc_driver_table(&s->table);
    if (soc_startup_hook() != 0) {
      asf_free(nullptr, s);
      return fail(cb, -406, 0);
    }
    // Published only after the common start-up has succeeded, so a failure before this leaves no
    // half-made state. A driver that fails further down does not undo it; the state then stays
    // until asf_net_term.
    g_state = s;
  }
  if (args->protocol_count <= 0 || !args->protocols) return fail(cb, -25563, 0);
  const asf_netdrv *t = table();
  if (args->protocol_count == 1 && args->protocols[0].protocol[0] == '\0') {
    for (int i = 0; t && t[i].protocol; i++)
      if (t[i].init && t[i].init(cb) != 0) return -1;
    return 0;
  }
  for (int r = 0; r < args->protocol_count; r++) {
    // The row's name is read as 8 bytes that need not end in a zero; the ninth byte here supplies
    // the terminator for the comparison.
    char name[9] = {0};
    memcpy(name, args->protocols[r].protocol, 8);
    int i = driver_of(name);
    if (i < 0) return fail(cb, ASF_NET_NO_DRIVER, 0);
    // No status is set at this point: the caller sees what the driver left in cb. Drivers started
    // for earlier rows stay started, and a protocol listed twice has its start-up called twice.
    if (t[i].init && t[i].init(cb) != 0) return -1;
  }
  return 0;
}

int asf_net_term(asf_cb *) {
  asf_free(nullptr, g_state);
  // With the pointer cleared, a later global start-up builds a new state instead of using the
  // freed one.
  g_state = nullptr;
  return 0;
}

int asf_net_connect(asf_cb *cb, const asf_netreq *request) {
  asf_netrec *n = asf_net_record(cb);
  if (!n) return fail(cb, -25546, 0);
  asf_assoc *a = static_cast<asf_assoc *>(cb->ascid);
  n->flags |= ASF_NET_CLIENT;
  n->state = ASF_NET_ST_CONNECTING;
  const asf_netaddr *address = request ? request->address : nullptr;
  // The record is already marked as a connecting client here, but no driver is bound and nothing
  // is published in the header.
  if (!address || address->kind != SOC_ADDR_TEXT) return 0;
  int i = driver_of(address->text);
  if (i < 0) return fail(cb, ASF_NET_NO_DRIVER, 0);
  take_driver(n, i, a);
  // The first contact goes through the table row, while later requests use the operation vector in
  // the connection record. The driver reports its own error in cb.
  if (table()[i].connect(&n->conn, request, cb) != 0) {
    n->flags |= ASF_NET_FAILED;
    n->state = ASF_NET_ST_DOWN;
    return -1;
  }
  n->state = ASF_NET_ST_OPEN;
  publish(a, n);
  return 0;
}

int asf_net_listen(asf_cb *cb, const asf_netreq *request, int mode) {
  asf_netrec *n = asf_net_record(cb);
  if (!n) return fail(cb, -25546, 0);
  asf_assoc *a = static_cast<asf_assoc *>(cb->ascid);
  // Modes 1 and 2 work on the driver and address kept from an earlier mode 0 call, so they look up
  // no driver.
  if (mode == 1) {
    n->state = ASF_NET_ST_DOWN;
    // Without a close operation there is nothing to shut and the call succeeds.
    return n->conn.ops.close ? n->conn.ops.close(&n->conn, SOC_CLOSE_LISTEN_OFF, cb) : 0;
  }
  if (mode == 2) {
    n->state = ASF_NET_ST_LISTENING;
    if (!n->conn.ops.listen) return fail(cb, -25546, 0);
    if (n->conn.ops.listen(&n->conn, request, 2, cb) != 0) return -1;
    publish(a, n);
    return 0;
  }
  n->flags |= ASF_NET_LISTENER;
  n->state = ASF_NET_ST_LISTENING;
  const asf_netaddr *address = request ? request->address : nullptr;
  // A missing request or address ends as ASF_NET_NO_DRIVER, since driver_of gives -1 for NULL.
  int i = driver_of(address ? address->text : nullptr);
  if (i < 0) return fail(cb, ASF_NET_NO_DRIVER, 0);
  take_driver(n, i, a);
  if (table()[i].listen(&n->conn, request, 0, cb) != 0) {
    n->flags |= ASF_NET_FAILED;
    n->state = ASF_NET_ST_DOWN;
    return -1;
  }
  publish(a, n);
  return 0;
}

int asf_net_accept(asf_cb *cb, asf_assoc *conn, asf_addrrec **peer) {
  asf_netrec *l = asf_net_record(cb);
  if (!l) return fail(cb, -25546, 0);
  // The copy of cb names the new association, so the record look-up and the driver work on that
  // one while the caller's cb keeps naming the listener.
  asf_cb probe = *cb;
  probe.ascid = conn;
  asf_netrec *n = asf_net_record(&probe);
  if (!n) return fail(cb, -25546, 0);
  // The new record starts as a copy of the listener's, which gives it the driver row, the names
  // and the operation vector without another look-up.
  memcpy(n, l, sizeof *n);
  // The copied pointer is the listener's urgent buffer; publish takes one from the new association
  // instead.
  n->urgent = nullptr;
  n->state = ASF_NET_ST_ACCEPTING;
  n->conn.assoc = nullptr;
  // The new connection's buffers belong to the new association, not to the listener.
  probe.asfcode = probe.oserr = 0;
  int r = l->conn.ops.accept(&l->conn, &n->conn, peer, &probe);
  // The driver reported into the local copy, so its result is carried back to the caller, the
  // message text only when there is one.
  cb->asfcode = probe.asfcode;
  cb->oserr = probe.oserr;
  if (probe.errstr[0]) memcpy(cb->errstr, probe.errstr, sizeof cb->errstr);
  if (r != 0) {
    l->flags |= ASF_NET_FAILED;
    n->state = ASF_NET_ST_DOWN;
    // The handle may still be the one copied from the listener. Cleared, it cannot be taken for a
    // connection of the new record, whose header has not been published.
    n->conn.transport = nullptr;
    return -1;
  }
  // ASF_NET_LISTENER covers two bits and both are removed: a listener's 0x11 becomes 0x02 on the
  // accepted connection.
  n->flags = (n->flags & ~ASF_NET_LISTENER) | ASF_NET_CLIENT;
  n->state = ASF_NET_ST_OPEN;
  publish(conn, n);
  return 0;
}

int asf_net_send(asf_cb *cb, rscbufctl *buffer) {
  asf_netrec *n = asf_net_record(cb);
  if (!n || !n->conn.ops.send) return fail(cb, -25546, 0);
  return n->conn.ops.send(&n->conn, buffer, cb);
}

int asf_net_receive(asf_cb *cb, rscbufctl **buffer) {
  asf_netrec *n = asf_net_record(cb);
  if (!n || !n->conn.ops.receive) return fail(cb, -25546, 0);
  // Held bytes arrived before anything the driver could read now, so they are delivered first and
  // the driver is not called in the same request.
  if (rscbufctl *h = n->held) {
    asf_assoc *a = static_cast<asf_assoc *>(cb->ascid);
    if (!*buffer) {
      // The caller takes over the held buffer itself; the slot is emptied so that it is not
      // delivered twice.
      n->held = nullptr;
      *buffer = h;
      return 0;
    }
    rscbufctl *into = *buffer;
    // Room is counted from the data offset, not from the start of the buffer. With lbuff 64 and
    // p_offset 24 there are 40 bytes, so 100 held bytes arrive in three calls as 40, 40 and 20.
    // The target's earlier content is replaced, not extended.
    int room = into->lbuff - into->p_offset;
    int k = h->size < room ? h->size : room;
    into->p = into->buff + into->p_offset;
    memcpy(into->p, h->p, static_cast<size_t>(k));
    into->size = k;
    h->p += k;
    h->size -= k;
    // Once the last byte is copied the held buffer goes back to the receive place, and the next
    // call reaches the driver again.
    if (h->size == 0) {
      n->held = nullptr;
      rscbufctl_reset(h);
      asf_buf_put(a, ASF_BUF_RECEIVE, h);
    }
    return 0;
  }
  return n->conn.ops.receive(&n->conn, buffer, cb);
}

int asf_net_hold(asf_cb *cb, rscbufctl *buffer) {
  asf_netrec *n = asf_net_record(cb);
  if (!n) return fail(cb, -25546, 0);
  asf_assoc *a = static_cast<asf_assoc *>(cb->ascid);
  if (buffer->size <= 0) {
    rscbufctl_reset(buffer);
    return asf_buf_put(a, ASF_BUF_RECEIVE, buffer) == 0 ? 0 : fail(cb, -25567, 0);
  }
  // There is one slot, and a second buffer would displace undelivered bytes. On this refusal the
  // buffer remains the caller's.
  if (n->held) return fail(cb, -25567, 0);
  n->held = buffer;
  return 0;
}

int asf_net_send_urgent(asf_cb *cb, rscbufctl *buffer) {
  asf_netrec *n = asf_net_record(cb);
  if (!n || !n->conn.ops.send_urgent) return fail(cb, -25546, 0);
  return n->conn.ops.send_urgent(&n->conn, buffer, cb);
}

int asf_net_get_urgent(asf_cb *cb, rscbufctl **buffer) {
  asf_netrec *n = asf_net_record(cb);
  if (!n || !n->conn.ops.get_urgent) return fail(cb, -25546, 0);
  return n->conn.ops.get_urgent(&n->conn, buffer, cb);
}

int asf_net_export(asf_cb *cb, asf_packbuf *pack) {
  asf_netrec *n = asf_net_record(cb);
  if (!n) return fail(cb, -25546, 0);
  int32_t offset;
  asf_net_handoff *h =
      reinterpret_cast<asf_net_handoff *>(asf_pack_reserve(pack, sizeof(asf_net_handoff), &offset));
  if (!h) return fail(cb, -1, errno);
  h->flags = n->flags;
  h->word = 0;
  // The state is stored before it changes to exported below, so the hand-off carries the one the
  // connection was in.
  h->state = n->state;
  h->driver = n->driver;
  // Every live transport goes with the record, a listener's too (it has no urgent buffer):
  // without it the receiving process would adopt a connection with no socket under it.
  h->transport_word = n->conn.transport ? 1 : 0;
  h->nettype = n->nettype;
  h->maxmsg = n->maxmsg;
  if (h->transport_word) {
    int status[2] = {0, 0};
    // Only the system error of the transport's status pair is passed on. On failure the state is
    // not changed, so a later asf_net_close treats the connection as an ordinary one.
    if (n->conn.ops.export_record(&n->conn, pack, status) != 0) return fail(cb, -1, status[1]);
  }
  n->state = ASF_NET_ST_EXPORTED;
  return 0;
}

int asf_net_import(asf_cb *cb, asf_packbuf *pack) {
  asf_netrec *n = asf_net_record(cb);
  if (!n) return fail(cb, -25546, 0);
  asf_assoc *a = static_cast<asf_assoc *>(cb->ascid);
  n->state = ASF_NET_ST_ADOPTED;
  int32_t offset;
  const asf_net_handoff *h = reinterpret_cast<const asf_net_handoff *>(
      asf_pack_reserve(pack, sizeof(asf_net_handoff), &offset));
  if (!h) return fail(cb, -25597, errno);
  int rows = 0;
  // Counts the rows up to the one without a protocol name; with 3 rows the numbers 0 to 2 are
  // accepted below.
  for (const asf_netdrv *t = table(); t && t[rows].protocol; rows++) {
  }
  // The record comes from another process: a driver outside the table or a size that no
  // buffer of this build has is refused before anything is made from it.
  if (h->driver < 0 || h->driver >= rows || h->maxmsg <= 0 || h->maxmsg > 65536)
    return fail(cb, -25597, 0);
  n->flags = h->flags;
  take_driver(n, h->driver, a);
  // Set before the transport is adopted, because publish derives the message size from it;
  // otherwise the default could replace the size handed over.
  n->conn.bufsize = h->maxmsg;
  n->maxmsg = n->maxmsg_copy = h->maxmsg;
  n->state = h->state;
  if (h->transport_word) {
    // The driver takes its transport record from the same packing buffer, directly after the
    // hand-off record, so the two must be read in the order asf_net_export wrote them.
    if (!table()[h->driver].adopt || table()[h->driver].adopt(&n->conn, pack, cb) != 0) {
      n->state = ASF_NET_ST_DOWN;
      return -1;
    }
  } else if (soc_ops_install(&n->conn) != 0) {
    // With no transport to adopt, only the operation vector is installed, and a failure of that is
    // reported as a missing driver.
    return fail(cb, ASF_NET_NO_DRIVER, 0);
  }
  n->state = ASF_NET_ST_ADOPTED;
  publish(a, n);
  return 0;
}

int asf_net_close(asf_cb *cb, int mode) {
  asf_netrec *n = asf_net_record(cb);
  if (!n) return fail(cb, -25546, 0);
  asf_assoc *a = static_cast<asf_assoc *>(cb->ascid);
  if (rscbufctl *h = n->held) {
    // Undelivered bytes end with the connection; the buffer goes home to be freed with it.
    n->held = nullptr;
    rscbufctl_reset(h);
    asf_buf_put(a, ASF_BUF_RECEIVE, h);
  }
  int r = 0;
  // Only a successful export sets this state, so it decides whether the socket is shared with
  // another process.
  if (n->state == ASF_NET_ST_EXPORTED) {
    n->flags |= ASF_NET_HANDED_OFF;
    // The socket stays for the process that took it over; its record here is freed.
    if (n->conn.transport && n->conn.ops.close) r = n->conn.ops.close(&n->conn, mode | 0x100, cb);
  } else {
    n->state = ASF_NET_ST_CLOSED;
    if (n->conn.ops.close) r = n->conn.ops.close(&n->conn, mode, cb);
  }
  n->urgent = nullptr;
  // Cleared whatever the close returned, so the header does not keep pointing at a closed
  // transport or into its record.
  a->transport = nullptr;
  a->transport_ops = nullptr;
  return r;
}

int asf_net_control(asf_cb *cb, asf_control_args *control) {
  asf_netrec *n = asf_net_record(cb);
  if (!n) return fail(cb, -25546, 0);
  if (!control) return fail(cb, -25563, 0);
  if (control->subcode == 1) {
    if (control->value) *static_cast<int32_t *>(control->value) = 0;
    return 0;
  }
  if (control->subcode == 257) return 0;
  // Other sub-codes need somewhere to put the answer and a transport that can give it; without
  // either the request is refused as a bad argument.
  if (!n->conn.ops.handle || !control->value) return fail(cb, -25563, 0);
  return n->conn.ops.handle(&n->conn, static_cast<intptr_t *>(control->value));
}
