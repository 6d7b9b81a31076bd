// nt_shm: shared-memory segments over named file mappings (see nt_shm.h).
#include "oslib/nt_shm.h"

#include <errno.h>
#include <stdio.h>

#include "oslib/nt_api.h"
#include "oslib/nt_ident.h"

namespace {

// Tracks which segment keys this process holds as file mappings and where each was last mapped,
// and builds the Unix-style calls on that table. nt_shmget creates or opens a mapping and enters
// it; nt_shmat finds the entry, or opens the key by name, and records the view; nt_shmdt and
// nt_shmctl give back view, handle and entry. Attach counts are kept for callers and decide
// nothing in these calls.
SmListEntry g_smlist[NT_SMLIST_SIZE];
bool g_smlist_ready = false;
int g_next_private_key = NT_SHM_FIRST_PRIVATE_KEY;
int g_access_override = -1;

// Static storage starts as zeros, and key 0 would read as a taken slot, so each slot gets key -1
// before the first add. Until then the lookups answer null.
void smlist_init() {
  if (g_smlist_ready) return;
  for (SmListEntry &e : g_smlist) e = SmListEntry{-1, nullptr, nullptr, 0, 0, 0};
  g_smlist_ready = true;
}

// Tests the mapping, not the key, to skip free slots, so a lookup of key -1 never matches the free
// entries that carry it.
SmListEntry *find_key(int key) {
  if (!g_smlist_ready) return nullptr;
  for (SmListEntry &e : g_smlist)
    if (e.mapping && e.key == key) return &e;
  return nullptr;
}

SmListEntry *find_base(const void *base) {
  if (!g_smlist_ready || !base) return nullptr;
  for (SmListEntry &e : g_smlist)
    if (e.key != -1 && e.base == base) return &e;
  return nullptr;
}

SmListEntry *find_handle(HANDLE h) {
  if (!g_smlist_ready || !h) return nullptr;
  for (SmListEntry &e : g_smlist)
    if (e.key != -1 && e.mapping == h) return &e;
  return nullptr;
}

void free_entry(SmListEntry *e) { *e = SmListEntry{-1, nullptr, nullptr, 0, 0, 0}; }

void segment_name(int key, char *out, size_t size) { snprintf(out, size, "T%d", key); }

// Opens the existing mapping of `key` in the access mode; null when it cannot be opened.
HANDLE open_by_name(int key) {
  char name[24];
  segment_name(key, name, sizeof name);
  DWORD access = nt_shm_access_writable() ? FILE_MAP_WRITE : FILE_MAP_READ;
  return OpenFileMappingA(access, TRUE, name);
}

// The bytes a mapping holds (its whole view, rounded to pages); 0 when it cannot be viewed.
SIZE_T mapping_size(HANDLE mapping) {
  // Length 0 maps the whole mapping, and the region size of that view comes in whole pages: with
  // 4,096-byte pages a mapping made for 5,000 bytes reports 8,192.
  void *view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  if (!view) return 0;
  MEMORY_BASIC_INFORMATION mbi;
  SIZE_T size = VirtualQuery(view, &mbi, sizeof mbi) == sizeof mbi ? mbi.RegionSize : 0;
  UnmapViewOfFile(view);
  return size;
}

// Enters `mapping` for `key`; on a full table the handle is closed again and null returned.
SmListEntry *enter(int key, HANDLE mapping, unsigned size, int writable) {
  if (!nt_smlist_add(key, mapping, size)) {
    CloseHandle(mapping);
    return nullptr;
  }
  SmListEntry *e = find_key(key);
  if (e && e->mapping == mapping) e->writable = writable;
  return e;
}

}  // namespace

void nt_shm_set_access_override(int mode) { g_access_override = mode; }

int nt_shm_access_writable(void) {
  if (g_access_override >= 0) return g_access_override ? 1 : 0;
  return nt_is_dbsa_member() ? 1 : 0;
}

int nt_shm_view_writable(const void *address) {
  MEMORY_BASIC_INFORMATION mbi;
  if (!address || VirtualQuery(address, &mbi, sizeof mbi) != sizeof mbi) return -1;
  if (mbi.State != MEM_COMMIT) return -1;
  // The low byte holds the basic protection and the higher bits are modifiers: PAGE_READWRITE with
  // PAGE_NOCACHE is 0x204, which masks to 0x04 and counts as writable.
  DWORD p = mbi.Protect & 0xFF;
  if (mbi.Protect & PAGE_GUARD) return 0;
  return (p == PAGE_READWRITE || p == PAGE_WRITECOPY || p == PAGE_EXECUTE_READWRITE ||
          p == PAGE_EXECUTE_WRITECOPY)
             ? 1
             : 0;
}

// ---- SMList ---------------------------------------------------------------------------

HANDLE nt_smlist_add(int key, HANDLE mapping, unsigned size) {
  smlist_init();
  // A second add of a key hands back the handle already stored; the new handle is not entered and
  // stays the caller's to close.
  if (SmListEntry *e = find_key(key)) return e->mapping;
  for (SmListEntry &e : g_smlist) {
    if (e.key == -1) {
      e = SmListEntry{key, mapping, nullptr, 0, size, 0};
      return mapping;
    }
  }
  NT_W32_FAIL("SMList[] is full");
  return nullptr;
}

void nt_smlist_remove_key(int key) {
  if (SmListEntry *e = find_key(key)) free_entry(e);
}

void nt_smlist_remove_handle(HANDLE mapping) {
  if (SmListEntry *e = find_handle(mapping)) free_entry(e);
}

HANDLE nt_smlist_handle(int key) {
  SmListEntry *e = find_key(key);
  return e ? e->mapping : nullptr;
}

HANDLE nt_smlist_handle_of_base(const void *base) {
  SmListEntry *e = find_base(base);
  return e ? e->mapping : nullptr;
}

void *nt_smlist_base(int key) {
  SmListEntry *e = find_key(key);
  return e ? e->base : nullptr;
}

void *nt_smlist_set_base(int key, void *base) {
  SmListEntry *e = find_key(key);
  if (!e) return nullptr;
  e->base = base;
  return base;
}

void nt_smlist_clear_base(const void *base) {
  if (SmListEntry *e = find_base(base)) e->base = nullptr;
}

unsigned nt_smlist_size(int key) {
  SmListEntry *e = find_key(key);
  return e ? e->size : 0;
}

int nt_smlist_has_base(const void *address) { return find_base(address) ? 1 : 0; }

int nt_smlist_attach(int key) {
  SmListEntry *e = find_key(key);
  return e ? (int)++e->attaches : -1;
}

int nt_smlist_detach(const void *base) {
  SmListEntry *e = find_base(base);
  return e ? (int)--e->attaches : -1;
}

// Closes the handles of entries with no recorded view, which includes keys obtained by nt_shmget
// and not attached yet.
void nt_smlist_drop_unmapped(void) {
  if (!g_smlist_ready) return;
  for (SmListEntry &e : g_smlist) {
    if (e.key != -1 && !e.base) {
      CloseHandle(e.mapping);
      free_entry(&e);
    }
  }
}

void nt_shm_addref_all(void) {
  if (!g_smlist_ready) return;
  for (SmListEntry &e : g_smlist)
    if (e.key != -1) ++e.attaches;
}

void nt_shm_release_all(void) {
  if (!g_smlist_ready) return;
  for (SmListEntry &e : g_smlist)
    if (e.key != -1) --e.attaches;
}

// ---- the Unix calls -------------------------------------------------------------------

int nt_shmget(int key, unsigned size, int flags) {
  (void)flags;
  bool is_private = false;
  if (key == 0) {
    key = g_next_private_key++;
    is_private = true;
  }
  // A key this process already holds is returned without comparing sizes or opening a second
  // handle.
  if (find_key(key)) return key;

  char name[24];
  segment_name(key, name, sizeof name);
  HANDLE h;
  int writable;
  if (size != 0) {
    // A private segment has no name: two processes that each make private keys (two dump
    // loads at once) must never share memory.
    h = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size,
                           is_private ? nullptr : name);
    // The handle allows writing whoever created it; nt_shmat still asks the access mode before it
    // maps a writable view.
    writable = 1;
    // A mapping of that name that exists already (another process still holds an old
    // segment of the key) is taken as it is, but only when it is as large as asked: the
    // caller lays `size` bytes out in it, and a smaller one would end in the middle of them.
    if (h && GetLastError() == ERROR_ALREADY_EXISTS && mapping_size(h) < size) {
      // Asking for 5,000 bytes of an existing one-page mapping compares 4,096 with 5,000 and is
      // refused; a mapping that cannot be viewed measures 0 and is refused too.
      CloseHandle(h);
      errno = NT_EEXIST;
      return -1;
    }
  } else {
    h = open_by_name(key);
    writable = nt_shm_access_writable();
  }
  if (!h) {
    DWORD code = GetLastError();
    switch (code) {
      case ERROR_NOT_ENOUGH_MEMORY: errno = NT_ENOMEM; break;
      case ERROR_ALREADY_EXISTS: errno = NT_EEXIST; break;
      case ERROR_FILE_NOT_FOUND: errno = NT_ENOENT; break;
      // The codes above are expected outcomes and stay silent. Others get a failure line first,
      // and errno is set after it because NT_W32_FAIL sets errno as well.
      default:
        NT_W32_FAIL("CreateFIleMapping");
        errno = NT_ENOENT;
        break;
    }
    return -1;
  }
  if (!enter(key, h, size, writable)) {
    NT_W32_FAIL("SMList TABLE Out OF SPace");
    errno = NT_ENOSPC;
    return -1;
  }
  return key;
}

void *nt_shmat(int key, void *address, int flags) {
  (void)flags;
  void *const fail = (void *)-1;
  SmListEntry *e = find_key(key);
  if (!e) {
    // A key not obtained through nt_shmget here can still be attached when another process holds
    // its named mapping; a private segment has no name to find.
    HANDLE h = open_by_name(key);
    if (!h) {
      errno = nt_map_win32_error(GetLastError());
      return fail;
    }
    e = enter(key, h, 0, nt_shm_access_writable());
    if (!e) {
      errno = NT_ENOSPC;
      return fail;
    }
  }
  // Mapping again at an address already in use would fail, so a repeated attach at the recorded
  // base only raises the count.
  if (address && address == e->base) {
    ++e->attaches;
    return address;
  }
  // A mapping opened read-only can only give read-only views, whatever the mode is now.
  DWORD access = (e->writable && nt_shm_access_writable()) ? FILE_MAP_ALL_ACCESS : FILE_MAP_READ;
  void *view = MapViewOfFileEx(e->mapping, access, 0, 0, 0, address);
  if (!view) {
    if (GetLastError() == ERROR_NOT_ENOUGH_MEMORY) {
      errno = NT_ENOMEM;
    } else {
      NT_W32_FAIL("MapViewOfFileEx");
      errno = NT_EINVAL;
    }
    return fail;
  }
  e->base = view;
  ++e->attaches;
  return view;
}

int nt_shmdt(void *base) {
  // The lookup works after unmapping because find_base compares address values and does not read
  // the memory. When unmapping fails, the entry stays in the table.
  BOOL unmapped = UnmapViewOfFile(base);
  SmListEntry *e = find_base(base);
  if (!unmapped || !e) {
    NT_W32_FAIL("UnmapViewOfFile");
    errno = NT_EINVAL;
    return -1;
  }
  // free_entry wipes the slot, so the handle is copied out first; the slot is free even if closing
  // the handle then fails.
  HANDLE h = e->mapping;
  free_entry(e);
  if (!CloseHandle(h)) {
    NT_W32_FAIL("CloseHandle(hdl)");
    errno = NT_EINVAL;
    return -1;
  }
  return 0;
}

int nt_shmctl(int key, int command, void *buffer) {
  (void)buffer;
  if (command != 0) return -1;
  SmListEntry *e = find_key(key);
  if (!e) return 0;
  // With a recorded view, nt_shmdt does the whole release; the steps below serve entries that have
  // none.
  if (e->base) return nt_shmdt(e->base);
  HANDLE h = e->mapping;
  free_entry(e);
  if (!CloseHandle(h)) {
    NT_W32_FAIL("CloseHandle(hFileMapping)");
    errno = NT_EINVAL;
    return -1;
  }
  return 0;
}

// ---- odds and ends --------------------------------------------------------------------

void nt_sleep(unsigned seconds) { Sleep(seconds * 1000); }

int NT_VirtualLock(void *address, SIZE_T size) {
  if (VirtualLock(address, size)) return 1;
  NT_W32_FAIL("NT_VirtualLock");
  return 0;
}

int NT_VirtualUnlock(void *address, SIZE_T size) {
  if (VirtualUnlock(address, size)) return 1;
  NT_W32_FAIL("NT_VirtualUnlock");
  return 0;
}
