// aioops: the operations that this library does not implement (the optical-disk family):
// each returns -1 without doing anything, and the I/O VP reports that as the failure.
#pragma once

#include <stdint.h>

int op_create_unsupported(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t);
int op_open_unsupported(intptr_t);
int op_close_unsupported(void);
int op_read_unsupported(intptr_t, intptr_t);
int op_write_unsupported(intptr_t, intptr_t);
int op_info_unsupported(intptr_t, intptr_t);
int op_state_unsupported(intptr_t, intptr_t);
