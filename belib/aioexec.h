// aioexec: what an I/O VP does with the operations it takes: positioned reads and writes
// (plain, or overlapped with the completion read by GetOverlappedResult), neighbouring
// reads and writes of one file served by one transfer through the VP's buffer, COPY,
// file information, opens, path operations, look-ups, the remote-user check and the
// message-service request.
//
// State: none of its own; the VP's record and buffer.
#pragma once

#include <stdint.h>

struct gfile;
struct aio_iovp;

// File information of an AIO file (16 bytes).
struct aio_file_info {
  uint32_t size, atime, mtime, ctime;
};
static_assert(sizeof(aio_file_info) == 16, "file information is 16 bytes");

// The home folder of the remote-user check is written into a buffer of this size.
enum { AIO_AUTH_HOME_SIZE = 256 };

// Bytes moved at `offset`, or -1 with errno. `plain` seeks and reads or writes; otherwise the
// transfer is overlapped (event: one to wait on, or null to wait on the handle).
int aio_raw_read(int handle, void *buffer, uint32_t length, uint32_t offset, int plain, void *event);
int aio_raw_write(int handle, const void *buffer, uint32_t length, uint32_t offset, int plain, void *event);
// The handle for plain I/O of a file (the second handle of a kernel-AIO file).
int aio_plain_handle(gfile *f);
