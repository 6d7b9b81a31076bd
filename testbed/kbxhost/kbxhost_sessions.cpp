// kbxhost_sessions: the host's commands for the session exports. Like the administration
// program it reads the result records by their byte offsets.
//
//   kbxhost sessions      AcquireSessions, with GetConnectedUsers and AcquireMachineNames:
//                         every session, its user, client machine and process, and its blocker
//   kbxhost sql ID        SnapshotSQL and LCSnapshotSQL: the session's SQL text and locale
//   kbxhost kill ID       KillSession
#include "testbed/kbxhost/kbxhost.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// The types follow the decorated names, which the casts cannot check: in
// ?SnapshotSQL@@YAHHPAPAXPAH@Z the second H is the session ID, PAPAX the block pointer and PAH the
// status.
typedef int (*block_fn)(void **, int *);
typedef int (*id_block_fn)(int, void **, int *);
typedef int (*kill_fn)(int, int *);
typedef kbxhost_delete_fn delete_fn;


// Fetches three separate blocks and joins sessions to machines by session ID. A failed call does
// not stop the others, and the blocks are released together at the end.
int print_sessions(HMODULE lib) {
  block_fn sessions = (block_fn)(void *)kbxhost_bind(lib, "?AcquireSessions@@YAHPAPAXPAH@Z");
  block_fn users = (block_fn)(void *)kbxhost_bind(lib, "?GetConnectedUsers@@YAHPAPAXPAH@Z");
  block_fn machines = (block_fn)(void *)kbxhost_bind(lib, "?AcquireMachineNames@@YAHPAPAXPAH@Z");
  delete_fn del = (delete_fn)(void *)kbxhost_bind(lib, "?KBXDelete@@YAXPAX@Z");
  if (!sessions || !users || !machines || !del) return 1;
  void *s = nullptr, *u = nullptr, *m = nullptr;
  int status = -1;
  int result = kbxhost_check(users(&u, &status));
  printf("GetConnectedUsers: result %d, status %d %s", result, status, kbxhost_status_name(status));
  if (result == 0 && u) {
    printf(":");
    // The user block is a count word followed by 19-byte names: name 0 at 4, name 2 at 42.
    for (int i = 0; i < kbxhost_word(u, 0); ++i) printf(" %s", kbxhost_text(u, 4 + 19 * (size_t)i));
  }
  printf("\n");
  result = kbxhost_check(sessions(&s, &status));
  printf("AcquireSessions: result %d, status %d %s\n", result, status, kbxhost_status_name(status));
  // The result is kept out of kbxhost_check: without machine names the sessions are still listed,
  // with "-" as host, and the exit status does not change.
  int mr = machines(&m, &status);
  if (result == 0 && s) {
    for (int i = 0; i < kbxhost_word(s, 0); ++i) {
      // Session records are 68 bytes: ID at 0, user at 4, blocker's name at 31, process at 60,
      // blocker's ID at 64. Record 1 starts at 72.
      size_t r = 4 + 68 * (size_t)i;
      const char *host = "";
      // Machine records are 264 bytes, the session ID at 0 and the host name at 4, so record 1 has
      // them at 268 and 272. The scan does not stop at a match, so the last record with the ID
      // wins.
      for (int k = 0; mr == 0 && m && k < kbxhost_word(m, 0); ++k)
        if (kbxhost_word(m, 4 + 264 * (size_t)k) == kbxhost_word(s, r)) host = kbxhost_text(m, 4 + 264 * (size_t)k + 4);
      printf("  session %-5d %-18s on %-12s pid %-6d", kbxhost_word(s, r), kbxhost_text(s, r + 4), *host ? host : "-",
             kbxhost_word(s, r + 60));
      // A blocker ID of 0 means the session is not blocked.
      if (kbxhost_word(s, r + 64)) printf(" blocked by %d (%s)", kbxhost_word(s, r + 64), kbxhost_text(s, r + 31));
      printf("\n");
    }
  }
  // Released only now because host points into the machine block while the sessions are printed.
  if (u) del(u);
  if (s) del(s);
  if (m) del(m);
  return 0;
}

// The two exports return different layouts. The plain block has the length at 0 and the text at 4;
// the LC block puts a locale at 4 and the text at 37.
int print_sql(HMODULE lib, int id) {
  id_block_fn sql = (id_block_fn)(void *)kbxhost_bind(lib, "?SnapshotSQL@@YAHHPAPAXPAH@Z");
  id_block_fn lcsql = (id_block_fn)(void *)kbxhost_bind(lib, "?LCSnapshotSQL@@YAHHPAPAXPAH@Z");
  delete_fn del = (delete_fn)(void *)kbxhost_bind(lib, "?KBXDelete@@YAXPAX@Z");
  if (!sql || !lcsql || !del) return 1;
  void *b = nullptr;
  int status = -1;
  int result = kbxhost_check(sql(id, &b, &status));
  printf("SnapshotSQL %d: result %d, status %d %s", id, result, status, kbxhost_status_name(status));
  // With length 0 the text is not read at all, and "(none)" is shown instead.
  if (result == 0 && b)
    printf(", length %d: %s", kbxhost_word(b, 0), kbxhost_word(b, 0) ? kbxhost_text(b, 4) : "(none)");
  printf("\n");
  if (b) del(b);
  // Cleared so that a second call which leaves b untouched does not get the released block read or
  // deleted again.
  b = nullptr;
  result = kbxhost_check(lcsql(id, &b, &status));
  printf("LCSnapshotSQL %d: result %d, status %d %s", id, result, status, kbxhost_status_name(status));
  if (result == 0 && b && kbxhost_word(b, 0))
    printf(", locale %s: %s", *kbxhost_text(b, 4) ? kbxhost_text(b, 4) : "(none)", kbxhost_text(b, 37));
  printf("\n");
  if (b) del(b);
  return 0;
}

// As in the other commands, 0 means only that the call was made; a failed kill reaches the exit
// status through kbxhost_check.
int kill_session(HMODULE lib, int id) {
  kill_fn kill = (kill_fn)(void *)kbxhost_bind(lib, "?KillSession@@YAHHPAH@Z");
  if (!kill) return 1;
  int status = -1;
  int result = kbxhost_check(kill(id, &status));
  printf("KillSession %d: result %d, status %d %s\n", id, result, status, kbxhost_status_name(status));
  return 0;
}

}  // namespace

// Runs a session command; -1 when argv names none.
int kbxhost_sessions_main(int argc, char **argv) {
  // The count is tested before argv is read. "sql" without an ID is therefore not recognised here,
  // and main ends at its usage text.
  bool known = (argc == 2 && !strcmp(argv[1], "sessions")) ||
               (argc == 3 && (!strcmp(argv[1], "sql") || !strcmp(argv[1], "kill")));
  if (!known) return -1;
  HMODULE lib = kbxhost_load_library();
  if (!lib) return 1;
  if (!strcmp(argv[1], "sessions")) return print_sessions(lib);
  // Text that is not a number becomes 0 and is passed on as that ID.
  int id = atoi(argv[2]);
  if (!strcmp(argv[1], "sql")) return print_sql(lib, id);
  return kill_session(lib, id);
}
