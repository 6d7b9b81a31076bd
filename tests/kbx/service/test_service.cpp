// State changes that start the server through its Windows service: the simulator is
// registered in the prefix as the service "basalt" and started by the engine with "-sy", "-iy"
// or no argument; going off-line by requests stops it again. The service name is fixed, so
// this program holds a resource lock against any other user of it.
#include <windows.h>

#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

#include "kbx/engine.h"
#include "kbx/kbx.h"
#include "kbx/kbx_clock.h"
#include "kbx/engine_slot.h"
#include "kbx/kbx_frame.h"
#include "oslib/nt_shm.h"
#include "tests/common/child_process.h"
#include "tests/kbx/engine_fixture.h"

namespace {

const int kKey = 0x4B455300;

// Stops and deletes the service "basalt" when it exists.
void delete_service(SC_HANDLE scm) {
  SC_HANDLE svc = OpenServiceA(scm, "basalt", SERVICE_ALL_ACCESS);
  if (!svc) return;
  SERVICE_STATUS st;
  ControlService(svc, SERVICE_CONTROL_STOP, &st);
  for (int i = 0; i < 100 && QueryServiceStatus(svc, &st) && st.dwCurrentState != SERVICE_STOPPED; ++i) Sleep(100);
  DeleteService(svc);
  CloseServiceHandle(svc);
}

// Waits up to 20 s for the service to have stopped (its process ended).
bool wait_stopped(SC_HANDLE scm) {
  SC_HANDLE svc = OpenServiceA(scm, "basalt", SERVICE_QUERY_STATUS);
  if (!svc) return false;
  SERVICE_STATUS st = {};
  bool stopped = false;
  for (int i = 0; i < 200; ++i) {
    if (QueryServiceStatus(svc, &st) && st.dwCurrentState == SERVICE_STOPPED) {
      stopped = true;
      break;
    }
    Sleep(100);
  }
  CloseServiceHandle(svc);
  return stopped;
}

// The arguments of the service's last start, as it logged them.
std::string last_start_arguments(const std::string &log) {
  const std::string mark = "service start, arguments:";
  size_t at = log.rfind(mark);
  if (at == std::string::npos) return "?";
  size_t end = log.find_first_of("\r\n", at);
  return log.substr(at + mark.size(), end - at - mark.size());
}

TEST(ServerService, StateChangesStartAndStopTheService) {
  kbx_set_wait_divisor(100);
  nt_shm_set_access_override(1);
  EngineInstall inst("kbx-service", kKey);
  std::string scenario = inst.dir + "\\basalt.scn";
  testtmp::write_file(scenario, inst.Scenario());
  std::string log = inst.dir + "\\basaltsim-service.log";

  SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(nullptr, scm) << GetLastError();
  delete_service(scm);

  // Without the service: the start fails, the state is not reached.
  kbx_thread_teardown();
  kbx_thread_setup();
  int status = -1;
  EXPECT_EQ(KBX_FAILED, ChangeEngineState(0, &status));
  EXPECT_EQ(KBX_STATE_NOT_REACHED, status);

  std::string bin = "\"" + BinProgram("basaltsim.exe") + "\" --service \"" + scenario + "\" \"" + inst.dir + "\" " +
                    inst.server;
  SC_HANDLE svc = CreateServiceA(scm, "basalt", "basalt", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                 SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, bin.c_str(), nullptr, nullptr, nullptr,
                                 nullptr, nullptr);
  ASSERT_NE(nullptr, svc) << GetLastError();
  CloseServiceHandle(svc);

  struct Step {
    int target;
    const char *arguments;  // of the service start this step makes; null: no start
    int state;
  } steps[] = {
      {1, " -sy", 1},        // off-line to quiescent: the service with "-sy"
      {2, nullptr, 2},       // quiescent to off-line: request 7, the server goes down
      {0, " (none)", 0},     // off-line to on-line: the service without argument
      {10, " -iy", 0},       // initialise: off-line by requests, then the service with "-iy"
      {2, nullptr, 2},
  };
  int state_before = 2;
  for (const Step &s : steps) {
    std::string what = "to state " + std::to_string(s.target);
    if (state_before == 2) {
      ASSERT_TRUE(wait_stopped(scm)) << what << ": the service is still running";
    }
    DeleteFileA(log.c_str());
    status = -1;
    EXPECT_EQ(0, ChangeEngineState(s.target, &status)) << what;
    EXPECT_EQ(KBX_OK, status) << what;
    int state = -1;
    AcquireEngineState(&state);
    EXPECT_EQ(s.state, state) << what;
    state_before = state;
    if (s.arguments) {
      EXPECT_EQ(s.arguments, last_start_arguments(testtmp::read_file(log))) << what;
    }
  }
  EXPECT_TRUE(wait_stopped(scm)) << "off-line, the service has ended";
  delete_service(scm);
  CloseServiceHandle(scm);
}

// A start that cannot happen (no "basalt" service, or one whose start is refused) answers
// 4007 at once: no mode polls for a server that nothing started. Only the 5 s pause before
// the retry of a refused start (and an initialisation's pause before it) is asked for.
TEST(ServerService, AStartThatCannotHappenAnswersAtOnce) {
  kbx_set_wait_divisor(1000);
  nt_shm_set_access_override(1);
  EngineInstall inst("kbx-service-none", kKey + 0x100);  // and no simulator: off-line
  SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(nullptr, scm) << GetLastError();
  kbx_thread_teardown();
  kbx_thread_setup();
  struct Case {
    const char *what;
    const char *binary;  // null: no service registered
    int target;
    unsigned long asked_ms;  // what the change may ask to sleep
  } cases[] = {
      {"no service, to quiescent", nullptr, 1, 0},
      {"no service, to on-line", nullptr, 0, 0},
      {"no service, initialise", nullptr, 10, 5000},
      {"start refused, to on-line", "C:\\no\\such\\basalt.exe", 0, 5000},
      {"start refused, initialise", "C:\\no\\such\\basalt.exe", 10, 10000},
  };
  for (const Case &c : cases) {
    delete_service(scm);
    if (c.binary) {
      SC_HANDLE svc = CreateServiceA(scm, "basalt", "basalt", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                     SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, c.binary, nullptr, nullptr,
                                     nullptr, nullptr, nullptr);
      ASSERT_NE(nullptr, svc) << c.what << ": " << GetLastError();
      CloseServiceHandle(svc);
    }
    unsigned long before = kbx_asked_sleep_ms();
    int status = -1;
    EXPECT_EQ(KBX_FAILED, ChangeEngineState(c.target, &status)) << c.what;
    EXPECT_EQ(KBX_STATE_NOT_REACHED, status) << c.what;
    EXPECT_EQ(c.asked_ms, kbx_asked_sleep_ms() - before) << c.what << ": the change waited";
  }
  delete_service(scm);
  CloseServiceHandle(scm);
  kbx_set_wait_divisor(1);
}

}  // namespace
