// Shared-memory segments over named file mappings: names, private keys, attach and detach,
// removal, the table limit, and a second process's segment attached at its own address.
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>
#include <windows.h>

#include <string>

#include "common/child_process.h"
#include "oslib/nt_shm.h"

namespace {

void *const kFail = (void *)-1;
const unsigned kSize = 65536;
// Free in a fresh 32-bit process under Wine, and 64 KB aligned.
void *const kHelperBase = (void *)0x3B000000;

// Keys private to this test process, so parallel test programs never meet.
int Key(int n) { return 0x30000000 + (int)(GetCurrentProcessId() & 0xFFFF) * 16 + n; }

bool MappingExists(const char *name) {
  HANDLE h = OpenFileMappingA(FILE_MAP_READ, FALSE, name);
  if (!h) return false;
  CloseHandle(h);
  return true;
}

bool IsMapped(const void *p) {
  MEMORY_BASIC_INFORMATION mbi;
  return VirtualQuery(p, &mbi, sizeof mbi) == sizeof mbi && mbi.State == MEM_COMMIT;
}

class Shm : public ::testing::Test {
 protected:
  void SetUp() override { nt_shm_set_access_override(1); }
  void TearDown() override { nt_shm_set_access_override(-1); }
};

// Runs first in the program: the private-key counter is process-wide.
TEST_F(Shm, PrivateKeysCountUpAndHaveNoName) {
  EXPECT_EQ(-4096, nt_shmget(0, kSize, 0));
  EXPECT_EQ(-4095, nt_shmget(0, kSize, 0));
  EXPECT_FALSE(MappingExists("T-4096"));
  EXPECT_FALSE(MappingExists("T-4095"));
  unsigned char *p = (unsigned char *)nt_shmat(-4095, nullptr, 0);
  ASSERT_NE(kFail, p) << "errno " << errno;
  p[0] = 1;
  EXPECT_EQ(0, nt_shmdt(p));
  EXPECT_EQ(0, nt_shmctl(-4096, 0, nullptr));
}

TEST_F(Shm, KeyNamesTheMapping) {
  struct Row { int key; std::string name; } rows[] = {
      {Key(1), "T" + std::to_string(Key(1))},
      {-Key(2), "T-" + std::to_string(Key(2))},
  };
  for (const Row &r : rows) {
    EXPECT_EQ(r.key, nt_shmget(r.key, kSize, 0)) << r.name;
    EXPECT_TRUE(MappingExists(r.name.c_str())) << r.name;
    EXPECT_EQ(kSize, nt_smlist_size(r.key));
    // A second get finds the entry; the size plays no part.
    EXPECT_EQ(r.key, nt_shmget(r.key, 12, 0));
    EXPECT_EQ(0, nt_shmctl(r.key, 0, nullptr));
    EXPECT_EQ(nullptr, nt_smlist_handle(r.key));
  }
}

// A create that meets a mapping of the name made elsewhere (another process still holds an
// older segment of the key) takes it only when it holds at least the bytes asked for.
TEST_F(Shm, CreateOverAnExistingMappingNeedsItsSize) {
  struct Row { int n; unsigned existing, asked; bool taken; } rows[] = {
      {9, kSize, 2 * kSize, false},
      {10, 2 * kSize, kSize, true},
      {11, kSize, kSize, true},
  };
  for (const Row &r : rows) {
    int k = Key(r.n);
    std::string name = "T" + std::to_string(k);
    HANDLE outside = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        r.existing, name.c_str());
    ASSERT_NE(nullptr, outside) << r.n;
    errno = 0;
    int got = nt_shmget(k, r.asked, 0);
    if (!r.taken) {
      EXPECT_EQ(-1, got) << r.n;
      EXPECT_EQ(17, errno) << r.n;
      EXPECT_EQ(nullptr, nt_smlist_handle(k)) << r.n;
    } else {
      ASSERT_EQ(k, got) << r.n;
      unsigned char *p = (unsigned char *)nt_shmat(k, nullptr, 0);
      ASSERT_NE(kFail, p) << r.n;
      p[r.asked - 1] = 1;  // the last byte asked for is there
      EXPECT_EQ(0, nt_shmctl(k, 0, nullptr)) << r.n;
    }
    CloseHandle(outside);
  }
}

TEST_F(Shm, UnknownKeyFailsSilently) {
  testing::internal::CaptureStdout();
  errno = 0;
  int got = nt_shmget(Key(3), 0, 0);
  int err = errno;
  errno = 0;
  void *view = nt_shmat(Key(3), nullptr, 0);
  int err2 = errno;
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(-1, got);
  EXPECT_EQ(2, err);
  EXPECT_EQ(kFail, view);
  EXPECT_EQ(2, err2);
  EXPECT_EQ("", out);
}

TEST_F(Shm, AttachTwiceAtOneAddressMapsNothingNew) {
  int k = Key(4);
  ASSERT_EQ(k, nt_shmget(k, kSize, 0));
  void *a = nt_shmat(k, nullptr, 0);
  ASSERT_NE(kFail, a);
  EXPECT_EQ(a, nt_shmat(k, a, 0));
  EXPECT_EQ(2, nt_smlist_attach(k) - 1);  // two attaches so far
  // Two null-address attaches give two views; the entry records the second.
  void *b = nt_shmat(k, nullptr, 0);
  ASSERT_NE(kFail, b);
  EXPECT_NE(a, b);
  EXPECT_EQ(b, nt_smlist_base(k));
  EXPECT_TRUE(IsMapped(a));
  EXPECT_EQ(0, nt_shmdt(b));
  EXPECT_FALSE(IsMapped(b));
  EXPECT_TRUE(UnmapViewOfFile(a));
}

TEST_F(Shm, DetachOfUnknownAddressFails) {
  char local[16];
  testing::internal::CaptureStdout();
  errno = 0;
  int got = nt_shmdt(local);
  int err = errno;
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(-1, got);
  EXPECT_EQ(22, err);
  EXPECT_EQ(0u, out.find("UnmapViewOfFile: w32ec=")) << out;
}

TEST_F(Shm, RemoveTable) {
  int k = Key(5);
  // Remove of a key not in the table, and of a command other than 0.
  EXPECT_EQ(0, nt_shmctl(k, 0, nullptr));
  errno = 1234;
  EXPECT_EQ(-1, nt_shmctl(k, 1, nullptr));
  EXPECT_EQ(1234, errno);
  // Remove of a mapped key unmaps its view.
  ASSERT_EQ(k, nt_shmget(k, kSize, 0));
  void *v = nt_shmat(k, nullptr, 0);
  ASSERT_NE(kFail, v);
  EXPECT_EQ(0, nt_shmctl(k, 0, nullptr));
  EXPECT_FALSE(IsMapped(v));
  EXPECT_FALSE(MappingExists(("T" + std::to_string(k)).c_str()));
}

TEST_F(Shm, TableLimit) {
  // Fill the rest of the table with placeholder entries (the last add reports the full table).
  int filled = 0;
  while (filled <= NT_SMLIST_SIZE &&
         nt_smlist_add(Key(100) + filled, (HANDLE)(uintptr_t)(0x70000000 + filled * 4), 1))
    ++filled;
  testing::internal::CaptureStdout();
  HANDLE refused = nt_smlist_add(Key(100) + filled, (HANDLE)(uintptr_t)0x7FFF0000, 1);
  std::string line = testing::internal::GetCapturedStdout();
  EXPECT_EQ(nullptr, refused);
  EXPECT_EQ(0u, line.find("SMList[] is full: w32ec=")) << line;
  ASSERT_LT(filled, NT_SMLIST_SIZE + 1);
  // An entry already present gives its own mapping back, full table or not.
  EXPECT_EQ((HANDLE)(uintptr_t)0x70000000, nt_smlist_add(Key(100), nullptr, 0));

  int k = Key(6);
  testing::internal::CaptureStdout();
  errno = 0;
  int got = nt_shmget(k, kSize, 0);
  int err = errno;
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(-1, got);
  EXPECT_EQ(28, err);
  EXPECT_NE(std::string::npos, out.find("SMList[] is full: w32ec=")) << out;
  EXPECT_NE(std::string::npos, out.find("SMList TABLE Out OF SPace: w32ec=")) << out;
  // The mapping made for the refused get was closed again.
  EXPECT_FALSE(MappingExists(("T" + std::to_string(k)).c_str()));

  // Attaching a key that exists by name but has no entry meets the same full table.
  int named = Key(8);
  std::string name = "T" + std::to_string(named);
  HANDLE outside = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kSize,
                                      name.c_str());
  ASSERT_NE(nullptr, outside);
  testing::internal::CaptureStdout();
  errno = 0;
  void *view = nt_shmat(named, nullptr, 0);
  err = errno;
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(kFail, view);
  EXPECT_EQ(28, err);
  EXPECT_EQ(0u, out.find("SMList[] is full: w32ec=")) << out;
  CloseHandle(outside);

  for (int i = 0; i < filled; ++i) nt_smlist_remove_key(Key(100) + i);
  EXPECT_EQ(nullptr, nt_smlist_handle(Key(100)));
}

TEST_F(Shm, SecondProcessSegmentAtItsAddress) {
  int k = Key(7);
  ChildProcess helper;
  char cmd[256];
  snprintf(cmd, sizeof cmd, "%s hold %d %u %p 0x5A", BinProgram("coreprobe.exe").c_str(), k,
           kSize, kHelperBase);
  ASSERT_TRUE(helper.Start(cmd));
  std::string ready = helper.ReadLine();
  ASSERT_EQ(0u, ready.find("ready")) << ready;

  struct Row { int writable; } rows[] = {{0}, {1}};
  for (const Row &r : rows) {
    nt_shm_set_access_override(r.writable);
    ASSERT_EQ(k, nt_shmget(k, 0, 0));
    unsigned char *p = (unsigned char *)nt_shmat(k, kHelperBase, 0);
    ASSERT_EQ(kHelperBase, (void *)p) << "errno " << errno;
    EXPECT_EQ(0x5A, p[0]);
    EXPECT_EQ(0x5A, p[kSize - 1]);
    EXPECT_EQ(0u, nt_smlist_size(k));  // opened, not created here
    EXPECT_EQ(r.writable, nt_shm_access_writable());
    EXPECT_EQ(r.writable, nt_shm_view_writable(p + 100)) << "writable " << r.writable;
    // Removal gives up only this process's hold: the helper still has its segment.
    EXPECT_EQ(0, nt_shmctl(k, 0, nullptr));
    EXPECT_FALSE(IsMapped(p));
    ASSERT_TRUE(helper.WriteLine("check"));
    EXPECT_EQ("ok", helper.ReadLine());
  }
  EXPECT_EQ(-1, nt_shm_view_writable(kHelperBase));
  // A key that was only opened: removal closes this process's handle and frees the entry.
  ASSERT_EQ(k, nt_shmget(k, 0, 0));
  EXPECT_NE(nullptr, nt_smlist_handle(k));
  EXPECT_EQ(0, nt_shmctl(k, 0, nullptr));
  EXPECT_EQ(nullptr, nt_smlist_handle(k));
  ASSERT_TRUE(helper.WriteLine("check"));
  EXPECT_EQ("ok", helper.ReadLine());
  EXPECT_EQ(0, helper.Finish(10000));
}

TEST_F(Shm, PrivateSegmentsOfTwoProcessesStayApart) {
  int mine = nt_shmget(0, kSize, 0);
  ASSERT_NE(-1, mine);
  unsigned char *p = (unsigned char *)nt_shmat(mine, nullptr, 0);
  ASSERT_NE(kFail, p);
  memset(p, 0xAA, kSize);
  ChildProcess helper;
  ASSERT_TRUE(helper.Start(BinProgram("coreprobe.exe") + " private 0x55"));
  // The helper's first private key is the same number as this process's first one.
  EXPECT_EQ("ready -4096", helper.ReadLine());
  ASSERT_TRUE(helper.WriteLine("check"));
  EXPECT_EQ("ok", helper.ReadLine());
  for (unsigned i = 0; i < kSize; i += 4096) ASSERT_EQ(0xAA, p[i]) << i;
  EXPECT_EQ(0, helper.Finish(10000));
  EXPECT_EQ(0, nt_shmctl(mine, 0, nullptr));
}

}  // namespace
