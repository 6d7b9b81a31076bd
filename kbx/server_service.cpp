// server_service: starting the server's Windows service "basalt" for a state change.
// Owns no state; the service manager handles are closed before it returns. It answers 0 when
// nothing was started (no service manager, no "basalt" service, the start refused twice), so
// the state change does not wait for a server that nothing started.
#include <windows.h>

#include <stdio.h>

#include "kbx/engine.h"
#include "kbx/kbx_clock.h"

int start_server_service(int kind) {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!manager) {
    printf("OpenSCManager() Failed\n");
    fflush(stdout);
    return 0;
  }
  SC_HANDLE service = OpenServiceA(manager, "basalt", SERVICE_ALL_ACCESS);
  if (!service) {
    CloseServiceHandle(manager);
    printf("OpenService() Failed\n");
    fflush(stdout);
    return 0;
  }
  const char *args[1] = {nullptr};
  DWORD argc = 0;
  bool start = true;
  if (kind == 1) {
    args[0] = "-sy";
    argc = 1;
  } else if (kind == 10) {
    args[0] = "-iy";
    argc = 1;
  } else if (kind != 5) {
    start = false;
  }
  // A service that is running already counts as started: the server it runs answers the waits.
  auto started = [&] {
    return StartServiceA(service, argc, argc ? args : nullptr) ||
           GetLastError() == ERROR_SERVICE_ALREADY_RUNNING;
  };
  bool ok = !start || started();
  if (!ok) {
    kbx_sleep_ms(5000);
    ok = started();
  }
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return ok ? 1 : 0;
}
