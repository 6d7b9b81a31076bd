// engine: construction of the per-thread Engine from the environment and the configuration
// file, and its destruction (see engine.h).
#include "kbx/engine.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <new>

#include "kbx/kbx.h"
#include "kbx/kbx_frame.h"
#include "servermem/cfg.h"
#include "servermem/infos.h"

int kbx_page_size_of(const char *pagesize) {
  if (!pagesize) return Engine::kDefaultPageSize;
  int kilobytes = atoi(pagesize);
  // A page size of 0 or less would later divide by zero; such a value counts as unset.
  if (kilobytes <= 0) return Engine::kDefaultPageSize;
  int bytes = (int)((uint32_t)kilobytes * 1024u);
  return bytes > 0 ? bytes : Engine::kDefaultPageSize;
}

Engine::Engine() {
  page_size = kbx_page_size_of(getenv("PAGESIZE"));
  corvalisdir = getenv("CORVALISDIR");
  if (!corvalisdir) {
    status = KBX_NO_CORVALISDIR;
    return;
  }
  if (!getenv("CORVALISSERVER")) {
    status = KBX_NO_CORVALISSERVER;
    return;
  }
  const char *baconfig = getenv("BACONFIG");
  if (!baconfig) {
    status = KBX_NO_BACONFIG;
    return;
  }
  // A path that does not fit the field is refused rather than cut to another file's name.
  int n = snprintf(config_path, sizeof config_path, "%s\\etc\\%s", corvalisdir, baconfig);
  struct _stat st;
  if (n < 0 || n > kConfigPathMax || _stat(config_path, &st) != 0) {
    if (n < 0 || n > kConfigPathMax) config_path[0] = '\0';
    status = KBX_CONFIG_UNUSABLE;
    return;
  }
  KbxThread &t = kbx_thread();
  snprintf(t.corvalisdir, sizeof t.corvalisdir, "%s", corvalisdir);

  cfg_params *record = new (std::nothrow) cfg_params;
  if (!record) {
    status = KBX_CONFIG_UNUSABLE;
    return;
  }
  int rc = kbx_config_read(config_path, record);
  if (rc != KBX_OK) {
    delete record;
    status = rc;
    return;
  }
  shm_base = (int)record->SHMBASE;
  shm_add = record->SHMADD;
  shm_total = record->SHMTOTAL;
  shm_virtsize = record->SHMVIRTSIZE;
  delete record;
  uint32_t recorded_base;  // the key alone is kept here; the base stays SHMBASE
  shm_key = infos_server_key(&recorded_base);
  status = KBX_OK;
}

Engine::~Engine() {
  model_delete_list(sessions);
  model_delete_list(dbspaces);
  model_delete_list(blobspaces);
  model_delete_list(lock_entries);
  model_delete_list(log_files);
  model_delete_list(databases);
  model_delete_list(buffer_entries);
}
