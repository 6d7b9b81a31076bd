// setup.exe: starts the installer that suits the running Windows and ends at once. It has no
// window; its command line is not used, and a failed start is not reported.
#include "launchers/setup/setup_choice.h"
#include "launchers/setup/win16.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  const SetupChoice choice = setup_choose(w16_GetVersion(), w16_GetWinFlags());
  char self[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
  const std::string directory = setup_directory_of(std::string(self, n < sizeof self ? n : 0));
  w16_WinExec(setup_command_line(directory, choice).c_str(), choice.show);
  return 0;
}
