// sim_sqli: the simulator's SQLI listener. It listens on the loopback port of an sqlhosts
// entry, reads each connection request with the project's own codecs, logs what it received
// (with the calling user's name), accepts or refuses it as the scenario says and hands an
// accepted connection to the service the request names (its program name, e.g. "baspace").
// The directives and commands are listed in README.md.
//
// Each connection runs on a thread of its own, so services may serve several clients at once.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "testbed/basaltsim/scenario.h"

// An accepted connection as a service gets it. The request's exchange is over: from here on
// the bytes are the client's data, without any SQLI header.
struct SimSqliPeer {
  uintptr_t socket = ~(uintptr_t)0;  // connected; closed by the simulator once serve returns
  std::string server;   // the listener's sqlhosts name
  std::string user;     // the calling user's name from the request's login
  std::string program;  // the service asked for
  std::string host;     // the client's host as its identity block names it (a claim)
  int level = 0;        // the level granted
  std::vector<unsigned char> early;  // client bytes that came in the read of the request's end
};

// Serves one accepted connection; returns when the service is done with it.
using SimSqliServe = void (*)(SimSqliPeer &peer);

// Hands the connections that ask for `program` to serve (a later call for the same program
// replaces the earlier). Programs without a service get the recorder, which keeps every byte
// it receives until the client closes (the `sqli-received` command shows them).
void sim_sqli_register(const char *program, SimSqliServe serve);

// Reads exactly n bytes (the early bytes first), waiting at most timeout_ms for each piece
// (negative: no limit). False when the client closed, the wait ran out or the socket failed.
bool sim_sqli_read(SimSqliPeer &peer, void *data, int n, int timeout_ms);
// Writes all n bytes: false when the socket failed.
bool sim_sqli_write(SimSqliPeer &peer, const void *data, int n);

// Applies an SQLI directive or command: true when the word is one of them, with *ok telling
// whether it worked (*error says why not, or holds a command's answer); false otherwise.
bool sim_sqli_apply(const ScenarioDirective &d, bool *ok, std::string *error);
