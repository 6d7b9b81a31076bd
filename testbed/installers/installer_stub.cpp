// Stand-in for the two installers that setup starts (cvx.exe and Database.exe, one source).
// It writes "<its own path>.record" and ends: cmdline, argc, argv0.., show (wShowWindow when
// STARTF_USESHOWWINDOW is set, else -1) and cwd, one "key=value" per line.
#include <windows.h>
#include <string>

#include "testbed/common/start_record.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  std::string rec = start_record_lines();
  char cwd[MAX_PATH];
  GetCurrentDirectoryA(sizeof cwd, cwd);
  rec += std::string("cwd=") + cwd + "\n";
  return start_record_write(rec) ? 0 : 1;
}
