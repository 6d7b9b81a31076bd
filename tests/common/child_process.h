// A helper program started by a test with pipes on its standard input and output: the test
// reads the helper's lines and closes its input to let it end. A helper that sees its input
// close ends, so a test that dies leaves no helper behind.
#pragma once

#include <windows.h>

#include <string>

class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess &) = delete;
  ChildProcess &operator=(const ChildProcess &) = delete;
  ~ChildProcess() { Finish(10000); }

  // Starts `command_line` (the program path first). False when it cannot be started.
  bool Start(const std::string &command_line) {
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE in_read, out_write;
    if (!CreatePipe(&in_read, &in_write_, &sa, 0)) return false;
    if (!CreatePipe(&out_read_, &out_write, &sa, 0)) return false;
    SetHandleInformation(in_write_, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(out_read_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in_read;
    si.hStdOutput = out_write;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::string cmd = command_line;
    PROCESS_INFORMATION pi;
    BOOL ok = CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                             &si, &pi);
    CloseHandle(in_read);
    CloseHandle(out_write);
    if (!ok) return false;
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    return true;
  }

  // The next line the helper wrote (without its line end); empty at end of output.
  std::string ReadLine() {
    std::string line;
    char c;
    DWORD got;
    while (ReadFile(out_read_, &c, 1, &got, nullptr) && got == 1) {
      if (c == '\n') break;
      if (c != '\r') line += c;
    }
    return line;
  }

  // Writes one line to the helper's input.
  bool WriteLine(const std::string &text) {
    std::string t = text + "\n";
    DWORD put;
    return WriteFile(in_write_, t.data(), (DWORD)t.size(), &put, nullptr) && put == t.size();
  }

  // Closes the helper's input and waits for it to end; its exit code, or -1.
  int Finish(DWORD wait_ms) {
    if (in_write_) CloseHandle(in_write_), in_write_ = nullptr;
    int code = -1;
    if (process_) {
      if (WaitForSingleObject(process_, wait_ms) == WAIT_OBJECT_0) {
        DWORD c;
        if (GetExitCodeProcess(process_, &c)) code = (int)c;
      } else {
        TerminateProcess(process_, 99);
      }
      CloseHandle(process_), process_ = nullptr;
    }
    if (out_read_) CloseHandle(out_read_), out_read_ = nullptr;
    return code;
  }

 private:
  HANDLE process_ = nullptr;
  HANDLE in_write_ = nullptr;
  HANDLE out_read_ = nullptr;
};

// Path of a program in the build's bin folder (tests run with bin as the working directory).
inline std::string BinProgram(const char *name) {
  // The folder of the running program (build/bin), whatever the current folder is.
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string dir(path, n < sizeof path ? n : 0);
  size_t slash = dir.find_last_of("\\/");
  dir = slash == std::string::npos ? "." : dir.substr(0, slash);
  return dir + "\\" + name;
}
