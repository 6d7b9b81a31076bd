// nt_private: files that only their owner may open. Memory dumps and assertion reports hold
// whatever the server keeps in memory, so they are created with an access list that admits
// the process user alone.
//
// State: none.
#pragma once

#include <windows.h>
#include <stdio.h>

// Opens `path` with the given access and creation disposition (CreateFile's); a file that
// this call creates admits only the process user. INVALID_HANDLE_VALUE with the Win32 error
// in GetLastError on failure.
HANDLE nt_create_private_file(const char *path, DWORD access, DWORD disposition);

// A stdio stream over such a file: mode "a" appends (creating the file), "w"/"wb" truncates
// or creates. NULL on failure.
FILE *nt_fopen_private(const char *path, const char *mode);
