// asfns: the name service of the association services. It turns what a caller names (a
// server, a database, database@server, //server/database, the default server or an explicit
// address "host|service|protocol|options") into an ordered list of connection candidates,
// each with its address text "host|service|protocol", the login to present and the parsed
// sqlhosts options.
//
// It reads the sqlhosts directory, expands server groups, follows DBPATH for a database
// without a server, routes entries of foreign products through the local gateway program and
// takes the password for a remote host from .netrc when the entry's options allow it. No
// state: CORVALISSERVER, CORVALISDIR, DBPATH and the directory are read on every call.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "asf/asfrec.h"
#include "asf/sqlhosts.h"

enum { ASF_MAX_CANDIDATES = 101 };

// One way to reach a server.
struct asf_candidate {
  char product[8];  // product prefix, not necessarily terminated
  char ifproto[8];  // "ipcpip" through the gateway, else the entry's interface+protocol
  char *server;
  char *dbpath;      // database path, empty for none
  int32_t addr_kind;  // 1: explicit address
  char *address;      // "host|service|protocol"
  int32_t login_kind;  // 0 none, 1 user and password
  char *user;
  char *password;  // NULL: none
  int32_t error;   // 0, or -25558 / -25559: the connect skips this candidate
  sqlhosts_options options;
};
static_assert(sizeof(asf_candidate) == 104, "a candidate is 104 bytes");
static_assert(offsetof(asf_candidate, error) == 44, "candidate options at 48");

struct asf_candlist {
  int32_t count;
  asf_candidate cand[ASF_MAX_CANDIDATES];
};
static_assert(sizeof(asf_candlist) == 10508, "a candidate list is 10,508 bytes");

// The login to present: kind 0 (or no user) means the calling user without a password.
struct asf_ns_login {
  int32_t kind;
  char *user;
  char *password;
};

// What the caller names.
enum {
  ASF_ADDR_DEFAULT = 0,
  ASF_ADDR_EXPLICIT = 1,
  ASF_ADDR_NAME = 3,
  ASF_ADDR_DEFAULT_SERVER = 7,
};

struct asf_ns_address {
  int32_t kind;
  const char *text;
};

// Resolves address into a new candidate list in *out (freed with asf_free_candlist of
// asffree.h), for the
// server side when server_side is set (no DBPATH search then). 0 with cb->asfcode 0; or -1
// with the error in cb->asfcode (oserr 0) and *out NULL: -25563 bad arguments, -406 memory,
// -25590 no login name, -373 / -906 / -909 a path, server or database name too long, the
// sqlhosts errors (-25555 with the server name in errstr), -27004 bad options, -25557 an
// internal step failed (an explicit address without host, service or protocol, a protocol of
// more than seven characters, a server program path of more than 128 characters).
int asf_ns_resolve(asf_cb *cb, int server_side, const asf_ns_login *login,
                   const asf_ns_address *address, asf_candlist **out);

// Start-up and shut-down of the name service: nothing to do, 0.
int asf_ns_init(void);
int asf_ns_term(void);
