// The locale library's host services inside the server: locale files read whole through the
// AIO file calls into memory streams from the runtime's pool, written files as AIO streams,
// and the locale library's readers running over them.
#include <gtest/gtest.h>
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <string>

#include "belib/aio_api.h"
#include "belib/vxserver.h"
#include "tests/belib/aio/aio_fixture.h"
#include "vox/vx_hooks.h"

namespace {

class VxServer : public AioRuntimeTest {
 protected:
  void SetUp() override {
    AioRuntimeTest::SetUp();
    vxs_set_pool((pool_t *)mt_control()->pool);
  }
  void TearDown() override {
    vxs_set_pool(nullptr);
    AioRuntimeTest::TearDown();
  }
};

TEST_F(VxServer, ReadsAFileWholeAsAMemoryStream) {
  std::string path = Write("file", "ab\nline two\nend");
  VxsStream *s = (VxsStream *)vxs_fopen(path.c_str(), "r");
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(15u, s->size);
  EXPECT_EQ(0, s->uses_stream);
  EXPECT_EQ('a', vxs_fgetc(s));
  EXPECT_EQ('a', vxs_ungetc('a', s));
  char line[8];
  ASSERT_NE(nullptr, vxs_fgets(line, sizeof line, s));
  EXPECT_STREQ("ab\n", line);
  ASSERT_NE(nullptr, vxs_fgets(line, sizeof line, s));
  EXPECT_STREQ("line tw", line);  // size - 1 bytes
  ASSERT_NE(nullptr, vxs_fgets(line, sizeof line, s));
  EXPECT_STREQ("o\n", line);
  EXPECT_EQ(0, vxs_feof(s));
  ASSERT_NE(nullptr, vxs_fgets(line, sizeof line, s));
  EXPECT_STREQ("end", line);
  EXPECT_EQ(1, vxs_feof(s));
  EXPECT_EQ(nullptr, vxs_fgets(line, sizeof line, s));
  EXPECT_EQ(-1, vxs_getc(s));
  EXPECT_EQ(0, vxs_ferror(s));
  EXPECT_EQ(0, vxs_fwrite("x", 1, 1, s));  // a memory stream is read only
  EXPECT_EQ(0, vxs_fclose(s));
  // An empty file, and one that is not there.
  s = (VxsStream *)vxs_fopen(Write("empty", "").c_str(), "r");
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(-1, vxs_fgetc(s));
  EXPECT_EQ(-1, vxs_ungetc('x', s));
  vxs_fclose(s);
  EXPECT_EQ(nullptr, vxs_fopen((dir_ + "\\none").c_str(), "r"));
}

TEST_F(VxServer, WritesThroughAnAioStream) {
  std::string path = dir_ + "\\out";
  VxsStream *s = (VxsStream *)vxs_fopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(1, s->uses_stream);
  EXPECT_EQ(2, vxs_fwrite("abcd", 2, 2, s));
  EXPECT_EQ(-1, vxs_fgetc(s));
  EXPECT_EQ(0, vxs_fclose(s));
  EXPECT_EQ("abcd", ReadFile(path));
}

TEST_F(VxServer, MemoryErrnoEnvironmentAndClock) {
  void *b = vxs_malloc(100);
  ASSERT_NE(nullptr, b);
  memset(b, 1, 100);
  vxs_free(b);
  vxs_set_pool(nullptr);
  EXPECT_EQ(nullptr, vxs_malloc(10));
  EXPECT_EQ(nullptr, vxs_fopen((dir_ + "\\x").c_str(), "r"));
  vxs_set_pool((pool_t *)mt_control()->pool);
  int word = 5;
  int *e = vxs_errno(&word);
  EXPECT_NE(&word, e);  // a word of the thread's own, whatever the object
  EXPECT_EQ(e, vxs_errno(nullptr));
  SetEnvironmentVariableA("VXS_PROBE", "seen");
  _putenv("VXS_PROBE=seen");
  EXPECT_STREQ("seen", vxs_getenv("VXS_PROBE"));
  VxTimeRecord t;
  EXPECT_EQ(0, vxs_currtime(&t));
  EXPECT_GE(t.mon, 0);
  EXPECT_LE(t.mon, 11);
  VxDateRecord d;
  EXPECT_EQ(0, vxs_currdate(&d));
  EXPECT_GE(d.year, 2000);
}

}  // namespace
