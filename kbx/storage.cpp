// storage: dbspaces, blobspaces and their chunks read from the server's space and chunk
// tables, and the engine's space lists.
//
// Every lookup, chunk rebuild and list operation takes its own attachment, so the server's
// tables can change between steps. The walks are bounded: a space or chunk entry is followed
// only when it lies inside the attached segments, a chunk chain only through indexes
// 1..2047 that it has not visited yet; a chain that breaks these rules, or a slot emptied
// between two steps, gives a space without chunks (the exports' 4012/4003), never a hang or a
// fault. Owns no state beyond the objects; the process lock is held by each attachment.
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <new>

#include "kbx/engine.h"
#include "kbx/kbx.h"
#include "kbx/kbx_clock.h"
#include "kbx/model.h"
#include "kbx/shm_attachment.h"
#include "kbx/shm_read.h"
#include "servermem/shm_attach.h"
#include "servermem/shm_tables.h"

namespace {

// How long a lookup waits for the server to fill the mirror slot of a mirrored space's chunk
// (the process lock is held meanwhile): 15 waits of 2 s, then the chunk counts as unmirrored.
const int kMirrorWaits = 15;
const unsigned kMirrorWaitMs = 2000;

// The root while attached and readable up to the last field the walks use, else null.
const void *readable_root(ShmAttachment &a) {
  const void *root = a.ServerHeader();
  return shm_range_attached(root, ROOT_MIN_SIZE) ? root : nullptr;
}

const space_entry *space_at(const void *root, int slot) {
  if (slot < 0 || slot >= ROOT_SPACE_SLOTS) return nullptr;
  return static_cast<const space_entry *>(
      kbx_shm_pointer(root, ROOT_SPACE_TABLE + 4u * (uint32_t)slot, sizeof(space_entry)));
}

const chunk_entry *chunk_at(const void *root, int slot) {
  if (slot < 0 || slot >= 2 * ROOT_CHUNK_SLOTS) return nullptr;
  return static_cast<const chunk_entry *>(
      kbx_shm_pointer(root, ROOT_CHUNK_TABLE + 4u * (uint32_t)slot, sizeof(chunk_entry)));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Chunk

Chunk::Chunk(StorageSpace *s, int slot, const chunk_entry *entry, const chunk_entry *mirror_entry,
             int used_blobpages)
    : space(s), index(slot) {
  chunk_entry e;
  memcpy(&e, entry, sizeof e);  // one reading of a record the server may be changing
  status = e.status;
  kbx_copy_blank_ended(path, sizeof path, e.path, sizeof e.path);
  size = e.size;
  offset = e.offset;
  if (s->is_blobspace) {
    // Pages per blobpage; a blobpage smaller than a page counts as one page.
    int64_t p = s->engine->page_size > 0 ? (int64_t)s->blobpage_bytes / s->engine->page_size : 0;
    if (p < 1) p = 1;
    int64_t f = p * ((int64_t)e.size / p - used_blobpages);
    free_pages = f > INT32_MAX ? INT32_MAX : f < INT32_MIN ? INT32_MIN : (int)f;
  } else {
    free_pages = e.free_pages;
  }
  if (mirror_entry) mirror = new (std::nothrow) Chunk(s, slot, mirror_entry, nullptr, used_blobpages);
}

Chunk::~Chunk() { delete mirror; }

// ---------------------------------------------------------------------------------------
// StorageSpace

StorageSpace::~StorageSpace() { DeleteChunks(); }

void StorageSpace::DeleteChunks() {
  model_delete_list(chunks);
  total_pages = 0;
  free_pages = 0;
}

// Builds the chunk list from a space entry read while attached: the chain from the first
// chunk index, each chunk with its mirror when the space is mirrored. With wait_for_mirrors,
// a mirror slot that is still empty is waited for (bounded). A chain that leaves 1..2047,
// comes back to a chunk already taken, or leads to an entry outside the segments leaves the
// space without chunks.
void StorageSpace::TakeEntry(const void *root, const space_entry &entry, int wait_for_mirrors) {
  DeleteChunks();
  chunk_count = entry.chunk_count;
  uint8_t seen[ROOT_CHUNK_SLOTS / 8] = {};
  Chunk *tail = nullptr;
  bool broken = false;
  for (int next = entry.first_chunk; next != 0;) {
    if (next < 1 || next >= ROOT_CHUNK_SLOTS || (seen[next / 8] & (1u << (next % 8)))) {
      broken = true;
      break;
    }
    seen[next / 8] |= (uint8_t)(1u << (next % 8));
    const chunk_entry *c = chunk_at(root, next);
    if (!c) {
      broken = true;
      break;
    }
    const chunk_entry *m = nullptr;
    if (mirrored) {
      m = chunk_at(root, next + ROOT_CHUNK_SLOTS);
      for (int w = 0; !m && wait_for_mirrors && w < kMirrorWaits; ++w) {
        kbx_sleep_ms(kMirrorWaitMs);
        m = chunk_at(root, next + ROOT_CHUNK_SLOTS);
      }
    }
    int16_t following;
    int32_t used;
    memcpy(&following, &c->next, sizeof following);
    memcpy(&used, &c->used_blobpages, sizeof used);
    Chunk *chunk = new (std::nothrow) Chunk(this, next, c, m, is_blobspace ? used : 0);
    if (!chunk) {
      broken = true;
      break;
    }
    if (tail) tail->next = chunk;
    else chunks = chunk;
    tail = chunk;
    total_pages += chunk->size;
    free_pages += chunk->free_pages;
    next = following;
  }
  if (broken) DeleteChunks();
}

// Lookup by index (both kinds): the slot must hold a space of this kind with a name.
void StorageSpace::LookUpIndex(int slot) {
  index = slot;
  ShmAttachment a(*engine);
  const void *root = readable_root(a);
  if (!root) {
    status = KBX_SPACE_SHM_NOT_ATTACHABLE;
    return;
  }
  if (slot < 0 || slot >= ROOT_SPACE_SLOTS) {
    status = is_blobspace ? KBX_BLOBSPACE_INDEX : KBX_DBSPACE_INDEX;
    return;
  }
  const space_entry *p = space_at(root, slot);
  if (!p) {
    status = KBX_DBSPACE_SLOT_EMPTY;
    return;
  }
  space_entry e;
  memcpy(&e, p, sizeof e);
  bool blob = (e.flags & SPACE_FLAG_BLOBSPACE) != 0;
  if (blob != (is_blobspace != 0)) {
    status = is_blobspace ? KBX_SLOT_NOT_BLOBSPACE : KBX_SLOT_IS_BLOBSPACE;
    return;
  }
  if (!kbx_copy_blank_ended(name, sizeof name, e.name, sizeof e.name)) {
    status = is_blobspace ? KBX_BLOBSPACE_NAME_EMPTY : KBX_DBSPACE_SLOT_EMPTY;
    return;
  }
  mirrored = (e.flags & SPACE_FLAG_MIRRORED) != 0;
  if (is_blobspace) blobpage_bytes = e.blobpage_bytes;
  TakeEntry(root, e, 1);
  status = KBX_OK;
}

// Lookup by name (both kinds): the name is lower-cased in place, the first slot of this kind
// with that name is taken as by index.
void StorageSpace::LookUpName(char *space_name) {
  if (!space_name || strlen(space_name) >= SPACE_NAME_ROOM) {
    status = is_blobspace ? KBX_BLOBSPACE_NAME_LENGTH : KBX_DBSPACE_NAME_LENGTH;
    return;
  }
  for (char *c = space_name; *c; ++c) *c = (char)tolower((unsigned char)*c);
  snprintf(name, sizeof name, "%s", space_name);
  ShmAttachment a(*engine);
  const void *root = readable_root(a);
  if (!root) {
    status = KBX_SPACE_SHM_NOT_ATTACHABLE;
    return;
  }
  for (int slot = 0; slot < ROOT_SPACE_SLOTS; ++slot) {
    const space_entry *p = space_at(root, slot);
    if (!p) continue;
    uint16_t flags;
    memcpy(&flags, &p->flags, sizeof flags);
    if (((flags & SPACE_FLAG_BLOBSPACE) != 0) != (is_blobspace != 0)) continue;
    char slot_name[SPACE_NAME_ROOM + 1];
    kbx_copy_blank_ended(slot_name, sizeof slot_name, p->name, sizeof p->name);
    if (strcmp(slot_name, space_name) == 0) {
      LookUpIndex(slot);  // nests in this attachment
      return;
    }
  }
  status = is_blobspace ? KBX_NO_SUCH_BLOBSPACE : KBX_NO_SUCH_DBSPACE;
}

// Rebuild: re-reads the entry at the kept index, without waiting for mirror slots. A slot
// emptied since the lookup gives no chunks; a failed attach gives no chunks and status 5006.
Chunk *StorageSpace::RebuildChunks() {
  DeleteChunks();
  ShmAttachment a(*engine);
  const void *root = readable_root(a);
  if (!root) {
    status = KBX_SPACE_SHM_NOT_ATTACHABLE;
    return nullptr;
  }
  const space_entry *p = space_at(root, index);
  if (!p) return nullptr;
  space_entry e;
  memcpy(&e, p, sizeof e);
  if (is_blobspace) blobpage_bytes = e.blobpage_bytes;
  TakeEntry(root, e, 0);
  return chunks;
}

Dbspace::Dbspace(Engine *e, int slot) : StorageSpace(e, 0) { LookUpIndex(slot); }
Dbspace::Dbspace(Engine *e, char *space_name) : StorageSpace(e, 0) { LookUpName(space_name); }
Chunk *Dbspace::ChunkList() { return RebuildChunks(); }

Blobspace::Blobspace(Engine *e, int slot) : StorageSpace(e, 1) { LookUpIndex(slot); }
Blobspace::Blobspace(Engine *e, char *space_name) : StorageSpace(e, 1) { LookUpName(space_name); }
Chunk *Blobspace::ChunkList() { return RebuildChunks(); }

// ---------------------------------------------------------------------------------------
// Engine space lists

namespace {

// Whether the server's memory can be attached now (the lists keep their old content when not).
bool attachable(Engine &e) {
  ShmAttachment a(e);
  return readable_root(a) != nullptr;
}

// Rebuilds a space list of one kind: a lookup of every slot from 1 up to the highest used, keeping
// the spaces found (with keep_first, slot 1, the root dbspace, heads the list whatever its lookup
// gave). Not attachable: the old list and count stay. Returns the head.
template <typename T>
T *rebuild_space_list(Engine &e, T *&head, int &count, bool keep_first) {
  e.Lock();
  if (!attachable(e)) {
    e.Unlock();
    return head;
  }
  model_delete_list(head);
  count = 0;
  int n = (int16_t)e.SpaceSlotCount();
  T *tail = nullptr;
  for (int i = 1; i <= n; ++i) {
    T *s = new (std::nothrow) T(&e, i);
    if (s && ((keep_first && i == 1) || s->status == KBX_OK)) {
      if (tail) tail->next = s;
      else head = s;
      tail = s;
      ++count;
    } else {
      delete s;
    }
    kbx_sleep_ms(1);
  }
  e.Unlock();
  return head;
}

}  // namespace

Dbspace *Engine::DbspaceList() { return rebuild_space_list(*this, dbspaces, dbspace_count, true); }

Blobspace *Engine::BlobspaceList() { return rebuild_space_list(*this, blobspaces, blobspace_count, false); }
