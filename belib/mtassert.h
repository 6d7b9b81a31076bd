// mtassert: the runtime's assertion entry and the hang for a debugger. A broken invariant
// anywhere in the runtime goes to mt_assert_fail, which ends the process through the abort
// routine (or, with the hang-on-assertion switch on, logs the line and waits for a debugger).
//
// State: the process-wide hang-on-assertion switch (0 at load; nothing in this system turns
// it on).
#pragma once

extern volatile int mt_hang_on_assert;

// Formats "<file>, line <line>, thread <runtime thread id>, proc id <OS thread id>, <text>."
// (cut to 255 characters) and hands it to the abort routine, which ends the process. When an
// abort is already under way the calling thread is stopped instead of returning into the
// code whose invariant broke. With the hang switch on: writes the line to the message log
// and hangs for a debugger (returning only when a debugger lets a started runtime go on).
void mt_assert_fail(const char *text, const char *file, int line);
// Formats the assertion line into `out` (256 bytes); exposed for the report's callers.
void mt_assert_line(char *out, const char *text, const char *file, int line);

// Logs messages 19556 (with a started runtime: thread id, name or "noname", 0, VP id) and
// 19558 (OS thread id); with a started runtime sets option bit 0x4000 in the control block
// and waits until a debugger (or mt_set_options(~0x4000)) clears it, then returns; without
// one it never returns.
void mt_hang_for_debugger(void);
