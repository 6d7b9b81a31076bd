// Segment manager: segment sizes and pieces, the ring, the 8 KB block bitmap, SHMADD and
// SHMTOTAL, removal. The test process itself plays the server.
#include "tests/servermem/shm_server_fixture.h"

#include <string.h>

// These tests build segments in the test process and compare the headers, the ring and the block
// bitmap in them with values worked out by hand. Starting the server makes the resident segment,
// which also holds the control block, and a virtual one if its size is not zero. Later calls
// append segments at the next address and key. Any add or removal changes the ring, so tests fetch
// it again before looking at the new layout.
void *const ShmServerTest::kBase = reinterpret_cast<void *>(0x30000000);

namespace {

class SegmentManager : public ShmServerTest {
 protected:
  SegmentManager() { first_key_ = 0x5A110000; }
};

TEST_F(SegmentManager, FirstSegmentHoldsTheControlBlock) {
  StartServer(65536, 0);
  seg_t *first = static_cast<seg_t *>(kBase);
  EXPECT_EQ(SEG_MAGIC, first->magic);
  EXPECT_EQ(SEG_CLASS_RESIDENT, first->cls);
  EXPECT_EQ(65536u, first->size);
  EXPECT_EQ(65536u, first->piece_size);
  // 64 KB is 8 blocks of 8 KB, one bit each, and the bitmap is kept in whole 4-byte words.
  EXPECT_EQ(4u, first->bitmap_bytes);
  // The header takes 592 bytes and the bitmap 4, so the control block starts at 596. It pushes the
  // first free byte on to 820, where a segment without one has 596.
  EXPECT_EQ(820u, first->first_free);
  EXPECT_EQ((uint32_t)(uintptr_t)kBase, first->address);
  EXPECT_EQ(first_key_, first->first_key);
  EXPECT_EQ(first_key_, first->piece_ids[0]);
  EXPECT_EQ(-1, first->piece_ids[1]);
  EXPECT_EQ(GetCurrentThreadId(), first->creator);
  EXPECT_EQ(1u, first->blocks_used);
  // Block 0 is the highest bit of the first word. It is in use from the start because the header
  // lies in it.
  EXPECT_EQ(0x80000000u, first->bitmap[0]);

  ASSERT_EQ(reinterpret_cast<char *>(kBase) + 596, reinterpret_cast<char *>(cb_));
  EXPECT_EQ(SHMCB_MAGIC, cb_->magic);
  EXPECT_EQ(1, cb_->seg_count);
  EXPECT_EQ(first, cb_->first_seg);
  EXPECT_EQ(first, cb_->ring_head);
  EXPECT_EQ(first, first->next);
  EXPECT_EQ(first_key_, first->next_id);
  EXPECT_EQ(65536u, cb_->class_bytes[0]);
  EXPECT_EQ(1, cb_->generation);
  EXPECT_EQ(65536u, cb_->largest_piece);
  // Empty rings point at their own heads.
  EXPECT_EQ(&cb_->pool_head, cb_->pool_head.next);
  EXPECT_EQ(&cb_->pool_head, cb_->pool_head.prev);
  EXPECT_EQ(&cb_->blkpool_head, cb_->blkpool_head.next);
}

TEST_F(SegmentManager, SizesPiecesAndHeaders) {
  StartServer(65536, 0);
  // Sizes go up to the next 64 KB and pieces to the next power of two, so 196608 gets a 256 KB
  // piece. 2162688 bytes are 264 blocks, which need 9 bitmap words or 36 bytes, and the first free
  // byte is 592 + 36 = 628.
  struct Row { uint32_t asked, size, piece, bitmap, first_free; } rows[] = {
      {65536, 65536, 65536, 4, 596},
      {100000, 131072, 131072, 4, 596},
      {196608, 196608, 262144, 4, 596},
      {2097153, 2162688, 4194304, 36, 628},
  };
  for (const Row &r : rows) {
    ASSERT_EQ(0, mt_shm_add_segment(r.asked, SEG_CLASS_VIRTUAL)) << r.asked;
    seg_t *s = Ring().back();
    EXPECT_EQ(r.size, s->size) << r.asked;
    EXPECT_EQ(r.piece, s->piece_size) << r.asked;
    EXPECT_EQ(r.bitmap, s->bitmap_bytes) << r.asked;
    EXPECT_EQ(r.first_free, s->first_free) << r.asked;
    EXPECT_EQ(-1, s->piece_ids[1]) << "one piece for " << r.asked;
  }
  EXPECT_EQ(-1, mt_shm_add_segment(0, SEG_CLASS_VIRTUAL));
  EXPECT_EQ(-1, mt_shm_add_segment(0x80000001u, SEG_CLASS_VIRTUAL));
}

TEST_F(SegmentManager, RingAscendsWithConsecutiveKeys) {
  StartServer(65536, 131072);
  ASSERT_EQ(0, mt_shm_add_segment(65536, SEG_CLASS_VIRTUAL));
  ASSERT_EQ(0, mt_shm_add_segment(65536, SEG_CLASS_MESSAGE));
  std::vector<seg_t *> ring = Ring();
  ASSERT_EQ(4u, ring.size());
  EXPECT_EQ(4, cb_->seg_count);
  EXPECT_EQ(4, cb_->generation);
  for (size_t i = 0; i < ring.size(); ++i) {
    // The modulo pairs the last segment with the first, so the closing link is checked too.
    // Addresses and keys are compared only inside the row, since they do not continue from the
    // last segment back to the head.
    seg_t *s = ring[i], *n = ring[(i + 1) % ring.size()];
    EXPECT_EQ(n->piece_ids[0], s->next_id) << i;
    EXPECT_EQ(s, n->prev) << i;
    if (i + 1 < ring.size()) {
      EXPECT_EQ(reinterpret_cast<char *>(s) + s->size, reinterpret_cast<char *>(n)) << i;
      EXPECT_EQ(s->last_key + 1, n->first_key) << i;
    }
  }
  EXPECT_EQ(ring[3]->last_key, cb_->highest_key);
  EXPECT_EQ(65536u, cb_->class_bytes[0]);
  // The 128 KB from the start plus the 64 KB added. The message segment is counted under its own
  // class.
  EXPECT_EQ(196608u, cb_->class_bytes[1]);
  EXPECT_EQ(65536u, cb_->class_bytes[2]);
  EXPECT_EQ(ring[3], cb_->msg_seg);
  EXPECT_EQ(2, count_class_segments(SEG_CLASS_VIRTUAL));
  int id = 0;
  uint32_t off = 0;
  ASSERT_EQ(0, mt_shm_addr_to_id(reinterpret_cast<char *>(ring[2]) + 100, &id, &off));
  EXPECT_EQ(ring[2]->piece_ids[0], id);
  EXPECT_EQ(100u, off);
  EXPECT_EQ(reinterpret_cast<char *>(ring[2]) + 100, mt_shm_id_to_addr(id, 100));
  // The end of a segment is exclusive: the first byte after the last one belongs to no segment.
  EXPECT_EQ(-1, mt_shm_addr_to_id(reinterpret_cast<char *>(ring[3]) + ring[3]->size, &id, &off));
}

TEST_F(SegmentManager, RefusedSizeHalvesThePiece) {
  StartServer(65536, 0);
  mt_shm_set_piece_limit(65536);
  // A 256 KB piece is over the limit, and so is 128 KB; 64 KB is accepted. The segment keeps its
  // full size and is made of four pieces with consecutive keys.
  ASSERT_EQ(0, mt_shm_add_segment(262144, SEG_CLASS_VIRTUAL));
  seg_t *s = Ring().back();
  EXPECT_EQ(262144u, s->size);
  EXPECT_EQ(65536u, s->piece_size);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(s->first_key + i, s->piece_ids[i]) << i;
  EXPECT_EQ(-1, s->piece_ids[4]);
  EXPECT_EQ(s->first_key + 3, s->last_key);
  // The pieces form one contiguous range: the last word of the segment is writable.
  reinterpret_cast<volatile uint32_t *>(reinterpret_cast<char *>(s) + s->size)[-1] = 7;
  // Below the minimum piece the refusal stands.
  mt_shm_set_piece_limit(32768);
  EXPECT_EQ(-1, mt_shm_add_segment(65536, SEG_CLASS_VIRTUAL));
  EXPECT_EQ(2, cb_->seg_count);
}

TEST_F(SegmentManager, BlockBitmap) {
  StartServer(65536, 131072);
  seg_t *s = Ring().back();   // 16 blocks, block 0 holds the header
  char *base = reinterpret_cast<char *>(s);
  EXPECT_EQ(1u, s->blocks_used);
  // The first argument sets the bits when 1 and clears them when 0. Blocks 1 and 2 join block 0,
  // giving the three top bits, 0xE0000000.
  set_block_bits(1, s, base + SEG_BLOCK, 2);
  EXPECT_EQ(0xE0000000u, s->bitmap[0]);
  EXPECT_EQ(3u, s->blocks_used);
  EXPECT_EQ(0u, s->hint);
  EXPECT_EQ(base + 3 * SEG_BLOCK, find_free_blocks(s, 2));
  EXPECT_EQ(3u, s->hint);
  // A run that does not fit anywhere.
  EXPECT_EQ(nullptr, find_free_blocks(s, 14));
  EXPECT_EQ(base + 3 * SEG_BLOCK, find_free_blocks(s, 13));
  // Freeing blocks 0..1 lowers the hint to 0.
  set_block_bits(0, s, base, 2);
  EXPECT_EQ(0u, s->hint);
  EXPECT_EQ(0x20000000u, s->bitmap[0]);
  EXPECT_EQ(1u, s->blocks_used);
  // Puts the header's block back in use; otherwise the next request could be given the segment
  // header itself.
  set_block_bits(1, s, base, 2);

  // Runs from the segments of a class, and their return.
  void *run = get_segment_blocks(SEG_CLASS_VIRTUAL, 3 * SEG_BLOCK - 100);
  EXPECT_EQ(base + 3 * SEG_BLOCK, run);
  EXPECT_EQ(6u, s->blocks_used);
  EXPECT_EQ(nullptr, get_segment_blocks(SEG_CLASS_MESSAGE, SEG_BLOCK));
  free_segment_blocks(run, 3 * SEG_BLOCK);
  EXPECT_EQ(3u, s->blocks_used);
  // Off a block boundary: reported, nothing freed.
  free_segment_blocks(base + 100, SEG_BLOCK);
  EXPECT_TRUE(ShmCheckSeen("Memory freed at bad boundary"));
  EXPECT_EQ(3u, s->blocks_used);
  free_segment_blocks(reinterpret_cast<char *>(0x7000000), SEG_BLOCK);
  EXPECT_TRUE(ShmCheckSeen("FALSE | getsegforblk"));
}

TEST_F(SegmentManager, BitmapWordsBeyondThirtyTwoBlocks) {
  StartServer(65536, 0);
  ASSERT_EQ(0, mt_shm_add_segment(40 * SEG_BLOCK, SEG_CLASS_VIRTUAL));
  seg_t *s = Ring().back();
  ASSERT_EQ(8u, s->bitmap_bytes);
  char *base = reinterpret_cast<char *>(s);
  set_block_bits(1, s, base + SEG_BLOCK, 31);   // blocks 0..31: one whole word of ones
  EXPECT_EQ(0xFFFFFFFFu, s->bitmap[0]);
  EXPECT_EQ(base + 32 * SEG_BLOCK, find_free_blocks(s, 8));
  // The second word has 24 bits that stand for no block. They must not be counted as free space
  // after block 39.
  EXPECT_EQ(nullptr, find_free_blocks(s, 9));   // only 8 blocks remain: no run past the end
}

TEST_F(SegmentManager, TotalLimitRefusesAndCounts) {
  StartServer(524288, 393216, 0, 1000);   // 896 KB in segments, SHMTOTAL 1,000 KB
  EXPECT_EQ(1024000u, cb_->total_limit);
  // 917504 + 131072 = 1048576 is over the limit of 1024000, while adding 65536 gives 983040 and
  // fits. The next 65536 would again reach 1048576. Only the refusals raise refused_adds.
  EXPECT_EQ(-1, mt_shm_add_segment(131072, SEG_CLASS_VIRTUAL));
  EXPECT_EQ(1, cb_->refused_adds);
  EXPECT_EQ(2, cb_->seg_count);
  EXPECT_EQ(0, mt_shm_add_segment(65536, SEG_CLASS_VIRTUAL));
  EXPECT_EQ(3, cb_->seg_count);
  EXPECT_EQ(-1, mt_shm_add_segment(65536, SEG_CLASS_MESSAGE));
  EXPECT_EQ(2, cb_->refused_adds);
}

TEST_F(SegmentManager, StartRefusedAboveTotal) {
  // The two segments of 512 KB each exceed a total of 512 KB, so the start fails as a whole and
  // leaves the process without a control block.
  EXPECT_EQ(-1, mt_shm_init_segments(kBase, first_key_, 524288, 524288, 65536, 0, 512));
  EXPECT_EQ(nullptr, shm_process_cb());
}

TEST_F(SegmentManager, FreeSegmentsRemovesUnusedOnes) {
  StartServer(65536, 131072);
  ASSERT_EQ(0, mt_shm_add_segment(65536, SEG_CLASS_VIRTUAL));
  std::vector<seg_t *> ring = Ring();
  ASSERT_EQ(3u, ring.size());
  void *run = get_segment_blocks(SEG_CLASS_VIRTUAL, SEG_BLOCK);   // keeps the second in use
  ASSERT_NE(nullptr, run);
  int gen = cb_->generation;
  // Read before the removal, because the header that holds the id disappears with the segment.
  int last_id = ring[2]->piece_ids[0];
  // The third segment has nothing but its own header block in use, so it goes. The second holds
  // the run taken above and stays, then links back to the head.
  EXPECT_EQ(1, mt_shm_free_segments(SEG_CLASS_VIRTUAL));
  EXPECT_EQ(2, cb_->seg_count);
  EXPECT_EQ(gen + 1, cb_->generation);
  EXPECT_EQ(131072u, cb_->class_bytes[1]);
  ring = Ring();
  ASSERT_EQ(2u, ring.size());
  EXPECT_EQ(ring[0]->piece_ids[0], ring[1]->next_id);
  EXPECT_EQ(-1, nt_shmget(last_id, 0, 0)) << "the removed segment's mapping is gone";
  // -1 stands for any class.
  EXPECT_EQ(0, mt_shm_free_segments(-1));   // the head is never removed; the other is in use
}

TEST_F(SegmentManager, RemoveAllDropsEveryKey) {
  StartServer(65536, 65536);
  ASSERT_EQ(0, mt_shm_add_segment(65536, SEG_CLASS_VIRTUAL));
  // The control block is unmapped by the removal, so the highest key has to be copied first.
  int highest = cb_->highest_key;
  EXPECT_EQ(0, mt_shm_remove_all(first_key_, kBase));
  // The segments are already gone, so the fixture must not count the server as running.
  started_ = false;
  EXPECT_EQ(nullptr, shm_process_cb());
  for (int k = first_key_; k <= highest; ++k) EXPECT_EQ(-1, nt_shmget(k, 0, 0)) << k;
  // Nothing left to read: the keys first .. first + 2 are tried and -1 reported.
  EXPECT_EQ(-1, mt_shm_remove_all(first_key_, kBase));
}

TEST_F(SegmentManager, ReportsNeedAnAttachment) {
  testing::internal::CaptureStdout();
  mt_shm_print_segments();
  EXPECT_EQ("not attached to shared memory\n", testing::internal::GetCapturedStdout());
  StartServer(65536, 0);
  testing::internal::CaptureStdout();
  mt_shm_print_segments();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, out.find("Segment Summary:\n")) << out;
  // The row shows one block used and seven free, the 8 blocks of a 64 KB segment.
  EXPECT_NE(std::string::npos, out.find("30000000 65536      820      R     1        7")) << out;
}

}  // namespace

namespace {

class SegmentLocking : public ShmServerTest {
 protected:
  // Half of the 0x10000 key range above the segment manager's first key is left between the two
  // test classes.
  SegmentLocking() { first_key_ = 0x5A118000; }
};

TEST_F(SegmentLocking, LockAndUnlockSetTheWord) {
  EXPECT_EQ(-1, mt_shm_lock_segments()) << "not attached";
  StartServer(65536, 65536);
  if (mt_shm_lock_segments() != 0) {
    // A refused lock must not leave the word set, so this is checked before the test is skipped.
    EXPECT_EQ(0, cb_->locked);
    GTEST_SKIP() << "this system refuses to lock 128 KB in memory (locked-memory limit)";
  }
  EXPECT_EQ(1, cb_->locked);
  EXPECT_EQ(0, mt_shm_lock_segments()) << "already locked";
  // Adding a segment while the word is set has to succeed, and the unlock that follows covers this
  // segment as well.
  ASSERT_EQ(0, mt_shm_add_segment(65536, SEG_CLASS_VIRTUAL));   // locked as it is made
  ASSERT_EQ(0, mt_shm_unlock_segments());
  EXPECT_EQ(0, cb_->locked);
  testing::internal::CaptureStdout();
  mt_shm_print_segments();
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("(resident segments are not locked)"));
}

}  // namespace
