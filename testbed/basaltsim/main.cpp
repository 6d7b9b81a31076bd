// basaltsim: the server simulator, standing in for the database server that keelbox and
// rastro look at. From a scenario file (README.md) it creates the server's segments with the
// project's segment manager, lays out the shmcb and the root through the pools, writes the
// server-information file, and keeps running until told to stop. A clean stop removes the
// information file and the segments.
//
//   basaltsim SCENARIO [--control]    run the server; "basaltsim: ready ..." on stdout
//   basaltsim --stop SERVER           ask the running simulator of SERVER to stop
//   basaltsim --probe                 attach the server named by CORVALISSERVER as a reader
//                                     (as keelbox and rastro do) and print what it sees
//
// With --control the simulator also takes commands, one per line, on standard input and
// answers each with one line ("ok ..." or "error ..."); the end of input stops it:
//   stop | end-main | add-segment CLASS SIZE | poke AREA+OFFSET TYPE VALUE | slot ... | info
//
// Threads: the main thread owns a message queue and drains it (the liveness probe posts into
// it) and ends on "end-main"; the control thread reads standard input. Segment additions are
// serialised by sh_lock inside the segment manager.
#include <windows.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>

#include "oslib/nt_filio.h"
#include "oslib/nt_shm.h"
#include "servermem/infos.h"
#include "servermem/mtshpool.h"
#include "servermem/mtshseg.h"
#include "servermem/shm_attach.h"
#include "servermem/shm_layout.h"
#include "testbed/basaltsim/scenario.h"
#include "testbed/basaltsim/sim_requests.h"
#include "testbed/basaltsim/sim_server.h"
#include "testbed/basaltsim/sim_service.h"
#include "testbed/basaltsim/sim_sessions.h"
#include "testbed/basaltsim/sim_admin.h"
#include "testbed/basaltsim/sim_sqli.h"
#include "testbed/basaltsim/sim_spaces.h"
#include "testbed/basaltsim/sim_trace.h"

namespace {

struct Server {
  std::string name;
  int number = 1;
  void *base = reinterpret_cast<void *>(0x30000000);
  int key = 0x52564801;
  uint32_t resident = 1024 * 1024;
  uint32_t virt = 1024 * 1024;
  uint32_t min_piece = 65536;
  uint32_t add_kb = 1024;
  uint32_t total_kb = 0;
  uint32_t piece_limit = 0;
  int16_t mode = 5;
  pool_t *resident_pool = nullptr;
  void *root = nullptr;
  void *server_block = nullptr;
  DWORD main_tid = 0;
  HANDLE stop_event = nullptr;
  HANDLE end_main_event = nullptr;
  CRITICAL_SECTION out_lock;
  volatile LONG stopped = 0;
  volatile LONG main_alive = 1;
  // Request slot: "take" clears each posted code and sets the result word; "keep" never
  // takes a request (a server too busy to answer).
  volatile LONG slot_keep = 0;
  volatile LONG slot_result = 0;
  volatile LONG requests = 0;
  volatile LONG last_code = 0, last_arg = 0;
};
Server g;

void say(const char *fmt, ...) {
  EnterCriticalSection(&g.out_lock);
  va_list ap;
  va_start(ap, fmt);
  vfprintf(sim_output(), fmt, ap);
  va_end(ap);
  fputc('\n', sim_output());
  fflush(sim_output());
  LeaveCriticalSection(&g.out_lock);
}

std::string stop_event_name(const std::string &server) { return "BasaltSimStop." + server; }

int class_of(const std::string &word) {
  if (word == "resident" || word == "1") return SEG_CLASS_RESIDENT;
  if (word == "virtual" || word == "2") return SEG_CLASS_VIRTUAL;
  if (word == "message" || word == "3") return SEG_CLASS_MESSAGE;
  return 0;
}

// Start of an area named in a poke: root, server (block), shmcb, mailbox, or segN (ring
// position N from the head, 0 = first).
char *area_base(const std::string &area) {
  if (area == "root") return static_cast<char *>(g.root);
  if (area == "server") return static_cast<char *>(g.server_block);
  if (area == "shmcb") return reinterpret_cast<char *>(shm_process_cb());
  if (area == "mailbox") return static_cast<char *>(g.root) + ROOT_MAILBOX;
  if (area.compare(0, 3, "seg") == 0) {
    int n = atoi(area.c_str() + 3);
    shmcb *cb = shm_process_cb();
    seg_t *s = cb ? cb->ring_head : nullptr;
    for (int i = 0; s && i < n; ++i) {
      s = s->next;
      if (s == cb->ring_head) return nullptr;
    }
    return reinterpret_cast<char *>(s);
  }
  return nullptr;
}

// poke AREA+OFFSET TYPE VALUE: stores VALUE (i8, i16, i32, u32, or ptr = an area name with
// an optional +offset) at the byte offset of the area.
bool do_poke(const std::vector<std::string> &args, std::string *error) {
  if (args.size() != 3) {
    *error = "poke needs AREA+OFFSET TYPE VALUE";
    return false;
  }
  std::string where = args[0];
  size_t plus = where.find('+');
  int64_t off = 0;
  if (plus != std::string::npos && !scenario_number_arg(where.substr(plus + 1), &off, error, "offset")) return false;
  char *base = area_base(where.substr(0, plus));
  if (!base) {
    *error = "unknown area: " + where;
    return false;
  }
  char *at = base + off;
  const std::string &type = args[1];
  if (type == "ptr") {
    const std::string &v = args[2];
    size_t p2 = v.find('+');
    int64_t voff = 0;
    if (p2 != std::string::npos && !scenario_number_arg(v.substr(p2 + 1), &voff, error, "offset")) return false;
    char *target = v == "null" ? nullptr : area_base(v.substr(0, p2));
    if (!target && v != "null") {
      *error = "unknown area: " + v;
      return false;
    }
    char *value = target ? target + voff : nullptr;
    memcpy(at, &value, 4);
    return true;
  }
  int64_t v;
  if (!scenario_number_arg(args[2], &v, error, "value")) return false;
  if (type == "i8") *reinterpret_cast<int8_t *>(at) = (int8_t)v;
  else if (type == "i16") *reinterpret_cast<int16_t *>(at) = (int16_t)v;
  else if (type == "i32" || type == "u32") *reinterpret_cast<uint32_t *>(at) = (uint32_t)v;
  else {
    *error = "unknown type: " + type;
    return false;
  }
  return true;
}

bool add_segment(const std::string &cls_word, const std::string &size_word, std::string *error) {
  int cls = class_of(cls_word);
  int64_t size;
  if (!cls) {
    *error = "unknown class: " + cls_word;
    return false;
  }
  if (!scenario_number_arg(size_word, &size, error, "size")) return false;
  shm_thread().attached += 1;   // this thread works on the server's segments too
  int rc = mt_shm_add_segment((uint32_t)size, cls);
  shm_thread().attached -= 1;
  if (rc != 0) {
    *error = "segment of " + size_word + " refused";
    return false;
  }
  return true;
}

bool set_slot(const ScenarioDirective &d, std::string *error) {
  if (d.positional.size() != 1 || (d.positional[0] != "take" && d.positional[0] != "keep")) {
    *error = "slot needs take or keep";
    return false;
  }
  int64_t result = 0;
  if (d.has("result") && !scenario_number_arg(d.get("result"), &result, error, "result")) return false;
  InterlockedExchange(&g.slot_result, (LONG)result);
  InterlockedExchange(&g.slot_keep, d.positional[0] == "keep");
  return true;
}

// Takes a posted request from the mailbox: result first, then the code cleared.
void serve_slot(void) {
  adm_mailbox *box = shm_field<adm_mailbox>(g.root, ROOT_MAILBOX);
  int32_t code = __atomic_load_n(&box->code, __ATOMIC_ACQUIRE);
  if (!code || g.slot_keep) return;
  InterlockedExchange(&g.last_code, code);
  InterlockedExchange(&g.last_arg, box->arg1);
  InterlockedIncrement(&g.requests);
  sim_request_taken(g.root, code, box->arg1);
  sim_sessions_request(code, box->arg1);
  box->result = g.slot_result;
  __atomic_store_n(&box->code, 0, __ATOMIC_RELEASE);
}

// The one table of words the simulator takes: scenario directives (applied in file order once
// the server's memory exists) and control commands, most of them both. A row answers through
// *reply (a control command's answer line, "ok" when it leaves it empty) or fails with *reply
// holding the reason. A new kind of fixture is a row here.
enum : unsigned { IN_SCENARIO = 1, IN_CONTROL = 2, ANYWHERE = 3 };
using RowApply = std::function<bool(const ScenarioDirective &, std::string *)>;

// A module's directives and commands (sim_trace, sim_spaces, sim_sessions) as one row kind.
RowApply module_row(bool (*apply)(const ScenarioDirective &, bool *, std::string *)) {
  return [apply](const ScenarioDirective &d, std::string *reply) {
    bool ok = false;
    return apply(d, &ok, reply) && ok;
  };
}

std::string info_line(void);

struct DirectiveRow {
  const char *word;
  unsigned where;
  RowApply apply;
};
const DirectiveRow kDirectives[] = {
    {"server", IN_SCENARIO, [](const ScenarioDirective &, std::string *) { return true; }},
    {"memory", IN_SCENARIO, [](const ScenarioDirective &, std::string *) { return true; }},
    {"segment", IN_SCENARIO,
     [](const ScenarioDirective &d, std::string *e) {
       for (auto &kv : d.named) {
         if (kv.first != "class" && kv.first != "size") {
           *e = "unknown segment setting " + kv.first;
           return false;
         }
       }
       return add_segment(d.get("class", "virtual"), d.get("size", "64K"), e);
     }},
    {"mode", IN_SCENARIO,
     [](const ScenarioDirective &d, std::string *e) {
       int64_t v;
       if (d.positional.size() != 1 || !scenario_number_arg(d.positional[0], &v, e, "mode")) return false;
       *shm_field<int16_t>(g.root, ROOT_MODE) = (int16_t)v;
       return true;
     }},
    {"end-main", IN_CONTROL,
     [](const ScenarioDirective &, std::string *) {
       SetEvent(g.end_main_event);
       return true;
     }},
    {"info", IN_CONTROL,
     [](const ScenarioDirective &, std::string *reply) {
       *reply = info_line();
       return true;
     }},
    {"add-segment", IN_CONTROL,
     [](const ScenarioDirective &d, std::string *reply) {
       if (d.positional.size() != 2) {
         *reply = "add-segment needs CLASS SIZE";
         return false;
       }
       if (!add_segment(d.positional[0], d.positional[1], reply)) return false;
       *reply = info_line();
       return true;
     }},
    {"requests", IN_CONTROL,
     [](const ScenarioDirective &d, std::string *reply) { return sim_requests_command(d, reply); }},
    {"requests-clear", IN_CONTROL,
     [](const ScenarioDirective &d, std::string *reply) { return sim_requests_command(d, reply); }},
    {"poke", ANYWHERE, [](const ScenarioDirective &d, std::string *e) { return do_poke(d.positional, e); }},
    {"slot", ANYWHERE, set_slot},
    {"trace", ANYWHERE, module_row(sim_trace_apply)},
    {"trace-identity", ANYWHERE, module_row(sim_trace_apply)},
    {"trace-point", ANYWHERE, module_row(sim_trace_apply)},
    {"trace-cell", ANYWHERE, module_row(sim_trace_apply)},
    {"trace-rate", ANYWHERE, module_row(sim_trace_apply)},
    {"trace-rate-stop", ANYWHERE, module_row(sim_trace_apply)},
    {"dump", ANYWHERE, module_row(sim_trace_apply)},
    {"dbspace", ANYWHERE, module_row(sim_spaces_apply)},
    {"blobspace", ANYWHERE, module_row(sim_spaces_apply)},
    {"chunk", ANYWHERE, module_row(sim_spaces_apply)},
    {"chunk-link", ANYWHERE, module_row(sim_spaces_apply)},
    {"space-clear", ANYWHERE, module_row(sim_spaces_apply)},
    {"mirror-clear", ANYWHERE, module_row(sim_spaces_apply)},
    {"spaces", ANYWHERE, module_row(sim_spaces_apply)},
    {"locks", ANYWHERE, module_row(sim_spaces_apply)},
    {"buffers", ANYWHERE, module_row(sim_spaces_apply)},
    {"log", ANYWHERE, module_row(sim_spaces_apply)},
    {"session", ANYWHERE, module_row(sim_sessions_apply)},
    {"lock", ANYWHERE, module_row(sim_sessions_apply)},
    {"latch", ANYWHERE, module_row(sim_sessions_apply)},
    {"sessions", ANYWHERE, module_row(sim_sessions_apply)},
    {"session-end", ANYWHERE, module_row(sim_sessions_apply)},
    {"sqli-listen", IN_SCENARIO, module_row(sim_sqli_apply)},
    {"sqli-answer", ANYWHERE, module_row(sim_sqli_apply)},
    {"sqli-log", IN_CONTROL, module_row(sim_sqli_apply)},
    {"sqli-received", IN_CONTROL, module_row(sim_sqli_apply)},
    {"admin-services", IN_SCENARIO, module_row(sim_admin_apply)},
    {"baspace-reply", ANYWHERE, module_row(sim_admin_apply)},
    {"baspace-clear", ANYWHERE, module_row(sim_admin_apply)},
    {"baspace-log", IN_CONTROL, module_row(sim_admin_apply)},
    {"database", ANYWHERE, module_row(sim_admin_apply)},
};

// Applies one directive or command where it may stand: true, or false with *reply the reason
// (an unknown word, or one that does not belong there).
bool dispatch(const ScenarioDirective &d, unsigned where, std::string *reply) {
  for (const DirectiveRow &r : kDirectives)
    if (d.word == r.word && (r.where & where)) return r.apply(d, reply);
  *reply = std::string(where == IN_CONTROL ? "unknown command: " : "unknown directive ") + d.word;
  return false;
}

bool read_server_settings(const Scenario &sc, std::string *error) {
  for (const ScenarioDirective &d : sc.directives) {
    int64_t v;
    if (d.word == "server") {
      for (auto &kv : d.named) {
        if (kv.first != "name" && kv.first != "number") {
          *error = "line " + std::to_string(d.line) + ": unknown server setting " + kv.first;
          return false;
        }
      }
      g.name = d.get("name", g.name);
      if (d.has("number")) {
        if (!scenario_number_arg(d.get("number"), &v, error, "number")) return false;
        g.number = (int)v;
      }
    } else if (d.word == "memory") {
      static const char *const known[] = {"base", "key", "resident", "virtual", "min-piece", "add", "total", "piece-limit"};
      for (auto &kv : d.named) {
        bool ok = false;
        for (const char *k : known) ok = ok || kv.first == k;
        if (!ok) {
          *error = "line " + std::to_string(d.line) + ": unknown memory setting " + kv.first;
          return false;
        }
        if (!scenario_number_arg(kv.second, &v, error, kv.first.c_str())) return false;
        if (kv.first == "base") g.base = reinterpret_cast<void *>((uintptr_t)v);
        else if (kv.first == "key") g.key = (int)v;
        else if (kv.first == "resident") g.resident = (uint32_t)v;
        else if (kv.first == "virtual") g.virt = (uint32_t)v;
        else if (kv.first == "min-piece") g.min_piece = (uint32_t)v;
        else if (kv.first == "add") g.add_kb = (uint32_t)(v / 1024);
        else if (kv.first == "total") g.total_kb = (uint32_t)(v / 1024);
        else g.piece_limit = (uint32_t)v;
      }
    }
  }
  if ((uintptr_t)g.base % SEG_UNIT) {
    *error = "base must be 64 KB-aligned";
    return false;
  }
  return true;
}

// Builds the server: segments, root and server block from a resident pool, information file.
bool build_server(std::string *error) {
  if (nt_shmget(g.key, 0, 0) >= 0) {
    nt_shmctl(g.key, 0, nullptr);
    *error = "key " + std::to_string(g.key) + " is already in use";
    return false;
  }
  mt_shm_set_piece_limit(g.piece_limit);
  if (mt_shm_init_segments(g.base, g.key, g.resident, g.virt, g.min_piece, g.add_kb, g.total_kb) != 0) {
    *error = "the segments cannot be made at the base";
    return false;
  }
  g.resident_pool = mt_shm_create_pool("resident", SEG_CLASS_RESIDENT, 0);
  if (!g.resident_pool) {
    *error = "no resident pool";
    return false;
  }
  const uint32_t root_size = 64 * 1024;
  g.root = mt_shm_calloc(g.resident_pool, 1, root_size, 2);
  g.server_block = mt_shm_calloc(g.resident_pool, 1, 2048, 2);
  char *text = static_cast<char *>(mt_shm_calloc(g.resident_pool, 1, 256, 2));
  if (!g.root || !g.server_block || !text) {
    *error = "the resident segment cannot hold the root";
    return false;
  }
  mt_shm_set_usercbp(g.root);
  *shm_field<void *>(g.root, ROOT_SERVER_BLOCK) = g.server_block;
  *shm_field<shmcb *>(g.root, ROOT_SHMCB) = shm_process_cb();
  *shm_field<int16_t>(g.root, ROOT_MODE) = g.mode;
  shm_field<adm_mailbox>(g.root, ROOT_MAILBOX)->text = text;
  *shm_field<int32_t>(g.server_block, SERVER_BLOCK_MAIN_TID) = (int32_t)g.main_tid;
  return true;
}

bool write_infos(std::string *error) {
  char path[INFOS_PATH_SIZE];
  if (infos_path("", path) != 0) {
    *error = "CORVALISDIR and CORVALISSERVER must be set (or server name=)";
    return false;
  }
  std::string dir = std::string(getenv("CORVALISDIR")) + "/etc";
  CreateDirectoryA(getenv("CORVALISDIR"), nullptr);
  CreateDirectoryA(dir.c_str(), nullptr);
  infos_rec rec;
  memset(&rec, 0, sizeof rec);
  rec.snum.number = g.number;
  rec.snum.key = g.key;
  rec.snum.base = (uint32_t)(uintptr_t)g.base;
  snprintf(rec.snum.name, sizeof rec.snum.name, "%s", g.name.c_str());
  if (infos_put(INFOS_SNUM, 0, &rec) != 0) {
    *error = "cannot write the server-information file";
    return false;
  }
  memset(&rec, 0, sizeof rec);
  rec.version.version = 1;
  rec.version.rec_size = INFOS_REC_SIZE;
  infos_put(INFOS_VERSION, 0, &rec);
  return true;
}

// Removes the information file and the segments, once.
void clean_stop(void) {
  if (InterlockedExchange(&g.stopped, 1)) return;
  sim_trace_stop();
  char path[INFOS_PATH_SIZE];
  if (infos_path(".infos.", path) == 0) nt_unlink(path);
  shm_thread().attached = 1;   // this thread removes the server's own segments
  mt_shm_remove_all(g.key, g.base);
}

std::string info_line(void) {
  shmcb *cb = shm_process_cb();
  char line[400];
  snprintf(line, sizeof line,
           "ok server=%s key=%d base=0x%08lx root=0x%08lx tid=%lu segments=%d generation=%d requests=%ld "
           "last-code=%ld last-arg=%ld",
           g.name.c_str(), g.key, (unsigned long)(uintptr_t)g.base, (unsigned long)(uintptr_t)g.root,
           (unsigned long)g.main_tid, cb ? cb->seg_count : 0, cb ? cb->generation : 0, (long)g.requests,
           (long)g.last_code, (long)g.last_arg);
  return line;
}

DWORD WINAPI control_thread(void *) {
  char line[512];
  while (fgets(line, sizeof line, stdin)) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    Scenario sc;
    std::string error;
    if (!scenario_parse(text, &sc, &error) || sc.directives.empty()) {
      say("error %s", error.empty() ? "empty command" : error.c_str());
      continue;
    }
    const ScenarioDirective &d = sc.directives[0];
    if (d.word == "stop") break;
    std::string reply;
    if (!dispatch(d, IN_CONTROL, &reply)) say("error %s", reply.c_str());
    else say("%s", reply.empty() ? "ok" : reply.c_str());
  }
  if (g.main_alive) {
    SetEvent(g.stop_event);   // the main thread stops the server and ends the process
    return 0;
  }
  // With the main thread gone, this thread finishes the stop itself.
  clean_stop();
  say("stopped");
  ExitProcess(0);
  return 0;
}

int usage(void) {
  fprintf(stderr, "usage: basaltsim SCENARIO [--control]\n       basaltsim --stop SERVER\n"
                  "       basaltsim --probe\n"
                  "       basaltsim --service SCENARIO CORVALISDIR SERVER\n");
  return 2;
}

// The reader's view: information file, segments in ring order, root, mode, liveness.
int probe(void) {
  printf("information file:\n");
  if (infos_dump() != 0) {
    printf("  none for CORVALISSERVER=%s\n", getenv("CORVALISSERVER") ? getenv("CORVALISSERVER") : "");
    return 1;
  }
  int rc = server_shm_attach(0);
  if (rc != 0) {
    printf("attach: %d\n", rc);
    return 1;
  }
  shm_thread_state &t = shm_thread();
  printf("attached %d segments, generation %d:\n", t.count, shm_segment_generation());
  for (int i = 0; i < t.count; ++i) {
    seg_t *s = t.table[i];
    printf("  %-3d 0x%08lx size=%-8u pieces of %-7u class=%c first key=%d\n", i, (unsigned long)s->address,
           (unsigned)s->size, (unsigned)s->piece_size, mt_shm_class_letter(s->cls), s->first_key);
  }
  void *root = server_root();
  void *block = *shm_field<void *>(root, ROOT_SERVER_BLOCK);
  printf("root 0x%08lx: mode %d, main thread %ld, server %s\n", (unsigned long)(uintptr_t)root,
         *shm_field<int16_t>(root, ROOT_MODE), (long)*shm_field<int32_t>(block, SERVER_BLOCK_MAIN_TID),
         server_is_down() ? "down" : "up");
  server_shm_detach();
  return 0;
}

// Runs the server described by the scenario file until it is stopped; start_mode (when not
// -1) is the mode word once the scenario is applied. Returns the exit code.
int run_server(const char *scenario_path, bool control, int start_mode) {
  std::string error;
  Scenario sc;
  if (!scenario_load(scenario_path, &sc, &error)) {
    say("error %s", error.c_str());
    return 1;
  }
  const char *env_name = getenv("CORVALISSERVER");
  g.name = env_name ? env_name : "";
  if (!read_server_settings(sc, &error)) {
    say("error %s", error.c_str());
    return 1;
  }
  if (g.name.empty()) {
    say("error no server name: set CORVALISSERVER or give server name=");
    return 1;
  }
  if (!env_name || g.name != env_name) _putenv(("CORVALISSERVER=" + g.name).c_str());
  // A service has no one reading its answers; it reports each request it takes instead.
  if (sim_is_service()) sim_requests_report(say);

  // The server writes its own memory whatever group its user is in.
  nt_shm_set_access_override(1);
  MSG msg;
  PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);   // the main thread's message queue
  g.main_tid = GetCurrentThreadId();
  g.stop_event = CreateEventA(nullptr, TRUE, FALSE, stop_event_name(g.name).c_str());
  g.end_main_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);

  if (!build_server(&error)) {
    say("error %s", error.c_str());
    if (shm_process_cb()) clean_stop();
    return 1;
  }
  for (const ScenarioDirective &d : sc.directives) {
    if (dispatch(d, IN_SCENARIO, &error)) continue;
    say("error line %d: %s", d.line, error.c_str());
    clean_stop();
    return 1;
  }
  if (start_mode >= 0) *shm_field<int16_t>(g.root, ROOT_MODE) = (int16_t)start_mode;
  if (!write_infos(&error)) {
    say("error %s", error.c_str());
    clean_stop();
    return 1;
  }
  say("basaltsim: ready server=%s key=%d base=0x%08lx root=0x%08lx tid=%lu segments=%d", g.name.c_str(), g.key,
      (unsigned long)(uintptr_t)g.base, (unsigned long)(uintptr_t)g.root, (unsigned long)g.main_tid,
      shm_process_cb()->seg_count);

  if (control) CloseHandle(CreateThread(nullptr, 0, control_thread, nullptr, 0, nullptr));

  HANDLE events[2] = {g.stop_event, g.end_main_event};
  for (;;) {
    DWORD r = MsgWaitForMultipleObjects(2, events, FALSE, 20, QS_ALLINPUT);
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      // Probes and signals need no answer: taking them off the queue keeps it short.
    }
    serve_slot();
    // Off-line, a server goes down: as a service it stops; under control its main thread
    // ends and the process stays for the commands.
    bool down = sim_offline_requested() != 0;
    if (r == WAIT_OBJECT_0 || (down && !control)) {
      clean_stop();
      say("stopped");
      return 0;
    }
    if (r == WAIT_OBJECT_0 + 1 || down) {
      InterlockedExchange(&g.main_alive, 0);
      ExitThread(0);   // the process lives on in the control thread
    }
  }
}

}  // namespace

void *sim_root(void) { return g.root; }
pool_t *sim_resident_pool(void) { return g.resident_pool; }

int main(int argc, char **argv) {
  setvbuf(stdout, nullptr, _IONBF, 0);
  InitializeCriticalSection(&g.out_lock);
  if (argc == 3 && !strcmp(argv[1], "--stop")) {
    HANDLE ev = OpenEventA(EVENT_MODIFY_STATE, FALSE, stop_event_name(argv[2]).c_str());
    if (!ev) {
      fprintf(stderr, "basaltsim: no simulator runs for %s\n", argv[2]);
      return 1;
    }
    SetEvent(ev);
    CloseHandle(ev);
    return 0;
  }
  if (argc == 2 && !strcmp(argv[1], "--probe")) return probe();
  if (argc >= 2 && !strcmp(argv[1], "--service")) return sim_service_main(argc, argv, run_server);
  if (argc < 2 || argv[1][0] == '-') return usage();
  bool control = argc > 2 && !strcmp(argv[2], "--control");
  return run_server(argv[1], control, -1);
}
