// The AIO tests' fixtures: a started runtime with AIO started on it (page size 2048), a
// scratch folder for its files, and a status reader over a table of made-up files.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <errno.h>
#include <stdio.h>

#include <map>
#include <string>

#include "belib/aioaccess.h"
#include "belib/aiomem.h"
#include "belib/aioq.h"
#include "belib/gfile.h"
#include "belib/kaio.h"
#include "tests/belib/threads/runtime_fixture.h"
#include "tests/belib/threads/thread_test_util.h"

enum { kAioTestPage = 2048 };

class AioRuntimeTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    aio_mem_reset();
    ASSERT_EQ(0, aio_init());
    ASSERT_EQ(0, aio_start(kAioTestPage, 0, 0));
    dir_ = TempPath("aio-files");
    CreateDirectoryA(dir_.c_str(), nullptr);
  }
  void TearDown() override {
    RemoveFolder(dir_);
    RuntimeTest::TearDown();
    aio_stop_forget();
    kaio_forget();
    gfile_table_forget();
    aio_forget();
  }
  // A file of the scratch folder with these bytes: its path.
  std::string Write(const char *name, const std::string &bytes) {
    std::string path = dir_ + "\\" + name;
    FILE *f = fopen(path.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    return path;
  }
  std::string dir_;
};

// The made-up files of FakeStatus, by path.
inline std::map<std::string, aio_file_status> &FakeFiles() {
  static std::map<std::string, aio_file_status> files;
  return files;
}
inline int FakeStatus(const char *path, aio_file_status *st) {
  auto it = FakeFiles().find(path);
  if (it == FakeFiles().end()) {
    errno = ENOENT;
    return -1;
  }
  *st = it->second;
  return 0;
}
