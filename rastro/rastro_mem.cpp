// rastro_mem: the memory ranges rastro may read through pointers found in the server's
// memory (the attached live segments, or the segments rebuilt from a dump). Nothing read from
// there is trusted: a pointer is followed only after it was found inside one range.
// State: the process-wide range list (one thread).
#include <string.h>

#include "rastro/rastro.h"

namespace {
enum { MAX_RANGES = 512 };
struct range {
  uint32_t start, end;  // [start, end)
};
range g_ranges[MAX_RANGES];
int g_count = 0;

const range *find(uint32_t address) {
  for (int i = 0; i < g_count; ++i)
    if (address >= g_ranges[i].start && address < g_ranges[i].end) return &g_ranges[i];
  return nullptr;
}
}  // namespace

void rastro_mem_clear(void) { g_count = 0; }

void rastro_mem_add(uint32_t address, uint32_t size) {
  if (size == 0 || g_count == MAX_RANGES) return;
  uint64_t end = static_cast<uint64_t>(address) + size;
  if (end > 0xFFFFFFFFull) end = 0xFFFFFFFFull;
  g_ranges[g_count++] = {address, static_cast<uint32_t>(end)};
}

int rastro_mem_ok(uint32_t address, uint32_t length) {
  const range *r = find(address);
  if (!r) return 0;
  return static_cast<uint64_t>(address) + length <= r->end;
}

int rastro_mem_text(uint32_t address, char *out, uint32_t size) {
  out[0] = '\0';
  const range *r = find(address);
  if (!r || size == 0) return 0;
  const char *p = reinterpret_cast<const char *>(static_cast<uintptr_t>(address));
  uint32_t room = r->end - address;
  uint32_t n = 0;
  while (n + 1 < size && n < room && p[n]) {
    out[n] = p[n];
    ++n;
  }
  out[n] = '\0';
  return 1;
}
