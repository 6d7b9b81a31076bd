// The launch that gridsmith's application object runs at start-up: decide on the splash, start
// cst110.sys beside the program with " /gsm" and the command line, and wait until it reports
// that it has initialised (the named event), ends, or the polls run out.
//
// Every system call goes through a LaunchHost, so the decisions can be driven by a fake; the
// real host lives with the application object. The module owns no state.
#ifndef GRIDSMITH_LAUNCH_H
#define GRIDSMITH_LAUNCH_H

#include <windows.h>
#include <string>

// Polls of the child's state and the wait of each poll on the event while the splash shows:
// together about 30 minutes.
enum { GSM_POLL_COUNT = 1800, GSM_POLL_WAIT_MS = 1000 };

extern const char GSM_INIT_EVENT_NAME[];   // "GridSmithInitEvent"
extern const char GSM_CHILD_NAME[];        // "cst110.sys"
extern const char GSM_CHILD_SWITCH[];      // " /gsm"
extern const char GSM_SPLASH_PRODUCT[];    // "CST", the splash's registry settings
extern const char GSM_SPLASH_VERSION[];    // "1.10"
// The creation flags of the child.
enum { GSM_CHILD_FLAGS = CREATE_DEFAULT_ERROR_MODE | CREATE_NEW_PROCESS_GROUP | NORMAL_PRIORITY_CLASS };

// The system as the launch sees it. The real host forwards to Win32 and the splash library;
// a test host records the calls and plays back answers.
class LaunchHost {
public:
  virtual ~LaunchHost() = default;
  // The full path of the running program.
  virtual std::string module_path() = 0;
  // The splash: picture ids, version from the program, settings key, show, hide.
  virtual void splash_set_picture(UINT colour_id, UINT low_colour_id) = 0;
  virtual void splash_set_version_from_module() = 0;
  virtual void splash_load_settings(const char *product, const char *version) = 0;
  virtual void splash_show() = 0;
  virtual void splash_hide() = 0;
  // CreateEventA(no security, manual reset, unsignalled, name); NULL on failure.
  virtual HANDLE create_event(const char *name) = 0;
  virtual void reset_event(HANDLE event) = 0;
  // CreateProcessA with the given application name and command line, no handles inherited,
  // the creation flags given, inherited environment and directory, shown with SW_SHOW.
  // On failure returns false and leaves the Win32 error in *error.
  virtual bool create_process(const std::string &program, const std::string &command_line,
                              DWORD flags, PROCESS_INFORMATION *pi, DWORD *error) = 0;
  // GetExitCodeProcess; false when the code cannot be read.
  virtual bool exit_code(HANDLE process, DWORD *code) = 0;
  // WaitForSingleObject.
  virtual DWORD wait(HANDLE object, DWORD ms) = 0;
  virtual void close(HANDLE object) = 0;
  // The string resource with this id ("" when it is missing).
  virtual std::string load_string(UINT id) = 0;
  // MessageBoxA with no owner.
  virtual void message_box(const std::string &text, const std::string &caption, UINT type) = 0;
};

// True when the command line asks for no splash: it holds "/NS" or "-NS" in any case.
bool gsm_wants_splash(const char *command_line);

// The program to start: the directory of module_path (up to and including its last '\')
// followed by "cst110.sys". A path without '\' gives the bare name.
std::string gsm_child_path(const std::string &module_path);

// The child's command line: the program path in double quotes (so that a directory holding a
// space still leaves " /gsm" as the first argument), " /gsm", " ", and the launcher's own
// command line unchanged.
std::string gsm_child_command_line(const std::string &child_path, const char *command_line);

// The string id of the message shown when the child cannot be started, by Win32 error:
// 2 or 3 -> 3, 4 -> 4, 5 -> 5, 8 -> 6, anything else -> 1.
UINT gsm_error_string_id(DWORD error);

// The whole launch. command_line is the program's argument string (without the program
// name). Returns FALSE always: the program ends without a message loop. The event made for
// the splash is closed before returning; the child runs on.
BOOL gsm_launch(LaunchHost &host, const char *command_line);

#endif
