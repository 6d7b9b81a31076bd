// The socket transport driver: its table and vectors, the socket-error table, address texts in
// both directions, and connections over real loopback sockets against a small echo listener.
#include <gtest/gtest.h>

#include <winsock.h>

#include <errno.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "asf/asfobj.h"
#include "asf/asfos.h"
#include "asf/asfpack.h"
#include "asf/driver.h"
#include "common/asf_live.h"
#include "oslib/os_lookup.h"
#include "oslib/ospath.h"

namespace {

// ---- look-ups the address parser may make ------------------------------------------------
int g_host_lookups = 0;
// Both counts go up on every call of their hook, failed ones included, so a test can show that a
// text was settled without any look-up.
int g_service_lookups = 0;
// In network byte order, as a host entry holds it; fake_host points straight at these bytes.
unsigned char g_dbhost_address[4] = {10, 1, 2, 3};

// Knows dbhost alone and reports any other name by a null result with errno set. The entry is
// static, as with gethostbyname, so a later call reuses it.
hostent *fake_host(const char *name) {
  ++g_host_lookups;
  static char *list[2];
  static hostent h;
  if (strcmp(name, "dbhost") != 0) {
    errno = 11001;
    return nullptr;
  }
  list[0] = reinterpret_cast<char *>(g_dbhost_address);
  list[1] = nullptr;
  h.h_name = const_cast<char *>("dbhost");
  h.h_addrtype = AF_INET;
  h.h_length = 4;
  h.h_addr_list = list;
  return &h;
}

// Both the name and the protocol have to match. The port is stored in network byte order, as
// getservbyname gives it.
servent *fake_service(const char *name, const char *protocol) {
  ++g_service_lookups;
  static servent s;
  if (strcmp(name, "basalt") != 0 || strcmp(protocol, "tcp") != 0) {
    errno = 11004;
    return nullptr;
  }
  s.s_name = const_cast<char *>("basalt");
  s.s_port = htons(1526);
  s.s_proto = const_cast<char *>("tcp");
  return &s;
}

// Returns at once, so the look-ups spend no time pausing.
void no_pause(int) {}

class Driver : public AsfLiveCheck {
 protected:
  void SetUp() override {
    // The base fixture is set up first and torn down last, so what the driver sets up and releases
    // lies between the two.
    AsfLiveCheck::SetUp();
    OsLookupHooks hooks = {fake_host, fake_service, no_pause};
    os_lookup_set_hooks(&hooks);
    g_host_lookups = g_service_lookups = 0;
    ASSERT_EQ(0, soc_init(&cb_));
  }
  void TearDown() override {
    os_lookup_set_hooks(nullptr);
    soc_term(&cb_);
    AsfLiveCheck::TearDown();
  }
  asf_cb cb_ = {};
};

// ---- driver table and vectors ------------------------------------------------------------

TEST_F(Driver, TableHasTheTwoDriversAndTheNullRow) {
  // The table ends with a row whose protocol is null, so it can be walked without a count.
  const asf_netdrv *t = nullptr;
  ASSERT_EQ(0, soc_driver_table(&t));
  EXPECT_STREQ("soctcp", t[0].protocol);
  EXPECT_EQ(1, t[0].nettype);
  ASSERT_NE(nullptr, t[0].family);
  EXPECT_EQ(2, t[0].family->family);
  EXPECT_STREQ("internet", t[0].family->name);
  EXPECT_STREQ("socket", t[0].interface);
  EXPECT_EQ(&soctcp_parse_address, t[0].parse_address);
  EXPECT_STREQ("socosi", t[1].protocol);
  EXPECT_EQ(13, t[1].nettype);
  // This driver has no family record, so code that reads a row's family must allow for null.
  EXPECT_EQ(nullptr, t[1].family);
  EXPECT_EQ(&socosi_format_address, t[1].format_address);
  EXPECT_EQ(nullptr, t[2].protocol);
  EXPECT_EQ(nullptr, t[2].connect);
}

// The network type alone picks the vector; the protocol text is null here. A later install
// replaces the entries of the one before, and an unknown type is reported by the positive code
// 25503.
TEST_F(Driver, VectorIsInstalledByNetworkType) {
  asf_netconn conn = {};
  conn.nettype = 1;
  ASSERT_EQ(0, soc_ops_install(&conn));
  EXPECT_EQ(&soc_send, conn.ops.send);
  EXPECT_EQ(&soctcp_parse_address, conn.ops.parse_address);
  EXPECT_EQ(&soctcp_set_options, conn.ops.set_options);
  // The reserved entry is a function that can be called, not a null pointer.
  EXPECT_EQ(0, conn.ops.reserved_b());
  conn.nettype = 13;
  ASSERT_EQ(0, soc_ops_install(&conn));
  EXPECT_EQ(&socosi_to_sockaddr, conn.ops.to_sockaddr);
  conn.nettype = 2;
  EXPECT_EQ(25503, soc_ops_install(&conn));
  EXPECT_EQ(0, soc_startup_hook());
  EXPECT_EQ(0, soc_close_hook());
}

// ---- socket-error table --------------------------------------------------------------------

TEST_F(Driver, ErrorTable) {
  // The call is part of the key, since one system error maps to different values: WSAEWOULDBLOCK
  // gives 35 for accept but 36 for connect, and WSAEINVAL gives 9 for bind, 14 for recv and 22 for
  // ioctlsocket. The values are not the C runtime's own macros either: a refused connection is 61
  // here, while its ECONNREFUSED is 107.
  struct Row {
    soc_call call;
    int wsa;
    int expected;  // -1: errno left alone
  } rows[] = {
      {SOC_CALL_SOCKET, WSAEMFILE, 24},
      {SOC_CALL_SOCKET, WSAEAFNOSUPPORT, 13},
      {SOC_CALL_SOCKET, WSAEINTR, -1},
      {SOC_CALL_BIND, WSAEINVAL, 9},
      {SOC_CALL_BIND, WSAEADDRINUSE, 48},
      {SOC_CALL_BIND, WSAENETDOWN, 13},  // bind's own rule
      {SOC_CALL_BIND, WSANOTINITIALISED, 50},
      {SOC_CALL_LISTEN, WSAEISCONN, 56},
      {SOC_CALL_ACCEPT, WSAENOTSOCK, 9},
      {SOC_CALL_ACCEPT, WSAEWOULDBLOCK, 35},
      {SOC_CALL_CONNECT, WSAEWOULDBLOCK, 36},
      {SOC_CALL_CONNECT, WSAEMFILE, 9},
      {SOC_CALL_CONNECT, WSAECONNREFUSED, 61},
      {SOC_CALL_CONNECT, WSAETIMEDOUT, 60},
      {SOC_CALL_CONNECT, WSAEAFNOSUPPORT, 47},
      {SOC_CALL_SEND, WSAENETRESET, 9},
      {SOC_CALL_SEND, WSAECONNRESET, 54},
      {SOC_CALL_RECV, WSAEINVAL, 14},
      {SOC_CALL_RECV, WSAEOPNOTSUPP, 9},
      {SOC_CALL_RECV, WSAEFAULT, -1},
      {SOC_CALL_CLOSESOCKET, WSAENOTSOCK, 9},
      {SOC_CALL_SETSOCKOPT, WSAEINVAL, 14},
      {SOC_CALL_SETSOCKOPT, WSAENETRESET, 52},
      {SOC_CALL_IOCTLSOCKET, WSAEINVAL, 22},
      {SOC_CALL_SHUTDOWN, WSAENOTCONN, 57},
      {SOC_CALL_SELECT, WSAEINTR, 4},
      {SOC_CALL_SELECT, WSAENETDOWN, 50},  // every row but bind
      {SOC_CALL_SEND, WSANOTINITIALISED, 50},
      {SOC_CALL_NBIO, WSAENOTSOCK, 38},
      {SOC_CALL_HOST_LOOKUP, WSAHOST_NOT_FOUND, 11001},
      {SOC_CALL_HOST_LOOKUP, WSATRY_AGAIN, 11002},
      {SOC_CALL_SERVICE_LOOKUP, WSAHOST_NOT_FOUND, -1},
      {SOC_CALL_SERVICE_LOOKUP, WSANO_DATA, 11004},
  };
  for (const Row &r : rows)
    EXPECT_EQ(r.expected, soc_map_error(r.call, r.wsa)) << "call " << r.call << " error " << r.wsa;
}

TEST_F(Driver, WrapperSetsErrnoFromTheTable) {
  // Cleared first, so that the value seen afterwards must come from the wrapper.
  errno = 0;
  EXPECT_NE(0, soc_sys_closesocket(static_cast<uintptr_t>(INVALID_SOCKET)));
  EXPECT_EQ(9, errno);  // WSAENOTSOCK for closesocket
  errno = 0;
  // The same system error as above gives 38 here, because the call has a row of its own, and the
  // wrapper reports failure by 1.
  EXPECT_EQ(1, soc_sys_nbio(static_cast<uintptr_t>(INVALID_SOCKET), 1));
  EXPECT_EQ(38, errno);
}

TEST_F(Driver, LookUpsThroughTheSixteenBitLibraryFail) {
  // "winsock.dll" is a 16-bit module, which a 32-bit process cannot load.
  errno = 0;
  EXPECT_EQ(nullptr, soc_dyn_gethostbyname("localhost"));
  EXPECT_NE(0, errno);
  // Cleared again, so that the second look-up has to set it by itself.
  errno = 0;
  EXPECT_EQ(nullptr, soc_dyn_getservbyname("basalt", "tcp"));
  EXPECT_NE(0, errno);
}

// ---- address texts -----------------------------------------------------------------------

struct ParseRow {
  const char *name;
  std::string text;
  uint32_t conn_flags;
  int result;
  // A malformed text or port gives -25591, an unknown service -931 and an unknown host -930.
  int asfcode;
  const char *address;  // dotted, when the parse succeeds
  int port;
  int host_lookups, service_lookups;
  // Only the name that could not be resolved, and empty when the text itself is malformed.
  std::string errstr;
};

// A text has the form host|service|protocol and needs both bars, though the service may be empty
// and then gives port 0.
TEST_F(Driver, TcpAddressParse) {
  // The whole name goes to the look-up, but only its first 263 characters are kept in errstr.
  std::string long_host(300, 'q');
  // The part before the fill is 12 characters, which makes exactly 400, the longest text accepted;
  // one more is refused. The row also shows that the third part is not compared with a protocol
  // name.
  std::string long_text = "127.0.0.1|1|" + std::string(400 - 12, 'p');
  ParseRow rows[] = {
      {"numeric service", "127.0.0.1|1526|soctcp", 0, 0, 0, "127.0.0.1", 1526, 0, 0, ""},
      {"service looked up", "127.0.0.1|basalt|soctcp", 0, 0, 0, "127.0.0.1", 1526, 0, 1, ""},
      {"empty service", "127.0.0.1||soctcp", 0, 0, 0, "127.0.0.1", 0, 0, 0, ""},
      {"host looked up", "dbhost|9088|soctcp", 0, 0, 0, "10.1.2.3", 9088, 1, 0, ""},
      {"star on a listener", "*dbhost|9088|soctcp", SOC_LISTENER, 0, 0, "0.0.0.0", 9088, 0, 0,
       ""},
      {"star on a client", "*dbhost|9088|soctcp", SOC_CLIENT, 0, 0, "10.1.2.3", 9088, 1, 0, ""},
      {"largest port", "127.0.0.1|65535|soctcp", 0, 0, 0, "127.0.0.1", 65535, 0, 0, ""},
      {"broadcast text", "255.255.255.255|1|soctcp", 0, 0, 0, "255.255.255.255", 1, 0, 0, ""},
      {"400 bytes", long_text, 0, 0, 0, "127.0.0.1", 1, 0, 0, ""},
      {"no second bar", "dbhost|1526", 0, -1, -25591, nullptr, 0, 0, 0, ""},
      {"no bar", "dbhost", 0, -1, -25591, nullptr, 0, 0, 0, ""},
      {"401 bytes", long_text + "p", 0, -1, -25591, nullptr, 0, 0, 0, ""},
      {"port above 65535", "127.0.0.1|70000|soctcp", 0, -1, -25591, nullptr, 0, 0, 0, ""},
      {"unknown service", "127.0.0.1|nosvc|soctcp", 0, -1, -931, nullptr, 0, 0, 1, "nosvc"},
      {"unknown host", "nohost|1|soctcp", 0, -1, -930, nullptr, 0, 1, 0, "nohost"},
      {"five numbers", "1.2.3.4.5|1|soctcp", 0, -1, -930, nullptr, 0, 0, 0, "1.2.3.4.5"},
      {"number too big", "999.1.1.1|1|soctcp", 0, -1, -930, nullptr, 0, 0, 0, "999.1.1.1"},
      {"long unknown host", long_host + "|1|soctcp", 0, -1, -930, nullptr, 0, 1, 0,
       long_host.substr(0, 263)},
  };
  for (const ParseRow &r : rows) {
    SCOPED_TRACE(r.name);
    // Counted per row, so the look-ups of earlier rows do not add up.
    g_host_lookups = g_service_lookups = 0;
    // A fresh area for each row, so no code or text is left over from a failure before it.
    asf_cb cb = {};
    soc_address rec = {};
    EXPECT_EQ(r.result, soctcp_parse_address(r.text.c_str(), &rec, &cb, r.conn_flags));
    EXPECT_EQ(r.asfcode, cb.asfcode);
    EXPECT_EQ(r.host_lookups, g_host_lookups);
    EXPECT_EQ(r.service_lookups, g_service_lookups);
    EXPECT_EQ(r.errstr, std::string(cb.errstr));
    if (r.result == 0) {
      char dotted[16];
      soctcp_dotted(&rec, dotted);
      EXPECT_STREQ(r.address, dotted);
      EXPECT_EQ(r.port, ntohs(rec.tcp.port));
    }
  }
  asf_cb cb = {};
  soc_address rec = {};
  // A null text is reported like a malformed one.
  EXPECT_EQ(-1, soctcp_parse_address(nullptr, &rec, &cb, 0));
  EXPECT_EQ(-25591, cb.asfcode);
}

TEST_F(Driver, OsiAddressParseAndFormat) {
  // A name may have 31 characters, and 32 are refused. The selector must be a number up to 65535,
  // or empty for 0; unlike a TCP service it cannot be a name, so "x1" fails.
  struct Row {
    const char *text;
    int result;
    const char *name;
    int selector;
  } rows[] = {
      {"node7|12|socosi", 0, "node7", 12},
      {"node7||socosi", 0, "node7", 0},
      {"0123456789012345678901234567890|1|socosi", 0, "0123456789012345678901234567890", 1},
      {"01234567890123456789012345678901|1|socosi", -1, nullptr, 0},  // 32 characters
      {"node7|12", -1, nullptr, 0},
      {"node7|x1|socosi", -1, nullptr, 0},
      {"node7|65536|socosi", -1, nullptr, 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.text);
    asf_cb cb = {};
    soc_address rec = {};
    ASSERT_EQ(r.result, socosi_parse_address(r.text, &rec, &cb, 0));
    if (r.result != 0) {
      EXPECT_EQ(-25591, cb.asfcode);
      continue;
    }
    EXPECT_STREQ(r.name, rec.osi.name);
    EXPECT_EQ(r.selector, ntohs(rec.osi.selector));
  }

  // From here one address goes the whole way round: parsed, formatted, written as a socket address
  // and read back, with name and selector unchanged.
  soc_address rec = {};
  asf_cb cb = {};
  ASSERT_EQ(0, socosi_parse_address("node7|12|socosi", &rec, &cb, 0));
  asf_addrrec *result = nullptr;
  // A null result asks the formatter to make the record, which the caller then frees. This
  // formatter also manages without a connection.
  ASSERT_EQ(0, socosi_format_address(&rec, &result, nullptr, &cb));
  EXPECT_STREQ("node7|12|socosi", result->value->text);
  EXPECT_EQ(8, result->value->kind);
  soc_addrrec_free(result);

  // The OSI socket address: family 7, 0, name length + 2, selector length 2, selector, name.
  unsigned char sa[SOC_SOCKADDR_ROOM];
  int length = 0;
  socosi_to_sockaddr(&rec, sa, &length);
  // The length does not follow from the name: ten bytes in front of it and five letters would be
  // only 15.
  EXPECT_EQ(72, length);
  // The family and the two lengths have their low byte first, but the selector 12 is in network
  // order, high byte first. The 7 in the fifth byte is the name's five letters plus 2.
  const unsigned char head[] = {7, 0, 0, 0, 7, 0, 2, 0, 0, 12, 'n', 'o', 'd', 'e', '7', 0};
  EXPECT_EQ(0, memcmp(head, sa, sizeof head));
  soc_address back = {};
  socosi_from_sockaddr(sa, &back);
  EXPECT_STREQ("node7", back.osi.name);
  EXPECT_EQ(12, ntohs(back.osi.selector));
}

TEST_F(Driver, TcpAddressFormat) {
  asf_netconn conn = {};
  // The formatter writes this text as the third part of the address.
  conn.protocol = "soctcp";
  struct Row {
    const char *dotted;
    int port;
    const char *text;
  } rows[] = {
      {"127.0.0.1", 1526, "localhost|1526|soctcp"},
      {"0.0.0.0", 9088, "WILDCARD|9088|soctcp"},
  };
  for (const Row &r : rows) {
    soc_address rec = {};
    rec.tcp.address = inet_addr(r.dotted);
    rec.tcp.port = htons(static_cast<uint16_t>(r.port));
    // Null makes the first call create the record; the second call is given that record.
    asf_addrrec *result = nullptr;
    asf_cb cb = {};
    ASSERT_EQ(0, soctcp_format_address(&rec, &result, &conn, &cb));
    EXPECT_STREQ(r.text, result->value->text);
    EXPECT_EQ(8, result->value->kind);
    // A record the caller passes is filled in place.
    asf_addrrec *again = result;
    ASSERT_EQ(0, soctcp_format_address(&rec, &again, &conn, &cb));
    EXPECT_EQ(result, again);
    // Both calls used the same record, so it is freed once.
    soc_addrrec_free(result);
  }
  // This connection's own address, on both records, is named by the host name.
  char host[300];
  ASSERT_EQ(0, os_hostname(host, sizeof host));
  soc_address rec = {};
  // Neither loopback nor the wildcard, so the two names in the table above do not apply.
  rec.tcp.address = inet_addr("10.9.8.7");
  rec.tcp.port = htons(5);
  conn.target = conn.other = rec;
  asf_addrrec *result = nullptr;
  ASSERT_EQ(0, soctcp_format_address(&rec, &result, &conn, &cb_));
  EXPECT_EQ(std::string(host) + "|5|soctcp", result->value->text);
  soc_addrrec_free(result);
}

// ---- waiting -----------------------------------------------------------------------------

TEST_F(Driver, WaitOfNoTimeIsReadyAtOnce) {
  // Not even the socket is looked at.
  EXPECT_EQ(0, soc_wait(static_cast<uintptr_t>(INVALID_SOCKET), 0, 0, 4));
  // A wait over a socket that is not one fails rather than waiting.
  EXPECT_EQ(-1, soc_wait(static_cast<uintptr_t>(INVALID_SOCKET), 0, 50, 4));
}

// ---- live connections on loopback ---------------------------------------------------------

// A loopback port that was just free, with nobody listening on it.
int free_port() {
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in in = {};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = inet_addr("127.0.0.1");
  // The port is still 0, which lets the system choose a free one; getsockname then reads the
  // choice back.
  bind(s, reinterpret_cast<sockaddr *>(&in), sizeof in);
  int n = sizeof in;
  getsockname(s, reinterpret_cast<sockaddr *>(&in), &n);
  closesocket(s);
  return ntohs(in.sin_port);
}

// A listener on 127.0.0.1 at a free port; its thread accepts one connection and echoes what it
// reads until the peer closes, or (hang_up) closes at once after reading `hang_up` bytes.
class EchoListener {
 public:
  // With the default of -1 everything read is echoed. A positive count echoes nothing and only
  // says when to close.
  explicit EchoListener(int hang_up = -1) : hang_up_(hang_up) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in in = {};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = inet_addr("127.0.0.1");
    bind(listener_, reinterpret_cast<sockaddr *>(&in), sizeof in);
    int n = sizeof in;
    getsockname(listener_, reinterpret_cast<sockaddr *>(&in), &n);
    port_ = ntohs(in.sin_port);
    // Listening begins before the thread runs, so a client may connect as soon as the constructor
    // returns; the connection waits in the queue until accept is reached.
    listen(listener_, 1);
    // Started last, once the members that run() reads have their values.
    thread_ = std::thread([this] { run(); });
  }
  ~EchoListener() {
    // Waits for run() to end, which needs a client that has connected and then closed or sent
    // enough bytes. A test therefore declares the listener before its client: the client is
    // destroyed first and closes its socket, and in the other order this join would block.
    thread_.join();
    closesocket(listener_);
  }
  int port() const { return port_; }
  std::string address() const { return "127.0.0.1|" + std::to_string(port_) + "|soctcp"; }
  long echoed() const { return echoed_; }

 private:
  void run() {
    SOCKET s = accept(listener_, nullptr, nullptr);
    if (s == INVALID_SOCKET) return;
    char buf[1500];
    for (;;) {
      if (hang_up_ == 0) break;
      int n = recv(s, buf, sizeof buf, 0);
      if (n <= 0) break;
      if (hang_up_ > 0) {
        // Counts down the bytes still to be read. With a start of 3, reading "bye" brings it to 0
        // and the socket is closed.
        hang_up_ -= n;
        if (hang_up_ <= 0) break;
        continue;
      }
      // A send may take fewer bytes than it was offered, so it is repeated from where it stopped.
      for (int off = 0; off < n;) {
        int m = send(s, buf + off, n - off, 0);
        if (m <= 0) break;
        off += m;
        echoed_ += m;
      }
    }
    closesocket(s);
  }
  SOCKET listener_;
  int port_ = 0;
  int hang_up_;
  long echoed_ = 0;
  std::thread thread_;
};

// A client association with its status area and layer area (the header room of its buffers),
// and its connection record.
struct Client {
  asf_status_area status = {};
  asf_cb cb = {};
  asf_assoc *assoc = nullptr;
  asf_netconn conn = {};
  Client() {
    assoc = asf_assoc_new(&cb, ASF_ASSOC_CLIENT, &status);
    // The layer setup is given no association of its own, only this area, so the link has to be in
    // place first.
    cb.ascid = assoc;
    asf_layers_setup(&cb, 0, "sqli", "sqli");
    // A negative value keeps sends and receives out of the timed wait; a test that wants a limit
    // sets its own.
    cb.timeout = -1;
    conn.nettype = SOC_NET_TCP;
    conn.protocol = "soctcp";
    conn.interface = "socket";
  }
  // A test may have closed the connection already, since closing without a transport returns 0 and
  // does nothing. The association goes last because the area passed to soc_close still points to
  // it.
  ~Client() {
    soc_close(&conn, 0, &cb);
    asf_assoc_free(assoc);
  }
  // A bufsize of 0 leaves the size to the driver, which ConnectMakesBuffersAndSetsOptions finds to
  // be 4096.
  int connect(const std::string &address, int keepalive = 1, int bufsize = 0) {
    asf_netaddr a = {SOC_ADDR_TEXT, const_cast<char *>(address.c_str())};
    asf_netopts o = {keepalive, bufsize};
    asf_netreq r = {&a, &o};
    return soc_connect(&conn, &r, &cb);
  }
  // Sends text from the connection's own send buffer; the buffer sent in *sent.
  int send_text(const char *text, rscbufctl **sent = nullptr) {
    rscbufctl *b = nullptr;
    // The -2 tells an empty send place from the -1 of a send that failed.
    if (asf_buf_take(assoc, ASF_BUF_SEND, &b) != 0) return -2;
    // Until now size was the room in the buffer; soc_send takes it as the number of bytes to send,
    // so it becomes the text's length without the terminator.
    b->size = static_cast<int32_t>(strlen(text));
    memcpy(b->p, text, static_cast<size_t>(b->size));
    // Useful for comparing addresses only: after a successful send the buffer is back in its place
    // and no longer the caller's.
    if (sent) *sent = b;
    return soc_send(&conn, b, &cb);
  }
  // Looks without taking, so the buffer stays where it is. The result of the call is ignored
  // because b stays null when the place is empty.
  rscbufctl *place(int flags) {
    rscbufctl *b = nullptr;
    asf_buf_take(assoc, flags | ASF_BUF_PEEK, &b);
    return b;
  }
};

// The letters a to w repeat every 23 bytes. As 23 divides neither 4090 nor 1500, a lost or doubled
// piece of such a size puts the rest out of step and shows up in the comparison.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 23);
  return s;
}

TEST_F(Driver, ConnectMakesBuffersAndSetsOptions) {
  EchoListener echo;
  {
    Client c;
    ASSERT_EQ(0, c.connect(echo.address())) << c.cb.asfcode << " " << c.cb.oserr;
    // Checks two marks at once: the client mark must be set and the non-blocking mark clear.
    EXPECT_EQ(SOC_CLIENT, c.conn.flags & (SOC_CLIENT | SOC_NONBLOCK_MARK));
    EXPECT_EQ(SOC_OPT_KEEPALIVE | SOC_OPT_LINGER | SOC_OPT_NODELAY, c.conn.option_flags);
    EXPECT_EQ(4096, c.conn.bufsize);
    ASSERT_NE(nullptr, c.conn.transport);
    intptr_t pair[2] = {0, 0};
    // The connection has one socket, so both slots get the same handle.
    soc_handle(&c.conn, pair);
    EXPECT_EQ(static_cast<intptr_t>(c.conn.transport->socket), pair[0]);
    EXPECT_EQ(pair[0], pair[1]);
    // Send and receive buffers keep six bytes of header room in front of their data.
    for (int flags : {ASF_BUF_SEND, ASF_BUF_RECEIVE}) {
      rscbufctl *b = c.place(flags);
      ASSERT_NE(nullptr, b) << flags;
      EXPECT_EQ(4096, b->lbuff);
      EXPECT_EQ(6, b->p_offset);
      EXPECT_EQ(b->buff + 6, b->p);
      // The 4096 bytes less the six of header room.
      EXPECT_EQ(4090, b->size);
    }
    rscbufctl *urgent_in = c.place(ASF_BUF_RECEIVE | ASF_BUF_SECOND);
    ASSERT_NE(nullptr, urgent_in);
    // The data of this buffer lies in the second entry of the client's own status array, so the
    // status area has to live as long as the buffer is in use.
    EXPECT_EQ(reinterpret_cast<char *>(&c.status.status[1]), urgent_in->buff);
    ASSERT_NE(nullptr, c.place(ASF_BUF_SEND | ASF_BUF_SECOND));
    // The local address bound is recorded; the target is the listener.
    EXPECT_EQ(echo.port(), ntohs(c.conn.target.tcp.port));
    EXPECT_NE(0, c.conn.other.tcp.port);

    ASSERT_EQ(0, soc_close(&c.conn, 9, &c.cb));
    EXPECT_EQ(nullptr, c.conn.transport);
    // The mark outlives the transport, so a closed connection can still be told apart.
    EXPECT_NE(0u, c.conn.flags & SOC_CLOSED);
    // Closing also empties both ordinary places, so no buffer can be taken for a connection that
    // is gone.
    EXPECT_EQ(nullptr, c.place(ASF_BUF_SEND));
    EXPECT_EQ(nullptr, c.place(ASF_BUF_RECEIVE));
    EXPECT_EQ(0, soc_close(&c.conn, 9, &c.cb));  // no transport: nothing to do
  }
}

// A request without keep-alive loses that one bit only; linger and no-delay are set either way.
// The size asked for replaces the 4096 of the default.
TEST_F(Driver, OptionsWithoutKeepAliveAndOwnBufferSize) {
  EchoListener echo;
  Client c;
  ASSERT_EQ(0, c.connect(echo.address(), 0, 2048));
  EXPECT_EQ(SOC_OPT_LINGER | SOC_OPT_NODELAY, c.conn.option_flags);
  EXPECT_EQ(2048, c.place(ASF_BUF_SEND)->lbuff);
}

TEST_F(Driver, EchoOf5000BytesThroughOneSendAndSeveralReceives) {
  EchoListener echo;
  Client c;
  ASSERT_EQ(0, c.connect(echo.address()));
  std::string data = pattern(5000);
  // A temporary wrapper over the caller's bytes stays with the caller after the send.
  rscbufctl wrapper = {};
  wrapper.buff = wrapper.p = &data[0];
  wrapper.size = wrapper.lbuff = 5000;
  wrapper.type = -2;
  ASSERT_EQ(0, soc_send(&c.conn, &wrapper, &c.cb));
  // The send moves p forward and counts size down as bytes go out, so a complete one leaves 0 and
  // p 5000 bytes further on.
  EXPECT_EQ(0, wrapper.size);
  EXPECT_EQ(&data[0] + 5000, wrapper.p);

  std::string got;
  // TCP keeps no message boundaries, so the echo may arrive in any number of pieces. As one
  // receive brings at most 4090 bytes, the 5000 need at least two.
  while (got.size() < data.size()) {
    rscbufctl *b = nullptr;
    ASSERT_EQ(0, soc_receive(&c.conn, &b, &c.cb)) << c.cb.asfcode;
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(b->buff + b->p_offset, b->p);
    EXPECT_LE(b->size, 4090);
    EXPECT_EQ(nullptr, c.place(ASF_BUF_RECEIVE));  // with the caller now
    got.append(b->p, static_cast<size_t>(b->size));
    // Must go back before the next turn, since soc_receive takes its buffer from that place.
    ASSERT_EQ(0, asf_buf_put(c.assoc, ASF_BUF_RECEIVE, b));
  }
  EXPECT_EQ(data, got);
}

TEST_F(Driver, SentBufferGoesBackToTheSendPlaceReset) {
  EchoListener echo;
  Client c;
  ASSERT_EQ(0, c.connect(echo.address()));
  rscbufctl *b = nullptr;
  ASSERT_EQ(0, c.send_text("hello", &b));
  // The same buffer is ready for use again: p stands behind the header room and size is the full
  // 4090, although five bytes were sent.
  EXPECT_EQ(b, c.place(ASF_BUF_SEND));
  EXPECT_EQ(b->buff + 6, b->p);
  EXPECT_EQ(4090, b->size);
  rscbufctl *in = nullptr;
  // A positive limit, so a missing echo fails the test instead of blocking it.
  c.cb.timeout = 5000;
  ASSERT_EQ(0, soc_receive(&c.conn, &in, &c.cb));
  EXPECT_EQ("hello", std::string(in->p, static_cast<size_t>(in->size)));
  asf_buf_put(c.assoc, ASF_BUF_RECEIVE, in);
}

// The mark follows the time-out of the latest call. The receive has to clear what the send set,
// because the echoed byte may not have arrived yet and the call must then block for it.
TEST_F(Driver, TimeOutsSetAndClearTheMark) {
  EchoListener echo;
  Client c;
  ASSERT_EQ(0, c.connect(echo.address()));
  // Time-out 0: the mark is set and nothing is waited for.
  c.cb.timeout = 0;
  ASSERT_EQ(0, c.send_text("x"));
  EXPECT_NE(0u, c.conn.flags & SOC_NONBLOCK_MARK);
  // A negative time-out clears it and never waits.
  c.cb.timeout = -1;
  rscbufctl *in = nullptr;
  ASSERT_EQ(0, soc_receive(&c.conn, &in, &c.cb));
  EXPECT_EQ(0u, c.conn.flags & SOC_NONBLOCK_MARK);
  EXPECT_EQ('x', in->p[0]);
  asf_buf_put(c.assoc, ASF_BUF_RECEIVE, in);
}

// Nothing was sent, so the echo stays silent and the wait runs out. The buffer must not be lost by
// this, or a later receive would find its place empty.
TEST_F(Driver, ReceiveThatTimesOutKeepsTheBufferInItsPlace) {
  EchoListener echo;
  Client c;
  ASSERT_EQ(0, c.connect(echo.address()));
  rscbufctl *before = c.place(ASF_BUF_RECEIVE);
  c.cb.timeout = 100;
  rscbufctl *b = nullptr;
  EXPECT_EQ(-1, soc_receive(&c.conn, &b, &c.cb));
  EXPECT_EQ(6, c.cb.asfcode);
  EXPECT_EQ(before, c.place(ASF_BUF_RECEIVE));
}

TEST_F(Driver, SendWhoseWaitFailsReturnsTheBufferToTheSendPlace) {
  EchoListener echo;
  Client c;
  ASSERT_EQ(0, c.connect(echo.address()));
  rscbufctl *b = nullptr;
  // Taken out by hand, so the place is empty until the failing send puts the buffer back.
  ASSERT_EQ(0, asf_buf_take(c.assoc, ASF_BUF_SEND, &b));
  b->size = 3;
  // A wait over a handle that is no socket fails, as an expired one does.
  uintptr_t real = c.conn.transport->socket;
  c.conn.transport->socket = static_cast<uintptr_t>(INVALID_SOCKET);
  c.cb.timeout = 100;
  EXPECT_EQ(-1, soc_send(&c.conn, b, &c.cb));
  EXPECT_EQ(6, c.cb.asfcode);
  EXPECT_EQ(b, c.place(ASF_BUF_SEND));  // a later request for a send buffer finds it
  // Put back for the client's destructor. With the invalid handle left in place the real socket
  // would stay open, and the listener's thread would go on waiting for its end.
  c.conn.transport->socket = real;
}

TEST_F(Driver, PeerCloseGivesAnEmptyBufferAndAnError) {
  // Closes after three bytes, the length of "bye", and echoes none of them, so the receive meets
  // the end of the stream and no data.
  EchoListener echo(3);
  Client c;
  ASSERT_EQ(0, c.connect(echo.address()));
  ASSERT_EQ(0, c.send_text("bye"));
  rscbufctl *in = nullptr;
  EXPECT_EQ(-1, soc_receive(&c.conn, &in, &c.cb));
  EXPECT_EQ(-25580, c.cb.asfcode);
  rscbufctl *back = c.place(ASF_BUF_RECEIVE);
  ASSERT_NE(nullptr, back);
  EXPECT_EQ(0, back->size);
}

TEST_F(Driver, RefusedPortAnswersAtOnce) {
  Client c;
  DWORD start = GetTickCount();
  // The port was bound a moment ago but never listened on, so the system refuses the connection;
  // the error table turns that refusal into 61.
  EXPECT_EQ(-1, c.connect("127.0.0.1|" + std::to_string(free_port()) + "|soctcp"));
  // The unsigned difference stays right even when the tick count wraps between the two readings.
  EXPECT_LT(GetTickCount() - start, 10000u);
  EXPECT_EQ(-908, c.cb.asfcode);
  EXPECT_EQ(61, c.cb.oserr);
  EXPECT_EQ(nullptr, c.conn.transport);
  // A failed connect leaves no buffers behind, just as it leaves no transport.
  EXPECT_EQ(nullptr, c.place(ASF_BUF_SEND));
}

// A listener that never accepts, its queue filled by connections of its own: the system drops
// every further connection attempt without an answer, as a host that has gone away does. The
// connect ends after its least wait with -908 instead of sitting out the system's time-out.
TEST_F(Driver, ConnectToAPeerThatNeverAnswersEndsAfterItsWait) {
  SOCKET listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in in = {};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = inet_addr("127.0.0.1");
  bind(listener, reinterpret_cast<sockaddr *>(&in), sizeof in);
  int n = sizeof in;
  getsockname(listener, reinterpret_cast<sockaddr *>(&in), &n);
  // A backlog of 0 asks for the shortest queue, so few connections are needed to fill it.
  listen(listener, 0);
  // Fill the accept queue: connections that complete at once; the first that does not
  // proves the queue is full.
  std::vector<SOCKET> fillers;
  bool full = false;
  for (int i = 0; i < 16 && !full; ++i) {
    SOCKET f = socket(AF_INET, SOCK_STREAM, 0);
    // Non-blocking, so connect returns at once and the select below decides whether it went
    // through.
    u_long on = 1;
    ioctlsocket(f, FIONBIO, &on);
    connect(f, reinterpret_cast<sockaddr *>(&in), sizeof in);
    fd_set w;
    FD_ZERO(&w);
    FD_SET(f, &w);
    timeval tv = {1, 0};
    // Zero means that the socket did not become writable within the second, so the attempt got no
    // answer. Windows ignores the first argument of select.
    full = select(0, nullptr, &w, nullptr, &tv) == 0;
    // Kept open until the end, because the queue has to stay full during the connect under test.
    fillers.push_back(f);
  }
  if (!full) {
    // Closed here because the skip below leaves the test at once.
    for (SOCKET f : fillers) closesocket(f);
    closesocket(listener);
    GTEST_SKIP() << "this system answers every connection attempt";
  }
  Client c;
  // Asks for no waiting at all, yet the connect still keeps to its least wait, as the elapsed time
  // shows.
  c.cb.timeout = 0;
  DWORD start = GetTickCount();
  EXPECT_EQ(-1, c.connect("127.0.0.1|" + std::to_string(ntohs(in.sin_port)) + "|soctcp"));
  DWORD took = GetTickCount() - start;
  EXPECT_EQ(-908, c.cb.asfcode);
  // The tick count is in milliseconds, so the wait has to last between 19 and 40 seconds.
  EXPECT_GE(took, 19000u);
  EXPECT_LT(took, 40000u);
  EXPECT_EQ(nullptr, c.conn.transport);
  for (SOCKET f : fillers) closesocket(f);
  closesocket(listener);
}

TEST_F(Driver, ConnectFailuresBeforeAnySocket) {
  Client c;
  // The second bar is missing, so parsing ends the attempt.
  EXPECT_EQ(-1, c.connect("127.0.0.1|1526"));
  EXPECT_EQ(-25591, c.cb.asfcode);
  // No driver has this type. The code is the one soc_ops_install returns for it, passed on with
  // its positive sign.
  c.conn.nettype = 5;
  EXPECT_EQ(-1, c.connect("127.0.0.1|1526|soctcp"));
  EXPECT_EQ(25503, c.cb.asfcode);
}

// Both the network type and the text are valid, as earlier tests show, so this code comes from a
// later step than those in ConnectFailuresBeforeAnySocket.
TEST_F(Driver, OsiTransportIsNotOfferedByTheSystem) {
  Client c;
  c.conn.nettype = SOC_NET_OSI;
  c.conn.protocol = "socosi";
  EXPECT_EQ(-1, c.connect("node7|12|socosi"));
  EXPECT_EQ(-25574, c.cb.asfcode);
}

TEST_F(Driver, ListenerAcceptsAndNamesThePeer) {
  std::string port = std::to_string(free_port());

  asf_status_area status = {};
  asf_cb lcb = {};
  asf_assoc *la = asf_assoc_new(&lcb, ASF_ASSOC_LISTENER, &status);
  lcb.ascid = la;
  asf_layers_setup(&lcb, 0, "sqli", "sqli");
  asf_netconn listener = {};
  listener.nettype = SOC_NET_TCP;
  listener.protocol = "soctcp";
  // Because of the star the word behind it is never looked up, and the listener is bound to
  // address 0.
  std::string text = "*any|" + port + "|soctcp";
  asf_netaddr addr = {SOC_ADDR_TEXT, const_cast<char *>(text.c_str())};
  asf_netreq req = {&addr, nullptr};
  ASSERT_EQ(0, soc_listen(&listener, &req, 0, &lcb)) << lcb.asfcode << " " << lcb.oserr;
  EXPECT_EQ(0u, listener.target.tcp.address);
  // The transport keeps a pointer into this connection record, so the record has to stay where it
  // is while the transport is in use.
  EXPECT_EQ(&listener.ops, listener.transport->listen_ops);
  EXPECT_EQ(0, soc_listen(&listener, &req, 1, &lcb));  // other modes: nothing

  Client c;
  // Connects from a thread of its own, so that this one is free to accept.
  std::thread client([&] { c.connect("127.0.0.1|" + port + "|soctcp"); });
  asf_status_area sstatus = {};
  asf_cb scb = {};
  asf_assoc *sa = asf_assoc_new(&scb, ASF_ASSOC_SERVER, &sstatus);
  scb.ascid = sa;
  asf_layers_setup(&scb, 0, "sqli", "sqli");
  // Starts as a copy and so brings along the network type, protocol and vector. It also shares the
  // listener's transport until the accept gives it one of its own, which is checked below.
  asf_netconn server = listener;
  asf_addrrec *peer = nullptr;
  ASSERT_EQ(0, soc_accept(&listener, &server, &peer, &scb)) << scb.asfcode;
  // The client is read only after the join, since until then the other thread may still be writing
  // to it.
  client.join();
  ASSERT_EQ(0, c.cb.asfcode);
  EXPECT_NE(0u, server.flags & SOC_ACCEPTED);
  // The client's own port is in its other record. The accepting side must report that port, not
  // the one it listens on.
  EXPECT_EQ("localhost|" + std::to_string(ntohs(c.conn.other.tcp.port)) + "|soctcp",
            std::string(peer->value->text));
  EXPECT_EQ(ntohs(c.conn.other.tcp.port), ntohs(server.other.tcp.port));
  EXPECT_NE(listener.transport, server.transport);
  ASSERT_NE(nullptr, server.transport);

  ASSERT_EQ(0, c.send_text("ping"));
  rscbufctl *got = nullptr;
  scb.timeout = 5000;
  ASSERT_EQ(0, soc_receive(&server, &got, &scb));
  EXPECT_EQ("ping", std::string(got->p, static_cast<size_t>(got->size)));
  asf_buf_put(sa, ASF_BUF_RECEIVE, got);

  soc_addrrec_free(peer);
  EXPECT_EQ(0, soc_close(&server, 9, &scb));
  EXPECT_EQ(0, soc_close(&listener, SOC_CLOSE_LISTEN_OFF, &lcb));
  // Freed after both connections are closed, because the areas passed to soc_close point to these
  // associations.
  asf_assoc_free(sa);
  asf_assoc_free(la);
}

TEST_F(Driver, TransportRecordIsHandedOnThroughAPackingBuffer) {
  EchoListener echo;
  Client c;
  ASSERT_EQ(0, c.connect(echo.address()));
  // The packing buffer is told of 16 of these bytes. The first export fits in them, and the second
  // finds too little left and puts -1 and 12 in the status.
  alignas(4) char bytes[32] = {};
  asf_packbuf *pack = asf_pack_new(0, 0, bytes, 16);
  int status[2] = {0, 0};
  ASSERT_EQ(0, soc_export(&c.conn, pack, status));
  EXPECT_EQ(-1, soc_export(&c.conn, pack, status));  // no room left
  EXPECT_EQ(-1, status[0]);
  EXPECT_EQ(12, status[1]);

  Client adopted;
  adopted.conn.nettype = SOC_NET_TCP;
  // Set in advance, because adopting has no request that could carry a size; the new buffers are
  // made with it.
  adopted.conn.bufsize = 1024;
  // Goes back to the start, so that soc_adopt reads the record the export has written.
  pack->used = 0;
  ASSERT_EQ(0, soc_adopt(&adopted.conn, pack, &adopted.cb)) << adopted.cb.asfcode;
  ASSERT_NE(nullptr, adopted.conn.transport);
  EXPECT_EQ(c.conn.transport->socket, adopted.conn.transport->socket);
  EXPECT_EQ(&soc_receive, adopted.conn.ops.receive);
  EXPECT_EQ(1024, adopted.place(ASF_BUF_SEND)->lbuff);
  // Windows Sockets cannot send the urgent-data signal to a thread: never armed.
  EXPECT_EQ(0u, adopted.conn.flags & SOC_URGENT_ARMED);
  rscbufctl *urgent = nullptr;
  EXPECT_EQ(0, soc_get_urgent(&adopted.conn, &urgent, &adopted.cb));
  // Returned to its place, since taking it left the place empty even though no urgent data came.
  asf_buf_put(adopted.assoc, ASF_BUF_RECEIVE | ASF_BUF_SECOND, urgent);
  // The socket stays with the connection it came from.
  EXPECT_EQ(0, soc_close(&adopted.conn, SOC_CLOSE_HANDED_ON, &adopted.cb));
  asf_pack_free(pack);

  // Both connections hold the same handle, so this send would fail if closing the adopted one had
  // closed the socket.
  EXPECT_EQ(0, c.send_text("still"));
}

TEST_F(Driver, UrgentByteOnlyFromAClient) {
  EchoListener echo;
  Client c;
  ASSERT_EQ(0, c.connect(echo.address()));
  rscbufctl *u = nullptr;
  ASSERT_EQ(0, asf_buf_take(c.assoc, ASF_BUF_SEND | ASF_BUF_SECOND, &u));
  u->p[0] = '!';
  u->size = 1;
  ASSERT_EQ(0, soc_send_urgent(&c.conn, u, &c.cb));
  EXPECT_EQ(u, c.place(ASF_BUF_SEND | ASF_BUF_SECOND));
  // Without the client mark the call returns 0 before it needs a buffer, which is why null can be
  // passed next.
  c.conn.flags &= ~SOC_CLIENT;
  EXPECT_EQ(0, soc_send_urgent(&c.conn, nullptr, &c.cb));  // not a client: nothing sent
  c.conn.flags |= SOC_CLIENT;
  // A failed send is reported in the status as well, and the buffer stays in its place.
  ASSERT_EQ(0, asf_buf_take(c.assoc, ASF_BUF_SEND | ASF_BUF_SECOND, &u));
  uintptr_t real = c.conn.transport->socket;
  c.conn.transport->socket = static_cast<uintptr_t>(INVALID_SOCKET);
  EXPECT_EQ(-1, soc_send_urgent(&c.conn, u, &c.cb));
  EXPECT_EQ(-25580, c.cb.asfcode);
  EXPECT_EQ(38, c.cb.oserr);
  EXPECT_EQ(u, c.place(ASF_BUF_SEND | ASF_BUF_SECOND));
  // The destructor needs the real handle to close the connection, and the listener's thread ends
  // only then.
  c.conn.transport->socket = real;
  rscbufctl *in = nullptr;
  // Hands over the buffer from the urgent receive place. Until it is put back, as at the end,
  // another call fails with a code of its own.
  ASSERT_EQ(0, soc_get_urgent(&c.conn, &in, &c.cb));
  EXPECT_EQ(-1, soc_get_urgent(&c.conn, &u, &c.cb));  // the place is empty now
  EXPECT_EQ(-25579, c.cb.asfcode);
  asf_buf_put(c.assoc, ASF_BUF_RECEIVE | ASF_BUF_SECOND, in);
}

}  // namespace
