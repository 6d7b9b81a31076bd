// Spaces, chunks and capacity figures read from a simulated server: result blocks against
// golden bytes typed from the record layouts, name folding and over-long names, 64-bit sizes
// and shares, empty tables, broken chunk chains, a slot emptied between steps, a server that
// goes away between steps, and the off-line answers.
#include <windows.h>

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "kbx/engine.h"
#include "kbx/kbx.h"
#include "kbx/kbx_clock.h"
#include "kbx/engine_slot.h"
#include "kbx/kbx_frame.h"
#include "kbx/model.h"
#include "kbx/spaces.h"
#include "oslib/nt_shm.h"
#include "tests/common/basaltsim_client.h"
#include "tests/kbx/kbxhost_run.h"
#include "tests/oslib/tempdir.h"

namespace {

const char kServer[] = "spc";
int g_key = 0x53504101;

void SetEnv(const std::string &name, const std::string &value) { _putenv((name + "=" + value).c_str()); }

// The test's installation directory with a configuration file, set up once before the
// thread's engine is built.
class SpacesEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    char cwd[MAX_PATH];
    GetCurrentDirectoryA(sizeof cwd, cwd);
    dir_ = std::string(cwd) + "\\spaces-test-" + std::to_string(GetCurrentProcessId());
    testtmp::remove_tree(dir_);
    CreateDirectoryA(dir_.c_str(), nullptr);
    CreateDirectoryA((dir_ + "\\etc").c_str(), nullptr);
    const char cfg[] =
        "ROOTNAME rootdbs\nSERVERNUM 1\nDBSERVERNAME spc\nSHMBASE 0x38000000\nSHMVIRTSIZE 8192\n"
        "SHMADD 8192\nSHMTOTAL 0\nBUFFERS 200\nLOCKS 2000\n";
    for (const char *name : {"\\etc\\baconfig.spc", "\\etc\\baconfig.std"}) {
      FILE *f = fopen((dir_ + name).c_str(), "wb");
      fputs(cfg, f);
      fclose(f);
    }
    SetEnv("CORVALISDIR", dir_);
    SetEnv("CORVALISSERVER", kServer);
    SetEnv("BACONFIG", "baconfig.spc");
    SetEnv("PAGESIZE", "");
    kbx_set_wait_divisor(100);  // request-slot polls and mirror waits, shortened
    nt_shm_set_access_override(1);  // this process may post into the request slot
  }
  void TearDown() override { testtmp::remove_tree(dir_); }

 private:
  std::string dir_;
};
::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new SpacesEnv);

// A simulator of the server "spc" running `body` (scenario lines after server and memory).
bool StartServer(BasaltSim &sim, const std::string &body) {
  char head[160];
  snprintf(head, sizeof head, "server name=%s\nmemory base=0x38000000 key=0x%x resident=4M\n", kServer, g_key++);
  if (!sim.Start(head + body)) {
    ADD_FAILURE() << "simulator: " << sim.error();
    return false;
  }
  return true;
}

// Golden bytes, typed from the record layouts: little-endian words and NUL-ended texts at
// byte offsets of a zero-filled block.
struct Golden {
  std::vector<uint8_t> bytes;
  explicit Golden(size_t n) : bytes(n, 0) {}
  void i32(size_t at, int32_t v) { memcpy(&bytes[at], &v, 4); }
  void u8(size_t at, uint8_t v) { bytes[at] = v; }
  void text(size_t at, const char *s) { memcpy(&bytes[at], s, strlen(s)); }
};

void ExpectBlock(const Golden &want, const void *block, int line) {
  ASSERT_NE(nullptr, block) << "line " << line;
  const uint8_t *got = static_cast<const uint8_t *>(block);
  for (size_t i = 0; i < want.bytes.size(); ++i)
    if (got[i] != want.bytes[i]) {
      ADD_FAILURE() << "line " << line << ": byte " << i << " is " << (int)got[i] << ", expected " << (int)want.bytes[i];
      return;
    }
}

// A mirrored dbspace, a blobspace (8 KB blobpages on 4 KB pages) and the root dbspace.
const char kThreeSpaces[] =
    "dbspace name=rootdbs\n"
    "chunk space=rootdbs path=C:\\basalt\\root.dat size=5000 free=1200\n"
    "dbspace name=datadbs mirrored=1\n"
    "chunk space=datadbs path=C:\\basalt\\data1.dat size=2000 free=500 mirror=D:\\mirror\\data1.dat\n"
    "chunk space=datadbs path=C:\\basalt\\data2.dat size=1000 free=1000 mirror=D:\\mirror\\data2.dat offset=64\n"
    "blobspace name=blobs blobpage=8192\n"
    "chunk space=blobs path=C:\\basalt\\blob1.dat size=4000 used=500\n";

TEST(Spaces, ListingsMatchGoldenBytes) {
  BasaltSim sim;
  ASSERT_TRUE(StartServer(sim, kThreeSpaces));

  void *block = (void *)1;
  int status = -1;
  ASSERT_EQ(0, AcquireSpaces(&block, &status));
  EXPECT_EQ(0, status);
  Golden spaces(4 + 3 * 564);
  spaces.i32(0, 3);
  struct {
    const char *name;
    int kind, mirrored, blobpage, size_kb, free_kb;
    const char *path, *mirror;
  } rows[] = {
      {"rootdbs", 0, 0, 0, 20000, 4800, "C:\\basalt\\root.dat", ""},
      {"datadbs", 0, 1, 0, 12000, 6000, "C:\\basalt\\data1.dat", "D:\\mirror\\data1.dat"},
      // 2 pages per blobpage: free = 2 x (4000 / 2 - 500) pages.
      {"blobs", 1, 0, 2, 16000, 12000, "C:\\basalt\\blob1.dat", ""},
  };
  for (int i = 0; i < 3; ++i) {
    size_t r = 4 + 564 * i;
    spaces.text(r + 0, rows[i].name);
    spaces.u8(r + 33, (uint8_t)rows[i].kind);
    spaces.u8(r + 34, (uint8_t)rows[i].mirrored);
    spaces.i32(r + 36, rows[i].blobpage);
    spaces.i32(r + 40, rows[i].size_kb);
    spaces.i32(r + 44, rows[i].free_kb);
    spaces.text(r + 48, rows[i].path);
    spaces.text(r + 305, rows[i].mirror);
  }
  ExpectBlock(spaces, block, __LINE__);
  KBXDelete(block);

  char name[] = "DataDBS";
  block = nullptr;
  ASSERT_EQ(0, AcquireStorages(name, &block, &status));
  EXPECT_EQ(0, status);
  EXPECT_STREQ("datadbs", name) << "the caller's name is lower-cased in place";
  Golden chunks(4 + 2 * 528);
  chunks.i32(0, 2);
  chunks.text(4, "C:\\basalt\\data1.dat");
  chunks.i32(4 + 260, 8000);
  chunks.i32(4 + 264, 2000);
  chunks.text(4 + 268, "D:\\mirror\\data1.dat");
  chunks.text(532, "C:\\basalt\\data2.dat");
  chunks.i32(532 + 260, 4000);
  chunks.i32(532 + 264, 4000);
  chunks.text(532 + 268, "D:\\mirror\\data2.dat");
  ExpectBlock(chunks, block, __LINE__);
  KBXDelete(block);

  block = nullptr;
  ASSERT_EQ(0, AcquireDiskCapacity(&block, &status));
  EXPECT_EQ(0, status);
  Golden capacity(4 + 3 * 40);
  capacity.i32(0, 3);
  capacity.text(4, "rootdbs");
  capacity.i32(4 + 36, 76);  // (5000 - 1200) x 100 / 5000
  capacity.text(44, "datadbs");
  capacity.i32(44 + 36, 50);
  capacity.text(84, "blobs");
  capacity.i32(84 + 36, 25);  // (4000 - 3000) x 100 / 4000
  ExpectBlock(capacity, block, __LINE__);
  KBXDelete(block);

  // Every listing asked the server to refresh its tables first (request 10).
  std::string info = sim.Command("info");
  EXPECT_EQ(10u, sim.Field("last-code", info)) << info;
}

TEST(Spaces, NameLookups) {
  BasaltSim sim;
  ASSERT_TRUE(StartServer(sim, kThreeSpaces));
  struct {
    const char *given;
    const char *after;  // the caller's buffer afterwards
    int result, status, records;
  } cases[] = {
      {"BLOBS", "blobs", 0, 0, 1},
      {"rootdbs", "rootdbs", 0, 0, 1},
      {"NOSUCH", "nosuch", KBX_FAILED, 4003, -1},
      // 19 characters: refused before anything is read or folded.
      {"ABCDEFGHIJKLMNOPQRS", "ABCDEFGHIJKLMNOPQRS", KBX_FAILED, 4003, -1},
      {"abcdefghijklmnopqr", "abcdefghijklmnopqr", KBX_FAILED, 4003, -1},
  };
  for (auto &c : cases) {
    char name[32];
    snprintf(name, sizeof name, "%s", c.given);
    void *block = (void *)1;
    int status = -1;
    EXPECT_EQ(c.result, AcquireStorages(name, &block, &status)) << c.given;
    EXPECT_EQ(c.status, status) << c.given;
    EXPECT_STREQ(c.after, name) << c.given;
    if (c.records >= 0) {
      ASSERT_NE((void *)1, block);
      EXPECT_EQ(c.records, *(int32_t *)block) << c.given;
      KBXDelete(block);
    } else {
      EXPECT_EQ((void *)1, block) << c.given << ": the block pointer is left as it was";
    }
  }
  // The blobspace's chunk: 4000 pages, free 3000 pages.
  char blobs[] = "blobs";
  void *block = nullptr;
  int status = -1;
  ASSERT_EQ(0, AcquireStorages(blobs, &block, &status));
  const StorageRecord *r = (const StorageRecord *)((char *)block + 4);
  EXPECT_EQ(16000, r->size_kb);
  EXPECT_EQ(12000, r->free_kb);
  EXPECT_STREQ("", r->mirror_path);
  KBXDelete(block);
}

TEST(Spaces, SpaceWithoutChunks) {
  BasaltSim sim;
  ASSERT_TRUE(StartServer(sim, std::string(kThreeSpaces) + "dbspace name=empty\n"));
  void *block = (void *)1;
  int status = -1;
  EXPECT_EQ(4012, AcquireSpaces(&block, &status));
  EXPECT_EQ(4003, status);
  EXPECT_EQ(nullptr, block);
  block = (void *)1;
  EXPECT_EQ(4012, AcquireDiskCapacity(&block, &status));
  EXPECT_EQ(4003, status);
  EXPECT_EQ(nullptr, block);
  char name[] = "empty";
  block = (void *)1;
  EXPECT_EQ(4012, AcquireStorages(name, &block, &status));
  EXPECT_EQ(4003, status);
}

// Sizes beyond 32 bits: a 3 GB chunk (786432 pages of 4 KB), and a space of 4,000,000,000
// pages whose KB do not fit the record field.
TEST(Spaces, LargeSpaces) {
  BasaltSim sim;
  ASSERT_TRUE(StartServer(sim,
                          "dbspace name=rootdbs\n"
                          "chunk space=rootdbs path=C:\\big.dat size=786432 free=196608\n"
                          "dbspace name=huge\n"
                          "chunk space=huge path=C:\\h1 size=2000000000 free=1000000000\n"
                          "chunk space=huge path=C:\\h2 size=2000000000 free=1000000000\n"));
  void *block = nullptr;
  int status = -1;
  ASSERT_EQ(0, AcquireSpaces(&block, &status));
  const SpaceRecord *r = (const SpaceRecord *)((char *)block + 4);
  EXPECT_EQ(3145728, r[0].size_kb);
  EXPECT_EQ(786432, r[0].free_kb);
  EXPECT_EQ(INT32_MAX, r[1].size_kb) << "held to the field's range";
  EXPECT_EQ(INT32_MAX, r[1].free_kb);
  KBXDelete(block);
  ASSERT_EQ(0, AcquireDiskCapacity(&block, &status));
  const CapacityRecord *c = (const CapacityRecord *)((char *)block + 4);
  EXPECT_EQ(75, c[0].used_percent);
  EXPECT_EQ(50, c[1].used_percent);
  KBXDelete(block);
  char name[] = "rootdbs";
  ASSERT_EQ(0, AcquireStorages(name, &block, &status));
  EXPECT_EQ(3145728, ((const StorageRecord *)((char *)block + 4))->size_kb);
  KBXDelete(block);
}

// A server with nothing but the root dbspace: every listing holds that one space.
TEST(Spaces, OnlyTheRootDbspace) {
  BasaltSim sim;
  ASSERT_TRUE(StartServer(sim, "dbspace name=rootdbs\nchunk space=rootdbs path=C:\\root.dat size=5000 free=1000\n"));
  void *block = nullptr;
  int status = -1;
  ASSERT_EQ(0, AcquireSpaces(&block, &status));
  EXPECT_EQ(0, status);
  ASSERT_EQ(1, *(int32_t *)block);
  const SpaceRecord *r = (const SpaceRecord *)((char *)block + 4);
  EXPECT_STREQ("rootdbs", r->name);
  EXPECT_EQ(20000, r->size_kb);
  EXPECT_EQ(4000, r->free_kb);
  KBXDelete(block);
  ASSERT_EQ(0, AcquireDiskCapacity(&block, &status));
  ASSERT_EQ(1, *(int32_t *)block);
  EXPECT_EQ(80, ((const CapacityRecord *)((char *)block + 4))->used_percent);
  KBXDelete(block);
  char name[] = "rootdbs";
  ASSERT_EQ(0, AcquireStorages(name, &block, &status));
  ASSERT_EQ(1, *(int32_t *)block);
  EXPECT_EQ(20000, ((const StorageRecord *)((char *)block + 4))->size_kb);
  KBXDelete(block);
}

// A blobpage smaller than a page counts as one page per blobpage (the record still reports the
// blobpage size in whole pages, 0).
TEST(Spaces, SmallBlobpage) {
  BasaltSim sim;
  ASSERT_TRUE(StartServer(sim,
                          "dbspace name=rootdbs\nchunk space=rootdbs path=C:\\r size=100\n"
                          "blobspace name=tiny blobpage=1024\nchunk space=tiny path=C:\\t size=100 used=30\n"));
  void *block = nullptr;
  int status = -1;
  ASSERT_EQ(0, AcquireSpaces(&block, &status));
  ASSERT_EQ(2, *(int32_t *)block);
  const SpaceRecord *r = (const SpaceRecord *)((char *)block + 4) + 1;
  EXPECT_STREQ("tiny", r->name);
  EXPECT_EQ(0, r->blobpage_pages);
  EXPECT_EQ(400, r->size_kb);
  EXPECT_EQ(280, r->free_kb);  // 70 pages
  KBXDelete(block);
}

// Threads of the host list at the same time, each on its own engine; the process lock keeps
// their readings of the server's memory apart.
TEST(Spaces, ThreadsListTogether) {
  BasaltSim sim;
  ASSERT_TRUE(StartServer(sim, kThreeSpaces));
  struct Worker {
    static DWORD WINAPI Run(void *arg) {
      int *bad = static_cast<int *>(arg);
      for (int i = 0; i < 15; ++i) {
        char name[] = "datadbs";
        void *block = nullptr;
        int status = -1;
        if (AcquireStorages(name, &block, &status) != 0 || status != 0 || *(int32_t *)block != 2 ||
            strcmp((const char *)block + 4, "C:\\basalt\\data1.dat") != 0)
          ++*bad;
        KBXDelete(block);
        if (AcquireDiskCapacity(&block, &status) != 0 || *(int32_t *)block != 3) ++*bad;
        KBXDelete(block);
      }
      return 0;
    }
  };
  int bad[3] = {};
  HANDLE threads[3];
  for (int i = 0; i < 3; ++i) threads[i] = CreateThread(nullptr, 0, Worker::Run, &bad[i], 0, nullptr);
  ASSERT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(3, threads, TRUE, 60000));
  for (int i = 0; i < 3; ++i) {
    CloseHandle(threads[i]);
    EXPECT_EQ(0, bad[i]) << "thread " << i;
  }
}

TEST(Spaces, LoadShares) {
  struct Case {
    const char *what;
    const char *scenario;
    int locks, buffers, logs;
  } cases[] = {
      {"empty tables", "", 0, 0, 0},
      {"tables of size 0", "locks size=0\nbuffers size=0\nlog number=0 size=0\n", 0, 0, 0},
      {"filled tables",
       "locks size=2000 used=500\nbuffers size=200 used=150\n"
       "log number=1 flags=0x2 size=1000 used=300\n"   // current: its used value
       "log number=2 flags=0x1 size=1000 used=200\n"   // used and not backed up: all of it
       "log number=3 flags=0x5 size=1000 used=700\n"   // used and backed up: nothing
       "log number=4 flags=0x9 size=1000 used=100\n"   // 0x8: its used value
       "log number=5 flags=0x0 size=1000 used=400\n"   // neither 0x1 nor 0x8: its used value
       "log number=0 flags=0x1 size=1000 used=1000\n", // not in use: not counted at all
       25, 75, (300 + 1000 + 0 + 100 + 400) * 100 / 5000},
      {"one backed-up log", "log number=1 flags=0x105 size=4000 used=4000\n", 0, 0, 0},
  };
  for (const Case &c : cases) {
    BasaltSim sim;
    ASSERT_TRUE(StartServer(sim, c.scenario)) << c.what;
    int percent = -1, status = -1;
    EXPECT_EQ(0, AcquireLocks(&percent, &status)) << c.what;
    EXPECT_EQ(0, status);
    EXPECT_EQ(c.locks, percent) << c.what;
    percent = -1;
    EXPECT_EQ(0, AcquireMemCapacity(&percent, &status)) << c.what;
    EXPECT_EQ(c.buffers, percent) << c.what;
    percent = -1;
    EXPECT_EQ(0, AcquireLogCapacity(&percent, &status)) << c.what;
    EXPECT_EQ(c.logs, percent) << c.what;
  }
}

// Chunk chains that loop, leave the table or lead outside the server's segments end the walk:
// the space reads as one without chunks.
TEST(Spaces, BrokenChunkChains) {
  struct Case {
    const char *what;
    const char *damage;
  } cases[] = {
      {"a loop of two", "chunk-link index=11 next=10\n"},
      {"a chunk pointing at itself", "chunk-link index=10 next=10\n"},
      {"an index past the primaries", "chunk-link index=11 next=3000\n"},
      {"a negative index", "chunk-link index=11 next=-5\n"},
      {"an entry outside the segments", "poke root+1076 u32 0x7ffe0000\n"},  // slot 11
  };
  for (const Case &c : cases) {
    BasaltSim sim;
    ASSERT_TRUE(StartServer(sim, std::string("dbspace name=rootdbs\nchunk space=rootdbs path=C:\\r size=100\n"
                                             "dbspace name=loopy\n"
                                             "chunk space=loopy path=C:\\a size=100 index=10\n"
                                             "chunk space=loopy path=C:\\b size=100 index=11\n") +
                                     c.damage))
        << c.what;
    char name[] = "loopy";
    void *block = (void *)1;
    int status = -1;
    EXPECT_EQ(4012, AcquireStorages(name, &block, &status)) << c.what;
    EXPECT_EQ(4003, status) << c.what;
    EXPECT_EQ(4012, AcquireSpaces(&block, &status)) << c.what;
    EXPECT_EQ(nullptr, block) << c.what;
    char root[] = "rootdbs";
    EXPECT_EQ(0, AcquireStorages(root, &block, &status)) << c.what << ": other spaces still read";
    KBXDelete(block);
  }
}

// The server's tables change between the steps of one export: a space dropped after its
// lookup, a server gone before the chunk rebuild.
TEST(Spaces, ChangesBetweenSteps) {
  Engine *engine = kbx_thread_engine();
  ASSERT_NE(nullptr, engine);
  {
    BasaltSim sim;
    ASSERT_TRUE(StartServer(sim, kThreeSpaces));
    Dbspace d(engine, 2);
    ASSERT_EQ(0, d.status);
    EXPECT_STREQ("datadbs", d.name);
    EXPECT_EQ(3000, d.total_pages);
    ASSERT_NE(nullptr, d.chunks);
    ASSERT_NE(nullptr, d.chunks->mirror);
    EXPECT_EQ("ok", sim.Command("space-clear name=datadbs"));
    EXPECT_EQ(nullptr, d.ChunkList()) << "the emptied slot has no chunks";
    EXPECT_EQ(0, d.total_pages);

    Blobspace b(engine, 3);
    ASSERT_EQ(0, b.status);
    sim.Stop();
    EXPECT_EQ(nullptr, b.ChunkList());
    EXPECT_EQ(5006, b.status) << "the re-attach failed";
  }
  // Lookups by index: the statuses of each kind.
  BasaltSim sim;
  ASSERT_TRUE(StartServer(sim, kThreeSpaces));
  struct {
    int slot;
    int dbspace, blobspace;
  } cases[] = {{1, 0, 5028}, {3, 5021, 0}, {4, 5005, 5005}, {2047, 5004, 5022}};
  for (auto &c : cases) {
    Dbspace d(engine, c.slot);
    Blobspace b(engine, c.slot);
    EXPECT_EQ(c.dbspace, d.status) << "slot " << c.slot;
    EXPECT_EQ(c.blobspace, b.status) << "slot " << c.slot;
  }
}

// A mirrored space whose mirror slot the server has not filled yet: the lookup waits a bounded
// time, then takes the chunk as unmirrored.
TEST(Spaces, MirrorSlotNeverFilled) {
  BasaltSim sim;
  ASSERT_TRUE(StartServer(sim, std::string(kThreeSpaces) + "mirror-clear index=2\n"));
  Dbspace d(kbx_thread_engine(), 2);
  ASSERT_EQ(0, d.status);
  ASSERT_NE(nullptr, d.chunks);
  EXPECT_EQ(nullptr, d.chunks->mirror);
  ASSERT_NE(nullptr, d.chunks->next);
  EXPECT_NE(nullptr, d.chunks->next->mirror);
}

// The exports through keelbox.dll, as the administration host binds them by decorated name.
TEST(Spaces, ThroughTheLibrary) {
  BasaltSim sim;
  ASSERT_TRUE(StartServer(sim, kThreeSpaces));
  struct {
    const char *command;
    std::vector<std::string> lines;
  } cases[] = {
      {"spaces",
       {"AcquireSpaces: result 0, status 0 KBX_OK",
        "dbspace datadbs 12000 KB, 6000 KB free, mirrored",
        "first chunk C:\\basalt\\data1.dat, mirror D:\\mirror\\data1.dat",
        "blobspace blobs 16000 KB, 12000 KB free, blobpage 2 pages"}},
      {"storages BLOBS", {"AcquireStorages blobs: result 0, status 0 KBX_OK"}},
      {"capacity", {"datadbs 50% used"}},
      {"loads", {"AcquireLocks: result 0, status 0 KBX_OK, 0% in use"}},
  };
  for (auto &c : cases) ExpectHostLines(c.command, c.lines);
}

TEST(Spaces, OfflineAnswers) {
  // No server: every export answers -999 with 4000; the block pointer is nulled by the space
  // and chunk listings and left alone by the capacity listing.
  void *block = (void *)1;
  int status = -1, percent = -7;
  EXPECT_EQ(KBX_FAILED, AcquireSpaces(&block, &status));
  EXPECT_EQ(4000, status);
  EXPECT_EQ(nullptr, block);
  char name[] = "rootdbs";
  block = (void *)1;
  EXPECT_EQ(KBX_FAILED, AcquireStorages(name, &block, &status));
  EXPECT_EQ(4000, status);
  EXPECT_EQ(nullptr, block);
  block = (void *)1;
  EXPECT_EQ(KBX_FAILED, AcquireDiskCapacity(&block, &status));
  EXPECT_EQ(4000, status);
  EXPECT_EQ((void *)1, block);
  int (*shares[])(int *, int *) = {AcquireLocks, AcquireMemCapacity, AcquireLogCapacity};
  for (auto f : shares) {
    status = -1;
    EXPECT_EQ(KBX_FAILED, f(&percent, &status));
    EXPECT_EQ(4000, status);
    EXPECT_EQ(-7, percent);
  }
}

}  // namespace
