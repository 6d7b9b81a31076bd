// keelbox.dll library entry: process and thread attach and detach.
//
// Process attach refuses a second attach of the same image, stores the module handle,
// creates the process lock, raises the attach count, starts the identity layer (its result is
// kept: the identity calls fail cleanly while it has not started), lowers the loading
// thread's priority and sets up the thread; thread attach sets up each new thread (identity
// reset, its Engine). Thread detach deletes the thread's Engine; process detach also frees the
// unloading thread's group lists, deletes the process lock and ends the identity layer. A failed Engine
// construction is not a load failure: InitKBXCheck reports it.
//
// State: the refused-attach flag below, besides what kbx_frame owns.
#include <windows.h>

#include "asf/cvlsreg.h"
#include "asf/sqlidebug.h"
#include "kbx/engine_slot.h"
#include "kbx/kbx_frame.h"
#include "oslib/nt_api.h"
#include "oslib/nls8.h"
#include "oslib/nt_ident.h"
#include "sqltypes/client_locale_vx.h"
#include "vox/nls_state.h"

namespace {

// Set by a refused process attach. The runtime's DLL start-up answers a refused attach with a
// process detach of its own; that detach must not tear down the attach that was accepted.
bool g_refused_attach = false;

void thread_setup() {
  nt_security_thread_init();
  kbx_thread_setup();
}

// Thread detach. The runtime destroys the thread's `thread_local` records (the identity
// layer's group rows among them) before the entry sees DLL_THREAD_DETACH; reaching one from
// here would only make a fresh copy that nothing frees. So the group lists go with the
// identity record itself, and only the Engine, kept in native TLS, is deleted here.
void thread_detach() { kbx_thread_teardown(); }

// Clean-up of the thread that unloads the library, whose records are still alive.
void thread_cleanup() {
  kbx_thread_teardown();
  nt_security_thread_cleanup();
}

BOOL process_attach(HINSTANCE module) {
  if (kbx_attach_count() > 0) {
    g_refused_attach = true;
    return FALSE;
  }
  kbx_set_module_handle(module);
  // The protocol trace is set up (from SQLIDEBUG) when the process client context is made.
  client_context_set_created_hook(sqli_debug_init);
  cvlsreg_set_module(module);  // the registry functions' names come from this module's strings
  // The locale state starts on first need; here its entry points are handed to the platform.
  nls_install_host();
  // The client data types write and read dates and money by the same client locale.
  client_locale_install_vx();
  kbx_create_process_lock();
  kbx_slot_init();
  kbx_raise_attach_count();
  kbx_set_security_status(nt_security_init(0));
  // A library must not end its host when WinSock cannot be started.
  nt_set_winsock_exit(0);
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST);
  thread_setup();
  return TRUE;
}

void process_detach() {
  if (g_refused_attach) {
    g_refused_attach = false;
    return;
  }
  kbx_lower_attach_count();
  kbx_delete_process_lock();
  thread_cleanup();
  nt_security_cleanup();
  kbx_slot_free();
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      return process_attach(module);
    case DLL_THREAD_ATTACH:
      kbx_set_module_handle(module);
      thread_setup();
      break;
    case DLL_THREAD_DETACH:
      thread_detach();
      break;
    case DLL_PROCESS_DETACH:
      process_detach();
      break;
  }
  return TRUE;
}
