// sim_requests: the simulated server's answers to requests (see sim_requests.h).
#include "testbed/basaltsim/sim_requests.h"

#include <windows.h>

#include <stdio.h>

#include <vector>

namespace {

// Logs each request taken and moves the server's mode word accordingly. A request is logged first,
// then checked against the current mode, then reported if a reporter is set. The lock covers the
// log alone; the off-line flag is set with an interlocked write and read without the lock.
struct Taken {
  int32_t code, argument;
};

struct State {
  State() { InitializeCriticalSection(&lock); }
  CRITICAL_SECTION lock;
  std::vector<Taken> log;
  volatile LONG offline = 0;
  void (*say)(const char *fmt, ...) = nullptr;
};
State &st() {
  // Built on first use, so the critical section is initialised before anyone enters it.
  static State s;
  return s;
}

enum { kModeQuiescent = 1, kModeOffline = 4, kModeOnline = 5, kRootMode = 900 };

}  // namespace

void sim_request_taken(void *root, int32_t code, int32_t argument) {
  State &s = st();
  EnterCriticalSection(&s.lock);
  s.log.push_back({code, argument});
  LeaveCriticalSection(&s.lock);
  volatile int16_t *mode = reinterpret_cast<volatile int16_t *>(static_cast<char *>(root) + kRootMode);
  // A request acts only from the mode it expects: in mode 5, code 7 changes nothing, but code 5
  // gives mode 1 and then code 7 gives mode 4.
  switch (code) {
    case 5:
      if (*mode == kModeOnline) *mode = kModeQuiescent;
      break;
    case 6:
      if (*mode == kModeQuiescent) *mode = kModeOnline;
      break;
    case 7:
      if (*mode == kModeQuiescent) {
        *mode = kModeOffline;
        InterlockedExchange(&s.offline, 1);
      }
      break;
    default:
      break;
  }
  // Reads the mode again, so the line shows the result of the request.
  if (s.say) s.say("request code=%d arg=%d mode=%d", (int)code, (int)argument, (int)*mode);
}

int sim_offline_requested(void) { return st().offline != 0; }

bool sim_requests_command(const ScenarioDirective &d, std::string *reply) {
  State &s = st();
  if (d.word == "requests") {
    EnterCriticalSection(&s.lock);
    std::string codes;
    // Requests 5 and 7, both with argument 0, read "ok count=2 codes=5/0,7/0".
    for (const Taken &t : s.log) {
      if (!codes.empty()) codes += ",";
      codes += std::to_string(t.code) + "/" + std::to_string(t.argument);
    }
    *reply = "ok count=" + std::to_string(s.log.size()) + " codes=" + codes;
    LeaveCriticalSection(&s.lock);
    return true;
  }
  if (d.word == "requests-clear") {
    // Empties the log only; the mode and the off-line flag keep their values.
    EnterCriticalSection(&s.lock);
    s.log.clear();
    LeaveCriticalSection(&s.lock);
    *reply = "ok";
    return true;
  }
  return false;
}

void sim_requests_report(void (*say)(const char *fmt, ...)) { st().say = say; }
