// The code-set layer: file calls under converted names (and their name-buffer limits), the
// converting character reader and string lists, formatted output with %S; and the Unix stubs.
#include <gtest/gtest.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>

#include "oslib/cs_file.h"
#include "oslib/nt_filio.h"
#include "oslib/os_stubs.h"
#include "oslib/tempdir.h"
#include "oslib/client_state.h"

namespace {

// Test converters: 'q' becomes 'z' (names), lower case becomes upper (text), each byte
// doubled (characters), and one that always fails.
int convert_map(const char *src, int len, char *out, int room, int *truncated,
                char (*map)(char)) {
  // A negative length means a NUL-terminated string, and the NUL is counted so that the output is
  // terminated too: "q1" with -1 gives 3.
  int n = len < 0 ? static_cast<int>(strlen(src)) + 1 : len;
  *truncated = 0;
  // On truncation the count returned is the room, not the length needed, and the output then ends
  // without a NUL if the source's NUL was cut off.
  if (n > room) {
    *truncated = 1;
    n = room;
  }
  for (int i = 0; i < n; ++i) out[i] = map(src[i]);
  return n;
}
char q_to_z(char c) { return c == 'q' ? 'z' : c; }
char to_upper(char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }
// Only the last part of a path is converted: the folders above it (the build's own path may
// hold a 'q') stay as they are.
int qz(const char *s, int l, char *o, int r, int *t) {
  // The identity map first copies the whole path, with the length and truncation rules of
  // convert_map; the part after the last separator is then overwritten. For "q\\q1" last is 2, so
  // the result is "q\\z1".
  int n = convert_map(s, l, o, r, t, [](char c) { return c; });
  int last = 0;
  for (int i = 0; i < n; ++i)
    if (s[i] == '\\' || s[i] == '/') last = i + 1;
  for (int i = last; i < n; ++i) o[i] = q_to_z(s[i]);
  return n;
}
int upper(const char *s, int l, char *o, int r, int *t) {
  return convert_map(s, l, o, r, t, to_upper);
}
// Takes the length as a real count, unlike convert_map, which also accepts -1 for a terminated
// string. One byte in gives two out, so the caller has to cope with output longer than its input.
int doubled(const char *s, int l, char *o, int r, int *t) {
  *t = 0;
  // Nothing is written when the doubled text does not fit: the flag is set and the result is -1,
  // not a partial count.
  if (r < 2 * l) return *t = 1, -1;
  for (int i = 0; i < l; ++i) o[2 * i] = o[2 * i + 1] = s[i];
  return 2 * l;
}
int failing(const char *, int, char *, int, int *) { return -1; }

class CsFile : public testing::Test {
 protected:
  // Each case starts in an empty folder, so a file exists only if the case itself made it.
  void SetUp() override { dir_ = testtmp::fresh("csfile"); }
  void TearDown() override {
    // Without this the converters of one case would stay installed for the next one.
    cs_install_converters(nullptr);
    testtmp::remove_tree(dir_);
  }
  // A null slot means no conversion in that direction, so a case switches on only the converter it
  // is about.
  void use(cs_converter to_system, cs_converter from_system, cs_converter db_to_client) {
    CsConverterSet set = {to_system, from_system, db_to_client};
    cs_install_converters(&set);
  }
  // What a formatted-output call wrote to a fresh file.
  template <typename F>
  std::string output(F print) {
    // Opened for writing and reading, and in binary, so that the bytes compared are those the call
    // wrote, with no newline translation.
    std::string path = dir_ + "\\out.txt";
    FILE *f = fopen(path.c_str(), "w+b");
    // Kept for the caller, which has to read last_ in a statement after the one that calls output.
    last_ = print(f);
    fflush(f);
    // The C library requires a flush or a reposition between writing and reading on the same
    // stream.
    rewind(f);
    char buf[512] = {0};
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    return std::string(buf, n);
  }
  std::string dir_;
  int last_ = 0;
};

TEST_F(CsFile, NameBuffersLimitTheName) {
  // The directory part is shared, so the limits are those of the whole name.
  std::string base = dir_ + "\\";
  // Pads with 'n' up to the exact total length. The folder's path must be shorter than the length
  // asked for, or the unsigned subtraction wraps.
  auto name_of = [&](size_t length) { return base + std::string(length - base.size(), 'n'); };
  struct Row {
    const char *call;
    size_t fits;  // longest name that fits (buffer size - 1)
  } rows[] = {{"fopen", 128}, {"remove", 127}, {"stat", 127}, {"chdir", 1024},
               {"open", 127},  {"access", 127}};
  for (const Row &r : rows) {
    // Both sides of the limit: for "stat" a name of 127 characters has to get through to the
    // system call and one of 128 must not.
    for (size_t length : {r.fits, r.fits + 1}) {
      std::string name = name_of(length);
      // Cleared for each name, so that a 38 left by the previous row cannot pass for this one's.
      errno = 0;
      int failed;
      if (!strcmp(r.call, "fopen")) {
        FILE *f = cs_fopen(name.c_str(), "rb");
        failed = f == nullptr;
        if (f) fclose(f);
      } else if (!strcmp(r.call, "remove")) {
        failed = cs_remove(name.c_str()) != 0;
      } else if (!strcmp(r.call, "stat")) {
        struct stat st;
        failed = cs_stat(name.c_str(), &st) != 0;
      } else if (!strcmp(r.call, "open")) {
        failed = cs_open(name.c_str(), 0) == -1;
      } else if (!strcmp(r.call, "access")) {
        failed = cs_access(name.c_str(), 0) != 0;
      } else {
        failed = cs_chdir(name.c_str()) != 0;
      }
      EXPECT_TRUE(failed) << r.call << " " << length;  // nothing of that name exists
      if (length > r.fits) {
        EXPECT_EQ(38, errno) << r.call << " " << length << ": refused before the call";
      } else {
        EXPECT_NE(38, errno) << r.call << " " << length << ": the name fits";
      }
    }
  }
  // Neither file exists, so a copy fails in any case; errno 38 is what shows that the long name
  // was refused, first as the source and then as the target.
  std::string ok = dir_ + "\\a", too_long = name_of(128);
  EXPECT_EQ(-1, cs_copy_file(too_long.c_str(), ok.c_str()));
  EXPECT_EQ(38, errno);
  EXPECT_EQ(-1, cs_copy_file(ok.c_str(), too_long.c_str()));
  EXPECT_EQ(38, errno);
  EXPECT_EQ(nullptr, cs_fopen(nullptr, "r"));
  EXPECT_EQ(22, errno);
}

TEST_F(CsFile, CallsUseTheConvertedName) {
  // Only z1.txt is on the disk, so each call below that succeeds with q1.txt must have converted
  // the name.
  testtmp::write_file(dir_ + "\\z1.txt", "data");
  use(qz, nullptr, nullptr);
  std::string q = dir_ + "\\q1.txt";
  FILE *f = cs_fopen(q.c_str(), "rb");
  ASSERT_NE(nullptr, f) << "q1 must open z1";
  fclose(f);
  struct stat st;
  EXPECT_EQ(0, cs_stat(q.c_str(), &st));
  EXPECT_EQ(4, st.st_size);
  EXPECT_EQ(0, cs_access(q.c_str(), 4));
  int fd = cs_open(q.c_str(), 0);
  ASSERT_NE(-1, fd);
  char four[4];
  EXPECT_EQ(4, nt_read(fd, four, 4));
  nt_close(fd);
  fd = cs_creat((dir_ + "\\new_q.txt").c_str(), 0644);
  ASSERT_NE(-1, fd);
  nt_close(fd);
  // Plain stat, which does no conversion, looks for the name that is really on the disk.
  EXPECT_EQ(0, stat((dir_ + "\\new_z.txt").c_str(), &st)) << "created under the converted name";
  // Both names are converted: z1.txt is read and z2.txt is written.
  EXPECT_EQ(0, cs_copy_file(q.c_str(), (dir_ + "\\q2.txt").c_str()));
  EXPECT_EQ(0, stat((dir_ + "\\z2.txt").c_str(), &st)) << "copied under the converted name";
  EXPECT_EQ(0, cs_remove(q.c_str()));
  EXPECT_EQ(-1, cs_stat((dir_ + "\\z1.txt").c_str(), &st));

  // z1.txt is gone by now and the open would fail anyway; errno 22 tells a failed conversion from
  // a missing file.
  use(failing, nullptr, nullptr);
  errno = 0;
  EXPECT_EQ(nullptr, cs_fopen(q.c_str(), "rb"));
  EXPECT_EQ(22, errno);
}

TEST_F(CsFile, FgetcConvertsEachCharacter) {
  std::string path = dir_ + "\\chars.txt";
  testtmp::write_file(path, "ab\xFF");
  FILE *f = fopen(path.c_str(), "rb");
  EXPECT_EQ('a', cs_fgetc(f));
  EXPECT_EQ('b', cs_fgetc(f));
  // The byte 0xFF comes back as 255 and so stays distinct from the -1 at the end of the file.
  EXPECT_EQ(0xFF, cs_fgetc(f));
  EXPECT_EQ(-1, cs_fgetc(f));
  rewind(f);
  use(nullptr, doubled, nullptr);
  std::string got;
  // One byte read from the file gives two characters here, so the second has to be handed out by
  // the next call before more is read. The result is held in an int, as in a char 0xFF could equal
  // -1.
  for (int c; (c = cs_fgetc(f)) != -1;) got += static_cast<char>(c);
  EXPECT_EQ("aabb\xFF\xFF", got);
  rewind(f);
  use(nullptr, failing, nullptr);
  // Reset first, so that the status checked below comes from this call: -1 alone would look like
  // the end of the file.
  client_locale_status_set(0);
  EXPECT_EQ(-1, cs_fgetc(f));
  EXPECT_EQ(-23103, client_locale_status_get());
  fclose(f);
}

TEST_F(CsFile, ConvertList) {
  char a[] = "abc", b[] = "def", c[] = "ghi";
  char *list[] = {a, b, nullptr, c};
  // No converter is a success that leaves the pointers as they were.
  EXPECT_EQ(0, cs_convert_list(nullptr, 4, list));
  EXPECT_EQ(a, list[0]);
  // Converted entries are replaced by newly allocated strings, which the caller frees. The count
  // of 4 is an upper bound: the NULL at index 2 ends the work before c.
  EXPECT_EQ(0, cs_convert_list(upper, 4, list));
  EXPECT_STREQ("ABC", list[0]);
  EXPECT_STREQ("DEF", list[1]);
  EXPECT_EQ(c, list[3]) << "the list ends at its NULL";
  EXPECT_STREQ("abc", a) << "the original is left alone";
  free(list[0]);
  free(list[1]);
  char *one[] = {a};
  client_locale_status_set(0);
  EXPECT_EQ(-1, cs_convert_list(failing, 1, one));
  EXPECT_EQ(-23102, client_locale_status_get());
  // After a failure the entry still points at the original, so there is nothing to free.
  EXPECT_EQ(a, one[0]);
}

TEST_F(CsFile, FormattedOutputWithoutConverter) {
  // The result is the number of characters written, as with fprintf: "[  ab][cd  ][x]" is 6 + 6 +
  // 3 = 15. A lone % at the end is printed as it is, while %n is refused with -1 and no output.
  struct Row {
    std::string expected;
    int result;
    std::function<int(FILE *)> print;
  } rows[] = {
      {"db and client", 13, [](FILE *f) { return cs_fprintf(f, "%S and %s", "db", "client"); }},
      {"[  ab][cd  ][x]", 15,
       [](FILE *f) { return cs_fprintf(f, "[%4S][%-4s][%.1S]", "ab", "cd", "xyz"); }},
      {"1.50|-7|4294967295|ff|Z|100%|2a", 31,
       [](FILE *f) {
         return cs_fprintf(f, "%.2f|%d|%lu|%x|%c|%d%%|%lx", 1.5, -7, 4294967295u, 255, 'Z',
                           100, 42L);
       }},
      {"[   42][ab   ][ 3.1]", 20,
       [](FILE *f) { return cs_fprintf_all(f, "[%*d][%-*S][%*.*f]", 5, 42, 5, "ab", 4, 1,
                                           3.14159); }},
      {"end %", 5, [](FILE *f) { return cs_fprintf(f, "end %"); }},
      {"", -1, [](FILE *f) { int n; return cs_fprintf(f, "%n", &n); }},
  };
  for (const Row &r : rows) {
    // This has to come before the check of last_, which it sets.
    EXPECT_EQ(r.expected, output(r.print));
    EXPECT_EQ(r.result, last_) << r.expected;
  }
}

TEST_F(CsFile, FormattedOutputConvertsTextArguments) {
  use(nullptr, nullptr, upper);
  // cs_fprintf converts %S arguments only; cs_fprintf_all below converts those of %s as well.
  EXPECT_EQ("AB/cd 7", output([](FILE *f) { return cs_fprintf(f, "%S/%s %d", "ab", "cd", 7); }));
  EXPECT_EQ("AB/CD 7",
            output([](FILE *f) { return cs_fprintf_all(f, "%S/%s %d", "ab", "cd", 7); }));
  // The text put in for a null pointer does not go through the converter, or it would read
  // "(NULL)" here.
  EXPECT_EQ("(null)", output([](FILE *f) { return cs_fprintf(f, "%S", (char *)nullptr); }));
  use(nullptr, nullptr, failing);
  // Output before the failing argument is already in the file and stays there; the "y" after it is
  // not written.
  EXPECT_EQ("x", output([](FILE *f) { return cs_fprintf(f, "x%Sy", "ab"); }));
  EXPECT_EQ(-1, last_);
}

TEST_F(CsFile, OutputToTheSystemCodeSet) {
  EXPECT_EQ("q1 qq 2.5",
            output([](FILE *f) { return cs_fprintf_to_os(f, "q%d %s %.1f", 1, "qq", 2.5); }));
  use(qz, nullptr, nullptr);
  // The format's own text and the %s argument are converted, but the %c argument stays 'q'.
  // Conversion therefore happens before formatting, not on the finished line.
  EXPECT_EQ("z1 zz 2.5 q|3",
            output([](FILE *f) {
              return cs_fprintf_to_os(f, "q%d %s %.1f %c|%ld", 1, "qq", 2.5, 'q', 3L);
            }));
  EXPECT_EQ(13, last_);
  // Fifteen words is the most that is handed on.
  EXPECT_EQ("1 2 3 4 5 6 7 8 9 10 11 12 13 14 15", output([](FILE *f) {
              return cs_fprintf_to_os(f, "%d %d %d %d %d %d %d %d %d %d %d %d %d %d %d", 1, 2,
                                      3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
            }));
  // Also fifteen arguments, but 14 integers take one word each and the double two. The call is
  // refused as a whole, before any output.
  EXPECT_EQ("", output([](FILE *f) {
              return cs_fprintf_to_os(f, "%d %d %d %d %d %d %d %d %f %d %d %d %d %d %d", 1, 2,
                                      3, 4, 5, 6, 7, 8, 9.0, 10, 11, 12, 13, 14, 15);
            }));
  EXPECT_EQ(-1, last_) << "a double takes two words: 16 in all";
}

TEST(Stubs, Results) {
  EXPECT_EQ(0, nt_chown("x", 1, 2));
  int status = 77;
  EXPECT_EQ(0, nt_waitpid(-1, &status, 0));
  EXPECT_EQ(1, nt_remove_ipc_id(5, 0, 0));
  nt_profil(nullptr, 0, 0, 0);
  EXPECT_EQ(0, os_zero_stub());
  EXPECT_EQ(1, nt_stub_one());
  os_noop_routine();
  os_noop_hook();
  // The range is half open: 0 may occur, 1 may not. A hundred draws sample it without depending on
  // a particular sequence.
  for (int i = 0; i < 100; ++i) {
    double d = nt_drand();
    EXPECT_GE(d, 0.0);
    EXPECT_LT(d, 1.0);
  }
  testing::internal::CaptureStdout();
  EXPECT_EQ(1, rsqerr());
  EXPECT_EQ(" rsqerr() called\n", testing::internal::GetCapturedStdout());
}

}  // namespace
