// sqlhosts: the directory of database servers kept in the registry under
// Software\Corvalis\SQLHOSTS (one subkey per server name with the string values HOST,
// SERVICE, PROTOCOL and OPTIONS). This module reads single entries by server name, splits
// the network type and checks an entry; nothing is cached, so every call sees the registry
// as it is.
#pragma once

#include <stdint.h>

// One directory entry (468 bytes on this platform).
struct sqlhosts_entry {
  char name[19];
  char nettype[17];   // network type as stored (PROTOCOL)
  char product[9];    // product part of the network type
  char ifproto[9];    // its last six characters: interface and protocol, e.g. "soctcp"
  char host[257];
  char service[129];
  char options[24];
  sqlhosts_entry *next;
};
static_assert(sizeof(sqlhosts_entry) == 468, "sqlhosts entry is 468 bytes");

enum {
  SQLHOSTS_E_LONGSERVER = -25554,  // CORVALISSERVER longer than 18 characters
  SQLHOSTS_E_NOENTRY = -25555,     // no entry for the given name
  SQLHOSTS_E_INVALID = -25556,     // the entry exists but is not valid
  SQLHOSTS_E_NOSERVER = -25560,    // no name given and CORVALISSERVER unset
  SQLHOSTS_E_NOENTRY_ENV = -25596  // no entry for the name taken from CORVALISSERVER
};

// The entry for server `name` (null or empty: CORVALISSERVER) from the directory of the
// computer named by CORVALISSQLHOSTS (environment first, then the registry environment key;
// empty or unreachable: the local registry). 0, -1 for a null entry, or one of the codes above.
// A name longer than 18 characters cannot name a registry key and gives -25555.
int sqlhosts_lookup(const char *name, sqlhosts_entry *entry);

// Empties name, nettype, product prefix, interface+protocol, host and service.
void sqlhosts_entry_clear(sqlhosts_entry *entry);

// Fills the product prefix and interface+protocol from the entry's network type.
void sqlhosts_split_nettype(sqlhosts_entry *entry);

// 0 when the entry is valid, else -1.
int sqlhosts_validate(const sqlhosts_entry *entry);
