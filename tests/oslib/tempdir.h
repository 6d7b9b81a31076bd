// Temporary folders for the tests: under the build tree (the tests run with the current
// directory build/bin), one per name, emptied on creation.
#pragma once

#include <windows.h>

#include <stdio.h>
#include <string>

namespace testtmp {

inline void remove_tree(const std::string &dir) {
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::string n = fd.cFileName;
      if (n == "." || n == "..") continue;
      std::string p = dir + "\\" + n;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) remove_tree(p);
      else {
        SetFileAttributesA(p.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(p.c_str());
      }
    } while (FindNextFileA(h, &fd));
    FindClose(h);
  }
  RemoveDirectoryA(dir.c_str());
}

inline void make_dirs(const std::string &dir) {
  for (size_t i = 3; i <= dir.size(); ++i)
    if (i == dir.size() || dir[i] == '\\') CreateDirectoryA(dir.substr(0, i).c_str(), nullptr);
}

// A fresh, empty folder build\testtmp\<name> as a full Windows path without a trailing
// backslash (names are distinct per program and case; a rerun empties the folder again).
inline std::string fresh(const std::string &name) {
  char full[MAX_PATH];
  std::string rel = "..\\testtmp\\" + name;
  GetFullPathNameA(rel.c_str(), MAX_PATH, full, nullptr);
  std::string dir = full;
  remove_tree(dir);
  make_dirs(dir);
  return dir;
}

inline void write_file(const std::string &path, const std::string &bytes) {
  size_t slash = path.rfind('\\');
  if (slash != std::string::npos) make_dirs(path.substr(0, slash));
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return;
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

// The whole file as bytes; "<missing PATH>" when it cannot be opened, so that a comparison
// with it fails naming the file.
inline std::string read_file(const std::string &path) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return "<missing " + path + ">";
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  fclose(f);
  return out;
}

}  // namespace testtmp
