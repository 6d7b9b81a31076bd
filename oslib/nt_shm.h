// nt_shm: Unix shared-memory calls (shmget, shmat, shmdt, shmctl remove) over Win32 named
// file mappings backed by the paging file. A segment of key k is the mapping "T" followed by
// k in decimal (a negative key keeps its minus sign).
//
// State: the process-wide table SMList (4,000 entries) of the mappings this process opened
// and where they are mapped, and the private-key counter. Neither is locked: callers
// serialise attach and detach themselves (the library's process lock; rastro has one thread).
//
// Access mode: a process whose user belongs to the DBSA group opens mappings for writing and
// maps views with all access; any other process gets read-only mappings and views. Code that
// writes into a view checks `nt_shm_view_writable` first and refuses cleanly instead of
// faulting.
#pragma once

#include <windows.h>

enum { NT_SMLIST_SIZE = 4000 };

// The first private key handed out by nt_shmget(0, ...); later ones count up by one.
enum { NT_SHM_FIRST_PRIVATE_KEY = -4096 };

// One SMList entry. key -1 = free.
struct SmListEntry {
  int key;
  HANDLE mapping;
  void *base;          // the view last mapped for this key, or null
  unsigned attaches;   // views attached through this entry
  unsigned size;       // size given when the segment was created here, 0 when opened
  int writable;        // 1 when the mapping was opened for writing
};

// Segment for `key`: size non-zero creates it (an existing mapping of that name is opened
// when it holds at least size bytes, else errno 17), size 0 opens an existing one. Key 0 gives a fresh private key
// whose mapping has no name, so no other process can reach it. Flags are ignored.
// Returns the key, or -1 with errno 2 (no such segment, silent), 12 (no memory), 17, or
// 28 (table full, after the "SMList[] is full" and "SMList TABLE Out OF SPace" lines).
int nt_shmget(int key, unsigned size, int flags);

// Maps a view of segment `key` at `address` (anywhere when null) in the access mode and
// returns its base, or (void *)-1 with errno set. A second attach at the base already
// recorded for the key maps nothing new and returns that base. Flags are ignored.
void *nt_shmat(int key, void *address, int flags);

// Unmaps the view at `base`, closes its mapping and frees its entry (whatever its attach
// count). 0, or -1 with errno 22 after a failure line.
int nt_shmdt(void *base);

// Command 0 removes this process's hold on segment `key` (unmapping its recorded view,
// closing the mapping, freeing the entry); 0 when the key is not in the table. Any other
// command returns -1 with errno unchanged. The buffer is ignored. The segment itself lives on
// while another process holds it.
int nt_shmctl(int key, int command, void *buffer);

// 1 when the process maps views writable (its user is a DBSA member), else 0.
int nt_shm_access_writable(void);

// 1 when `address` lies in committed memory that may be written (a writable view), 0 when it
// is read-only, -1 when nothing is committed there. Writers into server memory check this.
int nt_shm_view_writable(const void *address);

// Sleeps seconds x 1,000 ms.
void nt_sleep(unsigned seconds);

// VirtualLock / VirtualUnlock: 1, or 0 after a failure line with errno from the map.
int NT_VirtualLock(void *address, SIZE_T size);
int NT_VirtualUnlock(void *address, SIZE_T size);

// Add / subtract one on the attach count of every entry in use.
void nt_shm_addref_all(void);
void nt_shm_release_all(void);

// SMList operations (process-wide; used inside this module and by tests).
HANDLE nt_smlist_add(int key, HANDLE mapping, unsigned size);  // null when full (after a line)
void nt_smlist_remove_key(int key);
void nt_smlist_remove_handle(HANDLE mapping);
HANDLE nt_smlist_handle(int key);
HANDLE nt_smlist_handle_of_base(const void *base);
void *nt_smlist_base(int key);
void *nt_smlist_set_base(int key, void *base);
void nt_smlist_clear_base(const void *base);
unsigned nt_smlist_size(int key);
int nt_smlist_has_base(const void *address);
int nt_smlist_attach(int key);
int nt_smlist_detach(const void *base);
void nt_smlist_drop_unmapped(void);

// Test seam: -1 (the default) follows DBSA membership; 0 forces read-only, 1 writable.
// The library's own callers never set it.
void nt_shm_set_access_override(int mode);
