// kaio: kernel AIO (see kaio.h).
#include "belib/kaio.h"

#include <errno.h>
#include <stdlib.h>

#include "belib/aiomem.h"
#include "belib/aioq.h"
#include "belib/mtmutex.h"
#include "oslib/nt_filio.h"

namespace {
kaioshcb *g_kaio = nullptr;
}  // namespace

kaioshcb *kaio_control(void) { return g_kaio; }
void kaio_forget(void) { g_kaio = nullptr; }

int kaio_init(aioshcb *cb) {
  if (!cb) return -1;
  kaioshcb *k = (kaioshcb *)aio_alloc(sizeof(kaioshcb));
  if (!k || mt_create_mutex(&k->mutex, "kaioshcb") != 0) return -1;
  k->setup = cb->split_len;
  k->flags = KAIO_ENABLED;
  cb->kaio = k;
  g_kaio = k;
  return 0;
}

int kaio_open_check(int code, const char *path, int *flags) {
  (void)code;
  *flags = 0;
  if (!g_kaio || !(g_kaio->flags & KAIO_ENABLED) || getenv("KAIOOFF")) return 0;
  int raw = 0;
  if (nt_raw_flag(path, &raw) != 0) return -1;
  if (!(raw & 1)) return 0;
  *flags = 1;
  return 0;
}
