// engine_config: BUFFERS and LOCKS of the configuration file through the Engine (see
// engine.h). The configuration reader keeps process-wide state (its language map), so every
// call into it runs under the process lock.
#include <string.h>

#include <memory>
#include <new>

#include "kbx/engine.h"
#include "kbx/kbx.h"
#include "kbx/kbx_frame.h"
#include "servermem/cfg.h"

namespace {

int status_of(int rc) {
  return rc == -3 ? KBX_CONFIG_REWRITE : rc == -2 ? KBX_CONFIG_TEMPLATE : KBX_CONFIG_UNUSABLE;
}

int run_cfg(int mode, const char *path, cfg_params *record) {
  kbx_enter_process_lock();
  int rc = cfg_process(mode, path, nullptr, record);
  kbx_leave_process_lock();
  return rc;
}

// The record's field for BUFFERS or LOCKS, else null.
int32_t *field_of(cfg_params *r, const char *name) {
  if (strcmp(name, "BUFFERS") == 0) return &r->BUFFERS;
  if (strcmp(name, "LOCKS") == 0) return &r->LOCKS;
  return nullptr;
}

}  // namespace

int kbx_config_read(const char *path, cfg_params *record) {
  int rc = run_cfg(CFG_READ, path, record);
  return rc == 0 ? KBX_OK : status_of(rc);
}

int Engine::GetConfigValue(const char *name, long *value) {
  std::unique_ptr<cfg_params> record(new (std::nothrow) cfg_params);
  status = record ? kbx_config_read(config_path, record.get()) : KBX_CONFIG_UNUSABLE;
  if (status != KBX_OK) return 0;
  if (int32_t *f = field_of(record.get(), name)) *value = *f;
  return 1;
}

int Engine::SetConfigValue(const char *name, long *value) {
  // Read and rewrite as one step against other threads of the host and, through the
  // installation's rewrite lock, against other processes: a change made elsewhere between
  // the read and the rewrite would otherwise be lost.
  kbx_enter_process_lock();
  int lock = cfg_lock(1);
  int done;
  if (lock < 0) {
    status = KBX_CONFIG_REWRITE;
    done = 0;
  } else {
    done = SetConfigLocked(name, value);
    if (lock == 0) cfg_unlock();
  }
  kbx_leave_process_lock();
  return done;
}

int Engine::SetConfigLocked(const char *name, long *value) {
  std::unique_ptr<cfg_params> record(new (std::nothrow) cfg_params);
  status = record ? kbx_config_read(config_path, record.get()) : KBX_CONFIG_UNUSABLE;
  if (status != KBX_OK) return 0;
  if (int32_t *f = field_of(record.get(), name)) {
    *f = (int32_t)*value;
    int rc = run_cfg(CFG_UPDATE, config_path, record.get());
    if (rc != 0) {
      status = status_of(rc);
      return 0;
    }
  }
  return 1;
}
