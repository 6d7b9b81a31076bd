// Helpers of the server-information library that the server uses: chunk file preparation,
// page image check, the temporary-directory list.
#include <gtest/gtest.h>

#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "servermem/infos.h"
#include "tests/oslib/tempdir.h"

namespace {

class InfosHelpers : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = testtmp::fresh("infos_helpers");
    _putenv(("CORVALISDIR=" + dir_).c_str());
  }
  long FileSize(const std::string &path) {
    WIN32_FILE_ATTRIBUTE_DATA fa;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &fa)) return -1;
    return (long)fa.nFileSizeLow;
  }
  std::string dir_;
};

TEST_F(InfosHelpers, ChunkPrepare) {
  std::string path = dir_ + "/chunk1";
  EXPECT_EQ(1, chunk_prepare(path.c_str(), 100, 0)) << "missing file";
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, f);
  fputs("head", f);
  fclose(f);
  // Grown to (size + offset) KB: zeros from the offset on, whatever was before stays.
  EXPECT_EQ(0, chunk_prepare(path.c_str(), 100, 2));
  EXPECT_EQ(102 * 1024, FileSize(path));
  f = fopen(path.c_str(), "rb");
  char head[5] = {};
  ASSERT_EQ(4u, fread(head, 1, 4, f));
  fclose(f);
  EXPECT_STREQ("head", head);
  // Large enough already: untouched.
  EXPECT_EQ(0, chunk_prepare(path.c_str(), 10, 0));
  EXPECT_EQ(102 * 1024, FileSize(path));
}

TEST_F(InfosHelpers, PageCheck) {
  unsigned char page[4096];
  auto make = [&](int32_t first, unsigned char b11, int32_t a, int32_t b, int32_t head, int32_t tail) {
    memset(page, 0, sizeof page);
    memcpy(page, &first, 4);
    memcpy(page + 4, &head, 4);
    page[11] = b11;
    memcpy(page + 16, &a, 4);
    memcpy(page + 20, &b, 4);
    memcpy(page + 4092, &tail, 4);
  };
  struct Row { int32_t first; unsigned char b11; int32_t a, b, head, tail, stamp; int want; } rows[] = {
      {1, 1, 7, 8, 50, 50, 40, 0},
      {0, 1, 7, 8, 50, 50, 40, -1},    // first word zero
      {1, 0, 7, 8, 50, 50, 40, -1},    // bit 0 of byte 11 clear
      {1, 1, 6, 8, 50, 50, 40, -1},    // number a differs
      {1, 1, 7, 9, 50, 50, 40, -1},    // number b differs
      {1, 1, 7, 8, 50, 51, 40, -1},    // header and trailer stamps differ
      {1, 1, 7, 8, 50, 50, 50, -1},    // not newer than the given stamp
  };
  for (const Row &r : rows) {
    make(r.first, r.b11, r.a, r.b, r.head, r.tail);
    EXPECT_EQ(r.want, page_check(page, 7, 8, r.stamp)) << r.first << " " << (int)r.b11 << " " << r.a << " " << r.b;
  }
}

TEST_F(InfosHelpers, TemporaryDirectoryList) {
  CreateDirectoryA((dir_ + "\\CVLSTMP").c_str(), nullptr);
  DeleteFileA((dir_ + "\\CVLSTMP\\.cvlsdirs").c_str());
  EXPECT_EQ(0, tmpdirs_add("C:\\tmp\\one"));
  EXPECT_EQ(0, tmpdirs_add("C:\\tmp\\two"));
  EXPECT_EQ(0, tmpdirs_add("C:\\tmp\\one"));
  FILE *f = fopen((dir_ + "\\CVLSTMP\\.cvlsdirs").c_str(), "rb");
  ASSERT_NE(nullptr, f);
  char buf[200] = {};
  fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  std::string text(buf);
  for (size_t p; (p = text.find('\r')) != std::string::npos;) text.erase(p, 1);
  EXPECT_EQ("C:\\tmp\\one\nC:\\tmp\\two\n", text);
}

}  // namespace
