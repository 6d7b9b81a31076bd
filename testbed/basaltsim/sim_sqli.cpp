// sim_sqli: the simulator's SQLI listener (see sim_sqli.h).
#include "testbed/basaltsim/sim_sqli.h"

#include <winsock2.h>
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <memory>
#include <mutex>

#include "asf/asffree.h"
#include "asf/asfpfutl.h"
#include "asf/asfslsqi.h"
#include "asf/sqlhosts.h"

namespace {

// How the simulator answers a request: the last rule that matches wins; none: accepted.
struct AnswerRule {
  std::string server;   // empty: any
  std::string program;  // empty: any
  bool refuse = false;
  // Reaches the client only when the rule refuses; an accepting rule still shows it in the connect
  // log line, but the reply carries 0.
  int error = 0;
};

// One instance is shared by the connection threads and the directive code. Rules, log, services
// and the recorder's bytes are touched under the lock, which is not recursive: code that holds it
// must not call log_line.
struct State {
  std::mutex lock;
  std::vector<AnswerRule> rules;
  std::vector<std::string> log;
  std::map<std::string, SimSqliServe> services;
  std::vector<unsigned char> received;  // what the recorder got on its last connection
  bool wsa = false;
};
// A function-local static, so it is built on first use, and C++ guarantees that happens once even
// when several threads arrive together.
State &st() {
  static State s;
  return s;
}

// Keeps the line in memory for sqli-log and, when CORVALISDIR is set, appends it to a file there
// too. The file is written under the lock, so lines from two connections cannot mix, and it is
// closed after each line, so a reader sees the line at once.
void log_line(const std::string &line) {
  std::lock_guard<std::mutex> hold(st().lock);
  st().log.push_back(line);
  const char *dir = getenv("CORVALISDIR");
  if (!dir || !dir[0]) return;
  std::string path = std::string(dir) + "\\basaltsim-sqli.log";
  if (FILE *f = fopen(path.c_str(), "ab")) {
    fprintf(f, "%s\n", line.c_str());
    fclose(f);
  }
}

// A negative timeout skips the wait and lets the caller's recv block. A timeout or a select error
// gives false; a connection closed by the peer counts as readable, and the recv that follows
// reports the close.
bool wait_readable(SOCKET s, int timeout_ms) {
  if (timeout_ms < 0) return true;
  fd_set r;
  FD_ZERO(&r);
  FD_SET(s, &r);
  // Splits milliseconds into seconds and microseconds: 1500 becomes 1 and 500000.
  timeval tv = {timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  return select(0, &r, nullptr, nullptr, &tv) == 1;
}

const char *or_empty(const char *s) { return s ? s : ""; }

// The recorder: keeps what the client sends until it closes.
void record(SimSqliPeer &peer) {
  // Bytes that arrived together with the request belong to the client's later traffic, so they
  // start the recording.
  std::vector<unsigned char> got = peer.early;
  peer.early.clear();
  char chunk[4096];
  for (;;) {
    int n = recv((SOCKET)peer.socket, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    got.insert(got.end(), chunk, chunk + n);
    std::lock_guard<std::mutex> hold(st().lock);
    // Published after every receive, so sqli-received can show the traffic while the connection is
    // still open. The lock is taken per round and is not held during recv.
    st().received = got;
  }
  std::lock_guard<std::mutex> hold(st().lock);
  // Needed when the client closes without sending more: the loop then never stored anything, and
  // the bytes of an earlier connection would remain.
  st().received = got;
}

// The request as it came off the wire, then parsed.
struct Request {
  std::vector<unsigned char> body;
  // Taken from the request's header; stays 0 for a headerless text request.
  int level = 0;
  bool text = false;
  bool has_header = true;
};

// Reads one request: the header (or the two letters and eight characters of a text request's
// header, or a headerless text request ending with its zero byte), then the body. Bytes past
// the request go to *early.
bool read_request(SOCKET s, Request *rq, std::vector<unsigned char> *early, std::string *why) {
  std::vector<unsigned char> in;
  char chunk[4096];
  // Appends whatever one recv delivers, which may be less or more than a caller needs, so callers
  // loop on in.size(). Each wait is limited to 10 seconds; a timeout, an error and a close all
  // give false.
  auto more = [&]() {
    if (!wait_readable(s, 10000)) return false;
    int n = recv(s, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    in.insert(in.end(), chunk, chunk + n);
    return true;
  };
  // Four bytes are enough to tell the three request forms apart.
  while (in.size() < 4)
    if (!more()) return *why = "closed before a request", false;
  size_t start = 0, length = 0;
  // Must be tested before the two-letter check below, since this prefix also starts with those two
  // letters.
  if (!memcmp(in.data(), "kelv", 4)) {
    rq->text = true;
    rq->has_header = false;
    size_t z;
    // The body runs from the first byte through the zero byte, so the scan restarts over all bytes
    // received so far until a zero turns up.
    for (;;) {
      for (z = 0; z < in.size() && in[z] != 0; z++) {
      }
      if (z < in.size()) break;
      if (!more()) return *why = "text request without its end", false;
    }
    length = z + 1;
  } else if (in[0] == 'k' && in[1] == 'e') {
    rq->text = true;
    while (in.size() < SQLI_TEXT_HEADER_CHARS)
      if (!more()) return *why = "short text header", false;
    unsigned char raw[8];
    sqli_text_decode(reinterpret_cast<const char *>(in.data()) + 2, raw, 8);
    // High byte first: 0x01 0x2C gives 300. The length counts the decoded header, not its
    // characters on the wire, so SQLI_HEADER_SIZE is subtracted below while the body starts after
    // SQLI_TEXT_HEADER_CHARS.
    length = (size_t)(raw[0] << 8 | raw[1]);
    if (raw[2] != SQLI_TYPE_REQUEST || length < 7 || length > SQLI_PACKET_MAX)
      return *why = "bad text header", false;
    rq->level = raw[3];
    start = SQLI_TEXT_HEADER_CHARS;
    length -= SQLI_HEADER_SIZE;
  } else {
    while (in.size() < SQLI_HEADER_SIZE)
      if (!more()) return *why = "short header", false;
    length = (size_t)(in[0] << 8 | in[1]);
    // A length below 7 is rejected before the subtraction, which works on an unsigned value, and
    // the upper bound limits how much the loop below will collect.
    if (in[2] != SQLI_TYPE_REQUEST || length < 7 || length > SQLI_PACKET_MAX)
      return *why = "bad header", false;
    rq->level = in[3];
    start = SQLI_HEADER_SIZE;
    length -= SQLI_HEADER_SIZE;
  }
  while (in.size() < start + length)
    if (!more()) return *why = "request cut short", false;
  rq->body.assign(in.begin() + (long)start, in.begin() + (long)(start + length));
  // The client may send on without waiting for the reply; these bytes are handed over so that
  // sim_sqli_read or the recorder sees them first.
  early->assign(in.begin() + (long)(start + length), in.end());
  return true;
}

// send may take only part of the data, so this repeats with the rest. On false, some bytes may
// already have gone out.
bool send_all(SOCKET s, const unsigned char *p, int n) {
  while (n > 0) {
    int k = send(s, reinterpret_cast<const char *>(p), n, 0);
    if (k <= 0) return false;
    p += k;
    n -= k;
  }
  return true;
}

std::string hex(const std::vector<unsigned char> &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Builds and sends the reply: binary with the header for a request of level 60 and above,
// else the old text reply without a header.
bool send_reply(SOCKET s, int request_kind, bool refuse, int error, int level) {
  sqli_reply_status status = {};
  status.status = SQLI_REPLY_STATUS;
  status.error = error;
  status.level = level;
  asf_svcdesc service = {ASF_SVC_REPLY, &status};
  // The status record goes into every refusal and every old text reply; an accepted binary reply
  // is built without it, as its type byte already tells the verdict.
  asf_svcdesc *sp = refuse || level < SQLI_LEVEL_HEADER ? &service : nullptr;
  sqli_login *login = nullptr;
  asf_envlist *env = nullptr;
  asf_ident ident = {};
  std::vector<unsigned char> room(SQLI_BODY_ROOM + SQLI_HEADER_SIZE + 4);
  // The body is built behind a gap the size of the header, so the header can be filled in once the
  // length is known and both go out as one block.
  unsigned char *data = room.data() + SQLI_HEADER_SIZE;
  sqli_body body = {data, 0, SQLI_BODY_ROOM};
  asf_cb cb = {};
  int32_t lv = level;
  if (level >= SQLI_LEVEL_HEADER) {
    if (sqli_binary_message_io(&cb, SQLI_BUILD, &body, &lv, &login, &sp, &env, &ident, nullptr) != 0)
      return false;
    unsigned char *h = data - SQLI_HEADER_SIZE;
    int total = body.length + SQLI_HEADER_SIZE;
    // High byte first and counting the header itself, as read_request expects: a total of 300 is
    // sent as 0x01 0x2C.
    h[0] = (unsigned char)(total >> 8);
    h[1] = (unsigned char)total;
    h[2] = refuse ? SQLI_TYPE_REFUSED : SQLI_TYPE_ACCEPTED;
    h[3] = (unsigned char)level;
    // The word: the length of the simulator's send buffer.
    h[4] = 4096 >> 8;
    h[5] = 0;
    return send_all(s, h, total);
  }
  if (sqli_text_reply_io(&cb, request_kind, SQLI_BUILD, &body, &lv, &login, &sp, &env, &ident,
                         nullptr) != 0)
    return false;
  std::vector<unsigned char> out;
  // An accepted text reply is preceded by one two-byte word for request kinds 6 and 7 and by two
  // for any other kind, including -1 when no options record came; a refusal has no such prefix.
  if (!refuse) {
    if (request_kind == 6 || request_kind == 7) out = {0x00, 0x0F};
    else out = {0x00, 0x0F, 0x00, 0x0F};
  }
  out.insert(out.end(), body.data, body.data + body.length);
  return send_all(s, out.data(), (int)out.size());
}

struct Listener {
  std::string server;
  SOCKET socket;
};

// Carries one connection from request to close on its own thread: read, parse, choose the verdict,
// log, reply, then run the service. It owns the job that accept_loop allocated.
DWORD WINAPI serve_connection(void *arg) {
  std::unique_ptr<std::pair<SOCKET, std::string>> job(static_cast<std::pair<SOCKET, std::string> *>(arg));
  SOCKET s = job->first;
  const std::string &server = job->second;
  Request rq;
  SimSqliPeer peer;
  peer.socket = (uintptr_t)s;
  peer.server = server;
  std::string why;
  if (!read_request(s, &rq, &peer.early, &why)) {
    log_line("bad-request server=" + server + " reason=" + scenario_unblank(why, ' '));
    closesocket(s);
    return 0;
  }
  asf_cb cb = {};
  sqli_body body = {rq.body.data(), (int32_t)rq.body.size(), (int32_t)rq.body.size()};
  int32_t level = 0;
  sqli_login *login = nullptr;
  asf_svcdesc *service = nullptr;
  asf_envlist *env = nullptr;
  asf_ident ident = {};
  int32_t formats[SQLI_FORMATS] = {};
  int kind = sqli_request_kind_of(&cb, &body);
  // Stays -1 when the kind is neither 2 (binary) nor 1 (text), so an unrecognised body is logged
  // and closed like one that fails to parse.
  int r = -1;
  if (kind == 2)
    r = sqli_binary_message_io(&cb, SQLI_PARSE, &body, &level, &login, &service, &env, &ident, formats);
  else if (kind == 1)
    r = sqli_text_request_io(&cb, SQLI_PARSE, &body, &level, &login, &service, &env, &ident, formats);
  if (r != 0) {
    log_line("bad-request server=" + server + " error=" + std::to_string(cb.asfcode));
    closesocket(s);
  } else {
    peer.user = login ? or_empty(login->user) : "";
    peer.program = login ? login->program : "";
    peer.host = or_empty(ident.host);
    // -1 and an empty server name mean the request held no options record; both are logged that
    // way.
    int request_kind = -1;
    std::string named;
    if (service && service->kind == ASF_SVC_OPTIONS && service->record) {
      const sqli_svcopt *o = static_cast<const sqli_svcopt *>(service->record);
      request_kind = o->kind;
      named = or_empty(o->server);
    }
    AnswerRule verdict;
    SimSqliServe serve = record;
    {
      // The verdict and the service are copied out in this short block, so the lock is free again
      // before log_line takes it and before a service that may run for long.
      std::lock_guard<std::mutex> hold(st().lock);
      for (const AnswerRule &rule : st().rules)
        if ((rule.server.empty() || rule.server == server) &&
            (rule.program.empty() || rule.program == peer.program))
          verdict = rule;
      auto it = st().services.find(peer.program);
      if (it != st().services.end()) serve = it->second;
    }
    // The simulator speaks level 60 or the old level 0, nothing between. The lower of this and the
    // client's level is used, so a request at level 65 is answered at 60 and a headerless one at
    // 0.
    int own_level = rq.has_header && rq.level >= SQLI_LEVEL_HEADER ? 60 : 0;
    peer.level = rq.level < own_level ? rq.level : own_level;
    std::string envtext;
    for (int i = 0; env && i < env->count; i++)
      envtext += (i ? "," : "") + std::string(or_empty(env->names[i])) + "=" + or_empty(env->values[i]);
    char line[1024];
    // A long environment can exceed the buffer; snprintf then cuts the line, losing the verdict at
    // its end, but still terminates it.
    snprintf(line, sizeof line,
             "connect server=%s user=%s program=%s form=%s level=%d kind=%d service-server=%s "
             "host=%s uid=%d gid=%d env=%s verdict=%s error=%d",
             server.c_str(), peer.user.c_str(), peer.program.c_str(), kind == 2 ? "binary" : "text",
             (int)level, request_kind, named.c_str(), peer.host.c_str(), (int)ident.uid, (int)ident.gid,
             envtext.c_str(), verdict.refuse ? "refuse" : "accept", verdict.error);
    log_line(line);
    bool sent = send_reply(s, request_kind, verdict.refuse, verdict.refuse ? verdict.error : 0,
                           peer.level);
    // The service starts only after the whole reply has gone out. The socket is closed below once
    // it returns, so a service must neither close it nor keep it.
    if (sent && !verdict.refuse) {
      serve(peer);
    } else if (sent) {
      // The client closes after reading a refusal; give it a moment to.
      char c;
      if (wait_readable(s, 3000)) recv(s, &c, 1, 0);
    }
    closesocket(s);
  }
  asf_free_login(nullptr, login);
  asf_free_svcdesc(nullptr, service);
  asf_free_envlist(nullptr, env);
  asf_free_ident_texts(nullptr, &ident);
  return 0;
}

// Runs for the life of the process and uses its Listener throughout, so the Listener is not freed.
DWORD WINAPI accept_loop(void *arg) {
  Listener *l = static_cast<Listener *>(arg);
  for (;;) {
    SOCKET c = accept(l->socket, nullptr, nullptr);
    if (c == INVALID_SOCKET) {
      // Keeps a repeatedly failing accept from taking a whole processor.
      Sleep(10);
      continue;
    }
    BOOL on = TRUE;
    // Sends small replies at once instead of holding them back to be merged with later data.
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
    auto *job = new std::pair<SOCKET, std::string>(c, l->server);
    // Once the thread exists the job and socket are its own; only when creation fails are they
    // released here. Closing the handle does not stop the thread.
    HANDLE t = CreateThread(nullptr, 0, serve_connection, job, 0, nullptr);
    if (t) CloseHandle(t);
    else {
      delete job;
      closesocket(c);
    }
  }
  return 0;
}

bool listen_on(const std::string &server, std::string *error) {
  sqlhosts_entry entry;
  int r = sqlhosts_lookup(server.c_str(), &entry);
  if (r != 0) return *error = "no sqlhosts entry for " + server + " (" + std::to_string(r) + ")", false;
  // atoi gives 0 for a service name, which leads to the lookup by name; a text such as 1526 is
  // used as the port directly.
  int port = atoi(entry.service);
  if (port <= 0 || port > 65535) {
    servent *se = getservbyname(entry.service, "tcp");
    if (!se) return *error = std::string("unknown service ") + entry.service, false;
    port = ntohs(se->s_port);
  }
  if (!st().wsa) {
    WSADATA w;
    if (WSAStartup(MAKEWORD(2, 2), &w) != 0) return *error = "no sockets", false;
    st().wsa = true;
  }
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return *error = "no socket", false;
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons((u_short)port);
  // Bound to the loopback address, so only clients on this machine can connect.
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(s, 16) != 0) {
    closesocket(s);
    return *error = "cannot listen on port " + std::to_string(port), false;
  }
  Listener *l = new Listener{server, s};
  HANDLE t = CreateThread(nullptr, 0, accept_loop, l, 0, nullptr);
  if (!t) return *error = "no thread", false;
  CloseHandle(t);
  return true;
}

}  // namespace

void sim_sqli_register(const char *program, SimSqliServe serve) {
  std::lock_guard<std::mutex> hold(st().lock);
  // Registering a program again replaces its service; connections already past their lookup keep
  // the old one.
  st().services[program] = serve;
}

// Takes leftover bytes first, then the socket: with n 10 and 4 bytes left over, it copies 4 and
// receives 6. The timeout applies to each wait, not to the whole read, and after a false the bytes
// already taken are not put back.
bool sim_sqli_read(SimSqliPeer &peer, void *data, int n, int timeout_ms) {
  unsigned char *out = static_cast<unsigned char *>(data);
  int k = n < (int)peer.early.size() ? n : (int)peer.early.size();
  if (k > 0) {
    memcpy(out, peer.early.data(), (size_t)k);
    peer.early.erase(peer.early.begin(), peer.early.begin() + k);
  }
  while (k < n) {
    if (!wait_readable((SOCKET)peer.socket, timeout_ms)) return false;
    // Asks for no more than is still missing, so bytes of the next message stay in the socket.
    int got = recv((SOCKET)peer.socket, reinterpret_cast<char *>(out + k), n - k, 0);
    if (got <= 0) return false;
    k += got;
  }
  return true;
}

bool sim_sqli_write(SimSqliPeer &peer, const void *data, int n) {
  return send_all((SOCKET)peer.socket, static_cast<const unsigned char *>(data), n);
}

// The return value tells only whether the word belongs here; a directive that fails still returns
// true, with *ok false.
bool sim_sqli_apply(const ScenarioDirective &d, bool *ok, std::string *error) {
  if (d.word == "sqli-listen") {
    *ok = scenario_known(d, {"server"}, error) && listen_on(d.get("server"), error);
    if (*ok && d.get("server").empty()) *ok = false, *error = "sqli-listen needs server=";
    return true;
  }
  if (d.word == "sqli-answer") {
    if (!scenario_known(d, {"server", "program", "verdict", "error"}, error)) return *ok = false, true;
    AnswerRule rule;
    rule.server = d.get("server");
    rule.program = d.get("program");
    // A missing verdict means accept, so a later rule can make an exception: refuse with no
    // program, then accept for one program, lets just that program in.
    std::string v = d.get("verdict", "accept");
    if (v != "accept" && v != "refuse") return *ok = false, *error = "bad verdict: " + v, true;
    rule.refuse = v == "refuse";
    int64_t e = 0;
    if (!scenario_setting(d, "error", 0, &e, error)) return *ok = false, true;
    rule.error = (int)e;
    std::lock_guard<std::mutex> hold(st().lock);
    st().rules.push_back(rule);
    *ok = true;
    return true;
  }
  if (d.word == "sqli-log") {
    std::lock_guard<std::mutex> hold(st().lock);
    // On success too the answer text travels back through *error, here and for sqli-received.
    std::string line = "ok count=" + std::to_string(st().log.size());
    for (const std::string &l : st().log) line += " | " + l;
    *error = line;
    *ok = true;
    return true;
  }
  if (d.word == "sqli-received") {
    std::lock_guard<std::mutex> hold(st().lock);
    *error = "ok bytes=" + hex(st().received);
    *ok = true;
    return true;
  }
  return false;
}
