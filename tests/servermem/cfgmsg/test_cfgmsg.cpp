// The configuration file's messages come from the installed catalogue only when its text
// takes the same arguments as the built-in one; any other text (%n, a '*' width, a position,
// a conversion more or fewer) is never used as a format.
#include <gtest/gtest.h>

#include <stdio.h>

#include <functional>
#include <map>
#include <string>

#include "oslib/env_fixture.h"
#include "oslib/nls_host.h"
#include "servermem/cfg.h"
#include "sqltypes/msgcat.h"
#include "vmcwrite.h"

namespace {

int ready_state() { return NLS_HOST_READY; }

// A started locale state for the cases of this program.
struct LocaleReady {
  LocaleReady() {
    NlsHostHooks h = {};
    h.state = ready_state;
    nls_host_install(&h);
  }
  ~LocaleReady() { nls_host_install(nullptr); }
};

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

}  // namespace
