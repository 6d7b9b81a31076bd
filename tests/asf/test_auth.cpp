// Peer authentication and the client's .netrc: the check over a fake logon provider and a fake
// resolver (Wine accepts every password), the trusted-hosts file with forward confirmation of
// the peer's name, and .netrc entries read from the profile folder only.
#include <gtest/gtest.h>
#include <winsock.h>

#include <map>
#include <string>
#include <vector>

#include "asf/asfauth.h"
#include "asf/asfnetrc.h"
#include "asf/asfos.h"
#include "asf/os_bfile.h"
#include "common/guarded.h"
#include "oslib/tempdir.h"

namespace {

// Exercises the password check, the trusted-hosts scan and the .netrc look-up against files in a
// fresh temporary folder and in-memory tables of users and host names. The Auth fixture fills
// those tables and installs the fake functions as hooks before a test, and takes them out again
// afterwards. Netrc instead points the USERPROFILE variable at its own folder. Both fixtures
// delete the folder last, after undoing what they replaced. Addresses stay in network byte order
// throughout, as inet_addr returns them.
uint32_t ip(const char *dotted) { return inet_addr(dotted); }

// ---- fakes --------------------------------------------------------------------------------
std::map<std::string, std::string> g_passwords;  // user -> the one password the logon takes
// Raised by each accepted logon and not reset by SetUp, so a test that compares a uid sets it
// first.
int g_next_uid = 100;
// Uids given to the log-off hook, in call order.
std::vector<int> g_logoffs;
std::map<std::string, std::vector<uint32_t>> g_names;  // forward look-ups
// Takes the place of the real Windows folder, so hosts.equiv is looked for below the test's own
// folder.
std::string g_windows_dir;

// An unknown user and a wrong password give the same code, and *uid is then left untouched.
int fake_logon(char *user, const char *password, int *uid) {
  auto it = g_passwords.find(user);
  if (it == g_passwords.end() || it->second != password) return 1326;
  *uid = g_next_uid++;
  return 0;
}
int fake_logoff(int uid) {
  g_logoffs.push_back(uid);
  return 0;
}
// Returns how many addresses were stored, 0 for an unknown name. It stops at max, and further
// addresses are dropped without notice.
int fake_resolve(const char *name, uint32_t *addresses, int max) {
  auto it = g_names.find(name);
  if (it == g_names.end()) return 0;
  int n = 0;
  for (uint32_t a : it->second)
    if (n < max) addresses[n++] = a;
  return n;
}
int fake_local_host(char *buffer, int size) {
  snprintf(buffer, (size_t)size, "%s", "mybox");
  return 0;
}
// Gives the full length of the name even when the buffer cut it, so a result of size or more tells
// of a cut.
unsigned fake_windows_dir(char *buffer, unsigned size) {
  snprintf(buffer, size, "%s", g_windows_dir.c_str());
  return (unsigned)g_windows_dir.size();
}

class Auth : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = testtmp::fresh("asf_auth");
    g_windows_dir = dir_;
    // The logon knows ann alone, so bob can pass only by being local or trusted.
    g_passwords = {{"ann", "secret"}};
    // A name missing here resolves to no address at all, which HostsEquivNeedsForwardConfirmation
    // relies on.
    g_names = {{"mybox", {ip("10.1.2.3")}},
               {"localhost", {ip("127.0.0.1")}},
               {"trusted.example", {ip("10.9.9.9")}},
               {"other.example", {ip("10.7.7.7")}}};
    g_logoffs.clear();
    AsfAuthHooks hooks = {fake_logon, fake_logoff, fake_resolve, fake_local_host,
                          fake_windows_dir};
    asf_auth_set_hooks(&hooks);
  }
  void TearDown() override {
    asf_auth_set_hooks(nullptr);
    testtmp::remove_tree(dir_);
  }
  // The path is the one asf_hosts_equiv_check must find by itself; the scan tests pass the same
  // path explicitly.
  void hosts_equiv(const std::string &text) {
    testtmp::write_file(dir_ + "\\system32\\drivers\\etc\\hosts.equiv", text);
  }
  std::string dir_;
};

// A non-empty password settles the matter: a wrong one gives -951 even from loopback, where no
// password would have been needed. Without one, the peer must be local by its address, or be
// listed in hosts.equiv with the option set and its address confirmed; otherwise the result is
// -956. A missing host gives -954 even with the right password.
TEST_F(Auth, CheckTable) {
  hosts_equiv("trusted.example ann\n");
  struct Case {
    const char *name;
    const char *user, *password, *host, *address;  // address NULL: the transport gave none
    int options;
    // The uid is 1 unless the logon accepted the password, as in the first row alone.
    int result, uid;
  } cases[] = {
      {"password right", "ann", "secret", "far.example", "10.5.5.5", 0, 0, 100},
      {"password wrong, local peer", "ann", "nope", "localhost", "127.0.0.1", 1, -951, 1},
      {"no host", "ann", "secret", "", "127.0.0.1", 1, -954, 1},
      {"LOCALHOST in capitals, loopback", "bob", nullptr, "LOCALHOST", "127.0.0.1", 0, 0, 1},
      {"other loopback address", "bob", nullptr, "whatever", "127.4.5.6", 0, 0, 1},
      {"this machine's own address", "bob", nullptr, "mybox", "10.1.2.3", 0, 0, 1},
      {"empty password counts as none", "bob", "", "localhost", "127.0.0.1", 0, 0, 1},
      // The name alone never makes a peer local: a reverse name is the peer's to choose.
      {"named localhost, remote address", "bob", nullptr, "localhost", "10.5.5.5", 1, -956, 1},
      {"named like this machine, remote", "bob", nullptr, "mybox", "10.5.5.5", 1, -956, 1},
      {"no address at all", "bob", nullptr, "localhost", nullptr, 1, -956, 1},
      {"trusted host and user", "ann", nullptr, "trusted.example", "10.9.9.9", 1, 0, 1},
      {"trusted, but options say no", "ann", nullptr, "trusted.example", "10.9.9.9", 0, -956, 1},
      {"trusted name, other address", "ann", nullptr, "trusted.example", "10.8.8.8", 1, -956, 1},
      {"trusted host, other user", "bob", nullptr, "trusted.example", "10.9.9.9", 1, -956, 1},
  };
  for (const Case &c : cases) {
    // The last member says whether there is an address, so a missing one is not confused with an
    // address of 0.
    asf_peer peer = {c.host, c.address ? ip(c.address) : 0, c.address != nullptr};
    // No row expects -5, so an output that the check forgets to set shows up.
    int uid = -5, gid = -5;
    Guarded home(8);
    // Set back for each row, because an accepted logon raises it and the first row expects 100.
    g_next_uid = 100;
    int r = asf_auth_check(c.user, c.password, &peer, c.options, &uid, &gid, home.data(), 8);
    EXPECT_EQ(c.result, r) << c.name;
    EXPECT_EQ(c.uid, uid) << c.name;
    EXPECT_EQ(1, gid) << c.name;
    EXPECT_EQ("", home.text()) << c.name;
    EXPECT_TRUE(home.intact()) << c.name;
  }
  // The first row's logon is accepted and its check passes. The row without a host has the right
  // password too, yet it must not reach the log-off hook either.
  EXPECT_TRUE(g_logoffs.empty()) << "only a failed check drops a logon";
  // A null host is treated like an empty one, and the right password does not help.
  asf_peer none = {nullptr, 0, 0};
  int uid, gid;
  char home[4];
  EXPECT_EQ(-954, asf_auth_check("ann", "secret", &none, 1, &uid, &gid, home, 4));
}

// A refused password gives -951, while -1 says that there was none to try, null and empty alike.
// CheckTable shows that such a peer can still pass by the locality and trust rules.
TEST_F(Auth, PasswordStep) {
  int uid, gid;
  // Starts non-empty, so the empty text seen later must have been written by the call.
  char home[4] = "x";
  g_next_uid = 7;
  EXPECT_EQ(0, asf_auth_password("ann", "secret", &uid, &gid, home, 4));
  EXPECT_EQ(7, uid);
  EXPECT_EQ(1, gid);
  EXPECT_STREQ("", home);
  EXPECT_EQ(-951, asf_auth_password("ann", "bad", &uid, &gid, home, 4));
  // The refusal has to replace the 7 left by the logon before it.
  EXPECT_EQ(1, uid);
  EXPECT_EQ(-1, asf_auth_password("ann", nullptr, &uid, &gid, home, 4));
  EXPECT_EQ(-1, asf_auth_password("ann", "", &uid, &gid, home, 4));
}

// asf_hosts_equiv_scan over one file per row; the peer is trusted.example at its own address.
TEST_F(Auth, HostsEquivTable) {
  // Entries are read from the top and the first that settles the matter wins. With
  // "-trusted.example" ahead of "+ +" the result is 0, but "-other.example" does not match, so "+
  // +" is reached and gives 1. An entry for another user settles nothing, so ann is still found on
  // the line after bob's.
  struct Case {
    const char *name;
    const char *file;
    const char *user;
    int trusted;
  } cases[] = {
      {"plus plus trusts everyone", "+ +\n", "zed", 1},
      {"minus host before plus plus", "-trusted.example\n+ +\n", "zed", 0},
      {"minus other host before plus plus", "-other.example\n+ +\n", "zed", 1},
      {"host alone trusts every user", "trusted.example\n", "zed", 1},
      {"host any case, user any case", "TRUSTED.Example ANN\n", "ann", 1},
      {"minus user stops", "trusted.example -ann\n+ +\n", "ann", 0},
      {"other user reads on", "trusted.example bob\ntrusted.example ann\n", "ann", 1},
      {"comment skipped", "#trusted.example\n", "ann", 0},
      {"comment is not a minus", "# -trusted.example\n+ ann\n", "ann", 1},
      {"plus host, plus user", "+ +\n", "ann", 1},
      {"plus host, other user", "+ bob\n", "ann", 0},
      {"blank lines and CRLF", "\r\n\r\ntrusted.example ann\r\n", "ann", 1},
      {"trailing blanks of a line", "trusted.example   \n", "ann", 1},
      {"empty file", "", "ann", 0},
  };
  asf_peer peer = {"trusted.example  ", ip("10.9.9.9"), 1};  // trailing blanks are trimmed
  for (const Case &c : cases) {
    hosts_equiv(c.file);
    std::string path = dir_ + "\\system32\\drivers\\etc\\hosts.equiv";
    EXPECT_EQ(c.trusted, asf_hosts_equiv_scan(path.c_str(), &peer, c.user)) << c.name;
  }
  EXPECT_STREQ("trusted.example  ", peer.host) << "the caller's text is not changed";
}

TEST_F(Auth, HostsEquivNeedsForwardConfirmation) {
  hosts_equiv("trusted.example ann\nunresolved.example ann\n");
  std::string path = dir_ + "\\system32\\drivers\\etc\\hosts.equiv";
  asf_peer spoofed = {"trusted.example", ip("10.6.6.6"), 1};
  EXPECT_EQ(0, asf_hosts_equiv_scan(path.c_str(), &spoofed, "ann"));
  asf_peer unresolved = {"unresolved.example", ip("10.6.6.6"), 1};
  EXPECT_EQ(0, asf_hosts_equiv_scan(path.c_str(), &unresolved, "ann"));
  asf_peer right = {"trusted.example", ip("10.9.9.9"), 1};
  EXPECT_EQ(1, asf_hosts_equiv_scan(path.c_str(), &right, "ann"));
}

// The file trusts everyone, so each 0 comes from a condition outside its text.
TEST_F(Auth, HostsEquivCheckGates) {
  hosts_equiv("+ +\n");
  asf_peer peer = {"trusted.example", ip("10.9.9.9"), 1};
  EXPECT_EQ(1, asf_hosts_equiv_check("ann", 1, "", &peer, ASF_TRUST_HOSTS_EQUIV));
  EXPECT_EQ(0, asf_hosts_equiv_check("ann", 0, "", &peer, ASF_TRUST_HOSTS_EQUIV)) << "uid 0";
  EXPECT_EQ(0, asf_hosts_equiv_check("ann", 1, "", &peer, 0)) << "options";
  testtmp::remove_tree(dir_);
  EXPECT_EQ(0, asf_hosts_equiv_check("ann", 1, "", &peer, ASF_TRUST_HOSTS_EQUIV))
      << "missing file";
}

// The result says whether the user is let in, and stop whether the scan ends here. "-ann" gives 0
// and 1, a refusal that later lines cannot undo, while "bob" gives 0 and 0 and the scan reads on.
// The empty token is a line with a host alone, which admits every user.
TEST(AuthHelpers, UserTokenAndTrim) {
  struct Case {
    const char *token, *user;
    int trusted, stop;
  } cases[] = {
      {"", "ann", 1, 1},   {"+", "ann", 1, 1},    {"ANN", "ann", 1, 1},
      {"-ann", "ann", 0, 1}, {"-ANN", "ann", 0, 1}, {"bob", "ann", 0, 0},
      {"-bob", "ann", 0, 0}, {"-", "ann", 0, 0},
  };
  for (const Case &c : cases) {
    // Neither expected value is -1, so stop must be written for every token.
    int stop = -1;
    EXPECT_EQ(c.trusted, asf_hosts_equiv_user(c.token, c.user, &stop)) << c.token;
    EXPECT_EQ(c.stop, stop) << c.token;
  }
  char text[] = "host \t\r\n ";
  EXPECT_STREQ("host", asf_trim_blanks(text));
  EXPECT_EQ(nullptr, asf_trim_blanks(nullptr));
}

TEST(AuthHelpers, PeerLocality) {
  asf_peer loop = {"x", ip("127.0.0.1"), 1};
  EXPECT_EQ(1, asf_peer_is_local(&loop));
  asf_peer none = {"localhost", 0, 0};
  EXPECT_EQ(0, asf_peer_is_local(&none));
  EXPECT_EQ(0, asf_peer_is_local(nullptr));
}

// ---- .netrc -----------------------------------------------------------------------------
class Netrc : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = testtmp::fresh("asf_netrc");
    const char *p = getenv("USERPROFILE");
    // Copied at once, since changing the variable may invalidate the text that getenv points to.
    saved_ = p ? p : "";
    had_ = p != nullptr;
    // The C runtime keeps its own copy of the environment, which this call does not change, so the
    // variable is set through both interfaces.
    SetEnvironmentVariableA("USERPROFILE", dir_.c_str());
    _putenv_s("USERPROFILE", dir_.c_str());
  }
  void TearDown() override {
    // An empty value removes the variable from the runtime's copy, and a null one removes it from
    // the process, so a variable that was not set ends up unset again.
    _putenv_s("USERPROFILE", had_ ? saved_.c_str() : "");
    SetEnvironmentVariableA("USERPROFILE", had_ ? saved_.c_str() : nullptr);
    testtmp::remove_tree(dir_);
  }
  std::string dir_, saved_;
  bool had_ = false;
};

// Each row is read twice. The look-up returns 0 whether or not the machine is listed and fills in
// the default login, so only the scan's result tells a missing machine from an entry without a
// login.
TEST_F(Netrc, LookupTable) {
  // Far longer than the 20-byte buffers, which keep 19 letters and the terminator.
  std::string word60(60, 'w');
  // Its first 40 characters equal the host looked for, so comparing a shortened word would match
  // the wrong machine.
  std::string long_host = std::string(40, 'h') + "zz";
  struct Case {
    const char *name;
    std::string file;
    std::string host;
    int found;
    const char *login, *password;
  } cases[] = {
      {"second machine", "machine hosta login a\nmachine hostb login b password pb\n", "hostb", 1,
       "b", "pb"},
      {"first machine stops at the next", "machine hosta login a\nmachine hostb password pb\n",
       "hosta", 1, "a", ""},
      {"unknown host: default login", "machine hosta login a\n", "hostc", 0, "dflt", ""},
      {"entry without login: default", "machine hostb password pb\n", "hostb", 1, "dflt", "pb"},
      {"first login and password win", "machine h login a login b password p password q\n", "h",
       1, "a", "p"},
      {"account word skipped", "machine h account login login a\n", "h", 1, "a", ""},
      {"macdef body skipped to the empty line",
       "machine h macdef init\nlogin x\npassword y\n\nlogin real\n", "h", 1, "real", ""},
      {"macdef to the end", "machine h macdef init\nlogin x\n", "h", 1, "dflt", ""},
      {"machine name compared exactly", "machine HOSTB login b\n", "hostb", 0, "dflt", ""},
      {"login and password cut to 19", "machine h login " + word60 + " password " + word60 + "\n",
       "h", 1, "wwwwwwwwwwwwwwwwwww", "wwwwwwwwwwwwwwwwwww"},
      {"a cut word never matches a host", "machine " + long_host + " login l\n",
       std::string(40, 'h'), 0, "dflt", ""},
  };
  for (const Case &c : cases) {
    testtmp::write_file(dir_ + "\\.netrc", c.file);
    Guarded login(20), password(20);
    EXPECT_EQ(0, asf_netrc_lookup(c.host.c_str(), "dflt", login.data(), 20, password.data(), 20))
        << c.name;
    EXPECT_EQ(c.login, login.text()) << c.name;
    EXPECT_EQ(c.password, password.text()) << c.name;
    EXPECT_TRUE(login.intact() && password.intact()) << c.name;
    BufferedFile *f = bfile_open((dir_ + "\\.netrc").c_str(), "r", nullptr);
    ASSERT_NE(nullptr, f);
    // Only the scan's result is compared here; the texts were checked through the look-up.
    char l[20], p[20];
    EXPECT_EQ(c.found, asf_netrc_scan(f, c.host.c_str(), l, 20, p, 20)) << c.name;
    bfile_close(f);
  }
  char l[20], p[20];
  EXPECT_EQ(-1, asf_netrc_lookup(nullptr, "d", l, 20, p, 20));
  // A size of 0 leaves no room even for the terminator and is refused.
  EXPECT_EQ(-1, asf_netrc_lookup("h", "d", l, 0, p, 20));
}

// The profile folder has no .netrc in this test, so reading the current directory would show up as
// the login "planted".
TEST_F(Netrc, OnlyTheProfileFolderIsRead) {
  // A .netrc in the current directory is never read.
  char cwd[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, cwd);
  std::string planted = testtmp::fresh("asf_netrc_cwd");
  testtmp::write_file(planted + "\\.netrc", "machine hostb login planted password x\n");
  SetCurrentDirectoryA(planted.c_str());
  char login[20], password[20];
  EXPECT_EQ(0, asf_netrc_lookup("hostb", "dflt", login, 20, password, 20));
  EXPECT_STREQ("dflt", login);
  EXPECT_STREQ("", password);
  // Put back before the folder is removed, because Windows does not delete a directory that is a
  // process's current one.
  SetCurrentDirectoryA(cwd);
  testtmp::remove_tree(planted);
}

}  // namespace
