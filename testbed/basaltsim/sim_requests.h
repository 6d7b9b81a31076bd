// sim_requests: what the simulated server does with the requests it takes from its request
// slot, like the server: 5 takes an on-line server quiescent, 6 a quiescent one on-line, 7 a
// quiescent one off-line (the server then goes down); 2, 3, 4 and 10 change nothing here.
// It also keeps the log of the requests taken, which the `requests` command shows.
//
// State: the request log and the off-line flag, process-wide under one critical section;
// the mode word is written by the main thread, which takes the requests.
#pragma once

#include <stdint.h>

#include <string>

#include "testbed/basaltsim/scenario.h"

// Records a request the main thread has just taken and applies it to the mode word at
// root + 900.
void sim_request_taken(void *root, int32_t code, int32_t argument);
// 1 once a request has taken the server off-line (the server then goes down).
int sim_offline_requested(void);
// Control commands of this module: `requests` (the log: "ok count=N codes=C/A,C/A,...") and
// `requests-clear`. False when the command is not one of them.
bool sim_requests_command(const ScenarioDirective &d, std::string *reply);
// Sets where each taken request is also reported as a line ("request code=C arg=A mode=M");
// null reports nothing (the control protocol answers only what it is asked).
void sim_requests_report(void (*say)(const char *fmt, ...));
