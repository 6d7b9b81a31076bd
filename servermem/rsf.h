// rsf: the server's trace facility. The trace control block `rsf_cb`, the ring header
// `rsf_ring` and the record `rsf_rec` live in the server's shared memory, where the writer
// inside the server fills them and another process (rastro) switches levels, sizes and empties
// the ring and reads the records; their layout is a format shared between processes, pinned by
// static asserts. Also the component, feature and level name tables and the trace point.
//
// The writer (rsf_writer.cpp) keeps process-local state: the intern table and the
// argument-copy ring, guarded by one process lock of its own. The trace point's guard flag is
// per thread. rastro links its own rsf_trace_record and rsf_intern (returning null and 0),
// so the writer object is never pulled into it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "servermem/shm_layout.h"

enum {
  RSF_COMPONENTS = 45,
  RSF_FEATURES = 41,
  RSF_CELLS = RSF_COMPONENTS * RSF_FEATURES,  // 1845
  RSF_CB_WORDS = 2207,
  RSF_CB_SIZE = RSF_CB_WORDS * 4,             // 8828
  RSF_REC_SIZE = 88,
  RSF_RING_SIZE = 16,
  RSF_ARGS = 9,
  RSF_TRIGGERS = 301,
  RSF_LEVEL_MASK = 0xF,
  RSF_DEFAULT_RING = 4,
  RSF_MIN_RING = 4,
  // Largest ring the writer builds: size x 88 bytes stays far below 2 GB.
  RSF_MAX_RING = 0x10000000 / RSF_REC_SIZE,
  RSF_QUILL = 18,
  RSF_SHMEM = 20,
  RSF_C_GFI = 26,
  RSF_CALL = 3,
  RSF_F_GFI = 12,
  RSF_LITE = 1,
  RSF_MED = 2,
  RSF_HEAVY = 3,
};

struct rsf_rec {
  const char *file;       // interned source file; 0 while the record is being filled
  int32_t line;
  uint32_t time;          // seconds since 1 January 1970 at claiming
  uint32_t stamp;         // stamp counter after this record's claim
  int32_t component;
  int32_t feature;
  uint32_t pid;           // system thread id of the writer
  int32_t csvr;           // 0
  uint32_t thrd;          // runtime thread id of the writer
  int32_t session;
  uint32_t trans;
  uint32_t rstcb;
  const char *format;     // interned format
  uint32_t args[RSF_ARGS];  // "%s": copy address; "%r": copy address, then its length
};
static_assert(sizeof(rsf_rec) == RSF_REC_SIZE, "rsf_rec is 88 bytes");
static_assert(offsetof(rsf_rec, line) == 4, "rsf_rec");
static_assert(offsetof(rsf_rec, time) == 8, "rsf_rec");
static_assert(offsetof(rsf_rec, stamp) == 12, "rsf_rec");
static_assert(offsetof(rsf_rec, component) == 16, "rsf_rec");
static_assert(offsetof(rsf_rec, feature) == 20, "rsf_rec");
static_assert(offsetof(rsf_rec, pid) == 24, "rsf_rec");
static_assert(offsetof(rsf_rec, csvr) == 28, "rsf_rec");
static_assert(offsetof(rsf_rec, thrd) == 32, "rsf_rec");
static_assert(offsetof(rsf_rec, session) == 36, "rsf_rec");
static_assert(offsetof(rsf_rec, trans) == 40, "rsf_rec");
static_assert(offsetof(rsf_rec, rstcb) == 44, "rsf_rec");
static_assert(offsetof(rsf_rec, format) == 48, "rsf_rec");
static_assert(offsetof(rsf_rec, args) == 52, "rsf_rec");

struct rsf_ring {
  volatile int32_t next;         // slot the next record takes
  volatile int32_t oldest;       // slot of the oldest record; empty when equal to next
  rsf_rec *records;              // size x 88 bytes
  volatile uint32_t valid_since; // records with a smaller stamp lost their copied arguments
};
static_assert(sizeof(rsf_ring) == RSF_RING_SIZE, "rsf_ring is 16 bytes");
static_assert(offsetof(rsf_ring, oldest) == 4, "rsf_ring");
static_assert(offsetof(rsf_ring, records) == 8, "rsf_ring");
static_assert(offsetof(rsf_ring, valid_since) == 12, "rsf_ring");

struct rsf_cb {
  volatile uint32_t levels[RSF_CELLS];  // cell of (c, f) = c x 41 + f; low 4 bits the level
  volatile uint32_t on;
  volatile uint32_t session_filter;
  volatile int32_t session_id;
  mt_lock ring_lock;
  volatile uint32_t stamp;
  rsf_ring *volatile ring;
  pool_t *pool;
  volatile int32_t size;
  volatile int32_t requested_size;
  uint32_t reserved[46];
  mt_lock trigger_lock;
  volatile int32_t countdown;
  volatile uint32_t trigger_flags[RSF_TRIGGERS];  // bit 1 (value 2) = fired
};
static_assert(sizeof(rsf_cb) == RSF_CB_SIZE, "rsf_cb is 2,207 words");
static_assert(offsetof(rsf_cb, on) == 4 * 1845, "rsf_cb word 1845");
static_assert(offsetof(rsf_cb, session_filter) == 4 * 1846, "rsf_cb word 1846");
static_assert(offsetof(rsf_cb, session_id) == 4 * 1847, "rsf_cb word 1847");
static_assert(offsetof(rsf_cb, ring_lock) == 4 * 1848, "rsf_cb words 1848..1850");
static_assert(offsetof(rsf_cb, stamp) == 4 * 1851, "rsf_cb word 1851");
static_assert(offsetof(rsf_cb, ring) == 4 * 1852, "rsf_cb word 1852");
static_assert(offsetof(rsf_cb, pool) == 4 * 1853, "rsf_cb word 1853");
static_assert(offsetof(rsf_cb, size) == 4 * 1854, "rsf_cb word 1854");
static_assert(offsetof(rsf_cb, requested_size) == 4 * 1855, "rsf_cb word 1855");
static_assert(offsetof(rsf_cb, reserved) == 4 * 1856, "rsf_cb words 1856..1901");
static_assert(offsetof(rsf_cb, trigger_lock) == 4 * 1902, "rsf_cb words 1902..1904");
static_assert(offsetof(rsf_cb, countdown) == 4 * 1905, "rsf_cb word 1905");
static_assert(offsetof(rsf_cb, trigger_flags) == 4 * 1906, "rsf_cb words 1906..2206");

// ---------------------------------------------------------------------------------------
// Name tables. A number may have two names; the first in table order names it in output.
struct rsf_name {
  const char *name;
  int value;
};
extern const rsf_name rsf_components[];   // 42 rows
extern const int rsf_component_count;
extern const rsf_name rsf_features[];     // 32 rows
extern const int rsf_feature_count;
extern const rsf_name rsf_levels[];       // off, lite, med, heavy
extern const int rsf_level_count;

// 1 when the text at *cursor begins with `word` (whatever follows it); *cursor then moves
// past the word and the blanks and tabs after it. Else 0, cursor unchanged.
int rsf_match_word(const char **cursor, const char *word);
// Value of the first row, in table order, whose name begins the text at *cursor (cursor moved
// past it and following blanks), or -1.
int rsf_lookup_name(const char **cursor, const rsf_name *table, int count);
// Value of the row whose name equals `name` exactly, or -1.
int rsf_find_name(const char *name, const rsf_name *table, int count);
// Name of the first row with `value`, or "".
const char *rsf_name_of(int value, const rsf_name *table, int count);
// Sets the level (low bits) of every cell of `comps` x `feats` in `cb`, keeping the cells'
// other bits; an empty list stands for all components or all features.
void rsf_set_levels(rsf_cb *cb, int level, const int *comps, int ncomp, const int *feats, int nfeat);

// ---------------------------------------------------------------------------------------
// The writer.

// Server start: creates the pool "RSF_mem" and the block, builds the ring, applies RASTRO.
// The block's address goes to the shmcb. 0, or -1 when the pool or block cannot be had.
int rsf_init(void);
// Applies a RASTRO value to `cb` (levels, requested size, and on when every clause parsed).
void rsf_apply_setting(rsf_cb *cb, const char *value);
// Which of the nine argument words a record of `format` follows: follows[w] is 's' for a text
// the writer copies (when the word is not 0), 'r' for a buffer whose length is the next word,
// else 0.
void rsf_followed_words(const char *format, char *follows);
// Claims the next record and fills all but component, feature, line and file; null when the
// session filter rejects the caller, there is no trace block, or no ring can be had.
extern "C" rsf_rec *rsf_trace_record(const char *format, uint32_t a1, uint32_t a2, uint32_t a3,
                                     uint32_t a4, uint32_t a5, uint32_t a6, uint32_t a7,
                                     uint32_t a8, uint32_t a9);
// Address of the pool copy of `s` (interned by address), 0 when none can be had.
extern "C" const char *rsf_intern(const char *s);
// Build the ring with the requested size: 0, or -1 (the old ring, if any, stays). / Free it.
int rsf_ring_alloc(void);
void rsf_ring_free(void);
// Copy of `len` bytes of `src` owned by the record with `stamp`; 0 when none can be had.
void *rsf_copy_arg(uint32_t stamp, const void *src, uint32_t len);
void rsf_copy_ring_grow(void);
// Forget the intern table and the argument-copy ring without freeing anything.
void rsf_reset(void);
// 512-byte pool block with the formatted text, or null.
char *rsf_message(const char *format, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4,
                  uint32_t a5, uint32_t a6, uint32_t a7, uint32_t a8, uint32_t a9);
// Failed internal check: logs it and, as AFDEBUG says, returns 0, aborts or waits.
int rsf_detect(const char *text, const char *file, int line, char *message);
// 1 when trace point `i`'s trigger fires now, else 0.
int rsf_trigger(int i);

// Identity the writer records for the calling thread. While the thread runtime is not
// running there is no runtime thread or session: the defaults are the system thread id, the
// system clock and no session. A host (the server simulator) sets them per thread.
struct rsf_identity {
  int set = 0;            // 0: the defaults
  uint32_t pid = 0;
  uint32_t thrd = 0;
  int32_t session = 0;    // 0: no session
  uint32_t trans = 0;
  uint32_t rstcb = 0;
  uint32_t time = 0;      // 0: the system clock
};
void rsf_set_identity(const rsf_identity &identity);

// The trace block of the process's shmcb, or null.
rsf_cb *rsf_block(void);

// A trace point: writes one record when tracing is on, the cell of (component, feature) is
// at least `level` and the thread is not already inside the writer.
void rsf_trace_point(int component, int feature, int level, const char *file, int line,
                     const char *format, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0,
                     uint32_t a4 = 0, uint32_t a5 = 0, uint32_t a6 = 0, uint32_t a7 = 0,
                     uint32_t a8 = 0, uint32_t a9 = 0);
// The runtime's generic hook: format "%s" with `text` for RSF_C_GFI / RSF_F_GFI, level lite.
void rsf_gfi_trace(const char *text, const char *file, int line);
