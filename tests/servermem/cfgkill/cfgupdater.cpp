// Test helper: rewrites the configuration file named by its argument over and over, BUFFERS
// alternating between 1000 and 2000, until it is ended or its standard input closes. It
// writes "ready" after the first update.
#include <windows.h>

#include <stdio.h>

#include "servermem/cfg.h"

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  for (int i = 0;; ++i) {
    cfg_params r;
    if (cfg_process(CFG_READ, argv[1], nullptr, &r) != 0) return 3;
    r.BUFFERS = i % 2 ? 1000 : 2000;
    strcpy(r.DBSERVERNAME, "testhost");
    if (cfg_process(CFG_UPDATE, argv[1], nullptr, &r) != 0) return 4;
    if (i == 0) {
      printf("ready\n");
      fflush(stdout);
    }
    DWORD avail;
    if (!PeekNamedPipe(in, nullptr, 0, nullptr, &avail, nullptr)) return 0;
  }
}
