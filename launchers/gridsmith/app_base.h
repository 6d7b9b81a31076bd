// The application framework that gridsmith is written against: one application object per
// program, constructed as a global before the entry point, whose InitInstance does the
// program's work. The entry point (app_winmain.cpp) hands the object its instance and command
// line, runs InitInstance and, only when that returns TRUE, a message loop; the object is
// destroyed with the other globals at exit.
//
// State: the one process-wide pointer to the application object, set by its constructor.
#ifndef GRIDSMITH_APP_BASE_H
#define GRIDSMITH_APP_BASE_H

#include <windows.h>
#include <string>

class AppBase {
public:
  // name: the application's name, or nullptr for none (then the module's base name serves).
  explicit AppBase(const char *name = nullptr);
  virtual ~AppBase();
  AppBase(const AppBase &) = delete;
  AppBase &operator=(const AppBase &) = delete;

  // The program's start-up work. TRUE keeps the program in the message loop of Run;
  // FALSE ends it.
  virtual BOOL InitInstance();
  // Called when the program ends; its result is the program's exit code.
  virtual int ExitInstance();
  // The message loop; returns ExitInstance()'s result when WM_QUIT arrives.
  virtual int Run();

  // The string resource `id` of the program's module; "" when there is none.
  std::string LoadResString(UINT id) const;

  HINSTANCE m_hInstance = nullptr;
  const char *m_lpCmdLine = "";    // the argument string, without the program name
  int m_nCmdShow = SW_SHOWNORMAL;
  std::string m_appName;
};

// The application object, or nullptr before its construction and after its destruction.
AppBase *app_current();

// The instance start-up run by the entry point: stores instance, command line and show flag in
// the application object, runs InitInstance, and then Run or ExitInstance. Returns the exit code
// (0 when there is no application object).
int app_start(HINSTANCE instance, const char *command_line, int show);

#endif
