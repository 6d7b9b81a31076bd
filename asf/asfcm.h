// asfcm: the connection manager. It turns the association layer's connect, listen, accept,
// respond, disconnect and control into work of the name service and the protocol family: the
// connect over a list of candidates with the time budget split among them and the verdict
// after each failed attempt, and on the server side the identity decision after an accept.
//
// State: the process's own identity (in asf_global, from start-up to shut-down) and the clock
// seam below. Every entry takes the working asf_cb (ascid: the association) and returns 0 or
// -1 with the error in it.
#pragma once

#include <stdint.h>

#include "asf/asfreq.h"

struct asf_candidate;
struct asf_packbuf;
struct asf_assoc;

// Verdicts after a failed attempt.
enum { ASF_CM_DONE = 0, ASF_CM_RETRY = 1, ASF_CM_NEXT = 2, ASF_CM_GIVE_UP = 3 };

// The clock of the budget (seconds, negative when it cannot be read) and the sleep between
// tries. Tests install their own; NULL members keep the system's.
struct asf_cm_clock {
  long (*now)(void);
  void (*sleep)(int seconds);
};
void asf_cm_set_clock(const asf_cm_clock *clock);

// Retry budget: from the start time, timeout T seconds, r tries, k candidates left: *now the
// clock, *per_candidate ceil(max(0, T + start - now) / k) and *sleep ceil(per / r) when r, k
// and T are positive, else both 0. -1 with -25566 when the clock fails or went back.
int asf_cm_budget(asf_cb *cb, long start, int timeout_s, int tries, int left, long *now,
                  int *per_candidate, int *sleep_s);
// Verdict after an attempt that left cb->asfcode / oserr, with the share begun at share_start
// and per_candidate seconds: ASF_CM_*; -1 with -25566 when the clock fails.
int asf_cm_verdict(asf_cb *cb, long share_start, int per_candidate);

int asf_cm_init(asf_cb *cb, int init_flags);
int asf_cm_term(asf_cb *cb);
int asf_cm_connect(asf_cb *cb, asf_connect_args *args);
int asf_cm_listen(asf_cb *cb, asf_listen_args *args);
int asf_cm_accept(asf_cb *cb, asf_assoc *conn, asf_accept_args *args);
int asf_cm_respond(asf_cb *cb, asf_respond_args *args);
// Mode 9 disconnect, 10 close; then the connection records of the association are freed.
int asf_cm_disconnect(asf_cb *cb, int mode, asf_disconnect_args *args);
int asf_cm_control(asf_cb *cb, asf_control_args *control);
// The connection state of cb->ascid for a hand-off, and back.
int asf_cm_pack(asf_cb *cb, asf_packbuf *pack);
int asf_cm_unpack(asf_cb *cb, asf_packbuf *pack);

// The server side's decision on who the peer may act as: check kind 0 accepts; otherwise the
// login's kind must be the check kind (-25561), kind 1 then authenticates the user from the
// peer as the transport reports it (password, local peer by address, trusted hosts). Whatever
// uid, gid or directory the client claims about itself is never granted by itself.
// Refused: asfcode 8 with the reason in oserr.
// The peer as the transport reports it: the formatted host and the IPv4 address (network
// order; has_address 0 when there is none).
struct asf_cm_peer {
  const char *host;
  uint32_t address;
  int has_address;
};
// The authentication (the system's asf_auth_check unless a test installs another; NULL
// restores it): 0 accepted with uid, gid and home, else the reason (-951, -954, -956).
typedef int (*asf_cm_auth_fn)(const char *user, const char *password, const asf_cm_peer *peer,
                              int trust_options, int *uid, int *gid, char *home, int home_size);
void asf_cm_set_auth(asf_cm_auth_fn fn);
