// infos: server-information file, server attach, liveness and mailbox (see infos.h).
#include "servermem/infos.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "oslib/nt_filio.h"
#include "oslib/nt_shm.h"
#include "oslib/nt_sig.h"
#include "servermem/shm_attach.h"
#include "servermem/shm_report.h"

namespace {

void *g_root = nullptr;  // the attached server's root; null when not attached

// These bits go to nt_open as they are; O_RW | O_CREATE makes 0x102, which opens for reading and
// writing and creates a missing file.
enum { O_RD = 0, O_RW = 2, O_CREATE = 0x100 };

// Error 4 is EINTR: the open was interrupted before it finished, so it is tried again. Other
// failures return the negative fd with errno still set for the caller.
int open_retrying(const char *path, int flags) {
  int fd;
  do {
    fd = nt_open(path, flags);
  } while (fd < 0 && errno == 4);
  return fd;
}

// A short read counts as the end of the file, so a partial record at the tail is ignored just like
// a read error.
bool read_rec(int fd, infos_rec *rec) {
  return nt_read(fd, rec, sizeof *rec) == (int)sizeof *rec;
}

// Index of the first record (type, subtype), or -1; *count gets the records read.
int scan(int fd, int type, int subtype, infos_rec *rec, int *count) {
  // Reading starts at the descriptor's current position, so callers pass a freshly opened one. On
  // a miss *rec may hold the last record read; the return value alone tells whether it matched.
  int i = 0;
  while (read_rec(fd, rec)) {
    if (rec->type == type && rec->subtype == subtype) {
      if (count) *count = i + 1;
      return i;
    }
    ++i;
  }
  if (count) *count = i;
  return -1;
}

}  // namespace

int infos_path(const char *name, char *dst) {
  const char *dir = getenv("CORVALISDIR");
  const char *server = getenv("CORVALISSERVER");
  if (!dir || !server) return -1;
  int n = snprintf(dst, INFOS_PATH_SIZE, "%s/etc/%s%s", dir, name, server);
  // snprintf returns the length the full path needs: 131 characters fit with the terminator, 132
  // do not. The cut-off path is wiped because it would name a different file.
  if (n < 0 || n >= INFOS_PATH_SIZE) {
    dst[0] = '\0';
    return -1;
  }
  return 0;
}

int infos_open(int read_only) {
  char path[INFOS_PATH_SIZE];
  if (infos_path(".infos.", path) != 0) return -1;
  return open_retrying(path, read_only ? O_RD : (O_RW | O_CREATE));
}

int infos_find(int type, int subtype, infos_rec *rec) {
  int fd = infos_open(1);
  if (fd < 0) return -1;
  int at = scan(fd, type, subtype, rec, nullptr);
  nt_close(fd);
  return at >= 0 ? 0 : -1;
}

namespace {

// The file's size and times, as the file system reports them without opening it.
struct FileStamp {
  ULONGLONG size, written, created;
  bool operator==(const FileStamp &o) const { return size == o.size && written == o.written && created == o.created; }
};

// FILETIME splits a 64-bit count of 100 ns units in two halves: high 1 with low 0 gives
// 4294967296.
ULONGLONG ticks(const FILETIME &t) { return ((ULONGLONG)t.dwHighDateTime << 32) | t.dwLowDateTime; }

bool stamp_of(const char *path, FileStamp *s) {
  WIN32_FILE_ATTRIBUTE_DATA a;
  if (!GetFileAttributesExA(path, GetFileExInfoStandard, &a)) return false;
  s->size = ((ULONGLONG)a.nFileSizeHigh << 32) | a.nFileSizeLow;
  s->written = ticks(a.ftLastWriteTime);
  s->created = ticks(a.ftCreationTime);
  return true;
}

// A file last written this recently (100 ns units) may be written again within the same tick
// of the file system's clock, leaving its stamp as it was: such a file is read each time.
const ULONGLONG kSettledTicks = 2ull * 10000000ull;

// The server record last read by this thread (every Engine reads the key before each attach,
// thousands of times per listing): the file it came from, with its stamp taken before the
// reading. While the file shows the same stamp, it still holds that record.
struct KeyReading {
  // Thread-local storage starts zeroed, so this is false until the thread's first settled reading
  // and the other fields mean nothing until then.
  bool valid;
  char path[INFOS_PATH_SIZE];
  FileStamp stamp;
  int key;
  uint32_t base;
};
thread_local KeyReading t_key_reading;

}  // namespace

int infos_server_key(uint32_t *base) {
  KeyReading &k = t_key_reading;
  char path[INFOS_PATH_SIZE];
  FileStamp stamp;
  // The stamp is taken before the record is read. If the file changes between the two, the next
  // call sees a different stamp and reads again instead of keeping a stale record.
  bool stamped = infos_path(".infos.", path) == 0 && stamp_of(path, &stamp);
  // The path is compared as well, because the environment may name another server since the last
  // reading.
  if (stamped && k.valid && k.stamp == stamp && strcmp(k.path, path) == 0) {
    *base = k.base;
    return k.key;
  }
  // Cleared before reading, so a failed lookup leaves no earlier reading behind to be returned
  // later.
  k.valid = false;
  infos_rec rec;
  if (infos_find(INFOS_SNUM, 0, &rec) != 0) {
    *base = (uint32_t)-1;
    return -1;
  }
  *base = rec.snum.base;
  if (stamped) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULONGLONG t = ticks(now);
    // The first test keeps the unsigned subtraction from wrapping when the file's time lies ahead
    // of the clock. A file written 1.5 s ago is 15000000 ticks old, below the 20000000 needed, so
    // its record is returned but not kept.
    if (stamp.written < t && t - stamp.written >= kSettledTicks) {
      memcpy(k.path, path, sizeof path);
      k.stamp = stamp;
      k.key = rec.snum.key;
      k.base = rec.snum.base;
      k.valid = true;
    }
  }
  return rec.snum.key;
}

int infos_put(int type, int subtype, infos_rec *rec) {
  int fd = infos_open(0);
  if (fd < 0) return -1;
  infos_rec cur;
  int count = 0;
  int at = scan(fd, type, subtype, &cur, &count);
  // A match at index 2 is overwritten at offset 272; with no match among 5 records the new one
  // goes to offset 680. Slots marked deleted are not looked for, so adding a new record extends
  // the file.
  long pos = (long)(at >= 0 ? at : count) * INFOS_REC_SIZE;
  // The caller's record is stamped with the key it was searched by, so the slot can be found again
  // by the same pair.
  rec->type = (int16_t)type;
  rec->subtype = (int16_t)subtype;
  int rc = -1;
  if (nt_lseek(fd, pos, 0) == pos && nt_write(fd, rec, sizeof *rec) == (int)sizeof *rec) rc = 0;
  nt_close(fd);
  return rc;
}

int infos_delete(int type, int subtype, infos_rec *buffer) {
  int fd = infos_open(0);
  if (fd < 0) return -1;
  infos_rec cur;
  int at = scan(fd, type, subtype, &cur, nullptr);
  int rc = 0;
  // The slot stays in place, so the records after it keep their positions. The buffer is changed
  // only when a match exists; its remaining bytes are written as the caller left them.
  if (at >= 0) {
    buffer->type = INFOS_DELETED;
    buffer->subtype = INFOS_DELETED;
    long pos = (long)at * INFOS_REC_SIZE;
    if (nt_lseek(fd, pos, 0) != pos || nt_write(fd, buffer, sizeof *buffer) != (int)sizeof *buffer) rc = -1;
  }
  nt_close(fd);
  return rc;
}

int infos_dump(void) {
  int fd = infos_open(1);
  if (fd < 0) return -1;
  infos_rec r;
  int n = 0;
  while (read_rec(fd, &r)) {
    ++n;
    printf("%3d %3d %3d", n, r.type, r.subtype);
    // The field may fill its whole width without a terminator, so it is copied into a buffer one
    // byte longer before being printed as a string.
    char text[sizeof r.text + 1];
    memcpy(text, r.text, sizeof r.text);
    text[sizeof r.text] = '\0';
    switch (r.type) {
      case INFOS_SNUM: {
        char name[sizeof r.snum.name + 1];
        memcpy(name, r.snum.name, sizeof r.snum.name);
        name[sizeof r.snum.name] = '\0';
        printf(" snum %5d %08lx %08lx %s\n", (int)r.snum.number, (unsigned long)(uint32_t)r.snum.key,
               (unsigned long)r.snum.base, name);
        break;
      }
      case INFOS_SHM: {
        static const char kinds[] = "RVI";
        // The kind comes from the file, so it is range-checked before it indexes the letters: 0 is
        // R, 1 is V, 2 is I, and anything else prints as a question mark.
        char kind = r.shm.kind >= 0 && r.shm.kind <= 2 ? kinds[r.shm.kind] : '?';
        printf(" shm  %5d %8ld %08lx %6ld %c\n", (int)r.shm.number, (long)r.shm.value1,
               (unsigned long)r.shm.address, (long)r.shm.value2, kind);
        break;
      }
      case INFOS_SEMA: printf(" sema %5d\n", (int)r.sema_number); break;
      case INFOS_BACONFIG: printf(" baconfig path %s\n", text); break;
      case INFOS_HOST: printf(" host %s\n", text); break;
      case INFOS_BAINIT_VER: printf(" bainit ver %s\n", text); break;
      case INFOS_VERSION: printf(" infos ver/size %d %d\n", (int)r.version.version, (int)r.version.rec_size); break;
      default: printf(" del\n"); break;
    }
  }
  nt_close(fd);
  return 0;
}

// ---------------------------------------------------------------------------------------

int server_shm_attach(int min_version) {
  uint32_t base;
  int key = infos_server_key(&base);
  int error = 0;
  // Both values must be -1, since a key of -1 beside a real base address could still belong to a
  // record.
  if (key == -1 && base == (uint32_t)-1) return 123;
  if (shm_attach_server(reinterpret_cast<void *>((uintptr_t)base), key, &error) != 0)
    return error ? error : 123;
  void *root = mt_shm_get_usercbp();
  if (root && *shm_field<int16_t>(root, ROOT_MODE) >= min_version) {
    g_root = root;
    return 0;
  }
  shm_detach_server();
  g_root = nullptr;
  return 156;
}

int server_shm_detach(void) {
  // The root is cleared before the segments go, so server_root stops handing out an address that
  // is about to be unmapped.
  g_root = nullptr;
  return shm_detach_server();
}

void *server_root(void) { return g_root; }
int server_attached(void) { return g_root != nullptr; }

int server_is_down(void) {
  if (!g_root) return 1;
  void *block = *shm_field<void *>(g_root, ROOT_SERVER_BLOCK);
  if (!block) return 1;
  int32_t id = *shm_field<int32_t>(block, SERVER_BLOCK_MAIN_TID);
  if (id <= 0) return 1;
  // errno is cleared first so that a -1 from the probe counts as a dead server only when this very
  // call set an error.
  errno = 0;
  if (nt_kill((DWORD)id, 0) == -1 && errno != 0) return 1;
  return 0;
}

int count_chunks_in_use(void) {
  if (!g_root) return 0;
  void *const *table = shm_field<void *const>(g_root, ROOT_CHUNK_TABLE);
  int n = 0;
  // Slot 0 is left out. A null entry is skipped before its leading 16-bit count is read.
  for (int i = 1; i < ROOT_CHUNK_SLOTS; ++i)
    if (table[i] && *static_cast<const int16_t *>(table[i]) > 0) ++n;
  return n;
}

// ---------------------------------------------------------------------------------------

int chunk_prepare(const char *path, long size_kb, long offset_kb) {
  // Mode 6 asks for both reading and writing. Error 2 (no such file) becomes 1, error 13 (access
  // denied) becomes 3, and the rest become 2.
  if (nt_access(path, 6) != 0) return errno == 2 ? 1 : errno == 13 ? 3 : 2;
  NtStat st;
  if (nt_stat(path, &st) != 0) return 1;
  int fd = open_retrying(path, O_RW);
  if (fd < 0) return 4;
  int rc = 0;
  long end = (size_kb + offset_kb) * 1024;
  int type = st.st_mode & 0xF000;
  // These are the file types for character and block devices. A device cannot be extended by
  // writing, so reading the last 4096 bytes before the chunk's end shows whether it reaches that
  // far.
  if (type == 0x2000 || type == 0x6000) {
    char *buf = static_cast<char *>(malloc(5120));
    if (!buf) {
      rc = 5;
    } else {
      // Rounds up to a 1024-byte boundary. At most 1023 bytes are skipped, and 1023 + 4096 = 5119
      // still fits the 5120 allocated.
      char *aligned = reinterpret_cast<char *>(((uintptr_t)buf + 1023) & ~(uintptr_t)1023);
      if (nt_lseek(fd, end - 4096, 0) < 0 || nt_read(fd, aligned, 4096) < 4096) rc = 6;
      free(buf);
    }
  } else if (type == 0x8000 && (long)st.st_size < end) {
    // A regular file that ends before the chunk does is filled with zeros over the chunk's whole
    // range, including bytes already there past the offset; a file long enough is left untouched.
    const unsigned kChunk = 49152;
    char *zeros = static_cast<char *>(calloc(1, kChunk));
    if (!zeros) {
      rc = 5;
    } else if (nt_lseek(fd, offset_kb * 1024, 0) < 0) {
      rc = 6;
    } else {
      long left = size_kb * 1024;
      while (left > 0 && rc == 0) {
        // A 100 KB chunk is written as 49152, 49152 and 4096 bytes.
        unsigned n = left < (long)kChunk ? (unsigned)left : kChunk;
        int w;
        do {
          w = nt_write(fd, zeros, n);
        } while (w < 0 && errno == 4);
        if (w != (int)n) rc = errno == 28 ? 7 : 6;
        left -= n;
      }
    }
    free(zeros);
  }
  nt_close(fd);
  return rc;
}

int page_check(const void *page, int32_t a, int32_t b, int32_t stamp) {
  const unsigned char *p = static_cast<const unsigned char *>(page);
  // The words are copied out with memcpy, so the page image needs no particular alignment.
  int32_t first, at16, at20, head, tail;
  memcpy(&first, p, 4);
  memcpy(&head, p + 4, 4);
  memcpy(&at16, p + 16, 4);
  memcpy(&at20, p + 20, 4);
  memcpy(&tail, p + 4092, 4);
  // The stamp near the start must equal the one in the last four bytes, which exposes a page
  // written only in part. It must also be newer than the caller's: with stamp 100, a head of 101
  // passes and 100 does not.
  if (first != 0 && (p[11] & 1) && at16 == a && at20 == b && head == tail && head - stamp > 0) return 0;
  return -1;
}

int tmpdirs_add(const char *directory) {
  const char *dir = getenv("CORVALISDIR");
  if (!dir) return -1;
  char path[300];
  int n = snprintf(path, sizeof path, "%s\\CVLSTMP\\.cvlsdirs", dir);
  if (n < 0 || n >= (int)sizeof path) return -1;
  FILE *f = fopen(path, "r+");
  if (!f) {
    if (errno != 2) return -1;
    f = fopen(path, "a+");
    if (!f) return -1;
  }
  char line[130];
  while (fgets(line, sizeof line, f)) {
    size_t len = strlen(line);
    if (len) line[len - 1] = '\0';
    if (strcmp(line, directory) == 0) {
      fclose(f);
      return 0;
    }
  }
  // The stream was being read; this positioning call switches it to writing and puts the new entry
  // after the existing ones.
  fseek(f, 0, SEEK_END);
  int rc = fprintf(f, "%s\n", directory) < 0 ? -1 : 0;
  // The line may still sit in the stream's buffer, so a failed write can show up first at the
  // close.
  if (fclose(f) != 0) rc = -1;
  return rc;
}

// ---------------------------------------------------------------------------------------

int adm_request_post(int code, int arg1, int arg2, int arg3, int retry_limit, int wait_kind,
                     const char *name, const char *text) {
  (void)wait_kind;   // both kinds wait one second: there is no running thread runtime here
  for (int tries = 0;; ++tries) {
    // Checked again on every try, so a server that dies while its mailbox is busy ends the wait.
    // It also reports down without a root, so g_root can be used after this line.
    if (server_is_down()) return -1;
    adm_mailbox *box = shm_field<adm_mailbox>(g_root, ROOT_MAILBOX);
    // A process that may only read the server's memory gets no request through.
    if (nt_shm_view_writable(box) != 1) return -1;
    // The text goes where the server's pointer says: only into a buffer that lies, with room
    // for the whole text, in the attached segments, and can be written there.
    if (text) {
      char *to = box->text;
      size_t need = strlen(text) + 1;
      // Both the first and the last byte are tested, because the text could begin in a writable
      // region and run into one that is not.
      if (!to || !shm_range_attached(to, need) || nt_shm_view_writable(to) != 1 ||
          nt_shm_view_writable(to + need - 1) != 1)
        return -1;
    }
    if (box->code == 0) {
      box->arg1 = arg1;
      box->arg2 = arg2;
      box->arg3 = arg3;
      if (name) {
        // strncpy adds no terminator when the name fills the field, so the last byte is set by
        // hand and longer names are cut.
        strncpy(box->name, name, sizeof box->name - 1);
        box->name[sizeof box->name - 1] = '\0';
      }
      if (text) memcpy(box->text, text, strlen(text) + 1);
      // A nonzero code marks the mailbox as filled. The release order keeps the writes of the
      // arguments, name and text ahead of it, so a reader that sees the code also sees them.
      __atomic_store_n(&box->code, code, __ATOMIC_RELEASE);
      return 0;
    }
    // The test comes after the look at the mailbox: a limit of 3 gives five looks with four sleeps
    // between them. A limit of 0 or less waits as long as the server lives.
    if (retry_limit > 0 && tries > retry_limit) {
      printf("%s\n", shm_message_text(21820));
      return -1;
    }
    nt_sleep(1);
  }
}

int adm_request_wait(int code, int arg1, int arg2, int arg3, int retry_limit, int wait_kind,
                     const char *name, const char *text) {
  adm_request_post(code, arg1, arg2, arg3, retry_limit, wait_kind, name, text);
  if (!g_root) return -5;
  adm_mailbox *box = shm_field<adm_mailbox>(g_root, ROOT_MAILBOX);
  for (int tries = 0; !server_is_down(); ++tries) {
    // A zero code means the request was taken. The acquire order keeps the later read of the
    // result from moving ahead of this load.
    if (__atomic_load_n(&box->code, __ATOMIC_ACQUIRE) == 0) break;
    if (retry_limit > 0 && tries > retry_limit) {
      printf("%s\n", shm_message_text(21820));
      return -5;
    }
    nt_sleep(1);
  }
  return box->result;
}
