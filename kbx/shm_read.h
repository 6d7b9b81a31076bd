// shm_read: bounded reads of the server's memory. The server's tables hold pointers and
// indexes that the server may change or that may be damaged; a reader follows one only after
// checking with shm_range_attached (servermem/shm_attach) that what it points at lies inside
// a segment that this thread has attached, so a bad pointer ends a walk with a status instead
// of a fault. Owns no state.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The pointer stored at byte `offset` of `record` (read once, as one word: the server may be
// changing it) when what it points at is readable for `len` bytes, else null.
void *kbx_shm_pointer(const void *record, uint32_t offset, size_t len);

// Copies a text field of `room` bytes that is ended by a blank or NUL (or fills the room)
// into out (out_size bytes, cut to fit, always terminated). Returns the copied length.
size_t kbx_copy_blank_ended(char *out, size_t out_size, const char *field, size_t room);
