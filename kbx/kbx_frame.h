// kbx_frame: the library's process-wide frame. It depends on nothing else in the library.
//
// Owns: the process lock (one heap CRITICAL_SECTION, recursive, created once), the process
// attach count, the module handle, the identity start-up result, and the per-thread kbx record
// (CORVALISDIR text of the thread's engine, reader use count, handshake flag) as a
// `thread_local`. The per-thread engine lives in kbx/engine_slot.h.
#pragma once

#include <windows.h>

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

// Per-thread kbx state.
struct KbxThread {
  char corvalisdir[296] = "";  // CORVALISDIR of the thread's engine (message catalogues)
  int reader_uses = 0;         // table-reader use count
  int handshake = 0;           // admin-channel handshake flag
};
KbxThread &kbx_thread(void);
