// bench_sqli_connect: an SQLI connection through asf_request (connect with its request, the
// simulator's acceptance, close) against the server simulator, as a ratio to the floor: a bare
// loopback TCP connect to the same simulator exchanging the same request and reply bytes
// (the simulator parses and answers both alike). No arguments; it starts the simulator it
// needs and writes (then removes) the sqlhosts entry of its listener.
//
// Prints, per repetition, the median of a batch of connects on each side, then one ratio line.
#include <winsock2.h>
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "asf/asfpfutl.h"
#include "asf/asfreq.h"
#include "asf/asfslsqi.h"
#include "asf/cvlsreg.h"
#include "asf/cvlsreg_core.h"
#include "bench/bench_clock.h"
#include "oslib/nls_host.h"
#include "oslib/nt_ident.h"
#include "tests/common/basaltsim_client.h"
#include "tests/common/loopback.h"
#include "testbed/secfixture/secfixture.h"

namespace {

const char kServer[] = "kbxbench_sqli";
const int kBatch = 200;
const int kRepetitions = 5;

int ready_state(void) { return NLS_HOST_READY; }
int one_byte(const unsigned char *, int) { return 1; }
int ascii_shift(char *, int) { return 0; }

asf_cb new_cb(void *ascid = nullptr) {
  asf_cb cb = {};
  cb.flags = 1;
  cb.timeout = 5000;
  cb.ascid = ascid;
  return cb;
}

// keelbox's connect to "baspace": one protocol row of kind 6, the calling user.
bool sqli_round() {
  sqli_login login = {};
  asf_connsvc svc = {"baspace", &login, nullptr};
  int32_t row = 6;
  asf_protorec protocols = {1, &row};
  asf_status_area status = {};
  asf_req req;
  asf_req_init(ASF_CONNECT, &req);
  req.connect.addr_kind = 7;
  req.connect.tries = 1;
  req.connect.status = &status;
  req.connect.service = &svc;
  req.connect.protocols = &protocols;
  asf_cb cb = new_cb();
  if (asf_request(&cb, &req) != 0) {
    fprintf(stderr, "connect: %d %d %s\n", cb.asfcode, cb.oserr, cb.errstr);
    return false;
  }
  asf_req d;
  asf_req_init(ASF_DISCONNECT, &d);
  cb = new_cb(req.connect.assoc);
  return asf_request(&cb, &d) == 0;
}

// The request keelbox's connect sends, built with the same codec: header and binary body.
std::string request_bytes() {
  char user[257] = "user";
  DWORD n = sizeof user;
  GetUserNameA(user, &n);
  sqli_login login = {};
  strcpy(login.program, "baspace");
  login.kind = 1;
  login.user = user;
  memcpy(login.options.product, "ba", 2);
  memcpy(login.options.nettype, "soctcp", 6);
  login.options.level = 60;
  login.options.flag = 1;
  sqli_svcopt o = {};
  o.kind = 6;
  o.server = const_cast<char *>(kServer);
  asf_svcdesc service = {ASF_SVC_OPTIONS, &o};
  asf_svcdesc *sp = &service;
  sqli_login *lp = &login;
  asf_envlist *env = nullptr;
  asf_ident ident = {};
  char host[64] = "localhost";
  ident.host = ident.computer = host;
  ident.cwd = const_cast<char *>("C:\\");
  std::vector<unsigned char> data(SQLI_BODY_ROOM);
  sqli_body body = {data.data(), 0, SQLI_BODY_ROOM};
  int32_t level = 60;
  asf_cb cb = {};
  if (sqli_binary_message_io(&cb, SQLI_BUILD, &body, &level, &lp, &sp, &env, &ident, nullptr) != 0)
    return "";
  int total = body.length + SQLI_HEADER_SIZE;
  std::string out{(char)(total >> 8), (char)total, (char)SQLI_TYPE_REQUEST, (char)60, 0, 0};
  out.append(reinterpret_cast<const char *>(body.data), (size_t)body.length);
  return out;
}

// The floor: connect, send the request, read the whole reply (its header says how long),
// close. With driver_calls the socket gets the calls the transport driver makes around a
// connect (bind, a non-blocking connect with its wait, the socket options with a 60 s
// linger), which shows how much of the difference is the transport's own.
bool bare_round(int port, const std::string &request, bool driver_calls = false) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (driver_calls) {
    sockaddr_in any = {};
    any.sin_family = AF_INET;
    bind(s, reinterpret_cast<sockaddr *>(&any), sizeof any);
    int nl = sizeof any;
    getsockname(s, reinterpret_cast<sockaddr *>(&any), &nl);
    u_long one = 1;
    ioctlsocket(s, FIONBIO, &one);
  }
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons((u_short)port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  BOOL on = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
  bool ok;
  if (driver_calls) {
    connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    fd_set wr, ex;
    FD_ZERO(&wr);
    FD_ZERO(&ex);
    FD_SET(s, &wr);
    FD_SET(s, &ex);
    timeval tv = {20, 0};
    select(0, nullptr, &wr, &ex, &tv);
    int err = 0, el = sizeof err;
    getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&err), &el);
    sockaddr_in peer;
    int pl = sizeof peer;
    getpeername(s, reinterpret_cast<sockaddr *>(&peer), &pl);
    u_long zero = 0;
    ioctlsocket(s, FIONBIO, &zero);
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char *>(&on), sizeof on);
    linger lg = {1, 60};
    setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&lg), sizeof lg);
    setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char *>(&on), sizeof on);
    ok = send(s, request.data(), (int)request.size(), 0) == (int)request.size();
  } else {
    ok = connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
         send(s, request.data(), (int)request.size(), 0) == (int)request.size();
  }
  char buf[4096];
  int got = 0, want = SQLI_HEADER_SIZE;
  while (ok && got < want) {
    int k = recv(s, buf + got, (int)sizeof buf - got, 0);
    if (k <= 0) ok = false;
    else got += k;
    if (got >= 2) want = ((unsigned char)buf[0] << 8 | (unsigned char)buf[1]);
  }
  closesocket(s);
  return ok;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  WSADATA w;
  WSAStartup(MAKEWORD(2, 2), &w);
  NlsHostHooks h = {};
  h.state = ready_state;
  h.char_length = one_byte;
  h.shift_case = ascii_shift;
  nls_host_install(&h);
  // The identity start-up as keelbox's process attach runs it, over a product key of its own.
  char product[64];
  secfixture_private_product("CvBq", product, sizeof product);
  nt_ident_set_product_key(product);
  SecFixture fixture;
  fixture.product = product;
  if (secfixture_write(fixture) != 0 || nt_security_init(0) != 0) {
    fprintf(stderr, "bench_sqli_connect: no identity start-up\n");
    return 1;
  }
  char tmp[MAX_PATH];
  GetTempPathA(sizeof tmp, tmp);
  std::string dir = std::string(tmp) + "bench-sqli-" + std::to_string(GetCurrentProcessId());
  CreateDirectoryA(dir.c_str(), nullptr);
  CreateDirectoryA((dir + "\\etc").c_str(), nullptr);
  _putenv(("CORVALISDIR=" + dir).c_str());
  _putenv((std::string("CORVALISSERVER=") + kServer).c_str());
  int port = loopback_free_port();
  sqlhosts_regentry r = {};
  strcpy(r.name, kServer);
  strcpy(r.host, "127.0.0.1");
  snprintf(r.service, sizeof r.service, "%d", port);
  strcpy(r.protocol, "basoctcp");
  strcpy(r.options, "r=0");
  int rc = 1;
  if (CvlsRegSqlHosts(nullptr, CVLS_WRITE, CVLS_LIST_SQLHOSTS, 1, &r) != 0) {
    fprintf(stderr, "bench_sqli_connect: cannot write the sqlhosts entry\n");
    return 1;
  }
  {
    BasaltSim sim;
    std::string scenario = std::string("server name=kbxbench_sim\nmemory base=0x38000000 key=0x42535101 resident=1M virtual=512K\n") +
                           "sqli-listen server=" + kServer + "\n";
    asf_protorow rows[1] = {{"", -1, "", -1}};
    asf_req init;
    asf_req_init(ASF_INIT, &init);
    init.init.flags = 0x11;
    init.init.option_word = 10;
    init.init.words_a[1] = 1;
    init.init.protocol_count = 1;
    init.init.protocols = rows;
    asf_cb cb = new_cb();
    std::string request = request_bytes();
    if (!sim.Start(scenario)) {
      fprintf(stderr, "bench_sqli_connect: simulator: %s\n", sim.error().c_str());
    } else if (asf_request(&cb, &init) != 0) {
      fprintf(stderr, "bench_sqli_connect: ASF_INIT %d\n", cb.asfcode);
    } else if (request.empty()) {
      fprintf(stderr, "bench_sqli_connect: cannot build the request\n");
    } else {
      rc = 0;
      for (int i = 0; i < 20 && rc == 0; ++i)  // warm-up
        if (!sqli_round() || !bare_round(port, request)) rc = 1;
      std::vector<double> ratios, driver_ratios;
      for (int rep = 0; rep < kRepetitions && rc == 0; ++rep) {
        std::vector<double> sq, bare, driver;
        for (int i = 0; i < kBatch && rc == 0; ++i) {
          double t0 = bench_now_ms();
          if (!sqli_round()) rc = 1;
          double t1 = bench_now_ms();
          if (!bare_round(port, request)) rc = 1;
          double t2 = bench_now_ms();
          if (!bare_round(port, request, true)) rc = 1;
          double t3 = bench_now_ms();
          sq.push_back(t1 - t0);
          bare.push_back(t2 - t1);
          driver.push_back(t3 - t2);
        }
        if (rc) break;
        double m = median(sq), f = median(bare), fd = median(driver);
        ratios.push_back(m / f);
        driver_ratios.push_back(m / fd);
        printf("repetition %d: sqli connect %.3f ms, bare loopback exchange %.3f ms, with the driver's "
               "socket calls %.3f ms (medians of %d), ratio %.2f (%.2f)\n",
               rep + 1, m, f, fd, kBatch, m / f, m / fd);
      }
      if (rc == 0)
        printf("ratio sqli connect / bare loopback exchange: %.2f; to the exchange with the driver's "
               "socket calls: %.2f (medians of %d repetitions; request %u bytes)\n",
               median(ratios), median(driver_ratios), kRepetitions, (unsigned)request.size());
      asf_req term;
      asf_req_init(ASF_TERMINATE, &term);
      cb = new_cb();
      asf_request(&cb, &term);
    }
    sim.Stop();
  }
  CvlsRegSqlHosts(nullptr, CVLS_DELETE, CVLS_LIST_SQLHOSTS, 1, &r);
  DeleteFileA((dir + "\\basaltsim-sqli.log").c_str());
  RemoveDirectoryA((dir + "\\etc").c_str());
  RemoveDirectoryA(dir.c_str());
  nt_security_cleanup();
  secfixture_remove(product);
  nt_ident_set_product_key(nullptr);
  nls_host_install(nullptr);
  return rc;
}
