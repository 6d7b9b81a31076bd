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

// The name of a status code as the library's header gives it (KBX_OK, KBX_OFFLINE, ...), or
// "KBX_?" for a code it does not name.
const char *kbxhost_status_name(int status);

// Notes an export's result and hands it back: any result but 0 makes the host end with exit
// status 3 (the call failed), unless a worse status is already due.
int kbxhost_check(int result);
// 3 when a noted call failed, else 0.
int kbxhost_calls_status(void);
