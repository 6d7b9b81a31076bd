// Registry helpers of the registry tests: raw value access beside the functions under test,
// servers written and removed in the SQLHOSTS list, and private keys removed with what they hold.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "asf/cvlsreg.h"
#include "asf/cvlsreg_core.h"

namespace regtest {

const char kList[] = "Software\\Corvalis\\SQLHOSTS";

// The REG_SZ text of value `name` under root\path, or "<none>" when there is none.
inline std::string raw(HKEY root, const std::string &path, const char *name) {
  HKEY key;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "<none>";
  char buf[1024];
  DWORD type, size = sizeof buf;
  LONG rc = RegQueryValueExA(key, name, nullptr, &type, (BYTE *)buf, &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return "<none>";
  return std::string(buf, size && buf[size - 1] == '\0' ? size - 1 : size);
}

inline void put(HKEY root, const std::string &path, const char *name, const std::string &value) {
  HKEY key;
  RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  RegSetValueExA(key, name, 0, REG_SZ, (const BYTE *)value.c_str(), (DWORD)value.size() + 1);
  RegCloseKey(key);
}

inline bool exists(HKEY root, const std::string &path) {
  HKEY key;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

inline void remove_tree(HKEY root, const std::string &path) {
  size_t cut = path.rfind('\\');
  HKEY parent;
  if (RegOpenKeyExA(root, path.substr(0, cut).c_str(), 0, KEY_ALL_ACCESS, &parent) != ERROR_SUCCESS) return;
  cvlsreg_delete_tree(parent, path.substr(cut + 1).c_str());
  RegCloseKey(parent);
}

inline sqlhosts_regentry server(const char *name, const char *host, const char *service, const char *protocol,
                                const char *options = "") {
  sqlhosts_regentry r = {};
  strncpy(r.name, name, sizeof r.name - 1);
  strncpy(r.host, host, sizeof r.host - 1);
  strncpy(r.service, service, sizeof r.service - 1);
  strncpy(r.protocol, protocol, sizeof r.protocol - 1);
  strncpy(r.options, options, sizeof r.options - 1);
  return r;
}

// Servers written at construction (through CvlsRegSqlHosts) and removed with their members at
// destruction; group members are added as subkeys of their group.
class Servers {
 public:
  ~Servers() {
    for (const std::string &n : names_) remove_tree(HKEY_LOCAL_MACHINE, std::string(kList) + "\\" + n);
  }
  LONG add(sqlhosts_regentry r) {
    names_.push_back(r.name);
    return CvlsRegSqlHosts(nullptr, CVLS_WRITE, CVLS_LIST_SQLHOSTS, 1, &r);
  }
  void member(const std::string &group, const std::string &name) {
    HKEY key;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, (std::string(kList) + "\\" + group + "\\" + name).c_str(), 0, nullptr, 0,
                    KEY_ALL_ACCESS, nullptr, &key, nullptr);
    RegCloseKey(key);
  }
  void track(const std::string &name) { names_.push_back(name); }

 private:
  std::vector<std::string> names_;
};

// The names of a packed list.
inline std::vector<std::string> unpack(const char *p) {
  std::vector<std::string> out;
  for (; *p; p += strlen(p) + 1) out.push_back(p);
  return out;
}

inline bool contains(const std::vector<std::string> &v, const std::string &s) {
  for (const std::string &x : v)
    if (x == s) return true;
  return false;
}

}  // namespace regtest
