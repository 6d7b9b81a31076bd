// Environment: sources and precedence, the files' line rules, ENVIGNORE, DBNLS defaults, the
// older-value chain, the list for a server, converted values.
#include <gtest/gtest.h>

#include <string.h>
#include <windows.h>

#include <string>

#include "env_fixture.h"
#include "oslib/env.h"
#include "oslib/nls_host.h"
#include "oslib/os_status.h"

namespace {

using envtest::in_thread;
using envtest::prepare;
using envtest::Setup;

// Makes a missing value comparable and distinct from an empty one: a null pointer shows as NULL,
// an empty string as a pair of quotes.
std::string show(const char *v) { return v ? "\"" + std::string(v) + "\"" : "NULL"; }

// Must stay the first case of this program: the process's first env_get, whose client-context
// creation also tries (and here fails) to start the locale state, still builds the table.
TEST(EnvFirstUse, TableBuiltWhenLocaleStartFails) {
  // The three parts of a Setup are the text of the rc file, the text of the personal file and the
  // process variables.
  prepare("env_first", {"DBDELIMITER ;\n", "", {}});
  in_thread([] {
    // A built-in default and a value from the rc file are both checked: DBDELIMITER is "|" by
    // default, so ";" can only come from the file.
    EXPECT_STREQ(".", env_get("DBPATH"));
    EXPECT_EQ("\";\"", show(env_get("DBDELIMITER")));
  });
}

// The status is os_status() after the lookup. A known name without a value gives NULL with status
// 0; only a name that is not in the table gives OS_STATUS_UNKNOWN.
struct SourceCase {
  const char *what;
  Setup setup;
  const char *name;
  const char *want;  // NULL: no value
  int status;
};

TEST(EnvSources, PrecedenceAndLineRules) {
  // Strongest first, the sources are the process, the personal file, the rc file and the built-in
  // default. In the files, blanks and tabs between name and value are skipped but trailing blanks
  // belong to the value, and a line counts only once its newline is there. ENVIGNORE is split at
  // colons, compares names exactly and acts on both files.
  const SourceCase cases[] = {
      {"default", {"", "", {}}, "DBPATH", ".", 0},
      {"rc over default", {"DBPATH /data\n", "", {}}, "DBPATH", "/data", 0},
      {"process over rc", {"DBPATH /data\n", "", {{"DBPATH", "/proc"}}}, "DBPATH", "/proc", 0},
      {"personal over rc", {"DBDATE DMY4.\n", "DBDATE Y4MD-\n", {}}, "DBDATE", "Y4MD-", 0},
      {"empty put removes the process value", {"DBTEMP /rc\n", "", {{"DBTEMP", ""}}}, "DBTEMP",
       "/rc", 0},
      {"no default, no file", {"", "", {}}, "DBDATE", nullptr, 0},
      {"LANG without value skipped", {"LANG\nLANG \n", "", {}}, "LANG", nullptr, 0},
      {"DBPRINT without value pushes empty", {"DBPRINT\n", "", {}}, "DBPRINT", "", 0},
      {"unknown line skipped", {"NOSUCHNAME x\nDBTEMP /t\n", "", {}}, "DBTEMP", "/t", 0},
      {"unknown name", {"", "", {}}, "NOSUCHNAME", nullptr, OS_STATUS_UNKNOWN},
      {"last line without newline lost", {"DBTEMP /first\nDBTEMP /last", "", {}}, "DBTEMP",
       "/first", 0},
      {"comment and empty lines", {"# DBTEMP /c\n\nDBTEMP\t\t/tab  \n", "", {}}, "DBTEMP",
       "/tab  ", 0},
      {"value keeps inner blanks", {"DBPRINT lp -d  main\n", "", {}}, "DBPRINT", "lp -d  main",
       0},
      {"CRLF lines", {"DBTEMP /crlf\r\n", "", {}}, "DBTEMP", "/crlf", 0},
      {"ENVIGNORE drops both files' lines",
       {"DBDATE DMY4.\nDBMONEY E,\n", "DBDATE Y4MD-\nDBMONEY F,\n",
        {{"ENVIGNORE", "DBDATE:DBMONEY"}}},
       "DBMONEY", nullptr, 0},
      {"ENVIGNORE empty pieces", {"DBDATE DMY4.\n", "", {{"ENVIGNORE", "::DBDATE:"}}}, "DBDATE",
       nullptr, 0},
      {"ENVIGNORE is exact", {"DBDATE DMY4.\n", "", {{"ENVIGNORE", "dbdate:DBDAT"}}}, "DBDATE",
       "DMY4.", 0},
      {"extra name from file", {"CR_LOCKBLOB 1\n", "", {}}, "CR_LOCKBLOB", "1", 0},
  };
  for (const SourceCase &c : cases) {
    prepare("env_src", c.setup);
    in_thread([&c] {
      const char *v = env_get(c.name);
      EXPECT_EQ(show(c.want), show(v)) << c.what;
      // Has to follow the lookup directly, as another env call would replace the status.
      EXPECT_EQ(c.status, os_status()) << c.what;
    });
  }
}

TEST(EnvSources, PersonalFileNotTakenFromCurrentDirectory) {
  std::string root = prepare("env_cwd", {"", "", {}});
  // The file lies in the current directory while USERPROFILE names another folder. DBTEMP must
  // then keep its default "/tmp"; "/planted" would mean the wrong folder was searched.
  testtmp::write_file(root + "\\cwd\\.corvalis", "DBTEMP /planted\n");
  char saved[MAX_PATH];
  // The directory belongs to the whole process, and testtmp::fresh resolves its relative path
  // against it, so it is put back before the case ends.
  GetCurrentDirectoryA(MAX_PATH, saved);
  SetCurrentDirectoryA((root + "\\cwd").c_str());
  envtest::set_process("USERPROFILE", (root + "\\profile").c_str());
  in_thread([] { EXPECT_EQ("\"/tmp\"", show(env_get("DBTEMP"))); });
  SetCurrentDirectoryA(saved);
}

TEST(EnvOlder, ChainAndStatus) {
  prepare("env_older", {"DBDATE DMY4.\nDBTEMP /x\n", "DBDATE Y4MD-\n", {}});
  in_thread([] {
    EXPECT_STREQ("Y4MD-", env_get("DBDATE"));
    // Each call goes one step further back from the value returned last: the personal file's, then
    // the rc file's. DBDATE has no built-in default, so the third step finds nothing.
    EXPECT_STREQ("DMY4.", env_get_older("DBDATE"));
    EXPECT_EQ(0, os_status());
    EXPECT_EQ(nullptr, env_get_older("DBDATE"));
    EXPECT_EQ(OS_STATUS_NOTFOUND, os_status());
    // env_get starts the chain again from the newest value.
    EXPECT_STREQ("Y4MD-", env_get("DBDATE"));
    EXPECT_STREQ("DMY4.", env_get_older("DBDATE"));
    // A name with a default ends at the default.
    EXPECT_STREQ("/x", env_get("DBTEMP"));
    EXPECT_STREQ("/tmp", env_get_older("DBTEMP"));
    EXPECT_EQ(nullptr, env_get_older("DBTEMP"));
    EXPECT_EQ(OS_STATUS_NOTFOUND, os_status());
    // Three failures return the same null pointer and differ only in the status: chain used up,
    // name unknown, no name given.
    EXPECT_EQ(nullptr, env_get_older("NOSUCHNAME"));
    EXPECT_EQ(OS_STATUS_UNKNOWN, os_status());
    EXPECT_EQ(nullptr, env_get_older(nullptr));
    EXPECT_EQ(OS_STATUS_NULLARG, os_status());
    EXPECT_EQ(nullptr, env_get(nullptr));
    EXPECT_EQ(OS_STATUS_NULLARG, os_status());
  });
}

TEST(EnvTable, PushPutDefaultsAndExtras) {
  prepare("env_push", {"", "", {}});
  in_thread([] {
    EXPECT_EQ(0, env_table_push("DBTEMP", "/pushed"));
    EXPECT_STREQ("/pushed", env_get("DBTEMP"));
    // Pushing a null adds a newest entry without a value. It hides the older ones but does not
    // remove them, so env_get finds nothing while env_get_older still reaches "/pushed".
    EXPECT_EQ(0, env_table_push("DBTEMP", nullptr));
    EXPECT_EQ(nullptr, env_get("DBTEMP"));
    EXPECT_STREQ("/pushed", env_get_older("DBTEMP"));
    EXPECT_EQ(OS_STATUS_UNKNOWN, env_table_push("NOSUCHNAME", "x"));
    EXPECT_EQ(OS_STATUS_NULLARG, env_table_push(nullptr, "x"));

    // A put goes to the process environment, which wins over the table, so the null pushed above
    // no longer hides the name.
    EXPECT_EQ(0, env_put("DBTEMP", "/put"));
    EXPECT_STREQ("/put", env_get("DBTEMP"));
    EXPECT_STREQ("/put", env_getenv("DBTEMP"));
    // The name is not in the table, yet a process value is enough for env_get to find it with
    // status 0.
    EXPECT_EQ(0, env_putenv("NOSUCHNAME", "visible"));
    EXPECT_STREQ("visible", env_get("NOSUCHNAME"));
    EXPECT_EQ(0, os_status());
    // Removed again because other cases rely on this name being unknown.
    envtest::set_process("NOSUCHNAME", nullptr);

    // Goes beyond the built-in defaults: DBDATE has none, as checked further down, but reads
    // "MDY4/" after this call.
    env_put_defaults();
    EXPECT_STREQ("0", env_get("DBNLS"));
    EXPECT_STREQ("$.", env_get("DBMONEY"));
    EXPECT_STREQ("MDY4/", env_get("DBDATE"));
    EXPECT_STREQ(".", env_get("DBPATH"));
    envtest::clear_process();
  });

  // A starting text that is no default, so that the null stored for DBDATE can be told from a
  // pointer left untouched. The result is 0 for a listed name even without a default, and -1 for
  // one that is not listed.
  const char *d = "unset";
  EXPECT_EQ(0, env_builtin_default("DBDELIMITER", &d));
  EXPECT_STREQ("|", d);
  EXPECT_EQ(0, env_builtin_default("NODEFDAC", &d));
  EXPECT_STREQ("no", d);
  EXPECT_EQ(0, env_builtin_default("DBDATE", &d));
  EXPECT_EQ(nullptr, d);
  EXPECT_EQ(-1, env_builtin_default("SLABEL", &d));
  EXPECT_EQ(-1, env_builtin_default(nullptr, &d));

  // Ends with a pair of nulls, as no count is passed. A null value alone makes the name known
  // without giving it a default. Being static, the array can be used in the lambda without a
  // capture.
  static const EnvPair extras[] = {{"MYTOOLDIR", "/opt/tool"}, {"MYTOOLMODE", nullptr},
                                   {nullptr, nullptr}};
  prepare("env_extra", {"MYTOOLMODE fast\n", "", {}});
  in_thread([] {
    // Comes before the first env_get, so that MYTOOLMODE is a known name when the rc file is read;
    // the line of an unknown name is skipped.
    env_set_extra_defaults(extras);
    EXPECT_STREQ("/opt/tool", env_get("MYTOOLDIR"));
    EXPECT_STREQ("fast", env_get("MYTOOLMODE"));
  });
}

TEST(EnvTable, BuiltinListsHaveTheirSizes) {
  int with_default = 0;
  for (const EnvPair &p : env_builtin_names) with_default += p.value != nullptr;
  EXPECT_EQ(13, with_default);
  // Fixed positions near the ends of the lists: an entry added or removed in front of one of them
  // shifts it and fails the check.
  EXPECT_STREQ("ASFDEBUG", env_builtin_names[0].name);
  EXPECT_STREQ("NODEFDAC", env_builtin_names[86].name);
  EXPECT_STREQ("SKSHOW", env_server_names[17]);
  EXPECT_STREQ("SQL_FROM_DBIMPORT", env_extra_names[37]);
}

struct DbnlsCase {
  const char *what;
  Setup setup;
  // Indexed in step with cats in the test below, so the two orders must stay the same.
  const char *want[5];  // LC_COLLATE, LC_CTYPE, LC_MONETARY, LC_NUMERIC, LC_TIME
};

TEST(EnvDbnls, LocaleCategoryDefaults) {
  const char *cats[5] = {"LC_COLLATE", "LC_CTYPE", "LC_MONETARY", "LC_NUMERIC", "LC_TIME"};
  // The locale expected when DBNLS asks for defaults but LANG has no value.
  const char *u = "en_US.819";
  // With DBNLS 1 or 2 each category that has no value of its own takes that of LANG, looked up
  // with the usual precedence. So in the personal-file case LC_TIME keeps "C" from the rc file
  // while the other four become en_US.819. Unset, 0 and 3 fill in nothing.
  const DbnlsCase cases[] = {
      {"DBNLS unset: nothing", {"", "", {}}, {nullptr, nullptr, nullptr, nullptr, nullptr}},
      {"DBNLS=1, LANG unset", {"", "", {{"DBNLS", "1"}}}, {u, u, u, u, u}},
      {"DBNLS=0: nothing", {"", "", {{"DBNLS", "0"}}}, {nullptr, nullptr, nullptr, nullptr, nullptr}},
      {"DBNLS=2, LANG from rc",
       {"LANG fr_FR.819\n", "", {{"DBNLS", "2"}}},
       {"fr_FR.819", "fr_FR.819", "fr_FR.819", "fr_FR.819", "fr_FR.819"}},
      {"DBNLS=1, process LANG wins over rc",
       {"LANG fr_FR.819\n", "", {{"DBNLS", "1"}, {"LANG", "de_DE.819"}}},
       {"de_DE.819", "de_DE.819", "de_DE.819", "de_DE.819", "de_DE.819"}},
      {"DBNLS from the personal file, category from rc kept",
       {"LC_TIME C\n", "DBNLS 2\n", {}},
       {u, u, u, u, "C"}},
      {"DBNLS 3 in a file: nothing", {"", "DBNLS 3\n", {}}, {nullptr, nullptr, nullptr, nullptr, nullptr}},
      {"process category value wins",
       {"LC_CTYPE C\n", "", {{"DBNLS", "1"}, {"LC_CTYPE", "sv_SE.819"}}},
       {u, "sv_SE.819", u, u, u}},
  };
  for (const DbnlsCase &c : cases) {
    prepare("env_dbnls", c.setup);
    in_thread([&] {
      for (int i = 0; i < 5; ++i)
        EXPECT_EQ(show(c.want[i]), show(env_get(cats[i]))) << c.what << ": " << cats[i];
    });
  }
  // Process variables outlive the case, and a DBNLS left behind would change the locale values of
  // later ones.
  envtest::clear_process();
}

TEST(EnvIgnore, ListGrowsAndFindsExactly) {
  EnvIgnoreList *list = env_ignore_new();
  ASSERT_NE(nullptr, list);
  // Each name is a temporary that is gone after the call, so finding NAME33 later also shows that
  // the list keeps its own copy. The result of an add is the index, counted from 0.
  for (int i = 0; i < 40; ++i)
    EXPECT_EQ(i, env_ignore_add(list, ("NAME" + std::to_string(i)).c_str()));
  // Room for 48 after 40 adds: the list grows in steps ahead of its count, and the entries survive
  // the moves.
  EXPECT_EQ(48, list->capacity);
  EXPECT_EQ(33, env_ignore_find(list, "NAME33"));
  EXPECT_EQ(-1, env_ignore_find(list, "name33"));
  // A common beginning of all the names is not a match.
  EXPECT_EQ(-1, env_ignore_find(list, "NAME"));
  EXPECT_EQ(-1, env_ignore_add(list, nullptr));
  env_ignore_free(list);
}

// A locale state in client mode whose converters mark what they converted.
int hook_ready() { return NLS_HOST_READY; }
// Switches the server list to client mode, which adds the locale names.
int hook_client_mode() { return 1; }
int hook_dbnls_one() { return 1; }
// Returns a new heap block for each call, so equal texts still have different addresses.
char *hook_to_db(const char *t) { return strdup(("db:" + std::string(t)).c_str()); }
char *hook_os_to_client(const char *t) {
  std::string out = "conv:";
  // Read as unsigned, since with a signed char no byte would compare above 127. "d\xe9" becomes
  // "conv:d#".
  for (const unsigned char *p = (const unsigned char *)t; *p; ++p)
    out += *p > 127 ? '#' : (char)*p;
  return strdup(out.c_str());
}

TEST(EnvList, ServerListAndOwnership) {
  envtest::Setup s{"", "", {}};
  // Gives each server name a value, so that none is missing from the list and the counts below are
  // exact.
  for (const char *n : env_server_names) s.process.push_back({n, "v"});
  prepare("env_list", s);
  in_thread([] {
    EnvList list;
    ASSERT_EQ(0, env_list_for_server(&list, "/db", 0));
    // Not in client mode: DBPATH and the 18 server names, no locale names.
    ASSERT_EQ(19, list.count);
    EXPECT_STREQ("DBPATH", list.names[0]);
    // DBPATH gets the path passed in, not the value env_get would return.
    EXPECT_STREQ("/db", list.values[0]);
    EXPECT_STREQ("SKSHOW", list.names[18]);
    env_list_free(&list);
  });
  for (const char *n : env_locale_names) envtest::set_process(n, "loc");
  // Hooks that are not set below stay null.
  NlsHostHooks hooks = {};
  hooks.state = hook_ready;
  hooks.client_mode = hook_client_mode;
  hooks.dbnls_mode = hook_dbnls_one;
  hooks.client_to_db = hook_to_db;
  nls_host_install(&hooks);
  in_thread([] {
    EnvList list;
    ASSERT_EQ(0, env_list_for_server(&list, "/db", 0));
    // DBPATH, the 18 server names and the 7 locale names: 1 + 18 + 7 = 26.
    ASSERT_EQ(26, list.count);
    EXPECT_EQ(26, list.capacity);
    EXPECT_STREQ("db:/db", list.values[0]);
    EXPECT_STREQ("LC_TIME", list.names[25]);
    EXPECT_STREQ("db:loc", list.values[25]);
    // Many neighbours have the same text, "db:v" or "db:loc", so this compares addresses: each
    // converted value needs storage of its own, not one buffer reused by the converter.
    for (int i = 1; i < list.count; ++i) EXPECT_NE(list.values[i - 1], list.values[i]);
    env_list_free(&list);
    // The free also clears the pointer, leaving no dangling one in the list.
    EXPECT_EQ(nullptr, list.values);
  });
  // Hooks are shared by the whole process; left in place they would convert the values of the next
  // part.
  nls_host_install(nullptr);
  envtest::clear_process();
  envtest::set_process("DBTIME", "t");
  envtest::set_process("SQL_FROM_DBIMPORT", "s");
  in_thread([] {
    EnvList list;
    ASSERT_EQ(0, env_list_extra(&list));
    // Only the capacity is fixed. The count depends on which of the names have a value where the
    // test runs.
    EXPECT_EQ(39, list.capacity);
    // DBPATH has its default in the table; PATH comes from the process.
    bool time = false, imp = false, dbpath = false;
    // Looks for names anywhere in the list, as their positions shift with the names that have no
    // value.
    for (int i = 0; i < list.count; ++i) {
      std::string n = list.names[i];
      time |= n == "DBTIME";
      imp |= n == "SQL_FROM_DBIMPORT";
      dbpath |= n == "DBPATH" && std::string(list.values[i]) == ".";
    }
    EXPECT_TRUE(time && imp && dbpath);
    env_list_free(&list);
  });
  envtest::clear_process();
}

TEST(EnvConvert, ConvertedValuesDoNotAlias) {
  prepare("env_conv", {"", "", {{"DBDATE", "d\xe9"}, {"DBMONEY", "m\xe9"}, {"DBTEMP", "/plain"}}});
  NlsHostHooks hooks = {};
  // Only the state and the system-to-client converter are set, which is enough for env_get to
  // convert.
  hooks.state = hook_ready;
  hooks.os_to_client = hook_os_to_client;
  nls_host_install(&hooks);
  in_thread([] {
    const char *a = env_get("DBDATE");
    const char *b = env_get("DBMONEY");
    const char *c = env_get("DBTEMP");
    EXPECT_STREQ("conv:d#", a);
    EXPECT_STREQ("conv:m#", b);
    // Two names looked up in a row must not share a buffer, or the second call would overwrite the
    // first value.
    EXPECT_NE(a, b);
    EXPECT_STREQ("/plain", c);  // no byte above 127: not converted
    EXPECT_EQ(a, env_get("DBDATE"));  // same text again: the same copy
    // Read once more after further lookups: a value handed out earlier must still hold its text.
    EXPECT_STREQ("conv:m#", b);
  });
  nls_host_install(nullptr);
  envtest::clear_process();
}

}  // namespace
