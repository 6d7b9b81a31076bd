// Attaching a running server from another process: the simulator (basaltsim) builds the
// server; this test process attaches every segment at the server's addresses, reaches the
// root, watches the generation, probes the main thread, and checks the failure codes and the
// mends (partial failure leaves nothing attached, magic checked, stride from each segment's
// own piece size, table-full check before the attach). Also the server-information file.
#include <gtest/gtest.h>

#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "oslib/nt_shm.h"
#include "servermem/infos.h"
#include "servermem/shm_attach.h"
#include "servermem/shm_layout.h"
#include "tests/common/basaltsim_client.h"
#include "tests/oslib/tempdir.h"

namespace {

const uint32_t kBase = 0x30000000;
int g_next_key = 0x5A130000;   // keys of this program; each case takes its own range

void SetEnv(const std::string &name, const std::string &value) { _putenv((name + "=" + value).c_str()); }

// How the address space looks at `address` (its state and allocation base): a detached view
// leaves it as it was before the attach.
std::pair<DWORD, void *> SpaceAt(uint32_t address) {
  MEMORY_BASIC_INFORMATION mbi = {};
  VirtualQuery(reinterpret_cast<void *>(address), &mbi, sizeof mbi);
  return {mbi.State, mbi.State == MEM_FREE ? nullptr : mbi.AllocationBase};
}

class ServerAttach : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = testtmp::fresh("server_attach");
    SetEnv("CORVALISDIR", dir_);
    server_ = "attach" + std::to_string(GetCurrentProcessId());
    SetEnv("CORVALISSERVER", server_);
    key_ = g_next_key;
    g_next_key += 0x1000;
  }
  void TearDown() override {
    nt_shm_set_access_override(-1);
    if (shm_thread().attached) server_shm_detach();
    sim_.Stop();
  }
  // Starts the simulator with the memory line filled in and `rest` appended.
  void StartSim(const std::string &memory_extra, const std::string &rest) {
    char mem[200];
    snprintf(mem, sizeof mem, "memory base=0x%08x key=%d %s\n", kBase, key_, memory_extra.c_str());
    ASSERT_TRUE(sim_.Start(std::string("# test server\nserver number=7\n") + mem + rest)) << sim_.error();
  }
  // Rewrites the base address in the information file's record (1, 0).
  void SetInfosBase(uint32_t base) {
    infos_rec rec;
    ASSERT_EQ(0, infos_find(INFOS_SNUM, 0, &rec));
    rec.snum.base = base;
    ASSERT_EQ(0, infos_put(INFOS_SNUM, 0, &rec));
  }
  void ExpectNothingAttached() {
    EXPECT_EQ(0, shm_thread().attached);
    EXPECT_EQ(0, shm_thread().count);
    EXPECT_EQ(nullptr, shm_process_cb());
    EXPECT_EQ(-1, shm_segment_generation());
  }

  std::string dir_, server_;
  int key_ = 0;
  BasaltSim sim_;
};

const char kThreeSegments[] = "resident=256K virtual=256K piece-limit=64K";
const char kThirdSegment[] = "segment class=virtual size=192K\n";

TEST_F(ServerAttach, ThreeSegmentsInRingOrderAndTheRoot) {
  StartSim(kThreeSegments, kThirdSegment);
  EXPECT_EQ(3u, sim_.Field("segments"));
  ASSERT_EQ(0, server_shm_attach(1));
  ASSERT_EQ(3, shm_thread().count);
  seg_t *const *t = shm_thread().table;
  EXPECT_EQ(reinterpret_cast<seg_t *>(kBase), t[0]);
  uint32_t sizes[] = {262144, 262144, 196608};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(SEG_MAGIC, t[i]->magic) << i;
    EXPECT_EQ((uint32_t)(uintptr_t)t[i], t[i]->address) << i;
    EXPECT_EQ(sizes[i], t[i]->size) << i;
    EXPECT_EQ(65536u, t[i]->piece_size) << i;
    if (i) {
      EXPECT_EQ(reinterpret_cast<char *>(t[i - 1]) + t[i - 1]->size, reinterpret_cast<char *>(t[i])) << i;
    }
    // Every piece is mapped: the last word of each segment reads.
    EXPECT_EQ(0u, reinterpret_cast<volatile uint32_t *>(reinterpret_cast<char *>(t[i]) + t[i]->size)[-1]) << i;
  }
  shmcb *cb = shm_process_cb();
  ASSERT_NE(nullptr, cb);
  EXPECT_EQ(reinterpret_cast<char *>(kBase) + 596, reinterpret_cast<char *>(cb));   // 32 blocks: 4 bitmap bytes
  EXPECT_EQ(3, shm_segment_generation());
  void *root = server_root();
  ASSERT_NE(nullptr, root);
  EXPECT_EQ(root, mt_shm_get_usercbp());
  EXPECT_EQ(cb, *shm_field<shmcb *>(root, ROOT_SHMCB));
  EXPECT_EQ(5, *shm_field<int16_t>(root, ROOT_MODE));
  void *block = *shm_field<void *>(root, ROOT_SERVER_BLOCK);
  EXPECT_EQ((int32_t)sim_.Field("tid"), *shm_field<int32_t>(block, SERVER_BLOCK_MAIN_TID));
  // Ids and addresses of the attached table.
  int id = 0;
  uint32_t off = 0;
  ASSERT_EQ(0, shm_addr_to_id(reinterpret_cast<char *>(t[2]) + 40, &id, &off));
  EXPECT_EQ(t[2]->piece_ids[0], id);
  EXPECT_EQ(40u, off);
  EXPECT_EQ(reinterpret_cast<char *>(t[1]) + 8, shm_id_to_addr(t[1]->piece_ids[0], 8));
  // Ranges the readers may follow: wholly inside one segment, never across two that adjoin,
  // never past the last.
  char *end0 = reinterpret_cast<char *>(t[0]) + t[0]->size;
  char *end2 = reinterpret_cast<char *>(t[2]) + t[2]->size;
  EXPECT_EQ(t[0], shm_segment_holding(end0 - 1));
  EXPECT_EQ(t[1], shm_segment_holding(end0));
  EXPECT_EQ(nullptr, shm_segment_holding(end2));
  EXPECT_EQ(1, shm_range_attached(t[0], t[0]->size));
  EXPECT_EQ(1, shm_range_attached(end0 - 4, 4));
  EXPECT_EQ(0, shm_range_attached(end0 - 4, 5));
  EXPECT_EQ(0, shm_range_attached(end2 - 1, SIZE_MAX));
  EXPECT_EQ(0, shm_range_attached(nullptr, 0));
  // A second attach in the same thread returns at once, leaving the error word alone.
  int error = 77;
  EXPECT_EQ(0, shm_attach_server(reinterpret_cast<void *>(kBase), key_, &error));
  EXPECT_EQ(77, error);
  EXPECT_EQ(0, server_shm_detach());
  ExpectNothingAttached();
}

TEST_F(ServerAttach, AddedSegmentIsSeen) {
  StartSim(kThreeSegments, kThirdSegment);
  ASSERT_EQ(0, server_shm_attach(1));
  int gen = shm_segment_generation();
  std::string reply = sim_.Command("add-segment virtual 128K");
  ASSERT_EQ(0u, reply.find("ok ")) << reply;
  EXPECT_EQ(gen + 1, shm_segment_generation());
  EXPECT_EQ(4u, sim_.Field("segments", reply));
  // The notification path: the segment being added, as the server publishes it in the shmcb.
  int new_id = shm_thread().table[2]->last_key + 1;
  ASSERT_EQ("ok", sim_.Command("poke shmcb+64 ptr seg3"));
  ASSERT_EQ("ok", sim_.Command("poke shmcb+68 i32 " + std::to_string(new_id)));
  ASSERT_EQ("ok", sim_.Command("poke shmcb+72 u32 131072"));
  EXPECT_EQ(0, shm_sync_new_segment(0));
  ASSERT_EQ(4, shm_thread().count);
  EXPECT_EQ(131072u, shm_thread().table[3]->size);
  EXPECT_EQ(0, shm_sync_new_segment(1));
  EXPECT_EQ(3, shm_thread().count);
  ASSERT_EQ("ok", sim_.Command("poke shmcb+64 ptr null"));
  EXPECT_EQ(-1, shm_sync_new_segment(0)) << "nothing is being added";
  EXPECT_EQ(0, server_shm_detach());
  ASSERT_EQ(0, server_shm_attach(1));
  ASSERT_EQ(4, shm_thread().count);
  EXPECT_EQ(131072u, shm_thread().table[3]->size);
}

TEST_F(ServerAttach, RepeatedAttachLeavesNoHandles) {
  // keelbox attaches and detaches for every step of an export: a round must leave nothing in
  // the process's segment table (4,000 entries), or a long-lived host runs out.
  StartSim(kThreeSegments, kThirdSegment);
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(0, server_shm_attach(1)) << "round " << i;
    ASSERT_EQ(0, server_shm_detach()) << "round " << i;
  }
  // Failed rounds keep nothing either.
  SetInfosBase(0x38000000);
  void *busy = VirtualAlloc(reinterpret_cast<void *>(0x38000000), 65536, MEM_RESERVE, PAGE_NOACCESS);
  ASSERT_NE(nullptr, busy);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(22, server_shm_attach(1)) << "round " << i;
  VirtualFree(busy, 0, MEM_RELEASE);
  for (int k = key_; k < key_ + 11; ++k) EXPECT_EQ(nullptr, nt_smlist_handle(k)) << k;
}

TEST_F(ServerAttach, NotFoundVersionAndBase) {
  // No server at all.
  EXPECT_EQ(123, server_shm_attach(1));
  SetEnv("CORVALISSERVER", "");
  EXPECT_EQ(123, server_shm_attach(1));
  SetEnv("CORVALISSERVER", server_);
  ExpectNothingAttached();

  StartSim(kThreeSegments, "mode 0\n");
  EXPECT_EQ(156, server_shm_attach(1));
  ExpectNothingAttached();
  ASSERT_EQ(0, server_shm_attach(0));
  EXPECT_EQ(0, server_shm_detach());

  // A wrong base in the file: one retry at the address recorded in the segment.
  SetInfosBase(0x38000000);
  ASSERT_EQ(0, server_shm_attach(0));
  EXPECT_EQ(reinterpret_cast<seg_t *>(kBase), shm_thread().table[0]);
  EXPECT_EQ(2, shm_thread().count);
  EXPECT_EQ(0, server_shm_detach());

  // A base this process already uses: the mapping error comes back.
  void *busy = VirtualAlloc(reinterpret_cast<void *>(0x38000000), 65536, MEM_RESERVE, PAGE_NOACCESS);
  ASSERT_EQ(reinterpret_cast<void *>(0x38000000), busy);
  EXPECT_EQ(22, server_shm_attach(0));
  ExpectNothingAttached();
  VirtualFree(busy, 0, MEM_RELEASE);

  // Gone after a clean stop: neither file nor segments.
  SetInfosBase(kBase);
  EXPECT_EQ(0, sim_.Stop());
  char path[INFOS_PATH_SIZE];
  ASSERT_EQ(0, infos_path(".infos.", path));
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(path));
  EXPECT_EQ(123, server_shm_attach(0));
  EXPECT_EQ(-1, nt_shmget(key_, 0, 0));
}

TEST_F(ServerAttach, LivenessProbe) {
  StartSim(kThreeSegments, "");
  ASSERT_EQ(0, server_shm_attach(1));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(0, server_is_down()) << "probe " << i;
  ASSERT_EQ("ok", sim_.Command("end-main"));
  int down = 0;
  for (int i = 0; i < 100 && !down; ++i) {
    down = server_is_down();
    if (!down) Sleep(20);
  }
  EXPECT_EQ(1, down);
  // Memory stays readable; a thread id of 0 counts as down without a probe.
  ASSERT_EQ("ok", sim_.Command("poke server+1728 i32 0"));
  EXPECT_EQ(1, server_is_down());
}

TEST_F(ServerAttach, StrideFromEachSegmentsPieceSize) {
  // The largest-piece word of the shmcb is no guide: zero, and a piece smaller than the
  // first segment's.
  const char *pokes[] = {"poke shmcb+56 u32 0\n", "poke shmcb+56 u32 8192\n"};
  for (const char *p : pokes) {
    StartSim(kThreeSegments, std::string(kThirdSegment) + p);
    ASSERT_EQ(0, server_shm_attach(1)) << p;
    ASSERT_EQ(3, shm_thread().count) << p;
    seg_t *last = shm_thread().table[2];
    EXPECT_EQ(0u, reinterpret_cast<volatile uint32_t *>(reinterpret_cast<char *>(last) + last->size)[-1]) << p;
    EXPECT_EQ(0, server_shm_detach());
    sim_.Stop();
    key_ = g_next_key;
    g_next_key += 0x1000;
  }
}

TEST_F(ServerAttach, BadMagicIsNoServer) {
  StartSim(kThreeSegments, "");
  ASSERT_EQ("ok", sim_.Command("poke seg0+0 i16 0"));
  int error = 99;
  EXPECT_EQ(-1, shm_attach_server(reinterpret_cast<void *>(kBase), key_, &error));
  EXPECT_EQ(0, error);
  EXPECT_EQ(123, server_shm_attach(1));
  ExpectNothingAttached();
  ASSERT_EQ("ok", sim_.Command("poke seg0+0 i16 0xE0B7"));
  ASSERT_EQ("ok", sim_.Command("poke shmcb+0 i16 0"));
  EXPECT_EQ(123, server_shm_attach(1));
  ExpectNothingAttached();
  ASSERT_EQ("ok", sim_.Command("poke shmcb+0 i16 0xE0B6"));
  EXPECT_EQ(0, server_shm_attach(1));
}

TEST_F(ServerAttach, PartialFailureLeavesNothingAttached) {
  StartSim(kThreeSegments, kThirdSegment);
  auto before = SpaceAt(kBase);
  // Something of this process sits where the third segment lives.
  void *busy = VirtualAlloc(reinterpret_cast<void *>(kBase + 0x80000), 65536, MEM_RESERVE, PAGE_NOACCESS);
  ASSERT_NE(nullptr, busy);
  EXPECT_EQ(22, server_shm_attach(1));
  ExpectNothingAttached();
  EXPECT_EQ(before, SpaceAt(kBase)) << "the first segment was detached again";
  EXPECT_EQ(22, server_shm_attach(1)) << "the next attach really tries again";
  VirtualFree(busy, 0, MEM_RELEASE);
  ASSERT_EQ(0, server_shm_attach(1));
  EXPECT_EQ(3, shm_thread().count);
}

TEST_F(ServerAttach, TableFullIsCheckedBeforeTheAttach) {
  std::string extra;
  for (int i = 0; i < 100; ++i) extra += "segment class=virtual size=64K\n";
  StartSim("resident=256K virtual=0", extra);
  ASSERT_EQ(101u, sim_.Field("segments"));
  const uint32_t last = kBase + 0x40000 + 99 * 0x10000;
  auto before = SpaceAt(last);
  EXPECT_EQ(12, server_shm_attach(1));
  ExpectNothingAttached();
  // The 101st segment (the highest) is not left mapped here.
  EXPECT_EQ(before, SpaceAt(last));
  EXPECT_EQ(before, SpaceAt(kBase));
}

TEST_F(ServerAttach, MailboxAndChunkCount) {
  StartSim(kThreeSegments, "slot take result=42\n");
  // A reader whose views are read-only gets no request through, and does not fault.
  nt_shm_set_access_override(0);
  ASSERT_EQ(0, server_shm_attach(1));
  EXPECT_EQ(-1, adm_request_post(9, 5, 6, 7, 3, 0, "probe", "hello"));
  EXPECT_EQ(0, server_shm_detach());
  nt_shm_set_access_override(1);
  ASSERT_EQ(0, server_shm_attach(1));
  EXPECT_EQ(42, adm_request_wait(9, 5, 6, 7, 10, 0, "probe", "hello"));
  std::string info = sim_.Command("info");
  EXPECT_EQ(1u, sim_.Field("requests", info)) << info;
  EXPECT_EQ(9u, sim_.Field("last-code", info)) << info;
  EXPECT_EQ(5u, sim_.Field("last-arg", info)) << info;
  adm_mailbox *box = shm_field<adm_mailbox>(server_root(), ROOT_MAILBOX);
  EXPECT_EQ(0, box->code);
  EXPECT_EQ(6, box->arg2);
  EXPECT_EQ(7, box->arg3);
  EXPECT_STREQ("probe", box->name);
  ASSERT_NE(nullptr, box->text);
  EXPECT_STREQ("hello", box->text);
  // A text buffer the server's pointer does not place in its memory, or with no room for the
  // text before the segment ends, gets nothing written and no request posted.
  uint32_t kept = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(box->text));
  for (const char *where : {"mailbox+12 u32 16", "mailbox+12 ptr seg1+262141"}) {
    ASSERT_EQ("ok", sim_.Command(std::string("poke ") + where)) << where;
    EXPECT_EQ(-1, adm_request_post(9, 5, 6, 7, 3, 0, "probe", "hello")) << where;
    EXPECT_EQ(0, box->code) << where;
  }
  ASSERT_EQ("ok", sim_.Command("poke mailbox+12 u32 " + std::to_string(kept)));

  // Chunk slots: counted when the entry begins with a positive i16.
  EXPECT_EQ(0, count_chunks_in_use());
  ASSERT_EQ("ok", sim_.Command("poke server+0 i16 3"));
  ASSERT_EQ("ok", sim_.Command("poke root+1036 ptr server"));     // slot 1
  ASSERT_EQ("ok", sim_.Command("poke root+1040 ptr server+4"));   // slot 2: begins with 0
  ASSERT_EQ("ok", sim_.Command("poke root+1032 ptr server"));     // slot 0 is not a chunk
  EXPECT_EQ(1, count_chunks_in_use());

  // A server whose main thread id is 0 takes no request.
  ASSERT_EQ("ok", sim_.Command("poke server+1728 i32 0"));
  EXPECT_EQ(-1, adm_request_post(9, 1, 0, 0, 3, 0, nullptr, nullptr));
  nt_shm_set_access_override(-1);
}

TEST_F(ServerAttach, ScenarioErrorsStopTheSimulator) {
  struct Row { const char *scenario, *error; } rows[] = {
      {"memory resident=256K\nbogus 1\n", "line 2: unknown directive bogus"},
      {"memory base=0x30001000\n", "64 KB-aligned"},
      {"memory colour=blue\n", "unknown memory setting colour"},
      {"memory resident=256K\nmode five\n", "bad mode: five"},
      {"memory resident=256K\npoke nowhere+4 i32 1\n", "unknown area"},
      {"memory resident=256K\nsegment class=virtual size=64K total=1\n", "unknown segment setting"},
  };
  for (const Row &r : rows) {
    BasaltSim bad;
    std::string sc = std::string(r.scenario);
    // Each row its own key so that a failed start cannot leave a key the next one trips over.
    size_t at = sc.find("memory ");
    sc.insert(at + 7, "key=" + std::to_string(key_++) + " ");
    EXPECT_FALSE(bad.Start(sc)) << r.scenario;
    EXPECT_NE(std::string::npos, bad.error().find(r.error)) << bad.error();
  }
  char path[INFOS_PATH_SIZE];
  ASSERT_EQ(0, infos_path(".infos.", path));
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(path));
  // A second simulator on a key that is in use is refused.
  StartSim(kThreeSegments, "");
  BasaltSim twin;
  char mem[100];
  snprintf(mem, sizeof mem, "server name=twin%d\nmemory base=0x30000000 key=%d\n", key_, key_);
  EXPECT_FALSE(twin.Start(mem));
  EXPECT_NE(std::string::npos, twin.error().find("already in use")) << twin.error();
  EXPECT_EQ(0, server_shm_attach(1)) << "the first one is untouched";
}

// ---------------------------------------------------------------------------------------
// The information file on its own.

TEST_F(ServerAttach, InformationFile) {
  CreateDirectoryA((dir_ + "/etc").c_str(), nullptr);
  char path[INFOS_PATH_SIZE];
  ASSERT_EQ(0, infos_path(".infos.", path));
  EXPECT_EQ(dir_ + "/etc/.infos." + server_, path);
  DeleteFileA(path);
  infos_rec r = {};
  r.snum.number = 3;
  r.snum.key = 0x52564801;
  r.snum.base = 0x0C000000;
  strcpy(r.snum.name, "demo");
  ASSERT_EQ(0, infos_put(INFOS_SNUM, 0, &r));
  infos_rec s = {};
  s.shm.number = 1;
  s.shm.value1 = 42;
  s.shm.address = 0x0C000000;
  s.shm.value2 = 7;
  s.shm.kind = 1;
  ASSERT_EQ(0, infos_put(INFOS_SHM, 0, &s));
  infos_rec t = {};
  strcpy(t.text, "host1");
  ASSERT_EQ(0, infos_put(INFOS_HOST, 0, &t));
  // (1, 0) deleted and written again: it lands at the end and is still found.
  infos_rec del = {};
  ASSERT_EQ(0, infos_delete(INFOS_SNUM, 0, &del));
  EXPECT_EQ(0, infos_delete(INFOS_SNUM, 0, &del)) << "no such record is not an error";
  r.snum.base = 0x0D000000;
  ASSERT_EQ(0, infos_put(INFOS_SNUM, 0, &r));
  uint32_t base = 0;
  EXPECT_EQ(0x52564801, infos_server_key(&base));
  EXPECT_EQ(0x0D000000u, base);
  infos_rec v = {};
  v.version.version = 1;
  v.version.rec_size = 136;
  ASSERT_EQ(0, infos_put(INFOS_VERSION, 0, &v));
  WIN32_FILE_ATTRIBUTE_DATA fa;
  ASSERT_TRUE(GetFileAttributesExA(path, GetFileExInfoStandard, &fa));
  EXPECT_EQ(5u * 136u, fa.nFileSizeLow);

  testing::internal::CaptureStdout();
  EXPECT_EQ(0, infos_dump());
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ("  1  -1  -1 del\n"
            "  2   2   0 shm      1       42 0c000000      7 V\n"
            "  3   5   0 host host1\n"
            "  4   1   0 snum     3 52564801 0d000000 demo\n"
            "  5   7   0 infos ver/size 1 136\n",
            out);

  // Without CORVALISSERVER there is no path, no key and no server.
  SetEnv("CORVALISSERVER", "");
  EXPECT_EQ(-1, infos_path(".infos.", path));
  EXPECT_EQ(-1, infos_server_key(&base));
  EXPECT_EQ((uint32_t)-1, base);
  EXPECT_EQ(123, server_shm_attach(1));
  // A path that does not fit the 132-byte buffer is refused, not cut.
  SetEnv("CORVALISSERVER", std::string(200, 'x'));
  EXPECT_EQ(-1, infos_path(".infos.", path));
}

// The key is read again whenever the file may have changed: a file whose size and times are
// unchanged answers from the last reading, any write shows at the next call, and a file
// written moments ago is read every time.
TEST_F(ServerAttach, KeyFollowsTheFile) {
  CreateDirectoryA((dir_ + "/etc").c_str(), nullptr);
  auto put_key = [](int key) {
    infos_rec r = {};
    r.snum.number = 1;
    r.snum.key = key;
    r.snum.base = 0x0C000000;
    ASSERT_EQ(0, infos_put(INFOS_SNUM, 0, &r));
  };
  // Gives the file times an hour old (the same for every file), as if written long ago.
  auto age = [](const char *path) {
    HANDLE h = CreateFileA(path, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULONGLONG t = (((ULONGLONG)now.dwHighDateTime << 32) | now.dwLowDateTime) - 36000000000ull;
    t -= t % 10000000ull;
    FILETIME old = {(DWORD)t, (DWORD)(t >> 32)};
    EXPECT_TRUE(SetFileTime(h, &old, nullptr, &old));
    CloseHandle(h);
  };
  char path[INFOS_PATH_SIZE];
  ASSERT_EQ(0, infos_path(".infos.", path));
  uint32_t base = 0;

  put_key(0x11);
  EXPECT_EQ(0x11, infos_server_key(&base)) << "just written";
  put_key(0x12);
  EXPECT_EQ(0x12, infos_server_key(&base)) << "written again at once, same size";
  age(path);
  EXPECT_EQ(0x12, infos_server_key(&base));
  EXPECT_EQ(0x12, infos_server_key(&base)) << "unchanged";
  EXPECT_EQ(0x0C000000u, base);
  put_key(0x13);
  EXPECT_EQ(0x13, infos_server_key(&base)) << "rewritten in place, same size";

  // Another server's file with the same size and times is another file.
  std::string other = server_ + "b";
  SetEnv("CORVALISSERVER", other);
  put_key(0x21);
  char other_path[INFOS_PATH_SIZE];
  ASSERT_EQ(0, infos_path(".infos.", other_path));
  age(other_path);
  SetEnv("CORVALISSERVER", server_);
  age(path);
  EXPECT_EQ(0x13, infos_server_key(&base));
  SetEnv("CORVALISSERVER", other);
  EXPECT_EQ(0x21, infos_server_key(&base));

  ASSERT_TRUE(DeleteFileA(other_path));
  EXPECT_EQ(-1, infos_server_key(&base)) << "file removed";
  EXPECT_EQ((uint32_t)-1, base);
}

}  // namespace
