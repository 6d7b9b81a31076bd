// asfreq: the request blocks of the association services, their codes, the association states
// and the one entry point asf_request.
//
// A request block is a code word followed by the code's argument words (word 1 follows the
// code); every block is 96 bytes so that a close request can be saved whole inside the
// association. The caller owns its blocks and its asf_cb; the library owns the associations
// it makes and frees them in the completion step (see asf_request).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "asf/asfrec.h"

enum asf_code {
  ASF_INIT = 0,
  ASF_LISTEN = 1,
  ASF_RESOLVE = 2,
  ASF_CONNECT = 3,
  ASF_ACCEPT = 4,
  ASF_RESPOND = 5,
  ASF_SEND = 6,
  ASF_RECEIVE = 7,
  ASF_INTERRUPT = 8,
  ASF_DISCONNECT = 9,
  ASF_CLOSE = 10,
  ASF_CODE_11 = 11,
  ASF_CONTROL = 12,
  ASF_TERMINATE = 13,
  ASF_CODE_14 = 14,
  ASF_CODE_15 = 15,
  ASF_GETBUF = 16,
  ASF_RELBUF = 17,
  ASF_CODE_COUNT = 18,
};

enum asf_state {
  ASF_ST_IDLE = 0,
  ASF_ST_OPEN = 1,
  ASF_ST_PENDING = 2,
  ASF_ST_RESERVED = 3,
  ASF_ST_CLOSING = 4,
  ASF_ST_DISCONNECTING = 5,
  ASF_ST_DISCONNECTED = 6,
  ASF_ST_CLOSED = 7,
  ASF_ST_FAILED = 8,
};

// Flags of ASF_INIT (w1).
enum {
  ASF_INIT_GLOBAL = 0x10,     // set up the process-wide state and the layers' global parts
  ASF_INIT_INHERIT = 0x10000, // with ASF_INIT_GLOBAL: take over a parent's associations
};
// Flag of ASF_CONNECT, ASF_LISTEN and ASF_ACCEPT (w1) and of the association header.
enum { ASF_SERIALISE = 0x10 };
// Flag of ASF_TERMINATE (w1).
enum { ASF_TERM_HANDOFF = 0x1 };
// Answer of ASF_RESPOND (w1) that refuses the connection.
enum { ASF_RESPOND_REFUSE = 7 };
// Length modes of ASF_SEND and ASF_RECEIVE (low 16 bits of w2).
enum { ASF_LEN_BUFFER = -1, ASF_LEN_CHUNKED = -2 };

// Sub-codes of ASF_CONTROL (w1).
enum {
  ASF_CTL_PEER_IDENT = 3,
  ASF_CTL_OPTION_WORD = 4,
  ASF_CTL_LOGIN = 5,
  ASF_CTL_CANDIDATE = 7,
  ASF_CTL_GET_FLAGS = 8,
  ASF_CTL_NOP_259 = 259,
  ASF_CTL_NOP_260 = 260,
  ASF_CTL_NOP_261 = 261,
  ASF_CTL_NOP_263 = 263,
  ASF_CTL_SET_FLAGS = 264,
};

struct asf_assoc;
struct asf_candlist;

// A row of the protocols started by ASF_INIT; a single row with an empty protocol name
// starts every driver.
struct asf_protorow {
  char name[8];
  int32_t word1;
  char protocol[8];
  int32_t word2;
};
static_assert(sizeof(asf_protorow) == 24, "a protocol row is 24 bytes");

// The protocol record of ASF_CONNECT: rows whose first word is the kind (kind 1: connect as
// the server side of a name).
struct asf_protorec {
  int16_t count;
  int32_t *rows;
};

// What ASF_CONNECT asks for: the service name, the login presented and the service descriptor
// that the protocol family puts into the connection request.
struct asf_connsvc {
  const char *name;       // "srvcvls" connects as the server's own process
  sqli_login *login;      // kind, user and password are checked before the connect
  asf_svcdesc *service;
};

// Results of an inherited start-up (w19 of ASF_INIT).
struct asf_inherited {
  asf_assoc *listener;
  asf_assoc *server;  // on entry: the inherited server's status area
  asf_assoc *client;
};

struct asf_init_args {
  int32_t flags;
  int32_t w2, w3;
  int32_t option_word;
  int32_t words_a[2];  // w5, w6
  int32_t protocol_count;
  asf_protorow *protocols;
  int32_t w9;
  int32_t words_b[2];  // w10, w11
  int32_t words_c[5];  // w12-w16
  int32_t w17;
  asf_status_area *listener_status;
  asf_inherited *inherited;
  int32_t w20, w21;
  asf_status_area *client_status;
  int32_t w23;
};
static_assert(sizeof(asf_init_args) == 92, "ASF_INIT takes 92 argument bytes");

struct asf_listen_args {
  int32_t flags;  // mode in the bits other than 0x10
  asf_assoc *listener;  // result
  asf_status_area *status;
  int32_t check_kind;  // 0 none, 1 user check
  int32_t addr_kind;
  const char *server;
  int32_t w7, w8;
  int32_t level;
  int32_t w10, w11, w12;
};
static_assert(sizeof(asf_listen_args) == 48, "ASF_LISTEN takes 48 argument bytes");

struct asf_resolve_args {
  int32_t nothing;  // non-zero: nothing to do
  int32_t addr_kind;
  const char *text;
  int32_t w4, w5;
  asf_candlist *result;
};
static_assert(sizeof(asf_resolve_args) == 24, "ASF_RESOLVE takes 24 argument bytes");

struct asf_connect_args {
  int32_t flags;
  int32_t addr_kind;  // 0 default, 1 explicit address, 3 name, 7 default server
  const char *text;
  int32_t tries;
  asf_status_area *status;
  asf_assoc *owner;  // server-side association to link the client under, or NULL
  asf_connsvc *service;
  asf_envlist *env;
  asf_protorec *protocols;
  sqli_login *login_out;       // result
  int32_t w11;
  asf_svcdesc *svcopt_out;     // result
  asf_assoc *assoc;            // result: the new association
  int32_t w14, w15, w16, w17, w18, w19;
};
static_assert(sizeof(asf_connect_args) == 76, "ASF_CONNECT takes 76 argument bytes");

struct asf_accept_args {
  int32_t flags;
  asf_status_area *status;
  sqli_login *login_out;
  asf_envlist *env_out;
  asf_svcdesc *svcopt_out;
  asf_assoc *assoc;  // result: the new server-side association
  int32_t w7, w8;
  int32_t level;
  int32_t w10, w11, w12;
};
static_assert(sizeof(asf_accept_args) == 48, "ASF_ACCEPT takes 48 argument bytes");

struct asf_respond_args {
  int32_t answer;  // ASF_RESPOND_REFUSE refuses
  asf_svcdesc *reply;
  sqli_login *login;
  int32_t level;
  int32_t flag;
  asf_envlist *env;
  int32_t w7, w8, w9, w10;
};
static_assert(sizeof(asf_respond_args) == 40, "ASF_RESPOND takes 40 argument bytes");

struct asf_xfer_args {
  int32_t w1;
  int32_t length_mode;  // low 16 bits
  rscbufctl *buffer;
};
static_assert(sizeof(asf_xfer_args) == 12, "ASF_SEND and ASF_RECEIVE take 12 argument bytes");

struct asf_buf_args {
  int32_t w1;
  rscbufctl *buffer;
};
static_assert(sizeof(asf_buf_args) == 8, "ASF_GETBUF and ASF_RELBUF take 8 argument bytes");

struct asf_disconnect_args {
  int32_t w1, w2, w3;
};
struct asf_control_args {
  int32_t subcode;
  void *value;
};
struct asf_word_args {
  int32_t w1;
};

struct asf_req {
  int32_t code;
  union {
    int32_t w[23];
    asf_init_args init;
    asf_listen_args listen;
    asf_resolve_args resolve;
    asf_connect_args connect;
    asf_accept_args accept;
    asf_respond_args respond;
    asf_xfer_args xfer;
    asf_buf_args buf;
    asf_disconnect_args disconnect;
    asf_control_args control;
    asf_word_args close;      // also ASF_INTERRUPT
    asf_word_args terminate;
  };
};
static_assert(sizeof(asf_req) == 96, "a request block is 96 bytes");

// Zeroes the argument bytes of code behind the code word and stores the code: 0, or -1 for a
// code outside 0-17 (nothing written).
int asf_req_init(int code, asf_req *req);
// Argument bytes of a code, -1 outside 0-17.
int asf_req_arg_bytes(int code);

// The one entry of the library. 0 when the request was carried out (or, asynchronously,
// started); -1 with the error in cb->asfcode otherwise (a NULL cb: -1, nothing written).
// Requests other than ASF_INIT and ASF_TERMINATE before ASF_INIT or after ASF_TERMINATE fail
// with -25557. An ascid is used only when it names a live association of this library.
int asf_request(asf_cb *cb, asf_req *req);

// Hands the association cb->ascid to a child process through a new pipe whose inheritable
// read handle comes back in *text as decimal (a new asf_alloc text); the association stays
// open. 0, or -1 with -25546 (no live association), -25548 (another association follows it in
// its list), -25597 (pipe), -406 (memory).
int asf_export_assoc(asf_cb *cb, char **text);

// ---- state table --------------------------------------------------------------------------
// The cell of code (3-10) in state (0-8): the next state in *next; 0 allowed, -1 refused. A
// code or state outside the table: -1 and *next unchanged.
int asf_state_cell(int code, int state, int *next);
