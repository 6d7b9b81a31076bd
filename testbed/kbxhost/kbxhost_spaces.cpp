// kbxhost_spaces: the host's commands for the storage and capacity exports. Like the
// administration program it reads the result records by their byte offsets.
//
//   kbxhost spaces          AcquireSpaces: every dbspace and blobspace with its first chunk
//   kbxhost storages NAME   AcquireStorages: the chunks of one space
//   kbxhost capacity        AcquireDiskCapacity: the used share of every space
//   kbxhost loads           AcquireLocks, AcquireMemCapacity, AcquireLogCapacity
#include "testbed/kbxhost/kbxhost.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

namespace {

// Each type has to match the decorated names it is used with, since the casts accept anything: PAD
// is the space name, PAPAX the returned block, and PAH0 two int pointers in a row.
typedef int (*block_fn)(void **, int *);
typedef int (*name_block_fn)(char *, void **, int *);
typedef int (*share_fn)(int *, int *);
typedef kbxhost_delete_fn delete_fn;


// A failed call returns 0 like a good one, and main turns it into 3 from what kbxhost_check noted.
// An empty listing prints just the status line.
int print_spaces(HMODULE lib) {
  block_fn f = (block_fn)(void *)kbxhost_bind(lib, "?AcquireSpaces@@YAHPAPAXPAH@Z");
  delete_fn del = (delete_fn)(void *)kbxhost_bind(lib, "?KBXDelete@@YAXPAX@Z");
  if (!f || !del) return 1;
  void *block = nullptr;
  int status = -1;
  int result = kbxhost_check(f(&block, &status));
  printf("AcquireSpaces: result %d, status %d %s\n", result, status, kbxhost_status_name(status));
  if (result != 0 || !block) return 0;
  for (int i = 0; i < kbxhost_word(block, 0); ++i) {
    // Records are 564 bytes: name 0, blobspace flag 33, mirrored flag 34, blobpage size 36, size
    // 40, free 44, first chunk 48, its mirror 305. Record 1 starts at 568. The AddSpaces input
    // record has the same length but other offsets, with its path at 40 and size at 300, so the
    // two must not be mixed.
    size_t r = 4 + 564 * (size_t)i;
    const char *b = static_cast<const char *>(block) + r;
    printf("  %-9s %-18s %9d KB, %9d KB free%s", b[33] ? "blobspace" : "dbspace", kbxhost_text(block, r),
           kbxhost_word(block, r + 40), kbxhost_word(block, r + 44), b[34] ? ", mirrored" : "");
    // The blobpage size is shown for blobspaces only, though the word has its place in each
    // record.
    if (b[33]) printf(", blobpage %d pages", kbxhost_word(block, r + 36));
    printf("\n            first chunk %s", kbxhost_text(block, r + 48));
    // Empty text means the first chunk has no mirror path; this is tested apart from the mirrored
    // flag at 34.
    if (*kbxhost_text(block, r + 305)) printf(", mirror %s", kbxhost_text(block, r + 305));
    printf("\n");
  }
  del(block);
  return 0;
}

// The name is copied because the export takes a plain char *. The copy holds 63 characters, and
// the status line prints the copy, so it shows exactly what was asked for.
int print_storages(HMODULE lib, const char *space) {
  name_block_fn f = (name_block_fn)(void *)kbxhost_bind(lib, "?AcquireStorages@@YAHPADPAPAXPAH@Z");
  delete_fn del = (delete_fn)(void *)kbxhost_bind(lib, "?KBXDelete@@YAXPAX@Z");
  if (!f || !del) return 1;
  char name[64];
  snprintf(name, sizeof name, "%s", space);
  void *block = nullptr;
  int status = -1;
  int result = kbxhost_check(f(name, &block, &status));
  printf("AcquireStorages %s: result %d, status %d %s\n", name, result, status, kbxhost_status_name(status));
  if (result != 0 || !block) return 0;
  for (int i = 0; i < kbxhost_word(block, 0); ++i) {
    // Chunk records are 528 bytes: path 0, size 260, free 264, mirror path 268. Record 1 starts at
    // 532, with its size at 792.
    size_t r = 4 + 528 * (size_t)i;
    printf("  %-30s %9d KB, %9d KB free", kbxhost_text(block, r), kbxhost_word(block, r + 260),
           kbxhost_word(block, r + 264));
    if (*kbxhost_text(block, r + 268)) printf(", mirror %s", kbxhost_text(block, r + 268));
    printf("\n");
  }
  del(block);
  return 0;
}

int print_capacity(HMODULE lib) {
  block_fn f = (block_fn)(void *)kbxhost_bind(lib, "?AcquireDiskCapacity@@YAHPAPAXPAH@Z");
  delete_fn del = (delete_fn)(void *)kbxhost_bind(lib, "?KBXDelete@@YAXPAX@Z");
  if (!f || !del) return 1;
  void *block = nullptr;
  int status = -1;
  int result = kbxhost_check(f(&block, &status));
  printf("AcquireDiskCapacity: result %d, status %d %s\n", result, status, kbxhost_status_name(status));
  if (result != 0 || !block) return 0;
  for (int i = 0; i < kbxhost_word(block, 0); ++i) {
    // Capacity records are 40 bytes, the name at 0 and the percentage at 36. Record 2 starts at
    // 84, with its percentage at 120.
    size_t r = 4 + 40 * (size_t)i;
    printf("  %-18s %3d%% used\n", kbxhost_text(block, r), kbxhost_word(block, r + 36));
  }
  del(block);
  return 0;
}

// The three exports share one signature, so a table drives them; another export of the same shape
// needs only a new row.
int print_loads(HMODULE lib) {
  const struct {
    const char *label, *name;
  } shares[] = {
      {"AcquireLocks", "?AcquireLocks@@YAHPAH0@Z"},
      {"AcquireMemCapacity", "?AcquireMemCapacity@@YAHPAH0@Z"},
      {"AcquireLogCapacity", "?AcquireLogCapacity@@YAHPAH0@Z"},
  };
  for (auto &s : shares) {
    share_fn f = (share_fn)(void *)kbxhost_bind(lib, s.name);
    // Binding happens inside the loop, so a missing export ends the command with 1 after the
    // earlier rows have been printed. A failed call does not stop the loop.
    if (!f) return 1;
    // Reset for each row, so a call that writes nothing shows 0% and status -1, not the previous
    // row's figures.
    int percent = 0, status = -1;
    int result = kbxhost_check(f(&percent, &status));
    printf("%s: result %d, status %d %s, %d%% in use\n", s.label, result, status, kbxhost_status_name(status), percent);
  }
  return 0;
}

}  // namespace

// Runs one of the commands above: its exit status, or -1 when argv names none of them.
int kbxhost_spaces_main(int argc, char **argv) {
  // "storages" without a NAME is not recognised here and gives -1, so main passes over it and ends
  // at its usage text.
  bool known = (argc == 2 && (!strcmp(argv[1], "spaces") || !strcmp(argv[1], "capacity") || !strcmp(argv[1], "loads"))) ||
               (argc == 3 && !strcmp(argv[1], "storages"));
  if (!known) return -1;
  HMODULE lib = kbxhost_load_library();
  // 1 is not negative, so main stops here and does not try the other command files.
  if (!lib) return 1;
  if (!strcmp(argv[1], "spaces")) return print_spaces(lib);
  if (!strcmp(argv[1], "capacity")) return print_capacity(lib);
  if (!strcmp(argv[1], "loads")) return print_loads(lib);
  // Only storages is left, and the test above made sure that argv[2] exists.
  return print_storages(lib, argv[2]);
}
