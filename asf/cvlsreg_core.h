// cvlsreg_core: what the registry environment functions share: names from the string table,
// opening the keys (the environment key under a given root, the netrc key of the current
// user, a server list on a named computer), value reads and writes by the rules every export
// follows, the packed name lists of the enumerations, and the removal of a key with its
// subkeys. Internal to asf.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// The text of string-table entry id ("" when the module has none).
std::string cvlsreg_text(int id);

// Opens (write false: KEY_READ) or creates (KEY_ALL_ACCESS, class "Corvalis Registry Info",
// non-volatile) Software\Corvalis\<text of id> under root. ERROR_SUCCESS or -2.
LONG cvlsreg_open(HKEY root, int id, bool write, HKEY *key);

// The same for the server list `list` (40 or 46) under HKEY_LOCAL_MACHINE of `computer` (null
// or empty: this computer; a computer whose registry service is unavailable: this one too; a
// list key that does not open there: the local one). ERROR_SUCCESS or -2.
LONG cvlsreg_list_open(const char *computer, int list, bool write, HKEY *key);

// Reads value `name` into buf of *size bytes and leaves it NUL-terminated; *size := the bytes
// it takes with its NUL. No buf: *size := the needed size only. A missing value (2) or a bad
// key (1010) reads as success, empty, *size 0. Too small a buffer: 234 with the needed size.
LONG cvlsreg_query(HKEY key, const char *name, char *buf, DWORD *size);

// Reads REG_SZ value `name` into buf (size bytes, NUL-terminated). A missing value (2) or a bad
// key (1010) reads as success with an empty text; a value that does not fit gives 234; other
// errors are returned. A null buf with size 0 asks nothing and reads nothing.
LONG cvlsreg_read(HKEY key, const char *name, char *buf, DWORD size);
LONG cvlsreg_read_id(HKEY key, int id, char *buf, DWORD size);

// Writes at most `max` characters of text as REG_SZ with its NUL; an empty or null text
// deletes the value (a value that is not there is no error).
LONG cvlsreg_write(HKEY key, const char *name, const char *text, size_t max);
LONG cvlsreg_write_id(HKEY key, int id, const char *text, size_t max);

// Lays names out as a packed list (each NUL-terminated, one more NUL at the end) in buf of
// *size bytes. No buf: only the needed size. A buf too small gets the names that fit and 234.
// *size := the needed size always; *count := the number of names when count is not null.
LONG cvlsreg_pack(const std::vector<std::string> &names, char *buf, DWORD *size, DWORD *count);

// The names of key's subkeys in enumeration order.
LONG cvlsreg_subkeys(HKEY key, std::vector<std::string> *names);

// Removes subkey `name` of parent together with everything below it: 0, or the first error.
LONG cvlsreg_delete_tree(HKEY parent, const char *name);

// A key name that a caller may address under a list or the netrc key: not empty, no '\'.
bool cvlsreg_plain_name(const char *name, size_t max);
