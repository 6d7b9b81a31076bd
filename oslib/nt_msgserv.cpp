// nt_msgserv: message-service pipe (see nt_msgserv.h).
#include "oslib/nt_msgserv.h"

#include "oslib/strbyte.h"

#include <windows.h>

#include <stdarg.h>
#include <string.h>

#include <mutex>
#include <string>

#include "oslib/nt_api.h"
#include "oslib/nt_proc.h"

namespace {

std::string g_pipe_name = "\\\\.\\pipe\\BasaltMsgServ";
std::string g_service = "MsgServ";
const size_t kMaxText = 4095;  // characters of a request before its NUL

std::mutex g_lock;                 // guards everything below and every transaction
HANDLE g_pipe = INVALID_HANDLE_VALUE;
bool g_setup = false;
volatile LONG g_connected = 0;
volatile LONG g_first_done = 0;    // the first accepted line has been answered
unsigned g_connect_ms = 5000;
unsigned g_reply_ms = 5000;

void close_pipe_locked() {
  if (g_pipe != INVALID_HANDLE_VALUE) {
    DisconnectNamedPipe(g_pipe);
    CloseHandle(g_pipe);
  }
  g_pipe = INVALID_HANDLE_VALUE;
  g_setup = false;
  InterlockedExchange(&g_connected, 0);
}

// Waits for a pending overlapped operation at most `ms`; cancels it when the time is up.
// True when it completed successfully, with the bytes moved in *moved.
bool finish_overlapped(OVERLAPPED *ov, unsigned ms, DWORD *moved) {
  if (WaitForSingleObject(ov->hEvent, ms) != WAIT_OBJECT_0) {
    CancelIo(g_pipe);
    GetOverlappedResult(g_pipe, ov, moved, TRUE);
    SetLastError(WAIT_TIMEOUT);
    return false;
  }
  return GetOverlappedResult(g_pipe, ov, moved, FALSE) != 0;
}

// True when the pipe's client is the process of the message service. Any local process may
// open the pipe, so a client that is not the service is sent away before it can read a
// line or answer one. Where the system cannot name a pipe's client process, the client is
// taken as it is.
bool client_is_service() {
  typedef BOOL(WINAPI * ClientPid)(HANDLE, PULONG);
  static ClientPid client_pid =
      (ClientPid)(void *)GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetNamedPipeClientProcessId");
  if (!client_pid) return true;
  ULONG pid = 0;
  if (!client_pid(g_pipe, &pid)) return false;
  SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!scm) return false;
  bool same = false;
  if (SC_HANDLE svc = OpenServiceA(scm, g_service.c_str(), SERVICE_QUERY_STATUS)) {
    SERVICE_STATUS_PROCESS st;
    DWORD needed;
    if (QueryServiceStatusEx(svc, SC_STATUS_PROCESS_INFO, (BYTE *)&st, sizeof st, &needed))
      same = st.dwProcessId == pid;
    CloseServiceHandle(svc);
  }
  CloseServiceHandle(scm);
  return same;
}

// Waits (until the connect deadline) for the message service to connect; clients that are
// not the service are disconnected and the wait goes on.
bool await_service_locked() {
  DWORD start = GetTickCount();
  for (;;) {
    DWORD spent = GetTickCount() - start;
    if (spent >= g_connect_ms) return false;
    OVERLAPPED ov = {};
    ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    bool connected = false;
    if (ConnectNamedPipe(g_pipe, &ov)) {
      connected = true;
    } else {
      DWORD e = GetLastError();
      if (e == ERROR_PIPE_CONNECTED) connected = true;  // the client was quicker than us
      else if (e == ERROR_IO_PENDING) {
        DWORD moved;
        connected = finish_overlapped(&ov, g_connect_ms - spent, &moved);
      } else if (e == ERROR_NO_DATA) {
        DisconnectNamedPipe(g_pipe);  // a client came and went
      }
    }
    CloseHandle(ov.hEvent);
    if (!connected) {
      if (GetTickCount() - start >= g_connect_ms) return false;
      continue;
    }
    if (client_is_service()) return true;
    DisconnectNamedPipe(g_pipe);
  }
}

bool setup_locked() {
  if (g_setup) return true;
  HANDLE pipe = CreateNamedPipeA(
      g_pipe_name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
      PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 4096, 4096, 5000, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return false;
  g_pipe = pipe;
  DWORD err;
  if (!nt_start_service(g_service.c_str(), 0, nullptr, &err)) {
    close_pipe_locked();
    return false;
  }
  if (!await_service_locked()) {
    close_pipe_locked();
    return false;
  }
  g_setup = true;
  InterlockedExchange(&g_connected, 1);
  return true;
}

enum Outcome { kAccepted, kRefused, kFailed, kNoPipe };

// Sends one request (with its NUL) in one transaction and reads the reply. A reply longer
// than 31 bytes is drained so the next transaction starts clean; after a failed transaction
// the pipe is closed so the next message sets it up again. *error gets the Win32 error of a failure.
Outcome transact(const char *request, size_t length, DWORD *error) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (!setup_locked()) return kNoPipe;
  char reply[31] = {};
  OVERLAPPED ov = {};
  ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD got = 0;
  bool ok = TransactNamedPipe(g_pipe, (void *)request, (DWORD)length + 1, reply, sizeof reply,
                              &got, &ov) != 0;
  DWORD e = ok ? 0 : GetLastError();
  if (!ok && e == ERROR_IO_PENDING) {
    ok = finish_overlapped(&ov, g_reply_ms, &got);
    e = ok ? 0 : GetLastError();
  }
  if (!ok && e == ERROR_MORE_DATA) {
    // Over-long reply: its first byte still decides; the rest is read away.
    ok = true;
    char rest[256];
    for (;;) {
      ResetEvent(ov.hEvent);
      DWORD n = 0;
      BOOL r = ReadFile(g_pipe, rest, sizeof rest, &n, &ov);
      DWORD re = r ? 0 : GetLastError();
      if (!r && re == ERROR_IO_PENDING) {
        r = finish_overlapped(&ov, g_reply_ms, &n);
        re = r ? 0 : GetLastError();
      }
      if (r) break;
      if (re == ERROR_MORE_DATA) continue;
      ok = false;
      e = re;
      break;
    }
  }
  CloseHandle(ov.hEvent);
  if (!ok) {
    *error = e;
    // A failed transaction leaves the pipe in no known state (broken, timed out, or a
    // reply still on its way): close it, so the next message sets it up again.
    close_pipe_locked();
    return kFailed;
  }
  return (got > 0 && reply[0] == 'S') ? kAccepted : kRefused;
}

// True when the format's first conversion takes a string.
bool takes_string(const char *format) {
  FormatConversion c;
  const char *p = format;
  return format_next_conversion(&p, &c) && !c.position && c.letter == 's';
}

}  // namespace

int nt_msgserv_open(void) {
  std::lock_guard<std::mutex> hold(g_lock);
  return setup_locked() ? 1 : 0;
}

int nt_msgserv_connected(void) { return g_connected ? 1 : 0; }

int nt_msgserv_request(const char *text1, const char *text2, const char *ignored,
                       const char *text3, const char *text4) {
  (void)ignored;
  const char *t[4] = {text1 ? text1 : "", text2 ? text2 : "", text3 ? text3 : "",
                      text4 ? text4 : ""};
  size_t need = strlen(t[0]) + strlen(t[1]) + strlen(t[2]) + strlen(t[3]) + 5;
  if (need > kMaxText) return -1;
  char buf[4096] = {};
  int n = snprintf(buf, sizeof buf, "%c|%s|%s|%s|%s", 'A', t[0], t[1], t[2], t[3]);
  DWORD err = 0;
  Outcome o = transact(buf, (size_t)n, &err);
  if (o == kFailed) nt_print_w32_failure("TransactNamedPipe", err, __FILE__, __LINE__);
  return o == kAccepted ? 1 : -1;
}

int nt_msgserv_send_line(char class_byte, const char *text) {
  if (!text) text = "";
  if (strlen(text) + 4 > kMaxText) return -1;
  char buf[4096] = {};
  int n = snprintf(buf, sizeof buf, "%c|%c|%s", 'S', class_byte, text);
  DWORD err = 0;
  switch (transact(buf, (size_t)n, &err)) {
    case kAccepted:
      return InterlockedExchange(&g_first_done, 1) == 0 ? 2 : 1;
    case kNoPipe:
      return -2;
    default:
      return -1;
  }
}

int nt_msgserv_send_event(char class_byte, const char *detail, const char *format,
                          intptr_t argument, const char *reference) {
  char buf[4096] = {};
  size_t len = (size_t)snprintf(buf, sizeof buf, "%c|%c|", 'S', class_byte);
  if (!format) format = "";
  // The formatted text is measured first and formatted only when it fits.
  int f = takes_string(format)
              ? snprintf(nullptr, 0, format, argument ? (const char *)argument : "")
              : snprintf(nullptr, 0, format, (long)argument);
  if (f < 0 || len + (size_t)f > kMaxText) return -1;
  if (takes_string(format))
    snprintf(buf + len, sizeof buf - len, format, argument ? (const char *)argument : "");
  else
    snprintf(buf + len, sizeof buf - len, format, (long)argument);
  const char *formatted = buf + len;
  size_t flen = (size_t)f;
  if (detail && strncmp(detail, formatted, flen ? flen - 1 : 0) != 0) {
    if (len + flen + 1 + strlen(detail) > kMaxText) return -1;
    snprintf(buf + len + flen, sizeof buf - len - flen, " %s", detail);
  }
  len = strlen(buf);
  if (reference && *reference) {
    if (len + 1 + 8 + 1 + strlen(reference) > kMaxText) return -1;
    snprintf(buf + len, sizeof buf - len, " %s:%s", "See Also", reference);
    len = strlen(buf);
  }
  DWORD err = 0;
  return transact(buf, len, &err) == kAccepted ? 1 : -1;
}

void nt_console_printf(FILE *stream, const char *format, ...) {
  char text[4096];
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  if (n <= 0) return;
  if (strcmp(format, "\n") != 0) nt_msgserv_send_line('E', text);
  DWORD which = stream == stdout ? STD_OUTPUT_HANDLE : stream == stderr ? STD_ERROR_HANDLE : 0;
  if (!which) return;
  DWORD put;
  WriteFile(GetStdHandle(which), text, (DWORD)strlen(text), &put, nullptr);
}

void nt_msgserv_set_timeouts(unsigned connect_ms, unsigned reply_ms) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_connect_ms = connect_ms;
  g_reply_ms = reply_ms;
}

void nt_msgserv_reset(void) {
  std::lock_guard<std::mutex> hold(g_lock);
  close_pipe_locked();
  InterlockedExchange(&g_first_done, 0);
}

void nt_msgserv_set_names(const char *pipe_name, const char *service) {
  std::lock_guard<std::mutex> hold(g_lock);
  close_pipe_locked();
  g_pipe_name = pipe_name;
  g_service = service;
}
