// mtafreport: assertion-failure reports with their per-thread "af" files and hex dumps.
//
// This system never starts the runtime, so here every report goes to the message log alone
// and no thread is a runtime thread. A runtime thread (one with a current tcb) also gets its
// report in its own af file, with the shared-memory dump, gcore and core options applied
// while its report number is within the dump limit (mtdumpopts.h). Dumps and af files are
// created readable by their owner only.
//
// State: per thread, the assertion id, the number of reports and the open af file.
#pragma once

#include <stdint.h>
#include <stdio.h>

// Writes an assertion-failure report: messages 19368 (reason), 19369 (the thread text with
// value and number), 19370 (detail), 19371 (context) and 19372 to the message log; for a
// runtime thread also to its af file (19372 then names the file and the dumps to come),
// followed by the dumps within the limit and the file's end line. The failing thread's stack
// is not dumped (no stack walker on this platform).
void af_report(const char *reason, const char *detail, const char *context, long value,
               int number);
// The same with report options 0x10 for its duration and message 19374 formatted with
// `argument` as the reason.
void af_report_locked(const char *argument, const char *detail, const char *context,
                      long value, int number);

// Lines for the calling thread's af file: "hh:mm:ss  <text>\n"; nothing when the thread has
// no af file open.
void af_log_line(const char *text);
void af_log_format(const char *format, long arg1, long arg2);
void af_log_format_alt(const char *format, const char *arg1, const char *arg2);
// The heading and a hex dump of the block.
void af_log_block(const char *heading, const void *address, uint32_t length);

// Hex dump lines "%08lx: " + 16 bytes as %02x (a blank after every fourth) + two blanks +
// the printable bytes ('.' for others, a blank after every eighth); a run of lines equal to
// the one before (in their first 39 characters) becomes one line "%08lx  *".
void af_hex_dump(FILE *stream, const void *address, uintptr_t shown_address, uint32_t length);

// The calling thread's assertion id: its runtime thread id (0 here) in the high 16 bits and
// the low 16 bits of the clock at its first use.
uint32_t af_id(void);
// "<dump directory>/af.<id in hex>" into out (at least 128 bytes).
void af_file_path(char *out);
// Opens the calling thread's af file for appending (owner-only; standard error when it
// cannot be opened) and returns it; af_close closes it.
FILE *af_open(void);
void af_close(void);

// "Thread(%d, %s, %lx, %d)" (id, name or "noname", value, number) for a runtime thread,
// "VP(%d, %d)" for a bare VP, "pid=%d" otherwise (all threads here).
void af_thread_text(char *out, long value, int number);
