// Unix-style file calls: open dispositions and prefixes, read/write/lseek, appending by two
// writers, stat, access, unlink and the raw-device names. Files live in a folder of this test
// process under the build tree.
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>
#include <windows.h>

#include <string>

#include "oslib/nt_filio.h"
#include "tests/oslib/tempdir.h"

namespace {

std::string g_dir;

std::string Path(const char *name) { return g_dir + "\\" + name; }

void WriteFileText(const std::string &path, const std::string &text) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD put;
  WriteFile(h, text.data(), (DWORD)text.size(), &put, nullptr);
  CloseHandle(h);
}

// Sharing both reading and writing lets this open succeed while another handle still has the file
// open for writing. Any failed open counts as "<missing>", and at most 4,096 bytes are returned,
// which is enough for the small files used here.
std::string ReadFileText(const std::string &path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "<missing>";
  char buf[4096];
  DWORD got = 0;
  ReadFile(h, buf, sizeof buf, &got, nullptr);
  CloseHandle(h);
  return std::string(buf, got);
}

class Filio : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { g_dir = testtmp::fresh("filio"); }
  static void TearDownTestSuite() { testtmp::remove_tree(g_dir); }
  // CREATE_ALWAYS cannot replace a read-only file, so a test that sets that attribute has to
  // remove the file again, as the unlink test does.
  void SetUp() override { WriteFileText(Path("existing.txt"), "0123456789"); }
};

TEST_F(Filio, OpenTable) {
  // An err of -1 means that the errno value is not checked for that row, and content_after is what
  // the file must hold once the descriptor is closed.
  struct Row {
    const char *name; int flags; bool ok; int err; const char *content_after;
  } rows[] = {
      {"missing.txt", NT_O_RDONLY, false, 2, "<missing>"},
      {"**missing.txt", NT_O_RDONLY | NT_O_CREAT, false, 2, "<missing>"},  // existing only
      {"**existing.txt", NT_O_RDONLY | NT_O_CREAT, true, 0, "0123456789"},
      {"*existing.txt", NT_O_RDONLY, true, 0, "0123456789"},
      {"new1.txt", NT_O_WRONLY | NT_O_CREAT, true, 0, ""},
      {"existing.txt", NT_O_WRONLY | NT_O_CREAT | NT_O_TRUNC, true, 0, ""},
      {"existing.txt", NT_O_WRONLY | NT_O_TRUNC, true, 0, ""},
      {"existing.txt", NT_O_RDWR | NT_O_CREAT, true, 0, "0123456789"},
      {"existing.txt", NT_O_WRONLY | NT_O_CREAT | NT_O_EXCL, false, -1, "0123456789"},
      {"missing.txt", NT_O_WRONLY | NT_O_TRUNC, false, 2, "<missing>"},
  };
  for (const Row &r : rows) {
    // Several rows truncate existing.txt, so the fixture's set-up is repeated by hand for every
    // row; the two deletes likewise undo what an earlier row may have created.
    SetUp();
    const char *file = r.name + strspn(r.name, "*");
    DeleteFileA(Path("missing.txt").c_str());
    DeleteFileA(Path("new1.txt").c_str());
    // The stars must lead the whole path and not just the file name: "**missing.txt" becomes "**",
    // then the folder, then "missing.txt".
    std::string path = std::string(r.name, file - r.name) + Path(file);
    testing::internal::CaptureStdout();
    errno = 0;
    int fd = nt_open(path.c_str(), r.flags);
    // Saved at once, because fetching the captured output makes file calls of its own that can
    // change errno.
    int err = errno;
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.ok, fd != -1) << r.name << " flags " << r.flags;
    if (fd != -1) {
      EXPECT_EQ(0, nt_close(fd));
    } else if (r.err >= 0) {
      EXPECT_EQ(r.err, err) << r.name;
    }
    // A missing file is reported silently; other failures print the failure line.
    if (fd == -1) {
      EXPECT_EQ(err == 2, out.empty()) << r.name << ": " << out;
    }
    EXPECT_EQ(r.content_after, ReadFileText(Path(file))) << r.name;
  }
}

TEST_F(Filio, ReadWriteSeek) {
  int fd = nt_open(Path("rw.txt").c_str(), NT_O_RDWR | NT_O_CREAT | NT_O_TRUNC);
  ASSERT_NE(-1, fd);
  EXPECT_EQ(5, nt_write(fd, "hello", 5));
  EXPECT_EQ(0, nt_lseek(fd, 0, 0));
  char buf[8] = {};
  EXPECT_EQ(5, nt_read(fd, buf, sizeof buf));
  EXPECT_STREQ("hello", buf);
  EXPECT_EQ(0, nt_read(fd, buf, sizeof buf));  // at the end
  // Three back from the end of five bytes is 2, and one on from there is 3. The starting points
  // are 0 for the beginning, 1 for the current position and 2 for the end; 3 is refused with errno
  // 22.
  EXPECT_EQ(2, nt_lseek(fd, -3, 2));
  EXPECT_EQ(3, nt_lseek(fd, 1, 1));
  errno = 0;
  EXPECT_EQ(-1, nt_lseek(fd, 0, 3));
  EXPECT_EQ(22, errno);
  NtStat st;
  EXPECT_EQ(0, nt_fstat(fd, &st));
  EXPECT_EQ(NT_S_IFREG, st.st_mode);
  EXPECT_EQ(5u, st.st_size);
  EXPECT_EQ(0, nt_close(fd));
  // A descriptor that is not open (a closed one may be reused at once): errno 9, no line.
  const int kNotOpen = 0x7FFF0000;
  testing::internal::CaptureStdout();
  errno = 0;
  int rc = nt_read(kNotOpen, buf, 1);
  int err = errno;
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(-1, rc);
  EXPECT_EQ(9, err);
  EXPECT_EQ("", out);
  // nt_creat truncates.
  fd = nt_creat(Path("rw.txt").c_str(), 0644);
  ASSERT_NE(-1, fd);
  nt_close(fd);
  EXPECT_EQ("", ReadFileText(Path("rw.txt")));
}

TEST_F(Filio, TwoAppendersLoseNoLine) {
  WriteFileText(Path("log.txt"), "start\n");
  int a = nt_open(Path("log.txt").c_str(), NT_O_WRONLY | NT_O_APPEND | NT_O_CREAT);
  // Opened while the first descriptor is still open, so the open for appending has to let others
  // write at the same time.
  int b = nt_open(Path("log.txt").c_str(), NT_O_WRONLY | NT_O_APPEND | NT_O_CREAT);
  ASSERT_NE(-1, a);
  ASSERT_NE(-1, b);
  std::string want = "start\n";
  for (int i = 0; i < 5; ++i) {
    // Each write must find the current end of the file. The first "a1\n" fills bytes 6 to 8, so
    // the first "b2\n" has to start at 9; a position remembered by each descriptor would make the
    // two overwrite each other.
    ASSERT_EQ(3, nt_write(a, "a1\n", 3));
    ASSERT_EQ(3, nt_write(b, "b2\n", 3));
    want += "a1\nb2\n";
  }
  nt_close(a);
  nt_close(b);
  EXPECT_EQ(want, ReadFileText(Path("log.txt")));
  // Read-write with append keeps reading.
  int rw = nt_open(Path("log.txt").c_str(), NT_O_RDWR | NT_O_APPEND);
  ASSERT_NE(-1, rw);
  EXPECT_EQ(0, nt_lseek(rw, 0, 0));
  char buf[6];
  EXPECT_EQ(6, nt_read(rw, buf, 6));
  EXPECT_EQ(0, memcmp(buf, "start\n", 6));
  // The read left the position at 6, yet the text must land at the end of the file and not over
  // the first "a1" line.
  EXPECT_EQ(4, nt_write(rw, "end\n", 4));
  nt_close(rw);
  EXPECT_EQ(want + "end\n", ReadFileText(Path("log.txt")));
}

TEST_F(Filio, StatAccessUnlink) {
  NtStat st;
  EXPECT_EQ(0, nt_stat(Path("existing.txt").c_str(), &st));
  EXPECT_EQ(0, errno);
  EXPECT_EQ(NT_S_IFREG, st.st_mode);
  EXPECT_EQ(10u, st.st_size);
  errno = 0;
  EXPECT_EQ(-1, nt_stat(Path("missing.txt").c_str(), &st));
  EXPECT_EQ(2, errno);

  // The mode is not judged bit by bit: 3 and 5 are refused with errno 13 although 7, which
  // includes both, is accepted.
  struct Row { std::string path; int mode; int rc; int err; } rows[] = {
      {Path("existing.txt"), 0, 0, 0}, {Path("existing.txt"), 1, 0, 0},
      {Path("existing.txt"), 2, 0, 0}, {Path("existing.txt"), 4, 0, 0},
      {Path("existing.txt"), 6, 0, 0}, {Path("existing.txt"), 7, 0, 0},
      {Path("existing.txt"), 3, -1, 13}, {Path("existing.txt"), 5, -1, 13},
      {Path("missing.txt"), 0, -1, 2},   {g_dir, 0, 0, 0},  // directories too
  };
  for (const Row &r : rows) {
    errno = 0;
    EXPECT_EQ(r.rc, nt_access(r.path.c_str(), r.mode)) << r.path << " mode " << r.mode;
    if (r.rc) {
      EXPECT_EQ(r.err, errno) << r.path << " mode " << r.mode;
    }
  }

  // unlink: 1 deleted (read-only attribute cleared first), 0 failed.
  SetFileAttributesA(Path("existing.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(1, nt_unlink(Path("existing.txt").c_str()));
  EXPECT_EQ("<missing>", ReadFileText(Path("existing.txt")));
  testing::internal::CaptureStdout();
  errno = 0;
  EXPECT_EQ(0, nt_unlink(Path("existing.txt").c_str()));
  EXPECT_EQ(2, errno);
  EXPECT_EQ("", testing::internal::GetCapturedStdout());
}

TEST(FilioNames, RawDevices) {
  // Either kind of slash and either case is accepted. A drive counts as raw only if the name is a
  // single letter and a colon with nothing after it, so a path below the drive and "CD:" do not.
  struct Row { const char *path; int raw; } rows[] = {
      {"\\\\.\\PhysicalDrive0", 1}, {"//./physicaldrive1", 1}, {"\\\\.\\C:", 1},
      {"\\\\.\\C:\\dir", 0},        {"C:\\dir\\file", 0},       {"\\\\.\\CD:", 0},
      {"", 0},
  };
  for (const Row &r : rows) EXPECT_EQ(r.raw, nt_is_raw_device(r.path)) << r.path;
  int flags = 4;
  // A leading star adds bit 1 to the flags, 4 becoming 5, and leaves the other bits alone; without
  // a star nothing changes.
  EXPECT_EQ(0, nt_raw_flag("*x", &flags));
  EXPECT_EQ(5, flags);
  flags = 4;
  nt_raw_flag("x", &flags);
  EXPECT_EQ(4, flags);
}

TEST_F(Filio, OverlappedWrite) {
  HANDLE h = CreateFileA(Path("ov.bin").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                         CREATE_ALWAYS, FILE_FLAG_OVERLAPPED, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  OVERLAPPED ov = {};
  ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD done = 0;
  EXPECT_EQ(0, nt_write_overlapped(h, "abcd", 4, &done, &ov));
  // The write may still be under way when the call above returns 0, so the byte count is taken
  // only after this waits for the end.
  GetOverlappedResult(h, &ov, &done, TRUE);
  EXPECT_EQ(4u, done);
  // Zeroing the request also sets the file offset in its OVERLAPPED part to 0, so the read starts
  // at the beginning.
  NtAioRequest req = {};
  char buf[4];
  req.handle = h;
  req.buffer = buf;
  req.length = 4;
  req.overlapped.hEvent = ov.hEvent;
  ResetEvent(ov.hEvent);
  EXPECT_EQ(0, nt_start_read(&req));
  GetOverlappedResult(h, &req.overlapped, &req.done, TRUE);
  EXPECT_EQ(4u, req.done);
  EXPECT_EQ(0, memcmp(buf, "abcd", 4));
  CloseHandle(ov.hEvent);
  CloseHandle(h);
}

// Positioned transfers with and without an event, on handles opened for synchronous and for
// overlapped I/O: the bytes land at the offset, the end of the file reads 0 bytes, and a bad
// handle fails with errno 9.
TEST_F(Filio, TransfersAtAnOffset) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  for (DWORD flags : {(DWORD)0, (DWORD)FILE_FLAG_OVERLAPPED}) {
    for (HANDLE ev : {(HANDLE) nullptr, event}) {
      SCOPED_TRACE(testing::Message() << "overlapped handle " << (flags != 0) << ", event " << (ev != nullptr));
      HANDLE h = CreateFileA(Path("at.bin").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                             CREATE_ALWAYS, flags, nullptr);
      ASSERT_NE(INVALID_HANDLE_VALUE, h);
      // Writing at 8,192 first makes the file 8,196 bytes long with a gap in front. That is why
      // the 8-byte read there gets only 4, the byte after "ab" reads as zero, and offset 9,000 is
      // past the end.
      EXPECT_EQ(4, nt_transfer_at(h, (void *)"wxyz", 4, 8192, 1, ev));
      EXPECT_EQ(2, nt_transfer_at(h, (void *)"ab", 2, 0, 1, ev));
      char buf[8] = {};
      EXPECT_EQ(4, nt_transfer_at(h, buf, 8, 8192, 0, ev));
      EXPECT_EQ(0, memcmp(buf, "wxyz", 4));
      EXPECT_EQ(3, nt_transfer_at(h, buf, 3, 0, 0, ev));
      EXPECT_EQ(0, memcmp(buf, "ab\0", 3));
      EXPECT_EQ(0, nt_transfer_at(h, buf, 8, 9000, 0, ev));
      CloseHandle(h);
      errno = 0;
      // The handle was closed just above, which makes it the bad handle for this case.
      EXPECT_EQ(-1, nt_transfer_at(h, buf, 8, 0, 0, ev));
      EXPECT_EQ(9, errno);
    }
  }
  CloseHandle(event);
}

}  // namespace
