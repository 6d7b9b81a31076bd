// kbxhost: what the host's command files share: loading keelbox.dll, binding an export by its
// decorated name, and reading result records by byte offset as the administration program
// does. No state.
#pragma once

#include <windows.h>

#include <stddef.h>
#include <stdint.h>

typedef void (*kbxhost_delete_fn)(void *);

// keelbox.dll, loaded by name; null after a line on standard error.
HMODULE kbxhost_load_library();

// The export `name` (decorated) of the library; null after a line on standard error.
FARPROC kbxhost_bind(HMODULE lib, const char *name);

// The little-endian word and the text at byte `at` of a result block.
int32_t kbxhost_word(const void *block, size_t at);
const char *kbxhost_text(const void *block, size_t at);
