// sqlidebug: the optional trace of a process's SQLI messages, switched on by SQLIDEBUG:
// "1" (or "1:" and a base name) a readable hexadecimal trace, "2:" and a base name a binary one
// for tools. Each thread traces into its own file "<base>_<thread id>", opened "wb".
//
// Binary file: "SQLI", the version (32-bit big-endian 1), then records: direction ("CS" client
// to server, "SC" server to client), length (32-bit big-endian), time (8-byte double in the
// machine's byte order, seconds since 1970), the message bytes. When another thread traces, its
// marker ("CF"/"SF" and the new thread id, 32-bit big-endian) goes into the old file first.
//
// A password inside a traced connection request (binary or text form, with or without its
// header) is written as '*' characters of the same length: it never reaches a trace file.
//
// State: the mode, the thread table {thread id, client context, stream} (10 rows, grown by 10)
// with the row that traced last, the current stream and the kept base name; all process-wide,
// under one lock so that threads tracing at once interleave whole records.
#pragma once

#include <stdio.h>

enum { SQLI_DEBUG_OFF = 0, SQLI_DEBUG_TEXT = 4, SQLI_DEBUG_BINARY = 8 };

// Who traces: server is non-zero on the server side of an association.
struct sqli_debug_side {
  int server;
};
// The number a text trace prints in hexadecimal with each message (the association's).
struct sqli_debug_id {
  unsigned long number;
};

// Reads SQLIDEBUG and opens the calling thread's file; runs once per process (later calls do
// nothing). "2" without ":" and a name prints "Invalid syntax for SQLIDEBUG environment
// variable.\n" on standard error and leaves tracing off, as every other value does.
void sqli_debug_init(void);

// Opens the thread's file under base (NULL: none), writes the binary header in binary mode and
// enters {thread id, client context, stream} in row (-1: a new row at the end, growing the
// table). Row 0 keeps base for later threads. When no file can be had the trace goes to
// standard error (text mode silently; binary mode stops tracing and says why on standard
// error) and nothing is entered. 0, or -1.
int sqli_debug_open_thread(const char *base, int row, unsigned long thread_id);

// Opens "<base>_<thread id>" "wb" and puts its name into path (path_size bytes, cut to fit):
// the stream, or NULL (also for a NULL base).
FILE *sqli_debug_open_file(const char *base, unsigned long thread_id, char *path,
                           int path_size);

// Makes the thread's file current, opening one for a thread not yet in the table (see above).
void sqli_debug_switch(unsigned long thread_id, const sqli_debug_side *side);

// Writes the 8-byte time into the current stream.
void sqli_debug_time(void);

// One message each: what this side sent, what it received (nothing for length <= 0).
void sqli_debug_sent(int length, const unsigned char *bytes, const sqli_debug_side *side,
                     const sqli_debug_id *id);
void sqli_debug_received(const unsigned char *bytes, int length, const sqli_debug_side *side,
                         const sqli_debug_id *id);

// Overwrites the password of a connection request or reply held in bytes with '*' (its length
// kept); 1 when one was found, else 0. Bytes that are no such message are left alone.
int sqli_debug_redact(unsigned char *bytes, int length);

// ---- for tests ---------------------------------------------------------------------------
int sqli_debug_mode(void);
int sqli_debug_table_rows(void);     // rows allocated (0 before the first file)
int sqli_debug_row_of(unsigned long thread_id);  // -1 when not in the table
// Closes every file and forgets the mode, the table and the base name, so that
// sqli_debug_init runs again.
void sqli_debug_reset(void);
