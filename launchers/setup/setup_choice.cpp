// setup's choice of installer and its command line. Stateless.
#include "launchers/setup/setup_choice.h"

// Picks one of two fixed installers from the version and flag words, then joins folder, program
// and arguments into a command line.
SetupChoice setup_choose(DWORD version, DWORD flags) {
  static const SetupChoice nt_installer = {"cvx.exe", "", SW_HIDE};
  static const SetupChoice general_installer = {"Database.exe", "-fDatabase.ins", SW_SHOWNORMAL};
  const BYTE major = LOBYTE(LOWORD(version)), minor = HIBYTE(LOWORD(version));
  // A low word of 0x5F03 reads as major 3, minor 95.
  if (major == 3 && minor == 95) return general_installer;
  return (flags & SETUP_WF_WINNT) ? nt_installer : general_installer;
}

std::string setup_directory_of(const std::string &module_path) {
  size_t slash = module_path.find_last_of('\\');
  return slash == std::string::npos ? std::string() : module_path.substr(0, slash + 1);
}

std::string setup_command_line(const std::string &directory, const SetupChoice &choice) {
  const bool quote = directory.find(' ') != std::string::npos;
  std::string line = directory + choice.program;
  // Quoting comes before the arguments are added, so they stay outside the quotes: "C:\My
  // Disk\Database.exe" -fDatabase.ins.
  if (quote) line = "\"" + line + "\"";
  if (choice.arguments && *choice.arguments) line += std::string(" ") + choice.arguments;
  return line;
}
