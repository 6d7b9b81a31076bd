// nt_api: the thin Win32 wrappers of the platform layer, the one Win32-error-to-errno table,
// and the failure line every module of the layer prints when a Win32 call fails.
//
// State: process-wide, the WinSock-started flag, the DNS domain with its read flag and the
// computer-name buffer (set without a lock: racing threads do the same work with the same
// result). Per thread, in this module's `thread_local` record: the copy of the last host entry
// looked up by address and the duplicated handle of the thread used for CPU times.
//
// Per-thread state of the layer (the thread block, ThreadBlock): each owning module keeps its
// own per-thread record (a `thread_local` object whose default member initialisers are the
// template), so a thread that never calls library code has no copy, and no code allocates,
// locks or frees one. Such records are already destroyed when a DLL's entry runs for
// DLL_THREAD_DETACH (the runtime destroys them first, running their destructors), and touching
// one there makes a fresh copy that is never freed: what a thread's record owns is freed by the
// record's destructor.
//
// Conventions: Unix-style calls return -1 (or NULL) with errno set on failure; errno comes from
// nt_map_win32_error unless a call names a fixed value. Unexpected Win32 failures print the
// failure line; expected ones (a file not found, an existing event name) are silent.
#pragma once

#include <windows.h>
#include <stdint.h>

struct hostent;
struct servent;

// Errno values of the Windows standard library that the layer hands up unchanged.
enum {
  NT_ENOENT = 2, NT_EIO = 5, NT_ENXIO = 6, NT_E2BIG = 7, NT_EBADF = 9, NT_ENOMEM = 12,
  NT_EACCES = 13, NT_EFAULT = 14, NT_EBUSY = 16, NT_EEXIST = 17, NT_EINVAL = 22,
  NT_ENOSPC = 28, NT_EDEADLK = 36, NT_ENAMETOOLONG = 38
};

// The errno value for a Win32 error code; 0 for a code the table does not name.
int nt_map_win32_error(DWORD win32_error);

// Prints the failure line (W32FailureLine, "%s: w32ec=%d at %s:%d\n") on standard output with
// the given Win32 error and flushes.
void nt_print_w32_failure(const char *what, DWORD win32_error, const char *file, int line);

// Reports the Win32 failure of `what` in the calling thread: takes GetLastError once, prints
// the failure line, sets errno from the table and returns the mapped errno value.
int nt_report_w32_failure(const char *what, const char *file, int line);

#define NT_W32_FAIL(what) nt_report_w32_failure((what), __FILE__, __LINE__)

// --- byte order ---------------------------------------------------------------------------

// The 32-bit value at p (any alignment) with its bytes reversed.
uint32_t nt_load_be32(const void *p);
// Stores value byte-reversed at out (any alignment) and returns the reversed value.
uint32_t nt_store_be32(uint32_t value, void *out);

// --- threads, handles, semaphores, events, waits ------------------------------------------

typedef unsigned(__stdcall *nt_thread_start)(void *);

// Starts a thread through the C runtime's thread start (so its per-thread data exists);
// the thread's handle, or NULL with errno set.
HANDLE nt_create_thread(SECURITY_ATTRIBUTES *security, unsigned stack_size, nt_thread_start start,
                        void *argument, unsigned flags, unsigned *thread_id);
// CloseHandle; non-zero on success.
int nt_close_handle(HANDLE handle);
// CreateSemaphoreA; the handle, or NULL after a failure line.
HANDLE nt_create_semaphore(SECURITY_ATTRIBUTES *security, LONG initial, LONG maximum,
                           const char *name);
// CreateEventA. NULL when an event of that name already existed (the handle to the existing
// event is closed again; errno 17, GetLastError 183); NULL after a failure line otherwise.
HANDLE nt_create_event(SECURITY_ATTRIBUTES *security, BOOL manual_reset, BOOL initial_state,
                       const char *name);
// OpenEventA; NULL after a failure line naming "OpenEventA".
HANDLE nt_open_event(DWORD access, BOOL inherit, const char *name);
// ReleaseSemaphore; non-zero on success.
int nt_release_semaphore(HANDLE handle, LONG count, LONG *previous);
// WaitForSingleObject; the wait result.
DWORD nt_wait_object(HANDLE handle, DWORD milliseconds);
// Atomic add or subtract one; the new value.
LONG nt_interlocked_increment(volatile LONG *word);
LONG nt_interlocked_decrement(volatile LONG *word);
// Releases a spin lock by one 32-bit store of 0 at lock (its 16-bit lock word and the two
// bytes after it); returns lock.
void *nt_spin_unlock(void *lock);

// --- process end, sleep, heap -------------------------------------------------------------

// Frees the calling thread's group member lists, flushes every standard stream and ends the
// process with exit_code. Never returns.
[[noreturn]] void nt_exit(int exit_code);
// The same without flushing the standard streams.
[[noreturn]] void nt_exit_fast(int exit_code);
void nt_sleep_ms(DWORD milliseconds);
void *nt_malloc(size_t size);
void nt_free(void *pointer);

// --- files and directories ----------------------------------------------------------------

// FindFirstFileA, FindNextFileA, FindClose. A failed find sets errno from the table, silently.
HANDLE nt_find_first(const char *pattern, WIN32_FIND_DATAA *data);
BOOL nt_find_next(HANDLE search, WIN32_FIND_DATAA *data);
BOOL nt_find_close(HANDLE search);
// The Win32 calls of those names, with their results.
UINT nt_get_windows_dir(char *buffer, UINT size);
BOOL nt_get_user_name(char *buffer, DWORD *size);
DWORD nt_get_temp_path(DWORD size, char *buffer);
DWORD nt_get_current_dir(DWORD size, char *buffer);
// The system page size in bytes.
int nt_page_size(void);
// CopyFileA with overwriting allowed, source first; 0 ok, -1 failed (errno from the table).
int nt_copy_file(const char *existing_path, const char *new_path);
int nt_file_copy(const char *existing_path, const char *new_path);
// 1 when the file can be opened for exclusive read and write (it is closed again), else 0.
// The Win32 error of the open is stored in *error in both cases (0 after success).
int nt_file_busy(const char *path, DWORD *error);
// Record-lock stub: 0 for every command.
int nt_lockf(int descriptor, int command, long length);

// --- time ---------------------------------------------------------------------------------

struct NtTimeVal {
  long tv_sec;   // seconds since 1 January 1970
  long tv_usec;  // always 0
};
// Sets the time zone from the environment, fills *tv; returns 1.
int nt_gettimeofday(NtTimeVal *tv);

struct NtThreadTimes {
  long user;    // 1/60-second ticks
  long kernel;  // 1/60-second ticks
};
// CPU time of the calling thread; 0 ok, -1 after a failure line.
int nt_thread_times(NtThreadTimes *times);

// --- host names and WinSock look-ups ------------------------------------------------------

// The string value "Domain" of HKLM "SYSTEM\CurrentControlSet\Services\Tcpip\Parameters",
// read once per process. *size: capacity in, length of the copied text out. 1, or an empty
// text and 0 when the key, the value or its string type is missing.
int nt_dns_domain(char *buffer, DWORD *size);
// Forgets the domain read before, so the next call reads the registry again (test seam).
void nt_dns_domain_forget(void);
// Pointer to a process-wide 16-byte buffer holding the computer name; NULL on failure.
const char *nt_computer_name(void);
// Appends "." and domain to the name in buffer (capacity size) when the name holds no '.'
// and the domain is not empty. 0, or -1 with buffer unchanged when the result does not fit.
int nt_append_domain(char *buffer, size_t size, const char *domain);
// The host name, with a dot and the DNS domain appended when it holds no '.'; 0, or errno 14
// and -1 (also when the name with its suffix does not fit in size bytes).
int nt_gethostname(char *buffer, int size);
// Whether a WinSock that cannot be started ends the process through nt_exit(1) after the
// failure line "WinSock DLL not found" (on, the default: right for a program that owns its
// process) or only fails the call that needed it (off: what a library loaded into someone
// else's process sets, so that it never ends its host).
void nt_set_winsock_exit(int on);
// Starts WinSock 1.1 once per process; 0, or -1 with errno = the WinSock error (see
// nt_set_winsock_exit).
int nt_winsock_start(void);
// Test seam: the next start of WinSock fails with this WinSock error (0: no failure).
void nt_winsock_fail_next_start(int wsa_error);
// WinSock look-ups: NULL with errno = the WinSock error on failure. gethostbyname and
// getservbyname set errno 0 on success and return WinSock's own record. gethostbyaddr returns
// the calling thread's bounded copy of the entry (at most 16 aliases and 16 addresses of at
// most 16 bytes), its name suffixed with "." and the DNS domain when it holds no '.' and the
// suffix fits; the copy stays valid until the thread's next gethostbyaddr.
struct hostent *nt_gethostbyaddr(const char *address, int length, int type);
struct hostent *nt_gethostbyname(const char *name);
struct servent *nt_getservbyname(const char *name, const char *protocol);
// WSAGetLastError.
int nt_socket_error(void);

// --- text and handles ---------------------------------------------------------------------

// Turns every "\n" of the text in buffer into "\r\n" in place. A text longer than capacity
// characters is taken only up to its first capacity - 2 characters; the result is cut to
// capacity - 1 characters and NUL-ended. Returns buffer.
char *nt_lf_to_crlf(char *buffer, int capacity);
// A duplicate of handle in this process with the same access; 0 after a failure line naming
// "DuplicateHandle".
HANDLE nt_dup_handle(HANDLE handle);
