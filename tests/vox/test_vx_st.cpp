// State tables: the run-length text form (private and shared rows), the limits every file
// value is checked against, the lookups, and the writer and compactor read back over every
// two-byte sequence of a table.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>

#include "tests/vox/vox_stream.h"
#include "vox/vx.h"
#include "vox/vx_st.h"

namespace {

struct Obj {
  int error;
};

uint16_t leaf16(const void *leaf) {
  uint16_t v;
  memcpy(&v, leaf, 2);
  return v;
}

// A 2-byte-leaf table read from text with at most `allowed` bytes per character; NULL (and
// *error) when the read fails.
VxStateTable *read_table(const std::string &name, const std::string &text, int allowed,
                         int *error = nullptr) {
  uint16_t zero = 0;
  VxStateTable *t = vx_st_create(2, 0, &zero);
  FILE *f = voxtest::text_stream(name, text);
  int rc = vx_st_read(f, t, allowed, vx_st_read_leaf16);
  fclose(f);
  if (error) *error = t->error;
  if (rc != 0) {
    vx_st_free(t);
    return nullptr;
  }
  return t;
}

// Single bytes 00..7f, two-byte characters 81..82 followed by 40..7e; leaves as noted.
const char kTwoByte[] =
    "2 1 1 0000\n"
    "1 1\n"
    "00001080 04\n"            // 00..7f end a character
    "81002001 0101\n"          // 81, 82 lead on
    "0000000\n"
    "41003001 0041 0042 0043\n"  // leaves of A, B, C
    "0000000\n"
    "1 1\n"                    // child of 81
    "4000103f04\n"
    "0000000\n"
    "40001001 8140\n"
    "0000000\n"
    "1 0\n"                    // child of 82 (no leaves: the default leaf)
    "4000103f04\n"
    "0000000\n";

TEST(StateTable, RunRecordsWriteTheirCopies) {
  // A type-row record 05001003aa writes 0xaa at 5, 6 and 7; the leaf record does the same.
  VxStateTable *t = read_table("runs",
                               "1 1 1 0007\n1 1\n05001003aa\n0000000\n"
                               "05001003 00aa\n0a002002 0001 0002\n0000000\n",
                               4);
  ASSERT_NE(nullptr, t);
  for (int b = 0; b < 256; ++b) {
    uint8_t want = (b >= 5 && b <= 7) ? 0xaa : 0;
    EXPECT_EQ(want, t->root->types[b]) << b;
  }
  const uint8_t *leaves = t->root->leaves;
  ASSERT_NE(nullptr, leaves);
  auto at = [&](int b) { return leaf16(leaves + 2 * b); };
  EXPECT_EQ(0x0007, at(4));  // the default leaf
  EXPECT_EQ(0x00aa, at(5));
  EXPECT_EQ(0x00aa, at(7));
  EXPECT_EQ(0x0007, at(8));
  EXPECT_EQ(0x0001, at(10));
  EXPECT_EQ(0x0002, at(11));
  EXPECT_EQ(0x0001, at(12));
  EXPECT_EQ(0x0002, at(13));
  EXPECT_EQ(0x0007, at(14));
  vx_st_free(t);
}

struct BadRow {
  const char *name;
  const char *text;
  int error;
};

TEST(StateTable, BadFilesAreRefused) {
  const BadRow rows[] = {
      {"too deep by header", "5 1 1 0000\n1 0\n0000000\n", VX_EDEPTH},
      {"too deep by tree", "1 1 1 0000\n1 0\n0000100101\n0000000\n1 0\n0000100101\n0000000\n"
                           "1 0\n0000100101\n0000000\n1 0\n0000100101\n0000000\n1 0\n0000000\n",
       VX_EDEPTH},
      {"record past the row", "1 1 1 0000\n1 0\nff002001 0404\n0000000\n", VX_EBADFILE},
      {"copies past the row", "1 1 1 0000\n1 0\n80001081 04\n0000000\n", VX_EBADFILE},
      {"huge run length", "1 1 1 0000\n1 0\n00fff001 04\n0000000\n", VX_EBADFILE},
      {"leaf past the block", "1 1 1 0000\n0 1\nfe003001 0001 0002 0003\n0000000\n",
       VX_EBADFILE},
      {"bad digit", "1 1 1 0000\n1 0\n0000g00104\n0000000\n", VX_EBADFILE},
      {"cut off in a row", "1 1 1 0000\n1 0\n00001", VX_EBADFILE},
      {"cut off before a child", "2 1 1 0000\n1 0\n4100100101\n0000000\n", VX_EBADFILE},
      {"no header", "", VX_EBADFILE},
      {"bad default leaf", "1 1 1 zz\n", VX_EBADFILE},
      {"shared row index", "1 1 3 0000\n1 0\n00100104\n0000000\n1 0 1 0\n", VX_EBADFILE},
      {"shared block index", "1 1 3 0000\n1 1\n00100104\n0000000\n0000000\n1 1 0 2\n",
       VX_EBADFILE},
      {"negative shared count", "1 1 3 0000\n-1 0\n", VX_EBADFILE},
      {"huge shared count", "1 1 3 0000\n99999999 0\n", VX_EBADFILE},
  };
  int i = 0;
  for (const BadRow &r : rows) {
    int error = -1;
    VxStateTable *t = read_table("bad" + std::to_string(i++), r.text, 4, &error);
    EXPECT_EQ(nullptr, t) << r.name;
    EXPECT_EQ(r.error, error) << r.name;
  }
}

struct LookupRow {
  const char *bytes;
  int bound;  // -1: terminated text
  int length;
  int error;  // 0: a leaf is found
  int leaf;
};

TEST(StateTable, LookupsByText) {
  VxStateTable *t = read_table("twobyte", kTwoByte, 4);
  ASSERT_NE(nullptr, t);
  EXPECT_EQ(2, vx_st_max_len(t));
  EXPECT_EQ(1, vx_st_min_len(t));
  const LookupRow rows[] = {
      {"A", -1, 1, 0, 0x41},
      {"D", -1, 1, 0, 0x0000},           // no leaf of its own
      {"\x81\x40", -1, 2, 0, 0x8140},
      {"\x82\x41", -1, 2, 0, 0x0000},    // the child has no leaf block
      {"\x80", -1, 0, VX_EILSEQ, 0},     // a first byte of type 0
      {"\x81\x20", -1, 0, VX_EILSEQ, 0}, // a second byte of type 0
      {"\x81", -1, 0, VX_EILSEQ, 0},     // the terminator never continues a character
      {"\x81\x40", 1, 1, VX_EINVAL, 0},  // cut off by the bound
      {"A", 0, 0, VX_EINVAL, 0},
      {"\x81\x40", 2, 2, 0, 0x8140},
  };
  for (const LookupRow &r : rows) {
    Obj o{0};
    int length = -5;
    const uint8_t *text = (const uint8_t *)r.bytes;
    const void *leaf = r.bound < 0 ? vx_st_lookup_len(text, t, &length, &o)
                                   : vx_st_lookup_n(text, t, r.bound, &length, &o);
    EXPECT_EQ(r.error, o.error) << r.bytes;
    if (r.error == 0) {
      ASSERT_NE(nullptr, leaf) << r.bytes;
      EXPECT_EQ(r.leaf, leaf16(leaf)) << r.bytes;
      EXPECT_EQ(r.length, length) << r.bytes;
    } else {
      EXPECT_EQ(nullptr, leaf) << r.bytes;
      if (r.error == VX_EINVAL) {
        EXPECT_EQ(r.length, length) << r.bytes;
      }
    }
  }
  Obj o{0};
  EXPECT_EQ(2, vx_st_charlen((const uint8_t *)"\x81\x41", t, &o));
  EXPECT_EQ(0, vx_st_charlen((const uint8_t *)"\xff", t, &o));
  EXPECT_EQ(VX_EILSEQ, o.error);
  const uint8_t seq[] = {2, 0x81, 0x40};
  ASSERT_NE(nullptr, vx_st_lookup_seq(seq, t));
  const uint8_t part[] = {1, 0x81};
  EXPECT_EQ(nullptr, vx_st_lookup_seq(part, t));

  // By code value and by a 16-bit value stored low byte first.
  o.error = 0;
  EXPECT_EQ(0x8140, leaf16(vx_st_lookup_code(&o, 0x8140, t)));
  EXPECT_EQ(0x41, leaf16(vx_st_lookup_code(&o, 0x41, t)));
  EXPECT_EQ(0, o.error);
  EXPECT_EQ(nullptr, vx_st_lookup_code(&o, 0x81, t));  // a lead byte alone
  EXPECT_EQ(VX_EILSEQ, o.error);
  const uint8_t le[] = {0x40, 0x81};
  o.error = 0;
  EXPECT_EQ(0x8140, leaf16(vx_st_lookup_le16(le, t, 2, &o)));
  const uint8_t no_child[] = {0x40, 0x41};
  EXPECT_EQ(nullptr, vx_st_lookup_le16(no_child, t, 2, &o));
  EXPECT_EQ(VX_EILSEQ, o.error);
  EXPECT_EQ(nullptr, vx_st_lookup_le16(le, t, 1, &o));
  EXPECT_EQ(VX_EINVAL, o.error);
  vx_st_free(t);

  // With min_len 2 a code below 0x100 walks two bytes: 0x41 is looked up as 00 41.
  VxStateTable *w = read_table("minlen2",
                               "2 2 1 0000\n1 0\n0000100101\n0000000\n1 1\n4100100104\n0000000\n"
                               "41001001 0abc\n0000000\n",
                               4);
  ASSERT_NE(nullptr, w);
  o.error = 0;
  EXPECT_EQ(0x0abc, leaf16(vx_st_lookup_code(&o, 0x41, w)));
  EXPECT_EQ(0, o.error);
  vx_st_free(w);
}

// The test table: single bytes 00..7f (leaf = byte) and two-byte characters 81..9f with
// 40..fc, whose leaves repeat by lead byte parity so that the compactor finds equal rows.
VxStateTable *build_test_table() {
  uint16_t def = 0xffff;
  VxStateTable *t = vx_st_create(2, 0, &def);
  for (int b = 0; b < 0x80; ++b) {
    uint8_t seq[] = {1, (uint8_t)b};
    uint16_t leaf = (uint16_t)b;
    EXPECT_EQ(0, vx_st_insert(seq, &leaf, t));
  }
  for (int lead = 0x81; lead <= 0x9f; ++lead)
    for (int trail = 0x40; trail <= 0xfc; ++trail) {
      if (trail == 0x7f) continue;
      uint8_t seq[] = {2, (uint8_t)lead, (uint8_t)trail};
      uint16_t leaf = (uint16_t)((lead & 1) << 8 | trail);
      EXPECT_EQ(0, vx_st_insert(seq, &leaf, t));
    }
  return t;
}

// Every one- and two-byte sequence gives the same result in both tables.
void expect_same_lookups(const VxStateTable *a, const VxStateTable *b, const char *what) {
  int mismatches = 0;
  for (int first = 0; first < 256; ++first)
    for (int second = -1; second < 256; ++second) {
      uint8_t text[2] = {(uint8_t)first, (uint8_t)(second < 0 ? 0 : second)};
      int bound = second < 0 ? 1 : 2;
      Obj oa{0}, ob{0};
      int la = 0, lb = 0;
      const void *x = vx_st_lookup_n(text, a, bound, &la, &oa);
      const void *y = vx_st_lookup_n(text, b, bound, &lb, &ob);
      bool same = oa.error == ob.error && la == lb && (x == nullptr) == (y == nullptr) &&
                  (!x || leaf16(x) == leaf16(y));
      if (!same && ++mismatches < 5)
        ADD_FAILURE() << what << ": " << first << "," << second;
    }
  EXPECT_EQ(0, mismatches) << what;
}

VxStateTable *write_and_read(VxStateTable *t, const std::string &name) {
  std::string path;
  FILE *out = voxtest::out_stream(name, &path);
  EXPECT_EQ(0, vx_st_write(out, t, vx_st_write_leaf16));
  fclose(out);
  uint16_t zero = 0;
  VxStateTable *back = vx_st_create(2, 0, &zero);
  FILE *in = fopen(path.c_str(), "r");
  EXPECT_EQ(0, vx_st_read(in, back, 4, vx_st_read_leaf16)) << back->error;
  fclose(in);
  return back;
}

TEST(StateTable, WriterAndCompactorRoundTrips) {
  VxStateTable *t = build_test_table();
  ASSERT_NE(nullptr, t);
  EXPECT_EQ(2, t->max_len);
  EXPECT_EQ(1, t->min_len);
  uint8_t dup[] = {1, 0x81};  // a lead byte cannot also end a character
  uint16_t leaf = 1;
  EXPECT_EQ(-1, vx_st_insert(dup, &leaf, t));

  VxStateTable *priv = write_and_read(t, "private.st");
  expect_same_lookups(t, priv, "private form");
  EXPECT_EQ(0, priv->flags & VX_ST_SHARED);

  ASSERT_EQ(0, vx_st_share(t));
  EXPECT_NE(0, t->flags & VX_ST_SHARED);
  int blocks = 0, rows = 0, index_rows = 0;
  vx_st_counts(t, &blocks, &rows, &index_rows);
  EXPECT_EQ(3, blocks);  // singles, odd leads, even leads
  EXPECT_EQ(2, rows);    // the root's and the one all trail rows share
  expect_same_lookups(priv, t, "after sharing");

  VxStateTable *shared = write_and_read(t, "shared.st");
  EXPECT_NE(0, shared->flags & VX_ST_SHARED);
  vx_st_counts(shared, &blocks, &rows, &index_rows);
  EXPECT_EQ(3, blocks);
  EXPECT_EQ(2, rows);
  expect_same_lookups(priv, shared, "shared form");

  // Inserting into a shared table gives the changed node its own rows.
  uint8_t more[] = {2, 0x81, 0x30};
  leaf = 0x1234;
  ASSERT_EQ(0, vx_st_insert(more, &leaf, shared));
  Obj o{0};
  EXPECT_EQ(0x1234, leaf16(vx_st_lookup_str((const uint8_t *)"\x81\x30", shared, &o)));
  EXPECT_EQ(nullptr, vx_st_lookup_str((const uint8_t *)"\x83\x30", shared, &o));
  vx_st_free(t);
  vx_st_free(priv);
  vx_st_free(shared);
}

TEST(StateTable, SingleByteTablesGetEveryRootByte) {
  // The writer gives every root byte of a single-byte table type 4.
  uint16_t zero = 0;
  VxStateTable *t = vx_st_create(2, 0, &zero);
  uint8_t seq[] = {1, 'a'};
  uint16_t leaf = 7;
  ASSERT_EQ(0, vx_st_insert(seq, &leaf, t));
  VxStateTable *back = write_and_read(t, "single.st");
  Obj o{0};
  int length = 0;
  ASSERT_NE(nullptr, vx_st_lookup_len((const uint8_t *)"\xee", back, &length, &o));
  EXPECT_EQ(1, length);
  EXPECT_EQ(7, leaf16(vx_st_lookup_str((const uint8_t *)"a", back, &o)));
  vx_st_free(t);
  vx_st_free(back);
}

}  // namespace
