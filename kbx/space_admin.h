// space_admin: the exports that create and drop dbspaces, blobspaces, chunks and mirrors
// through the server's space utility, and the caller records they read.
//
// Each checks the server state first (4000 when off-line), reads the caller's record within
// its fields (a text without its NUL is cut at the field's end), and answers 0 with status 0
// or -999 with the status of the step that failed (see kbx.h). The space name in the caller's
// record is not changed; names passed as char* are lower-cased in place by the lookups.
#pragma once

#include <stddef.h>
#include <stdint.h>

#pragma pack(push, 1)
// AddSpaces: a dbspace or blobspace to create.
struct SpaceSpec {
  char name[33];
  uint8_t kind;        // 1 blobspace, any other value dbspace
  uint8_t mirrored;    // 1: create with a mirror
  uint8_t pad35;
  int32_t blobpages;   // blobpage size in pages (blobspaces)
  char path[260];
  int32_t size_kb;
  char mirror_path[260];
};
// AddStorages, DeleteStorages: a chunk of a space.
struct StorageSpec {
  char name[33];
  char path[259];
  int32_t size_kb;
  char mirror_path[260];
};
static_assert(sizeof(SpaceSpec) == 564 && offsetof(SpaceSpec, kind) == 33 &&
                  offsetof(SpaceSpec, mirrored) == 34 && offsetof(SpaceSpec, blobpages) == 36 &&
                  offsetof(SpaceSpec, path) == 40 && offsetof(SpaceSpec, size_kb) == 300 &&
                  offsetof(SpaceSpec, mirror_path) == 304,
              "SpaceSpec layout");
static_assert(sizeof(StorageSpec) == 556 && offsetof(StorageSpec, path) == 33 &&
                  offsetof(StorageSpec, size_kb) == 292 && offsetof(StorageSpec, mirror_path) == 296,
              "StorageSpec layout");

// AddMirroring: the chunks of a space to mirror, a primary and a mirror chunk path a pair.
struct MirrorPair {
  char primary_path[257];
  char mirror_path[257];
};
struct MirrorSpec {
  char name[33];
  int32_t pair_count;  // unaligned
  MirrorPair pairs[1];  // pair_count of them, at most MIRROR_SPEC_PAIRS_MAX
};
#pragma pack(pop)
static_assert(sizeof(MirrorPair) == 514 && offsetof(MirrorPair, mirror_path) == 257,
              "MirrorPair layout");
static_assert(offsetof(MirrorSpec, pair_count) == 33 && offsetof(MirrorSpec, pairs) == 37,
              "MirrorSpec layout");
enum { MIRROR_SPEC_PAIRS_MAX = 1024 };

// ?AddSpaces@@YAHPAXPAH@Z: creates the space; 4004 when it exists, 5056 blobpage size, 5057
// chunk file, 5009/5010, 5025/5026, 5055, 5019 ... as the command gives them.
int AddSpaces(void *spec, int *status);
// ?AddStorages@@YAHPAXPAH@Z: adds a chunk; 4003 when no space has the name.
int AddStorages(void *spec, int *status);
// ?AddMirroring@@YAHPAXPAH@Z: starts mirroring; 4003; 5054 for a pair count outside 1..1024
// or a command line of 30,001 characters or more.
int AddMirroring(void *spec, int *status);
// ?DeleteSpaces@@YAHPADPAH@Z: drops a space; 4009 rootdbs, 4011 drops blocked, 4003, 4006
// when the dbspace holds databases, or the listing's failure when they could not be listed.
int DeleteSpaces(char *space, int *status);
// ?DeleteStorages@@YAHPAXPAH@Z: drops a chunk; 4011, 4003, 4010 (blobspace chunk while not
// quiescent).
int DeleteStorages(void *spec, int *status);
// ?DeleteMirroring@@YAHPADPAH@Z: ends mirroring; 4003, 4005.
int DeleteMirroring(char *space, int *status);
// ?GetRSAMMessage@@YAHPAH@Z: the last message number the space utility reported (0 after a
// command without error messages); returns 0.
int GetRSAMMessage(int *msg);
