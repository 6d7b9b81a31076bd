// infos: the server-information file CORVALISDIR/etc/.infos.<CORVALISSERVER> (a headerless
// run of 136-byte infos_rec records, written by the server, read by everyone else), the
// attach of a running server for this process, the liveness probe of the server's main
// thread, the request mailbox, and a few helpers of the same library that nothing here calls.
//
// State: per process, the server's root address and the attached flag, changed only by
// server_shm_attach / server_shm_detach, which callers serialise (keelbox's process lock,
// rastro's one thread). The file is read without a lock; per thread, the last reading of the
// server's record with the file's stamp (infos_server_key).
#pragma once

#include "servermem/shm_layout.h"

enum { INFOS_PATH_SIZE = 132 };

// dst (INFOS_PATH_SIZE bytes) = CORVALISDIR + "/etc/" + name + CORVALISSERVER, both from the
// process environment. -1 when either is unset or the path does not fit.
int infos_path(const char *name, char *dst);
// Opens the file: read-only (flag 1) or read-write, created when missing (flag 0). fd or -1.
int infos_open(int read_only);
// The first record (type, subtype) into *rec: 0, or -1 when the file cannot be opened or has
// no such record.
int infos_find(int type, int subtype, infos_rec *rec);
// Key of the server's first segment from record (1, 0), base address into *base; both -1
// without the record. Every call consults the file: while its size and times are those of
// this thread's last reading (and it was not written within 2 s of that reading), the
// record of that reading is given without opening the file again.
int infos_server_key(uint32_t *base);
// Server side: writes `rec` as (type, subtype) over its slot, or at the end. 0 or -1.
int infos_put(int type, int subtype, infos_rec *rec);
// Server side: overwrites the record's slot with `buffer` marked deleted (type = subtype =
// -1). 0, also when there is no such record; -1 when the file cannot be opened or written.
int infos_delete(int type, int subtype, infos_rec *buffer);
// Prints every record on standard output. 0 or -1.
int infos_dump(void);

// Attaches the server named by the environment: 0; 123 when it is not found (no file, no
// record, no segment with its key); 156 when its root is missing or its version word (root
// +900) is below `min_version` (then nothing stays attached); else the errno of the failure.
int server_shm_attach(int min_version);
// Detaches: the result of shm_detach_server; afterwards server_attached() is 0.
int server_shm_detach(void);
// 1 when the server's main thread is gone (its id <= 0, or the signal-0 probe fails), else 0.
int server_is_down(void);
// The root of the attached server (null when not attached), and 1 while there is one.
void *server_root(void);
int server_attached(void);

// Chunk slots 1..2047 of the root's chunk table whose entry begins with a positive i16.
int count_chunks_in_use(void);

// Prepares a chunk file or device: 0, or 1 missing, 2 other access failure, 3 denied, 4 open
// failed, 5 no memory, 6 short read/write or bad seek, 7 no space.
int chunk_prepare(const char *path, long size_kb, long offset_kb);
// Accepts a 4 KB page image: 0, else -1.
int page_check(const void *page, int32_t a, int32_t b, int32_t stamp);
// Registers a temporary directory in CORVALISDIR\CVLSTMP\.cvlsdirs. 0 or -1.
int tmpdirs_add(const char *directory);

// Posts a request into the mailbox of the attached server (arguments first, the code last),
// waiting one second per try while the mailbox is busy. -1 when the server is down, when
// this process's view of the server is read-only, or when the retry limit (when positive) is
// passed (message 21820 on standard output).
int adm_request_post(int code, int arg1, int arg2, int arg3, int retry_limit, int wait_kind,
                     const char *name, const char *text);
// Posts, then waits until the server has taken the request: the mailbox result word, or -5
// when the retry limit is passed.
int adm_request_wait(int code, int arg1, int arg2, int arg3, int retry_limit, int wait_kind,
                     const char *name, const char *text);
