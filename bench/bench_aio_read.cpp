// bench_aio_read: reads a 64 MB file in 4 KB requests through AIO on a started runtime (the
// I/O VP of class aio serving the file's queue), against plain sequential ReadFile of the
// same file in 4 KB pieces in the same run. AIO is timed two ways: one request at a time
// (send and wait), and with 32 requests in flight (twice what one transfer may merge, so the
// I/O VP finds the next run queued while it serves one), where neighbouring reads are served
// by one transfer. It also prints the cost of one NOP sent to a VP and waited for, and of
// taking and giving back a request, and how often a VP had to be woken through its semaphore.
// The runtime is measured twice, each in a process of its own (the options are read when the
// runtime starts): with its default options and with adaptive spinning (option 0x0004), where
// an idle CPU VP spins before it blocks. The scratch file lives in the temporary folder and is
// removed at the end.
#include <windows.h>

#include <algorithm>
#include <stdio.h>
#include <string.h>
#include <vector>

#include "bench/bench_clock.h"
#include "belib/aio_api.h"
#include "belib/aiomem.h"
#include "belib/aioq.h"
#include "belib/mtinit.h"
#include "belib/mtrecords.h"
#include "belib/mtrt.h"
#include "belib/mtvp.h"
#include "oslib/nt_shm.h"
#include "servermem/mtshseg.h"

namespace {

const DWORD kFileSize = 64u << 20, kPiece = 4096;
const int kWindow = 32, kRounds = 5;
char g_buf[kWindow][kPiece];

double plain_read(const char *path) {
  double t0 = bench_now_ms();
  HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD got = 0, total = 0;
  while (ReadFile(h, g_buf[0], kPiece, &got, nullptr) && got) total += got;
  CloseHandle(h);
  if (total != kFileSize) printf("plain read %lu bytes\n", (unsigned long)total);
  return bench_now_ms() - t0;
}

double aio_one_at_a_time(const char *path) {
  double t0 = bench_now_ms();
  int gfd = aio_file_open(path, 0, 0, 1, nullptr);
  DWORD total = 0;
  int got;
  while ((got = aio_file_read(gfd, g_buf[0], kPiece)) > 0) total += (DWORD)got;
  aio_file_close(gfd);
  if (total != kFileSize) printf("aio read %lu bytes\n", (unsigned long)total);
  return bench_now_ms() - t0;
}

double aio_in_flight(const char *path) {
  double t0 = bench_now_ms();
  int gfd = aio_file_open(path, 0, 0, 1, nullptr);
  aio_req *req[kWindow];
  for (int i = 0; i < kWindow; ++i) req[i] = aio_request_new(1);
  DWORD next = 0, total = 0;
  // Each slot keeps one read in flight; the oldest is waited for and sent again.
  for (int i = 0; i < kWindow && next < kFileSize; ++i, next += kPiece) {
    aio_submit(req[i], AIOOP_READ, gfd, (intptr_t)g_buf[i], kPiece, next, 0, 0, 0);
    aio_request_send(req[i], MT_CLASS_AIO, 0);
  }
  for (int i = 0; total < kFileSize; i = (i + 1) % kWindow) {
    if (aio_request_wait(req[i]) != 0) break;
    total += (DWORD)req[i]->ops[0].retcode;
    if (next < kFileSize) {
      aio_submit(req[i], AIOOP_READ, gfd, (intptr_t)g_buf[i], kPiece, next, 0, 0, 0);
      aio_request_send(req[i], MT_CLASS_AIO, 0);
      next += kPiece;
    }
  }
  for (int i = 0; i < kWindow; ++i) aio_request_free(req[i]);
  aio_file_close(gfd);
  if (total != kFileSize) printf("aio read %lu bytes\n", (unsigned long)total);
  return bench_now_ms() - t0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Wake-ups through a VP semaphore since the last call (each one a round trip to the system).
int take_semaphore_posts() {
  mtcb *c = mt_control();
  int posts = 0;
  vproc *v = c->first_vp;
  for (int n = 0; v && n < c->vp_count; ++n, v = v->next) {
    posts += v->semops;
    v->semops = 0;
    if (v->next == c->first_vp) break;
  }
  return posts;
}

// Runs this program again with `mode` as its one argument and waits for it.
int run_child(const char *mode) {
  char self[MAX_PATH], line[MAX_PATH + 32];
  GetModuleFileNameA(nullptr, self, sizeof self);
  snprintf(line, sizeof line, "\"%s\" %s", self, mode);
  STARTUPINFOA si;
  PROCESS_INFORMATION pi;
  memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  if (!CreateProcessA(self, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    printf("could not start %s\n", line);
    return 1;
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return (int)code;
}

}  // namespace

int measure(bool adaptive_spin) {
  char dir[MAX_PATH], path[MAX_PATH];
  GetTempPathA(sizeof dir, dir);
  snprintf(path, sizeof path, "%sbench_aio_read-%lu", dir, GetCurrentProcessId());
  HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  std::vector<char> chunk(1 << 20);
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = (char)(i * 7);
  DWORD put = 0;
  for (DWORD at = 0; at < kFileSize; at += (DWORD)chunk.size()) WriteFile(h, chunk.data(), (DWORD)chunk.size(), &put, nullptr);
  CloseHandle(h);

  void *base = (void *)0x36000000;
  int key = 0x37000000 + (int)(GetCurrentProcessId() & 0xFFFF) * 64;
  nt_shm_set_access_override(1);
  if (adaptive_spin) mt_set_options(MT_OPT_ADAPTIVE_SPIN);
  if (mt_shm_init_segments(base, key, 4 << 20, 16 << 20, 1 << 20, 0, 0) != 0 || mt_init(nullptr, 0) != 0 ||
      aio_init() != 0 || aio_start(4096, 0, 0) != 0) {
    printf("the runtime did not start\n");
    DeleteFileA(path);
    return 1;
  }
  {
    double t0 = bench_now_ms();
    for (int i = 0; i < 2000; ++i) aio_vp_ops(AIOOP_NOP, MT_CLASS_LIO, 1);
    double t1 = bench_now_ms();
    for (int i = 0; i < 2000; ++i) {
      aio_req *r = aio_request_new(1);
      aio_request_free(r);
    }
    double t2 = bench_now_ms();
    // What every request pays before any I/O: its runtime mutexes and two wake-ups of VPs.
    printf("one NOP sent and waited for: %.1f us; a request taken and given back: %.1f us\n", (t1 - t0) / 2,
           (t2 - t1) / 2);
  }
  plain_read(path);  // the file in the cache for every round
  std::vector<double> plain, one, flight;
  std::vector<double> one_posts, flight_posts;
  for (int r = 0; r < kRounds; ++r) {
    plain.push_back(plain_read(path));
    take_semaphore_posts();
    one.push_back(aio_one_at_a_time(path));
    one_posts.push_back(take_semaphore_posts());
    flight.push_back(aio_in_flight(path));
    flight_posts.push_back(take_semaphore_posts());
  }
  double p = median(plain), o = median(one), f = median(flight);
  printf("64 MB in 4 KB pieces, median of %d rounds, runtime %s\n", kRounds,
         adaptive_spin ? "with adaptive spinning" : "with default options");
  printf("plain ReadFile:            %8.1f ms\n", p);
  printf("AIO, one request at a time: %7.1f ms\n", o);
  printf("AIO, %d requests in flight: %7.1f ms\n", kWindow, f);
  printf("ratio one at a time: %.2f\n", p > 0 ? o / p : 0.0);
  printf("VP semaphore posts per round (median): one at a time %.0f, in flight %.0f\n",
         median(one_posts), median(flight_posts));
  printf("in flight, each round:");
  for (double t : flight) printf(" %.1f", t);
  printf(" ms\n");
  printf("ratio in flight:     %.2f (goal: at most 1.5)\n\n", p > 0 ? f / p : 0.0);
  mt_shutdown();
  mt_shm_remove_all(key, base);
  DeleteFileA(path);
  return 0;
}

int main(int argc, char **argv) {
  if (argc > 1) return measure(strcmp(argv[1], "spin") == 0);
  int rc = run_child("default");
  fflush(stdout);
  return run_child("spin") | rc;
}
