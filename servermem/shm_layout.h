// shm_layout: the records of the server's shared memory, declared once for every reader and
// writer (the segment manager and pools inside the server or its simulator, the attach code,
// keelbox, rastro). Segment header `seg_t`, control block `shmcb`, pool records, the
// server-information record `infos_rec`, the request mailbox and the root offsets that this
// library reads.
//
// Every offset and width here is a format shared between processes: each is pinned by a
// static assert, so a change that moves a field does not build. Addresses are stored as
// 32-bit pointers; the targets are 32-bit Windows processes that attach every segment at
// the address recorded in it, so a pointer stored in a segment is valid in every process.
#pragma once

#include <stddef.h>
#include <stdint.h>

static_assert(sizeof(void *) == 4, "server memory holds 32-bit addresses");

// Spin locks embedded in the records are the runtime's 12-byte mt_lock.
#include "belib/mtlock.h"

// ---------------------------------------------------------------------------------------
// Segments.
enum {
  SEG_MAGIC = 0xE0B7,
  SHMCB_MAGIC = 0xE0B6,
  PO_MAGIC = 0xE0B8,
  SEG_CLASS_RESIDENT = 1,
  SEG_CLASS_VIRTUAL = 2,
  SEG_CLASS_MESSAGE = 3,
  SEG_BLOCK = 8192,            // unit of the block bitmap
  SEG_UNIT = 65536,            // segment sizes are multiples of this
  SEG_MAX_PIECES = 128,        // the 129-word id list keeps its -1 terminator
  SEG_PIECE_IDS = 129,
  SEG_HEADER_FIXED = 592,      // header proper, before the bitmap's extra bytes
  SHMCB_SIZE = 224,
};

// Bytes of the block bitmap of a segment of `size` bytes: 4 x ceil((size / 8192) / 32).
inline uint32_t seg_bitmap_bytes(uint32_t size) {
  uint32_t blocks = size / SEG_BLOCK;
  return 4u * ((blocks + 31u) / 32u);
}

// Header at offset 0 of every segment; the bitmap runs on past the declared end
// (the first word at +588), and whatever follows starts at +592 + bitmap bytes.
struct seg_t {
  uint16_t magic;                  // SEG_MAGIC
  int16_t cls;                     // 1 resident, 2 virtual, 3 message
  int32_t piece_ids[SEG_PIECE_IDS];  // in address order, ended by the first negative entry
  uint32_t size;                   // bytes, multiple of 64 KB
  uint32_t piece_size;             // power of two
  int32_t first_key;
  int32_t last_key;
  uint32_t creator;                // thread id of the creating thread
  uint16_t creator_uid;
  uint16_t reserved;
  uint32_t address;                // where the segment lives in every process
  uint32_t first_free;             // 592 + bitmap bytes (+224 in the first segment)
  mt_lock se_lock;
  seg_t *prev;                     // segment ring, ascending by address
  seg_t *next;
  int32_t next_id;                 // first piece id of `next`; -1 until linked
  uint32_t blocks_used;
  uint32_t hint;                   // lowest block index that may be free
  uint32_t bitmap_bytes;
  uint32_t bitmap[1];              // MSB first: block k is bit 31 - k % 32 of word k / 32
};
static_assert(sizeof(seg_t) == SEG_HEADER_FIXED, "seg_t is 592 bytes");
static_assert(offsetof(seg_t, cls) == 2, "seg_t");
static_assert(offsetof(seg_t, piece_ids) == 4, "seg_t");
static_assert(offsetof(seg_t, size) == 520, "seg_t");
static_assert(offsetof(seg_t, piece_size) == 524, "seg_t");
static_assert(offsetof(seg_t, first_key) == 528, "seg_t");
static_assert(offsetof(seg_t, last_key) == 532, "seg_t");
static_assert(offsetof(seg_t, creator) == 536, "seg_t");
static_assert(offsetof(seg_t, creator_uid) == 540, "seg_t");
static_assert(offsetof(seg_t, address) == 544, "seg_t");
static_assert(offsetof(seg_t, first_free) == 548, "seg_t");
static_assert(offsetof(seg_t, se_lock) == 552, "seg_t");
static_assert(offsetof(seg_t, prev) == 564, "seg_t");
static_assert(offsetof(seg_t, next) == 568, "seg_t");
static_assert(offsetof(seg_t, next_id) == 572, "seg_t");
static_assert(offsetof(seg_t, blocks_used) == 576, "seg_t");
static_assert(offsetof(seg_t, hint) == 580, "seg_t");
static_assert(offsetof(seg_t, bitmap_bytes) == 584, "seg_t");
static_assert(offsetof(seg_t, bitmap) == 588, "seg_t");

// Offset of whatever follows the header of a segment of `size` bytes (the shmcb in the
// first segment).
inline uint32_t seg_header_bytes(uint32_t size) { return SEG_HEADER_FIXED + seg_bitmap_bytes(size); }

// ---------------------------------------------------------------------------------------
// Pool records.
enum {
  BL_ID_FREE = -1,
  BL_HEADER_SIZE = 20,
  BL_MIN_SIZE = 32,
  POOL_FLAG_REPORT = 1,        // report blocks still in use at free
  POOL_FLAG_DRAINED = 2,       // drained in the current drain round
  POOL_FLAG_REPAIR = 4,        // a repair is under way
  POOL_FLAG_UNINIT = 8,        // list heads not yet initialised
  POOL_NAME_MAX = 11,
  MEMID_OVERHEAD = 0,
  MEMID_TRACE = 69,
  MEMID_BLKLIST = 77,
};

struct block_hdr_t {
  int32_t bl_id;               // owner's memory id; BL_ID_FREE when free
  block_hdr_t *bl_next;        // pool's blocks in address order, through a sentinel
  block_hdr_t *bl_prev;
  uint32_t bl_size;            // header included, multiple of 4, at least 32
  uint32_t check;              // bl_next + bl_prev + bl_size
};
static_assert(sizeof(block_hdr_t) == 20, "block_hdr_t is 20 bytes");
static_assert(offsetof(block_hdr_t, bl_next) == 4, "block_hdr_t");
static_assert(offsetof(block_hdr_t, bl_prev) == 8, "block_hdr_t");
static_assert(offsetof(block_hdr_t, bl_size) == 12, "block_hdr_t");
static_assert(offsetof(block_hdr_t, check) == 16, "block_hdr_t");

// In the user area (header + 20) of every free block.
struct free_node_t {
  free_node_t *fr_next;
  free_node_t *fr_prev;
  uint32_t check;              // fr_next + fr_prev
};
static_assert(sizeof(free_node_t) == 12, "free_node_t is 12 bytes");

struct pool_t {
  uint16_t po_magic;           // PO_MAGIC; 0 once freed
  uint16_t reserved1;
  int32_t id;
  int16_t cls;
  uint16_t flags;              // POOL_FLAG_*
  int16_t blkpools;            // block pools built on this pool
  char name[12];
  uint16_t reserved2;
  uint32_t free_bytes;         // headers included
  uint32_t used_bytes;
  free_node_t free_head;       // sentinel of the free list
  block_hdr_t block_head;      // sentinel of the block list (next = lowest, prev = highest)
  pool_t *next;                // shmcb pool ring
  pool_t *prev;
  mt_lock po_lock;
};
static_assert(sizeof(pool_t) == 88, "pool_t is 88 bytes");
static_assert(offsetof(pool_t, id) == 4, "pool_t");
static_assert(offsetof(pool_t, cls) == 8, "pool_t");
static_assert(offsetof(pool_t, flags) == 10, "pool_t");
static_assert(offsetof(pool_t, blkpools) == 12, "pool_t");
static_assert(offsetof(pool_t, name) == 14, "pool_t");
static_assert(offsetof(pool_t, free_bytes) == 28, "pool_t");
static_assert(offsetof(pool_t, used_bytes) == 32, "pool_t");
static_assert(offsetof(pool_t, free_head) == 36, "pool_t");
static_assert(offsetof(pool_t, block_head) == 48, "pool_t");
static_assert(offsetof(pool_t, next) == 68, "pool_t");
static_assert(offsetof(pool_t, prev) == 72, "pool_t");
static_assert(offsetof(pool_t, po_lock) == 76, "pool_t");

// One run of 8 KB blocks handed out by a block pool (12 bytes, memory id 77).
struct blk_entry_t {
  void *address;
  uint32_t size;
  blk_entry_t *next;
};
static_assert(sizeof(blk_entry_t) == 12, "block-pool entry is 12 bytes");

struct blkpool_t {
  uint16_t bp_magic;           // equal to its pool's po_magic
  uint16_t reserved;
  mt_lock lock;
  pool_t *bp_pool;
  blk_entry_t *list;
  blkpool_t *next;             // shmcb block-pool ring
  blkpool_t *prev;
};
static_assert(sizeof(blkpool_t) == 32, "blkpool_t is 32 bytes");
static_assert(offsetof(blkpool_t, lock) == 4, "blkpool_t");
static_assert(offsetof(blkpool_t, bp_pool) == 16, "blkpool_t");
static_assert(offsetof(blkpool_t, list) == 20, "blkpool_t");
static_assert(offsetof(blkpool_t, next) == 24, "blkpool_t");
static_assert(offsetof(blkpool_t, prev) == 28, "blkpool_t");

// ---------------------------------------------------------------------------------------
// Shared-memory control block, at first segment + 592 + bitmap bytes.
struct shmcb {
  uint16_t magic;              // SHMCB_MAGIC
  uint16_t reserved1;
  mt_lock sh_lock;       // guards this block, the ring and all bitmaps
  int16_t seg_count;
  uint16_t reserved2;
  seg_t *first_seg;            // the segment at the base address
  int32_t first_key;
  int32_t highest_key;
  uint32_t min_piece;
  int32_t generation;          // readers re-attach when it changes
  uint32_t class_bytes[3];     // resident, virtual, message totals
  int32_t locked;
  uint32_t largest_piece;
  seg_t *ring_head;            // lowest-addressed segment
  seg_t *new_seg;              // segment being added
  int32_t new_id;
  uint32_t new_size;
  void *root;                  // the server's root record (user control block)
  pool_t pool_head;            // sentinel of the pool ring
  blkpool_t blkpool_head;      // sentinel of the block-pool ring
  int32_t pool_ids;            // last pool id handed out
  seg_t *msg_seg;
  uint32_t add_size;           // SHMADD bytes
  uint32_t total_limit;        // SHMTOTAL bytes, 0 = none
  void *trace_block;           // rsf_cb
  int32_t refused_adds;
};
static_assert(sizeof(shmcb) == SHMCB_SIZE, "shmcb is 224 bytes");
static_assert(offsetof(shmcb, sh_lock) == 4, "shmcb");
static_assert(offsetof(shmcb, seg_count) == 16, "shmcb");
static_assert(offsetof(shmcb, first_seg) == 20, "shmcb");
static_assert(offsetof(shmcb, first_key) == 24, "shmcb");
static_assert(offsetof(shmcb, highest_key) == 28, "shmcb");
static_assert(offsetof(shmcb, min_piece) == 32, "shmcb");
static_assert(offsetof(shmcb, generation) == 36, "shmcb");
static_assert(offsetof(shmcb, class_bytes) == 40, "shmcb");
static_assert(offsetof(shmcb, locked) == 52, "shmcb");
static_assert(offsetof(shmcb, largest_piece) == 56, "shmcb");
static_assert(offsetof(shmcb, ring_head) == 60, "shmcb");
static_assert(offsetof(shmcb, new_seg) == 64, "shmcb");
static_assert(offsetof(shmcb, new_id) == 68, "shmcb");
static_assert(offsetof(shmcb, new_size) == 72, "shmcb");
static_assert(offsetof(shmcb, root) == 76, "shmcb");
static_assert(offsetof(shmcb, pool_head) == 80, "shmcb");
static_assert(offsetof(shmcb, pool_head) + offsetof(pool_t, next) == 148, "shmcb");
static_assert(offsetof(shmcb, pool_head) + offsetof(pool_t, prev) == 152, "shmcb");
static_assert(offsetof(shmcb, pool_head) + offsetof(pool_t, po_lock) == 156, "shmcb");
static_assert(offsetof(shmcb, blkpool_head) == 168, "shmcb");
static_assert(offsetof(shmcb, blkpool_head) + offsetof(blkpool_t, next) == 192, "shmcb");
static_assert(offsetof(shmcb, blkpool_head) + offsetof(blkpool_t, prev) == 196, "shmcb");
static_assert(offsetof(shmcb, pool_ids) == 200, "shmcb");
static_assert(offsetof(shmcb, msg_seg) == 204, "shmcb");
static_assert(offsetof(shmcb, add_size) == 208, "shmcb");
static_assert(offsetof(shmcb, total_limit) == 212, "shmcb");
static_assert(offsetof(shmcb, trace_block) == 216, "shmcb");
static_assert(offsetof(shmcb, refused_adds) == 220, "shmcb");

// ---------------------------------------------------------------------------------------
// Server-information file record (136 bytes); the file is a headerless run of them.
enum {
  INFOS_REC_SIZE = 136,
  INFOS_SNUM = 1, INFOS_SHM = 2, INFOS_SEMA = 3, INFOS_BACONFIG = 4, INFOS_HOST = 5,
  INFOS_BAINIT_VER = 6, INFOS_VERSION = 7,
  INFOS_DELETED = -1,          // type and subtype of a deleted slot
};

struct infos_snum_t {          // type 1: the running instance
  int32_t number;
  int32_t key;                 // first key of the first segment
  uint32_t base;               // base address of the first segment
  uint8_t unused[4];
  char name[116];
};
struct infos_shm_t {           // type 2
  int16_t number;
  uint16_t pad;
  int32_t value1;
  uint32_t address;
  int32_t value2;
  int16_t kind;                // 0 "R", 1 "V", 2 "I"
};
struct infos_version_t {       // type 7
  int16_t version;
  int16_t rec_size;
};

struct infos_rec {
  int16_t type;
  int16_t subtype;
  union {
    infos_snum_t snum;
    infos_shm_t shm;
    int16_t sema_number;       // type 3
    char text[132];            // types 4, 5, 6
    infos_version_t version;
  };
};
static_assert(sizeof(infos_rec) == INFOS_REC_SIZE, "infos_rec is 136 bytes");
static_assert(offsetof(infos_rec, snum) == 4, "infos_rec");
static_assert(offsetof(infos_rec, snum.key) == 8, "infos_rec");
static_assert(offsetof(infos_rec, snum.base) == 12, "infos_rec");
static_assert(offsetof(infos_rec, snum.name) == 20, "infos_rec");
static_assert(offsetof(infos_rec, shm.value1) == 8, "infos_rec");
static_assert(offsetof(infos_rec, shm.address) == 12, "infos_rec");
static_assert(offsetof(infos_rec, shm.value2) == 16, "infos_rec");
static_assert(offsetof(infos_rec, shm.kind) == 20, "infos_rec");
static_assert(offsetof(infos_rec, version.rec_size) == 6, "infos_rec");

// ---------------------------------------------------------------------------------------
// The server's root record (user control block), reached through shmcb +76. Only the fields
// that this library and the simulator place are named here; later readers add theirs.
enum {
  ROOT_SERVER_BLOCK = 0,       // pointer to the server block
  ROOT_SHMCB = 96,             // pointer back to the shmcb
  ROOT_MODE = 900,             // i16: minimum version for attach, and the server mode
  ROOT_CHUNK_TABLE = 1032,     // 4096 chunk entry pointers; slots 1..2047 are primaries
  ROOT_CHUNK_SLOTS = 2048,
  ROOT_MAILBOX = 57412,        // adm_mailbox
  ROOT_MIN_SIZE = 57996,       // every root field the Parts name lies below this
  SERVER_BLOCK_MAIN_TID = 1728,  // i32 in the server block: id of the main thread
  SERVER_BLOCK_MIN_SIZE = 1732,
};

// Request mailbox inside the root (offsets from ROOT_MAILBOX: +0 .. +103).
struct adm_mailbox {
  volatile int32_t code;       // 0 = free; the server clears it when it has taken a request
  int32_t arg1;
  int32_t arg2;
  char *text;                  // text buffer in shared memory, provided by the server
  char name[16];
  int32_t arg3;
  uint8_t reserved[64];
  volatile int32_t result;     // set by the server
};
static_assert(sizeof(adm_mailbox) == 104, "mailbox spans root +57412 .. +57515");
static_assert(ROOT_MAILBOX + offsetof(adm_mailbox, arg1) == 57416, "mailbox");
static_assert(ROOT_MAILBOX + offsetof(adm_mailbox, arg2) == 57420, "mailbox");
static_assert(ROOT_MAILBOX + offsetof(adm_mailbox, text) == 57424, "mailbox");
static_assert(ROOT_MAILBOX + offsetof(adm_mailbox, name) == 57428, "mailbox");
static_assert(ROOT_MAILBOX + offsetof(adm_mailbox, arg3) == 57444, "mailbox");
static_assert(ROOT_MAILBOX + offsetof(adm_mailbox, result) == 57512, "mailbox");

// Typed access to a field at a byte offset of a record in server memory.
template <typename T>
inline T *shm_field(void *base, uint32_t offset) {
  return reinterpret_cast<T *>(static_cast<char *>(base) + offset);
}
template <typename T>
inline const T *shm_field(const void *base, uint32_t offset) {
  return reinterpret_cast<const T *>(static_cast<const char *>(base) + offset);
}
