// Stand-in for the two installers that setup starts (cvx.exe and Database.exe, one source).
// It writes "<its own path>.record" and ends: cmdline, argc, argv0.., show (wShowWindow when
// STARTF_USESHOWWINDOW is set, else -1) and cwd, one "key=value" per line.
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  std::string rec;
  char line[1024];
  rec += std::string("cmdline=") + GetCommandLineA() + "\n";
  snprintf(line, sizeof line, "argc=%d\n", __argc);
  rec += line;
  for (int i = 0; i < __argc; ++i) {
    snprintf(line, sizeof line, "argv%d=%s\n", i, __argv[i]);
    rec += line;
  }
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  GetStartupInfoA(&si);
  snprintf(line, sizeof line, "show=%d\n", (si.dwFlags & STARTF_USESHOWWINDOW) ? (int)si.wShowWindow : -1);
  rec += line;
  char cwd[MAX_PATH];
  GetCurrentDirectoryA(sizeof cwd, cwd);
  rec += std::string("cwd=") + cwd + "\n";

  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, sizeof self);
  std::string final_path = std::string(self) + ".record", tmp = final_path + ".tmp";
  FILE *f = fopen(tmp.c_str(), "wb");
  if (!f) return 1;
  fwrite(rec.data(), 1, rec.size(), f);
  fclose(f);
  MoveFileExA(tmp.c_str(), final_path.c_str(), MOVEFILE_REPLACE_EXISTING);
  return 0;
}
