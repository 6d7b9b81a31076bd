// Catalogue texts used as printf formats: the configuration file's messages, the shared
// memory's and the runtime's log lines come from the installed catalogue only when its text
// takes the same arguments as the caller passes; any other text (%n, a '*' width, a position,
// a length modifier, a conversion more or fewer) is never used as a format.
#include <gtest/gtest.h>

#include <stdio.h>

#include <functional>
#include <map>
#include <string>

#include <windows.h>

#include "belib/mt_msgtext.h"
#include "belib/mtmsglog.h"
#include "oslib/env_fixture.h"
#include "oslib/nt_msgserv.h"
#include "oslib/nls_ready.h"
#include "servermem/cfg.h"
#include "servermem/shm_report.h"
#include "sqltypes/msgcat.h"
#include "vmcwrite.h"

namespace {

using nlstest::LocaleReady;

// Stderr of a call, captured through a file.
std::string capture_stderr(const std::string &dir, const std::function<void()> &fn) {
  std::string path = dir + "\\err.txt";
  fflush(stderr);
  if (!freopen(path.c_str(), "w", stderr)) return "";
  fn();
  fflush(stderr);
  freopen("CONOUT$", "w", stderr);
  return testtmp::read_file(path);
}

struct message_case {
  const char *name;
  const char *text;  // the catalogue's text of every message of the case
  bool used;         // whether it is printed instead of the built-in text
};

TEST(CfgMessages, CatalogueTextOnlyWithTheSameConversions) {
  LocaleReady ready;
  // Texts for 1783 (one %s) and 1531 (one %s); 1502 takes "%s" and "%d".
  const message_case cases[] = {
      {"fits", "catalogue says %s", true},
      {"%n", "catalogue says %s%n", false},
      {"star width", "catalogue says %*s", false},
      {"position", "catalogue says %1$s", false},
      {"two", "catalogue says %s %s", false},
      {"number", "catalogue says %d", false},
      {"long", "catalogue says %ls", false},
  };
  for (const message_case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string root = envtest::prepare("cfgmsg", {"", "", {}});
    std::map<std::string, vmc::Catalogue> files;
    for (int n : {1783, 1531}) files[msg_file_for_number(n)].messages.push_back({n, c.text});
    files[msg_file_for_number(1502)].messages.push_back({1502, std::string(c.text) + " (%d)"});
    for (auto &f : files) ASSERT_TRUE(vmc::write(root + "\\msg\\en_us\\0333\\" + f.first, f.second));
    testtmp::write_file(root + "\\etc\\baconfig.std", "BUFFERS 1000\n");
    testtmp::write_file(root + "\\etc\\bad.cfg", "NETTYPE soc,1,1,CPU\n");

    envtest::in_thread([&] {
      cfg_params r;
      std::string err = capture_stderr(root, [&] {
        EXPECT_EQ(-1, cfg_process(CFG_READ, (root + "\\etc\\nosuch.cfg").c_str(), nullptr, &r));
        EXPECT_EQ(-1, cfg_process(CFG_READ, (root + "\\etc\\bad.cfg").c_str(), nullptr, &r));
      });
      std::string open_line = c.used ? "catalogue says " + root + "\\etc\\nosuch.cfg\r\n"
                                     : "The configuration file " + root +
                                           "\\etc\\nosuch.cfg cannot be opened for reading.\r\n";
      std::string net_line = c.used ? "catalogue says soc,1,1,CPU\r\n"
                                    : "Illegal NETTYPE value soc,1,1,CPU in the configuration file.\r\n";
      EXPECT_EQ(open_line + net_line, err);

      // The template's message takes the path and errno.
      DeleteFileA((root + "\\etc\\baconfig.std").c_str());
      err = capture_stderr(root, [&] {
        EXPECT_EQ(-2, cfg_process(CFG_READ, (root + "\\etc\\bad.cfg").c_str(), nullptr, &r));
      });
      std::string tmpl = root + "/etc/baconfig.std";
      EXPECT_EQ(c.used ? "catalogue says " + tmpl + " (2)\r\n"
                       : "The configuration template " + tmpl + " cannot be found (errno 2).\r\n",
                err);
    });
  }
}

struct format_case {
  int number;
  const char *text;    // the catalogue's text; "EVIL" marks one that must not be used
  const char *logged;  // what the log line shows
};

TEST(CatalogueFormats, LogLinesUseOnlyTextsWithTheCallersConversions) {
  LocaleReady ready;
  const format_case cases[] = {
      // mt_msglog_numbered
      {16743, "Dump %s was not written.", "Dump shmem.1 was not written."},
      {16569, "EVIL %s", "Message 16569 not found."},
      {16501, "EVIL %s%n", "Message 16501 not found."},
      {35536, "EVIL %n%s %d", "Message 35536 not found."},
      // shm_log_message
      {16533, "Piece %d not removed (errno %d).", "Piece 7 not removed (errno 13)."},
      {16536, "EVIL %*d", "Message 16536 not found."},
      {16611, "EVIL %d %lu", "Message 16611 not found."},
      // shm_check_failed: 19547 makes the detail, 19368..19372 the report's lines
      {19547, "EVIL %s %s %n", nullptr},
      {16596, "pool check %n", nullptr},
      {19368, "Reason: %s", "Reason: pool check %n"},
      {19369, "EVIL %1$s", "Message 19369 not found."},
      {19370, "Detail: %s", "Detail: Message 19547 not found."},
      {19371, "Context: %s", "Context: chunk > 0 (pool_check)"},
      {19372, "EVIL %s %s", "Message 19372 not found."},
  };
  std::string root = envtest::prepare("msgformats", {"", "", {}});
  std::map<std::string, vmc::Catalogue> files;
  for (const format_case &c : cases) files[msg_file_for_number(c.number)].messages.push_back({c.number, c.text});
  for (auto &f : files) {
    if (f.first == "space.vmc") f.second.kind = 'i';
    ASSERT_TRUE(vmc::write(root + "\\msg\\en_us\\0333\\" + f.first, f.second));
  }
  std::string id = std::to_string(GetCurrentProcessId());
  nt_msgserv_set_names(("\\\\.\\pipe\\BasaltMsgServ.none" + id).c_str(), ("KbxNone" + id).c_str());
  std::string log = root + "\\basalt.log";
  mt_setmsgfile(log.c_str());
  envtest::in_thread([&] {
    mt_msglog_numbered(16743, "s", "shmem.1");
    mt_msglog_numbered(16569, "d", 4096);
    mt_msglog_numbered(16501, "");
    mt_msglog_numbered(35536, "sd", "symbols", 2);
    shm_log_message(16533, "dd", 7, 13);
    shm_log_message(16536, "d", 5);
    shm_log_message(16611, "du", 1, 8192u);
    shm_check_failed("chunk > 0", "pool_check");
    // The text a caller formats is looked up again for other conversions.
    EXPECT_STREQ("Dump %s was not written.", mt_message_format(16743, "s"));
    EXPECT_STREQ("Message 16743 not found.\n", mt_message_format(16743, "d"));
  });
  mt_setmsgfile(nullptr);
  std::string all = testtmp::read_file(log);
  EXPECT_EQ(std::string::npos, all.find("EVIL")) << all;
  for (const format_case &c : cases) {
    if (!c.logged) continue;
    EXPECT_NE(std::string::npos, all.find(std::string("  ") + c.logged + "\r\n")) << c.logged << "\n" << all;
  }
}

}  // namespace
