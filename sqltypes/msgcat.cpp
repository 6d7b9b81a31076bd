// msgcat: .vmc catalogue reader, search order and text functions (see msgcat.h).
#include "sqltypes/msgcat.h"

#include "oslib/os_copy.h"
#include "oslib/strbyte.h"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "oslib/env.h"
#include "oslib/nls_env.h"
#include "oslib/nls_host.h"
#include "oslib/ospath.h"
#include "oslib/client_state.h"
#include "oslib/strpool.h"

// Which catalogue holds which numbers; the first row whose range holds the number wins and a
// number in no row is in "os.vmc".
const MessageRange msg_ranges[] = {
    {1, 1, 99, "os.vmc"},             // platform layer
    {1, 32765, 32766, "os.vmc"},      // the two fallback formats
    {2, 100, 999, "sql.vmc"},         // statements and values
    {3, 1000, 1999, "client.vmc"},    // client data types and catalogues
    {4, 4000, 8999, "keelbox.vmc"},   // management library
    {5, 12000, 12999, "identity.vmc"},  // accounts and groups
    {6, 16000, 16999, "runtime.vmc"}, // thread and I/O runtime
    {7, 19000, 19999, "server.vmc"},  // server memory and configuration
    {8, 21000, 22999, "comm.vmc"},    // communication library
    {9, 23000, 23999, "vox.vmc"},     // locale library
    {10, 33000, 36999, "space.vmc"},  // space administration
    {0, 0, 0, nullptr},
};

// Marks a slot that is not filled yet. It is recognised by its address, not its content, so slots
// must be initialised with this very array.
const char msg_placeholder[] = "";

namespace {

struct BuiltinText {
  int status;
  const char *text;
};

// Texts for a locale start-up that failed (no catalogue can be read then).
const BuiltinText kLocaleTexts[] = {
    {-23115, "Code sets of the locale categories are not the same."},
    {-23111, "Internal error.  Illegal argument for locale initialization."},
    {-23110, "An error occurred during environment variable processing."},
    {-23108, "An error occurred during locale structure creation."},
    {-23104, "Error opening required code-set conversion object file."},
    {-23102, "Memory allocation failed during locale processing."},
    {-23101, "Unable to load locale categories."},
    {-1212, "Date conversion format must contain a month, day, and year component."},
};

// Used when messages 32765 and 32766 cannot be read or do not have the conversions that the
// callers pass.
const char *kCannotOpenFormat = "Cannot open file '%s'\n";
const char *kUnknownNumberFormat = "Unknown error message number '%d'\n";

// Paired by index with g_builtin_slots; a new number needs an entry in both, and the loop bounds
// and table below follow that count.
const int kBuiltinNumbers[4] = {32766, 1202, 1203, 1204};
const char *g_builtin_slots[4] = {msg_placeholder, msg_placeholder, msg_placeholder,
                                  msg_placeholder};

// "Message %d not found." texts already made by this thread, one per number.
struct MissText {
  // The list is kept so that a text handed out stays in place and asking again for the same number
  // allocates nothing.
  MissText *next;
  int number;
  // The longest text is 8 + 11 + 11 + 1 = 31 characters, with -2147483648 as the number, so 40
  // bytes hold it with its NUL.
  char text[40];
};
thread_local MissText *t_misses = nullptr;
// Shared by all numbers of the thread when no MissText can be allocated, so the next such text
// overwrites it.
thread_local char t_miss_no_memory[40];

// Assembled byte by byte, so neither host byte order nor alignment matters: 0x01 0x2C gives 300.
// The casts keep the shift by 24 below out of signed int.
uint32_t be16(const unsigned char *p) { return (uint32_t)p[0] << 8 | p[1]; }
uint32_t be32(const unsigned char *p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// The head of a catalogue file (".vmc"); the index follows from byte 4, sorted by signed
// number, then the texts at the offsets the index gives. Numbers are big-endian.
struct MessageFile {
  uint8_t magic;           // kMessageFileMagic
  // An entry is the number, a 16-bit length and a 32-bit offset: 2 + 2 + 4 = 8 bytes or 4 + 2 + 4
  // = 10.
  uint8_t index_kind;      // 'h': 16-bit numbers, 8-byte entries; 'i': 32-bit, 10-byte
  uint8_t entry_count[2];
};
static_assert(sizeof(MessageFile) == 4 && offsetof(MessageFile, entry_count) == 2,
              "catalogue head is 4 bytes");
const uint8_t kMessageFileMagic = 0xFE;

struct IndexEntry {
  int32_t number;
  int length;
  uint32_t offset;
};

// i counts from the start of the cached chunk, not of the whole index, and must be below
// chunk_entries.
IndexEntry decode_entry(const ClientState *s, int i) {
  const unsigned char *p = s->index_chunk + i * s->entry_size;
  IndexEntry e;
  if (s->index_kind == 'i') {
    e.number = (int32_t)be32(p);
    p += 4;
  } else {
    // The cast through int16_t restores the sign: 0xFB2E is -1234. Without it the comparisons in
    // the search would not follow the index's signed order.
    e.number = (int16_t)be16(p);
    p += 2;
  }
  e.length = (int)be16(p);
  e.offset = be32(p + 2);
  return e;
}

// The installation folder, read once per thread.
const char *install_dir(ClientState *s) {
  // An unset variable is remembered as empty, and later changes to the environment are not seen.
  // If strdup fails, the next call tries again.
  if (!s->install_dir) {
    const char *v = env_get("CORVALISDIR");
    s->install_dir = strdup(v ? v : "");
  }
  return s->install_dir ? s->install_dir : "";
}

// Opens the catalogue name (or the explicit file) in place of the one open and reads its head:
// 0, -1230 no path, -1227 cannot be opened, -1229 bad head.
int msg_open_file(ClientState *s, const char *name, const char *locale) {
  const char *path;
  // An explicit file skips the folder search, and locale then plays no part.
  if (s->explicit_file) {
    path = s->explicit_file;
  } else {
    int status = 0;
    path = msg_find_path(name, locale, &status);
    if (!path) return MSG_NO_PATH;
  }
  if (s->message_file) {
    fclose(s->message_file);
    s->message_file = nullptr;
  }
  // msg_find_path answers an empty path when no candidate is readable; that ends here as
  // MSG_CANNOT_OPEN.
  FILE *f = path[0] ? fopen(path, "rb") : nullptr;
  if (!f) return MSG_CANNOT_OPEN;
  MessageFile h;
  if (fread(&h, 1, sizeof h, f) != sizeof h || h.magic != kMessageFileMagic ||
      (h.index_kind != 'h' && h.index_kind != 'i')) {
    fclose(f);
    return MSG_BAD_HEADER;
  }
  // The state takes the new file only once the head has passed, so after a failure message_file
  // stays null and the entry sizes are not half changed.
  s->message_file = f;
  s->index_kind = (char)h.index_kind;
  s->entry_count = (int32_t)be16(h.entry_count);
  s->entry_size = h.index_kind == 'i' ? 10 : 8;
  // A catalogue smaller than a chunk is read whole, so later lookups in it are answered from the
  // cache.
  s->chunk_count = s->entry_count < MSG_INDEX_CHUNK_ENTRIES ? s->entry_count
                                                            : MSG_INDEX_CHUNK_ENTRIES;
  return 0;
}

// Looks for number in the cached chunk; the entry index, or -1.
int scan_chunk(const ClientState *s, int number) {
  for (int i = 0; i < s->chunk_entries; ++i)
    if (decode_entry(s, i).number == number) return i;
  return -1;
}

// Binary search of the open catalogue's index, chunk by chunk: the entry's index in the
// cached chunk, -1228 when the number is not there, -1231 on a short index read.
int msg_search_index(ClientState *s, int number) {
  // Each probe reads the block that starts at mid. Below its first number the search goes left,
  // otherwise the block is scanned and the search goes on after it. With 100 entries and a chunk
  // of 20, entry 70 is probed at 49 (block 49..68), 84, 76, 72 and 70. An empty index gives hi =
  // -1 and no read.
  int lo = 0, hi = s->entry_count - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    int k = s->chunk_count;
    // Near the end fewer entries remain: with 100 entries and mid 84, k is 16. Asking for more
    // would look like a short read.
    if (k > s->entry_count - mid) k = s->entry_count - mid;
    // The count is cleared before the read so that a failed one does not leave entries that
    // scan_chunk would trust.
    s->chunk_entries = 0;
    long at = (long)sizeof(MessageFile) + (long)mid * s->entry_size;
    if (fseek(s->message_file, at, SEEK_SET) != 0 ||
        fread(s->index_chunk, (size_t)s->entry_size, (size_t)k, s->message_file) != (size_t)k)
      return MSG_INDEX_READ;
    s->chunk_entries = k;
    if (number < decode_entry(s, 0).number) {
      hi = mid - 1;
      continue;
    }
    int i = scan_chunk(s, number);
    if (i >= 0) return i;
    // The whole block has been scanned, so all of it can be skipped, not just mid.
    lo = mid + k;
  }
  return MSG_NOT_IN_FILE;
}

// On success the file is positioned at the first byte of the text, and msg_read must read it
// before anything else moves the file. The file is chosen by magnitude but the entry is looked up
// with its sign: -1202 is searched as -1202 in "client.vmc".
int msg_locate(ClientState *s, int number, int *length, const char *locale) {
  const char *name = s->explicit_file ? s->explicit_file
                                      : msg_file_for_number(number < 0 ? -number : number);
  if (strlen(name) >= MSG_NAME_SIZE) return MSG_NO_PATH;
  int i;
  // When the name matches, the open file is reused and locale is not looked at.
  if (strcmp(name, s->cached_name) != 0) {
    s->chunk_entries = 0;
    // The name is cleared before opening and set only after success. A failed open therefore makes
    // the next call try again rather than use a file that is not there.
    s->cached_name[0] = '\0';
    if (int rc = msg_open_file(s, name, locale)) return rc;
    strcpy(s->cached_name, name);
    i = msg_search_index(s, number);
  } else {
    // Neighbouring numbers are often in the chunk already read, which saves the search its file
    // reads.
    i = scan_chunk(s, number);
    if (i < 0) i = msg_search_index(s, number);
  }
  if (i < 0) return i;
  IndexEntry e = decode_entry(s, i);
  if (fseek(s->message_file, (long)e.offset, SEEK_SET) != 0) return MSG_INDEX_READ;
  *length = e.length;
  return 0;
}

}  // namespace

void msg_text_cannot_open(int number, char *buffer, int size) {
  char format[512];
  int n = number < 0 ? -number : number;
  const char *fmt = kCannotOpenFormat;
  // The text comes from a file and is used as a printf format, so it is taken only if it has
  // exactly one %s. This call cannot loop: msg_read answers -1 when the catalogue for 32765 itself
  // cannot be opened.
  if (msg_read(32765, format, sizeof format, nullptr, nullptr) == 0 &&
      msg_format_matches(format, "s"))
    fmt = format;
  if (size > 0) snprintf(buffer, (size_t)size, fmt, msg_file_for_number(n));
}

void msg_text_unknown_number(int number, char *buffer, int size) {
  char format[512];
  const char *fmt = kUnknownNumberFormat;
  // Same check for a single %d. msg_read returns -1 when 32766 is not found, which ends the
  // recursion. The number is printed with its sign.
  if (msg_read(32766, format, sizeof format, nullptr, nullptr) == 0 &&
      msg_format_matches(format, "d"))
    fmt = format;
  if (size > 0) snprintf(buffer, (size_t)size, fmt, number);
}

const char *msg_file_for_number(int number) {
  // The row with product 0 ends the table. 1202 falls in 1000..1999 and gives "client.vmc"; 9500
  // is in no row.
  for (const MessageRange *r = msg_ranges; r->product; ++r)
    if (number >= r->first && number <= r->last) return r->file;
  return "os.vmc";
}

int msg_read(int number, char *buffer, int size, int *length_out, const char *locale) {
  // Without a locale no catalogue can be read, so a fixed text is used. For a status not in the
  // list, buffer is left untouched.
  if (int rc = nls_host_ensure()) {
    for (const BuiltinText &t : kLocaleTexts)
      if (t.status == rc) os_copy_cut(t.text, buffer, size);
    return rc;
  }
  ClientState *s = client_state_get();
  if (!s) return CLIENT_NO_STATE;
  install_dir(s);
  int length = 0;
  int rc = msg_locate(s, number, &length, locale);
  if (rc == 0) {
    // One byte is kept for the NUL. A 600-byte text with size 512 gives 511 bytes, *length_out 600
    // and MSG_TOO_LONG, from which the caller can size a second try.
    int want = size > 0 ? (length < size - 1 ? length : size - 1) : 0;
    if (size > 0) {
      if (fread(buffer, 1, (size_t)want, s->message_file) != (size_t)want) {
        buffer[0] = '\0';
        return MSG_INDEX_READ;
      }
      buffer[want] = '\0';
    }
    if (length_out) *length_out = length;
    return length <= size - 1 ? 0 : MSG_TOO_LONG;
  }
  if (rc == MSG_CANNOT_OPEN) {
    // msg_text_cannot_open asks for 32765 itself, so building a text for it here would recurse
    // without end. The test for 32766 below does the same for the unknown-number text.
    if (number == 32765) return -1;
    msg_text_cannot_open(number, buffer, size);
    return rc;
  }
  if (number == 32766) return -1;
  msg_text_unknown_number(number, buffer, size);
  return rc;
}

int msg_read_locale(int number, char *buffer, int size, const char *locale) {
  return msg_read(number, buffer, size, nullptr, locale);
}

int msg_read_length(int number, char *buffer, int size, int *length_out) {
  return msg_read(number, buffer, size, length_out, nullptr);
}

int msg_read_text(int number, char *buffer, int size) {
  return msg_read(number, buffer, size, nullptr, nullptr);
}

const char *msg_load_text(int number) {
  ClientState *s = client_state_get();
  if (!s) return nullptr;
  // The buffer stays with the client state and only grows, so later loads reuse it.
  if (!s->load_buffer) {
    s->load_buffer = (char *)malloc(512);
    if (!s->load_buffer) return nullptr;
    s->load_size = 512;
  }
  if (!s->message_pool && !(s->message_pool = strpool_new_default())) return nullptr;
  // strpool_alloc below takes from the current pool, so the message pool is made current for the
  // call and the caller's pool is put back on the single way out.
  StringPool *previous = strpool_set_current(s->message_pool);
  int length = 0;
  int rc = msg_read(number, s->load_buffer, s->load_size, &length, nullptr);
  if (rc == MSG_TOO_LONG) {
    // length + 1 makes room for the NUL: a 600-byte text gets 601 bytes and the second read
    // succeeds. If realloc fails, the old buffer is kept, rc stays MSG_TOO_LONG and the result is
    // null.
    char *grown = (char *)realloc(s->load_buffer, (size_t)length + 1);
    if (grown) {
      s->load_buffer = grown;
      s->load_size = length + 1;
      rc = msg_read(number, s->load_buffer, s->load_size, &length, nullptr);
    }
  }
  char *copy = nullptr;
  if (rc == 0) {
    size_t n = strlen(s->load_buffer);
    // One trailing newline is dropped, so callers can put the text inside a line of their own.
    if (n && s->load_buffer[n - 1] == '\n') --n;
    copy = (char *)strpool_alloc((int)n + 1);
    if (copy) memcpy(copy, s->load_buffer, n);
  }
  strpool_set_current(previous);
  return copy;
}

namespace {

// The thread's "Message %d not found.\n" text of number, made once per number.
const char *missing_text(int number) {
  for (MissText *m = t_misses; m; m = m->next)
    if (m->number == number) return m->text;
  ClientState *s = client_state_get();
  MissText *m = s ? (MissText *)strpool_alloc_from(s->message_pool, sizeof(MissText)) : nullptr;
  // No state or no memory still gives a text, so msg_get_text and msg_get_checked do not return
  // null.
  if (!m) {
    snprintf(t_miss_no_memory, sizeof t_miss_no_memory, "Message %d not found.\n", number);
    return t_miss_no_memory;
  }
  m->number = number;
  snprintf(m->text, sizeof m->text, "Message %d not found.\n", number);
  m->next = t_misses;
  t_misses = m;
  return m->text;
}

}  // namespace

const char *msg_get_text(int number) {
  // The lookup opens and reads files and allocates, which can change errno. It is put back so that
  // a caller reporting an error still has the original value.
  int saved = errno;
  const char *t = msg_load_text(number);
  if (!t) t = missing_text(number);
  errno = saved;
  return t;
}

const char *msg_get_checked(int number, const char *expected) {
  int saved = errno;
  const char *t = msg_load_text(number);
  // A text whose conversions differ from expected would make the caller's printf read wrong
  // arguments; the missing-message text takes its place.
  if (!t || !msg_format_matches(t, expected)) t = missing_text(number);
  errno = saved;
  return t;
}

const char *msg_get_text_cached(int number, const char **slot) {
  // A missing-message text is stored as well, so a number that was not found is not looked up
  // again through this slot.
  if (!*slot || *slot == msg_placeholder) *slot = msg_get_text(number);
  return *slot;
}

const char *msg_last_text(int number) {
  ClientState *s = client_state_get();
  if (!s) return msg_placeholder;
  // Number 0 is read afresh each time. The number is remembered whatever msg_read returned, so a
  // fallback text is repeated too. The buffer is shared: a call with another number overwrites the
  // text returned before.
  if (number == 0 || number != s->last_text_number) {
    s->last_text[0] = '\0';
    msg_read(number, s->last_text, sizeof s->last_text, nullptr, nullptr);
    s->last_text_number = number;
  }
  return s->last_text;
}

void msg_set_file_name(const char *name) {
  ClientState *s = client_state_get();
  if (!s) return;
  free(s->explicit_file);
  // A copy is kept, so name may be freed by the caller; null returns to the folder search. The
  // open catalogue need not be closed here, because msg_locate sees a different name and reopens.
  s->explicit_file = name ? strdup(name) : nullptr;
}

void msg_forget_file(void) {
  ClientState *s = client_state_get();
  if (!s) return;
  s->message_file = nullptr;
  // Without this msg_locate would take the file for open and seek in a null message_file.
  s->cached_name[0] = '\0';
  s->chunk_entries = 0;
}

namespace {

enum StepValue { FIXED, DBLANG, DBLANG_DIR, LOCALE_DIR, LOCALE };

struct SearchStep {
  // Ends in "/" or is empty where a value is appended to it; for FIXED it is the whole folder, and
  // the "/" is added later.
  const char *prefix;  // below the installation folder
  StepValue value;
};

// The candidate folders, in order, each followed by "/" and the file name.
const SearchStep kSearch[11] = {
    {"msg/", DBLANG},     {"", DBLANG},     {"msg/", DBLANG_DIR}, {"msg/", LOCALE_DIR},
    {"msg/", LOCALE},     {"msg/", DBLANG}, {"", DBLANG},         {"msg/en_us/0333", FIXED},
    {"msg/en_US.8859-1", FIXED}, {"msg", FIXED}, {"msg/english", FIXED},
};

// Missing, empty and overlong values all become null, so the search has one case to test.
const char *usable(const char *v) {
  return (v && *v && strlen(v) < MSG_NAME_SIZE) ? v : nullptr;
}

}  // namespace

// Null means no client state or names too long, with the reason in *status. When nothing readable
// is found the result is an empty string with status 0. The path returned is in the client state
// and the next call overwrites it.
const char *msg_find_path(const char *file_name, const char *locale, int *status) {
  ClientState *s = client_state_get();
  if (!s) {
    if (status) *status = CLIENT_NO_STATE;
    return nullptr;
  }
  const char *dir = install_dir(s);
  size_t ld = strlen(dir), lf = strlen(file_name);
  if (ld + lf + 6 + 20 >= MSG_NAME_SIZE) {
    if (status) *status = MSG_NO_PATH;
    return nullptr;
  }
  const char *dblang = nullptr, *loc = nullptr;
  if (locale) {
    // A given locale replaces the language setting: the stored DBLANG is cleared, and the DBLANG
    // steps below then have no value.
    client_set_dblang(nullptr);
    loc = usable(locale);
  } else {
    // The order is the stored value, DBLANG from the environment, then LANG, the last only in
    // nls_dbnls_mode. What is found is stored, so later calls do not consult the environment for
    // it.
    dblang = usable(client_dblang());
    if (!dblang) {
      dblang = usable(env_get("DBLANG"));
      if (!dblang && nls_dbnls_mode()) dblang = usable(env_get("LANG"));
      if (dblang) {
        client_set_dblang(dblang);
        dblang = client_dblang();
      }
    }
    loc = usable(env_get("CLIENT_LOCALE"));
  }
  const char *sep = (ld && dir[ld - 1] == '/') ? "" : "/";
  const NlsHostHooks *h = nls_host();
  for (const SearchStep &step : kSearch) {
    char value[MSG_NAME_SIZE];
    const char *v = nullptr;
    bool direct = false;
    switch (step.value) {
      case FIXED: break;
      // A step whose value is not set looks for the file directly in the installation folder
      // instead of being skipped.
      case DBLANG: v = dblang; direct = !dblang; break;
      case LOCALE: v = loc; direct = !loc; break;
      case DBLANG_DIR:
      case LOCALE_DIR: {
        const char *of = step.value == DBLANG_DIR ? dblang : loc;
        if (!of) {
          direct = true;
          break;
        }
        // The hook turns the locale name into a folder name. When it cannot, continue leaves the
        // switch and goes on to the next step of the search.
        if (h->messages_dir(of, value, sizeof value) != 0) continue;
        v = value;
        break;
      }
    }
    char candidate[MSG_NAME_SIZE + 64];
    int n;
    // With folder "/opt/x" and DBLANG "fr_fr", the first two candidates for "sql.vmc" are
    // "/opt/x/msg/fr_fr/sql.vmc" and "/opt/x/fr_fr/sql.vmc".
    if (direct) n = snprintf(candidate, sizeof candidate, "%s%s%s", dir, sep, file_name);
    else if (step.value == FIXED)
      n = snprintf(candidate, sizeof candidate, "%s%s%s/%s", dir, sep, step.prefix, file_name);
    else
      n = snprintf(candidate, sizeof candidate, "%s%s%s%s/%s", dir, sep, step.prefix, v, file_name);
    // A cut path could name another file, so a candidate that is too long is passed over rather
    // than tried.
    if (n < 0 || n >= MSG_NAME_SIZE) continue;
    if (os_file_readable(candidate)) {
      memcpy(s->path, candidate, (size_t)n + 1);
      if (status) *status = 0;
      return s->path;
    }
  }
  s->path[0] = '\0';
  if (status) *status = 0;
  return s->path;
}

int msg_load_table(const MsgTableEntry *table) {
  // A null slot ends the table. Loading stops at the first text that fails and returns its number;
  // slots before it stay filled.
  for (const MsgTableEntry *e = table; e->slot; ++e) {
    const char *t = msg_load_text(e->number);
    if (!t) return e->number;
    *e->slot = t;
  }
  return 0;
}

int msg_load_builtin_texts(void) {
  const MsgTableEntry table[] = {{&g_builtin_slots[0], kBuiltinNumbers[0]},
                                 {&g_builtin_slots[1], kBuiltinNumbers[1]},
                                 {&g_builtin_slots[2], kBuiltinNumbers[2]},
                                 {&g_builtin_slots[3], kBuiltinNumbers[3]},
                                 {nullptr, 0}};
  return msg_load_table(table);
}

// Null means that the number is not one of the four. One of the four that has not been loaded
// gives msg_placeholder.
const char *msg_builtin_text(int number) {
  for (int i = 0; i < 4; ++i)
    if (kBuiltinNumbers[i] == number) return g_builtin_slots[i];
  return nullptr;
}

StringPool *msg_pool_get(void) {
  ClientState *s = client_state_get();
  // Also null before the first msg_load_text, which creates the pool.
  return s ? s->message_pool : nullptr;
}

int msg_pool_set(StringPool *pool) {
  ClientState *s = client_state_get();
  if (!s) return -1;
  // The earlier pool is neither freed nor emptied, so texts taken from it are not touched. After a
  // null pool msg_load_text makes a new one.
  s->message_pool = pool;
  return 0;
}

int msg_format_matches(const char *format, const char *expected) {
  size_t k = 0, want = strlen(expected);
  FormatConversion c;
  // Conversions are compared by letter, in order: "%s: %d" matches "sd" but not "ds", and %i does
  // not match 'd'. The test for a zero letter must precede strchr, which would find '\0' at the
  // end of its list.
  for (const char *p = format; format_next_conversion(&p, &c);) {
    // '*', '$', length modifiers, %n, ... never match.
    if (!c.plain || c.star || c.position || c.modifier || !c.letter ||
        !strchr("diouxXeEfgGcsp", c.letter))
      return 0;
    if (k >= want || expected[k] != c.letter) return 0;
    ++k;
  }
  // Too few conversions fail as well: "%d" against "dd" ends with k = 1 and want = 2.
  return k == want;
}

const char *msg_get_format(int number, const char *expected, const char *fallback) {
  // fallback is returned as it is, without a check, so it must itself fit expected.
  const char *t = msg_load_text(number);
  return (t && msg_format_matches(t, expected)) ? t : fallback;
}
