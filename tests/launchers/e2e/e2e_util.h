// Helpers of the launchers' end-to-end tests: case folders (with a space in their path) under
// the build, copies of the programs, the stand-ins' record files, processes and waits.
#ifndef TESTS_LAUNCHERS_E2E_UTIL_H
#define TESTS_LAUNCHERS_E2E_UTIL_H

#include <windows.h>
#include <map>
#include <string>

namespace e2e {

// The folder of the test programs and deliverables (the working directory, build\bin),
// ending in '\'.
std::string bin_dir();
// A fresh, empty folder "<build>\launchers e2e\<name>\" (note the space), ending in '\'.
std::string case_dir(const std::string &name);
// Copies bin_dir() + from to dir + to; false on failure.
bool copy_program(const std::string &from, const std::string &dir, const std::string &to);
// A path of the source tree (KBX_SOURCE_DIR + relative, '/' separated) as a Windows path.
std::string source_path(const std::string &relative);

// A stand-in's record "<program path>.record" as key -> value; empty when it does not exist.
std::map<std::string, std::string> read_record(const std::string &program_path);
// Waits up to ms for the record to appear; the record, or an empty map.
std::map<std::string, std::string> wait_record(const std::string &program_path, DWORD ms);

// Starts a program with the command line "\"path\" args" (args may be empty) in the
// working directory cwd (nullptr: the test's own); its process information, or
// hProcess == nullptr on failure.
PROCESS_INFORMATION start(const std::string &path, const std::string &args, const char *cwd = nullptr);
// Waits up to ms for the process to end; its exit code, or -1 when it did not end in time.
long wait_exit(HANDLE process, DWORD ms);
void close_process(PROCESS_INFORMATION &pi);

}  // namespace e2e

#endif
