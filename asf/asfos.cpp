// asfos: status pair, allocator, mutexes, sleep, text helpers, file wrappers and the login
// name of the association services (see asfos.h). The directory routines live in asfdbdir.
#include "asf/asfos.h"

#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "oslib/nls8.h"
#include "oslib/nls_host.h"
#include "oslib/nt_api.h"
#include "oslib/nt_ident.h"
#include "oslib/nt_shm.h"
#include "oslib/os_copy.h"
#include "oslib/os_lookup.h"
#include "oslib/os_status.h"

namespace {

// Raised by asf_alloc and lowered by asf_free, so the count is right only if blocks from one are
// released by the other.
volatile LONG g_live_blocks = 0;

}  // namespace

// Writes two adjacent ints. Callers pass the address of asfcode, so the system error must directly
// follow it in the control block.
void asf_set_status(int *status_pair, int error_number, int os_error) {
  status_pair[0] = error_number;
  status_pair[1] = os_error;
}

void *asf_alloc(void *pool, size_t size) {
  // A size of 0 still gets one byte, so NULL means out of memory. The block is zeroed, and
  // asf_assoc_new depends on that for its empty places and unset layer mark.
  void *block = calloc(1, size ? size : 1);
  if (block) InterlockedIncrement(&g_live_blocks);
  return block;
}

int asf_free(void *pool, void *block) {
  if (!block) return -1;
  free(block);
  InterlockedDecrement(&g_live_blocks);
  return 0;
}

// Exchanging 0 for 0 changes nothing and gives an atomic read of the counter.
long asf_alloc_live_count(void) { return InterlockedCompareExchange(&g_live_blocks, 0, 0); }

int asf_os_noop(void) { return 0; }

int asf_mutex_create(asf_mutex_t **mutex, const char *name, int flags) {
  *mutex = nullptr;
  asf_mutex_t *cell = static_cast<asf_mutex_t *>(asf_alloc(nullptr, sizeof(asf_mutex_t)));
  if (!cell) return -1;
  // The mutex is unnamed and starts unowned; name and flags have no effect on it.
  cell->handle = CreateMutexA(nullptr, FALSE, nullptr);
  if (!cell->handle) {
    asf_free(nullptr, cell);
    return -1;
  }
  *mutex = cell;
  return 0;
}

int asf_mutex_destroy(asf_mutex_t *mutex) {
  if (!mutex) return -1;
  CloseHandle(mutex->handle);
  asf_free(nullptr, mutex);
  return 0;
}

int asf_mutex_lock(asf_mutex_t *mutex) {
  DWORD r = WaitForSingleObject(mutex->handle, INFINITE);
  // An abandoned mutex belongs to the caller after the wait and must be unlocked like any other,
  // but its last owner ended while holding it, so the guarded data may be half changed.
  return (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) ? 0 : -1;
}

int asf_mutex_trylock(asf_mutex_t *mutex) {
  // A caller must be able to tell whether it now holds the mutex.
  DWORD r = WaitForSingleObject(mutex->handle, 0);
  return (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) ? 0 : -1;
}

int asf_mutex_unlock(asf_mutex_t *mutex) { return ReleaseMutex(mutex->handle) ? 0 : -1; }

void asf_sleep(int seconds) {
  // The test also keeps a negative number from turning into a huge unsigned wait.
  if (seconds > 0) nt_sleep(static_cast<unsigned>(seconds));
}

int asf_all_digits(const char *text) {
  // Empty text passes, as no character fails the test; a sign or a blank does not.
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p)
    if (*p < '0' || *p > '9') return 0;
  return 1;
}

char *asf_strtok(char *text, const char *separators, char **state) {
  char *p = text ? text : *state;
  if (!p) return nullptr;
  // Leading separators are skipped, so no empty tokens are returned: "a,,b" with "," gives "a",
  // then "b", then NULL. The text is cut in place and must be writable.
  p += strspn(p, separators);
  if (!*p) {
    *state = p;
    return nullptr;
  }
  char *end = p + strcspn(p, separators);
  // At the last token the state stays on the terminator, so the next call ends there and does not
  // run past the text.
  if (*end) *end++ = '\0';
  *state = end;
  return p;
}

int asf_find_at(const char *text, int *error) {
  int status = nls_host_ensure();
  if (status != 0) {
    *error = status;
    return 0;
  }
  if (text) {
    // Walked character by character, so a trail byte of a multibyte character is never taken
    // for the separator.
    const NlsHostHooks *h = nls_host();
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    int avail = static_cast<int>(strlen(text));
    while (avail > 0) {
      int n = h->char_length(p, avail);
      // A length below 1 would stall the loop, and one beyond the rest would step over the
      // terminator, so both are clamped.
      if (n < 1) n = 1;
      if (n > avail) n = avail;
      if (n == 1 && *p == '@') {
        *error = 0;
        return static_cast<int>(reinterpret_cast<const char *>(p) - text);
      }
      p += n;
      avail -= n;
    }
  }
  *error = -1;
  return 0;
}

namespace {

int shift(char *text, int upper) {
  if (!text) {
    os_set_status(OS_STATUS_NULLARG);
    return -1;
  }
  os_set_status(OS_STATUS_OK);
  // Without a locale state the text stays as it is.
  if (nls_host_ensure() == 0) nls_host()->shift_case(text, upper);
  return 0;
}

}  // namespace

int asf_downshift(char *text) { return shift(text, 0); }

int asf_upshift(char *text) { return shift(text, 1); }

int asf_tolower8(int byte) {
  return (nls8_class(byte) & NLS8_UPPER) ? nls8_tolower(byte) : byte;
}

int asf_toupper8(int byte) {
  return (nls8_class(byte) & NLS8_LOWER) ? nls8_toupper(byte) : byte;
}

FILE *asf_file_open(const char *path, const char *mode) { return fopen(path, mode); }

int asf_file_close(FILE *file) { return fclose(file); }

int asf_file_rewind(FILE *file) { return fseek(file, 0L, SEEK_SET); }

size_t asf_file_read(void *buffer, size_t size, size_t count, FILE *file) {
  return fread(buffer, size, count, file);
}

int asf_login_name(char *buffer, int size) {
  if (!buffer || size <= 0) return -1;
  // From here on a failure leaves an empty string in the buffer, not old contents.
  buffer[0] = '\0';
  PasswdCopy user;
  if (os_getpwuid_r(nt_getuid(), &user) != 0) return -1;
  os_copy_cut(user.name, buffer, static_cast<size_t>(size));
  return 0;
}

int asf_is_local_address(const char *address, int *error) {
  if (!address) {
    *error = -25591;
    return -1;
  }
  const char *bar = strchr(address, '|');
  // The host is the text before the first bar: "box|svc|ipcpip" gives "box". Without a bar the
  // whole text is the host.
  std::string host = bar ? std::string(address, static_cast<size_t>(bar - address)) : address;
  // A host part that begins with '&' counts as local without a look at the machine name. On
  // success *error is left untouched.
  if (!host.empty() && host[0] == '&') return 0;
  char name[256];
  if (nt_gethostname(name, sizeof name) != 0) {
    *error = -406;
    return -1;
  }
  // The match is exact and case-sensitive against the full host name, stricter than
  // is_this_machine in asfns, which ignores case and accepts the first label.
  if (host == name) return 0;
  *error = -25591;
  return -1;
}
