// sqlhosts: single-entry look-up in the registry's server directory, the split of the
// network type, and the validity check. No state of its own: the directory computer and
// CORVALISSERVER are read on every call.
#include "asf/sqlhosts.h"

#include <windows.h>

#include <stdlib.h>
#include <string.h>

namespace {

const char k_list_key[] = "Software\\Corvalis\\SQLHOSTS";
const char k_env_key[] = "Software\\Corvalis\\Basalt\\CurrentVersion\\Environment";

// Copies at most max characters of src.
void copy_max(char *dst, const char *src, size_t max) {
  size_t n = strnlen(src, max);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

// The registry entry of one server (the fields as the directory keeps them).
struct reg_record {
  char host[19], service[19], protocol[19], options[21];
};

// Reads one string value into a buffer of `size` bytes: a missing value reads as empty, a
// longer one fails with ERROR_MORE_DATA.
LONG read_value(HKEY key, const char *value, char *buf, DWORD size) {
  DWORD type = 0, len = size;
  LONG rc = RegQueryValueExA(key, value, nullptr, &type, reinterpret_cast<BYTE *>(buf), &len);
  if (rc == ERROR_FILE_NOT_FOUND) {
    buf[0] = '\0';
    return ERROR_SUCCESS;
  }
  if (rc != ERROR_SUCCESS) return rc;
  if (len >= size) len = size - 1;
  buf[len] = '\0';
  return ERROR_SUCCESS;
}

// The HKEY_LOCAL_MACHINE of the directory computer: the named one when it answers, else the
// local one. *remote is set when the caller must close it.
HKEY directory_root(const char *computer, bool *remote) {
  *remote = false;
  if (computer && *computer) {
    char unc[32] = "\\\\";
    strncat(unc, computer, sizeof unc - 3);
    HKEY h;
    if (RegConnectRegistryA(unc, HKEY_LOCAL_MACHINE, &h) == ERROR_SUCCESS) {
      *remote = true;
      return h;
    }
  }
  return HKEY_LOCAL_MACHINE;
}

LONG read_record(const char *computer, const char *server, reg_record *rec) {
  bool remote;
  HKEY root = directory_root(computer, &remote);
  HKEY list;
  LONG rc = RegOpenKeyExA(root, k_list_key, 0, KEY_READ, &list);
  if (rc != ERROR_SUCCESS && remote) rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, k_list_key, 0, KEY_READ, &list);
  if (remote) RegCloseKey(root);
  if (rc != ERROR_SUCCESS) return rc;
  HKEY key;
  rc = RegOpenKeyExA(list, server, 0, KEY_READ, &key);
  RegCloseKey(list);
  if (rc != ERROR_SUCCESS) return rc;
  rc = read_value(key, "HOST", rec->host, sizeof rec->host);
  if (rc == ERROR_SUCCESS) rc = read_value(key, "SERVICE", rec->service, sizeof rec->service);
  if (rc == ERROR_SUCCESS) rc = read_value(key, "PROTOCOL", rec->protocol, sizeof rec->protocol);
  if (rc == ERROR_SUCCESS) rc = read_value(key, "OPTIONS", rec->options, sizeof rec->options);
  RegCloseKey(key);
  return rc;
}

// The directory computer: CORVALISSQLHOSTS from the environment (18 characters used), else
// the registry environment value of that name.
void directory_computer(char out[19]) {
  out[0] = '\0';
  const char *env = getenv("CORVALISSQLHOSTS");
  if (env) {
    copy_max(out, env, 18);
    return;
  }
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, k_env_key, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  char buf[18];
  if (read_value(key, "CORVALISSQLHOSTS", buf, sizeof buf) == ERROR_SUCCESS) copy_max(out, buf, 17);
  RegCloseKey(key);
}

}  // namespace

void sqlhosts_entry_clear(sqlhosts_entry *e) {
  if (!e) return;
  e->name[0] = e->nettype[0] = e->product[0] = e->ifproto[0] = e->host[0] = e->service[0] = '\0';
}

void sqlhosts_split_nettype(sqlhosts_entry *e) {
  size_t n = strlen(e->nettype);
  if (n <= 6) return;
  size_t plen = n - 6 > 8 ? 8 : n - 6;
  memcpy(e->product, e->nettype + (n - 6 - plen), plen);
  e->product[plen] = '\0';
  memcpy(e->ifproto, e->nettype + n - 6, 7);
}

int sqlhosts_validate(const sqlhosts_entry *e) {
  if (!e->name[0]) return -1;
  if (!strcmp(e->nettype, "-") || !strcmp(e->host, "-") || !strcmp(e->service, "-")) return 0;
  if (!e->nettype[0] || !e->product[0] || !e->ifproto[0] || !e->host[0] || !e->service[0]) return -1;
  static const char *const any_interface[] = {"raw", "qn", "jw", "zq", "xj", "wq"};
  for (const char *p : any_interface)
    if (!strcmp(e->product, p)) return 0;
  if (strcmp(e->product, "bl") && strcmp(e->product, "ba") && strcmp(e->product, "sk")) return -1;
  return strcmp(e->ifproto, "applu6") == 0 ? -1 : 0;
}

int sqlhosts_lookup(const char *name, sqlhosts_entry *e) {
  if (!e) return -1;
  sqlhosts_entry_clear(e);
  e->options[0] = '\0';
  e->next = nullptr;
  bool from_env = !name || !*name;
  if (from_env) {
    name = getenv("CORVALISSERVER");
    if (!name) return SQLHOSTS_E_NOSERVER;
    if (strlen(name) > 18) return SQLHOSTS_E_LONGSERVER;
  } else if (strlen(name) > 18) {
    return SQLHOSTS_E_NOENTRY;
  }
  char computer[19];
  directory_computer(computer);
  reg_record rec;
  if (read_record(computer, name, &rec) != ERROR_SUCCESS)
    return from_env ? SQLHOSTS_E_NOENTRY_ENV : SQLHOSTS_E_NOENTRY;
  copy_max(e->name, name, 18);
  copy_max(e->nettype, rec.protocol, 16);
  copy_max(e->host, rec.host, 256);
  copy_max(e->service, rec.service, 128);
  copy_max(e->options, rec.options, 23);
  sqlhosts_split_nettype(e);
  return sqlhosts_validate(e) == 0 ? 0 : SQLHOSTS_E_INVALID;
}
