// asfobj: associations, their layer-state areas and message-buffer places, and the address of
// the process-wide state of the association services. With asfpack, asffree and asfdbg it
// makes up the library's utility module, asfutil, kept here one concern a file.
//
// An association is one allocation of 1884 bytes: a header (magics, type, layer areas, the
// transport handle, the buffer places) and a body that the association layer and connection
// manager keep their bookkeeping in. Callers elsewhere hold only its address (the `ascid`).
// The layer-state area (736 bytes: protocol family, session layer, network connection) is a
// second allocation made by asf_layers_setup and released by asf_layers_free.
//
// State: the address of asf_global, set by the library start-up and cleared at shut-down (it
// is not guarded: start-up and shut-down do not run alongside other requests).
#pragma once

#include <stdint.h>

#include "asf/asfrec.h"

enum : uint32_t {
  ASF_ASSOC_MAGIC = 0x41534652u,
  ASF_ASSOC_MAGIC2 = 0x52415346u,
};

enum {
  ASF_ASSOC_CLIENT = 1,
  ASF_ASSOC_SERVER = 2,
  ASF_ASSOC_LISTENER = 3,
  ASF_LAYER_MARK = 16,
  ASF_MAXMSG = 2056,
  ASF_LAYER_AREA_SIZE = 736,
  ASF_PF_PART_SIZE = 108,
  ASF_SL_PART_SIZE = 316,
  ASF_NC_PART_SIZE = 312,
  ASF_ASSOC_SIZE = 1884,
  ASF_ASSOC_BODY_SIZE = 1764,
};

// Flags of asf_buf_put / asf_buf_take.
enum {
  ASF_BUF_SEND = 0x01,     // the send place
  ASF_BUF_RECEIVE = 0x02,  // the receive place
  ASF_BUF_SECOND = 0x04,   // the second pair of places
  ASF_BUF_PEEK = 0x10,     // take without emptying the place
};

struct asf_candidate;
struct asf_candlist;

struct asf_part {
  void *address;
  int32_t size;
};

// A request slot: the caller's blocks and the working copy of the control block.
struct asf_reqslot {
  asf_cb *caller;
  asf_req *request;
  asf_cb work;
  int32_t busy;
};
static_assert(sizeof(asf_reqslot) == 304, "a request slot is 304 bytes");

struct asf_assoc;

// The association's bookkeeping, kept inside the association behind the header.
struct asf_assoc_body {
  int32_t type;
  int32_t state;
  char text1[8];
  char text2[8];
  asf_assoc *prev;
  asf_assoc *next;
  asf_assoc *owner;  // server-side association a client is linked under
  asf_assoc *clients;
  int32_t client_count;
  asf_status_area *status;
  sqli_login *login;
  void *svcopt;  // the service-option record of the connection
  asf_envlist *env;
  asf_candidate *candidate;  // copy of the connected candidate
  asf_candlist *candlist;    // candidates of a connect in progress
  int32_t cand_index;
  int32_t start_time;
  int32_t timeout_s;
  int32_t tries;
  int32_t share_start;
  int32_t per_candidate;
  int32_t sleep_s;
  void (*saved_func)(asf_cb *, asf_req *);
  int32_t check_kind;  // identity check of a listener
  int32_t level;
  asf_ident peer;
  asf_reqslot slots[4];  // outgoing, incoming, close, control
  unsigned char close_req[96];
  asf_cb close_cb;
  intptr_t handoff_pipe;
  int32_t handoff_mark;
};
static_assert(sizeof(asf_assoc_body) == ASF_ASSOC_BODY_SIZE, "association body is 1764 bytes");

// The header, followed in the same allocation by the body.
struct asf_assoc {
  uint32_t magic;
  int32_t type;
  int32_t layer_mark;
  int32_t flags;  // 0x10: requests serialised under the mutex
  asf_status_area *status;
  asf_assoc_body *body;
  int32_t body_size;
  void *layers;  // the layer-state area
  asf_part pf;
  asf_part sl;
  asf_part nc;
  void *transport;       // transport connection handle
  void **transport_ops;  // transport operation vector
  asf_mutex_t *mutex;
  char pf_name[8];
  char sl_name[8];
  int32_t word6;
  rscbufctl *places[4];  // receive, send, second receive, second send
  int32_t reserved[3];
  uint32_t magic2;
  asf_assoc_body body_area;
};
static_assert(offsetof(asf_assoc, body_area) == 120, "association header is 120 bytes");
static_assert(sizeof(asf_assoc) == ASF_ASSOC_SIZE, "an association is 1884 bytes");

// A new association of `type` with the caller's status area, or NULL. cb gets asfcode and
// oserr 0, or -406 / 12 when memory runs out (NULL) or the mutex cannot be made (the
// association is still returned, without a mutex).
asf_assoc *asf_assoc_new(asf_cb *cb, int type, asf_status_area *status);
// Frees the layer area, clears the type and magics, destroys the mutex and frees the
// association. -1 (nothing done) unless a is an association; else the mutex's result.
int asf_assoc_free(asf_assoc *a);
// 1 when a is neither NULL nor all ones and carries the first magic.
int asf_assoc_valid(const void *a);
// ASF_MAXMSG for an association (second magic), else -1.
int asf_assoc_maxmsg(const asf_assoc *a);
// The association's type, and its status area in *status; -1 (status untouched) for a
// non-association.
int asf_assoc_type(const asf_assoc *a, asf_status_area **status);

// Makes the layer-state area of cb->ascid for the protocol family and session layer named
// (8 bytes each are kept). An existing area is an error (asfcode -1) unless reuse is set;
// with reuse it serves again when both names are the recorded ones, else it is made anew.
// 0, or -1 with asfcode -25546 (no association), -406 (memory, oserr 12).
int asf_layers_setup(asf_cb *cb, int reuse, const char *pf_name, const char *sl_name);
// Frees the layer-state area (when the mark says there is one), clears its part addresses
// and the buffer places.
void asf_layers_free(asf_assoc *a);

// Parks a buffer in the place the flags select (a send buffer is reset first): 0, or -1 for
// an occupied place, no place selected or no association.
int asf_buf_put(asf_assoc *a, int flags, rscbufctl *buffer);
// Takes the buffer of the selected place into *buffer, emptying the place unless
// ASF_BUF_PEEK: 0, or -1 for an empty place (then *buffer is NULL).
int asf_buf_take(asf_assoc *a, int flags, rscbufctl **buffer);

struct asf_dbgstate;

// The process-wide state of the association services (made by the library start-up).
struct asf_global {
  int32_t shutting_down;
  asf_assoc *clients;
  asf_assoc *listeners;
  asf_assoc *servers;
  int32_t init_flags;
  int32_t init_words_a[2];  // w5, w6 of the start-up
  int32_t handoff_word;
  int32_t init_words_b[2];  // w10, w11
  asf_mutex_t *mutex;
  int32_t client_count;
  int32_t server_count;
  int32_t listener_count;
  int32_t init_words_c[5];  // w12-w16
  int32_t zero_words[5];
  void *zero_address;
  asf_dbgstate *debug;
  int32_t option_word;
  int32_t option_word_copy;
  asf_ident own_ident;  // the process's own; only its first eight words are kept
  int32_t protocol_count;
  void *protocols;  // rows of 24 bytes
  int32_t reserved;
};
static_assert(sizeof(asf_global) == 168, "asf_global is 168 bytes");

// The process-wide state, or NULL before start-up and after shut-down.
asf_global *asf_global_get(void);
void asf_global_set(asf_global *global);
