// asfslsqi: the packets of the SQLI exchange that opens an association. The connection
// request goes from client to server and the reply back, each cut into packets; the first
// packet carries the 6-byte header, later ones none. This module writes and reads that header
// (also split over packets), fills the request's packets, and reassembles a reply, including
// the headerless replies of servers below level 60.
//
// No state of its own: every record here belongs to its caller, who drives one exchange from
// one thread. Packets are message buffers (rscbufctl): the bytes between p and p + size.
#pragma once

#include <stdint.h>

#include "asf/asfpfutl.h"
#include "asf/asfrec.h"
#include "asf/asfreq.h"

// The header on the wire (all numbers big-endian):
//   0-1 length of the whole request or reply body plus 6 (valid 7..2056)
//   2   type: 1 connection request, 2 reply accepted, 3 reply refused
//   3   the sender's protocol level (low 8 bits)
//   4-5 0 in a request; in a reply the length of the sender's send buffer
enum {
  SQLI_HEADER_SIZE = 6,
  SQLI_PACKET_MAX = 2056,
  SQLI_LEVEL_HEADER = 60,  // levels below send no header
  SQLI_TYPE_REQUEST = 1,
  SQLI_TYPE_ACCEPTED = 2,
  SQLI_TYPE_REFUSED = 3,
  SQLI_TYPE_OLD_ACCEPTED = 8,   // given by the client to a headerless reply
  SQLI_TYPE_OLD_REFUSED = 9,
  SQLI_TEXT_HEADER_CHARS = 10,  // "ke" and the header in eight 6-bit characters
};

enum {
  SQLI_SL_ERR_MALFORMED = -25595,  // header cannot be written, malformed reply or overflow
};

// A header being written or read. Reading resumes where an earlier call stopped.
struct sqli_header {
  int32_t parsed;           // bytes read so far, 0..6
  unsigned char raw[SQLI_HEADER_SIZE];
  int32_t length;
  int32_t type;
  int32_t level;            // the level byte
  int32_t word;
};

// Direction 1 writes the header's six bytes (from length, type, level, word) in front of the
// buffer's p: there must be 6 bytes between buff and p; p moves back and size grows by 6.
// Direction 2 reads header bytes from p (consuming them: p and size move on), at most the bytes
// present. 0 when the header is complete (written), -1 while fewer than 6 bytes were read in
// all, or when there is no room or a bad argument.
int sqli_header_io(int direction, rscbufctl *buffer, sqli_header *header);

// Request form of the connect mode (its low 8 bits), and the text-request flag.
enum {
  SQLI_FORM_1 = 1,
  SQLI_FORM_2 = 2,
  SQLI_FORM_4 = 4,
  SQLI_MODE_TEXT = 0x100,
  SQLI_MODE_BINARY = 0x200,
};

// Sending a request body over packets.
struct sqli_sender {
  const unsigned char *body;
  int32_t length;
  int32_t sent;  // body bytes placed into packets so far
};

// Fills the first packet: at level 60 and above the header {length + 6, type 1, level, 0} in
// front of p (for a text request "ke" and the header's 8 characters instead, 10 characters in
// all), then as much of the body as the buffer holds. buffer is reset to its whole data area
// first. 0, or -25595 when there is no room for the header or the length does not fit.
int sqli_fill_first(sqli_sender *sender, rscbufctl *buffer, int level, int mode);
// Fills a later packet with the next body bytes: 0, or 1 when the whole body was sent
// already (the buffer is left empty).
int sqli_fill_next(sqli_sender *sender, rscbufctl *buffer);

// Reassembling a reply.
struct sqli_receiver {
  sqli_header header;
  int32_t form;       // request form (1, 2 or 4)
  int32_t own_level;  // the level the request was sent with (0 below 60)
  int32_t level;      // after the header: the smaller of own and peer level
  int32_t peer_level;
  unsigned char *body;  // the reply body (malloc; the caller frees it), NULL when empty
  int32_t body_length;  // header length - 6
  int32_t received;
};

enum { SQLI_RX_MORE = 1, SQLI_RX_DONE = 0 };

// Takes one received packet. SQLI_RX_MORE: everything was consumed and the reply needs
// another packet. SQLI_RX_DONE: the reply is complete (its type in header.type); bytes past
// it stay in the buffer (p and size point at them) for the next read. -1 with *error -25595
// (malformed or overflow) or -406 (no memory).
int sqli_receive_packet(sqli_receiver *rx, rscbufctl *buffer, int *error);
// 1 when a complete reply accepted (types 2 and 8), 0 when it refused.
int sqli_reply_accepted(const sqli_receiver *rx);

// ---- session layer -------------------------------------------------------------------------
// The one exchange of an association as a state machine over the network layer: the client
// sends the request and reads the reply (synchronously, or with the caller's completion
// routine called when the exchange ends), the server reads a request and sends the reply.
// The state lives in the session part of the association's layer-state area; every operation
// takes the caller's asf_cb (ascid: the association) and returns 0, or -1 with the error in
// it. No lock: one association is driven by one thread at a time.

struct asf_assoc;
struct asf_packbuf;
struct asf_netreq;
struct asf_addrrec;

enum {
  SQLI_SL_LISTENING = 1,
  SQLI_SL_SEND_FIRST = 10,
  SQLI_SL_SEND_REST = 11,
  SQLI_SL_RECEIVE = 12,
  SQLI_SL_REFUSED = 13,
  SQLI_SL_ACCEPTING = 15,
  SQLI_SL_READING = 16,
  SQLI_SL_REPLY_DUE = 17,
  SQLI_SL_REPLYING = 18,
  SQLI_SL_CONNECTED = 20,
  SQLI_SL_FINAL_DATA = 40,
  SQLI_SL_CLOSED = 50,
  SQLI_SL_EXPORTED = 60,
  SQLI_SL_IMPORTING = 61,
  SQLI_SL_FAILED = 100,
};

enum {
  SQLI_SL_ERR_NOSTATE = -25546,
  SQLI_SL_ERR_OPTIONS = -25557,
  SQLI_SL_ERR_DISCONNECT = -25563,
  SQLI_SL_ERR_NOBUFFER = -25567,
  SQLI_SL_ERR_REPLY_STATE = -25598,
  SQLI_SL_ERR_BROKEN = -27001,
  SQLI_SL_ERR_REQUEST = -408,
  SQLI_SL_REPLY_WAIT_MS = 180000,  // the wait for each packet when the asf_cb sets none
};

// The sending area (one of four 76-byte areas of the session state).
struct sqli_sl_send_area {
  void (*saved)(asf_cb *, asf_req *);  // the caller's completion routine
  sqli_sender sender;
  rscbufctl *buffer;
  sqli_header header;
  int32_t form_flags;  // 0x100 text request, 0x200 binary request
  int32_t spare[4];
};
// The receiving area.
struct sqli_sl_receive_area {
  void (*saved)(asf_cb *, asf_req *);
  sqli_body *reply;  // where the reply (or request) body goes
  rscbufctl *buffer;
  sqli_receiver rx;
  int32_t spare[2];
};
struct sqli_sl_area {
  union {
    sqli_sl_send_area send;
    sqli_sl_receive_area receive;
    unsigned char bytes[76];
  };
};
static_assert(sizeof(sqli_sl_area) == 76, "a session area is 76 bytes");

struct sqli_session {
  int32_t state;
  int32_t level;       // 0 below 60
  int32_t peer_level;  // the level byte of the peer's header
  sqli_sl_area areas[4];
};
static_assert(sizeof(sqli_session) == 316, "the session state is 316 bytes");

// The session state of cb->ascid, or NULL.
sqli_session *sqli_sl_state(const asf_cb *cb);

int sqli_sl_init(asf_cb *cb);
int sqli_sl_term(asf_cb *cb);
// Client: connects (asf_net_connect with request), sends body as the connection request at
// level (below 60: no header; mode: the form flags 0x100 / 0x200 or-ed with the request form
// 1, 2 or 4) and reads the reply into *reply (its data malloc'd, NULL when empty; the caller
// frees it, also after a refusal). Accepted: 0, state 20. Refused: -1 with asfcode 7, state
// 13, the connection closed. The wait for each packet of the reply is the asf_cb's time-out
// (SQLI_SL_REPLY_WAIT_MS when it has none); a reply that does not come is -27001. Bytes that
// follow the reply in the same read are kept for the connection's first receive.
// Asynchronous asf_cb (flags bit 0 clear): the caller's completion routine is called with the
// result once the exchange ended.
int sqli_sl_connect(asf_cb *cb, int mode, const asf_netreq *request, int level,
                    const sqli_body *body, sqli_body *reply);
// The machine's step loop (the completion routine of an asynchronous exchange).
void sqli_sl_run(asf_cb *cb, asf_req *unused);
int sqli_sl_listen(asf_cb *cb, const asf_netreq *request, int options, int level);
// Server: accepts a connection of the listener cb->ascid into conn and reads its request into
// *request (data malloc'd with a terminating zero, length without it); the peer's formatted
// address in *peer. State 17 on conn.
int sqli_sl_accept(asf_cb *cb, asf_assoc *conn, sqli_body *request, asf_addrrec **peer);
// Server: sends the reply body (state 17 needed); prefix_kind 1 or 2 selects the old prefix
// of a reply below level 60. Accepted: state 20; refused: the client is given a moment to
// close, then state 100.
int sqli_sl_send_reply(asf_cb *cb, int prefix_kind, int refused, const sqli_body *reply);
// Close mode 10 closes at once; otherwise the association must be connected; a final buffer
// is sent before the close.
int sqli_sl_disconnect(asf_cb *cb, int mode, rscbufctl *final_data);
int sqli_sl_interrupt(asf_cb *cb);
int sqli_sl_control(asf_cb *cb, asf_control_args *control);
int sqli_sl_export(asf_cb *cb, asf_packbuf *pack);
int sqli_sl_import(asf_cb *cb, asf_packbuf *pack);
