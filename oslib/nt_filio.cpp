// nt_filio: Unix-style file calls over Win32 handles (see nt_filio.h).
#include "oslib/nt_filio.h"

#include <ctype.h>
#include <errno.h>
#include <io.h>
#include <string.h>

#include "oslib/nt_api.h"

namespace {

// A descriptor here is the Win32 handle value itself, not an index into a table. Handles have 32
// significant bits, so they survive the trip through int. The step through INT_PTR extends the
// sign, so -1 turns back into INVALID_HANDLE_VALUE.
HANDLE handle_of(int fd) { return (HANDLE)(INT_PTR)fd; }

// Sets errno from the map; prints the failure line unless the errno is `quiet`.
int fail_unless(const char *what, int quiet, const char *file, int line) {
  // Taken before the printing, which may replace the last error. The -1 at the end lets callers
  // return this function's result directly.
  DWORD code = GetLastError();
  int err = nt_map_win32_error(code);
  if (err != quiet) nt_print_w32_failure(what, code, file, line);
  errno = err;
  return -1;
}
#define FAIL_UNLESS(what, quiet) fail_unless((what), (quiet), __FILE__, __LINE__)

// Standard handle for descriptors 1 and 2 on write; the descriptor's handle otherwise.
bool write_handle(int fd, HANDLE *h) {
  // Win32 handle values are multiples of 4, so 1 and 2 cannot be mistaken for real handles and are
  // free to mean standard output and standard error.
  if (fd != 1 && fd != 2) {
    *h = handle_of(fd);
    return true;
  }
  *h = GetStdHandle(fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  // GetStdHandle gives INVALID_HANDLE_VALUE on failure but NULL when the process has no such
  // stream, so both are tested.
  if (*h == INVALID_HANDLE_VALUE || !*h) {
    NT_W32_FAIL("GetStdHandle()");
    return false;
  }
  return true;
}

}  // namespace

// A leading "*" asks for unbuffered access and "**" for unbuffered overlapped access; the stars
// are stripped, so "*data.bin" opens data.bin. Unbuffered handles need offsets, lengths and
// buffers that fit the device's sector size. The handle itself is returned as the descriptor.
int nt_open(const char *path, int flags) {
  DWORD attrs = FILE_ATTRIBUTE_NORMAL;
  bool existing_only = false;
  // Tested before the single star, which would match this prefix as well and leave one star in the
  // path.
  if (!strncmp(path, "**", 2)) {
    path += 2;
    attrs |= FILE_FLAG_NO_BUFFERING | FILE_FLAG_OVERLAPPED;
    // The overlapped form does not create or truncate: NT_O_CREAT, NT_O_EXCL and NT_O_TRUNC do not
    // change its disposition.
    existing_only = true;
  } else if (path[0] == '*') {
    path += 1;
    attrs |= FILE_FLAG_NO_BUFFERING;
  }
  // The low two bits hold the access mode. A value other than NT_O_WRONLY or NT_O_RDWR opens for
  // reading.
  int mode = flags & 3;
  bool append = (flags & NT_O_APPEND) != 0;
  DWORD access;
  if (append) {
    // Append data without write-data access: the system puts every write at the end of the
    // file, so concurrent appenders never overwrite each other's lines.
    access = (FILE_GENERIC_WRITE & ~FILE_WRITE_DATA) | (mode == NT_O_RDWR ? GENERIC_READ : 0);
  } else if (mode == NT_O_WRONLY) {
    access = GENERIC_WRITE;
  } else if (mode == NT_O_RDWR) {
    access = GENERIC_READ | GENERIC_WRITE;
  } else {
    access = GENERIC_READ;
  }
  // The order of the tests decides: with NT_O_CREAT, NT_O_EXCL wins over NT_O_TRUNC and gives
  // CREATE_NEW, while NT_O_CREAT with NT_O_TRUNC gives CREATE_ALWAYS. NT_O_EXCL without NT_O_CREAT
  // has no effect.
  DWORD disposition;
  bool create = (flags & NT_O_CREAT) != 0, trunc = (flags & NT_O_TRUNC) != 0;
  if (existing_only)
    disposition = OPEN_EXISTING;
  else if (create && (flags & NT_O_EXCL))
    disposition = CREATE_NEW;
  else if (create && trunc)
    disposition = CREATE_ALWAYS;
  else if (create)
    disposition = OPEN_ALWAYS;
  else if (trunc)
    disposition = TRUNCATE_EXISTING;
  else
    disposition = OPEN_EXISTING;
  if (append && trunc) access |= FILE_WRITE_DATA;  // truncation needs write-data access
  // FILE_SHARE_DELETE is left out, so the file cannot be deleted or renamed by others while this
  // handle is open.
  HANDLE h = CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                         attrs, nullptr);
  // A missing file is an everyday answer, so it sets errno 2 without a failure line; other errors
  // print one.
  if (h == INVALID_HANDLE_VALUE) return FAIL_UNLESS("CreateFile()", NT_ENOENT);
  if (append) {
    if (SetFilePointer(h, 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER &&
        GetLastError() != NO_ERROR) {
      NT_W32_FAIL("SetFilePointer()");
      CloseHandle(h);
      return -1;
    }
    // (Setting the end of file at the end changes nothing; an append-only handle may not.)
  }
  return (int)(INT_PTR)h;
}

// Truncates an existing file through CREATE_ALWAYS; the second argument is ignored.
int nt_creat(const char *path, int) { return nt_open(path, NT_O_WRONLY | NT_O_CREAT | NT_O_TRUNC); }

int nt_read(int fd, void *buffer, unsigned count) {
  DWORD got = 0;
  if (!ReadFile(handle_of(fd), buffer, count, &got, nullptr)) {
    // A pipe whose writer has gone counts as end of file, as Unix read() reports it, so both
    // errors become 0 bytes read.
    if (GetLastError() == ERROR_HANDLE_EOF || GetLastError() == ERROR_BROKEN_PIPE) return 0;
    return FAIL_UNLESS("ReadFile()", NT_EBADF);
  }
  return (int)got;
}

int nt_write(int fd, const void *buffer, unsigned count) {
  HANDLE h;
  if (!write_handle(fd, &h)) return -1;
  DWORD put = 0;
  // An invalid handle is reported through errno 9 alone; other errors also leave a failure line.
  if (!WriteFile(h, buffer, count, &put, nullptr)) return FAIL_UNLESS("WriteFile()", NT_EBADF);
  return (int)put;
}

int nt_close(int fd) {
  if (!CloseHandle(handle_of(fd))) return FAIL_UNLESS("CloseHandle()", NT_EBADF);
  return 0;
}

long nt_lseek(int fd, long offset, int whence) {
  static const DWORD kMethod[3] = {FILE_BEGIN, FILE_CURRENT, FILE_END};
  if (whence < 0 || whence > 2) {
    errno = NT_EINVAL;
    return -1;
  }
  // 0xFFFFFFFF is both the error result and a possible low half of a valid position. Clearing the
  // last error first makes the test below tell the two apart.
  SetLastError(NO_ERROR);
  DWORD pos = SetFilePointer(handle_of(fd), offset, nullptr, kMethod[whence]);
  if (pos == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) {
    NT_W32_FAIL("SetFilePointer()");
    // Replaces the mapped value NT_W32_FAIL has just set, so a failed seek reports errno 9
    // whatever the Win32 error was.
    errno = NT_EBADF;
    return -1;
  }
  return (long)pos;
}

// Returns 1 for success and 0 for failure, not the 0 and -1 of Unix unlink(); errno is set on
// failure.
int nt_unlink(const char *path) {
  // DeleteFileA refuses a read-only file, so the attribute is cleared first. If the delete then
  // fails, the file stays behind with its attributes reset.
  if (!SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL)) {
    FAIL_UNLESS("SetFileAttributes()", NT_ENOENT);
    return 0;
  }
  if (!DeleteFileA(path)) {
    FAIL_UNLESS("DeleteFile()", NT_ENOENT);
    return 0;
  }
  return 1;
}

int nt_fstat(int fd, NtStat *st) {
  memset(st, 0, sizeof *st);
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle_of(fd), &info)) {
    DWORD code = GetLastError();
    int err = nt_map_win32_error(code);
    // 0 means the code has no row in the map. Only then is the line printed, and errno 22 stands
    // in so that -1 does not come with errno 0.
    if (!err) {
      nt_print_w32_failure("GetFileInformationByHandle", code, __FILE__, __LINE__);
      err = NT_EINVAL;
    }
    errno = err;
    return -1;
  }
  st->st_mode = NT_S_IFREG;
  st->st_size = info.nFileSizeLow;
  return 0;
}

int nt_stat(const char *path, NtStat *st) {
  int fd = nt_open(path, NT_O_RDONLY);
  if (fd == -1) return -1;
  int rc = 0;
  // A disk or volume device has no file information to query, so it gets a zeroed record with the
  // character-device mode. It must still have opened above.
  if (nt_is_raw_device(path)) {
    memset(st, 0, sizeof *st);
    st->st_mode = NT_S_IFCHR;
  } else {
    rc = nt_fstat(fd, st);
  }
  // Closed directly rather than through nt_close, which could overwrite the errno set by nt_fstat.
  CloseHandle(handle_of(fd));
  if (rc == 0) errno = 0;
  return rc;
}

// Recognises physical drives, in any letter case, and bare volume names. "\\.\c:" is normalised to
// "//./c:", which has length 6 and a colon at index 5, so the result is 1; with a trailing
// separator the length is 7 and the result 0.
int nt_is_raw_device(const char *path) {
  char text[32];
  size_t n = 0;
  // Stops at 31 characters to leave room for the NUL. Both tests look at fewer, so cutting a long
  // path does not change the answer.
  for (; path[n] && n < 31; ++n) text[n] = path[n] == '\\' ? '/' : path[n];
  text[n] = 0;
  if (!_strnicmp(text, "//./physicaldrive", 17)) return 1;
  return n == 6 && !strncmp(text, "//./", 4) && text[5] == ':' ? 1 : 0;
}

// Tests access by really opening the path, so access lists and read-only attributes are judged by
// the system. Modes 3 and 5 are refused with errno 13.
int nt_access(const char *path, int mode) {
  DWORD access;
  switch (mode) {
    // Opening with no access rights tests just that the path exists.
    case 0: access = 0; break;
    case 1: case 4: access = GENERIC_READ; break;
    case 2: access = GENERIC_WRITE; break;
    case 6: case 7: access = GENERIC_READ | GENERIC_WRITE; break;
    default: errno = NT_EACCES; return -1;
  }
  // FILE_FLAG_BACKUP_SEMANTICS is needed to open a directory. Sharing everything keeps the probe
  // from being refused merely because others have the file open.
  HANDLE h = CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    errno = nt_map_win32_error(GetLastError());
    return -1;
  }
  CloseHandle(h);
  return 0;
}

int nt_umask(int mask) { return _umask(mask); }

namespace {

int overlapped_result(BOOL ok, const char *what, const char *file, int line) {
  if (ok) return 0;
  DWORD code = GetLastError();
  switch (code) {
    // A started transfer returns 0 like a finished one, and errno 36 is what marks it as pending.
    // Immediate success leaves errno as it was, so a caller that relies on the mark must clear
    // errno first.
    case ERROR_IO_PENDING: errno = NT_EDEADLK; return 0;
    // Out of memory gives errno 11 here, not the 12 of the map, and prints nothing.
    case ERROR_NOT_ENOUGH_MEMORY: errno = 11; return -1;
    case ERROR_HANDLE_EOF: nt_print_w32_failure(what, code, file, line); errno = NT_ENXIO; return -1;
    case ERROR_INVALID_USER_BUFFER:
      nt_print_w32_failure(what, code, file, line);
      errno = NT_EFAULT;
      return -1;
    default:
      nt_print_w32_failure(what, code, file, line);
      errno = nt_map_win32_error(code);
      return -1;
  }
}

// Finished and pending both give 0, without a mark in errno; the outcome is fetched with
// nt_overlapped_done. Failures are silent, and errno is set just for lack of memory.
int start_result(BOOL ok) {
  if (ok || GetLastError() == ERROR_IO_PENDING) return 0;
  if (GetLastError() == ERROR_NOT_ENOUGH_MEMORY) errno = 11;
  return -1;
}

}  // namespace

int nt_read_overlapped(HANDLE h, void *buffer, DWORD count, DWORD *done, OVERLAPPED *ov) {
  return overlapped_result(ReadFile(h, buffer, count, done, ov), "ReadFile()", __FILE__, __LINE__);
}

int nt_write_overlapped(HANDLE h, const void *buffer, DWORD count, DWORD *done, OVERLAPPED *ov) {
  return overlapped_result(WriteFile(h, buffer, count, done, ov), "WriteFile()", __FILE__,
                           __LINE__);
}

// The request, with its buffer and OVERLAPPED, must stay in place until the transfer has
// completed, because the system writes into them.
int nt_start_read(NtAioRequest *r) {
  return start_result(ReadFile(r->handle, r->buffer, r->length, &r->done, &r->overlapped));
}

int nt_start_write(NtAioRequest *r) {
  return start_result(WriteFile(r->handle, r->buffer, r->length, &r->done, &r->overlapped));
}

int nt_start_transfer(HANDLE h, void *buffer, DWORD count, DWORD *done, OVERLAPPED *ov, int write) {
  return start_result(write ? WriteFile(h, buffer, count, done, ov) : ReadFile(h, buffer, count, done, ov));
}

// Gives 1 when finished, 0 while still running and -1 on failure with errno set. With wait
// non-zero it blocks until the transfer ends.
int nt_overlapped_done(HANDLE h, OVERLAPPED *ov, DWORD *bytes, int wait) {
  *bytes = 0;
  if (GetOverlappedResult(h, ov, bytes, wait ? TRUE : FALSE)) return 1;
  DWORD e = GetLastError();
  if (e == ERROR_IO_INCOMPLETE || e == ERROR_IO_PENDING) return 0;
  // End of file counts as a finished transfer, not as a failure.
  if (e == ERROR_HANDLE_EOF) return 1;
  errno = nt_map_win32_error(e);
  return -1;
}

namespace {

// The native positioned transfer (NtReadFile / NtWriteFile) and its status-to-error map.
struct NtIoStatus {
  // Volatile because the system fills it in when a pending transfer ends, outside the compiler's
  // view.
  volatile LONG status;
  ULONG_PTR information;
};
typedef LONG(WINAPI *NtTransferFn)(HANDLE, HANDLE, void *, void *, NtIoStatus *, void *, ULONG,
                                   LARGE_INTEGER *, ULONG *);
typedef ULONG(WINAPI *NtStatusMapFn)(LONG);
const LONG kStatusPending = 0x103, kStatusEndOfFile = (LONG)0xC0000011;

// Looks the three functions up at run time. ntdll.dll is already loaded in a Win32 process, so its
// module handle is enough and no library reference has to be released.
struct NativeCalls {
  NtTransferFn read = nullptr, write = nullptr;
  NtStatusMapFn map = nullptr;
  NativeCalls() {
    HMODULE nt = GetModuleHandleA("ntdll.dll");
    if (!nt) return;
    read = (NtTransferFn)(void *)GetProcAddress(nt, "NtReadFile");
    write = (NtTransferFn)(void *)GetProcAddress(nt, "NtWriteFile");
    map = (NtStatusMapFn)(void *)GetProcAddress(nt, "RtlNtStatusToDosError");
    // All or nothing: one missing function clears both transfer pointers, so testing read alone
    // tells whether the set is usable.
    if (!read || !write || !map) read = write = nullptr;
  }
};
const NativeCalls &native_calls() {
  // A function-local static, so the look-up happens once, on first use, even when several threads
  // arrive together.
  static const NativeCalls calls;
  return calls;
}

// A transfer at `offset` with neither an event nor a completion context. The Win32 call's
// overlapped form also files a completion notice for every transfer, which costs a round trip
// to the system each time even on a handle opened for synchronous I/O, where the transfer
// completes in place; a pending one (an overlapped handle) signals the handle itself.
// -2 when the native calls are not there.
int native_transfer_at(HANDLE h, void *buffer, DWORD count, DWORD offset, int write) {
  const NativeCalls &nc = native_calls();
  if (!nc.read) return -2;
  NtIoStatus io = {kStatusPending, 0};
  LARGE_INTEGER at;
  at.QuadPart = offset;
  LONG st = (write ? nc.write : nc.read)(h, nullptr, nullptr, nullptr, &io, buffer, count, &at, nullptr);
  if (st == kStatusPending) {
    if (WaitForSingleObject(h, INFINITE) == WAIT_FAILED) {
      errno = nt_map_win32_error(GetLastError());
      return -1;
    }
    // The call's own result said just "pending"; the final status is in the block the system
    // filled.
    st = io.status;
  }
  // NT status codes of zero and above mean success, while errors have the top bit set and are
  // negative as a LONG, as 0xC0000011 is.
  if (st >= 0) return (int)io.information;
  if (st == kStatusEndOfFile && !write) return 0;
  // Two steps: the NT status becomes a Win32 code, and the shared map turns that into errno.
  errno = nt_map_win32_error(nc.map(st));
  return -1;
}

}  // namespace

// Without an event the native path is tried first and the Win32 call is the fallback; with an
// event the Win32 call is used directly. Either way the transfer is over on return: the byte
// count, 0 for a read at end of file, or -1.
int nt_transfer_at(HANDLE h, void *buffer, DWORD count, DWORD offset, int write, HANDLE event) {
  if (!event) {
    int r = native_transfer_at(h, buffer, count, offset, write);
    // -2 means the native calls are unavailable. A real failure is -1 and is returned, not tried
    // again.
    if (r != -2) return r;
  }
  // May live on the stack because a pending transfer is waited for below before the function
  // returns.
  OVERLAPPED ov;
  memset(&ov, 0, sizeof ov);
  ov.Offset = offset;
  ov.hEvent = event;
  // An event used for an earlier transfer may still be signalled, so it is cleared before this one
  // starts.
  if (event) ResetEvent(event);
  DWORD done = 0;
  BOOL ok = write ? WriteFile(h, buffer, count, &done, &ov) : ReadFile(h, buffer, count, &done, &ov);
  int rc;
  if (ok) {
    rc = (int)done;
  } else {
    DWORD e = GetLastError();
    if (e == ERROR_IO_PENDING) {
      // nt_overlapped_done also returns 1 at end of file, so a pending read that starts there ends
      // as 0 bytes, like the direct case below.
      rc = nt_overlapped_done(h, &ov, &done, 1) == 1 ? (int)done : -1;
    } else if (e == ERROR_HANDLE_EOF) {
      rc = 0;
    } else {
      errno = nt_map_win32_error(e);
      rc = -1;
    }
  }
  return rc;
}


int nt_raw_flag(const char *path, int *flags) {
  // Matches the star prefix that nt_open strips, one star or two. The bit is added and the other
  // flags are kept; a null path changes nothing.
  if (path && path[0] == '*') *flags |= 1;
  return 0;
}
