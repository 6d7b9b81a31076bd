// setup end to end under Wine: copies of setup.exe and the two installer stand-ins in a folder
// whose path holds a space, started from another working directory. Wine reports Windows NT,
// which takes cvx.exe; a copy named setup95.exe runs with Wine's per-program Windows version
// set to Windows 95, which takes Database.exe. An installer missing beside setup is not
// replaced by one of the same name in the working directory.
#include <gtest/gtest.h>

#include "e2e_util.h"

namespace {

// Sets (or with version nullptr removes) Wine's per-program Windows version for `exe`.
void set_wine_version(const char *exe, const char *version) {
  std::string key = std::string("Software\\Wine\\AppDefaults\\") + exe;
  if (!version) {
    RegDeleteKeyA(HKEY_CURRENT_USER, key.c_str());
    return;
  }
  HKEY hk;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &hk, nullptr), ERROR_SUCCESS);
  RegSetValueExA(hk, "Version", 0, REG_SZ, (const BYTE *)version, (DWORD)strlen(version) + 1);
  RegCloseKey(hk);
}

struct SetupCase {
  const char *folder;
  const char *setup_name;      // the copy's name (its Wine version follows it)
  const char *wine_version;    // nullptr: Wine's default (Windows NT family)
  const char *started;         // the stand-in that must run
  const char *not_started;     // the one that must not
  const char *argv1;           // the started one's first argument ("" for none)
  const char *show;            // its show mode as recorded
};

void PrintTo(const SetupCase &c, std::ostream *os) { *os << c.setup_name << " (" << (c.wine_version ? c.wine_version : "default") << ")"; }

class SetupE2E : public testing::TestWithParam<SetupCase> {};

TEST_P(SetupE2E, StartsTheInstallerBesideItself) {
  const SetupCase &c = GetParam();
  const std::string dir = e2e::case_dir(c.folder);
  const std::string elsewhere = e2e::case_dir(std::string(c.folder) + " cwd");
  ASSERT_TRUE(e2e::copy_program("setup.exe", dir, c.setup_name));
  ASSERT_TRUE(e2e::copy_program("cvx.exe", dir, "cvx.exe"));
  ASSERT_TRUE(e2e::copy_program("Database.exe", dir, "Database.exe"));
  set_wine_version(c.setup_name, c.wine_version);

  PROCESS_INFORMATION pi = e2e::start(dir + c.setup_name, "ignored -args", elsewhere.c_str());
  ASSERT_NE(pi.hProcess, nullptr);
  EXPECT_EQ(e2e::wait_exit(pi.hProcess, 30000), 0);
  e2e::close_process(pi);

  auto rec = e2e::wait_record(dir + c.started, 20000);
  ASSERT_FALSE(rec.empty()) << c.started << " was not started";
  EXPECT_EQ(rec["argv0"], dir + c.started) << "started from setup's own folder";
  EXPECT_EQ(rec["argv1"], c.argv1);
  EXPECT_EQ(rec["argc"], *c.argv1 ? "2" : "1");
  EXPECT_EQ(rec["show"], c.show);
  EXPECT_TRUE(e2e::read_record(dir + c.not_started).empty()) << c.not_started << " ran too";
  if (c.wine_version) set_wine_version(c.setup_name, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Versions, SetupE2E, testing::Values(
  SetupCase{"setup nt", "setup.exe", nullptr, "cvx.exe", "Database.exe", "", "0"},
  SetupCase{"setup 95", "setup95.exe", "win95", "Database.exe", "cvx.exe", "-fDatabase.ins", "1"}),
  [](const testing::TestParamInfo<SetupCase> &i) { return i.param.wine_version ? std::string("Win95") : std::string("WinNT"); });

TEST(SetupE2EPlanted, InstallerInTheWorkingDirectoryIsNotStarted) {
  const std::string dir = e2e::case_dir("setup alone");
  const std::string cwd = e2e::case_dir("setup alone cwd");
  ASSERT_TRUE(e2e::copy_program("setup.exe", dir, "setup.exe"));
  ASSERT_TRUE(e2e::copy_program("cvx.exe", cwd, "cvx.exe"));   // planted where setup is run from
  PROCESS_INFORMATION pi = e2e::start(dir + "setup.exe", "", cwd.c_str());
  ASSERT_NE(pi.hProcess, nullptr);
  EXPECT_EQ(e2e::wait_exit(pi.hProcess, 30000), 0) << "setup ends even when its installer is missing";
  e2e::close_process(pi);
  // A start would have been made before setup ended; give the planted program time to write.
  EXPECT_TRUE(e2e::wait_record(cwd + "cvx.exe", 1500).empty()) << "the planted cvx.exe was started";
}

}  // namespace
