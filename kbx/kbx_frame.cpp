// kbx_frame: process lock, attach count, module handle and the per-thread engine slot
// (see kbx_frame.h), and the frame's export InitKBXCheck.
#include "kbx/kbx_frame.h"

#include <stdlib.h>

#include <new>

#include "kbx/engine.h"
#include "kbx/kbx.h"

static_assert(sizeof(CRITICAL_SECTION) == 24, "the process lock is a 24-byte allocation");

namespace {

CRITICAL_SECTION *volatile g_lock = nullptr;
volatile LONG g_attach_count = 0;
HINSTANCE g_module = nullptr;
int g_security_status = -1;
DWORD g_slot = TLS_OUT_OF_INDEXES;
volatile LONG g_engines = 0;
volatile LONG g_fail_allocations = 0;

thread_local KbxThread t_kbx;

CRITICAL_SECTION *process_lock() {
  CRITICAL_SECTION *cs = g_lock;
  if (cs) return cs;
  cs = (CRITICAL_SECTION *)malloc((size_t)kbx_lock_size());
  if (!cs) return nullptr;
  InitializeCriticalSection(cs);
  CRITICAL_SECTION *prev = (CRITICAL_SECTION *)InterlockedCompareExchangePointer(
      (PVOID volatile *)&g_lock, cs, nullptr);
  if (prev) {
    DeleteCriticalSection(cs);
    free(cs);
    return prev;
  }
  return cs;
}

}  // namespace

int kbx_lock_size(void) { return (int)sizeof(CRITICAL_SECTION); }

void kbx_create_process_lock(void) { process_lock(); }

void kbx_delete_process_lock(void) {
  CRITICAL_SECTION *cs =
      (CRITICAL_SECTION *)InterlockedExchangePointer((PVOID volatile *)&g_lock, nullptr);
  if (!cs) return;
  DeleteCriticalSection(cs);
  free(cs);
}

void kbx_enter_process_lock(void) {
  CRITICAL_SECTION *cs = process_lock();
  if (cs) EnterCriticalSection(cs);
}

void kbx_leave_process_lock(void) {
  CRITICAL_SECTION *cs = g_lock;
  if (cs) LeaveCriticalSection(cs);
}

int kbx_process_lock_exists(void) { return g_lock != nullptr; }

long kbx_attach_count(void) { return g_attach_count; }
long kbx_raise_attach_count(void) { return InterlockedIncrement(&g_attach_count); }
long kbx_lower_attach_count(void) { return InterlockedDecrement(&g_attach_count); }

void kbx_set_module_handle(HINSTANCE module) { g_module = module; }
HINSTANCE kbx_module_handle(void) { return g_module; }

void kbx_set_security_status(int status) { g_security_status = status; }
int kbx_security_status(void) { return g_security_status; }

int kbx_slot_init(void) {
  if (g_slot == TLS_OUT_OF_INDEXES) g_slot = TlsAlloc();
  return g_slot != TLS_OUT_OF_INDEXES;
}

void kbx_slot_free(void) {
  if (g_slot == TLS_OUT_OF_INDEXES) return;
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

KbxThread &kbx_thread(void) { return t_kbx; }

int InitKBXCheck(int *status) {
  if (Engine *engine = kbx_export_engine(status)) *status = engine->status;
  return 0;
}
