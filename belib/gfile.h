// gfile: the global file table of AIO. A file that AIO operations work on is named by a
// global file descriptor (gfd), an index into a table of gfile records shared by all VPs.
// A record holds the path, the open flags and mode, the sequential position, the platform
// handles and the per-file state of the I/O queues and the range locks of a COPY.
//
// State: the current table (made by gfile_table_init), guarded by its open mutex; each
// record by its own mutex "gfile" (also the position). Slots 0..2 are "<reserved>" records
// that never hold a file. Records are made 64 at a time and never freed; closed ones go back
// to the free ring and are reused first.
#pragma once

#include <stdint.h>

struct mt_mutex;
struct mt_cond;
struct aio_ioq;

// One handle entry (12 bytes): a missing handle is -1.
struct gfile_fdtab {
  mt_mutex *mutex;  // "fdtab"
  int handle;       // platform descriptor (nt_open)
  int handle2;      // plain-I/O descriptor of a "**" path, else -1
};

// Per-file statistics (32 bytes, supplied by the opener and zeroed at open).
struct gfile_stats {
  uint32_t reads, writes;
  uint32_t read_bytes, write_bytes;
  double read_time, write_time;  // microseconds, with the timing option
};

struct gfile {
  mt_mutex *mutex;        // "gfile": the record and the position
  char *path;             // copy in the "aio" pool; null while free
  int flags, mode;
  uint32_t position;      // READ_SEQ / WRITE_SEQ
  int nhandles;
  gfile_fdtab *fdtab;     // null for a free or reserved record
  gfile *next, *prev;     // free ring
  gfile_stats *stats;
  int kaio;               // kernel AIO serves the file
  int gfd;
  int writers;            // WRITEs in flight
  mt_cond *cond;          // "gfile": range-lock waits
  uint32_t copy_start, copy_end;
  mt_cond *copy_owner;    // the COPY holding [copy_start, copy_end), or null
  aio_ioq *ioq;           // the file's I/O queue
};
#if defined(__i386__)
static_assert(sizeof(gfile) == 72, "gfile is 72 bytes");
static_assert(sizeof(gfile_fdtab) == 12, "an fdtab entry is 12 bytes");
static_assert(sizeof(gfile_stats) == 32, "file statistics are 32 bytes");
static_assert(__builtin_offsetof(gfile, fdtab) == 24 && __builtin_offsetof(gfile, gfd) == 44 &&
              __builtin_offsetof(gfile, ioq) == 68, "gfile layout");
#endif

struct gfile_table {
  mt_mutex *open_mutex;   // "aioshcb open"
  gfile *free_ring;       // first free record
  gfile **slots;          // the pointer table
  int nslots;             // printed as "max global files"
  int nopen;
};

enum { GFILE_RESERVED = 3, GFILE_GROW = 64 };

// Empties the current table (made in the "aio" pool) and takes the three reserved slots:
// 0, or -1 when no memory.
int gfile_table_init(void);
// The current table, or null.
gfile_table *gfile_current(void);
void gfile_table_forget(void);

// gfd, or -1 with errno (12 without memory, else the open's errno).
int gfile_open(const char *path, int flags, int mode, int nhandles, gfile_stats *stats);
// 0, or -1 with errno 9 for an unknown gfd.
int gfile_close(int gfd);
// The record of a gfd within the table that has a path and handles, else null. The table
// is the current one when null; `locked`: the caller holds the open mutex.
gfile *gfile_lookup(gfile_table *table, int gfd, int locked);
// A handle of the file: the threads rotate over its entries; -1 without entries.
int gfile_handle(gfile *f);
void gfile_handle_release(gfile *f, int handle);
// The gfd whose handles hold `handle` (from gfd 3 on), or -1.
int gfile_of_handle(int handle);
// The platform's open and close, retried while interrupted.
int gfile_os_open(const char *path, int flags, int mode);
int gfile_os_close(int handle);
