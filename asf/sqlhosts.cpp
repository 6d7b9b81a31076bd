// sqlhosts: look-ups of single entries, the split of the network type, the validity check,
// the OPTIONS parser, group expansion with its rotation, and the search among group members.
// Entries are read through CvlsRegSqlHosts. No state of its own beyond the rotation's test
// seam: the directory computer and CORVALISSERVER are read on every call.
#include "asf/sqlhosts.h"

#include <windows.h>

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <new>
#include <string>
#include <vector>

#include "asf/cvlsreg.h"
#include "asf/cvlsreg_core.h"
#include "oslib/env.h"
#include "oslib/os_copy.h"

namespace {

// Turns registry records into directory entries, singly or as the members of a group. The look-ups
// and the expansion first settle the server name and the directory computer, then read records and
// pass them through entry_from_record, which also splits the network type. A single look-up ends
// with the validity check, while the expansion builds a list that the caller must free and may
// rotate it as the parsed OPTIONS ask. The search through groups reads members the same way and
// stops at the first match.
const char k_group[] = "group";

// Null selects the clock-based number in sqlhosts_random; a set function replaces it until it is
// changed again.
int (*g_random_source)(void) = nullptr;

// Copies at most max characters of src.
void copy_max(char *dst, const char *src, size_t max) { os_copy_cut(src, dst, max + 1); }

// The directory computer: with env_first, CORVALISSQLHOSTS from the environment (18
// characters used); otherwise, or when the environment has none, the registry environment
// value of that name read into `size` bytes. Empty: this computer.
void directory_computer(bool env_first, DWORD size, char out[19]) {
  out[0] = '\0';
  if (env_first) {
    if (const char *env = env_get("CORVALISSQLHOSTS")) {
      // Any text env_get returns, an empty one included, ends the search, so the registry value is
      // not consulted then.
      copy_max(out, env, 18);
      return;
    }
  }
  char buf[19];
  DWORD len = size < sizeof buf ? size : sizeof buf;
  if (CvlsRegGetEnv(HKEY_LOCAL_MACHINE, "CORVALISSQLHOSTS", buf, &len) == ERROR_SUCCESS) copy_max(out, buf, 18);
}

// The server name a call works on: the caller's, or CORVALISSERVER when that is null or empty.
// 0, or -25560 / -25554 / -25555 (a caller's name too long to be a key of the directory).
int server_name(const char *name, const char **out, bool *from_env) {
  *from_env = !name || !*name;
  if (*from_env) {
    name = env_get("CORVALISSERVER");
    if (!name) return SQLHOSTS_E_NOSERVER;
    // The same excess length gives a code by origin: 19 characters from CORVALISSERVER are -25554,
    // 19 from the caller are -25555.
    if (strlen(name) > 18) return SQLHOSTS_E_LONGSERVER;
  } else if (strlen(name) > 18) {
    return SQLHOSTS_E_NOENTRY;
  }
  *out = name;
  // Only this path has written *out, so callers may pass the address of the very variable that
  // supplied name; on an error it keeps its old value.
  return 0;
}

// The network type is split last because the split reads the nettype just copied. The entry comes
// out unchained, so a caller that links it must do so afterwards.
void entry_from_record(sqlhosts_entry *e, const sqlhosts_regentry &rec) {
  sqlhosts_entry_clear(e);
  copy_max(e->name, rec.name, 18);
  copy_max(e->nettype, rec.protocol, 16);
  copy_max(e->host, rec.host, sizeof rec.host - 1);
  copy_max(e->service, rec.service, sizeof rec.service - 1);
  copy_max(e->options, rec.options, sizeof rec.options - 1);
  e->next = nullptr;
  sqlhosts_split_nettype(e);
}

// An invalid entry is still filled in and comes back with -25556, so the caller can inspect what
// was stored; the other errors leave a non-null entry emptied.
int lookup(const char *name, sqlhosts_entry *e, bool env_first) {
  if (!e) return -1;
  sqlhosts_entry_clear(e);
  // sqlhosts_entry_clear does not touch options and next, so without these resets a failed look-up
  // would leave stale ones.
  e->options[0] = '\0';
  e->next = nullptr;
  bool from_env;
  int rc = server_name(name, &name, &from_env);
  if (rc) return rc;
  char computer[19];
  directory_computer(env_first, 18, computer);
  sqlhosts_regentry rec = {};
  copy_max(rec.name, name, 18);
  // Whatever the registry error was, the caller sees a no-entry code chosen only by where the name
  // came from.
  if (CvlsRegSqlHosts(computer, CVLS_READ, CVLS_LIST_SQLHOSTS, 1, &rec) != ERROR_SUCCESS)
    return from_env ? SQLHOSTS_E_NOENTRY_ENV : SQLHOSTS_E_NOENTRY;
  entry_from_record(e, rec);
  return sqlhosts_validate(e) == 0 ? 0 : SQLHOSTS_E_INVALID;
}

// The member records of group `group` on `computer`, in enumeration order. A member without
// a server key of its own is skipped. 0, or the registry's error.
LONG read_members(const char *computer, const char *group, std::vector<sqlhosts_regentry> *members) {
  members->clear();
  HKEY list;
  if (cvlsreg_list_open(computer, CVLS_LIST_SQLHOSTS, false, &list) != ERROR_SUCCESS) return -2;
  HKEY key;
  LONG rc = RegOpenKeyExA(list, group, 0, KEY_READ, &key);
  // The group key is a handle of its own and outlives the list handle, so the list is closed
  // before the result is checked, on success and failure alike.
  RegCloseKey(list);
  if (rc != ERROR_SUCCESS) return rc;
  std::vector<std::string> names;
  rc = cvlsreg_subkeys(key, &names);
  RegCloseKey(key);
  // The first error other than a missing key ends the loop with the members so far left in the
  // vector, so callers must check the result before using them.
  for (size_t i = 0; rc == ERROR_SUCCESS && i < names.size(); ++i) {
    if (names[i].size() > 18) continue;  // no server key can have this name
    sqlhosts_regentry rec = {};
    copy_max(rec.name, names[i].c_str(), 18);
    LONG r = CvlsRegSqlHosts(computer, CVLS_READ, CVLS_LIST_SQLHOSTS, 1, &rec);
    if (r == ERROR_FILE_NOT_FOUND) continue;
    if (r != ERROR_SUCCESS) rc = r;
    else members->push_back(rec);
  }
  return rc;
}

// The list rotated so that the member at position r comes first, the order otherwise kept.
void rotate(sqlhosts_list *list, int r) {
  // Past this check the list has at least two entries, so before->next exists below.
  if (r < 1 || r >= list->count) return;
  sqlhosts_entry *before = list->first;
  // Stops at entry r - 1, the new tail. With A B C D and r = 2 that is B: D is linked to A, first
  // becomes C and B is cut off, giving C D A B.
  for (int i = 1; i < r; ++i) before = before->next;
  sqlhosts_entry *last = before;
  while (last->next) last = last->next;
  last->next = list->first;
  list->first = before->next;
  before->next = nullptr;
}

}  // namespace

void sqlhosts_entry_clear(sqlhosts_entry *e) {
  if (!e) return;
  e->name[0] = e->nettype[0] = e->product[0] = e->ifproto[0] = e->host[0] = e->service[0] = '\0';
}

// Cuts from the right: "sksoctcp" has 8 characters, so the product is "sk" and the rest "soctcp".
// With 16 characters the first two are dropped. Six or fewer leave both parts as they were, so
// they must be cleared beforehand.
void sqlhosts_split_nettype(sqlhosts_entry *e) {
  size_t n = strlen(e->nettype);
  if (n <= 6) return;
  size_t plen = n - 6 > 8 ? 8 : n - 6;
  memcpy(e->product, e->nettype + (n - 6 - plen), plen);
  e->product[plen] = '\0';
  // Seven bytes are the six characters and the NUL that ends nettype.
  memcpy(e->ifproto, e->nettype + n - 6, 7);
}

// Judges product and ifproto, so the network type must have been split before.
int sqlhosts_validate(const sqlhosts_entry *e) {
  if (!e->name[0]) return -1;
  // This must precede the emptiness test: "group" is too short to split, so its product is empty
  // and only a dash in host or service lets a group entry pass.
  if (!strcmp(e->nettype, "-") || !strcmp(e->host, "-") || !strcmp(e->service, "-")) return 0;
  if (!e->nettype[0] || !e->product[0] || !e->ifproto[0] || !e->host[0] || !e->service[0]) return -1;
  static const char *const any_interface[] = {"raw", "qn", "jw", "zq", "xj", "wq"};
  for (const char *p : any_interface)
    if (!strcmp(e->product, p)) return 0;
  if (strcmp(e->product, "bl") && strcmp(e->product, "ba") && strcmp(e->product, "sk")) return -1;
  return strcmp(e->ifproto, "applu6") == 0 ? -1 : 0;
}

int sqlhosts_lookup(const char *name, sqlhosts_entry *e) { return lookup(name, e, true); }

int sqlhosts_lookup_registry(const char *name, sqlhosts_entry *e) { return lookup(name, e, false); }

int sqlhosts_open(void) { return 1; }

void sqlhosts_close(int) {}

// Entries go back through free, so they must come from the C allocator, as those of
// sqlhosts_expand do.
void sqlhosts_list_free(sqlhosts_list *list) {
  if (!list) return;
  for (sqlhosts_entry *e = list->first; e;) {
    sqlhosts_entry *next = e->next;
    free(e);
    e = next;
  }
  list->first = nullptr;
  list->count = 0;
}

// OPTIONS are parsed before any member is read, so a bad field is reported first. An entry whose
// type is not exactly "group" yields no members and ends in the no-entry code.
int sqlhosts_expand(const char *name, const sqlhosts_entry *entry, sqlhosts_list *list) {
  if (!entry || !list) return -1;
  list->count = 0;
  list->first = nullptr;
  bool from_env;
  int rc = server_name(name, &name, &from_env);
  if (rc) return rc;
  sqlhosts_options options;
  rc = sqlhosts_parse_options(entry, &options);
  if (rc) return rc;
  char computer[19];
  directory_computer(false, 16, computer);
  try {
    std::vector<sqlhosts_regentry> members;
    if (strcmp(entry->nettype, k_group) == 0) {
      LONG r = read_members(computer, name, &members);
      if (r != ERROR_SUCCESS) return r;
    }
    // Points at the link to fill next, first the list head and then the newest entry's next, which
    // keeps the registry's order without walking the list.
    sqlhosts_entry **tail = &list->first;
    for (const sqlhosts_regentry &rec : members) {
      sqlhosts_entry *e = static_cast<sqlhosts_entry *>(calloc(1, sizeof *e));
      if (!e) {
        sqlhosts_list_free(list);
        return SQLHOSTS_E_NOMEM;
      }
      // Also nulls e->next, so the list is properly ended after each append and can be freed when
      // a later allocation fails.
      entry_from_record(e, rec);
      *tail = e;
      tail = &e->next;
      ++list->count;
    }
  } catch (const std::bad_alloc &) {
    sqlhosts_list_free(list);
    return SQLHOSTS_E_NOMEM;
  }
  if (list->count == 0) return from_env ? SQLHOSTS_E_NOENTRY_ENV : SQLHOSTS_E_NOENTRY;
  // The count is at least 1 here, so the remainder is defined: a random 7 with 3 members gives
  // position 1.
  if (options.rotate & 1) rotate(list, sqlhosts_random() % list->count);
  return 0;
}

// A registry error in a group stops the search instead of moving on to the next group. The entry
// found is not put through the validity check.
int sqlhosts_find_in_groups(const char *server, sqlhosts_entry *e) {
  if (!server || !e) return -1;
  sqlhosts_entry_clear(e);
  char computer[19];
  directory_computer(false, 16, computer);
  try {
    DWORD groups = 0;
    LONG rc = CvlsRegNoGroups(computer, &groups);
    if (rc != ERROR_SUCCESS) return rc;
    if (groups == 0) return SQLHOSTS_E_NOENTRY;
    // The vector starts zeroed, so bytes the enumeration leaves unwritten read as the empty name
    // that ends the loop below.
    std::vector<char> names(20 * groups);
    DWORD size = static_cast<DWORD>(names.size()), count = 0;
    rc = CvlsRegGroupsEnum(computer, names.data(), &size, &count);
    if (rc != ERROR_SUCCESS) return rc;
    std::vector<sqlhosts_regentry> members;
    for (const char *g = names.data(); *g; g += strlen(g) + 1) {
      rc = read_members(computer, g, &members);
      if (rc != ERROR_SUCCESS) return rc;
      for (const sqlhosts_regentry &rec : members) {
        if (strcmp(rec.name, server) == 0) {
          entry_from_record(e, rec);
          return 0;
        }
      }
    }
  } catch (const std::bad_alloc &) {
    return SQLHOSTS_E_NOMEM;
  }
  return SQLHOSTS_E_NOENTRY;
}

// Works in place, so values[i] last only as long as text. "b=4096,c=1" gives 2 pairs; "c=1,"
// fails, since the comma leaves an empty last piece.
int sqlhosts_split_options(int max_pairs, char *keys, char **values, char *text) {
  if (!keys || !values || !text) return -1;
  if (!*text) return 0;
  int n = 0;
  for (char *piece = text; piece;) {
    char *comma = strchr(piece, ',');
    if (comma) *comma = '\0';
    // The count is tested first, so the arrays are not written past max_pairs; the character tests
    // stop at the first NUL and so do not read beyond it.
    if (n == max_pairs || piece[0] == '\0' || piece[1] != '=' || piece[2] == '\0') return -1;
    keys[n] = piece[0];
    values[n] = piece + 2;
    ++n;
    piece = comma ? comma + 1 : nullptr;
  }
  return n;
}

int sqlhosts_option_int(const char *text) {
  if (!text) return -1;
  size_t n = strlen(text);
  if (n > 10 || strspn(text, "0123456789") != n) return -1;
  // With equal lengths text order is numeric order, so "2147483648" is refused before the loop
  // could overflow.
  if (n == 10 && strcmp(text, "2147483647") > 0) return -1;
  int v = 0;
  for (size_t i = 0; i < n; ++i) v = v * 10 + (text[i] - '0');
  return v;
}

// Pairs apply in text order. Repeated bit keys accumulate, so s=1,s=2 leaves security 0, while a
// repeated i= or g= keeps the last value. Unknown letters are ignored.
int sqlhosts_parse_options(const sqlhosts_entry *e, sqlhosts_options *o) {
  if (!e || !o) return -1;
  memset(o, 0, sizeof *o);
  o->security = 3;
  o->netrc = 1;
  o->keepalive = 1;
  if (!e->options[0]) return 0;
  char text[sizeof e->options];
  // The splitter overwrites commas, so it gets a copy and the entry stays unchanged.
  copy_max(text, e->options, sizeof text - 1);
  char keys[8];
  char *values[8];
  int pairs = sqlhosts_split_options(8, keys, values, text);
  if (pairs < 0) return SQLHOSTS_E_OPTIONS;
  size_t iplen = strlen(e->ifproto);
  bool tcp = iplen >= 3 && strcmp(e->ifproto + iplen - 3, "tcp") == 0;
  for (int i = 0; i < pairs; ++i) {
    const char *v = values[i];
    int num = sqlhosts_option_int(v);
    switch (keys[i]) {
      case 'b':
        // For other protocols the value is not even checked: b=abc passes and bufsize stays 0.
        if (!tcp) break;
        if (num <= 0 || num > 32768) return SQLHOSTS_E_OPTIONS;
        // Small sizes are raised, not refused: b=100 gives 140.
        o->bufsize = num < 140 ? 140 : num;
        break;
      case 'c':
        if (num != 0 && num != 1) return SQLHOSTS_E_OPTIONS;
        if (num == 1) o->rotate |= 1;
        break;
      case 'e':
      case 'g':
        if (strlen(v) > 18) return SQLHOSTS_E_OPTIONS;
        copy_max(keys[i] == 'e' ? o->endgroup : o->group, v, 18);
        break;
      case 'i':
        if (num < 0) return SQLHOSTS_E_OPTIONS;
        o->identifier = num;
        break;
      case 'k':
        if (num != 0 && num != 1) return SQLHOSTS_E_OPTIONS;
        if (num == 0) o->keepalive &= ~1;
        break;
      case 'r':
        if (num != 0 && num != 1) return SQLHOSTS_E_OPTIONS;
        if (num == 0) o->netrc &= ~1;
        break;
      case 's':  // the bits of the value are the security bits kept
        if (num < 0 || num > 3) return SQLHOSTS_E_OPTIONS;
        o->security &= static_cast<uint8_t>(num);
        break;
      default:
        break;
    }
  }
  return 0;
}

// The result feeds a remainder by the member count, so a replacement source must not return a
// negative number either.
int sqlhosts_random(void) {
  if (g_random_source) return g_random_source();
  // Computed unsigned and wide: the product of the clock and rand() overflows 32 bits.
  uint64_t t = static_cast<uint64_t>(time(nullptr));
  uint64_t r = static_cast<uint64_t>(rand());
  uint64_t tid = GetCurrentThreadId();
  uint64_t v = t * r / (tid ? tid : 1);
  return static_cast<int>(v & 0x7fffffff);
}

void sqlhosts_set_random_source(int (*source)(void)) { g_random_source = source; }
