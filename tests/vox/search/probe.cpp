// voxprobe: one locale-library call per process, for the cases that depend on state a process
// reads once (the log switches).
//   voxprobe open NAME KIND VERSION [crt]   search and open; "|" in NAME stands for 0xFF
//   voxprobe log TEXT                        one log message
// Prints "opened: FIRST-LINE" or "null: ERROR".
#include <stdio.h>
#include <string.h>

#include <string>

#include "vox/vx_hooks.h"
#include "vox/vx_log.h"
#include "vox/vx_object.h"

int main(int argc, char **argv) {
  if (argc >= 5 && strcmp(argv[1], "open") == 0) {
    std::string name = argv[2];
    for (char &c : name)
      if (c == '|') c = (char)VX_DIR_MARK;
    int error = 0;
    bool crt = argc > 5 && strcmp(argv[5], "crt") == 0;
    VxStream *s = crt ? vx_open_object_crt(&error, name.c_str(), argv[3], argv[4])
                      : vx_open_object(&error, name.c_str(), argv[3], argv[4]);
    if (!s) {
      printf("null: %d\n", error);
      return 0;
    }
    char line[256] = "";
    vx_read_line(line, sizeof line, s);
    vx_ext_fclose(s);
    printf("opened: %s\n", line);
    return 0;
  }
  if (argc >= 3 && strcmp(argv[1], "log") == 0) {
    vx_log(argv[2]);
    return 0;
  }
  fprintf(stderr, "usage: voxprobe open NAME KIND VERSION [crt] | log TEXT\n");
  return 2;
}
