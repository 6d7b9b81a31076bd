// The AIO layer over a started runtime: the global file table and the access check.
#include <gtest/gtest.h>
#include <windows.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "belib/aioaccess.h"
#include "belib/aiomem.h"
#include "belib/aioreq.h"
#include "belib/gfile.h"
#include "tests/belib/aio/aio_fixture.h"
#include "tests/belib/threads/runtime_fixture.h"
#include "tests/belib/threads/thread_test_util.h"

namespace {

// A runtime with the file table and the request pools set up but AIO not started, so these tests
// fill and check requests without sending any. The file at path_ holds ten bytes, which the tests
// of file positions count on.
class AioTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    aio_mem_reset();
    // Made here by hand because this fixture does not call aio_start.
    ASSERT_EQ(0, gfile_table_init());
    ASSERT_EQ(0, aio_init());
    path_ = TempPath("gfile");
    FILE *f = fopen(path_.c_str(), "wb");
    fputs("0123456789", f);
    fclose(f);
  }
  void TearDown() override {
    gfile_table_forget();
    aio_forget();
    DeleteFileA(path_.c_str());
    RuntimeTest::TearDown();
  }
  std::string path_;
};

TEST_F(AioTest, FilesGetDescriptorsFromThreeAndTheTableGrowsBySixtyFour) {
  // This pointer is read again after the table has grown, so the table record has to stay at its
  // address while its slots increase.
  gfile_table *t = gfile_current();
  EXPECT_EQ(64, t->nslots);
  EXPECT_STREQ("<reserved>", t->slots[0]->path);
  gfile_stats stats;
  // Filled with a nonzero pattern first, so the zero seen later can only come from the open.
  memset(&stats, 0xAB, sizeof stats);
  int first = gfile_open(path_.c_str(), 0, 0, 1, &stats);
  EXPECT_EQ(3, first);
  EXPECT_EQ(0u, stats.reads) << "zeroed at open";
  std::vector<int> gfds = {first};
  // Descriptors 0 to 2 are reserved, so 61 files take 3 to 63 and fill the 64 slots exactly; the
  // next one gets 64.
  for (int i = 1; i < 61; ++i) gfds.push_back(gfile_open(path_.c_str(), 0, 0, 1, nullptr));
  EXPECT_EQ(63, gfds.back());
  EXPECT_EQ(64, t->nslots) << "61 files and the reserved slots fill the first 64";
  gfds.push_back(gfile_open(path_.c_str(), 0, 0, 1, nullptr));
  EXPECT_EQ(64, gfds.back());
  EXPECT_EQ(128, t->nslots) << "the 62nd file grew the table";
  // Only real files are counted; the three reserved slots are left out.
  EXPECT_EQ(62, t->nopen);
  ASSERT_EQ(0, gfile_close(10));
  // Getting 10 back also keeps the list of descriptors valid, so the loop below closes each of
  // them exactly once.
  EXPECT_EQ(10, gfile_open(path_.c_str(), 0, 0, 1, nullptr)) << "a closed descriptor is reused first";
  for (int gfd : gfds) EXPECT_EQ(0, gfile_close(gfd));
  EXPECT_EQ(0, t->nopen);
  struct {
    // In turn: a reserved slot, one that was in use and is now closed, a negative number, and one
    // past the table's 128 slots.
    int gfd;
  } bad[] = {{1}, {10}, {-1}, {500}};
  for (auto b : bad) {
    // Cleared on each round, so an EBADF left by the case before cannot make this one pass.
    errno = 0;
    EXPECT_EQ(-1, gfile_close(b.gfd)) << b.gfd;
    EXPECT_EQ(EBADF, errno) << b.gfd;
  }
}

TEST_F(AioTest, DoubleStarPathsGetASecondHandleAndFailedOpensGiveTheirErrno) {
  int plain = gfile_open(path_.c_str(), 0, 0, 1, nullptr);
  // The stars are a prefix to the path and not part of the file's name: both opens reach the same
  // file, but this one gets two handles.
  int raw = gfile_open(("**" + path_).c_str(), 0, 0, 1, nullptr);
  ASSERT_GE(plain, 3);
  ASSERT_GE(raw, 3);
  gfile *p = gfile_lookup(nullptr, plain, 0), *r = gfile_lookup(nullptr, raw, 0);
  ASSERT_TRUE(p && r);
  EXPECT_EQ(-1, p->fdtab[0].handle2);
  EXPECT_NE(-1, r->fdtab[0].handle2);
  EXPECT_EQ(r->fdtab[0].handle, gfile_handle(r));
  // Either handle of a file leads back to its descriptor, the second as well as the main one.
  EXPECT_EQ(raw, gfile_of_handle(r->fdtab[0].handle2));
  EXPECT_EQ(plain, gfile_of_handle(gfile_handle(p)));
  EXPECT_EQ(-1, gfile_of_handle(-7));
  EXPECT_EQ(nullptr, gfile_lookup(nullptr, 1, 0)) << "reserved records hold no file";
  // A failed open must leave the count as it was, with no slot taken for a file that never opened.
  int open_before = gfile_current()->nopen;
  errno = 0;
  EXPECT_EQ(-1, gfile_open((path_ + ".missing").c_str(), 0, 0, 1, nullptr));
  EXPECT_EQ(ENOENT, errno);
  EXPECT_EQ(open_before, gfile_current()->nopen);
  EXPECT_EQ(0, gfile_close(plain));
  EXPECT_EQ(0, gfile_close(raw));
}

// --- requests ---
TEST_F(AioTest, RequestsComeFromTheirPoolBySizeAndLargerOnesAreMadeForTheOccasion) {
  // The pools differ in the size of their requests: 2 operations fit a small one, 3 already take a
  // large one with room for 32, and 40 exceed both and get a request of exactly that size.
  aio_req_pool *sb = aio_pool(AIO_POOL_SB), *bb = aio_pool(AIO_POOL_BB);
  EXPECT_EQ(100, sb->count);
  EXPECT_EQ(20, bb->count);
  EXPECT_EQ(0, aio_pool(AIO_POOL_CB)->count);
  aio_req *two = aio_request_new(2), *three = aio_request_new(3), *forty = aio_request_new(40);
  ASSERT_TRUE(two && three && forty);
  EXPECT_EQ(2, two->capacity);
  EXPECT_EQ(32, three->capacity);
  EXPECT_EQ(40, forty->capacity);
  EXPECT_EQ(99, sb->count);
  EXPECT_EQ(19, bb->count);
  EXPECT_EQ(AIO_REQ_FILLING, three->state);
  aio_request_free(forty);
  aio_request_free(three);
  aio_request_free(two);
  EXPECT_EQ(100, sb->count);
  EXPECT_EQ(20, bb->count) << "the 40-operation request was freed, not pooled";
  // Taking the small pool dry refills it by 10; giving everything back trims the limit again.
  std::vector<aio_req *> taken;
  for (int i = 0; i < 100; ++i) taken.push_back(aio_request_new(1));
  // The hundredth request empties the pool, which adds 10 at once and raises the limit to 110.
  EXPECT_EQ(10, sb->count);
  EXPECT_EQ(110, sb->limit);
  taken.push_back(aio_request_new(1));
  // Taking the 101st left 9 in the pool, so giving all of them back makes 110. The limit is back
  // at 100 by then, although the pool still holds more.
  for (aio_req *r : taken) aio_request_free(r);
  EXPECT_EQ(100, sb->limit);
  EXPECT_EQ(110, sb->count);
  // Taking one leaves 109, still above the limit of 100, so the same request is not put back.
  aio_request_free(aio_request_new(1));
  EXPECT_EQ(109, sb->count) << "a pool above its limit refuses what is given back";
}

TEST_F(AioTest, SubmitChecksStateCodesDescriptorsAndRoom) {
  int gfd = gfile_open(path_.c_str(), 0, 0, 1, nullptr);
  ASSERT_GE(gfd, 3);
  aio_req *r = aio_request_new(32);
  char buf[16];
  // Each case is a code, its first parameter and the errno expected. Descriptors 1 and 2 are
  // reserved and 99 is not open, hence EBADF; the unlink fails because its path is null.
  struct Case {
    int code;
    intptr_t p0;
    int err;
  } refused[] = {
      {AIOOP_LSEEK, gfd, EINVAL}, {AIOOP_FAST_RD, gfd, EINVAL}, {AIOOP_FAST_WR, gfd, EINVAL}, {21, 0, EINVAL},
      {22, 0, EINVAL},            {35, 0, EINVAL},              {-1, 0, EINVAL},            {AIOOP_READ, 1, EBADF},
      {AIOOP_WRITE, 99, EBADF},   {AIOOP_FSTAT, 2, EBADF},      {AIOOP_UNLINK, 0, EINVAL},
  };
  for (const Case &c : refused) {
    errno = 0;
    EXPECT_EQ(-1, aio_submit(r, c.code, c.p0, (intptr_t)buf, 4, 0, 0, 0, 0)) << c.code;
    EXPECT_EQ(c.err, errno) << c.code;
  }
  // A refused operation takes no room in the request.
  EXPECT_EQ(0, r->count);
  // Sequential operations take the file's position as their offset and move it on.
  ASSERT_EQ(0, aio_submit(r, AIOOP_READ_SEQ, gfd, (intptr_t)buf, 4, 0, 0, 0, 0));
  // The position moves when the operation is submitted, not when it is carried out: the first read
  // takes offset 0 and the second offset 4, and the position is 10 although nothing has been sent.
  ASSERT_EQ(0, aio_submit(r, AIOOP_READ_SEQ, gfd, (intptr_t)buf, 6, 0, 0, 0, 0));
  EXPECT_EQ(0, r->ops[0].p[3]);
  EXPECT_EQ(4, r->ops[1].p[3]);
  EXPECT_EQ(10u, gfile_lookup(nullptr, gfd, 0)->position);
  // A path operation copies its path unless told it is kept.
  char path[] = "some/file";
  ASSERT_EQ(0, aio_submit(r, AIOOP_UNLINK, (intptr_t)path, 0, 0, 0, 0, 0, 0));
  // The copy lets the caller reuse or release its own string before the operation runs.
  EXPECT_NE((intptr_t)path, r->ops[2].p[0]);
  EXPECT_STREQ(path, (const char *)r->ops[2].p[0]);
  // The nonzero second parameter says the caller keeps the path, so the request stores the pointer
  // itself and the string must outlive the operation.
  ASSERT_EQ(0, aio_submit(r, AIOOP_UNLINK, (intptr_t)path, 1, 0, 0, 0, 0, 0));
  EXPECT_EQ((intptr_t)path, r->ops[3].p[0]);
  while (r->count < 32) ASSERT_EQ(0, aio_submit(r, AIOOP_NOP, 0, 0, 0, 0, 0, 0, 0));
  errno = 0;
  EXPECT_EQ(-1, aio_submit(r, AIOOP_NOP, 0, 0, 0, 0, 0, 0, 0)) << "the 33rd operation";
  EXPECT_EQ(7, errno);
  errno = 0;
  EXPECT_EQ(-1, aio_op_result(r, 0, nullptr)) << "not done";
  EXPECT_EQ(EINVAL, errno);
  EXPECT_EQ(0, aio_request_clear(r));
  EXPECT_EQ(0, r->count);
  // The state is set by hand to stand for a request on its way; no VP runs in this fixture.
  // Neither clearing nor adding is allowed in that state.
  r->state = AIO_REQ_SENT;
  errno = 0;
  EXPECT_EQ(-1, aio_request_clear(r));
  EXPECT_EQ(EBUSY, errno);
  EXPECT_EQ(-1, aio_submit(r, AIOOP_NOP, 0, 0, 0, 0, 0, 0, 0));
  // Put back by hand, so the request is given back as one that was never sent.
  r->state = AIO_REQ_FILLING;
  aio_request_free(r);
  gfile_close(gfd);
}

TEST_F(AioTest, OperationPrinterNamesTheCodeAndItsParameters) {
  aioop op = {};
  op.code = AIOOP_READ;
  // 512 and 0x200 are the same number on purpose: the output shows the length in decimal and the
  // offset in hexadecimal.
  op.p[0] = 3, op.p[1] = 0x1000, op.p[2] = 512, op.p[3] = 0x200;
  std::string out = CaptureStdout([&] { aio_print_op(&op); });
  char head[128];
  // The address is narrowed to unsigned long, which has 32 bits on Windows, so a 64-bit build
  // expects only its lower half.
  snprintf(head, sizeof head, "op: %lx  next: 0  prev: 0  req: 0  errno: 0  retcode: 0\n", (unsigned long)(uintptr_t)&op);
  EXPECT_EQ(std::string(head) + "\tOP:      READ  gfd: 3  buf: 1000  off: 200  len: 512\n", out);
  // A code the printer has no name for still shows all seven parameters, each in hexadecimal.
  op.code = AIOOP_FSTAT;
  out = CaptureStdout([&] { aio_print_op(&op); });
  EXPECT_NE(std::string::npos, out.find("\tOP: illegal OP  p0: 0x3  p1: 0x1000  p2: 0x200  p3: 0x200  p4: 0x0  p5: 0x0  p6: 0x0\n")) << out;
  EXPECT_STREQ("CHMOD", aio_op_name(AIOOP_CHMOD));
  EXPECT_STREQ("illegal OP", aio_op_name(AIOOP_OPEN));
}

// --- the access check ---
TEST(AioAccess, RightsComeFromOtherOwnerOrGroupBitsAndNewFilesNeedTheirDirectory) {
  // Each entry is a mode, an owner and a group. The 0x4000 bit marks a directory and 0x8000 a
  // plain file, and the octal part holds the usual owner, group and other rights.
  FakeFiles() = {
      {"/db", {0x4000 | 0755, 10, 20}},          // owner 10 may create
      {"C:\\db", {0x4000 | 0770, 10, 20}},       // owner and group 20 may create
      {"C:\\", {0x4000 | 0777, 0, 0}},
      {"/db/owned", {0x8000 | 0600, 10, 20}},
      {"/db/group", {0x8000 | 0040, 10, 20}},    // group may read only
      {"/db/public", {0x8000 | 0004, 10, 20}},
      {"/db/file", {0x8000 | 0644, 10, 20}},
  };
  aio_set_status_reader(FakeStatus);
  // The member's own group is 30, so it reaches group 20 only through this list.
  int extra[] = {30, 20};
  aio_identity owner = {10, 99, 0, 0, nullptr}, member = {11, 30, 0, 2, extra}, other = {12, 40, 0, 0, nullptr};
  // Flags 0 ask to read, 1 to write and 2 for both. For a path that has no entry, the write right
  // of its directory decides: in /db with 0755 the owner may create a file and others may not.
  struct Case {
    const char *path;
    int flags;
    const aio_identity *id;
    int result;
  } cases[] = {
      {"/db/owned", 2, &owner, 0},       {"/db/owned", 0, &other, -1},
      {"/db/group", 0, &member, 0},      {"/db/group", 1, &member, -1},  // group match without the bits
      {"/db/public", 0, &other, 0},      {"/db/public", 1, &other, -1},
      {"/db/file", 3, &owner, -1},       // read-write and write-only at once
      {"/db", 0, &owner, -1},            // a directory
      {"/db/new", 1, &owner, 0},         {"/db/new", 1, &other, -1},
      {"C:\\db\\new", 1, &member, 0},    {"C:\\db\\new", 1, &other, -1},  // '\' splits too
      {"C:\\db/new", 1, &member, 0},     {"C:\\new", 1, &other, 0},       // the drive's root
      {"/nodir/new", 1, &owner, -1},     {"newfile", 1, &other, 0},       // no directory named
      {"/db/file/new", 1, &owner, -1},   // the "directory" is a file
  };
  for (const Case &c : cases) {
    errno = 0;
    int rc = aio_access_check(c.path, c.flags, c.id);
    EXPECT_EQ(c.result, rc) << c.path << " flags " << c.flags << " uid " << c.id->uid;
    if (rc != 0) {
      EXPECT_EQ(EACCES, errno) << c.path;
    }
  }
  // The test after this one asks about real files, so the made-up table must not stay in place.
  aio_set_status_reader(nullptr);
}

TEST(AioAccess, OnThisPlatformOnlyTheReadOnlyAttributeRefusesWrites) {
  std::string path = TempPath("readonly");
  FILE *f = fopen(path.c_str(), "w");
  fclose(f);
  // An identity that owns nothing, so the writes granted below do not come from a matching owner.
  aio_identity nobody = {77, 77, 0, 0, nullptr};
  EXPECT_EQ(0, aio_access_check(path.c_str(), 2, &nobody));
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(-1, aio_access_check(path.c_str(), 2, &nobody));
  EXPECT_EQ(0, aio_access_check(path.c_str(), 0, &nobody));
  // Windows does not delete a file that is still marked read-only.
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileA(path.c_str());
  // The file is gone by now, so the answer depends on the folder; in the next check the folder is
  // missing too.
  EXPECT_EQ(0, aio_access_check((path + "-new").c_str(), 1, &nobody)) << "a new file in the temporary folder";
  EXPECT_EQ(-1, aio_access_check((path + "-no\\such\\dir\\new").c_str(), 1, &nobody));
}

}  // namespace
