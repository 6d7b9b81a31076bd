// msgserv: a stand-in for the message service "MsgServ", run by the service control manager.
//
// Command line (the service's binary path): msgserv.exe <pipe name> <folder>
// It connects to the pipe as its client, reads each request message, appends it to
// <folder>\journal.txt as "<length>:<request>\n", and answers as <folder>\mode.txt says at
// that moment: "accept" (or no file) replies "S", "refuse" replies "R", "long" replies 'S'
// followed by 60 more bytes, "silent" never replies. When the pipe breaks it connects again;
// it stops on the service stop control or after 20 seconds without a pipe to connect to.
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <string>

namespace {

std::string g_pipe;
std::string g_folder;
SERVICE_STATUS_HANDLE g_status_handle;
SERVICE_STATUS g_status;
volatile LONG g_stop = 0;

void report(DWORD state) {
  g_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  g_status.dwCurrentState = state;
  g_status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
  SetServiceStatus(g_status_handle, &g_status);
}

DWORD WINAPI control(DWORD code, DWORD, void *, void *) {
  if (code == SERVICE_CONTROL_STOP) {
    // The worker may sit in a read on the pipe: end at once, as a stopped service does.
    InterlockedExchange(&g_stop, 1);
    report(SERVICE_STOPPED);
    ExitProcess(0);
  }
  return NO_ERROR;
}

std::string mode() {
  FILE *f = fopen((g_folder + "\\mode.txt").c_str(), "rb");
  if (!f) return "accept";
  char buf[64] = {};
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  std::string m(buf, n);
  while (!m.empty() && (m.back() == '\n' || m.back() == '\r' || m.back() == ' ')) m.pop_back();
  return m;
}

void journal(const char *request, DWORD length) {
  HANDLE f = CreateFileA((g_folder + "\\journal.txt").c_str(), FILE_APPEND_DATA,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  // The request arrives with its NUL; the journal keeps the text before it.
  DWORD text = length && request[length - 1] == '\0' ? length - 1 : length;
  std::string rec = std::to_string(text) + ":" + std::string(request, text) + "\n";
  DWORD put;
  WriteFile(f, rec.data(), (DWORD)rec.size(), &put, nullptr);
  CloseHandle(f);
}

void serve(HANDLE pipe) {
  DWORD m = PIPE_READMODE_MESSAGE;
  SetNamedPipeHandleState(pipe, &m, nullptr, nullptr);
  static char request[8192];
  while (!g_stop) {
    DWORD got = 0;
    if (!ReadFile(pipe, request, sizeof request, &got, nullptr)) return;
    journal(request, got);
    std::string how = mode();
    std::string reply;
    if (how == "silent") continue;
    if (how == "refuse") reply = "R";
    else if (how == "long") reply = "S" + std::string(60, 'x');
    else reply = "S";
    DWORD put;
    if (!WriteFile(pipe, reply.data(), (DWORD)reply.size(), &put, nullptr)) return;
  }
}

DWORD WINAPI worker(void *) {
  DWORD idle_since = GetTickCount();
  while (!g_stop && GetTickCount() - idle_since < 20000) {
    HANDLE pipe = CreateFileA(g_pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
      Sleep(20);
      continue;
    }
    serve(pipe);
    CloseHandle(pipe);
    idle_since = GetTickCount();
  }
  return 0;
}

void WINAPI service_main(DWORD, char **) {
  g_status_handle = RegisterServiceCtrlHandlerExA("msgserv", control, nullptr);
  report(SERVICE_RUNNING);
  HANDLE t = CreateThread(nullptr, 0, worker, nullptr, 0, nullptr);
  WaitForSingleObject(t, INFINITE);
  CloseHandle(t);
  report(SERVICE_STOPPED);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: msgserv <pipe> <folder>\n");
    return 2;
  }
  g_pipe = argv[1];
  g_folder = argv[2];
  SERVICE_TABLE_ENTRYA table[] = {{(char *)"msgserv", service_main}, {nullptr, nullptr}};
  return StartServiceCtrlDispatcherA(table) ? 0 : 1;
}
