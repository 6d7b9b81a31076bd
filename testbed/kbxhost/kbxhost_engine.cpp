// kbxhost_engine: the host's commands for the server state, its changes and the configuration
// exports, called through keelbox.dll by decorated name as the administration program does.
//
//   kbxhost state           AcquireEngineState (and SnapshotMirrorStatus when not off-line)
//   kbxhost change STATE    ChangeEngineState: 0 on-line, 1 quiescent, 2 off-line, 10 initialise
//   kbxhost config          GetBaconfig, GetBaconfigBuffers, GetBaconfigLocks,
//                           SnapshotBasaltPageSize
//   kbxhost set-buffers N | set-locks N    SetBaconfigBuffers / SetBaconfigLocks
#include "testbed/kbxhost/kbxhost.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Each type must agree with the decorated name it is bound to, as the casts check nothing: PAH is
// int *, PAJ long * and PAPAD char **, while a 0 repeats an earlier argument type, as in the
// YAHPAH0 names bound to pair_fn.
typedef int (*state_fn)(int *);
typedef int (*change_fn)(int, int *);
typedef int (*pair_fn)(int *, int *);
typedef int (*path_fn)(char **, int *);
typedef int (*long_fn)(long *, int *);
typedef kbxhost_delete_fn delete_fn;

// Covers the states read back from the library. The initialise request 10 of the change command
// has no name here, and neither has the -1 that show_state starts from.
const char *state_name(int state) {
  switch (state) {
    case 0: return "on-line";
    case 1: return "quiescent";
    case 2: return "off-line";
    default: return "?";
  }
}

// Both exports are bound before either is called, so a library lacking one prints no partial
// report. The mirror call is made whatever state came back, and its failure counts towards exit
// status 3 as well.
int show_state(HMODULE lib) {
  state_fn acquire = (state_fn)(void *)kbxhost_bind(lib, "?AcquireEngineState@@YAHPAH@Z");
  pair_fn mirror = (pair_fn)(void *)kbxhost_bind(lib, "?SnapshotMirrorStatus@@YAHPAH0@Z");
  if (!acquire || !mirror) return 1;
  int state = -1;
  int result = kbxhost_check(acquire(&state));
  printf("AcquireEngineState: result %d, state %d (%s)\n", result, state, state_name(state));
  int value = 0, status = -1;
  result = kbxhost_check(mirror(&value, &status));
  if (result == 0) printf("SnapshotMirrorStatus: result 0, mirror status %d\n", value);
  else printf("SnapshotMirrorStatus: result %d, status %d %s\n", result, status, kbxhost_status_name(status));
  return 0;
}

// The number goes to the export as typed, with no range check here. A refusal shows in the printed
// status and through kbxhost_check, not in the return value.
int change_state(HMODULE lib, int state) {
  change_fn change = (change_fn)(void *)kbxhost_bind(lib, "?ChangeEngineState@@YAHHPAH@Z");
  if (!change) return 1;
  int status = -1;
  int result = kbxhost_check(change(state, &status));
  printf("ChangeEngineState(%d): result %d, status %d %s\n", state, result, status, kbxhost_status_name(status));
  return 0;
}

int show_config(HMODULE lib) {
  path_fn path = (path_fn)(void *)kbxhost_bind(lib, "?GetBaconfig@@YAHPAPADPAH@Z");
  long_fn buffers = (long_fn)(void *)kbxhost_bind(lib, "?GetBaconfigBuffers@@YAHPAJPAH@Z");
  long_fn locks = (long_fn)(void *)kbxhost_bind(lib, "?GetBaconfigLocks@@YAHPAJPAH@Z");
  pair_fn page = (pair_fn)(void *)kbxhost_bind(lib, "?SnapshotBasaltPageSize@@YAHPAH0@Z");
  delete_fn del = (delete_fn)(void *)kbxhost_bind(lib, "?KBXDelete@@YAXPAX@Z");
  // Tested only after all five binds, so kbxhost_bind has already named each missing export on
  // standard error.
  if (!path || !buffers || !locks || !page || !del) return 1;
  char *p = nullptr;
  int status = -1;
  if (kbxhost_check(path(&p, &status)) == 0) {
    printf("GetBaconfig: %s\n", p);
    // The path text belongs to the library and goes back through KBXDelete, so it must be printed
    // first.
    del(p);
  } else {
    printf("GetBaconfig: status %d %s\n", status, kbxhost_status_name(status));
  }
  // Shared by the buffers and locks calls. It is printed only after a result of 0, so a failed
  // locks call cannot show the buffers value as its own.
  long v = 0;
  int result = kbxhost_check(buffers(&v, &status));
  if (result == 0) printf("GetBaconfigBuffers: BUFFERS %ld\n", v);
  else printf("GetBaconfigBuffers: result %d, status %d %s\n", result, status, kbxhost_status_name(status));
  result = kbxhost_check(locks(&v, &status));
  if (result == 0) printf("GetBaconfigLocks: LOCKS %ld\n", v);
  else printf("GetBaconfigLocks: result %d, status %d %s\n", result, status, kbxhost_status_name(status));
  int bytes = 0;
  // This result is not noted, so the call cannot change the exit status; bytes stays 0 if the
  // export does not write it.
  page(&bytes, &status);
  printf("SnapshotBasaltPageSize: %d bytes\n", bytes);
  return 0;
}

// The setters take the value by address, like the getters. The line is printed after the call, so
// it shows what value holds by then.
int set_value(HMODULE lib, bool buffers, long value) {
  const char *name = buffers ? "?SetBaconfigBuffers@@YAHPAJPAH@Z" : "?SetBaconfigLocks@@YAHPAJPAH@Z";
  long_fn set = (long_fn)(void *)kbxhost_bind(lib, name);
  if (!set) return 1;
  int status = -1;
  int result = kbxhost_check(set(&value, &status));
  printf("%s(%ld): result %d, status %d %s\n", buffers ? "SetBaconfigBuffers" : "SetBaconfigLocks", value, result,
         status, kbxhost_status_name(status));
  return 0;
}

// Accepts a whole decimal number, sign and leading blanks included: "-5" passes, while "12x" stops
// at x and "abc" at its first letter. The *s test rejects empty text, where strtol also ends at
// the terminator.
bool is_number(const char *s) {
  char *end;
  strtol(s, &end, 10);
  return *s && !*end;
}

}  // namespace

// Runs one of this file's commands: its exit status, or -1 when argv holds none of them.
int kbxhost_engine_main(int argc, char **argv) {
  if (argc < 2) return -1;
  const char *cmd = argv[1];
  // The argc test comes first because argv[2] may be read only when it exists.
  bool one_arg = argc == 3 && is_number(argv[2]);
  // A wrong argument count or a bad number also gives -1, not an error of its own. "change abc"
  // thus falls through the other command files to main's usage text and exit status 2.
  if (!(argc == 2 && (!strcmp(cmd, "state") || !strcmp(cmd, "config"))) &&
      !(one_arg && (!strcmp(cmd, "change") || !strcmp(cmd, "set-buffers") || !strcmp(cmd, "set-locks"))))
    return -1;
  HMODULE lib = kbxhost_load_library();
  if (!lib) return 1;
  if (!strcmp(cmd, "state")) return show_state(lib);
  if (!strcmp(cmd, "config")) return show_config(lib);
  // Only commands that passed is_number reach this line, so argv[2] exists and is numeric. strtol
  // clamps a number too large for long.
  long n = strtol(argv[2], nullptr, 10);
  if (!strcmp(cmd, "change")) return change_state(lib, (int)n);
  return set_value(lib, !strcmp(cmd, "set-buffers"), n);
}
