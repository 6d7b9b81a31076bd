// mtexec: the runtime's child programs. Programs are started directly from their argument
// vector (quoted word by word), never through a command interpreter.
//
// State: none.
#pragma once

// Starts argv[0] with the argument vector argv (NULL-terminated). With a negative wait flag
// it neither waits nor opens a console; otherwise the program gets a new console and is
// waited for in steps of 4 s until it ends. 0 with *status = *err = 0; a failed start gives
// -1 with both outputs -1.
int mt_run_program(const char *const *argv, int wait, int *status, int *err);

// The handler of signal 20: collects the exit statuses of ended children until none is left.
void mt_reap_children(void);
