// os_status: the status word of the environment, path and file helpers.
//
// One word per thread (a thread_local int, 0 at the start of every thread). The environment
// module owns it; the path helpers and the file helpers write it too. It holds 0 after success
// or one of the small negative codes below; the remove/rename and file helpers store the errno
// value there instead.
#pragma once

enum {
  OS_STATUS_OK = 0,
  OS_STATUS_NOMEM = -2,      // no memory
  OS_STATUS_NOTFOUND = -3,   // not found, nothing found, end of list, no older value
  OS_STATUS_EMPTY = -4,      // empty result, or no pattern
  OS_STATUS_UNKNOWN = -5,    // unknown name
  OS_STATUS_EMPTYARG = -6,   // empty argument
  OS_STATUS_NULLARG = -7     // null argument
};

// The calling thread's status word.
int os_status(void);

// Sets the calling thread's status word; returns the value set.
int os_set_status(int code);
