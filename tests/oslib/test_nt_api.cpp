// The Win32 error map, the failure line and the nt_api wrappers.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <errno.h>
#include <io.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <string>
#include <vector>

#include "oslib/nt_api.h"

namespace {

// Runs the nt_api wrappers against real Win32 objects, files and threads, and checks both the
// result and what a failure leaves behind. On failure the Win32 error is turned into an errno
// value, and several calls also print a line "name: w32ec=code at file:line" on standard output,
// which the tests capture. Tests that look at errno often preset it, so that a stale value cannot
// pass. WinSock start-up and its exit switch are process-wide state, which the last test has to
// put back.
TEST(ErrorMap, TableRows) {
  struct Row { DWORD win32; int err; } rows[] = {
      {2, 2},    {3, 2},    {20, 2},   {55, 2},   {161, 2},  {267, 2},   {5, 13},
      {32, 13},  {33, 13},  {65, 13},  {6, 9},    {8, 12},   {14, 12},   {1453, 12},
      {1454, 12}, {38, 6},  {54, 16},  {148, 16}, {110, 5},  {995, 5},   {996, 5},
      {1117, 5}, {111, 38}, {183, 17}, {997, 36}, {1455, 7}, {1784, 14}, {87, 0},
      {0, 0},    {1, 0},
  };
  for (const Row &r : rows)
    EXPECT_EQ(r.err, nt_map_win32_error(r.win32)) << "win32 error " << r.win32;
}

TEST(W32FailureLine, FormatAndErrno) {
  testing::internal::CaptureStdout();
  SetLastError(ERROR_ALREADY_EXISTS);
  // The error code is not an argument: it is taken from the thread's last error. SetLastError
  // therefore comes right before this call and after the capture starts, since the capture makes
  // system calls that could change it.
  int err = nt_report_w32_failure("CreateEventA", "oslib/nt_api.cpp", 42);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ("CreateEventA: w32ec=183 at oslib/nt_api.cpp:42\n", out);
  EXPECT_EQ(17, err);
  EXPECT_EQ(17, errno);
}


// A scratch directory under the build, distinct per test program.
std::string scratch_dir() {
  const char *build = getenv("KBX_BUILD_DIR");
  std::string dir = std::string(build ? build : ".") + "/scratch-nt-api";
  // The result is ignored on purpose of reuse: on a second run the directory already exists, the
  // call fails, and the path is still good.
  CreateDirectoryA(dir.c_str(), NULL);
  return dir;
}

TEST(ByteOrder, LoadAndStore) {
  unsigned char bytes[6] = {0xEE, 0x12, 0x34, 0x56, 0x78, 0xEE};
  EXPECT_EQ(0x12345678u, nt_load_be32(bytes + 1));  // unaligned
  unsigned char out[6] = {0, 0, 0, 0, 0, 0};
  uint32_t reversed = nt_store_be32(0x12345678u, out + 1);
  // The return value is the word as it lies in memory on a little-endian machine, 0x12345678 with
  // its bytes reversed. The outer bytes of the array must stay 0, which shows that exactly four
  // bytes are written.
  EXPECT_EQ(0x78563412u, reversed);
  const unsigned char want[6] = {0, 0x12, 0x34, 0x56, 0x78, 0};
  EXPECT_EQ(0, memcmp(want, out, sizeof out));
}

TEST(LfToCrlf, Cases) {
  struct Case {
    const char *text;
    int capacity;
    const char *want;
  } cases[] = {
      {"a\nb", 10, "a\r\nb"},
      {"a\nb", 3, "a\r"},  // cut to capacity - 1
      {"a\nb", 4, "a\r\n"},
      {"a\nb", 5, "a\r\nb"},
      {"", 5, ""},
      {"abc", 1, ""},
      {"\n\n", 10, "\r\n\r\n"},
      {"no newline", 20, "no newline"},
      // longer than the capacity: only the first capacity - 2 characters are used
      {"ab\ncdef", 4, "ab"},
      {"a\nbcdef", 5, "a\r\nb"},
      {"a\nbcdef", 4, "a\r\n"},
  };
  // The text is first shortened if it is longer than the capacity, then expanded, then cut to
  // capacity - 1. For "a\nbcdef" with capacity 5 the first 3 characters "a\nb" are kept and become
  // "a\r\nb", 4 characters plus the terminator. For "a\nb" with capacity 3 nothing is dropped
  // beforehand, but the expanded text is cut to "a\r".
  for (const Case &c : cases) {
    char buf[64];
    // The filler makes a missing terminator visible, because the comparison would then run on into
    // the 'Z' bytes.
    memset(buf, 'Z', sizeof buf);
    strcpy(buf, c.text);
    nt_lf_to_crlf(buf, c.capacity);
    EXPECT_STREQ(c.want, buf) << "text \"" << c.text << "\" capacity " << c.capacity;
    EXPECT_LE(strlen(buf), (size_t)(c.capacity > 0 ? c.capacity - 1 : 0));
  }
}

TEST(LfToCrlf, LongTextUsesHeapAreaAndKeepsGuard) {
  // 3,000 characters with a newline every tenth: twice the length is above the small area.
  std::string text;
  for (int i = 0; i < 300; ++i) text += "abcdefghi\n";
  std::string want;
  for (int i = 0; i < 300; ++i) want += "abcdefghi\r\n";
  std::vector<char> buf(4000, 'G');
  memcpy(buf.data(), text.c_str(), text.size() + 1);
  nt_lf_to_crlf(buf.data(), 3400);
  // The 300 added carriage returns make 3,300 characters, so the limit of 3,399 cuts nothing off
  // here. The capacity of 3,301 used below is the exact fit: 3,300 characters and the terminator.
  EXPECT_EQ(want.substr(0, 3399), std::string(buf.data()));
  EXPECT_EQ('G', buf[3400]) << "nothing written past the capacity";

  // The whole result fits when the capacity allows it.
  std::vector<char> big(4000, 'G');
  memcpy(big.data(), text.c_str(), text.size() + 1);
  nt_lf_to_crlf(big.data(), 3301);
  EXPECT_EQ(want, std::string(big.data()));
}

TEST(Events, CreateExistingOpenMissing) {
  char name[64];
  // Named events are visible to other processes, so the process id keeps two runs of this program
  // at the same time from meeting on one name.
  snprintf(name, sizeof name, "kbx-test-event-%lu", GetCurrentProcessId());
  HANDLE first = nt_create_event(NULL, TRUE, FALSE, name);
  ASSERT_NE(nullptr, first);

  errno = 0;
  HANDLE again = nt_create_event(NULL, TRUE, FALSE, name);
  EXPECT_EQ(nullptr, again) << "an event of that name already existed";
  EXPECT_EQ(NT_EEXIST, errno);
  EXPECT_EQ((DWORD)ERROR_ALREADY_EXISTS, GetLastError());

  // The refused second handle was closed: once the first is closed the name is gone.
  EXPECT_EQ(1, nt_close_handle(first));
  testing::internal::CaptureStdout();
  HANDLE opened = nt_open_event(EVENT_ALL_ACCESS, FALSE, name);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(nullptr, opened);
  // Only the start of the line is compared, because the source line number that follows the colon
  // changes whenever nt_api.cpp is edited.
  EXPECT_EQ(0u, out.find("OpenEventA: w32ec=2 at oslib/nt_api.cpp:")) << out;
  EXPECT_EQ('\n', out.empty() ? 0 : out.back());
  EXPECT_EQ(NT_ENOENT, errno);

  // An unnamed event signals through the wait wrapper.
  HANDLE ev = nt_create_event(NULL, TRUE, TRUE, NULL);
  ASSERT_NE(nullptr, ev);
  EXPECT_EQ(WAIT_OBJECT_0, nt_wait_object(ev, 0));
  // The event is a manual-reset one, so the successful wait above left it signalled; without this
  // reset the next wait would succeed too.
  ResetEvent(ev);
  EXPECT_EQ((DWORD)WAIT_TIMEOUT, nt_wait_object(ev, 0));
  nt_close_handle(ev);
}

TEST(Events, OpenExisting) {
  char name[64];
  snprintf(name, sizeof name, "kbx-test-open-%lu", GetCurrentProcessId());
  HANDLE ev = nt_create_event(NULL, FALSE, FALSE, name);
  ASSERT_NE(nullptr, ev);
  HANDLE opened = nt_open_event(EVENT_ALL_ACCESS, FALSE, name);
  ASSERT_NE(nullptr, opened);
  // The signal is set through one handle and waited for through the other, which shows that both
  // refer to the same event.
  SetEvent(opened);
  EXPECT_EQ(WAIT_OBJECT_0, nt_wait_object(ev, 1000));
  nt_close_handle(opened);
  nt_close_handle(ev);
}

TEST(Semaphores, ReleaseAndWait) {
  HANDLE sem = nt_create_semaphore(NULL, 0, 2, NULL);
  ASSERT_NE(nullptr, sem);
  LONG previous = -1;
  EXPECT_NE(0, nt_release_semaphore(sem, 2, &previous));
  EXPECT_EQ(0, previous);
  // The count is already at its maximum of 2. A refused release adds nothing, so exactly two waits
  // succeed below and the third times out.
  EXPECT_EQ(0, nt_release_semaphore(sem, 1, NULL)) << "beyond the maximum";
  EXPECT_EQ(WAIT_OBJECT_0, nt_wait_object(sem, 0));
  EXPECT_EQ(WAIT_OBJECT_0, nt_wait_object(sem, 0));
  EXPECT_EQ((DWORD)WAIT_TIMEOUT, nt_wait_object(sem, 0));
  nt_close_handle(sem);
}

unsigned __stdcall count_up(void *arg) {
  for (int i = 0; i < 10000; ++i) nt_interlocked_increment((volatile LONG *)arg);
  return 7;
}

TEST(Threads, CreateAndInterlocked) {
  volatile LONG word = 0;
  HANDLE threads[4];
  for (HANDLE &t : threads) {
    unsigned id = 0;
    // The threads write to a local variable of this test, so it must not return while one is still
    // running; the loop below waits for each of them.
    t = nt_create_thread(NULL, 0, count_up, (void *)&word, 0, &id);
    ASSERT_NE(nullptr, t);
    EXPECT_NE(0u, id);
  }
  for (HANDLE t : threads) {
    EXPECT_EQ(WAIT_OBJECT_0, nt_wait_object(t, 10000));
    DWORD code = 0;
    GetExitCodeThread(t, &code);
    EXPECT_EQ(7u, code);
    nt_close_handle(t);
  }
  // Four threads times 10,000 increments. A lost update would leave less, and the decrement
  // returns the new value, not the old one.
  EXPECT_EQ(40000, word);
  EXPECT_EQ(39999, nt_interlocked_decrement(&word));
}

TEST(SpinUnlock, ClearsLockWordAndTheTwoBytesAfter) {
  alignas(4) unsigned char lock[8] = {1, 0, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  EXPECT_EQ((void *)lock, nt_spin_unlock(lock));
  // Four bytes are cleared in all, so whatever a caller keeps in the two bytes behind the lock
  // word is lost on unlock; the bytes from offset 4 on are kept.
  const unsigned char want[8] = {0, 0, 0, 0, 0xCC, 0xDD, 0xEE, 0xFF};
  EXPECT_EQ(0, memcmp(want, lock, sizeof lock));
}

TEST(Time, GettimeofdayReturnsOneAndNoMicroseconds) {
  NtTimeVal tv = {-1, -1};
  time_t before = time(NULL);
  EXPECT_EQ(1, nt_gettimeofday(&tv));
  time_t after = time(NULL);
  EXPECT_EQ(0, tv.tv_usec);
  // The time is bracketed by two time() calls instead of compared with one, so a second that ends
  // between the calls does not fail the test.
  EXPECT_GE(tv.tv_sec, (long)before);
  EXPECT_LE(tv.tv_sec, (long)after);
}

TEST(Time, ThreadTimesCountUp) {
  NtThreadTimes a = {-1, -1}, b = {-1, -1};
  ASSERT_EQ(0, nt_thread_times(&a));
  EXPECT_GE(a.user, 0);
  EXPECT_GE(a.kernel, 0);
  // Burn CPU time for about a quarter of a second of wall time.
  DWORD start = GetTickCount();
  volatile double x = 1;
  while (GetTickCount() - start < 250) x = x * 1.0000001 + 1e-9;
  ASSERT_EQ(0, nt_thread_times(&b));
  // The sum is compared, since the burned time may be charged to either part. Equality passes
  // because thread times advance in coarse clock ticks.
  EXPECT_GE(b.user + b.kernel, a.user + a.kernel);
}

TEST(Files, CopyBusyFindLockf) {
  std::string dir = scratch_dir();
  std::string src = dir + "/copy-src.txt", dst = dir + "/copy-dst.txt";
  FILE *f = fopen(src.c_str(), "w");
  ASSERT_NE(nullptr, f);
  fputs("payload", f);
  fclose(f);
  f = fopen(dst.c_str(), "w");
  // The old content is longer than "payload", so a copy that overwrote without shortening the file
  // would leave a tail that the comparison below catches.
  fputs("old and longer", f);
  fclose(f);

  EXPECT_EQ(0, nt_copy_file(src.c_str(), dst.c_str())) << "overwriting is allowed";
  char buf[32] = "";
  f = fopen(dst.c_str(), "r");
  ASSERT_NE(nullptr, f);
  ASSERT_NE(nullptr, fgets(buf, sizeof buf, f));
  fclose(f);
  EXPECT_STREQ("payload", buf);
  errno = 0;
  EXPECT_EQ(-1, nt_file_copy((dir + "/no-such").c_str(), dst.c_str()));
  EXPECT_EQ(NT_ENOENT, errno);

  DWORD err = 99;
  // The result is 1 when the file can be had and 0 when it cannot. A missing file gives 0 as well,
  // so a caller must look at the error code to tell it from a file in use.
  EXPECT_EQ(1, nt_file_busy(src.c_str(), &err)) << "nobody holds it";
  EXPECT_EQ(0u, err);
  HANDLE held = CreateFileA(src.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                            0, NULL);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  EXPECT_EQ(0, nt_file_busy(src.c_str(), &err));
  EXPECT_EQ((DWORD)ERROR_SHARING_VIOLATION, err);
  CloseHandle(held);
  EXPECT_EQ(0, nt_file_busy((dir + "/no-such").c_str(), &err));
  EXPECT_EQ((DWORD)ERROR_FILE_NOT_FOUND, err);

  WIN32_FIND_DATAA data;
  HANDLE search = nt_find_first((dir + "/copy-*.txt").c_str(), &data);
  ASSERT_NE(INVALID_HANDLE_VALUE, search);
  // Starts at 1 because nt_find_first has already delivered the first match; the loop counts only
  // the ones after it.
  int found = 1;
  while (nt_find_next(search, &data)) ++found;
  EXPECT_EQ(2, found);
  EXPECT_TRUE(nt_find_close(search));
  errno = 0;
  EXPECT_EQ(INVALID_HANDLE_VALUE, nt_find_first((dir + "/none-*.x").c_str(), &data));
  EXPECT_EQ(NT_ENOENT, errno);

  for (int cmd : {0, 1, 2, 3}) EXPECT_EQ(0, nt_lockf(3, cmd, 0));
}

TEST(Handles, DuplicateAndFailure) {
  HANDLE ev = CreateEventA(NULL, TRUE, FALSE, NULL);
  HANDLE dup = nt_dup_handle(ev);
  ASSERT_NE(nullptr, dup);
  // Signalling the duplicate must release a wait on the original. Each handle is then closed on
  // its own, as closing one does not close the other.
  SetEvent(dup);
  EXPECT_EQ(WAIT_OBJECT_0, nt_wait_object(ev, 0));
  nt_close_handle(dup);
  nt_close_handle(ev);

  testing::internal::CaptureStdout();
  HANDLE bad = nt_dup_handle((HANDLE)(intptr_t)0x7ffc);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(nullptr, bad);
  EXPECT_EQ(0u, out.find("DuplicateHandle: w32ec=6 at oslib/nt_api.cpp:")) << out;
  EXPECT_EQ(NT_EBADF, errno);
}

TEST(System, PageSizeDirsAndNames) {
  EXPECT_EQ(4096, nt_page_size());
  char buf[MAX_PATH];
  EXPECT_GT(nt_get_windows_dir(buf, sizeof buf), 0u);
  EXPECT_GT(nt_get_temp_path(sizeof buf, buf), 0u);
  EXPECT_GT(nt_get_current_dir(sizeof buf, buf), 0u);
  // The size is passed by address and the system call writes the used length back, so it has to be
  // set to the full buffer size before each call.
  DWORD size = sizeof buf;
  EXPECT_TRUE(nt_get_user_name(buf, &size));
  const char *computer = nt_computer_name();
  ASSERT_NE(nullptr, computer);
  EXPECT_GT(strlen(computer), 0u);
  // A NetBIOS computer name has at most 15 characters.
  EXPECT_LT(strlen(computer), 16u);
  void *p = nt_malloc(100);
  ASSERT_NE(nullptr, p);
  nt_free(p);
}

TEST(HostNames, AppendDomain) {
  // The size counts the terminator: "host", a dot and "example.test" make 4 + 1 + 12 = 17
  // characters, so 18 fits and 17 does not.
  struct Case {
    const char *name;
    const char *domain;
    size_t size;
    int result;
    const char *want;
  } cases[] = {
      {"host", "example.test", 64, 0, "host.example.test"},
      {"host.lan", "example.test", 64, 0, "host.lan"},  // already holds a '.'
      {"host", "", 64, 0, "host"},                      // empty domain adds nothing
      {"host", "example.test", 18, 0, "host.example.test"},  // exactly fits
      {"host", "example.test", 17, -1, "host"},         // would not fit: unchanged
  };
  for (const Case &c : cases) {
    char buf[64];
    strcpy(buf, c.name);
    EXPECT_EQ(c.result, nt_append_domain(buf, c.size, c.domain)) << c.name << " " << c.size;
    EXPECT_STREQ(c.want, buf) << c.name << " " << c.size;
  }
}

TEST(WinSock, LookUps) {
  // A successful look-up clears errno, so it starts from a value that would show if it were left
  // alone.
  errno = 99;
  hostent *h = nt_gethostbyname("localhost");
  ASSERT_NE(nullptr, h);
  EXPECT_EQ(0, errno);
  EXPECT_EQ(AF_INET, h->h_addrtype);

  errno = 0;
  EXPECT_EQ(nullptr, nt_getservbyname("no-such-service-kbx", "tcp"));
  EXPECT_NE(0, errno);
  EXPECT_EQ(errno, nt_socket_error());

  char name[256];
  EXPECT_EQ(0, nt_gethostname(name, sizeof name));
  EXPECT_GT(strlen(name), 0u);
  errno = 0;
  // One byte has room for the terminator only, so no real host name fits.
  EXPECT_EQ(-1, nt_gethostname(name, 1));
  EXPECT_EQ(NT_EFAULT, errno);
}

// nt_exit flushes the standard streams; nt_exit_fast does not.
TEST(ExitDeathTest, ExitFlushesFastExitDoesNot) {
  // Standard error is unbuffered by default, so it gets full buffering to make the two exits
  // differ: text still in the buffer appears only if the exit flushes it. The buffer is static
  // because it must still exist while the process is ending.
  static char buf[256];
  EXPECT_EXIT(
      {
        setvbuf(stderr, buf, _IOFBF, sizeof buf);
        fputs("flushed-on-exit", stderr);
        nt_exit(3);
      },
      testing::ExitedWithCode(3), "flushed-on-exit");
  EXPECT_EXIT(
      {
        setvbuf(stderr, buf, _IOFBF, sizeof buf);
        fputs("lost-on-fast-exit", stderr);
        nt_exit_fast(4);
      },
      testing::ExitedWithCode(4), "^$");
}

// A WinSock that cannot be started: a program ends with exit code 1 after the failure line;
// with the exit switched off (a library) only the call fails.
TEST(WinSockDeathTest, StartFailure) {
  // The statement runs in a child process, and EXPECT_EXIT matches only standard error, hence the
  // redirection. The final nt_exit_fast(0) is reached only if the failed start did not end the
  // process, and its exit code 0 then fails the test.
  EXPECT_EXIT(
      {
        _dup2(_fileno(stderr), _fileno(stdout));  // the failure line goes to standard output
        nt_winsock_fail_next_start(WSASYSNOTREADY);
        char name[256];
        nt_gethostname(name, sizeof name);
        nt_exit_fast(0);
      },
      testing::ExitedWithCode(1), "WinSock DLL not found: w32ec=10091 at oslib/nt_api.cpp:");

  // From here on the failure happens in the test process itself, so the exit must be off first.
  // The call then returns null with the raw WinSock code in errno, and the switch is turned on
  // again at the end for later tests.
  nt_set_winsock_exit(0);
  nt_winsock_fail_next_start(WSASYSNOTREADY);
  testing::internal::CaptureStdout();
  errno = 0;
  hostent *h = nt_gethostbyname("localhost");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(nullptr, h);
  EXPECT_EQ(WSASYSNOTREADY, errno);
  EXPECT_EQ(0u, out.find("WinSock DLL not found: w32ec=10091 at oslib/nt_api.cpp:")) << out;
  nt_set_winsock_exit(1);
}

}  // namespace
