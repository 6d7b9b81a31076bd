// nl_langinfo: language and date-order settings from the current user's registry values
// "Control Panel\International" (see nl_langinfo.h). Kept in its own object so that a program
// can supply its own nl_langinfo without a duplicate definition (the date description it
// builds is in nl_date_order, for such a program to share). State: one result buffer per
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
