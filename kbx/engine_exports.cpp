// engine_exports: the exports of the server state, the state changes, the mirror status, the
// page size and the configuration file (contracts in kbx.h). Each works on the calling
// thread's Engine; owns no state.
#include <stdlib.h>
#include <string.h>

#include "kbx/engine.h"
#include "kbx/kbx.h"
#include "kbx/kbx_check.h"
#include "kbx/engine_slot.h"
#include "kbx/kbx_frame.h"

int AcquireEngineState(int *state) {
  int status;
  Engine *engine = kbx_export_engine(&status);
  // Without an engine nothing can be read: the server counts as off-line.
  *state = engine ? engine->Refresh() : Engine::kStateOffline;
  return 0;
}

int ChangeEngineState(int state, int *status) {
  Engine *engine = kbx_export_engine(status);
  if (!engine) return KBX_FAILED;
  int began = engine->ChangeState(state);
  int now = engine->Refresh();
  int wanted = state == Engine::kStateInitialise ? Engine::kStateOnline : state;
  if (began && now == wanted) {
    *status = KBX_OK;
    return 0;
  }
  *status = KBX_STATE_NOT_REACHED;
  return KBX_FAILED;
}

int SnapshotMirrorStatus(int *value, int *status) {
  Engine *engine = kbx_checked_engine(status);
  if (!engine) return KBX_FAILED;
  *value = engine->MirrorStatus();
  *status = engine->status;
  return engine->status == KBX_OK ? 0 : KBX_FAILED;
}

int SnapshotBasaltPageSize(int *bytes, int *status) {
  Engine *engine = kbx_export_engine(status);
  if (!engine) return KBX_FAILED;
  *bytes = engine->page_size;
  *status = KBX_OK;
  return 0;
}

int GetBaconfig(char **path, int *status) {
  Engine *engine = kbx_export_engine(status);
  if (!engine) return KBX_FAILED;
  size_t n = strlen(engine->config_path);
  char *copy = (char *)malloc(n + 1);
  if (!copy) {
    // Out of memory: report it like a thread without an engine.
    *status = KBX_NO_ENGINE;
    return KBX_FAILED;
  }
  memcpy(copy, engine->config_path, n + 1);
  *path = copy;
  *status = KBX_OK;
  return 0;
}

namespace {

int config_get(const char *name, long *value, int *status) {
  Engine *engine = kbx_export_engine(status);
  if (!engine) return KBX_FAILED;
  if (engine->GetConfigValue(name, value) == 1) {
    *status = KBX_OK;
    return 0;
  }
  *status = engine->status;
  return KBX_FAILED;
}

int config_set(const char *name, long *value, int *status) {
  Engine *engine = kbx_export_engine(status);
  if (!engine) return KBX_FAILED;
  if (engine->SetConfigValue(name, value) == 1) {
    *status = KBX_OK;
    return 0;
  }
  *status = engine->status;
  return KBX_FAILED;
}

}  // namespace

int GetBaconfigBuffers(long *value, int *status) { return config_get("BUFFERS", value, status); }
int GetBaconfigLocks(long *value, int *status) { return config_get("LOCKS", value, status); }
int SetBaconfigBuffers(long *value, int *status) { return config_set("BUFFERS", value, status); }
int SetBaconfigLocks(long *value, int *status) { return config_set("LOCKS", value, status); }
