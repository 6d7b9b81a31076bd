// driver: the socket transport under the association services. It moves the bytes of one
// association over Windows Sockets 1.1, as TCP (network type 1, "soctcp") or as an OSI
// transport (network type 13, "socosi"). The network layer picks a row of the driver table by
// the protocol word that ends an address text and calls its entries; from then on it reaches
// the connection only through the 22-slot operation vector copied into the connection record.
//
// State: none of its own beyond the per-thread urgent-data pairs of the server side. A
// connection record belongs to the network layer; its transport record and message buffers
// belong to the connection and are freed by soc_close. One connection is used by one thread at
// a time; the driver takes no lock.
//
// Results: every operation returns 0, or -1 with an error number and errno stored in the
// caller's asf_cb (asf_set_status) unless its comment says otherwise. errno values are the
// numbers of the socket-error table (soc_map_error), which follow the Unix socket numbering
// (35 would block, 36 in progress, 48 address in use, 61 refused), not the C runtime's.
// Sockets stay blocking: the time-outs are waits before each send and receive.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "asf/asfobj.h"
#include "asf/asfrec.h"

struct asf_packbuf;

enum {
  SOC_NET_TCP = 1,
  SOC_NET_OSI = 13,
};

// Error numbers stored by the driver (negative: message numbers; 25503 and 6 are positive).
enum {
  SOC_ERR_NOMEM = -406,
  SOC_ERR_CONNECT = -908,     // connect failed or the peer did not answer in time
  SOC_ERR_HOST = -930,        // host not found
  SOC_ERR_SERVICE = -931,     // service not found
  SOC_ERR_BIND = -25572,
  SOC_ERR_ACCEPT = -25573,
  SOC_ERR_SOCKET = -25574,
  SOC_ERR_NO_URGENT = -25579,
  SOC_ERR_IO = -25580,        // send, receive, listen, mark, peer closed, computer name
  SOC_ERR_ADDRESS = -25591,   // malformed address text
  SOC_ERR_NETTYPE = 25503,    // unknown network type
  SOC_TIMED_OUT = 6,
};

// errno numbers of the socket-error table.
enum {
  SOC_EINTR = 4,
  SOC_EBADF = 9,
  SOC_EACCES = 13,
  SOC_EFAULT = 14,
  SOC_EINVAL = 22,
  SOC_EMFILE = 24,
  SOC_EWOULDBLOCK = 35,
  SOC_EINPROGRESS = 36,
  SOC_ENOTSOCK = 38,
  SOC_EDESTADDRREQ = 39,
  SOC_EMSGSIZE = 40,
  SOC_EPROTOTYPE = 41,
  SOC_ENOPROTOOPT = 42,
  SOC_EPROTONOSUPPORT = 43,
  SOC_EOPNOTSUPP = 45,
  SOC_EAFNOSUPPORT = 47,
  SOC_EADDRINUSE = 48,
  SOC_EADDRNOTAVAIL = 49,
  SOC_ENETDOWN = 50,
  SOC_ENETUNREACH = 51,
  SOC_ENETRESET = 52,
  SOC_ECONNABORTED = 53,
  SOC_ECONNRESET = 54,
  SOC_ENOBUFS = 55,
  SOC_EISCONN = 56,
  SOC_ENOTCONN = 57,
  SOC_ESHUTDOWN = 58,
  SOC_ETIMEDOUT = 60,
  SOC_ECONNREFUSED = 61,
};

// Connection flags.
enum : uint32_t {
  SOC_CLIENT = 0x1,
  SOC_ACCEPTED = 0x2,
  SOC_CLOSED = 0x20,
  SOC_LISTENER = 0x40,
  SOC_NONBLOCK_MARK = 0x80,
  SOC_URGENT_ARMED = 0x100,
};

// Option flags: which socket options took.
enum : uint32_t {
  SOC_OPT_KEEPALIVE = 0x4,
  SOC_OPT_LINGER = 0x8,
  SOC_OPT_NODELAY = 0x10,
};

// Close modes.
enum {
  SOC_CLOSE_HANDED_ON = 0x100,  // the connection went to another process: keep the socket
  SOC_CLOSE_LISTEN_OFF = 512,
  SOC_CLOSE_FORCE = 0x8000,
};

enum {
  SOC_DEFAULT_BUFSIZE = 4096,
  SOC_ADDRESS_TEXT_MAX = 400,  // longest address text, and the room of a formatted one
  SOC_OSI_NAME_MAX = 31,
  SOC_SOCKADDR_ROOM = 72,      // the socket-address buffer of bind, connect and accept
  SOC_CONNECT_WAIT_MS = 20000, // least wait of a connect in progress
};

// The address record of a connection: one layout per driver type, numbers in network order.
struct soc_address {
  union {
    struct {
      uint32_t address;
      uint16_t port;
    } tcp;
    struct {
      char name[SOC_OSI_NAME_MAX + 1];
      uint16_t selector;
    } osi;
    unsigned char bytes[48];
  };
};
static_assert(sizeof(soc_address) == 48, "an address record is 48 bytes");

// The transport record (owned by the connection): the socket, two words left zero, and for a
// listener its operation vector.
struct soc_transport {
  uintptr_t socket;
  int32_t zero[2];
  const struct asf_netops *listen_ops;
};
static_assert(sizeof(soc_transport) == 16, "the transport record is 16 bytes");

// An address value {kind, text}: kind 1 an address text "host|service|protocol"; a formatted
// address is kind 8, or 2 when its host is written in hexadecimal.
struct asf_netaddr {
  int32_t kind;
  char *text;
};
enum { SOC_ADDR_TEXT = 1, SOC_ADDR_HEX = 2, SOC_ADDR_NAMED = 8 };

// The result record of address formatting: it points to an address value whose text has room
// for SOC_ADDRESS_TEXT_MAX bytes. Freed with soc_addrrec_free.
struct asf_addrrec {
  asf_netaddr *value;
  int32_t words[5];
};
static_assert(sizeof(asf_addrrec) == 24, "the formatted-address record is 24 bytes");
void soc_addrrec_free(asf_addrrec *record);

// The options of a connect or listen request.
struct asf_netopts {
  int32_t keepalive;  // non-zero: ask for keep-alive
  int32_t bufsize;    // bytes of each message buffer, 0: SOC_DEFAULT_BUFSIZE
};

// A connect or listen request: the address and the options (either may be NULL).
struct asf_netreq {
  const asf_netaddr *address;
  const asf_netopts *options;
};

struct asf_netconn;

// The operation vector: 22 slots, one static vector per network type.
struct asf_netops {
  int (*init)(asf_cb *cb);                                                  // 0
  int (*term)(asf_cb *cb);                                                  // 1
  int (*connect)(asf_netconn *conn, const asf_netreq *request, asf_cb *cb); // 2
  int (*listen)(asf_netconn *conn, const asf_netreq *request, int mode, asf_cb *cb);  // 3
  int (*accept)(asf_netconn *listener, asf_netconn *conn, asf_addrrec **address,
                asf_cb *cb);                                                // 4
  int (*send)(asf_netconn *conn, rscbufctl *buffer, asf_cb *cb);            // 5
  int (*receive)(asf_netconn *conn, rscbufctl **buffer, asf_cb *cb);        // 6
  int (*send_urgent)(asf_netconn *conn, rscbufctl *buffer, asf_cb *cb);     // 7
  int (*get_urgent)(asf_netconn *conn, rscbufctl **buffer, asf_cb *cb);     // 8
  int (*close)(asf_netconn *conn, int mode, asf_cb *cb);                    // 9
  int (*export_record)(asf_netconn *conn, asf_packbuf *pack, int *status);  // 10
  int (*adopt)(asf_netconn *conn, asf_packbuf *pack, asf_cb *cb);           // 11
  int (*handle)(asf_netconn *conn, intptr_t pair[2]);                       // 12
  int (*reserved)(void);                                                    // 13
  int (*parse_address)(const char *text, soc_address *record, asf_cb *cb,
                       uint32_t conn_flags);                                // 14
  int (*format_address)(const soc_address *record, asf_addrrec **result, asf_netconn *conn,
                        asf_cb *cb);                                        // 15
  int (*reserved_a)(void);                                                  // 16
  int (*to_sockaddr)(const soc_address *record, unsigned char *sockaddr, int *length);  // 17
  int (*from_sockaddr)(const unsigned char *sockaddr, soc_address *record); // 18
  int (*set_options)(asf_netconn *conn, uintptr_t socket, int value);       // 19
  int (*arm_urgent)(asf_netconn *conn, asf_cb *cb);                         // 20
  int (*reserved_b)(void);                                                  // 21
};
static_assert(sizeof(asf_netops) == 88, "the operation vector is 22 slots");

// The driver's part of a network-connection record (the network layer embeds it). `assoc` is
// the association whose buffer places hold the connection's message buffers; connect and
// listen take it from the asf_cb when it is not set.
struct asf_netconn {
  uint32_t flags;
  asf_netops ops;
  soc_transport *transport;
  int32_t nettype;
  const char *protocol;
  const char *interface;
  uint32_t option_flags;
  int32_t bufsize;
  soc_address target;  // client: the server; listener and accepted: the listening address
  soc_address other;   // client: the local address bound; accepted: the peer
  int32_t mark_word;   // cleared when the non-blocking mark is set
  int32_t accept_options;  // listener: the option value its accepted connections get
  asf_assoc *assoc;
};

// Address family descriptor of a driver row.
struct soc_family {
  int32_t family;
  const char *name;
  int32_t words[3];
};

// A row of the driver table (11 words); the table ends with an all-null row.
struct asf_netdrv {
  const char *protocol;
  int32_t nettype;
  const soc_family *family;
  const char *interface;
  int (*init)(asf_cb *cb);
  int (*term)(asf_cb *cb);
  int (*connect)(asf_netconn *conn, const asf_netreq *request, asf_cb *cb);
  int (*listen)(asf_netconn *conn, const asf_netreq *request, int mode, asf_cb *cb);
  int (*adopt)(asf_netconn *conn, asf_packbuf *pack, asf_cb *cb);
  int (*parse_address)(const char *text, soc_address *record, asf_cb *cb, uint32_t conn_flags);
  int (*format_address)(const soc_address *record, asf_addrrec **result, asf_netconn *conn,
                        asf_cb *cb);
};
static_assert(sizeof(asf_netdrv) == 44, "a driver row is 11 words");

// The driver table (two rows and the null row) in *table; 0.
int soc_driver_table(const asf_netdrv **table);
// Called by the network layer's start-up and the association layer's close: 0.
int soc_startup_hook(void);
int soc_close_hook(void);

// WSAStartup for 1.1; a library that loads another version is let go again (-1).
int soc_init(asf_cb *cb);
// WSACleanup: 0, or -1.
int soc_term(asf_cb *cb);

// Client connect: parses the address (kind 1) into the target record, makes and binds the
// socket, connects (a connect in progress is waited for at least SOC_CONNECT_WAIT_MS), sets the
// socket options and makes the message buffers in the association's places. -406, -908, -930,
// -931, -25572, -25574, -25580, -25591 or 25503; the socket is closed after every failure.
int soc_connect(asf_netconn *conn, const asf_netreq *request, asf_cb *cb);
// Listener (server side). Mode 0 parses the request's address, mode 2 re-opens on the address
// already parsed, any other mode is 0 at once.
int soc_listen(asf_netconn *conn, const asf_netreq *request, int mode, asf_cb *cb);
// Accepts one connection into conn (a copy of the listener's record made by the network layer)
// and returns the peer's formatted address in *address (made when NULL).
int soc_accept(asf_netconn *listener, asf_netconn *conn, asf_addrrec **address, asf_cb *cb);

// Sends the buffer's size bytes from its cursor, all of them (partial sends continue). A
// time-out of 0 or more in the asf_cb is first waited out for room to write: expiry is
// status 6 and the buffer goes back to the send place (unless of type -2). Sent: the buffer is
// reset and parked in the send place (type -2 is left alone).
int soc_send(asf_netconn *conn, rscbufctl *buffer, asf_cb *cb);
// Receives into the data area of *buffer, or of the receive place's buffer when *buffer is
// NULL (taken out of the place; back there on failure). Data: size and cursor describe it,
// *buffer is the buffer. The peer closed: size 0, -25580.
int soc_receive(asf_netconn *conn, rscbufctl **buffer, asf_cb *cb);
// Client only (others: 0): sends the byte(s) as out-of-band data and parks the buffer in the
// urgent-send place. A failure stores -25580 with errno.
int soc_send_urgent(asf_netconn *conn, rscbufctl *buffer, asf_cb *cb);
// The buffer of the urgent-receive place; none: -25579.
int soc_get_urgent(asf_netconn *conn, rscbufctl **buffer, asf_cb *cb);
// Closes the socket (see SOC_CLOSE_*), frees the message buffers and the transport record.
int soc_close(asf_netconn *conn, int mode, asf_cb *cb);
// Copies the transport record into 16 reserved bytes of the packing buffer; no room: the
// status pair gets -1 and errno.
int soc_export(asf_netconn *conn, asf_packbuf *pack, int *status);
// Takes a transport record back from the packing buffer, makes the buffers, installs the
// vector and arms urgent data (armed: flag SOC_URGENT_ARMED).
int soc_adopt(asf_netconn *conn, asf_packbuf *pack, asf_cb *cb);
// The socket handle in both words of pair: 0.
int soc_handle(asf_netconn *conn, intptr_t pair[2]);
int soc_reserved(void);

// Copies the vector of conn->nettype into the connection: 0, or 25503 for another type.
int soc_ops_install(asf_netconn *conn);
// The send, receive and urgent buffers of a connection in the association's places: 0, or
// -1 with -406.
int soc_buffers_new(asf_netconn *conn, asf_assoc *assoc, asf_cb *cb);
// Takes the buffers out of their places and frees them: 0.
int soc_buffers_free(asf_netconn *conn, asf_cb *cb);
// Waits for the socket by mode (1 read; 2 write; 3 read, write, exception; 4 read, exception;
// 5 write, exception), for seconds when given, else milliseconds (from 1,000 on counted in
// whole seconds). Both 0: ready at once. 0 ready, -1 expired or failed.
int soc_wait(uintptr_t socket, int seconds, int milliseconds, int mode);
int soc_mark_nonblocking(asf_netconn *conn);
int soc_unmark_nonblocking(asf_netconn *conn);

// Address texts: "host|service|protocol" (soctcp) and "name|selector|protocol" (socosi).
// soctcp: a service of digits is the port (at most 65535), else looked up for "tcp" (-931 with
// its name in errstr); a host of digits and dots is a dotted address (one that does not read
// as one is -930), a host starting with '*' is any address on a listener and is skipped
// otherwise, any other host is looked up (-930, its name in errstr). -25591 for a malformed
// text.
int soctcp_parse_address(const char *text, soc_address *record, asf_cb *cb, uint32_t conn_flags);
int socosi_parse_address(const char *text, soc_address *record, asf_cb *cb, uint32_t conn_flags);
// "name|port|protocol": 127.0.0.1 "localhost", 0 "WILDCARD", this connection's own address the
// host name, else the reverse look-up or the address in hexadecimal (kind 2).
int soctcp_format_address(const soc_address *record, asf_addrrec **result, asf_netconn *conn,
                          asf_cb *cb);
int socosi_format_address(const soc_address *record, asf_addrrec **result, asf_netconn *conn,
                          asf_cb *cb);
int soctcp_to_sockaddr(const soc_address *record, unsigned char *sockaddr, int *length);
int socosi_to_sockaddr(const soc_address *record, unsigned char *sockaddr, int *length);
int soctcp_from_sockaddr(const unsigned char *sockaddr, soc_address *record);
int socosi_from_sockaddr(const unsigned char *sockaddr, soc_address *record);
// SO_REUSEADDR; SO_KEEPALIVE when value has bit 0x2; SO_LINGER 60 s; TCP_NODELAY (soctcp).
// Sets the option flags of what took; failures are not reported.
int soctcp_set_options(asf_netconn *conn, uintptr_t socket, int value);
int socosi_set_options(asf_netconn *conn, uintptr_t socket, int value);
// Server side: records the association and connection for the urgent-data handler of this
// thread and asks the socket to signal it; Windows Sockets has no such request, so -1.
int soctcp_arm_urgent(asf_netconn *conn, asf_cb *cb);
int socosi_arm_urgent(asf_netconn *conn, asf_cb *cb);
int soctcp_reserved_a(void);
int soctcp_reserved_b(void);
int socosi_reserved_a(void);
int socosi_reserved_b(void);

// ---- socket calls with the error table ----------------------------------------------------
// Each wrapper makes the call and, when it fails, sets errno from the table row of that call
// (a WinSock error the row does not name leaves errno as it was).
enum soc_call {
  SOC_CALL_SOCKET,
  SOC_CALL_BIND,
  SOC_CALL_LISTEN,
  SOC_CALL_ACCEPT,
  SOC_CALL_CONNECT,
  SOC_CALL_SEND,
  SOC_CALL_RECV,
  SOC_CALL_CLOSESOCKET,
  SOC_CALL_SETSOCKOPT,
  SOC_CALL_IOCTLSOCKET,
  SOC_CALL_SHUTDOWN,
  SOC_CALL_SELECT,
  SOC_CALL_NBIO,            // the FIONBIO switch
  SOC_CALL_HOST_LOOKUP,     // the dynamic host look-ups
  SOC_CALL_SERVICE_LOOKUP,  // the dynamic service look-up
};
// The errno of a WinSock error for a call, or -1 when the table leaves errno alone.
int soc_map_error(soc_call call, int wsa_error);

uintptr_t soc_sys_socket(int family, int type, int protocol);
int soc_sys_bind(uintptr_t s, const unsigned char *sockaddr, int length);
int soc_sys_listen(uintptr_t s, int backlog);
uintptr_t soc_sys_accept(uintptr_t s, unsigned char *sockaddr, int *length);
int soc_sys_connect(uintptr_t s, const unsigned char *sockaddr, int length);
int soc_sys_send(uintptr_t s, const char *data, int length, int flags);
int soc_sys_recv(uintptr_t s, char *data, int length, int flags);
int soc_sys_closesocket(uintptr_t s);
int soc_sys_setsockopt(uintptr_t s, int level, int name, const char *value, int length);
int soc_sys_ioctlsocket(uintptr_t s, long command, unsigned long *argument);
int soc_sys_shutdown(uintptr_t s, int how);
// select over the three sets (any may be NULL); the wait in microseconds, negative: none.
int soc_sys_select(void *read_set, void *write_set, void *except_set, long seconds,
                   long microseconds);
// A socket this process inherited, made one its WinSock serves: the same socket when WinSock
// already knows it; otherwise a handle to the same connection that WinSock opens from the
// socket's own description, and the inherited handle is closed (Wine's WinSock answers
// "not a socket" for a handle it did not open in this process, while the connection behind
// it is whole). When that cannot be done the inherited socket is given back unchanged.
uintptr_t soc_sys_adopt_socket(uintptr_t s);
// FIONBIO on (on != 0) or off: 0, or 1 on failure.
int soc_sys_nbio(uintptr_t s, int on);
// The outcome of a non-blocking connect once the socket is ready: 0 connected, else the
// driver's errno number of the pending error (refused: 61), also left in errno.
int soc_sys_connect_error(uintptr_t s);
// The look-ups through "winsock.dll", loaded on every call (errno = GetLastError when it or
// the entry cannot be loaded).
struct hostent *soc_dyn_gethostbyaddr(const char *address, int length, int type);
struct hostent *soc_dyn_gethostbyname(const char *name);
struct servent *soc_dyn_getservbyname(const char *name, const char *protocol);
// The service name of a port (network order) for a protocol, NULL when there is none.
const char *soctcp_service_of_port(int port, const char *protocol);
// An address record as dotted decimal "a.b.c.d" in text (at least 16 bytes).
void soctcp_dotted(const soc_address *record, char *text);
