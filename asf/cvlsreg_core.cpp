// cvlsreg_core: names from the string table, opening keys, value reads and writes, packed
// lists and subtree removal for the registry environment functions.
//
// State: the module handle whose string table is read (process-wide, set once at load).
#include "asf/cvlsreg_core.h"

#include <string.h>

#include "asf/cvlsreg.h"

namespace {

// Builds registry paths from string-table texts, opens or creates the keys, and reads and writes
// their values. An id passes through cvlsreg_text and key_path to open_under, and the two open
// functions turn any failure into -2. Reads meet in cvlsreg_query, where an absent value counts as
// empty; cvlsreg_write mirrors that by deleting the value when the text is empty. g_module decides
// which string table the names come from, so a change to it affects every later lookup.
HMODULE g_module = nullptr;

const char k_class[] = "Corvalis Registry Info";

HMODULE string_module() {
  if (g_module) return g_module;
  HMODULE own = nullptr;
  // With no handle set, the address of this function finds the module that contains it. The
  // reference count is left alone, so there is nothing to free.
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(&string_module), &own);
  return own;
}

std::string key_path(int id) {
  return cvlsreg_text(CVLS_S_SOFTWARE) + "\\" + cvlsreg_text(CVLS_S_CORVALIS) + "\\" + cvlsreg_text(id);
}

LONG open_under(HKEY root, const std::string &path, bool write, HKEY *key) {
  // RegCreateKeyExA also opens a key that already exists, and it creates missing levels of the
  // path.
  if (write)
    return RegCreateKeyExA(root, path.c_str(), 0, const_cast<char *>(k_class), REG_OPTION_NON_VOLATILE,
                           KEY_ALL_ACCESS, nullptr, key, nullptr);
  return RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, key);
}

}  // namespace

void cvlsreg_set_module(HMODULE module) { g_module = module; }

std::string cvlsreg_text(int id) {
  char buf[256];
  int n = LoadStringA(string_module(), static_cast<UINT>(id), buf, sizeof buf);
  return std::string(buf, n > 0 ? n : 0);
}

LONG cvlsreg_open(HKEY root, int id, bool write, HKEY *key) {
  return open_under(root, key_path(id), write, key) == ERROR_SUCCESS ? ERROR_SUCCESS : -2;
}

LONG cvlsreg_list_open(const char *computer, int list, bool write, HKEY *key) {
  std::string path = key_path(list);
  if (!computer || !*computer)
    return open_under(HKEY_LOCAL_MACHINE, path, write, key) == ERROR_SUCCESS ? ERROR_SUCCESS : -2;
  // SRV becomes \\SRV; a name that already starts with two backslashes is kept.
  std::string unc = computer[0] == '\\' && computer[1] == '\\' ? computer : std::string("\\\\") + computer;
  HKEY remote;
  LONG rc = RegConnectRegistryA(unc.c_str(), HKEY_LOCAL_MACHINE, &remote);
  if (rc == RPC_S_SERVER_UNAVAILABLE)
    return open_under(HKEY_LOCAL_MACHINE, path, write, key) == ERROR_SUCCESS ? ERROR_SUCCESS : -2;
  if (rc != ERROR_SUCCESS) return -2;
  rc = open_under(remote, path, write, key);
  RegCloseKey(remote);
  // With write set this can create the list on the local machine, and the result does not tell the
  // caller which computer the key belongs to.
  if (rc != ERROR_SUCCESS) rc = open_under(HKEY_LOCAL_MACHINE, path, write, key);
  return rc == ERROR_SUCCESS ? ERROR_SUCCESS : -2;
}

LONG cvlsreg_query(HKEY key, const char *name, char *buf, DWORD *size) {
  DWORD type = 0, len = buf ? *size : 0;
  LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE *>(buf), &len);
  if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_BADKEY) {
    if (buf && *size) buf[0] = '\0';
    *size = 0;
    return ERROR_SUCCESS;
  }
  if (!buf) {
    if (rc == ERROR_SUCCESS) *size = len;
    return rc;
  }
  if (rc == ERROR_MORE_DATA) {
    *size = len;
    return rc;
  }
  if (rc != ERROR_SUCCESS) return rc;
  // The stored bytes AB plus NUL give size 3 here. AB stored without a NUL goes on below: a 2-byte
  // buffer gets ERROR_MORE_DATA with size 3, a larger one gets the NUL added.
  if (len > 0 && buf[len - 1] == '\0') {
    *size = len;
    return ERROR_SUCCESS;
  }
  // A value stored without its NUL must still leave room for one.
  if (len >= *size) {
    *size = len + 1;
    return ERROR_MORE_DATA;
  }
  buf[len] = '\0';
  *size = len + 1;
  return ERROR_SUCCESS;
}

LONG cvlsreg_read(HKEY key, const char *name, char *buf, DWORD size) {
  if (!buf || size == 0) return ERROR_SUCCESS;
  return cvlsreg_query(key, name, buf, &size);
}

LONG cvlsreg_read_id(HKEY key, int id, char *buf, DWORD size) {
  return cvlsreg_read(key, cvlsreg_text(id).c_str(), buf, size);
}

LONG cvlsreg_write(HKEY key, const char *name, const char *text, size_t max) {
  size_t n = text ? strnlen(text, max) : 0;
  if (n == 0) {
    LONG rc = RegDeleteValueA(key, name);
    return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
  }
  std::string value(text, n);
  // The size of a REG_SZ value includes its NUL, hence n + 1.
  return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                        static_cast<DWORD>(n + 1));
}

LONG cvlsreg_write_id(HKEY key, int id, const char *text, size_t max) {
  return cvlsreg_write(key, cvlsreg_text(id).c_str(), text, max);
}

LONG cvlsreg_pack(const std::vector<std::string> &names, char *buf, DWORD *size, DWORD *count) {
  // Starts at 1 for the closing NUL: A and BC need 1 + 2 + 3 = 6 bytes, an empty list needs 1.
  DWORD needed = 1;
  for (const std::string &n : names) needed += static_cast<DWORD>(n.size() + 1);
  if (count) *count = static_cast<DWORD>(names.size());
  if (!buf) {
    *size = needed;
    return ERROR_SUCCESS;
  }
  DWORD room = *size, pos = 0;
  *size = needed;
  for (const std::string &n : names) {
    // With 4 bytes of room for A and BC, A takes 2 and BC would end at 5, so the function stops
    // there without writing the closing NUL.
    if (pos + n.size() + 1 > room) return ERROR_MORE_DATA;
    memcpy(buf + pos, n.c_str(), n.size() + 1);
    pos += static_cast<DWORD>(n.size() + 1);
  }
  if (pos + 1 > room) return ERROR_MORE_DATA;
  buf[pos] = '\0';
  return ERROR_SUCCESS;
}

LONG cvlsreg_subkeys(HKEY key, std::vector<std::string> *names) {
  names->clear();
  for (DWORD i = 0;; ++i) {
    char name[256];
    DWORD len = sizeof name;
    LONG rc = RegEnumKeyExA(key, i, name, &len, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (rc != ERROR_SUCCESS) return rc;
    names->emplace_back(name, len);
  }
}

LONG cvlsreg_delete_tree(HKEY parent, const char *name) {
  HKEY key;
  LONG rc = RegOpenKeyExA(parent, name, 0, KEY_ALL_ACCESS, &key);
  if (rc != ERROR_SUCCESS) return rc;
  std::vector<std::string> children;
  // The names are collected before anything is deleted, because removing subkeys while enumerating
  // would shift the indexes. Children go first since RegDeleteKeyA refuses a key that still has
  // subkeys.
  rc = cvlsreg_subkeys(key, &children);
  for (size_t i = 0; rc == ERROR_SUCCESS && i < children.size(); ++i)
    rc = cvlsreg_delete_tree(key, children[i].c_str());
  RegCloseKey(key);
  return rc == ERROR_SUCCESS ? RegDeleteKeyA(parent, name) : rc;
}

// A backslash separates registry levels, so a name such as a\b would address a key one level
// further down. name must not be null, but needs no NUL within max.
bool cvlsreg_plain_name(const char *name, size_t max) {
  size_t n = strnlen(name, max);
  return n > 0 && !memchr(name, '\\', n);
}
