// An installation for the engine tests: a CORVALISDIR under the build with etc\baconfig.std and
// a configuration file whose SHMBASE is the simulated server's base, the four variables the
// Engine reads, and the scenario of that server. Key and server name are distinct per test
// program, so programs running side by side do not meet in the prefix's named mappings.
#pragma once

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "tests/oslib/tempdir.h"

struct EngineInstall {
  std::string dir;     // CORVALISDIR
  std::string server;  // CORVALISSERVER
  std::string config;  // full path of the configuration file
  int key;
  unsigned base;

  EngineInstall(const std::string &name, int first_key, unsigned base_address = 0x31000000)
      : dir(testtmp::fresh(name)), server(name), key(first_key), base(base_address) {
    CreateDirectoryA((dir + "\\etc").c_str(), nullptr);
    testtmp::write_file(dir + "\\etc\\baconfig.std",
          "# template\nBUFFERS 100 # buffers\nLOCKS 2000 # locks\nSHMBASE 0x0\nSHMADD 8192\n");
    config = dir + "\\etc\\baconfig.eng";
    char text[256];
    snprintf(text, sizeof text,
             "# engine test configuration\nBUFFERS 200 # our buffers\nLOCKS 3000\nSHMBASE 0x%08X\n"
             "SHMADD 8192\nSHMVIRTSIZE 8192\n",
             base);
    testtmp::write_file(config, text);
    SetEnv(dir.c_str(), server.c_str(), "baconfig.eng");
  }

  static void SetEnv(const char *corvalisdir, const char *server, const char *baconfig) {
    _putenv((std::string("CORVALISDIR=") + (corvalisdir ? corvalisdir : "")).c_str());
    _putenv((std::string("CORVALISSERVER=") + (server ? server : "")).c_str());
    _putenv((std::string("BACONFIG=") + (baconfig ? baconfig : "")).c_str());
  }

  // The simulated server of this installation, mode word `mode`, with `extra` directives.
  std::string Scenario(int mode = 5, const std::string &extra = "") const {
    char text[512];
    snprintf(text, sizeof text, "server name=%s\nmemory base=0x%08X key=%d resident=1M virtual=512K\nmode %d\n",
             server.c_str(), base, key, mode);
    return text + extra;
  }
};
