// os_lookup_net: host and service look-ups into caller records, with the retry rule of the
// by-name look-ups (see os_lookup.h).
#include "oslib/os_lookup.h"

#include <winsock.h>

#include <errno.h>
#include <string.h>

#include "oslib/nt_api.h"
#include "oslib/nt_shm.h"
#include "oslib/os_copy.h"

namespace {

// Looks up hosts and services through the system calls and copies the answers into caller records.
// By-name look-ups that fill a record run inside with_retries and go through g_hooks, which can
// replace the calls and the pause. Address look-ups and the plain pass-through calls at the end
// use neither the hooks nor the retries. The look-ups by port do no search and just give port 0.
const int kMaxTries = 31;
const int kTriesWithoutPause = 17;

OsLookupHooks g_hooks = {nullptr, nullptr, nullptr};

hostent *host_by_name(const char *name) {
  return g_hooks.host_by_name ? g_hooks.host_by_name(name) : nt_gethostbyname(name);
}
servent *service_by_name(const char *name, const char *protocol) {
  return g_hooks.service_by_name ? g_hooks.service_by_name(name, protocol)
                                 : nt_getservbyname(name, protocol);
}
void pause(int seconds) {
  if (g_hooks.pause) g_hooks.pause(seconds);
  else if (seconds > 0) nt_sleep(static_cast<unsigned>(seconds));
}

// A failure that names its cause ends at once; one that leaves errno 0 may be passing, so it
// is tried again, the later tries a second apart.
template <typename Lookup>
auto with_retries(Lookup lookup) -> decltype(lookup()) {
  // Tries 1 to 17 follow each other directly and tries 18 to 31 each wait first, so a look-up that
  // keeps failing with errno 0 takes at least 14 seconds with the real pause.
  for (int attempt = 1; attempt <= kMaxTries; ++attempt) {
    if (attempt > kTriesWithoutPause) pause(1);
    // Needed before each try: a value left from earlier work would look like a named cause and end
    // the loop.
    errno = 0;
    auto result = lookup();
    if (result) return result;
    if (errno != 0) return nullptr;
  }
  return nullptr;
}

}  // namespace

void os_lookup_set_hooks(const OsLookupHooks *hooks) {
  // The hooks are copied, so the caller's struct need not outlive the call.
  g_hooks = hooks ? *hooks : OsLookupHooks{nullptr, nullptr, nullptr};
}

int os_gethostbyname_rec(HostCopy *record) {
  hostent *h = with_retries([&] { return host_by_name(record->name); });
  // An answer without an address counts as a failure, and the record keeps its old contents.
  if (!h || !h->h_addr_list || !h->h_addr_list[0] || h->h_length < 0) return -1;
  // Bounds the copy to the 16-byte field; a longer address is cut and the stored length says 16.
  int length = h->h_length < static_cast<int>(OS_HOST_ADDRESS_SIZE) ? h->h_length
                                                                : static_cast<int>(OS_HOST_ADDRESS_SIZE);
  record->addrtype = h->h_addrtype;
  record->length = length;
  memcpy(record->address, h->h_addr_list[0], static_cast<size_t>(length));
  return 0;
}

int os_gethostbyaddr_rec(HostCopy *record) {
  // The length comes from the caller's record, so it is checked before the system call reads that
  // many bytes from the field.
  if (record->length < 0 || record->length > OS_HOST_ADDRESS_SIZE) {
    errno = EINVAL;
    return -1;
  }
  hostent *h = nt_gethostbyaddr(reinterpret_cast<const char *>(record->address), record->length,
                                record->addrtype);
  if (!h) return -1;
  os_copy_cut(h->h_name, record->name, sizeof record->name);
  return 0;
}

int os_gethostbyname_r(const char *name, HostCopy *out, int ignored) {
  if (!name) {
    errno = EINVAL;
    return -1;
  }
  os_copy_cut(name, out->name, sizeof out->name);
  return os_gethostbyname_rec(out);
}

int os_gethostbyaddr_r(const char *address, int length, int type, HostCopy *out, int ignored) {
  // This check must come before the memcpy below; the one in os_gethostbyaddr_rec would be too
  // late to protect the field.
  if (!address || length < 0 || length > OS_HOST_ADDRESS_SIZE) {
    errno = EINVAL;
    return -1;
  }
  memcpy(out->address, address, static_cast<size_t>(length));
  out->length = length;
  out->addrtype = type;
  return os_gethostbyaddr_rec(out);
}

int os_getservbyname_rec(ServiceCopy *record) {
  servent *s = with_retries([&] { return service_by_name(record->name, record->protocol); });
  if (!s) return -1;
  // s_port is a signed short, so the cast stops sign extension: port 443 is held as 0xBB01 and is
  // stored as 47873, not -17663.
  record->port = static_cast<unsigned short>(s->s_port);
  return 0;
}

int os_getservbyname_r(const char *name, const char *protocol, ServiceCopy *out, int ignored) {
  if (!name) {
    errno = EINVAL;
    return -1;
  }
  servent *s = with_retries([&] { return service_by_name(name, protocol); });
  if (!s) return -1;
  out->port = static_cast<unsigned short>(s->s_port);
  // The name comes from the system's entry, so a look-up by alias can store a different name from
  // the one asked for.
  os_copy_cut(s->s_name, out->name, sizeof out->name);
  os_copy_cut(s->s_proto, out->protocol, sizeof out->protocol);
  return 0;
}

int os_getservbyport_rec(ServiceCopy *record) {
  record->port = 0;
  return 0;
}

int os_getservbyport_r(int port, const char *protocol, int ignored1, int ignored2,
                       ServiceCopy *out) {
  // Name and protocol in the record are left untouched.
  out->port = 0;
  errno = 0;
  return 0;
}

int os_noop_lookup(int word) { return 0; }

hostent *os_gethostbyname(const char *name) { return nt_gethostbyname(name); }

hostent *os_gethostbyaddr(const char *address, int length, int type) {
  return nt_gethostbyaddr(address, length, type);
}

servent *os_getservbyname(const char *name, const char *protocol) {
  return nt_getservbyname(name, protocol);
}
