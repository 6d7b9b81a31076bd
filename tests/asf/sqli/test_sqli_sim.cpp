// SQLI connections through asf_request against the server simulator: the request the
// simulator logs (program, the calling user's name, form and level, environment), a raw frame
// after the acceptance reaching it byte for byte, refusals carrying the server's error, the
// next member of a group tried after -329 and no other after any other refusal, a server that
// accepts the socket but never answers costing the connection's time-out, and an accepted
// connection handed on to a child process that goes on sending on it.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "asf/asfal.h"
#include "asf/asfns.h"
#include "asf/asfobj.h"
#include "asf/asfos.h"
#include "asf/asfpf.h"
#include "asf/asfreq.h"
#include "oslib/nls_host.h"
#include "oslib/nt_ident.h"
#include "testbed/secfixture/secfixture.h"
#include "tests/asf/registry/reg_fixture.h"
#include "tests/common/test_host.h"
#include "tests/common/asfchild_run.h"
#include "tests/common/basaltsim_client.h"
#include "tests/common/loopback.h"
#include "tests/common/private_identity.h"
#include "tests/oslib/tempdir.h"

namespace {


char g_product[64];

asf_cb new_cb(void *ascid = nullptr) {
  asf_cb cb = {};
  cb.flags = 1;
  cb.timeout = -1;
  cb.ascid = ascid;
  return cb;
}

asf_protorow g_all_rows[1] = {{"", -1, "", -1}};

int simple(asf_cb *cb, int code) {
  asf_req r;
  asf_req_init(code, &r);
  return asf_request(cb, &r);
}

// keelbox's connect: the service name is the program, one protocol row of kind 6, the
// calling user without a password.
struct Connect {
  asf_req req;
  sqli_login login = {};
  asf_connsvc svc = {};
  int32_t row = 6;
  asf_protorec protocols = {1, &row};
  asf_status_area status = {};
  char *names[1] = {const_cast<char *>("DBPATH")};
  char *values[1] = {const_cast<char *>("/tmp")};
  asf_envlist env = {1, names, values};
  explicit Connect(const char *program = "baspace") {
    asf_req_init(ASF_CONNECT, &req);
    svc = {program, &login, nullptr};
    req.connect.addr_kind = ASF_ADDR_DEFAULT_SERVER;
    req.connect.tries = 1;
    req.connect.status = &status;
    req.connect.service = &svc;
    req.connect.protocols = &protocols;
    req.connect.env = &env;
  }
};

class SqliSim : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    WSADATA w;
    WSAStartup(MAKEWORD(2, 2), &w);
    private_identity_start("CvSq", g_product, sizeof g_product);
  }
  static void TearDownTestSuite() {
    private_identity_stop(g_product);
  }
  void SetUp() override {
    install_single_byte_host();
    for (const char *v : {"CORVALISSQLHOSTS", "CORVALISASFDBG"}) set_env(v, nullptr);
    dir_ = testtmp::fresh("asf-sqli-sim");
    set_env("CORVALISDIR", dir_.c_str());
    regtest::remove_tree(HKEY_LOCAL_MACHINE, std::string(regtest::kList) + "\\kbxsq_g");
    ASSERT_EQ(0, servers_.add(regtest::server("kbxsq_g", "-", "-", "group")));
    for (const char *m : {"kbxsq_a", "kbxsq_b"}) {
      std::string port = std::to_string(loopback_free_port());
      ASSERT_EQ(0, servers_.add(regtest::server(m, "127.0.0.1", port.c_str(), "basoctcp", "r=0")));
      servers_.member("kbxsq_g", m);
    }
    asf_cb cb = new_cb();
    asf_req r;
    asf_req_init(ASF_INIT, &r);
    r.init.flags = 0x11;
    r.init.option_word = 10;
    r.init.words_a[1] = 1;
    r.init.protocol_count = 1;
    r.init.protocols = g_all_rows;
    ASSERT_EQ(0, asf_request(&cb, &r)) << cb.asfcode;
  }
  void TearDown() override {
    asf_cb cb = new_cb();
    simple(&cb, ASF_TERMINATE);
    sim_.Stop();
    set_env("CORVALISSERVER", nullptr);
    nls_host_install(nullptr);
  }
  // The simulator listening for both members, with the extra scenario lines.
  void start(const std::string &answers) {
    std::string scenario =
        "server name=kbxsq_sim\nmemory base=0x32000000 key=0x53514C01 resident=1M virtual=512K\n"
        "sqli-listen server=kbxsq_a\nsqli-listen server=kbxsq_b\n" + answers;
    ASSERT_TRUE(sim_.Start(scenario)) << sim_.error();
  }
  std::string user() {
    char name[257] = "";
    asf_login_name(name, sizeof name);
    return name;
  }
  std::string dir_;
  regtest::Servers servers_;
  BasaltSim sim_;
};

TEST_F(SqliSim, ARequestIsLoggedAcceptedAndDataFollowsWithoutHeader) {
  start("");
  set_env("CORVALISSERVER", "kbxsq_b");
  Connect c;
  asf_cb cb = new_cb();
  cb.timeout = 5000;
  ASSERT_EQ(0, asf_request(&cb, &c.req)) << cb.asfcode << " " << cb.oserr << " " << cb.errstr;
  asf_assoc *a = c.req.connect.assoc;
  ASSERT_TRUE(asf_al_live(a));
  std::string log = sim_.Command("sqli-log");
  EXPECT_NE(std::string::npos, log.find("ok count=1 ")) << log;
  for (std::string want : {std::string("server=kbxsq_b "), "user=" + user() + " ", std::string("program=baspace "),
                           std::string("form=binary level=60 kind=6 service-server=kbxsq_b "),
                           std::string("env=DBPATH=/tmp "), std::string("verdict=accept")})
    EXPECT_NE(std::string::npos, log.find(want)) << want << " in " << log;
  EXPECT_EQ(std::string::npos, log.find("uid=-1 ")) << "the client sends its ids: " << log;

  asf_req get;
  asf_req_init(ASF_GETBUF, &get);
  cb = new_cb(a);
  ASSERT_EQ(0, asf_request(&cb, &get)) << cb.asfcode;
  rscbufctl *b = get.buf.buffer;
  memcpy(b->p, "\x00\x04\x00\x00", 4);
  b->size = 4;
  asf_req send;
  asf_req_init(ASF_SEND, &send);
  send.xfer.length_mode = -1;
  send.xfer.buffer = b;
  cb = new_cb(a);
  ASSERT_EQ(0, asf_request(&cb, &send)) << cb.asfcode;
  std::string got;
  for (int i = 0; i < 200 && got != "ok bytes=00040000"; ++i) {
    got = sim_.Command("sqli-received");
    if (got != "ok bytes=00040000") Sleep(10);
  }
  EXPECT_EQ("ok bytes=00040000", got);
  cb = new_cb(a);
  EXPECT_EQ(0, simple(&cb, ASF_DISCONNECT)) << cb.asfcode;
}

TEST_F(SqliSim, RefusalsCarryTheServersError) {
  start("sqli-answer server=kbxsq_b verdict=refuse error=42\n");
  set_env("CORVALISSERVER", "kbxsq_b");
  Connect c;
  asf_cb cb = new_cb();
  cb.timeout = 5000;
  EXPECT_EQ(-1, asf_request(&cb, &c.req));
  EXPECT_EQ(7, cb.asfcode);
  EXPECT_EQ(42, cb.oserr);
  std::string log = sim_.Command("sqli-log");
  EXPECT_NE(std::string::npos, log.find("verdict=refuse error=42")) << log;
}

TEST_F(SqliSim, AGroupsNextMemberIsTriedAfterMinus329) {
  start("sqli-answer server=kbxsq_a verdict=refuse error=-329\n");
  set_env("CORVALISSERVER", "kbxsq_g");
  long live0 = asf_alloc_live_count();
  Connect c("bamonitor");
  asf_cb cb = new_cb();
  cb.timeout = 5000;
  ASSERT_EQ(0, asf_request(&cb, &c.req)) << cb.asfcode << " " << cb.oserr;
  asf_assoc *a = c.req.connect.assoc;
  ASSERT_TRUE(asf_al_live(a));
  EXPECT_STREQ("kbxsq_b", a->body->candidate->server);
  std::string log = sim_.Command("sqli-log");
  size_t first = log.find("server=kbxsq_a "), second = log.find("server=kbxsq_b ");
  EXPECT_NE(std::string::npos, first) << log;
  EXPECT_NE(std::string::npos, second) << log;
  EXPECT_LT(first, second) << log;
  EXPECT_NE(std::string::npos, log.find("program=bamonitor")) << log;
  cb = new_cb(a);
  EXPECT_EQ(0, simple(&cb, ASF_DISCONNECT)) << cb.asfcode;
  EXPECT_EQ(live0, asf_alloc_live_count()) << "every block given back";
}

TEST_F(SqliSim, AServerThatNeverAnswersCostsTheTimeOut) {
  // A listener that takes the connection and stays silent.
  int port_number = 0;
  SOCKET l = loopback_listener(&port_number);
  std::string port = std::to_string(port_number);
  ASSERT_EQ(0, servers_.add(regtest::server("kbxsq_mute", "127.0.0.1", port.c_str(), "basoctcp", "r=0")));
  set_env("CORVALISSERVER", "kbxsq_mute");
  Connect c;
  asf_cb cb = new_cb();
  cb.timeout = 1000;
  DWORD t0 = GetTickCount();
  EXPECT_EQ(-1, asf_request(&cb, &c.req));
  DWORD took = GetTickCount() - t0;
  EXPECT_EQ(-27001, cb.asfcode);
  EXPECT_LT(took, 10000u) << "bounded by the time-out and its retries";
  closesocket(l);
}

TEST_F(SqliSim, ARefusalWithAnotherErrorEndsTheWalkAndTheCallerCloses) {
  start("sqli-answer server=kbxsq_a verdict=refuse error=42\n");
  set_env("CORVALISSERVER", "kbxsq_g");
  long live = asf_alloc_live_count();
  Connect c;
  asf_cb cb = new_cb();
  cb.timeout = 5000;
  EXPECT_EQ(-1, asf_request(&cb, &c.req));
  EXPECT_EQ(7, cb.asfcode);
  EXPECT_EQ(42, cb.oserr);
  std::string log = sim_.Command("sqli-log");
  EXPECT_NE(std::string::npos, log.find("server=kbxsq_a ")) << log;
  EXPECT_EQ(std::string::npos, log.find("server=kbxsq_b ")) << "the next member is not tried: " << log;
  // The refused association stays listed, failed, until its caller closes it.
  asf_assoc *a = c.req.connect.assoc;
  ASSERT_TRUE(asf_al_live(a));
  EXPECT_EQ(ASF_ST_FAILED, a->body->state);
  EXPECT_EQ(a, asf_global_get()->clients);
  cb = new_cb(a);
  EXPECT_EQ(0, simple(&cb, ASF_CLOSE)) << cb.asfcode;
  EXPECT_FALSE(asf_al_live(a));
  EXPECT_EQ(0, asf_global_get()->client_count);
  EXPECT_EQ(live, asf_alloc_live_count()) << "nothing of the refused attempt is left";
}

TEST_F(SqliSim, AnAcceptedConnectionGoesOnInAChildProcess) {
  start("");
  set_env("CORVALISSERVER", "kbxsq_b");
  Connect c;
  asf_cb cb = new_cb();
  cb.timeout = 5000;
  ASSERT_EQ(0, asf_request(&cb, &c.req)) << cb.asfcode << " " << cb.oserr << " " << cb.errstr;
  SOCKET handed = asf_transport_socket(c.req.connect.assoc);
  cb = new_cb();
  ASSERT_EQ(0, asf_terminate_handing_on(&cb)) << cb.asfcode << " " << cb.oserr;
  AsfChildRun run = asfchild_run("client", "handed-on", true, "sqli");
  closesocket(handed);
  std::vector<std::string> want = {"option 10", "inherited 1", "sent 9", "done"};
  EXPECT_EQ(want, run.lines);
  EXPECT_EQ(0, run.exit_code);
  const std::string sent = "ok bytes=68616e6465642d6f6e";  // "handed-on"
  std::string got;
  for (int i = 0; i < 200 && got != sent; ++i) {
    got = sim_.Command("sqli-received");
    if (got != sent) Sleep(10);
  }
  EXPECT_EQ(sent, got);
  std::string log = sim_.Command("sqli-log");
  EXPECT_NE(std::string::npos, log.find("ok count=1 ")) << "the child made no connection of its own: " << log;
}

// A frame sent on a connected association, as the service's peer sees it.
bool send_frame(asf_assoc *a, const std::string &frame) {
  asf_req get;
  asf_req_init(ASF_GETBUF, &get);
  asf_cb cb = new_cb(a);
  if (asf_request(&cb, &get) != 0) return false;
  memcpy(get.buf.buffer->p, frame.data(), frame.size());
  get.buf.buffer->size = (int)frame.size();
  asf_req send;
  asf_req_init(ASF_SEND, &send);
  send.xfer.length_mode = -1;
  send.xfer.buffer = get.buf.buffer;
  cb = new_cb(a);
  return asf_request(&cb, &send) == 0;
}

TEST_F(SqliSim, ARawCandidateSendsNoRequest) {
  int port_number = 0;
  SOCKET l = loopback_listener(&port_number);
  std::string port = std::to_string(port_number);
  ASSERT_EQ(0, servers_.add(regtest::server("kbxsq_raw", "127.0.0.1", port.c_str(), "rawsoctcp", "r=0")));
  std::string got;
  std::thread peer([&] {
    SOCKET c = accept(l, nullptr, nullptr);
    char buf[64];
    int k;
    while ((k = recv(c, buf, sizeof buf, 0)) > 0) got.append(buf, (size_t)k);
    closesocket(c);
  });
  set_env("CORVALISSERVER", "kbxsq_raw");
  Connect c;
  asf_cb cb = new_cb();
  cb.timeout = 5000;
  EXPECT_EQ(0, asf_request(&cb, &c.req)) << cb.asfcode << " " << cb.oserr;
  asf_assoc *a = c.req.connect.assoc;
  if (asf_al_live(a)) {
    EXPECT_TRUE(send_frame(a, std::string("\x00\x04\x00\x00", 4)));
    cb = new_cb(a);
    EXPECT_EQ(0, simple(&cb, ASF_DISCONNECT)) << cb.asfcode;
  }
  peer.join();
  closesocket(l);
  EXPECT_EQ(std::string("\x00\x04\x00\x00", 4), got) << "nothing but the frame";
}

// The server side of the family: a listener of this process accepts the library's own client,
// reads its request, and answers; the peer's host is the name of its socket address.
TEST_F(SqliSim, TheServerSideReadsTheRequestAndAnswers) {
  set_env("CORVALISSERVER", "kbxsq_a");
  asf_status_area lstatus = {};
  asf_req listen;
  asf_req_init(ASF_LISTEN, &listen);
  listen.listen.status = &lstatus;
  listen.listen.check_kind = 0;
  listen.listen.addr_kind = ASF_ADDR_NAME;
  listen.listen.server = "kbxsq_a";
  listen.listen.level = 60;
  asf_cb cb = new_cb();
  ASSERT_EQ(0, asf_request(&cb, &listen)) << cb.asfcode << " " << cb.errstr;
  asf_assoc *l = listen.listen.listener;
  struct Case {
    bool refuse;
    int asfcode, oserr;
  };
  for (const Case &k : {Case{false, 0, 0}, Case{true, 7, 42}}) {
    SCOPED_TRACE(k.refuse ? "refused" : "accepted");
    asf_cb client_cb = {};
    asf_assoc *client = nullptr;
    std::thread t([&] {
      Connect c;
      client_cb = new_cb();
      client_cb.timeout = 5000;
      asf_request(&client_cb, &c.req);
      client = c.req.connect.assoc;
      if (client_cb.asfcode == 0) send_frame(client, "ping");
    });
    asf_status_area sstatus = {};
    asf_req accept;
    asf_req_init(ASF_ACCEPT, &accept);
    accept.accept.status = &sstatus;
    accept.accept.level = 60;
    cb = new_cb(l);
    cb.timeout = 5000;
    ASSERT_EQ(0, asf_request(&cb, &accept)) << cb.asfcode;
    asf_assoc *s = accept.accept.assoc;
    ASSERT_TRUE(asf_al_live(s));
    ASSERT_NE(nullptr, s->body->login);
    EXPECT_STREQ("baspace", s->body->login->program);
    EXPECT_EQ(user(), s->body->login->user ? s->body->login->user : "");
    EXPECT_STREQ("localhost", s->body->peer.host) << "the socket's address names the peer";
    sqli_reply_status status = {};
    status.status = SQLI_REPLY_STATUS;
    status.error = 42;
    asf_svcdesc reply = {ASF_SVC_REPLY, &status};
    asf_req respond;
    asf_req_init(ASF_RESPOND, &respond);
    respond.respond.level = 60;
    respond.respond.flag = -1;
    if (k.refuse) {
      respond.respond.answer = ASF_RESPOND_REFUSE;
      respond.respond.reply = &reply;
    }
    cb = new_cb(s);
    asf_request(&cb, &respond);
    if (!k.refuse) {
      EXPECT_EQ(0, cb.asfcode);
      asf_req recv;
      asf_req_init(ASF_RECEIVE, &recv);
      recv.xfer.length_mode = -1;
      cb = new_cb(s);
      cb.timeout = 5000;
      ASSERT_EQ(0, asf_request(&cb, &recv)) << cb.asfcode;
      EXPECT_EQ("ping", std::string(recv.xfer.buffer->p, (size_t)recv.xfer.buffer->size));
    }
    t.join();
    EXPECT_EQ(k.asfcode, client_cb.asfcode);
    EXPECT_EQ(k.oserr, client_cb.oserr);
    if (client) {
      // A refused association stays until its caller closes it.
      asf_cb d = new_cb(client);
      EXPECT_EQ(0, simple(&d, k.refuse ? ASF_CLOSE : ASF_DISCONNECT)) << d.asfcode;
    }
    cb = new_cb(s);
    simple(&cb, ASF_CLOSE);
  }
  cb = new_cb(l);
  EXPECT_EQ(0, simple(&cb, ASF_CLOSE)) << cb.asfcode;
}

}  // namespace
