// os_copy: the bounded text copy of the look-up and code-set modules.
#pragma once

#include <stddef.h>

// Copies text into out (size bytes), cut to size - 1 characters and NUL-ended; a NULL text
// gives an empty one. Nothing is written when size is 0. Returns the characters kept.
size_t os_copy_cut(const char *text, char *out, size_t size);
