// sqlhosts: the directory of database servers kept in the registry under
// Software\Corvalis\SQLHOSTS (one subkey per server name with the string values HOST,
// SERVICE, PROTOCOL and OPTIONS; a server whose PROTOCOL is "group" lists its members as
// subkeys). This module reads single entries by server name, splits the network type, checks
// an entry, parses its OPTIONS, expands a group into its members (rotated at random when the
// group asks for it) and finds a server among the members of all groups. It reads through the
// registry functions (cvlsreg.h). Nothing is cached, so every call sees the registry as it is;
// the only state is the test seam for the rotation's random number.
#pragma once

#include <stddef.h>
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

// An entry list: entries are separate allocations (sqlhosts_list_free) chained by next.
struct sqlhosts_list {
  int count;
  sqlhosts_entry *first;
};

// The parsed OPTIONS field (56 bytes).
struct sqlhosts_options {
  uint8_t security;    // bit 0 and bit 1, both set by default (s=)
  uint8_t netrc;       // bit 0: .netrc look-up allowed, set by default (r=)
  int32_t keepalive;   // bit 0: keep-alive, set by default (k=)
  int32_t bufsize;     // b=, 0 when not given
  char group[19];      // g=
  char endgroup[19];   // e=
  uint8_t rotate;      // bit 0: c=1
  int32_t identifier;  // i=
};
static_assert(sizeof(sqlhosts_options) == 56, "sqlhosts options are 56 bytes");
static_assert(offsetof(sqlhosts_options, keepalive) == 4, "");
static_assert(offsetof(sqlhosts_options, bufsize) == 8, "");
static_assert(offsetof(sqlhosts_options, group) == 12, "");
static_assert(offsetof(sqlhosts_options, endgroup) == 31, "");
static_assert(offsetof(sqlhosts_options, rotate) == 50, "");
static_assert(offsetof(sqlhosts_options, identifier) == 52, "");

enum {
  SQLHOSTS_E_NOMEM = -406,         // out of memory
  SQLHOSTS_E_LONGSERVER = -25554,  // CORVALISSERVER longer than 18 characters
  SQLHOSTS_E_NOENTRY = -25555,     // no entry for the given name
  SQLHOSTS_E_INVALID = -25556,     // the entry exists but is not valid
  SQLHOSTS_E_NOSERVER = -25560,    // no name given and CORVALISSERVER unset
  SQLHOSTS_E_NOENTRY_ENV = -25596, // no entry for the name taken from CORVALISSERVER
  SQLHOSTS_E_OPTIONS = -27004      // bad OPTIONS field
};

// The entry for server `name` (null or empty: CORVALISSERVER) from the directory of the
// computer named by CORVALISSQLHOSTS (environment first, then the registry environment key;
// empty or unreachable: the local registry). 0, -1 for a null entry, or one of the codes above.
// A name longer than 18 characters cannot name a registry key and gives -25555.
int sqlhosts_lookup(const char *name, sqlhosts_entry *entry);

// The same, with the directory computer from the registry environment value only (the name
// service's look-up).
int sqlhosts_lookup_registry(const char *name, sqlhosts_entry *entry);

// The member entries of the group `name` (null or empty: CORVALISSERVER) whose looked-up entry
// is `entry`, in the registry's order, rotated when its options say c=1. The list is emptied
// first; on success it holds count entries that the caller frees with sqlhosts_list_free.
// 0; -1 for a null entry or list; the options' error; -25555 (-25596 for CORVALISSERVER) when
// the group has no member; -406 out of memory; a Win32 error when the registry fails. On a
// failure the list is left empty.
int sqlhosts_expand(const char *name, const sqlhosts_entry *entry, sqlhosts_list *list);

// Frees every entry of the list and empties it.
void sqlhosts_list_free(sqlhosts_list *list);

// The first member named `server` (exact bytes) of any group, groups in enumeration order.
// 0, -1 for null arguments, -25555 not found, -406, or a Win32 error of the registry.
int sqlhosts_find_in_groups(const char *server, sqlhosts_entry *entry);

// The file-style interface of the directory: open gives handle 1 (nothing to open), close
// does nothing.
int sqlhosts_open(void);
void sqlhosts_close(int handle);

// Empties name, nettype, product prefix, interface+protocol, host and service.
void sqlhosts_entry_clear(sqlhosts_entry *entry);

// Fills the product prefix and interface+protocol from the entry's network type.
void sqlhosts_split_nettype(sqlhosts_entry *entry);

// 0 when the entry is valid, else -1.
int sqlhosts_validate(const sqlhosts_entry *entry);

// The entry's OPTIONS parsed into *options (zeroed, then the defaults): 0, -27004 for a bad
// field (a g= or e= value longer than 18 characters included), -1 for null arguments.
int sqlhosts_parse_options(const sqlhosts_entry *entry, sqlhosts_options *options);

// Splits text (written: commas become NULs) into at most max_pairs "k=value" pieces: keys[i]
// gets the letter, values[i] points at the value inside text. The number of pairs (0 for an
// empty text), or -1 for more pieces, a piece whose second character is not '=', or an empty
// value.
int sqlhosts_split_options(int max_pairs, char *keys, char **values, char *text);

// A text of decimal digits as a number 0..2147483647 (an empty text is 0); anything else -1.
int sqlhosts_option_int(const char *text);

// A non-negative number for the group rotation.
int sqlhosts_random(void);
// Test seam: the rotation asks `source` instead (null: the clock and the C runtime's rand).
void sqlhosts_set_random_source(int (*source)(void));
