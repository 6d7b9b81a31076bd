// nl_langinfo: language and date-order settings from the current user's registry values
// "Control Panel\International" (see nl_langinfo.h). Kept in its own object so that a program
// can supply its own nl_langinfo without a duplicate definition. State: one result buffer per
// thread.
#include "oslib/nl_langinfo.h"

#include <string.h>
#include <windows.h>

namespace {

thread_local char t_result[81];

// Reads a string value of HKCU "Control Panel\International" into buf (size bytes, always
// NUL-ended); false when the key or value is missing or not a string.
bool read_international(const char *value, char *buf, DWORD size) {
  buf[0] = '\0';
  HKEY key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, "Control Panel\\International", 0, KEY_QUERY_VALUE,
                    &key) != ERROR_SUCCESS)
    return false;
  DWORD type = 0, n = size - 1;
  LONG rc = RegQueryValueExA(key, value, nullptr, &type, (BYTE *)buf, &n);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
    buf[0] = '\0';
    return false;
  }
  buf[n < size ? n : size - 1] = '\0';
  return true;
}

}  // namespace

int nl_langinfo_date_order(const char *date_separator, const char *short_date, char *out) {
  out[0] = '\0';
  if (!date_separator || !date_separator[0] || !short_date) return -1;
  char result[7] = {date_separator[0], 0, 0, 0, 0, 0, 0};
  int next = 1;
  bool day = false, month = false, year = false;
  char separator = 0;
  for (const char *p = short_date; *p; ++p) {
    // Repeated letters ("dd", "MM", "yyyy") belong to their field; only the first of each
    // kind places a letter.
    char c = *p;
    bool *seen = nullptr;
    char letter = 0;
    if (c == 'd' || c == 'D') seen = &day, letter = 'D';
    else if (c == 'm' || c == 'M') seen = &month, letter = 'M';
    else if (c == 'y' || c == 'Y') seen = &year, letter = 'Y';
    if (seen) {
      if (!*seen && next <= 5) {
        result[next] = letter;
        next += 2;
      }
      *seen = true;
      continue;
    }
    if (separator && separator != c) return -1;
    separator = c;
  }
  if (!day || !month || !year || !separator) return -1;
  result[2] = result[4] = separator;
  memcpy(out, result, sizeof result);
  return 0;
}

extern "C" char *nl_langinfo(int item) {
  t_result[0] = '\0';
  if (item == NL_LANGINFO_LANGUAGE) {
    read_international("sLanguage", t_result, 81);
  } else if (item == NL_LANGINFO_DATE_ORDER) {
    char sep[16], fmt[81];
    if (read_international("sDate", sep, sizeof sep) &&
        read_international("sShortDate", fmt, sizeof fmt))
      nl_langinfo_date_order(sep, fmt, t_result);
  }
  return t_result;
}
