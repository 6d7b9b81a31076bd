// The catalogues the build writes (build/catalogues, from testbed/catalogues): every message
// number that the libraries format has a text there that takes exactly the conversions its
// callers pass, every number shown as plain text has one, the alarm texts fit their built-in
// rows, and with the catalogues installed keelbox.dll names a missing configuration file in the
// catalogue's words.
#include <gtest/gtest.h>

#include <windows.h>

#include <stdlib.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "belib/mtalarm.h"
#include "common/child_process.h"
#include "oslib/env_fixture.h"
#include "oslib/nls_ready.h"
#include "sqltypes/msgcat.h"
#include "voxwrite.h"

namespace {

using nlstest::LocaleReady;

std::string win_path(std::string p) {
  for (char &c : p)
    if (c == '/') c = '\\';
  return p;
}

std::string source_dir() {
  const char *s = getenv("KBX_SOURCE_DIR");
  return win_path(s ? s : "..\\..");
}

// Copies the built catalogues into root\msg\en_us\0333; the number copied.
int install_catalogues(const std::string &root) {
  std::string from = BinProgram("..\\catalogues\\");
  std::string to = root + "\\msg\\en_us\\0333\\";
  testtmp::make_dirs(to);
  int n = 0;
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((from + "*.vmc").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return 0;
  do n += CopyFileA((from + fd.cFileName).c_str(), (to + fd.cFileName).c_str(), FALSE) ? 1 : 0;
  while (FindNextFileA(h, &fd));
  FindClose(h);
  return n;
}

struct Use {
  std::string where;        // file of the first call site
  std::string conversions;  // "-" for a text shown as it is
};

// The message numbers of the libraries' call sites, read from their sources: a number with
// the conversions its formatting callers pass, or shown as a plain text.
std::map<int, std::set<std::string>> call_sites(std::map<int, std::string> *where) {
  const std::regex formatted(
      R"re((?:mt_message_format|shm_message_format|msg_get_checked|mt_msglog_numbered|shm_log_message|cfg_message)\((\d+), "([^"]*)")re");
  const std::regex table_row(R"re(\{(\d+), "([a-z]*)", ")re");   // {number, conversions, built-in}
  const std::regex one_number(R"(assert_number\((\d+), )");  // formats one %d
  const std::regex plain(R"((?:msg_get_text|mt_message_text|shm_message_text|fail_number)\((\d+)\))");
  std::map<int, std::set<std::string>> uses;
  for (const char *lib : {"oslib", "vox", "asf", "sqltypes", "servermem", "belib", "kbx", "rastro"}) {
    std::string dir = source_dir() + "\\" + lib + "\\";
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((dir + "*.cpp").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) continue;
    do {
      std::string text = testtmp::read_file(dir + fd.cFileName);
      auto add = [&](const std::regex &re, const char *fixed) {
        for (std::sregex_iterator m(text.begin(), text.end(), re), end; m != end; ++m) {
          int number = std::stoi((*m)[1]);
          uses[number].insert(fixed ? fixed : (*m)[2].str());
          where->emplace(number, std::string(lib) + "\\" + fd.cFileName);
        }
      };
      add(formatted, nullptr);
      add(table_row, nullptr);
      add(one_number, "d");
      add(plain, "-");
    } while (FindNextFileA(h, &fd));
    FindClose(h);
  }
  return uses;
}

TEST(Catalogues, EveryNumberTheLibrariesUseHasATextWithItsCallersConversions) {
  LocaleReady ready;
  std::string root = envtest::prepare("catalogues_calls", {"", "", {}});
  ASSERT_EQ(6, install_catalogues(root));
  std::map<int, std::string> where;
  std::map<int, std::set<std::string>> uses = call_sites(&where);
  // Numbers reached through a variable: the assertion report's lines, the symbol table's
  // failures (one %s each), the segment errors' texts and the pool alarms' details (plain).
  for (int n = 19368; n <= 19372; ++n) uses[n].insert("s");
  for (int n = 35537; n <= 35539; ++n) uses[n].insert("s");
  for (int n = 16518; n <= 16530; ++n) uses[n].insert("-");
  for (int n = 16537; n <= 16539; ++n) uses[n].insert("-");
  // The scan must have found the call sites of every library that formats texts.
  ASSERT_GT(uses.size(), 60u);
  envtest::in_thread([&] {
    for (const auto &u : uses) {
      const char *text = msg_load_text(u.first);
      if (!text) {
        ADD_FAILURE() << "message " << u.first << " (" << where[u.first] << ") has no catalogue text";
        continue;
      }
      for (const std::string &c : u.second) {
        if (c == "-") continue;
        EXPECT_TRUE(msg_format_matches(text, c.c_str()))
            << "message " << u.first << " (" << where[u.first] << ") \"" << text
            << "\" does not take \"" << c << "\"";
      }
    }
    // The reader's two fallback formats.
    EXPECT_TRUE(msg_format_matches(msg_load_text(32765), "s"));
    EXPECT_TRUE(msg_format_matches(msg_load_text(32766), "d"));
    // Every alarm row, the module's notices included, takes its catalogue text.
    EXPECT_EQ(0, init_alarm(nullptr, 0, 0, 0, 0));
  });
}

// The host's standard error, written to a file while it runs `command`.
std::string host_stderr(const std::string &root, const std::string &command) {
  std::string path = root + "\\host-stderr.txt";
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "";
  HANDLE saved = GetStdHandle(STD_ERROR_HANDLE);
  SetStdHandle(STD_ERROR_HANDLE, file);
  {
    ChildProcess host;
    if (host.Start("\"" + BinProgram("kbxhost.exe") + "\" " + command)) {
      while (!host.ReadLine().empty()) {
      }
      host.Finish(30000);
    }
  }
  SetStdHandle(STD_ERROR_HANDLE, saved);
  CloseHandle(file);
  return testtmp::read_file(path);
}

TEST(Catalogues, AMissingConfigurationFileIsNamedInTheCataloguesWords) {
  std::string root = envtest::prepare("catalogues_host", {"", "", {}});
  std::string error;
  ASSERT_TRUE(voxw::install(source_dir() + "\\testbed\\voxwrite\\set", root, &error)) << error;
  testtmp::write_file(root + "\\etc\\baconfig.std", "BUFFERS 1000\n");
  SetEnvironmentVariableA("CORVALISDIR", root.c_str());
  SetEnvironmentVariableA("CORVALISSERVER", "demo");
  SetEnvironmentVariableA("BACONFIG", "nosuch.cfg");
  std::string missing = root + "\\etc\\nosuch.cfg";
  // Without catalogues the library's own words.
  std::string err = host_stderr(root, "config");
  EXPECT_NE(std::string::npos, err.find("The configuration file " + missing + " cannot be opened for reading.")) << err;
  EXPECT_EQ(std::string::npos, err.find("not found")) << err;
  // With them the catalogue's, which also say why.
  ASSERT_EQ(6, install_catalogues(root));
  err = host_stderr(root, "config");
  EXPECT_NE(std::string::npos,
            err.find("The configuration file " + missing + " is missing or cannot be opened for reading."))
      << err;
  SetEnvironmentVariableA("BACONFIG", nullptr);
  SetEnvironmentVariableA("CORVALISSERVER", nullptr);
}

}  // namespace
