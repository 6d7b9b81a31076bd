// nt_tape: a minimal tape and archive-file interface. A device name beginning with
// "\\.\TAPE" opens the tape drive (id 100); any other name is a plain file opened with stdio
// (its descriptor number is the id).
//
// State: process-wide, without a lock (one tape or archive file per process at a time):
// the stdio stream and its id, the drive handle of id 100 (a second drive id 200 that
// nothing opens), and the open drive's parameters.
#pragma once

#include <windows.h>

// Class of a Win32 tape error: 1 write-protected, -1 fatal, 0 other.
int nt_tape_status(DWORD win32_error);

// Opens the device or file: 100 for a tape drive, the stdio id for a file ("rb" for mode 'r'
// or 0, else "wb"), -1 on failure (a tape failure prints the system message).
int nt_tape_open(int ignored, const char *device, int block_kb, int mode);
// Closes id 100 / 200 (rewinding the drive) or the stdio id: 0, else -1.
int nt_tape_close(int ignored, int id);
// Reads or writes count bytes: the bytes moved, or -1 (a short file transfer closes the
// stream; a tape failure prints the system message and closes the drive).
int nt_tape_read(int id, void *buffer, int count);
int nt_tape_write(int id, const void *buffer, int count);
