// shm_attach: attaching a running server's segments from another process (see shm_attach.h).
#include "servermem/shm_attach.h"

#include <errno.h>
#include <string.h>

#include "oslib/nt_shm.h"
#include "servermem/shm_report.h"

namespace {

// The table of attached segments is per thread, while the control block pointer below is shared by
// the whole process.
thread_local shm_thread_state t_state;
shmcb *g_process_cb = nullptr;

void *const kFailed = reinterpret_cast<void *>(-1);

bool is_pow2(uint32_t v) { return v && !(v & (v - 1)); }

// Attaches key's piece at `address`, repeating while interrupted.
void *attach_piece(int id, void *address) {
  void *a;
  do {
    a = nt_shmat(id, address, 0);
  } while (a == kFailed && errno == 4);
  return a;
}

// Detaches `count` bytes of consecutive piece views starting at `base`, `stride` apart.
void detach_pieces(char *base, uint32_t bytes, uint32_t stride) {
  for (uint32_t off = 0; off < bytes; off += stride) nt_shmdt(base + off);
}

// The failure rule: error 0 for "no such server", else errno.
int fail(int *error, int err) {
  *error = err == 2 ? 0 : err;
  return -1;
}

// A piece that could not be attached: gives up this process's hold on it, then fails.
int drop_and_fail(int id, int *error, int err) {
  if (nt_smlist_base(id) == nullptr) nt_shmctl(id, 0, nullptr);
  return fail(error, err);
}

}  // namespace

shm_thread_state &shm_thread(void) { return t_state; }
shmcb *shm_process_cb(void) { return g_process_cb; }
void shm_set_process_cb(shmcb *cb) { g_process_cb = cb; }

// Returns 0 when attached and -1 on failure, with *error telling why. A thread that is already
// attached gets 0 at once, and *error is not written.
int shm_attach_server(void *address, int first_key, int *error) {
  shm_thread_state &t = t_state;
  if (t.attached != 0) return 0;
  void *requested = address;
  bool retried = false;

  // The first segment: its pieces have consecutive keys; the header tells the size and the
  // piece size, so the attach stride comes from the segment itself.
  seg_t *first = nullptr;
  uint32_t first_bytes = 0;
  for (;;) {
    int key = first_key;
    int id;
    do {
      id = nt_shmget(key, 0, 0660);
    } while (id < 0 && errno == 4);
    if (id < 0) return fail(error, errno);
    void *a = attach_piece(id, requested);
    if (a == kFailed) return drop_and_fail(id, error, errno);
    seg_t *h = static_cast<seg_t *>(a);
    if (h->magic != SEG_MAGIC) {
      nt_shmdt(a);
      return fail(error, 2);
    }
    void *recorded = reinterpret_cast<void *>((uintptr_t)h->address);
    // Segments link to each other by absolute address, so the view must sit where the header says.
    // A wrong first guess is dropped and the recorded address tried once; a second mismatch counts
    // as no such server.
    if (recorded && recorded != requested) {
      nt_shmdt(a);
      if (retried) return fail(error, 2);
      retried = true;
      requested = recorded;
      continue;
    }
    uint32_t size = h->size, piece = h->piece_size;
    // These values drive the loops below. A zero piece size, for example, would give a stride of 0
    // and the loop would not advance.
    if (!requested || size < SEG_UNIT || size % SEG_UNIT || !is_pow2(piece) || piece < SEG_UNIT) {
      nt_shmdt(a);
      return fail(error, 2);
    }
    // Read while only the first piece is attached, so the control block's magic must lie within
    // that piece.
    shmcb *cb = shm_field<shmcb>(h, seg_header_bytes(size));
    if (cb->magic != SHMCB_MAGIC) {
      nt_shmdt(a);
      return fail(error, 2);
    }
    // A segment no larger than one piece is covered already and skips the loop. With a piece of
    // one SEG_UNIT and a size of three, the keys first_key + 1 and first_key + 2 follow.
    uint32_t stride = piece < size ? piece : size;
    uint32_t done = stride;
    char *next_at = static_cast<char *>(a) + stride;
    while (done < size) {
      ++key;
      do {
        id = nt_shmget(key, 0, 0660);
      } while (id < 0 && errno == 4);
      void *p = id < 0 ? kFailed : attach_piece(id, next_at);
      if (p == kFailed) {
        // Saved first, because the clean-up calls may change errno.
        int err = errno;
        if (id >= 0) nt_shmctl(id, 0, nullptr);
        detach_pieces(static_cast<char *>(a), done, stride);
        return fail(error, err);
      }
      done += stride;
      next_at += stride;
    }
    first = h;
    first_bytes = size;
    // Published only once the first segment is attached in full.
    g_process_cb = cb;
    break;
  }
  t.attached += 1;
  // Entered in the table before the rest is attached, so that shm_detach_server can undo a partial
  // attach.
  t.table[0] = first;
  t.count = 1;
  (void)first_bytes;

  // The rest of the ring, following each header's next and next id.
  seg_t *current = first;
  // Starts at 1 because the first segment is done. The count also bounds the walk if the links
  // never lead back to first.
  for (int j = 1; j < g_process_cb->seg_count; ++j) {
    seg_t *next = current->next;
    if (!next || next == first) break;
    if (t.count >= SHM_TABLE_SLOTS) {
      shm_detach_server();
      return fail(error, 12);
    }
    seg_t *h = shm_attach_segment(current->next_id, next);
    if (!h) {
      int err = errno;
      shm_detach_server();
      return fail(error, err);
    }
    t.table[t.count++] = h;
    current = h;
  }
  *error = 0;
  return 0;
}

// Returns the header, or null with errno set. The caller must enter the result in the thread's
// table, since detaching and address lookups go through that. A null address leaves the choice of
// place to the system.
seg_t *shm_attach_segment(int first_id, void *address) {
  void *a = attach_piece(first_id, address);
  if (a == kFailed) {
    int err = errno;
    if (nt_smlist_base(first_id) == nullptr) nt_shmctl(first_id, 0, nullptr);
    shm_log_message(16532, "sds", "", err, shm_message_text(16530));
    errno = err;
    return nullptr;
  }
  seg_t *h = static_cast<seg_t *>(a);
  uint32_t piece = h->piece_size, size = h->size;
  if (h->magic != SEG_MAGIC || !is_pow2(piece) || piece < SEG_UNIT || size < SEG_UNIT) {
    nt_shmdt(a);
    shm_log_message(16532, "sds", "", 22, shm_message_text(16530));
    errno = 22;
    return nullptr;
  }
  uint32_t stride = piece < size ? piece : size;
  uint32_t done = stride;
  // Entry 0 is the piece attached above, and a negative id ends the list. Each piece must follow
  // the previous one directly, since the segment is addressed as one block.
  for (int i = 1; i < SEG_PIECE_IDS && h->piece_ids[i] >= 0 && done < size; ++i) {
    void *p = attach_piece(h->piece_ids[i], static_cast<char *>(a) + done);
    if (p == kFailed) {
      int err = errno;
      if (nt_smlist_base(h->piece_ids[i]) == nullptr) nt_shmctl(h->piece_ids[i], 0, nullptr);
      shm_log_message(16532, "sds", "", err, shm_message_text(16530));
      // Only the first done bytes are mapped at this point, so only those are detached.
      detach_pieces(static_cast<char *>(a), done, stride);
      errno = err;
      return nullptr;
    }
    done += stride;
  }
  if (done < size) {   // the id list ends before the segment is covered
    detach_pieces(static_cast<char *>(a), done, stride);
    shm_log_message(16532, "sds", "", 22, shm_message_text(16530));
    errno = 22;
    return nullptr;
  }
  // Counts segments, not pieces, to match the single decrement in shm_detach_segment.
  t_state.attached += 1;
  return h;
}

int shm_detach_segment(seg_t *header, uint32_t size, uint32_t piece_size) {
  if (!header) return -1;
  // The sizes are parameters because the header disappears with the first piece. A piece size of
  // 0, or one not below size, means a single view.
  uint32_t stride = piece_size && piece_size < size ? piece_size : size;
  if (!stride) stride = SEG_UNIT;
  char *base = reinterpret_cast<char *>(header);
  for (uint32_t off = 0; off < size; off += stride) {
    if (nt_shmdt(base + off) != 0) {
      shm_log_message(16540, "d", errno);
      // Pieces before the failing one are already gone, and the attach count is left as it was.
      return -1;
    }
  }
  if (t_state.attached > 0) t_state.attached -= 1;
  return 0;
}

int shm_detach_server(void) {
  int rc = 0;
  for (int i = 0; i < t_state.count; ++i) {
    seg_t *h = t_state.table[i];
    // Read size and piece size before the view goes away.
    uint32_t size = h->size, piece = h->piece_size;
    // A failure is remembered but the remaining segments are still detached, and the state is
    // cleared either way.
    if (shm_detach_segment(h, size, piece) != 0) rc = -1;
    t_state.table[i] = nullptr;
  }
  t_state.attached = 0;
  t_state.count = 0;
  g_process_cb = nullptr;
  return rc;
}

// Flag 0 attaches the segment that the control block announces as new; another value detaches it.
// Both rely on the new_ fields still describing that segment.
int shm_sync_new_segment(int flag) {
  shmcb *cb = g_process_cb;
  if (!cb || !cb->new_seg) return -1;
  if (flag == 0) {
    if (t_state.count >= SHM_TABLE_SLOTS) return -1;
    seg_t *h = shm_attach_segment(cb->new_id, cb->new_seg);
    if (!h) return -1;
    t_state.table[t_state.count++] = h;
    return 0;
  }
  for (int i = 0; i < t_state.count; ++i) {
    if (t_state.table[i] == cb->new_seg) {
      // The piece size is read as an argument, before the call unmaps the header.
      int rc = shm_detach_segment(cb->new_seg, cb->new_size, cb->new_seg->piece_size);
      // Closes the gap, as lookups run over the first count entries: with 5 entries and i = 2, two
      // pointers move down. The entry goes even if detaching failed.
      memmove(&t_state.table[i], &t_state.table[i + 1], (t_state.count - i - 1) * sizeof(seg_t *));
      t_state.count -= 1;
      return rc;
    }
  }
  return -1;
}

int shm_segment_generation(void) {
  shmcb *cb = g_process_cb;
  if (!cb || cb->seg_count == 0 || t_state.attached == 0) return -1;
  return cb->generation;
}

// The id must be that of a segment's first piece. An unknown one is attached and kept in the
// table, so the next call finds it there.
void *shm_id_to_addr(int id, uint32_t offset) {
  for (int i = 0; i < t_state.count; ++i)
    if (t_state.table[i]->piece_ids[0] == id) return reinterpret_cast<char *>(t_state.table[i]) + offset;
  if (t_state.count >= SHM_TABLE_SLOTS) return nullptr;
  seg_t *h = shm_attach_segment(id, nullptr);
  if (!h) return nullptr;
  t_state.table[t_state.count++] = h;
  return reinterpret_cast<char *>(h) + offset;
}

// The inverse of shm_id_to_addr: the id is the first piece's even when the address lies in a later
// one, and the offset counts from the segment's start.
int shm_addr_to_id(const void *address, int *id, uint32_t *offset) {
  const seg_t *s = shm_segment_holding(address);
  if (!s) return -1;
  *id = s->piece_ids[0];
  *offset = (uint32_t)(static_cast<const char *>(address) - reinterpret_cast<const char *>(s));
  return 0;
}

const seg_t *shm_segment_holding(const void *address) {
  uintptr_t a = (uintptr_t)address;
  for (int i = 0; i < t_state.count; ++i) {
    const seg_t *s = t_state.table[i];
    if (!s) continue;
    uintptr_t base = (uintptr_t)s;
    // Subtracting instead of forming base + size avoids overflow for a segment that ends at the
    // top of the address space.
    if (a >= base && a - base < s->size) return s;
  }
  return nullptr;
}

int shm_range_attached(const void *address, size_t length) {
  if (!address) return 0;
  const seg_t *s = shm_segment_holding(address);
  // Compares with the bytes left in the segment: at offset 0xF00 of 0x1000, a length of 0x100
  // passes and 0x101 does not. A range reaching into a neighbouring segment is refused.
  return s && length <= (uintptr_t)s + s->size - (uintptr_t)address;
}

void *mt_shm_get_usercbp(void) {
  if (t_state.attached == 0) shm_check_failed("attached", "mt_shm_get_usercbp");
  shmcb *cb = g_process_cb;
  return cb ? cb->root : nullptr;
}

void mt_shm_set_usercbp(void *root) {
  if (t_state.attached == 0) shm_check_failed("attached", "mt_shm_set_usercbp");
  shmcb *cb = g_process_cb;
  if (!cb) return;
  mt_lock_acquire(&cb->sh_lock);
  cb->root = root;
  mt_lock_release(&cb->sh_lock);
}
