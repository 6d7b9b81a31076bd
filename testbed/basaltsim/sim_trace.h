// sim_trace: the simulator's trace facility (the directives and commands are listed in
// sim_trace.cpp and README.md).
#pragma once

#include <string>

#include "testbed/basaltsim/scenario.h"

// Applies a trace directive or command (trace, trace-identity, trace-point, trace-cell,
// trace-rate, trace-rate-stop, dump): true when the word is one of them, with *ok telling
// whether it worked (*error says why not); false for any other word.
bool sim_trace_apply(const ScenarioDirective &d, bool *ok, std::string *error);
// Stops the steady-rate writer before the segments go.
void sim_trace_stop(void);
