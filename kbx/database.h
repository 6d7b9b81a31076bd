// database: the server's databases, read from its database tblspace through the monitor
// service "bamonitor" by a TableReader, and the four exports that list them.
//
// The admin connection is opened by a thread's first TableReader and closed with its last;
// the thread holds the process-wide channel lock from the first to the last, so one thread at
// a time uses the connection. Each reader step that touches the server's memory (the transfer
// buffer) holds an attachment for its length.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "kbx/model.h"

class Engine;

enum {
  DATABASE_TBLSPACE = 1048578,  // 0x100002
  DATABASE_ROW_SIZE = 1024,
  DATABASE_ROW_NAME = 16,       // blank-padded name from byte 16
  PARTITION_INFO_LOCALE = 47,   // locale text in the partition information
};

class TableReader final : public ModelObject {
 public:
  // The thread's first reader takes the channel lock and connects the admin connection to
  // "bamonitor" (status 0 when that worked, else the connection failure).
  explicit TableReader(Engine *engine);
  // The thread's last reader disconnects and leaves the channel lock.
  ~TableReader();
  TableReader(const TableReader &) = delete;
  TableReader &operator=(const TableReader &) = delete;

  // Each returns 1, or 0 with the status word set (5038-5045).
  int Open();
  int OpenPartition(int partition, int flags);
  int Position(void *row);
  int FetchNext(void *row);
  // Fills `info` (zeroed first); 0 when no partition is open or the request failed.
  int PartitionInfo();
  int Close();

  Engine *engine;
  uint8_t info[80] = {};
  int last_error = 0;
  int word1 = 0, word2 = 0;
  int handle = 0;
  int partition = 0;
  uint8_t key[80] = {};
};

// The number of TableReaders alive on the calling thread.
int kbx_reader_count(void);
// 1 when status is one a failed database listing leaves (5038-5046), else 0.
int kbx_database_listing_failed(int status);

#pragma pack(push, 1)
struct LocaleDatabaseRecord {
  char locale[33];
  char name[19];
};
#pragma pack(pop)
static_assert(sizeof(LocaleDatabaseRecord) == 52 && offsetof(LocaleDatabaseRecord, name) == 33,
              "LocaleDatabaseRecord layout");
enum { DATABASE_NAME_RECORD = 19 };

// ?SnapshotDatabases@@YAHPAPAXPAH@Z: block of 19-byte database names.
int SnapshotDatabases(void **block, int *status);
// ?SnapshotSpaceDatabases@@YAHPADPAPAXPAH@Z: the same for one dbspace; 4003 when no dbspace
// has the name.
int SnapshotSpaceDatabases(char *dbspace, void **block, int *status);
// ?LCSnapshotDatabases@@YAHPAPAXPAH@Z, ?LCSnapshotSpaceDatabases@@YAHPADPAPAXPAH@Z: the same
// with LocaleDatabaseRecord records.
int LCSnapshotDatabases(void **block, int *status);
int LCSnapshotSpaceDatabases(char *dbspace, void **block, int *status);
