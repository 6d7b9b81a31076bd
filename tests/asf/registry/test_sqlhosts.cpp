// The sqlhosts directory: network types and validity, the OPTIONS field, look-ups with their
// error codes and directory computers, group expansion with a fixed rotation, and the search
// among group members, against servers written into the prefix's registry.
#include <gtest/gtest.h>

#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "asf/sqlhosts.h"
#include "reg_fixture.h"
#include "tests/common/test_host.h"

namespace {

// Used below HKEY_LOCAL_MACHINE here, so the tests touch the machine's own settings; Lookup saves
// and restores the one value it changes.
const std::string kEnvPath = "Software\\Corvalis\\Basalt\\CurrentVersion\\Environment";

// Builds an entry by hand without the registry. The type is split at the end, so product and
// ifproto are filled as they are after a look-up. The copies are not bounded, so the texts must
// fit their fields.
sqlhosts_entry entry(const char *nettype, const char *host = "h", const char *service = "s",
                     const char *options = "") {
  sqlhosts_entry e = {};
  strcpy(e.name, "srv");
  strcpy(e.nettype, nettype);
  strcpy(e.host, host);
  strcpy(e.service, service);
  strcpy(e.options, options);
  sqlhosts_split_nettype(&e);
  return e;
}

TEST(Directory, NetworkTypesAndValidity) {
  // The last six characters are the protocol, and up to eight before them the product:
  // "abcdefghijsoctcp" gives "cdefghij" and "soctcp", while a bare "soctcp" leaves both empty.
  // Product and protocol are judged together, as applu6 is valid with zq but not with sk. A "-"
  // changes the outcome: "soctcp" fails with service "s" and passes with "-". An empty host or
  // service fails.
  struct Case {
    const char *nettype, *host, *service, *product, *ifproto;
    int valid;
  } cases[] = {
      {"blsoctcp", "h", "s", "bl", "soctcp", 0},
      {"basocspx", "h", "s", "ba", "socspx", 0},
      {"sksoctcp", "h", "s", "sk", "soctcp", 0},
      {"skapplu6", "h", "s", "sk", "applu6", -1},
      {"zqapplu6", "h", "s", "zq", "applu6", 0},
      {"rawsoctcp", "h", "s", "raw", "soctcp", 0},
      {"xxsoctcp", "h", "s", "xx", "soctcp", -1},
      {"soctcp", "h", "s", "", "", -1},
      {"group", "-", "-", "", "", 0},
      {"soctcp", "h", "-", "", "", 0},
      {"-", "h", "s", "", "", 0},
      {"blsoctcp", "", "s", "bl", "soctcp", -1},
      {"blsoctcp", "h", "", "bl", "soctcp", -1},
      {"abcdefghijsoctcp", "h", "s", "cdefghij", "soctcp", -1},
      {"abcdefghsoctcp", "h", "s", "abcdefgh", "soctcp", -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.nettype) + " " + c.host + " " + c.service);
    sqlhosts_entry e = entry(c.nettype, c.host, c.service);
    EXPECT_STREQ(c.product, e.product);
    EXPECT_STREQ(c.ifproto, e.ifproto);
    EXPECT_EQ(c.valid, sqlhosts_validate(&e));
  }
  // Starts from an entry that is valid in the table above, so the empty name is the sole reason
  // for the refusal.
  sqlhosts_entry e = entry("blsoctcp");
  e.name[0] = '\0';
  EXPECT_EQ(-1, sqlhosts_validate(&e)) << "no name";
}

TEST(Directory, OptionsField) {
  // The first row shows the defaults: security 3, netrc and keepalive 1, the rest 0 or empty.
  // b=100 gives 140 and 32768 stays, while 0 and 40000 are refused; with socspx the buffer size
  // stays 0. An unknown key such as z is ignored, but a piece without '=', an empty value or a
  // trailing comma is an error. A group name may have 18 characters, not 19.
  struct Case {
    const char *nettype, *options;
    int result, security, netrc, keepalive, bufsize, rotate, identifier;
    const char *group, *endgroup;
  } cases[] = {
      {"blsoctcp", "", 0, 3, 1, 1, 0, 0, 0, "", ""},
      {"blsoctcp", "b=100", 0, 3, 1, 1, 140, 0, 0, "", ""},
      {"blsoctcp", "b=32768", 0, 3, 1, 1, 32768, 0, 0, "", ""},
      {"blsoctcp", "b=40000", -27004, 0, 0, 0, 0, 0, 0, "", ""},
      {"blsoctcp", "b=0", -27004, 0, 0, 0, 0, 0, 0, "", ""},
      {"blsocspx", "b=100", 0, 3, 1, 1, 0, 0, 0, "", ""},
      {"blsoctcp", "s=2,r=0,k=0", 0, 2, 0, 0, 0, 0, 0, "", ""},
      {"blsoctcp", "s=0", 0, 0, 1, 1, 0, 0, 0, "", ""},
      {"blsoctcp", "s=1", 0, 1, 1, 1, 0, 0, 0, "", ""},
      {"blsoctcp", "s=4", -27004, 0, 0, 0, 0, 0, 0, "", ""},
      {"blsoctcp", "c=1,i=42,g=grp,e=end", 0, 3, 1, 1, 0, 1, 42, "grp", "end"},
      {"blsoctcp", "c=0,z=what", 0, 3, 1, 1, 0, 0, 0, "", ""},
      {"blsoctcp", "c=2", -27004, 0, 0, 0, 0, 0, 0, "", ""},
      {"blsoctcp", "k=x", -27004, 0, 0, 0, 0, 0, 0, "", ""},
      {"blsoctcp", "i=12a", -27004, 0, 0, 0, 0, 0, 0, "", ""},
      {"blsoctcp", "x", -27004, 0, 0, 0, 0, 0, 0, "", ""},
      {"blsoctcp", "a=", -27004, 0, 0, 0, 0, 0, 0, "", ""},
      {"blsoctcp", "a=1,", -27004, 0, 0, 0, 0, 0, 0, "", ""},
      {"blsoctcp", "g=abcdefghijklmnopqr", 0, 3, 1, 1, 0, 0, 0, "abcdefghijklmnopqr", ""},
      {"blsoctcp", "g=abcdefghijklmnopqrs", -27004, 0, 0, 0, 0, 0, 0, "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.nettype) + " " + c.options);
    // The entry starts with zeroed options, and the copy stops one byte before the end of the
    // field, so the text is always terminated.
    sqlhosts_entry e = entry(c.nettype);
    // OPTIONS holds 23 characters here, more than the registry's 20, as an entry built by
    // hand may.
    strncpy(e.options, c.options, sizeof e.options - 1);
    sqlhosts_options o;
    int rc = sqlhosts_parse_options(&e, &o);
    EXPECT_EQ(c.result, rc);
    // On failure the options are not compared; the zeros in the failing rows are just fillers.
    // Testing rc as well avoids reading an unset structure when a row fails unexpectedly.
    if (rc || c.result) continue;
    EXPECT_EQ(c.security, o.security);
    EXPECT_EQ(c.netrc, o.netrc);
    EXPECT_EQ(c.keepalive, o.keepalive);
    EXPECT_EQ(c.bufsize, o.bufsize);
    EXPECT_EQ(c.rotate, o.rotate);
    EXPECT_EQ(c.identifier, o.identifier);
    EXPECT_STREQ(c.group, o.group);
    EXPECT_STREQ(c.endgroup, o.endgroup);
  }
  sqlhosts_options o;
  // A null entry gives -1, not the -27004 of a malformed text.
  EXPECT_EQ(-1, sqlhosts_parse_options(nullptr, &o));
}

TEST(Directory, OptionPairsAndNumbers) {
  char text[] = "k=0,g=grp,b=a=b";
  char keys[8];
  char *values[8];
  // Returns the number of pairs. Only the first '=' separates a key from its value, so "b=a=b" is
  // the key b with the value "a=b".
  ASSERT_EQ(3, sqlhosts_split_options(8, keys, values, text));
  EXPECT_EQ('k', keys[0]);
  EXPECT_STREQ("0", values[0]);
  EXPECT_STREQ("grp", values[1]);
  EXPECT_STREQ("a=b", values[2]);
  char nine[] = "a=1,b=2,c=1,d=4,e=5,f=6,g=7,h=8,i=9";
  // The arrays hold 8 pairs and the text has 9, so the call must fail instead of writing past
  // them.
  EXPECT_EQ(-1, sqlhosts_split_options(8, keys, values, nine)) << "more pieces than pairs";
  char empty[] = "";
  EXPECT_EQ(0, sqlhosts_split_options(8, keys, values, empty));

  // An empty text counts as 0. The largest int passes and one more gives -1. The length is limited
  // as well: ten digits are read, but eleven are refused even where the value would be 1. Signs,
  // blanks and letters are refused, so -1 cannot be a parsed number.
  struct Case {
    const char *text;
    int value;
  } numbers[] = {{"", 0}, {"0", 0}, {"140", 140}, {"2147483647", 2147483647}, {"2147483648", -1},
                 {"9999999999", -1}, {"00000000001", -1}, {"0000000001", 1}, {"-1", -1}, {"1 ", -1}, {"x", -1}};
  for (const Case &c : numbers) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.value, sqlhosts_option_int(c.text));
  }
  // A negative number could not serve as a starting position for the group rotation. Fifty draws
  // are a sample, not a proof.
  for (int i = 0; i < 50; ++i) EXPECT_GE(sqlhosts_random(), 0);
}

// Each case starts with no directory computer and no default server.
class Lookup : public testing::Test {
 protected:
  // The registry value is saved before it is cleared; the other way round, TearDown would have
  // nothing to restore.
  void SetUp() override {
    saved_ = regtest::raw(HKEY_LOCAL_MACHINE, kEnvPath, "CORVALISSQLHOSTS");
    set_env("CORVALISSQLHOSTS", nullptr);
    set_env("CORVALISSERVER", nullptr);
    set_registry_computer(nullptr);
  }
  void TearDown() override {
    set_env("CORVALISSQLHOSTS", nullptr);
    set_env("CORVALISSERVER", nullptr);
    set_registry_computer(saved_ == "<none>" ? nullptr : saved_.c_str());
    sqlhosts_set_random_source(nullptr);
  }
  // A text is written, and null deletes the value. When the environment key cannot be opened, the
  // deletion does nothing.
  static void set_registry_computer(const char *name) {
    if (name) {
      regtest::put(HKEY_LOCAL_MACHINE, kEnvPath, "CORVALISSQLHOSTS", name);
      return;
    }
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kEnvPath.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
    RegDeleteValueA(key, "CORVALISSQLHOSTS");
    RegCloseKey(key);
  }
  static std::string computer_name() {
    char name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD len = sizeof name;
    GetComputerNameA(name, &len);
    return name;
  }
  std::string saved_;
  // As a member it outlives TearDown, so the servers a test adds exist for the whole test body.
  regtest::Servers servers_;
};

// Without a directory computer, sqlhosts_lookup and sqlhosts_lookup_registry must agree on each
// case.
TEST_F(Lookup, EntriesAndTheirErrors) {
  ASSERT_EQ(0, servers_.add(regtest::server("kbxsq_one", "127.0.0.1", "9088", "blsoctcp", "k=0")));
  ASSERT_EQ(0, servers_.add(regtest::server("kbxsq_bad", "127.0.0.1", "9088", "xxsoctcp")));
  ASSERT_EQ(0, servers_.add(regtest::server("kbxsq_long", "h", "s", "blsoctcp")));
  // The server is first added in a normal form, then its HOST is replaced by 19 characters, one
  // more than the field can hold. The look-up reports this as a missing entry.
  regtest::put(HKEY_LOCAL_MACHINE, std::string(regtest::kList) + "\\kbxsq_long", "HOST", std::string(19, 'h'));

  sqlhosts_entry e;
  ASSERT_EQ(0, sqlhosts_lookup_registry("kbxsq_one", &e));
  EXPECT_STREQ("kbxsq_one", e.name);
  EXPECT_STREQ("blsoctcp", e.nettype);
  EXPECT_STREQ("bl", e.product);
  EXPECT_STREQ("soctcp", e.ifproto);
  EXPECT_STREQ("127.0.0.1", e.host);
  EXPECT_STREQ("9088", e.service);
  EXPECT_STREQ("k=0", e.options);
  // A look-up gives a single entry; only an expansion links entries through next.
  EXPECT_EQ(nullptr, e.next);

  // A null or empty name falls back to CORVALISSERVER, and the error tells where the name came
  // from: a missing server gives NOENTRY for the argument and NOENTRY_ENV for the variable. A name
  // of 19 characters gets LONGSERVER only when it comes from the variable.
  struct Case {
    const char *name, *server_env;
    int result;
  } cases[] = {
      {"kbxsq_one", nullptr, 0},
      {nullptr, "kbxsq_one", 0},
      {"", "kbxsq_one", 0},
      {nullptr, nullptr, SQLHOSTS_E_NOSERVER},
      {nullptr, "a_server_name_of_19", SQLHOSTS_E_LONGSERVER},
      {"a_server_name_of_19", nullptr, SQLHOSTS_E_NOENTRY},
      {"kbxsq_nosuch", nullptr, SQLHOSTS_E_NOENTRY},
      {nullptr, "kbxsq_nosuch", SQLHOSTS_E_NOENTRY_ENV},
      {"kbxsq_bad", nullptr, SQLHOSTS_E_INVALID},
      {"kbxsq_long", nullptr, SQLHOSTS_E_NOENTRY},
      {nullptr, "kbxsq_long", SQLHOSTS_E_NOENTRY_ENV},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name ? c.name : "(null)") + " / " + (c.server_env ? c.server_env : "(unset)"));
    set_env("CORVALISSERVER", c.server_env);
    EXPECT_EQ(c.result, sqlhosts_lookup_registry(c.name, &e));
    EXPECT_EQ(c.result, sqlhosts_lookup(c.name, &e));
  }
  EXPECT_EQ(-1, sqlhosts_lookup("kbxsq_one", nullptr));
  EXPECT_EQ(-1, sqlhosts_lookup_registry("kbxsq_one", nullptr));
}

// Two settings can name the directory computer, the environment variable and the registry value.
// An unreachable name shows which function uses which setting.
TEST_F(Lookup, TheDirectoryComputer) {
  ASSERT_EQ(0, servers_.add(regtest::server("kbxsq_one", "127.0.0.1", "9088", "blsoctcp")));
  sqlhosts_entry e;
  // This computer by name goes through the remote registry call.
  set_env("CORVALISSQLHOSTS", computer_name().c_str());
  EXPECT_EQ(0, sqlhosts_lookup("kbxsq_one", &e));
  // A computer that cannot be reached: the environment's is used only by sqlhosts_lookup.
  set_env("CORVALISSQLHOSTS", "kbx-no-such-host");
  EXPECT_EQ(SQLHOSTS_E_NOENTRY, sqlhosts_lookup("kbxsq_one", &e));
  EXPECT_EQ(0, sqlhosts_lookup_registry("kbxsq_one", &e));
  // The variable is cleared first, so that the failures below come from the registry value. That
  // value applies to both functions.
  set_env("CORVALISSQLHOSTS", nullptr);
  set_registry_computer("kbx-no-such-host");
  EXPECT_EQ(SQLHOSTS_E_NOENTRY, sqlhosts_lookup_registry("kbxsq_one", &e));
  EXPECT_EQ(SQLHOSTS_E_NOENTRY, sqlhosts_lookup("kbxsq_one", &e));
  set_registry_computer(computer_name().c_str());
  EXPECT_EQ(0, sqlhosts_lookup_registry("kbxsq_one", &e));
  // An empty registry value counts as no directory computer, and the local list is used.
  set_registry_computer("");
  EXPECT_EQ(0, sqlhosts_lookup_registry("kbxsq_one", &e));
}

// The random source is a plain function without arguments, so the number it returns has to sit in
// a global.
int g_fixed_random = 0;
int fixed_random(void) { return g_fixed_random; }

// Follows the next links, so the result shows the order of the chain.
std::vector<std::string> names_of(const sqlhosts_list &list) {
  std::vector<std::string> names;
  for (const sqlhosts_entry *e = list.first; e; e = e->next) names.push_back(e->name);
  return names;
}

// Expands a group into a chain of its members' entries, with and without the c=1 option that turns
// rotation on.
TEST_F(Lookup, GroupExpansionAndRotation) {
  for (const char *m : {"kbxsq_m1", "kbxsq_m2", "kbxsq_m3"})
    ASSERT_EQ(0, servers_.add(regtest::server(m, "127.0.0.1", "9088", "blsoctcp")));
  ASSERT_EQ(0, servers_.add(regtest::server("kbxsq_grp", "-", "-", "group")));
  ASSERT_EQ(0, servers_.add(regtest::server("kbxsq_rot", "-", "-", "group", "c=1")));
  ASSERT_EQ(0, servers_.add(regtest::server("kbxsq_empty", "-", "-", "group")));
  for (const char *g : {"kbxsq_grp", "kbxsq_rot"}) {
    servers_.member(g, "kbxsq_m1");
    servers_.member(g, "kbxsq_m2");
    servers_.member(g, "kbxsq_m2a_gone");  // no server key of its own: skipped
    servers_.member(g, "kbxsq_m3");
  }
  // Its one member has no server key, so the group exists but expands to nothing.
  servers_.member("kbxsq_empty", "kbxsq_nobody");

  // An expansion takes the group's entry as found by an earlier look-up, since its options decide
  // about the rotation.
  sqlhosts_entry grp, rot, empty;
  ASSERT_EQ(0, sqlhosts_lookup_registry("kbxsq_grp", &grp));
  ASSERT_EQ(0, sqlhosts_lookup_registry("kbxsq_rot", &rot));
  ASSERT_EQ(0, sqlhosts_lookup_registry("kbxsq_empty", &empty));
  sqlhosts_set_random_source(fixed_random);

  const std::vector<std::string> in_order = {"kbxsq_m1", "kbxsq_m2", "kbxsq_m3"};
  // The chain starts at the random number modulo the members found, and wraps round. With three
  // members 2 starts at m3, 3 at m1 again, and 4 at m2. The missing member does not count: modulo
  // 4, the number 4 would start at m1. The group without c=1 keeps its order although the number
  // is 2.
  struct Case {
    const char *group;
    const sqlhosts_entry *entry;
    int random;
    std::vector<std::string> order;
  } cases[] = {
      {"kbxsq_grp", &grp, 2, in_order},
      {"kbxsq_rot", &rot, 0, in_order},
      {"kbxsq_rot", &rot, 3, in_order},
      {"kbxsq_rot", &rot, 2, {"kbxsq_m3", "kbxsq_m1", "kbxsq_m2"}},
      {"kbxsq_rot", &rot, 4, {"kbxsq_m2", "kbxsq_m3", "kbxsq_m1"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.group) + " random " + std::to_string(c.random));
    g_fixed_random = c.random;
    // The count starts at a wrong 7 to show that the expansion sets it and does not add to it.
    sqlhosts_list list = {7, nullptr};
    ASSERT_EQ(0, sqlhosts_expand(c.group, c.entry, &list));
    EXPECT_EQ(3, list.count);
    EXPECT_EQ(c.order, names_of(list));
    EXPECT_STREQ("soctcp", list.first->ifproto) << "members are split like look-ups";
    // Frees the chain and resets count and first, so no address of a freed entry is left in the
    // list.
    sqlhosts_list_free(&list);
    EXPECT_EQ(0, list.count);
    EXPECT_EQ(nullptr, list.first);
  }

  sqlhosts_list list = {0, nullptr};
  // With no usable member the call is an error and first stays null, so there is nothing to free.
  EXPECT_EQ(SQLHOSTS_E_NOENTRY, sqlhosts_expand("kbxsq_empty", &empty, &list));
  EXPECT_EQ(nullptr, list.first);
  set_env("CORVALISSERVER", "kbxsq_empty");
  EXPECT_EQ(SQLHOSTS_E_NOENTRY_ENV, sqlhosts_expand(nullptr, &empty, &list));
  set_env("CORVALISSERVER", nullptr);
  // The name is checked even though the entry passed is a good group: empty, and with the variable
  // unset, it gives NOSERVER.
  EXPECT_EQ(SQLHOSTS_E_NOSERVER, sqlhosts_expand("", &grp, &list));
  sqlhosts_entry member;
  ASSERT_EQ(0, sqlhosts_lookup_registry("kbxsq_m1", &member));
  EXPECT_EQ(SQLHOSTS_E_NOENTRY, sqlhosts_expand("kbxsq_m1", &member, &list)) << "not a group: no members";
  // A copy, so the good entry remains for the null checks below. c takes 0 or 1, so 7 makes the
  // options invalid.
  sqlhosts_entry bad_options = grp;
  strcpy(bad_options.options, "c=7");
  EXPECT_EQ(SQLHOSTS_E_OPTIONS, sqlhosts_expand("kbxsq_grp", &bad_options, &list));
  EXPECT_EQ(-1, sqlhosts_expand("kbxsq_grp", nullptr, &list));
  EXPECT_EQ(-1, sqlhosts_expand("kbxsq_grp", &grp, nullptr));
}

// Searches the groups for a member and returns that member's own server entry, not the group's.
TEST_F(Lookup, FindInGroups) {
  ASSERT_EQ(0, servers_.add(regtest::server("kbxsq_a", "hosta", "1", "blsoctcp")));
  ASSERT_EQ(0, servers_.add(regtest::server("kbxsq_b", "hostb", "2", "sksocspx", "k=0")));
  ASSERT_EQ(0, servers_.add(regtest::server("kbxsq_lonely", "hostc", "3", "blsoctcp")));
  ASSERT_EQ(0, servers_.add(regtest::server("kbxsq_g1", "-", "-", "group")));
  ASSERT_EQ(0, servers_.add(regtest::server("kbxsq_g2", "-", "-", "group")));
  servers_.member("kbxsq_g1", "kbxsq_a");
  // The wanted server is in the second group, so a search that looked at kbxsq_g1 alone would miss
  // it.
  servers_.member("kbxsq_g2", "kbxsq_b");

  sqlhosts_entry e;
  ASSERT_EQ(0, sqlhosts_find_in_groups("kbxsq_b", &e));
  EXPECT_STREQ("kbxsq_b", e.name);
  EXPECT_STREQ("hostb", e.host);
  EXPECT_STREQ("sk", e.product);
  EXPECT_STREQ("socspx", e.ifproto);
  EXPECT_STREQ("k=0", e.options);
  // The server has a valid key of its own, but that is not enough; it must be listed in a group.
  EXPECT_EQ(SQLHOSTS_E_NOENTRY, sqlhosts_find_in_groups("kbxsq_lonely", &e)) << "in no group";
  // Registry key names ignore case, so this name would open the key. The refusal has to come from
  // the comparison of the names.
  EXPECT_EQ(SQLHOSTS_E_NOENTRY, sqlhosts_find_in_groups("KBXSQ_B", &e)) << "names compare byte for byte";
  EXPECT_EQ(-1, sqlhosts_find_in_groups("kbxsq_b", nullptr));
  EXPECT_EQ(1, sqlhosts_open());
}

}  // namespace
