// vmcwrite DESCRIPTION OUTPUT: writes the catalogue a description file describes.
#include <cstdio>
#include <string>

#include "vmcwrite.h"

// Loads the whole description into memory, parses it and writes the catalogue; the exit code is 2
// for wrong arguments, 1 for a failed open, parse or write, and 0 on success.
int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: vmcwrite DESCRIPTION OUTPUT.vmc\n");
    return 2;
  }
  // Binary mode passes the bytes on unchanged; parse_description drops carriage returns itself.
  FILE *f = fopen(argv[1], "rb");
  if (!f) {
    fprintf(stderr, "vmcwrite: cannot read %s\n", argv[1]);
    return 1;
  }
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  fclose(f);
  vmc::Catalogue catalogue;
  std::string error;
  if (!vmc::parse_description(text, &catalogue, &error)) {
    fprintf(stderr, "vmcwrite: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  if (!vmc::write(argv[2], catalogue)) {
    fprintf(stderr, "vmcwrite: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
