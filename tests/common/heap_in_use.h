// heap_in_use: what the tests that look for leaks measure, the bytes in use in the C
// runtime's heap of the test process. No state.
#pragma once

#include <malloc.h>
#include <stddef.h>

// Bytes in use in the C runtime's heap (a walk over its entries).
inline size_t heap_in_use() {
  _HEAPINFO info;
  info._pentry = nullptr;
  size_t used = 0;
  while (_heapwalk(&info) == _HEAPOK)
    if (info._useflag == _USEDENTRY) used += info._size;
  return used;
}
