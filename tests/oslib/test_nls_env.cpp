// DBNLS mode, the thread's locale strings, categories from the environment, collation helpers.
#include <gtest/gtest.h>

#include <locale.h>
#include <string.h>

#include "env_fixture.h"
#include "oslib/nls8.h"
#include "oslib/nls_env.h"

namespace {

using envtest::in_thread;
using envtest::prepare;

// Tests how the DBNLS mode and the locale strings follow from the environment, and the compare
// helpers that disregard trailing blanks. Each environment case calls prepare with the file texts
// and variables it wants, runs its checks through in_thread, and ends with clear_process. The C
// library's locale belongs to the whole process, so the test that feeds bad category names sets it
// back to "C" before it returns.
TEST(Dbnls, Mode) {
  struct Row { const char *value; int mode; } rows[] = {
      {"1", 1}, {"2", 2}, {"12", 0}, {"0", 0}, {"", 0}, {nullptr, 0}, {" 1", 0}, {"3", 0},
  };
  // Only the exact one-character values "1" and "2" select a mode: "12" and " 1" both give 0, the
  // same as an empty or unset variable.
  for (const Row &r : rows) {
    prepare("nls_mode", {"", "", {{"DBNLS", r.value}}});
    in_thread([&] { EXPECT_EQ(r.mode, nls_dbnls_mode()) << (r.value ? r.value : "(unset)"); });
  }
  prepare("nls_mode_file", {"DBNLS 2\n", "", {}});
  in_thread([] { EXPECT_EQ(2, nls_dbnls_mode()); });
  envtest::clear_process();
}

TEST(NlsStrings, KeptAppliedAndRead) {
  prepare("nls_strings", {"", "", {{"LC_CTYPE", "C"}, {"LC_COLLATE", "C"}}});
  in_thread([] {
    EXPECT_EQ(0, env_nls_set());
    EXPECT_STREQ("", env_nls_value("LC_CTYPE"));
    EXPECT_EQ(0, env_apply_nls(1));
    EXPECT_STREQ("0", env_nls_value("DBNLS"));
    EXPECT_STREQ("C", env_nls_value("LC_CTYPE"));
    EXPECT_STREQ("C", env_nls_value("LC_COLLATE"));
    EXPECT_EQ(1, env_nls_set());
    EXPECT_EQ(nullptr, env_nls_value("LC_TIME"));

    // A refused collation leaves the old string in place, while a refused LC_CTYPE below is still
    // recorded as "no_such.locale"; the last call of the block sets it to "C" again.
    EXPECT_EQ(NLS8_COLLATE_REFUSED, env_set_nls_value("LC_COLLATE", "no_such.locale"));
    EXPECT_STREQ("C", env_nls_value("LC_COLLATE"));
    EXPECT_EQ(NLS8_CTYPE_REFUSED, env_set_nls_value("LC_CTYPE", "no_such.locale"));
    EXPECT_STREQ("no_such.locale", env_nls_value("LC_CTYPE"));
    EXPECT_EQ(0, env_set_nls_value("DBNLS", "2"));
    EXPECT_STREQ("2", env_nls_value("DBNLS"));
    EXPECT_EQ(0, env_set_nls_value("DBDATE", "x"));
    EXPECT_EQ(0, env_set_nls_value("LC_CTYPE", "C"));
  });
  envtest::clear_process();
}

TEST(NlsSetup, CategoriesFromEnvironment) {
  prepare("nls_setup", {"", "", {{"DBNLS", "1"}, {"LANG", "C"}}});
  in_thread([] {
    // DBNLS=1 with LANG=C: every category defaults to "C" and is accepted.
    EXPECT_EQ(1, nls_setup_and_apply());
    EXPECT_NE(0, client_context_peek()->flags & CLIENT_CONTEXT_NLS_APPLIED);
    EXPECT_STREQ("C", env_nls_value("LC_CTYPE"));
    EXPECT_STREQ("1", env_nls_value("DBNLS"));
  });
  prepare("nls_setup_bad", {"", "", {{"DBNLS", "1"}, {"LANG", "C"},
                                     {"LC_MONETARY", "no_such.locale"}}});
  in_thread([] { EXPECT_EQ(NLS8_MONETARY_REFUSED, nls_setup()); });
  prepare("nls_setup_bad2", {"", "", {{"LC_COLLATE", "no_such.locale"}}});
  in_thread([] { EXPECT_EQ(NLS8_COLLATE_REFUSED, nls_set_categories(0)); });
  setlocale(LC_ALL, "C");
  envtest::clear_process();
}

TEST(Nls8bit, InitRestoresBuiltinHighClassesWithoutDbnls) {
  prepare("nls_8bit", {"", "", {}});
  in_thread([] {
    nls_build_tables();  // "C" locale: bytes above 127 have no class
    EXPECT_EQ(0, nls8_class(0xA0));
    EXPECT_EQ(0, nls_init_8bit());
    EXPECT_EQ(NLS8_LOWER, nls8_class(0xA0));
  });
  envtest::clear_process();
}

TEST(Collation, TrimmedCompares) {
  int status = 99;
  struct Row { const char *a; int la; const char *b; int lb; int want; } rows[] = {
      {"abc  ", 5, "abc", 3, 0}, {"", 0, "a", 1, -1}, {"a", 1, "", 0, 1}, {"  ", 2, "", 0, 0},
      {"ab", 2, "ab\t", 3, 1},   {"b", 1, "a", 1, 1}, {"\0x", 2, "a", 1, -1},
  };
  // The shorter text compares as if filled with blanks: "ab" against "ab\t" gives 1 because a
  // blank (0x20) sorts after a tab (0x09), while "abc  " and "abc" are equal.
  for (const Row &r : rows) {
    EXPECT_EQ(r.want, nls_compare_sql(nullptr, r.a, r.la, r.b, r.lb, &status)) << r.a;
    EXPECT_EQ(0, status);
  }
  EXPECT_EQ(0, nls_strcoll_trimmed("ab  ", "ab  ", 4, &status));
  // With blanks filled in, "ab" differs from "abc " at the third character, where a blank sorts
  // before 'c', hence -1.
  EXPECT_EQ(-1, nls_strcoll_padded("ab", 2, "abc ", 4, &status));
  EXPECT_EQ(0, status);
  EXPECT_EQ(1, nls_in_collation_range('m', 'a', 'z'));
  EXPECT_EQ(0, nls_in_collation_range('A', 'a', 'z'));
  EXPECT_EQ(3, nls_length_trimmed(nullptr, "abc   ", 6));
}

}  // namespace
