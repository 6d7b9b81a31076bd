// nt_ident: Windows accounts as Unix users. Accounts get 16-bit uids kept in the registry
// (so every process on the machine sees the same uid for the same account); the four server
// groups are read once at start-up; DBSA membership of the process token decides whether the
// server's shared memory may be written; setuid is emulated by impersonation.
//
// State: process-wide identity (computer and process user names, security registry root,
// group names and source, real and effective user, the DBSA answer) set by
// nt_security_init and dropped by nt_security_cleanup; the user table of NtUserRecord under
// one critical section; per thread the passwd and login-name buffers and the group rows.
// Between processes, uid allocation is serialised by the volatile registry key "...\Lock".
//
// Until nt_security_init has succeeded every identity call fails cleanly (uid -1 / NULL with
// errno 22, DBSA 0, empty login name) instead of touching records that were never made.
#pragma once

#include <windows.h>
#include <lm.h>

// Status codes of the identity calls (others are Win32 or registry error codes).
enum {
  NT_ID_SEED_FAILED = 12877,   // uid seed unreadable, at its limit, or not writable
  NT_ID_MAP_FAILED = 12878,    // the name-uid mapping cannot be written
  NT_ID_NO_MEMORY = 12879,     // no memory, or the user table cannot be created
  NT_ID_INSERT_FAILED = 12880, // the record cannot be inserted
  NT_ID_NOT_LOGGED_ON = 12881, // logoff of a uid that is not in the table
  NT_ID_LOCK_FAILED = 12885,   // the registry lock cannot be taken or released
};

enum { NT_NAME_SIZE = 264, NT_GROUP_NAME_SIZE = 260 };

// The four server groups and their gids.
enum { NT_GID_DBSA = 1, NT_GID_DBSSO = 2, NT_GID_AAO = 3, NT_GID_USERS = 4 };

// One registered account known to this process (heap, in the user table).
struct NtUserRecord {
  NtUserRecord **prev_link;  // the pointer that points at this record
  NtUserRecord *next;
  char *user;                // heap copy
  char *domain;              // heap copy
  unsigned short uid;
  HANDLE token;              // logon token, or null
  int refs;
};
static_assert(sizeof(void *) != 4 || sizeof(NtUserRecord) == 28, "NtUserRecord is 28 bytes");

// The emulated passwd record (one per thread).
struct NtPasswd {
  char *pw_name;
  char *pw_passwd;
  unsigned short pw_uid;
  unsigned short pw_gid;
  char *pw_age;
  char *pw_comment;
  char *pw_gecos;
  char *pw_dir;
  char *pw_shell;
};

// One group row of the calling thread.
struct NtGroupEntry {
  const char *name;
  const char *domain;
  int gid;
  char **members;  // NULL-ended heap list, or null
};

// Start-up, once per process (argument ignored): 0 or the failing step's error code.
int nt_security_init(int ignored);
// Frees the user table and its records, deletes the critical section, closes a remote
// registry root and frees the caller's group lists. Identity calls fail again afterwards.
void nt_security_cleanup(void);
// Effective user back to the process user; clears the thread's login-name buffer.
void nt_security_thread_init(void);
// Frees the calling thread's group member lists.
void nt_security_thread_cleanup(void);

// uid of the real (process) / effective user, or -1 with errno 22 before start-up.
int nt_getuid(void);
int nt_geteuid(void);
int nt_getgid(void);   // 0
int nt_getegid(void);  // 0
// Makes `uid` the effective user: 0, or -1 with errno 22 (unknown uid) or errno = the Win32
// error code of a failing impersonation call.
int nt_setuid(int uid);
int nt_seteuid(int uid);
// Not emulated: -1 with errno 22.
int nt_setgid(int gid);
int nt_setegid(int gid);
int nt_setreuid(int ruid, int euid);
int nt_setregid(int rgid, int egid);

// The calling thread's passwd record for `uid` / `name`, or NULL with errno 22.
NtPasswd *nt_getpwuid(int uid);
NtPasswd *nt_getpwnam(const char *name);

// DOMAIN\user of the effective user, in the calling thread's buffer (empty when none).
const char *nt_login_name(void);

// The full DOMAIN\user form of `user` into `out` (NT_NAME_SIZE bytes): a user holding '\' is
// copied as it is; else `domain`\user; without a domain, the domain the group-source server
// reports for the account, else the process user's domain. 1, or 0 when it does not fit.
int nt_account_name(const char *user, const char *domain, char *out);

// Registry look-ups: 1 found / 0 not. `out` holds NT_GROUP_NAME_SIZE bytes.
int nt_uid_of_name(const char *full_name, int *uid);
int nt_name_of_uid(int uid, char *out);
// The uid of `full_name`, registering it when new (under the inter-process lock, which is
// also held while looking the name up again, so one account never gets two uids).
// 0 or a status code.
int nt_register_account(const char *full_name, int *uid);

// Logon: 0, 86 for a NULL password (no logon tried), or the Win32 error.
int nt_logon(const char *user, const char *domain, const char *password, HANDLE *token);
// Logs `user` on (the caller's buffer of NT_NAME_SIZE bytes gets the bare user name) and
// registers it; `uid` gets the record's uid (1 when no record). 0 or an error.
int nt_logon_user(char *user, const char *domain, const char *password, int *uid);
// Drops one reference of `uid`'s record (the process user's record stays): 0 or 12881.
int nt_logoff_user(int uid);
int nt_user_release(int uid);

// 1 when the process user belongs to the DBSA group (decided once per start-up from the
// process token), else 0; 0 also while the identity start-up has not succeeded.
int nt_is_dbsa_member(void);

// The calling thread's group row for a gid (1-4) / a name (other names use a scratch row),
// with a freshly read member list; NULL when unknown or the members cannot be read.
NtGroupEntry *nt_group_by_gid(int gid);
NtGroupEntry *nt_group_by_name(const char *name);
// Copies the name of group `gid`, cut to size - 1: 0, or -1 for an unknown gid.
int nt_group_name_of_gid(int gid, char *buffer, int size);
// Heap NULL-ended list of the members of `group` (first batch of up to 64 KB), or NULL.
char **nt_group_members(const char *group);
void nt_free_string_list(char **list);

// Prints `prompt`, reads console keys without echo up to CR or LF, keeps at most 8 characters
// (beeping for each further one). Returns a static buffer.
const char *nt_getpass(const char *prompt);

// User table (under the identity critical section).
int nt_user_table_create(int expected_users);  // bucket count chosen, 0 on failure
int nt_user_table_buckets(void);
// Registers domain\user and finds or creates its record (one more reference).
int nt_user_acquire(const char *user, const char *domain, NtUserRecord **out);

// ---- seams for tests ---------------------------------------------------------------------
// The Win32 and NetAPI calls that Wine only stubs, replaceable by tests. Defaults are the
// system calls; the library's own callers never change them.
struct NtIdentHooks {
  NET_API_STATUS(WINAPI *local_group_get_members)(LPCWSTR, LPCWSTR, DWORD, LPBYTE *, DWORD,
                                                  LPDWORD, LPDWORD, PDWORD_PTR);
  NET_API_STATUS(WINAPI *group_get_users)(LPCWSTR, LPCWSTR, DWORD, LPBYTE *, DWORD, LPDWORD,
                                          LPDWORD, PDWORD_PTR);
  NET_API_STATUS(WINAPI *get_dc_name)(LPCWSTR, LPCWSTR, LPBYTE *);
  NET_API_STATUS(WINAPI *server_get_info)(LMSTR, DWORD, LPBYTE *);
  NET_API_STATUS(WINAPI *buffer_free)(LPVOID);
  BOOL(WINAPI *logon_user)(LPCSTR, LPCSTR, LPCSTR, DWORD, DWORD, PHANDLE);
  BOOL(WINAPI *impersonate)(HANDLE);
  BOOL(WINAPI *revert)(void);
};
// Installs `hooks` (null restores the system calls).
void nt_ident_set_hooks(const NtIdentHooks *hooks);
// Uses "Software\<product>\..." instead of "Software\Corvalis\..." (null restores it), so
// tests work on keys of their own.
void nt_ident_set_product_key(const char *product);
// Milliseconds between tries for the registry lock (default 100).
void nt_ident_set_lock_retry_ms(DWORD ms);
