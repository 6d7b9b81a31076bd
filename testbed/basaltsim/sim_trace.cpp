// sim_trace: the simulator's trace facility. It hosts the server's trace writer: sets up the
// trace block from RASTRO, writes trace points (one at a time, or at a steady rate from a
// thread of its own, for tail views), fixes the identity the writer records, and writes a
// dump file of the server's segments in the format rastro loads.
//
// Scenario directives and control commands (the same words):
//   trace [setting=rastro,lite,-c,RSF_SHMEM]   rsf_init; setting (commas = blanks) replaces
//                                              RASTRO for the set-up
//   trace-identity pid= thrd= session= trans= rstcb= time=
//   trace-point component= feature= [level=1] [file=] [line=] format= [args=a,b,...] [count=]
//       format and text arguments: '~' stands for a blank. args: a number, s:TEXT (address
//       of the text), b:HEX (address of the bytes), d:NUMBER (a double, two words)
//   trace-cell component= feature= value=      stores a whole level cell
//   trace-rate ms=N [component=20 feature=3]   from now on one record "tick %d" every N ms
//   trace-rate-stop
//   dump path=FILE                              the segments, back to back from the ring head
//
// State: the identity of trace points written here, the interned texts (kept for the life of
// the process, since the writer interns by address), the rate thread; g_lock serialises the
// trace points of the control thread and the rate thread.
#include "testbed/basaltsim/sim_trace.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "servermem/rsf.h"
#include "servermem/shm_attach.h"
#include "testbed/basaltsim/scenario.h"

namespace {

CRITICAL_SECTION g_lock;
bool g_lock_ready = false;
rsf_identity g_identity;
std::set<std::string> g_texts;  // stable addresses for file names and formats
volatile LONG g_rate_ms = 0;
volatile LONG g_rate_run = 0;
HANDLE g_rate_thread = nullptr;
int g_rate_component = RSF_SHMEM, g_rate_feature = RSF_CALL;

void lock() {
  if (!g_lock_ready) {
    InitializeCriticalSection(&g_lock);
    g_lock_ready = true;
  }
  EnterCriticalSection(&g_lock);
  shm_thread().attached += 1;  // the writer's pools work on this thread's view of the segments
}
void unlock() {
  shm_thread().attached -= 1;
  LeaveCriticalSection(&g_lock);
}

const char *stable(const std::string &s) { return g_texts.insert(s).first->c_str(); }

std::vector<std::string> split(const std::string &s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return out;
}

bool apply_identity(const ScenarioDirective &d, std::string *error) {
  const char *names[] = {"pid", "thrd", "session", "trans", "rstcb", "time"};
  for (const char *n : names) {
    if (!d.has(n)) continue;
    int64_t v;
    if (!scenario_number_arg(d.get(n), &v, error, n)) return false;
    uint32_t w = static_cast<uint32_t>(v);
    if (!strcmp(n, "pid")) g_identity.pid = w;
    else if (!strcmp(n, "thrd")) g_identity.thrd = w;
    else if (!strcmp(n, "session")) g_identity.session = static_cast<int32_t>(w);
    else if (!strcmp(n, "trans")) g_identity.trans = w;
    else if (!strcmp(n, "rstcb")) g_identity.rstcb = w;
    else g_identity.time = w;
  }
  g_identity.set = 1;
  rsf_set_identity(g_identity);
  return true;
}

// Argument words of a trace point; texts and byte buffers are kept in `keep` until written.
// kinds[i] says what word i holds: 'n' a number, 's' a text's address, 'b' bytes' address, 'd'
// half of a double.
bool build_args(const std::string &list, uint32_t *words, char *kinds, std::vector<std::string> *keep,
                std::string *error) {
  int w = 0;
  if (list.empty()) return true;
  keep->reserve(32);
  for (const std::string &a : split(list, ',')) {
    if (w >= RSF_ARGS) {
      *error = "more than nine argument words";
      return false;
    }
    if (a.compare(0, 2, "s:") == 0) {
      keep->push_back(scenario_unblank(a.substr(2), '~'));
      kinds[w] = 's';
      words[w++] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(keep->back().c_str()));
    } else if (a.compare(0, 2, "b:") == 0) {
      std::string bytes;
      for (size_t i = 2; i + 1 < a.size(); i += 2) bytes += static_cast<char>(strtoul(a.substr(i, 2).c_str(), nullptr, 16));
      keep->push_back(bytes);
      kinds[w] = 'b';
      words[w++] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(keep->back().data()));
    } else if (a.compare(0, 2, "d:") == 0) {
      double d = strtod(a.c_str() + 2, nullptr);
      uint32_t two[2];
      memcpy(two, &d, sizeof d);
      if (w + 1 >= RSF_ARGS) {
        *error = "no room for a double";
        return false;
      }
      kinds[w] = kinds[w + 1] = 'd';
      words[w++] = two[0];
      words[w++] = two[1];
    } else {
      int64_t v;
      if (!scenario_number_arg(a, &v, error, "argument")) return false;
      kinds[w] = 'n';
      words[w++] = static_cast<uint32_t>(v);
    }
  }
  return true;
}

// The writer follows the words of %s and %r conversions as addresses: each must be given as a
// text (s:) or as bytes (b:), never as a number, which would make the simulator read wherever
// it points. (A 0 word stays a null text.)
bool args_fit_format(const std::string &format, const uint32_t *words, const char *kinds, std::string *error) {
  char follows[RSF_ARGS];
  rsf_followed_words(format.c_str(), follows);
  for (int w = 0; w < RSF_ARGS; ++w) {
    if (!follows[w] || kinds[w] == 's' || kinds[w] == 'b' || (!kinds[w] && !words[w])) continue;
    *error = "argument " + std::to_string(w + 1) + " is a number where the format wants " +
             (follows[w] == 's' ? "a text (s:TEXT)" : "bytes (b:HEX)");
    return false;
  }
  return true;
}

bool trace_point(const ScenarioDirective &d, std::string *error) {
  if (!rsf_block()) {
    *error = "no trace block (trace first)";
    return false;
  }
  int64_t comp, feat, level = 1, line = 0, count = 1;
  if (!scenario_number_arg(d.get("component"), &comp, error, "component") ||
      !scenario_number_arg(d.get("feature"), &feat, error, "feature"))
    return false;
  if (d.has("level") && !scenario_number_arg(d.get("level"), &level, error, "level")) return false;
  if (d.has("line") && !scenario_number_arg(d.get("line"), &line, error, "line")) return false;
  if (d.has("count") && !scenario_number_arg(d.get("count"), &count, error, "count")) return false;
  uint32_t w[RSF_ARGS] = {};
  char kinds[RSF_ARGS] = {};
  std::vector<std::string> keep;
  if (!build_args(d.get("args"), w, kinds, &keep, error)) return false;
  if (!args_fit_format(scenario_unblank(d.get("format"), '~'), w, kinds, error)) return false;
  lock();
  rsf_set_identity(g_identity);
  const char *file = stable(d.get("file", "sim.c"));
  const char *format = stable(scenario_unblank(d.get("format"), '~'));
  for (int64_t i = 0; i < count; ++i)
    rsf_trace_point(static_cast<int>(comp), static_cast<int>(feat), static_cast<int>(level), file,
                    static_cast<int>(line), format, w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8]);
  unlock();
  return true;
}

DWORD WINAPI rate_thread(void *) {
  rsf_set_identity(g_identity);
  lock();
  const char *file = stable("tick.c");
  const char *format = stable("tick %d");
  unlock();
  uint32_t n = 0;
  while (g_rate_run) {
    lock();
    rsf_trace_point(g_rate_component, g_rate_feature, RSF_LITE, file, 1, format, ++n);
    unlock();
    Sleep(static_cast<DWORD>(g_rate_ms));
  }
  return 0;
}

bool start_rate(const ScenarioDirective &d, std::string *error) {
  int64_t ms = 100, comp = RSF_SHMEM, feat = RSF_CALL;
  if (d.has("ms") && !scenario_number_arg(d.get("ms"), &ms, error, "ms")) return false;
  if (d.has("component") && !scenario_number_arg(d.get("component"), &comp, error, "component")) return false;
  if (d.has("feature") && !scenario_number_arg(d.get("feature"), &feat, error, "feature")) return false;
  if (g_rate_thread) {
    *error = "a rate is already running";
    return false;
  }
  g_rate_component = static_cast<int>(comp);
  g_rate_feature = static_cast<int>(feat);
  g_rate_ms = static_cast<LONG>(ms < 1 ? 1 : ms);
  g_rate_run = 1;
  g_rate_thread = CreateThread(nullptr, 0, rate_thread, nullptr, 0, nullptr);
  return g_rate_thread != nullptr;
}

void stop_rate() {
  if (!g_rate_thread) return;
  g_rate_run = 0;
  WaitForSingleObject(g_rate_thread, 5000);
  CloseHandle(g_rate_thread);
  g_rate_thread = nullptr;
}

bool write_dump(const ScenarioDirective &d, std::string *error) {
  std::string path = d.get("path");
  shmcb *cb = shm_process_cb();
  if (path.empty() || !cb) {
    *error = "dump needs path= and a server";
    return false;
  }
  int fd = _open(path.c_str(), _O_CREAT | _O_TRUNC | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) {
    *error = "cannot create " + path;
    return false;
  }
  lock();  // no trace point changes the ring while its image is taken
  seg_t *head = cb->ring_head, *s = head;
  bool ok = true;
  do {
    const char *p = reinterpret_cast<const char *>(static_cast<uintptr_t>(s->address));
    for (uint32_t done = 0; ok && done < s->size;) {
      uint32_t n = s->size - done < 16384 ? s->size - done : 16384;
      ok = _write(fd, p + done, n) == static_cast<int>(n);
      done += n;
    }
    s = s->next;
  } while (ok && s && s != head);
  unlock();
  _close(fd);
  if (!ok) *error = "write failed on " + path;
  return ok;
}

bool set_cell(const ScenarioDirective &d, std::string *error) {
  rsf_cb *cb = rsf_block();
  int64_t comp, feat, value;
  if (!cb) {
    *error = "no trace block (trace first)";
    return false;
  }
  if (!scenario_number_arg(d.get("component"), &comp, error, "component") ||
      !scenario_number_arg(d.get("feature"), &feat, error, "feature") ||
      !scenario_number_arg(d.get("value"), &value, error, "value"))
    return false;
  if (comp < 0 || comp >= RSF_COMPONENTS || feat < 0 || feat >= RSF_FEATURES) {
    *error = "no such cell";
    return false;
  }
  cb->levels[comp * RSF_FEATURES + feat] = static_cast<uint32_t>(value);
  return true;
}

bool setup(const ScenarioDirective &d, std::string *error) {
  if (d.has("setting")) _putenv(("RASTRO=" + scenario_unblank(d.get("setting"), ',')).c_str());
  lock();
  int rc = rsf_init();
  unlock();
  if (rc != 0) {
    *error = "the trace block cannot be made";
    return false;
  }
  return true;
}

}  // namespace

// A trace directive or command: true when `d` was one of them (its result in *ok, a failure
// text in *error).
bool sim_trace_apply(const ScenarioDirective &d, bool *ok, std::string *error) {
  if (d.word == "trace") *ok = setup(d, error);
  else if (d.word == "trace-identity") *ok = apply_identity(d, error);
  else if (d.word == "trace-point") *ok = trace_point(d, error);
  else if (d.word == "trace-cell") *ok = set_cell(d, error);
  else if (d.word == "trace-rate") *ok = start_rate(d, error);
  else if (d.word == "trace-rate-stop") stop_rate(), *ok = true;
  else if (d.word == "dump") *ok = write_dump(d, error);
  else return false;
  return true;
}

// Stops the rate thread before the segments go.
void sim_trace_stop(void) { stop_rate(); }
