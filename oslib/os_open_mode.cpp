// os_open_mode: the fopen-mode table (see os_open_mode.h).
#include "oslib/os_open_mode.h"

#include <string.h>

namespace {

struct ModeRow {
  const char *mode;
  int flags;
};

// Bits of the platform layer's open: 0x1 write-only, 0x2 read-write, 0x8 append, 0x100 create,
// 0x200 truncate, 0x8000 binary. "r+" carries create.
const ModeRow kModes[] = {
    {"r", 0},        {"rb", 0x8000},    {"w", 0x301},    {"wb", 0x8301},
    {"a", 0x109},    {"ab", 0x8109},    {"r+", 0x102},   {"rb+", 0x8102},
    {"w+", 0x302},   {"wb+", 0x8302},   {"a+", 0x10A},   {"ab+", 0x810A},
};

}  // namespace

int aio_open_flags(const char *mode) {
  if (!mode) return 0;
  for (const ModeRow &row : kModes)
    if (strcmp(row.mode, mode) == 0) return row.flags;
  return 0;
}
