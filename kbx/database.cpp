// database: TableReader, Database, the engine's database lists and the four database exports
// (see database.h).
#include "kbx/database.h"

#include <stdlib.h>
#include <string.h>

#include <new>

#include "kbx/admreq.h"
#include "kbx/engine.h"
#include "kbx/kbx.h"
#include "kbx/kbx_check.h"
#include "kbx/kbx_result.h"
#include "kbx/rcmd.h"
#include "kbx/shm_attachment.h"
#include "oslib/os_copy.h"

namespace {

// Counts the TableReader objects alive on this thread. The one that raises it from 0 takes the
// channel lock and connects; the one that brings it back to 0 disconnects and unlocks.
thread_local int t_readers = 0;

const char kMonitorService[] = "bamonitor";

}  // namespace

int kbx_reader_count(void) { return t_readers; }

// Relies on the numeric order of the status codes: whatever lies between the two bounds counts as
// a failure, except the normal end of a partition. A new code placed in that range is counted too.
int kbx_database_listing_failed(int status) {
  return status >= KBX_ADMIN_BEGIN_ACCESS && status <= KBX_DBSPACE_NOT_LISTED &&
         status != KBX_ADMIN_END_OF_PARTITION;
}

// ---------------------------------------------------------------------------------------
// TableReader

TableReader::TableReader(Engine *e) : engine(e) {
  if (t_readers == 0) {
    kbx_channel_lock();
    int error = 0;
    status = adm_connect(kMonitorService, &error, 0, nullptr) == 0 ? KBX_OK : KBX_ADMIN_BEGIN_ACCESS;
  } else {
    // A nested reader reuses the lock and connection of the outer one, so it just checks that the
    // connection is open.
    status = adm_connected() ? KBX_OK : KBX_ADMIN_BEGIN_ACCESS;
  }
  // Counted even when the connect failed, because the lock is held by then and the destructor must
  // release it on this same thread.
  ++t_readers;
}

TableReader::~TableReader() {
  if (--t_readers == 0) {
    // The connection is state guarded by the channel lock, so it ends before the lock is released.
    adm_disconnect();
    kbx_channel_unlock();
  }
}

int TableReader::Open() {
  if (adm_begin_access(1, &last_error) < 0) {
    status = KBX_ADMIN_BEGIN_ACCESS;
    return 0;
  }
  status = KBX_OK;
  return 1;
}

int TableReader::OpenPartition(int number, int flags) {
  // The attachment has to last through the admin call below, which checks transfer addresses
  // against the segments this thread has attached.
  ShmAttachment a(*engine);
  if (!a.attached) {
    status = KBX_TABLE_SHM_NOT_ATTACHABLE;
    return 0;
  }
  int h = adm_open_partition(number, flags, &last_error);
  // A failed open leaves handle as it was, so callers can test handle to learn whether there is
  // anything to close.
  if (h == -1) {
    status = KBX_ADMIN_OPEN_PARTITION;
    return 0;
  }
  handle = h;
  partition = number;
  status = KBX_OK;
  return 1;
}

int TableReader::Position(void *row) {
  ShmAttachment a(*engine);
  if (!a.attached) {
    status = KBX_TABLE_SHM_NOT_ATTACHABLE;
    return 0;
  }
  key[2] = key[3] = 0;  // no key parts
  // The row buffer doubles as the key buffer, so it must hold DATABASE_ROW_SIZE bytes.
  if (adm_position(handle, key, 0, row, DATABASE_ROW_SIZE, 0, &word1, &word2, &last_error) < 0) {
    status = KBX_ADMIN_POSITION;
    return 0;
  }
  status = KBX_OK;
  return 1;
}

int TableReader::FetchNext(void *row) {
  ShmAttachment a(*engine);
  if (!a.attached) {
    status = KBX_TABLE_SHM_NOT_ATTACHABLE;
    return 0;
  }
  // Mode 2 reads the next row, and its row id replaces the word2 that Position stored.
  if (adm_read_row(handle, row, DATABASE_ROW_SIZE, 2, &word2, &last_error) < 0) {
    status = last_error == ADM_END_OF_PARTITION ? KBX_ADMIN_END_OF_PARTITION : KBX_ADMIN_READ_ROW;
    return 0;
  }
  status = KBX_OK;
  return 1;
}

// Reports through the return value and last_error but leaves status alone. The area is zeroed
// first, so a call without an open partition leaves zeros in it.
int TableReader::PartitionInfo() {
  memset(info, 0, sizeof info);
  if (!handle) return 0;
  return adm_partition_info(handle, info, &last_error) < 0 ? 0 : 1;
}

int TableReader::Close() {
  int r = adm_close_partition(handle, &last_error);
  // Cleared even when the close request failed, so the same handle is not closed twice.
  handle = 0;
  if (r < 0) {
    status = KBX_ADMIN_CLOSE_PARTITION;
    return 0;
  }
  status = KBX_OK;
  return 1;
}

// ---------------------------------------------------------------------------------------
// Database

Database::Database(const char *text, size_t room, int dbspace_number, int partition_number, Engine *e)
    : engine(e), dbspace(dbspace_number), partition(partition_number) {
  // The name ends at the first blank or NUL, at kNameMax, or at the end of the row bytes: "sales
  // " becomes "sales".
  size_t n = 0;
  while (n < room && n < (size_t)kNameMax && text[n] && text[n] != ' ') ++n;
  memcpy(name, text, n);
  name[n] = '\0';
}

void Database::SetLocaleText(const char *text) {
  // Copies a fixed length without stopping at a NUL, so text must have sizeof locale - 1 readable
  // bytes.
  memcpy(locale, text, sizeof locale - 1);
  locale[sizeof locale - 1] = '\0';
}

// ---------------------------------------------------------------------------------------
// Engine lists

namespace {

// Reads the database tblspace; keeps the rows whose dbspace is `only` (every row when -1).
// The engine status holds the first failure that ended the listing (a normal end leaves 0).
Database *read_databases(Engine *e, int only) {
  model_delete_list(e->databases);
  e->database_count = 0;
  TableReader *reader = new (std::nothrow) TableReader(e);
  if (!reader) return nullptr;
  reader->Open();
  if (!reader->OpenPartition(DATABASE_TBLSPACE, 0)) {
    e->status = reader->status;
    delete reader;
    return nullptr;
  }
  uint8_t row[DATABASE_ROW_SIZE];
  memset(row, 0, sizeof row);
  Database **tail = &e->databases;
  if (!reader->Position(row)) {
    e->status = reader->status;
  } else {
    while (reader->FetchNext(row)) {
      int32_t number;
      memcpy(&number, row, sizeof number);
      // The upper 12 bits of the partition number are the dbspace: 0x00500002 gives 5. The
      // unsigned cast keeps a set top bit from sign-extending, so 0x80000001 gives 2048.
      int space = (int)((uint32_t)number >> 20);
      if (only >= 0 && space != only) continue;
      Database *d = new (std::nothrow) Database(reinterpret_cast<const char *>(row) + DATABASE_ROW_NAME,
                                                sizeof row - DATABASE_ROW_NAME, space, number, e);
      if (!d) break;
      ++e->database_count;
      *tail = d;
      tail = &d->next;
      // Nested in the outer reader: with no other reader alive, t_readers goes from 1 to 2 and
      // back, so deleting this one keeps the connection open for the next FetchNext.
      TableReader *second = new (std::nothrow) TableReader(e);
      if (second) {
        // The locale text is taken only from a partition that opened.
        if (second->OpenPartition(number, 0) && second->PartitionInfo())
          d->SetLocaleText(reinterpret_cast<const char *>(second->info) + PARTITION_INFO_LOCALE);
        // Tests the handle rather than the result above, since the partition may have opened and
        // the information request failed.
        if (second->handle) second->Close();
        delete second;
      }
    }
    // Copied before Close, which overwrites the reader's status.
    if (reader->status != KBX_ADMIN_END_OF_PARTITION) e->status = reader->status;
  }
  reader->Close();
  delete reader;
  return e->databases;
}

}  // namespace

Database *Engine::DatabaseList() { return read_databases(this, -1); }

Database *Engine::SpaceDatabases(const char *space_name) {
  model_delete_list(databases);
  database_count = 0;
  // Refreshes the dbspace list, which supplies the index that the name is translated to for
  // filtering rows.
  DbspaceList();
  for (Dbspace *d = dbspaces; d; d = d->next)
    if (strcmp(d->name, space_name) == 0) return read_databases(this, d->index);
  status = KBX_DBSPACE_NOT_LISTED;
  return nullptr;
}

// ---------------------------------------------------------------------------------------
// Exports

namespace {

template <typename F>
int database_block(Engine *e, size_t record_size, void **block, int *status, F fill) {
  // Sized from database_count, which also bounds the fill loop. The caller's block pointer is set
  // only on success.
  void *b = kbx_block_new(e->database_count, record_size);
  if (!b) {
    *status = KBX_NO_ENGINE;
    return KBX_FAILED;
  }
  int i = 0;
  for (Database *d = e->databases; d && i < e->database_count; d = d->next, ++i)
    fill(kbx_block_record(b, record_size, i), d);
  *block = b;
  *status = KBX_OK;
  return 0;
}

void fill_name(void *r, Database *d) { os_copy_cut(d->name, static_cast<char *>(r), DATABASE_NAME_RECORD); }

void fill_locale(void *r, Database *d) {
  LocaleDatabaseRecord *rec = static_cast<LocaleDatabaseRecord *>(r);
  os_copy_cut(d->locale, rec->locale, sizeof rec->locale);
  os_copy_cut(d->name, rec->name, sizeof rec->name);
}

template <typename F>
int all_databases(void **block, int *status, size_t record_size, F fill) {
  Engine *e = kbx_checked_engine(status);
  if (!e) return KBX_FAILED;
  e->DatabaseList();
  // An empty result is read once more, so a server that really lists no databases is asked twice.
  if (e->database_count == 0) e->DatabaseList();
  return database_block(e, record_size, block, status, fill);
}

template <typename F>
int space_databases(char *dbspace, void **block, int *status, size_t record_size, F fill) {
  Engine *e = kbx_checked_engine(status);
  if (!e) return KBX_FAILED;
  // A temporary object that looks the name up; its status is saved before the delete and decides
  // whether the listing runs at all.
  Dbspace *d = new (std::nothrow) Dbspace(e, dbspace);
  if (!d) {
    *status = KBX_NO_ENGINE;
    return KBX_FAILED;
  }
  int found = d->status == KBX_OK;
  delete d;
  if (!found) {
    *status = KBX_NO_SUCH_SPACE;
    return KBX_FAILED;
  }
  e->SpaceDatabases(dbspace);
  if (e->database_count == 0) e->SpaceDatabases(dbspace);
  return database_block(e, record_size, block, status, fill);
}

}  // namespace

int SnapshotDatabases(void **block, int *status) {
  return all_databases(block, status, DATABASE_NAME_RECORD, fill_name);
}

// The record size sets the spacing of the records and fill_locale casts each one to that type, so
// the two arguments must change together.
int LCSnapshotDatabases(void **block, int *status) {
  return all_databases(block, status, sizeof(LocaleDatabaseRecord), fill_locale);
}

int SnapshotSpaceDatabases(char *dbspace, void **block, int *status) {
  return space_databases(dbspace, block, status, DATABASE_NAME_RECORD, fill_name);
}

int LCSnapshotSpaceDatabases(char *dbspace, void **block, int *status) {
  return space_databases(dbspace, block, status, sizeof(LocaleDatabaseRecord), fill_locale);
}
