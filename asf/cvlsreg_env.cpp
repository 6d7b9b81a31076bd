// cvlsreg_env: the client environment in Software\Corvalis\Basalt\CurrentVersion\Environment
// under a root the caller names: the whole CvlsRegEnvBlock at once, one value, every value, or
// a set of NAME=VALUE texts.
#include <ctype.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "asf/cvlsreg.h"
#include "asf/cvlsreg_core.h"

// Copies the client environment between registry values and either a CvlsRegEnvBlock or NAME=VALUE
// texts. CvlsRegEnv walks k_fields and hands each row to write_field or read_field, which choose
// the conversion by its kind. A read can move the block when locale texts are set, so the block
// travels as a pointer to the caller's pointer. The offsets here are bytes that CvlsRegEnv zeroes
// after a successful read; they are plain numbers and must be kept in step with the block's
// layout. The other exports address values by name and do not use the table.
const uint16_t cvlsreg_env_nul_offsets[7] = {1124, 1143, 1162, 1181, 1183, 1202, 1221};

namespace {

enum FieldKind {
  k_text,     // a NUL-terminated text within its field
  k_letter,   // one letter, no NUL (DBANSIWARN): written upper-cased, read back as the first letter
  k_initial,  // written as its first letter upper-cased, read back as text (DELIMIDENT)
  k_locales,  // CLIENT_LOCALE and DB_LOCALE, the texts behind the fixed part
};

// One row of the table: the string-table id of the value name, and where its field lies in the
// block. size counts the NUL for the text kinds; k_locales uses neither offset nor size.
struct Field {
  int id;
  FieldKind kind;
  size_t offset;
  size_t size;
};

// Takes offset and size from the same member, so these rows follow a change in the block's layout.
#define ENV_TEXT(id, member) {id, k_text, offsetof(CvlsRegEnvBlock, member), sizeof(CvlsRegEnvBlock::member)}

// Every value of the block, in the order it is read and written.
const Field k_fields[] = {
    ENV_TEXT(CVLS_S_CORVALISSERVER, corvalisserver),
    ENV_TEXT(CVLS_S_DBPATH, dbpath),
    ENV_TEXT(CVLS_S_DBDATE, dbdate),
    ENV_TEXT(CVLS_S_DBMONEY, dbmoney),
    ENV_TEXT(CVLS_S_DBTEMP, dbtemp),
    ENV_TEXT(CVLS_S_DBTIME, dbtime),
    ENV_TEXT(CVLS_S_DBLANG, dblang),
    {CVLS_S_DBANSIWARN, k_letter, offsetof(CvlsRegEnvBlock, dbansiwarn), 1},
    {CVLS_S_DELIMIDENT, k_initial, offsetof(CvlsRegEnvBlock, delimident), sizeof(CvlsRegEnvBlock::delimident)},
    ENV_TEXT(CVLS_S_VX_DATE, vx_date),
    ENV_TEXT(CVLS_S_VX_DATETIME, vx_datetime),
    ENV_TEXT(CVLS_S_CORVALISDIR, corvalisdir),
    {CVLS_S_CLIENT_LOCALE, k_locales, 0, 0},
    ENV_TEXT(CVLS_S_DBNLS, dbnls),
    ENV_TEXT(CVLS_S_COLLCHAR, collchar),
    ENV_TEXT(CVLS_S_LC_COLLATE, lc_collate),
    ENV_TEXT(CVLS_S_LANG, lang),
    ENV_TEXT(CVLS_S_LC_CTYPE, lc_ctype),
    ENV_TEXT(CVLS_S_LC_MONETARY, lc_monetary),
    ENV_TEXT(CVLS_S_LC_NUMERIC, lc_numeric),
    ENV_TEXT(CVLS_S_LC_TIME, lc_time),
    ENV_TEXT(CVLS_S_CONRETRY, conretry),
    ENV_TEXT(CVLS_S_CONTIME, contime),
    ENV_TEXT(CVLS_S_CORVALISSQLHOSTS, corvalissqlhosts),
    ENV_TEXT(CVLS_S_FET_BUFF_SIZE, fet_buff_size),
    ENV_TEXT(CVLS_S_CC8BITLEVEL, cc8bitlevel),
    ENV_TEXT(CVLS_S_ESQLMF, esqlmf),
    ENV_TEXT(CVLS_S_DBALSBC, dbalsbc),
    ENV_TEXT(CVLS_S_DBAPICODE, dbapicode),
    ENV_TEXT(CVLS_S_DBASCIIBC, dbasciibc),
    ENV_TEXT(CVLS_S_DBCENTURY, dbcentury),
    ENV_TEXT(CVLS_S_DBCODESET, dbcodeset),
    ENV_TEXT(CVLS_S_DBCONNECT, dbconnect),
    ENV_TEXT(CVLS_S_DBCSCONV, dbcsconv),
    ENV_TEXT(CVLS_S_DBCSOVERRIDE, dbcsoverride),
    ENV_TEXT(CVLS_S_DBCSWIDTH, dbcswidth),
    ENV_TEXT(CVLS_S_DBFLTMSK, dbfltmsk),
    ENV_TEXT(CVLS_S_DBMONEYSCALE, dbmoneyscale),
    ENV_TEXT(CVLS_S_DBSS2, dbss2),
    ENV_TEXT(CVLS_S_DBSS3, dbss3),
};
#undef ENV_TEXT

// The bytes behind the fixed part besides the two texts' own sizes.
const size_t k_locale_slack = 2;

LONG write_field(HKEY key, const CvlsRegEnvBlock *block, const Field &f) {
  const char *at = reinterpret_cast<const char *>(block) + f.offset;
  switch (f.kind) {
    case k_text:
      // At most size - 1 characters are written, so a field filled without a NUL does not run into
      // the next one and the value fits when read back.
      return cvlsreg_write_id(key, f.id, at, f.size - 1);
    case k_letter:
    case k_initial: {
      // The cast to unsigned char is needed because toupper is undefined for negative values. An
      // empty field gives an empty text, which deletes the value.
      char letter[2] = {static_cast<char>(toupper(static_cast<unsigned char>(at[0]))), '\0'};
      return cvlsreg_write_id(key, f.id, letter, 1);
    }
    case k_locales: {
      // No length limit applies, so both texts must be NUL-terminated; a null pointer deletes its
      // value.
      LONG rc = cvlsreg_write_id(key, CVLS_S_CLIENT_LOCALE, block->client_locale, (size_t)-1);
      return rc ? rc : cvlsreg_write_id(key, CVLS_S_DB_LOCALE, block->db_locale, (size_t)-1);
    }
  }
  return ERROR_INVALID_PARAMETER;
}

// Reads the two locale texts behind the fixed part, reallocating the block when either is set.
LONG read_locales(HKEY key, CvlsRegEnvBlock **block, CvlsReallocFn reallocate) {
  std::string client = cvlsreg_text(CVLS_S_CLIENT_LOCALE), db = cvlsreg_text(CVLS_S_DB_LOCALE);
  DWORD client_size = 0, db_size = 0;
  LONG rc = cvlsreg_query(key, client.c_str(), nullptr, &client_size);
  if (rc == ERROR_SUCCESS) rc = cvlsreg_query(key, db.c_str(), nullptr, &db_size);
  if (rc != ERROR_SUCCESS) return rc;
  (*block)->client_locale = (*block)->db_locale = nullptr;
  // A block without locale texts is never reallocated, so the caller may then pass no reallocate
  // function.
  if (client_size == 0 && db_size == 0) return ERROR_SUCCESS;
  if (!reallocate) return ERROR_INVALID_PARAMETER;
  size_t total = sizeof(CvlsRegEnvBlock) + client_size + db_size + k_locale_slack;
  // The fields read before this row are not read again, so reallocate must keep the old contents.
  // The caller's pointer is updated at once, and it names the new block even if a later read
  // fails.
  CvlsRegEnvBlock *grown = static_cast<CvlsRegEnvBlock *>(reallocate(*block, total));
  if (!grown) return ERROR_OUTOFMEMORY;
  *block = grown;
  char *text = reinterpret_cast<char *>(grown) + sizeof(CvlsRegEnvBlock);
  char *end = reinterpret_cast<char *>(grown) + total;
  // Each text may have been stored without its NUL: it gets one of the slack bytes.
  DWORD room = client_size + 1;
  // The room is bounded by the size measured above, so a value that has grown since then ends in
  // ERROR_MORE_DATA instead of overrunning the block.
  rc = cvlsreg_query(key, client.c_str(), text, &room);
  if (rc != ERROR_SUCCESS) return rc;
  size_t used = strlen(text) + 1;
  if (used > 1) grown->client_locale = text;
  char *second = text + used;
  // The second text gets all that is left. With 5 and 6 bytes stored without NULs, 13 bytes follow
  // the struct: the first text uses 6, and 7 remain for 6 bytes and a NUL.
  room = static_cast<DWORD>(end - second);
  rc = cvlsreg_query(key, db.c_str(), second, &room);
  if (rc != ERROR_SUCCESS) return rc;
  if (second[0]) grown->db_locale = second;
  return ERROR_SUCCESS;
}

LONG read_field(HKEY key, CvlsRegEnvBlock **block, CvlsReallocFn reallocate, const Field &f) {
  // Worked out from *block on each call, so the rows after the locales land in the reallocated
  // block.
  char *at = reinterpret_cast<char *>(*block) + f.offset;
  switch (f.kind) {
    case k_text:
    case k_initial:
      return cvlsreg_read_id(key, f.id, at, static_cast<DWORD>(f.size));
    case k_letter: {
      // The field has no room for a NUL: the value goes through a buffer of its own.
      char value[256];
      LONG rc = cvlsreg_read_id(key, f.id, value, sizeof value);
      // For a missing value cvlsreg_query has emptied the buffer, so the letter becomes NUL.
      if (rc == ERROR_SUCCESS) *at = value[0];
      return rc;
    }
    case k_locales:
      return read_locales(key, block, reallocate);
  }
  return ERROR_INVALID_PARAMETER;
}

}  // namespace

extern "C" {

LONG WINAPI CvlsRegEnv(HKEY root, int operation, CvlsRegEnvBlock **block, CvlsReallocFn reallocate) {
  if ((operation != CVLS_READ && operation != CVLS_WRITE) || !block || !*block) return ERROR_INVALID_PARAMETER;
  HKEY key;
  if (cvlsreg_open(root, CVLS_S_ENVIRONMENT, operation == CVLS_WRITE, &key) != ERROR_SUCCESS) return -2;
  LONG rc = ERROR_SUCCESS;
  try {
    for (const Field &f : k_fields) {
      rc = operation == CVLS_WRITE ? write_field(key, *block, f) : read_field(key, block, reallocate, f);
      // The first error ends the walk. Values already written stay in the registry, and fields
      // already read stay in the block.
      if (rc != ERROR_SUCCESS) break;
    }
  } catch (const std::bad_alloc &) {
    rc = ERROR_OUTOFMEMORY;
  }
  RegCloseKey(key);
  if (operation == CVLS_READ && rc == ERROR_SUCCESS)
    for (uint16_t at : cvlsreg_env_nul_offsets) reinterpret_cast<char *>(*block)[at] = '\0';
  return rc;
}

LONG WINAPI CvlsRegGetEnv(HKEY root, const char *name, char *buffer, DWORD *size) {
  if (!name || !size) return ERROR_INVALID_PARAMETER;
  HKEY key;
  if (cvlsreg_open(root, CVLS_S_ENVIRONMENT, false, &key) != ERROR_SUCCESS) return -2;
  // cvlsreg_query leaves *size alone when a size request fails, so it is set to 0 beforehand.
  if (!buffer) *size = 0;
  LONG rc = cvlsreg_query(key, name, buffer, size);
  RegCloseKey(key);
  return rc;
}

LONG WINAPI CvlsRegGetEnvEnum(HKEY root, char *buffer, DWORD *size, DWORD *count) {
  if (!size) return ERROR_INVALID_PARAMETER;
  if (!buffer) *size = 0;
  HKEY key;
  if (cvlsreg_open(root, CVLS_S_ENVIRONMENT, false, &key) != ERROR_SUCCESS) return -2;
  LONG rc;
  try {
    DWORD max_name = 0, max_data = 0;
    rc = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &max_name,
                          &max_data, nullptr, nullptr);
    std::vector<std::string> texts;
    // The longest name is reported without its NUL. One byte of data is withheld from
    // RegEnumValueA below, so that data[data_len] is always inside the vector.
    std::vector<char> name(max_name + 2), data(max_data + 2);
    for (DWORD i = 0; rc == ERROR_SUCCESS; ++i) {
      DWORD name_len = static_cast<DWORD>(name.size()), data_len = static_cast<DWORD>(data.size() - 1), type;
      rc = RegEnumValueA(key, i, name.data(), &name_len, nullptr, &type, reinterpret_cast<BYTE *>(data.data()),
                         &data_len);
      if (rc == ERROR_NO_MORE_ITEMS) {
        rc = ERROR_SUCCESS;
        break;
      }
      if (rc != ERROR_SUCCESS) break;
      data[data_len] = '\0';
      // The data is taken as a C string, so the text stops at its first NUL.
      texts.push_back(std::string(name.data(), name_len) + "=" + data.data());
    }
    if (rc == ERROR_SUCCESS) rc = cvlsreg_pack(texts, buffer, size, count);
  } catch (const std::bad_alloc &) {
    // Running out of memory gives this code here, while CvlsRegEnv and CvlsRegSetEnv return
    // ERROR_OUTOFMEMORY.
    rc = static_cast<LONG>(0x8007000EL);
  }
  RegCloseKey(key);
  return rc;
}

LONG WINAPI CvlsRegSetEnv(HKEY root, const char *texts, DWORD count) {
  if (count == 0) return ERROR_SUCCESS;
  if (!texts) return ERROR_INVALID_PARAMETER;
  HKEY key;
  if (cvlsreg_open(root, CVLS_S_ENVIRONMENT, true, &key) != ERROR_SUCCESS) return -2;
  LONG rc = ERROR_SUCCESS;
  try {
    const char *text = texts;
    // The texts lie one after another, each with its NUL, so the output of CvlsRegGetEnvEnum can
    // be passed back with its count. A count larger than the number of texts would read past them.
    for (DWORD i = 0; rc == ERROR_SUCCESS && i < count; ++i, text += strlen(text) + 1) {
      const char *eq = strchr(text, '=');
      if (!eq) {
        rc = -1;
        break;
      }
      // The split is at the first equals sign: X=a=b stores a=b under X, and X= deletes X. Texts
      // handled before a failing one stay written.
      rc = cvlsreg_write(key, std::string(text, eq).c_str(), eq + 1, strlen(eq + 1));
    }
  } catch (const std::bad_alloc &) {
    rc = ERROR_OUTOFMEMORY;
  }
  RegCloseKey(key);
  return rc;
}

}  // extern "C"
