// kbx_frame: the library's process-wide frame and the per-thread engine slot.
//
// Owns: the process lock (one heap CRITICAL_SECTION, recursive, created once), the process
// attach count, the module handle, the identity start-up result, and the engine slot: a
// native TLS index holding the calling thread's Engine. The slot is native TLS rather than a
// `thread_local` record because the thread detach must still find the Engine to delete it, and
// the runtime frees `thread_local` records before the entry sees DLL_THREAD_DETACH.
// Also the per-thread kbx record (CORVALISDIR text of the thread's engine, reader use count,
// handshake flag) as a `thread_local`.
#pragma once

#include <windows.h>

class Engine;

// The size used for the process lock's allocation: 24.
int kbx_lock_size(void);
// Creates the process lock; does nothing when it exists. Safe against racing callers.
void kbx_create_process_lock(void);
// Deletes and frees the process lock; does nothing when there is none.
void kbx_delete_process_lock(void);
// Enter and leave the process lock (recursive). Entering creates it when there is none yet.
void kbx_enter_process_lock(void);
void kbx_leave_process_lock(void);
// Whether the process lock exists (for tests of the entry).
int kbx_process_lock_exists(void);

// The process attach count.
long kbx_attach_count(void);
long kbx_raise_attach_count(void);
long kbx_lower_attach_count(void);

// The library's module handle, stored at process and thread attach.
void kbx_set_module_handle(HINSTANCE module);
HINSTANCE kbx_module_handle(void);

// The result of the identity start-up at process attach (0 = started).
void kbx_set_security_status(int status);
int kbx_security_status(void);

// Allocates the engine slot; 1 on success. kbx_slot_free releases it.
int kbx_slot_init(void);
void kbx_slot_free(void);

// Per-thread set-up: allocates and constructs the calling thread's Engine into its slot,
// replacing nothing when the slot is already filled. A construction failure stays in the
// engine's status word; an allocation failure leaves the slot empty. Returns the engine.
Engine *kbx_thread_setup(void);
// Deletes the calling thread's Engine when its slot holds one, and empties the slot.
void kbx_thread_teardown(void);
// The calling thread's Engine, created on first use when the slot is empty (a thread that
// existed before the library was loaded gets no thread attach). NULL only when the engine
// cannot be allocated; the exports then answer KBX_NO_ENGINE.
Engine *kbx_thread_engine(void);

// The engine an export works on: the calling thread's Engine, or NULL after writing
// KBX_NO_ENGINE through status (the export then answers KBX_FAILED).
Engine *kbx_export_engine(int *status);

// The number of engines alive in the process.
long kbx_engine_count(void);
// Test seam: the next n engine allocations fail.
void kbx_fail_engine_allocations(int n);

// Per-thread kbx state.
struct KbxThread {
  char corvalisdir[296] = "";  // CORVALISDIR of the thread's engine (message catalogues)
  int reader_uses = 0;         // table-reader use count
  int handshake = 0;           // admin-channel handshake flag
};
KbxThread &kbx_thread(void);
