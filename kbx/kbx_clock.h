// kbx_clock: the sleeps of the management library's waits (request-slot polls, mode polls,
// the pauses after a state change and around a service start).
//
// Owns: one process-wide divisor, 1 in the delivered library. Only test programs that link
// the object model statically change it (kbx_set_wait_divisor is not exported from
// keelbox.dll), so the administration program always waits the full times.
#pragma once

// Sleeps `ms` milliseconds divided by the wait divisor (at least 1 ms when ms is not 0).
void kbx_sleep_ms(unsigned ms);

// Test seam: every later kbx_sleep_ms waits ms / divisor. A divisor below 1 counts as 1.
void kbx_set_wait_divisor(int divisor);
// Test seam: the milliseconds asked of kbx_sleep_ms so far in this process (before the
// divisor), so a test can tell how long a call would have waited in the library.
unsigned long kbx_asked_sleep_ms(void);
// Test seam: the milliseconds this process has spent asleep in kbx_sleep_ms so far, measured.
double kbx_slept_ms(void);
