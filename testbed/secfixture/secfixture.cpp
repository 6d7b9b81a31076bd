// secfixture: registry layout for the identity start-up (see secfixture.h).
#include "testbed/secfixture/secfixture.h"

#include <stdio.h>
#include <string.h>

namespace {

// Builds and deletes a registry layout under HKEY_LOCAL_MACHINE, handing registry error codes back
// with 0 as success. A write first removes the product's old keys, then fills the group, user and
// environment keys, and stops at the first failed creation or value, leaving what is already
// there. Strings go through one helper that creates the key path on demand, while removal walks
// the subkeys depth first.
LONG set_sz(HKEY root, const char *path, const char *name, const char *value) {
  HKEY key;
  LONG rc = RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (rc) return rc;
  if (name) rc = RegSetValueExA(key, name, 0, REG_SZ, (const BYTE *)value, strlen(value) + 1);
  RegCloseKey(key);
  return rc;
}

LONG delete_tree(HKEY parent, const char *name) {
  HKEY key;
  LONG rc = RegOpenKeyExA(parent, name, 0, KEY_ALL_ACCESS, &key);
  if (rc) return rc;
  char sub[256];
  for (;;) {
    // RegEnumKeyExA overwrites len with the length of the name it found, so the buffer size is set
    // again on each pass.
    DWORD len = sizeof sub;
    // Index 0 is asked for every time because each deletion moves the remaining subkeys down;
    // counting up would skip some.
    if (RegEnumKeyExA(key, 0, sub, &len, nullptr, nullptr, nullptr, nullptr)) break;
    if (delete_tree(key, sub)) break;
  }
  RegCloseKey(key);
  // RegDeleteKeyA refuses a key that still has subkeys, so a child that could not be deleted shows
  // up in this result.
  return RegDeleteKeyA(parent, name);
}

}  // namespace

LONG secfixture_remove(const char *product) {
  // The real product key holds other subsystems' keys too: only its Security part goes.
  char path[160];
  if (!_stricmp(product, "Corvalis"))
    snprintf(path, sizeof path, "SOFTWARE\\%s\\Basalt\\CurrentVersion\\Security", product);
  else
    snprintf(path, sizeof path, "SOFTWARE\\%s", product);
  LONG rc = delete_tree(HKEY_LOCAL_MACHINE, path);
  // A fixture that was never written counts as removed.
  return rc == ERROR_FILE_NOT_FOUND ? 0 : rc;
}

LONG secfixture_write(const SecFixture &f) {
  secfixture_remove(f.product);
  char base[160], path[224];
  snprintf(base, sizeof base, "SOFTWARE\\%s\\Basalt\\CurrentVersion", f.product);
  char computer[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD len = sizeof computer;
  if (!GetComputerNameA(computer, &len)) return (LONG)GetLastError();
  const char *names[4] = {f.dbsa_name, f.dbsso_name, f.aao_name, f.users_name};
  const char *keys[4] = {"CVDBSA Group", "CVDBSSO Group", "CVAAO Group", "CVUSERS Group"};
  for (int i = 0; i < 4; ++i) {
    snprintf(path, sizeof path, "%s\\Security\\%s", base, keys[i]);
    if (LONG rc = set_sz(HKEY_LOCAL_MACHINE, path, "Name", names[i])) return rc;
  }
  snprintf(path, sizeof path, "%s\\Security\\CVDBSA Group", base);
  if (LONG rc = set_sz(HKEY_LOCAL_MACHINE, path, "Domain",
                       f.dbsa_domain ? f.dbsa_domain : computer))
    return rc;
  // This also creates Users on the way to Usernames, which lets the seed step open Users without
  // creating it.
  snprintf(path, sizeof path, "%s\\Security\\Users\\Usernames", base);
  if (LONG rc = set_sz(HKEY_LOCAL_MACHINE, path, nullptr, nullptr)) return rc;
  if (f.with_seed) {
    snprintf(path, sizeof path, "%s\\Security\\Users", base);
    HKEY key;
    if (LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_SET_VALUE, &key)) return rc;
    LONG rc = RegSetValueExA(key, "UIDSeed", 0, REG_DWORD, (const BYTE *)&f.seed, sizeof f.seed);
    RegCloseKey(key);
    if (rc) return rc;
  }
  snprintf(path, sizeof path, "%s\\Environment", base);
  if (LONG rc = set_sz(HKEY_LOCAL_MACHINE, path, nullptr, nullptr)) return rc;
  {
    // For the real product Environment outlives secfixture_remove, so the values of an earlier
    // fixture are deleted here; otherwise a null regmachine or auth_server would leave the old
    // setting in force.
    HKEY env;
    if (!RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_SET_VALUE, &env)) {
      RegDeleteValueA(env, "REGMACHINE");
      RegDeleteValueA(env, "Domain Authentication Server");
      RegCloseKey(env);
    }
  }
  if (f.regmachine) {
    HKEY key;
    if (LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_SET_VALUE, &key)) return rc;
    wchar_t w[MAX_PATH];
    MultiByteToWideChar(CP_ACP, 0, f.regmachine, -1, w, MAX_PATH);
    LONG rc = RegSetValueExW(key, L"REGMACHINE", 0, REG_SZ, (const BYTE *)w,
                             (DWORD)(wcslen(w) + 1) * sizeof(wchar_t));
    RegCloseKey(key);
    if (rc) return rc;
  }
  if (f.auth_server)
    if (LONG rc = set_sz(HKEY_LOCAL_MACHINE, path, "Domain Authentication Server", f.auth_server))
      return rc;
  return 0;
}

void secfixture_private_product(const char *prefix, char *out, size_t size) {
  snprintf(out, size, "%s%lu", prefix, (unsigned long)GetCurrentProcessId());
}
