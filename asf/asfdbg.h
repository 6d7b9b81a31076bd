// asfdbg: the optional debug dump of the association services, switched on by the
// environment variable CORVALISASFDBG.
//
// The value is a run of letters, optionally followed by ':' and a file: categories 'A' (all
// of C, E, O and S), 'C' 0x02, 'E' 0x01, 'O' 0x04, 'S' 0x10, and options 'l' (source
// position) and 't' (time). Without a file the dump goes to standard output. The state is one
// record per process, kept in asf_global by the library start-up; writing needs no lock
// beyond the stream's own, so records of several threads may interleave.
//
// Message buffers are dumped byte by byte, except the password of a connection request or
// reply found in them, whose bytes are written as "**".
#pragma once

#include <stdio.h>

enum {
  ASF_DBG_E = 0x01,
  ASF_DBG_C = 0x02,
  ASF_DBG_O = 0x04,
  ASF_DBG_S = 0x10,
  ASF_DBG_ALL = 0x17,
  ASF_DBG_LINE = 0x02,  // option l
  ASF_DBG_TIME = 0x04,  // option t
};

// Kinds of record body.
enum {
  ASF_DBG_COMMENT = 0,  // a text
  ASF_DBG_BUFFER = 1,   // a rscbufctl
  ASF_DBG_SVCEXEC = 2,  // an asf_cb
  ASF_DBG_ERROR = 3,    // a status pair
};

struct asf_dbgstate {
  int categories;
  int options;
  FILE *stream;
  int own_stream;  // 1 when stream is a file opened here
};

// Reads CORVALISASFDBG into a new state (*state, NULL only when memory runs out: -406).
// 0; or -1 for a bad letter or a file that cannot be opened, after the error line on standard
// output, with categories and options 0. A file opened gets the dump header.
int asf_dbg_setup(asf_dbgstate **state);
// Closes a file opened by the set-up and frees the state.
void asf_dbg_free(asf_dbgstate *state);

// Writes one record when the state has the category on (see the module comment): nothing
// otherwise. direction 0 in, 1 out, 2 not applicable.
void asf_dbg_write(const asf_dbgstate *state, int category, const void *assoc, int direction,
                   int kind, const void *body, const char *file, int line);
// 1 when the process-wide state exists and has the category on, else 0.
int asf_dbg_enabled(int category);
// asf_dbg_write with the process-wide state (nothing without one).
void asf_dbg_record(int category, const void *assoc, int direction, int kind, const void *body,
                    const char *file, int line);
