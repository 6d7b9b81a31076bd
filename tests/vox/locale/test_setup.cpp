// The set-up after loading: the single-byte tables, lconv, the code-set check, langinfo rows,
// eras and the name tries over the installed set.
#include "vox/locale/locale_fixture.h"

#include "vox/vx_char.h"
#include "vox/vx_setup.h"

namespace {

using namespace voxtest;
class Setup : public LocaleBase {
 protected:
  // Each byte becomes one unit, so this suits single-byte text. The cast to uint8_t keeps bytes
  // from 0x80 up from being sign-extended, and the closing 0 ends the text for the trie match.
  std::vector<uint32_t> wide(const char *text) {
    std::vector<uint32_t> w;
    for (const char *p = text; *p; ++p) w.push_back((uint8_t)*p);
    w.push_back(0);
    return w;
  }
};

TEST_F(Setup, SingleByteLocaleGetsItsTablesAndLconv) {
  ASSERT_NE("<null", set(VX_LC_ALL, "en_us\\0333.lco").substr(0, 5));
  EXPECT_EQ(0, loc_->error);
  EXPECT_EQ(1, loc_->single_byte);
  ASSERT_NE(nullptr, loc_->class_table);
  // Starts at 1 because byte 0 would make an empty text. For all other bytes the table must agree
  // with class_of, which takes text.
  for (int b = 1; b < 256; ++b) {
    char text[2] = {(char)b, 0};
    ASSERT_EQ(class_of(text), loc_->class_table[b]) << b;
  }
  EXPECT_EQ('A', loc_->toupper_table['a']);
  EXPECT_EQ(0xc9, loc_->toupper_table[0xe9]);
  EXPECT_EQ('z', loc_->tolower_table['Z']);
  EXPECT_EQ('1', loc_->tolower_table['1']);
  EXPECT_EQ(vx_mbstowcs_sb, loc_->op_mbstowcs);

  const VxLconv *c = vx_localeconv(loc_);
  EXPECT_STREQ(".", c->decimal_point.text);
  // One byte per group size, closed by the zero of the string: the two 3s of the NUMERIC grouping
  // list.
  EXPECT_STREQ("\x03\x03", c->grouping);
  EXPECT_STREQ("USD ", c->int_curr_symbol.text);
  EXPECT_STREQ("", c->positive_sign.text);
  EXPECT_EQ(2, c->frac_digits);
  EXPECT_EQ(1, c->n_sign_posn);
  ASSERT_NE(nullptr, c->currency_symbol.wide);
  EXPECT_EQ((uint32_t)'$', c->currency_symbol.wide[0]);
  EXPECT_EQ(0u, c->currency_symbol.wide[1]);
}

TEST_F(Setup, UnloadedMonetaryIntegersBecome127) {
  ASSERT_EQ("en_us\\0333.lco", set(VX_LC_CTYPE, "en_us\\0333.lco"));
  // 127 is CHAR_MAX of a signed char, the C library's mark in lconv for a value the locale does
  // not give. A text that was not loaded is NULL, unlike the loaded but empty positive_sign above.
  EXPECT_EQ(127, vx_localeconv(loc_)->int_frac_digits);
  EXPECT_EQ(nullptr, vx_localeconv(loc_)->decimal_point.text);
}

TEST_F(Setup, TwoByteLocaleGetsTheMultibyteOperations) {
  ASSERT_NE("<null", set(VX_LC_ALL, "ja_jp\\e006.lco").substr(0, 5));
  EXPECT_EQ(0, loc_->single_byte);
  EXPECT_EQ(nullptr, loc_->class_table);
  EXPECT_EQ(nullptr, loc_->toupper_table);
  EXPECT_EQ(vx_mbstowcs_mb, loc_->op_mbstowcs);
  const uint32_t *cur = vx_wlanginfo(loc_, 59);
  ASSERT_NE(nullptr, cur);
  // The two bytes 81 8f are packed into one wide unit with the lead byte high: 0x81 * 256 + 0x8f.
  EXPECT_EQ(0x818fu, cur[0]);
  EXPECT_EQ(0u, cur[1]);
}

TEST_F(Setup, CategoriesOfDifferentCodeSetsLeaveError12) {
  std::string name = set(VX_LC_ALL,
                         "VX_CTYPE = en_us\\0333.lco ; VX_COLLATE = en_us\\0333.lco ; "
                         "VX_NUMERIC = de_de\\04e4.lco ; VX_MONETARY = en_us\\0333.lco ; "
                         "VX_TIME = en_us\\0333.lco ; VX_MESSAGES = en_us\\0333.lco ; ");
  EXPECT_NE("<null", name.substr(0, 5)) << name;  // loaded, but mixed
  // NUMERIC is in CP1252 and the categories compared with it are in 8859-1. The call still returns
  // its name, so a caller learns of the mixture only by looking at error.
  EXPECT_EQ(VX_EMIXED, loc_->error);
  // MESSAGES is not compared.
  loc_->error = 0;
  set(VX_LC_ALL,
      "VX_CTYPE = en_us\\0333.lco ; VX_COLLATE = en_us\\0333.lco ; "
      "VX_NUMERIC = en_us\\0333.lco ; VX_MONETARY = en_us\\0333.lco ; "
      "VX_TIME = en_us\\0333.lco ; VX_MESSAGES = de_de\\04e4.lco ; ");
  EXPECT_EQ(0, loc_->error);
}

TEST_F(Setup, LanginfoRows) {
  ASSERT_NE("<null", set(VX_LC_ALL, "en_us\\0333.lco").substr(0, 5));
  // Items 1 to 7 are the days from Sunday and 8 to 14 their short forms; months take twenty places
  // for each form, 15 to 34 and 35 to 54. NULL with error 0 means that the item has no text, as
  // for 66 and -1 here.
  struct Row {
    int item;
    const char *text;  // NULL: no text
  } rows[] = {
      {0, "%a %b %d %H:%M:%S %Y"}, {1, "Sunday"},  {7, "Saturday"},  {8, "Sun"},
      {15, "January"},  {26, "December"},  {35, "Jan"}, {46, "Dec"},   {55, "."},
      {56, ","},        {57, "yes"},       {58, "no"},  {59, "$"},     {60, "8859-1"},
      {61, "%m/%d/%y"}, {62, "%H:%M:%S"},  {63, "%I:%M:%S %p"},        {64, "AM"},
      {65, "PM"},       {66, nullptr},     {70, nullptr},  {71, "^[yY]"},  {72, "^[nN]"},
      {73, "gregorian\n"}, {74, nullptr},  {-1, nullptr}};
  for (const Row &r : rows) {
    loc_->error = 0;
    const char *t = vx_langinfo(loc_, r.item);
    if (r.text) {
      ASSERT_NE(nullptr, t) << r.item;
      EXPECT_STREQ(r.text, t) << r.item;
    } else {
      EXPECT_EQ(nullptr, t) << r.item;
    }
    EXPECT_EQ(0, loc_->error) << r.item;
  }
  // Month 13 of a locale with 12 months.
  EXPECT_EQ(nullptr, vx_langinfo(loc_, 27));
  EXPECT_EQ(VX_EBADCAT, loc_->error);
  loc_->error = 0;
  // 54 is the last of the short-month places and lies beyond the twelve loaded names, so it fails
  // like month 13.
  EXPECT_EQ(nullptr, vx_langinfo(loc_, 20 + 34));
  EXPECT_EQ(VX_EBADCAT, loc_->error);
  EXPECT_STREQ("voxlib-3.00.TC1", vx_version());
  // This and the next value match the COMPILER_VERSION lines of the files: 11 in a locale object,
  // 9 in a conversion object.
  EXPECT_STREQ("11", vx_lco_version());
  EXPECT_STREQ("9", vx_cvo_version());
  EXPECT_STREQ("3", vx_registry_version());
}

TEST_F(Setup, ErasOfTheLocaleAreParsedAndJoined) {
  ASSERT_NE("<null", set(VX_LC_ALL, "ja_jp\\e006.lco").substr(0, 5));
  ASSERT_EQ(2, loc_->era_count);
  ASSERT_NE(nullptr, loc_->era_records);
  const VxEra &h = loc_->era_records[0];
  EXPECT_EQ(1, h.direction);
  EXPECT_EQ(1, h.offset);
  EXPECT_EQ(1989, h.start_year);
  EXPECT_EQ(1, h.start_month);
  EXPECT_EQ(8, h.start_day);
  // An end of "+*" leaves the era open and is kept as end_direction 1; Showa below has a real end
  // date and therefore 0.
  EXPECT_EQ(1, h.end_direction);
  EXPECT_STREQ("Heisei", h.name);
  EXPECT_STREQ("H", h.second_name);
  EXPECT_STREQ("%EC%Ey", h.format);
  ASSERT_NE(nullptr, h.wide_format);
  EXPECT_EQ((uint32_t)'%', h.wide_format[0]);
  const VxEra &s = loc_->era_records[1];
  EXPECT_EQ(0, s.end_direction);
  EXPECT_EQ(1989, s.end_year);
  EXPECT_EQ(7, s.end_day);
  EXPECT_STREQ("+:1:1989/01/08:+*:Heisei:H:%EC%Ey\n+:1:1926/12/25:1989/01/07:Showa:S:%EC%Ey",
               vx_langinfo(loc_, 66));
  EXPECT_STREQ("zero\none\ntwo", vx_langinfo(loc_, 70));
  EXPECT_STREQ("%EC%Ey/%m/%d", vx_langinfo(loc_, 67));
}

TEST_F(Setup, EraStringRows) {
  ASSERT_NE("<null", set(VX_LC_ALL, "en_us\\0333.lco").substr(0, 5));
  struct Row {
    const char *era;
    int error;  // 0: parses
  } rows[] = {
      {"+:1:1989/01/08:+*:Heisei:H:%EC%Ey", 0},
      {"-:-3:-100/1/1:-*:BC:B:%Ey", 0},
      {"+:1:1989/01/08:+*:Heisei:H", VX_ENOMEM},  // the second name is not closed
      {"+:1:1989/01/08:+*:Heisei", VX_ENOMEM},
      {"*:1:1989/01/08:+*:Heisei:H:%EC%Ey", VX_EERASPEC},
      {"+:x:1989/01/08:+*:Heisei:H:%EC%Ey", VX_EERASPEC},
      {"+:1:1989-01-08:+*:Heisei:H:%EC%Ey", VX_EERASPEC},
      {"+:1:1989/01/08:*:Heisei:H:%EC%Ey", VX_EERASPEC},
      {"", VX_EERASPEC},
  };
  for (const Row &r : rows) {
    size_t n = strlen(r.era);
    char *text = (char *)vx_malloc(n + 4);
    memcpy(text, r.era, n);
    memset(text + n, 0, 4);
    // The locale's own eras are set aside and put back at the end of each turn, because in between
    // loc_->eras points at the local variable text, which is gone after the turn.
    char **old = loc_->eras;
    int old_count = loc_->era_count;
    VxEra *old_records = loc_->era_records;
    loc_->eras = &text;
    loc_->era_count = 1;
    // Starting from NULL keeps the locale's own records out of the parse and lets the failure
    // branch check that none were left behind.
    loc_->era_records = nullptr;
    loc_->error = 0;
    int got = vx_parse_eras(loc_);
    EXPECT_EQ(r.error ? -1 : 0, got) << r.era;
    EXPECT_EQ(r.error, loc_->error) << r.era;
    if (got == 0) {
      EXPECT_NE(nullptr, loc_->era_records[0].format) << r.era;
      // The records parsed here drop out of the locale when the old pointer is put back, so they
      // are freed by hand, the texts before the array that holds their pointers.
      vx_free(loc_->era_records[0].name);
      vx_free(loc_->era_records[0].second_name);
      vx_free(loc_->era_records[0].format);
      vx_free(loc_->era_records);
    } else {
      EXPECT_EQ(nullptr, loc_->era_records) << r.era;
    }
    loc_->eras = old;
    loc_->era_count = old_count;
    loc_->era_records = old_records;
    vx_free(text);
  }
}

TEST_F(Setup, NameTriesMatchTheShortestNameInAnyCase) {
  ASSERT_NE("<null", set(VX_LC_ALL, "en_us\\0333.lco").substr(0, 5));
  // A match ends at the first complete name: "sept" gives value 8 with length 3, and the t is left
  // over. "Ma" is only the start of March and May, so it does not match. Values count from 0, so
  // Thursday is 4.
  struct Row {
    int trie;
    const char *text;
    int value, length;  // value -1: no match
  } rows[] = {
      {VX_TRIE_ABMON, "SEP", 8, 3},     {VX_TRIE_ABMON, "sept", 8, 3},
      {VX_TRIE_ABMON, "Xyz", -1, 0},    {VX_TRIE_MON, "march 3", 2, 5},
      {VX_TRIE_MON, "Ma", -1, 0},       {VX_TRIE_DAY, "THURSDAY", 4, 8},
      {VX_TRIE_ABDAY, "sat", 6, 3},     {VX_TRIE_AMPM, "pm", 1, 2},
      {VX_TRIE_ERA, "x", -1, 0},
  };
  for (const Row &r : rows) {
    std::vector<uint32_t> w = wide(r.text);
    int length = -1, value = -1;
    int got = vx_trie_match(loc_, r.trie, w.data(), &length, &value);
    if (r.value < 0) {
      EXPECT_EQ(-1, got) << r.text;
    } else {
      EXPECT_EQ(0, got) << r.text;
      EXPECT_EQ(r.value, value) << r.text;
      EXPECT_EQ(r.length, length) << r.text;
    }
  }
  // The era tries of a locale with eras.
  ASSERT_NE("<null", set(VX_LC_ALL, "ja_jp\\e006.lco").substr(0, 5));
  std::vector<uint32_t> w = wide("showa 64");
  int length, value;
  // Showa is the second era record, so its value is 1, and the match stops before the blank with
  // length 5.
  ASSERT_EQ(0, vx_trie_match(loc_, VX_TRIE_ERA, w.data(), &length, &value));
  EXPECT_EQ(1, value);
  EXPECT_EQ(5, length);
  w = wide("h");
  ASSERT_EQ(0, vx_trie_match(loc_, VX_TRIE_SECOND_ERA, w.data(), &length, &value));
  EXPECT_EQ(0, value);
}

}  // namespace
