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

#include "testbed/common/start_record.h"

static std::string env(const char *name) {
  char buf[512];
  DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
  return n && n < sizeof buf ? std::string(buf, n) : std::string();
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  std::string rec;
  char line[1024];
  snprintf(line, sizeof line, "pid=%lu\n", (unsigned long)GetCurrentProcessId());
  rec += line;
  rec += start_record_lines();
  HANDLE init = OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, "GridSmithInitEvent");
  rec += std::string("event=") +
         (!init ? "absent" : WaitForSingleObject(init, 0) == WAIT_OBJECT_0 ? "signalled" : "unsignalled") + "\n";
  rec += std::string("splash=") + (FindWindowA("QrkSplashWindow", nullptr) ? "yes" : "no") + "\n";
  start_record_write(rec);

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
