// Runs the administration host (kbxhost.exe) with one command and checks the lines it prints,
// for the tests that call the exports through keelbox.dll by decorated name.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/child_process.h"

// Runs `kbxhost <command>`, expects exit status 0, and expects every line of `want` among the
// lines it printed, each with its runs of blanks (the host's column padding) folded to one and
// the blanks at either end dropped.
inline void ExpectHostLines(const std::string &command, const std::vector<std::string> &want,
                            int exit_status = 0) {
  ChildProcess host;
  ASSERT_TRUE(host.Start("\"" + BinProgram("kbxhost.exe") + "\" " + command));
  std::vector<std::string> out;
  for (std::string l = host.ReadLine(); !l.empty(); l = host.ReadLine()) {
    std::string folded;
    for (char ch : l)
      if (ch != ' ' || (!folded.empty() && folded.back() != ' ')) folded += ch;
    while (!folded.empty() && folded.back() == ' ') folded.pop_back();
    out.push_back(folded);
  }
  EXPECT_EQ(exit_status, host.Finish(30000)) << command;
  for (const std::string &line : want) {
    bool found = false;
    for (const std::string &l : out) found = found || l == line;
    std::string printed;
    if (!found)
      for (const std::string &l : out) printed += "\n  " + l;
    EXPECT_TRUE(found) << command << ": no line \"" << line << "\" among" << printed;
  }
}
