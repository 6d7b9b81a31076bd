// engine: the per-thread object through which every export sees the one server instance
// named by the environment.
//
// It reads the server's state through scoped attachments of its shared memory (ShmAttachment),
// posts requests into the server's request slot, drives state changes (requests, or the
// server's Windows service "basalt") and reads and rewrites BUFFERS and LOCKS in the
// configuration file. An Engine is built at thread attach (or on the thread's first export) from the process
// environment: CORVALISDIR, CORVALISSERVER, BACONFIG and PAGESIZE; a failure is kept in its
// status word, where InitKBXCheck reports it, and leaves the engine usable. Owned by its
// thread's engine slot (kbx_frame); only that thread touches it.
#pragma once

#include "kbx/model.h"

class ShmAttachment;
struct cfg_params;

class Engine final : public ServerBase {
 public:
  // Builds the engine of the calling thread; the outcome is in `status`.
  Engine();
  // Deletes every object of the seven lists.
  ~Engine();
  Engine(const Engine &) = delete;
  Engine &operator=(const Engine &) = delete;

  // Server modes as ServerMode reports them.
  enum { kModeQuiescent = 1, kModeOffline = 4, kModeOnline = 5, kModeNotAttachable = 7 };
  // States as the exports report them.
  enum { kStateOnline = 0, kStateQuiescent = 1, kStateOffline = 2, kStateInitialise = 10 };
  // Request codes posted into the server's request slot.
  enum ServerRequestCode {
    kRequestQuiesceFirst = 2,  // first of the two requests that take an on-line server quiescent
    kRequestKillSession = 3,   // argument: session id
    kRequestBlobspaceAdded = 4,
    kRequestQuiesce = 5,
    kRequestOnline = 6,
    kRequestOffline = 7,
    kRequestSpaceRefresh = 10,
  };

  // Server state: 1 quiescent; 2 off-line (mode 4 or 7); 0 on-line (any other mode).
  int Refresh() override;
  // Initialise the server (ChangeState(10)); returns 1.
  int Initialize() override;
  // Take the server off-line (ChangeState(4)); returns 1.
  int Destroy() override;
  // Slot 8: rebuilds the session list and count from the server's user threads (kbx/session.cpp)
  // and returns its head. When the server's memory cannot be attached, the previous list and
  // count stay.
  Session *SessionList() override;

  // The server's mode: 7 when its shared memory cannot be attached; 4 when the root is missing,
  // the mode word is 0, 2 or 3, or the server's main thread is gone; else the mode word.
  // Also written into the status word.
  int ServerMode();
  // The server's mirror-status word (status 0), or 0 with status 7 when not attachable.
  int MirrorStatus();
  // 1 when the server's drop-block word is set, else 0 (also when not attachable).
  int IsDropBlocked();
  // Highest used space-table index + 1 (1 when all are empty); 0 with status 5006 when not
  // attachable.
  int SpaceSlotCount();
  // Posts a request into the server's request slot and waits for the server to take it.
  // Returns (and writes into the status word) 0 when taken; 7 when the server's memory cannot
  // be attached or this process may not write it; -1 when another request stayed pending for
  // 600 waits of 200 ms; -2 when the server did not take ours within 50 polls.
  int PostRequest(int code, int argument);
  // Posts request 10 (before every space and chunk listing).
  void RequestSpaceRefresh();
  // Drives the server to a mode (0 on-line, 1 quiescent, 2 off-line, 10 initialise, as the
  // exports give them); returns 1, or 0 when an initialisation could not begin because the
  // server did not go off-line first. Whether the target was reached is read afterwards.
  int ChangeState(int target);
  // Sleeps 500 ms while the mode is m, at most 481 times.
  void WaitWhileMode(int m);
  // Reads the mode (7 counting as 4) up to 481 times until it is m, sleeping 500 ms between.
  void WaitForMode(int m);
  // BUFFERS or LOCKS from the configuration file into *value: 1; 0 with status 5003, 5036 or
  // 5037 when the file cannot be read. Other names leave *value.
  int GetConfigValue(const char *name, long *value);
  // Rewrites BUFFERS or LOCKS in the configuration file: 1; 0 with status 5003, 5036 or 5037.
  // Other names write nothing.
  int SetConfigValue(const char *name, long *value);

  // The storage and load lists (storage module), each rebuilt from the server and returning
  // its head. Not attachable: the old list and its counts stay.
  Dbspace *DbspaceList() override;
  Blobspace *BlobspaceList() override;
  LockEntry *LockList() override;
  LogFile *LogList() override;
  BufferEntry *BufferList() override;
  // Slot 13: rebuilds the database list from the server's database tblspace (through the
  // monitor service) with each database's locale text; returns its head. A reader failure
  // ends the listing with what was read so far and leaves its code in the status word.
  Database *DatabaseList() override;
  // The databases of the dbspace `space_name`: the same, keeping the rows of that dbspace
  // only; 5046 (empty list) when the dbspace is not listed.
  Database *SpaceDatabases(const char *space_name);

 private:
  int SetConfigLocked(const char *name, long *value);

 public:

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

// Starts the server's Windows service "basalt": kind 1 with "-sy", kind 10 with "-iy", kind 5
// with no argument, other kinds not at all. 1 when the service was started (or runs already,
// or the kind starts nothing); a refused start is tried once more after 5 s. 0 when the
// service manager or the service cannot be opened (after a line on standard output) or both
// starts are refused: the state change then waits for nothing and answers that the state was
// not reached.
int start_server_service(int kind);

// Reads the configuration file at `path` into `record`, under the process lock (the reader
// keeps process-wide state): KBX_OK, or 5003, 5036 or 5037 as the reader's failure gives them.
int kbx_config_read(const char *path, cfg_params *record);

// The page size in bytes that a PAGESIZE value gives: its decimal value times 1024, or the
// default of 4096 when it is unset or not a positive number.
int kbx_page_size_of(const char *pagesize);
