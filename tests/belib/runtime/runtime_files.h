// Small file helpers of the runtime tests.
#pragma once

#include <windows.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "oslib/nt_msgserv.h"

namespace rtfiles {

inline std::string read(const std::string &path) {
  std::string out;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  fclose(f);
  return out;
}

// The file's lines split at "\r\n" (a last piece without one is kept too).
inline std::vector<std::string> crlf_lines(const std::string &text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      out.push_back(text.substr(at));
      break;
    }
    out.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return out;
}

// True when the line starts with "hh:mm:ss  ".
inline bool stamped(const std::string &line) {
  if (line.size() < 10) return false;
  for (int i : {0, 1, 3, 4, 6, 7})
    if (line[i] < '0' || line[i] > '9') return false;
  return line[2] == ':' && line[5] == ':' && line[8] == ' ' && line[9] == ' ';
}

// Runs a command line and returns its exit code (-1 when it cannot start or takes > 20 s).
inline int run(const std::string &command) {
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  std::string cmd = command;
  if (!CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return -1;
  CloseHandle(pi.hThread);
  DWORD code = (DWORD)-1;
  if (WaitForSingleObject(pi.hProcess, 20000) == WAIT_OBJECT_0) GetExitCodeProcess(pi.hProcess, &code);
  else TerminateProcess(pi.hProcess, 99);
  CloseHandle(pi.hProcess);
  return (int)code;
}

// Points the message-service pipe at a name of this process that no service serves, so
// that lines logged by a test are never offered to the one "MsgServ" of the prefix.
inline void private_msgserv(const char *tag) {
  std::string id = std::to_string(GetCurrentProcessId());
  nt_msgserv_set_names(("\\\\.\\pipe\\BasaltMsgServ." + std::string(tag) + id).c_str(),
                       ("KbxNone" + id).c_str());
}

}  // namespace rtfiles
