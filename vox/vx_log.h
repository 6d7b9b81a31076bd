// vx_log: the locale library's diagnostic output.
//
// VOXLOG "on" (either letter in either case) appends every message and a line end to "vox.log"
// in the current directory, opening and closing the file for each message; VOXDEBUG "on"
// prints "VOX: message" on standard output. The switches are read by the first message of the
// process and kept in library statics (set once, without a lock).
#pragma once

// Logs one message (no line end needed).
void vx_log(const char *message);
// printf-style form of vx_log.
void vx_logf(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Reads the switches and, with the log on, writes the start banner (run by the first vx_log).
void vx_log_init(void);
// Closes the cached log stream when one is open (the log keeps none open between messages).
void vx_log_close(void);
