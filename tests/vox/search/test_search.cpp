// The object-file search, one process per case, checked through the paths the diagnostic log
// lists, and the log switches.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/oslib/tempdir.h"
#include "tests/vox/probe_run.h"

namespace {

using Env = probe::Env;

// Runs voxprobe with args in cwd, with the given variables set (and the locale ones not named
// unset); its standard output without carriage returns.
std::string run_probe(const std::string &cwd, const Env &env, const std::string &args) {
  // The four names are cleared first and env is set after that, so a variable in both lists
  // reaches the probe with the value from env. A variable outside the list is inherited from the
  // test's own environment.
  return probe::run("voxprobe.exe", cwd, env, args, {"VX_PATH", "CORVALISDIR", "VOXLOG", "VOXDEBUG"});
}

// The lines of vox.log after its start banner (the banner itself checked), or "<no log>".
std::vector<std::string> log_lines(const std::string &cwd) {
  std::string raw = testtmp::read_file(cwd + "\\vox.log");
  std::string text;  // written in text mode: lines end in CR LF
  for (char c : raw)
    if (c != '\r') text += c;
  std::vector<std::string> lines;
  // The file reader reports an absent file as text that starts with "<missing". This return comes
  // before the banner checks, so a case that expects no log does not fail on them.
  if (raw.rfind("<missing", 0) == 0) return {"<no log>"};
  size_t start = 0;
  // A final line feed yields no empty last line, because start then equals the size: "a\nb\n"
  // gives "a" and "b". A last line without a line feed is still kept.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  EXPECT_GE(lines.size(), 3u);
  // The expectation above does not leave the function, so this return keeps the indexing and
  // begin() + 3 within the vector.
  if (lines.size() < 3) return lines;
  EXPECT_EQ("----", lines[0]);
  EXPECT_EQ(0u, lines[1].find("VOX log started ")) << lines[1];
  EXPECT_EQ("----", lines[2]);
  return std::vector<std::string>(lines.begin() + 3, lines.end());
}

// The "%" is filled in for vx_path, object and log. The entries of files are joined to the folder
// directly, and expect is compared as written.
struct SearchCase {
  const char *name;
  std::vector<std::string> files;  // relative to the case folder; each holds its own path
  std::string vx_path;             // "%" stands for the case folder; empty: unset
  bool corvalisdir;
  std::string object;              // the name searched ("%" for the case folder)
  std::string expect;              // probe output
  std::vector<std::string> log;    // expected log lines ("%" for the case folder)
};

// The search restarts at the beginning after each replacement, so dir must not contain "%" itself
// or the loop would not end.
std::string fill(std::string text, const std::string &dir) {
  for (size_t at; (at = text.find('%')) != std::string::npos;) text.replace(at, 1, dir);
  return text;
}

TEST(Search, OneProcessPerCase) {
  std::string long_name(2000, 'n');
  // Error 8 is VX_ENOFILE. With VX_PATH unset, the folder with the version is tried before the one
  // without it, and the bare name comes last. In the empty-entries case the file does exist under
  // vox\lc11, so the null result shows that a set VX_PATH replaces the install directory.
  const SearchCase cases[] = {
      {"install directory, versioned folder first",
       {"vox\\lc11\\en_us\\0333.lco"}, "", true, "en_us\\0333.lco",
       "opened: vox\\lc11\\en_us\\0333.lco\n",
       {"Opened: %\\vox\\lc11\\en_us\\0333.lco"}},
      {"then the folder without the version",
       {"vox\\cv\\033304e4.cvo"}, "", true, "033304e4.cvo",
       "opened: vox\\cv\\033304e4.cvo\n",
       {"Could not open: %\\vox\\cv9\\033304e4.cvo", "Opened: %\\vox\\cv\\033304e4.cvo"}},
      {"VX_PATH empty entries are passed over and nothing else is tried",
       {"vox\\lc11\\x.lco"}, ";;%\\d1;%\\d2", true, "x.lco", "null: 8\n",
       {"Could not open: %\\d1\\x.lco", "Could not open: %\\d2\\x.lco", "Could not open: x.lco"}},
      {"VX_PATH entries in order",
       {"d2\\x.lco"}, "%\\d1;%\\d2", true, "x.lco", "opened: d2\\x.lco\n",
       {"Could not open: %\\d1\\x.lco", "Opened: %\\d2\\x.lco"}},
      {"a drive path is opened as it stands, VX_PATH not consulted",
       {"abs\\y.lco"}, "%\\d1", true, "%\\abs\\y.lco", "opened: abs\\y.lco\n",
       {"Opened: %\\abs\\y.lco"}},
      {"a marked path", {"m\\z.cvo"}, "%\\d1", true, "%\\m|z.cvo", "opened: m\\z.cvo\n",
       {"Opened: %\\m\\z.cvo"}},
      {"the registry through the standard library's open",
       {"vox\\cm3\\registry"}, "", true, "registry crt", "opened: vox\\cm3\\registry\n",
       {"Opened: %\\vox\\cm3\\registry"}},
      {"a candidate too long for the path buffer is skipped",
       {}, "", true, long_name, "null: 8\n",
       {"Could not open: %\\vox\\lc11\\" + long_name, "Could not open: %\\vox\\lc\\" + long_name,
        "Could not open: " + long_name}},
  };
  int i = 0;
  for (const SearchCase &c : cases) {
    std::string dir = testtmp::fresh("vox_search_" + std::to_string(i++));
    // Each file's first line is its own relative path, so the probe's "opened:" line tells which
    // candidate was found.
    for (const std::string &f : c.files) testtmp::write_file(dir + "\\" + f, f + "\n");
    Env env = {{"VOXLOG", "on"}};
    if (c.corvalisdir) env.push_back({"CORVALISDIR", dir});
    // An empty vx_path leaves the variable unset, which is a different case from ";;" with its
    // empty entries.
    if (!c.vx_path.empty()) env.push_back({"VX_PATH", fill(c.vx_path, dir)});
    std::string object = fill(c.object, dir);
    // Kind and version are two probe arguments, so this text stays outside the quotes put around
    // the object name.
    std::string kind = "lc 11";
    if (object.find(".cvo") != std::string::npos) kind = "cv 9";
    // "registry crt" is a marker of the table: the searched name becomes plain "registry", and the
    // untouched c.object later adds the crt argument.
    if (object.rfind("registry", 0) == 0) kind = "cm 3", object = "registry";
    std::string args = "open \"" + object + "\" " + kind;
    if (c.object == "registry crt") args += " crt";
    EXPECT_EQ(c.expect, run_probe(dir, env, args)) << c.name;
    std::vector<std::string> want;
    for (const std::string &l : c.log) want.push_back(fill(l, dir));
    // The log is read after run_probe has returned, since the probe process writes it in dir, its
    // working directory.
    EXPECT_EQ(want, log_lines(dir)) << c.name;
  }
}

// The rows show that VOXLOG must be the whole word "on" in any case, as "o" and "no" log nothing.
// VOXDEBUG prints to standard output with a "VOX: " prefix and creates no log file.
TEST(Search, LogSwitches) {
  struct Row {
    const char *voxlog, *voxdebug;
    bool logged;
    const char *stdout_text;
  } rows[] = {
      {"on", nullptr, true, ""},
      {"oN", nullptr, true, ""},
      {"ON", "off", true, ""},
      {"no", nullptr, false, ""},
      {"o", nullptr, false, ""},
      {nullptr, "On", false, "VOX: hello\n"},
  };
  int i = 0;
  for (const Row &r : rows) {
    std::string dir = testtmp::fresh("vox_log_" + std::to_string(i++));
    Env env;
    // A null entry leaves its variable unset, since run_probe has it cleared.
    if (r.voxlog) env.push_back({"VOXLOG", r.voxlog});
    if (r.voxdebug) env.push_back({"VOXDEBUG", r.voxdebug});
    EXPECT_EQ(r.stdout_text, run_probe(dir, env, "log hello")) << i;
    std::vector<std::string> want = r.logged ? std::vector<std::string>{"hello"}
                                             : std::vector<std::string>{"<no log>"};
    EXPECT_EQ(want, log_lines(dir)) << i;
  }
}

}  // namespace
