// The association services' OS helpers: allocator, mutexes, text helpers, case, the directory
// resolver (which must never move the process's current directory) and the file wrappers.
#include <gtest/gtest.h>

#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>

#include "asf/asfos.h"
#include "common/guarded.h"
#include "oslib/nls_host.h"
#include "oslib/os_status.h"
#include "oslib/tempdir.h"

namespace {

// Every case must give back every block it took.
class Asf : public testing::Test {
 protected:
  // Takes the count as a baseline instead of expecting zero, so blocks that were live before the
  // case are not charged to it.
  void SetUp() override { live_ = asf_alloc_live_count(); }
  // The leak check comes first, then the locale hooks are removed. Later cases such as
  // FindAtStartsTheLocaleFirst begin by expecting that no locale state is installed.
  void TearDown() override {
    EXPECT_EQ(live_, asf_alloc_live_count()) << "allocator blocks left live";
    nls_host_install(nullptr);
  }
  long live_ = 0;
};

// A locale state that is set up, with single bytes, or with 0x81 as the lead byte of
// two-byte characters.
int ready_state(void) { return NLS_HOST_READY; }
// Ignores both arguments, so a byte of 0x81 or above is also a character of its own.
int one_byte(const unsigned char *, int) { return 1; }
// A 0x81 that is the last byte available counts as one, so the length returned stays within avail.
int lead_81(const unsigned char *p, int avail) { return (*p == 0x81 && avail > 1) ? 2 : 1; }
// Shifts in place. The casts to unsigned char matter because toupper and tolower have undefined
// behaviour for negative values other than EOF, which a signed char above 0x7f would give.
int ascii_shift(char *text, int upper) {
  for (char *p = text; *p; ++p) *p = upper ? (char)toupper((unsigned char)*p)
                                           : (char)tolower((unsigned char)*p);
  return 0;
}
// The brackets make a conversion visible in the result. The text comes from strdup, not asf_alloc,
// so it does not enter the live block count.
char *os_to_client_brackets(const char *text) {
  std::string s = std::string("[") + text + "]";
  return strdup(s.c_str());
}

// Reports a ready locale with the given character length rule. The hooks not set here stay null,
// so no code set conversion is installed.
void install_locale(int (*char_length)(const unsigned char *, int)) {
  NlsHostHooks h = {};
  h.state = ready_state;
  h.char_length = char_length;
  h.shift_case = ascii_shift;
  nls_host_install(&h);
}

// Asks Windows directly, which gives the tests a reference that does not depend on asf_getcwd or
// the resolver.
std::string current_dir() {
  char buf[MAX_PATH];
  GetCurrentDirectoryA(sizeof buf, buf);
  return buf;
}

// The first argument may be null or, as with 7, an address that cannot be read, so the allocator
// must not look through it. A request for 0 bytes still yields a block that counts as live and has
// to be freed, while freeing null returns -1 and leaves the count alone.
TEST_F(Asf, AllocatorZeroFillsAndCounts) {
  unsigned char *a = static_cast<unsigned char *>(asf_alloc(nullptr, 300));
  ASSERT_NE(nullptr, a);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(0, a[i]) << "byte " << i;
  void *b = asf_alloc(reinterpret_cast<void *>(7), 0);
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(live_ + 2, asf_alloc_live_count());
  EXPECT_EQ(0, asf_free(nullptr, a));
  EXPECT_EQ(0, asf_free(nullptr, b));
  EXPECT_EQ(-1, asf_free(nullptr, nullptr));
  EXPECT_EQ(live_, asf_alloc_live_count());
  EXPECT_EQ(0, asf_os_noop());
}

// The third element stands guard: the call may write two ints and no more.
TEST_F(Asf, StatusPair) {
  int pair[3] = {1, 2, 3};
  asf_set_status(pair, -930, 11001);
  EXPECT_EQ(-930, pair[0]);
  EXPECT_EQ(11001, pair[1]);
  EXPECT_EQ(3, pair[2]);
}

// The first trylock runs on another thread because a recursive mutex would let its owner in again
// and prove nothing. Each join comes before the result is read, which makes the plain int safe to
// share.
TEST_F(Asf, MutexExcludesOtherThreads) {
  asf_mutex_t *m = nullptr;
  ASSERT_EQ(0, asf_mutex_create(&m, "ignored", 0));
  ASSERT_NE(nullptr, m);
  ASSERT_EQ(0, asf_mutex_lock(m));
  int other = 99;
  std::thread([&] { other = asf_mutex_trylock(m); }).join();
  EXPECT_EQ(-1, other) << "trylock must not report a mutex held by another thread as taken";
  EXPECT_EQ(0, asf_mutex_unlock(m));
  // The thread that gets the mutex must also release it before it ends. Otherwise the workers
  // below would wait forever for a mutex whose holder is gone.
  std::thread([&] {
    other = asf_mutex_trylock(m);
    if (other == 0) asf_mutex_unlock(m);
  }).join();
  EXPECT_EQ(0, other);
  EXPECT_EQ(-1, asf_mutex_unlock(m)) << "unlock without holding it";

  // The number inside goes above 1 only if both workers are between lock and unlock at once.
  // Atomic counters keep a failing mutex visible as a count instead of turning it into a data
  // race.
  std::atomic<int> inside{0}, overlap{0};
  auto worker = [&] {
    for (int i = 0; i < 200; ++i) {
      asf_mutex_lock(m);
      if (++inside > 1) ++overlap;
      --inside;
      asf_mutex_unlock(m);
    }
  };
  std::thread t1(worker), t2(worker);
  t1.join();
  t2.join();
  EXPECT_EQ(0, overlap.load());
  EXPECT_EQ(0, asf_mutex_destroy(m));
}

// Empty text passes because it holds no character that is not a digit. The byte 0xB9 is a
// superscript one in Latin-1 and must still be refused, and it is negative where char is signed.
TEST_F(Asf, AllDigitsAndWords) {
  struct Row { const char *text; int expected; } rows[] = {
      {"", 1}, {"0123456789", 1}, {"12a", 0}, {" 1", 0}, {"-1", 0}, {"\xB9", 0}};
  for (const Row &r : rows) EXPECT_EQ(r.expected, asf_all_digits(r.text)) << r.text;

  // Two scans run interleaved, each with its own save pointer, so neither may disturb the other.
  // Runs of delimiters count as one: the first text gives alpha, beta and gamma with no empty word
  // at its ends or between the doubled commas. The texts are arrays because words are cut in
  // place.
  char a[] = ",alpha, beta,,gamma,";
  char b[] = "one two";
  char *sa = nullptr, *sb = nullptr;
  EXPECT_STREQ("alpha", asf_strtok(a, ", ", &sa));
  EXPECT_STREQ("one", asf_strtok(b, " ", &sb));
  EXPECT_STREQ("beta", asf_strtok(nullptr, ", ", &sa));
  EXPECT_STREQ("two", asf_strtok(nullptr, " ", &sb));
  EXPECT_STREQ("gamma", asf_strtok(nullptr, ", ", &sa));
  EXPECT_EQ(nullptr, asf_strtok(nullptr, ", ", &sa));
  EXPECT_EQ(nullptr, asf_strtok(nullptr, " ", &sb));
}

// An offset of 0 is ambiguous: it comes back for "@srv", where the sign is first, and for
// "stores", which has none. Only the error value, 0 or -1, tells them apart.
TEST_F(Asf, FindAtStartsTheLocaleFirst) {
  int error = 0;
  // No locale library: its start-up fails and its status comes back.
  EXPECT_EQ(0, asf_find_at("ab@srv", &error));
  EXPECT_EQ(NLS_HOST_NO_LOCALE, error);

  install_locale(one_byte);
  struct Row { const char *text; int offset; int error; } rows[] = {
      {"ab@srv", 2, 0}, {"@srv", 0, 0}, {"stores", 0, -1}, {"", 0, -1}, {"a@b@c", 1, 0}};
  for (const Row &r : rows) {
    // A value that no row expects, so a call that leaves the error unwritten fails, on success
    // too.
    error = 12345;
    EXPECT_EQ(r.offset, asf_find_at(r.text, &error)) << r.text;
    EXPECT_EQ(r.error, error) << r.text;
  }
  // A trail byte that looks like '@' is part of its character.
  install_locale(lead_81);
  // Bytes 0 and 1 form one character and x is byte 2, so the first real '@' is at offset 3. In the
  // shorter text below the only '@' is a trail byte, hence not found.
  EXPECT_EQ(3, asf_find_at("\x81@x@y", &error));
  EXPECT_EQ(0, error);
  EXPECT_EQ(0, asf_find_at("\x81@", &error));
  EXPECT_EQ(-1, error);
}

TEST_F(Asf, CaseShiftAndStatusWord) {
  os_set_status(-3);
  EXPECT_EQ(-1, asf_downshift(nullptr));
  EXPECT_EQ(OS_STATUS_NULLARG, os_status());
  EXPECT_EQ(-1, asf_upshift(nullptr));
  EXPECT_EQ(OS_STATUS_NULLARG, os_status());

  char text[] = "MiXed 1";
  EXPECT_EQ(0, asf_downshift(text));
  EXPECT_STREQ("MiXed 1", text) << "no locale state: the text stays";
  // A shift that had no locale to work with still counts as success and clears the status left by
  // the null calls.
  EXPECT_EQ(0, os_status());

  install_locale(one_byte);
  EXPECT_EQ(0, asf_downshift(text));
  EXPECT_STREQ("mixed 1", text);
  EXPECT_EQ(0, asf_upshift(text));
  EXPECT_STREQ("MIXED 1", text);

  // Only ASCII letters change, even with a locale installed. 0xC0 is a capital letter in Latin-1
  // with a lower case form there, yet both functions must return it as it came.
  struct Row { int byte, lower, upper; } rows[] = {
      {'A', 'a', 'A'}, {'z', 'z', 'Z'}, {'5', '5', '5'}, {0xA0, 0xA0, 0xA0}, {0xC0, 0xC0, 0xC0}};
  for (const Row &r : rows) {
    EXPECT_EQ(r.lower, asf_tolower8(r.byte)) << r.byte;
    EXPECT_EQ(r.upper, asf_toupper8(r.byte)) << r.byte;
  }
}

// Without hooks the directory comes back unchanged. The second part installs only the state and
// the conversion, so the brackets around the path can come from nowhere but os_to_client.
TEST_F(Asf, GetcwdConvertsToTheClientCodeSet) {
  char buf[ASF_CWD_SIZE];
  ASSERT_EQ(0, asf_getcwd(buf));
  EXPECT_EQ(current_dir(), buf);
  NlsHostHooks h = {};
  h.state = ready_state;
  h.os_to_client = os_to_client_brackets;
  nls_host_install(&h);
  ASSERT_EQ(0, asf_getcwd(buf));
  EXPECT_EQ("[" + current_dir() + "]", buf);
}

// Runs each case inside a fresh directory that holds two database directories, stores.dbs and
// sub\inner.dbs, a plain directory sub, and a file named plain.dbs that only looks like a
// database.
class DbDir : public Asf {
 protected:
  void SetUp() override {
    Asf::SetUp();
    saved_ = current_dir();
    root_ = testtmp::fresh("asf_dbdir");
    CreateDirectoryA((root_ + "\\stores.dbs").c_str(), nullptr);
    CreateDirectoryA((root_ + "\\sub").c_str(), nullptr);
    CreateDirectoryA((root_ + "\\sub\\inner.dbs").c_str(), nullptr);
    testtmp::write_file(root_ + "\\plain.dbs", "not a directory");
    // Fatal on failure, because the relative names in the cases would otherwise be resolved
    // against some other directory.
    ASSERT_TRUE(SetCurrentDirectoryA(root_.c_str()));
  }
  // The process leaves the tree before it is removed, since Windows does not delete a directory
  // that is some process's current directory.
  void TearDown() override {
    SetCurrentDirectoryA(saved_.c_str());
    testtmp::remove_tree(root_);
    Asf::TearDown();
  }
  std::string saved_, root_;
};

// An existing name.dbs directory gives its absolute path without the suffix, joined by a
// backslash. If only the parent exists, the result is the absolute parent, a forward slash and the
// name, so "sub/newdb" becomes root\sub/newdb. If the parent is missing too, the name comes back
// unchanged. All three outcomes return 0.
TEST_F(DbDir, ResolverTable) {
  std::string fwd = root_;
  for (char &c : fwd)
    if (c == '\\') c = '/';
  struct Row {
    std::string name;
    int result;
    std::string expected;
  } rows[] = {
      {"stores", 0, root_ + "\\stores"},
      {"./stores", 0, root_ + "\\stores"},
      {fwd + "/stores", 0, root_ + "\\stores"},
      {"sub/inner", 0, root_ + "\\sub\\inner"},
      {"sub/", 0, root_ + "\\sub"},
      {"", 0, root_},
      {"newdb", 0, root_ + "/newdb"},
      {"sub/newdb", 0, root_ + "\\sub/newdb"},
      {"plain", 0, root_ + "/plain"},
      {"nowhere/newdb", 0, "nowhere/newdb"},
      {"nowhere/", 0, "nowhere/"},
  };
  for (const Row &r : rows) {
    // New guarded buffers for each row, so text left by an earlier row cannot pass for a result
    // and a write outside the given size is caught.
    Guarded result(600), scratch(600);
    int rc = asf_dbdir_resolve(r.name.c_str(), result.data(), result.size(), scratch.data(),
                               scratch.size());
    EXPECT_EQ(r.result, rc) << "name '" << r.name << "'";
    EXPECT_EQ(r.expected, result.text()) << "name '" << r.name << "'";
    EXPECT_TRUE(result.intact() && scratch.intact()) << "name '" << r.name << "'";
    EXPECT_EQ(root_, current_dir()) << "current directory moved by '" << r.name << "'";
  }
}

// A null name is accepted and empties both buffers, which the seeded letters x and y prove.
TEST_F(DbDir, ResolverSizesAndNull) {
  Guarded result(8), scratch(600);
  result.data()[0] = 'x';
  scratch.data()[0] = 'y';
  EXPECT_EQ(0, asf_dbdir_resolve(nullptr, result.data(), 8, scratch.data(), 600));
  EXPECT_EQ("", result.text());
  EXPECT_EQ("", scratch.text());
  // The absolute directory does not fit an 8-byte result.
  EXPECT_EQ(-1, asf_dbdir_resolve("stores", result.data(), 8, scratch.data(), 600));
  EXPECT_TRUE(result.intact());
  // "stores.dbs" does not fit a 10-byte scratch; an absolute path does not fit 20 bytes.
  Guarded small(10), mid(20), big(600);
  // "stores.dbs" has ten characters and needs an eleventh byte for its NUL. The 20-byte scratch
  // gets past that step and fails later, on the absolute path.
  EXPECT_EQ(-1, asf_dbdir_resolve("stores", big.data(), 600, small.data(), 10));
  EXPECT_EQ(-1, asf_dbdir_resolve("stores", big.data(), 600, mid.data(), 20));
  EXPECT_TRUE(small.intact() && mid.intact());
  EXPECT_EQ(root_, current_dir());
}

// On Windows the current directory belongs to the whole process, so a resolver that moved there
// and back would be seen by the watcher. The watcher only samples, so 300 rounds over an existing
// and a new database give it many chances to catch a short move.
TEST_F(DbDir, NoOtherThreadSeesTheDirectoryMove) {
  std::atomic<bool> stop{false};
  std::atomic<int> moved{0};
  std::thread watcher([&] {
    while (!stop) {
      if (current_dir() != root_) ++moved;
    }
  });
  char result[600], scratch[600];
  for (int i = 0; i < 300; ++i) {
    asf_dbdir_resolve("stores", result, sizeof result, scratch, sizeof scratch);
    asf_dbdir_resolve("sub/newdb", result, sizeof result, scratch, sizeof scratch);
  }
  // Set before the join, because the watcher loops until it sees it.
  stop = true;
  watcher.join();
  EXPECT_EQ(0, moved.load());
}

// The path is both input and output. A directory is replaced by its absolute form, anything else
// keeps its text, and both return 0, so the caller must look at found.
TEST_F(DbDir, AbsoluteAndCopy) {
  char path[600] = "sub";
  int found = 7;
  EXPECT_EQ(0, asf_dbdir_absolute(path, sizeof path, &found));
  EXPECT_EQ(1, found);
  EXPECT_EQ(root_ + "\\sub", path);
  strcpy(path, "plain.dbs");
  EXPECT_EQ(0, asf_dbdir_absolute(path, sizeof path, &found));
  EXPECT_EQ(0, found) << "a file is not a directory";
  EXPECT_STREQ("plain.dbs", path);
  strcpy(path, "sub");
  // The array is large, but the call is told it has 6 bytes: "sub" fits, its absolute form does
  // not.
  EXPECT_EQ(-1, asf_dbdir_absolute(path, 6, &found));

  // Five characters and the NUL fill 6 bytes exactly. One character more is refused and leaves an
  // empty result, not a cut one. The scratch is emptied even though its size is given as 0.
  Guarded result(6);
  char scratch[8] = "junk";
  EXPECT_EQ(0, asf_dbdir_copy("abcde", scratch, 0, result.data(), 6));
  EXPECT_EQ("abcde", result.text());
  EXPECT_STREQ("", scratch);
  EXPECT_EQ(-1, asf_dbdir_copy("abcdef", scratch, 0, result.data(), 6));
  EXPECT_EQ("", result.text());
  EXPECT_TRUE(result.intact());
}

// The directory part keeps its slash, so "a/b/" needs 5 bytes and fails in 4, and "c.dbs" needs 6
// and fails in 5. A path without a slash gets "." as its directory.
TEST_F(Asf, SplitTable) {
  struct Row {
    const char *path;
    int dsize, bsize, result;
    const char *dir, *base;
  } rows[] = {
      {"a/b/c.dbs", 20, 20, 0, "a/b/", "c.dbs"},
      {"c.dbs", 20, 20, 0, ".", "c.dbs"},
      {"/x", 20, 20, 0, "/", "x"},
      {"a/b/c.dbs", 4, 20, -1, "", ""},
      {"a/b/c.dbs", 5, 5, -1, "a/b/", ""},
      {"a/b/c.dbs", 5, 6, 0, "a/b/", "c.dbs"},
  };
  for (const Row &r : rows) {
    Guarded dir(r.dsize), base(r.bsize);
    dir.data()[0] = base.data()[0] = '\0';
    EXPECT_EQ(r.result, asf_dbdir_split(r.path, dir.data(), r.dsize, base.data(), r.bsize))
        << r.path << " " << r.dsize << "/" << r.bsize;
    // For refused rows only the return value and the guards are checked; their dir and base
    // entries are not compared.
    if (r.result == 0) {
      EXPECT_EQ(r.dir, dir.text()) << r.path;
      EXPECT_EQ(r.base, base.text()) << r.path;
    }
    EXPECT_TRUE(dir.intact() && base.intact()) << r.path;
  }
  // Under a multibyte locale a trail byte '/' does not split.
  install_locale(lead_81);
  char dir[20], base[20];
  EXPECT_EQ(0, asf_dbdir_split("a\x81/b", dir, 20, base, 20));
  EXPECT_STREQ(".", dir);
  EXPECT_STREQ("a\x81/b", base);
  // The first slash splits, while the second is the trail byte of 0x81 and stays in the base.
  EXPECT_EQ(0, asf_dbdir_split("x/\x81/b", dir, 20, base, 20));
  EXPECT_STREQ("x/", dir);
  EXPECT_STREQ("\x81/b", base);
}

TEST_F(Asf, FileWrappers) {
  std::string dir = testtmp::fresh("asf_files");
  std::string path = dir + "\\f.txt";
  testtmp::write_file(path, "hello world");
  FILE *f = asf_file_open(path.c_str(), "rb");
  ASSERT_NE(nullptr, f);
  char buf[16] = {0};
  // The return value counts items, not bytes: two items of five give the ten bytes "hello worl".
  // The zeroed buffer supplies the NUL.
  EXPECT_EQ(2u, asf_file_read(buf, 5, 2, f));
  EXPECT_STREQ("hello worl", buf);
  EXPECT_EQ(0, asf_file_rewind(f));
  EXPECT_EQ(1u, asf_file_read(buf, 5, 1, f));
  EXPECT_EQ(0, strncmp(buf, "hello", 5));
  EXPECT_EQ(0, asf_file_close(f));
  EXPECT_EQ(nullptr, asf_file_open((dir + "\\missing").c_str(), "rb"));
  testtmp::remove_tree(dir);
}

}  // namespace
