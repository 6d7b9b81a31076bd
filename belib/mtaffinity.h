// mtaffinity: binding the runtime's virtual processors to processors. The processor range
// is checked against the processors present and kept process-wide; re-applying it is the
// work of each virtual processor, so without a started runtime (always so here) it binds
// nothing.
//
// State: the process-wide range (first processor, count), written by mt_set_affinity.
#pragma once

// Checks that processors first .. first + count - 1 exist, keeps the range and sets runtime
// option 0x10. 0; -1 after logging message 16557 (the range does not fit the processors
// present) or 16508 (the processor count cannot be read), with nothing changed.
int mt_set_affinity(int first, int count);

// The kept range (count 0 before any mt_set_affinity).
void mt_affinity_range(int *first, int *count);

// Re-applies the affinity on the calling virtual processor (none here: nothing happens).
void mt_affinity_apply(void);
// Applies it here and tells every other virtual processor to do the same (command 3).
void mt_affinity_all(void);
