// cvlsreg: the registry environment functions. Set-up and configuration tools outside the
// system keep the client environment, the per-user login table ("netrc") and the server lists
// (SQLHOSTS, OSAHOSTS) in the registry through these twelve exports of keelbox.dll and
// rastro.exe; inside the system the sqlhosts directory reads through them.
//
// Calling convention: every export is __stdcall (WINAPI) and exported under its plain name;
// the reallocation function that CvlsRegEnv is handed is __cdecl with the shape of the C
// runtime's realloc, so a caller may pass realloc itself.
//
// Results: 0 or a Win32 error code; besides, 87 bad arguments, -2 a key could not be opened or
// created (or the named computer's registry could not be reached), 234 a buffer too small (the
// needed size is returned), 14 out of memory, 0x8007000E out of memory in CvlsRegGetEnvEnum.
// Values are REG_SZ texts; writing an empty text deletes the value. Key and value names come
// from the library's string table (cvlsreg_ids.h), loaded from the module set by
// cvlsreg_set_module (by default the module holding this code).
//
// State: the module handle only; no locks. Every call opens and closes its keys.
#pragma once

#include <windows.h>

#include <stddef.h>
#include <stdint.h>

#include "asf/cvlsreg_ids.h"

#define CVLS_READ 1
#define CVLS_WRITE 2
#define CVLS_DELETE 4
#define CVLS_LIST_SQLHOSTS CVLS_S_SQLHOSTS
#define CVLS_LIST_OSAHOSTS CVLS_S_OSAHOSTS

// The client environment as one record: a fixed part of 1864 bytes, then the two locale
// texts that CvlsRegEnv places behind it when it reads them. Text fields are NUL-terminated
// within their size; the unnamed stretch at 1125 is kept for the tools that lay it out.
struct CvlsRegEnvBlock {
  char corvalisserver[19];
  char dbpath[129];
  char dbdate[6];
  char dbmoney[19];
  char dbtime[81];
  char dbtemp[81];
  char dblang[19];
  char dbansiwarn;  // one letter, no NUL
  char corvalisdir[255];
  char *client_locale;
  char *db_locale;
  char dbnls[3];
  char collchar[3];
  char lang[81];
  char lc_collate[81];
  char lc_ctype[81];
  char lc_monetary[81];
  char lc_numeric[81];
  char lc_time[81];
  char conretry[4];
  char contime[4];
  char delimident[5];
  char reserved[117];
  char corvalissqlhosts[255];
  char fet_buff_size[6];
  char cc8bitlevel[2];
  char esqlmf[2];
  char vx_date[129];
  char vx_datetime[129];
  char dbalsbc[2];
  char dbapicode[24];
  char dbasciibc[2];
  char dbcentury[2];
  char dbcodeset[24];
  char dbconnect[2];
  char dbcsconv[9];
  char dbcsoverride[2];
  char dbcswidth[12];
  char dbfltmsk[4];
  char dbmoneyscale[6];
  char dbss2[5];
  char dbss3[5];
};
static_assert(sizeof(CvlsRegEnvBlock) == 1864, "CvlsRegEnvBlock fixed part");
static_assert(offsetof(CvlsRegEnvBlock, dbpath) == 19, "");
static_assert(offsetof(CvlsRegEnvBlock, dbdate) == 148, "");
static_assert(offsetof(CvlsRegEnvBlock, dbmoney) == 154, "");
static_assert(offsetof(CvlsRegEnvBlock, dbtime) == 173, "");
static_assert(offsetof(CvlsRegEnvBlock, dbtemp) == 254, "");
static_assert(offsetof(CvlsRegEnvBlock, dblang) == 335, "");
static_assert(offsetof(CvlsRegEnvBlock, dbansiwarn) == 354, "");
static_assert(offsetof(CvlsRegEnvBlock, corvalisdir) == 355, "");
static_assert(offsetof(CvlsRegEnvBlock, client_locale) == 612, "");
static_assert(offsetof(CvlsRegEnvBlock, db_locale) == 616, "");
static_assert(offsetof(CvlsRegEnvBlock, dbnls) == 620, "");
static_assert(offsetof(CvlsRegEnvBlock, collchar) == 623, "");
static_assert(offsetof(CvlsRegEnvBlock, lang) == 626, "");
static_assert(offsetof(CvlsRegEnvBlock, lc_collate) == 707, "");
static_assert(offsetof(CvlsRegEnvBlock, lc_ctype) == 788, "");
static_assert(offsetof(CvlsRegEnvBlock, lc_monetary) == 869, "");
static_assert(offsetof(CvlsRegEnvBlock, lc_numeric) == 950, "");
static_assert(offsetof(CvlsRegEnvBlock, lc_time) == 1031, "");
static_assert(offsetof(CvlsRegEnvBlock, conretry) == 1112, "");
static_assert(offsetof(CvlsRegEnvBlock, contime) == 1116, "");
static_assert(offsetof(CvlsRegEnvBlock, delimident) == 1120, "");
static_assert(offsetof(CvlsRegEnvBlock, reserved) == 1125, "");
static_assert(offsetof(CvlsRegEnvBlock, corvalissqlhosts) == 1242, "");
static_assert(offsetof(CvlsRegEnvBlock, fet_buff_size) == 1497, "");
static_assert(offsetof(CvlsRegEnvBlock, cc8bitlevel) == 1503, "");
static_assert(offsetof(CvlsRegEnvBlock, esqlmf) == 1505, "");
static_assert(offsetof(CvlsRegEnvBlock, vx_date) == 1507, "");
static_assert(offsetof(CvlsRegEnvBlock, vx_datetime) == 1636, "");
static_assert(offsetof(CvlsRegEnvBlock, dbalsbc) == 1765, "");
static_assert(offsetof(CvlsRegEnvBlock, dbapicode) == 1767, "");
static_assert(offsetof(CvlsRegEnvBlock, dbasciibc) == 1791, "");
static_assert(offsetof(CvlsRegEnvBlock, dbcentury) == 1793, "");
static_assert(offsetof(CvlsRegEnvBlock, dbcodeset) == 1795, "");
static_assert(offsetof(CvlsRegEnvBlock, dbconnect) == 1819, "");
static_assert(offsetof(CvlsRegEnvBlock, dbcsconv) == 1821, "");
static_assert(offsetof(CvlsRegEnvBlock, dbcsoverride) == 1830, "");
static_assert(offsetof(CvlsRegEnvBlock, dbcswidth) == 1832, "");
static_assert(offsetof(CvlsRegEnvBlock, dbfltmsk) == 1844, "");
static_assert(offsetof(CvlsRegEnvBlock, dbmoneyscale) == 1848, "");
static_assert(offsetof(CvlsRegEnvBlock, dbss2) == 1854, "");
static_assert(offsetof(CvlsRegEnvBlock, dbss3) == 1859, "");

// Bytes that a read sets to NUL, the end of DELIMIDENT and the ends of the unnamed fields.
extern const uint16_t cvlsreg_env_nul_offsets[7];

// One server of a list, as the registry keeps it.
struct sqlhosts_regentry {
  char name[19];
  char host[19];
  char service[19];
  char protocol[19];  // the whole network type, e.g. "blsoctcp"
  char options[21];
};
static_assert(sizeof(sqlhosts_regentry) == 97, "sqlhosts_regentry");
static_assert(offsetof(sqlhosts_regentry, host) == 19, "");
static_assert(offsetof(sqlhosts_regentry, service) == 38, "");
static_assert(offsetof(sqlhosts_regentry, protocol) == 57, "");
static_assert(offsetof(sqlhosts_regentry, options) == 76, "");

// One host of the current user's login table.
struct CvlsNetrcRecord {
  char host[19];      // the subkey name
  char user[19];
  char password[19];  // clear text in the record; stored scrambled (EnP)
  char ask[2];        // "N": no password kept
};
static_assert(sizeof(CvlsNetrcRecord) == 59, "netrc record");
static_assert(offsetof(CvlsNetrcRecord, user) == 19, "");
static_assert(offsetof(CvlsNetrcRecord, password) == 38, "");
static_assert(offsetof(CvlsNetrcRecord, ask) == 57, "");

typedef void *(__cdecl *CvlsReallocFn)(void *block, size_t size);

extern "C" {

// Reads (1) or writes (2) every field of *block in the environment key under root. A read
// places CLIENT_LOCALE and DB_LOCALE behind the fixed part, reallocating *block through
// reallocate (the addresses in the block are set, none for an empty text). The first value
// that fails ends the call with its error, the fields before it done. 87: bad operation, null
// block address, or a reallocation needed without a function.
LONG WINAPI CvlsRegEnv(HKEY root, int operation, CvlsRegEnvBlock **block, CvlsReallocFn reallocate);
// One value of the environment key into buffer (*size bytes); no buffer: only the needed size.
LONG WINAPI CvlsRegGetEnv(HKEY root, const char *name, char *buffer, DWORD *size);
// Every value of the environment key as "NAME=VALUE" in a packed list, registry order.
LONG WINAPI CvlsRegGetEnvEnum(HKEY root, char *buffer, DWORD *size, DWORD *count);
// Writes count packed "NAME=VALUE" texts (an empty value deletes); a text without '=': -1.
LONG WINAPI CvlsRegSetEnv(HKEY root, const char *texts, DWORD count);
// Reads (1), writes (2) or deletes (4) one host of the current user's netrc key.
LONG WINAPI CvlsRegNetrc(int operation, CvlsNetrcRecord *record);
// The host names of the current user's netrc key as a packed list.
LONG WINAPI CvlsRegNetrcEnum(char *buffer, DWORD *size, DWORD *count);
// PROTOCOLLIST of the netrc key: read (1) into NUL-separated names, count := number of ';';
// write (2) count + 1 NUL-separated names held in text (*size bytes).
LONG WINAPI CvlsRegProtocolEnum(int operation, char *text, DWORD *size, DWORD *count);
// Reads (1), writes (2) or deletes (4) count servers of list 40 (SQLHOSTS) or 46 (OSAHOSTS) on
// the named computer (none: this one). A delete removes the server's key with its members.
LONG WINAPI CvlsRegSqlHosts(const char *computer, int operation, int list, DWORD count,
                            sqlhosts_regentry *records);
// The server names of a list (groups included) as a packed list.
LONG WINAPI CvlsRegSqlHostsEnum(const char *computer, int list, char *buffer, DWORD *size, DWORD *count);
// count := number of SQLHOSTS servers whose PROTOCOL is "group".
LONG WINAPI CvlsRegNoGroups(const char *computer, DWORD *count);
// The group names of the SQLHOSTS list as a packed list.
LONG WINAPI CvlsRegGroupsEnum(const char *computer, char *buffer, DWORD *size, DWORD *count);
// Scrambles (mode 1: out gets "EP" and 18 "%3d" groups, 57 bytes) or unscrambles (mode 2: out
// gets the password, 19 bytes) a netrc password with the user name. A stored text that is not
// exactly of the scrambled form unscrambles to an empty password. Returns out.
char *WINAPI EnP(char *out, const char *in, const char *user, int mode);

}  // extern "C"

// The module whose string table names the keys and values (keelbox.dll sets its own at
// process attach; unset, the module holding this code).
void cvlsreg_set_module(HMODULE module);
