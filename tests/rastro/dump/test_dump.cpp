// rastro's dump loader over a two-segment image made here: the segments come back at their
// recorded addresses with their bytes, are counted as attached, and go at removal; with a key
// base the loaded headers and the shmcb name the new pieces' keys.
#include <gtest/gtest.h>

#include <windows.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "oslib/nt_shm.h"
#include "rastro/rastro.h"
#include "servermem/shm_attach.h"

namespace {

const uint32_t kA = 0x38000000, kB = 0x38040000;
const int kKeyBase = 0x5A9F0000;

std::string Image() {
  std::string bytes(64 * 1024 + 128 * 1024, '\0');
  seg_t *a = reinterpret_cast<seg_t *>(&bytes[0]);
  seg_t *b = reinterpret_cast<seg_t *>(&bytes[64 * 1024]);
  for (seg_t *s : {a, b}) {
    s->magic = SEG_MAGIC;
    s->cls = SEG_CLASS_RESIDENT;
    for (int i = 0; i < SEG_PIECE_IDS; ++i) s->piece_ids[i] = -1;
    s->piece_ids[0] = 77;
  }
  a->size = a->piece_size = 64 * 1024;
  a->address = kA;
  a->first_free = seg_header_bytes(a->size) + SHMCB_SIZE;
  a->next = reinterpret_cast<seg_t *>(kB);
  b->size = b->piece_size = 128 * 1024;
  b->address = kB;
  b->first_free = seg_header_bytes(b->size);
  b->next = reinterpret_cast<seg_t *>(kA);
  shmcb *cb = reinterpret_cast<shmcb *>(&bytes[seg_header_bytes(a->size)]);
  cb->magic = SHMCB_MAGIC;
  cb->seg_count = 2;
  cb->first_seg = reinterpret_cast<seg_t *>(kA);
  cb->ring_head = cb->first_seg;
  cb->min_piece = 65536;
  cb->root = reinterpret_cast<void *>(kA + 8192);
  strcpy(&bytes[8192], "root record");
  strcpy(&bytes[64 * 1024 + 70000], "second segment");
  return bytes;
}

std::string WriteImage(const std::string &bytes, const char *name) {
  std::string path = std::string(name) + "." + std::to_string(GetCurrentProcessId());
  FILE *f = fopen(path.c_str(), "wb");
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
  return path;
}

// How the address space looks at `address`: removing the segments leaves it as it was before
// the load (under Wine a free range may show as part of a larger reservation).
std::pair<DWORD, void *> SpaceAt(uint32_t address) {
  MEMORY_BASIC_INFORMATION mbi = {};
  VirtualQuery(reinterpret_cast<void *>(address), &mbi, sizeof mbi);
  return {mbi.State, mbi.State == MEM_FREE ? nullptr : mbi.AllocationBase};
}
const std::pair<DWORD, void *> g_before_a = SpaceAt(kA), g_before_b = SpaceAt(kB);
bool Free(uint32_t address) { return SpaceAt(address) == (address == kA ? g_before_a : g_before_b); }

// The loader writes the image into the views it maps: they are writable for a DBSA member
// only, which this process stands for.
class DumpLoader : public testing::Test {
 protected:
  void SetUp() override { nt_shm_set_access_override(1); }
  void TearDown() override { nt_shm_set_access_override(-1); }
};

TEST_F(DumpLoader, SegmentsComeBackAtTheirAddresses) {
  std::string path = WriteImage(Image(), "dump-private");
  ASSERT_EQ(0, rinfile(path.c_str(), 0));
  EXPECT_STREQ("root record", reinterpret_cast<const char *>(kA + 8192));
  EXPECT_STREQ("second segment", reinterpret_cast<const char *>(kB + 70000));
  EXPECT_EQ(reinterpret_cast<void *>(kA + 8192), rastro_dump_root());
  EXPECT_EQ(reinterpret_cast<shmcb *>(kA + seg_header_bytes(65536)), shm_process_cb());
  EXPECT_EQ(2, shm_thread().attached);
  EXPECT_TRUE(rastro_mem_ok(kA, 65536));
  EXPECT_TRUE(rastro_mem_ok(kB, 128 * 1024));
  EXPECT_FALSE(rastro_mem_ok(kA + 65536, 4));  // the gap between the segments
  // Private objects: the loaded headers keep the server's ids.
  EXPECT_EQ(77, reinterpret_cast<seg_t *>(kA)->piece_ids[0]);
  remove_dump_segments();
  EXPECT_TRUE(Free(kA));
  EXPECT_TRUE(Free(kB));
  EXPECT_EQ(0, shm_thread().attached);
  EXPECT_EQ(nullptr, shm_process_cb());
  remove_dump_segments();  // a second call does nothing
  DeleteFileA(path.c_str());
}

TEST_F(DumpLoader, KeyBaseNamesTheNewPieces) {
  std::string path = WriteImage(Image(), "dump-keyed");
  ASSERT_EQ(0, rinfile(path.c_str(), kKeyBase));
  const seg_t *a = reinterpret_cast<const seg_t *>(kA);
  const seg_t *b = reinterpret_cast<const seg_t *>(kB);
  EXPECT_EQ(kKeyBase, a->piece_ids[0]);
  EXPECT_EQ(-1, a->piece_ids[1]);
  EXPECT_EQ(kKeyBase, a->first_key);
  EXPECT_EQ(kKeyBase, a->last_key);
  EXPECT_EQ(kKeyBase + 1, b->first_key);
  EXPECT_EQ(kKeyBase + 1, a->next_id);
  const shmcb *cb = shm_process_cb();
  ASSERT_NE(nullptr, cb);
  EXPECT_EQ(kKeyBase, cb->first_key);
  EXPECT_EQ(kKeyBase + 1, cb->highest_key);
  remove_dump_segments();
  EXPECT_TRUE(Free(kA));
  // The named objects are gone with them.
  EXPECT_EQ(-1, nt_shmget(kKeyBase, 0, 0));
  EXPECT_EQ(2, errno);
  DeleteFileA(path.c_str());
}

TEST_F(DumpLoader, AFailedLoadLeavesNothingBehind) {
  std::string bytes = Image();
  reinterpret_cast<seg_t *>(&bytes[64 * 1024])->magic = 0;  // the second header is bad
  std::string path = WriteImage(bytes, "dump-bad");
  EXPECT_EQ(1, rinfile(path.c_str(), 0));
  EXPECT_TRUE(Free(kA));
  EXPECT_EQ(0, shm_thread().attached);
  EXPECT_EQ(nullptr, rastro_dump_root());
  // The address taken by something else: the attach fails and the load with it.
  void *taken = VirtualAlloc(reinterpret_cast<void *>(kB), 4096, MEM_RESERVE, PAGE_NOACCESS);
  ASSERT_EQ(reinterpret_cast<void *>(kB), taken);
  std::string good = WriteImage(Image(), "dump-blocked");
  EXPECT_EQ(1, rinfile(good.c_str(), 0));
  EXPECT_TRUE(Free(kA));
  VirtualFree(taken, 0, MEM_RELEASE);
  DeleteFileA(path.c_str());
  DeleteFileA(good.c_str());
}

// A Ctrl-C reaches the loader's handler on a thread of its own, while the main thread is busy
// printing the image (holding the output stream's lock much of the time) and reading it. The
// run must end with status 1, neither hanging on a lock the main thread holds nor faulting in
// memory taken from under it. A watchdog turns a hang into exit code 7.
DWORD WINAPI Interrupt(void *) {
  dump_signal_handler(2);
  return 0;
}
DWORD WINAPI Watchdog(void *) {
  Sleep(8000);
  TerminateProcess(GetCurrentProcess(), 7);
  return 0;
}
void InterruptedRun(bool main_looks) {
  rastro_set_interrupt_wait(main_looks ? 5000 : 300);
  std::string path = WriteImage(Image(), main_looks ? "dump-int-main" : "dump-int-late");
  if (rinfile(path.c_str(), 0) != 0) exit(5);
  DeleteFileA(path.c_str());
  catch_dump_signals();
  CloseHandle(CreateThread(nullptr, 0, Watchdog, nullptr, 0, nullptr));
  CloseHandle(CreateThread(nullptr, 0, Interrupt, nullptr, 0, nullptr));
  volatile const char *image = reinterpret_cast<const char *>(kA);
  for (;;) {
    _lock_file(stdout);
    unsigned sum = 0;
    for (int round = 0; round < 200; ++round)
      for (uint32_t k = 0; k < 65536; k += 64) sum += static_cast<unsigned char>(image[k]);
    fprintf(stdout, "%u\n", sum);
    _unlock_file(stdout);
    // rastro's main thread looks at its stop request after every record.
    if (main_looks && rastro_dump_interrupted()) {
      remove_dump_segments();
      fflush(stdout);
      exit(1);
    }
  }
}

TEST_F(DumpLoader, InterruptOnAnotherThreadEndsTheRunWithStatusOne) {
  EXPECT_EXIT(InterruptedRun(true), testing::ExitedWithCode(1), "");
  // A main thread that does not get to look: the handler's thread ends the run itself.
  EXPECT_EXIT(InterruptedRun(false), testing::ExitedWithCode(1), "");
}

}  // namespace
