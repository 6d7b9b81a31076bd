// os_open_mode: the open flags of the platform layer's open for an fopen-style mode text. The
// platform layer's tagged streams and the I/O runtime's stream calls read the one table.
#pragma once

// Open flags for an fopen-style mode text (exact match): "r" 0, "w" 0x301, "a" 0x109,
// "r+" 0x102, "w+" 0x302, "a+" 0x10A, and the same with 'b' ("rb", "wb+", ...) plus 0x8000.
// Any other text, and NULL, gives 0.
int aio_open_flags(const char *mode);
