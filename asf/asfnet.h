// asfnet: the network layer of the association services. It gives each association a
// network-connection record in the network part of its layer-state area, picks the transport
// driver by the protocol word that ends an address text, and forwards the association's
// transport work to the driver's operation vector.
//
// State: the driver state of the process (made by the start-up with ASF_INIT_GLOBAL, freed by
// the shut-down; not guarded, as start-up and shut-down do not run beside other requests).
// Every operation takes the association from cb->ascid; one without a network-connection
// record (no layer-state area) gives -25546. Results: 0, or -1 with the error in cb.
#pragma once

#include <stdint.h>

#include "asf/asfreq.h"
#include "asf/driver.h"

struct asf_packbuf;

// Flags of the record.
enum : uint32_t {
  ASF_NET_LISTENER = 0x11,
  ASF_NET_CLIENT = 0x02,
  ASF_NET_FAILED = 0x04,
  ASF_NET_HANDED_OFF = 0x08,
};
// States of the record.
enum {
  ASF_NET_ST_DOWN = 1,  // failed, or closed for listening
  ASF_NET_ST_LISTENING = 2,
  ASF_NET_ST_CONNECTING = 3,
  ASF_NET_ST_ACCEPTING = 4,
  ASF_NET_ST_OPEN = 6,
  ASF_NET_ST_CLOSED = 7,
  ASF_NET_ST_EXPORTED = 8,
  ASF_NET_ST_ADOPTED = 9,
};
// Positive error: no driver speaks the protocol of an address.
enum { ASF_NET_NO_DRIVER = 25507 };

// The network-connection record (the network part of the layer-state area).
struct asf_netrec {
  uint32_t flags;
  int32_t state;
  int32_t driver;       // row of the driver table
  asf_netconn conn;     // the transport's connection record with its operation vector
  rscbufctl *urgent;    // the urgent-send buffer once connected
  int32_t nettype;
  char protocol[24];
  char driver_name[24];
  int32_t maxmsg;
  int32_t maxmsg_copy;
  rscbufctl *held;  // received bytes not yet delivered (see asf_net_hold)
  int32_t reserved[2];
};
static_assert(sizeof(asf_netrec) == 312, "the network-connection record is 312 bytes");

// The 28-byte record a connection is handed to a child process with.
struct asf_net_handoff {
  uint32_t flags;
  int32_t word;
  int32_t state;
  int32_t driver;
  int32_t transport_word;  // non-zero: the transport record follows
  int32_t nettype;
  int32_t maxmsg;
};
static_assert(sizeof(asf_net_handoff) == 28, "the network hand-off record is 28 bytes");

// The record of cb->ascid, or NULL.
asf_netrec *asf_net_record(const asf_cb *cb);

// With ASF_INIT_GLOBAL and no driver state: the driver table and the drivers' common start-up
// (-406). Then the protocol rows: none -25563; one row with an empty protocol name starts
// every driver; else each row's protocol must be a driver's (ASF_NET_NO_DRIVER). The first
// failing driver start-up ends it.
int asf_net_init(asf_cb *cb, const asf_init_args *args);
// Frees the driver state: 0.
int asf_net_term(asf_cb *cb);
// Connects to an address of kind 1 (other kinds: nothing, 0) through the driver named by the
// text after its last '|' (none: ASF_NET_NO_DRIVER). Success publishes the transport handle
// and vector in the association header.
int asf_net_connect(asf_cb *cb, const asf_netreq *request);
// Mode 0: listens on the request's address; mode 1: stops listening (the socket is closed);
// mode 2: listens again on the address already parsed.
int asf_net_listen(asf_cb *cb, const asf_netreq *request, int mode);
// Accepts one connection of the listener cb->ascid into the association conn (whose layer
// area exists); the peer's formatted address goes to *peer (freed with soc_addrrec_free).
int asf_net_accept(asf_cb *cb, asf_assoc *conn, asf_addrrec **peer);
int asf_net_send(asf_cb *cb, rscbufctl *buffer);
// A buffer held by asf_net_hold is delivered first: as it is when *buffer is NULL, else its
// bytes are copied into *buffer's data area (what does not fit stays held).
int asf_net_receive(asf_cb *cb, rscbufctl **buffer);
// Keeps the unread bytes of a receive buffer (p and size describe them) for the next
// asf_net_receive, as when the peer's first data came in the same read as the end of the
// connection exchange. An empty buffer goes straight back to the receive place. 0, or -1 with
// -25567 when bytes are held already.
int asf_net_hold(asf_cb *cb, rscbufctl *buffer);
int asf_net_send_urgent(asf_cb *cb, rscbufctl *buffer);
int asf_net_get_urgent(asf_cb *cb, rscbufctl **buffer);
// Writes the hand-off record (and the transport record) into the packing buffer; state 8.
int asf_net_export(asf_cb *cb, asf_packbuf *pack);
// Reads a hand-off record back and adopts the transport; state 9. A record naming no driver
// or a bad size is refused (-25597).
int asf_net_import(asf_cb *cb, asf_packbuf *pack);
// Handed off: marks the record and keeps the socket for the child; otherwise state 7 and the
// transport's close with mode.
int asf_net_close(asf_cb *cb, int mode);
// Sub-code 1: the value word cleared; 257: nothing; others: the transport's handle pair.
int asf_net_control(asf_cb *cb, asf_control_args *control);
