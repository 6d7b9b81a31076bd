// nt_filio: Unix-style file calls (open, read, write, close, lseek, stat, access, unlink) over
// Win32 file handles, keeping the Unix results and errno. Descriptors are the Win32 handles
// themselves; descriptors 1 and 2 on write are the standard output and error handles.
// A leading "*" on a path asks for unbuffered I/O, "**" for unbuffered overlapped I/O on an
// existing file; the prefix is not part of the name. The module keeps no state.
#pragma once

#include <windows.h>

// Open flags (those of the Windows standard library).
enum {
  NT_O_RDONLY = 0, NT_O_WRONLY = 1, NT_O_RDWR = 2, NT_O_APPEND = 8, NT_O_CREAT = 0x100,
  NT_O_TRUNC = 0x200, NT_O_EXCL = 0x400
};

enum { NT_S_IFREG = 0x8000, NT_S_IFCHR = 0x2000 };

// The stat record: zero except the mode and the low 32 bits of the size.
struct NtStat {
  unsigned int st_dev;
  unsigned short st_ino;
  unsigned short st_mode;
  short st_nlink;
  short st_uid;
  short st_gid;
  unsigned int st_rdev;
  unsigned int st_size;
  unsigned int st_atime;
  unsigned int st_mtime;
  unsigned int st_ctime;
};
static_assert(sizeof(NtStat) == 36, "NtStat is 36 bytes");

// Kernel asynchronous I/O request (the runtime's request record).
struct NtAioRequest {
  HANDLE handle;
  void *buffer;
  DWORD length;
  DWORD done;
  OVERLAPPED overlapped;
};

// Opens `path` with `flags`: the descriptor, or -1 with errno from the error map (silent for
// a missing file). A descriptor opened with NT_O_APPEND writes every write at the end of the
// file, also when other descriptors or processes append to it at the same time.
int nt_open(const char *path, int flags);
// nt_open(path, write-only | create | truncate); the mode is ignored.
int nt_creat(const char *path, int mode);
// Bytes read / written, or -1 with errno (silent for a bad descriptor).
int nt_read(int fd, void *buffer, unsigned count);
int nt_write(int fd, const void *buffer, unsigned count);
int nt_close(int fd);
// New position (32 bits), or -1: errno 22 for a bad whence, 9 when the move fails.
long nt_lseek(int fd, long offset, int whence);
// 1 deleted, 0 failed (errno set).
int nt_unlink(const char *path);
int nt_fstat(int fd, NtStat *st);
int nt_stat(const char *path, NtStat *st);
// 1 for "//./physicaldrive..." or "//./X:" (either slash), else 0.
int nt_is_raw_device(const char *path);
// Mode 0 existence, 1 and 4 read, 2 write, 6 and 7 read and write (directories too):
// 0, or -1 with errno (13 for any other mode).
int nt_access(const char *path, int mode);
int nt_umask(int mask);

// Overlapped transfer: 0 done or started (errno 36 when pending), -1 failed.
int nt_read_overlapped(HANDLE h, void *buffer, DWORD count, DWORD *done, OVERLAPPED *ov);
int nt_write_overlapped(HANDLE h, const void *buffer, DWORD count, DWORD *done, OVERLAPPED *ov);
// Starts a kernel AIO transfer: 0 done or pending, -1 failed (errno 11 for lack of memory,
// errno unchanged otherwise; no failure line).
int nt_start_read(NtAioRequest *req);
int nt_start_write(NtAioRequest *req);
// Starts an overlapped read (write != 0: write) with the offset already in *ov: 0 done or
// pending, -1 failed (errno 11 for lack of memory, else unchanged; no failure line).
int nt_start_transfer(HANDLE h, void *buffer, DWORD count, DWORD *done, OVERLAPPED *ov, int write);
// The state of a started transfer (GetOverlappedResult, waiting when `wait`): 1 done with
// *bytes (the end of the file reads 0 bytes), 0 still pending, -1 failed with errno.
int nt_overlapped_done(HANDLE h, OVERLAPPED *ov, DWORD *bytes, int wait);
// A positioned transfer through an overlapped call and its completion: bytes, or -1 with
// errno. `event` (manual reset) signals the completion. With null the transfer files no
// completion notice and a pending one is waited for on the handle itself: right for a handle
// opened for synchronous I/O (the transfer completes in place) or one that carries a single
// transfer at a time.
int nt_transfer_at(HANDLE h, void *buffer, DWORD count, DWORD offset, int write, HANDLE event);
// A leading '*' ORs 1 into *flags. Returns 0.
int nt_raw_flag(const char *path, int *flags);
