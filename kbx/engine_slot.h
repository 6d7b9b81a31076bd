// engine_slot: the per-thread engine: thread set-up and tear-down, the engine an export works
// on, the engine count, and the export InitKBXCheck.
//
// Owns the engine slot: a native TLS index holding the calling thread's Engine. The slot is
// native TLS rather than a `thread_local` record because the thread detach must still find the
// Engine to delete it, and the runtime frees `thread_local` records before the entry sees
// DLL_THREAD_DETACH. Also the count of live engines and the allocation-failure test seam.
#pragma once

class Engine;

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
