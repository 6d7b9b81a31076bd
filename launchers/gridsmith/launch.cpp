// gridsmith's launch: splash decision, child start and the wait for the child's start-up.
// Stateless; every system call goes through the caller's LaunchHost.
#include "launchers/gridsmith/launch.h"
#include "launchers/gridsmith/resource.h"

#include <string.h>

// Starts the child program and holds the launcher back until the child is ready or gone.
// gsm_launch settles the splash question first, then builds the program path and command line from
// the host's module path, and either polls the new process or shows a message chosen by the Win32
// error. The event exists just for a launch with a splash, and its reset has to come before the
// child starts, or the child's own signal could be wiped out.
const char GSM_INIT_EVENT_NAME[] = "GridSmithInitEvent";
const char GSM_CHILD_NAME[] = "cst110.sys";
const char GSM_CHILD_SWITCH[] = " /gsm";
const char GSM_SPLASH_PRODUCT[] = "CST";
const char GSM_SPLASH_VERSION[] = "1.10";

bool gsm_wants_splash(const char *command_line) {
  std::string upper = command_line ? command_line : "";
  // Upper-casing a copy makes the search ignore case. It is a plain substring search, so /nsx or a
  // file name holding -ns also turns the splash off.
  if (!upper.empty()) CharUpperA(&upper[0]);
  return upper.find("/NS") == std::string::npos && upper.find("-NS") == std::string::npos;
}

std::string gsm_child_path(const std::string &module_path) {
  size_t slash = module_path.find_last_of('\\');
  std::string dir = slash == std::string::npos ? std::string() : module_path.substr(0, slash + 1);
  return dir + GSM_CHILD_NAME;
}

std::string gsm_child_command_line(const std::string &child_path, const char *command_line) {
  // For C:\Apps\cst110.sys and a.dat this gives "C:\Apps\cst110.sys" /gsm a.dat; a null command
  // line leaves just the trailing space.
  return "\"" + child_path + "\"" + GSM_CHILD_SWITCH + " " + (command_line ? command_line : "");
}

UINT gsm_error_string_id(DWORD error) {
  static const struct { DWORD error; UINT id; } map[] = {
    {ERROR_FILE_NOT_FOUND, IDS_LOAD_NOT_FOUND},
    {ERROR_PATH_NOT_FOUND, IDS_LOAD_NOT_FOUND},
    {ERROR_TOO_MANY_OPEN_FILES, IDS_LOAD_NO_HANDLES},
    {ERROR_ACCESS_DENIED, IDS_LOAD_DENIED},
    {ERROR_NOT_ENOUGH_MEMORY, IDS_LOAD_NO_MEMORY},
  };
  for (const auto &m : map)
    if (m.error == error) return m.id;
  return IDS_LOAD_UNKNOWN;
}

BOOL gsm_launch(LaunchHost &host, const char *command_line) {
  const bool splash = gsm_wants_splash(command_line);
  HANDLE event = nullptr;
  if (splash) {
    host.splash_set_picture(IDB_SPLASH_COLOUR, IDB_SPLASH_16);
    host.splash_set_version_from_module();
    host.splash_load_settings(GSM_SPLASH_PRODUCT, GSM_SPLASH_VERSION);
    host.splash_show();
    event = host.create_event(GSM_INIT_EVENT_NAME);
    // A Catalog Steward from an earlier launch may still hold the event signalled; this
    // launch waits for its own child's signal.
    if (event) host.reset_event(event);
  }

  const std::string program = gsm_child_path(host.module_path());
  const std::string child_line = gsm_child_command_line(program, command_line);
  PROCESS_INFORMATION pi = {};
  DWORD error = 0;
  if (host.create_process(program, child_line, GSM_CHILD_FLAGS, &pi, &error)) {
    for (int poll = 0; poll < GSM_POLL_COUNT; ++poll) {
      DWORD code = 0;
      // The exit code is read before the wait, so a child that has already ended stops the loop
      // instead of using up the remaining polls.
      if (!host.exit_code(pi.hProcess, &code) || code != STILL_ACTIVE) break;
      if (splash && host.wait(event, GSM_POLL_WAIT_MS) == WAIT_OBJECT_0) break;
    }
    host.close(pi.hThread);
    host.close(pi.hProcess);
  } else {
    const std::string caption = host.load_string(IDS_LOAD_CAPTION);
    host.splash_hide();
    host.message_box(host.load_string(gsm_error_string_id(error)), caption, MB_OK | MB_ICONSTOP);
  }
  if (event) host.close(event);
  // FALSE sends app_start straight to ExitInstance.
  return FALSE;
}
