// admreq: the administrative request client (see admreq.h).
#include "kbx/admreq.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kbx/kbx_frame.h"
#include "kbx/rcmd.h"
#include "asf/asfrec.h"
#include "servermem/infos.h"
#include "servermem/shm_attach.h"
#include "sqltypes/msgcat.h"

namespace {

// The single admin connection of the process. The request functions need both this pointer and
// g_connected set, otherwise they fail with ADM_ERR_SEND before sending anything.
rcmd_conn *g_admin = nullptr;
int g_connected = 0;
// The last failure code, written by fail(). A request that succeeds does not clear it, so it means
// something only after a call that failed; adm_fetch_blob_descriptor also stores its result here.
int g_last_error = 0;
// A copy of the descriptor areas from the latest adm_open_partition reply. Callers of
// adm_partition_descriptor get its address, so the next open changes what they see.
AdminPartitionDescriptor g_descriptor;
// Kept per thread: a thread that has not done a handshake itself reads 0.
thread_local int t_handshake_reply = 0;

// The restart watch of the process-level attachment: the flag, the server's key (read from
// the information file once) and the segment generation seen last (-1: none yet).
int g_watch = 0;
int g_watch_key_read = 0;
// Here -1 stands for a key that could not be read, which makes the check fail.
int g_watch_key = -1;
int g_watch_generation = -1;

char *stdin_line(char *buffer, int size) { return fgets(buffer, size, stdin); }
adm_read_line_fn g_read_line = stdin_line;

// Zeroes the whole block before setting the request number, so arguments a request does not use go
// out as 0 rather than as stack contents.
void fresh(AdminRequestBlock *b, int opcode) {
  memset(b, 0, sizeof *b);
  b->type = opcode;
}

// The parameter i of a block as text, by its kind.
void param_as_text(const AdminRequestBlock *b, int i, char *out, size_t size) {
  if (b->kind[i] == ADM_KIND_TEXT_OFFSET) {
    adm_param_text(b, b->param[i], out, size);
  } else if (b->kind[i] == ADM_KIND_MESSAGE) {
    // The catalogue text loses one final newline, so that it can stand in the middle of a
    // formatted line.
    snprintf(out, size, "%s", msg_get_text(b->param[i]));
    size_t n = strlen(out);
    if (n && out[n - 1] == '\n') out[n - 1] = '\0';
  } else {
    snprintf(out, size, "%d", (int)b->param[i]);
  }
}

void trim_right(char *s) {
  size_t n = strlen(s);
  while (n && s[n - 1] == ' ') s[--n] = '\0';
}

// Ends the admin connection after the server ended it (message 65).
void drop_admin(void) {
  if (g_admin) rcmd_disconnect(g_admin);
  g_admin = nullptr;
  g_connected = 0;
}

// The transfer buffer of a reply to request 46 when size bytes of it lie in memory this thread
// has attached, else null.
unsigned char *transfer_buffer(const AdminRequestBlock *b, int size) {
  // The reply carries a plain address that is used as a pointer here, so the range must be
  // attached before it is touched. A size of 0 is tested as one byte, which still proves the
  // address itself.
  void *p = reinterpret_cast<void *>((uintptr_t)b->transfer);
  if (!p || size < 0 || !shm_range_attached(p, (size_t)(size ? size : 1))) return nullptr;
  return static_cast<unsigned char *>(p);
}

// Stores the code for the caller and for adm_last_error, and returns -1 so that a caller can write
// "return fail(...)". A null error pointer is allowed.
int fail(int *error, int code) {
  if (error) *error = code;
  g_last_error = code;
  return -1;
}

// Gets a transfer buffer of size bytes (request 46): its address, or null (*error set).
unsigned char *get_transfer(int size, int *error) {
  AdminRequestBlock b;
  fresh(&b, ADM_REQ_TRANSFER_BUFFER);
  b.arg396 = size;
  int e = 0;
  if (adm_call(&b, &e) != 0) {
    fail(error, e);
    return nullptr;
  }
  unsigned char *t = transfer_buffer(&b, size);
  if (!t) fail(error, ADM_ERR_RECEIVE);
  return t;
}

// Gives the transfer buffer back; the argument 2 tells this release from the 1 that adm_disconnect
// sends. The outcome is ignored because the callers have already copied what they need, and the
// request uses a block of its own so their reply stays intact.
void release_transfer(void) {
  AdminRequestBlock b;
  fresh(&b, ADM_REQ_RELEASE);
  b.arg396 = 2;
  int e = 0;
  adm_call(&b, &e);
}

}  // namespace

void adm_set_prompt_reader(adm_read_line_fn fn) { g_read_line = fn ? fn : stdin_line; }

// The offset comes from a reply, so it is checked against the text area; outside it the result is
// an empty string. The scan stops at the end of the area even without a terminator, and a text too
// long for out is cut to out_size - 1 bytes.
void adm_param_text(const AdminRequestBlock *block, int32_t offset, char *out, size_t out_size) {
  if (!out_size) return;
  out[0] = '\0';
  if (offset < 0 || offset >= (int32_t)sizeof block->text) return;
  const char *s = block->text + offset;
  size_t room = sizeof block->text - (size_t)offset;
  size_t n = strnlen(s, room);
  if (n >= out_size) n = out_size - 1;
  memcpy(out, s, n);
  out[n] = '\0';
}

// Expands a printf-like format from the block's parameters, at most three, instead of from
// variable arguments. Each recognised conversion takes the next parameter, whatever its kind. With
// "%s: %5d%%", the text "abc" and the number 42, the result is "abc:    42%". Output that does not
// fit is dropped.
void adm_format_message(const char *format, const AdminRequestBlock *block, int count, char *out,
                        size_t out_size) {
  if (!out_size) return;
  size_t at = 0;
  int next = 0;
  auto put = [&](const char *s, size_t n) {
    // The test at + 1 < out_size keeps one byte free for the terminator written at the end.
    for (size_t i = 0; i < n && at + 1 < out_size; ++i) out[at++] = s[i];
  };
  for (const char *f = format ? format : ""; *f;) {
    if (*f != '%') {
      put(f++, 1);
      continue;
    }
    if (f[1] == '%') {
      put("%", 1);
      f += 2;
      continue;
    }
    // %[flags][width][.precision][l]conversion, widths of at most three digits.
    const char *start = f++;
    // Flags stop at seven and width and precision at three digits each, so the longest spec is 16
    // characters and its terminator. The flag loop tests *f first because strchr would also match
    // the end of the string.
    char spec[24] = "%";
    size_t sl = 1;
    while (*f && strchr("-+ #0", *f) && sl < 8) spec[sl++] = *f++;
    for (int d = 0; d < 3 && isdigit((unsigned char)*f); ++d) spec[sl++] = *f++;
    if (*f == '.') {
      spec[sl++] = *f++;
      for (int d = 0; d < 3 && isdigit((unsigned char)*f); ++d) spec[sl++] = *f++;
    }
    // The l is dropped since the value passed to snprintf is an int, and the length in the spec
    // must agree with it.
    if (*f == 'l') ++f;
    char conv = *f;
    // An unknown conversion, or one with no parameter left, is copied as written and uses up no
    // parameter: "%5d" with count 0 prints "%5d". At the end of the format f stays on the
    // terminator, so the loop ends.
    if (!conv || !strchr("sdiuxXc", conv) || next >= count || next >= 3) {
      put(start, (size_t)(f - start) + (conv ? 1 : 0));
      if (conv) ++f;
      continue;
    }
    ++f;
    char piece[512];
    char arg[400];
    int i = next++;
    if (conv == 's') {
      param_as_text(block, i, arg, sizeof arg);
      spec[sl++] = 's';
      spec[sl] = '\0';
      snprintf(piece, sizeof piece, spec, arg);
    } else {
      spec[sl++] = conv;
      spec[sl] = '\0';
      int value = block->kind[i] == ADM_KIND_VALUE || block->kind[i] == ADM_KIND_MESSAGE ||
                          block->kind[i] == 0
                      ? block->param[i]
                      : 0;
      if (block->kind[i] == ADM_KIND_TEXT_OFFSET) {
        // A text where a number is asked for: the text's own number, if it is one.
        param_as_text(block, i, arg, sizeof arg);
        value = atoi(arg);
      }
      snprintf(piece, sizeof piece, spec, value);
    }
    // The length is measured in piece and not taken from snprintf, whose return value for a width
    // such as 999 would exceed the 511 characters stored.
    put(piece, strlen(piece));
  }
  out[at] = '\0';
}

int adm_connected(void) { return g_connected; }
int adm_last_error(void) { return g_last_error; }
int adm_handshake_reply(void) { return t_handshake_reply; }
const AdminPartitionDescriptor *adm_partition_descriptor(void) { return &g_descriptor; }

int adm_connect(const char *service, int *error, int argc, const char *const *argv) {
  // An open connection is reused, whatever service is named, but the handshake runs on every call.
  // *error is first written by the handshake, not by a failed connect.
  if (!g_connected) {
    asf_status_area status;
    if (rcmd_init() != 0) return -1;
    rcmd_conn *c = nullptr;
    if (rcmd_connect(service, nullptr, argc, argv, &c, &status) != 0) {
      if (c) rcmd_abort(c);
      return -1;
    }
    g_admin = c;
    g_connected = 1;
  }
  if (adm_handshake(error) != 0) return -1;
  if (error) *error = 0;
  return 0;
}

int adm_handshake(int *error) {
  AdminRequestBlock b;
  fresh(&b, ADM_REQ_HANDSHAKE);
  // The handshake uses the callback form because the server may send messages or prompts before
  // its real reply.
  if (adm_call_with_callbacks(&b, error) != 0) return -1;
  t_handshake_reply = b.reply424;
  return 0;
}

// The control block is cleared even without a connection. A failed release request changes only
// the return value; the connection is closed all the same.
int adm_disconnect(void) {
  // Another thread may be reading through the control block: change it under the lock.
  kbx_enter_process_lock();
  shm_set_process_cb(nullptr);
  kbx_leave_process_lock();
  int r = 0;
  if (g_connected && g_admin) {
    AdminRequestBlock b;
    fresh(&b, ADM_REQ_RELEASE);
    b.arg396 = 1;
    int e = 0;
    if (adm_call(&b, &e) != 0) r = -1;
    // The connection ends either way: a broken one would otherwise stay "connected" and
    // fail every later request.
    rcmd_conn *c = g_admin;
    g_admin = nullptr;
    rcmd_disconnect(c);
    rcmd_terminate(nullptr);
  }
  g_connected = 0;
  return r;
}

void adm_set_server_restart_watch(int on) { g_watch = on ? 1 : 0; }

// Does nothing unless the watch is on and the server is attached. The first generation seen
// becomes the baseline; if it was 4 and is now 5, the segments are detached and attached again
// before 5 is stored.
int adm_check_server_restart(void) {
  if (!g_watch || !server_attached()) return 0;
  if (!g_watch_key_read) {
    uint32_t base = 0;
    g_watch_key = infos_server_key(&base);
    g_watch_key_read = 1;
  }
  if (g_watch_key == -1) return -1;
  int generation = shm_segment_generation();
  if (generation == -1) return -1;
  if (g_watch_generation != -1 && generation != g_watch_generation) {
    // The server's segments changed under the view: attach them afresh.
    server_shm_detach();
    if (server_shm_attach(0) != 0) return -1;
  }
  g_watch_generation = generation;
  return 0;
}

// The block serves as both request and reply, so the caller's arguments are overwritten. A full
// block is sent whatever the request uses.
int adm_call(AdminRequestBlock *block, int *error) {
  if (!g_connected || !g_admin) return fail(error, ADM_ERR_SEND);
  if (rcmd_send(g_admin, block, ADM_BLOCK_SIZE) != 0) return fail(error, ADM_ERR_SEND);
  int n = ADM_BLOCK_SIZE;
  if (rcmd_receive(g_admin, block, &n) != 0) return fail(error, ADM_ERR_RECEIVE);
  // Clears the part a short reply did not fill, so that leftovers of the request are not read as
  // answers.
  if (n < ADM_BLOCK_SIZE) memset(reinterpret_cast<char *>(block) + n, 0, (size_t)(ADM_BLOCK_SIZE - n));
  // The check comes before the caller uses the reply, because an address in it is tested against
  // the segments attached at that moment.
  if (adm_check_server_restart() != 0) return fail(error, ADM_ERR_RECEIVE);
  return 0;
}

// Sends without waiting for a reply, so the next receive on the connection gets whatever the
// server answers.
int adm_send(AdminRequestBlock *block, int *error) {
  if (!g_connected || !g_admin) return fail(error, ADM_ERR_SEND);
  if (rcmd_send(g_admin, block, ADM_BLOCK_SIZE) != 0) return fail(error, ADM_ERR_SEND);
  return 0;
}

// Sends the request, then serves message blocks until one arrives whose type is not a message;
// that one is the reply. Each message lands in the caller's block, so no request field survives
// the wait.
int adm_call_with_callbacks(AdminRequestBlock *block, int *error) {
  if (!g_connected || !g_admin) return fail(error, ADM_ERR_SEND);
  if (rcmd_send(g_admin, block, ADM_BLOCK_SIZE) != 0) return fail(error, ADM_ERR_SEND);
  for (;;) {
    int n = ADM_BLOCK_SIZE;
    if (rcmd_receive(g_admin, block, &n) != 0) return fail(error, ADM_ERR_RECEIVE);
    if (n < ADM_BLOCK_SIZE) memset(reinterpret_cast<char *>(block) + n, 0, (size_t)(ADM_BLOCK_SIZE - n));
    char line[1024];
    switch (block->type) {
      case ADM_MSG_TEXTS: {
        char *texts[2] = {block->text2108, block->text2188};
        size_t rooms[2] = {sizeof block->text2108, sizeof block->text2188};
        for (int i = 0; i < 2; ++i) {
          char t[256];
          // These fields may be filled to the last byte with no terminator, so the text is
          // measured within the field and copied to t, which must be larger than either field.
          size_t k = strnlen(texts[i], rooms[i]);
          if (!k) continue;
          memcpy(t, texts[i], k);
          t[k] = '\0';
          trim_right(t);
          printf("%s", t);
        }
        fflush(stdout);
        break;
      }
      case ADM_MSG_NUMBERED:
        printf("%s", msg_last_text(block->arg400));
        fflush(stdout);
        break;
      case ADM_MSG_PROMPT_ADMIN: {
        char answer[82];
        // A prompt that cannot be read (no console) is answered "no".
        if (!g_read_line(answer, 81)) answer[0] = '\0';
        answer[strcspn(answer, "\r\n")] = '\0';
        const char *yes = msg_get_text(1641);
        // Either of the first two characters of message 1641 counts as yes, and only the first
        // character of the answer is compared. If the message were "yY", "Yes" would give 1; an
        // empty answer gives 0.
        block->arg396 = answer[0] && yes[0] && (answer[0] == yes[0] || (yes[1] && answer[0] == yes[1]));
        memset(block->text2108, 0, sizeof block->text2108);
        snprintf(block->text2108, sizeof block->text2108, "%s\n", answer);
        if (rcmd_send(g_admin, block, ADM_BLOCK_SIZE) != 0) return fail(error, ADM_ERR_RECEIVE);
        break;
      }
      case ADM_MSG_ERROR:
      case ADM_MSG_ERROR_TEXT:
        if (block->type == ADM_MSG_ERROR_TEXT) {
          for (int i = 0; i < 3; ++i) {
            if (block->kind[i] != ADM_KIND_TEXT_OFFSET || block->param[i] < 0 ||
                block->param[i] >= (int32_t)sizeof block->text)
              continue;
            char *t = block->text + block->param[i];
            size_t room = sizeof block->text - (size_t)block->param[i];
            size_t k = strnlen(t, room);
            // A text that runs to the end of the area gives up its last byte to a terminator,
            // since trim_right and the formatter need one.
            if (k == room) t[room - 1] = '\0';
            trim_right(t);
          }
        }
        adm_format_message(msg_get_text(20), block, 3, line, sizeof line);
        printf("%s", line);
        fflush(stdout);
        break;
      case ADM_MSG_INFORMATION:
        printf("%s", msg_last_text(block->info_number));
        break;
      case ADM_MSG_END: {
        // The code is saved first, then the block is sent back and the connection dropped. The
        // result of that send does not matter, and the caller gets -1 with the server's number in
        // *error.
        int code = block->number;
        rcmd_send(g_admin, block, ADM_BLOCK_SIZE);
        drop_admin();
        return fail(error, code);
      }
      case ADM_MSG_TEXT_AREA: {
        // Written by length, because the area may be full and unterminated.
        size_t k = strnlen(block->text, sizeof block->text);
        fwrite(block->text, 1, k, stdout);
        fflush(stdout);
        break;
      }
      default:
        return 0;
    }
  }
}

int adm_begin_access(int mode, int *error) {
  AdminRequestBlock b;
  fresh(&b, ADM_REQ_BEGIN_ACCESS);
  b.arg396 = mode;
  if (adm_call(&b, error) != 0) return -1;
  // The server's own error number comes back in a field that differs by request: arg396 here,
  // arg400 or arg408 in others. It is set even when the request itself went through, so callers
  // look at both it and the result.
  if (error) *error = b.arg396;
  return b.result;
}

int adm_open_partition(int partition, int flags, int *error) {
  AdminRequestBlock b;
  fresh(&b, ADM_REQ_OPEN_PARTITION);
  b.arg396 = partition;
  b.arg412 = flags;
  if (adm_call(&b, error) != 0) return -1;
  if (error) *error = b.arg400;
  memcpy(g_descriptor.d704, b.desc704, sizeof b.desc704);
  memcpy(g_descriptor.d980, b.desc980, sizeof b.desc980);
  memcpy(g_descriptor.d1036, b.desc1036, sizeof b.desc1036);
  memcpy(g_descriptor.d1824, b.desc1824, sizeof b.desc1824);
  return b.result;
}

int adm_row_size(int handle, int *error) {
  AdminRequestBlock b;
  fresh(&b, ADM_REQ_ROW_SIZE);
  b.arg396 = handle;
  if (adm_call(&b, error) != 0) return -1;
  if (error) *error = 0;
  return b.result;
}

// The row travels through a shared transfer buffer: ask its size, get a buffer, copy the row in,
// send the request, copy the row back, release. The row is sent as well as received, so its first
// size bytes must be readable. With a size of 120 and a capacity of 100 it fails before any buffer
// is requested.
int adm_read_row(int handle, void *row, int row_capacity, int mode, int *rowid, int *error) {
  int size = adm_row_size(handle, error);
  // A row the caller's buffer cannot hold is not read.
  if (size < 0 || size > row_capacity) return size < 0 ? -1 : fail(error, ADM_ERR_RECEIVE);
  unsigned char *t = get_transfer(size, error);
  if (!t) return -1;
  memcpy(t, row, (size_t)size);
  AdminRequestBlock b;
  fresh(&b, ADM_REQ_READ_ROW);
  b.arg396 = handle;
  b.arg400 = mode;
  int r;
  if (adm_call(&b, error) != 0) {
    r = -1;
  } else {
    memcpy(row, t, (size_t)size);
    if (rowid) *rowid = b.arg432;
    if (error) *error = b.arg408;
    r = b.result;
  }
  // Reached on success and on failure alike, and after the copy back, since t must not be used
  // once released.
  release_transfer();
  return r;
}

// Works like adm_read_row, but the key is only sent and never copied back. w1 and w2 carry values
// in and out, null standing for 0, and key_descriptor must supply as many bytes as the block's key
// field.
int adm_position(int handle, void *key_descriptor, int mode, void *key, int key_capacity, int flag,
                 int *w1, int *w2, int *error) {
  int size = adm_row_size(handle, error);
  if (size < 0 || size > key_capacity) return size < 0 ? -1 : fail(error, ADM_ERR_RECEIVE);
  unsigned char *t = get_transfer(size, error);
  if (!t) return -1;
  memcpy(t, key, (size_t)size);
  AdminRequestBlock b;
  fresh(&b, ADM_REQ_POSITION);
  b.arg396 = handle;
  memcpy(b.key, key_descriptor, sizeof b.key);
  b.arg400 = mode;
  b.arg404 = flag;
  b.arg412 = w1 ? *w1 : 0;
  b.arg432 = w2 ? *w2 : 0;
  b.arg408 = error ? *error : 0;
  int r;
  if (adm_call(&b, error) != 0) {
    r = -1;
  } else {
    if (w1) *w1 = b.arg412;
    if (w2) *w2 = b.arg432;
    if (error) *error = b.arg408;
    r = b.result;
  }
  release_transfer();
  return r;
}

int adm_partition_info(int handle, void *info, int *error) {
  AdminRequestBlock b;
  fresh(&b, ADM_REQ_PARTITION_INFO);
  b.arg396 = handle;
  // The info area goes both ways, so the caller's buffer must be as large as the block's field and
  // filled in beforehand.
  memcpy(b.info, info, sizeof b.info);
  if (adm_call(&b, error) != 0) return -1;
  memcpy(info, b.info, sizeof b.info);
  if (error) *error = b.arg400;
  return b.result;
}

int adm_close_partition(int handle, int *error) {
  AdminRequestBlock b;
  fresh(&b, ADM_REQ_CLOSE_PARTITION);
  b.arg396 = handle;
  if (adm_call(&b, error) != 0) return -1;
  if (error) *error = b.arg400;
  return b.result;
}

// Both copies pass through the transfer buffer, so in and out may be the same 56 bytes. When the
// request fails, out is left untouched.
int adm_exchange_blob_descriptor(void *out, const void *in) {
  int e = 0;
  unsigned char *t = get_transfer(56, &e);
  if (!t) return -1;
  memcpy(t, in, 56);
  AdminRequestBlock b;
  fresh(&b, ADM_REQ_BLOB_DESCRIPTOR);
  int r = -1;
  if (adm_call(&b, &e) == 0) {
    memcpy(out, t, 56);
    r = b.result;
  }
  release_transfer();
  return r;
}

int adm_fetch_blob_descriptor(void *out, const void *in) {
  int r = adm_exchange_blob_descriptor(out, in);
  // A failure to send or receive is reported to the user on standard output. In the other cases
  // the result itself becomes the value that adm_last_error returns.
  if (r == -1 && (g_last_error == ADM_ERR_SEND || g_last_error == ADM_ERR_RECEIVE)) {
    printf("%s", msg_get_text(g_last_error));
    printf("%s", msg_get_text(33673));
    return -1;
  }
  g_last_error = r;
  return r;
}

void adm_put_blob_descriptor(void *, void *) {}
