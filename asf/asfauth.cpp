// asfauth: password, local-peer and trusted-hosts checks (see asfauth.h).
#include "asf/asfauth.h"

#include <winsock.h>

#include <string.h>

#include "asf/os_bfile.h"
#include "oslib/nls8.h"
#include "oslib/nt_api.h"
#include "oslib/nt_ident.h"
#include "oslib/os_lookup.h"
#include "oslib/ospath.h"

namespace {

// Decides whether a peer may act as a user. asf_auth_check runs the password step first; only when
// no password was given does it ask whether the peer is local and, failing that, whether the
// trusted-hosts file vouches for it. Logon, logoff, name look-up and the Windows directory go
// through g_hooks, which has no lock and so must be settled before checks start. The file scan
// takes one line at a time and ends at the first decisive one.
enum {
  kLineSize = 129,       // lines of at most 128 characters
  kHostTokenSize = 257,  // first word: at most 256 characters
  kUserTokenSize = 33,   // second word: at most 32 characters
  kMaxAddresses = 32,
};

const char kHostsEquivLeaf[] = "\\system32\\drivers\\etc\\hosts.equiv";

int system_logon(char *user, const char *password, int *uid) {
  return nt_logon_user(user, nullptr, password, uid);
}

int system_resolve(const char *name, uint32_t *addresses, int max) {
  hostent *h = os_gethostbyname(name);
  // Only IPv4 answers pass, since each entry is copied as exactly 4 bytes; they stay in network
  // order and compare directly with peer->address.
  if (!h || h->h_addrtype != AF_INET || h->h_length != 4 || !h->h_addr_list) return 0;
  int n = 0;
  for (char **a = h->h_addr_list; *a && n < max; ++a) memcpy(&addresses[n++], *a, 4);
  return n;
}

unsigned system_windows_directory(char *buffer, unsigned size) {
  return GetWindowsDirectoryA(buffer, size);
}

AsfAuthHooks g_hooks = {system_logon, nt_logoff_user, system_resolve, os_hostname,
                        system_windows_directory};

bool same_text_any_case(const char *a, const char *b) {
  // Stops at the first NUL on either side, so the final comparison holds only when both texts end
  // together: "host" against "host1" leaves NUL against '1' and fails.
  for (; *a && *b; ++a, ++b)
    if (nls8_tolower((unsigned char)*a) != nls8_tolower((unsigned char)*b)) return false;
  return *a == *b;
}

bool is_space(int c) { return (nls8_class(c & 0xFF) & NLS8_SPACE) != 0; }

// Copies the next word of *cursor into out (cut to size), moving *cursor past it.
void take_word(const char **cursor, char *out, int size) {
  const char *p = *cursor;
  while (*p && is_space((unsigned char)*p)) ++p;
  int kept = 0;
  while (*p && !is_space((unsigned char)*p)) {
    // A word too long for out is still consumed to its end, so its tail cannot turn up as the next
    // word: with size 33, a 40-character word keeps 32 and drops 8.
    if (kept < size - 1) out[kept++] = *p;
    ++p;
  }
  out[kept] = '\0';
  *cursor = p;
}

bool name_resolves_to(const char *name, uint32_t address) {
  uint32_t addresses[kMaxAddresses];
  int n = g_hooks.resolve(name, addresses, kMaxAddresses);
  for (int i = 0; i < n; ++i)
    if (addresses[i] == address) return true;
  return false;
}

void empty_text(char *text, int size) {
  if (text && size > 0) text[0] = '\0';
}

}  // namespace

void asf_auth_set_hooks(const AsfAuthHooks *hooks) {
  // Starts from the system's calls, not from g_hooks, so a member left NULL drops an earlier
  // replacement and a NULL argument restores them all.
  AsfAuthHooks h = {system_logon, nt_logoff_user, system_resolve, os_hostname,
                    system_windows_directory};
  if (hooks) {
    if (hooks->logon) h.logon = hooks->logon;
    if (hooks->logoff) h.logoff = hooks->logoff;
    if (hooks->resolve) h.resolve = hooks->resolve;
    if (hooks->local_host) h.local_host = hooks->local_host;
    if (hooks->windows_directory) h.windows_directory = hooks->windows_directory;
  }
  g_hooks = h;
}

char *asf_trim_blanks(char *text) {
  if (!text) return text;
  size_t n = strlen(text);
  while (n > 0 && is_space((unsigned char)text[n - 1])) text[--n] = '\0';
  return text;
}

int asf_auth_password(const char *user, const char *password, int *uid, int *gid, char *home,
                      int home_size) {
  *uid = 1;
  *gid = 1;
  empty_text(home, home_size);
  bool given = password && *password;
  char name[NT_NAME_SIZE];
  // No logon is tried without a name that fits. The result still depends on given: -1 lets
  // asf_auth_check go on to the peer rules, ASF_AUTH_BAD_PASSWORD does not.
  if (!user || strlen(user) >= sizeof name) return given ? ASF_AUTH_BAD_PASSWORD : -1;
  strcpy(name, user);
  if (given && g_hooks.logon(name, password, uid) == 0) return 0;
  return given ? ASF_AUTH_BAD_PASSWORD : -1;
}

int asf_user_known(const char *name, PasswdCopy *record) {
  PasswdCopy copy;
  if (!name || os_getpwnam_r(name, &copy, 0) != 0) return -1;
  if (record) *record = copy;
  return 0;
}

int asf_peer_is_local(const asf_peer *peer) {
  if (!peer || !peer->has_address) return 0;
  if ((ntohl(peer->address) >> 24) == 127) return 1;
  char name[320];
  if (g_hooks.local_host(name, sizeof name) != 0) return 0;
  return name_resolves_to(name, peer->address) ? 1 : 0;
}

int asf_auth_check(const char *user, const char *password, const asf_peer *peer,
                   int trust_options, int *uid, int *gid, char *home, int home_size) {
  *uid = 1;
  *gid = 1;
  empty_text(home, home_size);
  if (!peer || !peer->host || !peer->host[0]) return ASF_AUTH_NO_HOST;
  int rc = asf_auth_password(user, password, uid, gid, home, home_size);
  // Only -1, meaning no password, reaches the peer rules; a refused password stays refused even
  // from this machine.
  if (rc == -1) {
    if (asf_peer_is_local(peer))
      rc = 0;
    else if (asf_hosts_equiv_check(user, *uid, home, peer, trust_options))
      rc = 0;
    else
      rc = ASF_AUTH_NOT_TRUSTED;
  }
  // A uid still at 1 is taken to mean there is no logon to drop. The reset keeps a failed check
  // from handing out another uid.
  if (rc != 0 && *uid != 1) {
    g_hooks.logoff(*uid);
    *uid = 1;
  }
  return rc;
}

int asf_hosts_equiv_check(const char *user, int uid, const char *home, const asf_peer *peer,
                          int trust_options) {
  (void)home;
  if (uid == 0 || !(trust_options & ASF_TRUST_HOSTS_EQUIV)) return 0;
  char path[MAX_PATH + sizeof kHostsEquivLeaf];
  unsigned n = g_hooks.windows_directory(path, MAX_PATH);
  // GetWindowsDirectoryA returns the size it needs when the buffer is too small, hence the upper
  // bound. With n at most MAX_PATH - 1, the leaf and its NUL fit in path.
  if (n == 0 || n >= MAX_PATH) return 0;
  strcpy(path + n, kHostsEquivLeaf);
  return asf_hosts_equiv_scan(path, peer, user);
}

int asf_hosts_equiv_line(BufferedFile *file, char *host, int host_size, char *user,
                         int user_size) {
  char line[kLineSize];
  for (;;) {
    if (bfile_read_line(file, line, sizeof line) < 0) return -1;
    if (line[0] == '#') continue;
    const char *cursor = line;
    take_word(&cursor, host, host_size);
    take_word(&cursor, user, user_size);
    return 0;
  }
}

int asf_hosts_equiv_user(const char *token, const char *user, int *stop) {
  *stop = 0;
  if (!token[0] || strcmp(token, "+") == 0 || (user && same_text_any_case(token, user))) {
    *stop = 1;
    return 1;
  }
  if (token[0] == '-' && user && same_text_any_case(token + 1, user)) *stop = 1;
  return 0;
}

int asf_hosts_equiv_scan(const char *path, const asf_peer *peer, const char *user) {
  if (!path || !peer || !peer->host) return 0;
  char host[kHostTokenSize];
  strncpy(host, peer->host, sizeof host - 1);
  host[sizeof host - 1] = '\0';
  asf_trim_blanks(host);
  // A name the peer's own resolver may have chosen is believed only when it leads back.
  bool confirmed = peer->has_address && host[0] && name_resolves_to(host, peer->address);
  BufferedFile *file = bfile_open(path, "r", nullptr);
  if (!file) return 0;
  int trusted = 0;
  char host_token[kHostTokenSize], user_token[kUserTokenSize];
  while (asf_hosts_equiv_line(file, host_token, sizeof host_token, user_token,
                              sizeof user_token) == 0) {
    // Refusal needs no confirmed name, unlike trust below. trusted is still 0 here, because a line
    // that sets it to 1 also ends the scan.
    if (host_token[0] == '-' && same_text_any_case(host_token + 1, host)) break;
    bool all = strcmp(host_token, "+") == 0;
    // A blank line's empty token cannot match, since confirmed demands a non-empty host. A "+"
    // line applies even to an unconfirmed peer.
    if (!all && !(confirmed && same_text_any_case(host_token, host))) continue;
    int stop = 0;
    trusted = asf_hosts_equiv_user(user_token, user, &stop);
    if (stop) break;
  }
  bfile_close(file);
  return trusted;
}
