// Identity: uid registration and its limits, the registry lock, DBSA membership and the view
// protection it gives, failed start-up, look-ups, groups and logon through the test seam, and
// an eight-process registration race. Every case works on registry keys private to this
// process (Software\CvId<pid>), so parallel test programs never meet.
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "common/child_process.h"
#include "common/heap_in_use.h"
#include "oslib/nt_ident.h"
#include "oslib/nt_shm.h"
#include "testbed/secfixture/secfixture.h"

namespace {

// Set once by SetUpTestSuite before the first case runs. UsersPath reads it on each call, and the
// race test passes it to its child processes so that they work on the same keys.
char g_product[64];

// Builds a path relative to HKEY_LOCAL_MACHINE. With g_product "CvId12" and sub "Lock" it gives
// SOFTWARE\CvId12\Basalt\CurrentVersion\Security\Users\Lock; a null sub gives the Users key
// itself.
std::string UsersPath(const char *sub = nullptr) {
  std::string p = std::string("SOFTWARE\\") + g_product +
                  "\\Basalt\\CurrentVersion\\Security\\Users";
  if (sub) p += std::string("\\") + sub;
  return p;
}

// Gives 0 both when the key cannot be opened and when the value is missing, since v keeps its
// first value. The fixtures start from a nonzero seed, so either case fails a comparison.
DWORD ReadSeed() {
  HKEY key;
  DWORD v = 0, len = sizeof v;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, UsersPath().c_str(), 0, KEY_QUERY_VALUE, &key)) return 0;
  RegQueryValueExA(key, "UIDSeed", nullptr, nullptr, (BYTE *)&v, &len);
  RegCloseKey(key);
  return v;
}

// Counts the values directly in the Usernames key, not its subkeys. -1 means the key could not be
// opened, which keeps that apart from an empty key.
int CountUsernameValues() {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, UsersPath("Usernames").c_str(), 0, KEY_QUERY_VALUE, &key))
    return -1;
  DWORD n = 0;
  RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &n, nullptr,
                   nullptr, nullptr, nullptr);
  RegCloseKey(key);
  return (int)n;
}

std::string ProcessAccount() {
  HANDLE token;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  // TOKEN_USER points at a SID stored further on in this same buffer. The token can therefore be
  // closed early, but buf must live until the account look-up is done.
  BYTE buf[512];
  DWORD len;
  GetTokenInformation(token, TokenUser, buf, sizeof buf, &len);
  CloseHandle(token);
  char user[256], dom[256];
  DWORD ul = sizeof user, dl = sizeof dom;
  SID_NAME_USE use;
  LookupAccountSidA(nullptr, ((TOKEN_USER *)buf)->User.Sid, user, &ul, dom, &dl, &use);
  return std::string(dom) + "\\" + user;
}

// All cases share one product key, and each rewrites its contents through Fixture. Library state
// and hooks are dropped after each case, so no case may count on an earlier one.
class Ident : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Must come first: it fills g_product, which the next call hands to the library.
    secfixture_private_product("CvId", g_product, sizeof g_product);
    nt_ident_set_product_key(g_product);
    nt_ident_set_lock_retry_ms(1);
  }
  static void TearDownTestSuite() {
    secfixture_remove(g_product);
    nt_ident_set_product_key(nullptr);
  }
  // Sets the product itself, so callers fill in only what their case varies. A failed ASSERT here
  // records the failure and leaves this helper, but does not end the calling test.
  void Fixture(SecFixture f) {
    f.product = g_product;
    ASSERT_EQ(0, secfixture_write(f));
  }
  // Runs even after a failed ASSERT. Clean-up comes before the hooks are reset, so anything it
  // releases still goes through the functions the test installed.
  void TearDown() override {
    nt_security_cleanup();
    nt_ident_set_hooks(nullptr);
  }
};

TEST_F(Ident, StartUpRegistersTheProcessUser) {
  Fixture(SecFixture{});
  ASSERT_EQ(0, nt_security_init(0));
  EXPECT_EQ(1753, nt_user_table_buckets());
  // The default fixture's seed is 100 and registration hands out the seed plus one, so the first
  // account gets 101.
  EXPECT_EQ(101, nt_getuid());
  EXPECT_EQ(101, nt_geteuid());
  EXPECT_EQ(0, nt_getgid());
  std::string account = ProcessAccount();
  int uid = -1;
  // The look-ups return 1 for found and 0 for not found, unlike the calls around them where 0 is
  // success.
  EXPECT_EQ(1, nt_uid_of_name(account.c_str(), &uid));
  EXPECT_EQ(101, uid);
  char name[NT_GROUP_NAME_SIZE];
  EXPECT_EQ(1, nt_name_of_uid(101, name));
  EXPECT_EQ(account, name);
  EXPECT_EQ(account, nt_login_name());
  EXPECT_EQ(101u, ReadSeed());

  NtPasswd *pw = nt_getpwuid(101);
  ASSERT_NE(nullptr, pw);
  EXPECT_EQ(account.substr(account.find('\\') + 1), pw->pw_name);
  EXPECT_EQ(101, pw->pw_uid);
  EXPECT_STREQ("cmd.exe", pw->pw_shell);
  EXPECT_STREQ("", pw->pw_dir);
  pw = nt_getpwnam(account.c_str());
  ASSERT_NE(nullptr, pw);
  EXPECT_EQ(101, pw->pw_uid);
  // Cleared before each failing call, so that the 22 (EINVAL) can come only from that call.
  errno = 0;
  EXPECT_EQ(nullptr, nt_getpwuid(4444));
  EXPECT_EQ(22, errno);
  errno = 0;
  EXPECT_EQ(nullptr, nt_getpwnam("NODOMAIN\\nobody"));
  EXPECT_EQ(22, errno);

  // setuid of the effective user does nothing; the process user's record outlives logoff.
  EXPECT_EQ(0, nt_setuid(101));
  EXPECT_EQ(0, nt_logoff_user(101));
  // A repeated logoff of the process user still succeeds. For a user who came in by logon, the
  // second logoff gives NT_ID_NOT_LOGGED_ON.
  EXPECT_EQ(0, nt_logoff_user(101));
  EXPECT_NE(nullptr, nt_getpwuid(101));
  errno = 0;
  EXPECT_EQ(-1, nt_setuid(4444));
  EXPECT_EQ(22, errno);
  EXPECT_EQ(NT_ID_NOT_LOGGED_ON, nt_logoff_user(4444));
  EXPECT_EQ(-1, nt_setgid(0));
  EXPECT_EQ(-1, nt_setreuid(0, 0));

  // A second start-up in a new process life registers nothing new.
  nt_security_cleanup();
  // The fixture is not written again, so the account is found in the registry and the seed stays
  // at 101.
  ASSERT_EQ(0, nt_security_init(0));
  EXPECT_EQ(101, nt_getuid());
  EXPECT_EQ(101u, ReadSeed());
}

TEST_F(Ident, SeedLimits) {
  // The seed is the last uid handed out. 65534 still yields 65535, the highest uid; a seed of
  // 65535 is refused, as is a missing one, and uid must then read -1.
  struct Row { bool with_seed; DWORD seed; const char *name; int rc; int uid; } rows[] = {
      {true, 65533, "SEED\\a", 0, 65534},
      {true, 65534, "SEED\\b", 0, 65535},
      {true, 65535, "SEED\\c", NT_ID_SEED_FAILED, -1},
      {false, 0, "SEED\\d", NT_ID_SEED_FAILED, -1},
  };
  for (const Row &r : rows) {
    SecFixture f;
    f.with_seed = r.with_seed;
    f.seed = r.seed;
    Fixture(f);
    int uid = -1;
    EXPECT_EQ(r.rc, nt_register_account(r.name, &uid)) << r.name;
    EXPECT_EQ(r.uid, uid) << r.name;
    // Registered names keep their uid.
    if (!r.rc) {
      int again = -1;
      // In the second row the seed has reached 65535 by now, so a new name would be refused. The
      // known name must still get its uid, without touching the seed.
      EXPECT_EQ(0, nt_register_account(r.name, &again));
      EXPECT_EQ(r.uid, again);
      EXPECT_EQ((DWORD)r.uid, ReadSeed());
    }
  }
  // A seed at its limit is a failed start-up.
  SecFixture f;
  f.seed = 65535;
  Fixture(f);
  EXPECT_EQ(NT_ID_SEED_FAILED, nt_security_init(0));
  EXPECT_EQ(-1, nt_getuid());
}

TEST_F(Ident, HeldLockGivesLockFailure) {
  Fixture(SecFixture{});
  HKEY lock;
  DWORD disp;
  // The registry lock is the mere existence of this key, so creating it here plays the part of
  // another process holding the lock.
  ASSERT_EQ(0, RegCreateKeyExA(HKEY_LOCAL_MACHINE, UsersPath("Lock").c_str(), 0, nullptr,
                               REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &lock, &disp));
  int uid = -1;
  EXPECT_EQ(NT_ID_LOCK_FAILED, nt_register_account("LOCK\\a", &uid));
  // A registration that fails on the lock uses up no uid: the seed is still 100, and the later
  // retry gets 101.
  EXPECT_EQ(100u, ReadSeed());
  // The other holder's lock is left alone.
  HKEY probe;
  EXPECT_EQ(0, RegOpenKeyExA(HKEY_LOCAL_MACHINE, UsersPath("Lock").c_str(), 0, KEY_READ, &probe));
  RegCloseKey(probe);
  // Windows removes a deleted key only when its last handle is closed. Both handles go first, so
  // the lock is really free for the registration that follows.
  RegCloseKey(lock);
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, UsersPath("Lock").c_str());
  EXPECT_EQ(0, nt_register_account("LOCK\\a", &uid));
  EXPECT_EQ(101, uid);
}

TEST_F(Ident, DbsaMembershipDecidesViewProtection) {
  struct Row { const char *group; const char *domain; int member; } rows[] = {
      {"Users", nullptr, 1},        // BUILTIN\Users is in the token
      {"Users", "OTHERDOM", 1},     // BUILTIN counts whatever the DBSA domain
      {"NoSuchGroup", nullptr, 0},
  };
  for (const Row &r : rows) {
    SecFixture f;
    f.dbsa_name = r.group;
    f.dbsa_domain = r.domain;
    if (r.domain) f.auth_server = "AUTHSRV";  // a foreign domain reads groups on a server
    Fixture(f);
    ASSERT_EQ(0, nt_security_init(0)) << r.group;
    EXPECT_EQ(r.member, nt_is_dbsa_member()) << r.group;
    EXPECT_EQ(r.member, nt_shm_access_writable());
    // Runs from 0x31000000 to 0x3103FFFC, apart from the keys of test_shm.cpp, which start at
    // 0x30000000. Each row reuses the same key, so the segment must be removed before the next
    // row.
    int key = 0x31000000 + (int)(GetCurrentProcessId() & 0xFFFF) * 4;
    // A segment made here, then attached in the process's access mode.
    ASSERT_EQ(key, nt_shmget(key, 65536, 0));
    void *p = nt_shmat(key, nullptr, 0);
    ASSERT_NE((void *)-1, p);
    EXPECT_EQ(r.member, nt_shm_view_writable(p)) << r.group;
    EXPECT_EQ(0, nt_shmctl(key, 0, nullptr));
    nt_security_cleanup();
  }
}

TEST_F(Ident, FailedStartUpLeavesCallsFailingCleanly) {
  struct Row { const char *what; bool groups; const char *regmachine; } rows[] = {
      {"no group keys", false, nullptr},
      {"foreign registry machine", true, "\\\\NOSUCHHOSTXYZ"},
  };
  for (const Row &r : rows) {
    // Takes away what an earlier row or case wrote, so the row without groups starts with no keys
    // at all.
    secfixture_remove(g_product);
    if (r.groups) {
      SecFixture f;
      f.regmachine = r.regmachine;
      Fixture(f);
    }
    EXPECT_NE(0, nt_security_init(0)) << r.what;
    errno = 0;
    EXPECT_EQ(-1, nt_getuid()) << r.what;
    EXPECT_EQ(22, errno);
    EXPECT_EQ(-1, nt_geteuid());
    EXPECT_EQ(nullptr, nt_getpwuid(101));
    EXPECT_EQ(nullptr, nt_getpwnam("A\\b"));
    EXPECT_EQ(0, nt_is_dbsa_member());
    EXPECT_STREQ("", nt_login_name());
    EXPECT_EQ(-1, nt_setuid(101));
    EXPECT_EQ(nullptr, nt_group_by_gid(1));
    // Nothing to compare here: the thread calls only have to return after a start-up that failed.
    nt_security_thread_init();
    nt_security_thread_cleanup();
    nt_security_cleanup();
  }
  // REGMACHINE naming this computer leaves the root local.
  char computer[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD len = sizeof computer;
  GetComputerNameA(computer, &len);
  SecFixture f;
  // GetComputerNameA gives the bare name, so the backslashes are added. The fixture takes a
  // pointer into this string, which must outlive the Fixture call.
  std::string own = std::string("\\\\") + computer;
  f.regmachine = own.c_str();
  Fixture(f);
  EXPECT_EQ(0, nt_security_init(0));
  EXPECT_EQ(101, nt_getuid());
}

TEST_F(Ident, AccountNames) {
  Fixture(SecFixture{});
  ASSERT_EQ(0, nt_security_init(0));
  std::string account = ProcessAccount();
  std::string domain = account.substr(0, account.find('\\'));
  // A name that already has a domain ignores the domain argument. With no domain given, a user who
  // cannot be found gets the domain of the process account.
  struct Row { const char *user; const char *domain; std::string full; } rows[] = {
      {"DOM\\u", "OTHER", "DOM\\u"},  // already full: not looked up again
      {"u", "D", "D\\u"},
      {"nosuchuser_zz", nullptr, domain + "\\nosuchuser_zz"},
  };
  for (const Row &r : rows) {
    char out[NT_NAME_SIZE];
    EXPECT_EQ(1, nt_account_name(r.user, r.domain, out));
    EXPECT_EQ(r.full, out);
  }
  // A name too long for the result must be refused with 0, not cut short.
  std::string longname(300, 'x');
  char out[NT_NAME_SIZE];
  EXPECT_EQ(0, nt_account_name(longname.c_str(), "D", out));
}

// ---- the seam: group members and logon --------------------------------------------------

struct FakeNet {
  // FakeMembers hands out pointers into these strings instead of copies, so the vector must stay
  // unchanged while a returned buffer is in use.
  std::vector<std::wstring> members;
  bool write_outputs = true;  // false: succeed without writing (as a stub does)
  // Once false it stays false until g_net is replaced, so one check covers all member calls since
  // the last reset.
  bool outputs_were_zero = true;
  std::wstring last_server, last_group;
  int calls = 0;
  std::wstring dc;
  NET_API_STATUS dc_status = 0;
  int logons = 0;
  HANDLE impersonated = nullptr;
  int reverts = 0;
};
// Global because the hooks are plain functions with no context argument. TearDown does not reset
// it; each test assigns a new FakeNet.
FakeNet g_net;

// Serves both the local-group and the global-group hook. Level 1 fills local-group records and
// other levels fill global-group ones.
NET_API_STATUS WINAPI FakeMembers(LPCWSTR server, LPCWSTR group, DWORD level, LPBYTE *buf, DWORD,
                                  LPDWORD read, LPDWORD total, PDWORD_PTR) {
  ++g_net.calls;
  // A null server, meaning this computer, is recorded as an empty string; the "local" row expects
  // that.
  g_net.last_server = server ? server : L"";
  g_net.last_group = group;
  if (*buf || *read || *total) g_net.outputs_were_zero = false;
  if (!g_net.write_outputs) return 0;
  size_t n = g_net.members.size();
  // Both record kinds start with the name pointer.
  LPWSTR *names = (LPWSTR *)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY,
                                      n * sizeof(LOCALGROUP_MEMBERS_INFO_1) + 8);
  // Two views of one block, sized for the larger record. Names are set through each type's own
  // field because the records differ in size and layout. The 8 extra bytes keep the block
  // non-empty when there are no members.
  LOCALGROUP_MEMBERS_INFO_1 *lg = (LOCALGROUP_MEMBERS_INFO_1 *)names;
  GROUP_USERS_INFO_0 *gu = (GROUP_USERS_INFO_0 *)names;
  for (size_t i = 0; i < n; ++i) {
    LPWSTR s = (LPWSTR)g_net.members[i].c_str();
    if (level == 1) lg[i].lgrmi1_name = s; else gu[i].grui0_name = s;
  }
  *buf = (LPBYTE)names;
  *read = *total = (DWORD)n;
  return 0;
}

// Frees the blocks FakeMembers and FakeDcName take from the process heap; the three must keep to
// the same heap.
NET_API_STATUS WINAPI FakeFree(LPVOID p) {
  HeapFree(GetProcessHeap(), 0, p);
  return 0;
}

NET_API_STATUS WINAPI FakeDcName(LPCWSTR, LPCWSTR, LPBYTE *buf) {
  if (g_net.dc_status) return g_net.dc_status;
  // Includes the terminator: "\\DC1" is 5 characters, so 6 wide characters or 12 bytes.
  size_t bytes = (g_net.dc.size() + 1) * sizeof(wchar_t);
  *buf = (LPBYTE)HeapAlloc(GetProcessHeap(), 0, bytes);
  memcpy(*buf, g_net.dc.c_str(), bytes);
  return 0;
}

NET_API_STATUS WINAPI FakeServerInfo(LMSTR, DWORD, LPBYTE *buf) {
  *buf = nullptr;
  return ERROR_ACCESS_DENIED;
}

// Accepts any password but "bad", and counts refused attempts too. The password may not be null
// here, so the library has to turn a null one away before reaching this hook.
BOOL WINAPI FakeLogon(LPCSTR, LPCSTR, LPCSTR password, DWORD, DWORD, PHANDLE token) {
  ++g_net.logons;
  if (!strcmp(password, "bad")) {
    // The logon error travels only through the thread's last error; nt_logon_user is expected to
    // return this same code.
    SetLastError(ERROR_LOGON_FAILURE);
    return FALSE;
  }
  // A real handle, so that closing it is harmless.
  *token = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  return TRUE;
}

BOOL WINAPI FakeImpersonate(HANDLE token) {
  g_net.impersonated = token;
  return TRUE;
}

BOOL WINAPI FakeRevert() {
  ++g_net.reverts;
  return TRUE;
}

// The order must match the fields of NtIdentHooks. FakeMembers stands in twice, for local and for
// global groups.
const NtIdentHooks kFakes = {FakeMembers, FakeMembers, FakeDcName, FakeServerInfo,
                             FakeFree,    FakeLogon,   FakeImpersonate, FakeRevert};

// Reports through the exit code: 0 when a first member was seen. It leaves out
// nt_security_thread_cleanup on purpose, as that is the case under test.
DWORD WINAPI read_members_and_end(void *) {
  NtGroupEntry *g = nt_group_by_gid(NT_GID_DBSSO);
  return g && g->members && g->members[0] ? 0 : 1;
}

// A thread that read group member lists and ended leaves nothing behind: the lists go with
// the thread's record, even when nobody calls the thread clean-up.
TEST_F(Ident, MemberListsEndWithTheirThread) {
  nt_ident_set_hooks(&kFakes);
  SecFixture f;
  f.dbsso_name = "Sso";
  Fixture(f);
  g_net = FakeNet{};
  g_net.members = {L"alice", L"bob", L"carol", L"dave", L"erin", L"frank", L"grace", L"heidi"};
  ASSERT_EQ(0, nt_security_init(0));
  // Runs the threads one after another. The exit code starts at 9, so a failed query cannot pass
  // for the 0 of success.
  auto run_threads = [](int n) {
    for (int i = 0; i < n; i++) {
      HANDLE t = CreateThread(nullptr, 0, read_members_and_end, nullptr, 0, nullptr);
      ASSERT_NE(nullptr, t);
      WaitForSingleObject(t, INFINITE);
      DWORD code = 9;
      GetExitCodeThread(t, &code);
      CloseHandle(t);
      ASSERT_EQ(0u, code) << "thread " << i << " saw no members";
    }
  };
  run_threads(5);  // first-use allocations of the runtime settle
  size_t before = heap_in_use();
  run_threads(200);
  size_t after = heap_in_use();
  // Leaked lists would exceed the allowance: in a 32-bit build, nine pointers per list (eight
  // names and the end mark) take 36 bytes, or 7200 over 200 threads, before counting the names.
  EXPECT_LT(after, before + 4096) << "before " << before << " after " << after;
  nt_security_cleanup();
}

TEST_F(Ident, GroupMembersThroughTheSeam) {
  nt_ident_set_hooks(&kFakes);
  struct Row {
    const char *what;
    const char *domain;       // null: this computer (local groups)
    const char *auth_server;
    const wchar_t *dc;
    std::wstring server;      // expected server of the member call
  } rows[] = {
      {"local", nullptr, nullptr, nullptr, L""},
      {"named server", "CORP", "AUTHSRV", nullptr, L"AUTHSRV"},
      {"domain controller", "CORP", nullptr, L"\\\\DC1", L"\\\\DC1"},
  };
  for (const Row &r : rows) {
    SecFixture f;
    f.dbsa_domain = r.domain;
    f.auth_server = r.auth_server;
    f.dbsso_name = "Sso";
    Fixture(f);
    g_net = FakeNet{};
    g_net.members = {L"alice", L"bob"};
    // Guarded because a std::wstring must not be assigned from a null pointer.
    if (r.dc) g_net.dc = r.dc;
    ASSERT_EQ(0, nt_security_init(0)) << r.what;
    NtGroupEntry *g = nt_group_by_gid(NT_GID_DBSSO);
    ASSERT_NE(nullptr, g) << r.what;
    EXPECT_EQ(2, g->gid);
    EXPECT_STREQ("Sso", g->name);
    ASSERT_NE(nullptr, g->members);
    EXPECT_STREQ("alice", g->members[0]);
    EXPECT_STREQ("bob", g->members[1]);
    EXPECT_EQ(nullptr, g->members[2]);
    EXPECT_EQ(r.server, g_net.last_server) << r.what;
    EXPECT_EQ(L"Sso", g_net.last_group);
    EXPECT_TRUE(g_net.outputs_were_zero);
    // Exactly "Sso" and its terminator, so this also checks that a name which just fits is
    // accepted.
    char name[4];
    EXPECT_EQ(0, nt_group_name_of_gid(NT_GID_DBSSO, name, sizeof name));
    EXPECT_STREQ("Sso", name);
    EXPECT_EQ(-1, nt_group_name_of_gid(7, name, sizeof name));
    EXPECT_EQ(nullptr, nt_group_by_gid(7));
    nt_security_cleanup();
  }

  // A stub that reports success without writing its outputs gives an empty list.
  Fixture(SecFixture{});
  g_net = FakeNet{};
  g_net.write_outputs = false;
  ASSERT_EQ(0, nt_security_init(0));
  NtGroupEntry *other = nt_group_by_name("Backup Operators");
  ASSERT_NE(nullptr, other);
  EXPECT_STREQ("Backup Operators", other->name);
  ASSERT_NE(nullptr, other->members);
  EXPECT_EQ(nullptr, other->members[0]);
  char **list = nt_group_members("Users");
  ASSERT_NE(nullptr, list);
  EXPECT_EQ(nullptr, list[0]);
  // A list from nt_group_members belongs to the caller and is freed here; the lists inside an
  // NtGroupEntry are left to the library.
  nt_free_string_list(list);

  // No domain controller for a foreign DBSA domain: start-up fails with that error.
  nt_security_cleanup();
  SecFixture f;
  f.dbsa_domain = "CORP";
  Fixture(f);
  g_net = FakeNet{};
  // Without an authentication server, a foreign domain makes start-up ask for a domain controller,
  // which leads to this error.
  g_net.dc_status = NERR_DCNotFound;
  EXPECT_EQ((int)NERR_DCNotFound, nt_security_init(0));
}

TEST_F(Ident, LogonAndSetuidThroughTheSeam) {
  nt_ident_set_hooks(&kFakes);
  g_net = FakeNet{};
  Fixture(SecFixture{});
  ASSERT_EQ(0, nt_security_init(0));
  // A value other than null, so the check below proves that the refused call cleared it.
  HANDLE token = (HANDLE)1;
  EXPECT_EQ(86, nt_logon("bob", "DOM", nullptr, &token));
  EXPECT_EQ(nullptr, token);
  EXPECT_EQ(0, g_net.logons);

  // Must be a writable buffer: nt_logon_user takes the domain off in place, leaving "bob".
  char user[NT_NAME_SIZE] = "DOM\\bob";
  int uid = -1;
  EXPECT_EQ(0, nt_logon_user(user, nullptr, "secret", &uid));
  EXPECT_STREQ("bob", user);
  EXPECT_EQ(102, uid);
  EXPECT_EQ(0, nt_setuid(102));
  EXPECT_NE(nullptr, g_net.impersonated);
  EXPECT_EQ(102, nt_geteuid());
  // nt_setuid changes only the effective user; the real uid stays that of the process.
  EXPECT_EQ(101, nt_getuid());
  EXPECT_STREQ("DOM\\bob", nt_login_name());
  NtPasswd *pw = nt_getpwuid(102);
  ASSERT_NE(nullptr, pw);
  EXPECT_STREQ("bob", pw->pw_name);
  // Thread set-up puts the process user back as the effective user.
  nt_security_thread_init();
  EXPECT_EQ(101, nt_geteuid());
  EXPECT_EQ(0, nt_setuid(102));
  EXPECT_EQ(0, nt_setuid(101));
  // The effective user has gone back to 101 twice by now, through thread set-up and through
  // nt_setuid, yet only one revert is expected in all.
  EXPECT_EQ(1, g_net.reverts);
  EXPECT_EQ(101, nt_geteuid());

  // A failed logon reports the logon error.
  char carol[NT_NAME_SIZE] = "carol";
  uid = -1;
  EXPECT_EQ((int)ERROR_LOGON_FAILURE, nt_logon_user(carol, "DOM", "bad", &uid));
  // ... and leaves no trace: no uid handed out, the name not registered.
  EXPECT_EQ(1, uid);
  int found_uid = -1;
  EXPECT_EQ(1, nt_uid_of_name("DOM\\bob", &found_uid));
  EXPECT_EQ(0, nt_uid_of_name("DOM\\carol", &found_uid));

  EXPECT_EQ(0, nt_logoff_user(102));
  EXPECT_EQ(NT_ID_NOT_LOGGED_ON, nt_logoff_user(102));
  errno = 0;
  EXPECT_EQ(-1, nt_setuid(102));  // no longer in the table
  EXPECT_EQ(22, errno);
}

// Eight processes start up at once on a fresh registry: one uid for the one account.
TEST_F(Ident, EightProcessRaceGivesOneUid) {
  Fixture(SecFixture{});
  char event_name[64];
  snprintf(event_name, sizeof event_name, "coreprobe-go-%lu", GetCurrentProcessId());
  // Manual reset, so a single SetEvent releases all eight children and late waiters still pass.
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, event_name);
  ASSERT_NE(nullptr, go);
  const int kProcs = 8;
  std::unique_ptr<ChildProcess> kids[kProcs];
  for (auto &k : kids) {
    k.reset(new ChildProcess);
    ASSERT_TRUE(k->Start(BinProgram("coreprobe.exe") + " ident " + g_product + " " + event_name));
  }
  // Every child must be waiting before the event is set; otherwise some would start alone and the
  // race would be lost.
  for (auto &k : kids) ASSERT_EQ("waiting", k->ReadLine());
  SetEvent(go);
  for (auto &k : kids) EXPECT_EQ("uid 101 rc 0 shared 102 rc 0", k->ReadLine());
  for (auto &k : kids) EXPECT_EQ(0, k->Finish(20000));
  CloseHandle(go);
  // Sixteen registrations over eight processes advance the seed only from 100 to 102: one step for
  // the process account and one for the shared name.
  EXPECT_EQ(102u, ReadSeed());
  EXPECT_EQ(4, CountUsernameValues());
}

}  // namespace
