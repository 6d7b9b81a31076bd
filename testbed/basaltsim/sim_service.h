// sim_service: the simulator as the Windows service "basalt", so that a state change of the
// management library really starts it through the service manager.
//
// A service does not inherit anyone's environment, so its settings come from the command
// line registered with the service:
//   "basaltsim.exe" --service SCENARIO CORVALISDIR SERVER
// The start arguments pick the mode it comes up in: "-sy" quiescent (1), "-iy" initialised and
// on-line (5), none on-line (5). Its lines go to CORVALISDIR\basaltsim-service.log; a stop
// from the service manager, a `basaltsim --stop SERVER` or an off-line request ends it.
// State: the service status handle and the settings, process-wide (one service per process).
#pragma once

#include <stdio.h>

// Runs the server: the scenario file, whether commands come on standard input, and the mode
// to set once the scenario is applied (-1: the scenario's). Returns the exit code.
typedef int (*SimRunServer)(const char *scenario, bool control, int start_mode);

// The --service entry: hands the process to the service manager and runs `run` as the
// service "basalt". Returns the exit code.
int sim_service_main(int argc, char **argv, SimRunServer run);

// 1 in a simulator running as the service.
int sim_is_service(void);

// Where the simulator's lines go: the service log in a service, else standard output.
FILE *sim_output(void);
