// start_record: how the stand-in children that the launchers start tell a test what they
// were started with. Each writes "<its own path>.record", one "key=value" per line, of which
// these lines are common to all: cmdline, argc, argv0.., show (wShowWindow when
// STARTF_USESHOWWINDOW is set, else -1). Header only; no state.
#pragma once

#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>

// The common lines of the calling process, each ending in "\n".
inline std::string start_record_lines() {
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
  return rec;
}

// Writes `text` as "<own path>.record", through a temporary file renamed over it so that a
// test polling for the record never reads half of one. False when it could not be written.
inline bool start_record_write(const std::string &text) {
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, sizeof self);
  std::string final_path = std::string(self) + ".record", tmp = final_path + ".tmp";
  FILE *f = fopen(tmp.c_str(), "wb");
  if (!f) return false;
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
  return MoveFileExA(tmp.c_str(), final_path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}
