// The host hooks as the library calls them, and the text readers of the object files.
#include <gtest/gtest.h>

#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "sqltypes/datetime.h"
#include "tests/vox/vox_stream.h"
#include "vox/vx.h"
#include "vox/vx_hooks.h"
#include "vox/vx_object.h"

namespace {

TEST(Hooks, ErrorWordEnvironmentAndMemory) {
  struct {
    int error;
    int other;
  } object = {5, 6};
  EXPECT_EQ(&object.error, vx_ext_errno(&object));
  vx_set_error(&object, VX_ENOFILE);
  EXPECT_EQ(8, object.error);
  EXPECT_EQ(8, vx_get_error(&object));
  vx_set_error(nullptr, 3);  // nothing to store into

  // The environment comes from the host's table: DBPATH has its built-in default.
  _putenv("DBPATH=");
  ASSERT_NE(nullptr, vx_ext_getenv("DBPATH"));
  EXPECT_STREQ(".", vx_ext_getenv("DBPATH"));
  _putenv("VX_LANG=");
  EXPECT_EQ(nullptr, vx_getenv_set("VX_LANG"));
  _putenv("VX_LANG=en_US.8859-1");
  EXPECT_STREQ("en_US.8859-1", vx_getenv_set("VX_LANG"));
  _putenv("VX_LANG=");

  EXPECT_EQ(nullptr, vx_malloc(0));
  void *b = vx_malloc(16);
  ASSERT_NE(nullptr, b);
  vx_free(b);
  vx_free(nullptr);
}

TEST(Hooks, ClockRecords) {
  VxTimeRecord t;
  memset(&t, 0x55, sizeof t);
  time_t before = time(nullptr);
  ASSERT_EQ(0, vx_ext_currtime(&t));
  struct tm lt = *localtime(&before);
  EXPECT_EQ(0, t.unused0);
  EXPECT_EQ(0, t.unused10);
  EXPECT_EQ(0, t.unused11);
  EXPECT_EQ(lt.tm_year, t.year);
  EXPECT_EQ(lt.tm_mon, t.mon);
  EXPECT_EQ(lt.tm_yday, t.yday);
  EXPECT_EQ(lt.tm_wday, t.wday);
  EXPECT_GE(t.sec, 0);
  EXPECT_LE(t.sec, 60);

  VxDateRecord d;
  ASSERT_EQ(0, vx_ext_currdate(&d));
  EXPECT_EQ(lt.tm_mon + 1, d.month);
  EXPECT_EQ(lt.tm_mday, d.day);
  EXPECT_EQ(lt.tm_year + 1900, d.year);

  // The date comes from the client data types' current time, a thread's fixed one included.
  DateTimeValue fixed;
  ASSERT_EQ(0, datetime_from_text("2031-07-04 10:11:12", &fixed,
                                  dt_qualifier_normal(DT_YEAR, DT_SECOND)));
  datetime_set_fixed_now(&fixed);
  ASSERT_EQ(0, vx_ext_currdate(&d));
  datetime_set_fixed_now(nullptr);
  EXPECT_EQ(7, d.month);
  EXPECT_EQ(4, d.day);
  EXPECT_EQ(2031, d.year);
}

TEST(Hooks, StreamsGoThroughTheHooks) {
  FILE *f = voxtest::text_stream("hooks.txt", "ab\ncd\n");
  ASSERT_NE(nullptr, f);
  EXPECT_EQ('a', vx_ext_fgetc(f));
  EXPECT_EQ('b', vx_ext_getc(f));
  EXPECT_EQ('b', vx_ext_ungetc('b', f));
  char line[8];
  ASSERT_NE(nullptr, vx_ext_fgets(line, sizeof line, f));
  EXPECT_STREQ("b\n", line);
  EXPECT_EQ(0, vx_ext_feof(f));
  EXPECT_EQ(0, vx_ext_ferror(f));
  EXPECT_NE(nullptr, vx_ext_fgets(line, sizeof line, f));
  EXPECT_EQ(-1, vx_ext_fgetc(f));
  EXPECT_NE(0, vx_ext_feof(f));
  EXPECT_EQ(0, vx_ext_fclose(f));
}

struct IntRow {
  const char *text;
  int value;
  int next;  // the character left unread, -1 at end of file
};

TEST(Readers, IntegersTable) {
  const IntRow rows[] = {
      {"  -42x", -42, 'x'},
      {"17\n", 17, '\n'},
      {"+5 ", 5, ' '},
      {"\t\n 0009;", 9, ';'},
      // 41 digits: the first 40 make the number (clamped), the rest are read and dropped.
      {"12345678901234567890123456789012345678901 z", INT_MAX, ' '},
      {"-99999999999,", INT_MIN, ','},
      {"x", 0, -1},  // the first character starts the number text even when it is none
  };
  int i = 0;
  for (const IntRow &r : rows) {
    FILE *f = voxtest::text_stream("int" + std::to_string(i++), r.text);
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(r.value, vx_read_int(f)) << r.text;
    EXPECT_EQ(r.next, vx_ext_fgetc(f)) << r.text;
    fclose(f);
  }
}

TEST(Readers, StrictIntegersRefuseWhatIsNoNumber) {
  FILE *f = voxtest::text_stream("strict", " 12 -3 - 4 x");
  int v = 0;
  EXPECT_EQ(0, vx_read_int_strict(f, &v));
  EXPECT_EQ(12, v);
  EXPECT_EQ(0, vx_read_int_strict(f, &v));
  EXPECT_EQ(-3, v);
  EXPECT_EQ(-1, vx_read_int_strict(f, &v));  // a sign without a digit
  EXPECT_EQ(0, vx_read_int_strict(f, &v));
  EXPECT_EQ(4, v);
  EXPECT_EQ(-1, vx_read_int_strict(f, &v));
  EXPECT_EQ('x', vx_ext_fgetc(f));
  EXPECT_EQ(-1, vx_read_int_strict(f, &v));  // end of file
  fclose(f);
}

TEST(Readers, DoublesWordsAndHex) {
  FILE *f = voxtest::text_stream("mixed", " 1.5e2; word1 longword 0A1f zz 7");
  EXPECT_DOUBLE_EQ(150.0, vx_read_double(f));
  EXPECT_EQ(';', vx_ext_fgetc(f));
  vx_skip_space(f);
  char w[5];
  EXPECT_EQ(4, vx_read_word(w, sizeof w, f));
  EXPECT_STREQ("word", w);
  EXPECT_EQ(1, vx_read_word(w, sizeof w, f));
  EXPECT_STREQ("1", w);
  vx_skip_space(f);
  EXPECT_EQ(4, vx_read_word(w, sizeof w, f));
  EXPECT_EQ(4, vx_read_word(w, sizeof w, f));
  EXPECT_STREQ("word", w);
  vx_skip_space(f);
  EXPECT_EQ(0x0Au, vx_read_hex(f, 2));
  EXPECT_EQ(0x1F, vx_read_hex_byte(f));
  vx_skip_space(f);
  // Malformed digits are not detected: each adds its own character code.
  EXPECT_EQ((uint32_t)('z' * 16 + 'z'), vx_read_hex(f, 2));
  EXPECT_EQ(0, vx_read_hex_digit(f));  // the blank
  uint32_t v = 0;
  EXPECT_EQ(-1, vx_read_hex_strict(f, 2, &v));  // "7" then end of file
  fclose(f);
}

TEST(Readers, NumericHelpers) {
  EXPECT_EQ(1, vx_ndigits(0, 10));
  EXPECT_EQ(3, vx_ndigits(-255, 10));
  EXPECT_EQ(2, vx_undigits(255, 16));
  EXPECT_EQ(9, vx_undigits(256, 2));
  EXPECT_DOUBLE_EQ(0.125, vx_dpow(2.0, -3));
  EXPECT_DOUBLE_EQ(1000.0, vx_dpow(10.0, 3));
  EXPECT_EQ(81, vx_ipow(3, 4));

  uint8_t bytes[] = {2, 0x01, 0xFF};
  vx_bytes_add(bytes, 1);
  EXPECT_EQ(0x0200u, vx_bytes_value(bytes));
  vx_bytes_add(bytes, -1);
  EXPECT_EQ(0x01FFu, vx_bytes_value(bytes));
  uint8_t same[] = {2, 0x01, 0xFF};
  EXPECT_TRUE(vx_bytes_equal(bytes, same));

  const char *text = "key=value";
  const char *cursor = text;
  char *out = nullptr;
  ASSERT_EQ(0, vx_take_until(&cursor, '=', &out));
  EXPECT_STREQ("key", out);
  EXPECT_STREQ("=value", cursor);
  vx_free(out);
  EXPECT_EQ(-1, vx_take_until(&cursor, ';', &out));
}

}  // namespace
