// nl_date_order: the six-character date description that nl_langinfo reports for item 1,
// built from a date separator and a short date format (see nl_langinfo.h). An object of its
// own, apart from nl_langinfo, so that a program with its own nl_langinfo (rastro, which reads
// the system's locale instead of the user's registry) builds the description the same way.
// No state.
#include "oslib/nl_langinfo.h"

#include <string.h>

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
