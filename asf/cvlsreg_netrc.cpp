// cvlsreg_netrc: the current user's login table under HKEY_CURRENT_USER\Software\Corvalis\netrc
// (one subkey per host with AskPassword, USER and the scrambled PASS; PROTOCOLLIST on the key
// itself), and EnP, the scrambling of the stored password.
//
// The scrambled form is "EP" and 18 groups of "%3d", one per byte of password XOR user name;
// outside tools read and write it, so it stays as it is. It hides the password from a casual
// look only: the user name it is XORed with is stored beside it.
#include <stdio.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "asf/cvlsreg.h"
#include "asf/cvlsreg_core.h"

namespace {

const size_t k_scramble_bytes = 18;
const size_t k_scrambled_len = 2 + 3 * k_scramble_bytes;  // 56

// Up to 18 bytes of text, zero-padded.
void pad18(const char *text, unsigned char out[k_scramble_bytes]) {
  memset(out, 0, k_scramble_bytes);
  if (text) memcpy(out, text, strnlen(text, k_scramble_bytes));
}

// The 18 bytes of a scrambled text, when it is exactly of the form scrambling writes: "EP" and
// 18 groups of three characters, each blanks then at least one digit, at most 255.
bool scrambled_bytes(const char *in, unsigned char out[k_scramble_bytes]) {
  if (!in || strnlen(in, k_scrambled_len + 1) != k_scrambled_len || in[0] != 'E' || in[1] != 'P') return false;
  for (size_t i = 0; i < k_scramble_bytes; ++i) {
    const char *g = in + 2 + 3 * i;
    size_t j = 0;
    while (j < 2 && g[j] == ' ') ++j;
    unsigned value = 0;
    for (; j < 3; ++j) {
      if (g[j] < '0' || g[j] > '9') return false;
      value = value * 10 + static_cast<unsigned>(g[j] - '0');
    }
    if (value > 255) return false;
    out[i] = static_cast<unsigned char>(value);
  }
  return true;
}

// A host the caller may address: a name of the netrc key's own level.
bool host_ok(const CvlsNetrcRecord *rec) { return cvlsreg_plain_name(rec->host, sizeof rec->host - 1); }

std::string bounded(const char *field, size_t size) { return std::string(field, strnlen(field, size - 1)); }

LONG netrc_write(HKEY netrc, CvlsNetrcRecord *rec, const std::string &host) {
  HKEY key;
  if (RegCreateKeyExA(netrc, host.c_str(), 0, const_cast<char *>("Corvalis Registry Info"), REG_OPTION_NON_VOLATILE,
                      KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return -2;
  if (strcmp(bounded(rec->ask, sizeof rec->ask).c_str(), "N") == 0) memset(rec->password, 0, sizeof rec->password);
  LONG rc = cvlsreg_write_id(key, CVLS_S_ASKPASSWORD, rec->ask, sizeof rec->ask - 1);
  if (rc == ERROR_SUCCESS) rc = cvlsreg_write_id(key, CVLS_S_USER, rec->user, sizeof rec->user - 1);
  if (rc == ERROR_SUCCESS) {
    char scrambled[k_scrambled_len + 1];
    EnP(scrambled, bounded(rec->password, sizeof rec->password).c_str(), bounded(rec->user, sizeof rec->user).c_str(),
        1);
    rc = cvlsreg_write_id(key, CVLS_S_PASS, scrambled, k_scrambled_len);
  }
  RegCloseKey(key);
  return rc;
}

LONG netrc_read(HKEY netrc, CvlsNetrcRecord *rec, const std::string &host) {
  HKEY key;
  if (RegOpenKeyExA(netrc, host.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return -2;
  char scrambled[k_scrambled_len + 1];
  LONG rc = cvlsreg_read_id(key, CVLS_S_ASKPASSWORD, rec->ask, sizeof rec->ask);
  if (rc == ERROR_SUCCESS) rc = cvlsreg_read_id(key, CVLS_S_USER, rec->user, sizeof rec->user);
  if (rc == ERROR_SUCCESS) rc = cvlsreg_read_id(key, CVLS_S_PASS, scrambled, sizeof scrambled);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return rc;
  if (strcmp(rec->ask, "N") == 0) memset(rec->password, 0, sizeof rec->password);
  else EnP(rec->password, scrambled, rec->user, 2);
  return ERROR_SUCCESS;
}

}  // namespace

extern "C" {

char *WINAPI EnP(char *out, const char *in, const char *user, int mode) {
  if (!out) return out;
  unsigned char key[k_scramble_bytes], bytes[k_scramble_bytes];
  pad18(user, key);
  if (mode == 1) {
    pad18(in, bytes);
    out[0] = 'E';
    out[1] = 'P';
    for (size_t i = 0; i < k_scramble_bytes; ++i)
      snprintf(out + 2 + 3 * i, 4, "%3d", static_cast<unsigned>(bytes[i] ^ key[i]));
  } else if (mode == 2) {
    out[0] = '\0';
    if (!scrambled_bytes(in, bytes)) return out;  // not ours: no password
    size_t i = 0;
    for (; i < k_scramble_bytes && (bytes[i] ^ key[i]); ++i) out[i] = static_cast<char>(bytes[i] ^ key[i]);
    out[i] = '\0';
  }
  return out;
}

LONG WINAPI CvlsRegNetrc(int operation, CvlsNetrcRecord *record) {
  if (!record || (operation != CVLS_READ && operation != CVLS_WRITE && operation != CVLS_DELETE) ||
      !host_ok(record))
    return ERROR_INVALID_PARAMETER;
  HKEY netrc;
  if (cvlsreg_open(HKEY_CURRENT_USER, CVLS_S_NETRC, operation != CVLS_READ, &netrc) != ERROR_SUCCESS) return -2;
  LONG rc;
  try {
    std::string host = bounded(record->host, sizeof record->host);
    if (operation == CVLS_DELETE) rc = RegDeleteKeyA(netrc, host.c_str());
    else if (operation == CVLS_WRITE) rc = netrc_write(netrc, record, host);
    else rc = netrc_read(netrc, record, host);
  } catch (const std::bad_alloc &) {
    rc = ERROR_OUTOFMEMORY;
  }
  RegCloseKey(netrc);
  return rc;
}

LONG WINAPI CvlsRegNetrcEnum(char *buffer, DWORD *size, DWORD *count) {
  if (!size) return ERROR_INVALID_PARAMETER;
  if (!buffer) *size = 0;
  HKEY netrc;
  if (cvlsreg_open(HKEY_CURRENT_USER, CVLS_S_NETRC, false, &netrc) != ERROR_SUCCESS) return -2;
  LONG rc;
  try {
    std::vector<std::string> hosts;
    rc = cvlsreg_subkeys(netrc, &hosts);
    for (std::string &h : hosts)
      if (h.size() > 18) h.resize(18);
    if (rc == ERROR_SUCCESS) rc = cvlsreg_pack(hosts, buffer, size, count);
  } catch (const std::bad_alloc &) {
    rc = ERROR_OUTOFMEMORY;
  }
  RegCloseKey(netrc);
  return rc;
}

LONG WINAPI CvlsRegProtocolEnum(int operation, char *text, DWORD *size, DWORD *count) {
  if (!size || (operation != CVLS_READ && operation != CVLS_WRITE)) return ERROR_INVALID_PARAMETER;
  if (operation == CVLS_WRITE && (!text || !count)) return ERROR_INVALID_PARAMETER;
  HKEY netrc;
  if (cvlsreg_open(HKEY_CURRENT_USER, CVLS_S_NETRC, operation == CVLS_WRITE, &netrc) != ERROR_SUCCESS) return -2;
  std::string name = cvlsreg_text(CVLS_S_PROTOCOLLIST);
  LONG rc;
  if (operation == CVLS_READ) {
    rc = cvlsreg_query(netrc, name.c_str(), text, size);
    if (rc == ERROR_SUCCESS && text) {
      DWORD separators = 0;
      for (size_t i = 0, n = strlen(text); i < n; ++i)
        if (text[i] == ';') {
          text[i] = '\0';
          ++separators;
        }
      if (count) *count = separators;
    }
  } else {
    // The first count NULs within the caller's buffer join the names; the text must end there.
    std::vector<DWORD> joins;
    DWORD i = 0;
    for (; i < *size && joins.size() < *count; ++i)
      if (text[i] == '\0') joins.push_back(i);
    DWORD end = i;
    while (end < *size && text[end]) ++end;
    if (joins.size() < *count || end >= *size) {
      rc = ERROR_INVALID_PARAMETER;
    } else {
      for (DWORD j : joins) text[j] = ';';
      rc = cvlsreg_write(netrc, name.c_str(), text, end);
      for (DWORD j : joins) text[j] = '\0';
    }
  }
  RegCloseKey(netrc);
  return rc;
}

}  // extern "C"
