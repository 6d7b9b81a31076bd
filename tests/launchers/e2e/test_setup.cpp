// setup end to end under Wine: the 16-bit setup.exe and the two installer stand-ins in a folder
// whose path holds a space, started from another working directory, with the Windows version of
// the prefix set per case. The stand-in that runs, and its command line, must be what the
// decision table (setup_choice) gives for what Wine tells a 16-bit program of that version.
// (Wine starts a 32-bit program for a 16-bit one without passing the show mode on, so the
// stand-ins cannot see it.) An installer missing beside setup is not replaced by one of the
// same name in the working directory, and setup still ends with 0.
#include <gtest/gtest.h>

#include <string>

#include "e2e_util.h"
#include "launchers/setup/setup_choice.h"

namespace {

// Sets (or with value nullptr removes) a value of the prefix's Wine settings.
void set_wine_value(const char *subkey, const char *name, const char *value) {
  HKEY hk;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, subkey, 0, nullptr, 0, KEY_WRITE, nullptr, &hk, nullptr), ERROR_SUCCESS);
  if (value)
    RegSetValueExA(hk, name, 0, REG_SZ, (const BYTE *)value, (DWORD)strlen(value) + 1);
  else
    RegDeleteValueA(hk, name);
  RegCloseKey(hk);
}

std::string short_path(const std::string &path) {
  char buf[MAX_PATH];
  DWORD n = GetShortPathNameA(path.c_str(), buf, sizeof buf);
  return n && n < sizeof buf ? std::string(buf, n) : path;
}

std::string long_path(const std::string &path) {
  char buf[MAX_PATH];
  DWORD n = GetLongPathNameA(path.c_str(), buf, sizeof buf);
  return n && n < sizeof buf ? std::string(buf, n) : path;
}

struct SetupCase {
  const char *name;
  const char *wine_version;    // the prefix's Windows version while setup runs
  DWORD version16;             // what a 16-bit program is told under Wine: GetVersion
  DWORD flags16;               // and GetWinFlags
  const char *started;         // the stand-in that must run
};

void PrintTo(const SetupCase &c, std::ostream *os) { *os << c.name; }

class SetupE2E : public testing::TestWithParam<SetupCase> {};

TEST_P(SetupE2E, StartsTheInstallerBesideItself) {
  const SetupCase &c = GetParam();
  const std::string dir = e2e::case_dir(std::string("setup ") + c.wine_version);
  const std::string elsewhere = e2e::case_dir(std::string("setup ") + c.wine_version + " cwd");
  ASSERT_TRUE(e2e::copy_program("setup.exe", dir, "setup.exe"));
  ASSERT_TRUE(e2e::copy_program("cvx.exe", dir, "cvx.exe"));
  ASSERT_TRUE(e2e::copy_program("Database.exe", dir, "Database.exe"));
  set_wine_value("Software\\Wine", "Version", c.wine_version);

  PROCESS_INFORMATION pi = e2e::start(dir + "setup.exe", "ignored -args", elsewhere.c_str());
  ASSERT_NE(pi.hProcess, nullptr);
  EXPECT_EQ(e2e::wait_exit(pi.hProcess, 30000), 0);
  e2e::close_process(pi);
  set_wine_value("Software\\Wine", "Version", nullptr);

  const SetupChoice want = setup_choose(c.version16, c.flags16);
  EXPECT_STREQ(want.program, c.started);
  const char *other = strcmp(c.started, "cvx.exe") == 0 ? "Database.exe" : "cvx.exe";
  auto rec = e2e::wait_record(dir + c.started, 20000);
  ASSERT_FALSE(rec.empty()) << c.started << " was not started";
  EXPECT_EQ(long_path(rec["argv0"]), long_path(dir + c.started)) << "started from setup's own folder";
  EXPECT_EQ(rec["argv1"], *want.arguments ? want.arguments : "");
  EXPECT_EQ(rec["argc"], *want.arguments ? "2" : "1");
  // The 16-bit program sees its folder by its short name.
  EXPECT_EQ(rec["cmdline"], setup_command_line(short_path(dir), want));
  EXPECT_TRUE(e2e::read_record(dir + other).empty()) << other << " ran too";
}

// What Wine tells a 16-bit program: Windows 3.1 and Windows 95 as they are; of the NT family
// only NT 3.51 is told 3.51 with the NT flag, every later version 3.95 (and so takes the
// general installer, as on Windows 95).
INSTANTIATE_TEST_SUITE_P(Versions, SetupE2E, testing::Values(
  SetupCase{"Win31", "win31", 0x0A03, 0x2C29, "Database.exe"},
  SetupCase{"Win95", "win95", 0x5F03, 0x2C29, "Database.exe"},
  SetupCase{"NT351", "nt351", 0x3303, 0x6C29, "cvx.exe"},
  SetupCase{"Win10", "win10", 0x5F03, 0x6C29, "Database.exe"}),
  [](const testing::TestParamInfo<SetupCase> &i) { return std::string(i.param.name); });

TEST(SetupE2EPlanted, InstallerInTheWorkingDirectoryIsNotStarted) {
  const std::string dir = e2e::case_dir("setup alone");
  const std::string cwd = e2e::case_dir("setup alone cwd");
  ASSERT_TRUE(e2e::copy_program("setup.exe", dir, "setup.exe"));
  ASSERT_TRUE(e2e::copy_program("cvx.exe", cwd, "cvx.exe"));        // planted where setup is run from
  ASSERT_TRUE(e2e::copy_program("Database.exe", cwd, "Database.exe"));
  for (const char *version : {"nt351", "win95"}) {
    SCOPED_TRACE(version);
    set_wine_value("Software\\Wine", "Version", version);
    PROCESS_INFORMATION pi = e2e::start(dir + "setup.exe", "", cwd.c_str());
    ASSERT_NE(pi.hProcess, nullptr);
    EXPECT_EQ(e2e::wait_exit(pi.hProcess, 30000), 0) << "setup ends even when its installer is missing";
    e2e::close_process(pi);
    set_wine_value("Software\\Wine", "Version", nullptr);
  }
  // A start would have been made before setup ended; give the planted programs time to write.
  EXPECT_TRUE(e2e::wait_record(cwd + "cvx.exe", 1500).empty()) << "the planted cvx.exe was started";
  EXPECT_TRUE(e2e::read_record(cwd + "Database.exe").empty()) << "the planted Database.exe was started";
}

}  // namespace
