// os_stream: one 32-bit stream value for both the standard library's standard streams and the
// platform layer's file descriptors (Win32 handles), so that callers can print to either.
//
// A TaggedStream is the address of stdin, stdout or stderr, or a descriptor with
// OS_STREAM_HANDLE_BIT set. The value belongs to its caller; no state is kept here.
#pragma once

#include <stdint.h>

typedef uint32_t TaggedStream;

enum { OS_STREAM_HANDLE_BIT = 0x1000000 };

// The tagged form of a standard stream (stdin, stdout or stderr).
#define OS_STREAM_STD(file) ((TaggedStream)(uintptr_t)(file))

// Opens path with an fopen-style mode (the runtime's mode table): the tagged descriptor, or 0
// with errno set.
TaggedStream stream_open(const char *path, const char *mode);
// Formats into 512 bytes (longer output is cut at 511 characters) and writes it: the bytes
// written, or -1.
int stream_printf(TaggedStream stream, const char *format, ...);
// Reads one line byte by byte, up to its newline or size - 1 bytes, and stores a newline after
// the text, also when the line had none (it was cut, or it is the last line of the file). A NUL
// follows when there is room for it, so the buffer never takes more than size bytes. Returns
// the text length + 1 (the newline counted), or 0 at the end of the stream (and for a size
// below 2, when nothing is read).
int stream_gets(char *buffer, int size, TaggedStream stream);
// 0 / -1.
int stream_seek(TaggedStream stream, long offset, int whence);
// Whole items read; 0 when size x count is 0.
int stream_read(void *buffer, int size, int count, TaggedStream stream);
// Closes the descriptor or the standard stream: 0 / -1.
int stream_close(TaggedStream stream);
