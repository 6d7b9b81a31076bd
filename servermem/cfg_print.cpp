// cfg_print: the running server's values that print mode shows in place of the file's, read
// from the root record of the attached server. Offsets are bytes from the root's start; the
// stored addresses are 32-bit.
//
// State: the root provider (a test seam; by default the attached server's root).
#include <string.h>

#include "servermem/cfg.h"
#include "oslib/os_copy.h"
#include "servermem/cfg_internal.h"
#include "servermem/shm_attach.h"

namespace {

void *default_root(void) { return mt_shm_get_usercbp(); }
cfg_root_fn g_root_provider = default_root;

// Root layout the printer reads.
enum {
  ROOT_MSGPATH = 992,      // pointer to the text
  ROOT_CONSOLE = 1000,     // pointer to the text
  ROOT_RESIDENT = 1010,    // i16, bit 1 (value 2)
  ROOT_MIRROR = 1028,      // i16
  ROOT_CHUNKS = 1032,      // chunk pointers, slot n at +4n
  ROOT_SPACES = 17416,     // space pointers, slot n at +4n
  ROOT_LOCKS = 28108,
  ROOT_BUFFERS = 28392,
  ROOT_LRUS = 28424,       // i16, twice the value
  ROOT_LRU_MAX = 56080,
  ROOT_LRU_MIN = 56084,
  ROOT_CLEANERS = 56116,   // i16
  ROOT_LOGSMAX = 56648,    // i16
  ROOT_LOGBUFF = 56876,    // i16, quarter
  ROOT_LOGS = 56880,       // pointer -> +12 pointer -> +20 word, quarter
  ROOT_PHYSBUFF = 57212,   // i16, quarter
  ROOT_PHYSPAGE = 57220,   // page address; chunk = address >> 20
  ROOT_PHYSFILE = 57224,   // quarter
  ROOT_DEADLOCK = 57940,
  ROOT_SPINCNT = 57960,
  CHUNK_OFFSET = 4,        // chunk record: offset / 4
  CHUNK_SIZE = 8,          // size / 4
  CHUNK_SPACE = 16,        // i16 space number
  CHUNK_PATH = 24,
  SPACE_NAME = 40,
  MIRROR_CHUNK = 2049
};

int32_t word(const char *base, int off) {
  int32_t v;
  memcpy(&v, base + off, 4);
  return v;
}
int16_t half(const char *base, int off) {
  int16_t v;
  memcpy(&v, base + off, 2);
  return v;
}
const char *pointer(const char *base, int off) {
  if (!base) return nullptr;
  uint32_t v;
  memcpy(&v, base + off, 4);
  return reinterpret_cast<const char *>(static_cast<uintptr_t>(v));
}

// At most max characters of src (NULL: none), cut to the field of size bytes.
void copy_text(char *dst, size_t size, const char *src, size_t max) {
  os_copy_cut(src, dst, size < max + 1 ? size : max + 1);
}

const char *chunk(const char *root, int n) { return pointer(root, ROOT_CHUNKS + 4 * n); }
const char *space(const char *root, int n) {
  if (n < 0 || n > 2047) return nullptr;
  return pointer(root, ROOT_SPACES + 4 * n);
}

}  // namespace

void cfg_set_root_provider(cfg_root_fn fn) { g_root_provider = fn ? fn : default_root; }

void cfg_server_values(cfg_params *v) {
  const char *root = static_cast<const char *>(g_root_provider());
  if (!root) return;
  const char *sp1 = space(root, 1);
  copy_text(v->ROOTNAME, sizeof v->ROOTNAME, sp1 ? sp1 + SPACE_NAME : nullptr, 18);
  const char *c1 = chunk(root, 1);
  copy_text(v->ROOTPATH, sizeof v->ROOTPATH, c1 ? c1 + CHUNK_PATH : nullptr, sizeof v->ROOTPATH - 1);
  v->ROOTOFFSET = c1 ? word(c1, CHUNK_OFFSET) * 4 : 0;
  v->ROOTSIZE = c1 ? word(c1, CHUNK_SIZE) * 4 : 0;
  v->MIRROR = half(root, ROOT_MIRROR);
  const char *mc = v->MIRROR ? chunk(root, MIRROR_CHUNK) : nullptr;
  copy_text(v->MIRRORPATH, sizeof v->MIRRORPATH, mc ? mc + CHUNK_PATH : nullptr, sizeof v->MIRRORPATH - 1);
  v->MIRROROFFSET = mc ? word(mc, CHUNK_OFFSET) * 4 : 0;
  uint32_t page;
  memcpy(&page, root + ROOT_PHYSPAGE, 4);
  const char *pc = chunk(root, (int)(page >> 20));  // 4096 chunk slots: always in range
  const char *ps = pc ? space(root, half(pc, CHUNK_SPACE)) : nullptr;
  copy_text(v->PHYSDBS, sizeof v->PHYSDBS, ps ? ps + SPACE_NAME : nullptr, 18);
  copy_text(v->MSGPATH, sizeof v->MSGPATH, pointer(root, ROOT_MSGPATH), sizeof v->MSGPATH - 1);
  copy_text(v->CONSOLE, sizeof v->CONSOLE, pointer(root, ROOT_CONSOLE), sizeof v->CONSOLE - 1);
  v->PHYSFILE = word(root, ROOT_PHYSFILE) * 4;
  const char *logs = pointer(pointer(root, ROOT_LOGS), 12);
  v->LOGSIZE = logs ? word(logs, 20) * 4 : 0;
  v->DEADLOCK_TIMEOUT = word(root, ROOT_DEADLOCK);
  v->LOCKS = word(root, ROOT_LOCKS);
  v->BUFFERS = word(root, ROOT_BUFFERS);
  v->LRU_MAX_DIRTY = word(root, ROOT_LRU_MAX);
  v->LRU_MIN_DIRTY = word(root, ROOT_LRU_MIN);
  v->SPINCNT = word(root, ROOT_SPINCNT);
  v->RESIDENT = (half(root, ROOT_RESIDENT) & 2) ? 1 : 0;
  v->PHYSBUFF = half(root, ROOT_PHYSBUFF) * 4;
  v->LOGBUFF = half(root, ROOT_LOGBUFF) * 4;
  v->LOGSMAX = half(root, ROOT_LOGSMAX);
  v->CLEANERS = half(root, ROOT_CLEANERS);
  v->LRUS = half(root, ROOT_LRUS) / 2;
}
