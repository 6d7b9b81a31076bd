// os_lookup: user, group, host and service look-ups that copy their results into records the
// caller owns (the runtime's blocking I/O operations and the communication library call them).
//
// State: none of its own beyond the test seam below. The results of the underlying calls live
// in per-thread or system buffers and are copied out at once, so the caller's record is its
// own. Every text is cut to its field size minus one and NUL-ended; no copy goes past its
// field.
#pragma once

#include <stdint.h>

struct hostent;
struct servent;
struct NtPasswd;

enum {
  OS_PW_NAME_SIZE = 32,
  OS_PW_PASSWD_SIZE = 32,
  OS_PW_DIR_SIZE = 64,
  OS_PW_SHELL_SIZE = 32,
  OS_GR_NAME_SIZE = 32,
  OS_GR_PASSWD_SIZE = 32,
  OS_GR_MEMBER_SIZE = 32,
  OS_HOST_NAME_SIZE = 256,
  OS_HOST_ADDRESS_SIZE = 16,
  OS_SERV_NAME_SIZE = 128,
  OS_SERV_PROTO_SIZE = 32
};

struct PasswdCopy {
  char name[OS_PW_NAME_SIZE];
  char passwd[OS_PW_PASSWD_SIZE];
  int32_t uid;
  int32_t gid;
  char dir[OS_PW_DIR_SIZE];
  char shell[OS_PW_SHELL_SIZE];
};

// members: heap array of 32-byte names ended by an empty name (freed with the record by
// os_release, or by the caller with free).
struct GroupCopy {
  char name[OS_GR_NAME_SIZE];
  char passwd[OS_GR_PASSWD_SIZE];  // the group's domain
  int32_t gid;
  char (*members)[OS_GR_MEMBER_SIZE];
};

struct HostCopy {
  char name[OS_HOST_NAME_SIZE];
  int32_t addrtype;
  int32_t length;  // bytes of address used
  unsigned char address[OS_HOST_ADDRESS_SIZE];
};

struct ServiceCopy {
  char name[OS_SERV_NAME_SIZE];
  int32_t port;  // network byte order, as the system stores it
  char protocol[OS_SERV_PROTO_SIZE];
};

// Users and groups: 0, or -1 (errno from the identity layer) when unknown.
// os_getpwnam_rec completes a record whose name is filled in (the name stays as given).
int os_getpwnam_rec(PasswdCopy *record);
int os_getpwuid_r(int uid, PasswdCopy *out);
int os_getpwnam_r(const char *name, PasswdCopy *out, int ignored);
int os_getpwuid_short(uint16_t uid, PasswdCopy *out);
// Fills out with a fresh heap member array (the previous one is not freed).
int os_getgrgid_r(int gid, GroupCopy *out);
// A heap record with its member array, or NULL; os_release frees both.
GroupCopy *os_getgrgid(int gid);
void os_release(GroupCopy *record);

// Hosts and services. By name, the look-up follows the retry rule: a failure that sets errno
// gives -1 at once; one that leaves errno 0 is tried again, 31 tries in all, with a one-second
// pause before each try after the 17th.
// os_gethostbyname_rec: address type, length and first address for the name filled in.
int os_gethostbyname_rec(HostCopy *record);
// os_gethostbyaddr_rec: the host name for the address filled in (one try).
int os_gethostbyaddr_rec(HostCopy *record);
// The name is cut to its field before it is looked up.
int os_gethostbyname_r(const char *name, HostCopy *out, int ignored);
// -1 with errno 22 for an address longer than the record's field.
int os_gethostbyaddr_r(const char *address, int length, int type, HostCopy *out, int ignored);
// os_getservbyname_rec: the port for the name and protocol filled in.
int os_getservbyname_rec(ServiceCopy *record);
// Port, name and protocol.
int os_getservbyname_r(const char *name, const char *protocol, ServiceCopy *out, int ignored);
// No look-up by port: port 0, result 0 (the second also clears errno).
int os_getservbyport_rec(ServiceCopy *record);
int os_getservbyport_r(int port, const char *protocol, int ignored1, int ignored2,
                       ServiceCopy *out);
// 0: the runtime's placeholder look-up.
int os_noop_lookup(int word);

// The identity and WinSock calls themselves (their records are not the caller's).
NtPasswd *os_getpwnam(const char *name);
NtPasswd *os_getpwuid(int uid);
struct hostent *os_gethostbyname(const char *name);
struct hostent *os_gethostbyaddr(const char *address, int length, int type);
struct servent *os_getservbyname(const char *name, const char *protocol);
// A zeroed heap block for a look-up record (freed with free), or NULL.
void *os_alloc(unsigned size);

// ---- test seam ---------------------------------------------------------------------------
// The by-name calls and the pause of the retry rule; NULL members keep the real ones. The
// library's own callers never change them.
struct OsLookupHooks {
  struct hostent *(*host_by_name)(const char *name);
  struct servent *(*service_by_name)(const char *name, const char *protocol);
  void (*pause)(int seconds);
};
// Installs hooks (NULL restores the real calls).
void os_lookup_set_hooks(const OsLookupHooks *hooks);
