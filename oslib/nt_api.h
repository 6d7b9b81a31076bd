// nt_api: the thin Win32 wrappers of the platform layer, the one Win32-error-to-errno table,
// and the failure line every module of the layer prints when a Win32 call fails.
//
// Per-thread state: each owning module keeps its own per-thread record (a `thread_local`
// object whose default member initialisers are the template), so a thread that never calls
// library code has no copy, and no code allocates, locks or frees one.
#pragma once

#include <windows.h>

// Errno values of the Windows standard library that the layer hands up unchanged.
enum {
  NT_ENOENT = 2, NT_EIO = 5, NT_ENXIO = 6, NT_E2BIG = 7, NT_EBADF = 9, NT_ENOMEM = 12,
  NT_EACCES = 13, NT_EFAULT = 14, NT_EBUSY = 16, NT_EEXIST = 17, NT_EINVAL = 22,
  NT_ENOSPC = 28, NT_EDEADLK = 36, NT_ENAMETOOLONG = 38
};

// The errno value for a Win32 error code; 0 for a code the table does not name.
int nt_map_win32_error(DWORD win32_error);

// Prints "%s: w32ec=%d at %s:%d\n" on standard output with the given Win32 error and flushes.
void nt_print_w32_failure(const char *what, DWORD win32_error, const char *file, int line);

// Reports the Win32 failure of `what` in the calling thread: takes GetLastError once, prints
// the failure line, sets errno from the table and returns the mapped errno value.
int nt_report_w32_failure(const char *what, const char *file, int line);

#define NT_W32_FAIL(what) nt_report_w32_failure((what), __FILE__, __LINE__)
