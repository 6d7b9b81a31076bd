// secfixture: writes the registry keys that the identity start-up reads, under
// HKEY_LOCAL_MACHINE "Software\<product>\Basalt\CurrentVersion":
//   Security\Users            UIDSeed (REG_DWORD), and the empty subkey Usernames
//   Security\CVDBSA Group     Name, Domain
//   Security\CVDBSSO Group, CVAAO Group, CVUSERS Group    Name
//   Environment               REGMACHINE (wide), "Domain Authentication Server" (when given)
// With the DBSA group "Users" in the computer's own domain, the test user under Wine is a
// DBSA member (its token holds BUILTIN\Users) and group members are read from local groups;
// with "NoSuchGroup" it is not a member.
#pragma once

#include <windows.h>

struct SecFixture {
  const char *product = "Corvalis";
  const char *dbsa_name = "Users";
  const char *dbsa_domain = nullptr;  // null: this computer's name (local groups)
  const char *dbsso_name = "Administrators";
  const char *aao_name = "Administrators";
  const char *users_name = "Users";
  bool with_seed = true;
  DWORD seed = 100;
  const char *regmachine = nullptr;   // REGMACHINE, e.g. "\\NAME"; null: none
  const char *auth_server = nullptr;  // "Domain Authentication Server"; null: none
};

// Writes the keys (replacing any earlier fixture of the product). 0 or a registry error.
LONG secfixture_write(const SecFixture &f);
// Removes the fixture: "Software\<product>" whole for a private product, only the Security
// keys for the real one. 0 or a registry error.
LONG secfixture_remove(const char *product);
// A product key name private to the calling process: "<prefix><pid>".
void secfixture_private_product(const char *prefix, char *out, size_t size);
