// aioops: placeholders of the unimplemented operations (see aioops.h).
#include "belib/aioops.h"

// The parameters are unnamed because they are ignored. None of these functions sets errno, so the
// -1 is all that a caller learns.
int op_create_unsupported(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) { return -1; }
int op_open_unsupported(intptr_t) { return -1; }
int op_close_unsupported(void) { return -1; }
int op_read_unsupported(intptr_t, intptr_t) { return -1; }
int op_write_unsupported(intptr_t, intptr_t) { return -1; }
int op_info_unsupported(intptr_t, intptr_t) { return -1; }
int op_state_unsupported(intptr_t, intptr_t) { return -1; }
