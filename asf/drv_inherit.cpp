// drv_inherit: taking over a socket that a parent process handed on through inheritance.
// WinSock 2 is needed here only, for opening a socket from its description; the rest of the
// driver keeps to the WinSock 1.1 calls.
#include <winsock2.h>

#include "asf/driver.h"

uintptr_t soc_sys_adopt_socket(uintptr_t s) {
  SOCKET inherited = static_cast<SOCKET>(s);
  int type = 0;
  int length = sizeof type;
  if (getsockopt(inherited, SOL_SOCKET, SO_TYPE, reinterpret_cast<char *>(&type), &length) == 0 ||
      WSAGetLastError() != WSAENOTSOCK)
    return s;
  WSAPROTOCOL_INFOA info;
  if (WSADuplicateSocketA(inherited, GetCurrentProcessId(), &info) != 0) return s;
  SOCKET own = WSASocketA(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0,
                          WSA_FLAG_OVERLAPPED);
  if (own == INVALID_SOCKET) return s;
  CloseHandle(reinterpret_cast<HANDLE>(inherited));
  return static_cast<uintptr_t>(own);
}
