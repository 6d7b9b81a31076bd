// Path, temporary-name and file helpers, with their status word.
#include <gtest/gtest.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <string>

#include "oslib/nls_host.h"
#include "oslib/os_status.h"
#include "oslib/strbyte.h"
#include "oslib/ospath.h"
#include "tempdir.h"

namespace {

// Checks a heap result and the status word, then frees the result.
void expect_heap(const char *want, int status, char *got, int line) {
  // The checks sit in a shared helper, so a failure would name only the helper's own line. The
  // trace adds the line of the case that called it.
  SCOPED_TRACE(testing::Message() << "case at line " << line);
  if (want) {
    // ASSERT leaves only this helper, not the calling test. When text was expected and null came
    // back, the status check is skipped and the next case still runs.
    ASSERT_NE(nullptr, got);
    EXPECT_STREQ(want, got);
  } else {
    EXPECT_EQ(nullptr, got);
  }
  EXPECT_EQ(status, os_status());
  free(got);
}
// This has to be a macro: __LINE__ must expand where the case is written, not inside the helper.
#define EXPECT_HEAP(want, status, call) expect_heap((want), (status), (call), __LINE__)

TEST(Paths, JoinsAndTokens) {
  // The separator goes in between folder and name, while the extension is appended as given, so it
  // has to bring its own dot. A null or empty folder drops the separator, but a folder without a
  // name keeps it, as "d\\" shows.
  EXPECT_HEAP("c:\\dir\\name.ext", 0, os_join_path("c:\\dir", "name", ".ext"));
  EXPECT_HEAP("x.y", 0, os_join_path(nullptr, "x", ".y"));
  EXPECT_HEAP("x.y", 0, os_join_path("", "x", ".y"));
  EXPECT_HEAP("d\\", 0, os_join_path("d", nullptr, nullptr));
  EXPECT_HEAP(nullptr, OS_STATUS_EMPTY, os_join_path(nullptr, nullptr, nullptr));
  EXPECT_HEAP("d\\n", 0, os_join_path2("d", "n"));
  // Unlike os_join_path, the two-part join keeps its separator when the folder is empty and
  // refuses a null folder instead of leaving it out.
  EXPECT_HEAP("\\n", 0, os_join_path2("", "n"));
  EXPECT_HEAP(nullptr, OS_STATUS_NULLARG, os_join_path2(nullptr, "n"));
  EXPECT_HEAP("a:b", 0, os_join_colon("a", "b"));
  EXPECT_HEAP(nullptr, OS_STATUS_NULLARG, os_join_colon(nullptr, "b"));
  EXPECT_HEAP(nullptr, OS_STATUS_EMPTYARG, os_join_colon("a", ""));

  // Two separators in a row give an empty token, which is a heap string with status 0. The end of
  // the list is a null result with OS_STATUS_EMPTYARG, so a caller must test the pointer and not
  // the text.
  const char *cursor = "one;;two";
  EXPECT_HEAP("one", 0, os_next_token(&cursor));
  EXPECT_HEAP("", 0, os_next_token(&cursor));
  EXPECT_HEAP("two", 0, os_next_token(&cursor));
  EXPECT_HEAP(nullptr, OS_STATUS_EMPTYARG, os_next_token(&cursor));
  EXPECT_HEAP(nullptr, OS_STATUS_NULLARG, os_next_token(nullptr));
}

TEST(Paths, BaseDirAndBasename) {
  // The suffix is cut only when the name ends with it: ".c" turns file.c into file, while ".h"
  // leaves it whole. If nothing remains, as with a name that is just ".c", the result is null with
  // OS_STATUS_NOTFOUND.
  EXPECT_HEAP("file", 0, os_path_base("c:\\dir\\file.c", ".c"));
  EXPECT_HEAP("file.c", 0, os_path_base("c:\\dir\\file.c", ".h"));
  EXPECT_HEAP("plain", 0, os_path_base("plain", nullptr));
  EXPECT_HEAP(nullptr, OS_STATUS_NOTFOUND, os_path_base("c:\\dir\\", nullptr));
  EXPECT_HEAP(nullptr, OS_STATUS_NOTFOUND, os_path_base("c:\\dir\\.c", ".c"));
  EXPECT_HEAP(nullptr, OS_STATUS_NULLARG, os_path_base(nullptr, ".c"));
  EXPECT_HEAP("c:\\dir", 0, os_path_dir("c:\\dir\\file.c"));
  // A separator at the very start is itself the folder, so it is kept. In other paths the last
  // separator is dropped.
  EXPECT_HEAP("\\", 0, os_path_dir("\\file"));
  EXPECT_HEAP(nullptr, OS_STATUS_NOTFOUND, os_path_dir("file"));

  // os_basename returns a pointer into its argument and allocates nothing, so the rows hold
  // offsets and addresses are compared. Colon, slash and backslash all end the folder part. For
  // "dir/" the offset 4 is the terminating NUL, an empty name.
  struct Row { const char *path; int offset; } rows[] = {
      {"c:file", 2}, {"c:\\a\\b", 5}, {"a/b\\c", 4}, {"plain", 0}, {"dir/", 4},
  };
  for (const Row &r : rows) EXPECT_EQ(r.path + r.offset, os_basename(r.path)) << r.path;
}

TEST(Paths, RemoveRenameStatus) {
  std::string dir = testtmp::fresh("ospath_rr");
  std::string a = dir + "\\a.txt", b = dir + "\\b.txt";
  testtmp::write_file(a, "x");
  EXPECT_EQ(0, os_rename(a.c_str(), b.c_str()));
  EXPECT_EQ(0, os_status());
  EXPECT_EQ(-1, os_remove(a.c_str()));
  EXPECT_EQ(ENOENT, os_status());
  // The preceding call left ENOENT behind, so the zero status read after this one shows that
  // success clears the word.
  EXPECT_EQ(0, os_remove(b.c_str()));
  EXPECT_EQ(0, os_status());
  EXPECT_EQ(-1, os_remove(nullptr));
  EXPECT_EQ(OS_STATUS_NULLARG, os_status());
  EXPECT_EQ(-1, os_rename("", b.c_str()));
  EXPECT_EQ(OS_STATUS_EMPTYARG, os_status());
  testtmp::write_file(a, "x");
  EXPECT_EQ(1, os_file_readable(a.c_str()));
  EXPECT_EQ(0, os_file_readable(b.c_str()));
  // A folder exists but does not count as a readable file.
  EXPECT_EQ(0, os_file_readable(dir.c_str()));
  EXPECT_EQ(0, os_file_readable(nullptr));
}

// Gives the digits expected in place of XXXXX: the thread id modulo 100000, padded with zeros to
// five places, so 1234 becomes "01234". The modulo keeps the text to five characters at most, so
// the padding length cannot go below zero.
std::string digits5() {
  std::string s = std::to_string(GetCurrentThreadId() % 100000);
  return std::string(5 - s.size(), '0') + s;
}

TEST(TempNames, CounterSequenceAndCollisions) {
  std::string dir = testtmp::fresh("ospath_tmp");
  std::string tmpl = dir + "\\tNNNXXXXX.tmp";
  std::string first = tmpl;
  ASSERT_NE(nullptr, os_temp_name(&first[0]));
  EXPECT_EQ(0, os_status());
  // Skips the backslash and the fixed 't', so that `at` is the first of the three letters and at +
  // 3 the first digit.
  size_t at = dir.size() + 2;
  EXPECT_EQ(digits5(), first.substr(at + 3, 5));
  std::string letters = first.substr(at, 3);
  for (char c : letters) EXPECT_TRUE(c >= 'a' && c <= 'z') << first;

  // The counter moves on by one per try; a name whose file exists is passed over.
  auto next = [](std::string l) {
    // Adds one from the rightmost letter with a carry: "abc" gives "abd", "abz" gives "aca", and
    // "zzz" wraps to "aaa".
    for (int i = 2; i >= 0; --i) {
      if (l[i] < 'z') { ++l[i]; return l; }
      l[i] = 'a';
    }
    return l;
  };
  std::string second = tmpl;
  ASSERT_NE(nullptr, os_temp_name(&second[0]));
  EXPECT_EQ(next(letters), second.substr(at, 3));
  std::string taken = tmpl;
  // Occupies the very name the third call would try first, so that call has to go one step
  // further. Another os_temp_name call in between would shift the sequence and break the
  // expectation.
  taken.replace(at, 8, next(next(letters)) + digits5());
  testtmp::write_file(taken, "busy");
  std::string third = tmpl;
  ASSERT_NE(nullptr, os_temp_name(&third[0]));
  EXPECT_EQ(next(next(next(letters))), third.substr(at, 3));

  char bad[] = "nopattern";
  EXPECT_EQ(nullptr, os_temp_name(bad));
  EXPECT_EQ(OS_STATUS_EMPTY, os_status());
  EXPECT_EQ(nullptr, os_temp_name(nullptr));
  EXPECT_EQ(OS_STATUS_NULLARG, os_status());
}

TEST(TempNames, MktempAdvancesLettersWhileFilesExist) {
  std::string dir = testtmp::fresh("ospath_mktemp");
  std::string d5 = digits5();
  testtmp::write_file(dir + "\\aaa" + d5, "x");
  testtmp::write_file(dir + "\\aab" + d5, "x");
  std::string t = dir + "\\NNNXXXXX";
  // The template is overwritten in place, so it must be writable. The search starts at "aaa" here,
  // and with two names taken it ends at "aac".
  ASSERT_NE(nullptr, os_mktemp(&t[0]));
  EXPECT_EQ(dir + "\\aac" + d5, t);
  EXPECT_EQ(0, os_status());

  // 'N' in the folder part is not the pattern; only the base name counts.
  std::string dir2 = testtmp::fresh("ospath_mktempN");
  std::string t2 = dir2 + "\\fileNX";
  ASSERT_NE(nullptr, os_mktemp(&t2[0]));
  // A single X receives only the last of the five digits, and a single N one letter.
  EXPECT_EQ(dir2 + "\\filea" + d5.substr(4), t2);
  std::string none = dir2 + "\\noletters";
  EXPECT_EQ(nullptr, os_mktemp(&none[0]));
  EXPECT_EQ(OS_STATUS_EMPTY, os_status());

  // One letter only: after 'z' the template is given up.
  for (char c = 'a'; c <= 'z'; ++c) testtmp::write_file(dir2 + "\\q" + c, "x");
  // A template without any X is accepted. Running out of letters gives OS_STATUS_NOTFOUND, whereas
  // a template without N gives OS_STATUS_EMPTY.
  std::string t3 = dir2 + "\\qN";
  EXPECT_EQ(nullptr, os_mktemp(&t3[0]));
  EXPECT_EQ(OS_STATUS_NOTFOUND, os_status());
}

TEST(HostAndUser, HostNameCutToBufferAndHomeUnknownBeforeStartUp) {
  char full[320];
  ASSERT_EQ(0, os_hostname(full, sizeof full));
  EXPECT_GT(strlen(full), 0u);
  char small[5];
  memset(small, '#', sizeof small);
  // A size of 4 leaves three characters and the NUL, so the fifth byte must keep its '#'. A cut
  // name still counts as success.
  ASSERT_EQ(0, os_hostname(small, 4));
  EXPECT_EQ(std::string(full).substr(0, 3), std::string(small));
  EXPECT_EQ('#', small[4]);
  EXPECT_EQ(-1, os_hostname(small, 0));
  // The identity layer is not started in this program: no user is known.
  EXPECT_EQ(nullptr, os_home_dir());
  EXPECT_EQ(OS_STATUS_NOTFOUND, os_status());
  EXPECT_STREQ("", os_login_name());
}

// With no hooks installed even plain ASCII letters stay as they are, and null is accepted.
TEST(CaseShift, NothingWithoutLocale) {
  char text[] = "MiXed";
  os_downshift(text);
  EXPECT_STREQ("MiXed", text);
  os_upshift(nullptr);
}

// A double-byte client locale: bytes 0x81-0xFE lead a two-byte character; "\x81\x40" is its
// wide blank; case shifts upper-case ASCII letters only.
int mb_ready() { return NLS_HOST_READY; }
// A lead byte with nothing after it counts as one byte, so a scan cannot step past the end.
int mb_length(const unsigned char *p, int avail) {
  return (*p >= 0x81 && *p <= 0xFE && avail >= 2) ? 2 : 1;
}
int mb_blank(const unsigned char *p, int avail) {
  if (avail >= 2 && p[0] == 0x81 && p[1] == 0x40) return 2;
  return (avail >= 1 && p[0] == ' ') ? 1 : 0;
}
int mb_shift(char *text, int upper) {
  for (char *p = text; *p; ++p)
    if (upper && *p >= 'a' && *p <= 'z') *p = (char)(*p - 32);
    else if (!upper && *p >= 'A' && *p <= 'Z') *p = (char)(*p + 32);
  return 0;
}

TEST(Multibyte, WholeCharactersInBasenameTrimAndCase) {
  NlsHostHooks h = {};
  h.state = mb_ready;
  h.char_length = mb_length;
  h.blank_length = mb_blank;
  h.shift_case = mb_shift;
  nls_host_install(&h);
  const char *path = "dir\\\x81\\name";  // the second '\\' is the trail byte of 0x81
  EXPECT_EQ(path + 4, os_basename(path));
  // The blank and then the two-byte wide blank are trimmed, leaving 3 of the 6 bytes. In the next
  // case 0x81 0x5C is an ordinary character, so only the last blank goes.
  EXPECT_EQ(3, byte_length_trimmed_mb("abc\x81\x40 ", 6));
  EXPECT_EQ(4, byte_length_trimmed_mb("ab\x81\x5C ", 5));
  char text[] = "MiXed";
  os_downshift(text);
  EXPECT_STREQ("mixed", text);
  os_upshift(text);
  EXPECT_STREQ("MIXED", text);
  // The hooks outlive the test body, so they are taken out here. The same path then splits at the
  // byte 0x5C, at offset 6 instead of 4.
  nls_host_install(nullptr);
  EXPECT_EQ(path + 6, os_basename(path));
}

}  // namespace
