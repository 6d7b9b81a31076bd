// mtsymbols: the symbol table the stack dumps name routines from.
//
// State: the process-wide table, under its own lock.
#pragma once

#include <stdint.h>

// Loads the symbol table from %CORVALISDIR%/etc/<name>: a first line " %d %d" (count, text
// size), then exactly count lines " 0x%lx %s" in rising address order whose names fit the
// text size. 0, or -1 after logging message 1575, 35536, 35537, 35538, 35539 or 35540 (the
// table is then empty).
int mt_symbols_load(const char *name);
// The loaded symbols: their count, and the name of the symbol at or below `address`
// (NULL when none).
int mt_symbol_count(void);
const char *mt_symbol_name(uintptr_t address);
