// nl_langinfo: the host's language and date-order settings (exported by name from keelbox).
#pragma once

enum {
  NL_LANGINFO_DATE_ORDER = 1,  // six characters: sDate[0], then letter, separator, letter,
                               // separator, letter in the order of the short date format
  NL_LANGINFO_LANGUAGE = 100   // the language name
};

// The text of item; an empty text for an item without a value or an unknown item. The result
// lives in a buffer of the calling thread, valid until that thread's next call.
extern "C" char *nl_langinfo(int item);

// Builds the six-character date description from a date separator text and a short date
// format into out (7 bytes); 0, or -1 (out empty) when the format gives none.
int nl_langinfo_date_order(const char *date_separator, const char *short_date, char *out);
