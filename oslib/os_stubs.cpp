// os_stubs: Unix calls without work on Windows (see os_stubs.h).
#include "oslib/os_stubs.h"

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

namespace {

// Gives Unix-style calls fixed results or empty bodies, apart from a random number source and a
// routine that prints a trace line. The seeding flag is the only state.
volatile int g_drand_seeded = 0;

}  // namespace

int nt_chown(const char *path, int uid, int gid) { return 0; }

int nt_waitpid(int pid, int *status, int options) { return 0; }

int nt_remove_ipc_id(int id, ...) { return 1; }

void nt_profil(void *buffer, int size, int offset, int scale) {}

double nt_drand(void) {
  if (!g_drand_seeded) {
    g_drand_seeded = 1;
    srand(static_cast<unsigned>(time(nullptr)));
  }
  // The product of two draws leans towards 0: its mean is near 0.25, not 0.5.
  double a = rand(), b = rand();
  return a * b * 9.313794206365304e-10;
}

int rsqerr(void) {
  printf(" rsqerr() called\n");
  fflush(stdout);
  return 1;
}

int nt_stub_one(void) { return 1; }

int os_zero_stub(void) { return 0; }

void os_noop_routine(void) {}

void os_noop_hook(void) {}
