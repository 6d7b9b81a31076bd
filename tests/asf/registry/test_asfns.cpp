// The name service against servers written into the prefix's sqlhosts directory: the default
// server and its group (in order and rotated), database@server and //server/database, names
// too long, unknown servers, DBPATH with a server that has no entry, explicit addresses, the
// gateway and server-program addresses, the .netrc login of a remote host, and the
// 101-candidate cap. Every case gives back every allocator block.
#include <gtest/gtest.h>

#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "asf/asffree.h"
#include "asf/asfns.h"
#include "asf/asfos.h"
#include "asf/sqlhosts.h"
#include "common/test_host.h"
#include "common/asf_live.h"
#include "common/private_identity.h"
#include "oslib/nls_host.h"
#include "oslib/nt_ident.h"
#include "oslib/tempdir.h"
#include "reg_fixture.h"
#include "testbed/secfixture/secfixture.h"

namespace {


// What fixed_random hands out, at file scope because a plain function pointer carries no state.
// The rotation case sets it just before it resolves, so the order of the group's members is known.
int g_random = 0;
int fixed_random(void) { return g_random; }

// Gives the user name expected wherever no login was supplied, read from the same identity layer
// instead of being written into the checks, so the cases do not depend on the account that runs
// them.
std::string login_name() {
  char name[257];
  asf_login_name(name, sizeof name);
  return name;
}

// Keeps a null pointer apart from an empty string, which the checks rely on: a candidate for a
// server alone has dbpath "", while a missing password reads "(none)". Building a std::string from
// null would be undefined.
std::string text(const char *s) { return s ? s : "(none)"; }

// One candidate as the checks see it.
struct Cand {
  // Owned copies, because resolve() frees the candidate list before the checks look at it.
  std::string server, dbpath, address, user, password, ifproto;
  int error;
};

// Filled when the suite starts and handed back when it stops. It is outside the fixture object
// because the suite-level functions are static and gtest makes a new fixture for each case.
char g_product[64];

// Each case registers servers through servers_, sets the environment and calls resolve(), which
// runs the name service once and leaves copies in cands_, options_ and cb_ for the checks. These
// hold the latest call only. The servers stay registered until the fixture is destroyed, which
// comes after TearDown, so names must differ within a case.
class NameService : public AsfLiveCheck {
 protected:
  // The calling user's login name comes from the identity layer, over keys of this process.
  static void SetUpTestSuite() {
    private_identity_start("CvNs", g_product, sizeof g_product);
  }
  static void TearDownTestSuite() {
    private_identity_stop(g_product);
  }
  void SetUp() override {
    AsfLiveCheck::SetUp();
    install_single_byte_host(test_host_ascii_case);
    // Settings of the machine running the tests would otherwise choose the server or add
    // candidates. Cases that set none of these start from "not set".
    for (const char *v : {"CORVALISSQLHOSTS", "CORVALISSERVER", "DBPATH", "CORVALISDIR"}) set_env(v, nullptr);
    // Remote entries read .netrc of the profile folder: each case has a folder of its own, also
    // as its current directory.
    GetCurrentDirectoryA(sizeof cwd_, cwd_);
    // The folder is named after the running case, for example asfns_CandidateCap, so a .netrc
    // written by one case is not found by another.
    dir_ = testtmp::fresh(std::string("asfns_") + testing::UnitTest::GetInstance()->current_test_info()->name());
    SetCurrentDirectoryA(dir_.c_str());
    const char *profile = getenv("USERPROFILE");
    // Copied at once, since the pointer from getenv may no longer hold the old value after the
    // variable is changed below.
    profile_ = profile ? profile : "";
    set_env("USERPROFILE", dir_.c_str());
  }
  void TearDown() override {
    SetCurrentDirectoryA(cwd_);
    set_env("USERPROFILE", profile_.c_str());
    for (const char *v : {"CORVALISSERVER", "DBPATH", "CORVALISDIR"}) set_env(v, nullptr);
    // Takes fixed_random out again, so that a later case does not rotate by whatever g_random was
    // left at.
    sqlhosts_set_random_source(nullptr);
    nls_host_install(nullptr);
    AsfLiveCheck::TearDown();
  }

  // Resolves and returns the result, with the candidates in cands_ (the list is freed).
  int resolve(int kind, const char *name, asf_ns_login login = {0, nullptr, nullptr}, int server_side = 0) {
    cb_ = {};
    cands_.clear();
    asf_ns_address address = {kind, name};
    // A marker that is neither null nor a real list. Had it started as null, the check below could
    // not tell whether a failing call clears the caller's pointer.
    asf_candlist *list = reinterpret_cast<asf_candlist *>(1);
    int rc = asf_ns_resolve(&cb_, server_side, &login, &address, &list);
    if (rc != 0) {
      EXPECT_EQ(nullptr, list);
      EXPECT_NE(0, cb_.asfcode);
      EXPECT_EQ(0, cb_.oserr);
      return cb_.asfcode;
    }
    EXPECT_EQ(0, cb_.asfcode);
    for (int i = 0; i < list->count; ++i) {
      const asf_candidate &c = list->cand[i];
      // The protocol is read up to 8 bytes at most, so the copy does not rely on a terminator
      // inside the field.
      cands_.push_back({text(c.server), text(c.dbpath), text(c.address), text(c.user), text(c.password),
                        std::string(c.ifproto, strnlen(c.ifproto, 8)), c.error});
      // Whatever form the request had, a usable candidate ends up with an explicit address. One
      // with an error is left out, as it may have no address at all.
      if (c.error == 0) {
        EXPECT_EQ(ASF_ADDR_EXPLICIT, c.addr_kind) << i;
      }
    }
    // A successful call can return no candidates, as "a/b@kbxns_srv1" does, so the first one is
    // read only when it exists.
    options_ = list->count ? list->cand[0].options : sqlhosts_options{};
    asf_free_candlist(nullptr, list);
    return 0;
  }
  std::vector<std::string> servers() const {
    std::vector<std::string> out;
    for (const Cand &c : cands_) out.push_back(c.server);
    return out;
  }

  char cwd_[MAX_PATH] = {};
  std::string dir_, profile_;
  asf_cb cb_ = {};
  std::vector<Cand> cands_;
  sqlhosts_options options_ = {};
  // Its destructor removes the registry entries, also when an ASSERT ends the case early.
  regtest::Servers servers_;
};

TEST_F(NameService, DefaultServerAndItsGroup) {
  for (const char *m : {"kbxns_m1", "kbxns_m2", "kbxns_m3"}) {
    // The digit at index 7 of the name makes the ports differ: kbxns_m1 gets 9010 and kbxns_m3
    // gets 9030, so an address shows which member it came from.
    std::string port = std::string("90") + m[7] + "0";
    ASSERT_EQ(0, servers_.add(regtest::server(m, "127.0.0.1", port.c_str(), "blsoctcp", "r=0")));
  }
  ASSERT_EQ(0, servers_.add(regtest::server("kbxns_grp", "-", "-", "group")));
  for (const char *m : {"kbxns_m1", "kbxns_m2", "kbxns_m3"}) servers_.member("kbxns_grp", m);
  // Same members as kbxns_grp; only c=1 differs, and it makes the starting member depend on the
  // random source.
  ASSERT_EQ(0, servers_.add(regtest::server("kbxns_rot", "-", "-", "group", "c=1")));
  for (const char *m : {"kbxns_m1", "kbxns_m2", "kbxns_m3"}) servers_.member("kbxns_rot", m);

  set_env("CORVALISSERVER", "kbxns_grp");
  ASSERT_EQ(0, resolve(ASF_ADDR_DEFAULT_SERVER, nullptr));
  ASSERT_EQ((std::vector<std::string>{"kbxns_m1", "kbxns_m2", "kbxns_m3"}), servers());
  // The address is host, service and protocol joined by '|'. The first two letters of the entry's
  // protocol are dropped: blsoctcp becomes soctcp.
  EXPECT_EQ("127.0.0.1|9010|soctcp", cands_[0].address);
  EXPECT_EQ("127.0.0.1|9030|soctcp", cands_[2].address);
  EXPECT_EQ("", cands_[0].dbpath);
  EXPECT_EQ(login_name(), cands_[0].user);
  EXPECT_EQ("(none)", cands_[0].password);
  EXPECT_EQ(0, options_.netrc & 1);

  set_env("CORVALISSERVER", "kbxns_rot");
  sqlhosts_set_random_source(fixed_random);
  // With three members, 2 starts at the third and wraps round: m3, m1, m2.
  g_random = 2;
  ASSERT_EQ(0, resolve(ASF_ADDR_DEFAULT_SERVER, nullptr));
  EXPECT_EQ((std::vector<std::string>{"kbxns_m3", "kbxns_m1", "kbxns_m2"}), servers());

  // A login given with user and password is presented as it is.
  char user[] = "alice", password[] = "pw";
  ASSERT_EQ(0, resolve(ASF_ADDR_DEFAULT_SERVER, nullptr, {1, user, password}));
  EXPECT_EQ("alice", cands_[0].user);
  EXPECT_EQ("pw", cands_[0].password);

  set_env("CORVALISSERVER", "kbxns_unset_server");
  // A default server without an entry has a code of its own and is named in errstr. It differs
  // from -25560, where CORVALISSERVER is not set, and from -25555, where the request itself names
  // an unknown server.
  EXPECT_EQ(-25596, resolve(ASF_ADDR_DEFAULT_SERVER, nullptr));
  EXPECT_STREQ("kbxns_unset_server", cb_.errstr);
  set_env("CORVALISSERVER", nullptr);
  EXPECT_EQ(-25560, resolve(ASF_ADDR_DEFAULT_SERVER, nullptr));
}

TEST_F(NameService, NamesWithServerAndDatabase) {
  ASSERT_EQ(0, servers_.add(regtest::server("kbxns_srv1", "127.0.0.1", "9088", "blsoctcp", "r=0")));
  ASSERT_EQ(0, servers_.add(regtest::server("kbxns_ba", "127.0.0.1", "9089", "basoctcp", "r=0")));
  std::string s18 = "kbxns_eighteen_chr";  // 18 characters, not registered
  ASSERT_EQ(18u, s18.size());

  // The server column has three uses: the candidate's server on success, the expected errstr for
  // -25555, and, when empty on success, the sign that no candidate is expected.
  struct name_case {
    const char *what;
    std::string name;
    int result;
    std::string server, dbpath;
  };
  // The length cases sit on both sides of the limit: 18 characters pass the length check and fail
  // only as unknown, 19 fail by length. That failure is -909 for the @ form but -906 for the //
  // form. A slash in the database part gives an empty result for a bl entry, while
  // //server//database works for a ba entry.
  const name_case cases[] = {
      {"database@server", "stores@kbxns_srv1", 0, "kbxns_srv1", "stores"},
      {"@server only", "@kbxns_srv1", 0, "kbxns_srv1", ""},
      {"server cut at its first blank", "stores@kbxns_srv1 more", 0, "kbxns_srv1", "stores"},
      {"//server/database", "//kbxns_srv1/stores", 0, "kbxns_srv1", "stores"},
      {"//server//database of a ba entry", "//kbxns_ba//stores", 0, "kbxns_ba", "stores"},
      {"database path with a slash for bl", "a/b@kbxns_srv1", 0, "", ""},
      {"18-character server unknown", "db@" + s18, -25555, s18, ""},
      {"19-character server", "db@" + s18 + "x", -909, "", ""},
      {"19-character server after //", "//" + s18 + "x/db", -906, "", ""},
      {"129-character database", std::string(129, 'd') + "@kbxns_srv1", -909, "", ""},
      {"129-character name without server", std::string(129, 'd'), -909, "", ""},
      {"unknown server", "@kbxns_nosuch", -25555, "kbxns_nosuch", ""},
  };
  for (const name_case &c : cases) {
    SCOPED_TRACE(c.what);
    int rc = resolve(ASF_ADDR_NAME, c.name.c_str());
    EXPECT_EQ(c.result, rc);
    if (rc == -25555) {
      EXPECT_EQ(c.server, cb_.errstr);
    }
    // The remaining checks read candidates, and a failed resolve leaves none.
    if (rc != 0) continue;
    if (c.server.empty()) {
      EXPECT_EQ(0u, cands_.size());
      continue;
    }
    ASSERT_EQ(1u, cands_.size());
    EXPECT_EQ(c.server, cands_[0].server);
    EXPECT_EQ(c.dbpath, cands_[0].dbpath);
  }
}

TEST_F(NameService, DbpathListWithAServerWithoutEntry) {
  ASSERT_EQ(0, servers_.add(regtest::server("kbxns_sk", "otherhost", "9090", "sksoctcp", "r=0")));
  set_env("CORVALISSERVER", "kbxns_sk");
  // The first element names its own server, the second has none and falls back to CORVALISSERVER.
  // With the plain database in front, that makes three candidates in the order of the list.
  set_env("DBPATH", "//kbxns_unreg/dir1:/local/dir2");
  ASSERT_EQ(0, resolve(ASF_ADDR_NAME, "stores"));
  ASSERT_EQ(3u, cands_.size());
  EXPECT_EQ("kbxns_sk", cands_[0].server);
  EXPECT_EQ("stores", cands_[0].dbpath);
  EXPECT_EQ(0, cands_[0].error);
  EXPECT_EQ("kbxns_unreg", cands_[1].server);
  EXPECT_EQ("/dir1/stores", cands_[1].dbpath);
  // An element whose server has no entry does not fail the resolve. It keeps its place in the list
  // with its own error and no address, and the elements after it are still resolved.
  EXPECT_EQ(-25559, cands_[1].error);
  EXPECT_EQ("(none)", cands_[1].address);
  EXPECT_EQ("kbxns_sk", cands_[2].server);
  EXPECT_EQ("/local/dir2/stores", cands_[2].dbpath);
  EXPECT_EQ("otherhost|9090|soctcp", cands_[2].address);

  // The server side searches no DBPATH.
  ASSERT_EQ(0, resolve(ASF_ADDR_NAME, "stores", {0, nullptr, nullptr}, 1));
  EXPECT_EQ(1u, cands_.size());

  // An element of 128 characters is too long.
  set_env("DBPATH", std::string(128, 'p').c_str());
  EXPECT_EQ(-373, resolve(ASF_ADDR_NAME, "stores"));
}

TEST_F(NameService, CandidateCap) {
  ASSERT_EQ(0, servers_.add(regtest::server("kbxns_sk", "otherhost", "9090", "sksoctcp", "r=0")));
  set_env("CORVALISSERVER", "kbxns_sk");
  std::string many;
  // Builds "/d0:/d1:" and so on up to /d149, more elements than the list can take.
  for (int i = 0; i < 150; ++i) many += (i ? ":/d" : "/d") + std::to_string(i);
  set_env("DBPATH", many.c_str());
  // The database itself, then one candidate per element for the first 100 elements.
  ASSERT_EQ(0, resolve(ASF_ADDR_NAME, "db"));
  // Index 0 is the database itself and index 1 is /d0, so index 100 is /d99. The other fifty
  // elements are dropped without an error.
  ASSERT_EQ(101u, cands_.size());
  EXPECT_EQ("/d99/db", cands_[100].dbpath);

  // A group whose members pass the cap inside one element fails the resolve.
  for (const char *m : {"kbxns_c1", "kbxns_c2", "kbxns_c3"})
    ASSERT_EQ(0, servers_.add(regtest::server(m, "otherhost", "9091", "sksoctcp", "r=0")));
  ASSERT_EQ(0, servers_.add(regtest::server("kbxns_cg", "-", "-", "group")));
  for (const char *m : {"kbxns_c1", "kbxns_c2", "kbxns_c3"}) servers_.member("kbxns_cg", m);
  // DBPATH still holds the 150 elements. Three members give 3 candidates for the database and 3
  // for each element: 99 after 32 elements, so the next would need 102 and the cap of 101 falls
  // inside it. With a single server the cap falls between two elements instead.
  set_env("CORVALISSERVER", "kbxns_cg");
  EXPECT_EQ(-25557, resolve(ASF_ADDR_NAME, "db"));
}

TEST_F(NameService, ExplicitAddresses) {
  struct explicit_case {
    const char *what, *text;
    int result;
    const char *address;
  };
  const explicit_case cases[] = {
      {"host, service, protocol", "h|1526|soctcp", 0, "h|1526|soctcp"},
      {"with options", "h|1526|soctcp|r=0,k=0", 0, "h|1526|soctcp"},
      {"seven-character protocol", "h|1526|soctcpx", 0, "h|1526|soctcpx"},
      {"eight-character protocol", "h|1526|soctcpxy", -25557, nullptr},
      {"no service", "h||soctcp", -25557, nullptr},
      {"no protocol", "h|1526", -25557, nullptr},
      {"bad options", "h|1526|soctcp|x", -27004, nullptr},
  };
  for (const explicit_case &c : cases) {
    SCOPED_TRACE(c.what);
    // Compared for failures too, so a wrong code stops the case before candidates are read.
    ASSERT_EQ(c.result, resolve(ASF_ADDR_EXPLICIT, c.text));
    if (c.result) continue;
    ASSERT_EQ(1u, cands_.size());
    // No entry is looked up for an explicit address, and the host part stands in as the server
    // name.
    EXPECT_EQ("h", cands_[0].server);
    EXPECT_EQ(c.address, cands_[0].address);
    // "h|1526|" is 7 characters long, so the rest is the protocol. A new row that succeeds must
    // keep this prefix.
    EXPECT_EQ(std::string(c.address).substr(7), cands_[0].ifproto);
  }
  ASSERT_EQ(0, resolve(ASF_ADDR_EXPLICIT, "h|1526|soctcp|r=0,k=0"));
  EXPECT_EQ(0, options_.netrc & 1);
  EXPECT_EQ(0, options_.keepalive & 1);
}

TEST_F(NameService, GatewayAndServerProgramAddresses) {
  ASSERT_EQ(0, servers_.add(regtest::server("kbxns_jw", "h", "s", "jwsoctcp", "r=0")));
  ASSERT_EQ(0, servers_.add(regtest::server("kbxns_pip", "h", "prog", "baipcpip", "r=0")));
  ASSERT_EQ(0, servers_.add(regtest::server("kbxns_pip2", "h", "/abs/prog", "baipcpip", "r=0")));
  ASSERT_EQ(0, servers_.add(regtest::server("kbxns_pip3", "h", "sub/prog", "baipcpip", "r=0")));
  set_env("CORVALISDIR", "C:/corv");
  struct address_case {
    const char *server, *address, *ifproto;
  };
  // The jw entry is reached through a gateway: its own host, service and protocol are embedded
  // after the '&', and the program name ends in the entry's full protocol. For the others the
  // service is a program: a bare name goes under lib, a relative path directly under CORVALISDIR,
  // and an absolute path stays as it is.
  const address_case cases[] = {
      {"kbxns_jw", "||ipcpip&h|s|soctcp&sk&jw|C:/corv/bin/vantorjwsoctcp|ipcpip", "ipcpip"},
      {"kbxns_pip", "h|C:/corv/lib/prog|ipcpip", "ipcpip"},
      {"kbxns_pip2", "h|/abs/prog|ipcpip", "ipcpip"},
      {"kbxns_pip3", "h|C:/corv/sub/prog|ipcpip", "ipcpip"},
  };
  for (const address_case &c : cases) {
    SCOPED_TRACE(c.server);
    ASSERT_EQ(0, resolve(ASF_ADDR_NAME, (std::string("@") + c.server).c_str()));
    ASSERT_EQ(1u, cands_.size());
    EXPECT_EQ(c.address, cands_[0].address);
    EXPECT_EQ(c.ifproto, cands_[0].ifproto);
  }
  // The gateway program path is not limited; a server program path is, to 128 characters.
  std::string long_dir = "C:/" + std::string(200, 'd');
  set_env("CORVALISDIR", long_dir.c_str());
  ASSERT_EQ(0, resolve(ASF_ADDR_NAME, "@kbxns_jw"));
  EXPECT_EQ("||ipcpip&h|s|soctcp&sk&jw|" + long_dir + "/bin/vantorjwsoctcp|ipcpip", cands_[0].address);
  EXPECT_EQ(-25557, resolve(ASF_ADDR_NAME, "@kbxns_pip"));
}

TEST_F(NameService, NetrcLoginOfARemoteHost) {
  // SetUp made dir_ the profile folder, so this is the file the look-up reads. The entry wanted is
  // not the first and has an account between login and password. The macro body contains a
  // password that belongs to no machine.
  testtmp::write_file(dir_ + "\\.netrc",
                      "machine hosta login a password pa\n"
                      "machine kbxremote login bob account acct password pw9\n"
                      "macdef init\n  password nope\n\n"
                      "machine hostc password pc\n");
  ASSERT_EQ(0, servers_.add(regtest::server("kbxns_r", "kbxremote", "1", "blsoctcp")));
  // Same host as kbxns_r; r=0 alone turns the look-up off, so the caller's own name is used
  // without a password.
  ASSERT_EQ(0, servers_.add(regtest::server("kbxns_r0", "kbxremote", "1", "blsoctcp", "r=0")));
  ASSERT_EQ(0, servers_.add(regtest::server("kbxns_other", "hostz", "1", "blsoctcp")));
  ASSERT_EQ(0, resolve(ASF_ADDR_NAME, "@kbxns_r"));
  EXPECT_EQ("bob", cands_[0].user);
  EXPECT_EQ("pw9", cands_[0].password);
  ASSERT_EQ(0, resolve(ASF_ADDR_NAME, "@kbxns_r0"));
  EXPECT_EQ(login_name(), cands_[0].user);
  EXPECT_EQ("(none)", cands_[0].password);
  // hostz is not in the file, so neither the macro's password nor that of another machine may be
  // given.
  ASSERT_EQ(0, resolve(ASF_ADDR_NAME, "@kbxns_other"));
  EXPECT_EQ(login_name(), cands_[0].user);
  EXPECT_EQ("(none)", cands_[0].password);
  // A login given by the caller with a password skips the look-up.
  char user[] = "carol", password[] = "given";
  ASSERT_EQ(0, resolve(ASF_ADDR_NAME, "@kbxns_r", {1, user, password}));
  EXPECT_EQ("carol", cands_[0].user);
  EXPECT_EQ("given", cands_[0].password);
}

TEST_F(NameService, BadArguments) {
  asf_ns_address address = {ASF_ADDR_DEFAULT_SERVER, nullptr};
  asf_ns_login login = {0, nullptr, nullptr};
  asf_candlist *list = nullptr;
  // Called directly because resolve() always passes valid pointers. Each call leaves out one
  // argument, and the last has no control block to put a code in, so only the return value tells.
  EXPECT_EQ(-1, asf_ns_resolve(&cb_, 0, nullptr, &address, &list));
  EXPECT_EQ(-25563, cb_.asfcode);
  EXPECT_EQ(-1, asf_ns_resolve(&cb_, 0, &login, nullptr, &list));
  EXPECT_EQ(-1, asf_ns_resolve(&cb_, 0, &login, &address, nullptr));
  EXPECT_EQ(-1, asf_ns_resolve(nullptr, 0, &login, &address, &list));
  EXPECT_EQ(-25563, resolve(5, nullptr));
  EXPECT_EQ(-25563, resolve(ASF_ADDR_EXPLICIT, ""));
  EXPECT_EQ(-25563, resolve(ASF_ADDR_NAME, nullptr));
  // CORVALISSERVER is not set here, yet the code is not -25560: the arguments are refused before
  // the default server is looked up.
  EXPECT_EQ(-25563, resolve(ASF_ADDR_DEFAULT_SERVER, "@x"));
  EXPECT_EQ(-25563, resolve(ASF_ADDR_DEFAULT_SERVER, nullptr, {2, nullptr, nullptr}));
  EXPECT_EQ(0, asf_ns_init());
  EXPECT_EQ(0, asf_ns_term());
}

TEST_F(NameService, CandidateCopy) {
  ASSERT_EQ(0, servers_.add(regtest::server("kbxns_cp", "127.0.0.1", "9088", "blsoctcp", "r=0")));
  asf_ns_address address = {ASF_ADDR_NAME, "db@kbxns_cp"};
  asf_ns_login login = {1, nullptr, nullptr};
  asf_candlist *list = nullptr;
  ASSERT_EQ(0, asf_ns_resolve(&cb_, 0, &login, &address, &list));
  asf_candidate *copy = asf_cand_copy(nullptr, &list->cand[0]);
  ASSERT_NE(nullptr, copy);
  // The copy must have strings of its own, as the list is freed first below and the copy
  // separately after it.
  EXPECT_NE(list->cand[0].server, copy->server);
  EXPECT_STREQ("kbxns_cp", copy->server);
  EXPECT_STREQ("db", copy->dbpath);
  // The login was given without user or password, and the missing password stays null in the copy
  // instead of turning into an empty string.
  EXPECT_EQ(nullptr, copy->password);
  EXPECT_EQ(0, memcmp(&list->cand[0].options, &copy->options, sizeof copy->options));
  asf_free_candlist(nullptr, list);
  EXPECT_EQ(0, asf_free_candidate(nullptr, copy));
  // Freeing null counts as success, so callers can clean up without a test.
  EXPECT_EQ(0, asf_free_candlist(nullptr, nullptr));
  EXPECT_EQ(0, asf_free_candidate(nullptr, nullptr));
}

}  // namespace
