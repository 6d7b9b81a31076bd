// kbxhost_admin: the host's commands for the database listings and the space administration
// exports. Like the administration program it fills the input records and reads the result
// records by their byte offsets.
//
//   kbxhost databases [DBSPACE]                SnapshotDatabases and LCSnapshotDatabases (or the
//                                              ...SpaceDatabases pair for one dbspace)
//   kbxhost add-space NAME dbspace|blobspace PATH KB [BLOBPAGES] [MIRROR]
//                                              AddSpaces
//   kbxhost add-chunk NAME PATH KB [MIRROR]    AddStorages
//   kbxhost drop-chunk NAME PATH               DeleteStorages
//   kbxhost drop-space NAME                    DeleteSpaces
//   kbxhost mirror NAME PATH MIRROR [PATH MIRROR ...]   AddMirroring
//   kbxhost unmirror NAME                      DeleteMirroring
// Each space command then shows GetRSAMMessage.
#include "testbed/kbxhost/kbxhost.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

namespace {

// These types must match the decorated names they are bound to, because the casts hide a mismatch:
// YA is __cdecl, H int, PAX void *, PAD char * and PAH int *, so ?AddSpaces@@YAHPAXPAH@Z fits
// spec_fn.
typedef int (*block_fn)(void **, int *);
typedef int (*name_block_fn)(char *, void **, int *);
typedef int (*spec_fn)(void *, int *);
typedef int (*name_fn)(char *, int *);
typedef int (*msg_fn)(int *);

// Writes at most room bytes including the terminator, so room 33 keeps 32 characters and cuts the
// rest. The caller must keep at + room within the record; nothing here checks it.
void put_text(std::vector<char> &rec, size_t at, size_t room, const char *text) {
  snprintf(rec.data() + at, room, "%s", text);
}
// Copied bytewise because a field may be unaligned, such as the pair count at byte 33 of the
// mirroring record.
void put_word(std::vector<char> &rec, size_t at, int32_t v) { memcpy(rec.data() + at, &v, 4); }

// The export's own result is not passed to kbxhost_check, so only a missing export changes the
// exit status here. A printed -1 means the call left the value untouched.
int show_rsam(HMODULE lib) {
  msg_fn f = (msg_fn)(void *)kbxhost_bind(lib, "?GetRSAMMessage@@YAHPAH@Z");
  if (!f) return 1;
  int msg = -1;
  f(&msg);
  printf("GetRSAMMessage: %d\n", msg);
  return 0;
}

// Makes two passes, the plain export and then its LC twin. KBXDelete is bound first, so no block
// is fetched that could not be handed back.
int print_databases(HMODULE lib, const char *dbspace) {
  kbxhost_delete_fn del = (kbxhost_delete_fn)(void *)kbxhost_bind(lib, "?KBXDelete@@YAXPAX@Z");
  if (!del) return 1;
  for (int lc = 0; lc < 2; ++lc) {
    const char *label = dbspace ? (lc ? "LCSnapshotSpaceDatabases" : "SnapshotSpaceDatabases")
                                : (lc ? "LCSnapshotDatabases" : "SnapshotDatabases");
    void *block = nullptr;
    int status = -1, result;
    if (dbspace) {
      name_block_fn f = (name_block_fn)(void *)kbxhost_bind(
          lib, lc ? "?LCSnapshotSpaceDatabases@@YAHPADPAPAXPAH@Z" : "?SnapshotSpaceDatabases@@YAHPADPAPAXPAH@Z");
      if (!f) return 1;
      // The export takes a char * that is not const, so it gets a local copy, cut to 63
      // characters.
      char name[64];
      snprintf(name, sizeof name, "%s", dbspace);
      result = kbxhost_check(f(name, &block, &status));
    } else {
      block_fn f = (block_fn)(void *)kbxhost_bind(
          lib, lc ? "?LCSnapshotDatabases@@YAHPAPAXPAH@Z" : "?SnapshotDatabases@@YAHPAPAXPAH@Z");
      if (!f) return 1;
      result = kbxhost_check(f(&block, &status));
    }
    printf("%s%s%s: result %d, status %d %s\n", label, dbspace ? " " : "", dbspace ? dbspace : "", result, status,
           kbxhost_status_name(status));
    // A failed plain listing does not end the command; the LC pass still runs, and kbxhost_check
    // has already noted the failure.
    if (result != 0 || !block) continue;
    for (int i = 0; i < kbxhost_word(block, 0); ++i) {
      if (lc) {
        // After the count word come 52-byte records, the locale at 0 and the database name at 33.
        // Record 1 starts at 56, with its name at 89.
        size_t r = 4 + 52 * (size_t)i;
        printf("  %-18s locale %s\n", kbxhost_text(block, r + 33), kbxhost_text(block, r));
      } else {
        // Plain records are bare 19-byte names, so record 1 starts at 23. The precision stops the
        // print at 18 characters.
        printf("  %-18.18s\n", kbxhost_text(block, 4 + 19 * (size_t)i));
      }
    }
    del(block);
  }
  return 0;
}

// The export receives only a pointer, so the caller must size rec to the full record that export
// expects. A failed call still returns 0 from here; the noted result makes main end with 3.
int call_spec(HMODULE lib, const char *label, const char *name, std::vector<char> &rec) {
  spec_fn f = (spec_fn)(void *)kbxhost_bind(lib, name);
  if (!f) return 1;
  int status = -1;
  int result = kbxhost_check(f(rec.data(), &status));
  printf("%s: result %d, status %d %s\n", label, result, status, kbxhost_status_name(status));
  return show_rsam(lib);
}

// The counterpart of call_spec for exports that take just a space name. The label prints the full
// argument, while the export sees at most 63 characters of it.
int call_name(HMODULE lib, const char *label, const char *export_name, const char *space) {
  name_fn f = (name_fn)(void *)kbxhost_bind(lib, export_name);
  if (!f) return 1;
  char name[64];
  snprintf(name, sizeof name, "%s", space);
  int status = -1;
  int result = kbxhost_check(f(name, &status));
  printf("%s %s: result %d, status %d %s\n", label, space, result, status, kbxhost_status_name(status));
  return show_rsam(lib);
}

int usage() {
  fprintf(stderr, "kbxhost: bad arguments for a space command\n");
  return 2;
}

}  // namespace

// Runs one of the commands above: its exit status, or -1 when argv names none of them.
int kbxhost_admin_main(int argc, char **argv) {
  if (argc < 2) return -1;
  const char *cmd = argv[1];
  // Must list each command handled below, since the last return takes whatever is left to be
  // unmirror.
  const char *known[] = {"databases", "add-space", "add-chunk", "drop-chunk", "drop-space", "mirror", "unmirror"};
  bool found = false;
  for (const char *k : known) found = found || !strcmp(cmd, k);
  // -1 tells main that the command is not ours, so it goes on to its own commands. From here on
  // each return is 0 or more and ends that search.
  if (!found) return -1;
  HMODULE lib = kbxhost_load_library();
  if (!lib) return 1;
  if (!strcmp(cmd, "databases")) {
    if (argc > 3) return usage();
    return print_databases(lib, argc == 3 ? argv[2] : nullptr);
  }
  if (!strcmp(cmd, "add-space")) {
    // The options are positional: a mirror is read only from argv[7], so BLOBPAGES must be given
    // before it, even for a dbspace.
    if (argc < 6 || argc > 8) return usage();
    // Layout: name 0, blobspace flag 33, mirrored flag 34, blobpage size 36, path 40, KB 300,
    // mirror path 304, ending at 564. Zero filling leaves omitted options as 0 or empty text.
    std::vector<char> rec(564, 0);
    put_text(rec, 0, 33, argv[2]);
    bool blob = !strcmp(argv[3], "blobspace");
    rec[33] = blob ? 1 : 0;
    put_word(rec, 36, argc > 6 ? atoi(argv[6]) : 0);
    put_text(rec, 40, 260, argv[4]);
    put_word(rec, 300, atoi(argv[5]));
    if (argc > 7) {
      // The flag and the mirror path are set together, so an unmirrored space has both empty.
      rec[34] = 1;
      put_text(rec, 304, 260, argv[7]);
    }
    return call_spec(lib, "AddSpaces", "?AddSpaces@@YAHPAXPAH@Z", rec);
  }
  if (!strcmp(cmd, "add-chunk") || !strcmp(cmd, "drop-chunk")) {
    bool add = !strcmp(cmd, "add-chunk");
    if (add ? (argc < 5 || argc > 6) : argc != 4) return usage();
    // Adding and dropping share one layout: name 0, path 33, KB 292, mirror path 296, ending at
    // 556. A drop fills only the name and path, and the rest stays zero.
    std::vector<char> rec(556, 0);
    put_text(rec, 0, 33, argv[2]);
    put_text(rec, 33, 259, argv[3]);
    if (add) put_word(rec, 292, atoi(argv[4]));
    if (argc > 5) put_text(rec, 296, 260, argv[5]);
    return add ? call_spec(lib, "AddStorages", "?AddStorages@@YAHPAXPAH@Z", rec)
               : call_spec(lib, "DeleteStorages", "?DeleteStorages@@YAHPAXPAH@Z", rec);
  }
  if (!strcmp(cmd, "mirror")) {
    // What follows NAME must be whole PATH MIRROR pairs, at least one. Two pairs give argc 7, and
    // (7 - 3) / 2 = 2.
    if (argc < 5 || (argc - 3) % 2) return usage();
    int pairs = (argc - 3) / 2;
    // A 37-byte head (name, then the count at 33) is followed by 514 bytes per pair, 257 for each
    // path. Two pairs need 1065 bytes; the second starts at 551 and its mirror at 808.
    std::vector<char> rec(37 + (size_t)pairs * 514, 0);
    put_text(rec, 0, 33, argv[2]);
    put_word(rec, 33, pairs);
    for (int i = 0; i < pairs; ++i) {
      put_text(rec, 37 + (size_t)i * 514, 257, argv[3 + 2 * i]);
      put_text(rec, 37 + (size_t)i * 514 + 257, 257, argv[4 + 2 * i]);
    }
    return call_spec(lib, "AddMirroring", "?AddMirroring@@YAHPAXPAH@Z", rec);
  }
  // Only drop-space and unmirror get this far, and both take exactly one name.
  if (argc != 3) return usage();
  if (!strcmp(cmd, "drop-space")) return call_name(lib, "DeleteSpaces", "?DeleteSpaces@@YAHPADPAH@Z", argv[2]);
  return call_name(lib, "DeleteMirroring", "?DeleteMirroring@@YAHPADPAH@Z", argv[2]);
}
