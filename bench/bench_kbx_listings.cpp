// bench_kbx_listings: how much the management library's listing exports cost beyond the work
// their algorithms prescribe, against a simulated server.
//
// Every step of a listing attaches and detaches all of the server's segments. The floor of one
// export call is therefore the work its algorithm prescribes, done bare: its attach rounds
// (counted during the call) as bare attaches and detaches of the same segments
// (shm_attach_server / shm_detach_server), in the order the algorithm takes them with the
// sleeps it prescribes between them, plus copying the bytes it reports (memcpy), replayed
// before and after each call and taken as the mean of the two. Printed: the
// export's time, the floor with its parts, and two ratios: call time to floor, and the time
// that is not sleeping, (call time - its sleeps) / (bare attach rounds + copy), with the cost
// of one round of each; the sleeps of both sides are measured. Every figure is the median of
// the repetitions with their range; the last lines are "ratio NAME MEDIAN" for a script.
//
//   bench_kbx_listings [repetitions]      (default 3; one repetition takes under a minute)
//
// Each case is one row of kCases: a scenario for the simulator, the call, and the sleeps its
// algorithm prescribes; a new listing is a new row.
#include <windows.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/bench_clock.h"
#include "kbx/kbx.h"
#include "kbx/kbx_clock.h"
#include "kbx/session.h"
#include "kbx/shm_attachment.h"
#include "kbx/spaces.h"
#include "oslib/nt_shm.h"
#include "servermem/infos.h"
#include "servermem/shm_attach.h"
#include "tests/common/basaltsim_client.h"

namespace {

struct Case {
  const char *name;
  const char *short_name;             // in the "ratio NAME-awake" line
  const char *scenario;               // lines after server and memory
  // Calls the export once: its result; *bytes = the size of the block it reported.
  int (*run)(long long *bytes);
  // The prescribed work of one call on this scenario, bare: `round` for every attach round
  // and kbx_sleep_ms for every prescribed sleep, in the algorithm's order.
  void (*prescribed)(void (*round)(void));
};

// ---------------------------------------------------------------------------------------
// AcquireSpaces over a full space table: 2,046 dbspaces (every listable slot; slot 0 is never
// listed) with one chunk each.
int run_spaces(long long *bytes) {
  void *block = nullptr;
  int status = 0;
  int rc = AcquireSpaces(&block, &status);
  *bytes = block ? 4 + (long long)*(int32_t *)block * (long long)sizeof(SpaceRecord) : 0;
  if (rc != 0 || (block && *(int32_t *)block != 2046))
    fprintf(stderr, "AcquireSpaces: result %d, status %d, %d records\n", rc, status, block ? *(int32_t *)block : -1);
  KBXDelete(block);
  return rc;
}
// The state check (one round); the refresh request (one round, one poll of 200 ms until the
// server has taken it); each space list: the attach check, the slot count, then one lookup
// per index 1..2047 with a 1 ms sleep after each; then one chunk rebuild per listed space.
void spaces_prescribed(void (*round)(void)) {
  round();
  round();
  kbx_sleep_ms(200);
  for (int list = 0; list < 2; ++list) {
    round();
    round();
    for (int i = 1; i <= 2047; ++i) {
      round();
      kbx_sleep_ms(1);
    }
  }
  for (int i = 0; i < 2046; ++i) round();
}

// ---------------------------------------------------------------------------------------
// AcquireSessions over 1,000 sessions, each with its SQL text and locale, none waiting for a
// lock, so every one takes the latch pass; the server also has a lock table and a buffer
// table (whose entries are latches the pass examines).
int run_sessions(long long *bytes) {
  void *block = nullptr;
  int status = 0;
  int rc = AcquireSessions(&block, &status);
  *bytes = block ? 4 + (long long)*(int32_t *)block * (long long)sizeof(SessionRecord) : 0;
  if (rc != 0 || (block && *(int32_t *)block != 1000))
    fprintf(stderr, "AcquireSessions: result %d, status %d, %d records\n", rc, status, block ? *(int32_t *)block : -1);
  KBXDelete(block);
  return rc;
}
// The state check (one round); the listing (one round); for each session without a lock
// blocker, the latch pass (one round) and the listing's attach again (one round).
void sessions_prescribed(void (*round)(void)) {
  round();
  round();
  for (int i = 0; i < 1000; ++i) {
    round();
    round();
  }
}

const Case kCases[] = {
    {"AcquireSpaces, 2046 spaces", "spaces", "spaces count=2046 size=5000 free=1000\n", run_spaces, spaces_prescribed},
    {"AcquireSessions, 1000 sessions", "sessions",
     "segment class=resident size=4M\nlocks size=2000 used=100\nbuffers size=2000 used=150\n"
     "session id=1000 count=1000 user=clerk host=ws pid=7000 sql=select~*~from~orders~where~id~=~1 "
     "locale=en_us.8859-1\n",
     run_sessions, sessions_prescribed},
};

// ---------------------------------------------------------------------------------------

std::string g_dir;

bool set_up_installation() {
  // The scratch installation goes under the build (the folder above this program's build/bin),
  // whatever folder the bench was started from.
  std::string bin = BinProgram("");
  bin.pop_back();
  size_t up = bin.find_last_of("\\/");
  std::string build = up == std::string::npos ? "." : bin.substr(0, up);
  g_dir = build + "\\bench-kbx-" + std::to_string(GetCurrentProcessId());
  CreateDirectoryA(g_dir.c_str(), nullptr);
  CreateDirectoryA((g_dir + "\\etc").c_str(), nullptr);
  const char cfg[] = "ROOTNAME rootdbs\nSERVERNUM 1\nDBSERVERNAME bench\nSHMBASE 0x38000000\nSHMVIRTSIZE 8192\n"
                     "SHMADD 8192\nSHMTOTAL 0\nBUFFERS 200\nLOCKS 2000\n";
  for (const char *name : {"\\etc\\baconfig.bench", "\\etc\\baconfig.std"}) {
    FILE *f = fopen((g_dir + name).c_str(), "wb");
    if (!f) return false;
    fputs(cfg, f);
    fclose(f);
  }
  _putenv(("CORVALISDIR=" + g_dir).c_str());
  _putenv("CORVALISSERVER=bench");
  _putenv("BACONFIG=baconfig.bench");
  // The administration program runs as a member of the server's group: it may post requests.
  nt_shm_set_access_override(1);
  return true;
}

void remove_installation() {
  DeleteFileA((g_dir + "\\etc\\baconfig.bench").c_str());
  DeleteFileA((g_dir + "\\etc\\baconfig.std").c_str());
  // The simulator removes its information file as it stops, which may come a moment later.
  for (int i = 0; i < 50 && !RemoveDirectoryA((g_dir + "\\etc").c_str()); ++i) Sleep(100);
  RemoveDirectoryA(g_dir.c_str());
}

// One bare attach-and-detach round of the server's segments, timed and counted.
void *g_base;
int g_key;
long g_rounds;
double g_round_ms;
void bare_round(void) {
  double t0 = bench_now_ms();
  int err = 0;
  if (shm_attach_server(g_base, g_key, &err) != 0) fprintf(stderr, "bare attach failed (error %d)\n", err);
  else shm_detach_server();
  g_round_ms += bench_now_ms() - t0;
  ++g_rounds;
}

double copy_ms(long long bytes) {
  std::vector<char> from((size_t)bytes + 1, 'x'), to((size_t)bytes + 1);
  double t0 = bench_now_ms();
  memcpy(to.data(), from.data(), (size_t)bytes);
  volatile char sink = to[(size_t)bytes / 2];
  (void)sink;
  return bench_now_ms() - t0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

void print_row(const char *what, const std::vector<double> &v, int decimals = 1) {
  double lo = *std::min_element(v.begin(), v.end()), hi = *std::max_element(v.begin(), v.end());
  // The x87 registers keep more digits than a stored double: a difference of equal sleep
  // totals can come out a hair below zero, which would print as "-0.0".
  auto shown = [&](double x) { return fabs(x) < 0.5 * pow(10.0, -decimals) ? 0.0 : x; };
  printf("  %-26s %10.*f [%.*f-%.*f]\n", what, decimals, shown(median(v)), decimals, shown(lo), decimals, shown(hi));
}

}  // namespace

int main(int argc, char **argv) {
  int repetitions = argc > 1 ? atoi(argv[1]) : 3;
  if (repetitions < 1) repetitions = 1;
  if (!set_up_installation()) {
    fprintf(stderr, "bench_kbx_listings: cannot write the configuration files\n");
    return 1;
  }
  int key = 0x42454e01;
  int failures = 0;
  std::string summary;
  for (const Case &c : kCases) {
    BasaltSim sim;
    char head[160];
    snprintf(head, sizeof head, "server name=bench\nmemory base=0x38000000 key=0x%x resident=4M\n", key++);
    if (!sim.Start(std::string(head) + c.scenario)) {
      fprintf(stderr, "%s: simulator: %s\n", c.name, sim.error().c_str());
      ++failures;
      continue;
    }
    uint32_t base = 0;
    g_key = infos_server_key(&base);
    g_base = reinterpret_cast<void *>((uintptr_t)base);
    long long bytes = 0;
    c.run(&bytes);  // warm-up: the engine, the file cache, the pages of the block
    std::vector<double> took_v, floor_v, ratio_v, awake_v, call_round_v, bare_round_v, slept_v, floor_slept_v;
    long rounds = 0, replay_rounds = 0;
    for (int r = 0; r < repetitions; ++r) {
      // The floor is replayed before and after the call and its figures are the mean of the
      // two, so that a load on the machine that grows or falls during the repetition weighs
      // on both sides alike.
      struct Replay {
        double ms, slept, round_ms;
        long rounds;
      };
      auto replay = [&]() {
        g_rounds = 0;
        g_round_ms = 0;
        double s0 = kbx_slept_ms(), t0 = bench_now_ms();
        c.prescribed(bare_round);
        return Replay{bench_now_ms() - t0, kbx_slept_ms() - s0, g_round_ms, g_rounds};
      };
      Replay before = replay();
      long rounds0 = kbx_attach_rounds();
      double slept0 = kbx_slept_ms();
      double t0 = bench_now_ms();
      if (c.run(&bytes) != 0) ++failures;
      double took = bench_now_ms() - t0;
      double slept = kbx_slept_ms() - slept0;
      rounds = kbx_attach_rounds() - rounds0;
      Replay after = replay();
      replay_rounds = after.rounds;
      double copy = copy_ms(bytes);
      double floor = (before.ms + after.ms) / 2 + copy;
      double floor_slept = (before.slept + after.slept) / 2;
      double round_ms = (before.round_ms + after.round_ms) / 2;
      took_v.push_back(took);
      floor_v.push_back(floor);
      slept_v.push_back(slept);
      floor_slept_v.push_back(floor_slept);
      ratio_v.push_back(took / floor);
      awake_v.push_back((took - slept) / (round_ms + copy));
      call_round_v.push_back(rounds ? (took - slept) / rounds : 0.0);
      bare_round_v.push_back(replay_rounds ? round_ms / replay_rounds : 0.0);
    }
    printf("%s: %ld attach rounds, %lld bytes reported; median [range] of %d\n", c.name, rounds, bytes, repetitions);
    print_row("call ms", took_v);
    print_row("  of it asleep ms", slept_v);
    print_row("floor ms", floor_v);
    print_row("  of it asleep ms", floor_slept_v);
    print_row("call ms per round awake", call_round_v, 3);
    print_row("bare ms per round", bare_round_v, 3);
    print_row("ratio", ratio_v, 3);
    print_row("ratio awake", awake_v, 3);
    if (replay_rounds != rounds)
      printf("  note: the export took %ld rounds, the prescribed work %ld\n", rounds, replay_rounds);
    char line[96];
    snprintf(line, sizeof line, "ratio %s-awake %.2f\n", c.short_name, median(awake_v));
    summary += line;
  }
  fputs(summary.c_str(), stdout);
  remove_installation();
  return failures ? 1 : 0;
}
