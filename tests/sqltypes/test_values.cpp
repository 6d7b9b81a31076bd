// SQL values: host-type getters, NULL forms, the stored row forms, values and stored values as
// text in fields, number text, and the money settings of DBMONEY. On the client-locale
// fall-back ("C" punctuation and money layout).
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "oslib/client_state.h"
#include "oslib/env.h"
#include "oslib/strpool.h"
#include "sqltypes/date_value.h"
#include "sqltypes/money.h"
#include "sqltypes/sql_value.h"
#include "sqltypes/value_text.h"

namespace {

// Checks how SQL values become text, numbers, dates and stored row bytes, and how they come back.
// Small builders fill an SqlValue by hand, and most tests run a table of such values through the
// library, comparing the return code or client status with the result. Money and decimal
// punctuation are settled per thread, so the tests that depend on DBMONEY set it first and then
// run their body in a new thread. The truncation check and the fixed date for today outlast a
// call, so the tests that change them put them back.
int32_t kDec31() { return 35794; }

SqlValue integer(int32_t v) {
  SqlValue s = {};
  s.type = SQL_INTEGER;
  s.v.integer = v;
  return s;
}
SqlValue smallint(int16_t v) {
  SqlValue s = {};
  s.type = SQL_SMALLINT;
  s.v.small = v;
  return s;
}
SqlValue real(double v) {
  SqlValue s = {};
  s.type = SQL_FLOAT;
  s.v.real = v;
  return s;
}
// The value only points at t, so the characters must outlive it; the callers here pass string
// literals. The length leaves out the terminator.
SqlValue text(const char *t, int type = SQL_CHAR) {
  SqlValue s = {};
  s.type = (int16_t)type;
  s.v.text.text = t;
  s.v.text.length = (int16_t)strlen(t);
  return s;
}
// The qualifier packs the precision into the high byte and the scale into the low one, so (5, 2)
// becomes 0x0502. The digits are not fitted to that scale here: "1.5" with scale 2 gains its last
// zero only when it is turned into text as "1.50".
SqlValue decimal(const char *t, int precision, int scale, int type = SQL_DECIMAL) {
  SqlValue s = {};
  s.type = (int16_t)type;
  s.qualifier = (int16_t)(precision << 8 | scale);
  decimal_from_text(t, -1, &s.v.decimal);
  return s;
}
// Datetimes and intervals both travel in the decimal member: parsing leaves the fields as one
// decimal number, and the qualifier says which fields its digits stand for.
SqlValue datetime(const char *t, DtQualifier q, bool interval = false) {
  SqlValue s = {};
  s.type = interval ? SQL_INTERVAL : SQL_DATETIME;
  s.qualifier = (int16_t)q;
  DateTimeValue dt;
  if (interval) interval_from_text(t, &dt, q);
  else datetime_from_text(t, &dt, q);
  s.v.decimal = dt.value;
  return s;
}

// Returns what a caller would see: a terminated string at width 0, otherwise exactly width
// characters with no terminator expected. A failure at width 0 gives "unchanged", because the
// filler holds no terminator that could end a string read.
std::string field(const SqlValue &v, int width, int left, int *rc) {
  char out[1100];
  memset(out, '#', sizeof out);
  *rc = value_to_text(&v, out, sizeof out, width, left);
  if (width == 0) return *rc ? "unchanged" : std::string(out);
  // The filler byte just behind the field must survive. A terminator written there would make the
  // comparison fail with <overrun> in the text.
  return std::string(out, width) + (out[width] == '#' ? "" : "<overrun>");
}

// Runs body in a thread of its own (the money settings load once per thread) with DBMONEY.
template <class F> void with_dbmoney(const char *value, F body) {
  // A null value and an empty one both leave DBMONEY empty. It must be set before the thread
  // starts, since the body's first use of the settings reads it.
  env_put("DBMONEY", value ? value : "");
  // Joining at once keeps the variable from being cleared while the body still runs.
  std::thread(body).join();
  env_put("DBMONEY", "");
}

// At width 0 text takes its natural length; a positive width pads on the right when left is 1 and
// on the left when it is 0. A number that does not fit becomes asterisks with an error code, while
// character text is cut and still succeeds: "abcdef" at width 3 gives "abc" and 0.
TEST(ValueText, Fields) {
  with_dbmoney(nullptr, [] {
    struct {
      SqlValue v;
      int width, left;
      int rc;
      const char *want;
    } rows[] = {
        {integer(42), 5, 0, 0, "   42"},
        {integer(42), 5, 1, 0, "42   "},
        {integer(42), 1, 0, VALUE_TEXT_DOES_NOT_FIT, "*"},
        {integer(-2147483647), 0, 0, 0, "-2147483647"},
        {smallint(-5), 0, 0, 0, "-5"},
        {real(1e200), 0, 0, 0, "1.000000e+200"},
        {real(1234.5), 0, 0, 0, "1234.5"},
        {real(0.1), 0, 0, 0, "0.1"},
        {real(-2.5e-10), 0, 0, 0, "-0.00000000025"},
        {decimal("1.5", 5, 2), 0, 0, 0, "1.50"},
        {decimal("0.33333333333333333", 16, 255), 0, 0, 0, "0.3333333333333333"},
        {decimal("12345.678", 8, 3), 6, 0, 0, "  1e04"},  // the exponent form when the digits do not fit
        {decimal("12345.678", 8, 3), 3, 0, VALUE_TEXT_DOES_NOT_FIT, "***"},
        {text("abcdef"), 3, 0, 0, "abc"},
        {text("ab", SQL_VARCHAR), 4, 1, 0, "ab  "},
        {datetime("1997-12-31", dt_qualifier_normal(DT_YEAR, DT_DAY)), 0, 0, 0, "1997-12-31"},
        {datetime("500 10", dt_qualifier(5, DT_DAY, DT_HOUR), true), 0, 0, 0, " 500 10"},
        {decimal("1234.5", 8, 2, SQL_MONEY), 0, 0, 0, "1234.50"},
    };
    for (auto &r : rows) {
      int rc;
      std::string got = field(r.v, r.width, r.left, &rc);
      EXPECT_EQ(r.rc, rc) << r.want;
      EXPECT_EQ(r.want, got) << r.want;
    }
    // A DATE is held as a day count in the integer member, so an integer value is built and
    // relabelled. With DBDATE empty, day 35794 prints as month, day and year.
    SqlValue d = integer(kDec31());
    d.type = SQL_DATE;
    int rc;
    env_put("DBDATE", "");
    EXPECT_EQ("12/31/1997", field(d, 0, 0, &rc));
    SqlValue n;
    // NULL fills its field with blanks and reports success, so neither the text nor the code tells
    // it from a blank string.
    value_init_null(&n, SQL_INTEGER);
    EXPECT_EQ("    ", field(n, 4, 0, &rc));
    EXPECT_EQ(0, rc);
    SqlValue b = {};
    b.type = SQL_BYTE;
    EXPECT_EQ("", field(b, 0, 0, &rc));
    char small[2];
    SqlValue v42 = integer(42);
    // "42" needs three bytes with its terminator, and a field of five needs at least five, so a
    // two-byte buffer is refused in both forms.
    EXPECT_EQ(VAL_TOO_SMALL, value_to_text(&v42, small, sizeof small, 0, 0));
    EXPECT_EQ(VAL_TOO_SMALL, value_to_text(&v42, small, sizeof small, 5, 0));
  });
}

// The separator splits DBMONEY: what precedes it is the front symbol and what follows it the back
// symbol. A comma also becomes the decimal sign of plain numbers, and the period then takes over
// as thousands separator.
TEST(ValueText, DbmoneySettings) {
  with_dbmoney(",DM", [] {
    const MoneySettings *m = dbmoney_load();
    EXPECT_EQ(MONEY_FROM_DBMONEY, m->state);
    EXPECT_STREQ("", m->front);
    EXPECT_STREQ("DM", m->back);
    EXPECT_STREQ(",", m->mon_decimal_sep);
    EXPECT_STREQ(",", m->decimal_sep);
    EXPECT_STREQ(".", m->thousands_sep);
    EXPECT_STREQ(".", m->mon_thousands_sep);
    // This entry is 0 while the symbol stands behind the amount; the "DM," case expects 1 with the
    // symbol in front.
    EXPECT_EQ(0, m->small[2]);
    int rc;
    EXPECT_EQ("1234,50DM", field(decimal("1234.5", 8, 2, SQL_MONEY), 0, 0, &rc));
    EXPECT_EQ("1,5", field(decimal("1.5", 4, 1), 0, 0, &rc));
    char out[32];
    // Normalizing undoes the local form: leading blanks, thousands separators and the symbol go,
    // and the decimal comma becomes a period.
    EXPECT_EQ(0, money_text_normalize("  1.234,50DM", -1, out, sizeof out));
    EXPECT_STREQ("1234.50", out);
    EXPECT_EQ(0, number_text_normalize("1.234,5", out, sizeof out));
    EXPECT_STREQ("1234.5", out);
    // The result "1234.5" takes seven bytes with its terminator, so a room of 4 is refused.
    EXPECT_EQ(VAL_TOO_SMALL, number_text_normalize("1.234,5", out, 4));
    double d;
    EXPECT_EQ(0, text_to_double("1,25", &d));
    EXPECT_EQ(1.25, d);
  });
  with_dbmoney("DM,", [] {
    const MoneySettings *m = dbmoney_load();
    EXPECT_STREQ("DM", m->front);
    EXPECT_STREQ("", m->back);
    EXPECT_EQ(1, m->small[2]);
    int rc;
    EXPECT_EQ("DM1234,50", field(decimal("1234.5", 8, 2, SQL_MONEY), 0, 0, &rc));
    // "DM1234,50" has nine characters, so a field of ten gets one blank, placed before the symbol
    // and not between symbol and digits.
    EXPECT_EQ(" DM1234,50", field(decimal("1234.5", 8, 2, SQL_MONEY), 10, 0, &rc));
    char out[32];
    EXPECT_EQ(0, money_text_normalize("DM1234,50", -1, out, sizeof out));
    EXPECT_STREQ("1234.50", out);
    // Nine characters and a terminator make ten bytes: a room of 9 is one short, and 10 is an
    // exact fit.
    EXPECT_EQ(VAL_TOO_SMALL, money_text_decorate("1234,50", out, 9));
    EXPECT_EQ(0, money_text_decorate("1234,50", out, 10));
  });
  with_dbmoney("12345678901234567890123456789012.x", [] {
    const MoneySettings *m = dbmoney_load();
    EXPECT_EQ(28u, strlen(m->front));  // digits became '*', cut at 28
    EXPECT_EQ('*', m->front[0]);
    EXPECT_STREQ("9", m->mon_decimal_sep);  // the 29th character is the separator
  });
  with_dbmoney(nullptr, [] {
    EXPECT_EQ(MONEY_FROM_LOCALE, dbmoney_load()->state);
    EXPECT_EQ(2, dbmoney_frac_digits());
    char printed[16] = "1.5";
    EXPECT_EQ(0, number_text_localize(printed, sizeof printed));
    EXPECT_STREQ("1.5", printed);
  });
}

// Two kinds of exponent trouble have separate codes. "1.5e" and "1e99999" fail on the exponent
// itself, while "1e400" has a readable exponent but a result beyond a double. "1e-309" is refused
// although a double could hold it as a subnormal, and a zero mantissa makes even e500 harmless.
TEST(ValueText, TextToDouble) {
  struct {
    const char *text;
    int rc;
    double want;
  } rows[] = {
      {" -1.5e3 ", 0, -1500},          {"1.5x", VAL_BAD_NUMBER, 0},  {"1e400", VAL_FLOAT_CONVERSION, 0},
      {"0x1F", 0, 31},                 {".5", 0, 0.5},                {"0.1", 0, 0.1},
      {"1.5e", VALUE_BAD_EXPONENT, 0}, {"1e99999", VALUE_BAD_EXPONENT, 0},
      {"1e-308", 0, 1e-308},           {"1e-309", VAL_FLOAT_CONVERSION, 0},
      {"0.000e500", 0, 0},             {"x", VAL_BAD_NUMBER, 0},
      {"123456789012345678901234567890", 0, 123456789012345678901234567890.0},
      {"+7\n", 0, 7},
  };
  for (auto &r : rows) {
    double d = 99;
    // The number is compared only after success, so the table makes no promise about what d holds
    // after a failure.
    EXPECT_EQ(r.rc, text_to_double(r.text, &d)) << r.text;
    if (r.rc == 0) {
      EXPECT_EQ(r.want, d) << r.text;
    }
  }
  double d;
  // The range check must also catch numbers without an exponent: 400 nines overflow, while a 1
  // with 305 zeros is still converted exactly to 1e305.
  std::string many(400, '9');
  EXPECT_EQ(VAL_FLOAT_CONVERSION, text_to_double(many.c_str(), &d));
  std::string long_one = "1" + std::string(305, '0');
  EXPECT_EQ(0, text_to_double(long_one.c_str(), &d));
  EXPECT_EQ(1e305, d);
  // Blank text is a NULL and not an error, so the caller has to test the number as well as the
  // code.
  EXPECT_EQ(0, text_to_double("   ", &d));
  EXPECT_TRUE(decimal_double_is_null(d));
  int16_t e;
  EXPECT_EQ(0, text_to_exponent("32767", &e));
  EXPECT_EQ(32767, e);
  // 32767 is the largest exponent taken. -32768 is what empty text yields, so it marks an exponent
  // that is absent.
  EXPECT_EQ(VAL_SMALLINT_OVERFLOW, text_to_exponent("32768", &e));
  EXPECT_EQ(0, text_to_exponent("", &e));
  EXPECT_EQ(-32768, e);
  EXPECT_EQ(VAL_BAD_NUMBER, text_to_exponent("1x", &e));
}

// Stored integers have their high byte first, and the lowest value stands for NULL. VARCHAR starts
// with a length byte, cut to the declared length when larger; CHAR is NULL when its first byte is
// 0. Positive decimals start with 0xC0 plus the count of base-100 digits before the point: 0xC1,
// 1, 50 reads as 1.50.
TEST(ValueText, StoredForms) {
  struct {
    std::vector<unsigned char> bytes;
    int type, length;
    bool null;
    const char *want;
  } rows[] = {
      {{0x80, 0x00}, SQL_SMALLINT, 0, true, ""},
      {{0xFF, 0xFE}, SQL_SMALLINT, 0, false, "-2"},
      {{0, 0, 1, 0}, SQL_INTEGER, 0, false, "256"},
      {{0x80, 0, 0, 0}, SQL_DATE, 0, true, ""},
      {{3, 'a', 'b', 'c', 0}, SQL_VARCHAR, 10, false, "abc"},
      {{5, 'a', 'b', 'c', 'd', 'e'}, SQL_VARCHAR, 2, false, "ab"},
      {{1, 0}, SQL_VARCHAR, 10, true, ""},
      {{0, ' ', ' '}, SQL_CHAR, 3, true, ""},
      {{'x', 'y', ' '}, SQL_CHAR, 3, false, "xy "},
      {{0xC1, 1, 50, 0}, SQL_DECIMAL, 5 << 8 | 1, false, "1.5"},
      {{0, 0, 0, 0}, SQL_DECIMAL, 5 << 8 | 1, true, ""},
      {{0xC7, 19, 97, 12, 31}, SQL_DATETIME, dt_qualifier_normal(DT_YEAR, DT_DAY), false, "1997-12-31"},
  };
  for (auto &r : rows) {
    SqlValue v;
    EXPECT_EQ(0, value_from_storage(r.bytes.data(), r.type, r.length, &v)) << r.want;
    EXPECT_EQ(r.null, value_is_null(&v)) << r.want;
    char out[64];
    // The same bytes go straight to text as well, so both readers must agree; a NULL comes out as
    // an empty string at width 0.
    EXPECT_EQ(0, storage_to_text(r.bytes.data(), r.type, r.length, out, sizeof out, 0, 0)) << r.want;
    EXPECT_STREQ(r.want, out);
  }
  double two_and_half = 2.5;
  unsigned char raw[8];
  // FLOAT is stored in the host's own byte order, unlike the integers above, so a plain copy of
  // the double makes a valid stored form.
  memcpy(raw, &two_and_half, 8);
  char out[16];
  EXPECT_EQ(0, storage_to_text(raw, SQL_FLOAT, 0, out, sizeof out, 5, 0));
  // Only five bytes are compared because a field of fixed width carries no terminator.
  EXPECT_EQ(0, memcmp("  2.5", out, 5));
  SqlValue v;
  unsigned char blob[64] = {0};
  EXPECT_EQ(VAL_NOT_POSSIBLE, value_from_storage(blob, SQL_BYTE, 0, &v));
}

TEST(ValueText, Alignment) {
  EXPECT_EQ(8u, ctype_align(5, SQL_INTEGER));
  EXPECT_EQ(8u, ctype_align(5, SQL_FLOAT));
  // Offset 5 rounds up to 8 for 4-byte and 8-byte alignment alike. Offset 9 tells them apart: a
  // double moves to 16 and a date only to 12.
  EXPECT_EQ(16u, ctype_align(9, C_DOUBLE));
  EXPECT_EQ(12u, ctype_align(9, C_DATE));
  EXPECT_EQ(5u, ctype_align(5, SQL_CHAR));
  alignas(8) unsigned char chunk[STRPOOL_CHUNK_SIZE];
  StringPoolChunk *c = (StringPoolChunk *)chunk;
  // A chunk offers 1,020 bytes here. With 13 used, three bytes of padding bring the next position
  // to 16 and leave 1,004 free.
  c->free_bytes = 1007;  // 13 bytes used
  EXPECT_EQ((char *)chunk + 16, strpool_align(c));
  EXPECT_EQ(1004, c->free_bytes);
  c->free_bytes = 2;  // 1,018 used: 6 bytes of padding do not fit
  strpool_align(c);
  EXPECT_EQ(0, c->free_bytes);
}

// The getters hand back a value and leave the outcome in the client status. Fractions are cut
// toward zero: 12.7 gives 12 and -7.9 gives -7. A number too large for 32 bits reports the integer
// overflow even when a short was asked for.
TEST(Values, Getters) {
  client_status_set(0);
  SqlValue s = smallint(-32768);
  // -32768 comes back as it is but with an overflow status, since a host short uses that value for
  // NULL.
  EXPECT_EQ(-32768, value_get_short(&s));
  EXPECT_EQ(VAL_SMALLINT_OVERFLOW, client_status_get());
  struct {
    SqlValue v;
    int16_t want_short;
    int short_rc;
    int32_t want_int;
    int int_rc;
  } rows[] = {
      {integer(40000), INT16_MIN, VAL_SMALLINT_OVERFLOW, 40000, 0},
      {integer(32767), 32767, 0, 32767, 0},
      {integer(INT32_MIN), INT16_MIN, VAL_INTEGER_OVERFLOW, INT32_MIN, VAL_INTEGER_OVERFLOW},
      {decimal("12.7", 4, 1), 12, 0, 12, 0},
      {decimal("3e9", 10, 0), INT16_MIN, VAL_INTEGER_OVERFLOW, INT32_MIN, VAL_INTEGER_OVERFLOW},
      {text("123"), 123, 0, 123, 0},
      {text("abc"), INT16_MIN, VAL_BAD_NUMBER, INT32_MIN, VAL_BAD_NUMBER},
      {real(-7.9), -7, 0, -7, 0},
  };
  for (auto &r : rows) {
    EXPECT_EQ(r.want_short, value_get_short(&r.v));
    // The status is not cleared between the calls, so a getter that succeeds must itself reset
    // what the last failure left.
    EXPECT_EQ(r.short_rc, client_status_get()) << r.want_int;
    EXPECT_EQ(r.want_int, value_get_int(&r.v));
    EXPECT_EQ(r.int_rc, client_status_get()) << r.want_int;
  }
  SqlValue b = {};
  b.type = SQL_TEXT;
  EXPECT_EQ(INT32_MIN, value_get_int(&b));
  EXPECT_EQ(VAL_BLOB, client_status_get());
  SqlValue dt = datetime("1997-01-01", dt_qualifier_normal(DT_YEAR, DT_DAY));
  value_get_double(&dt);
  EXPECT_EQ(VAL_NOT_POSSIBLE, client_status_get());

  int32_t fixed = 35581;
  // Pinning today to 35581, which is 1 June 1997, makes the keyword testable. The keyword is
  // matched in lower case only.
  date_set_fixed_today(&fixed);
  SqlValue today = text("today");
  EXPECT_EQ(35581, value_get_date(&today));
  SqlValue upper = text("Today");
  EXPECT_NE(35581, value_get_date(&upper));
  EXPECT_NE(0, client_status_get());
  date_set_fixed_today(nullptr);
  SqlValue date_text = text("12/31/1997");
  EXPECT_EQ(35794, value_get_date(&date_text));
  EXPECT_EQ(35794, value_get_date(&dt) + 364);
  SqlValue far = integer(3000000);
  // An out-of-range day count is still returned unchanged, so only the status reveals the problem.
  EXPECT_EQ(3000000, value_get_date(&far));
  EXPECT_EQ(VAL_DATE_RANGE, client_status_get());

  int is_null = 0;
  SqlValue blank = text("   ");
  EXPECT_EQ(0.0, value_get_double_null(&blank, &is_null));
  EXPECT_EQ(1, is_null);
  SqlValue half = decimal("0.5", 2, 1);
  EXPECT_EQ(0.5, value_get_double(&half));
  Decimal d;
  SqlValue bad = text("1.2.3");
  EXPECT_EQ(VAL_BAD_NUMBER, value_get_decimal(&bad, &d, 0));
  SqlValue r = real(0.25);
  EXPECT_EQ(0, value_get_decimal(&r, &d, 0));
  Decimal quarter;
  decimal_from_text("0.25", -1, &quarter);
  EXPECT_EQ(0, decimal_compare(&d, &quarter));

  DateTimeValue out;
  SqlValue day = integer(35794);
  day.type = SQL_DATE;
  // Widening a date to a datetime fills the added hour and minute with zeros.
  EXPECT_EQ(0, value_get_datetime(&day, &out, dt_qualifier_normal(DT_YEAR, DT_MINUTE)));
  char t[40];
  datetime_to_text(&out, t, sizeof t);
  EXPECT_STREQ("1997-12-31 00:00", t);
  SqlValue ym = datetime("5-03", dt_qualifier(4, DT_YEAR, DT_MONTH), true);
  // Months have no fixed number of days, so a year-month interval cannot become days. Within its
  // own class it converts: 5 years and 3 months are 5 * 12 + 3 = 63 months.
  EXPECT_EQ(DT_INCOMPATIBLE, value_get_interval(&ym, &out, dt_qualifier(4, DT_DAY, DT_DAY)));
  EXPECT_EQ(0, value_get_interval(&ym, &out, dt_qualifier(4, DT_MONTH, DT_MONTH)));
  interval_to_text(&out, t, sizeof t);
  EXPECT_STREQ("   63", t);
}

// Negative decimals store complements: 1.5 is C1 01 32 in hex, so -1.5 starts with 3E, then 99 - 1
// = 98 and 100 - 50 = 50. DECIMAL(7,1) rounds 12345.678 to 12345.7, but DECIMAL(5,2) has room for
// three digits before the point and refuses it.
TEST(Values, StoredRowForms) {
  struct {
    const char *name;
    SqlValue v;
    int type, length;
    int strict;
    int rc;
    std::vector<unsigned char> bytes;
  } rows[] = {
      {"12345.678 into DECIMAL(5,2)", decimal("12345.678", 8, 3), SQL_DECIMAL, 5 << 8 | 2, 0, VAL_DECIMAL_FIT, {}},
      {"12345.678 into DECIMAL(8,3)", decimal("12345.678", 8, 3), SQL_DECIMAL, 8 << 8 | 3, 0, 0, {0xC3, 1, 23, 45, 67, 80}},
      {"12345.678 into DECIMAL(7,1)", decimal("12345.678", 8, 3), SQL_DECIMAL, 7 << 8 | 1, 0, 0, {0xC3, 1, 23, 45, 70}},
      {"-1.5 into DECIMAL(5,1)", decimal("-1.5", 5, 1), SQL_DECIMAL, 5 << 8 | 1, 0, 0, {0x3E, 98, 50, 0}},
      {"10 characters into CHAR(5), strict", text("abcdefghij"), SQL_CHAR, 5, 1, VAL_TRUNCATED, {}},
      {"10 characters into CHAR(5)", text("abcdefghij"), SQL_CHAR, 5, 0, 0, {'a', 'b', 'c', 'd', 'e'}},
      {"trailing blanks into CHAR(3), strict", text("ab    "), SQL_CHAR, 3, 1, 0, {'a', 'b', ' '}},
      {"integer into CHAR(6)", integer(42), SQL_CHAR, 6, 0, 0, {'4', '2', ' ', ' ', ' ', ' '}},
      {"NULL into INTEGER NOT NULL", [] { SqlValue n; value_init_null(&n, SQL_INTEGER); return n; }(),
       SQL_INTEGER | SQL_NOT_NULL, 0, 0, VAL_NULL_NOT_ALLOWED, {}},
      {"NULL into INTEGER", [] { SqlValue n; value_init_null(&n, SQL_INTEGER); return n; }(),
       SQL_INTEGER, 0, 0, 0, {0x80, 0, 0, 0}},
      {"258 into INTEGER", integer(258), SQL_INTEGER, 0, 0, 0, {0, 0, 1, 2}},
      {"-2 into SMALLINT", integer(-2), SQL_SMALLINT, 0, 0, 0, {0xFF, 0xFE}},
      {"40000 into SMALLINT", integer(40000), SQL_SMALLINT, 0, 0, VAL_SMALLINT_OVERFLOW, {}},
      {"abc into VARCHAR(5)", text("abc"), SQL_VARCHAR, 5, 0, 0, {3, 'a', 'b', 'c', 0, 0}},
      {"NULL into VARCHAR(2)", [] { SqlValue n; value_init_null(&n, SQL_VARCHAR); return n; }(),
       SQL_VARCHAR, 2, 0, 0, {1, 0, 0}},
      {"NULL into CHAR(3)", [] { SqlValue n; value_init_null(&n, SQL_CHAR); return n; }(),
       SQL_CHAR, 3, 0, 0, {0, ' ', ' '}},
      {"1e39 into SMALLFLOAT", real(1e39), SQL_SMALLFLOAT, 0, 0, VAL_SMALLFLOAT_RANGE, {}},
      {"1e-46 into SMALLFLOAT", real(1e-46), SQL_SMALLFLOAT, 0, 0, VAL_SMALLFLOAT_RANGE, {}},
      {"date text into DATETIME", text("1997-12-31"), SQL_DATETIME, dt_qualifier_normal(DT_YEAR, DT_DAY), 0, 0,
       {0xC7, 19, 97, 12, 31}},
      {"integer into BYTE", integer(1), SQL_BYTE, 0, 0, VAL_BLOB, {}},
      {"today text into DATE", text("12/31/1997"), SQL_DATE, 0, 0, 0, {0, 0, 0x8B, 0xD2}},
  };
  for (auto &r : rows) {
    client_set_truncation_check((int16_t)r.strict);
    unsigned char out[64];
    // The filler shows where writing stopped: the byte just behind the expected form must still be
    // 0xEE.
    memset(out, 0xEE, sizeof out);
    int rc = value_to_storage(&r.v, out, sizeof out, r.type, r.length);
    EXPECT_EQ(r.rc, rc) << r.name;
    EXPECT_EQ(r.rc, client_status_get()) << r.name;
    if (rc == 0) {
      EXPECT_EQ(r.bytes, std::vector<unsigned char>(out, out + r.bytes.size())) << r.name;
      EXPECT_EQ(0xEE, out[r.bytes.size()]) << r.name << ": wrote past its form";
    }
  }
  client_set_truncation_check(0);
  // The DECIMAL(8,3) form reads back equal.
  SqlValue v = decimal("12345.678", 8, 3), back;
  unsigned char out[6];
  ASSERT_EQ(0, value_to_storage(&v, out, sizeof out, SQL_DECIMAL, 8 << 8 | 3));
  value_from_storage(out, SQL_DECIMAL, 8 << 8 | 3, &back);
  EXPECT_EQ(0, decimal_compare(&v.v.decimal, &back.v.decimal));
  // A buffer shorter than the form is refused.
  EXPECT_EQ(VAL_TOO_SMALL, value_to_storage(&v, out, 5, SQL_DECIMAL, 8 << 8 | 3));
  // FLOAT and SMALLFLOAT round-trip through their stored bytes.
  for (double x : {0.1, -1e300, 3.0e38}) {
    SqlValue f = real(x), g;
    unsigned char b8[8], b4[4];
    ASSERT_EQ(0, value_to_storage(&f, b8, 8, SQL_FLOAT, 0));
    value_from_storage(b8, SQL_FLOAT, 0, &g);
    EXPECT_EQ(x, g.v.real);
    // -1e300 has no SMALLFLOAT form, so it is left out here; 3.0e38 lies just under the largest
    // float.
    if (fabs(x) < 3.4e38) {
      ASSERT_EQ(0, value_to_storage(&f, b4, 4, SQL_SMALLFLOAT, 0));
      value_from_storage(b4, SQL_SMALLFLOAT, 0, &g);
      EXPECT_EQ((float)x, g.v.real4);
    }
  }
}

// Host NULLs are in little-endian order, so a short is 00 80 where its stored form is 80 00. The
// buffer starts as 0x11 so that bytes left unwritten show up.
TEST(Values, NullForms) {
  unsigned char buf[32];
  memset(buf, 0x11, sizeof buf);
  EXPECT_EQ(0, value_set_null(C_SHORT, buf));
  EXPECT_EQ(0, memcmp(buf, "\x00\x80", 2));
  EXPECT_EQ(0, value_set_null(SQL_INTEGER, buf));  // SQL code 2 is a host long
  EXPECT_EQ(0, memcmp(buf, "\x00\x00\x00\x80", 4));
  EXPECT_EQ(0, value_set_null(C_DOUBLE, buf));
  // The all-ones pattern is a NaN, which compares unequal even to itself, so the test looks at the
  // bytes.
  EXPECT_EQ(0, memcmp(buf, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8));
  EXPECT_EQ(0, value_set_null(C_CHAR, buf));
  EXPECT_EQ(0, buf[0]);
  Decimal d;
  EXPECT_EQ(0, value_set_null(SQL_DECIMAL, &d));
  EXPECT_EQ(DECIMAL_NULL, d.sign);
  SqlLocator loc = {};
  EXPECT_EQ(0, value_set_null(C_LOCATOR, &loc));
  EXPECT_EQ(-1, loc.indicator);
  EXPECT_EQ(VAL_NOT_POSSIBLE, value_set_null(99, buf));
  SqlValue v;
  value_init_null(&v, SQL_MONEY);
  EXPECT_EQ(-1, v.indicator);
  EXPECT_EQ(VALUE_INIT_NULL, v.flags);
  EXPECT_EQ(C_LONG, sql_to_host_type(C_INT));
  EXPECT_EQ(-1, sql_to_host_type(SQL_NONE));
  EXPECT_EQ(1, text_rest_blank(" \t "));
  EXPECT_EQ(0, text_rest_blank(" x"));
}

}  // namespace
