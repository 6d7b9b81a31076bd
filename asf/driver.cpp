// driver: the driver table, the operation vectors and the connection operations of the socket
// transport (see driver.h).
#include "asf/driver.h"

#include <winsock.h>

#include <errno.h>
#include <string.h>
#include <time.h>

#include "asf/asfos.h"
#include "asf/asfpack.h"
#include "oslib/nt_sig.h"

namespace {

// Moves the bytes of an association over a stream socket for two network types that share one set
// of connection operations and differ in addresses, options and urgent-data handlers. A connection
// starts in soc_connect, soc_accept or soc_adopt; these attach a transport record holding the
// socket and put message buffers into places of the association, from which later sends and
// receives borrow them. soc_init must come before the socket calls, and soc_ops_install before
// calls through the vector. Failure paths save errno before closing, because the close may change
// it. Urgent data goes through a signal handler that finds its connection in thread-local state.
const soc_family kInternet = {2, "internet", {0, 0, 0}};

// The initialisers are positional, so their order must follow the slots of asf_netops exactly.
// Slots 0 to 13 are the same functions in both vectors; from slot 14 on, each network type has its
// own.
const asf_netops kTcpOps = {
    soc_init,         soc_term,          soc_connect,           soc_listen,
    soc_accept,       soc_send,          soc_receive,           soc_send_urgent,
    soc_get_urgent,   soc_close,         soc_export,            soc_adopt,
    soc_handle,       soc_reserved,      soctcp_parse_address,  soctcp_format_address,
    soctcp_reserved_a, soctcp_to_sockaddr, soctcp_from_sockaddr, soctcp_set_options,
    soctcp_arm_urgent, soctcp_reserved_b,
};

const asf_netops kOsiOps = {
    soc_init,         soc_term,          soc_connect,           soc_listen,
    soc_accept,       soc_send,          soc_receive,           soc_send_urgent,
    soc_get_urgent,   soc_close,         soc_export,            soc_adopt,
    soc_handle,       soc_reserved,      socosi_parse_address,  socosi_format_address,
    socosi_reserved_a, socosi_to_sockaddr, socosi_from_sockaddr, socosi_set_options,
    socosi_arm_urgent, socosi_reserved_b,
};

// A walk over the table stops at the null row, so a new driver has to be added above it. The rows
// name the same functions as the vectors, because a caller holding only a row has no installed
// vector yet.
const asf_netdrv kDrivers[] = {
    {"soctcp", SOC_NET_TCP, &kInternet, "socket", soc_init, soc_term, soc_connect, soc_listen,
     soc_adopt, soctcp_parse_address, soctcp_format_address},
    {"socosi", SOC_NET_OSI, nullptr, "socket", soc_init, soc_term, soc_connect, soc_listen,
     soc_adopt, socosi_parse_address, socosi_format_address},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Option values of the socket-options slot: bit 0x2 asks for keep-alive.
const int kOptionsKeepAlive = 15;
// Only bit 0x2 is tested in soctcp_set_options: 15 is binary 1111 and has it, 13 is binary 1101
// and does not.
const int kOptionsPlain = 13;
const int kOptionKeepAliveBit = 0x2;
const int kListenBacklog = 5;
const int kLingerSeconds = 60;
const int kSigUrgent = 16;
// The socket request that would send the urgent-data signal to a thread; Windows Sockets has
// none, so arming always fails.
const long kUrgentOwnerCommand = 1;

// The first association found is kept: once conn->assoc is set, the ascid of a later cb is
// ignored. With neither set the result is null.
asf_assoc *assoc_of(asf_netconn *conn, asf_cb *cb) {
  if (!conn->assoc && cb) conn->assoc = static_cast<asf_assoc *>(cb->ascid);
  return conn->assoc;
}

// A record without a transport yields INVALID_SOCKET, so the socket call that follows fails
// instead of a null record being read.
uintptr_t socket_of(const asf_netconn *conn) {
  return conn->transport ? conn->transport->socket : static_cast<uintptr_t>(INVALID_SOCKET);
}

bool is_tcp(const asf_netconn *conn) { return conn->nettype == SOC_NET_TCP; }

void close_socket(uintptr_t s) {
  while (soc_sys_closesocket(s) != 0 && errno == SOC_EINTR) {
  }
}

uintptr_t make_socket(const asf_netconn *conn) {
  uintptr_t s;
  do {
    // errno is cleared before each try because the wrapper leaves it alone for an error its table
    // does not name. A stale SOC_EINTR would otherwise repeat the loop without end. The other
    // retry loops that clear it do so for the same reason.
    errno = 0;
    s = is_tcp(conn) ? soc_sys_socket(AF_INET, SOCK_STREAM, 0)
                     : soc_sys_socket(7, SOCK_SEQPACKET, 29);
  } while (s == static_cast<uintptr_t>(INVALID_SOCKET) && errno == SOC_EINTR);
  return s;
}

// Binds s to the socket address built from record; for socosi a selector in use is stepped
// until a free one is found or every value was tried.
int bind_stepping(asf_netconn *conn, uintptr_t s, soc_address *record) {
  unsigned char sa[SOC_SOCKADDR_ROOM];
  int length;
  // Tries 0 to 0xffff make 65,536 rounds, one for each value of a 16-bit selector.
  for (unsigned tries = 0; tries <= 0xffff; ++tries) {
    memset(sa, 0, sizeof sa);
    conn->ops.to_sockaddr(record, sa, &length);
    errno = 0;
    if (soc_sys_bind(s, sa, length) == 0) return 0;
    // A TCP port in use is a failure at once, because clients expect the listener on the port that
    // was asked for. Errors other than an address in use end the search too, since another
    // selector would not cure them.
    if (is_tcp(conn) || errno != SOC_EADDRINUSE) return -1;
    // The step is taken in host order, then stored back in network order. The cast wraps: selector
    // 65535 becomes 65536, which is stored as 0. The record keeps the value that was finally
    // bound, so the caller can read it there.
    record->osi.selector = htons(static_cast<uint16_t>(ntohs(record->osi.selector) + 1));
  }
  return -1;
}

// The local address a client binds to: any address and port (soctcp), the computer name with
// selector 0 (socosi). -1 with the status stored when the computer name cannot be had.
int client_bind_address(asf_netconn *conn, soc_address *record, asf_cb *cb) {
  memset(record, 0, sizeof *record);
  if (is_tcp(conn)) return 0;
  char name[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD size = sizeof name;
  if (!GetComputerNameA(name, &size))
    return asf_cb_fail(cb, SOC_ERR_IO, static_cast<int>(GetLastError()));
  // At most 31 bytes are copied into the 32-byte name, and the memset above leaves the last one
  // zero, so the name stays terminated.
  memcpy(record->osi.name, name, strnlen(name, SOC_OSI_NAME_MAX));
  return 0;
}

int buffer_size_of(const asf_netreq *request) {
  const asf_netopts *o = request ? request->options : nullptr;
  return o && o->bufsize ? o->bufsize : SOC_DEFAULT_BUFSIZE;
}

// A message buffer of `length` bytes whose data start `room` bytes in; NULL without memory.
rscbufctl *buffer_new(int length, int room) {
  rscbufctl *b = static_cast<rscbufctl *>(asf_alloc(nullptr, sizeof(rscbufctl)));
  if (!b) return nullptr;
  b->buff = static_cast<char *>(asf_alloc(nullptr, static_cast<size_t>(length)));
  if (!b->buff) {
    asf_free(nullptr, b);
    return nullptr;
  }
  b->lbuff = length;
  b->p_offset = room;
  rscbufctl_reset(b);
  return b;
}

// Null is accepted, so a cleanup path can pass a pointer that was never set or was nulled after
// its buffer was handed over.
void buffer_free(rscbufctl *b) {
  if (!b) return;
  asf_free(nullptr, b->buff);
  asf_free(nullptr, b);
}

// Gives a send buffer back to the association's send place (a temporary wrapper stays with
// its owner).
void give_back_send(asf_assoc *a, rscbufctl *b) {
  if (b->type != -2) asf_buf_put(a, ASF_BUF_SEND, b);
}

// The time-out discipline before a send or receive: a time-out of 0 or more sets the mark when
// it is 0, then waits for the socket by mode; a negative one clears the mark. -1 when the
// mark cannot be set or the wait fails or expires.
int await(asf_netconn *conn, asf_cb *cb, int mode, bool *expired) {
  *expired = false;
  int t = cb->timeout;
  // With a negative time-out nothing is waited for here; the blocking send or receive that follows
  // does the waiting.
  if (t < 0) {
    if (conn->flags & SOC_NONBLOCK_MARK) soc_unmark_nonblocking(conn);
    return 0;
  }
  if (t == 0 && !(conn->flags & SOC_NONBLOCK_MARK) && soc_mark_nonblocking(conn) != 0)
    return asf_cb_fail(cb, SOC_ERR_IO, errno);
  // soc_wait returns -1 both for an expired wait and for a failed select, so either one sets
  // expired and is reported as SOC_TIMED_OUT. A t of 0 passes at once without a select.
  if (soc_wait(socket_of(conn), 0, t, mode) != 0) {
    *expired = true;
    return asf_cb_fail(cb, SOC_TIMED_OUT, 0);
  }
  return 0;
}

// A signal handler receives only the signal number, so the association and connection it has to
// serve are left here beforehand. There is one pair per thread and network type: arming a second
// connection of the same type on a thread replaces the first.
struct UrgentPair {
  asf_assoc *assoc;
  asf_netconn *conn;
};
thread_local UrgentPair t_urgent_tcp = {nullptr, nullptr};
thread_local UrgentPair t_urgent_osi = {nullptr, nullptr};

// Reads the pending out-of-band byte into the urgent-receive buffer, discarding ordinary data
// before it: 0, or -1 (the buffer goes back with size 1).
int urgent_read(const UrgentPair &pair) {
  if (!pair.assoc || !pair.conn) return -1;
  rscbufctl *b;
  // Without a buffer nothing is read from the socket, so the urgent byte stays pending there.
  if (asf_buf_take(pair.assoc, ASF_BUF_RECEIVE | ASF_BUF_SECOND, &b) != 0) return -1;
  uintptr_t s = socket_of(pair.conn);
  for (;;) {
    errno = 0;
    int n = soc_sys_recv(s, b->buff, 1, MSG_OOB);
    if (n > 0) {
      b->p = b->buff;
      b->size = 1;
      asf_buf_put(pair.assoc, ASF_BUF_RECEIVE | ASF_BUF_SECOND, b);
      return 0;
    }
    if (n < 0 && errno == SOC_EINTR) continue;
    // The urgent byte is not there to be read yet. One ordinary byte is taken off the stream and
    // the urgent read is tried again; the ordinary byte is lost.
    if (n < 0 && errno == SOC_EWOULDBLOCK) {
      char discard;
      int m;
      do {
        errno = 0;
        m = soc_sys_recv(s, &discard, 1, 0);
      } while (m < 0 && errno == SOC_EINTR);
      // A closed connection (0) or an error ends the search; only a byte actually discarded
      // justifies another round.
      if (m > 0) continue;
    }
    b->size = 1;
    asf_buf_put(pair.assoc, ASF_BUF_RECEIVE | ASF_BUF_SECOND, b);
    return -1;
  }
}

// Installs itself again before reading, so the next signal of this number also comes here.
void soctcp_urgent_handler(int signal) {
  nt_signal(signal, soctcp_urgent_handler);
  urgent_read(t_urgent_tcp);
}

void socosi_urgent_handler(int signal) {
  nt_signal(signal, socosi_urgent_handler);
  urgent_read(t_urgent_osi);
}

int arm_urgent(asf_netconn *conn, UrgentPair &pair, NtSigHandler handler, asf_cb *cb) {
  // The pair is filled before the handler is installed, because the handler reads it as soon as a
  // signal arrives. Both stay in place even when the request below fails.
  pair.assoc = assoc_of(conn, cb);
  pair.conn = conn;
  nt_signal(kSigUrgent, handler);
  unsigned long owner = GetCurrentThreadId();
  int r;
  do {
    errno = 0;
    r = soc_sys_ioctlsocket(socket_of(conn), kUrgentOwnerCommand, &owner);
  } while (r != 0 && errno == SOC_EINTR);
  return r == 0 ? 0 : -1;
}

// Makes the transport record and the message buffers of a connection whose socket is s.
int finish_connection(asf_netconn *conn, uintptr_t s, asf_cb *cb) {
  soc_transport *t = static_cast<soc_transport *>(asf_alloc(nullptr, sizeof(soc_transport)));
  if (!t) return asf_cb_fail(cb, SOC_ERR_NOMEM, 12);
  if (soc_buffers_new(conn, assoc_of(conn, cb), cb) != 0) {
    asf_free(nullptr, t);
    return -1;
  }
  t->socket = s;
  conn->transport = t;
  return 0;
}

}  // namespace

int soc_driver_table(const asf_netdrv **table) {
  *table = kDrivers;
  return 0;
}

int soc_startup_hook(void) { return 0; }
int soc_close_hook(void) { return 0; }
// The reserved functions fill slots of the vector so that the positions after them hold, and a
// call through such a slot is harmless.
int soc_reserved(void) { return 0; }
int soctcp_reserved_a(void) { return 0; }
int soctcp_reserved_b(void) { return 0; }
int socosi_reserved_a(void) { return 0; }
int socosi_reserved_b(void) { return 0; }

int soc_init(asf_cb *cb) {
  WSADATA data;
  int r = WSAStartup(MAKEWORD(1, 1), &data);
  // WSAStartup returns its error code directly, so r itself is stored rather than errno.
  if (r != 0) return asf_cb_fail(cb, SOC_ERR_IO, r);
  if (data.wVersion != MAKEWORD(1, 1)) {
    // The start-up did succeed, so it has to be balanced by a clean-up even though the version is
    // refused.
    WSACleanup();
    return asf_cb_fail(cb, SOC_ERR_IO, 0);
  }
  return 0;
}

// WinSock counts start-ups, so each successful soc_init needs its own soc_term. A failure stores
// nothing in cb.
int soc_term(asf_cb *cb) { return WSACleanup() == 0 ? 0 : -1; }

// The vector is copied by value, so each connection has its own. The error number is returned but
// not stored; the callers put it into their cb.
int soc_ops_install(asf_netconn *conn) {
  if (conn->nettype == SOC_NET_TCP) conn->ops = kTcpOps;
  else if (conn->nettype == SOC_NET_OSI) conn->ops = kOsiOps;
  else return SOC_ERR_NETTYPE;
  return 0;
}

// Changes only the connection record. The socket itself is switched by soc_sys_nbio.
int soc_mark_nonblocking(asf_netconn *conn) {
  conn->flags |= SOC_NONBLOCK_MARK;
  conn->mark_word = 0;
  return 0;
}

int soc_unmark_nonblocking(asf_netconn *conn) {
  conn->flags &= ~SOC_NONBLOCK_MARK;
  return 0;
}

int soc_wait(uintptr_t socket, int seconds, int milliseconds, int mode) {
  if (seconds == 0 && milliseconds == 0) return 0;
  long limit = seconds;
  long micro = 0;
  if (!limit) {
    // From 1,000 on the fraction is dropped: 2,500 ms waits 2 seconds, while 999 ms waits 999,000
    // microseconds.
    if (milliseconds >= 1000) limit = milliseconds / 1000;
    else micro = static_cast<long>(milliseconds) * 1000;
  }
  bool in_seconds = limit != 0;
  time_t start = time(nullptr);
  long wait_s = limit;
  for (;;) {
    // select overwrites the sets with its result, so they are rebuilt on every pass.
    fd_set r, w, e;
    FD_ZERO(&r);
    FD_ZERO(&w);
    FD_ZERO(&e);
    SOCKET s = static_cast<SOCKET>(socket);
    if (mode == 1 || mode == 3 || mode == 4) FD_SET(s, &r);
    if (mode == 2 || mode == 3 || mode == 5) FD_SET(s, &w);
    if (mode == 3 || mode == 4 || mode == 5) FD_SET(s, &e);
    errno = 0;
    int n = soc_sys_select(&r, &w, &e, wait_s, micro);
    if (n > 0) return 0;
    if (n == 0 || errno != SOC_EINTR) return -1;
    // After an interruption a wait in seconds goes on with what is left: with a limit of 20 and 5
    // elapsed, 15 remain. At exactly the limit a last poll of 0 seconds is made. A wait below one
    // second starts again in full.
    if (in_seconds) {
      long elapsed = static_cast<long>(time(nullptr) - start);
      if (elapsed > limit) return -1;
      wait_s = limit - elapsed;
    }
  }
}

int soctcp_set_options(asf_netconn *conn, uintptr_t socket, int value) {
  BOOL on = TRUE;
  // Retries an interrupted call and tells whether the option took, so that a flag is set only for
  // an option really in force.
  auto set = [socket](int level, int name, const void *v, int n) {
    int r;
    do {
      errno = 0;
      r = soc_sys_setsockopt(socket, level, name, static_cast<const char *>(v), n);
    } while (r != 0 && errno == SOC_EINTR);
    return r == 0;
  };
  set(SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if ((value & kOptionKeepAliveBit) && set(SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on))
    conn->option_flags |= SOC_OPT_KEEPALIVE;
  // With linger on, closing a blocking socket can hold the caller for up to 60 seconds while
  // unsent data drain.
  linger l = {1, kLingerSeconds};
  if (set(SOL_SOCKET, SO_LINGER, &l, sizeof l)) conn->option_flags |= SOC_OPT_LINGER;
  // The type is checked because socosi_set_options runs this same code, and TCP_NODELAY exists
  // only at the TCP level.
  if (is_tcp(conn) && set(IPPROTO_TCP, TCP_NODELAY, &on, sizeof on))
    conn->option_flags |= SOC_OPT_NODELAY;
  return 0;
}

int socosi_set_options(asf_netconn *conn, uintptr_t socket, int value) {
  return soctcp_set_options(conn, socket, value);
}

int soctcp_arm_urgent(asf_netconn *conn, asf_cb *cb) {
  return arm_urgent(conn, t_urgent_tcp, soctcp_urgent_handler, cb);
}

int socosi_arm_urgent(asf_netconn *conn, asf_cb *cb) {
  return arm_urgent(conn, t_urgent_osi, socosi_urgent_handler, cb);
}

// conn->bufsize must be set before this call. Each pointer is nulled once a place has taken its
// buffer, so on failure the pointers still set are freed directly and the placed ones through
// soc_buffers_free, and none twice. A null association is a failure too.
int soc_buffers_new(asf_netconn *conn, asf_assoc *assoc, asf_cb *cb) {
  conn->assoc = assoc;
  // The data of each message start behind the room the session layer needs for its header.
  int room = assoc ? assoc->word6 : 0;
  // The room must leave at least one byte for data, or soc_receive would ask for a length of 0 or
  // less. With a bufsize of 4096, a room of 4096 is turned into 0 and 4095 is kept.
  if (room < 0 || room >= conn->bufsize) room = 0;
  rscbufctl *send = buffer_new(conn->bufsize, room);
  rscbufctl *receive = buffer_new(conn->bufsize, room);
  rscbufctl *urgent = buffer_new(1, 0);
  rscbufctl *urgent_in = nullptr;
  bool ok = send && receive && urgent;
  if (ok && assoc && assoc->status) {
    urgent_in = static_cast<rscbufctl *>(asf_alloc(nullptr, sizeof(rscbufctl)));
    ok = urgent_in != nullptr;
    if (ok) {
      // The buffer has no storage of its own: an arriving urgent byte is written straight into the
      // association's status area. Such a buffer must never go through buffer_free, which would
      // free part of that area.
      urgent_in->buff = reinterpret_cast<char *>(&assoc->status->status[1]);
      urgent_in->lbuff = 1;
      rscbufctl_reset(urgent_in);
    }
  }
  if (ok && assoc) {
    ok = asf_buf_put(assoc, ASF_BUF_SEND, send) == 0;
    if (ok) send = nullptr;
    ok = ok && asf_buf_put(assoc, ASF_BUF_RECEIVE, receive) == 0;
    if (ok) receive = nullptr;
    ok = ok && asf_buf_put(assoc, ASF_BUF_SEND | ASF_BUF_SECOND, urgent) == 0;
    if (ok) urgent = nullptr;
    if (ok && urgent_in) {
      ok = asf_buf_put(assoc, ASF_BUF_RECEIVE | ASF_BUF_SECOND, urgent_in) == 0;
      if (ok) urgent_in = nullptr;
    }
  } else if (ok) {
    ok = false;  // no association to hold them
  }
  if (ok) return 0;
  buffer_free(send);
  buffer_free(receive);
  buffer_free(urgent);
  asf_free(nullptr, urgent_in);
  soc_buffers_free(conn, cb);
  return asf_cb_fail(cb, SOC_ERR_NOMEM, 12);
}

// A buffer that is out of its place at this moment is not found here and stays with whoever took
// it.
int soc_buffers_free(asf_netconn *conn, asf_cb *cb) {
  asf_assoc *a = assoc_of(conn, cb);
  if (!a) return 0;
  rscbufctl *b;
  if (asf_buf_take(a, ASF_BUF_SEND, &b) == 0) buffer_free(b);
  if (asf_buf_take(a, ASF_BUF_RECEIVE, &b) == 0) buffer_free(b);
  if (asf_buf_take(a, ASF_BUF_SEND | ASF_BUF_SECOND, &b) == 0) buffer_free(b);
  // The urgent-receive byte belongs to the association's status area.
  if (asf_buf_take(a, ASF_BUF_RECEIVE | ASF_BUF_SECOND, &b) == 0) asf_free(nullptr, b);
  return 0;
}

int soc_connect(asf_netconn *conn, const asf_netreq *request, asf_cb *cb) {
  conn->flags |= SOC_CLIENT;
  if (soc_ops_install(conn) != 0) return asf_cb_fail(cb, SOC_ERR_NETTYPE, 0);
  const asf_netaddr *address = request ? request->address : nullptr;
  // Without an address of kind 1 nothing is parsed, and the connect goes to conn->target as it
  // already stands.
  if (address && address->kind == SOC_ADDR_TEXT &&
      conn->ops.parse_address(address->text, &conn->target, cb, conn->flags) != 0)
    return -1;
  conn->bufsize = buffer_size_of(request);
  assoc_of(conn, cb);

  uintptr_t s = make_socket(conn);
  if (s == static_cast<uintptr_t>(INVALID_SOCKET)) return asf_cb_fail(cb, SOC_ERR_SOCKET, errno);

  soc_address local;
  if (client_bind_address(conn, &local, cb) != 0) {
    close_socket(s);
    return -1;
  }
  if (bind_stepping(conn, s, &local) != 0) {
    int e = errno;
    close_socket(s);
    return asf_cb_fail(cb, SOC_ERR_BIND, e);
  }
  unsigned char sa[SOC_SOCKADDR_ROOM];
  int length = sizeof sa;
  memset(sa, 0, sizeof sa);
  // The bind left the choice of port to the system, so the address actually bound is asked for. A
  // failure here does not stop the connect; conn->other then keeps its former content.
  if (getsockname(static_cast<SOCKET>(s), reinterpret_cast<sockaddr *>(sa), &length) == 0)
    conn->ops.from_sockaddr(sa, &conn->other);
  memset(sa, 0, sizeof sa);
  conn->ops.to_sockaddr(&conn->target, sa, &length);

  soc_mark_nonblocking(conn);
  // The socket itself is non-blocking for the connect alone, so that the wait below bounds it:
  // a blocking connect to a host that never answers would sit out the system's own time-out
  // (minutes) and hang the caller. The socket is blocking again once connected.
  bool nbio = soc_sys_nbio(s, 1) == 0;
  int r;
  do {
    errno = 0;
    r = soc_sys_connect(s, sa, length);
  } while (r != 0 && errno == SOC_EINTR);
  if (r != 0) {
    int e = errno;
    bool answered = false;
    if (e == SOC_EINPROGRESS) {
      // A longer time-out is honoured and a shorter one raised: 5,000 or -1 gives 20,000 ms,
      // 30,000 stays 30,000.
      int wait = cb->timeout > SOC_CONNECT_WAIT_MS ? cb->timeout : SOC_CONNECT_WAIT_MS;
      unsigned char peer[SOC_SOCKADDR_ROOM];
      int peer_length = sizeof peer;
      // A refused or failed connect shows in the exception set, a made one in the write set.
      if (soc_wait(s, 0, wait, 5) == 0) {
        int pending = soc_sys_connect_error(s);
        if (pending > 0) e = pending;
        // Readiness alone does not prove a connection: there must be no pending error and the peer
        // must have a name. If the wait expires instead, e still holds the in-progress number and
        // is reported with SOC_ERR_CONNECT.
        answered = pending == 0 &&
                   getpeername(static_cast<SOCKET>(s), reinterpret_cast<sockaddr *>(peer),
                               &peer_length) == 0;
      }
    }
    if (!answered) {
      close_socket(s);
      return asf_cb_fail(cb, SOC_ERR_CONNECT, e);
    }
  }
  // If the switch to non-blocking failed earlier, the socket was blocking all along and nothing is
  // undone. If switching back fails, the connection is given up, because sends and receives rely
  // on a blocking socket.
  if (nbio && soc_sys_nbio(s, 0) != 0) {
    int e = errno;
    close_socket(s);
    return asf_cb_fail(cb, SOC_ERR_IO, e);
  }
  soc_unmark_nonblocking(conn);
  const asf_netopts *o = request ? request->options : nullptr;
  conn->ops.set_options(conn, s, o && o->keepalive ? kOptionsKeepAlive : kOptionsPlain);
  if (finish_connection(conn, s, cb) != 0) {
    close_socket(s);
    return -1;
  }
  return 0;
}

int soc_listen(asf_netconn *conn, const asf_netreq *request, int mode, asf_cb *cb) {
  if (mode != 0 && mode != 2) return 0;
  conn->flags |= SOC_LISTENER;
  // The transport is allocated before the socket is made, so each failure exit from here on has to
  // free it, and those after make_socket have to close the socket as well.
  soc_transport *t = static_cast<soc_transport *>(asf_alloc(nullptr, sizeof(soc_transport)));
  if (!t) return asf_cb_fail(cb, SOC_ERR_NOMEM, 12);
  if (soc_ops_install(conn) != 0) {
    asf_free(nullptr, t);
    return asf_cb_fail(cb, SOC_ERR_NETTYPE, 0);
  }
  const asf_netaddr *address = request ? request->address : nullptr;
  if (mode == 0 && address &&
      conn->ops.parse_address(address->text, &conn->target, cb, conn->flags) != 0) {
    asf_free(nullptr, t);
    return -1;
  }
  conn->bufsize = buffer_size_of(request);
  // Accepted connections ask for keep-alive when the listen request did.
  const asf_netopts *o = request ? request->options : nullptr;
  conn->accept_options = o && o->keepalive ? kOptionsKeepAlive : kOptionsPlain;
  assoc_of(conn, cb);

  uintptr_t s = make_socket(conn);
  if (s == static_cast<uintptr_t>(INVALID_SOCKET)) {
    asf_free(nullptr, t);
    return asf_cb_fail(cb, SOC_ERR_SOCKET, errno);
  }
  // Binds conn->target itself, so a selector that was stepped is recorded there and a later
  // re-open with mode 2 starts from it.
  if (bind_stepping(conn, s, &conn->target) != 0) {
    int e = errno;
    close_socket(s);
    asf_free(nullptr, t);
    return asf_cb_fail(cb, SOC_ERR_BIND, e);
  }
  int r;
  do {
    errno = 0;
    r = soc_sys_listen(s, kListenBacklog);
  } while (r != 0 && errno == SOC_EINTR);
  // A socket that does not listen would take no connection: the caller has to know.
  if (r != 0) {
    int e = errno;
    close_socket(s);
    asf_free(nullptr, t);
    return asf_cb_fail(cb, SOC_ERR_IO, e);
  }
  t->socket = s;
  // Points into the connection record, so that record must stay at its address as long as this
  // transport is in use.
  t->listen_ops = &conn->ops;
  conn->transport = t;
  return 0;
}

int soc_accept(asf_netconn *listener, asf_netconn *conn, asf_addrrec **address, asf_cb *cb) {
  unsigned char sa[SOC_SOCKADDR_ROOM];
  memset(sa, 0, sizeof sa);
  int length = sizeof sa;
  uintptr_t s;
  do {
    errno = 0;
    s = soc_sys_accept(socket_of(listener), sa, &length);
  } while (s == static_cast<uintptr_t>(INVALID_SOCKET) && errno == SOC_EINTR);
  if (s == static_cast<uintptr_t>(INVALID_SOCKET)) return asf_cb_fail(cb, SOC_ERR_ACCEPT, errno);
  // The record is the listener's copy: its transport and association are the listener's.
  conn->transport = nullptr;
  // Left set, it would make finish_connection put the new buffers into the listener's places;
  // cleared, the association is taken from this cb. The null transport likewise keeps a soc_close
  // after a failed accept away from the listener's socket.
  conn->assoc = nullptr;
  conn->ops.from_sockaddr(sa, &conn->other);
  if (conn->ops.format_address(&conn->other, address, conn, cb) != 0) {
    close_socket(s);
    return -1;
  }
  conn->flags |= SOC_ACCEPTED;
  conn->ops.set_options(conn, s, listener->accept_options);
  if (finish_connection(conn, s, cb) != 0) {
    close_socket(s);
    return -1;
  }
  return 0;
}

int soc_send(asf_netconn *conn, rscbufctl *buffer, asf_cb *cb) {
  asf_assoc *a = assoc_of(conn, cb);
  bool expired;
  if (await(conn, cb, 5, &expired) != 0) {
    if (expired) give_back_send(a, buffer);
    return -1;
  }
  uintptr_t s = socket_of(conn);
  // With 100 bytes to go and 60 accepted, the cursor moves on by 60 and the next round sends the
  // remaining 40. A size of 0 sends nothing and goes straight to parking the buffer.
  while (buffer->size > 0) {
    errno = 0;
    int n = soc_sys_send(s, buffer->p, buffer->size, 0);
    if (n < 0) {
      int e = errno;
      if (e == SOC_EINTR) continue;
      // The buffer is not given back here: it stays with the caller, its cursor and size
      // describing the part not yet sent.
      if (e == SOC_EWOULDBLOCK) return asf_cb_fail(cb, SOC_TIMED_OUT, e);
      give_back_send(a, buffer);
      return asf_cb_fail(cb, SOC_ERR_IO, e);
    }
    buffer->p += n;
    buffer->size -= n;
  }
  if (buffer->type != -2) {
    rscbufctl_reset(buffer);
    asf_buf_put(a, ASF_BUF_SEND, buffer);
  }
  return 0;
}

int soc_receive(asf_netconn *conn, rscbufctl **buffer, asf_cb *cb) {
  asf_assoc *a = assoc_of(conn, cb);
  rscbufctl *b = *buffer;
  bool taken = false;
  if (!b) {
    if (asf_buf_take(a, ASF_BUF_RECEIVE, &b) != 0) return asf_cb_fail(cb, SOC_ERR_IO, SOC_EINVAL);
    // Remembers where the buffer came from, so that on failure only one taken here is put back,
    // never one the caller passed in.
    taken = true;
  }
  auto give_back = [&]() {
    if (taken) asf_buf_put(a, ASF_BUF_RECEIVE, b);
  };
  bool expired;
  if (await(conn, cb, 4, &expired) != 0) {
    give_back();
    return -1;
  }
  uintptr_t s = socket_of(conn);
  char *data = b->buff + b->p_offset;
  int n;
  do {
    errno = 0;
    // The read is limited to what lies behind the offset: with 4,096 bytes and an offset of 32, at
    // most 4,064 are read.
    n = soc_sys_recv(s, data, b->lbuff - b->p_offset, 0);
  } while (n < 0 && errno == SOC_EINTR);
  if (n > 0) {
    b->size = n;
    b->p = data;
    *buffer = b;
    return 0;
  }
  // Saved before give_back can change it. When the peer has closed, errno is still the 0 set
  // before the call, which tells a close from a real error under the same SOC_ERR_IO.
  int e = errno;
  if (n == 0) b->size = 0;
  give_back();
  if (n < 0 && e == SOC_EWOULDBLOCK) return asf_cb_fail(cb, SOC_TIMED_OUT, e);
  return asf_cb_fail(cb, SOC_ERR_IO, e);
}

int soc_send_urgent(asf_netconn *conn, rscbufctl *buffer, asf_cb *cb) {
  // On a connection that is not a client's the buffer is neither sent nor parked, so it stays with
  // the caller.
  if (!(conn->flags & SOC_CLIENT)) return 0;
  int n;
  do {
    errno = 0;
    n = soc_sys_send(socket_of(conn), buffer->p, buffer->size, MSG_OOB);
  } while (n < 0 && errno == SOC_EINTR);
  int e = errno;
  asf_buf_put(assoc_of(conn, cb), ASF_BUF_SEND | ASF_BUF_SECOND, buffer);
  // A failed send is reported in full, so a caller that reads the status sees it.
  return n < 0 ? asf_cb_fail(cb, SOC_ERR_IO, e) : 0;
}

int soc_get_urgent(asf_netconn *conn, rscbufctl **buffer, asf_cb *cb) {
  // The buffer leaves its place, and until it is put back urgent_read has nothing to read into.
  if (asf_buf_take(assoc_of(conn, cb), ASF_BUF_RECEIVE | ASF_BUF_SECOND, buffer) != 0)
    return asf_cb_fail(cb, SOC_ERR_NO_URGENT, 0);
  return 0;
}

int soc_close(asf_netconn *conn, int mode, asf_cb *cb) {
  soc_transport *t = conn->transport;
  // A second close, or one after a failed connect on a fresh record, finds no transport and does
  // nothing.
  if (!t) return 0;
  uintptr_t s = t->socket;
  // The force bit wins over the handed-on bit, while SOC_CLOSE_LISTEN_OFF counts only when it is
  // the whole mode. Neither way sets SOC_CLOSED.
  if ((mode & SOC_CLOSE_FORCE) || mode == SOC_CLOSE_LISTEN_OFF) {
    close_socket(s);
  } else {
    conn->flags |= SOC_CLOSED;
    // Read as a signed number INVALID_SOCKET is -1, so this test keeps it and 0 from being closed.
    // A socket that was handed on stays open, but its buffers and transport record are still freed
    // below.
    if (!(mode & SOC_CLOSE_HANDED_ON) && static_cast<intptr_t>(s) > 0) close_socket(s);
  }
  soc_buffers_free(conn, cb);
  asf_free(nullptr, t);
  conn->transport = nullptr;
  return 0;
}

int soc_export(asf_netconn *conn, asf_packbuf *pack, int *status) {
  int32_t offset;
  char *room = asf_pack_reserve(pack, sizeof(soc_transport), &offset);
  if (!room || !conn->transport) {
    status[0] = -1;
    status[1] = errno;
    return -1;
  }
  // The connection itself is left as it was; it is let go by a later soc_close with
  // SOC_CLOSE_HANDED_ON.
  memcpy(room, conn->transport, sizeof(soc_transport));
  return 0;
}

int soc_adopt(asf_netconn *conn, asf_packbuf *pack, asf_cb *cb) {
  int32_t offset;
  // Steps over the 16 bytes that soc_export wrote, so records must be taken back in the order they
  // were packed.
  const char *packed = asf_pack_reserve(pack, sizeof(soc_transport), &offset);
  if (!packed) return asf_cb_fail(cb, SOC_ERR_NOMEM, errno);
  // Uses conn->bufsize, which is not set in this function and must be filled in beforehand, as
  // must the network type for the vector below.
  if (soc_buffers_new(conn, assoc_of(conn, cb), cb) != 0) return -1;
  soc_transport *t = static_cast<soc_transport *>(asf_alloc(nullptr, sizeof(soc_transport)));
  if (!t) {
    soc_buffers_free(conn, cb);
    return asf_cb_fail(cb, SOC_ERR_NOMEM, 12);
  }
  memcpy(t, packed, sizeof *t);
  // The socket word names the handle this process inherited from the one that handed on.
  t->socket = soc_sys_adopt_socket(t->socket);
  conn->transport = t;
  // The transport and buffers are already attached at this point, so after this failure they are
  // released by soc_close.
  if (soc_ops_install(conn) != 0) return asf_cb_fail(cb, SOC_ERR_NETTYPE, 0);
  // Failing to arm is not an error of the adoption: the flag just stays clear and the connection
  // works without urgent signals.
  if (conn->ops.arm_urgent(conn, cb) == 0) conn->flags |= SOC_URGENT_ARMED;
  return 0;
}

// Without a transport both words hold INVALID_SOCKET and the result is still 0, so a caller has to
// look at the words.
int soc_handle(asf_netconn *conn, intptr_t pair[2]) {
  pair[0] = pair[1] = static_cast<intptr_t>(socket_of(conn));
  return 0;
}
