// sim_admin: the simulator's stand-ins for the two services that run inside the server, served
// on the connections the SQLI listener hands over: "baspace", the space utility, and
// "bamonitor", the monitor that answers admin requests on the server's tables (directives and
// commands in sim_admin.cpp and README.md).
#pragma once

#include <string>

#include "testbed/basaltsim/scenario.h"

// Applies a baspace or database directive or command (the directive `admin-services` registers
// both services with the SQLI listener; without it their programs get the recorder): true when the word is one of them, with
// *ok telling whether it worked (*error says why not, or holds a command's answer).
bool sim_admin_apply(const ScenarioDirective &d, bool *ok, std::string *error);
