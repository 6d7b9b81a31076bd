// nt_sig: Unix signals, kill and alarm over Windows thread messages and multimedia timers.
// A signal is the WM_USER message posted to the target thread with the signal number as its
// word parameter; it is delivered only when that thread calls nt_sigpoll, which runs the
// handler from the process-wide SignalTable on the polling thread.
//
// State: SignalTable (50 handler words, process-wide, no lock: set up before threads use it);
// per thread the pending alarm timer and the thread id the periodic timer posts to. Timer
// callbacks run on the system's timer thread and only post messages.
#pragma once

#include <windows.h>

typedef void (*NtSigHandler)(int);

enum { NT_NSIG = 50 };
enum { NT_SIGINT = 2, NT_SIGALRM = 4, NT_ESRCH = 3 };

// nt_signal's failure result (a signal number outside 1..49).
#define NT_SIG_ERR ((NtSigHandler)-1)
// nt_signal's handler argument that asks for the ignore no-op.
#define NT_SIG_IGN ((NtSigHandler)1)

// Sets the handler of `signal` (1..49): NULL stores the default no-op, NT_SIG_IGN the ignore
// no-op. Returns the previous handler word (0 when none was set), or NT_SIG_ERR with errno 22
// for a number outside the table.
NtSigHandler nt_signal(int signal, NtSigHandler handler);
// The two fixed no-ops stored for "default" and "ignore".
void nt_sig_default(int signal);
void nt_sig_ignore(int signal);

// Posts `signal` to thread `thread_id`: 0, or -1 with errno 3 when it cannot be posted (no such
// thread, or a thread without a message queue). Signal 0 is a liveness probe.
int nt_kill(DWORD thread_id, int signal);

// Removes every pending WM_USER thread message of the calling thread and, for each signal
// number inside the table that is not 0, calls its handler with the number. Numbers outside
// the table (anyone may post a thread message) are dropped. Returns 0.
int nt_sigpoll(void);

// nt_sigpoll for busy paths (every runtime mutex lock): it looks at the queue only when this
// process posted a signal since the calling thread last looked, or when kNtSigForeignPollMs
// milliseconds have passed since then; otherwise it returns 0 at once. Nothing is lost: a
// signal another process posts is delivered by the first call after that interval, or by the
// next nt_sigpoll. Returns 0.
enum { kNtSigForeignPollMs = 10 };
int nt_sigpoll_due(void);

// One-shot timer of seconds x 1,500 ms (resolution 200 ms) posting signal 4 to the calling
// thread; it replaces the thread's pending alarm. nt_alarm(0) cancels the pending alarm.
// 1, or 0 when the timer cannot be set.
int nt_alarm(unsigned seconds);

// Periodic timer of `milliseconds` (resolution 200 ms) posting signal 4 to the thread set by
// nt_set_timer_thread in the calling thread. 1 / 0.
int nt_periodic_timer(unsigned milliseconds);
void nt_set_timer_thread(DWORD thread_id);

// Installs nt_console_ctrl_handler; when that fails the process ends (nt_exit 1) after a failure
// line "Could not set control handler\n".
void nt_set_console_handler(void);
// The console control handler (callable directly): Ctrl-C, Ctrl-Break and Close beep and,
// when signal 2's table entry was ever set, call its handler with 2 and count as handled;
// log-off and shut-down beep, print "Control Shutdown Event Handler Called\n", not handled.
BOOL WINAPI nt_console_ctrl_handler(DWORD event);

// Nothing to hold or release: signals arrive only at nt_sigpoll. Both return 1.
int nt_sighold(int signal);
int nt_sigrelse(int signal);

// Ends the calling thread with exit code 0.
void nt_exit_thread(void);

// Placeholders: print a warning failure line and return 0 (SetAlarm returns nothing).
int AddEntryForSigInfo(DWORD thread_id, int slot);
int DelEntryForSigInfo(DWORD thread_id);
int NT_SetSigFlag(int signal, int flag);
void SetAlarm(unsigned seconds);
