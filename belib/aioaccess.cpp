// aioaccess: the access check (see aioaccess.h).
#include "belib/aioaccess.h"

#include <windows.h>

#include <errno.h>
#include <string.h>

#include <string>

namespace {

// Decides whether an open may go ahead by matching mode bits, read through a replaceable status
// reader, to an identity. The check turns the open flags into needed rights, reads the file's
// status and, when the file is missing, judges the parent directory instead. Refusals end in one
// helper, so the caller sees EACCES whatever the reader reported. The reader pointer is shared by
// the whole process and read without a lock.
aio_status_reader g_reader = nullptr;

int read_status(const char *path, aio_file_status *st) {
  return (g_reader ? g_reader : aio_platform_status)(path, st);
}

// Whether the status grants `rights` (4 read, 2 write, 1 execute) to the identity.
bool grants(const aio_file_status &st, int rights, const aio_identity *id) {
  // One class must hold all the rights by itself: for rights 6, mode 0640 passes the owner (6) but
  // not the group (4).
  auto has = [&](int shift) { return (((int)st.mode >> shift) & rights) == rights; };
  if (has(0)) return true;
  if (id && st.uid == id->uid && has(6)) return true;
  bool group = id && st.gid == id->gid;
  for (int i = 0; id && !group && i < id->ngroups; ++i) group = id->groups && id->groups[i] == st.gid;
  return group && has(3);
}

int refuse() {
  errno = EACCES;
  return -1;
}

}  // namespace

void aio_set_status_reader(aio_status_reader reader) { g_reader = reader; }

int aio_platform_status(const char *path, aio_file_status *st) {
  DWORD attrs = GetFileAttributesA(path);
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    DWORD e = GetLastError();
    errno = e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND || e == ERROR_INVALID_NAME ? ENOENT : EACCES;
    return -1;
  }
  unsigned perm = (attrs & FILE_ATTRIBUTE_READONLY) ? 0555 : 0777;
  st->mode = ((attrs & FILE_ATTRIBUTE_DIRECTORY) ? 0x4000u : 0x8000u) | perm;
  st->uid = st->gid = 0;
  return 0;
}

int aio_access_check(const char *path, int flags, const aio_identity *id) {
  if (!path) return refuse();
  int rights;
  switch (flags & 3) {
    case 0: rights = 4; break;
    case 1: rights = 2; break;
    case 2: rights = 6; break;
    default: return refuse();
  }
  aio_file_status st = {};
  if (read_status(path, &st) != 0) {
    if (errno != ENOENT) return refuse();
    // A new file: its directory must exist and let the identity create it.
    const char *slash = nullptr;
    for (const char *p = path; *p; ++p)
      if (*p == '/' || *p == '\\') slash = p;
    std::string dir;
    if (slash) {
      dir.assign(path, (size_t)(slash - path));
      // "C:\new" leaves "C:", which would mean the drive's current directory, so the separator
      // goes back on.
      if (dir.empty() || (dir.size() == 2 && dir[1] == ':')) dir += slash[0];  // a root
    } else if (path[0] && path[1] == ':') {
      dir.assign(path, 2);  // "X:name": the drive's current directory
    } else {
      return 0;
    }
    aio_file_status ds = {};
    // Creating needs all three rights on the directory, so a read-only one (0555) fails.
    if (read_status(dir.c_str(), &ds) != 0 || (ds.mode & 0xF000) != 0x4000 || !grants(ds, 7, id))
      return refuse();
    return 0;
  }
  if ((st.mode & 0xF000) == 0x4000) return refuse();
  return grants(st, rights, id) ? 0 : refuse();
}
