// session: the server's SQL sessions as the administration program sees them: who is
// connected from where, what each runs, which session blocks which, and the session kill.
//
// The list is built by Engine::SessionList (slot 8) from the server's user-thread blocks, read
// under a ShmAttachment; the blocker of a session comes from the lock table or, failing that,
// from the server's latches. Every pointer read from the server's memory is followed only
// when what it points at lies inside a segment this thread has attached, and every text is
// copied bounded by its field and by the segment's end, so damaged or changing tables end a
// walk instead of faulting. State: the calling thread's Engine (its list and count).
#pragma once

#include <stddef.h>
#include <stdint.h>

// Result records, packed at their size.
struct ConnectedUserRecord {
  char user[19];  // at most 18 characters
};
static_assert(sizeof(ConnectedUserRecord) == 19, "a connected user is 19 bytes");

struct SessionRecord {
  int32_t session;
  char user[27];
  char blocked_by_user[29];  // empty when none
  int32_t client_pid;
  int32_t blocked_by;        // 0 when none
};
static_assert(sizeof(SessionRecord) == 68, "SessionRecord is 68 bytes");
static_assert(offsetof(SessionRecord, user) == 4, "SessionRecord");
static_assert(offsetof(SessionRecord, blocked_by_user) == 31, "SessionRecord");
static_assert(offsetof(SessionRecord, client_pid) == 60, "SessionRecord");
static_assert(offsetof(SessionRecord, blocked_by) == 64, "SessionRecord");

struct MachineRecord {
  int32_t session;
  char host[260];
};
static_assert(sizeof(MachineRecord) == 264, "MachineRecord is 264 bytes");
static_assert(offsetof(MachineRecord, host) == 4, "MachineRecord");

enum {
  KBX_SQL_HEADER = 4,          // SQL-text block: int32 length (text + NUL, 0 = no text), text
  KBX_LC_SQL_LOCALE = 33,      // locale SQL-text block: length, 33-byte locale text, text
  KBX_LC_SQL_HEADER = 37,
  KBX_SQL_TEXT_MAX = 65535,    // longest SQL text copied out of the server's memory
};

// ?GetConnectedUsers@@YAHPAPAXPAH@Z: block of 19-byte user names, one per session.
int GetConnectedUsers(void **block, int *status);
// ?AcquireSessions@@YAHPAPAXPAH@Z: block of SessionRecord, one per session.
int AcquireSessions(void **block, int *status);
// ?AcquireMachineNames@@YAHPAPAXPAH@Z: block of MachineRecord, one per session.
int AcquireMachineNames(void **block, int *status);
// ?SnapshotSQL@@YAHHPAPAXPAH@Z: the session's SQL-text block; 4001 (block null) when no
// listed session has that id.
int SnapshotSQL(int session, void **block, int *status);
// ?LCSnapshotSQL@@YAHHPAPAXPAH@Z: the same with the locale SQL-text block.
int LCSnapshotSQL(int session, void **block, int *status);
// ?KillSession@@YAHHPAH@Z: ends a session: 4001 not listed, 4002 its thread holds a latch
// or the request could not be posted or was not taken, 4008 still listed after the kill.
int KillSession(int session, int *status);

// Test seam: the next n re-attaches of the listing's latch pass fail as if the server's
// memory had gone.
void kbx_session_fail_reattach(int n);
