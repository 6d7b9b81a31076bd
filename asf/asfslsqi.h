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
