// sqlidebug: the SQLIDEBUG protocol trace (see sqlidebug.h).
#include "asf/sqlidebug.h"

#include <windows.h>

#include <mutex>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "asf/asfpwmask.h"
#include "oslib/env.h"
#include "oslib/nls8.h"

namespace {

// Records a process's messages in one trace file per thread. A message is copied, its password is
// masked in the copy, the stream is switched to the calling thread's file, and one text or binary
// record is written and flushed. The row table maps thread ids to streams, and the current stream
// and last row change together on a switch. The lock is recursive because the writing, switching
// and opening functions call one another while holding it. Until initialisation has set a mode,
// messages are dropped.
enum { kRowStep = 10 };

// Owns its stream, which stays open until sqli_debug_reset. A row is not removed when its thread
// ends, so a later thread with the same id continues in the same file.
struct TraceRow {
  unsigned long thread_id;  // 0: empty row
  ClientContext *context;
  FILE *stream;
};

std::recursive_mutex g_lock;
bool g_started = false;
int g_mode = SQLI_DEBUG_OFF;
FILE *g_stream = nullptr;  // NULL: standard error
TraceRow *g_rows = nullptr;
int g_row_count = 0;
// An index rather than a pointer, because growing the table may move the rows.
int g_last_row = -1;
char *g_base = nullptr;

FILE *current() { return g_stream ? g_stream : stderr; }

// Shifts the high byte out first, so the result does not depend on the machine's byte order: 300
// gives 00 00 01 2c.
void put_be32(FILE *f, uint32_t v) {
  unsigned char b[4] = {(unsigned char)(v >> 24), (unsigned char)(v >> 16), (unsigned char)(v >> 8),
                        (unsigned char)v};
  fwrite(b, 1, 4, f);
}

// Room for `more` further rows; false (after "Out of memory.") when none can be had.
bool grow_rows(int more) {
  TraceRow *rows = (TraceRow *)realloc(g_rows, sizeof(TraceRow) * (size_t)(g_row_count + more));
  if (!rows) {
    fputs("Out of memory.\n", stderr);
    return false;
  }
  // realloc leaves the added rows undefined; zeroing them gives them thread id 0, the mark of a
  // free row.
  memset(rows + g_row_count, 0, sizeof(TraceRow) * (size_t)more);
  g_rows = rows;
  g_row_count += more;
  return true;
}

int first_empty_row() {
  for (int i = 0; i < g_row_count; ++i)
    if (g_rows[i].thread_id == 0) return i;
  return -1;
}

// The trace goes to standard error from here on; binary mode stops.
void to_stderr(const char *why, const char *path) {
  g_stream = nullptr;
  if (g_mode == SQLI_DEBUG_BINARY) {
    g_mode = SQLI_DEBUG_OFF;
    // why must hold exactly one %s for path, which is why the message without a file name still
    // ends in one.
    fprintf(stderr, why, path);
  }
}

void write_message(const char *dir_text, const char *dir_code, int length,
                   const unsigned char *bytes, const sqli_debug_side *side,
                   const sqli_debug_id *id, const char *text_format) {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  if (g_mode == SQLI_DEBUG_OFF || length < 0 || (length > 0 && !bytes)) return;
  // The extra byte keeps the request above zero, so an empty message is not mistaken for a failed
  // allocation.
  unsigned char *copy = (unsigned char *)malloc((size_t)length + 1);
  if (!copy) return;  // never write bytes that could not be cleaned
  if (length > 0) memcpy(copy, bytes, (size_t)length);
  // Masks the copy, since the caller's bytes are still the live message, and does so before
  // anything is written.
  sqli_debug_redact(copy, length);
  sqli_debug_switch(GetCurrentThreadId(), side);
  // Fetched after the switch, which may have replaced the stream.
  FILE *f = current();
  if (g_mode == SQLI_DEBUG_TEXT) {
    fprintf(f, text_format, dir_text, id ? id->number : 0UL, length);
    for (int i = 0; i < length; ++i) {
      fprintf(f, "  %2x", copy[i]);
      // Breaks the line after each sixteenth byte: 20 bytes give a line of 16 and one of 4.
      if (i % 16 == 15) fputs("\r\n", f);
    }
  } else {
    fwrite(dir_code, 1, 2, f);
    put_be32(f, (uint32_t)length);
    sqli_debug_time();
    fwrite(copy, 1, (size_t)length, f);
  }
  // Hands the whole record to the system, so it does not stay in the C library's buffer if the
  // process ends abruptly.
  fflush(f);
  free(copy);
}

}  // namespace

int sqli_debug_redact(unsigned char *bytes, int length) {
  if (!bytes || length <= 0) return 0;
  std::vector<unsigned char> mask((size_t)length);
  if (asf_password_mask(bytes, (size_t)length, mask.data()) == 0) return 0;
  for (int i = 0; i < length; ++i)
    if (mask[(size_t)i]) bytes[i] = '*';
  return 1;
}

FILE *sqli_debug_open_file(const char *base, unsigned long thread_id, char *path,
                           int path_size) {
  if (path && path_size > 0) path[0] = '\0';
  if (!base) return nullptr;
  // The spare 16 bytes hold the underscore, up to ten digits of a 32-bit thread id and the NUL.
  size_t n = strlen(base) + 16;
  char *name = (char *)malloc(n);
  if (!name) return nullptr;
  snprintf(name, n, "%s_%lu", base, thread_id);
  // Filled before fopen, so the caller can name the file when opening fails. A short path is cut,
  // but the full name is still opened.
  if (path && path_size > 0) {
    strncpy(path, name, (size_t)path_size - 1);
    path[path_size - 1] = '\0';
  }
  FILE *f = fopen(name, "wb");
  free(name);
  return f;
}

int sqli_debug_open_thread(const char *base, int row, unsigned long thread_id) {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  char path[MAX_PATH];
  FILE *f = sqli_debug_open_file(base, thread_id, path, sizeof path);
  if (!f) {
    if (base)
      to_stderr("SQLIDEBUG: Can't open file %s.\n", path);
    else
      to_stderr("SQLIDEBUG: Must specify file.\n%s", "");
    return -1;
  }
  // The mode must be set before the file is opened, or the header is left out.
  if (g_mode == SQLI_DEBUG_BINARY) {
    fwrite("SQLI", 1, 4, f);
    put_be32(f, 1);
    fflush(f);
  }
  if (row == 0 && base && !g_base) g_base = strdup(base);
  // With all 10 rows in use the new entry takes index 10 and the table grows to 20. The value -2
  // marks a table that could not grow; the file just opened is then closed again.
  if (row == -1) {
    row = g_row_count;
    if (!grow_rows(kRowStep)) row = -2;
  } else if (row >= g_row_count && !grow_rows(kRowStep)) {
    row = -2;
  }
  if (row < 0) {
    fclose(f);
    g_stream = nullptr;
    return -1;
  }
  g_rows[row] = TraceRow{thread_id, client_context_peek(), f};
  g_last_row = row;
  g_stream = f;
  return 0;
}

void sqli_debug_init(void) {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  if (g_started) return;
  // Set before the value is looked at, so a missing or bad one is not read again until a reset.
  g_started = true;
  const char *value = env_get("SQLIDEBUG");
  if (!value || (value[0] != '1' && value[0] != '2')) return;
  const char *base = nullptr;
  if (value[1] == ':') {
    // "2:" alone leaves base null: binary mode is chosen, then the open reports the missing file
    // name and switches tracing off.
    if (value[2]) base = value + 2;
  } else if (value[1] != '\0') {
    return;
  }
  if (value[0] == '1') {
    g_mode = SQLI_DEBUG_TEXT;
    if (!base) base = "";  // "1" and "1:" trace into "_<thread id>"
  } else {
    if (value[1] != ':') {
      fputs("Invalid syntax for SQLIDEBUG environment variable.\n", stderr);
      return;
    }
    g_mode = SQLI_DEBUG_BINARY;
  }
  // The kept base name must outlive the environment text.
  char *own = base ? strdup(base) : nullptr;
  sqli_debug_open_thread(own, 0, GetCurrentThreadId());
  free(own);
}

void sqli_debug_switch(unsigned long thread_id, const sqli_debug_side *side) {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  // With no file stream there is nothing to switch: either tracing is off or all threads share
  // standard error.
  if (!g_stream) return;
  if (g_last_row >= 0 && g_rows[g_last_row].thread_id == thread_id) return;
  // Rows are filled from the front without gaps, so the first empty one ends the search.
  for (int i = 0; i < g_row_count && g_rows[i].thread_id != 0; ++i) {
    if (g_rows[i].thread_id == thread_id) {
      g_stream = g_rows[i].stream;
      g_last_row = i;
      return;
    }
  }
  bool server = side && side->server;
  if (g_mode == SQLI_DEBUG_TEXT) {
    fprintf(g_stream, "\r\n %s PID %lu\r\n", server ? "S->F FORKED PROCESS" : "C->F FORKED PROCESS",
            thread_id);
  } else {
    fwrite(server ? "SF" : "CF", 1, 2, g_stream);
    put_be32(g_stream, (uint32_t)thread_id);
  }
  fflush(g_stream);
  sqli_debug_open_thread(g_base ? g_base : "", first_empty_row(), thread_id);
}

void sqli_debug_time(void) {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  uint64_t ticks = (uint64_t)ft.dwHighDateTime << 32 | ft.dwLowDateTime;
  // FILETIME counts 100-nanosecond steps since 1601 and the constant is the distance to 1970, so
  // 116444736010000000 ticks give 1.0.
  double seconds = (double)(ticks - 116444736000000000ULL) / 1e7;
  fwrite(&seconds, 1, sizeof seconds, current());
}

void sqli_debug_sent(int length, const unsigned char *bytes, const sqli_debug_side *side,
                     const sqli_debug_id *id) {
  bool server = side && side->server;
  write_message(server ? "S->C" : "C->S", server ? "SC" : "CS", length, bytes, side, id,
                "\r\n %s (%#lx)  %d\r\n");
}

void sqli_debug_received(const unsigned char *bytes, int length, const sqli_debug_side *side,
                         const sqli_debug_id *id) {
  if (length <= 0) return;
  // The directions mirror sqli_debug_sent: what a server receives came from the client.
  bool server = side && side->server;
  write_message(server ? "C->S" : "S->C", server ? "CS" : "SC", length, bytes, side, id,
                "\r\n %s (%#lx) %d\r\n");
}

int sqli_debug_mode(void) { return g_mode; }
int sqli_debug_table_rows(void) { return g_row_count; }

int sqli_debug_row_of(unsigned long thread_id) {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  for (int i = 0; i < g_row_count; ++i)
    if (g_rows[i].thread_id == thread_id) return i;
  return -1;
}

void sqli_debug_reset(void) {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  // Streams are closed through their rows; g_stream only points at one of them, so it is cleared
  // and not closed itself.
  for (int i = 0; i < g_row_count; ++i)
    if (g_rows[i].stream) fclose(g_rows[i].stream);
  free(g_rows);
  free(g_base);
  g_rows = nullptr;
  g_base = nullptr;
  g_row_count = 0;
  g_last_row = -1;
  g_stream = nullptr;
  g_mode = SQLI_DEBUG_OFF;
  g_started = false;
}
