// shm_sessions: the server's session tables in its shared memory, declared once for the
// readers (keelbox) and the writer (the server, or its simulator): the user-thread blocks and
// their entries, the session record and the records it points to (program, client, SQL
// context), the wait record, the lock owner record, and the server latches with their places
// in the root. The lock and buffer tables themselves are in servermem/shm_tables.h.
//
// Every offset and width is a format shared between processes and pinned by a static assert
// or given as a byte offset that both sides use. Holds no state.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "servermem/shm_layout.h"
#include "servermem/shm_tables.h"

enum {
  // User-thread blocks: 256 pointers, each to a block of 128 entries of 1076 bytes.
  ROOT_USER_THREAD_BLOCKS = 25832,
  USER_THREAD_BLOCKS = 256,
  USER_THREAD_ENTRIES = 128,
  USER_THREAD_ENTRY_SIZE = 1076,

  // Lock table (servermem/shm_tables.h): an entry's owner record names the owning thread.
  LOCK_OWNER_THREAD = 192,       // owner record: the owning user-thread entry
  LOCK_OWNER_RECORD_SIZE = 196,

  // Wait-state flags in the user-thread entry's in-use word: which awaited-resource pointer
  // the thread waits through when its wait record names none.
  UT_WAIT_LOW4 = 0x04,           // lowest byte: awaited_by_low4
  UT_WAIT_LOW8 = 0x08,           // lowest byte: awaited_by_low8
  UT_WAIT_THIRD4 = 0x04,         // third byte: awaited_by_third4

  // A latch: owner (a user-thread entry) at +20, a second user-thread entry at +24.
  LATCH_OWNER = 20,
  LATCH_SECOND = 24,
  LATCH_SIZE = 28,

  // SQL context: locale entries, at most this many fit before the text chain at +1896.
  SQL_CTX_LOCALE_INDEX = 124,
  SQL_CTX_LOCALES = 292,
  SQL_CTX_LOCALE_SIZE = 220,
  SQL_CTX_LOCALE_TEXT = 33,      // at most 32 characters and the NUL
  SQL_CTX_TEXT_CHAIN = 1896,
  SQL_CTX_SIZE = 1900,
  SQL_CTX_LOCALE_MAX = (SQL_CTX_TEXT_CHAIN - SQL_CTX_LOCALES) / SQL_CTX_LOCALE_SIZE,  // 7
};
static_assert(ROOT_USER_THREAD_BLOCKS + USER_THREAD_BLOCKS * 4 <= 26864,
              "the user-thread blocks end before the userthreads latch");
static_assert(SQL_CTX_LOCALE_MAX == 7, "locale entries 0..6 end before the SQL text chain");

// One user-thread entry (1076 bytes).
struct user_thread_entry {
  uint8_t reserved1[48];
  uint32_t in_use;               // non-zero = in use; byte 0 and byte 2 also carry UT_WAIT_*
  uint8_t reserved2[2];
  char user[26];                 // user name text, ends before the session pointer
  void *session;                 // session record
  uint8_t reserved3[16];
  void *wait;                    // wait record
  uint8_t reserved4[8];
  void *awaited_by_low4;         // awaited resource when the lowest flag byte has UT_WAIT_LOW4
  uint8_t reserved5[4];
  void *awaited_by_low8;         // ... else when it has UT_WAIT_LOW8
  uint8_t reserved6[4];
  void *awaited_by_third4;       // ... else when the third flag byte has UT_WAIT_THIRD4
  uint8_t reserved7[USER_THREAD_ENTRY_SIZE - 132];
};
static_assert(sizeof(user_thread_entry) == USER_THREAD_ENTRY_SIZE, "user_thread_entry is 1076 bytes");
static_assert(offsetof(user_thread_entry, in_use) == 48, "user_thread_entry");
static_assert(offsetof(user_thread_entry, user) == 54, "user_thread_entry");
static_assert(offsetof(user_thread_entry, session) == 80, "user_thread_entry");
static_assert(offsetof(user_thread_entry, wait) == 100, "user_thread_entry");
static_assert(offsetof(user_thread_entry, awaited_by_low4) == 112, "user_thread_entry");
static_assert(offsetof(user_thread_entry, awaited_by_low8) == 120, "user_thread_entry");
static_assert(offsetof(user_thread_entry, awaited_by_third4) == 128, "user_thread_entry");

// Wait record: the awaited resource, and the one waited through when the first is null.
struct wait_record {
  uint8_t reserved[104];
  void *awaited_first;
  void *awaited_second;
};
static_assert(sizeof(wait_record) == 112, "wait_record");
static_assert(offsetof(wait_record, awaited_first) == 104, "wait_record");
static_assert(offsetof(wait_record, awaited_second) == 108, "wait_record");

// Session record (444 bytes read).
struct session_record {
  int32_t id;
  uint8_t reserved1[40];
  void *program;                 // program record
  uint8_t reserved2[100];
  char *host;                    // client host name text
  uint8_t reserved3[280];
  void *sql;                     // SQL context
  uint8_t reserved4[4];
  void *client;                  // client record
};
static_assert(sizeof(session_record) == 444, "session_record");
static_assert(offsetof(session_record, program) == 44, "session_record");
static_assert(offsetof(session_record, host) == 148, "session_record");
static_assert(offsetof(session_record, sql) == 432, "session_record");
static_assert(offsetof(session_record, client) == 440, "session_record");

// Program record: pointer at +100 to a record whose text at +56 is the program name.
struct program_record {
  uint8_t reserved[100];
  void *name_record;
};
static_assert(offsetof(program_record, name_record) == 100, "program_record");
enum { PROGRAM_NAME_TEXT = 56, PROGRAM_NAME_ROOM = 32, PROGRAM_NAME_RECORD_SIZE = 88 };

// Client record: the client's process id at +32.
struct client_record {
  uint8_t reserved[32];
  int32_t pid;
};
static_assert(offsetof(client_record, pid) == 32, "client_record");

// The latches of the root that a session's thread may own, in the order the blocked-by rule
// examines them. Fixed latches first; the counted kinds follow with their own places.
struct root_latch {
  const char *name;
  uint32_t offset;
};
static const root_latch kRootLatches[] = {
    {"userthreads", 26864}, {"trans", 27960},   {"lockdl", 28316},   {"ckpt", 57252},
    {"archive", 57520},     {"dbspace", 25772}, {"chunks", 25716},   {"loglog", 56664},
    {"physlog", 56900},     {" physb1", 56956}, {" physb2", 57080},  {"flushctl", 56120},
    {"altlatch", 57964},    {"timestamp", 924}, {"trace", 28036},
};
enum {
  ROOT_FLUSHR_COUNT = 56116,     // i16: flushr latches, reached through the pointers at ...
  ROOT_FLUSHR_ARRAY = 56136,
  ROOT_LRU_COUNT = 28424,        // i16: LRU latches, embedded at 28428 + 104 i
  ROOT_LRU_LATCHES = 28428,
  LRU_STRIDE = 104,
  ROOT_LH_COUNT = 28100,         // i32: lh latches at pointer + 60 i + 4
  ROOT_LH_TABLE = 28112,
  LH_STRIDE = 60,
  LH_LATCH = 4,
  ROOT_TXLK_BLOCKS = 26928,      // 256 pointers to blocks of 128 entries of 292 bytes
  TXLK_BLOCKS = 256,
  TXLK_ENTRIES = 128,
  TXLK_ENTRY_SIZE = 292,
  TXLK_LATCH = 188,              // latch at +188, examined when its first word is not 0
  ROOT_BH_COUNT = 28384,         // i32: bh latches at pointer + 64 i
  ROOT_BH_TABLE = 28404,
  BH_STRIDE = 64,
  // bf latches: at the start of each buffer-table entry (ROOT_BUFFER_COUNT, ROOT_BUFFER_TABLE).
  BF_STRIDE = 104,
};
static_assert(sizeof(buffer_entry) == (size_t)BF_STRIDE, "a bf latch begins each buffer-table entry");
static_assert(ROOT_TXLK_BLOCKS + TXLK_BLOCKS * 4 <= 27960, "the txlk blocks end before the trans latch");
static_assert((int)ROOT_FLUSHR_ARRAY < (int)ROOT_MIN_SIZE && 57964 + LATCH_SIZE <= ROOT_MIN_SIZE,
              "every latch lies inside the root");
