// os_copy: bounded text copy (see os_copy.h).
#include "oslib/os_copy.h"

#include <string.h>

size_t os_copy_cut(const char *text, char *out, size_t size) {
  if (size == 0) return 0;
  size_t n = text ? strnlen(text, size - 1) : 0;
  if (n) memcpy(out, text, n);
  out[n] = '\0';
  return n;
}
