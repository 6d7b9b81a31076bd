// Helpers of the launchers' end-to-end tests (see e2e_util.h).
#include "e2e_util.h"

#include <stdio.h>
#include <stdlib.h>

#include "tests/oslib/tempdir.h"

namespace e2e {

// Builds full paths from the working directory, fills a case folder with program copies, starts a
// program and polls for the record it leaves beside itself. The folder helpers return strings with
// a trailing backslash, so a file name can be joined on directly. The usual order is case_dir(),
// copy_program(), start(), then wait_record() or wait_exit(). The caller owns the handles from
// start() until close_process().
std::string bin_dir() {
  char cwd[MAX_PATH];
  DWORD n = GetCurrentDirectoryA(sizeof cwd, cwd);
  std::string d(cwd, n);
  if (d.empty() || d.back() != '\\') d += '\\';
  return d;
}

std::string case_dir(const std::string &name) {
  char full[MAX_PATH];
  std::string root = bin_dir() + "..\\launchers e2e";
  GetFullPathNameA(root.c_str(), sizeof full, full, nullptr);
  CreateDirectoryA(full, nullptr);
  std::string dir = std::string(full) + "\\" + name;
  // A record left by an earlier run would satisfy wait_record() at once, so the old tree goes
  // before the folder is made again.
  testtmp::remove_tree(dir);
  CreateDirectoryA(dir.c_str(), nullptr);
  return dir + "\\";
}

bool copy_program(const std::string &from, const std::string &dir, const std::string &to) {
  return CopyFileA((bin_dir() + from).c_str(), (dir + to).c_str(), FALSE) != 0;
}

std::string source_path(const std::string &relative) {
  const char *src = getenv("KBX_SOURCE_DIR");
  std::string p = std::string("Z:") + (src ? src : "") + "/" + relative;
  for (char &c : p)
    if (c == '/') c = '\\';
  return p;
}

std::map<std::string, std::string> read_record(const std::string &program_path) {
  std::map<std::string, std::string> rec;
  FILE *f = fopen((program_path + ".record").c_str(), "rb");
  if (!f) return rec;
  char line[2048];
  while (fgets(line, sizeof line, f)) {
    std::string s = line;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    // The first '=' splits the line, so a value may hold more of them: "cmdline=a=b" gives
    // "cmdline" and "a=b". A line without one is skipped.
    size_t eq = s.find('=');
    if (eq != std::string::npos) rec[s.substr(0, eq)] = s.substr(eq + 1);
  }
  fclose(f);
  return rec;
}

std::map<std::string, std::string> wait_record(const std::string &program_path, DWORD ms) {
  DWORD start = GetTickCount();
  for (;;) {
    auto rec = read_record(program_path);
    // The unsigned difference stays right when the tick count wraps. With ms 0 the file is still
    // read once.
    if (!rec.empty() || GetTickCount() - start > ms) return rec;
    Sleep(20);
  }
}

PROCESS_INFORMATION start(const std::string &path, const std::string &args, const char *cwd) {
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  // The quotes keep a path with a space together as argv[0].
  std::string line = "\"" + path + "\"" + (args.empty() ? "" : " " + args);
  if (!CreateProcessA(path.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, cwd, &si, &pi))
    pi = PROCESS_INFORMATION{};
  return pi;
}

long wait_exit(HANDLE process, DWORD ms) {
  if (WaitForSingleObject(process, ms) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  return (long)code;
}

void close_process(PROCESS_INFORMATION &pi) {
  if (pi.hThread) CloseHandle(pi.hThread);
  if (pi.hProcess) CloseHandle(pi.hProcess);
  pi = PROCESS_INFORMATION{};
}

}  // namespace e2e
