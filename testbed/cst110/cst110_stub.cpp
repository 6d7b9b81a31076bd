// Stand-in for the administration program that gridsmith starts (cst110.sys, a PE program
// under that name). It writes what it was started with to "<its own path>.record" and then,
// by CST_STUB_MODE:
//   signal  signals "GridSmithInitEvent" and waits for release
//   wait    waits for release without signalling
//   exit    ends at once with exit code 3 (the default mode)
// Release is the event named by CST_STUB_RELEASE; the stand-in never waits longer than
// 60 seconds, so it cannot outlive a test run for long.
//
// The record, one "key=value" per line: pid, cmdline, argc, argv0.., show (wShowWindow when
// STARTF_USESHOWWINDOW is set, else -1), event (absent, unsignalled or signalled, as found at
// start), splash (yes when a splash window is up on this desktop).
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>

static std::string env(const char *name) {
  char buf[512];
  DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
  return n && n < sizeof buf ? std::string(buf, n) : std::string();
}

static void write_record(const std::string &text) {
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, sizeof self);
  std::string final_path = std::string(self) + ".record", tmp = final_path + ".tmp";
  FILE *f = fopen(tmp.c_str(), "wb");
  if (!f) return;
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
  MoveFileExA(tmp.c_str(), final_path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  std::string rec;
  char line[1024];
  snprintf(line, sizeof line, "pid=%lu\n", (unsigned long)GetCurrentProcessId());
  rec += line;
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
  HANDLE init = OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, "GridSmithInitEvent");
  rec += std::string("event=") +
         (!init ? "absent" : WaitForSingleObject(init, 0) == WAIT_OBJECT_0 ? "signalled" : "unsignalled") + "\n";
  rec += std::string("splash=") + (FindWindowA("QrkSplashWindow", nullptr) ? "yes" : "no") + "\n";
  write_record(rec);

  const std::string mode = env("CST_STUB_MODE");
  if (mode != "signal" && mode != "wait") return 3;
  if (mode == "signal" && init) SetEvent(init);
  const std::string release = env("CST_STUB_RELEASE");
  HANDLE rel = release.empty() ? nullptr : OpenEventA(SYNCHRONIZE, FALSE, release.c_str());
  if (rel)
    WaitForSingleObject(rel, 60000);
  else
    Sleep(60000);
  return 0;
}
