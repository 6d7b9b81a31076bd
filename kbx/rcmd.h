// rcmd: the remote command channel to the services that run inside the server ("baspace",
// "bamonitor"), over one association of the communication library.
//
// A channel carries frames (ChannelFrame): a 16-bit big-endian length n, then n bytes; a
// frame may span several message buffers and its length bytes may be split across two
// received buffers. An argument vector travels as one frame holding an ArgumentBlock. Every
// call is synchronous.
//
// A connection (rcmd_conn) owns its association and its pending receive buffer (the buffer
// received last, its read position and the bytes left in it); it is made by rcmd_connect and
// freed by rcmd_disconnect or rcmd_abort. Users of the channel hold kbx_channel_lock for
// their whole exchange, so one thread at a time uses the communication library.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct asf_cb;
struct asf_req;
struct asf_status_area;
struct rscbufctl;

// The head of a ChannelFrame, one unit of the channel: the payload length n (big-endian
// 16-bit), then the n bytes, which may run on into further message buffers.
struct ChannelFrame {
  uint8_t length[2];
};
static_assert(sizeof(ChannelFrame) == 2, "a frame's length is two bytes");

// The largest ArgumentBlock, its four header bytes included.
enum { RCMD_ARGBLOCK_MAX = 32768 };

// ArgumentBlock header: total length and argument count, both big-endian 16-bit; then per
// argument i with a value the name "ARG<i>" and the value, each with its NUL.
struct ArgumentBlockHeader {
  uint8_t length[2];
  uint8_t count[2];
};
static_assert(sizeof(ArgumentBlockHeader) == 4, "argument block header is 4 bytes");

struct rcmd_conn {
  void *assoc;          // the association
  rscbufctl *pending;   // receive buffer not yet used up, or null
  int read_pos;         // next byte of pending
  int left;             // bytes of pending not yet read
};

// The request entry the channel goes through: asf_request unless a test hands another one
// (null restores asf_request).
typedef int (*rcmd_request_fn)(asf_cb *cb, asf_req *req);
void rcmd_set_request_hook(rcmd_request_fn fn);

// The process-wide channel lock (recursive): held by a table reader of a thread from its
// first to its last reader, and by a utility runner for its whole life.
void kbx_channel_lock(void);
void kbx_channel_unlock(void);

// Builds the ArgumentBlock of argv[0..argc-1] into out (RCMD_ARGBLOCK_MAX bytes): its length,
// or -1 when it would not fit (or argc is outside 0..65535). A null value is left out but
// counts in the argument count.
int rcmd_build_args(int argc, const char *const *argv, unsigned char *out);

// Each returns 0 on success, -1 on failure.
// ASF_INIT with flags 0x11, every transport driver started.
int rcmd_init(void);
// Connects to service (server null: the default server) and sends the argument vector;
// *connection = the new connection (also when the send failed; null when the connect
// failed). `status` is the caller's three-word status area, zeroed first.
int rcmd_connect(const char *service, const char *server, int argc, const char *const *argv,
                 rcmd_conn **connection, asf_status_area *status);
// Sends one frame of n bytes (0 <= n <= 65535).
int rcmd_send(rcmd_conn *c, const void *data, int n);
// Receives one frame into buffer of *capacity bytes; *capacity = bytes received. A frame
// longer than the capacity is read past (so the next frame is read from its start) and
// fails with *capacity = 0.
int rcmd_receive(rcmd_conn *c, void *buffer, int *capacity);
// Builds and sends one ArgumentBlock; -1 without sending when it would not fit.
int rcmd_send_args(rcmd_conn *c, int argc, const char *const *argv);
// Releases the pending buffer and ends the connection (ASF_DISCONNECT, ASF_CLOSE when that
// fails); the connection is freed whatever the outcome. -1 when both failed.
int rcmd_disconnect(rcmd_conn *c);
// Releases the pending buffer and closes the connection (ASF_CLOSE); frees it.
int rcmd_abort(rcmd_conn *c);
// Releases a pending buffer of c (when given) and ends the library (ASF_TERMINATE).
int rcmd_terminate(rcmd_conn *c);
// ASF_RELBUF of a pending receive buffer, which is then forgotten; 0 when none.
int rcmd_release_receive_buffer(rcmd_conn *c);
// ASF_RECEIVE into a new pending buffer (an empty one fails).
int rcmd_fill_receive_buffer(rcmd_conn *c);
