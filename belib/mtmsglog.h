// mtmsglog: the message log, one time-stamped line per message. The log file is opened,
// appended to and closed for every line, so an outside program may move or truncate it
// between lines; each line goes out in one append, so lines of concurrent writers (threads
// of this process or other processes) are all kept whole. Without a log path, or when the
// file cannot be opened, lines go to standard error.
//
// State: the process-wide log path set by mt_setmsgfile, under its own lock. When a runtime
// control block exists (never so in keelbox and rastro) its log path, log lock and last day
// are used as well: lines are written under the log lock with the runtime's signals held,
// and the first line of each new day is preceded by a date line.
#pragma once

// Writes "hh:mm:ss  <text>\r\n" (local time; at most 510 characters of the text, a longer
// one cut and ended with '/'; each newline of the text written as "\r\n") to the log.
// 0 when the line was written and the file closed, -1 when the write or the close failed
// (a failed write is also reported once on standard error with message 16505); when the
// log is standard error, the bytes written or -1.
int mt_msglog_write(const char *text);

// Formats into 960 bytes (cut at 959 characters), writes the line with mt_msglog_write and
// sends the same text to the message service as class 'I'. The message service's answer:
// 2 on its first accepted line, 1 later, -1 refused or failed, -2 no pipe.
int mt_msglog_printf(const char *format, ...);
// Message `number`'s text used as the format of the arguments, written as by
// mt_msglog_printf. `conversions` names the arguments' conversions in order (one letter each,
// "" for none): a catalogue text that takes anything else is not used (mt_message_format).
int mt_msglog_numbered(int number, const char *conversions, ...);

// Keeps `path` as the log path for the process (NULL or empty: standard error again) and,
// with a runtime, copies it into the runtime's pool under the control block's lock. 0, or -1
// after logging message 16512 when that copy cannot be allocated.
int mt_setmsgfile(const char *path);

// The log path in effect ("" for standard error).
const char *mt_msglog_path(void);
