// sim_sessions: the simulator's SQL sessions, locks and latches, and the server's side of a
// session kill (the directives and commands are listed in README.md).
#pragma once

#include <string>

#include "testbed/basaltsim/scenario.h"

// Applies a session, lock or latch directive or command: true when the word is one of them,
// with *ok telling whether it worked (*error says why not); false for any other word.
bool sim_sessions_apply(const ScenarioDirective &d, bool *ok, std::string *error);
// The server's side of a request taken from the slot (a kill, code 3, removes the session
// named by arg unless kills are ignored).
void sim_sessions_request(int code, int arg);
