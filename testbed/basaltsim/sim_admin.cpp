// sim_admin: the in-server services "baspace" and "bamonitor" (see sim_admin.h).
//
//   admin-services        serve both programs here (else the SQLI recorder takes them)
//   baspace-reply type= [number=] [info=] [text=] [p1= k1=] [p2= k2=]
//                         a message the space utility sends on every run before its end
//                         message (text with '~' for blanks goes into the text area)
//   baspace-clear         forgets the queued messages
//   baspace-log           (command) ok count=N | ARGV | ARGV ...: every argument vector run
//   database name= space= [number=] [locale=]
//                         a row of the database tblspace: partition number space << 20 |
//                         number (default: the row's position + 1), its partition's locale text
//
// The space utility reads its argument vector with its own reader, logs it (in memory and in
// CORVALISDIR\basaltsim-baspace.log), sends the queued messages (waiting for the echo of a
// prompt, 63, or of a 66), and, when none of them was an error (62, unless benign) or an
// information message (64), applies the command to the space and chunk tables: "-c" creates
// the space with its chunk, "-a" adds a chunk, "-d NAME -y" empties the space's slot. Sizes
// are KB, 4 KB to a page. It ends with message 65 and waits for its echo.
//
// The monitor answers the handshake (25, reply word 1) and the table requests 27, 13, 24, 46,
// 14, 15, 47, 8 and 45 over the database rows, with one 1,024-byte transfer buffer in the
// resident pool. The request block's fields are typed here by their byte offsets.
#include "testbed/basaltsim/sim_admin.h"

#include <winsock2.h>
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "servermem/mtshpool.h"
#include "testbed/basaltsim/sim_server.h"
#include "testbed/basaltsim/sim_spaces.h"
#include "testbed/basaltsim/sim_sqli.h"

namespace {

const int kBlock = 2272;
const int kWait = 30000;  // ms for each piece a client sends

struct Reply {
  int type = 0, number = 0, info = 0;
  std::string text;
  int p[2] = {0, 0}, k[2] = {0, 0};
};
struct DatabaseRow {
  std::string name, locale;
  int partition = 0;
};

std::mutex g_lock;  // the state below and the simulator's tables changed by a run
std::vector<Reply> g_replies;
std::vector<std::string> g_runs;
std::vector<DatabaseRow> g_databases;
char *g_transfer = nullptr;

const int kBenign[] = {1782, 1776, 1794, 1796, 37097, 22150, 22142, 22143};

int32_t word(const unsigned char *b, int at) {
  int32_t v;
  memcpy(&v, b + at, 4);
  return v;
}
void put(unsigned char *b, int at, int32_t v) { memcpy(b + at, &v, 4); }

bool read_frame(SimSqliPeer &peer, std::string *out) {
  unsigned char len[2];
  if (!sim_sqli_read(peer, len, 2, kWait)) return false;
  int n = (len[0] << 8) | len[1];
  out->assign((size_t)n, '\0');
  return n == 0 || sim_sqli_read(peer, &(*out)[0], n, kWait);
}

bool write_frame(SimSqliPeer &peer, const void *data, int n) {
  unsigned char len[2] = {(unsigned char)(n >> 8), (unsigned char)n};
  return sim_sqli_write(peer, len, 2) && sim_sqli_write(peer, data, n);
}

// The argument vector of an argument block: values by their "ARG<i>" names.
std::vector<std::string> read_arguments(const std::string &block) {
  std::vector<std::string> args;
  if (block.size() < 4) return args;
  size_t count = ((unsigned char)block[2] << 8) | (unsigned char)block[3];
  args.assign(count, "");
  size_t at = 4;
  while (at < block.size()) {
    size_t name_end = block.find('\0', at);
    if (name_end == std::string::npos) break;
    size_t value_end = block.find('\0', name_end + 1);
    if (value_end == std::string::npos) break;
    std::string name = block.substr(at, name_end - at);
    if (name.compare(0, 3, "ARG") == 0) {
      size_t i = (size_t)atoi(name.c_str() + 3);
      if (i < count) args[i] = block.substr(name_end + 1, value_end - name_end - 1);
    }
    at = value_end + 1;
  }
  return args;
}

void log_run(const std::string &line) {
  g_runs.push_back(line);
  const char *dir = getenv("CORVALISDIR");
  if (!dir) return;
  FILE *f = fopen((std::string(dir) + "\\basaltsim-baspace.log").c_str(), "a");
  if (!f) return;
  fprintf(f, "run %s\n", line.c_str());
  fclose(f);
}

bool apply_directive(const std::string &word, std::map<std::string, std::string> named) {
  ScenarioDirective d;
  d.word = word;
  d.named = std::move(named);
  bool ok = false;
  std::string error;
  return sim_spaces_apply(d, &ok, &error) && ok;
}

// The value after option `opt` in args, or "".
std::string option(const std::vector<std::string> &args, const char *opt) {
  for (size_t i = 1; i + 1 < args.size(); ++i)
    if (args[i] == opt) return args[i + 1];
  return "";
}

std::string pages(const std::string &kb) { return std::to_string(atoi(kb.c_str()) / 4); }

// Applies a space command to the simulator's tables.
void apply_command(const std::vector<std::string> &args) {
  if (args.size() < 3) return;
  const std::string &verb = args[1];
  if (verb == "-c" && args.size() > 3) {
    bool blob = args[2] == "-b";
    std::string name = args[3];
    std::map<std::string, std::string> space = {{"name", name}};
    if (blob) space["blobpage"] = std::to_string(atoi(option(args, "-g").c_str()) * 4096);
    if (!apply_directive(blob ? "blobspace" : "dbspace", space)) return;
    std::string p = pages(option(args, "-s"));
    apply_directive("chunk", {{"space", name}, {"path", option(args, "-p")}, {"size", p}, {"free", p}});
  } else if (verb == "-a") {
    std::string p = pages(option(args, "-s"));
    apply_directive("chunk", {{"space", args[2]}, {"path", option(args, "-p")}, {"size", p}, {"free", p}});
  } else if (verb == "-d" && args.size() == 4 && args[3] == "-y") {
    apply_directive("space-clear", {{"name", args[2]}});
  }
}

void serve_baspace(SimSqliPeer &peer) {
  std::string frame;
  if (!read_frame(peer, &frame)) return;  // the connect's argument block
  if (!read_frame(peer, &frame)) return;  // the count
  if (!read_frame(peer, &frame)) return;  // the argument vector
  std::vector<std::string> args = read_arguments(frame);
  std::vector<Reply> replies;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    std::string line;
    for (const std::string &a : args) line += (line.empty() ? "" : " ") + a;
    log_run(line);
    replies = g_replies;
  }
  bool failed = false;
  for (const Reply &r : replies) {
    unsigned char b[kBlock] = {};
    put(b, 16, r.type);
    put(b, 20, r.number);
    put(b, 24, r.info);
    put(b, 32, r.p[0]);
    put(b, 36, r.p[1]);
    put(b, 44, r.k[0]);
    put(b, 48, r.k[1]);
    snprintf(reinterpret_cast<char *>(b) + 56, 320, "%s", r.text.c_str());
    if (!write_frame(peer, b, kBlock)) return;
    if ((r.type == 63 || r.type == 66) && !read_frame(peer, &frame)) return;
    bool benign = false;
    for (int n : kBenign) benign = benign || n == r.number;
    if ((r.type == 62 && !benign) || r.type == 64) failed = true;
  }
  if (!failed) {
    std::lock_guard<std::mutex> hold(g_lock);
    apply_command(args);
  }
  unsigned char end[kBlock] = {};
  put(end, 16, 65);
  if (write_frame(peer, end, kBlock)) read_frame(peer, &frame);
}

void serve_bamonitor(SimSqliPeer &peer) {
  std::string frame;
  if (!read_frame(peer, &frame)) return;  // the connect's argument block
  std::map<int, int> partition_of;  // handle -> partition
  std::map<int, size_t> next_row;   // handle -> next row
  int next_handle = 100;
  for (;;) {
    if (!read_frame(peer, &frame) || frame.size() != (size_t)kBlock) return;
    unsigned char b[kBlock];
    memcpy(b, frame.data(), kBlock);
    int op = word(b, 16);
    put(b, 16, 0);
    put(b, 376, 0);
    std::lock_guard<std::mutex> hold(g_lock);
    switch (op) {
      case 25:
        put(b, 424, 1);
        break;
      case 13: {
        int h = next_handle++;
        partition_of[h] = word(b, 396);
        next_row[h] = 0;
        put(b, 376, h);
        put(b, 400, 0);
        break;
      }
      case 24:
        put(b, 376, 1024);
        break;
      case 46:
        if (!g_transfer) g_transfer = static_cast<char *>(mt_shm_calloc(sim_resident_pool(), 1, 1024, 2));
        put(b, 2052, (int32_t)(uintptr_t)g_transfer);
        break;
      case 15:
        next_row[word(b, 396)] = 0;
        break;
      case 14: {
        size_t &i = next_row[word(b, 396)];
        if (partition_of[word(b, 396)] != 0x100002 || i >= g_databases.size() || !g_transfer) {
          put(b, 376, -1);
          put(b, 408, 110);
        } else {
          memset(g_transfer, ' ', 1024);
          memcpy(g_transfer, &g_databases[i].partition, 4);
          memcpy(g_transfer + 16, g_databases[i].name.data(), g_databases[i].name.size());
          put(b, 432, (int32_t)++i);
          put(b, 408, 0);
        }
        break;
      }
      case 47: {
        int partition = partition_of[word(b, 396)];
        memset(b + 624, 0, 80);
        for (const DatabaseRow &r : g_databases)
          if (r.partition == partition) snprintf(reinterpret_cast<char *>(b) + 624 + 47, 33, "%s", r.locale.c_str());
        break;
      }
      default:  // 27, 8, 45 and the rest: done
        break;
    }
    if (!write_frame(peer, b, kBlock)) return;
  }
}

bool add_reply(const ScenarioDirective &d, std::string *error) {
  if (!scenario_known(d, {"type", "number", "info", "text", "p1", "k1", "p2", "k2"}, error)) return false;
  Reply r;
  int64_t v[7];
  const char *names[] = {"type", "number", "info", "p1", "k1", "p2", "k2"};
  for (int i = 0; i < 7; ++i)
    if (!scenario_setting(d, names[i], 0, &v[i], error)) return false;
  r.type = (int)v[0];
  r.number = (int)v[1];
  r.info = (int)v[2];
  r.p[0] = (int)v[3];
  r.k[0] = (int)v[4];
  r.p[1] = (int)v[5];
  r.k[1] = (int)v[6];
  r.text = scenario_unblank(d.get("text"));
  if (!r.type) {
    *error = "baspace-reply needs type=";
    return false;
  }
  std::lock_guard<std::mutex> hold(g_lock);
  g_replies.push_back(r);
  return true;
}

bool add_database(const ScenarioDirective &d, std::string *error) {
  if (!scenario_known(d, {"name", "space", "number", "locale"}, error)) return false;
  int64_t space = 0, number = 0;
  if (!scenario_setting(d, "space", 1, &space, error)) return false;
  std::lock_guard<std::mutex> hold(g_lock);
  if (!scenario_setting(d, "number", (int64_t)g_databases.size() + 1, &number, error)) return false;
  DatabaseRow r;
  r.name = d.get("name");
  r.locale = d.get("locale");
  r.partition = (int)((space << 20) | number);
  if (r.name.empty()) {
    *error = "database needs name=";
    return false;
  }
  g_databases.push_back(r);
  return true;
}

}  // namespace

bool sim_admin_apply(const ScenarioDirective &d, bool *ok, std::string *error) {
  const std::string &w = d.word;
  if (w == "admin-services") {
    sim_sqli_register("baspace", serve_baspace);
    sim_sqli_register("bamonitor", serve_bamonitor);
    *ok = true;
  } else if (w == "baspace-reply") {
    *ok = add_reply(d, error);
  } else if (w == "baspace-clear") {
    std::lock_guard<std::mutex> hold(g_lock);
    g_replies.clear();
    *ok = true;
  } else if (w == "baspace-log") {
    std::lock_guard<std::mutex> hold(g_lock);
    *error = "ok count=" + std::to_string(g_runs.size());
    for (const std::string &r : g_runs) *error += " | " + r;
    *ok = true;
  } else if (w == "database") {
    *ok = add_database(d, error);
  } else {
    return false;
  }
  return true;
}
