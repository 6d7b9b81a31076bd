// cfg_internal: what the modules of the configuration file share and nothing else needs: the
// parameter table, the one output routine of a pass, and the print mode's server values.
#pragma once

#include <stddef.h>
#include <stdio.h>

#include <string>

#include "servermem/cfg.h"

// How a parameter's value is stored and written.
enum cfg_kind {
  CFG_K_TEXT,         // first word, cut to the field
  CFG_K_LONG,         // i32, signed conversion, written "%-15ld"
  CFG_K_INT,          // i32, signed conversion, written "%-15d"
  CFG_K_HEX,          // u32, unsigned conversion, written "0x%-15lx"
  CFG_K_SIGNED_HEX,   // i32, signed conversion, written as hex
  CFG_K_EMPTY_NEG,    // int written with an empty value while it holds -1
  CFG_K_BYTE,         // i8, written as an int
  CFG_K_I16,          // i16, written as a long
  CFG_K_NETTYPE,
  CFG_K_ALIASES,
  CFG_K_STAGEBLOB,
  CFG_K_DATASKIP,
  CFG_K_EVALTHREADS,
  CFG_K_LANGMAP
};

struct cfg_param_desc {
  const char *name;
  int kind;
  size_t offset;  // of the field in cfg_params
  size_t size;    // of the field
};

// The CFG_PARAM_COUNT parameters in table order (index = mask bit).
const cfg_param_desc *cfg_param_table(void);

// fprintf for everything a pass writes; a write to an update's temporary file that fails
// (or is made to fail by the test seam) marks the update failed. Null stream: nothing.
int cfg_printf(FILE *f, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Overlays `values` with the running server's values of the parameters that print mode takes
// from the server's root; leaves it unchanged when there is no root.
void cfg_server_values(cfg_params *values);

// CORVALISDIR from the process environment, or the installation default "/usr/corvalis".
std::string cfg_install_dir();

// Prints message `number` and a newline on standard error: the catalogue's text when its
// printf conversions are exactly `conversions` (msg_format_matches), else `builtin`.
void cfg_message(int number, const char *conversions, const char *builtin, ...);

// ---- Sharing the files between processes (cfg_file.cpp) ----

// 1 while this process holds the rewrite lock exclusively.
int cfg_lock_exclusive_held(void);
// Opens `path` for reading in binary mode, letting another process replace it meanwhile; a
// file that shows a sharing, access or not-found error for a moment (being replaced) is tried
// again for up to 2 s. Null on failure.
FILE *cfg_open_input(const char *path);
// Moves `temp` over `path`, trying again for up to 2 s while the target is held open. 1 or 0.
int cfg_replace_retry(const char *temp, const char *path);
// Deletes the files of the temporary-file pattern ("zr", three letters, five digits) in the
// folder `etc` that no process holds open. Call only under the exclusive rewrite lock.
void cfg_sweep_temps(const std::string &etc);
