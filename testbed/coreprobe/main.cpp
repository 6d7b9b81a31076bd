// coreprobe: a second process for the platform core's two-process tests. It talks to the test
// through its standard streams: it writes "ready ..." once its work is set up, and ends when its
// standard input closes (so a test that dies leaves no helper behind).
//
//   coreprobe hold KEY SIZE BASE BYTE   create segment KEY of SIZE bytes, attach it at BASE (hex),
//                                       fill it with BYTE; stays alive holding it and answers
//                                       each input line "check" with "ok" or "changed"
//   coreprobe private BYTE              make a private segment, fill it with BYTE; on each input
//                                       line "check" answer "ok" or "changed"
//   coreprobe lock KEY N ADAPTIVE EVENT attach segment KEY (an mt_lock, then a counter), write
//                                       "waiting", wait for the named event, then add one to
//                                       the counter N times under the lock (adaptive spinning
//                                       when ADAPTIVE is 1); write "done"
//   coreprobe assert LOG [hang]         write "tid T", then fail an assertion ("boom" at x.c
//                                       line 7) with the message log at LOG (with the hang
//                                       switch on when "hang" is given)
//   coreprobe ident PRODUCT EVENT       write "waiting", wait for the named event, then run the
//                                       identity start-up on Software\PRODUCT and register
//                                       "RACE\shared"; write "uid U rc R shared S rc R2"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <string>

#include "testbed/coreprobe/locked_counter.h"
#include "belib/mtassert.h"
#include "belib/mtlock.h"
#include "belib/mtmsglog.h"
#include "belib/mtrt.h"
#include "oslib/nt_msgserv.h"
#include "oslib/nt_ident.h"
#include "oslib/nt_shm.h"

namespace {

// Reads one input line; false at end of input.
bool read_line(std::string &line) {
  line.clear();
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  char c;
  DWORD got;
  while (ReadFile(in, &c, 1, &got, nullptr) && got == 1) {
    if (c == '\n') return true;
    if (c != '\r') line += c;
  }
  return !line.empty();
}

bool all_bytes(const unsigned char *p, size_t n, unsigned char b) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != b) return false;
  return true;
}

int cmd_hold(int argc, char **argv) {
  if (argc < 6) return 2;
  int key = atoi(argv[2]);
  unsigned size = (unsigned)strtoul(argv[3], nullptr, 0);
  void *base = (void *)strtoul(argv[4], nullptr, 16);
  unsigned char byte = (unsigned char)strtoul(argv[5], nullptr, 0);
  nt_shm_set_access_override(1);  // the helper stands in for the server, which writes
  if (nt_shmget(key, size, 0) != key) return printf("error shmget %d\n", errno), 1;
  void *p = nt_shmat(key, base, 0);
  if (p == (void *)-1) return printf("error shmat %d\n", errno), 1;
  memset(p, byte, size);
  printf("ready %p\n", p);
  fflush(stdout);
  std::string line;
  while (read_line(line)) {
    if (line == "check") {
      printf("%s\n", all_bytes((unsigned char *)p, size, byte) ? "ok" : "changed");
      fflush(stdout);
    }
  }
  return 0;
}

int cmd_private(int argc, char **argv) {
  if (argc < 3) return 2;
  unsigned char byte = (unsigned char)strtoul(argv[2], nullptr, 0);
  const unsigned size = 65536;
  nt_shm_set_access_override(1);
  int key = nt_shmget(0, size, 0);
  if (key == -1) return printf("error shmget %d\n", errno), 1;
  unsigned char *p = (unsigned char *)nt_shmat(key, nullptr, 0);
  if (p == (void *)-1) return printf("error shmat %d\n", errno), 1;
  memset(p, byte, size);
  printf("ready %d\n", key);
  fflush(stdout);
  std::string line;
  while (read_line(line)) {
    if (line == "check") {
      printf("%s\n", all_bytes(p, size, byte) ? "ok" : "changed");
      fflush(stdout);
    }
  }
  return 0;
}

int cmd_ident(int argc, char **argv) {
  if (argc < 4) return 2;
  nt_ident_set_product_key(argv[2]);
  nt_ident_set_lock_retry_ms(5);
  HANDLE go = OpenEventA(SYNCHRONIZE, FALSE, argv[3]);
  if (!go) return printf("error event %lu\n", GetLastError()), 1;
  printf("waiting\n");
  fflush(stdout);
  WaitForSingleObject(go, 30000);
  int rc = nt_security_init(0);
  int shared = -1;
  int rc2 = nt_register_account("RACE\\shared", &shared);
  printf("uid %d rc %d shared %d rc %d\n", nt_getuid(), rc, shared, rc2);
  fflush(stdout);
  nt_security_cleanup();
  return 0;
}


int cmd_lock(int argc, char **argv) {
  if (argc < 6) return 2;
  int key = atoi(argv[2]);
  unsigned n = (unsigned)strtoul(argv[3], nullptr, 0);
  if (atoi(argv[4]) == 1) mt_set_options(MT_OPT_ADAPTIVE_SPIN);
  nt_shm_set_access_override(1);
  if (nt_shmget(key, 0, 0) != key) return printf("error shmget %d\n", errno), 1;
  LockedCounter *c = (LockedCounter *)nt_shmat(key, nullptr, 0);
  if (c == (void *)-1) return printf("error shmat %d\n", errno), 1;
  HANDLE go = OpenEventA(SYNCHRONIZE, FALSE, argv[5]);
  if (!go) return printf("error event %lu\n", GetLastError()), 1;
  printf("waiting\n");
  fflush(stdout);
  WaitForSingleObject(go, 30000);
  locked_counter_run(c, n, 2);
  printf("done\n");
  fflush(stdout);
  return 0;
}

int cmd_assert(int argc, char **argv) {
  if (argc < 3) return 2;
  std::string id = std::to_string(GetCurrentProcessId());
  // A private message-service name that no service has: nothing is sent anywhere.
  nt_msgserv_set_names(("\\\\.\\pipe\\BasaltMsgServ.coreprobe" + id).c_str(),
                       ("KbxNone" + id).c_str());
  mt_setmsgfile(argv[2]);
  if (argc > 3 && !strcmp(argv[3], "hang")) mt_hang_on_assert = 1;
  printf("tid %lu\n", GetCurrentThreadId());
  fflush(stdout);
  mt_assert_fail("boom", "x.c", 7);
  return 3;  // not reached
}

}  // namespace

int main(int argc, char **argv) {
  setvbuf(stdout, nullptr, _IONBF, 0);
  if (argc < 2) return 2;
  if (!strcmp(argv[1], "hold")) return cmd_hold(argc, argv);
  if (!strcmp(argv[1], "private")) return cmd_private(argc, argv);
  if (!strcmp(argv[1], "ident")) return cmd_ident(argc, argv);
  if (!strcmp(argv[1], "lock")) return cmd_lock(argc, argv);
  if (!strcmp(argv[1], "assert")) return cmd_assert(argc, argv);
  return 2;
}
