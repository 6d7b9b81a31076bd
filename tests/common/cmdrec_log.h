// What the cmdrec stand-in recorded: one start per "line TEXT", "arg N WORD"..., "end" group,
// in the order the starts happened.
#pragma once

#include <string>
#include <vector>

#include "oslib/tempdir.h"

struct Start {
  std::string line;               // the command line as the program got it
  std::vector<std::string> args;  // its argument words, program name first
};

inline std::vector<Start> starts(const std::string &path) {
  std::vector<Start> out;
  std::string text = testtmp::read_file(path);
  size_t at = 0;
  Start cur;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    std::string l = text.substr(at, end - at);
    at = end + 1;
    if (l.compare(0, 5, "line ") == 0) cur = Start{l.substr(5), {}};
    else if (l.compare(0, 4, "arg ") == 0) cur.args.push_back(l.substr(l.find(' ', 4) + 1));
    else if (l == "end") out.push_back(cur);
  }
  return out;
}
