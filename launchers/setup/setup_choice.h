// setup's decision: which installer suits the running Windows, and its command line. This is
// the table the 16-bit setup.exe (setup16.asm) follows; the tests check the program against it.
// Stateless.
#ifndef SETUP_CHOICE_H
#define SETUP_CHOICE_H

#include <windows.h>
#include <string>

// GetWinFlags' bit for Windows NT.
enum { SETUP_WF_WINNT = 0x4000 };

struct SetupChoice {
  const char *program;     // "cvx.exe" or "Database.exe"
  const char *arguments;   // "" or "-fDatabase.ins"
  UINT show;               // SW_HIDE or SW_SHOWNORMAL
};

// version: GetVersion as a 16-bit program sees it (major in the low byte, minor in the high
// byte of the low word); flags: GetWinFlags. Version 3.95 (Windows 95) takes the general
// installer whatever the flags say; otherwise WF_WINNT takes the Windows NT installer cvx.exe,
// hidden; anything else the general installer, "Database.exe -fDatabase.ins", shown normally.
SetupChoice setup_choose(DWORD version, DWORD flags);

// The folder of a module path, up to and including its last '\' ("" when it has none).
std::string setup_directory_of(const std::string &module_path);

// The command line that starts the choice from `directory` (as setup_directory_of gives it):
// folder and program, in double quotes when the folder holds a blank, then a blank and the
// arguments when there are any. The installer is always the one beside setup, never one found
// through the current directory or the search path.
std::string setup_command_line(const std::string &directory, const SetupChoice &choice);

#endif
