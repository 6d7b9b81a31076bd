// rastro_langinfo: rastro's nl_langinfo. Where keelbox reads the current user's registry
// settings, rastro takes the system's locale information of the default system locale: the
// abbreviated language name for item 100, and for item 1 the six-character date description
// built from the date separator and the short date format by the library's own rule
// (nl_langinfo_date_order). Kept in rastro so that the link takes it instead of the
// library's. State: the result buffer (one thread).
#include <windows.h>

#include "oslib/nl_langinfo.h"

namespace {
char g_result[96];
}  // namespace

extern "C" char *nl_langinfo(int item) {
  g_result[0] = '\0';
  if (item == NL_LANGINFO_LANGUAGE) {
    if (!GetLocaleInfoA(LOCALE_SYSTEM_DEFAULT, LOCALE_SABBREVLANGNAME, g_result, sizeof g_result)) g_result[0] = '\0';
  } else if (item == NL_LANGINFO_DATE_ORDER) {
    char sep[16], fmt[81];
    if (GetLocaleInfoA(LOCALE_SYSTEM_DEFAULT, LOCALE_SDATE, sep, sizeof sep) &&
        GetLocaleInfoA(LOCALE_SYSTEM_DEFAULT, LOCALE_SSHORTDATE, fmt, sizeof fmt))
      nl_langinfo_date_order(sep, fmt, g_result);
  }
  return g_result;
}
