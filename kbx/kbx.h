// keelbox: the function interface that the administration program binds by decorated name.
//
// Every export works on the calling thread's Engine. Except KBXDelete (no result) and the
// exports that return a value only (InitKBXCheck, GetRSAMMessage, AcquireEngineState), each
// returns KBX_FAILED with *status = a KbxStatus code on failure, 0 with *status = 0 on
// success. Blocks handed out through a void** parameter belong to the caller, who frees them
// with KBXDelete. The decorated export names are listed in kbx/*.keelbox.exports.
#pragma once

#include <stdint.h>

// Status codes written through the exports' last parameter.
enum KbxStatus {
  KBX_OK = 0,
  KBX_SHM_NOT_ATTACHABLE = 7,     // the server's shared memory cannot be attached
  KBX_OFFLINE = 4000,             // server off-line
  KBX_NO_SUCH_SESSION = 4001,
  KBX_KILL_FAILED = 4002,
  KBX_NO_SUCH_SPACE = 4003,       // also: a space without chunks in the chunk listings
  KBX_SPACE_EXISTS = 4004,
  KBX_NOT_MIRRORED = 4005,
  KBX_SPACE_HAS_DATABASES = 4006,
  KBX_STATE_NOT_REACHED = 4007,
  KBX_SESSION_STILL_LISTED = 4008,
  KBX_ROOT_DBSPACE = 4009,
  KBX_BLOB_CHUNK_NEEDS_QUIESCENT = 4010,
  KBX_DROPS_BLOCKED = 4011,
  // The calling thread has no Engine: it could not be allocated (out of memory).
  KBX_NO_ENGINE = 5001,
  KBX_NO_CORVALISDIR = 5002,
  KBX_CONFIG_UNUSABLE = 5003,     // configuration file missing or unusable
  KBX_DBSPACE_INDEX = 5004,
  KBX_DBSPACE_SLOT_EMPTY = 5005,
  KBX_SPACE_SHM_NOT_ATTACHABLE = 5006,
  KBX_NO_SUCH_DBSPACE = 5007,
  KBX_DBSPACE_UTILITY_START = 5009,
  KBX_DBSPACE_UTILITY_FAILED = 5010,
  KBX_COMM_INIT = 5011,
  KBX_UTILITY_CONNECT = 5012,
  KBX_UTILITY_KIND = 5013,
  KBX_SEND_ARGC = 5014,
  KBX_SEND_ARGV = 5015,
  KBX_RECEIVE_MESSAGE = 5016,
  KBX_UTILITY_INFORMATION = 5017,
  KBX_UTILITY_MESSAGE_TYPE = 5018,
  KBX_UTILITY_ERROR = 5019,
  KBX_DBSPACE_MIRRORED_CHUNK = 5020,
  KBX_SLOT_IS_BLOBSPACE = 5021,
  KBX_BLOBSPACE_INDEX = 5022,
  KBX_BLOBSPACE_NAME_EMPTY = 5023,
  KBX_NO_SUCH_BLOBSPACE = 5024,
  KBX_BLOBSPACE_UTILITY_START = 5025,
  KBX_BLOBSPACE_UTILITY_FAILED = 5026,
  KBX_BLOBSPACE_MIRRORED_CHUNK = 5027,
  KBX_SLOT_NOT_BLOBSPACE = 5028,
  KBX_MIRROR_UTILITY_FAILED = 5029,
  KBX_MIRROR_UTILITY_START = 5030,
  KBX_CONFIG_TEMPLATE = 5036,     // standard configuration file missing or its path too long
  KBX_CONFIG_REWRITE = 5037,
  KBX_ADMIN_BEGIN_ACCESS = 5038,
  KBX_ADMIN_OPEN_PARTITION = 5039,
  KBX_ADMIN_POSITION = 5040,
  KBX_ADMIN_END_OF_PARTITION = 5041,
  KBX_ADMIN_READ_ROW = 5042,
  KBX_ADMIN_CLOSE_PARTITION = 5043,
  KBX_TABLE_SHM_NOT_ATTACHABLE = 5045,
  KBX_DBSPACE_NOT_LISTED = 5046,
  KBX_DBSPACE_NAME_LENGTH = 5047,
  KBX_BLOBSPACE_NAME_LENGTH = 5048,
  KBX_DROP_DBSPACE_1791 = 5049,
  KBX_DROP_BLOBSPACE_1791 = 5050,
  KBX_DROP_CHUNK_22151 = 5051,
  KBX_NO_CORVALISSERVER = 5052,
  KBX_NO_BACONFIG = 5053,
  KBX_MIRROR_LINE_LENGTH = 5054,
  KBX_MIRROR_1772 = 5055,
  KBX_BLOBPAGE_SIZE = 5056,
  KBX_CHUNK_FILE_MISSING = 5057,
  KBX_DBSPACE_FILE_LEFT = 8000,
  KBX_BLOBSPACE_FILE_LEFT = 8001,
  KBX_MIRROR_FILE_LEFT = 8002,
};

// Function results besides 0.
enum {
  KBX_FAILED = -999,      // see *status
  KBX_NO_CHUNK = 4012,    // a listed space has no chunk; goes with status 4003
};

// The head of a result block that a listing export hands out: a 32-bit signed record count,
// then that many records of one fixed size packed one after another. Allocated with malloc;
// freed by the caller with KBXDelete.
struct ResultBlock {
  int32_t count;
  // the records follow
};
static_assert(sizeof(ResultBlock) == 4, "record count is one 32-bit word");

// ?InitKBXCheck@@YAHPAH@Z: writes the calling thread's engine status word (right after load,
// the construction result: 0, 5002, 5003, 5036, 5037, 5052, 5053; 5001 when the thread has no
// engine) and returns 0.
int InitKBXCheck(int *status);

// ?KBXDelete@@YAXPAX@Z: frees a block returned by any export; null is ignored.
void KBXDelete(void *block);

// ?AcquireEngineState@@YAHPAH@Z: *state = the server state (0 on-line, 1 quiescent, 2
// off-line); returns 0.
int AcquireEngineState(int *state);
// ?ChangeEngineState@@YAHHPAH@Z: drives the server to state 0 on-line, 1 quiescent, 2 off-line
// or 10 initialised (then on-line), then reads the state again: 4007 when it is not the one
// asked for.
int ChangeEngineState(int state, int *status);
// ?SnapshotMirrorStatus@@YAHPAH0@Z: the server's mirror-status word; 4000 off-line, 7 when
// the server's memory cannot be attached.
int SnapshotMirrorStatus(int *value, int *status);
// ?SnapshotBasaltPageSize@@YAHPAH0@Z: the engine's page size in bytes.
int SnapshotBasaltPageSize(int *bytes, int *status);
// ?GetBaconfig@@YAHPAPADPAH@Z: *path = a heap copy of the configuration-file path, freed by
// the caller with KBXDelete.
int GetBaconfig(char **path, int *status);
// ?GetBaconfigBuffers@@YAHPAJPAH@Z, ?GetBaconfigLocks@@YAHPAJPAH@Z: BUFFERS or LOCKS from the
// configuration file; 5003, 5036 when it cannot be read.
int GetBaconfigBuffers(long *value, int *status);
int GetBaconfigLocks(long *value, int *status);
// ?SetBaconfigBuffers@@YAHPAJPAH@Z, ?SetBaconfigLocks@@YAHPAJPAH@Z: rewrites BUFFERS or LOCKS
// in the configuration file; 5003, 5036, 5037 (the file could not be rewritten).
int SetBaconfigBuffers(long *value, int *status);
int SetBaconfigLocks(long *value, int *status);
