// nl_langinfo from the current user's International registry values.
#include <gtest/gtest.h>

#include <windows.h>

#include <map>
#include <string>

#include "oslib/nl_langinfo.h"

namespace {

// Two tests check the date order, first by handing nl_langinfo_date_order a separator and a
// format, then by writing the current user's real registry values and asking nl_langinfo for an
// item. The second test therefore needs its SavedInternational object alive before the first
// write, since the destructor restores what the constructor read.
const char *kKey = "Control Panel\\International";
const char *kNames[] = {"sLanguage", "sDate", "sShortDate"};

// Saves the three values on construction and puts them back (or deletes them) on destruction.
struct SavedInternational {
  std::map<std::string, std::string> saved;
  std::map<std::string, bool> present;
  SavedInternational() {
    HKEY key;
    RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                    nullptr);
    for (const char *n : kNames) {
      char buf[256];
      DWORD size = sizeof buf, type = 0;
      present[n] = RegQueryValueExA(key, n, nullptr, &type, (BYTE *)buf, &size) == ERROR_SUCCESS;
      // The stored size counts the closing NUL, so "M/d/yyyy" reads as 9 bytes and gives 8
      // characters. A value of zero bytes is kept as empty text, as 0 - 1 would wrap to a huge
      // length.
      if (present[n]) saved[n] = std::string(buf, size ? size - 1 : 0);
    }
    RegCloseKey(key);
  }
  ~SavedInternational() {
    for (const char *n : kNames) set(n, present[n] ? saved[n].c_str() : nullptr);
  }
  static void set(const char *name, const char *value) {
    HKEY key;
    RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                    nullptr);
    if (value) RegSetValueExA(key, name, 0, REG_SZ, (const BYTE *)value, (DWORD)strlen(value) + 1);
    else RegDeleteValueA(key, name);
    RegCloseKey(key);
  }
};

TEST(DateOrder, Rules) {
  // The wanted text puts the separator before one letter per field. Letter case and repeats do not
  // matter, and of "//" just the first character counts. A format with another separator or fewer
  // than three fields gives empty text and -1.
  struct Row { const char *sep, *fmt, *want; } rows[] = {
      {"/", "M/d/yyyy", "/M/D/Y"},  {".", "dd.MM.yyyy", ".D.M.Y"}, {"-", "yyyy-MM-dd", "-Y-M-D"},
      {"/", "dd.MM-yy", ""},        {"/", "M/d", ""},              {"/", "Mdy", ""},
      {"", "M/d/y", ""},            {" ", "d MMMM yyyy", " D M Y"}, {"/", "", ""},
      {"//", "YY/mm/DD", "/Y/M/D"},
  };
  for (const Row &r : rows) {
    // The x filling shows that a refused format still writes an empty string. Seven bytes hold
    // three pairs and the NUL.
    char out[7] = "xxxxxx";
    int rc = nl_langinfo_date_order(r.sep, r.fmt, out);
    EXPECT_STREQ(r.want, out) << r.sep << " " << r.fmt;
    EXPECT_EQ(r.want[0] ? 0 : -1, rc) << r.fmt;
  }
}

TEST(Registry, ItemsFromInternationalValues) {
  SavedInternational guard;
  const std::string long_name(100, 'L');
  // A null input deletes that registry value; a null want means that just the length is checked.
  struct Row { const char *lang, *date, *shortdate; int item; const char *want; } rows[] = {
      {"ENU", "/", "M/d/yyyy", 1, "/M/D/Y"},
      {"ENU", "/", "dd.MM-yy", 1, ""},
      {"DEU", ".", "dd.MM.yyyy", 1, ".D.M.Y"},
      {"DEU", nullptr, "dd.MM.yyyy", 1, ""},
      {"DEU", ".", nullptr, 1, ""},
      {"FRA", ".", "dd.MM.yyyy", 100, "FRA"},
      {nullptr, ".", "dd.MM.yyyy", 100, ""},
      {"FRA", "/", "M/d/yyyy", 2, ""},
      {long_name.c_str(), "/", "M/d/yyyy", 100, nullptr},
  };
  for (const Row &r : rows) {
    SavedInternational::set("sLanguage", r.lang);
    SavedInternational::set("sDate", r.date);
    SavedInternational::set("sShortDate", r.shortdate);
    const char *got = nl_langinfo(r.item);
    ASSERT_NE(nullptr, got);
    if (r.want) EXPECT_STREQ(r.want, got) << "item " << r.item;
    else EXPECT_LE(strlen(got), 80u) << "a long language name stays within the buffer";
  }
}

}  // namespace
