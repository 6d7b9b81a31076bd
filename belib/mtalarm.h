// mtalarm: event alarms. An alarm goes to the message service (when its pipe is connected),
// its detail to the message log, and starts the installation's alarm program
// %CORVALISDIR%\bin\cvlsalrm.exe and the program configured with init_alarm. Programs are
// started directly with a quoted argument vector (program, severity, class, alarm text,
// detail, see-also text), never through a command interpreter, so server texts such as
// table or path names cannot change what runs; texts are measured before they are formatted.
//
// State: the alarm table and the settings are process-wide, written only by init_alarm;
// the server-memory source that the program starts draw on is process-wide (none in the
// deliverables: without server memory no program is started); per thread, a re-entry guard
// and the flag of a severity-5 alarm that started the configured program.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct alarm_class {
  int32_t cls;        // 1..25, or 0 for the alarm module's own notices
  int32_t msgno;      // catalogue number of the text; -1 ends the table
  int32_t severity;   // default severity
  const char *text;   // the built-in text, replaced by the catalogue's at init_alarm
};

// The table, ended by the row whose message number is -1.
const alarm_class *alarm_table(void);

// Raises alarm `cls`: severity 0 means the row's default; `argument` is formatted into the
// row's text (a string when the text takes one, else a number). Unknown classes do nothing.
// With wait 1 the configured program gets a new console and is waited for.
void raise_alarm(int cls, intptr_t argument, int severity, const char *detail,
                 const char *see_also, int wait);

// Stores the alarm program (NULL: none) and the four runner words, and loads the catalogue
// texts of the table. 0, or the number of a message whose text could not be loaded (its
// built-in text stays). A catalogue text whose conversion takes another kind of argument
// than the built-in text's is not taken.
int init_alarm(const char *program, int user, int group, int word3, int word4);

// The alarm program set by init_alarm ("" for none).
const char *alarm_program(void);

// 1 when a catalogue text may stand in for a built-in alarm text: its conversions take the
// same kinds of argument in the same order (a string, or an integer of any width) and none
// of them is a '*' width, a '$' position, %n, floating point or %p; else 0.
int alarm_format_fits(const char *catalogue, const char *builtin);

// 1 when the format holds a %s conversion (flags, digits, '*', '-', '.' between), else 0.
int alarm_text_takes_string(const char *format);

// Format the text into 512 bytes and, for a class other than 0, raise that alarm with the
// text as detail, no see-also text and wait flag 0.
void alarm_notice(int cls, intptr_t argument, int severity, const char *format,
                  const char *arg1, const char *arg2);
void alarm_notice_int(int cls, intptr_t argument, int severity, const char *format, long arg1,
                      long arg2);

// Starts %CORVALISDIR%\bin\cvlsalrm.exe for the alarm without waiting (see raise_alarm).
void invoke_alarm(int cls, intptr_t argument, int severity, const char *detail,
                  const char *see_also, const alarm_class *row);

// The server memory the program starts draw their command memory from, and the server's
// log device (class 23 starts no installation program when it is "nul" or "/dev/null").
// alloc NULL stands for a server without a global pool.
struct alarm_server_memory {
  void *(*alloc)(size_t size, void *context);
  void (*release)(void *block, void *context);
  void *context;
  const char *log_device;
};
// Sets (or with NULL clears) the server memory; the deliverables never have one.
void alarm_set_server_memory(const alarm_server_memory *memory);
