// asfauth: whether a peer may act as a user (server side of an association's identity
// decision): the password through the system logon, the local-peer rule and the trusted-hosts
// file "<Windows directory>\system32\drivers\etc\hosts.equiv".
//
// A peer is named by two things the transport reports, never by what the client claims: the
// host name formatted from its socket address and that address itself (IPv4, network byte
// order). Locality is decided from the address alone (a loopback address or one of this
// machine's own); a host name, which may come from a reverse look-up the peer controls, counts
// in the trusted-hosts file only when it resolves forward to the peer's address.
//
// State: the test seam below (process-wide, set before use). Nothing is logged or written; no
// password is kept.
#pragma once

#include <stdint.h>

enum {
  ASF_AUTH_NO_HOST = -954,
  ASF_AUTH_BAD_PASSWORD = -951,
  ASF_AUTH_NOT_TRUSTED = -956,
  ASF_TRUST_HOSTS_EQUIV = 0x1,  // trust options bit: the trusted-hosts file may be consulted
};

// The peer as the transport reports it. address is IPv4 in network byte order; has_address 0
// when the transport gave none (such a peer is never local and never matches a host name).
struct asf_peer {
  const char *host;
  uint32_t address;
  int has_address;
};

// Checks that the peer may act as user. uid and gid get 1 unless the logon gives another uid;
// home (home_size bytes) gets an empty text. Results: 0 accepted; -954 no peer host; -951 a
// password was given and the logon refused it (also for a local peer); -956 no password and
// the peer is neither local nor trusted by the trusted-hosts file. An empty password counts as
// none. After a failure a logon that was made is dropped again unless the uid is still 1.
int asf_auth_check(const char *user, const char *password, const asf_peer *peer,
                   int trust_options, int *uid, int *gid, char *home, int home_size);

// The password step alone: uid and gid := 1, home emptied, then the logon with user and
// password: 0 accepted, -951 refused with a password given, -1 refused (or not tried) without.
int asf_auth_password(const char *user, const char *password, int *uid, int *gid, char *home,
                      int home_size);

// 0 when the platform's user look-up knows name (its record copied into *record when not
// NULL), else -1.
struct PasswdCopy;
int asf_user_known(const char *name, PasswdCopy *record);

// 1 when the peer is local: its address is a loopback address (127/8) or one of the addresses
// this machine's host name resolves to; else 0.
int asf_peer_is_local(const asf_peer *peer);

// 1 when the trusted-hosts file trusts user from the peer, else 0; consulted only for a uid
// other than 0 whose trust options hold ASF_TRUST_HOSTS_EQUIV and when the Windows directory
// can be found. home is not used.
int asf_hosts_equiv_check(const char *user, int uid, const char *home, const asf_peer *peer,
                          int trust_options);

// Scans the trusted-hosts file at path: 1 trusted, 0 not (also for a missing or unreadable
// file). A line "+" or the peer's host name (any case; the name only when it resolves forward
// to the peer's address) lets its user token decide: empty, "+" or the user (any case) trusts
// and ends the scan, "-user" refuses and ends it, anything else reads on. A line "-host" naming
// the peer ends the scan refused. '#' lines and other lines are skipped.
int asf_hosts_equiv_scan(const char *path, const asf_peer *peer, const char *user);

struct BufferedFile;
// Next line that is not a comment: its first word in host (host_size bytes) and its second in
// user (user_size bytes; empty when there is none), each cut to its buffer. 0, or -1 at the end.
int asf_hosts_equiv_line(BufferedFile *file, char *host, int host_size, char *user,
                         int user_size);

// The user token of a matching line: 1 trusted (empty, "+", or the user in any case) with
// *stop 1; 0 with *stop 1 for "-" followed by the user; 0 with *stop 0 otherwise.
int asf_hosts_equiv_user(const char *token, const char *user, int *stop);

// Removes trailing white space in place; the text (NULL stays NULL).
char *asf_trim_blanks(char *text);

// ---- test seam ---------------------------------------------------------------------------
// The logon calls (Wine accepts every password), the host look-up and the place of the
// Windows directory. NULL members keep the system's: the logon of the identity layer, the
// platform's host look-up, GetWindowsDirectoryA. The library's own callers never change them.
struct AsfAuthHooks {
  // Logs user on with password (user is a buffer the call may rewrite): 0, or an error.
  int (*logon)(char *user, const char *password, int *uid);
  int (*logoff)(int uid);
  // The IPv4 addresses (network byte order) of name, at most max of them: their count, 0 when
  // the name does not resolve.
  int (*resolve)(const char *name, uint32_t *addresses, int max);
  // This machine's host name: 0, or -1 when it cannot be read.
  int (*local_host)(char *buffer, int size);
  // The Windows directory: its length, 0 when it cannot be found.
  unsigned (*windows_directory)(char *buffer, unsigned size);
};
void asf_auth_set_hooks(const AsfAuthHooks *hooks);
