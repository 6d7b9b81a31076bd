// mtsymbols: the symbol table of the stack dumps (see mtsymbols.h).
#include "belib/mtsymbols.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>
#include <vector>

#include "belib/mtmsglog.h"

namespace {

// Loads a sorted table of addresses and names from a text file and finds the symbol that covers an
// address. mt_symbols_load parses into a local table and publishes it only once the whole file has
// passed its checks. Loads and lookups take the same lock.
struct Symbols {
  std::vector<uintptr_t> addresses;
  std::vector<std::string> names;
};
std::mutex g_sym_lock;
Symbols g_symbols;

}  // namespace

int mt_symbols_load(const char *name) {
  std::lock_guard<std::mutex> hold(g_sym_lock);
  // The old table is dropped first, so every failing return leaves an empty one.
  g_symbols = Symbols();
  const char *dir = getenv("CORVALISDIR");
  if (!dir) {
    mt_msglog_numbered(1575, "");
    return -1;
  }
  std::string path = std::string(dir) + "/etc/" + (name ? name : "");
  FILE *f = fopen(path.c_str(), "r");
  if (!f) {
    mt_msglog_numbered(35536, "sd", path.c_str(), errno);
    return -1;
  }
  Symbols table;
  int failure = 0;
  char line[1024];
  long count = -1, text_size = -1;
  if (!fgets(line, sizeof line, f) || sscanf(line, " %ld %ld", &count, &text_size) != 2 ||
      count < 0 || text_size < 0 || count > 10000000 || text_size > 100000000) {
    failure = 35537;
  }
  long used = 0;
  while (!failure && fgets(line, sizeof line, f)) {
    unsigned long address;
    char sym[512];
    if (sscanf(line, " 0x%lx %511s", &address, sym) != 2) {
      failure = 35537;
      break;
    }
    if ((long)table.names.size() >= count) {
      failure = 35538;
      break;
    }
    // Names are counted with their terminating zero: "main" and "mt_fork" use 5 + 8 = 13.
    used += (long)strlen(sym) + 1;
    if (used > text_size) {
      failure = 35538;
      break;
    }
    // Equal addresses pass. mt_symbol_name relies on the order to end its scan early.
    if (!table.addresses.empty() && address < table.addresses.back()) {
      failure = 35539;
      break;
    }
    table.addresses.push_back(address);
    table.names.push_back(sym);
  }
  // The loop catches surplus lines; this catches a file that ends early.
  if (!failure && (long)table.names.size() != count) failure = 35538;
  fclose(f);
  if (failure) {
    mt_msglog_numbered(failure, "s", path.c_str());
    return -1;
  }
  g_symbols = std::move(table);
  return 0;
}

int mt_symbol_count(void) {
  std::lock_guard<std::mutex> hold(g_sym_lock);
  return (int)g_symbols.names.size();
}

const char *mt_symbol_name(uintptr_t address) {
  std::lock_guard<std::mutex> hold(g_sym_lock);
  const char *found = nullptr;
  // With symbols at 0x1000 and 0x2000, 0x1FFF gives the first, 0x0FFF gives null and 0x2000 or
  // above gives the second. The result points into the table, so it lasts only until the next
  // load.
  for (size_t i = 0; i < g_symbols.addresses.size() && g_symbols.addresses[i] <= address; ++i)
    found = g_symbols.names[i].c_str();
  return found;
}
