// nt_ident: Windows accounts as Unix users (see nt_ident.h).
#include "oslib/nt_ident.h"

#include <conio.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "oslib/nt_api.h"
#include "oslib/os_copy.h"

namespace {

// ---- process-wide identity state ------------------------------------------------------

enum GroupSource { kLocalGroups, kDomainGroups };

// One per process. nt_security_init fills it in dependency order, and nt_security_cleanup resets
// the handles, the pointers and the flags. The lock covers the bucket chains and the records in
// them; real and effective point into that table, so they must be cleared or moved before their
// record is freed.
struct Identity {
  bool started = false;
  char computer[MAX_COMPUTERNAME_LENGTH + 1] = "";
  // Room for two backslashes, the longest computer name and the terminator. Code that needs the
  // bare name skips the prefix with computer_w + 2.
  wchar_t computer_w[MAX_COMPUTERNAME_LENGTH + 3] = L"";  // "\\" + name
  char user[NT_NAME_SIZE] = "";
  char domain[NT_NAME_SIZE] = "";
  HKEY root = HKEY_LOCAL_MACHINE;
  // True when root is a handle from RegConnectRegistryW that cleanup must close; the predefined
  // HKEY_LOCAL_MACHINE is not closed.
  bool remote_root = false;
  char groups[4][NT_GROUP_NAME_SIZE] = {};
  char dbsa_domain[NT_GROUP_NAME_SIZE] = "";
  GroupSource source = kLocalGroups;
  wchar_t server[NT_GROUP_NAME_SIZE] = L"";  // group-source server, empty = this computer
  // Says that the lock exists, so it must be true before a function enters the lock and false once
  // the lock is deleted.
  bool table_ready = false;
  CRITICAL_SECTION lock;
  NtUserRecord **buckets = nullptr;
  int bucket_count = 0;
  NtUserRecord *real = nullptr;
  NtUserRecord *effective = nullptr;
  int dbsa = -1;  // -1 not yet decided
};

Identity g_id;
char g_product[64] = "Corvalis";
DWORD g_lock_retry_ms = 100;

// The initialisers are positional, so their order must match the members of NtIdentHooks.
const NtIdentHooks kSystemHooks = {
    NetLocalGroupGetMembers, NetGroupGetUsers, NetGetDCName, NetServerGetInfo,
    NetApiBufferFree,        LogonUserA,       ImpersonateLoggedOnUser, RevertToSelf,
};
// Network, logon and impersonation calls go through this copy, so a test can replace them; a null
// argument to nt_ident_set_hooks puts the system functions back.
NtIdentHooks g_hooks = kSystemHooks;

// The position in this array is also the index into Identity::groups and into the first four
// thread rows, and it equals the gid minus 1. Reordering one of them means reordering the others.
const char *const kGroupKeys[4] = {"CVDBSA Group", "CVDBSSO Group", "CVAAO Group",
                                   "CVUSERS Group"};
// Must stay in ascending order, because nt_user_table_create takes the first size that is large
// enough.
const int kBucketSizes[] = {31, 71, 163, 307, 509, 751, 997, 1301, 1753, 2207, 3037};
const int kLockTries = 51;

// ---- per-thread identity state --------------------------------------------------------

struct ThreadIdentity {
  // Storage behind pw.pw_name style results: the record handed out by fill_passwd points here, so
  // it stays valid until the same thread asks for another one.
  char pw_name[NT_NAME_SIZE] = "";
  char login_name[NT_NAME_SIZE] = "";
  NtPasswd pw = {};
  // The four fixed groups come first, in gid order; the fifth row, with gid 0, serves a lookup by
  // any other name. A row owns its member list.
  NtGroupEntry rows[5] = {{nullptr, nullptr, NT_GID_DBSA, nullptr},
                          {nullptr, nullptr, NT_GID_DBSSO, nullptr},
                          {nullptr, nullptr, NT_GID_AAO, nullptr},
                          {nullptr, nullptr, NT_GID_USERS, nullptr},
                          {nullptr, nullptr, 0, nullptr}};
  int count = 4;
  char scratch_name[NT_GROUP_NAME_SIZE] = "";
  // The record ends with its thread; its member lists go with it, since the library entry
  // cannot reach a thread's record any more when it sees the thread detach.
  ~ThreadIdentity() {
    // nt_security_thread_cleanup nulls the lists it frees, so running it before the thread ends
    // does not free them twice here.
    for (NtGroupEntry &row : rows) nt_free_string_list(row.members);
  }
};
thread_local ThreadIdentity t_id;

// ---- helpers --------------------------------------------------------------------------

void key_path(char *out, size_t size, const char *tail) {
  // With the default product and the tail "Environment" this gives
  // SOFTWARE\Corvalis\Basalt\CurrentVersion\Environment. The path is relative to whichever root
  // key the caller opens it under.
  snprintf(out, size, "SOFTWARE\\%s\\%s\\%s\\%s", g_product, "Basalt", "CurrentVersion", tail);
}

// The copy comes from malloc and belongs to the caller; null means out of memory.
char *dup_text(const char *s) {
  size_t n = strlen(s) + 1;
  char *p = (char *)malloc(n);
  if (p) memcpy(p, s, n);
  return p;
}

const char *after_backslash(const char *full) {
  // Takes the part after the last backslash, so "CORP\ann" gives "ann", and a name without a
  // backslash comes back whole. The result points into the argument.
  const char *p = strrchr(full, '\\');
  return p ? p + 1 : full;
}

// Narrow copy of a wide text; empty when it does not fit.
void narrow(const wchar_t *w, char *out, int size) {
  if (!WideCharToMultiByte(CP_ACP, 0, w ? w : L"", -1, out, size, nullptr, nullptr)) out[0] = 0;
}

void widen(const char *s, wchar_t *out, int count) {
  // A null source counts as empty, and a text that does not fit gives an empty result instead of a
  // cut one.
  if (!MultiByteToWideChar(CP_ACP, 0, s ? s : "", -1, out, count)) out[0] = 0;
}

LONG read_string(HKEY root, const char *path, const char *value, char *out, DWORD size) {
  HKEY key;
  LONG rc = RegOpenKeyExA(root, path, 0, KEY_QUERY_VALUE, &key);
  if (rc != ERROR_SUCCESS) return rc;
  // Registry strings may be stored without a terminator. Clearing the buffer and offering one byte
  // less than its size keeps the result terminated whatever the stored length.
  DWORD type = 0, len = size - 1;
  memset(out, 0, size);
  rc = RegQueryValueExA(key, value, nullptr, &type, (BYTE *)out, &len);
  RegCloseKey(key);
  // REG_EXPAND_SZ is accepted but its variables are not expanded. After a failed or wrongly typed
  // query the buffer is emptied, but when the key itself cannot be opened it is left untouched, so
  // callers must test the result before reading it.
  if (rc == ERROR_SUCCESS && type != REG_SZ && type != REG_EXPAND_SZ) rc = ERROR_INVALID_DATA;
  if (rc != ERROR_SUCCESS) out[0] = 0;
  return rc;
}

// The process user's name and domain from the process token.
DWORD read_process_user() {
  // Returns 0 or a Win32 error. The token handle is closed on both the success and the failure
  // path after it has been opened.
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return GetLastError();
  BYTE buf[512];
  DWORD len = 0;
  DWORD rc = 0;
  if (!GetTokenInformation(token, TokenUser, buf, sizeof buf, &len)) {
    rc = GetLastError();
  } else {
    DWORD ulen = sizeof g_id.user, dlen = sizeof g_id.domain;
    SID_NAME_USE use;
    if (!LookupAccountSidA(nullptr, ((TOKEN_USER *)buf)->User.Sid, g_id.user, &ulen,
                           g_id.domain, &dlen, &use))
      rc = GetLastError();
  }
  CloseHandle(token);
  return rc;
}

// Connects to the registry of the computer named by REGMACHINE when it is another computer.
LONG choose_root() {
  // This setting is read from the local registry because it decides which registry the group and
  // user keys come from afterwards.
  char env[256];
  key_path(env, sizeof env, "Environment");
  HKEY key;
  wchar_t machine[MAX_PATH] = L"";
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, env, 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
    // One wide character is held back from the length, and the array starts zeroed, so the name
    // ends in a terminator even if the stored value has none.
    DWORD type = 0, len = sizeof machine - sizeof(wchar_t);
    if (RegQueryValueExW(key, L"REGMACHINE", nullptr, &type, (BYTE *)machine, &len) !=
            ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
      machine[0] = 0;
    RegCloseKey(key);
  }
  // Leading backslashes are dropped for the comparison only: "\\HOST" on a computer named "host"
  // compares equal and the local root stays in use. An absent or empty value does the same.
  const wchar_t *name = machine;
  while (*name == L'\\') ++name;
  if (!*name || !_wcsicmp(name, g_id.computer_w + 2)) return ERROR_SUCCESS;
  HKEY remote;
  LONG rc = RegConnectRegistryW(machine, HKEY_LOCAL_MACHINE, &remote);
  if (rc != ERROR_SUCCESS) return rc;
  g_id.root = remote;
  g_id.remote_root = true;
  return ERROR_SUCCESS;
}

LONG read_groups() {
  char path[256];
  // Stops at the first missing or unreadable group, which makes start-up fail. The names come from
  // g_id.root, so choose_root must have run.
  for (int i = 0; i < 4; ++i) {
    char tail[64];
    snprintf(tail, sizeof tail, "Security\\%s", kGroupKeys[i]);
    key_path(path, sizeof path, tail);
    LONG rc = read_string(g_id.root, path, "Name", g_id.groups[i], NT_GROUP_NAME_SIZE);
    if (rc != ERROR_SUCCESS) return rc;
    // Only the first group carries a domain; fill_row reports that one domain for the other groups
    // too.
    if (i == 0) {
      rc = read_string(g_id.root, path, "Domain", g_id.dbsa_domain, NT_GROUP_NAME_SIZE);
      if (rc != ERROR_SUCCESS) return rc;
    }
  }
  return ERROR_SUCCESS;
}

DWORD choose_group_source() {
  g_id.server[0] = 0;
  // A group domain equal to the computer name means the groups are local ones. Otherwise they are
  // domain groups, and the rest of the function looks for a server to ask, leaving the server
  // empty when this computer can answer itself.
  if (!_stricmp(g_id.computer, g_id.dbsa_domain)) {
    g_id.source = kLocalGroups;
    return 0;
  }
  g_id.source = kDomainGroups;
  if (!_stricmp(g_id.domain, g_id.dbsa_domain)) {
    LPBYTE info = nullptr;
    NET_API_STATUS st = g_hooks.server_get_info(nullptr, 101, &info);
    // Only asked when the process user belongs to the group domain. A primary or backup controller
    // of that domain holds the groups itself, so no server name is needed; a failed query counts
    // as not being a controller.
    bool controller = false;
    if (st == NERR_Success && info)
      controller = (((SERVER_INFO_101 *)info)->sv101_type &
                    (SV_TYPE_DOMAIN_CTRL | SV_TYPE_DOMAIN_BAKCTRL)) != 0;
    if (info) g_hooks.buffer_free(info);
    if (controller) return 0;  // domain groups on this computer
  }
  // A configured server takes precedence over asking the network for a controller. The 17-byte
  // buffer takes a value of up to 16 bytes, terminator included; a longer one fails the read and
  // falls through to the controller lookup. The test of server[0] must follow the success test,
  // since a failed open leaves the buffer unset.
  char env[256], server[17];
  key_path(env, sizeof env, "Environment");
  if (read_string(HKEY_LOCAL_MACHINE, env, "Domain Authentication Server", server,
                  sizeof server) == ERROR_SUCCESS &&
      server[0]) {
    widen(server, g_id.server, NT_GROUP_NAME_SIZE);
    return 0;
  }
  wchar_t dom[NT_GROUP_NAME_SIZE];
  widen(g_id.dbsa_domain, dom, NT_GROUP_NAME_SIZE);
  LPBYTE dc = nullptr;
  NET_API_STATUS st = g_hooks.get_dc_name(nullptr, dom, &dc);
  if (st != NERR_Success) {
    if (dc) g_hooks.buffer_free(dc);
    return st;
  }
  if (dc) {
    // wcsncpy adds no terminator when the source fills the whole count, hence the explicit one on
    // the next line.
    wcsncpy(g_id.server, (const wchar_t *)dc, NT_GROUP_NAME_SIZE - 1);
    g_id.server[NT_GROUP_NAME_SIZE - 1] = 0;
    g_hooks.buffer_free(dc);
  }
  return 0;
}

// ---- the user table (callers hold g_id.lock) ------------------------------------------

NtUserRecord *find_uid(int uid) {
  // The uid is reduced by the bucket count, so with 1753 buckets uid 1754 is found in chain 1.
  // Negative values are refused first because their remainder would index before the array.
  if (!g_id.table_ready || !g_id.buckets || uid < 0) return nullptr;
  for (NtUserRecord *r = g_id.buckets[uid % g_id.bucket_count]; r; r = r->next)
    if (r->uid == uid) return r;
  return nullptr;
}

void free_record(NtUserRecord *r) {
  *r->prev_link = r->next;
  // prev_link holds the address of the pointer that leads to this record, either the bucket head
  // or the next field of the record before it. Unlinking therefore needs no special case for the
  // head, but the follower must take over that address.
  if (r->next) r->next->prev_link = r->prev_link;
  if (r->token) CloseHandle(r->token);
  free(r->user);
  free(r->domain);
  free(r);
}

NtUserRecord *insert_record(const char *user, const char *domain, int uid) {
  // calloc leaves the token and next null and lets the error path free both texts even if just one
  // was allocated.
  NtUserRecord *r = (NtUserRecord *)calloc(1, sizeof *r);
  if (!r) return nullptr;
  r->user = dup_text(user);
  r->domain = dup_text(domain);
  if (!r->user || !r->domain) {
    free(r->user), free(r->domain), free(r);
    return nullptr;
  }
  r->uid = (unsigned short)uid;
  // The new record starts with the caller's own reference. The caller must have looked the uid up
  // under the same lock, since duplicates are not checked here.
  r->refs = 1;
  NtUserRecord **link = &g_id.buckets[uid % g_id.bucket_count];
  while (*link) link = &(*link)->next;
  *link = r;
  r->prev_link = link;
  return r;
}

void free_table() {
  if (!g_id.buckets) return;
  // free_record moves the bucket head on to the next record, which is what ends the inner loop.
  // Reference counts are ignored, so pointers to records held elsewhere are dead afterwards.
  for (int i = 0; i < g_id.bucket_count; ++i)
    while (g_id.buckets[i]) free_record(g_id.buckets[i]);
  free(g_id.buckets);
  g_id.buckets = nullptr;
  g_id.bucket_count = 0;
}

// ---- registry mapping -----------------------------------------------------------------

void users_path(char *out, size_t size, const char *sub) {
  char tail[96];
  // A null sub gives the Users key itself, which holds UIDSeed; "Usernames" and "Lock" are keys
  // below it.
  snprintf(tail, sizeof tail, "Security\\Users%s%s", sub ? "\\" : "", sub ? sub : "");
  key_path(out, size, tail);
}

int lookup_uid(HKEY root, const char *full_name, int *uid) {
  char path[256];
  users_path(path, sizeof path, "Usernames");
  HKEY key;
  if (RegOpenKeyExA(root, path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return 0;
  // Returns 0 for a missing key, a missing name or a value that is not a DWORD, and in those cases
  // leaves *uid unset.
  DWORD type = 0, value = 0, len = sizeof value;
  LONG rc = RegQueryValueExA(key, full_name, nullptr, &type, (BYTE *)&value, &len);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_DWORD) return 0;
  *uid = (int)value;
  return 1;
}

// Allocates the next uid from UIDSeed and writes both mapping values (lock held).
int allocate_uid(const char *full_name, int *uid) {
  char path[256];
  users_path(path, sizeof path, nullptr);
  HKEY users;
  if (RegOpenKeyExA(g_id.root, path, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &users) !=
      ERROR_SUCCESS)
    return NT_ID_SEED_FAILED;
  DWORD type = 0, seed = 0, len = sizeof seed;
  LONG rc = RegQueryValueExA(users, "UIDSeed", nullptr, &type, (BYTE *)&seed, &len);
  // The last uid handed out is 0xFFFF, from a seed of 0xFFFE, because a record keeps its uid in an
  // unsigned short. A missing seed is an error; it is not created here.
  if (rc != ERROR_SUCCESS || type != REG_DWORD || seed >= 0xFFFF) {
    RegCloseKey(users);
    return NT_ID_SEED_FAILED;
  }
  // The raised seed is stored before the name is mapped. If mapping then fails, one number is
  // lost, but no number is given to two names.
  ++seed;
  rc = RegSetValueExA(users, "UIDSeed", 0, REG_DWORD, (const BYTE *)&seed, sizeof seed);
  RegCloseKey(users);
  if (rc != ERROR_SUCCESS) return NT_ID_SEED_FAILED;

  users_path(path, sizeof path, "Usernames");
  HKEY names;
  if (RegCreateKeyExA(g_id.root, path, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &names,
                      nullptr) != ERROR_SUCCESS)
    return NT_ID_MAP_FAILED;
  // The mapping is kept in both directions. With a seed of 41, "CORP\ann" gets the DWORD 42 and
  // "UID42" gets the string "CORP\ann", which lookup_uid and nt_name_of_uid read.
  char uid_name[16];
  snprintf(uid_name, sizeof uid_name, "UID%lu", (unsigned long)seed);
  bool ok = RegSetValueExA(names, full_name, 0, REG_DWORD, (const BYTE *)&seed, sizeof seed) ==
                ERROR_SUCCESS &&
            RegSetValueExA(names, uid_name, 0, REG_SZ, (const BYTE *)full_name,
                           (DWORD)strlen(full_name) + 1) == ERROR_SUCCESS;
  RegCloseKey(names);
  if (!ok) return NT_ID_MAP_FAILED;
  *uid = (int)seed;
  return 0;
}

bool take_registry_lock(HKEY *lock_key) {
  char path[256];
  users_path(path, sizeof path, "Lock");
  // Creating a registry key either makes it or opens the existing one, and the disposition tells
  // which, so one process at a time sees it as new and owns the lock. With 51 tries and the
  // default 100 ms between them, a caller waits about 5 seconds before giving up.
  for (int tries = 0; tries < kLockTries; ++tries) {
    if (tries) Sleep(g_lock_retry_ms);
    HKEY key;
    DWORD disposition = 0;
    // A volatile key disappears when the system restarts, so a lock left behind does not outlast
    // that.
    if (RegCreateKeyExA(g_id.root, path, 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                        nullptr, &key, &disposition) != ERROR_SUCCESS)
      return false;
    if (disposition == REG_CREATED_NEW_KEY) {
      *lock_key = key;
      return true;
    }
    RegCloseKey(key);
  }
  return false;
}

bool release_registry_lock(HKEY lock_key) {
  // Deleting the key is what frees the lock; closing the handle alone would leave other processes
  // waiting.
  RegCloseKey(lock_key);
  char path[256];
  users_path(path, sizeof path, "Lock");
  return RegDeleteKeyA(g_id.root, path) == ERROR_SUCCESS;
}

// ---- group members --------------------------------------------------------------------

char **read_members(const char *group) {
  wchar_t wgroup[NT_GROUP_NAME_SIZE];
  widen(group, wgroup, NT_GROUP_NAME_SIZE);
  // Zeroed before the call: some implementations report success without writing them.
  LPBYTE buf = nullptr;
  DWORD read = 0, total = 0;
  DWORD_PTR resume = 0;
  NET_API_STATUS st;
  // Null asks this computer. The stored server name matters only for domain groups, as the local
  // query passes null itself.
  const wchar_t *server = g_id.server[0] ? g_id.server : nullptr;
  if (g_id.source == kLocalGroups)
    st = g_hooks.local_group_get_members(nullptr, wgroup, 1, &buf, 65536, &read, &total,
                                         &resume);
  else
    st = g_hooks.group_get_users(server, wgroup, 0, &buf, 65536, &read, &total, &resume);
  if (st != NERR_Success && st != ERROR_MORE_DATA) {
    if (buf) g_hooks.buffer_free(buf);
    return nullptr;
  }
  if (!buf) read = 0;
  // The extra zeroed slot ends the list, and the zeroed slots let a half-filled list be freed with
  // nt_free_string_list. An empty group gives a list with just the terminator, so null is left to
  // mean failure.
  char **list = (char **)calloc(read + 1, sizeof(char *));
  if (!list) {
    if (buf) g_hooks.buffer_free(buf);
    return nullptr;
  }
  for (DWORD i = 0; i < read; ++i) {
    // The two sources return arrays of different structures, so the cast must follow the same
    // source test that chose the call.
    const wchar_t *w = g_id.source == kLocalGroups
                           ? ((LOCALGROUP_MEMBERS_INFO_1 *)buf)[i].lgrmi1_name
                           : ((GROUP_USERS_INFO_0 *)buf)[i].grui0_name;
    char name[NT_NAME_SIZE];
    narrow(w, name, sizeof name);
    list[i] = dup_text(name);
    if (!list[i]) {
      nt_free_string_list(list);
      g_hooks.buffer_free(buf);
      return nullptr;
    }
  }
  if (buf) g_hooks.buffer_free(buf);
  return list;
}

NtGroupEntry *fill_row(NtGroupEntry *row, const char *name) {
  // Refilling a row frees the list it handed out before, so an entry or member list from an
  // earlier lookup of the same row must not be used after the next one in that thread.
  nt_free_string_list(row->members);
  row->members = nullptr;
  row->name = name;
  row->domain = g_id.dbsa_domain;
  row->members = read_members(name);
  return row->members ? row : nullptr;
}

}  // namespace

// ---- seams ----------------------------------------------------------------------------

void nt_ident_set_hooks(const NtIdentHooks *hooks) { g_hooks = hooks ? *hooks : kSystemHooks; }

void nt_ident_set_product_key(const char *product) {
  // Registry paths are built from this name at each use, so set it before nt_security_init; a
  // later change would send uid lookups to another key than the one the groups came from. Null
  // restores the default.
  os_copy_cut(product ? product : "Corvalis", g_product, sizeof g_product);
}

// The pause between two tries for the registry lock, not the total wait; the number of tries stays
// the same.
void nt_ident_set_lock_retry_ms(DWORD ms) { g_lock_retry_ms = ms; }

// ---- start-up and clean-up ------------------------------------------------------------

int nt_user_table_create(int expected_users) {
  // Aims at chains about 60 percent full. For 1000 users want is 10000 / 6 = 1666, and the first
  // listed size that reaches it is 1753. Requests beyond the list get the largest size, 3037, and
  // longer chains.
  int want = expected_users * 10 / 6;
  int count = 3037;
  for (int n : kBucketSizes)
    if (n >= want) {
      count = n;
      break;
    }
  g_id.buckets = (NtUserRecord **)calloc(count, sizeof(NtUserRecord *));
  if (!g_id.buckets) return 0;
  g_id.bucket_count = count;
  return count;
}

int nt_user_table_buckets(void) { return g_id.bucket_count; }

int nt_security_init(int) {
  // A second call succeeds without doing anything. The order below matters: choose_root compares
  // against the computer name, read_groups reads from the chosen root, and choose_group_source
  // needs the user's domain and the group domain.
  if (g_id.started) return 0;
  DWORD len = sizeof g_id.computer;
  if (!GetComputerNameA(g_id.computer, &len)) return (int)GetLastError();
  wcscpy(g_id.computer_w, L"\\\\");
  widen(g_id.computer, g_id.computer_w + 2, MAX_COMPUTERNAME_LENGTH + 1);
  if (DWORD rc = read_process_user()) return (int)rc;
  if (LONG rc = choose_root()) return (int)rc;
  int rc = (int)read_groups();
  if (!rc) rc = (int)choose_group_source();
  if (!rc) {
    // nt_user_acquire refuses to run until table_ready is set and needs the buckets, so the lock,
    // the flag and the table come before the first record. That first record is the process user,
    // registered in the registry if it has no uid yet.
    InitializeCriticalSection(&g_id.lock);
    g_id.table_ready = true;
    if (!nt_user_table_create(1000)) rc = NT_ID_NO_MEMORY;
  }
  if (!rc) rc = nt_user_acquire(g_id.user, g_id.domain, &g_id.real);
  // Cleanup copes with a half-finished start because the table and the remote key are each
  // released according to their own flag.
  if (rc) {
    nt_security_cleanup();
    return rc;
  }
  g_id.effective = g_id.real;
  g_id.dbsa = -1;
  // Set last, because the public calls test it and must not see a partly filled identity.
  g_id.started = true;
  return 0;
}

void nt_security_cleanup(void) {
  // The lock can be deleted only after the table is gone and the lock has been left. Clearing
  // table_ready makes a repeated cleanup skip this part.
  if (g_id.table_ready) {
    EnterCriticalSection(&g_id.lock);
    free_table();
    LeaveCriticalSection(&g_id.lock);
    DeleteCriticalSection(&g_id.lock);
    g_id.table_ready = false;
  }
  if (g_id.remote_root) RegCloseKey(g_id.root);
  g_id.root = HKEY_LOCAL_MACHINE;
  g_id.remote_root = false;
  // Both pointed into the table just freed.
  g_id.real = g_id.effective = nullptr;
  g_id.dbsa = -1;
  g_id.started = false;
  nt_security_thread_cleanup();
}

void nt_security_thread_init(void) {
  g_id.effective = g_id.real;
  t_id.login_name[0] = 0;
}

void nt_security_thread_cleanup(void) {
  for (NtGroupEntry &row : t_id.rows) {
    nt_free_string_list(row.members);
    // Nulled so that the thread record's destructor, or a later fill_row, does not free the same
    // list again.
    row.members = nullptr;
  }
}

// ---- uids -----------------------------------------------------------------------------

int nt_getuid(void) {
  // The comma expression sets errno and yields -1 as the result; the same form is used for the
  // failures of the other Unix-style calls here.
  if (!g_id.started || !g_id.real) return errno = NT_EINVAL, -1;
  return g_id.real->uid;
}

int nt_geteuid(void) {
  if (!g_id.started || !g_id.effective) return errno = NT_EINVAL, -1;
  return g_id.effective->uid;
}

int nt_getgid(void) { return 0; }
int nt_getegid(void) { return 0; }
int nt_setgid(int) { return errno = NT_EINVAL, -1; }
int nt_setegid(int) { return errno = NT_EINVAL, -1; }
int nt_setreuid(int, int) { return errno = NT_EINVAL, -1; }
int nt_setregid(int, int) { return errno = NT_EINVAL, -1; }

int nt_setuid(int uid) {
  if (!g_id.started) return errno = NT_EINVAL, -1;
  // Three cases: the uid already in effect needs no system call, the process user's own uid ends
  // the impersonation, and any other uid must have a record in the table, whose token is
  // impersonated. The effective user changes only after the system call has succeeded.
  if (g_id.effective && g_id.effective->uid == uid) return 0;
  if (g_id.real && g_id.real->uid == uid) {
    if (!g_hooks.revert()) return errno = (int)GetLastError(), -1;
    g_id.effective = g_id.real;
    return 0;
  }
  EnterCriticalSection(&g_id.lock);
  NtUserRecord *r = find_uid(uid);
  HANDLE token = r ? r->token : nullptr;
  LeaveCriticalSection(&g_id.lock);
  if (!r) return errno = NT_EINVAL, -1;
  // errno receives the Win32 error code as it is, not a translated Unix value.
  if (!g_hooks.impersonate(token)) return errno = (int)GetLastError(), -1;
  g_id.effective = r;
  return 0;
}

int nt_seteuid(int uid) { return nt_setuid(uid); }

namespace {

NtPasswd *fill_passwd(const char *name, int uid) {
  // The constant texts are shared by the threads, while the record and the name are per thread. A
  // new call in the same thread overwrites the previous result.
  static char blank[] = " ", empty[] = "", shell[] = "cmd.exe";
  os_copy_cut(name, t_id.pw_name, sizeof t_id.pw_name);
  t_id.pw = NtPasswd{t_id.pw_name, blank, (unsigned short)uid, 0, nullptr, blank, blank,
                     empty,      shell};
  return &t_id.pw;
}

}  // namespace

NtPasswd *nt_getpwuid(int uid) {
  if (!g_id.started || uid < 0) return errno = NT_EINVAL, nullptr;
  char name[NT_NAME_SIZE] = "";
  // The name is copied while the lock is held, because a logoff in another thread may free the
  // record as soon as the lock is left.
  EnterCriticalSection(&g_id.lock);
  if (NtUserRecord *r = find_uid(uid)) os_copy_cut(r->user, name, sizeof name);
  LeaveCriticalSection(&g_id.lock);
  if (!name[0]) {
    char full[NT_GROUP_NAME_SIZE];
    if (!nt_name_of_uid(uid, full)) return errno = NT_EINVAL, nullptr;
    os_copy_cut(after_backslash(full), name, sizeof name);
  }
  return fill_passwd(name, uid);
}

NtPasswd *nt_getpwnam(const char *name) {
  if (!g_id.started || !name) return errno = NT_EINVAL, nullptr;
  char full[NT_NAME_SIZE];
  int uid;
  // Only looks the account up; a name without a mapping fails with errno set and is not
  // registered.
  if (!nt_account_name(name, nullptr, full) || !nt_uid_of_name(full, &uid))
    return errno = NT_EINVAL, nullptr;
  return fill_passwd(after_backslash(full), uid);
}

const char *nt_login_name(void) {
  // Clearing the name first means a caller gets an empty string, not null, when no identity is in
  // force.
  t_id.login_name[0] = 0;
  if (g_id.started && g_id.effective)
    snprintf(t_id.login_name, sizeof t_id.login_name, "%s\\%s", g_id.effective->domain,
             g_id.effective->user);
  return t_id.login_name;
}

int nt_account_name(const char *user, const char *domain, char *out) {
  if (!user || !out) return 0;
  int n;
  // A name that already has a domain is copied unchanged, even if a domain is passed too.
  // Otherwise "ann" with "CORP" becomes "CORP\ann", and without a domain the system is asked which
  // one the account belongs to. The output must hold NT_NAME_SIZE bytes.
  if (strchr(user, '\\')) {
    n = snprintf(out, NT_NAME_SIZE, "%s", user);
  } else if (domain && domain[0]) {
    n = snprintf(out, NT_NAME_SIZE, "%s\\%s", domain, user);
  } else {
    char server[NT_GROUP_NAME_SIZE] = "";
    if (g_id.source == kDomainGroups && g_id.server[0]) narrow(g_id.server, server, sizeof server);
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD sid_len = sizeof sid;
    char found[NT_NAME_SIZE] = "";
    DWORD found_len = sizeof found;
    SID_NAME_USE use;
    // The process user's domain is the fallback when the lookup fails or returns no domain, so an
    // unknown name still gets a full form.
    const char *dom = g_id.domain;
    if (LookupAccountNameA(server[0] ? server : nullptr, user, sid, &sid_len, found, &found_len,
                           &use) &&
        found[0])
      dom = found;
    n = snprintf(out, NT_NAME_SIZE, "%s\\%s", dom, user);
  }
  // snprintf returns the length it wanted to write, so a name that would have been cut is reported
  // as a failure.
  return n >= 0 && n < NT_NAME_SIZE ? 1 : 0;
}

int nt_uid_of_name(const char *full_name, int *uid) {
  if (!full_name || !uid) return 0;
  return lookup_uid(g_id.root, full_name, uid);
}

int nt_name_of_uid(int uid, char *out) {
  if (!out) return 0;
  // The output must hold NT_GROUP_NAME_SIZE bytes and is left empty when the uid has no mapping.
  out[0] = 0;
  char path[256], value[16];
  users_path(path, sizeof path, "Usernames");
  snprintf(value, sizeof value, "UID%d", uid);
  return read_string(g_id.root, path, value, out, NT_GROUP_NAME_SIZE) == ERROR_SUCCESS ? 1 : 0;
}

int nt_register_account(const char *full_name, int *uid) {
  if (!full_name || !uid) return NT_ID_MAP_FAILED;
  // A known name returns here without touching the lock, so the lock is taken just for names not
  // yet mapped.
  if (lookup_uid(g_id.root, full_name, uid)) return 0;
  HKEY lock;
  if (!take_registry_lock(&lock)) return NT_ID_LOCK_FAILED;
  // Another process may have registered the name while this one waited for the lock.
  int rc = lookup_uid(g_id.root, full_name, uid) ? 0 : allocate_uid(full_name, uid);
  // A lock key that could not be deleted overrides the result, so this error can come back even
  // when the name was mapped and *uid was set.
  if (!release_registry_lock(lock)) rc = NT_ID_LOCK_FAILED;
  return rc;
}

int nt_user_acquire(const char *user, const char *domain, NtUserRecord **out) {
  if (out) *out = nullptr;
  if (!g_id.table_ready) return NT_ID_NO_MEMORY;
  char full[NT_NAME_SIZE];
  snprintf(full, sizeof full, "%s\\%s", domain, user);
  int uid;
  // The registry mapping supplies the uid that the table is searched by, so it must come first.
  int rc = nt_register_account(full, &uid);
  if (rc) return rc;
  // nt_logon_user calls this with the lock already held; a critical section can be entered again
  // by the thread that owns it, and it needs one leave for each enter.
  EnterCriticalSection(&g_id.lock);
  NtUserRecord *r = find_uid(uid);
  if (r) {
    // An account already in the table shares its record, and each acquire needs a matching
    // nt_user_release.
    ++r->refs;
  } else {
    r = insert_record(user, domain, uid);
    if (!r) rc = NT_ID_INSERT_FAILED;
  }
  LeaveCriticalSection(&g_id.lock);
  if (out) *out = r;
  return rc;
}

// ---- logon ----------------------------------------------------------------------------

int nt_logon(const char *user, const char *domain, const char *password, HANDLE *token) {
  if (token) *token = nullptr;
  if (!password) return ERROR_INVALID_PASSWORD;
  HANDLE h = nullptr;
  if (!g_hooks.logon_user(user, domain, password, LOGON32_LOGON_INTERACTIVE,
                          LOGON32_PROVIDER_DEFAULT, &h))
    return (int)GetLastError();
  // The token passes to the caller, who must close it or hand it to a user record.
  if (token) *token = h;
  return 0;
}

int nt_logon_user(char *user, const char *domain, const char *password, int *uid) {
  // The uid starts at 1, the "no logon" value, and keeps it on each failure path. On success user
  // is overwritten with the bare name, so it must be a writable buffer of NT_NAME_SIZE bytes.
  if (uid) *uid = 1;
  if (!g_id.started || !user) return NT_ID_NO_MEMORY;
  char full[NT_NAME_SIZE];
  if (!nt_account_name(user, domain, full)) return NT_ID_MAP_FAILED;
  // On success the full name contains a backslash, whichever way it was built, so the cut at the
  // last one is valid.
  char dom[NT_NAME_SIZE];
  os_copy_cut(full, dom, sizeof dom);
  *strrchr(dom, '\\') = 0;
  os_copy_cut(after_backslash(full), user, NT_NAME_SIZE);
  HANDLE token = nullptr;
  int logon_rc = nt_logon(user, dom, password, &token);
  // A refused logon gets no identity: the name is not registered, no record is taken, and
  // the uid stays at the "no logon" value, so failed tries can neither use up the uid space
  // nor hand back another logon's record.
  if (logon_rc) return logon_rc;
  // Held across the acquire and the token assignment, so no other thread can find the new record
  // before its token is in place.
  EnterCriticalSection(&g_id.lock);
  NtUserRecord *r = nullptr;
  int rc = nt_user_acquire(user, dom, &r);
  if (r) {
    // The record keeps one token. A first logon stores it, as does one that finds a record without
    // a token; a second logon of the same account raises refs to 2, keeps the first token and
    // closes its own.
    if (r->refs == 1 || !r->token) {
      if (r->token && r->token != token) CloseHandle(r->token);
      r->token = token;
    } else if (token) {
      CloseHandle(token);
    }
    if (uid) *uid = r->uid;
  } else if (token) {
    CloseHandle(token);
  }
  LeaveCriticalSection(&g_id.lock);
  return rc;
}

int nt_logoff_user(int uid) {
  if (!g_id.started) return NT_ID_NOT_LOGGED_ON;
  EnterCriticalSection(&g_id.lock);
  NtUserRecord *r = find_uid(uid);
  int rc = 0;
  if (!r) {
    rc = NT_ID_NOT_LOGGED_ON;
  } else if (r != g_id.real && --r->refs <= 0) {
    // Must happen before the record is freed, or the effective user would point at released
    // memory.
    if (g_id.effective == r) g_id.effective = g_id.real;
    free_record(r);
  }
  LeaveCriticalSection(&g_id.lock);
  return rc;
}

int nt_user_release(int uid) { return nt_logoff_user(uid); }

// ---- groups ---------------------------------------------------------------------------

int nt_is_dbsa_member(void) {
  if (!g_id.started) return 0;
  // The answer is worked out once and kept for the process; start-up and cleanup set it back to
  // -1, undecided.
  if (g_id.dbsa >= 0) return g_id.dbsa;
  int member = 0;
  HANDLE token;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    DWORD len = 0;
    // The first call has no buffer and serves just to learn the needed size, as the group list
    // varies in length.
    GetTokenInformation(token, TokenGroups, nullptr, 0, &len);
    TOKEN_GROUPS *groups = len ? (TOKEN_GROUPS *)malloc(len) : nullptr;
    if (groups && GetTokenInformation(token, TokenGroups, groups, len, &len)) {
      for (DWORD i = 0; i < groups->GroupCount && !member; ++i) {
        // A disabled or deny-only group (as a limited token lists Administrators) grants
        // nothing, so it does not make the process a member.
        DWORD attributes = groups->Groups[i].Attributes;
        if (!(attributes & SE_GROUP_ENABLED) || (attributes & SE_GROUP_USE_FOR_DENY_ONLY))
          continue;
        char name[NT_NAME_SIZE], dom[NT_NAME_SIZE];
        DWORD nlen = sizeof name, dlen = sizeof dom;
        SID_NAME_USE use;
        // A group whose SID cannot be turned into a name is skipped; it does not end the search.
        if (!LookupAccountSidA(nullptr, groups->Groups[i].Sid, name, &nlen, dom, &dlen, &use))
          continue;
        // Built-in groups such as Administrators report the domain "BUILTIN" and not the computer
        // name, so that is accepted beside the configured domain.
        if (!_stricmp(name, g_id.groups[0]) &&
            (!_stricmp(dom, g_id.dbsa_domain) || !_stricmp(dom, "BUILTIN")))
          member = 1;
      }
    }
    free(groups);
    CloseHandle(token);
  }
  g_id.dbsa = member;
  return member;
}

NtGroupEntry *nt_group_by_gid(int gid) {
  // The range check protects the two array accesses below, which rely on the gids running from 1
  // in the order of kGroupKeys.
  if (!g_id.started || gid < NT_GID_DBSA || gid > NT_GID_USERS) return nullptr;
  return fill_row(&t_id.rows[gid - 1], g_id.groups[gid - 1]);
}

NtGroupEntry *nt_group_by_name(const char *name) {
  if (!g_id.started || !name) return nullptr;
  for (int i = 0; i < 4; ++i)
    if (!_stricmp(name, g_id.groups[i])) return fill_row(&t_id.rows[i], g_id.groups[i]);
  // Names outside the four groups share the fifth row, so the next such lookup in the thread
  // replaces this one. The name is copied because the entry must not depend on the caller's
  // string.
  os_copy_cut(name, t_id.scratch_name, sizeof t_id.scratch_name);
  return fill_row(&t_id.rows[4], t_id.scratch_name);
}

int nt_group_name_of_gid(int gid, char *buffer, int size) {
  // A size of zero or less is refused before the cast, which would turn a negative one into a huge
  // unsigned value.
  if (!g_id.started || gid < NT_GID_DBSA || gid > NT_GID_USERS || !buffer || size <= 0)
    return -1;
  os_copy_cut(g_id.groups[gid - 1], buffer, (size_t)size);
  return 0;
}

char **nt_group_members(const char *group) {
  // Unlike the lists in the group entries, this one belongs to the caller, who frees it with
  // nt_free_string_list.
  if (!g_id.started || !group) return nullptr;
  return read_members(group);
}

void nt_free_string_list(char **list) {
  if (!list) return;
  // Stops at the first null, so a list must have no gaps: entries after one would not be freed.
  for (char **p = list; *p; ++p) free(*p);
  free(list);
}

const char *nt_getpass(const char *prompt) {
  // Eight characters and the terminator. The buffer is shared by the process, so the next call
  // overwrites the result.
  static char buffer[9];
  int n = 0;
  fputs(prompt ? prompt : "", stdout);
  fflush(stdout);
  for (;;) {
    // _getch reads without echo, so the password does not show on the console.
    int c = _getch();
    if (c == '\r' || c == '\n' || c == EOF) break;
    // Keys past the eighth are dropped with a beep: ten typed characters give the first eight and
    // two beeps.
    if (n < 8)
      buffer[n++] = (char)c;
    else
      Beep(1000, 100);
  }
  buffer[n] = 0;
  return buffer;
}
