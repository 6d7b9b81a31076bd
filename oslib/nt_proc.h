// nt_proc: starting programs, asking the service control manager about services and
// starting them, the process user's registry environment, audit texts and the system's
// message texts.
//
// Programs are started either directly from an argument vector (each word quoted by the
// C runtime's rules, no command interpreter between, so that no word can change what runs)
// or, where a caller asks for a shell command, through "cmd /c".
//
// State: one process-wide word, the length of the "second" the fixed waits of this module
// are counted in (1,000 ms; tests shorten it through nt_process_set_second).
#pragma once

#include <windows.h>

#include <string>

// Runs argv (NULL-terminated) as one command line of the words, each quoted where it needs
// it and followed by a blank, without a shell and without inheriting handles. 1 on success,
// 0 otherwise. "bainit" is started in a new console and succeeds when it still runs at each
// of 30 one-second checks; "starts" succeeds after 30 seconds; any other program succeeds
// when it ends with 0 or 128. A command line that does not fit 255 characters is not run (0).
int nt_run_argv(const char *const *argv);

// Runs "cmd /c <command> <arguments>" with inherited handles and normal priority, in a new
// console when console_flag >= 0. At most 511 characters of the command are used and a
// leading "exec " is dropped; every '/' after the 7th character becomes '\'. The process
// handle (the caller closes it), or NULL after printing the failure line
// "Create Process Failed".
HANDLE nt_spawn_command(const char *command, const char *arguments, int console_flag);

// Starts `program` directly with the argument vector argv (argv[0] first, NULL-terminated),
// each word quoted by the C runtime's rules, handles not inherited, in a new console when
// console_flag >= 0. A program named without a path is looked for along the search path. The process handle (the caller closes it), or NULL with the Win32 error
// left in GetLastError.
HANDLE nt_spawn_argv(const char *program, const char *const *argv, int console_flag);

// The command line of argv as the C runtime of the started program splits it back into the
// same words: each word quoted when it is empty or holds a blank, tab or double quote.
std::string nt_quote_argv(const char *const *argv);

// Starts the server. flag != 0: -1 when the service "Basalt" runs already, 0 when it cannot
// be started, else after 10 seconds whether it runs. flag == 0: starts
// %CORVALISDIR%\bin\bainit.exe -r in a new console and after 15 seconds answers non-zero
// when it still runs, 0 when it could not be started or has ended. 0 without CORVALISDIR.
int nt_start_server(int flag);

// 1 when the named service runs, else 0 (also for a service that does not exist).
int nt_service_running(const char *service);

// Starts the named service with the given arguments unless it runs already, then waits
// 5 seconds. 1 with *error_out = 0, or 0 with the Win32 error in *error_out.
int nt_start_service(const char *service, int argc, const char **argv, DWORD *error_out);

// Fills dir_buf and server_buf (256 bytes each) with "CORVALISDIR=<value>" and
// "CORVALISSERVER=<value>" from HKEY_LOCAL_MACHINE
// "Software\Corvalis\Basalt\CurrentVersion\Environment". 0 when both values and the process
// user's domain were read; -1 when a value is missing, does not fit, or the domain cannot be
// read; otherwise the registry error of opening the key.
int nt_registry_environment(char *dir_buf, char *server_buf);

// Logs `user` on (DOMAIN\user from nt_account_name; interactive logon, default provider)
// and runs the command line as that user with normal priority, waiting for its end. 0, or
// -1 with the Win32 error in *error_out; an empty or NULL password gives -1 at once.
int nt_run_as_user(const char *user, const char *password, const char *command_line,
                   DWORD *error_out);

// Writes "<prefix>User:<user>,Command:<command>. <suffix><system text of message_id>" into
// buffer, or the fallback text (cut to size - 1) when that would not fit in size - 1
// characters counting 20 for the fixed words; 1. 0 for an empty user or a message id the
// system has no text for.
int nt_audit_text(const char *user, DWORD message_id, char *buffer, const char *command,
                  int size, const char *prefix, const char *fallback, const char *suffix);

// Prints the system's text of the Win32 error as "\n%s\n" on standard output (nothing when
// the system has no text for it).
void nt_print_system_message(DWORD win32_error);

// The system's text of a Win32 message id without its line end; false when there is none.
bool nt_system_message_text(DWORD message_id, std::string *text);

// Test seam: the length in milliseconds of the seconds that the fixed waits of this module
// count (1,000 unless a test shortens it). The deliverables never call it.
void nt_process_set_second(DWORD ms);
DWORD nt_process_second(void);
