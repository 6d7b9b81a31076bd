// mtabort: ending the process after an unrecoverable error (mt_abort), with the stop of the
// other virtual processors when the runtime runs. The assertion reports are in mtafreport.h,
// their dump settings in mtdumpopts.h, the symbol table in mtsymbols.h.
//
// State: the process-wide abort flag (a second abort returns at once).
#pragma once

// Ends the process after an unrecoverable error: alarm class 6 ("MT", severity 5, the reason
// as detail, wait flag 1), message 16501, with a started runtime the stop of the other VPs
// (signal 9, their semaphores closed), the exit callbacks and the optional shared-memory dump
// "<DUMPDIR>/shmem.<thread id>.ABORT" (DUMPSHMEM set; message 16503 when written, 16502 when
// not), the optional gcore command (GCORE set), removal of the server's segments
// (shm_abort_memory, servermem/shm_dump.h), and exit code 1. Returns only when an abort is
// already under way.
void mt_abort(const char *reason);
