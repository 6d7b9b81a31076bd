// spaces: the storage and capacity exports (see spaces.h). Each works on the calling thread's
// Engine and its lists; owns no state.
#include "kbx/spaces.h"

#include <stdlib.h>
#include <string.h>

#include <new>

#include "kbx/engine.h"
#include "kbx/kbx.h"
#include "kbx/kbx_check.h"
#include "kbx/kbx_result.h"
#include "kbx/model.h"
#include "oslib/os_copy.h"

namespace {

template <typename T>
int list_length(T *head) {
  int n = 0;
  for (; head; head = head->next) ++n;
  return n;
}

// The answer for a space whose rebuilt chunk list is empty: 4012 with 4003, or -999 with 5006
// when the server's memory could not be attached for the rebuild.
int no_chunk_answer(const StorageSpace *s, int *status) {
  if (s->status == KBX_SPACE_SHM_NOT_ATTACHABLE) {
    *status = KBX_SPACE_SHM_NOT_ATTACHABLE;
    return KBX_FAILED;
  }
  *status = KBX_NO_SUCH_SPACE;
  return KBX_NO_CHUNK;
}

// Fills the record of one space and rebuilds its chunk list for the chunk paths. False (after
// the answer was written) when the space has no chunk.
bool fill_space(Engine *e, StorageSpace *s, SpaceRecord *r, int *status, int *result) {
  os_copy_cut(s->name, r->name, sizeof r->name);
  r->kind = (uint8_t)s->is_blobspace;
  r->mirrored = (uint8_t)s->mirrored;
  r->blobpage_pages = s->is_blobspace && e->page_size > 0 ? s->blobpage_bytes / e->page_size : 0;
  r->size_kb = bytes_to_kb(e->page_size, s->total_pages);
  r->free_kb = bytes_to_kb(e->page_size, s->free_pages);
  Chunk *c = s->ChunkList();
  if (!c) {
    *result = no_chunk_answer(s, status);
    return false;
  }
  os_copy_cut(c->path, r->path, sizeof r->path);
  os_copy_cut(c->mirror ? c->mirror->path : "", r->mirror_path, sizeof r->mirror_path);
  return true;
}

bool fill_capacity(StorageSpace *s, CapacityRecord *r, int *status, int *result) {
  if (!s->ChunkList()) {
    *result = no_chunk_answer(s, status);
    return false;
  }
  os_copy_cut(s->name, r->name, sizeof r->name);
  r->used_percent = kbx_percent(s->total_pages - s->free_pages, s->total_pages);
  return true;
}

// Out of memory for a result block.
int no_block(int *status) {
  *status = KBX_NO_ENGINE;
  return KBX_FAILED;
}

// A block of one record per space of the engine's lists, dbspaces first, each filled by
// `fill(space, record, status, result)`. At the first space that `fill` refuses (it wrote the
// answer) the block is freed and *block emptied; else *block is the block with status 0.
template <typename R, typename F>
int space_block(Engine *e, void **block, int *status, F fill) {
  void *b = kbx_block_new(list_length(e->dbspaces) + list_length(e->blobspaces), sizeof(R));
  if (!b) return no_block(status);
  *block = b;
  int i = 0, result = 0;
  bool ok = true;
  for (Dbspace *d = e->dbspaces; ok && d; d = d->next, ++i)
    ok = fill(d, static_cast<R *>(kbx_block_record(b, sizeof(R), i)), status, &result);
  for (Blobspace *s = e->blobspaces; ok && s; s = s->next, ++i)
    ok = fill(s, static_cast<R *>(kbx_block_record(b, sizeof(R), i)), status, &result);
  if (!ok) {
    free(b);
    *block = nullptr;
    return result;
  }
  *status = KBX_OK;
  return 0;
}

}  // namespace

int AcquireSpaces(void **block, int *status) {
  Engine *e = kbx_checked_engine(status, block);
  if (!e) return KBX_FAILED;
  e->RequestSpaceRefresh();
  e->DbspaceList();
  e->BlobspaceList();
  return space_block<SpaceRecord>(e, block, status, [e](StorageSpace *s, SpaceRecord *r, int *st, int *result) {
    return fill_space(e, s, r, st, result);
  });
}

int AcquireStorages(char *space, void **block, int *status) {
  Engine *e = kbx_checked_engine(status, block);
  if (!e) return KBX_FAILED;
  Dbspace *d = new (std::nothrow) Dbspace(e, space);
  Blobspace *s = new (std::nothrow) Blobspace(e, space);
  int result = 0;
  if (!d || !s || (d->status != KBX_OK && s->status != KBX_OK)) {
    *status = d && s ? KBX_NO_SUCH_SPACE : KBX_NO_ENGINE;
    result = KBX_FAILED;
  } else {
    e->RequestSpaceRefresh();
    StorageSpace *found = d->status == KBX_OK ? static_cast<StorageSpace *>(d) : s;
    Chunk *first = found->ChunkList();
    void *b = first ? kbx_block_new(list_length(first), sizeof(StorageRecord)) : nullptr;
    if (!first) {
      result = no_chunk_answer(found, status);
    } else if (!b) {
      result = no_block(status);
    } else {
      int i = 0;
      for (Chunk *c = first; c; c = c->next, ++i) {
        StorageRecord *r = (StorageRecord *)kbx_block_record(b, sizeof(StorageRecord), i);
        os_copy_cut(c->path, r->path, sizeof r->path);
        r->size_kb = bytes_to_kb(e->page_size, c->size);
        r->free_kb = bytes_to_kb(e->page_size, c->free_pages);
        os_copy_cut(c->mirror ? c->mirror->path : "", r->mirror_path, sizeof r->mirror_path);
      }
      *block = b;
      *status = KBX_OK;
    }
  }
  delete d;
  delete s;
  return result;
}

int AcquireDiskCapacity(void **block, int *status) {
  Engine *e = kbx_checked_engine(status);
  if (!e) return KBX_FAILED;
  e->DbspaceList();
  e->BlobspaceList();
  return space_block<CapacityRecord>(e, block, status, fill_capacity);
}

int AcquireLocks(int *percent, int *status) {
  Engine *e = kbx_checked_engine(status);
  if (!e) return KBX_FAILED;
  e->LockList();
  *percent = kbx_percent(e->locks_in_use, e->lock_table_size);
  *status = KBX_OK;
  return 0;
}

int AcquireMemCapacity(int *percent, int *status) {
  Engine *e = kbx_checked_engine(status);
  if (!e) return KBX_FAILED;
  e->BufferList();
  *percent = kbx_percent(e->buffers_in_use, e->buffer_table_size);
  *status = KBX_OK;
  return 0;
}

int AcquireLogCapacity(int *percent, int *status) {
  Engine *e = kbx_checked_engine(status);
  if (!e) return KBX_FAILED;
  e->LogList();
  int64_t total = 0, used = 0;
  for (LogFile *l = e->log_files; l; l = l->next) {
    total += l->size;
    int f = l->flags & 0xFF;
    // A file counts with its used value when flag 0x2 or 0x8 is set or neither 0x1 nor 0x8;
    // otherwise (0x1 alone of the three) wholly, unless 0x4 is set too: then not at all.
    if ((f & 0x2) || (f & 0x8) || !(f & 0x1)) used += l->used;
    else if (!(f & 0x4)) used += l->size;
  }
  *percent = kbx_percent(used, total);
  *status = KBX_OK;
  return 0;
}
