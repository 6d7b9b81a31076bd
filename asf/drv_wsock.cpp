// drv_wsock: the socket calls of the transport driver, each turning a WinSock error into the
// driver's errno numbers through one table, and the auxiliary look-ups kept with the driver.
#include "asf/driver.h"

#include <winsock.h>

#include <errno.h>

namespace {

// Makes WinSock calls on plain integer handles and reports their failures through errno. A failed
// call goes to map_last_error, which takes the thread's last WinSock error and has soc_map_error
// look it up in kErrors under the calling function's own key. The socket wrappers hand back
// WinSock's own result, except soc_sys_nbio and soc_sys_connect_error, which return 0 for success.
// Host and service look-ups by name or address go through dyn_call, which finds the function at
// run time. Success does not clear errno, so it is to be read only after a failure.
struct ErrorRow {
  // Part of the key, because one WinSock error maps differently by call: WSAENOTSOCK gives 38 for
  // send but 9 for accept.
  soc_call call;
  int wsa;
  // The driver's own number, which need not equal the errno.h constant of similar meaning.
  int err;
};

// One row per (call, WinSock error) that changes errno; every call but bind also turns
// WSAENETDOWN and WSANOTINITIALISED into 50 (see soc_map_error).
const ErrorRow kErrors[] = {
    {SOC_CALL_SOCKET, WSAEMFILE, 24},
    {SOC_CALL_SOCKET, WSAEINPROGRESS, 36},
    {SOC_CALL_SOCKET, WSAEPROTOTYPE, 41},
    {SOC_CALL_SOCKET, WSAEPROTONOSUPPORT, 43},
    {SOC_CALL_SOCKET, WSAESOCKTNOSUPPORT, 13},
    {SOC_CALL_SOCKET, WSAEAFNOSUPPORT, 13},
    {SOC_CALL_SOCKET, WSAENOBUFS, 55},

    {SOC_CALL_BIND, WSAEFAULT, 14},
    {SOC_CALL_BIND, WSAEINVAL, 9},
    {SOC_CALL_BIND, WSAEINPROGRESS, 36},
    {SOC_CALL_BIND, WSAENOTSOCK, 38},
    {SOC_CALL_BIND, WSAEAFNOSUPPORT, 49},
    {SOC_CALL_BIND, WSAEADDRINUSE, 48},
    {SOC_CALL_BIND, WSAENETDOWN, 13},
    {SOC_CALL_BIND, WSAENOBUFS, 55},
    {SOC_CALL_BIND, WSANOTINITIALISED, 50},

    {SOC_CALL_LISTEN, WSAEINVAL, 22},
    {SOC_CALL_LISTEN, WSAEMFILE, 24},
    {SOC_CALL_LISTEN, WSAEINPROGRESS, 36},
    {SOC_CALL_LISTEN, WSAENOTSOCK, 38},
    {SOC_CALL_LISTEN, WSAEOPNOTSUPP, 45},
    {SOC_CALL_LISTEN, WSAEADDRINUSE, 48},
    {SOC_CALL_LISTEN, WSAENOBUFS, 55},
    {SOC_CALL_LISTEN, WSAEISCONN, 56},

    {SOC_CALL_ACCEPT, WSAEINTR, 4},
    {SOC_CALL_ACCEPT, WSAEFAULT, 14},
    {SOC_CALL_ACCEPT, WSAEINVAL, 22},
    {SOC_CALL_ACCEPT, WSAEMFILE, 24},
    {SOC_CALL_ACCEPT, WSAEWOULDBLOCK, 35},
    {SOC_CALL_ACCEPT, WSAEINPROGRESS, 36},
    {SOC_CALL_ACCEPT, WSAENOTSOCK, 9},
    {SOC_CALL_ACCEPT, WSAEOPNOTSUPP, 45},
    {SOC_CALL_ACCEPT, WSAENOBUFS, 55},

    {SOC_CALL_CONNECT, WSAEINTR, 4},
    {SOC_CALL_CONNECT, WSAEFAULT, 14},
    {SOC_CALL_CONNECT, WSAEINVAL, 22},
    {SOC_CALL_CONNECT, WSAEMFILE, 9},
    {SOC_CALL_CONNECT, WSAEWOULDBLOCK, 36},
    {SOC_CALL_CONNECT, WSAEINPROGRESS, 36},
    {SOC_CALL_CONNECT, WSAENOTSOCK, 38},
    {SOC_CALL_CONNECT, WSAEDESTADDRREQ, 39},
    {SOC_CALL_CONNECT, WSAEAFNOSUPPORT, 47},
    {SOC_CALL_CONNECT, WSAEADDRINUSE, 48},
    {SOC_CALL_CONNECT, WSAEADDRNOTAVAIL, 49},
    {SOC_CALL_CONNECT, WSAENETUNREACH, 51},
    {SOC_CALL_CONNECT, WSAENOBUFS, 55},
    {SOC_CALL_CONNECT, WSAEISCONN, 56},
    {SOC_CALL_CONNECT, WSAETIMEDOUT, 60},
    {SOC_CALL_CONNECT, WSAECONNREFUSED, 61},

    {SOC_CALL_SEND, WSAEINTR, 4},
    {SOC_CALL_SEND, WSAEFAULT, 14},
    {SOC_CALL_SEND, WSAEINVAL, 22},
    {SOC_CALL_SEND, WSAEWOULDBLOCK, 35},
    {SOC_CALL_SEND, WSAEINPROGRESS, 36},
    {SOC_CALL_SEND, WSAENOTSOCK, 38},
    {SOC_CALL_SEND, WSAEACCES, 13},
    {SOC_CALL_SEND, WSAEMSGSIZE, 40},
    {SOC_CALL_SEND, WSAEOPNOTSUPP, 45},
    {SOC_CALL_SEND, WSAENETRESET, 9},
    {SOC_CALL_SEND, WSAECONNABORTED, 53},
    {SOC_CALL_SEND, WSAECONNRESET, 54},
    {SOC_CALL_SEND, WSAENOBUFS, 55},
    {SOC_CALL_SEND, WSAENOTCONN, 57},
    {SOC_CALL_SEND, WSAESHUTDOWN, 58},

    {SOC_CALL_RECV, WSAEINTR, 4},
    {SOC_CALL_RECV, WSAEINVAL, 14},
    {SOC_CALL_RECV, WSAEWOULDBLOCK, 35},
    {SOC_CALL_RECV, WSAEINPROGRESS, 36},
    {SOC_CALL_RECV, WSAENOTSOCK, 38},
    {SOC_CALL_RECV, WSAEMSGSIZE, 40},
    {SOC_CALL_RECV, WSAEOPNOTSUPP, 9},
    {SOC_CALL_RECV, WSAECONNABORTED, 53},
    {SOC_CALL_RECV, WSAECONNRESET, 54},
    {SOC_CALL_RECV, WSAENOTCONN, 57},
    {SOC_CALL_RECV, WSAESHUTDOWN, 58},

    {SOC_CALL_CLOSESOCKET, WSAEINTR, 4},
    {SOC_CALL_CLOSESOCKET, WSAEWOULDBLOCK, 35},
    {SOC_CALL_CLOSESOCKET, WSAEINPROGRESS, 36},
    {SOC_CALL_CLOSESOCKET, WSAENOTSOCK, 9},

    {SOC_CALL_SETSOCKOPT, WSAEFAULT, 14},
    {SOC_CALL_SETSOCKOPT, WSAEINVAL, 14},
    {SOC_CALL_SETSOCKOPT, WSAEINPROGRESS, 36},
    {SOC_CALL_SETSOCKOPT, WSAENOTSOCK, 38},
    {SOC_CALL_SETSOCKOPT, WSAENOPROTOOPT, 42},
    {SOC_CALL_SETSOCKOPT, WSAENETRESET, 52},
    {SOC_CALL_SETSOCKOPT, WSAENOTCONN, 9},

    {SOC_CALL_IOCTLSOCKET, WSAEINVAL, 22},
    {SOC_CALL_IOCTLSOCKET, WSAEINPROGRESS, 36},
    {SOC_CALL_IOCTLSOCKET, WSAENOTSOCK, 9},

    {SOC_CALL_SHUTDOWN, WSAEINVAL, 22},
    {SOC_CALL_SHUTDOWN, WSAEINPROGRESS, 36},
    {SOC_CALL_SHUTDOWN, WSAENOTSOCK, 38},
    {SOC_CALL_SHUTDOWN, WSAENOTCONN, 57},

    {SOC_CALL_SELECT, WSAEINTR, 4},
    {SOC_CALL_SELECT, WSAEINVAL, 22},
    {SOC_CALL_SELECT, WSAEINPROGRESS, 36},
    {SOC_CALL_SELECT, WSAENOTSOCK, 9},

    {SOC_CALL_NBIO, WSAENOTSOCK, 38},

    {SOC_CALL_HOST_LOOKUP, WSAEINTR, 4},
    {SOC_CALL_HOST_LOOKUP, WSAEINPROGRESS, 36},
    {SOC_CALL_HOST_LOOKUP, WSAHOST_NOT_FOUND, 11001},
    {SOC_CALL_HOST_LOOKUP, WSATRY_AGAIN, 11002},
    {SOC_CALL_HOST_LOOKUP, WSANO_RECOVERY, 11003},
    {SOC_CALL_HOST_LOOKUP, WSANO_DATA, 11004},

    {SOC_CALL_SERVICE_LOOKUP, WSAEINTR, 4},
    {SOC_CALL_SERVICE_LOOKUP, WSAEINPROGRESS, 36},
    {SOC_CALL_SERVICE_LOOKUP, WSANO_RECOVERY, 11003},
    {SOC_CALL_SERVICE_LOOKUP, WSANO_DATA, 11004},
};

// Sets errno from the table for the thread's last WinSock error.
void map_last_error(soc_call call) {
  int e = soc_map_error(call, WSAGetLastError());
  // A negative result means no mapping, and errno then keeps its earlier value. For example,
  // WSAEFAULT from recv has no row, so a caller sees whatever errno held before.
  if (e >= 0) errno = e;
}

// SOCKET is an unsigned integer of pointer size, so the cast loses nothing and INVALID_SOCKET
// survives the trip in both directions.
SOCKET as_socket(uintptr_t s) { return static_cast<SOCKET>(s); }

}  // namespace

// Returns the errno number for a WinSock error, or -1 when errno should stay as it is. It touches
// no state, so soc_sys_connect_error can also use it for an error that did not come from
// WSAGetLastError.
int soc_map_error(soc_call call, int wsa_error) {
  for (const ErrorRow &row : kErrors)
    if (row.call == call && row.wsa == wsa_error) return row.err;
  // Reached only when no row matched, so a row in the table takes precedence over this shared
  // rule. Bind has its own rows for both errors, with WSAENETDOWN giving 13.
  if (call != SOC_CALL_BIND && (wsa_error == WSAENETDOWN || wsa_error == WSANOTINITIALISED))
    return SOC_ENETDOWN;
  return -1;
}

// Failure comes back as INVALID_SOCKET cast to uintptr_t, which is all ones; test for that value,
// not for zero or a negative number.
uintptr_t soc_sys_socket(int family, int type, int protocol) {
  SOCKET s = socket(family, type, protocol);
  if (s == INVALID_SOCKET) map_last_error(SOC_CALL_SOCKET);
  return static_cast<uintptr_t>(s);
}

// The address bytes and length are those made by soctcp_to_sockaddr or socosi_to_sockaddr, with
// the port or selector already in network order.
int soc_sys_bind(uintptr_t s, const unsigned char *sockaddr, int length) {
  int r = bind(as_socket(s), reinterpret_cast<const struct sockaddr *>(sockaddr), length);
  if (r == SOCKET_ERROR) map_last_error(SOC_CALL_BIND);
  return r;
}

int soc_sys_listen(uintptr_t s, int backlog) {
  int r = listen(as_socket(s), backlog);
  if (r == SOCKET_ERROR) map_last_error(SOC_CALL_LISTEN);
  return r;
}

// On entry *length is the room at sockaddr, and on success WinSock replaces it with the size of
// the peer's address, so it must be set again before each call. Failure is INVALID_SOCKET, as in
// soc_sys_socket.
uintptr_t soc_sys_accept(uintptr_t s, unsigned char *sockaddr, int *length) {
  SOCKET r = accept(as_socket(s), reinterpret_cast<struct sockaddr *>(sockaddr), length);
  if (r == INVALID_SOCKET) map_last_error(SOC_CALL_ACCEPT);
  return static_cast<uintptr_t>(r);
}

// On a non-blocking socket a connection still under way fails with WSAEWOULDBLOCK, which becomes
// 36 here, while send and recv turn the same error into 35. The final outcome can be fetched later
// with soc_sys_connect_error.
int soc_sys_connect(uintptr_t s, const unsigned char *sockaddr, int length) {
  int r = connect(as_socket(s), reinterpret_cast<const struct sockaddr *>(sockaddr), length);
  if (r == SOCKET_ERROR) map_last_error(SOC_CALL_CONNECT);
  return r;
}

// The result may be less than length on a non-blocking socket, so the caller has to send the rest
// itself.
int soc_sys_send(uintptr_t s, const char *data, int length, int flags) {
  int r = send(as_socket(s), data, length, flags);
  if (r == SOCKET_ERROR) map_last_error(SOC_CALL_SEND);
  return r;
}

// A result of 0 for a non-zero length on a stream socket means the peer closed its side; it is not
// an error and leaves errno alone.
int soc_sys_recv(uintptr_t s, char *data, int length, int flags) {
  int r = recv(as_socket(s), data, length, flags);
  if (r == SOCKET_ERROR) map_last_error(SOC_CALL_RECV);
  return r;
}

int soc_sys_closesocket(uintptr_t s) {
  int r = closesocket(as_socket(s));
  if (r == SOCKET_ERROR) map_last_error(SOC_CALL_CLOSESOCKET);
  return r;
}

// WSAEFAULT and WSAEINVAL both become 14, so errno cannot tell a bad pointer from a bad value.
int soc_sys_setsockopt(uintptr_t s, int level, int name, const char *value, int length) {
  int r = setsockopt(as_socket(s), level, name, value, length);
  if (r == SOCKET_ERROR) map_last_error(SOC_CALL_SETSOCKOPT);
  return r;
}

int soc_sys_ioctlsocket(uintptr_t s, long command, unsigned long *argument) {
  int r = ioctlsocket(as_socket(s), command, argument);
  if (r == SOCKET_ERROR) map_last_error(SOC_CALL_IOCTLSOCKET);
  return r;
}

int soc_sys_shutdown(uintptr_t s, int how) {
  int r = shutdown(as_socket(s), how);
  if (r == SOCKET_ERROR) map_last_error(SOC_CALL_SHUTDOWN);
  return r;
}

// Negative seconds wait without limit, and zero for both times polls and returns at once. WinSock
// rewrites the sets to hold just the ready sockets, so they must be filled again before the next
// call. A result of 0 means the time ran out.
int soc_sys_select(void *read_set, void *write_set, void *except_set, long seconds,
                   long microseconds) {
  timeval tv = {seconds, microseconds};
  // WinSock ignores the first argument, so no highest socket number is needed.
  int r = select(0, static_cast<fd_set *>(read_set), static_cast<fd_set *>(write_set),
                 static_cast<fd_set *>(except_set), seconds < 0 ? nullptr : &tv);
  if (r == SOCKET_ERROR) map_last_error(SOC_CALL_SELECT);
  return r;
}

// Returns the socket's pending error as an errno number, or 0 if there is none. Reading SO_ERROR
// also resets it, so the caller must keep the result.
int soc_sys_connect_error(uintptr_t s) {
  int pending = 0;
  int length = sizeof pending;
  if (getsockopt(as_socket(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&pending),
                 &length) == SOCKET_ERROR) {
    map_last_error(SOC_CALL_CONNECT);
    // The fallback keeps a failed query from returning 0, which would read as no error.
    return errno > 0 ? errno : 22;
  }
  if (pending == 0) return 0;
  int e = soc_map_error(SOC_CALL_CONNECT, pending);
  // An error without a row is passed on as the raw WinSock number: WSAECONNREFUSED gives 61, but
  // WSAEHOSTUNREACH gives 10065.
  errno = e >= 0 ? e : pending;
  return errno;
}

// Uses the same WinSock call as soc_sys_ioctlsocket but a separate table key, so WSAENOTSOCK gives
// 38 here instead of 9. Failure is 1, not SOCKET_ERROR.
int soc_sys_nbio(uintptr_t s, int on) {
  u_long value = on ? 1 : 0;
  if (ioctlsocket(as_socket(s), FIONBIO, &value) == SOCKET_ERROR) {
    map_last_error(SOC_CALL_NBIO);
    return 1;
  }
  return 0;
}

namespace {

// The entry `name` of "winsock.dll", or NULL with errno = GetLastError.
FARPROC winsock_entry(const char *name, HMODULE *module) {
  *module = LoadLibraryA("winsock.dll");
  if (!*module) {
    errno = static_cast<int>(GetLastError());
    return nullptr;
  }
  FARPROC entry = GetProcAddress(*module, name);
  if (!entry) {
    // Must be read before FreeLibrary, which can change the thread's last error.
    errno = static_cast<int>(GetLastError());
    FreeLibrary(*module);
    *module = nullptr;
  }
  return entry;
}

// NULL has two causes: the entry was not found, with errno from GetLastError, or the look-up
// failed, with errno from the table. Fn must match the entry's real signature and calling
// convention, since the cast checks nothing.
template <typename Result, typename Fn, typename... Args>
Result *dyn_call(const char *name, soc_call call, Args... args) {
  HMODULE module;
  Fn fn = reinterpret_cast<Fn>(reinterpret_cast<void *>(winsock_entry(name, &module)));
  if (!fn) return nullptr;
  Result *r = fn(args...);
  if (!r) map_last_error(call);
  // The module stays loaded: the record it returned lives in its memory.
  return r;
}

}  // namespace

// The address is in network order, 4 bytes for AF_INET. The record belongs to WinSock and may be
// overwritten by the thread's next look-up, so copy what is needed and do not free it.
hostent *soc_dyn_gethostbyaddr(const char *address, int length, int type) {
  typedef hostent *(WINAPI * Fn)(const char *, int, int);
  return dyn_call<hostent, Fn>("gethostbyaddr", SOC_CALL_HOST_LOOKUP, address, length, type);
}

hostent *soc_dyn_gethostbyname(const char *name) {
  typedef hostent *(WINAPI * Fn)(const char *);
  return dyn_call<hostent, Fn>("gethostbyname", SOC_CALL_HOST_LOOKUP, name);
}

servent *soc_dyn_getservbyname(const char *name, const char *protocol) {
  typedef servent *(WINAPI * Fn)(const char *, const char *);
  return dyn_call<servent, Fn>("getservbyname", SOC_CALL_SERVICE_LOOKUP, name, protocol);
}

// The port must be in network order, as record->tcp.port holds it. A failure gives NULL without
// setting errno, and the name lies in WinSock's memory.
const char *soctcp_service_of_port(int port, const char *protocol) {
  servent *s = getservbyport(port, protocol);
  return s ? s->s_name : nullptr;
}
