// DATE values as text: DBDATE orders read by the digit and field readers, writing by the
// date format and by pictures, the picture grammar and the locale error map. These run on the
// client-locale fall-back (no locale objects): "C" names, Gregorian calendar, no eras.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "oslib/env.h"
#include "sqltypes/date_text.h"
#include "sqltypes/date_value.h"

namespace {

const int32_t kDec31_1997 = 35794;

// Pins today and the century rule for the life of a test, so that a two-digit year such as 97
// reads as 1997 whatever the real date. The destructor gives the clock back and empties DBDATE for
// the tests that follow.
struct FixedToday {
  FixedToday() {
    int32_t today = 35581;  // 1 June 1997
    date_set_fixed_today(&today);
    env_put("DBCENTURY", "R");
  }
  ~FixedToday() {
    date_set_fixed_today(nullptr);
    env_put("DBDATE", "");
  }
};

TEST(DateText, ReadingByDbdate) {
  FixedToday fixed;
  // Undivided digits are split by the DBDATE order: 123197 is 12, 31, 97, but 1297 has nothing
  // left for the year. Under Y4DM, 9731/12 is year 97, day 31, month 12. Trailing letters are
  // ignored while trailing digits are an error, and blank text is a null date with code 0.
  struct {
    const char *dbdate, *text;
    int rc;
    int32_t want;
  } rows[] = {
      {"MDY4/", "12/31/1997", 0, kDec31_1997},   {"MDY4/", "12311997", 0, kDec31_1997},
      {"MDY4/", "123197", 0, kDec31_1997},       {"MDY4/", "1297", DTX_BAD_YEAR, DATE_NULL},
      {"MDY4/", "1/2/97", 0, 35431},             {"MDY4/", " 12/31/1997x", 0, kDec31_1997},
      {"MDY4/", "12/31/1997 5", DTX_STRAY_DIGITS, DATE_NULL},
      {"MDY4/", "   ", 0, DATE_NULL},            {"MDY4/", "2/30/1997", DTX_BAD_DAY, DATE_NULL},
      {"MDY4/", "13/01/1997", DTX_BAD_MONTH, DATE_NULL},
      {"MDY4/", "dec 31 1997", 0, kDec31_1997},
      {"DMY4/", "31 dec 1997", 0, kDec31_1997},  {"DMY4/", "31 December 1997", 0, kDec31_1997},
      {"DMY4/", "31-DEC-1997", 0, kDec31_1997},  {"DMY4/", "31 foo 1997", DTX_BAD_MONTH, DATE_NULL},
      {"DMY2-", "31-12-97", 0, kDec31_1997},     {"Y4MD-", "1997-12-31", 0, kDec31_1997},
      {"Y4DM/", "9731/12", 0, kDec31_1997},      {"Y4MD0", "19971231", 0, kDec31_1997},
      {"MDY4/", "12/31/0000", DTX_BAD_YEAR, DATE_NULL},
  };
  for (auto &r : rows) {
    // The rows share one thread, so date_from_text has to notice a changed DBDATE on its next
    // call.
    env_put("DBDATE", r.dbdate);
    // Preset to 7 so that DATE_NULL in the failing rows proves the output is written on errors
    // too.
    int32_t day = 7;
    EXPECT_EQ(r.rc, date_from_text(r.text, &day)) << r.dbdate << " " << r.text;
    EXPECT_EQ(r.want, day) << r.dbdate << " " << r.text;
  }
}

TEST(DateText, DigitAndFieldReaders) {
  FixedToday fixed;
  // Each element names the field at that place in the text: 1 for day, 2 for month, 3 for year. So
  // {2, 1, 3} reads month, day, year.
  const int mdy[3] = {2, 1, 3}, dmy[3] = {1, 2, 3};
  int32_t day;
  // The digit reader wants the whole text to be a date and refuses the trailing x, which the field
  // reader on the next line lets pass.
  EXPECT_EQ(DTX_BAD_DATE, date_parse_digits(&day, mdy, "12/31/1997x"));
  EXPECT_EQ(0, date_parse_fields(&day, mdy, 0, "12/31/1997x"));
  EXPECT_EQ(kDec31_1997, day);
  // date_from_text answers DTX_BAD_YEAR for this same text, so the digit reader's general code is
  // not what its caller gets to see.
  EXPECT_EQ(DTX_BAD_DATE, date_parse_digits(&day, mdy, "1297"));
  EXPECT_EQ(0, date_parse_digits(&day, dmy, "31.12.97"));
  EXPECT_EQ(kDec31_1997, day);
  EXPECT_EQ(0, date_parse_digits(&day, mdy, " 12 31 1997 "));
  EXPECT_EQ(kDec31_1997, day);
  // Two separators in a row leave an empty field, which is refused; single blanks, as in the line
  // above, do count as separators.
  EXPECT_EQ(DTX_BAD_DATE, date_parse_digits(&day, mdy, "12//31/1997"));
  EXPECT_EQ(0, date_parse_fields(&day, dmy, 0, "31 dec 1997"));
  EXPECT_EQ(kDec31_1997, day);
  EXPECT_EQ(0, date_parse_fields(&day, dmy, 0, ""));
  EXPECT_EQ(DATE_NULL, day);
  // A single digit straight after the previous field is refused.
  EXPECT_EQ(DTX_BAD_DAY, date_parse_fields(&day, mdy, 0, "123 1997"));
}

TEST(DateText, WritingByDbdateAndPictures) {
  // The size includes the closing zero byte: 12/31/1997 has 10 characters, so 10 is too small and
  // 11 just fits.
  struct {
    const char *dbdate;
    int32_t day;
    size_t size;
    int rc;
    const char *want;
  } rows[] = {
      {"MDY4/", kDec31_1997, 64, 0, "12/31/1997"}, {"DMY2-", kDec31_1997, 64, 0, "31-12-97"},
      {"Y4MD0", kDec31_1997, 64, 0, "19971231"},   {"MDY4/", 1, 64, 0, "01/01/1900"},
      {"MDY4/", kDec31_1997, 10, DTX_TOO_SMALL, ""}, {"MDY4/", kDec31_1997, 11, 0, "12/31/1997"},
      {"MDY4/", DATE_NULL, 64, 0, ""},             {"MDY4/", 2958465, 64, DATE_OUT_OF_RANGE, ""},
  };
  for (auto &r : rows) {
    env_put("DBDATE", r.dbdate);
    // Starts as junk so that an empty result shows the buffer was cleared, both for the null date
    // and on errors.
    char out[64] = "junk";
    EXPECT_EQ(r.rc, date_to_text(r.day, out, r.size)) << r.dbdate << " " << r.day;
    EXPECT_STREQ(r.want, out) << r.dbdate << " " << r.day;
  }
  env_put("DBDATE", "");
  char out[64];
  // In a picture ww is the short weekday name and mmm the short month name; the comma and blanks
  // are copied as they stand. Upper-case letters work the same way, as the next picture shows.
  EXPECT_EQ(0, date_to_text_fmt(kDec31_1997, "ww, mmm dd yyyy", out, sizeof out));
  EXPECT_STREQ("Wed, Dec 31 1997", out);
  EXPECT_EQ(0, date_to_text_fmt(kDec31_1997, "DD.MM.YY", out, sizeof out));
  EXPECT_STREQ("31.12.97", out);
  // A picture must hold day, month and year; this one has no day.
  EXPECT_EQ(DTX_BAD_DATE, date_to_text_fmt(kDec31_1997, "yyyy-mm", out, sizeof out));
  // Only needed from here on: reading the two-digit year below depends on today and DBCENTURY,
  // writing does not.
  FixedToday fixed;
  int32_t day;
  EXPECT_EQ(0, date_from_text_fmt(&day, "dd.mm.yyyy", "31.12.1997"));
  EXPECT_EQ(kDec31_1997, day);
  EXPECT_EQ(0, date_from_text_fmt(&day, "mmm dd yy", "Dec 31 97"));
  EXPECT_EQ(kDec31_1997, day);
  // The reader stops once the format is used up, so the words after the year do no harm.
  EXPECT_EQ(0, date_parse_with_format(&day, "%d %b %iY", "31 Dec 1997 and more"));
  EXPECT_EQ(kDec31_1997, day);
  EXPECT_EQ(DTX_BAD_MONTH, date_parse_with_format(&day, "%d %b %iY", "31 Foo 1997"));
}

TEST(DateText, PictureGrammar) {
  // An era mark, either e or g in front or c1, j1 or j2 at the end, swaps the plain year for an
  // era item plus an era year. The end marks are not copied: yyyy/mm/ddj2 starts with %EC and ends
  // with %d. In failing rows only the return code and the null format are compared, not era and
  // order.
  struct {
    const char *picture;
    int rc;
    const char *format;
    int era;
    int order[3];
  } rows[] = {
      {"dd.mm.yyyy", 0, "%d.%m.%iY", 0, {1, 2, 3}},
      {"yyyy-mm", DTX_BAD_DATE, nullptr, 0, {3, 2, 0}},
      {"mmm dd yyyy", 0, "%b %d %iY", 0, {2, 1, 3}},
      {"ww dd/mm/yy", 0, "%a %d/%m/%iy", 0, {1, 2, 3}},
      {"eyy/mm/dd", 0, "%EC%02.2Ey/%m/%d", 1, {3, 2, 1}},
      {"gyy.mm.dd", 0, "%Eg%02.2Ey.%m.%d", 1, {3, 2, 1}},
      {"yy/mm/ddc1", 0, "%Eg%02.2Ey/%m/%d", 2, {3, 2, 1}},
      {"yyyy/mm/ddj2", 0, "%EC%04.4Ey/%m/%d", 1, {3, 2, 1}},
      {"yyyy/mm/ddj1", 0, "%Eg%04.4Ey/%m/%d", 1, {3, 2, 1}},
      {"DD.MM.YYYY", 0, "%d.%m.%iY", 0, {1, 2, 3}},
      {"dd mm", DTX_BAD_DATE, nullptr, 0, {1, 2, 0}},
  };
  for (auto &r : rows) {
    char *format = nullptr;
    int era = -1, order[3];
    EXPECT_EQ(r.rc, dbdate_style_to_format(r.picture, &format, &era, order)) << r.picture;
    if (r.format) {
      ASSERT_NE(nullptr, format) << r.picture;
      EXPECT_STREQ(r.format, format) << r.picture;
      EXPECT_EQ(r.era, era) << r.picture;
      for (int i = 0; i < 3; ++i) EXPECT_EQ(r.order[i], order[i]) << r.picture;
    } else {
      EXPECT_EQ(nullptr, format) << r.picture;
    }
    // The caller owns the format and releases it with free, which does nothing for the null
    // pointer of a failing row.
    free(format);
  }
}

TEST(DateText, LocaleErrorsMapToClientErrors) {
  // Several locale errors share one client error, and a number without an entry of its own, here
  // 99, falls back to -1218.
  struct {
    int locale, client;
  } rows[] = {{22, -1276}, {15, -1276}, {14, -1273}, {3, -1211}, {12, -23108}, {9, -1218},
              {23, -1237}, {24, -1263}, {32, -1263}, {27, -1206}, {37, -1206}, {30, -1205},
              {40, -1205}, {31, -1204}, {41, -1204}, {33, -1218}, {39, -1218}, {42, -1236},
              {43, -1237}, {99, -1218}};
  for (auto &r : rows) EXPECT_EQ(r.client, date_text_error(r.locale)) << r.locale;
  int month;
  // Even a real month name fails here, because this lookup needs the catalogue's names, whereas
  // date_from_text reads December without them.
  EXPECT_EQ(-1, month_from_text("december", &month));
  // Without a readable catalogue the name lists stay unloaded.
  EXPECT_EQ(-1, date_names_load());
  // Preset to null so that the check below can show a failed split leaves the first entry
  // untouched.
  char *list[3] = {nullptr, nullptr, nullptr};
  EXPECT_EQ(-1, msg_split_list(1201, list, 3));
  EXPECT_EQ(nullptr, list[0]);
}

}  // namespace
