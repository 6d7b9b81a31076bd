// asfrec: the records that the layers of the association services hand to each other: the
// caller's control block and request block, the message-buffer control record, identities,
// the login, service and environment records of a connection, and the process-wide state.
//
// Every record here is a plain struct whose layout is fixed for this 32-bit target (a child
// process of the same build reads some of them back from a hand-off pipe); sizes and the
// offsets that the pack routines rely on are asserted below each declaration. Ownership: the
// caller owns its asf_cb and request blocks; the records of a connection (login, service,
// environment, identity texts) are allocated with asf_alloc and released with the free
// routines of asffree.h.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct asf_req;
struct asf_mutex_t;

// The caller's control block: mode in, result out.
struct asf_cb {
  int32_t asfcode;  // 0 done, 1 in progress, 2 cancelled, 6 timed out, 7 refused, 8 identity refused, < 0 error
  int32_t oserr;    // operating-system errno or the server's error number
  char errstr[264];
  void *ascid;  // the association the request works on
  int32_t flags;   // bit 0 set: synchronous
  int32_t timeout; // milliseconds, negative: default
  void (*asyncfunc)(asf_cb *, asf_req *);
  int32_t asyncid;  // the caller's own value, never changed
};
static_assert(sizeof(asf_cb) == 292, "asf_cb is 292 bytes");
static_assert(offsetof(asf_cb, ascid) == 272, "asf_cb.ascid");

// Stores an error number and the operating-system error in cb (when there is one) and returns
// -1, the failure result of the operations that report through an asf_cb.
inline int asf_cb_fail(asf_cb *cb, int error, int os_error) {
  if (cb) {
    cb->asfcode = error;
    cb->oserr = os_error;
  }
  return -1;
}

// The caller's status area of an association: two status bytes and a spare word.
struct asf_status_area {
  unsigned char status[4];  // [0]: operation in progress, [1]: urgent data / hand-off status
  int32_t words[2];
};
static_assert(sizeof(asf_status_area) == 12, "three-word status area");

// A message buffer: `size` bytes of data at `p`, inside the buffer `buff` of `lbuff` bytes
// whose data area starts `p_offset` bytes in.
struct rscbufctl {
  char *p;
  int32_t size;
  int32_t type;  // -1 send buffer of ASF_GETBUF, -2 temporary wrapper of a chunked transfer
  rscbufctl *next;
  char *buff;
  int32_t lbuff;
  int32_t p_offset;
};
static_assert(sizeof(rscbufctl) == 28, "rscbufctl is 28 bytes");

// Resets a buffer to its whole data area.
inline void rscbufctl_reset(rscbufctl *b) {
  b->p = b->buff + b->p_offset;
  b->size = b->lbuff - b->p_offset;
}

// An identity: the process's own (kept in asf_global) or an association's peer.
struct asf_ident {
  int32_t word0;
  int32_t thread_id;
  int32_t word2;  // reset to -1
  char *host;
  char *computer;
  char *cwd;
  int32_t uid;
  int32_t gid;
  int32_t granted_uid;
  int32_t granted_gid;
  char *granted_dir;
};
static_assert(sizeof(asf_ident) == 44, "asf_ident is 44 bytes");
static_assert(offsetof(asf_ident, host) == 12 && offsetof(asf_ident, granted_dir) == 40,
              "asf_ident texts at words 3, 4, 5 and 10");

// The options of a connection candidate carried in a login.
struct sqli_candopts {
  char product[8];  // product prefix, not necessarily terminated
  int32_t level;    // -1: default 60
  char nettype[8];  // network type word, not necessarily terminated
  int32_t flag;     // -1: default 1
};
static_assert(sizeof(sqli_candopts) == 24, "candidate options are 24 bytes");

// The login of a connection request.
struct sqli_login {
  char program[12];  // the 12th byte is always 0
  char *ident1;
  char *ident2;
  char *ident3;
  int32_t words[3];
  int32_t kind;  // 0 none, 1 user and password (16 bits used)
  char *user;
  char *password;
  sqli_candopts options;
  int32_t spare;
};
static_assert(sizeof(sqli_login) == 76, "sqli_login is 76 bytes");
static_assert(offsetof(sqli_login, ident1) == 12 && offsetof(sqli_login, user) == 40 &&
                  offsetof(sqli_login, password) == 44,
              "sqli_login texts at words 3, 4, 5, 10 and 11");

// The service a connection request asks for.
struct sqli_svcopt {
  int32_t kind;   // 1 create, 2 open, 3 start database, ... 11 (option -X)
  int32_t flags;
  char *server;
  char *database;
  char *directory;
  char *logname;
  char *member;  // group member
  char *group;   // group name
};
static_assert(sizeof(sqli_svcopt) == 32, "sqli_svcopt is 32 bytes");
static_assert(offsetof(sqli_svcopt, server) == 8, "sqli_svcopt texts at words 2-7");

// One detail row of a reply status.
struct sqli_detail {
  int32_t code;
  int32_t length;
  char *text;
};
static_assert(sizeof(sqli_detail) == 12, "detail rows are 12 bytes");

enum { SQLI_REPLY_LIST = 1, SQLI_REPLY_STATUS = 2, SQLI_REPLY_MAX_STRINGS = 120 };

// The service part of a reply: a status with detail rows, or (status word SQLI_REPLY_LIST)
// a list of strings. `count` and the array are the list head.
struct sqli_reply_status {
  int32_t status;
  unsigned char carried[6];  // carried unchanged
  unsigned char pad[2];
  int32_t error;
  int32_t second;
  int32_t level;
  int32_t count;
  union {
    sqli_detail *rows;  // status other than SQLI_REPLY_LIST
    char **strings;     // SQLI_REPLY_LIST
  };
};
static_assert(sizeof(sqli_reply_status) == 32, "reply status is 32 bytes");
static_assert(offsetof(sqli_reply_status, count) == 24, "list head at word 6");

// Raw service bytes of a descriptor of kind -1.
struct sqli_rawsvc {
  char *data;
  int32_t length;
};

enum { ASF_SVC_RAW = -1, ASF_SVC_OPTIONS = 1, ASF_SVC_REPLY = 2 };

// A service descriptor: kind 1 a sqli_svcopt, kind -1 raw bytes, kind 2 a reply.
struct asf_svcdesc {
  int32_t kind;
  void *record;
};
static_assert(sizeof(asf_svcdesc) == 8, "service descriptor is 8 bytes");

// NAME=VALUE pairs sent to or received from a server.
struct asf_envlist {
  int32_t count;
  char **names;
  char **values;
};
static_assert(sizeof(asf_envlist) == 12, "environment list is 12 bytes");
