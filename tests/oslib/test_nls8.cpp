// Eight-bit class and case tables and the process client context.
#include <gtest/gtest.h>

#include <string.h>

#include "oslib/nls8.h"

namespace {

// Checks the eight-bit class and case tables in their built-in state, then the client context that
// takes copies of them, and last a rebuild from the C library's locale. The tables and the context
// are shared by the tests: the first client_context call has to be the one in the Context test,
// and the rebuild test puts the defaults back when it is done.
TEST(Tables, BuiltinClasses) {
  struct Row { int byte; int bits; } rows[] = {
      {-1, 0},          {0, 0x20},   {8, 0x20},   {9, 0x28},   {13, 0x28},  {14, 0x20},
      {31, 0x20},       {' ', 0x88}, {'!', 0x10}, {'/', 0x10}, {'0', 0x04}, {'9', 0x04},
      {':', 0x10},      {'@', 0x10}, {'A', 0x41}, {'F', 0x41}, {'G', 0x01}, {'Z', 0x01},
      {'[', 0x10},      {'`', 0x10}, {'a', 0x42}, {'f', 0x42}, {'g', 0x02}, {'z', 0x02},
      {'~', 0x10},      {127, 0x20}, {128, 0x02}, {0xA0, 0x02}, {173, 0x02}, {174, 0x10},
      {0xC0, 0x10},     {255, 0x10},
  };
  for (const Row &r : rows) EXPECT_EQ(r.bits, nls8_class(r.byte)) << "byte " << r.byte;
  // Entry 0 is 0 although byte 0 has class 0x20, so the table is not indexed by the plain byte
  // value; entry 257 is the last of the 258 that the context copies.
  EXPECT_EQ(0, nls8_tables.cls[0]);
  EXPECT_EQ(0, nls8_tables.cls[257]);
}

TEST(Tables, BuiltinCase) {
  for (int b = 0; b < 256; ++b) {
    int lower = (b >= 'A' && b <= 'Z') ? b + 32 : b;
    int upper = (b >= 'a' && b <= 'z') ? b - 32 : b;
    ASSERT_EQ(lower, nls8_tolower(b)) << b;
    ASSERT_EQ(upper, nls8_toupper(b)) << b;
  }
}

TEST(Context, FirstCallFollowsLocaleStartThenCopiesTables) {
  // Without the locale library the first call's locale start fails; the context is kept.
  EXPECT_EQ(nullptr, client_context());
  ClientContext *c = client_context();
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(c, client_context_peek());
  EXPECT_EQ(0, memcmp(c->class_table, nls8_tables.cls, 258));
  EXPECT_EQ(0, memcmp(c->lower_table, nls8_tables.lower, 256));
  EXPECT_EQ(0, memcmp(c->upper_table, nls8_tables.upper, 256));
  EXPECT_EQ(-1, c->minus_one[0]);
  EXPECT_EQ(-1, c->minus_one[2]);
  EXPECT_EQ(0, client_context_flag());
  client_context_set_word(77);
  EXPECT_EQ(77, client_context_word());

  char *s = nls_scratch(10);
  ASSERT_NE(nullptr, s);
  // Both sizes are multiples of 128 that hold the request: 10 gives 128, and 300 gives 3 * 128 =
  // 384.
  EXPECT_EQ(128, c->scratch_size);
  EXPECT_NE(nullptr, nls_scratch(300));
  EXPECT_EQ(384, c->scratch_size);
}

TEST(Rebuild, FromCLocaleThenDefaults) {
  ASSERT_EQ(0, nls_build_tables());
  // In the "C" locale bytes above 127 have no class.
  EXPECT_EQ(0, nls8_class(0xA0));
  EXPECT_EQ(NLS8_UPPER | NLS8_XDIGIT | NLS8_PRINT, nls8_class('A'));
  nls_default_tables();
  EXPECT_EQ(NLS8_LOWER, nls8_class(0xA0));
  EXPECT_EQ(NLS8_PUNCT, nls8_class(0xC0));
}

}  // namespace
