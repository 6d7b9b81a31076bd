// Pools: block sizes, first fit and splitting, merging of adjacent frees, double frees and bad
// pointers, repair of damaged headers and free nodes, growth under SHMADD, block pools, drains.
// The test process itself plays the server.
#include "tests/servermem/shm_server_fixture.h"

#include <string.h>

#include "servermem/mtshpool.h"
#include "servermem/rsf.h"

// These tests drive the shared-memory pool allocator through its public calls and then read the
// raw block headers, free lists and counters to confirm the result. The fixture starts a server in
// the test process and creates one virtual pool before each test, so tests begin with a single 8
// KB run. Faults are planted by writing into headers or by passing bad pointers, and the text the
// allocator reports is searched for. Tests that expect a usable pool afterwards finish with a full
// consistency walk.
void *const ShmServerTest::kBase = reinterpret_cast<void *>(0x30000000);

namespace {

// A block header takes the 20 bytes just below the address handed to the caller, so this holds
// only for pointers that came from the pool routines.
block_hdr_t *Header(void *p) { return reinterpret_cast<block_hdr_t *>(static_cast<char *>(p) - 20); }

// The free blocks of a pool as (address, size), in free-list order.
std::vector<std::pair<char *, uint32_t>> FreeBlocks(pool_t *pool) {
  std::vector<std::pair<char *, uint32_t>> out;
  // The list is circular with free_head as its sentinel. The cap of 1000 entries ends the walk
  // even if a damaged link loops without coming back to the head.
  for (free_node_t *f = pool->free_head.fr_next; f != &pool->free_head && out.size() < 1000; f = f->fr_next) {
    // The free node lies where the caller's data was, so the same 20 bytes lead back to the
    // header.
    block_hdr_t *h = reinterpret_cast<block_hdr_t *>(reinterpret_cast<char *>(f) - 20);
    out.push_back({reinterpret_cast<char *>(h), h->bl_size});
  }
  return out;
}

class Pools : public ShmServerTest {
 protected:
  // The key is set in the constructor because SetUp creates the segments from it. The other test
  // classes start at different keys, which keeps their segments apart.
  Pools() { first_key_ = 0x5A120000; }
  void SetUp() override {
    ShmServerTest::SetUp();
    // 256 KB resident, 128 KB virtual and a SHMADD of 1,024 KB. The growth tests below depend on
    // these sizes.
    StartServer(262144, 131072, 1024);
    pool_ = mt_shm_create_pool("testpool", SEG_CLASS_VIRTUAL, 0);
    ASSERT_NE(nullptr, pool_);
  }
  // No check fails over the whole pool.
  void ExpectPoolSound() {
    // Reports accumulate over a test, and many tests provoke some on purpose, so it is the count
    // before and after the walk that is compared, not whether the list is empty.
    size_t before = ShmChecks().size();
    mt_shm_check_pool(pool_, "test");
    EXPECT_EQ(before, ShmChecks().size()) << (ShmChecks().empty() ? "" : ShmChecks().back());
  }
  pool_t *pool_ = nullptr;
};

TEST_F(Pools, NewPoolIsInTheRing) {
  EXPECT_EQ(PO_MAGIC, pool_->po_magic);
  EXPECT_EQ(1, pool_->id);
  EXPECT_EQ(SEG_CLASS_VIRTUAL, pool_->cls);
  EXPECT_EQ(2, pool_->flags);   // heads initialised, "drained"
  EXPECT_STREQ("testpool", pool_->name);
  EXPECT_EQ(pool_, cb_->pool_head.next);
  EXPECT_EQ(pool_, mt_shm_find_pool(cb_, "testpool"));
  EXPECT_EQ(nullptr, mt_shm_find_pool(cb_, "nosuch"));
  // Its own header block is the pool's first allocation.
  EXPECT_EQ(0, Header(pool_)->bl_id);
  // 20 bytes of block header plus 88 for the pool structure. The first run is one 8192-byte block,
  // which leaves 8084 bytes free.
  EXPECT_EQ(108u, Header(pool_)->bl_size);
  EXPECT_EQ(108u, pool_->used_bytes);
  EXPECT_EQ(8192u - 108u, pool_->free_bytes);
  EXPECT_EQ(0, reinterpret_cast<uintptr_t>(Header(pool_)) % 8192) << "a run starts on a block";
  pool_t *second = mt_shm_create_pool("a-long-pool-name", SEG_CLASS_VIRTUAL, 1);
  ASSERT_NE(nullptr, second);
  EXPECT_EQ(2, second->id);
  // The name is cut to its first 11 characters, so a lookup has to cope with names shorter than
  // the ones given at creation.
  EXPECT_STREQ("a-long-pool", second->name);
  // The last creation argument adds bit 0 to the 2 seen on the first pool.
  EXPECT_EQ(3, second->flags);
  EXPECT_EQ(pool_, mt_shm_find_pool(cb_, "testpool"));
  ExpectPoolSound();
}

TEST_F(Pools, BlockSizes) {
  // The request is rounded up to a multiple of 4, 20 bytes are added, and the result is at least
  // 32. So 13 becomes 16 + 20 = 36, while 11 and 12 both give 12 + 20 = 32.
  struct Row { uint32_t asked, block; } rows[] = {{1, 32}, {11, 32}, {12, 32}, {13, 36}, {100, 120}, {8000, 8020}};
  for (const Row &r : rows) {
    void *p = mt_shm_malloc(pool_, r.asked, 10);
    ASSERT_NE(nullptr, p) << r.asked;
    EXPECT_EQ(r.block, Header(p)->bl_size) << r.asked;
    EXPECT_EQ(10, Header(p)->bl_id) << r.asked;
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % 4) << r.asked;
  }
  ExpectPoolSound();
  EXPECT_EQ(nullptr, mt_shm_malloc(pool_, 0, 10));
  EXPECT_TRUE(ShmCheckSeen("Bad allocation size (0) for pool 'testpool'"));
  // With its header this request comes to 0xFFFFE000, less than two blocks from the end of the
  // 32-bit range, and must be refused rather than wrap to a small size.
  EXPECT_EQ(nullptr, mt_shm_malloc(pool_, 0xFFFFDFECu, 10));
  // The product is 0x100010000, which cut to 32 bits would look like a modest 65536-byte request.
  EXPECT_EQ(nullptr, mt_shm_calloc(pool_, 0x10000, 0x10001, 10)) << "count x size overflows";
  uint32_t *z = static_cast<uint32_t *>(mt_shm_calloc(pool_, 4, 8, 10));
  ASSERT_NE(nullptr, z);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(0u, z[i]);
}

TEST_F(Pools, FirstFitSplitsAndCounts) {
  uint32_t free0 = pool_->free_bytes, used0 = pool_->used_bytes;
  void *a = mt_shm_malloc(pool_, 100, 10);
  void *b = mt_shm_malloc(pool_, 100, 10);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(static_cast<char *>(a) + 120, static_cast<char *>(b)) << "split off the front of the free block";
  EXPECT_EQ(used0 + 240, pool_->used_bytes);
  EXPECT_EQ(free0 - 240, pool_->free_bytes);
  // A remainder of no more than 32 bytes goes with the block.
  uint32_t rest = FreeBlocks(pool_).front().second;
  // Here rest is 8084 - 240 = 7844. The request of 7792 needs a block of 7812, and the 32 bytes
  // left over are not split off, so the block keeps all 7844 bytes and the free list becomes
  // empty.
  void *c = mt_shm_malloc(pool_, rest - 20 - 32, 10);
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(rest, Header(c)->bl_size);
  EXPECT_TRUE(FreeBlocks(pool_).empty());
  EXPECT_EQ(0u, pool_->free_bytes);
  ExpectPoolSound();
}

TEST_F(Pools, AdjacentFreesMergeInEitherOrder) {
  // Order 0 frees the left block first, so b has to join a free block on its left. Order 1 frees b
  // first, so a has to absorb the one on its right. Either way one 340-byte block must start at a.
  for (int order = 0; order < 2; ++order) {
    void *a = mt_shm_malloc(pool_, 100, 10);
    void *b = mt_shm_malloc(pool_, 200, 10);
    void *c = mt_shm_malloc(pool_, 300, 10);   // keeps b's right side in use
    ASSERT_TRUE(a && b && c);
    uint32_t free_before = pool_->free_bytes;
    mt_shm_free(pool_, order ? b : a);
    mt_shm_free(pool_, order ? a : b);
    bool found = false;
    for (auto &fb : FreeBlocks(pool_)) {
      if (fb.first == reinterpret_cast<char *>(Header(a))) {
        EXPECT_EQ(120u + 220u, fb.second) << "order " << order;
        found = true;
      }
      EXPECT_NE(reinterpret_cast<char *>(Header(b)), fb.first) << "b stands alone, order " << order;
    }
    EXPECT_TRUE(found) << "order " << order;
    EXPECT_EQ(free_before + 340, pool_->free_bytes);
    ExpectPoolSound();
    // Freeing c restores the single free block, so the second round starts from the same layout as
    // the first.
    mt_shm_free(pool_, c);   // merges with everything that follows
  }
  // Once all is free the pool's memory is one free block again.
  ASSERT_EQ(1u, FreeBlocks(pool_).size());
  EXPECT_EQ(8192u - 108u, FreeBlocks(pool_).front().second);
}

TEST_F(Pools, DoubleFreeAndBadPointersAreReported) {
  void *a = mt_shm_malloc(pool_, 64, 10);
  void *b = mt_shm_malloc(pool_, 64, 10);
  ASSERT_TRUE(a && b);
  mt_shm_free(pool_, a);
  uint32_t free1 = pool_->free_bytes, used1 = pool_->used_bytes;
  auto blocks = FreeBlocks(pool_);
  // The second free must be caught before any counter or link changes; the counters and the list
  // taken after the first free are compared with the state after this one.
  mt_shm_free(pool_, a);
  char expect[80];
  snprintf(expect, sizeof expect, "Memory pointer (0x%lx) freed twice", (unsigned long)(uintptr_t)a);
  EXPECT_TRUE(ShmCheckSeen(expect));
  EXPECT_EQ(free1, pool_->free_bytes);
  EXPECT_EQ(used1, pool_->used_bytes);
  EXPECT_EQ(blocks, FreeBlocks(pool_));

  // Two bytes past a real block is off the 4-byte alignment, and a stack address lies outside
  // every segment. Both get the same report.
  mt_shm_free(pool_, static_cast<char *>(b) + 2);
  EXPECT_TRUE(ShmCheckSeen("Bad memory pointer"));
  int local = 0;
  mt_shm_free(pool_, &local);
  EXPECT_TRUE(ShmCheckSeen("Bad memory pointer"));
  // The copy has a valid magic and name, but its address is not that of a pool in shared memory,
  // so the contents alone do not get it accepted.
  pool_t fake = *pool_;
  EXPECT_EQ(nullptr, mt_shm_malloc(&fake, 10, 10));
  EXPECT_TRUE(ShmCheckSeen("Bad pool pointer"));
  EXPECT_EQ(used1, pool_->used_bytes);
  ExpectPoolSound();
}

TEST_F(Pools, DamagedHeaderIsCutOut) {
  void *a = mt_shm_malloc(pool_, 64, 10);
  void *b = mt_shm_malloc(pool_, 64, 10);
  void *c = mt_shm_malloc(pool_, 64, 10);
  ASSERT_TRUE(a && b && c);
  Header(b)->bl_size = 12345;   // the check word no longer fits
  mt_shm_free(pool_, b);
  EXPECT_TRUE(ShmCheckSeen("Memory block header corruption detected in mt_shm_free 1 | Pool repaired"));
  // The repair links the neighbours to each other past b. Its 84 bytes are then neither in use nor
  // free, and b must not be freed again.
  EXPECT_EQ(Header(c), Header(a)->bl_next);
  EXPECT_EQ(Header(a), Header(c)->bl_prev);
  ExpectPoolSound();
  // The pool goes on working around the lost block.
  mt_shm_free(pool_, a);
  mt_shm_free(pool_, c);
  EXPECT_NE(nullptr, mt_shm_malloc(pool_, 64, 10));
  ExpectPoolSound();
}

TEST_F(Pools, TwoDamagedHeadersAreNotRepaired) {
  void *a = mt_shm_malloc(pool_, 64, 10);
  void *b = mt_shm_malloc(pool_, 64, 10);
  void *c = mt_shm_malloc(pool_, 64, 10);
  ASSERT_TRUE(a && b && c);
  // The blocks on both sides of b are damaged, so the chain cannot be rejoined around a single bad
  // header as in the previous test.
  Header(a)->check ^= 1;
  Header(c)->check ^= 1;
  mt_shm_free(pool_, c);
  EXPECT_TRUE(ShmCheckSeen("detected in mt_shm_free 1 | Unable to repair pool"));
  // After a failed repair the repair flag is off, and a later check reports the fault together
  // with the label its caller passed.
  EXPECT_EQ(0, pool_->flags & POOL_FLAG_REPAIR);
  mt_shm_check_pool(pool_, "after");
  EXPECT_TRUE(ShmCheckSeen("BL_ALL_OK(curr) | after"));
}

TEST_F(Pools, DamagedFreeNodeIsCutOutByMalloc) {
  void *a = mt_shm_malloc(pool_, 64, 10);
  void *b = mt_shm_malloc(pool_, 64, 10);
  void *c = mt_shm_malloc(pool_, 64, 10);
  void *d = mt_shm_malloc(pool_, 64, 10);
  ASSERT_TRUE(a && b && c && d);
  mt_shm_free(pool_, a);
  mt_shm_free(pool_, c);   // free list: tail, a, c (not adjacent: b and d in use)
  ASSERT_EQ(3u, FreeBlocks(pool_).size());
  reinterpret_cast<free_node_t *>(a)->check += 4;
  // The four 84-byte blocks leave 8084 - 336 = 7748 bytes in the tail, less than the 8020 needed.
  // The search therefore reaches the bad node, cuts it out and still returns memory.
  void *big = mt_shm_malloc(pool_, 8000, 10);   // too big for the tail: walks on to a
  EXPECT_NE(nullptr, big);
  EXPECT_TRUE(ShmCheckSeen("Memory free block header corruption detected in mt_shm_malloc_segid 1 | Pool repaired"));
  ExpectPoolSound();
  // The cut-out block is no longer taken for free by its neighbour's merge.
  mt_shm_free(pool_, b);
  // Had b merged to the left, a's size would have grown past 84. The changed id also shows that a
  // does not pass for an ordinary allocation.
  EXPECT_NE(10, Header(a)->bl_id);
  EXPECT_EQ(84u, Header(a)->bl_size);
  ExpectPoolSound();
}

TEST_F(Pools, VirtualPoolGrowsBySHMADD) {
  int gen = cb_->generation;
  int segs = cb_->seg_count;
  // The virtual segment (128 KB, 14 free blocks) cannot hold 200 KB: a SHMADD (1 MB)
  // segment is added and the block comes from it.
  void *big = mt_shm_malloc(pool_, 200 * 1024, 10);
  ASSERT_NE(nullptr, big);
  EXPECT_EQ(segs + 1, cb_->seg_count);
  EXPECT_EQ(gen + 1, cb_->generation);
  seg_t *added = Ring().back();
  EXPECT_EQ(1048576u, added->size);
  EXPECT_EQ(added, getsegforblk(big));
  ExpectPoolSound();
  // A request larger than SHMADD gets a bigger segment.
  void *bigger = mt_shm_malloc(pool_, 2000 * 1024, 10);
  ASSERT_NE(nullptr, bigger);
  EXPECT_EQ(segs + 2, cb_->seg_count);
  // 2,048,000 bytes do not fit in a SHMADD segment, so the size follows the request and comes out
  // as 34 units of 64 KB.
  EXPECT_EQ(2228224u, Ring().back()->size);
  ExpectPoolSound();
}

TEST_F(Pools, ResidentPoolNeverGrows) {
  pool_t *res = mt_shm_create_pool("res", SEG_CLASS_RESIDENT, 0);
  ASSERT_NE(nullptr, res);
  int segs = cb_->seg_count;
  // 300 KB exceeds the whole 256 KB resident segment. A virtual pool would add a segment here; a
  // resident one returns null and leaves the segment count alone.
  EXPECT_EQ(nullptr, mt_shm_malloc(res, 300 * 1024, 10));
  EXPECT_EQ(segs, cb_->seg_count);
  EXPECT_NE(nullptr, mt_shm_malloc(res, 100 * 1024, 10)) << "what the resident segment holds";
  // A given segment: only memory from that one.
  int vid = Ring()[1]->piece_ids[0];
  // The id of a segment's first piece selects the segment. Naming one also turns growth off: the
  // 200 KB request below fails although this pool is virtual.
  void *p = mt_shm_malloc_segid(pool_, 100, 10, vid);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(Ring()[1], getsegforblk(p));
  EXPECT_EQ(nullptr, mt_shm_malloc_segid(pool_, 200 * 1024, 10, vid));
  EXPECT_EQ(segs, cb_->seg_count);
}

TEST_F(Pools, FreePoolReturnsItsBlocks) {
  seg_t *v = Ring()[1];
  pool_t *p = mt_shm_create_pool("victim", SEG_CLASS_VIRTUAL, 1);
  ASSERT_NE(nullptr, p);
  // Taken after the creation, so the count includes the pool's first run. That is why one block
  // fewer is expected once the pool is gone.
  uint32_t used_blocks = v->blocks_used;
  for (int i = 0; i < 50; ++i) ASSERT_NE(nullptr, mt_shm_malloc(p, 500, 10));
  EXPECT_GT(v->blocks_used, used_blocks);
  // The 50 blocks of 520 bytes are still allocated. That is reported but does not stop the
  // release, and pointers into the pool are dead afterwards.
  mt_shm_free_pool(p);
  EXPECT_TRUE(ShmCheckSeen("Pool 'victim'"));
  EXPECT_TRUE(ShmCheckSeen("freed with blocks still in use"));
  EXPECT_EQ(used_blocks - 1, v->blocks_used);
  EXPECT_EQ(nullptr, mt_shm_find_pool(cb_, "victim"));
  EXPECT_EQ(pool_, mt_shm_find_pool(cb_, "testpool"));
}

TEST_F(Pools, BlockPools) {
  blkpool_t *bp = mt_shm_create_blkpool(pool_);
  ASSERT_NE(nullptr, bp);
  EXPECT_EQ(1, pool_->blkpools);
  EXPECT_EQ(bp, cb_->blkpool_head.next);
  // Runs are whole 8 KB blocks, so 10000 bytes take two, or 16384. New runs go to the front of the
  // list, which puts r2 first and r1 behind it.
  void *r1 = mt_shm_get_blk(bp, 10000);
  void *r2 = mt_shm_get_blk(bp, 8192);
  ASSERT_TRUE(r1 && r2);
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(r1) % 8192);
  EXPECT_EQ(16384u, bp->list->next->size);
  EXPECT_EQ(r2, bp->list->address);
  // While a block pool still belongs to it, the pool is reported and kept; the calls below go on
  // using it.
  mt_shm_free_pool(pool_);
  EXPECT_TRUE(ShmCheckSeen("in use by blkpool"));
  mt_shm_free_blk(bp, r1);
  EXPECT_EQ(r2, bp->list->address);
  EXPECT_EQ(nullptr, bp->list->next);
  mt_shm_free_blk(bp, r1);
  EXPECT_TRUE(ShmCheckSeen("not in block list"));
  // r2 was not returned one by one. Freeing the block pool unlinks it from the ring and lowers the
  // owner's count all the same.
  mt_shm_free_blkpool(bp);
  EXPECT_EQ(0, pool_->blkpools);
  EXPECT_EQ(&cb_->blkpool_head, cb_->blkpool_head.next);
  ExpectPoolSound();
}

TEST_F(Pools, DrainReturnsWholeRuns) {
  seg_t *v = Ring()[1];
  std::vector<void *> ps;
  // 40 blocks of 1020 bytes need 40800 bytes, so the pool has to take several more runs. Freeing
  // them leaves those runs with the pool until a drain hands them back to the segment.
  for (int i = 0; i < 40; ++i) ps.push_back(mt_shm_malloc(pool_, 1000, 10));
  uint32_t grown = v->blocks_used;
  for (void *p : ps) mt_shm_free(pool_, p);
  drain_pool(pool_);
  EXPECT_LT(v->blocks_used, grown);
  ExpectPoolSound();
  EXPECT_NE(nullptr, mt_shm_malloc(pool_, 1000, 10));
  drain_all_pools();
  ExpectPoolSound();
}

TEST_F(Pools, RoutinesAreTracePoints) {
  ASSERT_EQ(0, rsf_init());
  rsf_cb *cb = rsf_block();
  ASSERT_NE(nullptr, cb);
  // Turns on call tracing for the shared-memory component, with room for more records than the
  // seven made below.
  rsf_apply_setting(cb, "rastro lite -c RSF_SHMEM -f RSF_CALL : size 20");
  ASSERT_EQ(1u, cb->on);
  uint32_t stamp = cb->stamp;
  void *p = mt_shm_malloc(pool_, 40, 10);
  void *q = mt_shm_realloc(pool_, p, 400, 11);
  mt_shm_free(pool_, q);
  void *z = mt_shm_calloc(pool_, 3, 5, 12);
  ASSERT_TRUE(p && q && z);
  // One record per routine entered: realloc and calloc reach malloc and free themselves; the
  // writer's own allocations do not trace themselves.
  const char *kMalloc = "mt_shm_malloc() pool:%p %s ptr:%p size:%d id:%d";
  const char *kFree = "mt_shm_free() pool:%p %s ptr:%p";
  const char *formats[] = {kMalloc, kMalloc, kFree,
                           "mt_shm_realloc() pool:%p %s optr:%p nptr:%p size:%d id:%d", kFree, kMalloc,
                           "mt_shm_calloc() pool:%p %s ptr:%p nelem:%d size:%d id:%d"};
  const int n = 7;
  ASSERT_EQ(stamp + n, cb->stamp);
  rsf_ring *ring = cb->ring;
  ASSERT_NE(nullptr, ring);
  auto rec = [&](int i) -> const rsf_rec & {
    // The slot at next is the one to be filled next, so the last seven records end just before it:
    // with next at 9 they are slots 2 to 8.
    return ring->records[((ring->next - n + i) % cb->size + cb->size) % cb->size];
  };
  for (int i = 0; i < n; ++i) {
    const rsf_rec &r = rec(i);
    EXPECT_EQ(RSF_SHMEM, r.component) << i;
    EXPECT_EQ(RSF_CALL, r.feature) << i;
    ASSERT_NE(nullptr, r.format) << i;
    EXPECT_STREQ(formats[i], r.format) << i;
    EXPECT_EQ((uint32_t)(uintptr_t)pool_, r.args[0]) << i;
    EXPECT_STREQ("testpool", reinterpret_cast<const char *>((uintptr_t)r.args[1])) << "a copy of the name, " << i;
    EXPECT_NE(nullptr, r.file) << i;
  }
  // Arguments are kept as 32-bit words, so pointers are narrowed the same way before the
  // comparison. Their positions follow the format string, with the pool and its name in front.
  EXPECT_EQ((uint32_t)(uintptr_t)p, rec(0).args[2]);
  EXPECT_EQ(40u, rec(0).args[3]);
  EXPECT_EQ(10u, rec(0).args[4]);
  EXPECT_EQ((uint32_t)(uintptr_t)p, rec(3).args[2]);
  EXPECT_EQ((uint32_t)(uintptr_t)q, rec(3).args[3]);
  EXPECT_EQ(400u, rec(3).args[4]);
  EXPECT_EQ(3u, rec(6).args[3]);
  EXPECT_EQ(5u, rec(6).args[4]);
  // Switched off, the routines write nothing.
  cb->on = 0;
  mt_shm_free(pool_, z);
  EXPECT_EQ(stamp + n, cb->stamp);
}

TEST_F(Pools, ReportsListPools) {
  ASSERT_NE(nullptr, mt_shm_malloc(pool_, 100, 10));
  testing::internal::CaptureStdout();
  mt_shm_print_pools(nullptr, nullptr, 0);
  // The 100-byte request is listed as 120, header included, and its id is turned into text through
  // the tag table passed in.
  mt_shm_print_allocs(nullptr, "testpool", 0, memtag_names);
  mt_shm_print_freelist(nullptr, "nosuch", 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, out.find("\nPool Summary:\n")) << out;
  EXPECT_NE(std::string::npos, out.find("testpool     V     ")) << out;
  EXPECT_NE(std::string::npos, out.find(" 120        misc\n")) << out;
  EXPECT_NE(std::string::npos, out.find("pool name not found\n")) << out;
  EXPECT_STREQ("cdr_rm", memtag_names[108]);
  EXPECT_STREQ("TRACE", memtag_names[MEMID_TRACE]);
}

}  // namespace
