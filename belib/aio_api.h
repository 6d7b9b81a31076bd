// aio_api: the file and stream calls of the I/O runtime. Of them only the fopen-mode parser
// runs without a started runtime; its table lives in the platform layer (oslib/os_open_mode.h),
// which the platform layer's tagged streams read as well.
#pragma once

// Open flags for an fopen-style mode text; see oslib/os_open_mode.h.
int aio_open_flags(const char *mode);
