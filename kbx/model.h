// model: the root of the management library's class tree and its first branches.
//
// Every object carries a table of seven operations (slots 0-6) and a status word right after
// it, where a failed operation leaves a KbxStatus code for the exports to pass on. There is no
// virtual destructor: objects are destroyed through their concrete type. Lock and Unlock are
// called around every reading of the server's memory and do nothing.
#pragma once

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
 public:
  int Refresh() override { return 1; }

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

class Session : public ServerObject {
 public:
  Session *next = nullptr;
};

class LockEntry : public MemoryObject {
 public:
  LockEntry *next = nullptr;
};

class BufferEntry : public MemoryObject {
 public:
  BufferEntry *next = nullptr;
};

class Chunk;

// A dbspace or blobspace: adds slots 7-9, the last returning the space's first chunk.
class StorageSpace : public DiskObject {
 public:
  int Kill() override { return 0; }
  int Initialize() override { return 0; }
  virtual int ReservedA() { return 0; }           // slot 7
  virtual int ReservedB() { return 0; }           // slot 8
  virtual Chunk *ChunkList() { return nullptr; }  // slot 9

 protected:
  ~StorageSpace() = default;
};

class Dbspace : public StorageSpace {
 public:
  Dbspace *next = nullptr;
};

class Blobspace : public StorageSpace {
 public:
  Blobspace *next = nullptr;
};

class Chunk : public DiskObject {
 public:
  Chunk *next = nullptr;
};

class LogFile : public DiskObject {
 public:
  LogFile *next = nullptr;
};

class Database : public DiskObject {
 public:
  int Initialize() override { return 0; }
  int Destroy() override { return 0; }
  Database *next = nullptr;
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
