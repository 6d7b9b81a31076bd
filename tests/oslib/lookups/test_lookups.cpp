// User, group, host and service look-ups into caller-owned records: every text cut to its
// field, the member array ended by an empty slot, the retry rule of the by-name look-ups, and
// the login name of the association services. The identity keys are private to this process
// (Software\CvLk<pid>).
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>
#include <winsock.h>
#include <windows.h>

#include <string>

#include "asf/asfos.h"
#include "common/guarded.h"
#include "oslib/nt_api.h"
#include "oslib/nt_ident.h"
#include "oslib/os_lookup.h"
#include "testbed/secfixture/secfixture.h"

namespace {

// The suite gives the identity code a private product key and fake member lists, writes the
// fixture's settings and starts the security layer once for all tests. User and group tests read
// through that state. Host and service tests install look-up hooks instead, which TearDown clears
// so that no fake answers a later test. g_counts holds both the fakes' instructions and their
// tally, so it is reset before each count that is checked. Several records are filled with 0x5A
// beforehand, so a field that was not written or not ended shows up.
char g_product[64];
const std::wstring kLongMember(40, L'm');

// One fake serves both member calls, since their parameters have the same shape. The level tells
// them apart: 1 fills local-group records, and any other value fills records holding just a name.
NET_API_STATUS WINAPI FakeMembers(LPCWSTR, LPCWSTR, DWORD level, LPBYTE *buf, DWORD,
                                  LPDWORD read, LPDWORD total, PDWORD_PTR) {
  // The returned records point into these strings instead of copying them, so they are static and
  // outlive the call.
  static const std::wstring names[] = {L"alice", kLongMember, L"bob"};
  // The block is sized for the larger of the two record types and comes from the process heap,
  // where FakeFree gives it back.
  LPWSTR *list = (LPWSTR *)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY,
                                     3 * sizeof(LOCALGROUP_MEMBERS_INFO_1) + 8);
  LOCALGROUP_MEMBERS_INFO_1 *lg = (LOCALGROUP_MEMBERS_INFO_1 *)list;
  GROUP_USERS_INFO_0 *gu = (GROUP_USERS_INFO_0 *)list;
  for (int i = 0; i < 3; ++i) {
    if (level == 1) lg[i].lgrmi1_name = (LPWSTR)names[i].c_str();
    else gu[i].grui0_name = (LPWSTR)names[i].c_str();
  }
  *buf = (LPBYTE)list;
  *read = *total = 3;
  return 0;
}
NET_API_STATUS WINAPI FakeFree(LPVOID p) {
  HeapFree(GetProcessHeap(), 0, p);
  return 0;
}

std::string ProcessUser() {
  char user[256];
  DWORD n = sizeof user;
  GetUserNameA(user, &n);
  return user;
}

class Lookups : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    secfixture_private_product("CvLk", g_product, sizeof g_product);
    // The same name goes to the identity code here and to the fixture's writer below, so that both
    // work on the same keys.
    nt_ident_set_product_key(g_product);
    NtIdentHooks hooks = {};
    hooks.local_group_get_members = FakeMembers;
    hooks.group_get_users = FakeMembers;
    hooks.buffer_free = FakeFree;
    nt_ident_set_hooks(&hooks);
    SecFixture f;
    f.product = g_product;
    f.dbsso_name = "Sso";
    ASSERT_EQ(0, secfixture_write(f));
    ASSERT_EQ(0, nt_security_init(0));
  }
  static void TearDownTestSuite() {
    nt_security_cleanup();
    nt_ident_set_hooks(nullptr);
    secfixture_remove(g_product);
    nt_ident_set_product_key(nullptr);
  }
  void TearDown() override { os_lookup_set_hooks(nullptr); }
};

TEST_F(Lookups, UsersIntoCallerRecords) {
  PasswdCopy pw;
  memset(&pw, 0x5A, sizeof pw);
  ASSERT_EQ(0, os_getpwuid_r(nt_getuid(), &pw));
  EXPECT_EQ(ProcessUser().substr(0, OS_PW_NAME_SIZE - 1), pw.name);
  EXPECT_EQ(nt_getuid(), pw.uid);
  EXPECT_EQ(0, pw.gid);
  EXPECT_STREQ(" ", pw.passwd);
  EXPECT_STREQ("", pw.dir);
  EXPECT_STREQ("cmd.exe", pw.shell);

  PasswdCopy by_short;
  // The uid is narrowed to 16 bits here and must still find the same user.
  ASSERT_EQ(0, os_getpwuid_short(static_cast<uint16_t>(nt_getuid()), &by_short));
  EXPECT_STREQ(pw.name, by_short.name);

  // By name: the record's name stays as the caller gave it.
  std::string account = nt_login_name();
  PasswdCopy rec = {};
  strcpy(rec.name, account.substr(0, OS_PW_NAME_SIZE - 1).c_str());
  // The record form takes its search key from rec.name itself. A longer account name would already
  // be cut there and would name another user, so this part runs just when the whole name fits.
  if (account.size() < OS_PW_NAME_SIZE) {
    ASSERT_EQ(0, os_getpwnam_rec(&rec));
    EXPECT_EQ(account, rec.name);
    EXPECT_EQ(nt_getuid(), rec.uid);
  }
  PasswdCopy named;
  // Here the caller's own string is the key and just the copy in the record is cut, so a long
  // account name still finds its uid.
  ASSERT_EQ(0, os_getpwnam_r(account.c_str(), &named, 0));
  EXPECT_EQ(nt_getuid(), named.uid);
  EXPECT_EQ(account.substr(0, OS_PW_NAME_SIZE - 1), named.name);

  // Clearing errno first makes sure that the 22 comes from this call.
  errno = 0;
  EXPECT_EQ(-1, os_getpwuid_r(4444, &pw));
  EXPECT_EQ(22, errno);
  std::string long_name = "NODOMAIN\\" + std::string(300, 'u');
  EXPECT_EQ(-1, os_getpwnam_r(long_name.c_str(), &named, 0));
  EXPECT_EQ(-1, os_getpwnam_r(nullptr, &named, 0));
  EXPECT_NE(nullptr, os_getpwuid(nt_getuid()));
  EXPECT_EQ(nullptr, os_getpwnam("NODOMAIN\\nobody"));
}

TEST_F(Lookups, GroupsWithTheirMembers) {
  GroupCopy g;
  memset(&g, 0x5A, sizeof g);
  // Group 2 carries the name that the fixture was given as dbsso_name.
  ASSERT_EQ(0, os_getgrgid_r(2, &g));
  EXPECT_STREQ("Sso", g.name);
  EXPECT_STRNE("", g.passwd) << "the domain goes into the password field";
  EXPECT_EQ(2, g.gid);
  ASSERT_NE(nullptr, g.members);
  EXPECT_STREQ("alice", g.members[0]);
  EXPECT_EQ(std::string(OS_GR_MEMBER_SIZE - 1, 'm'), g.members[1]) << "cut at 31 characters";
  EXPECT_STREQ("bob", g.members[2]);
  EXPECT_STREQ("", g.members[3]) << "an empty slot ends the array";
  // The members of a caller-owned record are one block that the caller frees. The record from
  // os_getgrgid further down goes back through os_release, which also accepts null.
  free(g.members);

  EXPECT_EQ(-1, os_getgrgid_r(7, &g));
  EXPECT_EQ(nullptr, os_getgrgid(7));
  GroupCopy *heap = os_getgrgid(1);
  ASSERT_NE(nullptr, heap);
  EXPECT_EQ(1, heap->gid);
  EXPECT_STREQ("Users", heap->name);
  EXPECT_STREQ("alice", heap->members[0]);
  os_release(heap);
  os_release(nullptr);
}

TEST_F(Lookups, LoginNameOfTheAssociationServices) {
  std::string user = ProcessUser().substr(0, OS_PW_NAME_SIZE - 1);
  Guarded full(64);
  ASSERT_EQ(0, asf_login_name(full.data(), full.size()));
  EXPECT_EQ(user, full.text());
  // Three bytes leave room for two characters and the NUL. A cut name still counts as success,
  // while a size of 0 fails because not even the NUL fits.
  Guarded cut(3);
  ASSERT_EQ(0, asf_login_name(cut.data(), cut.size()));
  EXPECT_EQ(user.substr(0, 2), cut.text());
  EXPECT_TRUE(full.intact() && cut.intact());
  EXPECT_EQ(-1, asf_login_name(cut.data(), 0));
}

// ---- hosts and services -------------------------------------------------------------------

struct Counts {
  // succeed_on is the number of the try that succeeds, counted from 1, and 0 means that none does.
  // fail_errno is what a failing try leaves in errno, which decides whether the look-up is tried
  // again.
  int lookups = 0, pauses = 0, succeed_on = 0, fail_errno = 0;
};
Counts g_counts;
hostent g_fake_host;

hostent *CountingHost(const char *name) {
  ++g_counts.lookups;
  if (g_counts.succeed_on && g_counts.lookups == g_counts.succeed_on) return &g_fake_host;
  errno = g_counts.fail_errno;
  return nullptr;
}
servent *CountingService(const char *name, const char *protocol) {
  ++g_counts.lookups;
  errno = g_counts.fail_errno;
  return nullptr;
}
hostent *RealHostCounted(const char *name) {
  ++g_counts.lookups;
  return nt_gethostbyname(name);
}
// This does not sleep, so a run with 14 pauses costs no time. It checks that each pause asked for
// is one second.
void CountingPause(int seconds) {
  EXPECT_EQ(1, seconds);
  ++g_counts.pauses;
}

TEST_F(Lookups, HostsByName) {
  OsLookupHooks hooks = {RealHostCounted, nullptr, CountingPause};
  os_lookup_set_hooks(&hooks);
  g_counts = Counts{};
  HostCopy h;
  memset(&h, 0x5A, sizeof h);
  ASSERT_EQ(0, os_gethostbyname_r("localhost", &h, 0));
  EXPECT_STREQ("localhost", h.name);
  EXPECT_EQ(AF_INET, h.addrtype);
  EXPECT_EQ(4, h.length);
  EXPECT_EQ(127, h.address[0]);
  EXPECT_EQ(1, h.address[3]);
  EXPECT_EQ(1, g_counts.lookups);

  // A failure that names its cause is not tried again.
  g_counts = Counts{};
  // The retry rule looks at errno, so the test starts from 0 and the value found afterwards is the
  // look-up's own.
  errno = 0;
  EXPECT_EQ(-1, os_gethostbyname_r("no-such-host.invalid", &h, 0));
  EXPECT_NE(0, errno) << "the WinSock error";
  EXPECT_EQ(1, g_counts.lookups);
  EXPECT_EQ(0, g_counts.pauses);

  // A 300-character name is cut to its 255-character field before it is looked up.
  g_counts = Counts{};
  std::string long_name(300, 'h');
  EXPECT_EQ(-1, os_gethostbyname_r(long_name.c_str(), &h, 0));
  EXPECT_EQ(std::string(OS_HOST_NAME_SIZE - 1, 'h'), h.name);
  EXPECT_EQ(-1, os_gethostbyname_r(nullptr, &h, 0));
}

TEST_F(Lookups, RetryRule) {
  struct Row {
    const char *what;
    // With errno 0 the first 17 tries follow each other directly and each later one waits first.
    // Giving up after 31 tries means 31 - 17 = 14 pauses, and success on the 20th means pauses
    // before tries 18, 19 and 20.
    int succeed_on, fail_errno, result, lookups, pauses;
  } rows[] = {
      {"errno set: one try", 0, 11001, -1, 1, 0},
      {"errno 0: 31 tries, a pause before each after the 17th", 0, 0, -1, 31, 14},
      {"passes on the 17th", 17, 0, 0, 17, 0},
      {"passes on the 20th", 20, 0, 0, 20, 3},
  };
  // The global g_fake_host keeps pointing at these arrays after the test returns, so they are
  // static. The null entry ends the address list.
  static unsigned char address[4] = {10, 1, 2, 3};
  static char *list[] = {reinterpret_cast<char *>(address), nullptr};
  g_fake_host.h_addrtype = AF_INET;
  g_fake_host.h_length = 4;
  g_fake_host.h_addr_list = list;
  OsLookupHooks hooks = {CountingHost, CountingService, CountingPause};
  os_lookup_set_hooks(&hooks);
  for (const Row &r : rows) {
    g_counts = Counts{};
    g_counts.succeed_on = r.succeed_on;
    g_counts.fail_errno = r.fail_errno;
    HostCopy h = {};
    strcpy(h.name, "somewhere");
    EXPECT_EQ(r.result, os_gethostbyname_rec(&h)) << r.what;
    EXPECT_EQ(r.lookups, g_counts.lookups) << r.what;
    EXPECT_EQ(r.pauses, g_counts.pauses) << r.what;
    if (r.result == 0) {
      EXPECT_EQ(0, memcmp(address, h.address, 4)) << r.what;
    }
  }
  // The service look-up follows the same rule.
  g_counts = Counts{};
  ServiceCopy s = {};
  strcpy(s.name, "nothing");
  strcpy(s.protocol, "tcp");
  EXPECT_EQ(-1, os_getservbyname_rec(&s));
  EXPECT_EQ(31, g_counts.lookups);
  EXPECT_EQ(14, g_counts.pauses);
}

TEST_F(Lookups, HostsByAddress) {
  const unsigned char loopback[4] = {127, 0, 0, 1};
  HostCopy h;
  memset(&h, 0x5A, sizeof h);
  if (os_gethostbyaddr_r(reinterpret_cast<const char *>(loopback), 4, AF_INET, &h, 0) == 0) {
    EXPECT_LT(strlen(h.name), static_cast<size_t>(OS_HOST_NAME_SIZE));
    EXPECT_STRNE("", h.name);
  }
  errno = 0;
  // The buffer really has the 20 bytes that the call is told about, so the test itself passes a
  // valid range while the length is refused for AF_INET.
  char big[20] = {0};
  EXPECT_EQ(-1, os_gethostbyaddr_r(big, 20, AF_INET, &h, 0));
  EXPECT_EQ(22, errno);
}

TEST_F(Lookups, Services) {
  ServiceCopy rec = {};
  // The port look-ups fill in no service: they return 0 and set the port to 0. The 99 shows that
  // the field was written, and the 5 further down shows that errno was cleared.
  rec.port = 99;
  EXPECT_EQ(0, os_getservbyport_rec(&rec));
  EXPECT_EQ(0, rec.port);
  errno = 5;
  rec.port = 99;
  EXPECT_EQ(0, os_getservbyport_r(21, "tcp", 0, 0, &rec));
  EXPECT_EQ(0, rec.port);
  EXPECT_EQ(0, errno);
  EXPECT_EQ(0, os_noop_lookup(3));

  // WinSock answers service names from the machine's services database.
  if (GetFileAttributesA("Z:\\etc\\services") == INVALID_FILE_ATTRIBUTES)
    GTEST_SKIP() << "this machine has no services database";
  ServiceCopy s;
  memset(&s, 0x5A, sizeof s);
  ASSERT_EQ(0, os_getservbyname_r("ftp", "tcp", &s, 0));
  // The port stays in network byte order: 21 is 0x0015, which a little-endian machine holds as
  // 0x1500.
  EXPECT_EQ(htons(21), s.port);
  EXPECT_STREQ("ftp", s.name);
  EXPECT_STREQ("tcp", s.protocol);
  rec = ServiceCopy{};
  strcpy(rec.name, "ftp");
  strcpy(rec.protocol, "tcp");
  ASSERT_EQ(0, os_getservbyname_rec(&rec));
  EXPECT_EQ(htons(21), rec.port);
  EXPECT_EQ(-1, os_getservbyname_r("no-such-service", "tcp", &s, 0));
}

TEST_F(Lookups, LocalAddress) {
  char host[256];
  ASSERT_EQ(0, nt_gethostname(host, sizeof host));
  int error = 0;
  // The host is the text before the first '|', and a bare host name works as well. A leading '&'
  // counts as local whatever follows it.
  EXPECT_EQ(0, asf_is_local_address((std::string(host) + "|sqlexec|soctcp").c_str(), &error));
  EXPECT_EQ(0, asf_is_local_address("&anything|x", &error));
  EXPECT_EQ(0, asf_is_local_address(host, &error));
  error = 0;
  EXPECT_EQ(-1, asf_is_local_address("otherhost|1526|soctcp", &error));
  EXPECT_EQ(-25591, error);
  // The error is set back to 0 so that the -25591 for a null address is not left over from the
  // mismatch before.
  error = 0;
  EXPECT_EQ(-1, asf_is_local_address(nullptr, &error));
  EXPECT_EQ(-25591, error);
}

}  // namespace
