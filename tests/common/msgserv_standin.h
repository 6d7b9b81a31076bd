// The message-service stand-in (testbed/msgserv) registered as a real service in the test
// prefix under a name of the test's own, with its own pipe name, journal and mode file.
// The destructor stops and deletes the service.
#pragma once

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

class MsgServStandIn {
 public:
  // Registers service `name` that serves `pipe` and keeps its files in `folder`.
  MsgServStandIn(const std::string &name, const std::string &pipe, const std::string &folder)
      : name_(name), pipe_(pipe), folder_(folder) {
    char dir[MAX_PATH];
    GetCurrentDirectoryA(sizeof dir, dir);
    std::string bin = std::string("\"") + dir + "\\msgserv.exe\" " + pipe + " \"" + folder + "\"";
    SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!scm) return;
    Delete(scm);  // a stale registration of an earlier run
    SC_HANDLE svc = CreateServiceA(scm, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                   SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                   SERVICE_ERROR_IGNORE, bin.c_str(), nullptr, nullptr, nullptr,
                                   nullptr, nullptr);
    registered_ = svc != nullptr;
    if (svc) CloseServiceHandle(svc);
    CloseServiceHandle(scm);
    SetMode("accept");
  }
  ~MsgServStandIn() { Remove(); }

  bool registered() const { return registered_; }

  // Stops and deletes the service.
  void Remove() {
    if (!registered_) return;
    SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (scm) {
      Delete(scm);
      CloseServiceHandle(scm);
    }
    registered_ = false;
  }

  // Stops the service and waits (at most 5 s) until it has stopped.
  void Stop() {
    SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!scm) return;
    SC_HANDLE svc = OpenServiceA(scm, name_.c_str(), SERVICE_ALL_ACCESS);
    if (svc) {
      SERVICE_STATUS st;
      ControlService(svc, SERVICE_CONTROL_STOP, &st);
      for (int i = 0; i < 100 && QueryServiceStatus(svc, &st) &&
                      st.dwCurrentState != SERVICE_STOPPED;
           ++i)
        Sleep(50);
      CloseServiceHandle(svc);
    }
    CloseServiceHandle(scm);
  }

  // "accept", "refuse", "long" or "silent" for the requests from now on.
  void SetMode(const char *mode) {
    FILE *f = fopen((folder_ + "\\mode.txt").c_str(), "wb");
    if (!f) return;
    fputs(mode, f);
    fclose(f);
  }

  // The requests received so far, oldest first.
  std::vector<std::string> Requests() const {
    std::vector<std::string> out;
    FILE *f = fopen((folder_ + "\\journal.txt").c_str(), "rb");
    if (!f) return out;
    for (;;) {
      unsigned long n;
      if (fscanf(f, "%lu:", &n) != 1) break;
      std::string text(n, '\0');
      if (n && fread(&text[0], 1, n, f) != n) break;
      fgetc(f);
      out.push_back(text);
    }
    fclose(f);
    return out;
  }

  // Waits (at most ms) until at least `count` requests were received; the requests.
  std::vector<std::string> WaitRequests(size_t count, DWORD ms = 5000) const {
    DWORD start = GetTickCount();
    std::vector<std::string> r;
    while ((r = Requests()).size() < count && GetTickCount() - start < ms) Sleep(20);
    return r;
  }

  void ClearJournal() { DeleteFileA((folder_ + "\\journal.txt").c_str()); }

  const std::string &name() const { return name_; }
  const std::string &pipe() const { return pipe_; }

 private:
  void Delete(SC_HANDLE scm) {
    SC_HANDLE svc = OpenServiceA(scm, name_.c_str(), SERVICE_ALL_ACCESS);
    if (!svc) return;
    SERVICE_STATUS st;
    if (ControlService(svc, SERVICE_CONTROL_STOP, &st))
      for (int i = 0; i < 100 && QueryServiceStatus(svc, &st) &&
                      st.dwCurrentState != SERVICE_STOPPED;
           ++i)
        Sleep(50);
    DeleteService(svc);
    CloseServiceHandle(svc);
  }

  std::string name_, pipe_, folder_;
  bool registered_ = false;
};
