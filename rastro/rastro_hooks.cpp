// rastro_hooks: rastro's own versions of three library hooks. The pool and communication code
// linked into rastro contains trace points and a protocol-trace set-up; here the trace-record
// writer gives no record, interning gives nothing and the set-up does nothing, so rastro never
// writes into the server's trace ring or a debug file. Being program objects, these take the
// place of the library's versions at link time. No state.
#include <stdint.h>

#include "servermem/rsf.h"

extern "C" rsf_rec *rsf_trace_record(const char *, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                     uint32_t, uint32_t, uint32_t) {
  return nullptr;
}

extern "C" const char *rsf_intern(const char *) { return nullptr; }

void sqli_debug_init(void) {}
