// asfpf: the protocol family the connection manager works through. A family is a table of
// entry points; the SQLI family installs its table, and a test may install its own
// (asf_pf_set). Every entry takes the caller's asf_cb, whose ascid is the association worked
// on, and returns 0 or -1 with the error in the asf_cb.
//
// State: the address of the table in use (process-wide; set before ASF_INIT, never while
// requests run).
#pragma once

#include "asf/asfreq.h"

struct asf_candidate;
struct asf_packbuf;

struct asf_pfops {
  int (*init)(asf_cb *cb);
  int (*term)(asf_cb *cb);
  // Makes cb->ascid listen on the candidate's address.
  int (*listen)(asf_cb *cb, const asf_candidate *candidate, asf_listen_args *args);
  // Connects cb->ascid to one candidate: sends the connection request with the own identity,
  // fills args->login_out and args->svcopt_out from the reply and the peer identity.
  // Refused by the server: asfcode 7 with the server's error in oserr.
  int (*connect)(asf_cb *cb, const asf_candidate *candidate, asf_connect_args *args,
                 asf_ident *peer, const asf_ident *own);
  // Accepts into the association conn from the listener cb->ascid and reads the connection
  // request: args->login_out, env_out and svcopt_out; the peer identity with the host of the
  // peer's address.
  int (*accept)(asf_cb *cb, asf_assoc *conn, asf_accept_args *args, asf_ident *peer);
  int (*respond)(asf_cb *cb, asf_respond_args *args, const asf_ident *own);
  // Mode 9 disconnect, 10 close; after success the layer-state area is freed.
  int (*disconnect)(asf_cb *cb, int mode, asf_disconnect_args *args);
  int (*interrupt)(asf_cb *cb);
  int (*control)(asf_cb *cb, asf_control_args *control);
  int (*export_state)(asf_cb *cb, asf_packbuf *pack);
  int (*import_state)(asf_cb *cb, asf_packbuf *pack);
};

// The family in use: the one installed, else the built-in SQLI family.
const asf_pfops *asf_pf_get(void);
// Installs a family; NULL goes back to the built-in one.
void asf_pf_set(const asf_pfops *ops);
