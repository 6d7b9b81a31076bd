// aioaccess: the access check of AIO opens by mode bits for a given identity.
//
// On this platform files carry no owner, group or other bits: the status reader gives the
// read-only attribute as the write bits of all three classes and read and execute to all,
// owner and group ids 0 (as the C runtime's stat does). The check therefore refuses writes
// to read-only files and to read-only directories, opens of directories, and new files in a
// directory that does not exist; the identity matters only through a status reader that
// knows owners (the test seam below).
//
// State: the status reader in use (process-wide).
#pragma once

struct aio_identity {
  int uid, gid;
  int word;
  int ngroups;
  const int *groups;
};

struct aio_file_status {
  unsigned mode;  // type bits 0x4000 dir, 0x8000 regular; permission bits 0777
  int uid, gid;
};

// 0 with the status, or -1 with errno (2 for a missing path).
typedef int (*aio_status_reader)(const char *path, aio_file_status *st);
// null: the platform's reader.
void aio_set_status_reader(aio_status_reader reader);
int aio_platform_status(const char *path, aio_file_status *st);

// 0, or -1 with errno 13. Paths split at '/' and '\'; "X:" alone names a drive's current
// directory.
int aio_access_check(const char *path, int flags, const aio_identity *id);
