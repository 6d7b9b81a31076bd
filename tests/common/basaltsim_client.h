// Starting the server simulator (testbed/basaltsim) from a test: write a scenario, start the
// simulator with commands on its standard input, wait for its ready line, send commands, and
// stop it (a clean stop removes its information file and segments). The simulator inherits
// the test's environment, so set CORVALISDIR and CORVALISSERVER (with _putenv) first.
#pragma once

#include <windows.h>
#include <stdio.h>

#include <string>

#include "tests/common/child_process.h"

class BasaltSim {
 public:
  BasaltSim() = default;
  ~BasaltSim() { Stop(); }

  // Starts the simulator on `scenario` (the text of a scenario file) and waits for it to be
  // ready. False, with the simulator's error line in error(), when it does not come up.
  bool Start(const std::string &scenario) {
    // The scenario goes to the temporary folder, never the current one, so that a run from
    // the source tree leaves nothing behind in it.
    char folder[MAX_PATH];
    DWORD length = GetTempPathA(sizeof folder, folder);
    if (length == 0 || length >= sizeof folder) return Fail("no temporary folder");
    char name[MAX_PATH + 64];
    snprintf(name, sizeof name, "%sbasaltsim-%lu-%d.scn", folder,
             (unsigned long)GetCurrentProcessId(), ++counter());
    scenario_path_ = name;
    FILE *f = fopen(name, "wb");
    if (!f) return Fail("cannot write " + scenario_path_);
    fwrite(scenario.data(), 1, scenario.size(), f);
    fclose(f);
    if (!child_.Start("\"" + BinProgram("basaltsim.exe") + "\" \"" + scenario_path_ + "\" --control")) {
      DeleteFileA(scenario_path_.c_str());
      return Fail("cannot start basaltsim.exe");
    }
    running_ = true;
    ready_ = child_.ReadLine();
    DeleteFileA(scenario_path_.c_str());
    if (ready_.compare(0, 17, "basaltsim: ready ") != 0) {
      Stop();
      return Fail(ready_.empty() ? "basaltsim ended without a word" : ready_);
    }
    return true;
  }

  // The ready line: "basaltsim: ready server=... key=... base=0x... root=0x... tid=... segments=N".
  const std::string &ready_line() const { return ready_; }
  // A numeric field of the ready line (or of `line`), e.g. Field("tid").
  unsigned long Field(const std::string &name, const std::string &line = "") const {
    const std::string &text = line.empty() ? ready_ : line;
    size_t at = text.find(" " + name + "=");
    return at == std::string::npos ? 0 : strtoul(text.c_str() + at + name.size() + 2, nullptr, 0);
  }
  const std::string &error() const { return error_; }

  // Sends one command line and returns the simulator's answer line.
  std::string Command(const std::string &line) {
    if (!running_ || !child_.WriteLine(line)) return "";
    return child_.ReadLine();
  }

  // Stops the simulator; its exit code (0 after a clean stop), or -1 when it was not running.
  int Stop() {
    if (!running_) return -1;
    running_ = false;
    child_.WriteLine("stop");
    std::string last;
    for (int i = 0; i < 20; ++i) {
      std::string l = child_.ReadLine();
      if (l.empty() || l == "stopped") break;
    }
    return child_.Finish(10000);
  }

 private:
  bool Fail(const std::string &why) {
    error_ = why;
    return false;
  }
  static int &counter() {
    static int n = 0;
    return n;
  }
  ChildProcess child_;
  bool running_ = false;
  std::string ready_, error_, scenario_path_;
};
