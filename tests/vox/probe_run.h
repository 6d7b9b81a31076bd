// Runs a probe program of the locale tests in a process of its own (for state a process sets
// up once), with variables set for it and others cleared.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

namespace probe {

using Env = std::vector<std::pair<std::string, std::string>>;

// Runs exe (beside the test) with args in cwd, with env set and the cleared names unset; its
// standard output without carriage returns.
inline std::string run(const char *exe_name, const std::string &cwd, const Env &env,
                       const std::string &args, const std::vector<const char *> &cleared) {
  for (const char *name : cleared) SetEnvironmentVariableA(name, nullptr);
  for (const auto &e : env) SetEnvironmentVariableA(e.first.c_str(), e.second.c_str());
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  HANDLE read_end, write_end;
  if (!CreatePipe(&read_end, &write_end, &sa, 0)) return "<no pipe>";
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = write_end;
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  char exe[MAX_PATH];
  GetFullPathNameA(exe_name, MAX_PATH, exe, nullptr);
  std::string cmd = std::string("\"") + exe + "\" " + args;
  PROCESS_INFORMATION pi;
  BOOL ok = CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, cwd.c_str(),
                           &si, &pi);
  CloseHandle(write_end);
  for (const char *name : cleared) SetEnvironmentVariableA(name, nullptr);
  for (const auto &e : env) SetEnvironmentVariableA(e.first.c_str(), nullptr);
  if (!ok) {
    CloseHandle(read_end);
    return "<not started>";
  }
  std::string out;
  char buf[512];
  DWORD got;
  while (ReadFile(read_end, buf, sizeof buf, &got, nullptr) && got) out.append(buf, got);
  WaitForSingleObject(pi.hProcess, 20000);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  CloseHandle(read_end);
  std::string clean;
  for (char c : out)
    if (c != '\r') clean += c;
  return clean;
}

}  // namespace probe
