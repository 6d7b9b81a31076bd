// mtdumpopts: the dump settings of the assertion reports: options, dump limit and directory.
//
// State: the process-wide settings, under their own lock.
#pragma once

#include <stdint.h>

#include <string>

// Dump settings: options (0x1 shared-memory dump, 0x2 gcore, 0x4 core, 0x20 hang), the dump
// limit and the dump directory (up to 87 characters); setting them loads "sym.out".
void mt_set_dump_options(uint32_t options, int limit, const char *directory);
// Options 0, limit 1, directory "/tmp", symbols from "pl_sym.out".
void mt_set_dump_defaults(void);
uint32_t mt_dump_options(void);
int mt_dump_limit(void);
const char *mt_dump_directory(void);

// The three settings read at once (for a report).
void mt_dump_settings(uint32_t *options, int *limit, std::string *directory);
// Replaces the options and returns the ones before (a locked report runs with its own).
uint32_t mt_dump_swap_options(uint32_t options);
