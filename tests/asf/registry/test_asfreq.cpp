// The request interface, the association layer and the connection manager: the entry checks,
// the state table over every cell, requests on associations in each state, the retry budget
// and the verdict with an injected clock, the walk over a group's candidates against a
// scripted protocol family, and connections over loopback sockets through the network layer
// (client and server side). Every case gives back every allocator block.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "asf/asfal.h"
#include "asf/asfcm.h"
#include "asf/asffree.h"
#include "asf/asfnet.h"
#include "asf/asfns.h"
#include "asf/asfobj.h"
#include "asf/asfos.h"
#include "asf/asfpf.h"
#include "asf/asfreq.h"
#include "common/test_host.h"
#include "common/asf_live.h"
#include "common/asfchild_run.h"
#include "common/loopback.h"
#include "common/private_identity.h"
#include "oslib/nls_host.h"
#include "oslib/nt_ident.h"
#include "reg_fixture.h"
#include "testbed/asfchild/netfamily.h"
#include "testbed/secfixture/secfixture.h"

namespace {


char g_product[64];

// ---- the scripted protocol family -----------------------------------------------------------
// What a connect to a server does: fail with a code (and oserr), or connect for real through
// the network layer ("net"), or connect without a transport ("ok").
struct Script {
  int code;
  int oserr;
};
std::map<std::string, Script> g_script;
std::vector<std::string> g_log;  // "connect NAME", "close"

int pf_init(asf_cb *) { return 0; }
int pf_term(asf_cb *) { return 0; }

int pf_connect(asf_cb *cb, const asf_candidate *c, asf_connect_args *, asf_ident *,
               const asf_ident *) {
  std::string server = c->server ? c->server : "";
  g_log.push_back("connect " + server);
  Script s = g_script.count(server) ? g_script[server] : Script{1, 0};
  if (asf_layers_setup(cb, 1, "sqli", "sqlisl") != 0) return -1;
  if (s.code == 1) {  // a real connection to the candidate's address
    asf_netaddr addr = {SOC_ADDR_TEXT, c->address};
    asf_netreq req = {&addr, nullptr};
    return asf_net_connect(cb, &req);
  }
  if (s.code == 0) return 0;
  cb->asfcode = s.code;
  cb->oserr = s.oserr;
  return -1;
}

asf_disconnect_args g_last_disconnect;  // the words the latest close or disconnect handed down

int pf_disconnect(asf_cb *cb, int mode, asf_disconnect_args *args) {
  g_log.push_back("close");
  g_last_disconnect = args ? *args : asf_disconnect_args{-1, -1, -1};
  asf_assoc *a = static_cast<asf_assoc *>(cb->ascid);
  if (asf_net_record(cb)) asf_net_close(cb, mode);
  asf_layers_free(a);
  return 0;
}

int pf_listen(asf_cb *cb, const asf_candidate *c, asf_listen_args *) {
  if (asf_layers_setup(cb, 1, "sqli", "sqlisl") != 0) return -1;
  asf_netaddr addr = {SOC_ADDR_TEXT, c->address};
  asf_netreq req = {&addr, nullptr};
  return asf_net_listen(cb, &req, 0);
}

int pf_accept(asf_cb *cb, asf_assoc *conn, asf_accept_args *args, asf_ident *peer) {
  asf_cb w = *cb;
  w.ascid = conn;
  if (asf_layers_setup(&w, 1, "sqli", "sqlisl") != 0) return -1;
  asf_addrrec *address = nullptr;
  if (asf_net_accept(cb, conn, &address) != 0) return -1;
  const char *text = address && address->value ? address->value->text : "";
  const char *bar = strchr(text, '|');
  std::string host(text, bar ? bar - text : strlen(text));
  peer->host = asf_strdup(nullptr, host.c_str());
  soc_addrrec_free(address);
  // The request the scripted client "sent": a user login of kind 1 with the claims below.
  sqli_login *login = static_cast<sqli_login *>(asf_alloc(nullptr, sizeof(sqli_login)));
  login->kind = 1;
  login->user = asf_strdup(nullptr, "someone");
  args->login_out = login;
  args->level = 60;
  peer->uid = 0;  // a claim of being uid 0 from "this machine"
  peer->gid = 0;
  return 0;
}

int pf_respond(asf_cb *, asf_respond_args *, const asf_ident *) { return 0; }
int pf_interrupt(asf_cb *) { return 0; }
int pf_control(asf_cb *, asf_control_args *) { return 0; }

// A hand-off carries the network record, as the family without a session protocol does it.
const asf_pfops kScripted = {pf_init,       pf_term,      pf_listen,  pf_connect,
                             pf_accept,     pf_respond,   pf_disconnect, pf_interrupt,
                             pf_control,    netfamily_export, netfamily_import};

// ---- the injected clock ---------------------------------------------------------------------
long g_now = 1000;
std::vector<int> g_sleeps;
long clock_now() { return g_now; }
void clock_sleep(int s) {
  g_sleeps.push_back(s);
  g_now += s;
}
const asf_cm_clock kClock = {clock_now, clock_sleep};

// ---- request helpers ------------------------------------------------------------------------
asf_cb new_cb(void *ascid = nullptr) {
  asf_cb cb = {};
  cb.flags = 1;
  cb.timeout = -1;
  cb.ascid = ascid;
  return cb;
}

asf_protorow g_all_rows[1] = {{"", -1, "", -1}};

int init(asf_cb *cb, int flags = 0x11) {
  asf_req r;
  asf_req_init(ASF_INIT, &r);
  r.init.flags = flags;
  r.init.option_word = 10;
  r.init.words_a[1] = 1;
  r.init.protocol_count = 1;
  r.init.protocols = g_all_rows;
  return asf_request(cb, &r);
}

int terminate(asf_cb *cb) {
  asf_req r;
  asf_req_init(ASF_TERMINATE, &r);
  return asf_request(cb, &r);
}

struct Connect {
  asf_req req;
  sqli_login login = {};
  asf_connsvc svc = {};
  int32_t row = 6;
  asf_protorec protocols = {1, &row};
  asf_status_area status = {};
  Connect() {
    asf_req_init(ASF_CONNECT, &req);
    strcpy(login.program, "kelvane");
    svc = {"baspace", &login, nullptr};
    req.connect.addr_kind = ASF_ADDR_DEFAULT_SERVER;
    req.connect.tries = 1;
    req.connect.status = &status;
    req.connect.service = &svc;
    req.connect.protocols = &protocols;
  }
};

int simple(asf_cb *cb, int code, int w1 = 0) {
  static char byte[4];
  static rscbufctl one = {byte, 1, 0, nullptr, byte, 1, 0};
  asf_req r;
  asf_req_init(code, &r);
  r.w[0] = w1;
  if (code == ASF_SEND) r.xfer.buffer = &one;
  return asf_request(cb, &r);
}


class Requests : public AsfLiveCheck {
 protected:
  static void SetUpTestSuite() {
    private_identity_start("CvRq", g_product, sizeof g_product);
  }
  static void TearDownTestSuite() {
    private_identity_stop(g_product);
  }
  void SetUp() override {
    AsfLiveCheck::SetUp();
    install_single_byte_host();
    asf_pf_set(&kScripted);
    asf_cm_set_clock(&kClock);
    g_script.clear();
    g_log.clear();
    g_sleeps.clear();
    g_now = 1000;
    for (const char *v : {"CORVALISSQLHOSTS", "CORVALISSERVER", "CORVALISASFDBG"}) set_env(v, nullptr);
  }
  void TearDown() override {
    if (asf_global_get()) {
      asf_cb cb = new_cb();
      terminate(&cb);
    }
    asf_pf_set(nullptr);
    asf_cm_set_clock(nullptr);
    asf_cm_set_auth(nullptr);
    set_env("CORVALISSERVER", nullptr);
    nls_host_install(nullptr);
    AsfLiveCheck::TearDown();
  }
  // Servers "kbxrq_NAME" at 127.0.0.1:port in a group "kbxrq_g" that CORVALISSERVER names.
  void group(const std::vector<std::pair<std::string, int>> &members) {
    // Members a run that was cut short left behind go first.
    regtest::remove_tree(HKEY_LOCAL_MACHINE, std::string(regtest::kList) + "\\kbxrq_g");
    ASSERT_EQ(0, servers_.add(regtest::server("kbxrq_g", "-", "-", "group")));
    for (auto &m : members) {
      std::string port = std::to_string(m.second);
      ASSERT_EQ(0, servers_.add(regtest::server(m.first.c_str(), "127.0.0.1", port.c_str(),
                                                "blsoctcp", "r=0")));
      servers_.member("kbxrq_g", m.first);
    }
    set_env("CORVALISSERVER", "kbxrq_g");
  }
  // A listener with identity check kind on a free port for the sqlhosts entry "kbxrq_srv".
  void listen_on(int check_kind, asf_req *listen, asf_status_area *status, int *port) {
    *port = loopback_free_port();
    ASSERT_EQ(0, servers_.add(regtest::server("kbxrq_srv", "127.0.0.1",
                                              std::to_string(*port).c_str(), "blsoctcp")));
    asf_cb cb = new_cb();
    ASSERT_EQ(0, init(&cb));
    asf_req_init(ASF_LISTEN, listen);
    listen->listen.status = status;
    listen->listen.check_kind = check_kind;
    listen->listen.addr_kind = ASF_ADDR_NAME;
    set_env("CORVALISSERVER", "kbxrq_srv");
    listen->listen.server = "kbxrq_srv";
    listen->listen.level = 60;
    cb = new_cb();
    ASSERT_EQ(0, asf_request(&cb, listen)) << cb.asfcode << " " << cb.errstr;
  }
  regtest::Servers servers_;
};


// An echo peer on a loopback port: answers each read with the same bytes until EOF.
struct EchoPeer {
  SOCKET listener;
  int port = 0;
  std::thread thread;
  std::string received;
  EchoPeer() {
    listener = loopback_listener(&port);
    thread = std::thread([this] {
      SOCKET c = accept(listener, nullptr, nullptr);
      char buf[512];
      int k;
      while ((k = recv(c, buf, sizeof buf, 0)) > 0) {
        received.append(buf, k);
        send(c, buf, k, 0);
      }
      closesocket(c);
    });
  }
  ~EchoPeer() {
    closesocket(listener);
    if (thread.joinable()) thread.join();
  }
};

TEST_F(Requests, EntryChecksAndTheMissingState) {
  EXPECT_EQ(-1, asf_request(nullptr, nullptr));
  asf_cb cb = new_cb();
  EXPECT_EQ(-1, asf_request(&cb, nullptr));
  EXPECT_EQ(-25563, cb.asfcode);
  for (int code : {18, -1, 100}) {
    asf_req r = {};
    r.code = code;
    cb = new_cb();
    EXPECT_EQ(-1, asf_request(&cb, &r)) << code;
    EXPECT_EQ(-25551, cb.asfcode) << code;
  }
  EXPECT_EQ(-1, asf_req_init(18, nullptr));
  EXPECT_EQ(92, asf_req_arg_bytes(ASF_INIT));
  EXPECT_EQ(76, asf_req_arg_bytes(ASF_CONNECT));

  // Before the start-up and after the shut-down a request answers instead of reaching a
  // missing state.
  Connect c;
  cb = new_cb();
  EXPECT_EQ(-1, asf_request(&cb, &c.req));
  EXPECT_EQ(-25557, cb.asfcode);
  cb = new_cb();
  ASSERT_EQ(0, init(&cb)) << cb.asfcode;
  cb = new_cb();
  ASSERT_EQ(0, init(&cb)) << "a second start-up only restarts the layers";
  cb = new_cb();
  ASSERT_EQ(0, terminate(&cb)) << cb.asfcode;
  EXPECT_EQ(nullptr, asf_global_get());
  Connect c2;
  cb = new_cb();
  EXPECT_EQ(-1, asf_request(&cb, &c2.req));
  EXPECT_EQ(-25557, cb.asfcode);
  cb = new_cb();
  EXPECT_EQ(-1, terminate(&cb));
  EXPECT_EQ(-25557, cb.asfcode);

  // Codes without a slot, with or without an ascid; an address that is no live association.
  cb = new_cb();
  ASSERT_EQ(0, init(&cb));
  int fake[8] = {static_cast<int>(ASF_ASSOC_MAGIC)};
  for (int code : {11, 14, 15}) {
    for (void *id : {static_cast<void *>(nullptr), static_cast<void *>(fake)}) {
      cb = new_cb(id);
      EXPECT_EQ(-1, simple(&cb, code)) << code;
      EXPECT_EQ(-25546, cb.asfcode) << code;
    }
  }
  for (int code : {ASF_SEND, ASF_DISCONNECT, ASF_CLOSE}) {
    cb = new_cb(fake);  // carries the magic but was never made by the library
    EXPECT_EQ(-1, simple(&cb, code)) << code;
    EXPECT_EQ(-25546, cb.asfcode) << code;
  }
  // Asynchronous mode is refused rather than left in progress.
  cb = new_cb();
  cb.flags = 2;
  Connect c3;
  EXPECT_EQ(-1, asf_request(&cb, &c3.req));
  EXPECT_EQ(-25563, cb.asfcode);
  // Requests on the caller's own block end with 0, not "in progress".
  cb = new_cb();
  asf_req r;
  asf_req_init(ASF_CONTROL, &r);
  r.control.subcode = ASF_CTL_OPTION_WORD;
  EXPECT_EQ(0, asf_request(&cb, &r));
  EXPECT_EQ(0, cb.asfcode);
  EXPECT_EQ(10, *static_cast<int32_t *>(r.control.value));
}

TEST_F(Requests, StateTableCells) {
  // {code, allowed states with their next state, refused states whose next state differs}
  struct Row {
    int code;
    std::map<int, int> allowed;
    std::map<int, int> refused_moves;
  };
  const Row rows[] = {
      {ASF_CONNECT, {{0, 2}}, {}},
      {ASF_ACCEPT, {{0, 2}}, {}},
      {ASF_RESPOND, {{2, 1}}, {}},
      {ASF_SEND, {{1, 1}}, {}},
      {ASF_RECEIVE, {{1, 1}}, {}},
      {ASF_INTERRUPT, {{1, 1}}, {}},
      {ASF_DISCONNECT, {{1, 5}}, {{7, 8}}},
      {ASF_CLOSE, {{1, 4}, {2, 4}, {3, 4}, {5, 4}, {8, 4}}, {{7, 8}}},
  };
  for (const Row &row : rows) {
    for (int s = 0; s <= 8; s++) {
      int next = -5;
      int r = asf_state_cell(row.code, s, &next);
      if (row.allowed.count(s)) {
        EXPECT_EQ(0, r) << row.code << " in " << s;
        EXPECT_EQ(row.allowed.at(s), next) << row.code << " in " << s;
      } else {
        EXPECT_EQ(-1, r) << row.code << " in " << s;
        int want = row.refused_moves.count(s) ? row.refused_moves.at(s) : s;
        EXPECT_EQ(want, next) << row.code << " in " << s;
      }
    }
  }
  int next = 3;
  EXPECT_EQ(-1, asf_state_cell(ASF_GETBUF, 1, &next));
  EXPECT_EQ(-1, asf_state_cell(ASF_CLOSE, 9, &next));
  EXPECT_EQ(3, next);
}

// An association connected without a transport, for requests in chosen states.
asf_assoc *open_assoc(int serialise) {
  Connect c;
  c.req.connect.addr_kind = ASF_ADDR_EXPLICIT;
  c.req.connect.text = "127.0.0.1|1|soctcp";
  c.req.connect.flags = serialise ? ASF_SERIALISE : 0;
  g_script["127.0.0.1"] = {0, 0};
  asf_cb cb = new_cb();
  EXPECT_EQ(0, asf_request(&cb, &c.req)) << cb.asfcode;
  return c.req.connect.assoc;
}

TEST_F(Requests, RequestsInEachState) {
  asf_cb cb = new_cb();
  ASSERT_EQ(0, init(&cb));
  // The explicit address's candidate is named after its host in the scripted family.
  struct Case {
    int code;
    int serialise;
    int state;
    int asfcode;
    int state_after;
  };
  const Case cases[] = {
      {ASF_SEND, 1, 2, -25598, 2},        // serialised: the state table refuses
      {ASF_SEND, 0, 2, -25546, 2},        // not serialised: straight to the (absent) transport
      {ASF_RECEIVE, 1, 0, -25598, 0},
      {ASF_RESPOND, 0, 1, -25598, 1},
      {ASF_INTERRUPT, 0, 2, -25598, 2},
      {ASF_DISCONNECT, 0, 7, -25598, 8},
      {ASF_DISCONNECT, 0, 4, -25598, 4},
      {ASF_CLOSE, 0, 0, -25598, 0},
      {ASF_CLOSE, 0, 6, -25598, 6},
      {ASF_CLOSE, 0, 7, -25598, 8},
      {ASF_GETBUF, 0, 1, -25546, 1},      // no send buffer without a transport
  };
  for (const Case &k : cases) {
    asf_assoc *a = open_assoc(k.serialise);
    ASSERT_NE(nullptr, a);
    a->body->state = k.state;
    cb = new_cb(a);
    EXPECT_EQ(-1, simple(&cb, k.code)) << k.code << " in " << k.state;
    EXPECT_EQ(k.asfcode, cb.asfcode) << k.code << " in " << k.state;
    EXPECT_EQ(k.state_after, a->body->state) << k.code << " in " << k.state;
    // Whatever state it was left in, a close in state 1 ends and frees it.
    a->body->state = ASF_ST_OPEN;
    cb = new_cb(a);
    EXPECT_EQ(0, simple(&cb, ASF_CLOSE)) << cb.asfcode;
    EXPECT_FALSE(asf_al_live(a));
  }
  // A busy slot refuses a second request; a close while a request is in flight is deferred
  // and carried out by the completion of that request, which then reads cancelled.
  asf_assoc *a = open_assoc(1);
  a->body->slots[1].busy = 1;  // a receive in flight
  cb = new_cb(a);
  EXPECT_EQ(-1, simple(&cb, ASF_RECEIVE));
  EXPECT_EQ(-25552, cb.asfcode);
  cb = new_cb(a);
  EXPECT_EQ(0, simple(&cb, ASF_CLOSE));
  EXPECT_EQ(0, cb.asfcode);
  EXPECT_TRUE(asf_al_live(a)) << "the close waits for the receive";
  EXPECT_EQ(ASF_ST_CLOSING, a->body->state);
  cb = new_cb(a);
  EXPECT_EQ(-1, simple(&cb, ASF_SEND)) << "later requests are refused";
  EXPECT_EQ(-25598, cb.asfcode);
  a->body->slots[1].busy = 0;
  cb = new_cb(a);
  asf_req recv;
  asf_req_init(ASF_RECEIVE, &recv);
  recv.xfer.length_mode = -1;
  a->body->slots[1].busy = 0;
  // The receive in flight ends now: its completion closes and frees the association.
  a->body->state = ASF_ST_OPEN;
  cb = new_cb(a);
  EXPECT_EQ(0, simple(&cb, ASF_CLOSE));
  EXPECT_FALSE(asf_al_live(a));
  cb = new_cb();
  EXPECT_EQ(0, terminate(&cb));
}

TEST_F(Requests, BudgetAndVerdict) {
  struct B {
    long start, now;
    int timeout, tries, left;
    int per, sleep;
  };
  const B budgets[] = {
      {1000, 1000, 15, 1, 3, 5, 5},  // the default 15 s over three candidates
      {1000, 1000, 15, 2, 3, 5, 3},
      {1000, 1004, 15, 1, 2, 6, 6},  // 11 s left over two
      {1000, 1020, 15, 1, 2, 0, 0},  // nothing left
      {1000, 1000, 0, 1, 2, 0, 0},
      {1000, 1000, 15, 0, 2, 0, 0},
      {1000, 1000, 2, 1, 3, 1, 1},   // part of a second counts as one
  };
  asf_cb cb = new_cb();
  for (const B &b : budgets) {
    g_now = b.now;
    long now = 0;
    int per = -1, sleep = -1;
    ASSERT_EQ(0, asf_cm_budget(&cb, b.start, b.timeout, b.tries, b.left, &now, &per, &sleep));
    EXPECT_EQ(b.now, now);
    EXPECT_EQ(b.per, per) << b.timeout << "/" << b.left;
    EXPECT_EQ(b.sleep, sleep) << b.timeout << "/" << b.left;
  }
  g_now = 900;
  long now;
  int per, sleep;
  EXPECT_EQ(-1, asf_cm_budget(&cb, 1000, 15, 1, 1, &now, &per, &sleep));
  EXPECT_EQ(-25566, cb.asfcode);

  struct V {
    int code, oserr;
    long spent;
    int verdict;
  };
  const V verdicts[] = {
      {0, 0, 0, ASF_CM_DONE},        {7, -329, 0, ASF_CM_NEXT},    {7, 42, 0, ASF_CM_GIVE_UP},
      {-908, 61, 2, ASF_CM_RETRY},   {-908, 61, 6, ASF_CM_NEXT},   {-27001, 0, 5, ASF_CM_RETRY},
      {-25582, 0, 0, ASF_CM_RETRY},  {-25580, 0, 9, ASF_CM_NEXT},  {-27000, 0, 0, ASF_CM_NEXT},
      {-25599, 0, 0, ASF_CM_NEXT},   {-25588, 0, 0, ASF_CM_NEXT},  {-930, 0, 0, ASF_CM_GIVE_UP},
      {6, 0, 0, ASF_CM_GIVE_UP},
  };
  for (const V &v : verdicts) {
    cb = new_cb();
    cb.asfcode = v.code;
    cb.oserr = v.oserr;
    g_now = 2000 + v.spent;
    EXPECT_EQ(v.verdict, asf_cm_verdict(&cb, 2000, 5)) << v.code << " after " << v.spent;
  }
  cb = new_cb();
  cb.asfcode = -908;
  g_now = 1999;
  EXPECT_EQ(ASF_CM_GIVE_UP, asf_cm_verdict(&cb, 2000, 5));
  EXPECT_EQ(-25566, cb.asfcode);
}

TEST_F(Requests, CandidateWalkAndOwnership) {
  group({{"kbxrq_a", 9001}, {"kbxrq_b", 9002}, {"kbxrq_c", 9003}});
  asf_cb cb = new_cb();
  ASSERT_EQ(0, init(&cb));
  struct Walk {
    std::vector<Script> scripts;  // for a, b, c
    int result, asfcode, oserr;
    std::vector<std::string> log;
  };
  const Walk walks[] = {
      // Refused with -329: on to the next; the failed attempt is closed first.
      {{{7, -329}, {0, 0}, {0, 0}}, 0, 0, 0,
       {"connect kbxrq_a", "close", "connect kbxrq_b"}},
      // Refused with another error: the connect ends with 7 and that error.
      {{{7, 42}, {0, 0}, {0, 0}}, -1, 7, 42, {"connect kbxrq_a"}},
      // A transport failure after the candidate's share is used up moves on, closing first.
      {{{-27000, 0}, {-27000, 0}, {0, 0}}, 0, 0, 0,
       {"connect kbxrq_a", "close", "connect kbxrq_b", "close", "connect kbxrq_c"}},
      // A failure that is not retried ends the connect, and its association is freed.
      {{{-930, 0}, {0, 0}, {0, 0}}, -1, -930, 0, {"connect kbxrq_a", "close"}},
      // A time-out (positive) is freed too.
      {{{6, 0}, {0, 0}, {0, 0}}, -1, 6, 0, {"connect kbxrq_a", "close"}},
      // Everything fails: -908 names the last candidate.
      {{{-27000, 0}, {-27000, 0}, {-908, 61}}, -1, -908, 61, {}},
  };
  for (const Walk &w : walks) {
    g_script["kbxrq_a"] = w.scripts[0];
    g_script["kbxrq_b"] = w.scripts[1];
    g_script["kbxrq_c"] = w.scripts[2];
    g_log.clear();
    g_now = 1000;
    Connect c;
    cb = new_cb();
    EXPECT_EQ(w.result, asf_request(&cb, &c.req));
    EXPECT_EQ(w.asfcode, cb.asfcode);
    EXPECT_EQ(w.oserr, cb.oserr);
    if (!w.log.empty()) {
      std::vector<std::string> got(g_log.begin(), g_log.begin() + std::min(g_log.size(), w.log.size()));
      EXPECT_EQ(w.log, got);
    }
    if (w.asfcode == -908) {
      EXPECT_STREQ("kbxrq_c", cb.errstr);
    }
    asf_assoc *a = c.req.connect.assoc;
    if (w.result == 0) {
      ASSERT_TRUE(asf_al_live(a));
      EXPECT_EQ(ASF_ST_OPEN, a->body->state);
      EXPECT_EQ(1, asf_global_get()->client_count);
      cb = new_cb(a);
      EXPECT_EQ(0, simple(&cb, ASF_DISCONNECT)) << cb.asfcode;
      EXPECT_FALSE(asf_al_live(a));
    } else if (w.asfcode == 7) {
      // Refused: linked in state 8 for the caller to close.
      ASSERT_TRUE(asf_al_live(a));
      EXPECT_EQ(ASF_ST_FAILED, a->body->state);
      cb = new_cb(a);
      EXPECT_EQ(0, simple(&cb, ASF_CLOSE)) << cb.asfcode;
      EXPECT_FALSE(asf_al_live(a));
    } else {
      EXPECT_EQ(nullptr, a) << "a failed connect frees its association";
    }
    EXPECT_EQ(0, asf_global_get()->client_count);
    EXPECT_EQ(nullptr, asf_global_get()->clients);
  }

  // A failure beside a connected association leaves the list alone; the shut-down closes it.
  g_script["kbxrq_a"] = {0, 0};
  Connect open;
  cb = new_cb();
  ASSERT_EQ(0, asf_request(&cb, &open.req));
  g_script["kbxrq_a"] = {-930, 0};
  Connect failing;
  cb = new_cb();
  EXPECT_EQ(-1, asf_request(&cb, &failing.req));
  EXPECT_EQ(1, asf_global_get()->client_count);
  EXPECT_EQ(open.req.connect.assoc, asf_global_get()->clients);
  cb = new_cb();
  EXPECT_EQ(0, terminate(&cb)) << cb.asfcode;
  EXPECT_FALSE(asf_al_live(open.req.connect.assoc));
}

TEST_F(Requests, LoopbackConnectSendReceive) {
  EchoPeer peer;
  group({{"kbxrq_x", loopback_closed_port()}, {"kbxrq_y", loopback_closed_port()}, {"kbxrq_z", peer.port}});
  asf_cb cb = new_cb();
  ASSERT_EQ(0, init(&cb)) << cb.asfcode;
  Connect c;
  cb = new_cb();
  cb.timeout = 2000;
  ASSERT_EQ(0, asf_request(&cb, &c.req)) << cb.asfcode << " " << cb.errstr;
  asf_assoc *a = c.req.connect.assoc;
  ASSERT_TRUE(asf_al_live(a));
  EXPECT_STREQ("kbxrq_z", a->body->candidate->server);

  asf_req get;
  asf_req_init(ASF_GETBUF, &get);
  cb = new_cb(a);
  ASSERT_EQ(0, asf_request(&cb, &get)) << cb.asfcode;
  rscbufctl *b = get.buf.buffer;
  ASSERT_NE(nullptr, b);
  memcpy(b->p, "hello", 5);
  b->size = 5;
  asf_req send;
  asf_req_init(ASF_SEND, &send);
  send.xfer.length_mode = -1;
  send.xfer.buffer = b;
  cb = new_cb(a);
  ASSERT_EQ(0, asf_request(&cb, &send)) << cb.asfcode;
  asf_req recv;
  asf_req_init(ASF_RECEIVE, &recv);
  recv.xfer.length_mode = -1;
  cb = new_cb(a);
  ASSERT_EQ(0, asf_request(&cb, &recv)) << cb.asfcode;
  ASSERT_NE(nullptr, recv.xfer.buffer);
  EXPECT_EQ("hello", std::string(recv.xfer.buffer->p, recv.xfer.buffer->size));
  asf_req rel;
  asf_req_init(ASF_RELBUF, &rel);
  rel.buf.buffer = recv.xfer.buffer;
  cb = new_cb(a);
  EXPECT_EQ(0, asf_request(&cb, &rel));
  cb = new_cb(a);
  EXPECT_EQ(0, simple(&cb, ASF_DISCONNECT)) << cb.asfcode;
  EXPECT_FALSE(asf_al_live(a));
  cb = new_cb();
  EXPECT_EQ(0, terminate(&cb));
}

TEST_F(Requests, ServerSideListenAcceptRespond) {
  asf_status_area lstatus = {};
  asf_req listen;
  int port = 0;
  listen_on(0, &listen, &lstatus, &port);
  asf_cb cb;
  asf_assoc *l = listen.listen.listener;
  ASSERT_TRUE(asf_al_live(l));

  std::string got;
  std::thread client([&] {
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<u_short>(port));
    if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
      send(s, "ping", 4, 0);
      char buf[16];
      int k = recv(s, buf, sizeof buf, 0);
      if (k > 0) got.assign(buf, k);
    }
    closesocket(s);
  });
  asf_status_area sstatus = {};
  asf_req accept;
  asf_req_init(ASF_ACCEPT, &accept);
  accept.accept.status = &sstatus;
  accept.accept.level = 60;
  cb = new_cb(l);
  ASSERT_EQ(0, asf_request(&cb, &accept)) << cb.asfcode;
  asf_assoc *s = accept.accept.assoc;
  ASSERT_TRUE(asf_al_live(s));
  EXPECT_EQ(ASF_ST_PENDING, s->body->state);
  asf_req respond;
  asf_req_init(ASF_RESPOND, &respond);
  respond.respond.level = 60;
  cb = new_cb(s);
  ASSERT_EQ(0, asf_request(&cb, &respond)) << cb.asfcode;
  EXPECT_EQ(ASF_ST_OPEN, s->body->state);
  asf_req recv;
  asf_req_init(ASF_RECEIVE, &recv);
  recv.xfer.length_mode = -1;
  cb = new_cb(s);
  ASSERT_EQ(0, asf_request(&cb, &recv)) << cb.asfcode;
  EXPECT_EQ("ping", std::string(recv.xfer.buffer->p, recv.xfer.buffer->size));
  asf_req get;
  asf_req_init(ASF_GETBUF, &get);
  cb = new_cb(s);
  ASSERT_EQ(0, asf_request(&cb, &get));
  memcpy(get.buf.buffer->p, "pong", 4);
  get.buf.buffer->size = 4;
  asf_req send;
  asf_req_init(ASF_SEND, &send);
  send.xfer.length_mode = -1;
  send.xfer.buffer = get.buf.buffer;
  cb = new_cb(s);
  ASSERT_EQ(0, asf_request(&cb, &send)) << cb.asfcode;
  client.join();
  EXPECT_EQ("pong", got);
  cb = new_cb(s);
  EXPECT_EQ(0, simple(&cb, ASF_CLOSE)) << cb.asfcode;
  // A listener can be closed on its own.
  cb = new_cb(l);
  EXPECT_EQ(0, simple(&cb, ASF_CLOSE)) << cb.asfcode;
  EXPECT_FALSE(asf_al_live(l));
  cb = new_cb();
  EXPECT_EQ(0, terminate(&cb));
}

TEST_F(Requests, IdentityIsNeverTakenFromTheClientsClaims) {
  asf_status_area lstatus = {};
  asf_req listen;
  int port = 0;
  listen_on(1, &listen, &lstatus, &port);
  asf_cb cb;
  std::thread client([&] {
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<u_short>(port));
    connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    char buf[4];
    recv(s, buf, sizeof buf, 0);
    closesocket(s);
  });
  // An authentication that refuses: the peer's claim of uid 0 from this machine grants
  // nothing, and the refusal reads 8 with the reason.
  asf_cm_set_auth([](const char *, const char *, const asf_cm_peer *peer, int, int *, int *,
                     char *, int) {
    EXPECT_EQ(1, peer->has_address) << "the peer is named by its socket address";
    EXPECT_EQ(htonl(INADDR_LOOPBACK), peer->address);
    return -956;
  });
  asf_status_area sstatus = {};
  asf_req accept;
  asf_req_init(ASF_ACCEPT, &accept);
  accept.accept.status = &sstatus;
  accept.accept.level = 60;
  cb = new_cb(listen.listen.listener);
  EXPECT_EQ(-1, asf_request(&cb, &accept));
  EXPECT_EQ(8, cb.asfcode);
  EXPECT_EQ(-956, cb.oserr);
  if (asf_al_live(accept.accept.assoc)) {
    EXPECT_EQ(-1, accept.accept.assoc->body->peer.granted_uid);
    asf_cb c2 = new_cb(accept.accept.assoc);
    accept.accept.assoc->body->state = ASF_ST_OPEN;
    simple(&c2, ASF_CLOSE);
  }
  client.join();
  cb = new_cb();
  EXPECT_EQ(0, terminate(&cb));
}

TEST_F(Requests, HandoffTextsAreBounded) {
  char text[12];
  EXPECT_EQ(-1, asf_al_handoff_text(0, 1234567, text, sizeof text)) << "does not fit: refused";
  char wide[40];
  EXPECT_EQ(13, asf_al_handoff_text(1, 1234567, wide, sizeof wide));
  EXPECT_STREQ("ASF_C=1234567", wide);
  EXPECT_EQ(-1, asf_al_handoff_text(4, 1, wide, sizeof wide));
}

// ---- hand-off to a child process ------------------------------------------------------------
std::string receive_until_end(SOCKET s) {
  DWORD wait = 10000;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&wait), sizeof wait);
  std::string got;
  char buf[256];
  int k;
  while ((k = recv(s, buf, sizeof buf, 0)) > 0) got.append(buf, k);
  return got;
}

TEST_F(Requests, ServerSideHandoffToAChildThatSends) {
  asf_status_area lstatus = {};
  asf_req listen;
  int port = 0;
  listen_on(0, &listen, &lstatus, &port);
  SOCKET peer = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<u_short>(port));
  ASSERT_EQ(0, connect(peer, reinterpret_cast<sockaddr *>(&to), sizeof to)) << WSAGetLastError();

  asf_status_area sstatus = {};
  asf_req accept;
  asf_req_init(ASF_ACCEPT, &accept);
  accept.accept.status = &sstatus;
  accept.accept.level = 60;
  asf_cb cb = new_cb(listen.listen.listener);
  ASSERT_EQ(0, asf_request(&cb, &accept)) << cb.asfcode;
  asf_assoc *s = accept.accept.assoc;
  asf_req respond;
  asf_req_init(ASF_RESPOND, &respond);
  respond.respond.level = 60;
  cb = new_cb(s);
  ASSERT_EQ(0, asf_request(&cb, &respond)) << cb.asfcode;
  cb = new_cb(listen.listen.listener);
  ASSERT_EQ(0, simple(&cb, ASF_CLOSE)) << cb.asfcode;

  SOCKET handed = asf_transport_socket(s);
  cb = new_cb();
  ASSERT_EQ(0, asf_terminate_handing_on(&cb)) << cb.asfcode << " " << cb.oserr;
  EXPECT_FALSE(asf_al_live(s)) << "closed here once handed on";
  AsfChildRun run = asfchild_run("server", "from-the-child");
  // This process gives its copy of the socket up, so the child's close ends the connection.
  closesocket(handed);
  std::vector<std::string> want = {"option 10", "inherited 1", "sent 14", "done"};
  EXPECT_EQ(want, run.lines);
  EXPECT_EQ(0, run.exit_code);
  EXPECT_EQ("from-the-child", receive_until_end(peer));
  closesocket(peer);
}

TEST_F(Requests, ClientHandoffToAChildThatSends) {
  EchoPeer peer;
  group({{"kbxrq_z", peer.port}});
  asf_cb cb = new_cb();
  ASSERT_EQ(0, init(&cb)) << cb.asfcode;
  Connect c;
  cb = new_cb();
  ASSERT_EQ(0, asf_request(&cb, &c.req)) << cb.asfcode << " " << cb.errstr;
  SOCKET handed = asf_transport_socket(c.req.connect.assoc);
  EXPECT_EQ(handed, static_cast<SOCKET>(soc_sys_adopt_socket(handed)))
      << "a socket this process opened is used as it is";
  cb = new_cb();
  ASSERT_EQ(0, asf_terminate_handing_on(&cb)) << cb.asfcode << " " << cb.oserr;
  AsfChildRun run = asfchild_run("client", "from-the-client");
  closesocket(handed);
  std::vector<std::string> want = {"option 10", "inherited 1", "sent 15", "done"};
  EXPECT_EQ(want, run.lines);
  peer.thread.join();
  EXPECT_EQ("from-the-client", peer.received);
}

// A child refuses what no parent writes: a variable that is not a handle number, a record cut
// short, a length word that disagrees with what the pipe held, a state outside the table.
TEST_F(Requests, InheritRefusesShortOrDamagedRecords) {
  struct Row {
    const char *name;
    const char *var;
    std::string value;  // the variable's text; empty: a pipe holding `bytes`
    std::vector<int32_t> bytes;
  };
  auto head = [](int32_t length, int32_t state) {
    std::vector<int32_t> h(7, 0);
    h[0] = length;
    h[1] = state;
    return h;
  };
  const Row rows[] = {
      {"global variable not a number", "ASF_G", "12ab", {}},
      {"server variable not a number", "ASF_S", "-5", {}},
      {"global record short", "ASF_G", "", {28, 10}},
      {"global length word wrong", "ASF_G", "", {40, 10, 10, 0, 0, 1, 0}},
      {"association head short", "ASF_S", "", {20, 1, 0, 0}},
      {"association length word past the data", "ASF_S", "", head(100, 1)},
      {"association state outside the table", "ASF_S", "", head(28, 42)},
      {"association without its connection state", "ASF_S", "", head(28, 1)},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    std::string value = row.value;
    if (value.empty()) {
      SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
      HANDLE rd, wr;
      ASSERT_TRUE(CreatePipe(&rd, &wr, &sa, 4096));
      DWORD put;
      WriteFile(wr, row.bytes.data(), static_cast<DWORD>(row.bytes.size() * 4), &put, nullptr);
      CloseHandle(wr);
      value = std::to_string(reinterpret_cast<intptr_t>(rd));
    }
    SetEnvironmentVariableA(row.var, value.c_str());
    asf_status_area server_status = {};
    asf_inherited got = {};
    got.server = reinterpret_cast<asf_assoc *>(&server_status);
    asf_req r;
    asf_req_init(ASF_INIT, &r);
    r.init.flags = ASF_INIT_GLOBAL | ASF_INIT_INHERIT | 0x1;
    r.init.protocol_count = 1;
    r.init.protocols = g_all_rows;
    r.init.inherited = &got;
    asf_cb cb = new_cb();
    EXPECT_EQ(-1, asf_request(&cb, &r));
    EXPECT_EQ(-25597, cb.asfcode);
    ASSERT_NE(nullptr, asf_global_get());
    EXPECT_EQ(0, asf_global_get()->server_count);
    EXPECT_EQ(nullptr, asf_global_get()->servers);
    SetEnvironmentVariableA(row.var, nullptr);
    cb = new_cb();
    EXPECT_EQ(0, terminate(&cb)) << cb.asfcode;
  }
}

// One association handed on while this process keeps it: only the last of its list can go,
// and the child that takes it over sends on its socket.
TEST_F(Requests, ExportOneAssociationToAChild) {
  EchoPeer peer;
  group({{"kbxrq_z", peer.port}});
  asf_cb cb = new_cb();
  ASSERT_EQ(0, init(&cb)) << cb.asfcode;
  Connect first;
  cb = new_cb();
  ASSERT_EQ(0, asf_request(&cb, &first.req)) << cb.asfcode << " " << cb.errstr;
  asf_assoc *a = first.req.connect.assoc;
  g_script["kbxrq_z"] = {0, 0};  // the second connects without a transport
  Connect second;
  cb = new_cb();
  ASSERT_EQ(0, asf_request(&cb, &second.req)) << cb.asfcode << " " << cb.errstr;
  asf_assoc *b = second.req.connect.assoc;
  ASSERT_EQ(b, asf_global_get()->clients) << "the newest heads the list";

  char *text = nullptr;
  int32_t bogus[4] = {static_cast<int32_t>(ASF_ASSOC_MAGIC)};
  cb = new_cb(bogus);
  EXPECT_EQ(-1, asf_export_assoc(&cb, &text));
  EXPECT_EQ(-25546, cb.asfcode) << "a magic word alone is no association";
  cb = new_cb(b);
  EXPECT_EQ(-1, asf_export_assoc(&cb, &text));
  EXPECT_EQ(-25548, cb.asfcode) << "another association follows it";
  EXPECT_EQ(nullptr, text);

  SOCKET handed = asf_transport_socket(a);
  cb = new_cb(a);
  ASSERT_EQ(0, asf_export_assoc(&cb, &text)) << cb.asfcode;
  ASSERT_NE(nullptr, text);
  EXPECT_TRUE(asf_al_live(a)) << "it stays open here";
  SetEnvironmentVariableA("ASF_C", text);
  asf_free(nullptr, text);
  AsfChildRun run = asfchild_run("client", "exported", false);
  std::vector<std::string> want = {"option 0", "inherited 1", "sent 8", "done"};
  EXPECT_EQ(want, run.lines);
  cb = new_cb(a);
  EXPECT_EQ(0, simple(&cb, ASF_CLOSE)) << cb.asfcode;
  EXPECT_FALSE(asf_al_live(a));
  closesocket(handed);
  peer.thread.join();
  EXPECT_EQ("exported", peer.received);
  cb = new_cb();
  EXPECT_EQ(0, terminate(&cb)) << cb.asfcode;
}

// A close request has one argument word: whatever lies behind it in the caller's block is
// not handed down, so a stray bit there never turns into a forced close.
TEST_F(Requests, ACloseHandsDownOnlyItsOwnWord) {
  group({{"kbxrq_a", loopback_closed_port()}});
  g_script["kbxrq_a"] = {0, 0};
  asf_cb cb = new_cb();
  ASSERT_EQ(0, init(&cb)) << cb.asfcode;
  Connect c;
  cb = new_cb();
  ASSERT_EQ(0, asf_request(&cb, &c.req)) << cb.asfcode;
  asf_req close;
  memset(&close, 0xFF, sizeof close);
  asf_req_init(ASF_CLOSE, &close);
  close.w[0] = 5;
  cb = new_cb(c.req.connect.assoc);
  ASSERT_EQ(0, asf_request(&cb, &close)) << cb.asfcode;
  EXPECT_EQ(5, g_last_disconnect.w1);
  EXPECT_EQ(0, g_last_disconnect.w2);
  EXPECT_EQ(0, g_last_disconnect.w3);
  cb = new_cb();
  EXPECT_EQ(0, terminate(&cb));
}

// A listener handed on keeps its identity check: with the user check, the child refuses the
// peer that brings no user login.
TEST_F(Requests, ListenerHandoffToAChildThatAccepts) {
  struct Row {
    int check_kind;
    const char *after;  // the child's line after the accept
    const char *received;
  };
  const Row rows[] = {{0, "accepted", "from-the-listener"}, {1, "fail accept -25561 0", ""}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.check_kind);
    asf_status_area lstatus = {};
    asf_req listen;
    int port = 0;
    listen_on(row.check_kind, &listen, &lstatus, &port);
    SOCKET listening = asf_transport_socket(listen.listen.listener);
    std::string state = "inherited " + std::to_string(listen.listen.listener->body->state);
    // The peer's connection waits in the backlog until the child accepts it.
    SOCKET peer = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<u_short>(port));
    ASSERT_EQ(0, connect(peer, reinterpret_cast<sockaddr *>(&to), sizeof to)) << WSAGetLastError();
    asf_cb cb = new_cb();
    ASSERT_EQ(0, asf_terminate_handing_on(&cb)) << cb.asfcode << " " << cb.oserr;
    AsfChildRun run = asfchild_run("listener", "from-the-listener");
    closesocket(listening);
    std::vector<std::string> want = {"option 10", state, row.after};
    if (row.check_kind == 0) want.insert(want.end(), {"sent 17", "done"});
    EXPECT_EQ(want, run.lines);
    EXPECT_EQ(row.received, receive_until_end(peer));
    closesocket(peer);
  }
}

}  // namespace
