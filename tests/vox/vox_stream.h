// Text streams for the locale library's readers: a file under the build tree holding the given
// bytes, opened for reading as the library's hooks open files.
#pragma once

#include <stdio.h>
#include <string>

#include "tests/oslib/tempdir.h"

namespace voxtest {

// A stream over text (written in binary, read in text mode); the caller closes it.
inline FILE *text_stream(const std::string &name, const std::string &text) {
  static std::string dir = testtmp::fresh("vox_streams");
  std::string path = dir + "\\" + name;
  testtmp::write_file(path, text);
  return fopen(path.c_str(), "r");
}

// A stream open for writing and its path, to read back what was written.
inline FILE *out_stream(const std::string &name, std::string *path) {
  static std::string dir = testtmp::fresh("vox_out");
  *path = dir + "\\" + name;
  return fopen(path->c_str(), "w");
}

}  // namespace voxtest
