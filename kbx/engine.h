// engine: the per-thread object through which every export sees the one server instance
// named by the environment.
//
// An Engine is built at thread attach (or on the thread's first export) from the process
// environment: CORVALISDIR, CORVALISSERVER, BACONFIG and PAGESIZE; a failure is kept in its
// status word, where InitKBXCheck reports it, and leaves the engine usable. Owned by its
// thread's engine slot (kbx_frame); only that thread touches it.
#pragma once

#include "kbx/model.h"

class ShmAttachment;

class Engine final : public ServerBase {
 public:
  // Builds the engine of the calling thread; the outcome is in `status`.
  Engine();
  ~Engine();
  Engine(const Engine &) = delete;
  Engine &operator=(const Engine &) = delete;

  static constexpr int kConfigPathMax = 295;
  static constexpr int kDefaultPageSize = 4096;

  char config_path[kConfigPathMax + 1] = "";  // CORVALISDIR + "\etc\" + BACONFIG
  int log_entries = 0;
  int shm_add = 0;
  int shm_virtsize = 0;
  int shm_key = 0;
  int shm_base = 0;
  int shm_total = 0;
  int page_size = kDefaultPageSize;
  int lock_table_size = 0;
  int buffer_table_size = 0;
  int session_count = 0;
  int dbspace_count = 0;
  int blobspace_count = 0;
  int locks_in_use = 0;
  int logs_in_use = 0;
  int database_count = 0;
  int buffers_in_use = 0;
  Session *sessions = nullptr;
  Dbspace *dbspaces = nullptr;
  Blobspace *blobspaces = nullptr;
  LockEntry *lock_entries = nullptr;
  LogFile *log_files = nullptr;
  Database *databases = nullptr;
  BufferEntry *buffer_entries = nullptr;
  const char *corvalisdir = nullptr;  // the value in the process environment
  ShmAttachment *attachment = nullptr;  // the attachment of the operation in progress
  int last_utility_message = 0;
};

// The page size in bytes that a PAGESIZE value gives: its decimal value times 1024, or the
// default of 4096 when it is unset or not a positive number.
int kbx_page_size_of(const char *pagesize);
