// mtdumpopts: the dump settings of the assertion reports (see mtdumpopts.h).
#include "belib/mtdumpopts.h"

#include <stdio.h>
#include <string.h>

#include <mutex>

#include "belib/mtsymbols.h"

namespace {

// One process-wide record of dump settings sits behind a mutex. The setters replace all three
// fields in a single hold of the lock and load a symbol file after releasing it. Readers copy
// values out under the same lock; two separate getter calls can straddle a change, whereas
// mt_dump_settings returns a matching set.
struct DumpSettings {
  char directory[88] = "";
  uint32_t options = 0;
  int limit = 0;
};
std::mutex g_dump_lock;
DumpSettings g_dump;

}  // namespace

void mt_set_dump_options(uint32_t options, int limit, const char *directory) {
  {
    std::lock_guard<std::mutex> hold(g_dump_lock);
    g_dump.options = options;
    g_dump.limit = limit;
    // A path of 100 characters is cut to its first 87 plus the terminator; null is stored as an
    // empty string.
    snprintf(g_dump.directory, sizeof g_dump.directory, "%s", directory ? directory : "");
  }
  mt_symbols_load("sym.out");
}

void mt_set_dump_defaults(void) {
  {
    std::lock_guard<std::mutex> hold(g_dump_lock);
    g_dump.options = 0;
    g_dump.limit = 1;
    snprintf(g_dump.directory, sizeof g_dump.directory, "%s", "/tmp");
  }
  mt_symbols_load("pl_sym.out");
}

uint32_t mt_dump_options(void) {
  std::lock_guard<std::mutex> hold(g_dump_lock);
  return g_dump.options;
}

int mt_dump_limit(void) {
  std::lock_guard<std::mutex> hold(g_dump_lock);
  return g_dump.limit;
}

const char *mt_dump_directory(void) {
  // The per-thread copy keeps the returned pointer usable after the unlock, until the same thread
  // calls again.
  static thread_local char copy[88];
  std::lock_guard<std::mutex> hold(g_dump_lock);
  memcpy(copy, g_dump.directory, sizeof copy);
  return copy;
}

void mt_dump_settings(uint32_t *options, int *limit, std::string *directory) {
  std::lock_guard<std::mutex> hold(g_dump_lock);
  *options = g_dump.options;
  *limit = g_dump.limit;
  *directory = g_dump.directory;
}

uint32_t mt_dump_swap_options(uint32_t options) {
  std::lock_guard<std::mutex> hold(g_dump_lock);
  uint32_t previous = g_dump.options;
  g_dump.options = options;
  return previous;
}
