// shm_attachment: the scoped attachment of the server's shared memory.
//
// An ShmAttachment lives for one step of one operation: it enters the process lock, attaches
// every server segment at its recorded address and keeps both until it is destroyed, so one
// thread at a time reads the server's memory and nothing stays attached between steps.
// Attachments nest on one thread (the lock is recursive; only the outermost one attaches and
// detaches). State: the calling thread's nesting depth.
#pragma once

#include <stdint.h>

#include "kbx/model.h"

class Engine;

class ShmAttachment final : public MemoryObject {
 public:
  // Reads the server's key and base address again from the server-information file, stores
  // the key in the engine, and attaches. `attached` tells whether it worked.
  explicit ShmAttachment(Engine &engine);
  // Attaches the server whose first key is `key` at the engine's base address, without
  // reading the server-information file.
  ShmAttachment(Engine &engine, int key);
  ~ShmAttachment();
  ShmAttachment(const ShmAttachment &) = delete;
  ShmAttachment &operator=(const ShmAttachment &) = delete;

  // The server's root record while attached, else null.
  void *ServerHeader();
  // When attached: detaches, removes this process's hold on the segments of keys key .. key
  // + 2, leaves the process lock and returns 1 (the attachment is then no longer attached).
  // Not attached: 0.
  int RemoveSegments();

  Engine *engine;
  int shm_virtsize;
  int key;
  uint32_t base;
  int attached = 0;

 private:
  void Attach();
};

// Enters the process lock and attaches the server's segments (first key `key`, first
// segment at `base`): 0 with the lock held, else the failure value (-1, *err as
// shm_attach_server gives it) with the lock left.
int kbx_attach_server(void *base, int key, int *err);
// Detaches what kbx_attach_server attached and leaves the process lock: the detach result.
int kbx_detach_server(void);
// The number of real (outermost) attaches made so far in the process.
long kbx_attach_rounds(void);
