// rastro_langinfo: rastro's nl_langinfo. Where keelbox reads the current user's registry
// settings, rastro takes the system's locale information of the default system locale: the
// abbreviated language name for item 100, and for item 1 the six-character date description
// built from the date separator and the short date format by the same rules. Kept in rastro so
// that the link takes it instead of the library's. State: the result buffer (one thread).
#include <windows.h>
#include <string.h>

#include "oslib/nl_langinfo.h"

namespace {
char g_result[96];

// sep[0], then D / M / Y in their order in the short format at 1, 3 and 5, the one separator
// of the format at 2 and 4; -1 (nothing) unless all three letters and a separator were seen
// and every separator is the same character.
int date_order(const char *sep, const char *fmt, char *out) {
  out[0] = '\0';
  if (!sep[0]) return -1;
  char r[7] = {sep[0], 0, 0, 0, 0, 0, 0};
  int pos = 1;
  bool d = false, m = false, y = false;
  char separator = 0;
  for (const char *p = fmt; *p; ++p) {
    char c = *p;
    bool *seen = nullptr;
    char letter = 0;
    if (c == 'd' || c == 'D') seen = &d, letter = 'D';
    else if (c == 'm' || c == 'M') seen = &m, letter = 'M';
    else if (c == 'y' || c == 'Y') seen = &y, letter = 'Y';
    if (seen) {
      if (!*seen) {
        *seen = true;
        if (pos <= 5) r[pos] = letter;
        pos += 2;
      }
      continue;
    }
    if (separator && separator != c) return -1;
    separator = c;
  }
  if (!d || !m || !y || !separator) return -1;
  r[2] = r[4] = separator;
  memcpy(out, r, sizeof r);
  return 0;
}
}  // namespace

extern "C" char *nl_langinfo(int item) {
  g_result[0] = '\0';
  if (item == NL_LANGINFO_LANGUAGE) {
    if (!GetLocaleInfoA(LOCALE_SYSTEM_DEFAULT, LOCALE_SABBREVLANGNAME, g_result, sizeof g_result)) g_result[0] = '\0';
  } else if (item == NL_LANGINFO_DATE_ORDER) {
    char sep[16], fmt[81];
    if (GetLocaleInfoA(LOCALE_SYSTEM_DEFAULT, LOCALE_SDATE, sep, sizeof sep) &&
        GetLocaleInfoA(LOCALE_SYSTEM_DEFAULT, LOCALE_SSHORTDATE, fmt, sizeof fmt))
      date_order(sep, fmt, g_result);
  }
  return g_result;
}
