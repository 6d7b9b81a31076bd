// kbxhost: a console program standing in for the administration program. Like that program
// it loads keelbox.dll by name, binds each export by its decorated name and calls it.
//
//   kbxhost init       calls InitKBXCheck and prints its result and status
//   kbxhost exports    prints, for every export the administration program binds, whether
//                      the loaded library has it
//
//   kbxhost spaces | storages NAME | capacity | loads   the storage and capacity exports
//                      (kbxhost_spaces.cpp)
//   kbxhost sessions | sql ID | kill ID   the session exports (kbxhost_sessions.cpp)
//   kbxhost state | change STATE | config | set-buffers N | set-locks N   the server state,
//                      its changes and the configuration exports (kbxhost_engine.cpp)
//
// Exit status: 0 when the command ran, 1 when the library or an export it needs is missing,
// 2 for a bad command line.
#include "testbed/kbxhost/kbxhost.h"

#include <stdio.h>
#include <string.h>

namespace {

// Every export the administration program binds, by its decorated name.
const char *const kExports[] = {
    "?InitKBXCheck@@YAHPAH@Z",
    "?GetRSAMMessage@@YAHPAH@Z",
    "?AcquireEngineState@@YAHPAH@Z",
    "?ChangeEngineState@@YAHHPAH@Z",
    "?GetConnectedUsers@@YAHPAPAXPAH@Z",
    "?AcquireSessions@@YAHPAPAXPAH@Z",
    "?SnapshotSQL@@YAHHPAPAXPAH@Z",
    "?KillSession@@YAHHPAH@Z",
    "?KBXDelete@@YAXPAX@Z",
    "?AddMirroring@@YAHPAXPAH@Z",
    "?AddSpaces@@YAHPAXPAH@Z",
    "?AddStorages@@YAHPAXPAH@Z",
    "?DeleteMirroring@@YAHPADPAH@Z",
    "?DeleteSpaces@@YAHPADPAH@Z",
    "?DeleteStorages@@YAHPAXPAH@Z",
    "?AcquireSpaces@@YAHPAPAXPAH@Z",
    "?AcquireStorages@@YAHPADPAPAXPAH@Z",
    "?SnapshotDatabases@@YAHPAPAXPAH@Z",
    "?SnapshotSpaceDatabases@@YAHPADPAPAXPAH@Z",
    "?AcquireLocks@@YAHPAH0@Z",
    "?AcquireDiskCapacity@@YAHPAPAXPAH@Z",
    "?AcquireLogCapacity@@YAHPAH0@Z",
    "?GetBaconfig@@YAHPAPADPAH@Z",
    "?AcquireMemCapacity@@YAHPAH0@Z",
    "?GetBaconfigBuffers@@YAHPAJPAH@Z",
    "?GetBaconfigLocks@@YAHPAJPAH@Z",
    "?SetBaconfigBuffers@@YAHPAJPAH@Z",
    "?SetBaconfigLocks@@YAHPAJPAH@Z",
    "?AcquireMachineNames@@YAHPAPAXPAH@Z",
    "?SnapshotMirrorStatus@@YAHPAH0@Z",
    "?SnapshotBasaltPageSize@@YAHPAH0@Z",
    "?LCSnapshotDatabases@@YAHPAPAXPAH@Z",
    "?LCSnapshotSpaceDatabases@@YAHPADPAPAXPAH@Z",
    "?LCSnapshotSQL@@YAHHPAPAXPAH@Z",
};

struct StatusText {
  int code;
  const char *text;
};

// What the host shows for the statuses of the library's start-up.
const StatusText kStatusTexts[] = {
    {0, "ready"},
    {5001, "no engine for this thread (out of memory)"},
    {5002, "CORVALISDIR is not set"},
    {5003, "the configuration file is missing or unusable"},
    {5036, "the standard configuration file is missing"},
    {5037, "the configuration file could not be rewritten"},
    {5052, "CORVALISSERVER is not set"},
    {5053, "BACONFIG is not set"},
};

const char *status_text(int code) {
  for (const StatusText &s : kStatusTexts)
    if (s.code == code) return s.text;
  return "see the status table";
}

int cmd_init() {
  HMODULE lib = kbxhost_load_library();
  if (!lib) return 1;
  typedef int (*init_fn)(int *);
  init_fn init = (init_fn)(void *)kbxhost_bind(lib, "?InitKBXCheck@@YAHPAH@Z");
  if (!init) return 1;
  int status = -1;
  int result = init(&status);
  printf("InitKBXCheck: result %d, status %d (%s)\n", result, status, status_text(status));
  return 0;
}

int cmd_exports() {
  HMODULE lib = kbxhost_load_library();
  if (!lib) return 1;
  int found = 0;
  for (const char *name : kExports) {
    bool has = GetProcAddress(lib, name) != nullptr;
    found += has;
    printf("%-44s %s\n", name, has ? "exported" : "-");
  }
  printf("%d of %d exports\n", found, (int)(sizeof kExports / sizeof kExports[0]));
  return 0;
}

}  // namespace

HMODULE kbxhost_load_library() {
  HMODULE lib = LoadLibraryA("keelbox.dll");
  if (!lib) fprintf(stderr, "kbxhost: cannot load keelbox.dll (error %lu)\n", GetLastError());
  return lib;
}

FARPROC kbxhost_bind(HMODULE lib, const char *name) {
  FARPROC f = GetProcAddress(lib, name);
  if (!f) fprintf(stderr, "kbxhost: keelbox.dll has no %s\n", name);
  return f;
}

int32_t kbxhost_word(const void *block, size_t at) {
  int32_t v;
  memcpy(&v, static_cast<const char *>(block) + at, 4);
  return v;
}

const char *kbxhost_text(const void *block, size_t at) { return static_cast<const char *>(block) + at; }

// The storage and capacity commands (kbxhost_spaces.cpp).
int kbxhost_spaces_main(int argc, char **argv);
// The session commands (kbxhost_sessions.cpp).
int kbxhost_sessions_main(int argc, char **argv);
// The server-state and configuration commands (kbxhost_engine.cpp).
int kbxhost_engine_main(int argc, char **argv);

int main(int argc, char **argv) {
  if (int rc = kbxhost_spaces_main(argc, argv); rc >= 0) return rc;
  if (int rc = kbxhost_sessions_main(argc, argv); rc >= 0) return rc;
  if (int rc = kbxhost_engine_main(argc, argv); rc >= 0) return rc;
  if (argc == 2 && strcmp(argv[1], "init") == 0) return cmd_init();
  if (argc == 2 && strcmp(argv[1], "exports") == 0) return cmd_exports();
  fprintf(stderr, "usage: kbxhost init | exports | spaces | storages NAME | capacity | loads\n"
                  "       kbxhost sessions | sql ID | kill ID\n"
                  "       kbxhost state | change STATE | config | set-buffers N | set-locks N\n");
  return 2;
}
