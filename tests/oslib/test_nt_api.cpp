// The Win32 error map and the failure line.
#include <gtest/gtest.h>

#include <errno.h>
#include <string>

#include "oslib/nt_api.h"

namespace {

TEST(ErrorMap, TableRows) {
  struct Row { DWORD win32; int err; } rows[] = {
      {2, 2},    {3, 2},    {20, 2},   {55, 2},   {161, 2},  {267, 2},   {5, 13},
      {32, 13},  {33, 13},  {65, 13},  {6, 9},    {8, 12},   {14, 12},   {1453, 12},
      {1454, 12}, {38, 6},  {54, 16},  {148, 16}, {110, 5},  {995, 5},   {996, 5},
      {1117, 5}, {111, 38}, {183, 17}, {997, 36}, {1455, 7}, {1784, 14}, {87, 0},
      {0, 0},    {1, 0},
  };
  for (const Row &r : rows)
    EXPECT_EQ(r.err, nt_map_win32_error(r.win32)) << "win32 error " << r.win32;
}

TEST(FailureLine, FormatAndErrno) {
  testing::internal::CaptureStdout();
  SetLastError(ERROR_ALREADY_EXISTS);
  int err = nt_report_w32_failure("CreateEventA", "oslib/nt_api.cpp", 42);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ("CreateEventA: w32ec=183 at oslib/nt_api.cpp:42\n", out);
  EXPECT_EQ(17, err);
  EXPECT_EQ(17, errno);
}

}  // namespace
