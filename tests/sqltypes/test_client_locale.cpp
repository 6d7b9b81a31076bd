// The client data types' locale seam: the fall-back formatter, parser and century rule, and an
// installed table taking over dates, punctuation and money.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <thread>

#include "oslib/env.h"
#include "oslib/nls_host.h"
#include "sqltypes/client_locale.h"
#include "sqltypes/date_text.h"
#include "sqltypes/date_value.h"
#include "sqltypes/money.h"
#include "sqltypes/sql_value.h"
#include "sqltypes/value_text.h"

namespace {

TEST(ClientLocale, FallbackFormatter) {
  // The fields count as in the C library's tm: month 11 is December, year 97 is 1997, weekday 0 is
  // Sunday and yday 0 prints as 001.
  DtTimeRecord tm = {};
  tm.day = 5;
  tm.month = 11;
  tm.year = 97;
  tm.weekday = 0;
  tm.yday = 0;
  // size is what the formatter is told, not the size of out. "12/05/1997" has 10 characters, so 11
  // bytes suffice and 10 give error 14; the unknown %q gives error 22.
  struct {
    const char *format;
    size_t size;
    int error;
    const char *want;
  } rows[] = {
      {"%e", 32, 0, " 5"},          {"%d", 32, 0, "05"},         {"%-5d|", 32, 0, "05   |"},
      {"%05d", 32, 0, "00005"},     {"%j", 32, 0, "001"},        {"%y %Y %iY %iy", 32, 0, "97 1997 1997 97"},
      {"%a %A %b %B", 32, 0, "Sun Sunday Dec December"},      {"%m/%d/%iY", 11, 0, "12/05/1997"},
      {"%m/%d/%iY", 10, 14, ""},    {"%q", 32, 22, ""},          {"%EC%02.2Ey", 32, 0, "1997"},
      {"100%%", 32, 0, "100%"},
  };
  for (auto &r : rows) {
    char out[32] = "";
    int error = 0;
    int n = client_locale_strftime(out, r.size, r.format, &tm, &error);
    EXPECT_EQ(r.error, error) << r.format;
    if (!r.error) {
      EXPECT_STREQ(r.want, out) << r.format;
      EXPECT_EQ((int)strlen(r.want), n) << r.format;
    }
  }
  // Years count from 1900, so -1900 is year 0, which still prints with four digits.
  tm.year = -1900;
  char out[8];
  int error = 0;
  client_locale_strftime(out, sizeof out, "%Y", &tm, &error);
  EXPECT_STREQ("0000", out);
}

TEST(ClientLocale, FallbackCenturyRule) {
  std::thread([] {
    int32_t today = 35581;  // 1 June 1997
    date_set_fixed_today(&today);
    // Seen from 1 June 1997, 'C' takes the nearest year: 50 is 1950 (47 back, not 53 ahead) and 40
    // is 2040 (43 ahead, not 57 back). 'F' takes the next such date, so 1 May 97 is 2097; 'P'
    // takes the last one, so 1 July 97 is 1897. 'R' keeps the current century. 29 February 97
    // exists in none of 1897, 1997 and 2097, hence -1 and error 27.
    struct {
      int month, day, year;
      char letter;
      int want;
    } rows[] = {{0, 0, 97, 'C', 19}, {0, 0, 50, 'C', 19}, {0, 0, 40, 'C', 20}, {5, 1, 97, 'F', 20},
                {7, 1, 97, 'F', 19}, {7, 1, 97, 'P', 18}, {0, 0, 96, 'P', 19}, {0, 0, 97, 'R', 19},
                {0, 0, 1997, 'P', 19}, {2, 29, 97, 'C', -1}};
    for (auto &r : rows) {
      int error = 0;
      EXPECT_EQ(r.want, client_locale_year_century(r.month, r.day, r.year, r.letter, &error))
          << r.year << r.letter;
      if (r.want < 0) {
        EXPECT_EQ(27, error);
      }
    }
  }).join();
}

// A locale that writes dates as day.month.year with its own formatter, and money in euros.
int g_strftime_calls = 0;
// Ignores the format and counts its calls, so the case can tell its output from the fall-back
// formatter's.
int dotted_strftime(char *out, size_t size, const char *format, const DtTimeRecord *tm, int *error) {
  ++g_strftime_calls;
  int n = snprintf(out, size, "%02d.%02d.%04d", tm->day, tm->month + 1, tm->year + 1900);
  // snprintf returns the length needed without the terminator, so n equal to size is already too
  // long.
  if (n < 0 || (size_t)n >= size) {
    *error = 14;
    return 0;
  }
  return n;
}
void dotted_settings(ClientDateSettings *out) {
  out->format = "%d.%m.%iY";
  out->order[0] = 1;
  out->order[1] = 2;
  out->order[2] = 3;
  out->era_form = 0;
  out->order_known = 0;  // read through the parser
  out->gregorian = 1;
  out->has_eras = 0;
}
void euro_lconv(ClientLconv *lc) {
  strcpy(lc->decimal_point, ",");
  strcpy(lc->thousands_sep, ".");
  strcpy(lc->currency_symbol, "EUR");
  strcpy(lc->mon_decimal_point, ",");
  // Zeroing these fields comes before setting frac_digits, which it would otherwise wipe. With
  // them at zero the case expects the symbol behind the amount.
  for (int &v : lc->small) v = 0;
  lc->small[1] = 2;  // frac_digits
}
void euro_numeric(char *point, char *thousands) {
  strcpy(point, ",");
  strcpy(thousands, ".");
}
// Writes the bare number without a currency symbol, so the EUR in "1234,50EUR" has to be added by
// the caller. Swapping '.' for ',' leaves the length n unchanged.
int euro_strfmon(char *out, size_t size, const char *format, double value, int *error) {
  int n = snprintf(out, size, "%.2f", value);
  for (char *p = out; *p; ++p)
    if (*p == '.') *p = ',';
  return n;
}

TEST(ClientLocale, InstalledTableTakesOver) {
  // Hooks that are not assigned stay null. No date parser is among those set, so reading a date
  // has to go through the format from dotted_settings.
  ClientLocaleHooks hooks = {};
  hooks.strftime = dotted_strftime;
  hooks.date_settings = dotted_settings;
  hooks.lconv = euro_lconv;
  hooks.numeric = euro_numeric;
  hooks.strfmon = euro_strfmon;
  // An empty DBMONEY leaves the money format to the locale, which the check for MONEY_FROM_LOCALE
  // relies on.
  env_put("DBMONEY", "");
  // A locale state that starts.
  static NlsHostHooks host = {};
  host.state = [] { return (int)NLS_HOST_READY; };
  host.start = [] { return 0; };
  std::thread([&] {
    nls_host_install(&host);
    client_locale_install(&hooks);
    char out[32];
    EXPECT_EQ(0, date_to_text(35794, out, sizeof out));
    EXPECT_STREQ("31.12.1997", out);
    EXPECT_EQ(1, g_strftime_calls);
    int32_t day;
    EXPECT_EQ(0, date_from_text("31.12.1997", &day));  // the fall-back parser by the format
    EXPECT_EQ(35794, day);
    const MoneySettings *m = dbmoney_load();
    EXPECT_EQ(MONEY_FROM_LOCALE, m->state);
    EXPECT_STREQ("EUR", m->back);
    EXPECT_STREQ("", m->front);
    SqlValue money = {};
    money.type = SQL_MONEY;
    // This is 2050, with 8 in the high byte and 2 in the low one; 1234,5 is then written with two
    // decimals.
    money.qualifier = 8 << 8 | 2;
    decimal_from_text("1234,5", -1, &money.v.decimal);
    EXPECT_EQ(0, value_to_text(&money, out, sizeof out, 0, 0));
    EXPECT_STREQ("1234,50EUR", out);
    double d;
    EXPECT_EQ(0, text_to_double("1234,5", &d));
    EXPECT_EQ(1234.5, d);
    // The tables are removed in the reverse order of their installation.
    client_locale_install(nullptr);
    nls_host_install(nullptr);
  }).join();
}

}  // namespace
