// engine_slot: the calling thread's Engine in its TLS slot (see engine_slot.h).
#include "kbx/engine_slot.h"

#include <windows.h>

#include <new>

#include "kbx/engine.h"
#include "kbx/kbx.h"

namespace {

// TLS_OUT_OF_INDEXES marks the slot as unallocated; kbx_slot_init allocates only in that state, so
// repeated calls keep the same index.
DWORD g_slot = TLS_OUT_OF_INDEXES;
volatile LONG g_engines = 0;
volatile LONG g_fail_allocations = 0;

}  // namespace

int kbx_slot_init(void) {
  if (g_slot == TLS_OUT_OF_INDEXES) g_slot = TlsAlloc();
  return g_slot != TLS_OUT_OF_INDEXES;
}

void kbx_slot_free(void) {
  if (g_slot == TLS_OUT_OF_INDEXES) return;
  // TlsFree does not delete the engines the slot points to, so the unloading thread's teardown
  // must come first.
  TlsFree(g_slot);
  g_slot = TLS_OUT_OF_INDEXES;
}

static Engine *slot_engine() {
  if (g_slot == TLS_OUT_OF_INDEXES && !kbx_slot_init()) return nullptr;
  return (Engine *)TlsGetValue(g_slot);
}

Engine *kbx_thread_setup(void) {
  Engine *engine = slot_engine();
  if (engine || g_slot == TLS_OUT_OF_INDEXES) return engine;
  // With the counter at 2, two calls decrement it to 1 and 0 and fail; the third sees 0 and
  // allocates. A thread that loses the race for the last failure gets -1 and also allocates.
  if (g_fail_allocations > 0 && InterlockedDecrement(&g_fail_allocations) >= 0) return nullptr;
  engine = new (std::nothrow) Engine();
  if (!engine) return nullptr;
  InterlockedIncrement(&g_engines);
  TlsSetValue(g_slot, engine);
  return engine;
}

void kbx_thread_teardown(void) {
  Engine *engine = slot_engine();
  if (!engine) return;
  // Emptied before the delete, so the slot never holds a dangling pointer.
  TlsSetValue(g_slot, nullptr);
  delete engine;
  InterlockedDecrement(&g_engines);
}

Engine *kbx_thread_engine(void) {
  Engine *engine = slot_engine();
  return engine ? engine : kbx_thread_setup();
}

Engine *kbx_export_engine(int *status) {
  Engine *engine = kbx_thread_engine();
  if (!engine) *status = KBX_NO_ENGINE;
  return engine;
}

long kbx_engine_count(void) { return g_engines; }

void kbx_fail_engine_allocations(int n) { InterlockedExchange(&g_fail_allocations, n); }

int InitKBXCheck(int *status) {
  // Without an engine, kbx_export_engine has already written KBX_NO_ENGINE.
  if (Engine *engine = kbx_export_engine(status)) *status = engine->status;
  return 0;
}
