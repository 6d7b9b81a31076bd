// Several processes at one configuration file: an update ended by force at an arbitrary moment
// leaves the file whole (the old text or the new one, never a missing or partly written
// file), and rewrites and reads running at once in several processes all succeed.
#include <gtest/gtest.h>

#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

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

// Three kinds of helper at once: two add one to BUFFERS in a locked read-and-rewrite step,
// three read that file and check settings no writer changes, and one rewrites another file
// of the installation with plain calls (same lock, same folder of temporary files). Every
// call succeeds, and no increment is lost.
TEST(CfgProcs, ConcurrentRewritesAndReadsAllSucceed) {
  const char *src = getenv("KBX_SOURCE_DIR");
  ASSERT_NE(nullptr, src);
  std::string dir = testtmp::fresh("cfgprocs");
  testtmp::make_dirs(dir + "\\etc");
  testtmp::write_file(dir + "\\etc\\baconfig.std",
                      testtmp::read_file(std::string(src) + "\\tests\\servermem\\cfg\\baconfig.std"));
  std::string path = dir + "\\etc\\procs.cfg";
  std::string text = "SERVERNUM 7\nDBSERVERNAME procs_srv\nSHMBASE 0x10000000\nBUFFERS 100\nLOCKS 2000\n";
  testtmp::write_file(path, text);
  std::string other = dir + "\\etc\\other.cfg";
  testtmp::write_file(other, text);
  _putenv(("CORVALISDIR=" + dir).c_str());

  const int rounds = 15;
  struct helper { const char *mode; int rounds; const std::string &file; };
  const helper kinds[] = {{"add", rounds, path},      {"add", rounds, path},      {"set", rounds, other},
                          {"read", 2 * rounds, path}, {"read", 2 * rounds, path}, {"read", 2 * rounds, other}};
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (const helper &h : kinds) {
    children.emplace_back(new ChildProcess);
    ASSERT_TRUE(children.back()->Start("\"" + BinProgram("cfgupdater.exe") + "\" \"" + h.file + "\" " + h.mode + " " +
                                       std::to_string(h.rounds)));
  }
  for (auto &c : children) ASSERT_TRUE(c->WriteLine("go"));
  for (size_t i = 0; i < children.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "helper " << i << " (" << kinds[i].mode << ")");
    EXPECT_EQ("done", children[i]->ReadLine());
    EXPECT_EQ(0, children[i]->Finish(60000));
  }
  cfg_params r;
  ASSERT_EQ(0, cfg_process(CFG_READ, path.c_str(), nullptr, &r));
  EXPECT_EQ(100 + 2 * rounds, r.BUFFERS);
  EXPECT_EQ(7, r.SERVERNUM);
  EXPECT_EQ(0x10000000u, r.SHMBASE);
  ASSERT_EQ(0, cfg_process(CFG_READ, other.c_str(), nullptr, &r));
  EXPECT_EQ(rounds % 2 ? 4000 : 3000, r.LOCKS);
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((dir + "\\etc\\zr*").c_str(), &fd);
  EXPECT_EQ(INVALID_HANDLE_VALUE, h) << "a temporary file was left: " << fd.cFileName;
  if (h != INVALID_HANDLE_VALUE) FindClose(h);
}

}  // namespace
