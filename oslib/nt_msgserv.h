// nt_msgserv: the server end of the named pipe "\\.\pipe\BasaltMsgServ" over which log lines,
// event alarms and audit requests go to the message service "MsgServ". Each message is one
// pipe transaction: a NUL-ended request of at most 4,095 characters, answered by a reply of
// up to 31 bytes whose first byte 'S' means accepted.
//
// State (process-wide, under one lock): the pipe handle, the set-up flag (pipe created and
// the service connected), the connected flag that the alarms read, and the flag of the first
// accepted line. The pipe has one instance, created as the first instance of its name, so no
// other process can hold the name beside it, and a client that is not the service's process
// is disconnected before it can read or answer anything. The wait for the service to connect
// and the wait for each reply are bounded, so a service that never connects or never answers
// costs a few seconds, never a hang. Set-up and transactions take the lock, so two threads' first
// messages share one pipe. A broken or timed-out pipe is closed and set up again on the next
// message.
#pragma once

#include <stdint.h>
#include <stdio.h>

// Creates the pipe, starts the service "MsgServ" and waits (bounded) until it connects.
// 1 when the pipe is set up (also when it already was), 0 otherwise.
int nt_msgserv_open(void);

// 1 while the pipe is set up and the service connected.
int nt_msgserv_connected(void);

// Request 'A' "A|text1|text2|text3|text4". 1 accepted; -1 refused, too long, not set up or
// failed (a failed transaction prints the failure line "TransactNamedPipe").
int nt_msgserv_request(const char *text1, const char *text2, const char *ignored,
                       const char *text3, const char *text4);

// Line "S|<class>|<text>". 2 for the first accepted line of the process, 1 for later ones,
// -1 refused, too long or failed, -2 when the pipe cannot be set up.
int nt_msgserv_send_line(char class_byte, const char *text);

// Event "S|<class>|" + format formatted with argument (a string when the format's conversion
// is %s, else a number), then " <detail>" unless the detail begins with the formatted text
// less its last character, then " See Also:<reference>" when a reference is given.
// 1 accepted, -1 otherwise.
int nt_msgserv_send_event(char class_byte, const char *detail, const char *format,
                          intptr_t argument, const char *reference);

// Formats the text (cut at 4,095 characters); unless it is empty or the format is exactly
// "\n", sends it as class 'E'; then writes it to the standard output or standard error
// handle when stream is stdout or stderr (other streams get nothing).
void nt_console_printf(FILE *stream, const char *format, ...);

// Test seams, never called by the deliverables: the bounds of the connect and reply waits
// (5,000 ms each by default), and closing the pipe so that the next message sets it up anew
// as in a fresh process.
void nt_msgserv_set_timeouts(unsigned connect_ms, unsigned reply_ms);
void nt_msgserv_reset(void);
// Test seam: another pipe and service name, so that tests running at once in one prefix
// each talk to their own stand-in of the message service.
void nt_msgserv_set_names(const char *pipe_name, const char *service);
