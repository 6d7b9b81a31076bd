// asfpfsqi: the SQLI protocol family, the entries the connection manager works through for an
// SQLI association. Each keeps the association's protocol-family state, chooses the form of
// the connection request, drives the session layer (asfslsqi) and the codecs (asfpfutl) and
// hands the parsed login, service, environment and peer identity back. Candidates whose
// product prefix is "raw" or "zq" skip the exchange and go straight to the network layer.
//
// State: the protocol-family part of the association's layer-state area; one association is
// driven by one thread at a time. Every entry returns 0, or -1 with the error in the asf_cb.
#pragma once

#include <stdint.h>

#include "asf/asfpf.h"
#include "asf/asfrec.h"

struct asf_candidate;

enum {
  SQLI_PF_LISTENING = 1,
  SQLI_PF_CONNECTING = 10,
  SQLI_PF_ACCEPTING = 15,
  SQLI_PF_REQUEST_READ = 17,
  SQLI_PF_REPLYING = 18,
  SQLI_PF_CONNECTED = 20,
  SQLI_PF_CLOSED = 50,
  SQLI_PF_EXPORTED = 60,
  SQLI_PF_FAILED = 100,
};

struct sqli_pfstate {
  int32_t state;
  int32_t level;         // in force; -1 when the exchange is skipped
  int32_t request_kind;  // the sqli_svcopt kind of the request, -1 for another service
  char names[48];        // the family and session-layer names of the layer set-up
  sqli_candopts options;
  int32_t formats[6];
};
static_assert(sizeof(sqli_pfstate) == 108, "the protocol-family state is 108 bytes");

// The family's table (installed as the built-in family).
const asf_pfops *sqli_pf_ops(void);

// The state of cb->ascid, or NULL.
sqli_pfstate *sqli_pf_state(const asf_cb *cb);

int sqli_pf_init(asf_cb *cb);
int sqli_pf_term(asf_cb *cb);
int sqli_pf_listen(asf_cb *cb, const asf_candidate *candidate, asf_listen_args *args);
// The service asked for: the caller's service descriptor, else a service-option record of the
// protocol record's first row kind (6: a plain program named by the service name).
int sqli_pf_connect(asf_cb *cb, const asf_candidate *candidate, asf_connect_args *args,
                    asf_ident *peer, const asf_ident *own);
int sqli_pf_accept(asf_cb *cb, asf_assoc *conn, asf_accept_args *args, asf_ident *peer);
int sqli_pf_respond(asf_cb *cb, asf_respond_args *args, const asf_ident *own);
int sqli_pf_disconnect(asf_cb *cb, int mode, asf_disconnect_args *args);
int sqli_pf_interrupt(asf_cb *cb);
int sqli_pf_control(asf_cb *cb, asf_control_args *control);
int sqli_pf_export(asf_cb *cb, asf_packbuf *pack);
int sqli_pf_import(asf_cb *cb, asf_packbuf *pack);
