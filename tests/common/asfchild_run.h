// Handing associations on to the child program asfchild (testbed/asfchild): the shut-down that
// hands them on, the child's run, and the socket under an association, which the handing
// process still holds after the hand-off and closes itself.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "asf/asfobj.h"
#include "asf/asfreq.h"
#include "asf/driver.h"
#include "common/child_process.h"

// What the child made of what it took over: its lines and exit code.
struct AsfChildRun {
  std::vector<std::string> lines;
  int exit_code = -1;
};

// ASF_TERMINATE with the hand-off flag.
inline int asf_terminate_handing_on(asf_cb *cb) {
  asf_req r;
  asf_req_init(ASF_TERMINATE, &r);
  r.terminate.w1 = ASF_TERM_HANDOFF;
  return asf_request(cb, &r);
}

// Starts asfchild KIND TEXT [FAMILY] after a hand-off and waits for it. The pipes' read ends
// stay open in this process for the child to inherit; they are closed here once it ran
// (unless an association still owns its pipe: close_pipes false), and the variables cleared,
// so the next case starts clean.
inline AsfChildRun asfchild_run(const char *kind, const char *text, bool close_pipes = true,
                                const char *family = nullptr) {
  AsfChildRun run;
  {
    ChildProcess child;
    std::string cmd = "\"" + BinProgram("asfchild.exe") + "\" " + kind + " " + text;
    if (family) cmd += std::string(" ") + family;
    if (child.Start(cmd)) {
      for (std::string line; !(line = child.ReadLine()).empty();) run.lines.push_back(line);
      run.exit_code = child.Finish(10000);
    }
  }
  for (const char *v : {"ASF_G", "ASF_S", "ASF_L", "ASF_C"}) {
    char value[32];
    DWORD n = GetEnvironmentVariableA(v, value, sizeof value);
    if (close_pipes && n > 0 && n < sizeof value)
      CloseHandle(reinterpret_cast<HANDLE>(static_cast<intptr_t>(strtoll(value, nullptr, 10))));
    SetEnvironmentVariableA(v, nullptr);
  }
  return run;
}

// The socket under an association (the transport's first word).
inline SOCKET asf_transport_socket(asf_assoc *a) {
  return a && a->transport ? static_cast<SOCKET>(static_cast<soc_transport *>(a->transport)->socket)
                           : INVALID_SOCKET;
}
