// Test helper over one configuration file, named by its first argument.
//   cfgupdater PATH            rewrites the file over and over, BUFFERS alternating between 1000
//                              and 2000, until it is ended or its standard input closes; writes
//                              "ready" after the first update
//   cfgupdater PATH add N      N times: under the rewrite lock, reads the file and rewrites it
//                              with BUFFERS one higher (a read-and-rewrite step as keelbox does)
//   cfgupdater PATH set N      N rewrites with LOCKS alternating between 3000 and 4000, each a
//                              plain read and update without holding the lock in between
//   cfgupdater PATH read N     N reads, each checking the settings every version holds
// The last three wait for a line on their input before they start, so that a test can let
// several of them go at once, and end writing "done" or "failed WHAT RESULT".
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "servermem/cfg.h"

namespace {

int fail(const char *what, int rc) {
  printf("failed %s %d\n", what, rc);
  fflush(stdout);
  return 1;
}

int loop(const char *path) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  for (int i = 0;; ++i) {
    cfg_params r;
    if (cfg_process(CFG_READ, path, nullptr, &r) != 0) return 3;
    r.BUFFERS = i % 2 ? 1000 : 2000;
    strcpy(r.DBSERVERNAME, "testhost");
    if (cfg_process(CFG_UPDATE, path, nullptr, &r) != 0) return 4;
    if (i == 0) {
      printf("ready\n");
      fflush(stdout);
    }
    DWORD avail;
    if (!PeekNamedPipe(in, nullptr, 0, nullptr, &avail, nullptr)) return 0;
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  const char *path = argv[1];
  if (argc < 4) return loop(path);
  const char *mode = argv[2];
  int rounds = atoi(argv[3]);
  char go[16];
  if (!fgets(go, sizeof go, stdin)) return 2;
  for (int i = 0; i < rounds; ++i) {
    cfg_params r;
    int rc;
    if (strcmp(mode, "add") == 0) {
      int lock = cfg_lock(1);
      if (lock < 0) return fail("lock", lock);
      rc = cfg_process(CFG_READ, path, nullptr, &r);
      if (rc == 0) {
        r.BUFFERS += 1;
        rc = cfg_process(CFG_UPDATE, path, nullptr, &r);
        if (rc != 0) return fail("update", rc);
      }
      if (lock == 0) cfg_unlock();
      if (rc != 0) return fail("read", rc);
    } else if (strcmp(mode, "set") == 0) {
      if ((rc = cfg_process(CFG_READ, path, nullptr, &r)) != 0) return fail("read", rc);
      r.LOCKS = i % 2 ? 3000 : 4000;
      if ((rc = cfg_process(CFG_UPDATE, path, nullptr, &r)) != 0) return fail("update", rc);
    } else {
      if ((rc = cfg_process(CFG_READ, path, nullptr, &r)) != 0) return fail("read", rc);
      // Settings no writer changes: a reader that met half a file would miss them.
      if (r.SERVERNUM != 7 || strcmp(r.DBSERVERNAME, "procs_srv") != 0 || r.SHMBASE != 0x10000000u)
        return fail("content", r.SERVERNUM);
    }
  }
  printf("done\n");
  fflush(stdout);
  return 0;
}
