// Helpers of the runtime tests: temporary paths, file contents and the capture of what a
// printer writes on standard output.
#pragma once

#include <windows.h>

#include <io.h>
#include <stdio.h>

#include <string>

#include "tests/belib/runtime/runtime_files.h"

inline std::string ReadFile(const std::string &path) { return rtfiles::read(path); }

inline std::string TempPath(const char *stem) {
  char dir[MAX_PATH];
  GetTempPathA(sizeof dir, dir);
  char path[MAX_PATH];
  snprintf(path, sizeof path, "%s%s-%lu", dir, stem, GetCurrentProcessId());
  return path;
}

// What the printers write on standard output while `print` runs, with "\r\n" as "\n".
template <class F>
std::string CaptureStdout(F print) {
  std::string path = TempPath("printers");
  fflush(stdout);
  int saved = _dup(1);
  FILE *f = fopen(path.c_str(), "w");
  _dup2(_fileno(f), 1);
  print();
  fflush(stdout);
  _dup2(saved, 1);
  _close(saved);
  fclose(f);
  std::string text = ReadFile(path), out;
  DeleteFileA(path.c_str());
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  return out;
}

inline std::string Hex(const void *p) {
  char b[16];
  snprintf(b, sizeof b, "%-8lx", (unsigned long)(uintptr_t)p);
  return b;
}

// Removes the files of a folder, then the folder.
inline void RemoveFolder(const std::string &dir) {
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      if (fd.cFileName[0] != '.') DeleteFileA((dir + "\\" + fd.cFileName).c_str());
    } while (FindNextFileA(h, &fd));
    FindClose(h);
  }
  RemoveDirectoryA(dir.c_str());
}
