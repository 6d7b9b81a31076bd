// The trace writer in a server made in this process: claiming slots in the ring, the copies of
// string and buffer arguments (and that the copy of a record still in the ring is never
// reused), the ring rebuild on a new size and the refused sizes, the RASTRO set-up, the
// session filter, trace points and triggers.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "servermem/mtshpool.h"
#include "servermem/rsf.h"
#include "tests/servermem/shm_server_fixture.h"

void *const ShmServerTest::kBase = reinterpret_cast<void *>(0x37000000);

namespace {

class TraceWriter : public ShmServerTest {
 protected:
  TraceWriter() { first_key_ = 0x5A980000; }
  void SetUp() override {
    ShmServerTest::SetUp();
    _putenv("RASTRO=");
    StartServer(256 * 1024, 512 * 1024);
    ASSERT_EQ(0, rsf_init());
    cb = rsf_block();
    ASSERT_NE(nullptr, cb);
    rsf_set_identity(rsf_identity());
  }
  rsf_rec *Claim(const char *format = "x", uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0, uint32_t a4 = 0) {
    return rsf_trace_record(format, a1, a2, a3, a4, 0, 0, 0, 0, 0);
  }
  static uint32_t W(const void *p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }
  static const char *P(uint32_t w) { return reinterpret_cast<const char *>(static_cast<uintptr_t>(w)); }
  rsf_cb *cb = nullptr;
};

TEST_F(TraceWriter, BlockSetUpInThePool) {
  EXPECT_EQ(cb, shm_process_cb()->trace_block);
  EXPECT_EQ(0u, cb->on);
  EXPECT_EQ(4, cb->size);
  EXPECT_EQ(4, cb->requested_size);
  ASSERT_NE(nullptr, cb->ring);
  EXPECT_EQ(0, cb->ring->next);
  EXPECT_EQ(0, cb->ring->oldest);
  EXPECT_EQ(cb->pool, mt_shm_find_pool(shm_process_cb(), "RSF_mem"));
  for (int i = 0; i < RSF_TRIGGERS; ++i) ASSERT_EQ(0u, cb->trigger_flags[i]);
}

TEST_F(TraceWriter, RingOfFourAfterFiveClaims) {
  for (int i = 0; i < 5; ++i) ASSERT_NE(nullptr, Claim());
  EXPECT_EQ(1, cb->ring->next);
  EXPECT_EQ(2, cb->ring->oldest);
  EXPECT_EQ(5u, cb->stamp);
  EXPECT_EQ(3u, cb->ring->records[2].stamp);
  EXPECT_EQ(4u, cb->ring->records[3].stamp);
  EXPECT_EQ(5u, cb->ring->records[0].stamp);
  EXPECT_EQ(nullptr, cb->ring->records[0].file);  // the caller sets it last
}

TEST_F(TraceWriter, StringAndBufferArgumentsAreCopied) {
  char text[] = "hello";
  unsigned char buf[6] = {1, 2, 3, 4, 5, 6};
  rsf_rec *r = Claim("%s %r %d", W(text), W(buf), 6, 7);
  ASSERT_NE(nullptr, r);
  EXPECT_NE(W(text), r->args[0]);
  EXPECT_STREQ("hello", P(r->args[0]));
  EXPECT_NE(W(buf), r->args[1]);
  EXPECT_EQ(0, memcmp(buf, P(r->args[1]), 6));
  EXPECT_EQ(6u, r->args[2]);
  EXPECT_EQ(7u, r->args[3]);
  EXPECT_STREQ("%s %r %d", r->format);
  // Flags before c, p and r take no word; before s the copy is still made; doubles take two.
  r = Claim("%5c %-8s %f %s", W(text), 1, 2, W(text));
  ASSERT_NE(nullptr, r);
  EXPECT_STREQ("hello", P(r->args[0]));
  EXPECT_EQ(1u, r->args[1]);
  EXPECT_EQ(2u, r->args[2]);
  EXPECT_STREQ("hello", P(r->args[3]));
}

TEST_F(TraceWriter, NewRequestedSizeRebuildsAnEmptyRing) {
  Claim();
  Claim();
  cb->requested_size = 100;
  rsf_rec *r = Claim();
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(100, cb->size);
  EXPECT_EQ(1, cb->ring->next);
  EXPECT_EQ(0, cb->ring->oldest);
  EXPECT_EQ(&cb->ring->records[0], r);
  EXPECT_EQ(3u, r->stamp);  // the stamp counter only grows
}

TEST_F(TraceWriter, RefusedSizesKeepTheRing) {
  Claim();
  rsf_ring *ring = cb->ring;
  for (int32_t bad : {0, 1, 3, -5, 60000000, 0x7FFFFFFF}) {
    cb->requested_size = bad;
    ASSERT_NE(nullptr, Claim()) << bad;
    EXPECT_EQ(ring, cb->ring) << bad;
    EXPECT_EQ(4, cb->size) << bad;
    EXPECT_EQ(4, cb->requested_size) << bad;
  }
  // A size the pool cannot hold: the old ring stays.
  cb->requested_size = RSF_MAX_RING;
  ASSERT_NE(nullptr, Claim());
  EXPECT_EQ(ring, cb->ring);
  EXPECT_EQ(4, cb->size);
}

TEST_F(TraceWriter, CopiesOfRecordsStillInTheRingAreKept) {
  // Many records with a string argument in a small ring: every record the ring still holds
  // and calls valid shows its own text; the lost ones are marked by valid-since.
  for (int n = 1; n <= 60; ++n) {
    std::string t = "text-" + std::to_string(n);
    ASSERT_NE(nullptr, Claim("%s", W(t.c_str())));
    rsf_ring *ring = cb->ring;
    for (int i = ring->oldest; i != ring->next; i = (i + 1) % cb->size) {
      const rsf_rec &r = ring->records[i];
      if (r.stamp < ring->valid_since) continue;
      ASSERT_STREQ(("text-" + std::to_string(r.stamp)).c_str(), P(r.args[0])) << "after record " << n;
    }
  }
  EXPECT_GT(cb->ring->valid_since, 0u);
  EXPECT_LE(cb->ring->valid_since, cb->ring->records[cb->ring->oldest].stamp);
}

TEST_F(TraceWriter, SessionFilter) {
  cb->session_filter = 1;
  cb->session_id = 12;
  EXPECT_EQ(nullptr, Claim());  // no session
  rsf_identity id;
  id.set = 1;
  id.session = 13;
  rsf_set_identity(id);
  EXPECT_EQ(nullptr, Claim());
  id.session = 12;
  id.trans = 0x55;
  id.rstcb = 0xABC;
  id.pid = 99;
  id.time = 1000;
  rsf_set_identity(id);
  rsf_rec *r = Claim();
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(12, r->session);
  EXPECT_EQ(0x55u, r->trans);
  EXPECT_EQ(0xABCu, r->rstcb);
  EXPECT_EQ(99u, r->pid);
  EXPECT_EQ(1000u, r->time);
  rsf_set_identity(rsf_identity());
}

TEST_F(TraceWriter, TracePointWritesOnlyWhenSwitchedOn) {
  static const char file[] = "pool.c";
  rsf_trace_point(RSF_SHMEM, RSF_CALL, RSF_LITE, file, 10, "a");
  EXPECT_EQ(0u, cb->stamp);  // off
  cb->on = 1;
  rsf_trace_point(RSF_SHMEM, RSF_CALL, RSF_LITE, file, 11, "b");
  EXPECT_EQ(0u, cb->stamp);  // level 0
  cb->levels[RSF_SHMEM * RSF_FEATURES + RSF_CALL] = 0x10 | RSF_MED;
  rsf_trace_point(RSF_SHMEM, RSF_CALL, RSF_HEAVY, file, 12, "c");
  EXPECT_EQ(0u, cb->stamp);  // below the point's level
  rsf_trace_point(RSF_SHMEM, RSF_CALL, RSF_LITE, file, 13, "d");
  ASSERT_EQ(1u, cb->stamp);
  const rsf_rec &r = cb->ring->records[0];
  EXPECT_EQ(RSF_SHMEM, r.component);
  EXPECT_EQ(RSF_CALL, r.feature);
  EXPECT_EQ(13, r.line);
  ASSERT_NE(nullptr, r.file);
  EXPECT_NE(file, r.file);
  EXPECT_STREQ("pool.c", r.file);
  // Interned by address: the same text again gives the same copy.
  rsf_trace_point(RSF_SHMEM, RSF_CALL, RSF_LITE, file, 14, "d");
  EXPECT_EQ(r.file, cb->ring->records[1].file);
}

TEST_F(TraceWriter, TriggerFiresOnceWhenTheCountdownReachesZero) {
  cb->countdown = 3;
  EXPECT_EQ(0, rsf_trigger(7));
  EXPECT_EQ(0, rsf_trigger(7));
  EXPECT_EQ(1, rsf_trigger(7));
  EXPECT_EQ(2u, cb->trigger_flags[7] & 2);
  EXPECT_EQ(0, rsf_trigger(7));
  EXPECT_EQ(1, rsf_trigger(8));  // countdown 0: the first call fires
  EXPECT_EQ(0, rsf_trigger(-1));
  EXPECT_EQ(0, rsf_trigger(RSF_TRIGGERS));
}

TEST_F(TraceWriter, DetectIgnoredOrContinued) {
  _putenv("AFDEBUG=IGNORE");
  EXPECT_EQ(0, rsf_detect("x > 0", "f.c", 3, nullptr));
  _putenv("AFDEBUG=continue");
  EXPECT_EQ(0, rsf_detect("x > 0", "f.c", 3, rsf_message("value %d", 5, 0, 0, 0, 0, 0, 0, 0, 0)));
  _putenv("AFDEBUG=");
}

// The set-up parser on a block of its own (no shared memory needed).
struct SettingCase {
  const char *value;
  uint32_t on;
  int32_t requested;
  int comp, feat;      // a cell to look at (-1: all cells)
  uint32_t level;      // its expected level
  uint32_t others;     // level of every other cell
  int feat2 = -1;      // a second feature of the same component at `level`
};

TEST(TraceSetting, Table) {
  const SettingCase cases[] = {
      {"rastro heavy", 1, 4, -1, -1, 3, 3},
      {"rastro heavy : junk", 0, 4, -1, -1, 3, 3},
      {"rastro lite -c RSF_SHMEM -f RSF_CALL : size 100", 1, 100, 20, 3, 1, 0},
      {"rastro lite -f RSF_MEMP", 0, 4, -1, -1, 0, 0},           // RSF_MEM, then "P": unknown
      {"rastro lite RSF_SHMEM", 0, 4, -1, -1, 0, 0},             // a name before -c / -f
      {"rastro med -c RSF_CDR -f RSF_CALL RSF_MSG", 1, 4, 41, 4, 2, 0, 3},
      {"rastro med -c RSF_CDR_NET -f RSF_CALL", 1, 4, 39, 3, 2, 0},
      {"rastro size 2", 1, 4, -1, -1, 0, 0},                     // at least 4
      {"rastro SIZE 50 : LITE -c RSF_ASF -f RSF_USEC", 1, 50, 21, 31, 1, 0},
      {"rastrolite", 1, 4, -1, -1, 1, 1},                        // words match as prefixes
      {"other heavy", 0, 4, -1, -1, 0, 0},
      {"", 0, 4, -1, -1, 0, 0},
  };
  for (const SettingCase &c : cases) {
    static rsf_cb block;
    memset(&block, 0, sizeof block);
    block.size = block.requested_size = 4;
    rsf_apply_setting(&block, c.value);
    EXPECT_EQ(c.on, block.on) << c.value;
    EXPECT_EQ(c.requested, block.requested_size) << c.value;
    for (int comp = 0; comp < RSF_COMPONENTS; ++comp)
      for (int feat = 0; feat < RSF_FEATURES; ++feat) {
        bool picked = c.comp < 0 || (comp == c.comp && (feat == c.feat || feat == c.feat2));
        uint32_t want = picked ? c.level : c.others;
        ASSERT_EQ(want, block.levels[comp * RSF_FEATURES + feat]) << c.value << " cell " << comp << "," << feat;
      }
  }
}

TEST(TraceTables, NamesAndNumbers) {
  EXPECT_EQ(42, rsf_component_count);
  EXPECT_EQ(32, rsf_feature_count);
  EXPECT_STREQ("RSF_TIMESTAMP", rsf_name_of(30, rsf_components, rsf_component_count));
  EXPECT_EQ(30, rsf_find_name("RSF_CDR_RQM", rsf_components, rsf_component_count));
  EXPECT_STREQ("RSF_INFO", rsf_name_of(15, rsf_features, rsf_feature_count));
  EXPECT_STREQ("", rsf_name_of(0, rsf_features, rsf_feature_count));
  EXPECT_EQ(-1, rsf_find_name("RSF_SHMEMX", rsf_components, rsf_component_count));
  const char *text = "RSF_MEMP x";
  EXPECT_EQ(2, rsf_lookup_name(&text, rsf_features, rsf_feature_count));
  EXPECT_STREQ("P x", text);
}

}  // namespace
