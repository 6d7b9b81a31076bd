// vx_st: state tables, the locale library's character-keyed tables (classes, case, collation
// elements, conversion).
//
// A table is a tree of 256-way nodes walked one byte of a multibyte character at a time: each
// byte is invalid (type 0), leads on to a child node (type 1) or ends the character (type 4),
// so one walk validates a character, measures it and finds its leaf. Tables are read from a
// run-length text form with private rows per node, or with rows shared between nodes (flag
// 0x02). Every count, index, position and depth read from a file is checked before use: a bad
// table leaves VX_EBADFILE, VX_EDEPTH or VX_ENOMEM in its own `error` and is never read past.
// A table is not locked; lookups never allocate.
#pragma once

#include <stdint.h>

#include "vox/vx.h"

enum {
  VX_ST_INVALID = 0,
  VX_ST_MORE = 1,
  VX_ST_END = 4
};

enum {
  VX_ST_MARK_COMPLETE = 0x01,  // insertion marks complete characters
  VX_ST_SHARED = 0x02          // shared-row form
};

struct VxStateNode {
  uint8_t *types;          // 256 types, or NULL (every byte invalid)
  int type_row_index;      // index in shared_type_rows, -1 when private
  int leaf_block_index;    // index in shared_leaf_blocks, -1 when private
  int child_count;         // number of type-1 bytes
  uint8_t *child_index;    // per type-1 byte: its position in children
  uint8_t *leaves;         // 256 << leaf_shift bytes, or NULL (then default_leaf)
  VxStateNode **children;  // [child_count]
};

struct VxStateTable {
  int leaf_size;
  int max_len;
  int min_len;
  int flags;
  int leaf_block_count;
  int type_row_count;
  int index_row_count;
  int error;
  VxStateNode *root;
  uint8_t *default_leaf;
  int leaf_shift;
  uint8_t **shared_type_rows;
  uint8_t **shared_leaf_blocks;
  int *shared_child_counts;
  int shared_row_total;    // entries of shared_type_rows
  int shared_block_total;  // entries of shared_leaf_blocks
};

// Reads one leaf of leaf_size bytes; 0, or -1 on malformed input.
typedef int (*VxLeafReader)(VxStream *stream, void *leaf, int leaf_size);
// Writes one leaf; 0 or -1.
typedef int (*VxLeafWriter)(VxStream *stream, const void *leaf, int leaf_size);

// The leaf reader and writer of the locale files: 4 hexadecimal digits, a 16-bit value.
int vx_st_read_leaf16(VxStream *stream, void *leaf, int leaf_size);
int vx_st_write_leaf16(VxStream *stream, const void *leaf, int leaf_size);

// A table with an empty root (every byte invalid); NULL without memory. leaf_size 1..64.
VxStateTable *vx_st_create(int leaf_size, int flags, const void *default_leaf);
// Reads the text form into a table made by vx_st_create (its earlier tree replaced); 0, or -1
// with `error` VX_EDEPTH (deeper than allowed_len), VX_EBADFILE or VX_ENOMEM.
int vx_st_read(VxStream *stream, VxStateTable *table, int allowed_len, VxLeafReader reader);
void vx_st_free(VxStateTable *table);

// Lookups: the leaf of the character at text, or NULL with VX_EILSEQ (or VX_EINVAL for a
// character cut off by the bound, or a bound of 0 or less) in object.
const void *vx_st_lookup_len(const uint8_t *text, const VxStateTable *table, int *length,
                             void *object);
const void *vx_st_lookup_str(const uint8_t *text, const VxStateTable *table, void *object);
int vx_st_charlen(const uint8_t *text, const VxStateTable *table, void *object);
const void *vx_st_lookup_n(const uint8_t *text, const VxStateTable *table, int bound,
                           int *length, void *object);
const void *vx_st_lookup_bounded(const uint8_t *text, const VxStateTable *table, int bound,
                                 void *object);
// The 16-bit value stored low byte first: its high byte must lead from the root to a child
// (else VX_EILSEQ), whose slot of the low byte is the leaf; VX_EINVAL for fewer than 2 bytes.
const void *vx_st_lookup_le16(const uint8_t *bytes, const VxStateTable *table, int count,
                              void *object);
// A code value walked from its most significant byte (min_len bytes at least).
const void *vx_st_lookup_code(void *object, uint32_t code, const VxStateTable *table);
// A counted sequence {length, bytes...}; NULL when it is no complete character.
const void *vx_st_lookup_seq(const uint8_t *sequence, const VxStateTable *table);

// Adds the counted sequence {length, bytes...} with its leaf; 0, or -1 (a prefix of a longer
// character already, or memory).
int vx_st_insert(const uint8_t *sequence, const void *leaf, VxStateTable *table);

// The largest 16-bit leaf value of a table of 2-byte leaves (its default leaf included), so
// that a reader can check leaves that index another array; -1 for other tables.
int vx_st_max_leaf16(const VxStateTable *table);

int vx_st_max_len(const VxStateTable *table);
int vx_st_min_len(const VxStateTable *table);
int vx_st_error(const VxStateTable *table);
void vx_st_counts(const VxStateTable *table, int *leaf_blocks, int *type_rows, int *index_rows);

// Writes the text form (private or shared by the table's flags); 0 or -1.
int vx_st_write(VxStream *stream, VxStateTable *table, VxLeafWriter writer);
// Turns the table into the shared-row form (equal rows and leaf blocks kept once); 0 or -1.
int vx_st_share(VxStateTable *table);
