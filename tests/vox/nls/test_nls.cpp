// The locale start-up: one process per environment (nlsprobe), and the start-up's pieces that
// hold no process state (DBDATE formats, the error map, spec values and names).
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "oslib/client_state.h"
#include "tests/oslib/tempdir.h"
#include "tests/vox/probe_run.h"
#include "vox/locale/locale_fixture.h"
#include "vox/nls_state.h"
#include "vox/vx_hooks.h"
#include "vox/vx_locale.h"
#include "vox/vx_registry.h"
#include "voxwrite.h"

namespace {

// Checks the locale start-up along two paths. The table-driven cases give an environment to run(),
// which starts nlsprobe in a new process and turns its printed lines into a map that the case
// compares name by name. The other cases call the routines directly in this process, so they point
// CORVALISDIR at the installed set, reset the registry before loading a locale, and clear the
// variable and the state again when done. The installed set is made once and shared on disk by the
// fixture's tests, so a file that one test adds stays there for the later ones.
const char *const kLocaleVars[] = {
    "CLIENT_LOCALE", "DB_LOCALE",   "DBNLS",   "LC_COLLATE",  "LC_CTYPE",    "LC_NUMERIC",
    "LC_MONETARY",   "LC_TIME",     "DBDATE",  "VX_DATE",     "SERVER_LOCALE", "VOX8BITFSYS",
    "VX_PATH",       "VOXLOG",      "VOXDEBUG", "VX_ALL",     "VX_LANG",     "DBCODESET",
    "LANG",          "DBCONNECT"};

std::string g_set;   // the installed set
std::string g_bare;  // a CORVALISDIR without locale objects

// Fixture for the tests that need locale objects on disk, whether a probe process or this process
// reads them. Tests of pure text or table routines use the plain NlsPieces suite and need no
// installed set.
class Start : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. A failed ASSERT leaves this function at once, so
  // g_bare stays empty when the installation fails.
  static void SetUpTestSuite() {
    g_set = testtmp::fresh("vox_nls_set");
    std::string error;
    ASSERT_TRUE(voxw::install(voxtest::win_path(voxtest::source_dir() + "/testbed/voxwrite/set"),
                              g_set, &error))
        << error;
    g_bare = testtmp::fresh("vox_nls_bare");
  }
  // The two-byte ja_JP locale of the installed set, loaded in this process (CORVALISDIR set
  // until the test puts it back).
  void load_ja(VxLocale **ja) {
    // The variable has to be set before the registry is reset and the locale created, because the
    // set under g_set is the one to be loaded. The caller releases the locale and clears the
    // variable.
    _putenv(("CORVALISDIR=" + g_set).c_str());
    vx_registry_reset();
    ASSERT_EQ(0, vx_locale_create(ja));
    char *name = vx_setlocale(*ja, VX_LC_ALL, "ja_jp\\e006.lco");
    ASSERT_NE(nullptr, name);
    // vx_setlocale hands back a string that the caller owns, here and in StateSwaps.
    vx_strfree(name);
  }
  // The probe's "name=value" output lines for args under env (CORVALISDIR the installed set
  // unless env names it).
  std::map<std::string, std::string> run(probe::Env env, const char *args = "init") {
    // env is a copy, so the entries added here do not reach the caller's table rows. A row that
    // names CORVALISDIR itself, such as one with g_bare, keeps its own value.
    bool has_dir = false;
    for (auto &e : env) has_dir |= e.first == "CORVALISDIR";
    if (!has_dir) env.push_back({"CORVALISDIR", g_set});
    std::vector<const char *> cleared(std::begin(kLocaleVars), std::end(kLocaleVars));
    cleared.push_back("CORVALISDIR");
    // Lists the variables that the case did not give, so that the machine's own settings cannot
    // change a result. With only DBDATE given, the other 19 names go into the list and DBDATE is
    // left out, since the probe would otherwise remove the value under test.
    std::string unset;
    for (const char *name : kLocaleVars) {
      bool given = false;
      for (auto &e : env) given |= e.first == name;
      if (!given) unset += std::string(unset.empty() ? "" : ",") + name;
    }
    // The probe takes this list apart at the commas and removes the variables before it installs
    // the host hooks or starts the locale.
    env.push_back({"NLSPROBE_UNSET", unset});
    std::string out = probe::run("nlsprobe.exe", g_set, env, args, cleared);
    std::map<std::string, std::string> lines;
    size_t start = 0;
    while (start < out.size()) {
      size_t end = out.find('\n', start);
      if (end == std::string::npos) end = out.size();
      std::string line = out.substr(start, end - start);
      // Splits at the first equals sign, so a line with several pairs stays whole under its first
      // name: "order=213 era=0 known=1" is stored as "order" with the value "213 era=0 known=1".
      // Expected strings in the tests are written in that form.
      size_t eq = line.find('=');
      if (eq != std::string::npos) lines[line.substr(0, eq)] = line.substr(eq + 1);
      start = end + 1;
    }
    // Output without a single name=value line, such as a usage text, is kept under a name of its
    // own for the failure messages. Looking up a name that was not printed gives an empty string,
    // so the comparison fails with that text beside it.
    if (lines.empty()) lines["<raw>"] = out;
    return lines;
  }
};

// With nothing set, the start-up falls back to en_US and puts CLIENT_LOCALE into the environment
// itself. The last two numbers of "tries" are lookups of era names, which are 0 because this
// locale has none.
TEST_F(Start, NoLocaleVariables) {
  auto s = run({});
  EXPECT_EQ("0", s["status"]) << s["<raw>"];
  EXPECT_EQ("1", s["started"]);
  EXPECT_EQ("en_us\\0333.lco", s["client"]);
  EXPECT_EQ("en_US.819|en_US.819|en_US.819|en_US.819|en_US.819|en_US.819", s["slots"]);
  EXPECT_EQ("111111", s["resolved"]);
  EXPECT_EQ("en_US.8859-1", s["CLIENT_LOCALE"]);
  EXPECT_EQ("<unset>", s["DB_LOCALE"]);  // put only when CLIENT_LOCALE was given
  EXPECT_EQ("0000", s["conv"]);
  EXPECT_EQ("%m/%d/%iY", s["date"]);
  // The digits describe the order of day, month and year. Month/day/year gives 213 whether they
  // are read as part codes in field order (day 1, month 2, year 3) or as the positions of day,
  // month and year.
  EXPECT_EQ("213 era=0 known=1", s["order"]);
  EXPECT_EQ("1", s["gregorian"]);
  EXPECT_EQ("9 12 0 0", s["tries"]);
}

TEST_F(Start, ClientAndDatabaseLocales) {
  // A null in slots, client_locale or db_locale means that the row does not check that value,
  // whereas "<unset>" demands that the variable is absent. In conv the first two digits stand for
  // the client-to-database and database-to-client converters, the last two for those to and from
  // the operating system.
  struct Row {
    probe::Env env;
    const char *status, *slots, *conv, *client_locale, *db_locale;
  } rows[] = {
      // The same code set needs no converter; DB_LOCALE is put from the CTYPE slot.
      {{{"CLIENT_LOCALE", "en_US.8859-1"}}, "0",
       "en_US.819|en_US.819|en_US.819|en_US.819|en_US.819|en_US.819", "0000", "en_US.8859-1",
       "en_US.819"},
      // Another code set on the database side opens both converters.
      {{{"CLIENT_LOCALE", "en_US.8859-1"}, {"DB_LOCALE", "de_DE.cp1252"}}, "0", nullptr, "1100",
       "en_US.8859-1", "de_DE.cp1252"},
      {{{"CLIENT_LOCALE", "ja_JP.sjis"}, {"DB_LOCALE", "en_US.819"}}, "0",
       "ja_JP.57350|ja_JP.57350|ja_JP.57350|ja_JP.57350|ja_JP.57350|ja_JP.57350", "1100",
       nullptr, nullptr},
      // No conversion object between the two: the converters stay unset.
      {{{"CLIENT_LOCALE", "en_US.8859-1"}, {"DB_LOCALE", "xx_XX.utf8"}}, "-23104", nullptr,
       "0000", nullptr, nullptr},
      {{{"CLIENT_LOCALE", std::string(286, 'x')}}, "-23101", nullptr, "0000", nullptr, nullptr},
      {{{"CLIENT_LOCALE", "de_DE.8859-1"}}, "-23101", nullptr, "0000", nullptr, nullptr},
      // Categories of different code sets.
      {{{"CLIENT_LOCALE", "VX_CTYPE = en_US.819 ; VX_COLLATE = en_US.819 ; "
                          "VX_NUMERIC = de_DE.1252 ; VX_MONETARY = en_US.819 ; "
                          "VX_TIME = en_US.819 ; VX_MESSAGES = en_US.819 ; "}},
       "-23115", nullptr, "0000", nullptr, nullptr},
      // DBNLS without CLIENT_LOCALE takes the LC_ variables; the environment gives a missing
      // one LANG's value, else en_US.819.
      {{{"DBNLS", "1"}, {"LC_CTYPE", "en_US.819"}, {"LC_COLLATE", "en_US.819"},
        {"LC_NUMERIC", "en_US.819"}, {"LC_MONETARY", "en_US.819"}},
       "0", "en_US.819|en_US.819|en_US.819|en_US.819|en_US.819|en_US.819", "0000", "<unset>",
       nullptr},
      {{{"DBNLS", "1"}, {"LANG", "de_DE.1252"}, {"LC_CTYPE", "de_DE.1252"},
        {"LC_COLLATE", "de_DE.1252"}, {"LC_NUMERIC", "de_DE.1252"}, {"LC_MONETARY", "de_DE.1252"}},
       "0", "de_DE.1252|de_DE.1252|de_DE.1252|de_DE.1252|de_DE.1252|de_DE.1252", "0000",
       "<unset>", nullptr},
      {{{"DBNLS", "1"}, {"LC_CTYPE", "en_US.819"}, {"LC_COLLATE", "en_US.819"},
        {"LC_NUMERIC", "en_US.819"}, {"LC_MONETARY", "en_US.819"}, {"LC_TIME", "en_US.819"}},
       "0", "en_US.819|en_US.819|en_US.819|en_US.819|en_US.819|en_US.819", "0000", "<unset>",
       "<unset>"},
  };
  for (Row &r : rows) {
    // The label is cut to 40 characters because one row has a name of 286 characters and another a
    // full category list.
    std::string what = r.env[0].second.substr(0, 40);
    auto s = run(r.env);
    EXPECT_EQ(r.status, s["status"]) << what << s["<raw>"];
    // The status returned by nls_init must also be the one left in the client state, where other
    // code reads it.
    EXPECT_EQ(r.status, s["locale_status"]) << what;
    if (r.slots) {
      EXPECT_EQ(r.slots, s["slots"]) << what;
    }
    EXPECT_EQ(r.conv, s["conv"]) << what;
    if (r.client_locale) {
      EXPECT_EQ(r.client_locale, s["CLIENT_LOCALE"]) << what;
    }
    if (r.db_locale) {
      EXPECT_EQ(r.db_locale, s["DB_LOCALE"]) << what;
    }
  }
}

// A name that matches no coded object file is looked for under the os directory. Such a locale
// starts, but its slots keep the name as given and their resolved flags are 0, where an installed
// en_US gives 111111.
TEST_F(Start, NamesWithoutObjectFilesTakeTheirOsForm) {
  std::string os = g_set + "\\vox\\lc11\\os";
  // The result is not looked at because a directory that already exists will do; if there is none,
  // the write below fails its assertion.
  CreateDirectoryA(os.c_str(), nullptr);
  std::string text;
  // A copy of the en_US object serves as content, so the test depends on where the file is found
  // and not on what it holds.
  ASSERT_TRUE(voxw::read_file(g_set + "\\vox\\lc11\\en_us\\0333.lco", &text));
  ASSERT_TRUE(voxw::write_file(os + "\\mine.8859-1", text));
  auto s = run({{"CLIENT_LOCALE", "mine.8859-1"}});
  EXPECT_EQ("0", s["status"]) << s["<raw>"];
  EXPECT_EQ("000000", s["resolved"]);
  // The slots are joined by bars; the first 11 characters are exactly the first slot,
  // "mine.8859-1".
  EXPECT_EQ("mine.8859-1", s["slots"].substr(0, 11));
  s = run({{"CLIENT_LOCALE", "absent.8859-1"}});
  EXPECT_EQ("-23101", s["status"]);
}

// A failed start must leave no client locale and must not count as started, so that callers can
// tell it from a working one.
TEST_F(Start, WithoutLocaleObjects) {
  auto s = run({{"CORVALISDIR", g_bare}});
  EXPECT_EQ("-23101", s["status"]) << s["<raw>"];
  EXPECT_EQ("0", s["started"]);
  EXPECT_EQ("<none>", s["client"]);
  EXPECT_EQ("-23101", s["locale_status"]);
}

TEST_F(Start, DateSettingsFromTheEnvironment) {
  // A null date or order is not compared, as in the row whose DBDATE is refused. VX_DATE is taken
  // over as written and leaves the order unknown, so its row expects 000 and known=0.
  struct Row {
    probe::Env env;
    const char *status, *date, *order;
  } rows[] = {
      {{{"DBDATE", "DMY2-"}}, "0", "%d-%m-%iy", "123 era=0 known=1"},
      {{{"DBDATE", "Y4MD0"}}, "0", "%iY%m%d", "321 era=0 known=1"},
      {{{"DBDATE", "EY2MD/"}}, "0", "%EC%02.2Ey/%m/%d", "321 era=3 known=1"},
      {{{"DBDATE", "MD"}}, "-1212", nullptr, nullptr},
      {{{"VX_DATE", "%d.%m.%Y"}}, "0", "%d.%m.%Y", "000 era=0 known=0"},
      // A locale whose TIME category is not en_US gives its own date format.
      {{{"CLIENT_LOCALE", "ja_JP.sjis"}, {"DB_LOCALE", "ja_JP.sjis"}}, "0", "%Y/%m/%d",
       "000 era=0 known=0"},
  };
  for (Row &r : rows) {
    auto s = run(r.env);
    EXPECT_EQ(r.status, s["status"]) << r.env[0].second << s["<raw>"];
    if (r.date) {
      EXPECT_EQ(r.date, s["date"]) << r.env[0].second;
    }
    if (r.order) {
      EXPECT_EQ(r.order, s["order"]) << r.env[0].second;
    }
  }
  // The era tries of a locale with eras.
  auto s = run({{"CLIENT_LOCALE", "ja_JP.sjis"}, {"DB_LOCALE", "ja_JP.sjis"}});
  // The probe looks up "sep", "december", "showa" and "h" in this order, giving 9, 12, 2 and 1.
  // The same lookups end in 0 0 for en_US.
  EXPECT_EQ("9 12 2 1", s["tries"]);  // with the English names of a Gregorian locale
}

TEST_F(Start, PlatformCallersWorkThroughTheLocale) {
  // Values sent to a server are converted to the database code set: the C1 control 85 of
  // 8859-1 has no CP1252 counterpart and becomes its substitute.
  auto s = run({{"CLIENT_LOCALE", "en_US.8859-1"}, {"DB_LOCALE", "de_DE.cp1252"}}, "wired");
  // The first start must succeed before the other values mean anything, since the entry points
  // behave differently without a locale, as the last case shows.
  EXPECT_EQ("0", s["ensure"]) << s["<raw>"];
  EXPECT_EQ("1 client_mode=1", s["ready"]);
  EXPECT_EQ("db?path", s["list.DBPATH"]);
  EXPECT_EQ("de_DE.cp1252", s["list.DB_LOCALE"]);
  // The case shift follows the locale beyond ASCII: e9 becomes c9, which the probe prints as <c9>.
  EXPECT_EQ("0 ABC<c9>", s["upper"]);
  EXPECT_EQ("1", s["charlen"]);
  EXPECT_EQ("0 de_de\\04e4", s["msgdir"]);
  // In the two-byte locale a trail byte 5c is no separator.
  s = run({{"CLIENT_LOCALE", "ja_JP.sjis"}, {"DB_LOCALE", "ja_JP.sjis"}}, "wired");
  EXPECT_EQ("0", s["ensure"]) << s["<raw>"];
  EXPECT_EQ("2", s["charlen"]);
  // The probe asks for the base name of the bytes x, 5c, 81, 5c. Here 81 5c is one character, so
  // the name after the separator is two bytes long; read byte by byte, the last 5c is a separator
  // too and nothing follows it, which gives the 0 expected below.
  EXPECT_EQ("2", s["basename"]);
  EXPECT_EQ("db<85>path", s["list.DBPATH"]);  // no converter between equal code sets
  // Multibyte texts compare by their wide forms: a trailing tab counts, a cut character fails.
  EXPECT_EQ("1 0 0 -202", s["sqlcmp"]);
  // Without locale objects the callers take the byte path.
  s = run({{"CORVALISDIR", g_bare}}, "wired");
  EXPECT_EQ("-23101", s["ensure"]);
  EXPECT_EQ("0", s["basename"]);
  EXPECT_EQ("1", s["charlen"]);
}

// With the locale library's entries installed the client data types write and read dates,
// complete years and write money by the client locale; while it cannot be started they keep
// to their fall-back.
TEST_F(Start, DataTypesUseTheClientLocale) {
  // DBCENTURY F asks for a year that is not past: 40 with 1 June would be 2040, before the probe's
  // test date in 2051, so the result is 2140.
  auto s = run({{"CLIENT_LOCALE", "de_DE.cp1252"}, {"DB_LOCALE", "de_DE.cp1252"},
                {"DBCENTURY", "F"}},
               "datatypes");
  EXPECT_EQ("0 Mittwoch 03. M<e4>rz 2021", s["date"]) << s["<raw>"];
  EXPECT_EQ("0 1", s["parsed"]);
  EXPECT_EQ("2140", s["century"]);  // not before the test date in 2051
  // The leading number counts bytes, not printed characters: 1.234,50 has eight, then a blank and
  // the single byte 80, which makes 10.
  EXPECT_EQ("10 1.234,50 <80>", s["money"]);
  s = run({{"CORVALISDIR", g_bare}, {"DBCENTURY", "F"}}, "datatypes");
  EXPECT_EQ("0 Wednesday 03. March 2021", s["date"]) << s["<raw>"];
  // The probe parses a date with a German month name, which the fall-back cannot read, so the pair
  // of success and equal day must not appear.
  EXPECT_NE("0 1", s["parsed"]);  // no German month names
  EXPECT_EQ("7 1234.50", s["money"]);
}

// Passes mode 4 to nls_init, where the probe's default is 1. In this mode DBCODESET and DB_LOCALE
// decide the client locale although CLIENT_LOCALE is not given.
TEST_F(Start, CompatibilityStartUp) {
  struct Row {
    probe::Env env;
    const char *status, *client, *slots;
  } rows[] = {
      {{}, "0", "en_us\\0333.lco", "en_US.819|en_US.819|en_US.819|en_US.819|en_US.819|en_US.819"},
      {{{"DBCODESET", "sjis"}}, "0", "ja_jp\\e006.lco", nullptr},
      {{{"DBCODESET", "SJIS"}}, "0", "en_us\\0333.lco", nullptr},  // the table is exact
      {{{"DB_LOCALE", "de_DE.1252"}}, "0", "de_de\\04e4.lco",
       "de_DE.1252|de_DE.1252|de_DE.1252|de_DE.1252|de_DE.1252|de_DE.1252"},
      // DBNLS with DB_LOCALE: the categories not named by LC_ variables take DB_LOCALE; the
      // named ones are rebuilt with the CTYPE code set.
      {{{"DBNLS", "1"}, {"DB_LOCALE", "de_DE.1252"}, {"LC_NUMERIC", "de_DE.8859-1"},
        {"LC_MONETARY", "de_DE.8859-1"}, {"LC_TIME", "de_DE.8859-1"}},
       "0", "de_de\\04e4.lco", "de_DE.1252|de_DE.1252|de_DE.819|de_DE.819|de_DE.819|de_DE.1252"},
      // A rebuilt name that names no installed locale fails.
      {{{"DBNLS", "1"}, {"DB_LOCALE", "de_DE.1252"}, {"LC_NUMERIC", "en_US.819"},
        {"LC_MONETARY", "en_US.819"}, {"LC_TIME", "en_US.819"}},
       "-23101", "<none>", nullptr},
  };
  for (Row &r : rows) {
    // The first row has an empty environment, so its label cannot come from the first entry.
    std::string what = r.env.empty() ? "(none)" : r.env[0].second;
    auto s = run(r.env, "init 4");
    EXPECT_EQ(r.status, s["status"]) << what << s["<raw>"];
    EXPECT_EQ(r.client, s["client"]) << what;
    if (r.slots) {
      EXPECT_EQ(r.slots, s["slots"]) << what;
    }
  }
  // The probe reads DBCONNECT after nls_init, so this shows that the start-up itself changes 3 to
  // 1 in the environment.
  auto s = run({{"DBCONNECT", "3"}}, "init 4");
  EXPECT_EQ("1", s["DBCONNECT"]);
}

TEST_F(Start, OnceAndWhileOtherThreadsWait) {
  auto s = run({}, "twice");
  // The probe prints both results on one line, "first=0 second=0", so the second one is part of
  // the value stored under "first". A repeated start has to succeed as well.
  EXPECT_NE(std::string::npos, s["first"].find("0 second=0")) << s["<raw>"];
  // A race may not show in one try, and the state is set up once per process, so each try needs a
  // new process. A thread counts as bad if its call fails or if it goes on without seeing a
  // started state and a client locale.
  for (int i = 0; i < 5; ++i) {
    s = run({}, "threads 8");
    EXPECT_EQ("0", s["bad"]) << s["<raw>"];
  }
  // Mode 3 is refused with a status of its own.
  s = run({}, "init 3");
  EXPECT_EQ("-23111", s["status"]);
}

TEST(NlsPieces, DbdateFormats) {
  // In the accepted texts the separator comes after the parts but is written between them; without
  // one it is a slash, and 0 means none. So "MDY4-C1" becomes month, dash, day, dash, then the era
  // year. Y2 and Y4 choose %iy or %iY for plain years and the field width for era years. A suffix
  // of C or J sets era form 2 or 1, its digit chooses %Eg or %EC, and text after a blank is
  // ignored.
  struct Row {
    const char *text;
    int result;
    const char *format;
    int era, o1, o2, o3;
  } rows[] = {
      {"DMY2-", 0, "%d-%m-%iy", 0, 1, 2, 3},
      {"Y4MD0", 0, "%iY%m%d", 0, 3, 2, 1},
      {"MDY4", 0, "%m/%d/%iY", 0, 2, 1, 3},
      {"mdy4", 0, "%m/%d/%iY", 0, 2, 1, 3},
      {"EY2MD/", 0, "%EC%02.2Ey/%m/%d", 3, 3, 2, 1},
      {"GY4MD.", 0, "%Eg%04.4Ey.%m.%d", 3, 3, 2, 1},
      {"NYMD", 0, "%Eg%02.2Ey/%m/%d", 1, 3, 2, 1},
      {"MDY4-C1", 0, "%m-%d-%Eg%04.4Ey", 2, 2, 1, 3},
      {"MDY4,J2", 0, "%m,%d,%EC%04.4Ey", 1, 2, 1, 3},
      {"MDY4 rest", 0, "%m/%d/%iY", 0, 2, 1, 3},
      {"XY4", -1212, nullptr, 0, 0, 0, 0},
      {"MDY3", -1212, nullptr, 0, 0, 0, 0},
      {"EY4EY4D", -1212, nullptr, 0, 0, 0, 0},
      {"MD", -1212, nullptr, 0, 0, 0, 0},
      {"DD", -1212, nullptr, 0, 0, 0, 0},
      {"MMY4", -1212, nullptr, 0, 0, 0, 0},
      {"EyMD", -1212, nullptr, 0, 0, 0, 0},
      {"MDY4-X", -1212, nullptr, 0, 0, 0, 0},
      {"MDY4-C3", -1212, nullptr, 0, 0, 0, 0},
      {"", -1212, nullptr, 0, 0, 0, 0},
  };
  for (const Row &r : rows) {
    // Preset to null because vx_free below also runs for the refused rows. The format is allocated
    // for the caller, who has to free it.
    char *format = nullptr;
    int era = -1, order[3];
    EXPECT_EQ(r.result, nls_dbdate_to_format(r.text, &format, &era, order)) << r.text;
    if (r.format) {
      ASSERT_NE(nullptr, format) << r.text;
      EXPECT_STREQ(r.format, format) << r.text;
      EXPECT_EQ(r.era, era) << r.text;
      // Folds the three digits into one number, so 2, 1, 3 is compared as 213 and a failure shows
      // the whole order at once.
      EXPECT_EQ(r.o1 * 100 + r.o2 * 10 + r.o3, order[0] * 100 + order[1] * 10 + order[2])
          << r.text;
    }
    vx_free(format);
  }
  char *format;
  int era, order[3];
  // A missing text is refused like a malformed one, while a missing place for the result has a
  // code of its own.
  EXPECT_EQ(-1212, nls_dbdate_to_format(nullptr, &format, &era, order));
  EXPECT_EQ(-1218, nls_dbdate_to_format("MDY4", nullptr, &era, order));
}

// nls_map_error takes its input from the stored client status, not from a parameter, and writes
// the mapped code back there. Codes that are already final, such as -23109 and -1212, pass through
// unchanged.
TEST(NlsPieces, ErrorMap) {
  struct Row {
    int stored, mapped;
  } rows[] = {{-8, -23110},  {-3, -23110},  {-1, -23110}, {-2, -23102},  {3, -23102},
              {8, -23101},   {9, -23101},   {11, -23101}, {21, -23101},  {12, -23115},
              {51, -23101},  {1, -23101},   {55, -23101}, {-23109, -23109}, {-1212, -1212}};
  for (const Row &r : rows) {
    client_locale_status_set(r.stored);
    EXPECT_EQ(r.mapped, nls_map_error()) << r.stored;
    EXPECT_EQ(r.mapped, client_locale_status_get()) << r.stored;
  }
}

TEST_F(Start, SpecValuesAndNames) {
  // Two calls are needed because SetEnvironmentVariableA changes the process environment but not
  // the C runtime's copy, which getenv reads. Both are cleared at the end of the test.
  SetEnvironmentVariableA("CORVALISDIR", g_set.c_str());
  _putenv(("CORVALISDIR=" + g_set).c_str());
  vx_registry_reset();
  char out[64];
  // Blanks around the equals sign are optional and do not become part of the value. A category
  // that is present without an equals sign succeeds with an empty value, and one that is absent
  // returns -1.
  EXPECT_EQ(0, nls_spec_value("VX_CTYPE = en_US.819 ; VX_TIME=de_DE.1252 ;", "VX_TIME", out, 0));
  EXPECT_STREQ("de_DE.1252", out);
  EXPECT_EQ(0, nls_spec_value("VX_CTYPE   =   x ;", "VX_CTYPE", out, 0));
  EXPECT_STREQ("x", out);
  EXPECT_EQ(0, nls_spec_value("VX_CTYPE x", "VX_CTYPE", out, 0));
  EXPECT_STREQ("", out);
  EXPECT_EQ(-1, nls_spec_value("VX_CTYPE = x", "VX_TIME", out, 0));
  // The last argument chooses the length limit: of the 50 letters, 36 are kept with 0 and 39 with
  // 1. Longer values are cut without an error.
  std::string longv = "VX_CTYPE = " + std::string(50, 'a');
  nls_spec_value(longv.c_str(), "VX_CTYPE", out, 0);
  EXPECT_EQ(36u, strlen(out));
  nls_spec_value(longv.c_str(), "VX_CTYPE", out, 1);
  EXPECT_EQ(39u, strlen(out));
  EXPECT_EQ(0, nls_os_name("en_US.819", out, sizeof out));
  EXPECT_STREQ("os/en_US.819", out);
  // The 80 letters and the os/ prefix do not fit into the 64 bytes of out, which is an error here
  // and not a cut.
  EXPECT_EQ(-1, nls_os_name(std::string(80, 'a').c_str(), out, sizeof out));
  int flag = -1;
  // The file name holds the code set number as four hex digits: 0333 is 819 and e006 is 57350. A
  // letter after the digits becomes a modifier, so e006x gives 57350@x. The flag tells such coded
  // names (1) from names under os/ (0), which only lose their prefix.
  nls_lco_to_name("en_us\\0333.lco", out, &flag);
  EXPECT_STREQ("en_US.819", out);
  EXPECT_EQ(1, flag);
  nls_lco_to_name("ja_jp\\e006x.lco", out, &flag);
  EXPECT_STREQ("ja_JP.57350@x", out);
  nls_lco_to_name("os/mine.8859-1", out, &flag);
  EXPECT_STREQ("mine.8859-1", out);
  EXPECT_EQ(0, flag);
  nls_normalize_name("en_US.8859-1", out);
  EXPECT_STREQ("en_US.819", out);
  nls_normalize_name(std::string(50, 'b').c_str(), out);
  EXPECT_EQ(36u, strlen(out));
  // Must start as an empty string, because nls_add_category appends to what is there. The number
  // selects the category: 0 is VX_CTYPE and 4 is VX_TIME, as in the state's slots.
  char spec[80] = "";
  EXPECT_EQ(0, nls_add_category("a", 0, spec, sizeof spec));
  EXPECT_EQ(0, nls_add_category("b", 4, spec, sizeof spec));
  EXPECT_STREQ("VX_CTYPE = a ; VX_TIME = b ; ", spec);
  EXPECT_EQ(-1, nls_add_category(std::string(80, 'c').c_str(), 1, spec, sizeof spec));
  _putenv("CORVALISDIR=");
  SetEnvironmentVariableA("CORVALISDIR", nullptr);
}

// Follows the client locale through two replacements and one restore. Slot names and resolved
// flags are derived from the locale, so they have to change together with the pointer.
TEST_F(Start, StateSwaps) {
  _putenv(("CORVALISDIR=" + g_set).c_str());
  vx_registry_reset();
  VxLocale *ja, *en;
  ASSERT_EQ(0, vx_locale_create(&ja));
  ASSERT_EQ(0, vx_locale_create(&en));
  for (auto p : {std::make_pair(ja, "ja_jp\\e006.lco"), std::make_pair(en, "en_us\\0333.lco")}) {
    char *name = vx_setlocale(p.first, VX_LC_ALL, p.second);
    ASSERT_NE(nullptr, name) << p.second;
    vx_strfree(name);
  }
  nls_reset_for_test();
  // A value that is neither null nor a real locale, so that the null expected below proves the
  // call has written it.
  VxLocale *previous = (VxLocale *)1;
  nls_set_state(0, ja, &previous, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(nullptr, previous);
  EXPECT_STREQ("ja_JP.57350", nls_state()->category_names[4]);
  EXPECT_EQ(1, nls_state()->category_resolved[4]);
  nls_set_state(0, en, &previous, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(ja, previous);
  EXPECT_STREQ("en_US.819", nls_state()->category_names[0]);
  // Goes back one step, from en to the ja that the second call replaced.
  nls_restore_state();
  EXPECT_EQ(ja, nls_state()->client_locale);
  EXPECT_STREQ("ja_JP.57350", nls_state()->category_names[0]);
  // The state still points at ja, so it is cleared before the locales are released.
  nls_reset_for_test();
  vx_locale_release(ja);
  vx_locale_release(en);
  _putenv("CORVALISDIR=");
}

TEST_F(Start, HostTextRoutines) {
  VxLocale *ja = nullptr;
  // A failed ASSERT inside load_ja returns from that helper alone; this wrapper stops the test
  // before it uses a null locale.
  ASSERT_NO_FATAL_FAILURE(load_ja(&ja));
  // The literal is split because b and c are hex digits and would otherwise be read as part of the
  // escape for 40.
  const char text[] = "a\x81\x40" "bc";
  EXPECT_EQ(3, nls_mbs_width_bytes(text, 2, ja));  // a and 8140, one column each here
  EXPECT_EQ(0, nls_mbs_width_bytes(text, 0, ja));
  // Ten columns are more than the text has, so the count stops at its end after five bytes.
  EXPECT_EQ(5, nls_mbs_width_bytes(text, 10, ja));
  char bytes[4] = {};
  int length = 0;
  EXPECT_EQ(0x8140u, nls_mbgetchar(ja, text + 1, bytes, &length));
  EXPECT_EQ(2, length);
  // The bytes are handed back without a terminator to rely on, so the length is given explicitly.
  EXPECT_EQ("\x81\x40", std::string(bytes, 2));
  EXPECT_EQ((uint32_t)'a', nls_mbgetchar(ja, text, bytes, &length));
  EXPECT_EQ(1, length);
  // Here the limit is in bytes: four of them hold a, 8140 and b, hence three characters. An
  // incomplete or invalid character makes the whole count -1.
  EXPECT_EQ(3, nls_mbs_count(ja, text, 4));
  EXPECT_EQ(-1, nls_mbs_count(ja, text, 2));  // ends inside 8140
  EXPECT_EQ(-1, nls_mbs_count(ja, "\xa0", 1));
  // Whole characters of the client locale: bytes before start-up.
  nls_reset_for_test();
  EXPECT_EQ(2, nls_mbs_whole_bytes(text, 2));
  // Set directly, without the slots, because the routine under test needs just the locale. Two
  // bytes end inside 8140, so the whole part shrinks to the one byte of a; three bytes end after
  // it and are kept.
  nls_state()->client_locale = ja;
  EXPECT_EQ(1, nls_mbs_whole_bytes(text, 2));
  EXPECT_EQ(3, nls_mbs_whole_bytes(text, 3));
  nls_reset_for_test();
  vx_locale_release(ja);
  _putenv("CORVALISDIR=");
}

// Multibyte texts compared by their wide forms: trailing blanks of the locale (effc is a
// two-byte blank of the test locale) do not count, a trailing tab does.
TEST_F(Start, WideCompare) {
  VxLocale *ja = nullptr;
  ASSERT_NO_FATAL_FAILURE(load_ja(&ja));
  // length is in bytes and want in characters. In the first row six bytes are a, 8140, a blank and
  // effc; the two blanks at the end are dropped, which leaves two.
  struct Wide {
    const char *text;
    int length;
    int want;
    std::vector<uint32_t> codes;
  } wides[] = {
      {"a\x81\x40 \xef\xfc", 6, 2, {'a', 0x8140}},
      {"ab\t", 3, 3, {'a', 'b', '\t'}},
      {"\xef\xfc  ", 4, 0, {}},
      {"", 0, 0, {}},
      {"a\x81", 2, -202, {}},  // ends inside a character
  };
  for (const Wide &w : wides) {
    uint32_t *out = nullptr;
    EXPECT_EQ(w.want, nls_to_wide(ja, w.text, w.length, &out)) << w.text;
    if (w.want < 0) {
      // On failure there is no buffer to free. On success there is one even for an empty text,
      // holding just the terminating zero, and the caller frees it.
      EXPECT_EQ(nullptr, out);
      continue;
    }
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(w.codes, std::vector<uint32_t>(out, out + w.want)) << w.text;
    EXPECT_EQ(0u, out[w.want]);
    vx_free(out);
  }
  struct Cmp {
    const char *a, *b;
    int want, status;
  } cmps[] = {
      {"a\xef\xfc", "a ", 0, 0},  {"a\t", "a", 1, 0},    {"a", "b", -1, 0},
      {"b\x81\x40", "a", 1, 0},   {"a\x81", "a", 0, -202}, {"a", "a\x81", 0, -202},
  };
  for (const Cmp &c : cmps) {
    // Preset to a value the call never reports in these rows, so an expected 0 proves that the
    // status was written.
    int status = 99;
    // A result of 0 means equal only when the status is 0 too; a cut character on either side also
    // returns 0 and reports -202 through the status.
    EXPECT_EQ(c.want, nls_compare_wide(ja, c.a, (int)strlen(c.a), c.b, (int)strlen(c.b), &status))
        << c.a << " / " << c.b;
    EXPECT_EQ(c.status, status) << c.a << " / " << c.b;
  }
  // Without memory for the wide forms.
  int left = vx_set_alloc_budget(0);
  uint32_t *out = nullptr;
  EXPECT_EQ(NLS_ENOMEM, nls_to_wide(ja, "ab", 2, &out));
  int status = 0;
  EXPECT_EQ(0, nls_compare_wide(ja, "a", 1, "b", 1, &status));
  EXPECT_EQ(NLS_ENOMEM, status);
  // Puts back the budget that the first call returned, so that later allocations in this process
  // can succeed again.
  vx_set_alloc_budget(left);
  vx_locale_release(ja);
  _putenv("CORVALISDIR=");
}

TEST(NlsPieces, NameTries) {
  NameTrieNode *root = nullptr;
  EXPECT_EQ(0, nls_trie_insert(&root, "jan", 1));
  EXPECT_EQ(0, nls_trie_insert(&root, "january", 1));
  EXPECT_EQ(0, nls_trie_insert(&root, "jun", 6));
  // An empty name is refused. Stored values must not be 0, because a lookup returns 0 for "not
  // found".
  EXPECT_EQ(-1, nls_trie_insert(&root, "", 2));
  EXPECT_EQ(1, nls_trie_find(root, "jan"));
  EXPECT_EQ(1, nls_trie_find(root, "january"));
  EXPECT_EQ(6, nls_trie_find(root, "jun"));
  // A path that exists merely as the beginning of a longer name, like ju in jun, counts as not
  // found.
  EXPECT_EQ(0, nls_trie_find(root, "ju"));
  EXPECT_EQ(0, nls_trie_find(root, "feb"));
  nls_trie_free(root);
  const uint32_t w[] = {'a', 'b', ' ', ' ', 0};
  // A length of -1 means up to the terminating zero, so the two trailing blanks are trimmed from
  // four characters. With a length of 1 just the a is looked at.
  EXPECT_EQ(2, nls_wcs_trim_length(w, -1));
  EXPECT_EQ(1, nls_wcs_trim_length(w, 1));
  EXPECT_EQ(1, nls_has_8bit("a\xe9"));
  EXPECT_EQ(0, nls_has_8bit("abc"));
}

}  // namespace
