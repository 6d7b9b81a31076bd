// The fopen-mode table of the platform layer's open, which the tagged streams and the I/O
// runtime's stream calls share.
#include <gtest/gtest.h>

#include "oslib/os_open_mode.h"

namespace {

TEST(AioOpenFlags, ModeTable) {
  struct Row { const char *mode; int flags; } rows[] = {
      {"r", 0},        {"rb", 0x8000},   {"w", 769},      {"wb", 33537},   {"a", 265},
      {"ab", 33033},   {"r+", 258},      {"rb+", 33026},  {"w+", 770},     {"wb+", 33538},
      {"a+", 266},     {"ab+", 33034},   {"rw", 0},       {"r+b", 0},      {"", 0},
      {"W", 0},        {"wbx", 0},       {nullptr, 0},
  };
  for (const Row &r : rows)
    EXPECT_EQ(r.flags, aio_open_flags(r.mode)) << (r.mode ? r.mode : "(null)");
}

}  // namespace
