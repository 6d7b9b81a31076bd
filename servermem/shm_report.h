// shm_report: how the shared-memory code reaches the runtime's services: its spin lock,
// numbered lines in the message log, the assertion report and its af-file lines, hex dumps,
// the abort and the event alarm. One place, so that every call site of the segment and pool code speaks the
// same way and tests can watch the failed checks.
//
// State: the process-wide check hook (tests only; null by default).
#pragma once

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

#include "belib/mtlock.h"

// Locks are taken with mt_lock_acquire / mt_lock_release (belib/mtlock.h).
// 1 when the lock word is 0.
int shm_lock_is_free(const mt_lock *lock);

// Writes message `number` to the message log, its catalogue text used as the format of the
// arguments, whose conversions `conversions` names in order (one letter each, "" for none).
void shm_log_message(int number, const char *conversions, ...);
// Writes a plain text line to the message log.
void shm_log_text(const char *text);
// The catalogue text of message `number` (the thread's string pool owns it), for use as a
// plain text.
const char *shm_message_text(int number);
// The text of message `number` for use as a printf format with `conversions`: the
// catalogue's only when it takes exactly those (msg_get_checked), else one that takes none.
const char *shm_message_format(int number, const char *conversions);

// The failed shared-memory check: message 19547 formatted with the expression and the
// caller's name, passed to the assertion report with message 16596.
void shm_check_failed(const char *expression, const char *caller);
// shm_check_failed with a printf-style expression.
void shm_check_failedf(const char *caller, const char *format, ...);

// Hex dump lines of the runtime's assertion reports (af_hex_dump's form) to any stream.
void shm_hex_dump(FILE *stream, const void *address, uintptr_t shown_address, uint32_t length);

// Ends the process through the runtime's abort (mt_abort); returns only when an abort is
// already under way.
void shm_abort(const char *reason);

// Lines and hex dumps for the thread's assertion file (nothing for a thread without one).
void shm_af_line(const char *text);
void shm_af_block(const char *heading, const void *address, uint32_t length);

// Raises event alarm class 6 ("MT") with the given severity and message number as detail.
void shm_alarm_internal(int severity, int message);

// Tells the runtime's virtual processors to attach (argument 0) or detach (1) the segment
// being added (command 1); 0, since the runtime reports its own failures.
int shm_notify_vps(int argument);

// The runtime option word as the pool code reads it (0x0100 check pools, 0x0200 mutex
// checks, 0x8000 fill).
uint32_t shm_runtime_options(void);

// Test seam: every failed check is also passed to `hook` (expression, caller).
typedef void (*shm_check_hook)(const char *expression, const char *caller);
void shm_set_check_hook(shm_check_hook hook);

// 16-bit user id of the process's user, recorded in the segments it creates.
uint16_t shm_current_uid(void);
