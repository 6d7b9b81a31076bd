// kbx_frame: process lock, attach count, module handle and the per-thread kbx record
// (see kbx_frame.h).
#include "kbx/kbx_frame.h"

#include <stdlib.h>

// Keeps the process-wide lock, attach count and start-up values, and one record per thread. The
// lock is built by whichever caller needs it first: entering builds it when missing, while leaving
// and deleting act only on one that exists.
static_assert(sizeof(CRITICAL_SECTION) == 24, "the process lock is a 24-byte allocation");

namespace {

CRITICAL_SECTION *volatile g_lock = nullptr;
volatile LONG g_attach_count = 0;
HINSTANCE g_module = nullptr;
// Stays -1 until a result is stored, so "not yet run" differs from 0, started.
int g_security_status = -1;

thread_local KbxThread t_kbx;

CRITICAL_SECTION *process_lock() {
  CRITICAL_SECTION *cs = g_lock;
  if (cs) return cs;
  cs = (CRITICAL_SECTION *)malloc((size_t)kbx_lock_size());
  if (!cs) return nullptr;
  InitializeCriticalSection(cs);
  // Racing threads may each build a section; the exchange publishes one, and a loser deletes its
  // own and takes the winner's, so they end up on the same lock.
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
  // Taking the pointer out first means two deleters cannot free the same section. No thread may
  // still hold or wait for it.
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

KbxThread &kbx_thread(void) { return t_kbx; }
