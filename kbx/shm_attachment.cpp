// shm_attachment: scoped attach of the server's shared memory (see shm_attachment.h).
#include "kbx/shm_attachment.h"

#include "belib/mtrt.h"
#include "kbx/engine.h"
#include "kbx/kbx_frame.h"
#include "oslib/nt_shm.h"
#include "servermem/infos.h"
#include "servermem/shm_attach.h"

namespace {
// Attachments of this thread that are alive; only the outermost really attaches.
thread_local int t_depth = 0;
// Outermost attaches that succeeded in the process (for the benchmarks' step counts).
volatile LONG g_rounds = 0;
}  // namespace

long kbx_attach_rounds(void) { return g_rounds; }

int kbx_attach_server(void *base, int key, int *err) {
  kbx_enter_process_lock();
  if (t_depth > 0) {
    ++t_depth;
    return 0;
  }
  int rc = shm_attach_server(base, key, err);
  if (rc != 0) {
    kbx_leave_process_lock();
    return rc;
  }
  t_depth = 1;
  InterlockedIncrement(&g_rounds);
  return 0;
}

int kbx_detach_server(void) {
  int rc = 0;
  if (t_depth > 1) {
    --t_depth;
  } else {
    t_depth = 0;
    // The detach reports its failures as a reader outside any virtual processor.
    mt_thread_places().vp_id = 1;
    rc = shm_detach_server();
  }
  kbx_leave_process_lock();
  return rc;
}

ShmAttachment::ShmAttachment(Engine &e)
    : engine(&e), shm_virtsize(e.shm_virtsize), key(e.shm_key), base((uint32_t)e.shm_base) {
  engine->Lock();
  key = infos_server_key(&base);
  engine->shm_key = key;
  Attach();
}

ShmAttachment::ShmAttachment(Engine &e, int k)
    : engine(&e), shm_virtsize(e.shm_virtsize), key(k), base((uint32_t)e.shm_base) {
  engine->Lock();
  Attach();
}

void ShmAttachment::Attach() {
  // Without a recorded server there is nothing to attach.
  if (key == -1 && base == (uint32_t)-1) return;
  int err = 0;
  attached = kbx_attach_server(reinterpret_cast<void *>((uintptr_t)base), key, &err) == 0;
}

ShmAttachment::~ShmAttachment() {
  if (attached) kbx_detach_server();
  attached = 0;
  engine->Unlock();
}

void *ShmAttachment::ServerHeader() { return attached ? mt_shm_get_usercbp() : nullptr; }

int ShmAttachment::RemoveSegments() {
  if (!attached) return 0;
  mt_thread_places().vp_id = 1;
  shm_detach_server();
  if (t_depth > 0) --t_depth;
  for (int k = key; k <= key + 2; ++k) {
    int id = nt_shmget(k, 0, 0);
    if (id >= 0) nt_shmctl(id, 0, nullptr);
  }
  kbx_leave_process_lock();
  attached = 0;
  return 1;
}
