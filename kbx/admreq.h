// admreq: the administrative request client of the in-server service "bamonitor", and the
// message block that the space utility service "baspace" exchanges.
//
// Every request and every server message is one AdminRequestBlock of 2,272 bytes sent and
// received whole as one channel frame. Process-wide state (guarded by kbx_channel_lock, which
// every user holds for its whole exchange): the admin connection, its connected flag, the last
// error of an admin call and the descriptor areas of the last partition opened. Per thread:
// the handshake's reply word.
//
// Process-wide as well: the restart watch of the process attachment (off unless a host turns
// it on; see adm_set_server_restart_watch).
//
// Transport failures: 22087 (send failed or not connected), 22088 (receive failed, or a reply
// that does not hold what the request needs). Every offset, size and address a server sends
// is checked against the block or the caller's buffer, and a transfer address against the
// segments this thread has attached, before anything is copied.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct rcmd_conn;

enum {
  ADM_BLOCK_SIZE = 2272,
  ADM_TEXT_AREA = 56,   // offset of the text area
  ADM_TEXT_END = 376,   // the text area ends where the result word begins
  ADM_ERR_SEND = 22087,
  ADM_ERR_RECEIVE = 22088,
  ADM_END_OF_PARTITION = 110,
};

// Request opcodes and server message types (word 16).
enum {
  ADM_REQ_CLOSE_PARTITION = 8,
  ADM_REQ_OPEN_PARTITION = 13,
  ADM_REQ_READ_ROW = 14,
  ADM_REQ_POSITION = 15,
  ADM_REQ_BLOB_DESCRIPTOR = 23,
  ADM_REQ_ROW_SIZE = 24,
  ADM_REQ_HANDSHAKE = 25,
  ADM_REQ_BEGIN_ACCESS = 27,
  ADM_REQ_RELEASE = 45,
  ADM_REQ_TRANSFER_BUFFER = 46,
  ADM_REQ_PARTITION_INFO = 47,
  ADM_MSG_TEXTS = 50,
  ADM_MSG_NUMBERED = 51,
  ADM_MSG_PROMPT_ADMIN = 59,
  ADM_MSG_ERROR = 62,
  ADM_MSG_PROMPT = 63,
  ADM_MSG_INFORMATION = 64,
  ADM_MSG_END = 65,
  ADM_MSG_ECHO = 66,
  ADM_MSG_TEXT_AREA = 68,
  ADM_MSG_ERROR_TEXT = 69,
};

// Parameter kinds (words 44, 48, 52).
enum { ADM_KIND_VALUE = 1, ADM_KIND_TEXT_OFFSET = 2, ADM_KIND_MESSAGE = 3 };

#pragma pack(push, 1)
struct AdminRequestBlock {
  uint8_t head[16];
  int32_t type;            // 16: request opcode or message type
  int32_t number;          // 20: message number; exit code of message 65
  int32_t info_number;     // 24: text shown by message 64
  int32_t w28;
  int32_t param[3];        // 32, 36, 40
  int32_t kind[3];         // 44, 48, 52
  char text[320];          // 56: text area
  int32_t result;          // 376
  uint8_t pad380[16];
  int32_t arg396;          // 396
  int32_t arg400;          // 400
  int32_t arg404;          // 404
  int32_t arg408;          // 408
  int32_t arg412;          // 412
  uint8_t pad416[8];
  int32_t reply424;        // 424: handshake reply
  int32_t w428;
  int32_t arg432;          // 432
  uint8_t pad436[108];
  uint8_t key[80];         // 544: key descriptor
  uint8_t info[80];        // 624: partition information
  uint8_t desc704[276];    // 704
  uint8_t desc980[56];     // 980
  uint8_t desc1036[788];   // 1036
  uint8_t desc1824[56];    // 1824
  uint8_t pad1880[172];
  uint32_t transfer;       // 2052: transfer buffer address in the server's memory
  uint8_t pad2056[52];
  char text2108[80];       // 2108
  char text2188[84];       // 2188
};
#pragma pack(pop)
static_assert(sizeof(AdminRequestBlock) == ADM_BLOCK_SIZE, "admin request block is 2,272 bytes");
static_assert(offsetof(AdminRequestBlock, type) == 16 && offsetof(AdminRequestBlock, number) == 20 &&
                  offsetof(AdminRequestBlock, info_number) == 24, "message words");
static_assert(offsetof(AdminRequestBlock, param) == 32 && offsetof(AdminRequestBlock, kind) == 44 &&
                  offsetof(AdminRequestBlock, text) == ADM_TEXT_AREA, "parameters and text area");
static_assert(offsetof(AdminRequestBlock, result) == 376 && offsetof(AdminRequestBlock, arg396) == 396 &&
                  offsetof(AdminRequestBlock, arg412) == 412 && offsetof(AdminRequestBlock, reply424) == 424 &&
                  offsetof(AdminRequestBlock, arg432) == 432, "request words");
static_assert(offsetof(AdminRequestBlock, key) == 544 && offsetof(AdminRequestBlock, info) == 624 &&
                  offsetof(AdminRequestBlock, desc704) == 704 && offsetof(AdminRequestBlock, desc980) == 980 &&
                  offsetof(AdminRequestBlock, desc1036) == 1036 && offsetof(AdminRequestBlock, desc1824) == 1824,
              "descriptor areas");
static_assert(offsetof(AdminRequestBlock, transfer) == 2052 && offsetof(AdminRequestBlock, text2108) == 2108 &&
                  offsetof(AdminRequestBlock, text2188) == 2188, "transfer address and message-50 texts");

// The descriptor areas of the last partition opened.
struct AdminPartitionDescriptor {
  uint8_t d704[276];
  uint8_t d980[56];
  uint8_t d1036[788];
  uint8_t d1824[56];
};

// Formats a server message text: `format` (a catalogue text) with the block's first `count`
// parameters, each supplied by its own kind (a text-offset parameter gives the text at that
// offset of the text area when it lies inside it, else an empty text; a message parameter the
// message's text; a value its number). Only flags, a width and a precision reach a
// conversion; %s, %d, %i, %u, %x, %X, %c, %ld and %% are taken, anything else is copied as it
// stands. The result is cut to out_size - 1 and terminated.
void adm_format_message(const char *format, const AdminRequestBlock *block, int count, char *out,
                        size_t out_size);
// The text at a text-offset parameter: a terminated copy (at most out_size - 1 characters of
// what lies before the text area's end) into out; empty when the offset is outside the area.
void adm_param_text(const AdminRequestBlock *block, int32_t offset, char *out, size_t out_size);

// Connects the admin connection to service when not connected and shakes hands: 0 (*error
// 0), or -1.
int adm_connect(const char *service, int *error, int argc, const char *const *argv);
// Request 25; keeps the reply word (424) for the thread: 0 or -1.
int adm_handshake(int *error);
// The calling thread's last handshake reply word.
int adm_handshake_reply(void);
// Ends the admin connection (request 45 with 1, then disconnect and terminate). The
// connection ends and the connected flag clears even when request 45 fails. 0, or -1 when
// request 45 failed.
int adm_disconnect(void);
// 1 while the admin connection is open.
int adm_connected(void);
// The last error number of an admin call.
int adm_last_error(void);
const AdminPartitionDescriptor *adm_partition_descriptor(void);

// One request and its reply in block: 0, or -1 with *error 22087 / 22088 (22088 also when
// the restart watch could not attach the server again).
int adm_call(AdminRequestBlock *block, int *error);
// Sends block as a request without waiting for a reply: 0, or -1 with *error 22087.
int adm_send(AdminRequestBlock *block, int *error);

// The restart watch, for a host that attaches the server for the whole process
// (server_shm_attach) and also talks to "bamonitor"; off unless such a host turns it on.
// While it is on and the process attachment is in use, every adm_call afterwards looks at the
// server's segment generation: when it differs from the one seen last (the server added
// segments or started again), the process attachment is detached and made again.
void adm_set_server_restart_watch(int on);
// The check itself: 0 when the watch is off, the process is not attached, or the view is
// current (after attaching again when it was not); -1 when the server's key cannot be read
// from its information file (read once), the generation cannot be read, or the attach again
// failed (then nothing is attached for the process).
int adm_check_server_restart(void);
// One request, serving the server's messages until the final reply: 0, or -1 (22087, 22088;
// after an end message the connection is ended and *error is the message's exit code).
int adm_call_with_callbacks(AdminRequestBlock *block, int *error);

int adm_begin_access(int mode, int *error);
// The partition handle, or -1.
int adm_open_partition(int partition, int flags, int *error);
// The row size, or -1 (error 22087 / 22088).
int adm_row_size(int handle, int *error);
// Reads a row (mode 2: the next) into row (row_capacity bytes): the server's result (< 0 on
// failure; *error 110 at the end of the partition), *rowid.
int adm_read_row(int handle, void *row, int row_capacity, int mode, int *rowid, int *error);
// Positions the partition at key (key_capacity bytes) with the 80-byte key descriptor.
int adm_position(int handle, void *key_descriptor, int mode, void *key, int key_capacity, int flag,
                 int *w1, int *w2, int *error);
// Fills the 80-byte partition information of an open partition.
int adm_partition_info(int handle, void *info, int *error);
int adm_close_partition(int handle, int *error);
// Request 23 with a 56-byte descriptor through a transfer buffer; the reply into out.
int adm_exchange_blob_descriptor(void *out, const void *in);
int adm_fetch_blob_descriptor(void *out, const void *in);
void adm_put_blob_descriptor(void *descriptor, void *data);

// Test seams: the line read for an admin prompt (default: standard input; null restores).
typedef char *(*adm_read_line_fn)(char *buffer, int size);
void adm_set_prompt_reader(adm_read_line_fn fn);
