// voxwrite: writes one locale file from its description, or installs the whole set.
//   voxwrite locale DESC OUT | cvo DESC OUT | registry DESC OUT | install SETDIR CORVALISDIR
#include <stdio.h>
#include <string.h>

#include <string>

#include "voxwrite.h"

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: voxwrite locale|cvo|registry DESC OUT | install SETDIR CORVALISDIR\n");
    return 2;
  }
  std::string error, desc, text;
  if (strcmp(argv[1], "install") == 0) {
    if (voxw::install(argv[2], argv[3], &error)) return 0;
    fprintf(stderr, "voxwrite: %s\n", error.c_str());
    return 1;
  }
  if (!voxw::read_file(argv[2], &desc)) {
    fprintf(stderr, "voxwrite: cannot read %s\n", argv[2]);
    return 1;
  }
  std::string dir = argv[2];
  size_t slash = dir.find_last_of("\\/");
  dir = slash == std::string::npos ? "." : dir.substr(0, slash);
  bool ok = strcmp(argv[1], "locale") == 0 ? voxw::locale_object(desc, dir, &text, &error)
            : strcmp(argv[1], "cvo") == 0  ? voxw::conversion_object(desc, &text, &error)
            : strcmp(argv[1], "registry") == 0 ? voxw::registry(desc, &text, &error)
                                               : (error = "unknown kind", false);
  if (!ok || !voxw::write_file(argv[3], text)) {
    fprintf(stderr, "voxwrite: %s\n", ok ? "cannot write the output" : error.c_str());
    return 1;
  }
  return 0;
}
