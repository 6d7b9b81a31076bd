// What the communication and channel tests need of their host: process environment values,
// and a locale host that is ready with one byte per character.
#pragma once

#include <ctype.h>
#include <stdlib.h>

#include <string>

#include "oslib/nls_host.h"

// Sets name to value in the process environment (null: empty, which removes it).
inline void set_env(const char *name, const char *value) {
  std::string s = std::string(name) + "=" + (value ? value : "");
  _putenv(s.c_str());
}

inline int test_host_ready(void) { return NLS_HOST_READY; }
inline int test_host_one_byte(const unsigned char *, int) { return 1; }
inline int test_host_keep_case(char *, int) { return 0; }
inline int test_host_ascii_case(char *text, int upper) {
  for (char *p = text; *p; ++p) *p = upper ? (char)toupper((unsigned char)*p) : (char)tolower((unsigned char)*p);
  return 0;
}

// Installs a ready single-byte locale host whose case shift is `shift` (by default none).
inline void install_single_byte_host(int (*shift)(char *, int) = test_host_keep_case) {
  NlsHostHooks h = {};
  h.state = test_host_ready;
  h.char_length = test_host_one_byte;
  h.shift_case = shift;
  nls_host_install(&h);
}
