// rastro: the trace utility's modules. rastro_main (command line, control commands, info,
// the end of the run), rastro_view (views and the record formatter), rastro_dump (loading a
// shared-memory dump file into new segments) and rastro_mem (the table of memory ranges that
// the server's pointers are checked against before rastro follows them).
//
// State: process-wide, single-threaded: the range table, the dump loader's id list, the
// program's root and the per-thread time text.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "servermem/rsf.h"

// ---------------------------------------------------------------------------------------
// Memory ranges (rastro_mem.cpp): the segments attached from the live server or loaded from a
// dump. Every address read from the server's memory is checked here before it is followed.
void rastro_mem_clear(void);
void rastro_mem_add(uint32_t address, uint32_t size);
// 1 when [address, address + length) lies inside one range.
int rastro_mem_ok(uint32_t address, uint32_t length);
// Copies the NUL-ended text at `address` into out (at most size - 1 characters, always
// ended); the text may not leave its range. 1 when the address was inside a range, else 0
// (out empty).
int rastro_mem_text(uint32_t address, char *out, uint32_t size);

// ---------------------------------------------------------------------------------------
// Views (rastro_view.cpp).

// Where view output goes (standard output in the program; a test can point it elsewhere).
void rastro_set_output(FILE *out);
FILE *rastro_output(void);

// Prints "%" followed by the collected flag characters and `letters` into out (size bytes).
// Only what a conversion may hold is kept of the flags: '-', '+', ' ', '#', '0', then a width
// and a precision of at most three digits each; anything else is dropped.
void build_conversion(char *out, size_t size, const char *letters, const char *flags);

// Prints a record's message: the format text (already copied out of the server's memory) with
// the nine argument words. `valid` 0 shows string and buffer arguments as lost.
void format_record_message(int valid, const char *format, const uint32_t *args);

// Text of a record time: "%02d:%02d:%02d" on the current local date, else
// "%02d/%02d/%02d" with month, day and years since 1900.
const char *time_text(uint32_t t);

// Name of the first row with `number`, or "".
const char *number_to_name(int number, const rsf_name *table, int count);

// Stop request of a tail view (set from a signal handler); the view ends at its next poll.
void rastro_request_stop(void);

// 1 when the block's ring and its record array lie in known memory, its size is one the
// writer builds and the ring's oldest and next indexes lie inside it; else 0.
int rastro_ring_sound(rsf_cb *cb);

// Prints header and records. `dump`: the memory is a loaded image that nobody writes, so a
// record that is not complete is skipped instead of waited for.
void view_trace(rsf_cb *cb, int normal, int long_header, int tail, int dump);

// ---------------------------------------------------------------------------------------
// Dump files (rastro_dump.cpp).
int rinfile(const char *path, int key_base);
int create_dump_segments(uint32_t address, uint32_t size, uint32_t min_piece);
void remove_dump_segments(void);
void catch_dump_signals(void);
void dump_signal_handler(int signal);
// 1 once a signal that arrived on another thread than the main one asked the run to end: the
// main thread ends it (status 1) at its next record; the other thread ends it after a wait
// (5 s, or what rastro_set_interrupt_wait set).
int rastro_dump_interrupted(void);
void rastro_set_interrupt_wait(unsigned ms);
// The root of the loaded image (shmcb +76), null before a load.
void *rastro_dump_root(void);
