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
// Every status is printed with its number and its name. Exit status: 0 when the command ran
// and every call worked, 3 when a call failed (a result other than 0, or InitKBXCheck's status
// other than 0), 1 when the library or an export it needs is missing, 2 for a bad command line.
#include "testbed/kbxhost/kbxhost.h"

#include <stdio.h>
#include <string.h>

#include "kbx/kbx.h"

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

#define KBXHOST_STATUS(name) {name, #name}
const StatusText kStatusNames[] = {
    KBXHOST_STATUS(KBX_OK), KBXHOST_STATUS(KBX_SHM_NOT_ATTACHABLE), KBXHOST_STATUS(KBX_OFFLINE),
    KBXHOST_STATUS(KBX_NO_SUCH_SESSION), KBXHOST_STATUS(KBX_KILL_FAILED),
    KBXHOST_STATUS(KBX_NO_SUCH_SPACE), KBXHOST_STATUS(KBX_SPACE_EXISTS),
    KBXHOST_STATUS(KBX_NOT_MIRRORED), KBXHOST_STATUS(KBX_SPACE_HAS_DATABASES),
    KBXHOST_STATUS(KBX_STATE_NOT_REACHED), KBXHOST_STATUS(KBX_SESSION_STILL_LISTED),
    KBXHOST_STATUS(KBX_ROOT_DBSPACE), KBXHOST_STATUS(KBX_BLOB_CHUNK_NEEDS_QUIESCENT),
    KBXHOST_STATUS(KBX_DROPS_BLOCKED), KBXHOST_STATUS(KBX_NO_ENGINE),
    KBXHOST_STATUS(KBX_NO_CORVALISDIR), KBXHOST_STATUS(KBX_CONFIG_UNUSABLE),
    KBXHOST_STATUS(KBX_DBSPACE_INDEX), KBXHOST_STATUS(KBX_DBSPACE_SLOT_EMPTY),
    KBXHOST_STATUS(KBX_SPACE_SHM_NOT_ATTACHABLE), KBXHOST_STATUS(KBX_NO_SUCH_DBSPACE),
    KBXHOST_STATUS(KBX_DBSPACE_UTILITY_START), KBXHOST_STATUS(KBX_DBSPACE_UTILITY_FAILED),
    KBXHOST_STATUS(KBX_COMM_INIT), KBXHOST_STATUS(KBX_UTILITY_CONNECT),
    KBXHOST_STATUS(KBX_UTILITY_KIND), KBXHOST_STATUS(KBX_SEND_ARGC), KBXHOST_STATUS(KBX_SEND_ARGV),
    KBXHOST_STATUS(KBX_RECEIVE_MESSAGE), KBXHOST_STATUS(KBX_UTILITY_INFORMATION),
    KBXHOST_STATUS(KBX_UTILITY_MESSAGE_TYPE), KBXHOST_STATUS(KBX_UTILITY_ERROR),
    KBXHOST_STATUS(KBX_DBSPACE_MIRRORED_CHUNK), KBXHOST_STATUS(KBX_SLOT_IS_BLOBSPACE),
    KBXHOST_STATUS(KBX_BLOBSPACE_INDEX), KBXHOST_STATUS(KBX_BLOBSPACE_NAME_EMPTY),
    KBXHOST_STATUS(KBX_NO_SUCH_BLOBSPACE), KBXHOST_STATUS(KBX_BLOBSPACE_UTILITY_START),
    KBXHOST_STATUS(KBX_BLOBSPACE_UTILITY_FAILED), KBXHOST_STATUS(KBX_BLOBSPACE_MIRRORED_CHUNK),
    KBXHOST_STATUS(KBX_SLOT_NOT_BLOBSPACE), KBXHOST_STATUS(KBX_MIRROR_UTILITY_FAILED),
    KBXHOST_STATUS(KBX_MIRROR_UTILITY_START), KBXHOST_STATUS(KBX_CONFIG_TEMPLATE),
    KBXHOST_STATUS(KBX_CONFIG_REWRITE), KBXHOST_STATUS(KBX_ADMIN_BEGIN_ACCESS),
    KBXHOST_STATUS(KBX_ADMIN_OPEN_PARTITION), KBXHOST_STATUS(KBX_ADMIN_POSITION),
    KBXHOST_STATUS(KBX_ADMIN_END_OF_PARTITION), KBXHOST_STATUS(KBX_ADMIN_READ_ROW),
    KBXHOST_STATUS(KBX_ADMIN_CLOSE_PARTITION), KBXHOST_STATUS(KBX_TABLE_SHM_NOT_ATTACHABLE),
    KBXHOST_STATUS(KBX_DBSPACE_NOT_LISTED), KBXHOST_STATUS(KBX_DBSPACE_NAME_LENGTH),
    KBXHOST_STATUS(KBX_BLOBSPACE_NAME_LENGTH), KBXHOST_STATUS(KBX_DROP_DBSPACE_1791),
    KBXHOST_STATUS(KBX_DROP_BLOBSPACE_1791), KBXHOST_STATUS(KBX_DROP_CHUNK_22151),
    KBXHOST_STATUS(KBX_NO_CORVALISSERVER), KBXHOST_STATUS(KBX_NO_BACONFIG),
    KBXHOST_STATUS(KBX_MIRROR_LINE_LENGTH), KBXHOST_STATUS(KBX_MIRROR_1772),
    KBXHOST_STATUS(KBX_BLOBPAGE_SIZE), KBXHOST_STATUS(KBX_CHUNK_FILE_MISSING),
    KBXHOST_STATUS(KBX_DBSPACE_FILE_LEFT), KBXHOST_STATUS(KBX_BLOBSPACE_FILE_LEFT),
    KBXHOST_STATUS(KBX_MIRROR_FILE_LEFT),
};
#undef KBXHOST_STATUS

bool g_call_failed = false;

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
  int result = kbxhost_check(init(&status));
  if (status != 0) kbxhost_check(-1);
  printf("InitKBXCheck: result %d, status %d %s (%s)\n", result, status, kbxhost_status_name(status), status_text(status));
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

const char *kbxhost_status_name(int status) {
  for (const StatusText &s : kStatusNames)
    if (s.code == status) return s.text;
  return "KBX_?";
}

int kbxhost_check(int result) {
  if (result != 0) g_call_failed = true;
  return result;
}

int kbxhost_calls_status(void) { return g_call_failed ? 3 : 0; }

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
// The database listings and the space administration commands (kbxhost_admin.cpp).
int kbxhost_admin_main(int argc, char **argv);

int main(int argc, char **argv) {
  // A command that ran answers 0 unless one of its calls failed.
  auto ran = [](int rc) { return rc == 0 ? kbxhost_calls_status() : rc; };
  if (int rc = kbxhost_spaces_main(argc, argv); rc >= 0) return ran(rc);
  if (int rc = kbxhost_sessions_main(argc, argv); rc >= 0) return ran(rc);
  if (int rc = kbxhost_engine_main(argc, argv); rc >= 0) return ran(rc);
  if (int rc = kbxhost_admin_main(argc, argv); rc >= 0) return ran(rc);
  if (argc == 2 && strcmp(argv[1], "init") == 0) return ran(cmd_init());
  if (argc == 2 && strcmp(argv[1], "exports") == 0) return ran(cmd_exports());
  fprintf(stderr, "usage: kbxhost init | exports | spaces | storages NAME | capacity | loads\n"
                  "       kbxhost sessions | sql ID | kill ID\n"
                  "       kbxhost state | change STATE | config | set-buffers N | set-locks N\n"
                  "       kbxhost databases [DBSPACE] | drop-space NAME | unmirror NAME\n"
                  "       kbxhost add-space NAME dbspace|blobspace PATH KB [BLOBPAGES] [MIRROR]\n"
                  "       kbxhost add-chunk NAME PATH KB [MIRROR] | drop-chunk NAME PATH\n"
                  "       kbxhost mirror NAME PATH MIRROR [PATH MIRROR ...]\n");
  return 2;
}
