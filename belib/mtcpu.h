// mtcpu: CPU-time marks of the runtime's virtual processors. The control block keeps the
// user and system CPU time of all VPs (1/60 s) and the totals at the last mark; each VP keeps
// its own figures since its last accounting.
//
// State: the control block's totals and marks and the VP records' figures (none without a
// started runtime: then there is nothing to mark and every difference is 0).
#pragma once

// Copies the VPs' user and system totals into the marks and clears every VP's figures.
void mt_cpu_mark(void);

// The user and system CPU time of all VPs since the last mark (1/60 s) into out[0], out[1].
void mt_cpu_since_mark(long out[2]);

// The ready count of VP class cls (0..13), the word at 40 of its class record; -1 without a
// runtime or for another class.
int mt_class_word(int cls);
