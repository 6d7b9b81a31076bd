// The one bounded text copy of the record fields (configuration values, identity names,
// catalogue texts, listings, the directory entries): cut to the field, always ended, nothing
// written past it.
#include <gtest/gtest.h>

#include <string.h>

#include "oslib/os_copy.h"

namespace {

TEST(OsCopyCut, TextFieldsCutAndTerminated) {
  struct Case {
    const char *text;
    size_t size;
    const char *want;
    size_t kept;
  } cases[] = {
      {"rootdbs", 8, "rootdbs", 7}, {"exactly8", 8, "exactly", 7}, {"", 8, "", 0},
      {nullptr, 8, "", 0},          {"x", 1, "", 0},
  };
  for (const Case &c : cases) {
    char field[10];
    memset(field, 'G', sizeof field);
    EXPECT_EQ(c.kept, os_copy_cut(c.text, field, c.size)) << (c.text ? c.text : "null");
    EXPECT_STREQ(c.want, field) << (c.text ? c.text : "null");
    EXPECT_EQ('G', field[c.size]) << "nothing written past the field";
  }
  char untouched = 'G';
  EXPECT_EQ(0u, os_copy_cut("abc", &untouched, 0));
  EXPECT_EQ('G', untouched) << "a field of size 0 is not written";
}

}  // namespace
