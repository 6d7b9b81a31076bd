// An update ended by force at an arbitrary moment leaves the configuration file whole: the
// old text or the new one, never a missing or partly written file.
#include <gtest/gtest.h>

#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "common/child_process.h"
#include "oslib/tempdir.h"
#include "servermem/cfg.h"

namespace {

// The file after an update with the given BUFFERS value.
std::string version(const std::string &path, int buffers) {
  cfg_params r;
  EXPECT_EQ(0, cfg_process(CFG_READ, path.c_str(), nullptr, &r));
  r.BUFFERS = buffers;
  strcpy(r.DBSERVERNAME, "testhost");
  EXPECT_EQ(0, cfg_process(CFG_UPDATE, path.c_str(), nullptr, &r));
  return testtmp::read_file(path);
}

TEST(CfgKill, FileIsOldOrNewAfterForcedEnd) {
  const char *src = getenv("KBX_SOURCE_DIR");
  ASSERT_NE(nullptr, src);
  std::string fixtures = std::string(src) + "\\tests\\servermem\\cfg\\";
  std::string dir = testtmp::fresh("cfgkill");
  testtmp::make_dirs(dir + "\\etc");
  testtmp::write_file(dir + "\\etc\\baconfig.std", testtmp::read_file(fixtures + "baconfig.std"));
  std::string path = dir + "\\etc\\user.cfg";
  testtmp::write_file(path, testtmp::read_file(fixtures + "user.cfg"));
  _putenv(("CORVALISDIR=" + dir).c_str());

  // The first rewrite can change the layout (a long value's comment moves to a line of its
  // own); from the second on only the value changes.
  version(path, 2000);
  std::string with_1000 = version(path, 1000);
  std::string with_2000 = version(path, 2000);
  testtmp::write_file(dir + "\\v1000", with_1000);
  testtmp::write_file(dir + "\\v2000", with_2000);
  ASSERT_NE(with_1000, with_2000);

  srand(GetTickCount());
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    ChildProcess child;
    ASSERT_TRUE(child.Start("\"" + BinProgram("cfgupdater.exe") + "\" \"" + path + "\""));
    ASSERT_EQ("ready", child.ReadLine());
    Sleep(rand() % 40);
    child.Finish(0);  // ends it by force where it stands
    std::string now = testtmp::read_file(path);
    bool whole = now == with_1000 || now == with_2000;
    EXPECT_TRUE(whole) << now.size() << " bytes, not one of the two versions";
    if (!whole) testtmp::write_file(dir + "\\seen." + std::to_string(round), now);
  }
}

}  // namespace
