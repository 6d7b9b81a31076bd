// A locale state that reads as started, for the tests of catalogue texts that load no locale
// files: host hooks whose state is ready (and, when given, whose messages folder of a locale
// comes from `messages_dir`) installed for the life of the object.
#pragma once

#include <stddef.h>

#include "oslib/nls_host.h"

namespace nlstest {

inline int ready_state() { return NLS_HOST_READY; }

struct LocaleReady {
  explicit LocaleReady(int (*messages_dir)(const char *locale, char *out, size_t size) = nullptr) {
    NlsHostHooks h = {};
    h.state = ready_state;
    h.messages_dir = messages_dir;
    nls_host_install(&h);
  }
  ~LocaleReady() { nls_host_install(nullptr); }
};

}  // namespace nlstest
