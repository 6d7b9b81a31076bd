// sim_service: the simulator as the Windows service "basalt" (see sim_service.h).
#include "testbed/basaltsim/sim_service.h"

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

// Runs the server callback under the Windows service manager. sim_service_main leaves the settings
// in globals, since the manager calls service_main with a fixed signature, and then blocks in the
// dispatcher. service_main sets the environment, opens the log and stays in the callback until the
// server ends. A stop request only signals an event; the service is reported stopped once the
// callback has returned.
SERVICE_STATUS_HANDLE g_status_handle = nullptr;
SimRunServer g_run = nullptr;
std::string g_scenario, g_dir, g_server;
int g_is_service = 0;
int g_exit = 0;
FILE *g_log = nullptr;

void report(DWORD state, DWORD exit_code = 0) {
  SERVICE_STATUS s;
  memset(&s, 0, sizeof s);
  s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  s.dwCurrentState = state;
  // Stop is accepted only while running, so the manager sends none during start or once a stop is
  // pending.
  s.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
  s.dwWin32ExitCode = exit_code;
  if (g_status_handle) SetServiceStatus(g_status_handle, &s);
}

DWORD WINAPI control(DWORD code, DWORD, void *, void *) {
  if (code == SERVICE_CONTROL_STOP || code == SERVICE_CONTROL_SHUTDOWN) {
    // The running server waits on its stop event, named after the server.
    HANDLE ev = OpenEventA(EVENT_MODIFY_STATE, FALSE, ("BasaltSimStop." + g_server).c_str());
    if (ev) {
      SetEvent(ev);
      CloseHandle(ev);
    }
    // Only announces the stop; service_main reports the final state.
    report(SERVICE_STOP_PENDING);
    return NO_ERROR;
  }
  return code == SERVICE_CONTROL_INTERROGATE ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
}

void WINAPI service_main(DWORD argc, char **argv) {
  g_status_handle = RegisterServiceCtrlHandlerExA("basalt", control, nullptr);
  report(SERVICE_START_PENDING);
  // Both variables must be set before g_run, so that code reading them during the run finds them.
  _putenv(("CORVALISDIR=" + g_dir).c_str());
  _putenv(("CORVALISSERVER=" + g_server).c_str());
  std::string log = g_dir + "\\basaltsim-service.log";
  // A service process has no standard handles, and the C runtime cannot reopen its stdout
  // then: the simulator's lines go to the log file through sim_output instead.
  g_log = fopen(log.c_str(), "a");
  // Unbuffered, so each line reaches the file even if the process dies.
  if (g_log) setvbuf(g_log, nullptr, _IONBF, 0);
  int start_mode = 5;
  std::string args;
  // argv[0] is the service name, so arguments start at 1. Anything but -sy is logged and leaves
  // the mode at 5.
  for (DWORD i = 1; i < argc; ++i) {
    args += std::string(" ") + argv[i];
    if (!strcmp(argv[i], "-sy")) start_mode = 1;
  }
  fprintf(sim_output(), "basaltsim: service start, arguments:%s\n", args.empty() ? " (none)" : args.c_str());
  report(SERVICE_RUNNING);
  g_exit = g_run(g_scenario.c_str(), false, start_mode);
  fprintf(sim_output(), "basaltsim: service end %d\n", g_exit);
  // Closed before the stopped state is reported, because the dispatcher may then return and the
  // process end.
  if (g_log) fclose(g_log);
  g_log = nullptr;
  report(SERVICE_STOPPED, g_exit ? ERROR_SERVICE_SPECIFIC_ERROR : 0);
}

}  // namespace

int sim_is_service(void) { return g_is_service; }

FILE *sim_output(void) { return g_log ? g_log : stdout; }

int sim_service_main(int argc, char **argv, SimRunServer run) {
  if (argc != 5) {
    fprintf(stderr, "usage: basaltsim --service SCENARIO CORVALISDIR SERVER\n");
    return 2;
  }
  g_run = run;
  g_scenario = argv[2];
  g_dir = argv[3];
  g_server = argv[4];
  g_is_service = 1;
  SERVICE_TABLE_ENTRYA table[] = {{(char *)"basalt", service_main}, {nullptr, nullptr}};
  // Returns only after the service has stopped, so g_exit is set by then; it fails at once when
  // the program is started from a console.
  if (!StartServiceCtrlDispatcherA(table)) {
    fprintf(stderr, "basaltsim: not started by the service manager (error %lu)\n", GetLastError());
    return 1;
  }
  return g_exit;
}
