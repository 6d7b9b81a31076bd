// Loopback sockets for tests and benchmarks that need a TCP peer or a port of their own
// (Windows Sockets must be started by the caller).
#pragma once

#include <winsock2.h>

// A socket listening on 127.0.0.1 at a port the system picks, with that port in *port.
inline SOCKET loopback_listener(int *port) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
  listen(s, 16);
  int n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr *>(&a), &n);
  *port = ntohs(a.sin_port);
  return s;
}

// A port free for a listener of its own (taken and let go again at once).
inline int loopback_free_port() {
  int port = 0;
  closesocket(loopback_listener(&port));
  return port;
}

// A port with nothing listening on it: the socket stays bound (without listening) for the
// rest of the program, so no connection to the port can succeed, not even a client socket
// that happens to be bound to it connecting to itself.
inline int loopback_closed_port() {
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
  int n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr *>(&a), &n);
  return ntohs(a.sin_port);
}
