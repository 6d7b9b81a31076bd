// nt_sig: signals as thread messages, alarms and the console handler (see nt_sig.h).
#include "oslib/nt_sig.h"

#include <errno.h>
#include <mmsystem.h>
#include <stdio.h>
#include <stdlib.h>

#include "oslib/nt_api.h"

// The failure line without touching errno (these lines report, they do not fail a call).
#define NT_W32_NOTE(what) nt_print_w32_failure((what), GetLastError(), __FILE__, __LINE__)

namespace {

NtSigHandler g_table[NT_NSIG];

// Signals this process posted (every non-zero signal of nt_kill and the timers). Looking at a
// thread's message queue costs a round trip to the system, so nt_sigpoll_due looks only when
// this count moved since the thread's last look, or when kNtSigForeignPollMs passed (a
// signal another process posted cannot be counted here).
volatile LONG g_posted;

struct ThreadSignals {
  UINT alarm_timer = 0;      // pending one-shot alarm, 0 none
  DWORD timer_thread = 0;    // target of the periodic timer
  LONG seen_posted = 0;      // g_posted at the thread's last look at its queue
  DWORD last_poll_tick = 0;  // GetTickCount of that look
  bool polled = false;       // a first look has been made
};
thread_local ThreadSignals t_sig;

void note_posted(int signal) {
  if (signal != 0) InterlockedIncrement(&g_posted);
}

void CALLBACK post_alarm(UINT, UINT, DWORD_PTR thread_id, DWORD_PTR, DWORD_PTR) {
  note_posted(NT_SIGALRM);
  PostThreadMessageA((DWORD)thread_id, WM_USER, NT_SIGALRM, 0);
}

bool in_table(int signal) { return signal > 0 && signal < NT_NSIG; }

}  // namespace

void nt_sig_default(int) {}
void nt_sig_ignore(int) {}

NtSigHandler nt_signal(int signal, NtSigHandler handler) {
  if (!in_table(signal)) {
    errno = NT_EINVAL;
    return NT_SIG_ERR;
  }
  NtSigHandler previous = g_table[signal];
  if (!handler)
    handler = nt_sig_default;
  else if (handler == NT_SIG_IGN)
    handler = nt_sig_ignore;
  g_table[signal] = handler;
  return previous;
}

int nt_kill(DWORD thread_id, int signal) {
  // Counted before the post, so that a poller that sees the message's effects sees the count.
  note_posted(signal);
  if (!PostThreadMessageA(thread_id, WM_USER, (WPARAM)signal, 0)) {
    errno = NT_ESRCH;
    return -1;
  }
  return 0;
}

int nt_sigpoll(void) {
  // The count is read before the queue: a post counted later is looked for by the next poll.
  t_sig.seen_posted = InterlockedCompareExchange(&g_posted, 0, 0);
  t_sig.last_poll_tick = GetTickCount();
  t_sig.polled = true;
  MSG msg;
  while (PeekMessageA(&msg, (HWND)-1, WM_USER, WM_USER, PM_REMOVE)) {
    int signal = (int)msg.wParam;
    if (msg.wParam >= NT_NSIG || signal == 0) continue;
    if (NtSigHandler h = g_table[signal]) h(signal);
  }
  return 0;
}

int nt_sigpoll_due(void) {
  if (t_sig.polled && InterlockedCompareExchange(&g_posted, 0, 0) == t_sig.seen_posted &&
      GetTickCount() - t_sig.last_poll_tick < kNtSigForeignPollMs)
    return 0;
  return nt_sigpoll();
}

int nt_alarm(unsigned seconds) {
  if (t_sig.alarm_timer) {
    timeKillEvent(t_sig.alarm_timer);
    t_sig.alarm_timer = 0;
  }
  if (seconds == 0) return 1;
  UINT id = timeSetEvent(seconds * 1500, 200, post_alarm, GetCurrentThreadId(),
                         TIME_ONESHOT | TIME_CALLBACK_FUNCTION);
  if (!id) return 0;
  t_sig.alarm_timer = id;
  return 1;
}

void nt_set_timer_thread(DWORD thread_id) { t_sig.timer_thread = thread_id; }

int nt_periodic_timer(unsigned milliseconds) {
  UINT id = timeSetEvent(milliseconds, 200, post_alarm, t_sig.timer_thread,
                         TIME_PERIODIC | TIME_CALLBACK_FUNCTION);
  return id ? 1 : 0;
}

BOOL WINAPI nt_console_ctrl_handler(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      Beep(1000, 500);
      if (NtSigHandler h = g_table[NT_SIGINT]) {
        h(NT_SIGINT);
        return TRUE;
      }
      return FALSE;
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      Beep(1000, 1000);
      NT_W32_NOTE("Control Shutdown Event Handler Called\n");
      return FALSE;
    default:
      return FALSE;
  }
}

void nt_set_console_handler(void) {
  if (SetConsoleCtrlHandler(nt_console_ctrl_handler, TRUE)) return;
  NT_W32_NOTE("Could not set control handler\n");
  nt_exit(1);
}

int nt_sighold(int) { return 1; }
int nt_sigrelse(int) { return 1; }

void nt_exit_thread(void) { ExitThread(0); }

int AddEntryForSigInfo(DWORD, int) {
  NT_W32_NOTE("Warning: Dummy AddEntryForSigInfo called\n");
  return 0;
}

int DelEntryForSigInfo(DWORD) {
  NT_W32_NOTE("Warning: Dummy DelEntryForSigInfo called\n");
  return 0;
}

int NT_SetSigFlag(int, int) {
  NT_W32_NOTE("Warning: Dummy NT_SetSigFlag called\n");
  return 0;
}

void SetAlarm(unsigned) { NT_W32_NOTE("Warning: Dummy SetAlarm called\n"); }
