// mtshseg: the segment manager (see mtshseg.h). Runs inside the server (here: the server
// simulator); readers reach it only from the pools' error paths.
#include "servermem/mtshseg.h"

#include <windows.h>
#include <errno.h>
#include <string.h>

#include "oslib/nt_shm.h"
#include "servermem/shm_attach.h"
#include "servermem/shm_report.h"

namespace {

// Also the largest power of two that fits in 32 bits, so pow2_ceil can round up every size
// mt_shm_add_segment accepts.
const uint32_t kMaxSegment = 0x80000000u;   // 2 GB

// Scratch of the creating thread.
struct SegScratch {
  alignas(4) unsigned char image[SHMCB_SIZE] = {};  // shmcb before the first segment exists
  // The list ends at the first negative id, so -1 in front means an empty list; 0 counts as a real
  // id.
  int32_t piece_ids[SEG_PIECE_IDS] = {-1};
  uint32_t piece_size = 0;
};
// create_segment_pieces leaves its ids and piece size here for mt_shm_add_segment and
// remove_new_pieces, so these steps must run on the same thread.
thread_local SegScratch t_scratch;

uint32_t g_piece_limit = 0;   // test seam

// Integer division drops the remainder: round_up(8193, 8192) gives 16384. The sum v + unit - 1
// must stay within 32 bits.
uint32_t round_up(uint32_t v, uint32_t unit) { return (v + unit - 1) / unit * unit; }

// 65537 gives 131072, and 0 gives 1. The second loop condition stops at 2 GB, because one more
// shift would wrap p to 0 and the loop would not end.
uint32_t pow2_ceil(uint32_t v) {
  uint32_t p = 1;
  while (p < v && p < 0x80000000u) p <<= 1;
  return p;
}

// Block 0 is the top bit of word 0. Block 33 is in word 1 at shift 30, mask 0x40000000;
// set_block_bits uses the same order.
bool test_bit(const seg_t *seg, uint32_t k) {
  return (seg->bitmap[k / 32] >> (31 - k % 32)) & 1u;
}

uint32_t seg_blocks(const seg_t *seg) { return seg->size / SEG_BLOCK; }

// Detaches and removes the first `count` pieces listed in the scratch list.
void undo_pieces(void *address, int count, uint32_t piece, uint32_t size, bool remove) {
  char *a = static_cast<char *>(address);
  uint32_t left = size;
  for (int i = 0; i < count; ++i) {
    uint32_t n = left < piece ? left : piece;
    if (a) nt_shmdt(a);
    if (remove) nt_shmctl(t_scratch.piece_ids[i], 0, nullptr);
    if (a) a += n;
    left -= n;
  }
}

// Message pairs for a failed piece creation, by errno.
void log_create_failure(int err, int key) {
  int text = 16530, reason = 16530;
  // The cases are the C errno values ENOMEM, EEXIST, EINVAL and ENOSPC. Any other error keeps text
  // 16530 for both the message and its reason.
  switch (err) {
    case 12: text = 16524; reason = 16525; break;
    case 17: text = 16520; reason = 16521; break;
    case 22: text = 16518; reason = 16519; break;
    case 28: text = 16522; reason = 16523; break;
  }
  shm_log_message(16531, "sdds", shm_message_text(text), err, key, shm_message_text(reason));
}

void log_attach_failure(int err) {
  int text = 16530, reason = 16530;
  switch (err) {
    case 12: text = 16524; reason = 16527; break;
    case 22: text = 16518; reason = 16526; break;
    case 24: text = 16528; reason = 16529; break;
  }
  shm_log_message(16532, "sds", shm_message_text(text), err, shm_message_text(reason));
}

}  // namespace

void mt_shm_set_piece_limit(uint32_t bytes) { g_piece_limit = bytes; }

// An empty segment has exactly this many blocks in use, which is how mt_shm_free_segments
// recognises one.
uint32_t segment_header_blocks(const seg_t *seg) {
  return round_up(seg->first_free, SEG_BLOCK) / SEG_BLOCK;
}

uint32_t segment_blocks_used(const seg_t *seg) { return seg->blocks_used; }

// ---------------------------------------------------------------------------------------
// Start and additions.

int mt_shm_init_segments(void *base, int first_key, uint32_t resident_size,
                         uint32_t virtual_size, uint32_t min_piece, uint32_t shmadd_kb,
                         uint32_t shmtotal_kb) {
  uint32_t add = shmadd_kb * 1024u, total = shmtotal_kb * 1024u;
  // Added in 64 bits, since two sizes of 2 GB would wrap to 0 in 32 bits and pass the check. A
  // total of 0 means no limit.
  if (total && (uint64_t)resident_size + virtual_size > total) {
    shm_log_message(16572, "uuu", resident_size, virtual_size, total);
    return -1;
  }
  shmcb *image = reinterpret_cast<shmcb *>(t_scratch.image);
  memset(image, 0, sizeof *image);
  image->magic = SHMCB_MAGIC;
  image->first_seg = static_cast<seg_t *>(base);
  image->first_key = first_key;
  image->highest_key = first_key;
  image->min_piece = min_piece;
  image->add_size = add;
  image->total_limit = total;
  // mt_shm_add_segment works on the process's shmcb, but the shared one will live inside the
  // segment it is about to make. This private image stands in until then; its zero seg_count marks
  // the next segment as the first.
  shm_set_process_cb(image);

  if (mt_shm_add_segment(resident_size, SEG_CLASS_RESIDENT) != 0) {
    shm_log_message(16535, "s", "resident");
    shm_set_process_cb(nullptr);
    return -1;
  }
  seg_t *first = image->first_seg;
  // init_segment_header has already counted SHMCB_SIZE into the first segment's header blocks, so
  // the block allocator will not hand this area out. mt_shm_remove_all computes the same offset to
  // find the shmcb, so the two must agree.
  shmcb *cb = shm_field<shmcb>(first, seg_header_bytes(first->size));
  // Copied only now, so that the ring head, segment count and byte totals recorded while adding
  // the resident segment come along. Writes to the image after this point would not reach the
  // shared shmcb.
  memcpy(cb, image, sizeof *cb);
  shm_set_process_cb(cb);
  memset(&cb->sh_lock, 0, sizeof cb->sh_lock);
  // An empty list head points to itself. The links hold the address of the shared copy, so they
  // can be set only after the memcpy.
  cb->pool_head.next = cb->pool_head.prev = &cb->pool_head;
  memset(&cb->pool_head.po_lock, 0, sizeof cb->pool_head.po_lock);
  cb->blkpool_head.next = cb->blkpool_head.prev = &cb->blkpool_head;
  memset(&cb->blkpool_head.lock, 0, sizeof cb->blkpool_head.lock);

  if (virtual_size && mt_shm_add_segment(virtual_size, SEG_CLASS_VIRTUAL) != 0) {
    shm_log_message(16535, "s", "virtual");
    return -1;
  }
  return 0;
}

// Prefers the first gap between two neighbours in the ring that is large enough and has a free key
// after the lower one; otherwise it goes right behind the highest segment. It reads the ring
// without locking, so the caller holds sh_lock.
void *choose_segment_slot(uint32_t size, int *first_key) {
  shmcb *cb = shm_process_cb();
  seg_t *head = cb->ring_head;
  if (!head || cb->seg_count == 0) {
    *first_key = cb->first_key;
    // first_seg is still the base address given at server start, and may be null to let the system
    // choose.
    return cb->first_seg;
  }
  char *address = nullptr;
  int key = 0;
  seg_t *m = head;
  do {
    seg_t *nxt = m->next;
    // The step from the last segment back to the head is no gap, since the ring ascends by address
    // and wraps there.
    if (nxt != head) {
      char *end = reinterpret_cast<char *>(m) + m->size;
      if ((uint32_t)(reinterpret_cast<char *>(nxt) - end) >= size && m->last_key + 1 < nxt->first_key) {
        address = end;
        key = m->last_key + 1;
        break;
      }
    }
    m = nxt;
  } while (m != head);
  if (!address) {
    // The ring is sorted by address, so the head's predecessor is the highest segment.
    seg_t *high = head->prev;
    address = reinterpret_cast<char *>(high) + high->size;
    key = high->last_key + 1;
  }
  // Keys need not ascend with addresses, so the chosen key may belong to another segment. If the
  // highest segment has key 100 and another has 101 to 102, key 101 is taken and the new segment
  // starts at highest_key + 1, for example 103.
  m = head;
  do {
    if (key >= m->first_key && key <= m->last_key) {
      key = cb->highest_key + 1;
      break;
    }
    m = m->next;
  } while (m != head);
  *first_key = key;
  return address;
}

// Tries to make the segment as one piece and halves the piece size while the system answers EINVAL
// for the first piece. With 320 KB the piece size starts at 512 KB, so one piece of 320 KB is
// requested; if that is refused, 256 KB and 64 KB follow under two consecutive keys.
int create_segment_pieces(int first_key, void **address, uint32_t size, uint32_t min_piece,
                          int cls, int *last_key) {
  shmcb *cb = shm_process_cb();
  // Counted in advance; each failure exit below takes it back.
  shm_thread().attached += 1;
  uint32_t piece = pow2_ceil(size);
  t_scratch.piece_ids[0] = -1;
  char *at = static_cast<char *>(*address);
  char *segment = at;
  uint32_t remaining = size;
  int i = 0;
  for (; remaining; ++i) {
    if (i >= SEG_MAX_PIECES) {
      mt_lock_release(&cb->sh_lock);
      shm_log_message(16571, "");
      undo_pieces(segment, i, piece, size, true);
      shm_thread().attached -= 1;
      return -1;
    }
    uint32_t n = remaining < piece ? remaining : piece;
    int key = first_key + i;
    int id;
    if (g_piece_limit && n > g_piece_limit) {
      id = -1;
      // Imitates the system's refusal, so the halving below runs as it would for a real one.
      errno = 22;
    } else {
      id = nt_shmget(key, n, cls == SEG_CLASS_MESSAGE ? 0666 : 0660);
    }
    if (id < 0) {
      // Saved at once, because releasing the lock and logging may change errno.
      int err = errno;
      // Halving is possible only before a piece exists, as all pieces but the last must have the
      // same size. It stops at min_piece or SEG_UNIT, whichever is larger.
      if (err == 22 && i == 0 && piece / 2 >= min_piece && piece / 2 >= SEG_UNIT) {
        // The system refuses this size: halve the piece and start again, lock still held.
        piece /= 2;
        // Cancels the loop's ++i, so the retry uses the same first key.
        --i;
        continue;
      }
      mt_lock_release(&cb->sh_lock);
      log_create_failure(err, key);
      undo_pieces(segment, i, piece, size, err != 17);
      shm_thread().attached -= 1;
      return -1;
    }
    t_scratch.piece_ids[i] = id;
    // Keeps the list terminated after every piece, so that it can be walked at any moment.
    t_scratch.piece_ids[i + 1] = -1;
    void *got = nt_shmat(id, at, 0);
    if (got == reinterpret_cast<void *>(-1)) {
      int err = errno;
      mt_lock_release(&cb->sh_lock);
      log_attach_failure(err);
      if (err == 22) shm_log_message(19549, "pp", at, (void *)nullptr);
      // undo_pieces covers only the pieces before this one, which exists but is not attached, so
      // it is removed here.
      nt_shmctl(id, 0, nullptr);
      undo_pieces(segment, i, piece, size, true);
      shm_thread().attached -= 1;
      return -1;
    }
    // The first attach fixes the segment's base, which matters when the system chose it. Later
    // pieces are requested exactly at the end of the one before, which makes the segment one
    // contiguous range.
    if (i == 0) segment = at = static_cast<char *>(got);
    at += n;
    *last_key = key;
    remaining -= n;
  }
  t_scratch.piece_size = piece;
  *address = segment;
  return 0;
}

// Must run before seg_count is raised: a count of 0 is what reserves room for the shmcb in the
// first segment.
void init_segment_header(seg_t *seg, const int32_t *piece_ids, int first_key, int last_key,
                         uint32_t size, uint32_t piece_size, int cls) {
  shmcb *cb = shm_process_cb();
  bool first = cb->seg_count == 0;
  // Clears the whole segment, so it has to come before any header field is written.
  if (cls == SEG_CLASS_RESIDENT) memset(seg, 0, size);
  seg->magic = SEG_MAGIC;
  seg->cls = (int16_t)cls;
  memcpy(seg->piece_ids, piece_ids, sizeof seg->piece_ids);
  seg->size = size;
  seg->piece_size = piece_size;
  seg->first_key = first_key;
  seg->last_key = last_key;
  seg->creator = GetCurrentThreadId();
  seg->creator_uid = shm_current_uid();
  seg->reserved = 0;
  seg->address = (uint32_t)(uintptr_t)seg;
  seg->bitmap_bytes = seg_bitmap_bytes(size);
  seg->first_free = SEG_HEADER_FIXED + seg->bitmap_bytes + (first ? SHMCB_SIZE : 0);
  memset(&seg->se_lock, 0, sizeof seg->se_lock);
  seg->prev = seg->next = nullptr;
  seg->next_id = -1;
  seg->blocks_used = 0;
  seg->hint = 0;
  memset(seg->bitmap, 0, seg->bitmap_bytes);
  // Needs first_free, a cleared bitmap and a zero blocks_used, all set above. Afterwards
  // blocks_used equals the number of header blocks.
  set_block_bits(1, seg, seg, segment_header_blocks(seg));
}

int mt_shm_add_segment(uint32_t size, int cls) {
  if (size == 0 || size > kMaxSegment) return -1;
  // Rounded in 64 bits so that sizes near the upper limit cannot wrap; 100000 bytes become 131072.
  uint32_t s = (uint32_t)(((uint64_t)size + SEG_UNIT - 1) / SEG_UNIT * SEG_UNIT);
  if (s < SEG_UNIT || s > kMaxSegment) return -1;
  shmcb *cb = shm_process_cb();
  if (!cb) return -1;
  mt_lock_acquire(&cb->sh_lock);
  // Classes are numbered from 1, so class_bytes[cls - 1] holds a class's total. The 64-bit sum
  // keeps the limit check correct past 4 GB.
  uint64_t in_use = (uint64_t)cb->class_bytes[0] + cb->class_bytes[1] + cb->class_bytes[2];
  if (cb->total_limit && in_use + s > cb->total_limit) {
    mt_lock_release(&cb->sh_lock);
    shm_log_message(16572, "uuu", cb->class_bytes[0],
                    (uint32_t)(cb->class_bytes[1] + s + cb->class_bytes[2]), cb->total_limit);
    cb->refused_adds += 1;
    return -1;
  }
  t_scratch.piece_ids[0] = -1;
  int key = 0;
  void *address = choose_segment_slot(s, &key);
  int last_key = key;
  // On failure sh_lock is already released and the pieces are undone, so this returns without
  // touching either.
  if (create_segment_pieces(key, &address, s, cb->min_piece, cls, &last_key) != 0) return -1;
  seg_t *seg = static_cast<seg_t *>(address);
  // Replaces the requested base with the address the system really gave.
  if (cb->seg_count == 0) cb->first_seg = seg;
  if (t_scratch.piece_size > cb->largest_piece) cb->largest_piece = t_scratch.piece_size;
  init_segment_header(seg, t_scratch.piece_ids, key, last_key, s, t_scratch.piece_size, cls);
  if (cls == SEG_CLASS_VIRTUAL && cb->locked) lock_segment(seg, 1);

  // Done before the segment is linked, so a refusal needs no unlinking. new_seg, new_id and
  // new_size describe the segment to shm_notify_vps, so they are set before the call and cleared
  // after it. After a refusal comes the same call with 1 that remove_segment makes.
  if (cb->seg_count > 0) {
    cb->new_seg = seg;
    cb->new_id = seg->piece_ids[0];
    cb->new_size = s;
    if (shm_notify_vps(0) != 0) {
      shm_notify_vps(1);
      shm_detach_segment(seg, seg->size, seg->piece_size);
      remove_new_pieces();
      cb->new_seg = nullptr;
      cb->new_id = 0;
      cb->new_size = 0;
      mt_lock_release(&cb->sh_lock);
      return -1;
    }
    cb->new_seg = nullptr;
    cb->new_id = 0;
    cb->new_size = 0;
  }

  // Link into the ring, ascending by address.
  seg_t *head = cb->ring_head;
  if (!head || cb->seg_count == 0) {
    seg->next = seg->prev = seg;
    seg->next_id = seg->piece_ids[0];
    cb->ring_head = seg;
  } else {
    // Finds the first segment above the new one. If there is none, m comes back to the head, and
    // inserting before the head appends at the end of the ring. With segments at 1000 and 3000,
    // one at 2000 goes before 3000, one at 4000 goes last, and one at 500 becomes the new head.
    seg_t *m = head;
    do {
      if (m > seg) break;
      m = m->next;
    } while (m != head);
    seg->next = m;
    seg->prev = m->prev;
    m->prev->next = seg;
    m->prev = seg;
    // next_id mirrors the next pointer as the first piece id of the following segment, so both
    // neighbours' values must change together with the links.
    seg->next_id = m->piece_ids[0];
    seg->prev->next_id = seg->piece_ids[0];
    if (seg < head) cb->ring_head = seg;
  }

  cb->generation += 1;
  cb->seg_count += 1;
  // Only ever raised here and not lowered when segments are removed, so mt_shm_remove_all can use
  // it as the upper end of its key scan.
  if (last_key > cb->highest_key) cb->highest_key = last_key;
  cb->class_bytes[cls - 1] += s;
  if (cls == SEG_CLASS_MESSAGE) cb->msg_seg = seg;
  mt_lock_release(&cb->sh_lock);
  return 0;
}

// A piece that cannot be removed is logged and the loop goes on with the rest. The list ends up
// empty, so a second call does nothing.
void remove_new_pieces(void) {
  for (int i = 0; i < SEG_PIECE_IDS && t_scratch.piece_ids[i] >= 0; ++i) {
    if (nt_shmctl(t_scratch.piece_ids[i], 0, nullptr) != 0)
      shm_log_message(16533, "dd", t_scratch.piece_ids[i], errno);
  }
  t_scratch.piece_ids[0] = -1;
}

// ---------------------------------------------------------------------------------------
// Locking in memory.

int lock_segment(seg_t *seg, int lock) {
  char line[80];
  if (lock) {
    if (NT_VirtualLock(seg, seg->size)) {
      snprintf(line, sizeof line, "segment locked: addr=0x%x, size=%d\n", (unsigned)(uintptr_t)seg, (int)seg->size);
      shm_log_text(line);
    }
  } else if (NT_VirtualUnlock(seg, seg->size)) {
    snprintf(line, sizeof line, "segment unlocked: addr=0x%x, size=%d\n", (unsigned)(uintptr_t)seg, (int)seg->size);
    shm_log_text(line);
  }
  return 0;
}

static int lock_all(int lock) {
  shmcb *cb = shm_process_cb();
  if (!cb || shm_thread().attached == 0) return -1;
  mt_lock_acquire(&cb->sh_lock);
  // Both sides are reduced to yes or no, so asking for the state already in force changes nothing
  // and returns 0. Message segments are left out of the loop.
  if ((cb->locked != 0) != (lock != 0)) {
    seg_t *s = cb->ring_head;
    if (s) {
      do {
        if (s->cls == SEG_CLASS_RESIDENT || s->cls == SEG_CLASS_VIRTUAL) {
          if (lock && !NT_VirtualLock(s, s->size)) {
            mt_lock_release(&cb->sh_lock);
            return -1;
          }
          if (!lock) NT_VirtualUnlock(s, s->size);
        }
        s = s->next;
      } while (s != cb->ring_head);
    }
    cb->locked = lock;
  }
  mt_lock_release(&cb->sh_lock);
  return 0;
}

int mt_shm_lock_segments(void) { return lock_all(1); }
int mt_shm_unlock_segments(void) { return lock_all(0); }

// ---------------------------------------------------------------------------------------
// Removal.

int mt_shm_remove_all(int first_key, void *address) {
  shmcb *cb = shm_thread().attached ? shm_process_cb() : nullptr;
  bool opened_here = false;
  void *view = nullptr;
  // A process that is not attached opens the segment under the first key for a moment, just to
  // learn the highest key. Both magic numbers must match before the shmcb found there is believed.
  if (!cb) {
    int id = nt_shmget(first_key, 0, 0);
    if (id >= 0) {
      view = nt_shmat(id, address, 0);
      if (view != reinterpret_cast<void *>(-1)) {
        opened_here = true;
        seg_t *seg = static_cast<seg_t *>(view);
        if (seg->magic == SEG_MAGIC) {
          shmcb *c = shm_field<shmcb>(seg, seg_header_bytes(seg->size));
          if (c->magic == SHMCB_MAGIC) cb = c;
        }
      }
    }
  }
  // Has to be read before the detach below, as cb may point into that view.
  int highest = cb ? cb->highest_key : first_key + 2;
  int rc = cb ? 0 : -1;
  if (opened_here) nt_shmdt(view);
  for (int key = first_key; key <= highest; ++key) {
    if (nt_shmget(key, 0, 0) >= 0) nt_shmctl(key, 0, nullptr);
  }
  shm_set_process_cb(nullptr);
  shm_thread().attached = 0;
  shm_thread().count = 0;
  if (rc != 0) shm_log_message(16536, "d", first_key);
  return rc;
}

// The caller has already unlinked the segment from the ring and holds sh_lock.
void remove_segment(seg_t *seg) {
  shmcb *cb = shm_process_cb();
  cb->seg_count -= 1;
  cb->class_bytes[seg->cls - 1] -= seg->size;
  cb->new_seg = seg;
  cb->new_id = seg->piece_ids[0];
  cb->new_size = seg->size;
  shm_notify_vps(1);
  // The ids are stored in the segment's own header, so they are copied out before the detach makes
  // it unreadable. remove_new_pieces then works from the copy.
  memcpy(t_scratch.piece_ids, seg->piece_ids, sizeof t_scratch.piece_ids);
  shm_detach_segment(seg, seg->size, seg->piece_size);
  remove_new_pieces();
  cb->new_seg = nullptr;
  cb->new_id = 0;
  cb->new_size = 0;
}

int mt_shm_free_segments(int cls) {
  shmcb *cb = shm_process_cb();
  if (!cb || !cb->ring_head) return 0;
  mt_lock_acquire(&cb->sh_lock);
  int removed = 0;
  uint32_t bytes = 0;
  bool again = true;
  while (again) {
    again = false;
    seg_t *head = cb->ring_head;
    // Starting after the head and stopping at it keeps the head out of the search.
    for (seg_t *s = head->next; s != head; s = s->next) {
      if ((cls == -1 || s->cls == cls) && s->blocks_used == segment_header_blocks(s)) {
        s->prev->next = s->next;
        s->next->prev = s->prev;
        s->prev->next_id = s->next_id;
        if (cb->msg_seg == s) cb->msg_seg = nullptr;
        bytes += s->size;
        remove_segment(s);
        ++removed;
        again = true;
        // The segment s points to is detached by now, so s->next cannot be read. The scan starts
        // again from the head until a pass removes nothing.
        break;
      }
    }
  }
  if (removed) cb->generation += 1;
  mt_lock_release(&cb->sh_lock);
  if (removed) shm_log_message(16611, "du", removed, bytes);
  return removed;
}

// ---------------------------------------------------------------------------------------
// Blocks.

void *find_free_blocks(seg_t *seg, uint32_t count) {
  uint32_t blocks = seg_blocks(seg);
  if (count == 0 || count > blocks) return nullptr;
  uint32_t k = seg->hint;
  bool first_pass = true;
  while (k < blocks) {
    // Skips 32 used blocks at once, but only when k stands at the start of a word.
    if (k % 32 == 0 && seg->bitmap[k / 32] == 0xFFFFFFFFu) {
      k += 32;
      continue;
    }
    if (test_bit(seg, k)) {
      ++k;
      continue;
    }
    if (first_pass) {
      // Every block below the hint is in use. Only the first clear block may raise it, since a
      // later one would hide free blocks that were merely too short a run.
      seg->hint = k;
      first_pass = false;
    }
    uint32_t run = 0;
    while (k + run < blocks && run < count && !test_bit(seg, k + run)) ++run;
    if (run == count) return reinterpret_cast<char *>(seg) + k * SEG_BLOCK;
    k += run;
  }
  return nullptr;
}

// blocks_used changes by the full count without looking at the old bits, so a run must be wholly
// free when it is set and wholly used when it is cleared. The caller does the locking.
void set_block_bits(int set, seg_t *seg, void *address, uint32_t count) {
  uint32_t index = (uint32_t)(static_cast<char *>(address) - reinterpret_cast<char *>(seg)) / SEG_BLOCK;
  if (set) {
    seg->blocks_used += count;
  } else {
    // Without this, find_free_blocks would start above the freed blocks and not see them.
    if (index < seg->hint) seg->hint = index;
    seg->blocks_used -= count;
  }
  for (uint32_t k = index; k < index + count; ++k) {
    uint32_t bit = 1u << (31 - k % 32);
    if (set)
      seg->bitmap[k / 32] |= bit;
    else
      seg->bitmap[k / 32] &= ~bit;
  }
}

void *get_segment_blocks(int cls, uint32_t size) {
  shmcb *cb = shm_process_cb();
  if (!cb || !cb->ring_head || size == 0) return nullptr;
  uint32_t count = (uint32_t)(((uint64_t)size + SEG_BLOCK - 1) / SEG_BLOCK);
  // Held across search and marking, so that two threads cannot be given the same run.
  mt_lock_acquire(&cb->sh_lock);
  void *run = nullptr;
  seg_t *s = cb->ring_head;
  do {
    if (s->cls == cls && (run = find_free_blocks(s, count)) != nullptr) {
      set_block_bits(1, s, run, count);
      break;
    }
    s = s->next;
  } while (s != cb->ring_head);
  mt_lock_release(&cb->sh_lock);
  return run;
}

// Takes no lock itself, which lets free_segment_blocks call it while holding sh_lock. The end of a
// segment is exclusive, so an address there belongs to the next segment or to none.
seg_t *getsegforblk(const void *address) {
  shmcb *cb = shm_process_cb();
  if (!cb || !cb->ring_head) return nullptr;
  const char *a = static_cast<const char *>(address);
  seg_t *s = cb->ring_head;
  do {
    const char *base = reinterpret_cast<const char *>(s);
    if (a >= base && a < base + s->size) return s;
    s = s->next;
  } while (s != cb->ring_head);
  return nullptr;
}

// The size must be the one passed to get_segment_blocks, because the block count is worked out
// from it again and no length is stored with the run.
void free_segment_blocks(void *address, uint32_t size) {
  shmcb *cb = shm_process_cb();
  if (!cb) return;
  mt_lock_acquire(&cb->sh_lock);
  seg_t *seg = getsegforblk(address);
  if (!seg) {
    mt_lock_release(&cb->sh_lock);
    shm_check_failed("FALSE", "getsegforblk");
    return;
  }
  uint32_t off = (uint32_t)(static_cast<char *>(address) - reinterpret_cast<char *>(seg));
  if (off % SEG_BLOCK) {
    mt_lock_release(&cb->sh_lock);
    shm_check_failedf("Memory lost", "Memory freed at bad boundary. %ld bytes at %lx\n",
                      (long)size, (unsigned long)(uintptr_t)address);
    return;
  }
  uint32_t count = (uint32_t)(((uint64_t)size + SEG_BLOCK - 1) / SEG_BLOCK);
  // Keeps the run inside the segment's bitmap. In a 64 KB segment of 8 blocks, freeing 4 blocks
  // from block 6 clears only 6 and 7.
  if (off / SEG_BLOCK + count > seg_blocks(seg)) count = seg_blocks(seg) - off / SEG_BLOCK;
  set_block_bits(0, seg, address, count);
  mt_lock_release(&cb->sh_lock);
}

// ---------------------------------------------------------------------------------------
// Look-ups.

int mt_shm_addr_attached(const void *address) { return getsegforblk(address) != nullptr; }

// Gives the id of the segment's first piece and an offset from the segment's start, even when the
// address lies in a later piece. mt_shm_id_to_addr expects exactly this pair.
int mt_shm_addr_to_id(const void *address, int *id, uint32_t *offset) {
  seg_t *s = getsegforblk(address);
  if (!s) return -1;
  *id = s->piece_ids[0];
  *offset = (uint32_t)(static_cast<const char *>(address) - reinterpret_cast<char *>(s));
  return 0;
}

void *mt_shm_id_to_addr(int id, uint32_t offset) {
  shmcb *cb = shm_process_cb();
  if (!cb || !cb->ring_head) return nullptr;
  seg_t *s = cb->ring_head;
  do {
    if (s->piece_ids[0] == id) return offset < s->size ? reinterpret_cast<char *>(s) + offset : nullptr;
    s = s->next;
  } while (s != cb->ring_head);
  return nullptr;
}

static uint32_t class_bytes(shmcb *cb, int index) {
  if (!cb) cb = shm_process_cb();
  // The calling thread must be attached even when the caller supplies the shmcb.
  if (!cb || shm_thread().attached == 0) return 0;
  return cb->class_bytes[index];
}
uint32_t mt_shm_resident_bytes(shmcb *cb) { return class_bytes(cb, 0); }
uint32_t mt_shm_virtual_bytes(shmcb *cb) { return class_bytes(cb, 1); }
uint32_t mt_shm_message_bytes(shmcb *cb) { return class_bytes(cb, 2); }

int shm_locks_free(const pool_t *pool) {
  shmcb *cb = shm_process_cb();
  if (!cb) return 0;
  return shm_lock_is_free(&cb->sh_lock) && (!pool || shm_lock_is_free(&pool->po_lock));
}

int count_class_segments(int cls) {
  shmcb *cb = shm_process_cb();
  if (!cb || !cb->ring_head) return 0;
  int n = 0;
  seg_t *s = cb->ring_head;
  do {
    if (s->cls == cls) ++n;
    s = s->next;
  } while (s != cb->ring_head);
  return n;
}

// ---------------------------------------------------------------------------------------
// Reports.

static shmcb *report_cb(void) {
  shmcb *cb = shm_process_cb();
  if (!cb || shm_thread().attached == 0 || !cb->ring_head) {
    printf("not attached to shared memory\n");
    return nullptr;
  }
  return cb;
}

char mt_shm_class_letter(int cls) {
  return cls == SEG_CLASS_RESIDENT ? 'R' : cls == SEG_CLASS_MESSAGE ? 'M' : 'V';
}

void mt_shm_print_segments(void) {
  shmcb *cb = report_cb();
  if (!cb) return;
  printf("Segment Summary:\n");
  printf(" (resident segments are %s locked)\n", cb->locked ? "" : "not");
  printf("%-8s %-10s %-8s %-10s %-8s %-5s %-8s %-8s\n", "id", "key", "addr", "size", "ovhd",
         "class", "blkused", "blkfree");
  long size = 0, ovhd = 0, used = 0, free_blocks = 0;
  seg_t *s = cb->ring_head;
  do {
    int freeb = (int)(seg_blocks(s) - s->blocks_used);
    printf("%-8d %-10d %-8lx %-10d %-8d %-5c %-8d %-8d\n", s->piece_ids[0], s->first_key,
           (unsigned long)(uintptr_t)s, (int)s->size, (int)s->first_free, mt_shm_class_letter(s->cls),
           (int)s->blocks_used, freeb);
    size += s->size;
    ovhd += s->first_free;
    used += s->blocks_used;
    free_blocks += freeb;
    s = s->next;
  } while (s != cb->ring_head);
  printf("%-8s %-10c %-8c %-10ld %-8c %-5c %-8ld %-8ld\n", "Total:", '-', '-', size, '-', '-',
         used, free_blocks);
  (void)ovhd;
}

// A word matches when its masked bits equal `value`, so a value with bits outside the mask finds
// nothing.
void mt_shm_search(uint32_t mask, uint32_t value) {
  shmcb *cb = report_cb();
  if (!cb) return;
  printf("Search Summary:\n");
  printf("%-8s %-10s\n", "addr", "contents");
  seg_t *s = cb->ring_head;
  do {
    const uint32_t *w = reinterpret_cast<const uint32_t *>(s);
    for (uint32_t i = 0; i < s->size / 4; ++i) {
      if ((w[i] & mask) != value) continue;
      // Rounds down to a group of four words, so the 16-byte dump shows the match in its row: word
      // 6 is shown with words 4 to 7.
      const uint32_t *line = &w[i & ~3u];
      fflush(stdout);
      shm_hex_dump(stdout, line, (uintptr_t)line, 16);
    }
    s = s->next;
  } while (s != cb->ring_head);
}

void mt_shm_print_bitmap(int cls) {
  shmcb *cb = report_cb();
  if (!cb) return;
  seg_t *s = cb->ring_head;
  do {
    if (s->cls == cls) {
      mt_lock_acquire(&s->se_lock);
      printf("\nBlock bitmap for %s segment address %8lx:\n",
             cls == 1 ? "resident" : cls == 3 ? "message" : "virtual", (unsigned long)(uintptr_t)s);
      printf(" (bitmap address = %lx, bitmap size = %d)\n", (unsigned long)(uintptr_t)s->bitmap,
             (int)s->bitmap_bytes);
      // Bytes are printed in memory order, while block 0 is the top bit of a 32-bit word. On
      // little-endian Windows a word with only block 0 used therefore prints as 00000080.
      const unsigned char *b = reinterpret_cast<const unsigned char *>(s->bitmap);
      for (uint32_t i = 0; i < s->bitmap_bytes; ++i) {
        // A row of 32 bytes covers 256 blocks, or 2 MB of the segment.
        if (i % 32 == 0) printf("%s%.8lx:", i ? "\n" : "", (unsigned long)(uintptr_t)(b + i));
        if (i % 4 == 0) printf(" ");
        printf("%.2x", b[i]);
      }
      printf("\n");
      mt_lock_release(&s->se_lock);
    }
    s = s->next;
  } while (s != cb->ring_head);
}
