// The session layer's exchange over a scripted transport: the request goes out in packets,
// replies come back as scripted chunks (split headers, several packets, extra bytes behind the
// reply, refusals, no answer at all), in the synchronous and the asynchronous mode; the
// buffers end where the connection's data needs them.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "asf/asfnet.h"
#include "asf/asfobj.h"
#include "asf/asfpack.h"
#include "asf/asfslsqi.h"
#include "tests/common/asf_live.h"

namespace {

std::string header(int length, int type, int level, int word) {
  return std::string{(char)(length >> 8), (char)length, (char)type, (char)level, (char)(word >> 8),
                     (char)word};
}

// What the scripted transport answers and what it saw.
struct Transport {
  std::vector<std::string> replies;  // one chunk per receive; past the end: time-out (6)
  size_t next = 0;
  std::vector<std::string> sent;  // one per send
  std::vector<int> waits;         // the asf_cb time-out of each receive
  std::vector<int> closes;        // close modes
} g_t;

asf_assoc *assoc_of(asf_netconn *c) { return c->assoc; }

int t_send(asf_netconn *c, rscbufctl *b, asf_cb *) {
  g_t.sent.emplace_back(b->p, (size_t)b->size);
  rscbufctl_reset(b);
  asf_buf_put(assoc_of(c), ASF_BUF_SEND, b);
  return 0;
}

int t_receive(asf_netconn *c, rscbufctl **buffer, asf_cb *cb) {
  g_t.waits.push_back(cb->timeout);
  if (g_t.next >= g_t.replies.size()) return asf_cb_fail(cb, 6, 35);
  rscbufctl *b = *buffer;
  if (!b && asf_buf_take(assoc_of(c), ASF_BUF_RECEIVE, &b) != 0) return asf_cb_fail(cb, -25580, 22);
  const std::string &chunk = g_t.replies[g_t.next++];
  b->p = b->buff + b->p_offset;
  memcpy(b->p, chunk.data(), chunk.size());
  b->size = (int)chunk.size();
  *buffer = b;
  return 0;
}

int t_close(asf_netconn *, int mode, asf_cb *) {
  g_t.closes.push_back(mode);
  return 0;
}

// An association with its layer area, the scripted vector and two buffers of `size` bytes
// (6 of them header room) in their places.
class Session : public AsfLiveCheck {
 protected:
  void SetUp() override {
    AsfLiveCheck::SetUp();
    g_t = Transport();
    cb_ = {};
    cb_.flags = 1;
    cb_.timeout = -1;
    a_ = asf_assoc_new(&cb_, ASF_ASSOC_CLIENT, nullptr);
    ASSERT_NE(nullptr, a_);
    cb_.ascid = a_;
    ASSERT_EQ(0, asf_layers_setup(&cb_, 0, "sqli", "sqlisl"));
    asf_netrec *n = asf_net_record(&cb_);
    n->conn.assoc = a_;
    n->conn.ops.send = t_send;
    n->conn.ops.receive = t_receive;
    n->conn.ops.close = t_close;
  }
  void TearDown() override {
    asf_assoc_free(a_);
    AsfLiveCheck::TearDown();
  }
  void buffers(int size) {
    send_.assign((size_t)size, 0);
    recv_.assign((size_t)size, 0);
    sb_ = {send_.data(), 0, 0, nullptr, send_.data(), size, 6};
    rb_ = {recv_.data(), 0, 0, nullptr, recv_.data(), size, 6};
    rscbufctl_reset(&sb_);
    rscbufctl_reset(&rb_);
    asf_buf_put(a_, ASF_BUF_SEND, &sb_);
    asf_buf_put(a_, ASF_BUF_RECEIVE, &rb_);
  }
  int connect(const std::string &body, sqli_body *reply, int level = 60, int mode = 0x204) {
    sqli_body b = {(unsigned char *)body.data(), (int32_t)body.size(), (int32_t)body.size()};
    asf_netreq none = {nullptr, nullptr};
    return sqli_sl_connect(&cb_, mode, &none, level, &b, reply);
  }
  int state() { return sqli_sl_state(&cb_)->state; }
  asf_cb cb_ = {};
  asf_assoc *a_ = nullptr;
  std::vector<char> send_, recv_;
  rscbufctl sb_ = {}, rb_ = {};
};

TEST_F(Session, RequestPacketsAndReplies) {
  std::string reply2000(2000, 'r');
  struct Case {
    const char *what;
    int bufsize;
    std::vector<std::string> chunks;
    int result, asfcode, state;
    std::string body;  // the reply body handed out
    std::string next;  // what the connection's first receive gives
  };
  const std::string h24 = header(24, 2, 60, 4096);
  const std::string body18(18, 'b');
  const std::vector<Case> cases = {
      {"one packet", 2056, {h24 + body18}, 0, 0, 20, body18, ""},
      {"header split 1 + 5", 2056, {h24.substr(0, 1), h24.substr(1) + body18}, 0, 0, 20, body18, ""},
      {"a 2000-byte reply over three packets", 1024,
       {header(2006, 2, 60, 1024) + reply2000.substr(0, 1000), reply2000.substr(1000, 700),
        reply2000.substr(1700)},
       0, 0, 20, reply2000, ""},
      {"extra bytes behind the reply stay for the first receive", 2056,
       {h24 + body18 + std::string("\x00\x04" "ab", 4)}, 0, 0, 20, body18, std::string("\x00\x04" "ab", 4)},
      {"refused", 2056, {header(24, 3, 60, 4096) + body18}, -1, 7, 13, body18, ""},
      {"old server accepting form 4", 2056, {std::string("\x00\x0F", 2)}, 0, 0, 20, "", ""},
      {"a length above 2056", 2056, {header(3000, 2, 60, 0) + body18}, -1, -25595, 100, "", ""},
      {"an unknown type", 2056, {header(24, 5, 60, 0) + body18}, -1, -25595, 100, "", ""},
      {"no answer", 2056, {}, -1, -27001, 100, "", ""},
      {"the peer closes in the middle", 2056, {h24.substr(0, 3)}, -1, -27001, 100, "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    buffers(c.bufsize);
    g_t.replies = c.chunks;
    sqli_body reply = {};
    std::string request(1500, 'q');
    EXPECT_EQ(c.result, connect(request, &reply));
    EXPECT_EQ(c.asfcode, cb_.asfcode);
    EXPECT_EQ(c.state, state());
    // The request: the header, then the body over as many packets as the buffers need.
    std::string wire;
    for (const std::string &s : g_t.sent) wire += s;
    EXPECT_EQ(header(1506, 1, 60, 0) + request, wire);
    EXPECT_EQ(c.bufsize < 1512 ? 2u : 1u, g_t.sent.size());
    EXPECT_EQ(c.body, std::string((const char *)reply.data, reply.data ? (size_t)reply.length : 0));
    free(reply.data);
    // The wait for each packet of the reply is bounded even when the asf_cb sets none.
    for (int w : g_t.waits) EXPECT_EQ(SQLI_SL_REPLY_WAIT_MS, w);
    EXPECT_EQ(-1, cb_.timeout) << "the caller's time-out is put back";
    if (c.state == 13) {
      EXPECT_EQ(std::vector<int>{10}, g_t.closes);
      EXPECT_EQ(0, sqli_sl_disconnect(&cb_, 9, nullptr));
      EXPECT_EQ(SQLI_SL_CLOSED, state());
    }
    if (c.state != 20) continue;
    // After the exchange the receive buffer serves the connection's data.
    if (!c.next.empty()) {
      rscbufctl *got = nullptr;
      ASSERT_EQ(0, asf_net_receive(&cb_, &got)) << cb_.asfcode;
      ASSERT_EQ(&rb_, got);
      EXPECT_EQ(c.next, std::string(got->p, (size_t)got->size));
      rscbufctl_reset(got);
      asf_buf_put(a_, ASF_BUF_RECEIVE, got);
    }
    rscbufctl *place = nullptr;
    EXPECT_EQ(0, asf_buf_take(a_, ASF_BUF_RECEIVE | ASF_BUF_PEEK, &place));
    EXPECT_EQ(&rb_, place);
    EXPECT_EQ(0, asf_buf_take(a_, ASF_BUF_SEND | ASF_BUF_PEEK, &place));
    EXPECT_EQ(&sb_, place);
  }
}

TEST_F(Session, TheReplyWaitIsTheConnectionsTimeOut) {
  buffers(2056);
  cb_.timeout = 1500;
  sqli_body reply = {};
  EXPECT_EQ(-1, connect("req", &reply));
  EXPECT_EQ(-27001, cb_.asfcode);
  EXPECT_EQ(std::vector<int>{1500}, g_t.waits);
}

TEST_F(Session, RequestsTheHeaderCannotAnnounceAreRefused) {
  buffers(2056);
  sqli_body reply = {};
  EXPECT_EQ(-1, connect(std::string(2051, 'q'), &reply));
  EXPECT_EQ(-408, cb_.asfcode);
  EXPECT_TRUE(g_t.sent.empty());
  cb_.asfcode = 0;
  g_t.replies = {header(24, 2, 60, 0) + std::string(18, 'b')};
  EXPECT_EQ(0, connect(std::string(2050, 'q'), &reply));
  free(reply.data);
}

TEST_F(Session, TextRequestHeaders) {
  buffers(2056);
  const std::string old_accept = std::string("\x00\x0F\x00\x0F\x00\x0F\x00\x3B", 8) +
                                 std::string(12, '\0') + std::string("\x00\x0C", 2);
  g_t.replies = {header(24, 2, 60, 0) + std::string(18, 'b'), old_accept};
  sqli_body reply = {};
  EXPECT_EQ(0, connect("kelvane x", &reply, 60, 0x101));
  free(reply.data);
  ASSERT_EQ(1u, g_t.sent.size());
  EXPECT_EQ("ke", g_t.sent[0].substr(0, 2));
  EXPECT_EQ("kelvane x", g_t.sent[0].substr(10));
  // Below 60 no header at all; the old server's reply has none either.
  g_t.sent.clear();
  reply = {};
  EXPECT_EQ(0, connect("kelvane x", &reply, 59, 0x101));
  ASSERT_EQ(1u, g_t.sent.size());
  EXPECT_EQ("kelvane x", g_t.sent[0]);
  EXPECT_EQ(old_accept.substr(4), std::string((const char *)reply.data, (size_t)reply.length))
      << "of the six bytes read as a header, a form-1 acceptance gives two back";
  free(reply.data);
}

int g_calls;
int g_code_seen;
void done(asf_cb *cb, asf_req *) {
  ++g_calls;
  g_code_seen = cb->asfcode;
}

TEST_F(Session, AsynchronousModeCallsTheCallerOnce) {
  struct Case {
    std::vector<std::string> chunks;
    int result, code;
  };
  for (const Case &c : std::vector<Case>{
           {{header(24, 2, 60, 0).substr(0, 2), header(24, 2, 60, 0).substr(2) + std::string(18, 'b')}, 0, 0},
           {{header(24, 3, 60, 0) + std::string(18, 'b')}, -1, 7},
           {{}, -1, -27001}}) {
    TearDown();
    SetUp();
    buffers(2056);
    g_t.replies = c.chunks;
    g_calls = 0;
    cb_.flags = 0;
    cb_.asyncfunc = done;
    sqli_body reply = {};
    EXPECT_EQ(c.result, connect(std::string(3000 / 2, 'q'), &reply));
    EXPECT_EQ(1, g_calls);
    EXPECT_EQ(c.code, g_code_seen);
    EXPECT_EQ(done, cb_.asyncfunc) << "the caller's routine is put back";
    free(reply.data);
  }
}

TEST_F(Session, DisconnectStatesAndExportImport) {
  buffers(2056);
  EXPECT_EQ(-1, sqli_sl_disconnect(&cb_, 9, nullptr)) << "not connected";
  EXPECT_EQ(-25563, cb_.asfcode);
  g_t.replies = {header(24, 2, 60, 0) + std::string(18, 'b')};
  sqli_body reply = {};
  ASSERT_EQ(0, connect("req", &reply));
  free(reply.data);
  int32_t area[16];
  asf_packbuf *pack = asf_pack_new(0, 0, area, sizeof area);
  ASSERT_NE(nullptr, pack);
  EXPECT_EQ(0, sqli_sl_export(&cb_, pack)) << cb_.asfcode;
  EXPECT_EQ(SQLI_SL_EXPORTED, state());
  asf_pack_free(pack);
  cb_.asfcode = 0;
  // A close at once works in any state; a second disconnect finds it closed.
  EXPECT_EQ(0, sqli_sl_disconnect(&cb_, 10, nullptr));
  EXPECT_EQ(SQLI_SL_CLOSED, state());
  EXPECT_EQ(0, sqli_sl_disconnect(&cb_, 9, nullptr));
}

}  // namespace
