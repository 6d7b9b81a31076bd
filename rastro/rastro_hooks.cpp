// rastro_hooks: rastro's own versions of two library hooks. The pool code linked into rastro
// contains trace points; here the trace-record writer gives no record and interning gives
// nothing, so rastro never writes into the server's trace ring. Being program objects, these
// take the place of the library's versions at link time. (The protocol-trace set-up is never
// installed in rastro, so it writes no debug file either.) No state.
#include <stdint.h>

#include "servermem/rsf.h"

extern "C" rsf_rec *rsf_trace_record(const char *, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                     uint32_t, uint32_t, uint32_t) {
  return nullptr;
}

extern "C" const char *rsf_intern(const char *) { return nullptr; }
