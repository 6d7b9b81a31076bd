// setup's decision: which installer suits the running Windows, and its command line.
// Stateless.
#ifndef SETUP_CHOICE_H
#define SETUP_CHOICE_H

#include <windows.h>
#include <string>

struct SetupChoice {
  const char *program;     // "cvx.exe" or "Database.exe"
  const char *arguments;   // "" or "-fDatabase.ins"
  UINT show;               // SW_HIDE or SW_SHOWNORMAL
};

// version: GetVersion as a 16-bit program sees it; flags: GetWinFlags. Version 3.95 (Windows
// 95) takes the general installer whatever the flags say; otherwise WF_WINNT (0x4000) takes
// the Windows NT installer cvx.exe, hidden; anything else the general installer,
// "Database.exe -fDatabase.ins", shown normally.
SetupChoice setup_choose(DWORD version, DWORD flags);

// The directory of a program path, up to and including its last '\' ("" when it has none).
std::string setup_directory_of(const std::string &module_path);

// The command line that starts the choice from `directory` (as setup_directory_of gives it):
// the program's full path in double quotes, then a space and the arguments when there are any.
// The installer is always the one beside setup, never one found through the current
// directory or the search path.
std::string setup_command_line(const std::string &directory, const SetupChoice &choice);

#endif
