// os_stubs: Unix calls that have no work to do on Windows, and the empty routines the runtime
// stores as placeholders. No state except the seeding flag of nt_drand.
#pragma once

// 0: files keep their owner on this platform.
int nt_chown(const char *path, int uid, int gid);
// 0: no child has ended (nothing is ever reaped here), so a collecting loop ends at once.
int nt_waitpid(int pid, int *status, int options);
// 1: there are no System V IPC identifiers to remove.
int nt_remove_ipc_id(int id, ...);
// Profiling is not available: does nothing.
void nt_profil(void *buffer, int size, int offset, int scale);
// rand() x rand() x 1/32767^2, in [0, 1); the generator is seeded with the time on first use.
double nt_drand(void);
// Prints " rsqerr() called\n" on standard output; 1.
int rsqerr(void);
// 1: a Unix call that succeeds without work.
int nt_stub_one(void);
// 0.
int os_zero_stub(void);
// Empty routines: the VP start-up stores os_noop_routine as a thread's routine;
// os_noop_hook runs after a notification with command 1.
void os_noop_routine(void);
void os_noop_hook(void);
