// kbx_check: the exports' state check (see kbx_check.h).
#include "kbx/kbx_check.h"

#include "kbx/engine.h"
#include "kbx/kbx.h"
#include "kbx/engine_slot.h"
#include "kbx/kbx_frame.h"

// Refreshes the thread's engine and passes it on unless the server is off-line; both refusals
// share one null path that clears the block pointer.
Engine *kbx_checked_engine(int *status, void **block) {
  Engine *engine = kbx_export_engine(status);
  if (engine && engine->Refresh() == Engine::kStateOffline) {
    *status = KBX_OFFLINE;
    engine = nullptr;
  }
  if (!engine && block) *block = nullptr;
  return engine;
}
