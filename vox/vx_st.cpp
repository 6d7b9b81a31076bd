// vx_st: state tables: creation, the text-form reader, lookups, insertion, the writer and the
// compactor.
#include "vox/vx_st.h"

#include <stdio.h>
#include <string.h>

#include <vector>

#include "vox/vx_hooks.h"
#include "vox/vx_object.h"

namespace {

// Distinct shared rows or blocks a file may declare.
const int kMaxSharedRows = 65536;

// Slots are the leaf size rounded up to a power of two, so a byte's slot is found by a shift. A
// leaf of 3 bytes has leaf_shift 2, slots of 4 bytes and blocks of 1024.
size_t slot_size(const VxStateTable *t) { return (size_t)1 << t->leaf_shift; }
size_t block_size(const VxStateTable *t) { return (size_t)256 << t->leaf_shift; }

// An index of -1 means the node owns its row or block. Zeroing alone would leave 0, which is a
// valid shared number.
VxStateNode *new_node() {
  VxStateNode *n = (VxStateNode *)vx_malloc(sizeof(VxStateNode));
  if (!n) return nullptr;
  memset(n, 0, sizeof *n);
  n->type_row_index = -1;
  n->leaf_block_index = -1;
  return n;
}

// Rows and blocks with a shared index belong to the table and are left for free_shared.
// child_count covers just the children already attached, so a tree whose reading broke off can be
// freed too.
void free_node(VxStateNode *n) {
  if (!n) return;
  for (int i = 0; i < n->child_count; ++i)
    if (n->children) free_node(n->children[i]);
  if (n->type_row_index < 0) vx_free(n->types);
  if (n->leaf_block_index < 0) vx_free(n->leaves);
  vx_free(n->child_index);
  vx_free(n->children);
  vx_free(n);
}

// The totals count rows and blocks actually stored, so arrays that were filled in part are
// released correctly.
void free_shared(VxStateTable *t) {
  if (t->shared_type_rows) {
    for (int i = 0; i < t->shared_row_total; ++i) vx_free(t->shared_type_rows[i]);
    vx_free(t->shared_type_rows);
  }
  if (t->shared_leaf_blocks) {
    for (int i = 0; i < t->shared_block_total; ++i) vx_free(t->shared_leaf_blocks[i]);
    vx_free(t->shared_leaf_blocks);
  }
  vx_free(t->shared_child_counts);
  t->shared_type_rows = nullptr;
  t->shared_leaf_blocks = nullptr;
  t->shared_child_counts = nullptr;
  t->shared_row_total = t->shared_block_total = 0;
}

uint8_t *new_leaf_block(const VxStateTable *t) {
  uint8_t *b = (uint8_t *)vx_malloc(block_size(t));
  if (!b) return nullptr;
  // Zeroing gives the padding behind each leaf a fixed value. vx_st_share compares whole blocks
  // with memcmp, and stray padding would make equal blocks look different.
  memset(b, 0, block_size(t));
  for (int i = 0; i < 256; ++i) memcpy(b + i * slot_size(t), t->default_leaf, t->leaf_size);
  return b;
}

int count_more(const uint8_t *types) {
  int n = 0;
  for (int i = 0; i < 256; ++i) n += types[i] == VX_ST_MORE;
  return n;
}

// Reading: failures store their code in the table and return -1.
struct Reader {
  VxStream *stream;
  VxStateTable *table;
  int allowed_len;
  VxLeafReader leaf;

  // Returns -1 so that callers can store the code and leave in one statement.
  int fail(int code) {
    table->error = code;
    return -1;
  }

  // One run-length row: a type row (slot 1 byte, values 2 hex digits) or a leaf block.
  int read_row(uint8_t *dest, bool types) {
    size_t slot = types ? 1 : slot_size(table);
    std::vector<uint8_t> run;
    for (;;) {
      // A record is a start byte ss, a run length lll and a repeat count nnn, followed by lll
      // values. "41003002" and three values fill 0x41 to 0x43 and then 0x44 to 0x46 with the same
      // three.
      uint32_t ss, lll, nnn;
      if (vx_read_hex_strict(stream, 2, &ss) || vx_read_hex_strict(stream, 3, &lll))
        return fail(VX_EBADFILE);
      if (lll == 0) {
        vx_read_hex(stream, 3);  // the end record's last digits (a line end may stand for one)
        return 0;
      }
      if (vx_read_hex_strict(stream, 3, &nnn)) return fail(VX_EBADFILE);
      // Keeps the copies inside the 256 slots: start 0xF0 with 16 values fits once (256) but not
      // twice (272). lll is checked by itself because a repeat count of 0 makes the product 0.
      if (lll > 256 || (uint64_t)ss + (uint64_t)lll * nnn > 256) return fail(VX_EBADFILE);
      run.assign(lll * slot, 0);
      for (uint32_t i = 0; i < lll; ++i) {
        if (types) {
          uint32_t v;
          if (vx_read_hex_strict(stream, 2, &v)) return fail(VX_EBADFILE);
          run[i] = (uint8_t)v;
        } else {
          vx_skip_space(stream);
          if (leaf(stream, &run[i * slot], table->leaf_size)) return fail(VX_EBADFILE);
        }
      }
      // The values were read once into run and are laid down nnn times, one run length apart.
      for (uint32_t k = 0; k < nnn; ++k)
        memcpy(dest + (ss + lll * k) * slot, run.data(), lll * slot);
    }
  }

  int read_int(int *v) { return vx_read_int_strict(stream, v) ? fail(VX_EBADFILE) : 0; }

  // The children of a node whose type row is in place, numbered by ascending byte.
  int read_children(VxStateNode *n, int depth, bool shared) {
    n->child_count = 0;
    int more = count_more(n->types);
    if (more == 0) return 0;
    // The root has depth 1, and a node at depth allowed_len may not lead further. This also bounds
    // the recursion on a malformed file.
    if (depth >= allowed_len) return fail(VX_EDEPTH);
    n->child_index = (uint8_t *)vx_malloc(256);
    n->children = (VxStateNode **)vx_malloc(sizeof(VxStateNode *) * more);
    if (!n->child_index || !n->children) return fail(VX_ENOMEM);
    memset(n->child_index, 0, 256);
    table->index_row_count++;
    for (int b = 0, k = 0; b < 256; ++b) {
      if (n->types[b] != VX_ST_MORE) continue;
      // Children are numbered from 0, so even 256 of them fit the byte-sized index.
      n->child_index[b] = (uint8_t)k;
      VxStateNode *c = new_node();
      if (!c) return fail(VX_ENOMEM);
      // The child is attached and counted before it is read. If its reading fails, free_node still
      // finds it through the parent.
      n->children[k++] = c;
      n->child_count = k;
      if ((shared ? read_shared_node(c, depth + 1) : read_private_node(c, depth + 1))) return -1;
    }
    return 0;
  }

  // The order in the stream is two flags, the type row, the leaf block, then the children by
  // ascending byte. Writer::node produces the same order.
  int read_private_node(VxStateNode *n, int depth) {
    int has_types, has_leaves;
    if (read_int(&has_types) || read_int(&has_leaves)) return -1;
    if (has_types) {
      n->types = (uint8_t *)vx_malloc(256);
      if (!n->types) return fail(VX_ENOMEM);
      memset(n->types, 0, 256);
      table->type_row_count++;
      if (read_row(n->types, true)) return -1;
    }
    if (has_leaves) {
      n->leaves = new_leaf_block(table);
      if (!n->leaves) return fail(VX_ENOMEM);
      table->leaf_block_count++;
      if (read_row(n->leaves, false)) return -1;
    }
    return n->types ? read_children(n, depth, false) : 0;
  }

  // Rows and blocks are named by number here, so read_shared_rows must have run before. Many nodes
  // may point to one row.
  int read_shared_node(VxStateNode *n, int depth) {
    int has_types, has_leaves, row, block;
    if (read_int(&has_types) || read_int(&has_leaves) || read_int(&row) || read_int(&block))
      return -1;
    if (has_types) {
      // The number comes from the stream and is checked before it indexes the shared rows.
      if (row < 0 || row >= table->shared_row_total) return fail(VX_EBADFILE);
      n->types = table->shared_type_rows[row];
      n->type_row_index = row;
    }
    if (has_leaves) {
      if (block < 0 || block >= table->shared_block_total) return fail(VX_EBADFILE);
      n->leaves = table->shared_leaf_blocks[block];
      n->leaf_block_index = block;
    }
    return n->types ? read_children(n, depth, true) : 0;
  }

  int read_shared_rows() {
    int rows, blocks;
    if (read_int(&rows) || read_int(&blocks)) return -1;
    if (rows < 0 || blocks < 0 || rows > kMaxSharedRows || blocks > kMaxSharedRows)
      return fail(VX_EBADFILE);
    // One extra element keeps the request above zero bytes when a count is 0.
    table->shared_type_rows = (uint8_t **)vx_malloc(sizeof(uint8_t *) * (rows + 1));
    table->shared_child_counts = (int *)vx_malloc(sizeof(int) * (rows + 1));
    table->shared_leaf_blocks = (uint8_t **)vx_malloc(sizeof(uint8_t *) * (blocks + 1));
    if (!table->shared_type_rows || !table->shared_child_counts || !table->shared_leaf_blocks)
      return fail(VX_ENOMEM);
    for (int i = 0; i < rows; ++i) {
      uint8_t *r = (uint8_t *)vx_malloc(256);
      if (!r) return fail(VX_ENOMEM);
      memset(r, 0, 256);
      // The row is stored and counted before it is read, so free_shared releases it if the read
      // fails.
      table->shared_type_rows[table->shared_row_total++] = r;
      table->type_row_count++;
      if (read_row(r, true)) return -1;
      table->shared_child_counts[i] = count_more(r);
    }
    for (int i = 0; i < blocks; ++i) {
      uint8_t *b = new_leaf_block(table);
      if (!b) return fail(VX_ENOMEM);
      table->shared_leaf_blocks[table->shared_block_total++] = b;
      table->leaf_block_count++;
      if (read_row(b, false)) return -1;
    }
    return 0;
  }
};

// A node without a leaf block stands for 256 default leaves.
const void *leaf_of(const VxStateTable *t, const VxStateNode *n, int b) {
  return n->leaves ? (const void *)(n->leaves + ((size_t)b << t->leaf_shift))
                   : (const void *)t->default_leaf;
}

// The walk of every text lookup; bound < 0 means a terminated text.
const void *walk(const uint8_t *text, const VxStateTable *t, int bound, int *length,
                 void *object) {
  // Stays 0 when an invalid byte ends the walk, so a caller can tell that from a text that was cut
  // short.
  if (length) *length = 0;
  if (!t || !t->root || !text) {
    vx_set_error(object, VX_EILSEQ);
    return nullptr;
  }
  const VxStateNode *n = t->root;
  for (int i = 0;; ++i) {
    // The bytes ran out inside a character. This gives VX_EINVAL and the count of bytes seen,
    // unlike the VX_EILSEQ of an invalid byte. If 82 leads to a child where A0 ends, 82 A0 gives
    // length 2, and 82 alone with bound 1 gives length 1 and VX_EINVAL.
    if (bound >= 0 && i >= bound) {
      if (length) *length = i;
      vx_set_error(object, VX_EINVAL);
      return nullptr;
    }
    int b = text[i];
    // A terminator never continues a character of a terminated text.
    int type = (n->types && !(bound < 0 && i > 0 && b == 0)) ? (int)n->types[b] : (int)VX_ST_INVALID;
    if (type == VX_ST_END) {
      if (length) *length = i + 1;
      return leaf_of(t, n, b);
    }
    // Stops at an invalid byte, and also at a leading byte whose child does not exist.
    if (type != VX_ST_MORE || !n->children || n->child_index[b] >= n->child_count) break;
    n = n->children[n->child_index[b]];
  }
  vx_set_error(object, VX_EILSEQ);
  return nullptr;
}

// Rows of the writer: the type row or leaf block of a node as run-length records.
struct Writer {
  VxStream *stream;
  VxStateTable *table;
  VxLeafWriter leaf;

  // Writes records that Reader::read_row can read back. Empty slots are left out, since the reader
  // starts from zeroed types or default leaves.
  int row(const uint8_t *data, bool types) {
    size_t slot = types ? 1 : slot_size(table);
    size_t size = types ? 1 : (size_t)table->leaf_size;
    auto value = [&](int i) { return data + i * slot; };
    auto empty = [&](int i) {
      return types ? data[i] == 0 : memcmp(value(i), table->default_leaf, size) == 0;
    };
    auto same = [&](int i, int j) { return memcmp(value(i), value(j), size) == 0; };
    auto repeat = [&](int i) {
      int r = 1;
      while (i + r < 256 && same(i, i + r)) ++r;
      return r;
    };
    auto put = [&](int i) {
      return types ? vx_printf(stream, "%02x", data[i]) < 0 : leaf(stream, value(i), (int)size);
    };
    int i = 0;
    while (i < 256) {
      if (empty(i)) {
        ++i;
        continue;
      }
      // Four or more equal slots become one value with a repeat count: ten equal slots from 0x30
      // start with "3000100a". Shorter repeats are written out in the literal run below.
      int r = repeat(i);
      if (r >= 4) {
        if (vx_printf(stream, "%02x%03x%03x", i, 1, r) < 0 || put(i) || vx_printf(stream, "\n") < 0)
          return -1;
        i += r;
        continue;
      }
      // The literal run goes on to the next empty slot or the next repeat of four. Slot i itself
      // passes both tests, so j moves at least one step and the outer loop advances.
      int j = i;
      while (j < 256 && !empty(j) && repeat(j) < 4) ++j;
      if (vx_printf(stream, "%02x%03x%03x", i, j - i, 1) < 0) return -1;
      for (int k = i; k < j; ++k)
        if (put(k)) return -1;
      if (vx_printf(stream, "\n") < 0) return -1;
      i = j;
    }
    // Seven digits and the line end make up the end record; the reader takes the line end in place
    // of the eighth digit.
    return vx_printf(stream, "0000000\n") < 0 ? -1 : 0;
  }

  int node(const VxStateNode *n, bool shared) {
    if (shared) {
      // A private row has no number to write, so the shared form fails on it. An insertion into a
      // shared table makes such rows, and vx_st_share has to run again before the next write.
      if ((n->types && n->type_row_index < 0) || (n->leaves && n->leaf_block_index < 0))
        return -1;
      if (vx_printf(stream, "%d %d %u %u\n", n->types ? 1 : 0, n->leaves ? 1 : 0,
                    n->types ? (unsigned)n->type_row_index : 0u,
                    n->leaves ? (unsigned)n->leaf_block_index : 0u) < 0)
        return -1;
    } else {
      if (vx_printf(stream, "%d %d\n", n->types ? 1 : 0, n->leaves ? 1 : 0) < 0) return -1;
      if (n->types && row(n->types, true)) return -1;
      if (n->leaves && row(n->leaves, false)) return -1;
    }
    if (!n->types) return 0;
    // Going by ascending byte matches the order in which read_children attaches them.
    for (int b = 0; b < 256; ++b)
      if (n->types[b] == VX_ST_MORE && n->children && n->child_index[b] < n->child_count &&
          node(n->children[n->child_index[b]], shared))
        return -1;
    return 0;
  }
};

// Gives a node a private copy of a shared type row or leaf block before it changes.
int own_types(VxStateTable *t, VxStateNode *n) {
  if (!n->types) {
    n->types = (uint8_t *)vx_malloc(256);
    if (!n->types) return -1;
    memset(n->types, 0, 256);
    t->type_row_count++;
  } else if (n->type_row_index >= 0) {
    // Other nodes may use the same shared row, so the change is made on a copy. The shared row
    // stays with the table, which frees it.
    uint8_t *copy = (uint8_t *)vx_malloc(256);
    if (!copy) return -1;
    memcpy(copy, n->types, 256);
    n->types = copy;
    n->type_row_index = -1;
  }
  return 0;
}

int own_leaves(VxStateTable *t, VxStateNode *n) {
  // A new block starts with default leaves, so the bytes not inserted keep answering as they did
  // without a block.
  if (!n->leaves) {
    n->leaves = new_leaf_block(t);
    if (!n->leaves) return -1;
    t->leaf_block_count++;
  } else if (n->leaf_block_index >= 0) {
    uint8_t *copy = (uint8_t *)vx_malloc(block_size(t));
    if (!copy) return -1;
    memcpy(copy, n->leaves, block_size(t));
    n->leaves = copy;
    n->leaf_block_index = -1;
  }
  return 0;
}

// The child for byte b of a node, made (in ascending byte order) when it does not exist.
VxStateNode *child_for(VxStateTable *t, VxStateNode *n, int b) {
  // The caller must have run own_types on this node, because the type row is changed below.
  if (n->types[b] == VX_ST_MORE && n->children) return n->children[n->child_index[b]];
  if (!n->child_index) {
    n->child_index = (uint8_t *)vx_malloc(256);
    if (!n->child_index) return nullptr;
    memset(n->child_index, 0, 256);
    t->index_row_count++;
  }
  VxStateNode **grown =
      (VxStateNode **)vx_malloc(sizeof(VxStateNode *) * (size_t)(n->child_count + 1));
  VxStateNode *c = new_node();
  if (!grown || !c) {
    vx_free(grown);
    vx_free(c);
    return nullptr;
  }
  // The new child's place is the number of leading bytes below b. With children for 0x81 and 0x90,
  // byte 0x85 gets place 1 and 0x90 moves to 2.
  int pos = 0;
  for (int i = 0; i < b; ++i) pos += n->types[i] == VX_ST_MORE;
  for (int i = 0, k = 0; i < n->child_count + 1; ++i)
    grown[i] = i == pos ? c : n->children[k++];
  vx_free(n->children);
  n->children = grown;
  n->child_count++;
  n->types[b] = VX_ST_MORE;
  // Later children have moved up by one, so the whole index is numbered again from the type row.
  for (int i = 0, k = 0; i < 256; ++i)
    if (n->types[i] == VX_ST_MORE) n->child_index[i] = (uint8_t)k++;
  t->type_row_count++;
  c->types = (uint8_t *)vx_malloc(256);
  if (!c->types) return nullptr;
  memset(c->types, 0, 256);
  return c;
}

// When the characters are single bytes, all 256 bytes are marked complete. A byte that was not
// inserted then gives its slot's leaf or the default leaf instead of VX_EILSEQ. vx_st_write and
// vx_st_share both apply this, so they can change later lookups.
void single_byte_root(VxStateTable *t) {
  if (t->max_len <= 1 && t->min_len == 1 && own_types(t, t->root) == 0)
    memset(t->root->types, VX_ST_END, 256);
}

}  // namespace

int vx_st_read_leaf16(VxStream *stream, void *leaf, int leaf_size) {
  uint32_t v;
  if (vx_read_hex_strict(stream, 4, &v)) return -1;
  uint16_t value = (uint16_t)v;
  // At most two bytes are stored: a one-byte leaf is not overrun, and a longer leaf keeps its
  // remaining bytes.
  memcpy(leaf, &value, leaf_size < 2 ? leaf_size : 2);
  return 0;
}

int vx_st_write_leaf16(VxStream *stream, const void *leaf, int leaf_size) {
  uint16_t value = 0;
  memcpy(&value, leaf, leaf_size < 2 ? leaf_size : 2);
  return vx_printf(stream, "%04x", value) < 0 ? -1 : 0;
}

VxStateTable *vx_st_create(int leaf_size, int flags, const void *default_leaf) {
  if (leaf_size < 1 || leaf_size > 64) return nullptr;
  VxStateTable *t = (VxStateTable *)vx_malloc(sizeof(VxStateTable));
  if (!t) return nullptr;
  memset(t, 0, sizeof *t);
  t->leaf_size = leaf_size;
  // With this flag vx_st_insert refuses a sequence that is the beginning of another one, or that
  // continues a complete one.
  t->flags = flags | VX_ST_MARK_COMPLETE;
  // Starting values for vx_st_insert, which raises max_len and lowers min_len: a first sequence of
  // two bytes makes both 2.
  t->max_len = 0;
  t->min_len = 4;
  while ((1 << t->leaf_shift) < leaf_size) t->leaf_shift++;
  t->default_leaf = (uint8_t *)vx_malloc((size_t)leaf_size);
  t->root = new_node();
  if (t->root) t->root->types = (uint8_t *)vx_malloc(256);
  // The table was zeroed, so vx_st_free can release whatever parts were made.
  if (!t->default_leaf || !t->root || !t->root->types) {
    vx_st_free(t);
    return nullptr;
  }
  if (default_leaf)
    memcpy(t->default_leaf, default_leaf, (size_t)leaf_size);
  else
    memset(t->default_leaf, 0, (size_t)leaf_size);
  memset(t->root->types, 0, 256);
  t->type_row_count = 1;
  return t;
}

void vx_st_free(VxStateTable *t) {
  if (!t) return;
  free_node(t->root);
  free_shared(t);
  vx_free(t->default_leaf);
  vx_free(t);
}

// Replaces the contents of a table made by vx_st_create, whose leaf size it keeps. After a failure
// the parts already read stay in the table until the next read or vx_st_free.
int vx_st_read(VxStream *stream, VxStateTable *table, int allowed_len, VxLeafReader reader) {
  if (!table) return -1;
  Reader r{stream, table, allowed_len, reader};
  table->error = 0;
  free_node(table->root);
  free_shared(table);
  table->root = nullptr;
  table->leaf_block_count = table->type_row_count = table->index_row_count = 0;
  int max_len, min_len, flags;
  if (r.read_int(&max_len) || r.read_int(&min_len) || r.read_int(&flags)) return -1;
  if (max_len > allowed_len) return r.fail(VX_EDEPTH);
  if (max_len < 0 || min_len < 0) return r.fail(VX_EBADFILE);
  table->max_len = max_len;
  table->min_len = min_len;
  // The stream's flags replace those set at creation and choose between the private and the shared
  // form below.
  table->flags = flags;
  vx_skip_space(stream);
  // The default leaf has to be in place before any rows are read, because new leaf blocks are
  // filled with it.
  if (reader(stream, table->default_leaf, table->leaf_size)) return r.fail(VX_EBADFILE);
  vx_skip_space(stream);
  table->root = new_node();
  if (!table->root) return r.fail(VX_ENOMEM);
  if (flags & VX_ST_SHARED)
    return (r.read_shared_rows() || r.read_shared_node(table->root, 1)) ? -1 : 0;
  return r.read_private_node(table->root, 1);
}

const void *vx_st_lookup_len(const uint8_t *text, const VxStateTable *table, int *length,
                             void *object) {
  return walk(text, table, -1, length, object);
}

const void *vx_st_lookup_str(const uint8_t *text, const VxStateTable *table, void *object) {
  return walk(text, table, -1, nullptr, object);
}

// A successful match is at least one byte long, so 0 can stand for failure.
int vx_st_charlen(const uint8_t *text, const VxStateTable *table, void *object) {
  int n = 0;
  return walk(text, table, -1, &n, object) ? n : 0;
}

const void *vx_st_lookup_n(const uint8_t *text, const VxStateTable *table, int bound,
                           int *length, void *object) {
  // A negative bound would tell walk that the text is terminated and let it run on, so bounds of 0
  // and below are stopped here.
  if (bound <= 0) {
    if (length) *length = 0;
    vx_set_error(object, VX_EINVAL);
    return nullptr;
  }
  return walk(text, table, bound, length, object);
}

const void *vx_st_lookup_bounded(const uint8_t *text, const VxStateTable *table, int bound,
                                 void *object) {
  return vx_st_lookup_n(text, table, bound, nullptr, object);
}

const void *vx_st_lookup_le16(const uint8_t *bytes, const VxStateTable *table, int count,
                              void *object) {
  if (count < 2) {
    vx_set_error(object, VX_EINVAL);
    return nullptr;
  }
  const VxStateNode *root = table ? table->root : nullptr;
  // The second byte is the high one and picks the child; the first picks the leaf. For 34 12 the
  // child is that of 0x12 and the slot 0x34.
  int high = bytes[1];
  if (!root || !root->types || root->types[high] != VX_ST_MORE || !root->children ||
      root->child_index[high] >= root->child_count) {
    vx_set_error(object, VX_EILSEQ);
    return nullptr;
  }
  // The low byte's type is not checked, so an unassigned low byte gives the leaf in its slot or
  // the default leaf.
  return leaf_of(table, root->children[root->child_index[high]], bytes[0]);
}

const void *vx_st_lookup_code(void *object, uint32_t code, const VxStateTable *table) {
  // The code is written in as many bytes as its value needs, but at least min_len. With min_len 2,
  // code 0x41 becomes 00 41; with min_len 1 it is the single byte 41.
  int n = table ? table->min_len : 1;
  if (n < 1) n = 1;
  if (n > 4) n = 4;
  if (code > 0xFF && n < 2) n = 2;
  if (code > 0xFFFF && n < 3) n = 3;
  if (code > 0xFFFFFF) n = 4;
  uint8_t bytes[4];
  // The highest byte goes first: 0x12345 in three bytes is 01 23 45.
  for (int i = 0; i < n; ++i) bytes[i] = (uint8_t)(code >> (8 * (n - 1 - i)));
  int length = 0;
  const void *leaf = walk(bytes, table, n, &length, object);
  // The match has to use all n bytes. If 41 is complete by itself, code 0x4142 stops after one
  // byte and is refused.
  if (leaf && length == n) return leaf;
  vx_set_error(object, VX_EILSEQ);
  return nullptr;
}

// sequence[0] is the length and the bytes follow. Errors go to a local int, so the caller learns
// of a failure by the null result alone.
const void *vx_st_lookup_seq(const uint8_t *sequence, const VxStateTable *table) {
  int err = 0, length = 0;
  const void *leaf = walk(sequence + 1, table, sequence[0], &length, &err);
  return (leaf && length == sequence[0]) ? leaf : nullptr;
}

// Takes the length-prefixed form of vx_st_lookup_seq. Each node on the path gets its own type row
// before it is changed, so nodes sharing the old row are unaffected.
int vx_st_insert(const uint8_t *sequence, const void *leaf, VxStateTable *t) {
  int len = sequence[0];
  if (!t || !t->root || len < 1) return -1;
  VxStateNode *n = t->root;
  for (int i = 0; i < len; ++i) {
    int b = sequence[1 + i];
    if (own_types(t, n)) return -1;
    if (i + 1 < len) {
      // With VX_ST_MARK_COMPLETE a byte cannot both end a character and lead to more. After
      // inserting 81, inserting 81 40 fails here; in the opposite order the test further down
      // refuses 81.
      if (n->types[b] == VX_ST_END && (t->flags & VX_ST_MARK_COMPLETE)) return -1;
      n = child_for(t, n, b);
      if (!n) return -1;
      continue;
    }
    if (n->types[b] == VX_ST_MORE && (t->flags & VX_ST_MARK_COMPLETE)) return -1;
    // A leading byte keeps its type, or the longer sequences below it could no longer be reached.
    if (n->types[b] != VX_ST_MORE) n->types[b] = VX_ST_END;
    if (own_leaves(t, n)) return -1;
    memcpy(n->leaves + ((size_t)b << t->leaf_shift), leaf, (size_t)t->leaf_size);
  }
  if (len > t->max_len) t->max_len = len;
  if (len < t->min_len) t->min_len = len;
  return 0;
}

// Starts from the default leaf and visits the tree with its own stack instead of recursion. Slots
// count whether or not their byte ends a character.
int vx_st_max_leaf16(const VxStateTable *t) {
  if (!t || t->leaf_size != 2) return -1;
  uint16_t v;
  memcpy(&v, t->default_leaf, 2);
  int most = v;
  std::vector<const VxStateNode *> todo;
  if (t->root) todo.push_back(t->root);
  while (!todo.empty()) {
    const VxStateNode *n = todo.back();
    todo.pop_back();
    for (int b = 0; n->leaves && b < 256; ++b) {
      memcpy(&v, n->leaves + ((size_t)b << t->leaf_shift), 2);
      if (v > most) most = v;
    }
    for (int i = 0; i < n->child_count; ++i) todo.push_back(n->children[i]);
  }
  return most;
}

int vx_st_max_len(const VxStateTable *t) { return t->max_len; }
int vx_st_min_len(const VxStateTable *t) { return t->min_len; }
int vx_st_error(const VxStateTable *t) { return t->error; }

void vx_st_counts(const VxStateTable *t, int *leaf_blocks, int *type_rows, int *index_rows) {
  if (leaf_blocks) *leaf_blocks = t->leaf_block_count;
  if (type_rows) *type_rows = t->type_row_count;
  if (index_rows) *index_rows = t->index_row_count;
}

int vx_st_write(VxStream *stream, VxStateTable *t, VxLeafWriter writer) {
  if (!t || !t->root) return -1;
  single_byte_root(t);
  // The header has the order vx_st_read expects, with the default leaf in front of any row.
  if (vx_printf(stream, "%d %d %d ", t->max_len, t->min_len, t->flags) < 0 ||
      writer(stream, t->default_leaf, t->leaf_size) || vx_printf(stream, "\n") < 0)
    return -1;
  Writer w{stream, t, writer};
  if (t->flags & VX_ST_SHARED) {
    if (vx_printf(stream, "%d %d\n", t->shared_row_total, t->shared_block_total) < 0) return -1;
    for (int i = 0; i < t->shared_row_total; ++i)
      if (w.row(t->shared_type_rows[i], true)) return -1;
    for (int i = 0; i < t->shared_block_total; ++i)
      if (w.row(t->shared_leaf_blocks[i], false)) return -1;
  }
  return w.node(t->root, (t->flags & VX_ST_SHARED) != 0);
}

int vx_st_share(VxStateTable *t) {
  if (!t || !t->root) return -1;
  single_byte_root(t);
  std::vector<uint8_t *> rows, blocks;
  // Rows already shared go first in their old order, so the numbers that nodes hold stay valid.
  // New rows are numbered after them.
  for (int i = 0; i < t->shared_row_total; ++i)
    rows.push_back(t->shared_type_rows[i]);
  for (int i = 0; i < t->shared_block_total; ++i)
    blocks.push_back(t->shared_leaf_blocks[i]);
  size_t bsize = block_size(t);
  // Each node's private row or block joins an equal collected one or is collected itself.
  std::vector<VxStateNode *> todo{t->root};
  while (!todo.empty()) {
    VxStateNode *n = todo.back();
    todo.pop_back();
    // A row equal to a collected one is freed and replaced by it; otherwise the node's own row is
    // collected and passes to the table. Setting the index afterwards keeps free_node from freeing
    // it. Three children with equal rows end up with one row and one number.
    if (n->types && n->type_row_index < 0) {
      size_t k = 0;
      while (k < rows.size() && memcmp(rows[k], n->types, 256) != 0) ++k;
      if (k == rows.size()) rows.push_back(n->types);
      else vx_free(n->types), n->types = rows[k];
      n->type_row_index = (int)k;
    }
    if (n->leaves && n->leaf_block_index < 0) {
      size_t k = 0;
      while (k < blocks.size() && memcmp(blocks[k], n->leaves, bsize) != 0) ++k;
      if (k == blocks.size()) blocks.push_back(n->leaves);
      else vx_free(n->leaves), n->leaves = blocks[k];
      n->leaf_block_index = (int)k;
    }
    for (int i = 0; i < n->child_count; ++i) todo.push_back(n->children[i]);
  }
  uint8_t **r = (uint8_t **)vx_malloc(sizeof(uint8_t *) * (rows.size() + 1));
  uint8_t **b = (uint8_t **)vx_malloc(sizeof(uint8_t *) * (blocks.size() + 1));
  int *c = (int *)vx_malloc(sizeof(int) * (rows.size() + 1));
  if (!r || !b || !c) {
    vx_free(r), vx_free(b), vx_free(c);
    return -1;
  }
  for (size_t i = 0; i < rows.size(); ++i) r[i] = rows[i], c[i] = count_more(rows[i]);
  for (size_t i = 0; i < blocks.size(); ++i) b[i] = blocks[i];
  // Just the old pointer arrays go; the rows and blocks they named live on in the new ones.
  vx_free(t->shared_type_rows);
  vx_free(t->shared_leaf_blocks);
  vx_free(t->shared_child_counts);
  t->shared_type_rows = r;
  t->shared_leaf_blocks = b;
  t->shared_child_counts = c;
  // From here the counts give the distinct rows and blocks, not the number of nodes using them.
  t->type_row_count = t->shared_row_total = (int)rows.size();
  t->leaf_block_count = t->shared_block_total = (int)blocks.size();
  t->flags |= VX_ST_SHARED;
  return 0;
}
