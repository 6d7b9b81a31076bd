// Environment test fixture: a temporary CORVALISDIR (with etc/corvalis.rc) and a temporary
// profile folder (with .corvalis) under the build tree, a clean process environment, and a
// fresh thread per case (the environment table is built once per thread).
#pragma once

#include <stdlib.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "oslib/env.h"
#include "tempdir.h"

namespace envtest {

inline void set_process(const std::string &name, const char *value) {
  // "NAME=" removes the variable from the standard library's environment.
  std::string s = name + "=" + (value ? value : "");
  _putenv(s.c_str());
}

// Clears every built-in name (but PATH) and the locale variables from the process.
inline void clear_process() {
  for (const EnvPair &p : env_builtin_names)
    if (std::string(p.name) != "PATH") set_process(p.name, nullptr);
  for (const char *n : env_server_names) set_process(n, nullptr);
  for (const char *n : env_extra_names)
    if (std::string(n) != "PATH") set_process(n, nullptr);
}

struct Setup {
  std::string rc;        // contents of etc/corvalis.rc ("" : no file)
  std::string personal;  // contents of .corvalis in the profile folder ("" : no file)
  std::vector<std::pair<std::string, const char *>> process;  // process variables
};

// Lays out the files of s in a fresh folder and sets the process environment; returns the
// folder.
inline std::string prepare(const std::string &name, const Setup &s) {
  clear_process();
  std::string root = testtmp::fresh(name);
  testtmp::make_dirs(root + "\\etc");
  testtmp::make_dirs(root + "\\profile");
  if (!s.rc.empty()) testtmp::write_file(root + "\\etc\\corvalis.rc", s.rc);
  if (!s.personal.empty()) testtmp::write_file(root + "\\profile\\.corvalis", s.personal);
  set_process("CORVALISDIR", root.c_str());
  set_process("USERPROFILE", (root + "\\profile").c_str());
  for (const auto &kv : s.process) set_process(kv.first, kv.second);
  return root;
}

// Runs f on a new thread (with its own, not yet built, environment table).
template <typename F>
void in_thread(F f) {
  std::thread t(f);
  t.join();
}

}  // namespace envtest
