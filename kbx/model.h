// model: the root of the management library's class tree and its first branches.
//
// Every object carries a table of seven operations (slots 0-6) and a status word right after
// it, where a failed operation leaves a KbxStatus code for the exports to pass on. There is no
// virtual destructor: objects are destroyed through their concrete type. Lock and Unlock are
// called around every reading of the server's memory and do nothing.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

class Session;
class Dbspace;
class Blobspace;
class LockEntry;
class LogFile;
class Database;
class BufferEntry;

class ModelObject {
 public:
  virtual int Create() { return 0; }      // slot 0
  virtual int Kill() { return 0; }        // slot 1
  virtual int Initialize() { return 0; }  // slot 2
  virtual int Destroy() { return 0; }     // slot 3
  virtual int Refresh() { return 1; }     // slot 4
  virtual int Lock() { return 1; }        // slot 5
  virtual int Unlock() { return 1; }      // slot 6

  int status = 0;

 protected:
  ModelObject() = default;
  ~ModelObject() = default;
};

class MemoryObject : public ModelObject {
 protected:
  ~MemoryObject() = default;
};

class ServerObject : public ModelObject {
 protected:
  ~ServerObject() = default;
};

class DiskObject : public ModelObject {
 protected:
  ~DiskObject() = default;
};

// The server as a whole: adds the list operations (slots 7-14), each returning the head of
// its list.
class ServerBase : public ServerObject {
 public:
  int Refresh() override { return -1; }
  virtual int Reserved() { return 0; }                  // slot 7
  virtual Session *SessionList() { return nullptr; }    // slot 8
  virtual Dbspace *DbspaceList() { return nullptr; }    // slot 9
  virtual Blobspace *BlobspaceList() { return nullptr; }  // slot 10
  virtual LockEntry *LockList() { return nullptr; }     // slot 11
  virtual LogFile *LogList() { return nullptr; }        // slot 12
  virtual Database *DatabaseList() { return nullptr; }  // slot 13
  virtual BufferEntry *BufferList() { return nullptr; }  // slot 14

 protected:
  ~ServerBase() = default;
};

// ---------------------------------------------------------------------------------------
// The objects the Engine keeps in its seven lists and the helpers it works through. Each
// list object links to the next one of its list through `next`; the Engine owns its lists and
// deletes them. The inventory modules add their fields and operations.

class Engine;

// One SQL session of the server (kbx/session.cpp): what the server's memory says of it, read
// while attached, and the session that blocks it.
class Session final : public ServerObject {
 public:
  Session(Engine *engine, void *record, void *entry);
  // Frees the SQL text copy.
  ~Session();
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  // Slot 4: re-reads the session's fields from the server's memory; call while attached.
  // Returns 1.
  int Refresh() override;
  // Slot 1: asks the server to end the session: 0 when its thread holds a latch (nothing is
  // posted), the request could not be posted or the server did not take it, else 1.
  int Kill() override;
  // 1 when the latch's owner is this session's thread; the blocked-by entry then becomes the
  // latch's second word. Else 0. `latch` must be readable.
  int OwnsLatch(const void *latch);
  // Attaches and looks at every server latch: 1 when this session's thread owns none, else 0
  // (the blocked-by entry then holds the second word of the last one owned).
  int OwnsNoLatch();

  Engine *engine;
  void *record;         // server session record
  void *entry;          // user-thread entry (the session's thread)
  int client_pid = 0;
  char user[32] = "";
  char host[260] = "";  // empty when the server has none or it contains '/'
  char *sql = nullptr;  // own heap copy, or null
  int id = 0;
  int blocked_by_id = 0;        // 0 = none
  void *blocked_by_record = nullptr;
  void *blocked_by_entry = nullptr;
  char blocked_by_user[32] = "";  // empty = none
  Session *next = nullptr;
  char locale[33] = "";
};

// One lock-table entry in use; exists to be counted (storage module).
class LockEntry final : public MemoryObject {
 public:
  explicit LockEntry(Engine *e) : engine(e) {}
  Engine *engine;
  LockEntry *next = nullptr;
};

class BufferEntry final : public MemoryObject {
 public:
  BufferEntry *next = nullptr;
};

class Chunk;
struct ChunkFilesMade;
struct space_entry;
struct chunk_entry;

// A dbspace or blobspace read from the server's space table, with its chunks (storage
// module). The space owns its chunk list; totals are in pages and kept in 64 bits, so a space
// of more than 2^31 pages (or bytes) adds up right.
class StorageSpace : public DiskObject {
 public:
  virtual int ReservedA() { return 0; }           // slot 7
  virtual int ReservedB() { return 0; }           // slot 8
  virtual Chunk *ChunkList() { return nullptr; }  // slot 9

  static constexpr int kNameMax = 18;

  // Space administration through the in-server space utility (kbx/space_admin.cpp). Each
  // returns 1 on success, 0 with the status word set. Sizes are in KB and offsets in KB as
  // the utility takes them; blobpages (blobspaces) in pages.
  int Create(const char *path, int size, int offset, int blobpages);
  int CreateMirrored(const char *path, int size, int offset, const char *mirror_path,
                     int mirror_offset, int blobpages);
  int AddChunk(const char *path, int size, int offset);
  int AddMirroredChunk(const char *path, int size, int offset, const char *mirror_path,
                       int mirror_offset);
  // Drops the chunk at path; on success removes its file and its mirror's (kept from the
  // chunk list, which the caller rebuilds first).
  int DropChunk(const char *path, int offset);
  // Slot 3: drops the space; on success removes the files of its chunks and mirror chunks.
  int Destroy() override;
  int AddMirroring(int count, const char *const *paths, const int *offsets,
                   const char *const *mirror_paths, const int *mirror_offsets);
  int DropMirroring();

 private:
  int AddStorage(const std::vector<std::string> &args, const char *path, int size,
                 const char *mirror_path, int mirror_failed);
  int CreationAllowed(int blobpages);

 public:

  char name[kNameMax + 1] = "";
  int64_t total_pages = 0;   // sum of the chunks' sizes
  int64_t free_pages = 0;    // sum of the chunks' free pages
  Engine *engine = nullptr;
  int is_blobspace = 0;
  int chunk_count = 0;       // from the space entry
  int mirrored = 0;
  Chunk *chunks = nullptr;
  int blobpage_bytes = 0;    // blobspaces
  int index = -1;            // space-table index

 protected:
  StorageSpace(Engine *e, int blob) : engine(e), is_blobspace(blob) {}
  ~StorageSpace();
  // Lookups and chunk walks shared by both kinds (storage module).
  void LookUpIndex(int slot);
  void LookUpName(char *space_name);
  Chunk *RebuildChunks();
  void TakeEntry(const void *root, const space_entry &entry, int wait_for_mirrors);
  void DeleteChunks();
};

class Dbspace final : public StorageSpace {
 public:
  // Looks the dbspace up by space-table index or by name (lower-cased in place); the
  // outcome is in `status` (0, or 5004 to 5047 as the lookups give them).
  Dbspace(Engine *e, int slot);
  Dbspace(Engine *e, char *space_name);
  // Rebuilds the chunk list from the server; returns the first chunk (null: none).
  Chunk *ChunkList() override;
  Dbspace *next = nullptr;
};

class Blobspace final : public StorageSpace {
 public:
  Blobspace(Engine *e, int slot);
  Blobspace(Engine *e, char *space_name);
  Chunk *ChunkList() override;
  Blobspace *next = nullptr;
};

// One chunk of a space (its status word holds the chunk entry's status word), owning its
// mirror chunk.
class Chunk final : public DiskObject {
 public:
  static constexpr int kPathMax = 291;

  // From a chunk entry; the mirror entry, when given, becomes the owned mirror Chunk (with
  // the primary's used-blobpage count).
  Chunk(StorageSpace *s, int slot, const chunk_entry *entry, const chunk_entry *mirror_entry, int used_blobpages);
  ~Chunk();
  Chunk(const Chunk &) = delete;
  Chunk &operator=(const Chunk &) = delete;

  char path[kPathMax + 1] = "";
  int size = 0;          // pages
  int free_pages = 0;
  StorageSpace *space;
  int offset = 0;
  Chunk *mirror = nullptr;
  Chunk *next = nullptr;
  int index;             // chunk-table index

  // Chunk files of the space commands (kbx/utility.cpp).
  //
  // Prepares a chunk file: refuses (status 5057 on owner, 0) a path that is empty, begins
  // with '-' (it would read as an option) or has no directory separator; creates the missing
  // directories and, when no file is there, the file at size KB (computed in 64 bits). An
  // existing file is left as it is. What was made is added to `made`. 1 when the file exists
  // afterwards, else 0 with status 5057.
  static int PrepareFile(ModelObject *owner, const char *path, long long size_kb,
                         ChunkFilesMade *made);
  // 1 when path names an existing file, else 0 with status 5057 on owner.
  static int FileExists(ModelObject *owner, const char *path);
  // Removes the chunk file at path of a dropped chunk and then the directories above it that
  // became empty: 1 when the file was removed or was not there, else 0.
  static int RemoveFile(const char *path);
};

// One logical-log file in use (storage module).
class LogFile final : public DiskObject {
 public:
  explicit LogFile(Engine *e) : engine(e) {}
  Engine *engine;
  int flags = 0;
  int number = 0;
  int size = 0;
  int used = 0;
  LogFile *next = nullptr;
};

// One database of the server's database tblspace (kbx/database.cpp).
class Database final : public DiskObject {
 public:
  static constexpr int kNameMax = 18;
  // Copies the name up to its first blank (or NUL), at most 18 characters, from a field of
  // `room` bytes.
  Database(const char *text, size_t room, int dbspace_number, int partition_number, Engine *e);
  // Copies a locale text of at most 32 characters (NUL-ended within its 33 bytes).
  void SetLocaleText(const char *text);

  char name[kNameMax + 1] = "";
  Engine *engine;
  char locale[33] = "";
  int dbspace = 0;
  Database *next = nullptr;
  int partition = 0;
};

// Deletes every object of a list whose objects link through `next`.
template <typename T>
inline void model_delete_list(T *&head) {
  while (head) {
    T *next = head->next;
    delete head;
    head = next;
  }
}
