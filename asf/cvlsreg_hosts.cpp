// cvlsreg_hosts: the server lists SQLHOSTS and OSAHOSTS under HKEY_LOCAL_MACHINE of a chosen
// computer: one subkey per server with HOST, SERVICE, PROTOCOL and OPTIONS; a server whose
// PROTOCOL is "group" holds its members as subkeys.
#include <string.h>

#include <new>

#include "asf/cvlsreg.h"
#include "asf/cvlsreg_core.h"

namespace {

const char k_group[] = "group";

// The four values of one server, in the order they are read and written.
struct HostValue {
  int id;
  size_t offset;
  DWORD size;
};
const HostValue k_values[] = {
    {CVLS_S_HOST, offsetof(sqlhosts_regentry, host), sizeof(sqlhosts_regentry::host)},
    {CVLS_S_SERVICE, offsetof(sqlhosts_regentry, service), sizeof(sqlhosts_regentry::service)},
    {CVLS_S_PROTOCOL, offsetof(sqlhosts_regentry, protocol), sizeof(sqlhosts_regentry::protocol)},
    {CVLS_S_OPTIONS, offsetof(sqlhosts_regentry, options), sizeof(sqlhosts_regentry::options)},
};

bool list_id_ok(int list) { return list == CVLS_LIST_SQLHOSTS || list == CVLS_LIST_OSAHOSTS; }

LONG read_server(HKEY list, const char *name, sqlhosts_regentry *rec) {
  HKEY key;
  LONG rc = RegOpenKeyExA(list, name, 0, KEY_READ, &key);
  if (rc != ERROR_SUCCESS) return rc;
  char *base = reinterpret_cast<char *>(rec);
  for (const HostValue &v : k_values) {
    rc = cvlsreg_read_id(key, v.id, base + v.offset, v.size);
    if (rc != ERROR_SUCCESS) break;
  }
  RegCloseKey(key);
  return rc;
}

LONG write_server(HKEY list, const char *name, const sqlhosts_regentry *rec) {
  HKEY key;
  LONG rc = RegCreateKeyExA(list, name, 0, const_cast<char *>("Corvalis Registry Info"),
                            REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  const char *base = reinterpret_cast<const char *>(rec);
  for (const HostValue &v : k_values) {
    rc = cvlsreg_write_id(key, v.id, base + v.offset, v.size - 1);
    if (rc != ERROR_SUCCESS) break;
  }
  RegCloseKey(key);
  return rc;
}

// A server that is not there is nothing to delete; any other failure is the caller's to see.
LONG delete_server(HKEY list, const char *name) {
  LONG rc = cvlsreg_delete_tree(list, name);
  return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
}

// The names of the SQLHOSTS servers that are groups. A server without PROTOCOL ends the walk
// with that error.
LONG group_names(const char *computer, std::vector<std::string> *groups) {
  HKEY list;
  if (cvlsreg_list_open(computer, CVLS_LIST_SQLHOSTS, false, &list) != ERROR_SUCCESS) return -2;
  std::vector<std::string> servers;
  LONG rc = cvlsreg_subkeys(list, &servers);
  std::string protocol_name = cvlsreg_text(CVLS_S_PROTOCOL);
  for (size_t i = 0; rc == ERROR_SUCCESS && i < servers.size(); ++i) {
    HKEY key;
    rc = RegOpenKeyExA(list, servers[i].c_str(), 0, KEY_READ, &key);
    if (rc != ERROR_SUCCESS) break;
    char protocol[sizeof(sqlhosts_regentry::protocol)];
    DWORD type = 0, len = sizeof protocol;
    rc = RegQueryValueExA(key, protocol_name.c_str(), nullptr, &type, reinterpret_cast<BYTE *>(protocol), &len);
    RegCloseKey(key);
    if (rc == ERROR_MORE_DATA) {
      rc = ERROR_SUCCESS;  // longer than any network type: not a group
      continue;
    }
    if (rc != ERROR_SUCCESS) break;
    protocol[len < sizeof protocol ? len : sizeof protocol - 1] = '\0';
    if (strcmp(protocol, k_group) == 0) groups->push_back(servers[i]);
  }
  RegCloseKey(list);
  return rc;
}

}  // namespace

extern "C" {

LONG WINAPI CvlsRegSqlHosts(const char *computer, int operation, int list, DWORD count,
                            sqlhosts_regentry *records) {
  if ((operation != CVLS_READ && operation != CVLS_WRITE && operation != CVLS_DELETE) || !list_id_ok(list) ||
      count == 0 || !records)
    return ERROR_INVALID_PARAMETER;
  for (DWORD i = 0; i < count; ++i)
    if (!cvlsreg_plain_name(records[i].name, sizeof records[i].name - 1)) return ERROR_INVALID_PARAMETER;
  HKEY key;
  if (cvlsreg_list_open(computer, list, operation != CVLS_READ, &key) != ERROR_SUCCESS) return -2;
  LONG rc = ERROR_SUCCESS;
  for (DWORD i = 0; rc == ERROR_SUCCESS && i < count; ++i) {
    // The name becomes a key name: a full field must not run into the host.
    char name[sizeof records[i].name];
    size_t n = strnlen(records[i].name, sizeof name - 1);
    memcpy(name, records[i].name, n);
    name[n] = '\0';
    if (operation == CVLS_READ) rc = read_server(key, name, &records[i]);
    else if (operation == CVLS_WRITE) rc = write_server(key, name, &records[i]);
    else rc = delete_server(key, name);
  }
  RegCloseKey(key);
  return rc;
}

LONG WINAPI CvlsRegSqlHostsEnum(const char *computer, int list, char *buffer, DWORD *size, DWORD *count) {
  if (!size || !list_id_ok(list)) return ERROR_INVALID_PARAMETER;
  if (!buffer) *size = 0;
  try {
    HKEY key;
    if (cvlsreg_list_open(computer, list, false, &key) != ERROR_SUCCESS) return -2;
    std::vector<std::string> names;
    LONG rc = cvlsreg_subkeys(key, &names);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return rc;
    return cvlsreg_pack(names, buffer, size, count);
  } catch (const std::bad_alloc &) {
    return ERROR_OUTOFMEMORY;
  }
}

LONG WINAPI CvlsRegNoGroups(const char *computer, DWORD *count) {
  if (!count) return ERROR_INVALID_PARAMETER;
  try {
    std::vector<std::string> groups;
    LONG rc = group_names(computer, &groups);
    *count = static_cast<DWORD>(groups.size());
    return rc;
  } catch (const std::bad_alloc &) {
    return ERROR_OUTOFMEMORY;
  }
}

LONG WINAPI CvlsRegGroupsEnum(const char *computer, char *buffer, DWORD *size, DWORD *count) {
  if (!size) return ERROR_INVALID_PARAMETER;
  if (!buffer) *size = 0;
  try {
    std::vector<std::string> groups;
    LONG rc = group_names(computer, &groups);
    if (rc != ERROR_SUCCESS) return rc;
    return cvlsreg_pack(groups, buffer, size, count);
  } catch (const std::bad_alloc &) {
    return ERROR_OUTOFMEMORY;
  }
}

}  // extern "C"
