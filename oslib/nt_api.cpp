// nt_api: the Win32 error map, the failure line and the thin Win32 wrappers (see nt_api.h).
#include <winsock2.h>

#include "oslib/nt_api.h"
#include "oslib/nt_ident.h"

#include <errno.h>
#include <process.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

namespace {

// One row of the map: a Win32 code and the errno value handed up for it.
struct ErrorMapRow {
  DWORD win32;
  int err;
};

// Several Win32 codes fold into one errno value, so the map cannot be read backwards:
// ERROR_FILE_NOT_FOUND and ERROR_PATH_NOT_FOUND both give 2. No code stands in two rows, so the
// order of the rows does not matter; a new row must keep it that way, because the look-up stops at
// the first match.
const ErrorMapRow kErrorMap[] = {
    {ERROR_FILE_NOT_FOUND, NT_ENOENT},     {ERROR_PATH_NOT_FOUND, NT_ENOENT},
    {ERROR_BAD_UNIT, NT_ENOENT},           {ERROR_DEV_NOT_EXIST, NT_ENOENT},
    {ERROR_BAD_PATHNAME, NT_ENOENT},       {ERROR_DIRECTORY, NT_ENOENT},
    {ERROR_ACCESS_DENIED, NT_EACCES},      {ERROR_SHARING_VIOLATION, NT_EACCES},
    {ERROR_LOCK_VIOLATION, NT_EACCES},     {ERROR_NETWORK_ACCESS_DENIED, NT_EACCES},
    {ERROR_INVALID_HANDLE, NT_EBADF},      {ERROR_NOT_ENOUGH_MEMORY, NT_ENOMEM},
    {ERROR_OUTOFMEMORY, NT_ENOMEM},        {ERROR_WORKING_SET_QUOTA, NT_ENOMEM},
    {ERROR_PAGEFILE_QUOTA, NT_ENOMEM},     {ERROR_HANDLE_EOF, NT_ENXIO},
    {ERROR_NETWORK_BUSY, NT_EBUSY},        {ERROR_PATH_BUSY, NT_EBUSY},
    {ERROR_OPEN_FAILED, NT_EIO},           {ERROR_OPERATION_ABORTED, NT_EIO},
    {ERROR_IO_INCOMPLETE, NT_EIO},         {ERROR_IO_DEVICE, NT_EIO},
    {ERROR_BUFFER_OVERFLOW, NT_ENAMETOOLONG}, {ERROR_ALREADY_EXISTS, NT_EEXIST},
    {ERROR_IO_PENDING, NT_EDEADLK},        {ERROR_COMMITMENT_LIMIT, NT_E2BIG},
    {ERROR_INVALID_USER_BUFFER, NT_EFAULT},
};

// The line a failed Win32 call leaves on standard output: what failed, the Win32 error, the
// reporting module's source path and line.
constexpr char W32FailureLine[] = "%s: w32ec=%d at %s:%d\n";

}  // namespace

int nt_map_win32_error(DWORD win32_error) {
  for (const ErrorMapRow &row : kErrorMap)
    if (row.win32 == win32_error) return row.err;
  // 0 marks a code without a row. Callers that copy the result into errno then report a failure
  // with errno 0, so the return value has to be tested, not errno alone.
  return 0;
}

void nt_print_w32_failure(const char *what, DWORD win32_error, const char *file, int line) {
  printf(W32FailureLine, what, (int)win32_error, file, line);
  // Flushed at once, so the line is out even if the process ends next through nt_exit_fast, which
  // skips the flush.
  fflush(stdout);
}

int nt_report_w32_failure(const char *what, const char *file, int line) {
  // Read before anything else: the printing below may itself make Win32 calls that replace the
  // thread's last error. With ERROR_ACCESS_DENIED (5) the line shows w32ec=5 and errno becomes 13.
  DWORD code = GetLastError();
  nt_print_w32_failure(what, code, file, line);
  int err = nt_map_win32_error(code);
  errno = err;
  return err;
}

// --- byte order ---------------------------------------------------------------------------

uint32_t nt_load_be32(const void *p) {
  uint32_t v;
  // memcpy rather than a pointer cast, because p may be unaligned. On a little-endian machine the
  // bytes 00 00 01 02 load as 0x02010000 and come back as 0x00000102, which is 258.
  memcpy(&v, p, sizeof v);
  return __builtin_bswap32(v);
}

// Swaps first, then copies the swapped word out. On a little-endian machine 0x11223344 is laid
// down as the bytes 11 22 33 44, and the return value is 0x44332211.
uint32_t nt_store_be32(uint32_t value, void *out) {
  uint32_t v = __builtin_bswap32(value);
  memcpy(out, &v, sizeof v);
  return v;
}

// --- threads, handles, semaphores, events, waits ------------------------------------------

HANDLE nt_create_thread(SECURITY_ATTRIBUTES *security, unsigned stack_size, nt_thread_start start,
                        void *argument, unsigned flags, unsigned *thread_id) {
  // _beginthreadex reports failure as 0, so the cast yields NULL without a special case. The
  // returned handle belongs to the caller, who has to close it.
  uintptr_t h = _beginthreadex(security, stack_size, start, argument, flags, thread_id);
  return (HANDLE)h;
}

int nt_close_handle(HANDLE handle) { return CloseHandle(handle) ? 1 : 0; }

// Unlike nt_create_event, this accepts a name that is already in use: the handle then refers to
// the existing semaphore, and initial and maximum have no effect.
HANDLE nt_create_semaphore(SECURITY_ATTRIBUTES *security, LONG initial, LONG maximum,
                           const char *name) {
  HANDLE h = CreateSemaphoreA(security, initial, maximum, name);
  if (!h) NT_W32_FAIL("CreateSemaphoreA");
  return h;
}

HANDLE nt_create_event(SECURITY_ATTRIBUTES *security, BOOL manual_reset, BOOL initial_state,
                       const char *name) {
  HANDLE h = CreateEventA(security, manual_reset, initial_state, name);
  if (!h) {
    NT_W32_FAIL("CreateEventA");
    return NULL;
  }
  // CreateEventA also succeeds for a name in use and returns a handle to the existing event, so
  // the last error is the one sign that the event is not new. It must be read before any other
  // Win32 call.
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    // The caller asked for a new event; the handle it would not get must not stay open.
    CloseHandle(h);
    // Set again after CloseHandle, which may have changed it, so the caller can tell a taken name
    // from a real failure.
    SetLastError(ERROR_ALREADY_EXISTS);
    errno = NT_EEXIST;
    return NULL;
  }
  return h;
}

HANDLE nt_open_event(DWORD access, BOOL inherit, const char *name) {
  HANDLE h = OpenEventA(access, inherit, name);
  if (!h) NT_W32_FAIL("OpenEventA");
  return h;
}

int nt_release_semaphore(HANDLE handle, LONG count, LONG *previous) {
  return ReleaseSemaphore(handle, count, previous) ? 1 : 0;
}

DWORD nt_wait_object(HANDLE handle, DWORD milliseconds) {
  return WaitForSingleObject(handle, milliseconds);
}

LONG nt_interlocked_increment(volatile LONG *word) { return InterlockedIncrement(word); }
LONG nt_interlocked_decrement(volatile LONG *word) { return InterlockedDecrement(word); }

void *nt_spin_unlock(void *lock) {
  // One aligned 32-bit store; release order keeps the guarded writes before it.
  __atomic_store_n((volatile uint32_t *)lock, 0u, __ATOMIC_RELEASE);
  return lock;
}

// --- process end, sleep, heap -------------------------------------------------------------

[[noreturn]] void nt_exit(int exit_code) {
  // Runs first, while the calling thread is still able to release what it owns; nothing after
  // ExitProcess would run in this function.
  nt_security_thread_cleanup();
  fflush(NULL);
  ExitProcess((UINT)exit_code);
}

[[noreturn]] void nt_exit_fast(int exit_code) {
  nt_security_thread_cleanup();
  // ExitProcess would let the C runtime flush its streams on the way out.
  TerminateProcess(GetCurrentProcess(), (UINT)exit_code);
  // Reached only if TerminateProcess returns; it keeps the promise of [[noreturn]].
  ExitProcess((UINT)exit_code);
}

void nt_sleep_ms(DWORD milliseconds) { Sleep(milliseconds); }
void *nt_malloc(size_t size) { return malloc(size); }
void nt_free(void *pointer) { free(pointer); }

// --- files and directories ----------------------------------------------------------------

HANDLE nt_find_first(const char *pattern, WIN32_FIND_DATAA *data) {
  HANDLE h = FindFirstFileA(pattern, data);
  // The failure value here is INVALID_HANDLE_VALUE, not NULL, so callers must compare with that.
  if (h == INVALID_HANDLE_VALUE) errno = nt_map_win32_error(GetLastError());
  return h;
}

BOOL nt_find_next(HANDLE search, WIN32_FIND_DATAA *data) {
  BOOL ok = FindNextFileA(search, data);
  // The normal end of a listing arrives as ERROR_NO_MORE_FILES, which has no row in the map, so
  // errno becomes 0. A non-zero errno after FALSE therefore means a real failure.
  if (!ok) errno = nt_map_win32_error(GetLastError());
  return ok;
}

BOOL nt_find_close(HANDLE search) { return FindClose(search); }

UINT nt_get_windows_dir(char *buffer, UINT size) { return GetWindowsDirectoryA(buffer, size); }
BOOL nt_get_user_name(char *buffer, DWORD *size) { return GetUserNameA(buffer, size); }
DWORD nt_get_temp_path(DWORD size, char *buffer) { return GetTempPathA(size, buffer); }
DWORD nt_get_current_dir(DWORD size, char *buffer) { return GetCurrentDirectoryA(size, buffer); }

int nt_page_size(void) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return (int)info.dwPageSize;
}

int nt_copy_file(const char *existing_path, const char *new_path) {
  if (CopyFileA(existing_path, new_path, FALSE)) return 0;
  errno = nt_map_win32_error(GetLastError());
  return -1;
}

int nt_file_copy(const char *existing_path, const char *new_path) {
  return nt_copy_file(existing_path, new_path);
}

int nt_file_busy(const char *path, DWORD *error) {
  // Share mode 0 does the test: the open is refused with ERROR_SHARING_VIOLATION while someone
  // else has the file open for reading or writing. OPEN_EXISTING keeps the probe from creating a
  // missing file.
  HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, NULL);
  *error = GetLastError();
  if (h == INVALID_HANDLE_VALUE) return 0;
  *error = 0;
  CloseHandle(h);
  return 1;
}

int nt_lockf(int descriptor, int command, long length) { return 0; }

// --- time ---------------------------------------------------------------------------------

int nt_gettimeofday(NtTimeVal *tv) {
  _tzset();
  // time() counts whole seconds, so two calls within one second give equal results.
  tv->tv_sec = (long)time(NULL);
  tv->tv_usec = 0;
  return 1;
}

namespace {

// This module's per-thread record; the initialisers are the template.
struct ApiThreadState {
  // GetCurrentThread returns a pseudo handle that means whichever thread uses it; this field holds
  // the real one made from it. NULL means not made yet.
  HANDLE cpu_thread = NULL;  // real handle of this thread for CPU times; never closed
  // Holds a whole host entry without heap memory. The pointer arrays have 17 slots for 16 items
  // and a closing NULL. The entry points into its own neighbours, so a plain copy of this struct
  // would still point at the old one.
  struct HostCopy {
    hostent entry;
    char name[320];
    char *aliases[17];
    char alias_text[1024];
    char *addresses[17];
    char address_bytes[16][16];
  } host{};
};
thread_local ApiThreadState t_api;

// A 100-ns count as 1/60-second ticks.
long ticks_of(const FILETIME &ft) {
  // Dropping the low 16 bits leaves units of 65536 * 100 ns = 6.5536 ms, and 0.0065536 * 60 is
  // about 0.39322 ticks per unit. One second is 10,000,000 counts, which gives 152 units and,
  // after truncation, 59 ticks.
  uint64_t v = ((uint64_t)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
  return (long)((double)(uint32_t)(v >> 16) * 0.3932159264285);
}

}  // namespace

int nt_thread_times(NtThreadTimes *times) {
  if (!t_api.cpu_thread) {
    HANDLE self = GetCurrentProcess();
    if (!DuplicateHandle(self, GetCurrentThread(), self, &t_api.cpu_thread, THREAD_ALL_ACCESS,
                         FALSE, 0)) {
      // Back to NULL, so the thread's next call tries the duplication again.
      t_api.cpu_thread = NULL;
      NT_W32_FAIL("DuplicateHandle");
      return -1;
    }
  }
  FILETIME created, ended, kernel, user;
  if (!GetThreadTimes(t_api.cpu_thread, &created, &ended, &kernel, &user)) {
    NT_W32_FAIL("GetThreadTimes");
    return -1;
  }
  times->user = ticks_of(user);
  times->kernel = ticks_of(kernel);
  return 0;
}

// --- host names and WinSock look-ups ------------------------------------------------------

namespace {

volatile int g_domain_read = 0;
char g_domain[256];
// 16 bytes are the 15 characters Windows allows in a NetBIOS computer name and the NUL.
char g_computer_name[16];
volatile int g_winsock_started = 0;
int g_winsock_exit = 1;
// A non-zero value is an error waiting to be delivered by the next nt_winsock_start, which clears
// it.
int g_winsock_fail = 0;

// Leaves a NUL-ended text in out on every path, empty on failure. A value longer than capacity
// makes the query fail and so also counts as no domain.
void read_domain(char *out, DWORD capacity) {
  out[0] = '\0';
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters",
                    0, KEY_READ, &key) != ERROR_SUCCESS)
    return;
  DWORD type = 0, size = capacity;
  LONG rc = RegQueryValueExA(key, "Domain", NULL, &type, (BYTE *)out, &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ) || size == 0) {
    out[0] = '\0';
    return;
  }
  // Registry strings need not be stored with their NUL, so one is written here. "corp" stored with
  // its NUL has size 5 and gets another at out[5]; a value that fills all 256 bytes has its last
  // byte replaced.
  out[size < capacity ? size : capacity - 1] = '\0';
}

const char *cached_domain() {
  if (!g_domain_read) {
    read_domain(g_domain, sizeof g_domain);
    // Set after a failed read too, so a machine without a domain is not looked up in the registry
    // on each call.
    g_domain_read = 1;
  }
  return g_domain;
}

}  // namespace

int nt_dns_domain(char *buffer, DWORD *size) {
  const char *domain = cached_domain();
  size_t len = strlen(domain);
  // With no capacity the buffer is not touched, and the result just tells whether there is a
  // domain.
  if (*size == 0) return len ? 1 : 0;
  // A domain that does not fit is cut, not refused: "corp" with *size 4 is copied as "cor", and
  // *size becomes 3.
  if (len >= *size) len = *size - 1;
  memcpy(buffer, domain, len);
  buffer[len] = '\0';
  *size = (DWORD)len;
  return len ? 1 : 0;
}

void nt_dns_domain_forget(void) { g_domain_read = 0; }

const char *nt_computer_name(void) {
  DWORD size = sizeof g_computer_name;
  if (!GetComputerNameA(g_computer_name, &size)) return NULL;
  return g_computer_name;
}

int nt_append_domain(char *buffer, size_t size, const char *domain) {
  if (!domain || !*domain || strchr(buffer, '.')) return 0;
  size_t name_len = strlen(buffer), dom_len = strlen(domain);
  // Counts the dot and the NUL. "host" with "corp.local" needs 4 + 1 + 10 + 1 = 16 bytes, so size
  // 16 is enough and 15 gives -1. The test comes before the first write, which is what leaves
  // buffer unchanged.
  if (name_len + 1 + dom_len + 1 > size) return -1;
  buffer[name_len] = '.';
  memcpy(buffer + name_len + 1, domain, dom_len + 1);
  return 0;
}

void nt_set_winsock_exit(int on) { g_winsock_exit = on; }

void nt_winsock_fail_next_start(int wsa_error) { g_winsock_fail = wsa_error; }

int nt_winsock_start(void) {
  // A waiting test error gets past the started flag, so the failure can be provoked even after
  // WinSock is running.
  if (g_winsock_started && !g_winsock_fail) return 0;
  WSADATA data;
  int rc = g_winsock_fail ? g_winsock_fail : WSAStartup(MAKEWORD(1, 1), &data);
  // Cleared before the exits below, so the error is delivered once. The started flag is left
  // alone, and a later call in a process that had started WinSock succeeds again.
  g_winsock_fail = 0;
  if (rc != 0) {
    // WSAStartup returns its error directly, so it is put where a caller of GetLastError finds it.
    // errno gets the same raw WinSock number, not a mapped one.
    SetLastError((DWORD)rc);
    nt_print_w32_failure("WinSock DLL not found", (DWORD)rc, __FILE__, __LINE__);
    if (g_winsock_exit) nt_exit(1);
    errno = rc;
    return -1;
  }
  g_winsock_started = 1;
  return 0;
}

int nt_gethostname(char *buffer, int size) {
  // The arguments are checked before WinSock is started. All failures end with errno 14, which
  // also replaces the WinSock error that nt_winsock_start left there.
  if (!buffer || size <= 0 || nt_winsock_start() != 0) {
    errno = NT_EFAULT;
    return -1;
  }
  if (gethostname(buffer, size) != 0 ||
      nt_append_domain(buffer, (size_t)size, cached_domain()) != 0) {
    errno = NT_EFAULT;
    return -1;
  }
  return 0;
}

// Copies the result because WinSock owns its entry and reuses it, and because the name needs room
// for the domain suffix.
struct hostent *nt_gethostbyaddr(const char *address, int length, int type) {
  if (nt_winsock_start() != 0) return NULL;
  hostent *h = gethostbyaddr(address, length, type);
  if (!h) {
    errno = WSAGetLastError();
    return NULL;
  }
  ApiThreadState::HostCopy &c = t_api.host;
  // Done after the look-up succeeded, so a failed call leaves the thread's previous copy intact.
  // The zeros also supply the NULL that ends each pointer list.
  memset(&c, 0, sizeof c);
  snprintf(c.name, sizeof c.name, "%s", h->h_name ? h->h_name : "");
  nt_append_domain(c.name, sizeof c.name, cached_domain());  // left without suffix if too long
  size_t used = 0;
  int n = 0;
  // Aliases are packed one after another in alias_text, each with its NUL. The first one that no
  // longer fits ends the list; none is cut short.
  for (char **a = h->h_aliases; a && *a && n < 16; ++a) {
    size_t len = strlen(*a);
    if (used + len + 1 > sizeof c.alias_text) break;
    memcpy(c.alias_text + used, *a, len + 1);
    c.aliases[n++] = c.alias_text + used;
    used += len + 1;
  }
  // Limited to the 16 bytes of an address_bytes row, which is an IPv6 address; an IPv4 address
  // uses 4.
  int addr_len = h->h_length < 0 ? 0 : (h->h_length > 16 ? 16 : h->h_length);
  n = 0;
  for (char **a = h->h_addr_list; a && *a && n < 16; ++a, ++n) {
    memcpy(c.address_bytes[n], *a, (size_t)addr_len);
    c.addresses[n] = c.address_bytes[n];
  }
  c.entry.h_name = c.name;
  c.entry.h_aliases = c.aliases;
  c.entry.h_addrtype = h->h_addrtype;
  c.entry.h_length = (short)addr_len;
  c.entry.h_addr_list = c.addresses;
  return &c.entry;
}

struct hostent *nt_gethostbyname(const char *name) {
  // errno already holds the WinSock error from the failed start.
  if (nt_winsock_start() != 0) return NULL;
  hostent *h = gethostbyname(name);
  errno = h ? 0 : WSAGetLastError();
  return h;
}

struct servent *nt_getservbyname(const char *name, const char *protocol) {
  if (nt_winsock_start() != 0) return NULL;
  servent *s = getservbyname(name, protocol);
  errno = s ? 0 : WSAGetLastError();
  return s;
}

int nt_socket_error(void) { return WSAGetLastError(); }

// --- text and handles ---------------------------------------------------------------------

char *nt_lf_to_crlf(char *buffer, int capacity) {
  if (!buffer || capacity <= 0) return buffer;
  size_t cap = (size_t)capacity;
  size_t used = strnlen(buffer, cap + 1);
  if (used > cap) used = cap >= 2 ? cap - 2 : 0;

  char small[1024];
  char *work = small;
  size_t work_size = sizeof small;
  // Each character grows to two at most, so 2 * used + 1 bytes hold any result with its NUL. Up to
  // 511 characters fit the stack array. If malloc fails, the array stays in use and the loop's
  // bound cuts the result to fit it.
  if (2 * used >= sizeof small) {
    char *heap = (char *)malloc(2 * used + 1);
    if (heap) {
      work = heap;
      work_size = 2 * used + 1;
    }
  }
  size_t n = 0;
  // "a\nb" becomes "a\r\nb", 4 characters. A newline that already follows "\r" gets another "\r",
  // so the call must not be repeated on its own result.
  for (size_t i = 0; i < used && n < work_size - 1; ++i) {
    if (buffer[i] == '\n') {
      work[n++] = '\r';
      if (n >= work_size - 1) break;
    }
    work[n++] = buffer[i];
  }
  // With capacity 4 the 4 characters of "a\r\nb" are cut to the 3 of "a\r\n" to leave room for the
  // NUL.
  if (n > cap - 1) n = cap - 1;
  memcpy(buffer, work, n);
  buffer[n] = '\0';
  if (work != small) free(work);
  return buffer;
}

HANDLE nt_dup_handle(HANDLE handle) {
  HANDLE self = GetCurrentProcess(), out = NULL;
  // The access argument 0 is ignored because of DUPLICATE_SAME_ACCESS. FALSE makes the duplicate
  // non-inheritable, whatever the source was. The caller closes both handles separately.
  if (!DuplicateHandle(self, handle, self, &out, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    NT_W32_FAIL("DuplicateHandle");
    return 0;
  }
  return out;
}
