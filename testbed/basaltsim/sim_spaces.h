// sim_spaces: the simulator's storage and load tables (the directives and commands are listed
// in sim_spaces.cpp and README.md).
#pragma once

#include <string>

#include "testbed/basaltsim/scenario.h"

// Applies a space, chunk or table directive or command: true when the word is one of them,
// with *ok telling whether it worked (*error says why not); false for any other word.
bool sim_spaces_apply(const ScenarioDirective &d, bool *ok, std::string *error);
