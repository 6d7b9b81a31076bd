// aio_api: the file and stream calls of the I/O runtime. Of them only the fopen-mode parser
// runs without a started runtime (the platform layer's tagged streams use it).
#pragma once

// Open flags of the platform layer's open for an fopen-style mode text (exact match):
// "r" 0, "w" 0x301, "a" 0x109, "r+" 0x102, "w+" 0x302, "a+" 0x10A, and the same with 'b'
// ("rb", "wb+", ...) plus 0x8000. Any other text, and NULL, gives 0.
int aio_open_flags(const char *mode);
