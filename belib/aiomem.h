// aiomem: the memory of the AIO layer: the server-memory pool "aio" (class virtual), made on
// first use; every AIO allocation is zero-filled with memory id 27.
//
// State: the pool pointer of the process (found again by name in the server memory).
#pragma once

#include <stddef.h>

enum { AIO_MEM_ID = 27, AIO_MEM_OPT_RESULT = 43 };

// Zero-filled bytes from the "aio" pool, or null.
void *aio_alloc(size_t size);
void aio_free(void *p);
// A copy of `text` in the "aio" pool, or null.
char *aio_strdup(const char *text);
// Forgets the pool (the runtime is gone with its server memory).
void aio_mem_reset(void);
