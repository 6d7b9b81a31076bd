// cfg_file: how the configuration files of one installation are shared between processes:
// the rewrite lock, opening a file for reading while another process may be replacing it,
// and removing the temporary files of rewrites that were ended by force.
//
// The lock is a byte-range lock on CORVALISDIR/etc/baconfig.lock, the folder where every
// rewrite makes its temporary file: a rewrite holds it exclusively from reading the named
// file until the new one is in place, a read holds it shared. A lock held by a process that
// ends goes with it, so the file is never removed.
//
// State: the lock this process holds (handle, path, depth), process-wide and unguarded like
// the rest of the configuration reader; callers serialise.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <string.h>

#include <string>

#include "servermem/cfg.h"
#include "servermem/cfg_internal.h"

namespace {

// How long a call waits for the lock, and for a file that is being replaced.
const DWORD k_lock_wait_ms = 20000;
const DWORD k_open_wait_ms = 2000;

struct held_lock {
  HANDLE file = INVALID_HANDLE_VALUE;
  std::string path;
  bool exclusive = false;
  int depth = 0;
};
held_lock g_held;

std::string lock_path() { return cfg_install_dir() + "/etc/baconfig.lock"; }

// Errors that a file being replaced by another process shows for a moment.
bool transient(DWORD err) {
  return err == ERROR_SHARING_VIOLATION || err == ERROR_ACCESS_DENIED || err == ERROR_FILE_NOT_FOUND ||
         err == ERROR_LOCK_VIOLATION;
}

bool temp_name_pattern(const char *name) {
  if (strlen(name) != 10 || name[0] != 'z' || name[1] != 'r') return false;
  for (int i = 2; i < 5; ++i)
    if (name[i] < 'a' || name[i] > 'z') return false;
  for (int i = 5; i < 10; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

}  // namespace

int cfg_lock(int exclusive) {
  std::string path = lock_path();
  if (g_held.depth > 0) {
    // Nested use within the process: a shared hold does not become exclusive.
    if (g_held.path != path || (exclusive && !g_held.exclusive)) return -1;
    ++g_held.depth;
    return 0;
  }
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 1;  // a folder this user may not write: no guard
  DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  DWORD start = GetTickCount();
  for (DWORD pause = 1;; pause = pause < 8 ? pause * 2 : 8) {
    OVERLAPPED ov = {};
    if (LockFileEx(h, flags, 0, 1, 0, &ov)) break;
    if (GetTickCount() - start > k_lock_wait_ms) {
      CloseHandle(h);
      return -1;
    }
    Sleep(pause);
  }
  g_held.file = h;
  g_held.path = path;
  g_held.exclusive = exclusive != 0;
  g_held.depth = 1;
  return 0;
}

void cfg_unlock(void) {
  if (g_held.depth <= 0 || --g_held.depth > 0) return;
  OVERLAPPED ov = {};
  UnlockFileEx(g_held.file, 0, 1, 0, &ov);
  CloseHandle(g_held.file);
  g_held.file = INVALID_HANDLE_VALUE;
  g_held.path.clear();
}

int cfg_lock_exclusive_held(void) { return g_held.depth > 0 && g_held.exclusive; }

FILE *cfg_open_input(const char *path) {
  DWORD start = GetTickCount();
  HANDLE h;
  for (;;) {
    h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) break;
    if (!transient(GetLastError()) || GetTickCount() - start > k_open_wait_ms) return nullptr;
    Sleep(5);
  }
  int fd = _open_osfhandle((intptr_t)h, _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    return nullptr;
  }
  FILE *f = _fdopen(fd, "rb");
  if (!f) _close(fd);
  return f;
}

int cfg_replace_retry(const char *temp, const char *path) {
  DWORD start = GetTickCount();
  for (;;) {
    if (MoveFileExA(temp, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 1;
    if (!transient(GetLastError()) || GetTickCount() - start > k_open_wait_ms) return 0;
    Sleep(5);
  }
}

void cfg_sweep_temps(const std::string &etc) {
  WIN32_FIND_DATAA fd;
  HANDLE find = FindFirstFileA((etc + "/zr*").c_str(), &fd);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !temp_name_pattern(fd.cFileName)) continue;
    std::string name = etc + "/" + fd.cFileName;
    // A file some process still has open cannot be deleted, and keeps its attributes.
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
      SetFileAttributesA(name.c_str(), fd.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY);
    if (!DeleteFileA(name.c_str()) && (fd.dwFileAttributes & FILE_ATTRIBUTE_READONLY))
      SetFileAttributesA(name.c_str(), fd.dwFileAttributes);
  } while (FindNextFileA(find, &fd));
  FindClose(find);
}
