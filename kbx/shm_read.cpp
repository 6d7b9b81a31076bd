// shm_read: bounds for reads of the server's memory (see shm_read.h).
#include "kbx/shm_read.h"

#include <string.h>

#include "servermem/shm_attach.h"

void *kbx_shm_pointer(const void *record, uint32_t offset, size_t len) {
  void *const *at = reinterpret_cast<void *const *>(static_cast<const char *>(record) + offset);
  void *p = __atomic_load_n(at, __ATOMIC_RELAXED);
  // The check runs on the loaded copy, so the address returned is the one tested even if the
  // server overwrites the slot meanwhile.
  return shm_range_attached(p, len) ? p : nullptr;
}

size_t kbx_copy_blank_ended(char *out, size_t out_size, const char *field, size_t room) {
  size_t n = 0;
  while (n < room && field[n] != ' ' && field[n] != '\0') ++n;
  // Must come before the cut: out_size - 1 would wrap for 0.
  if (out_size == 0) return 0;
  if (n > out_size - 1) n = out_size - 1;
  memcpy(out, field, n);
  out[n] = '\0';
  return n;
}
