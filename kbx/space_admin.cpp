// space_admin: the space commands of dbspaces and blobspaces (creation, chunks, mirroring,
// drops) run through the in-server space utility, and the seven exports that call them.
//
// Every command makes one UtilityRunner for its argument vector ("baspaces" first). A
// creation prepares its chunk files first and, when the command fails, removes what it made
// (never a file that was there before); a successful drop removes the dropped chunks' files.
// Names and paths go into the vector as separate words; one that begins with '-' would be
// read as an option and is refused. Owns no state.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <ctype.h>

#include <new>
#include <string>
#include <vector>

#include "kbx/engine.h"
#include "kbx/kbx.h"
#include "kbx/kbx_check.h"
#include "kbx/model.h"
#include "kbx/space_admin.h"
#include "kbx/engine_slot.h"
#include "kbx/utility.h"
#include "kbx/database.h"

namespace {

// What the runs of one kind of space report.
struct KindCodes {
  // Each failure path picks from this set: drop_1791 belongs to Destroy, mirrored_chunk to
  // AddChunk, and file_left means the command succeeded but a file of a dropped chunk could not be
  // removed.
  int not_started, failed, drop_1791, file_left, mirrored_chunk;
};
const KindCodes kDbspaceCodes = {KBX_DBSPACE_UTILITY_START, KBX_DBSPACE_UTILITY_FAILED,
                                 KBX_DROP_DBSPACE_1791, KBX_DBSPACE_FILE_LEFT,
                                 KBX_DBSPACE_MIRRORED_CHUNK};
const KindCodes kBlobspaceCodes = {KBX_BLOBSPACE_UTILITY_START, KBX_BLOBSPACE_UTILITY_FAILED,
                                   KBX_DROP_BLOBSPACE_1791, KBX_BLOBSPACE_FILE_LEFT,
                                   KBX_BLOBSPACE_MIRRORED_CHUNK};

// These numbers are compared with engine->last_utility_message after a failed run, to answer with
// a more specific status than the kind's general failure.
const int kMessageMirrorFailed = 1772;
const int kMessageDropFailed = 1791;
const int kMessageChunkDropFailed = 22151;
// First refused sum of word lengths in AddMirroring: 30000 passes, 30001 does not.
const size_t kMirrorLineMax = 30001;

const KindCodes &codes_of(const StorageSpace *s) {
  return s->is_blobspace ? kBlobspaceCodes : kDbspaceCodes;
}

std::string num(long long v) { return std::to_string(v); }

// The outcome of one run of the space utility.
enum RunResult { kRunDone, kRunNotStarted, kRunFailed };

// Keeps a utility that never ran apart from one that ran and failed; callers look at
// last_utility_message only in the second case. The runner lives for this one run.
RunResult run_utility(Engine *e, const std::vector<std::string> &args) {
  UtilityRunner *r = new (std::nothrow) UtilityRunner(UtilityRunner::kSpaceUtility, e);
  if (!r) return kRunNotStarted;
  RunResult result;
  if (r->status != KBX_OK) result = kRunNotStarted;
  else result = r->Run(args) ? kRunDone : kRunFailed;
  delete r;
  return result;
}

// A word the utility would take as an option.
bool option_like(const char *text) { return !text || !text[0] || text[0] == '-'; }

}  // namespace

// ---------------------------------------------------------------------------------------
// Commands

// A command that adds storage (a space with its chunk, or a chunk): prepares the chunk file
// (and the mirror's, when given), runs the utility and, when it fails, removes what was made;
// a blobspace change is then posted to the server (request 4). `mirror_failed` is the status
// of a failure whose last utility message is 1772 (0: none of its own).
int StorageSpace::AddStorage(const std::vector<std::string> &args, const char *path, int size,
                             const char *mirror_path, int mirror_failed) {
  const KindCodes &k = codes_of(this);
  // Both preparations record into the same object, so when the mirror's file fails the primary
  // file made just before is undone too.
  ChunkFilesMade made;
  if (!Chunk::PrepareFile(this, path, size, &made) ||
      (mirror_path && !Chunk::PrepareFile(this, mirror_path, size, &made))) {
    chunk_undo(made);
    // No status is set here: callers report what the space's status holds after PrepareFile, which
    // was given this space.
    return 0;
  }
  RunResult r = run_utility(engine, args);
  if (r != kRunDone) {
    chunk_undo(made);
    // A message 1772 gives mirror_failed only when the caller passed one. CreateMirrored does;
    // with the 0 passed by the other callers it ends as k.failed.
    status = r == kRunNotStarted ? k.not_started
             : mirror_failed && engine->last_utility_message == kMessageMirrorFailed ? mirror_failed
                                                                                    : k.failed;
    return 0;
  }
  if (is_blobspace) engine->PostRequest(Engine::kRequestBlobspaceAdded, 0);
  status = KBX_OK;
  return 1;
}

// What a creation checks first: 1 when it may go on, else 0 with the status set.
int StorageSpace::CreationAllowed(int blobpages) {
  // Only blobspaces need a blobpage size; AddSpaces passes 0 for a dbspace.
  if (is_blobspace && blobpages <= 0) {
    status = KBX_BLOBPAGE_SIZE;
    return 0;
  }
  // Checked before the name becomes a word of the vector; null and empty names are refused as
  // well.
  if (option_like(name)) {
    status = KBX_NO_SUCH_SPACE;
    return 0;
  }
  return 1;
}

// For a dbspace "s1", path "/c1", size 2000 and offset 0 the vector is baspaces -c -d s1 -p /c1 -s
// 2000 -o 0. A blobspace with 4 blobpages has -b s1 -g 4 in place of -d s1.
int StorageSpace::Create(const char *path, int size, int offset, int blobpages) {
  if (!CreationAllowed(blobpages)) return 0;
  std::vector<std::string> args = {"baspaces", "-c", is_blobspace ? "-b" : "-d", name};
  if (is_blobspace) args.insert(args.end(), {"-g", num(blobpages)});
  args.insert(args.end(), {"-p", path, "-s", num(size), "-o", num(offset)});
  return AddStorage(args, path, size, nullptr, 0);
}

int StorageSpace::CreateMirrored(const char *path, int size, int offset, const char *mirror_path,
                                 int mirror_offset, int blobpages) {
  if (!CreationAllowed(blobpages)) return 0;
  std::vector<std::string> args = {"baspaces", "-c", is_blobspace ? "-b" : "-d", name};
  if (is_blobspace) args.insert(args.end(), {"-g", num(blobpages)});
  // Here -m is followed by two words, the mirror path and its offset, unlike -p, whose offset has
  // its own -o.
  args.insert(args.end(), {"-p", path, "-o", num(offset), "-s", num(size), "-m", mirror_path,
                           num(mirror_offset)});
  if (!AddStorage(args, path, size, mirror_path, KBX_MIRROR_1772)) return 0;
  // Set only after the command succeeded, so a later AddChunk on this object refuses an unmirrored
  // chunk.
  mirrored = 1;
  return 1;
}

int StorageSpace::AddChunk(const char *path, int size, int offset) {
  // Refused before a file is prepared, so there is nothing to undo. AddStorages sends mirrored
  // spaces to AddMirroredChunk instead.
  if (mirrored) {
    status = codes_of(this).mirrored_chunk;
    return 0;
  }
  return AddStorage({"baspaces", "-a", name, "-p", path, "-s", num(size), "-o", num(offset)}, path,
                    size, nullptr, 0);
}

// Does not test mirrored itself; the caller chooses between this and AddChunk.
int StorageSpace::AddMirroredChunk(const char *path, int size, int offset, const char *mirror_path,
                                   int mirror_offset) {
  return AddStorage({"baspaces", "-a", name, "-p", path, "-o", num(offset), "-s", num(size), "-m",
                     mirror_path, num(mirror_offset)},
                    path, size, mirror_path, 0);
}

int StorageSpace::DropChunk(const char *path, int offset) {
  const KindCodes &k = codes_of(this);
  // An empty path is refused too, so -p is not followed by an empty word.
  if (option_like(path)) {
    status = KBX_NO_SUCH_SPACE;
    return 0;
  }
  RunResult r = run_utility(engine, {"baspaces", "-d", name, "-p", path, "-o", num(offset), "-y"});
  if (r != kRunDone) {
    status = r == kRunNotStarted ? k.not_started
             : engine->last_utility_message == kMessageChunkDropFailed ? KBX_DROP_CHUNK_22151
                                                                        : k.failed;
    return 0;
  }
  int left = 0;
  // Walks the list as it was built before the command, so the caller must have called ChunkList
  // first, as DeleteStorages does. With an empty list no file would be removed and the status
  // would still be KBX_OK.
  for (Chunk *c = chunks; c; c = c->next) {
    if (strcmp(c->path, path) != 0) continue;
    if (!Chunk::RemoveFile(c->path)) left = 1;
    if (c->mirror && c->mirror->path[0] && !Chunk::RemoveFile(c->mirror->path)) left = 1;
  }
  // With a file left the result is 0 although the server has already dropped the chunk; file_left
  // tells this apart from a failed command.
  status = left ? k.file_left : KBX_OK;
  return left ? 0 : 1;
}

int StorageSpace::Destroy() {
  const KindCodes &k = codes_of(this);
  // The same -d as in DropChunk, but without -p it names the whole space.
  RunResult r = run_utility(engine, {"baspaces", "-d", name, "-y"});
  if (r != kRunDone) {
    status = r == kRunNotStarted ? k.not_started
             : engine->last_utility_message == kMessageDropFailed ? k.drop_1791
                                                                   : k.failed;
    return 0;
  }
  // A failed removal is only noted, so the files of the remaining chunks are still tried. The list
  // must have been built before the drop.
  int left = 0;
  for (Chunk *c = chunks; c; c = c->next) {
    if (c->path[0] && !Chunk::RemoveFile(c->path)) left = 1;
    if (c->mirror && c->mirror->path[0] && !Chunk::RemoveFile(c->mirror->path)) left = 1;
  }
  status = left ? k.file_left : KBX_OK;
  return left ? 0 : 1;
}

int StorageSpace::AddMirroring(int count, const char *const *paths, const int *offsets,
                               const char *const *mirror_paths, const int *mirror_offsets) {
  // The export makes the same test earlier, because it reads the pairs itself before calling here.
  if (count <= 0 || count > MIRROR_SPEC_PAIRS_MAX) {
    status = KBX_MIRROR_LINE_LENGTH;
    return 0;
  }
  std::vector<std::string> args = {"baspaces", "-m", name};
  for (int i = 0; i < count; ++i) {
    // Primary paths are checked for the whole list before the first mirror file is prepared, so
    // this return leaves nothing to undo.
    if (option_like(paths[i])) {
      status = KBX_CHUNK_FILE_MISSING;
      return 0;
    }
    // Seven words a pair; the mirror offset follows its path directly, as in CreateMirrored.
    args.insert(args.end(), {"-p", paths[i], "-o", num(offsets[i]), "-m", mirror_paths[i],
                             num(mirror_offsets[i])});
  }
  args.push_back("-y");
  ChunkFilesMade made;
  for (int i = 0; i < count; ++i) {
    // Only the mirror side is prepared, with size 0, since the primaries are existing chunks. One
    // failure undoes the mirror files made for earlier pairs.
    if (!Chunk::PrepareFile(this, mirror_paths[i], 0, &made)) {
      chunk_undo(made);
      return 0;
    }
  }
  // Counts the characters of the words without separators. With a 3-character name, 200-character
  // paths and offsets 0, a pair adds 408 to a fixed 15: 73 pairs give 29799 and pass, 74 give
  // 30207 and are refused, far below the pair limit.
  size_t line = 0;
  for (const std::string &a : args) line += a.size();
  if (line >= kMirrorLineMax) {
    // The mirror files already exist at this point and must be removed again.
    chunk_undo(made);
    status = KBX_MIRROR_LINE_LENGTH;
    return 0;
  }
  RunResult r = run_utility(engine, args);
  if (r != kRunDone) {
    chunk_undo(made);
    status = r == kRunNotStarted ? KBX_MIRROR_UTILITY_START
             : engine->last_utility_message == kMessageMirrorFailed ? KBX_MIRROR_1772
                                                                     : KBX_MIRROR_UTILITY_FAILED;
    return 0;
  }
  mirrored = 1;
  status = KBX_OK;
  return 1;
}

int StorageSpace::DropMirroring() {
  RunResult r = run_utility(engine, {"baspaces", "-r", name, "-y"});
  if (r != kRunDone) {
    status = r == kRunNotStarted ? KBX_MIRROR_UTILITY_START : KBX_MIRROR_UTILITY_FAILED;
    return 0;
  }
  // Only mirror files are removed; the primary chunks stay in use.
  int left = 0;
  for (Chunk *c = chunks; c; c = c->next)
    if (c->mirror && c->mirror->path[0] && !Chunk::RemoveFile(c->mirror->path)) left = 1;
  // Cleared even when a file is left, because the command itself succeeded and the space is no
  // longer mirrored.
  mirrored = 0;
  status = left ? KBX_MIRROR_FILE_LEFT : KBX_OK;
  return left ? 0 : 1;
}

// ---------------------------------------------------------------------------------------
// Exports

namespace {

// A text field of a caller's record, cut at its room.
std::string field(const char *p, size_t room) { return std::string(p, strnlen(p, room)); }

// The packed records place integers at unaligned offsets, such as pair_count at 33, so the bytes
// are copied instead of read through an int32_t pointer.
int32_t int_at(const void *record, size_t offset) {
  int32_t v;
  memcpy(&v, static_cast<const char *>(record) + offset, sizeof v);
  return v;
}

// Both lookups of a name (lower-cased in place by them).
struct SpacePair {
  // Owns both objects, so the pointer from found() is valid only while the pair lives. The members
  // stay visible because callers test them to tell a failed allocation (KBX_NO_ENGINE) from an
  // unknown name (KBX_NO_SUCH_SPACE).
  Dbspace *d;
  Blobspace *b;
  SpacePair(Engine *e, char *name)
      : d(new (std::nothrow) Dbspace(e, name)), b(new (std::nothrow) Blobspace(e, name)) {}
  ~SpacePair() {
    delete d;
    delete b;
  }
  // The blobspace when the dbspace lookup failed, else the dbspace; null when both failed.
  StorageSpace *found() const {
    // If either allocation failed, even a successful lookup of the other kind is not used.
    if (!d || !b) return nullptr;
    if (d->status != KBX_OK && b->status != KBX_OK) return nullptr;
    // The cast gives both arms a common type. A name found as both kinds yields the dbspace.
    return d->status != KBX_OK ? static_cast<StorageSpace *>(b) : d;
  }
};

int answer(int *status, int code) {
  *status = code;
  return code == KBX_OK ? 0 : KBX_FAILED;
}

// Copies a space name field into a writable buffer for the lookups.
void name_copy(char *out, size_t size, const char *p, size_t room) {
  // The lookups lower-case their argument, so they get this copy and the caller's record stays
  // unchanged. Callers size the buffer one byte above the field, so a name filling all 33 bytes
  // fits with its NUL.
  snprintf(out, size, "%s", field(p, room).c_str());
}

}  // namespace

int AddSpaces(void *spec, int *status) {
  Engine *e = kbx_checked_engine(status);
  if (!e) return KBX_FAILED;
  const SpaceSpec *s = static_cast<const SpaceSpec *>(spec);
  char name[sizeof s->name + 1];
  name_copy(name, sizeof name, s->name, sizeof s->name);
  std::string path = field(s->path, sizeof s->path);
  std::string mirror = field(s->mirror_path, sizeof s->mirror_path);
  int size = int_at(spec, offsetof(SpaceSpec, size_kb));
  int blobpages = int_at(spec, offsetof(SpaceSpec, blobpages));
  int code;
  if (s->kind == 1) {
    Blobspace *b = new (std::nothrow) Blobspace(e, name);
    if (!b) return answer(status, KBX_NO_ENGINE);
    // The lookup is meant to fail: success means the name is taken, and only "no such blobspace"
    // lets the creation go on. Another status means the lookup gave no clear answer and is
    // returned as it is.
    if (b->status == KBX_OK) code = KBX_SPACE_EXISTS;
    else if (b->status != KBX_NO_SUCH_BLOBSPACE) code = b->status;
    else if (s->mirrored == 1 ? b->CreateMirrored(path.c_str(), size, 0, mirror.c_str(), 0, blobpages)
                              : b->Create(path.c_str(), size, 0, blobpages))
      code = KBX_OK;
    else code = b->status;
    // The status was copied into code, since the object ends here.
    delete b;
  } else {
    Dbspace *d = new (std::nothrow) Dbspace(e, name);
    if (!d) return answer(status, KBX_NO_ENGINE);
    // The same three-way decision as for blobspaces, with KBX_NO_SUCH_DBSPACE as the status that
    // allows creation.
    if (d->status == KBX_OK) code = KBX_SPACE_EXISTS;
    else if (d->status != KBX_NO_SUCH_DBSPACE) code = d->status;
    else if (s->mirrored == 1 ? d->CreateMirrored(path.c_str(), size, 0, mirror.c_str(), 0, 0)
                              : d->Create(path.c_str(), size, 0, 0))
      code = KBX_OK;
    else code = d->status;
    delete d;
  }
  return answer(status, code);
}

int AddStorages(void *spec, int *status) {
  Engine *e = kbx_checked_engine(status);
  if (!e) return KBX_FAILED;
  const StorageSpec *s = static_cast<const StorageSpec *>(spec);
  char name[sizeof s->name + 1];
  name_copy(name, sizeof name, s->name, sizeof s->name);
  std::string path = field(s->path, sizeof s->path);
  std::string mirror = field(s->mirror_path, sizeof s->mirror_path);
  int size = int_at(spec, offsetof(StorageSpec, size_kb));
  SpacePair pair(e, name);
  StorageSpace *sp = pair.found();
  if (!sp) return answer(status, pair.d && pair.b ? KBX_NO_SUCH_SPACE : KBX_NO_ENGINE);
  sp->ChunkList();
  int ok = sp->mirrored ? sp->AddMirroredChunk(path.c_str(), size, 0, mirror.c_str(), 0)
                        : sp->AddChunk(path.c_str(), size, 0);
  return answer(status, ok ? KBX_OK : sp->status);
}

int AddMirroring(void *spec, int *status) {
  Engine *e = kbx_checked_engine(status);
  if (!e) return KBX_FAILED;
  const MirrorSpec *s = static_cast<const MirrorSpec *>(spec);
  char name[sizeof s->name + 1];
  name_copy(name, sizeof name, s->name, sizeof s->name);
  int count = int_at(spec, offsetof(MirrorSpec, pair_count));
  SpacePair pair(e, name);
  StorageSpace *sp = pair.found();
  if (!sp) return answer(status, pair.d && pair.b ? KBX_NO_SUCH_SPACE : KBX_NO_ENGINE);
  // Must precede the loop below: count comes from the caller and decides how far past the declared
  // record the pairs are read.
  if (count <= 0 || count > MIRROR_SPEC_PAIRS_MAX) return answer(status, KBX_MIRROR_LINE_LENGTH);
  // The pairs run past the one the record declares.
  const MirrorPair *pairs = reinterpret_cast<const MirrorPair *>(
      static_cast<const char *>(spec) + offsetof(MirrorSpec, pairs));
  std::vector<std::string> primaries, mirrors;
  for (int i = 0; i < count; ++i) {
    primaries.push_back(field(pairs[i].primary_path, sizeof pairs[i].primary_path));
    mirrors.push_back(field(pairs[i].mirror_path, sizeof pairs[i].mirror_path));
  }
  std::vector<const char *> p, m;
  // One vector of zeros serves as both the primary and the mirror offsets.
  std::vector<int> offsets((size_t)count, 0);
  // A separate loop, because growing the string vectors can move their strings and invalidate
  // earlier c_str() pointers; they are taken once both vectors are complete.
  for (int i = 0; i < count; ++i) {
    p.push_back(primaries[(size_t)i].c_str());
    m.push_back(mirrors[(size_t)i].c_str());
  }
  sp->ChunkList();
  int ok = sp->AddMirroring(count, p.data(), offsets.data(), m.data(), offsets.data());
  return answer(status, ok ? KBX_OK : sp->status);
}

int DeleteSpaces(char *space, int *status) {
  Engine *e = kbx_checked_engine(status);
  if (!e) return KBX_FAILED;
  char lower[64];
  // The rootdbs test works on a copy, so the caller's name is still unchanged when this refusal
  // returns. A null name becomes empty here.
  snprintf(lower, sizeof lower, "%s", space ? space : "");
  for (char *c = lower; *c; ++c) *c = (char)tolower((unsigned char)*c);
  if (strcmp(lower, "rootdbs") == 0) return answer(status, KBX_ROOT_DBSPACE);
  if (e->IsDropBlocked()) return answer(status, KBX_DROPS_BLOCKED);
  SpacePair pair(e, space);
  StorageSpace *sp = pair.found();
  if (!sp) return answer(status, pair.d && pair.b ? KBX_NO_SUCH_SPACE : KBX_NO_ENGINE);
  sp->ChunkList();
  if (!sp->is_blobspace) {
    // A dbspace is dropped only when its databases were listed and none was found: a listing
    // that failed says nothing about them.
    e->status = KBX_OK;
    Database *d = e->SpaceDatabases(sp->name);
    // An empty listing without a failure is asked for a second time, so the drop goes on only when
    // two listings in a row find no database.
    if (!d && !kbx_database_listing_failed(e->status)) {
      e->status = KBX_OK;
      d = e->SpaceDatabases(sp->name);
    }
    if (d) return answer(status, KBX_SPACE_HAS_DATABASES);
    // Reached with no database found; a failure of either listing ends here instead of counting as
    // an empty space.
    if (kbx_database_listing_failed(e->status)) return answer(status, e->status);
  }
  return answer(status, sp->Destroy() ? KBX_OK : sp->status);
}

int DeleteStorages(void *spec, int *status) {
  Engine *e = kbx_checked_engine(status);
  if (!e) return KBX_FAILED;
  if (e->IsDropBlocked()) return answer(status, KBX_DROPS_BLOCKED);
  const StorageSpec *s = static_cast<const StorageSpec *>(spec);
  char name[sizeof s->name + 1];
  name_copy(name, sizeof name, s->name, sizeof s->name);
  std::string path = field(s->path, sizeof s->path);
  SpacePair pair(e, name);
  StorageSpace *sp = pair.found();
  if (!sp) return answer(status, pair.d && pair.b ? KBX_NO_SUCH_SPACE : KBX_NO_ENGINE);
  // Refresh is called only for blobspaces, and its returned state decides; dbspace chunks can be
  // dropped in other states.
  if (sp->is_blobspace && e->Refresh() != Engine::kStateQuiescent)
    return answer(status, KBX_BLOB_CHUNK_NEEDS_QUIESCENT);
  // DropChunk needs this list after the command, to find the files to remove.
  sp->ChunkList();
  return answer(status, sp->DropChunk(path.c_str(), 0) ? KBX_OK : sp->status);
}

int DeleteMirroring(char *space, int *status) {
  Engine *e = kbx_checked_engine(status);
  if (!e) return KBX_FAILED;
  SpacePair pair(e, space);
  StorageSpace *sp = pair.found();
  if (!sp) return answer(status, pair.d && pair.b ? KBX_NO_SUCH_SPACE : KBX_NO_ENGINE);
  sp->ChunkList();
  // Checked before the utility runs, so an unmirrored space gets its own status and no command.
  if (!sp->mirrored) return answer(status, KBX_NOT_MIRRORED);
  return answer(status, sp->DropMirroring() ? KBX_OK : sp->status);
}

int GetRSAMMessage(int *msg) {
  // Takes the thread's engine without the server state check, so the last message can still be
  // read when the server is off-line. Without an engine the answer is 0.
  Engine *e = kbx_thread_engine();
  *msg = e ? e->last_utility_message : 0;
  return 0;
}
