// rastro_dump: loads a shared-memory dump file (the server's segments back to back, each
// beginning with its own header, the shmcb in the first) into newly created segments at the
// addresses the segments had in the server, so that every pointer in the image is valid
// again; removes them at the end or when a signal ends the program.
//
// The file is outside input: its headers are checked (magics, counts, sizes, addresses,
// ascending non-overlapping segments) before anything is created, and every failure prints
// one line on standard error, removes what was created and returns 1.
//
// State: the process-wide list of created segment ids, its count and capacity, the key base,
// the loaded image's root, the main thread and whether a signal on another thread asked the
// run to end.
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "oslib/nt_shm.h"
#include "oslib/nt_sig.h"
#include "rastro/rastro.h"
#include "servermem/shm_attach.h"

namespace {
enum { READ_PIECE = 16384, MAX_DUMP_SEGMENTS = 100, SIG_HUP = 1, SIG_INT = 2, SIG_QUIT = 3, SIG_TERM = 15 };

int *g_ids = nullptr;
int g_id_count = 0;
int g_id_capacity = 0;
int g_key_base = 0;
int g_next_key = 0;
void *g_root = nullptr;
DWORD g_main_thread = 0;
volatile LONG g_interrupted = 0;      // a signal on another thread asked the run to end
unsigned g_interrupt_wait_ms = 5000;  // how long that thread waits for the main thread

bool power_of_two(uint32_t v) { return v && (v & (v - 1)) == 0; }

// A segment header of the file: sane enough to create and fill the segment it describes.
bool header_ok(const seg_t &h) {
  if (h.magic != SEG_MAGIC || h.address == 0 || h.size == 0 || h.size % SEG_UNIT != 0) return false;
  if (static_cast<uint64_t>(h.address) + h.size > 0x80000000ull) return false;  // user space
  if (h.address % SEG_UNIT != 0) return false;
  if (h.first_free < SEG_HEADER_FIXED || h.first_free > h.size) return false;
  return true;
}

int read_full(int fd, void *buf, unsigned n) {
  unsigned got = 0;
  while (got < n) {
    int r = _read(fd, static_cast<char *>(buf) + got, n - got);
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<unsigned>(r);
  }
  return static_cast<int>(got);
}

int fail(int fd) {
  remove_dump_segments();
  if (fd >= 0) _close(fd);
  g_root = nullptr;
  return 1;
}
}  // namespace

void *rastro_dump_root(void) { return g_root; }

int create_dump_segments(uint32_t address, uint32_t size, uint32_t min_piece) {
  uint32_t piece = 1;
  while (piece < size && piece < 0x80000000u) piece <<= 1;
  uint32_t remaining = size;
  while (remaining) {
    uint32_t n = remaining < piece ? remaining : piece;
    if (g_id_count >= g_id_capacity) return -1;
    int key = g_key_base ? g_next_key : 0;
    int id;
    do {
      id = nt_shmget(key, n, 01000 | 0660);
    } while (id == -1 && errno == EINTR);
    if (id == -1) {
      if (errno != EINVAL) return -1;
      piece >>= 1;
      if (piece < min_piece || piece == 0) return -1;
      continue;
    }
    if (g_key_base) ++g_next_key;
    g_ids[g_id_count++] = id;
    void *at;
    do {
      at = nt_shmat(id, reinterpret_cast<void *>(static_cast<uintptr_t>(address)), 0);
    } while (at == reinterpret_cast<void *>(-1) && errno == EINTR);
    if (at == reinterpret_cast<void *>(-1) || at != reinterpret_cast<void *>(static_cast<uintptr_t>(address)))
      return -1;
    rastro_mem_add(address, n);
    address += n;
    remaining -= n;
  }
  return 0;
}

void remove_dump_segments(void) {
  if (!g_ids) return;
  for (int i = 0; i < g_id_count; ++i) {
    int r;
    do {
      r = nt_shmctl(g_ids[i], 0, nullptr);
    } while (r == -1 && errno == EINTR);
  }
  free(g_ids);
  g_ids = nullptr;
  g_id_count = g_id_capacity = 0;
  shm_thread().attached = 0;
  shm_set_process_cb(nullptr);
  rastro_mem_clear();
}

int rinfile(const char *path, int key_base) {
  g_key_base = key_base;
  g_next_key = key_base;
  g_main_thread = GetCurrentThreadId();
  int fd = _open(path, _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    fprintf(stderr, "Unable to open input file '%s'\n", path);
    return 1;
  }
  alignas(4) char head[SEG_HEADER_FIXED];
  if (read_full(fd, head, sizeof head) != static_cast<int>(sizeof head)) {
    fprintf(stderr, "Error reading '%s' errno=%d\n", path, errno);
    return fail(fd);
  }
  seg_t first;
  memcpy(&first, head, sizeof first);
  if (!header_ok(first) || first.first_free < SEG_HEADER_FIXED + SHMCB_SIZE) {
    fprintf(stderr, "rinfile: '%s' does not begin with a shared-memory segment header\n", path);
    return fail(fd);
  }
  if (_lseek(fd, static_cast<long>(first.first_free - SHMCB_SIZE), SEEK_SET) < 0) {
    fprintf(stderr, "Error lseeking '%s' errno=%d\n", path, errno);
    return fail(fd);
  }
  shmcb cb;
  if (read_full(fd, &cb, sizeof cb) != static_cast<int>(sizeof cb)) {
    fprintf(stderr, "Error reading '%s' errno=%d\n", path, errno);
    return fail(fd);
  }
  int count = cb.seg_count;
  uint32_t cb_address = first.address + first.first_free - SHMCB_SIZE;
  if (cb.magic != SHMCB_MAGIC || count < 1 || count > MAX_DUMP_SEGMENTS || !power_of_two(cb.min_piece) ||
      cb.min_piece < 4096 || reinterpret_cast<uintptr_t>(cb.first_seg) != first.address) {
    fprintf(stderr, "rinfile: '%s' holds no valid shared-memory control block\n", path);
    return fail(fd);
  }
  g_root = cb.root;
  g_id_capacity = count * 100;
  g_ids = static_cast<int *>(calloc(static_cast<size_t>(g_id_capacity), sizeof(int)));
  if (!g_ids) {
    fprintf(stderr, "Error in rinfile malloc errno=%d\n", errno);
    return fail(fd);
  }
  g_id_count = 0;
  if (_lseek(fd, 0, SEEK_SET) < 0) {
    fprintf(stderr, "Error lseeking '%s' errno=%d\n", path, errno);
    return fail(fd);
  }
  uint32_t previous_end = 0;
  seg_t *previous = nullptr;
  for (int s = 0; s < count; ++s) {
    seg_t h;
    if (read_full(fd, &h, sizeof h) != static_cast<int>(sizeof h)) {
      fprintf(stderr, "Error reading '%s' errno=%d\n", path, errno);
      return fail(fd);
    }
    if (!header_ok(h) || h.address < previous_end) {
      fprintf(stderr, "rinfile: segment %d of '%s' has a bad header\n", s, path);
      return fail(fd);
    }
    int first_id = g_id_count;
    if (create_dump_segments(h.address, h.size, cb.min_piece) != 0) {
      fprintf(stderr, "rinfile: shmget/shmat error (cnt %ld) errno=%ld\n", static_cast<long>(h.size),
              static_cast<long>(errno));
      return fail(fd);
    }
    ++shm_thread().attached;
    if (_lseek(fd, -static_cast<long>(SEG_HEADER_FIXED), SEEK_CUR) < 0) {
      fprintf(stderr, "lseek error (addr %lx) errno=%ld\n", static_cast<unsigned long>(h.address),
              static_cast<long>(errno));
      return fail(fd);
    }
    char *dst = reinterpret_cast<char *>(static_cast<uintptr_t>(h.address));
    uint32_t left = h.size;
    while (left) {
      unsigned n = left < static_cast<uint32_t>(READ_PIECE) ? left : static_cast<uint32_t>(READ_PIECE);
      int r = _read(fd, dst, n);
      if (r < 0) {
        fprintf(stderr, "Error reading '%s' errno=%d\n", path, errno);
        return fail(fd);
      }
      if (r == 0) break;  // a cut file: the rest stays as the new segment holds it
      dst += r;
      left -= static_cast<uint32_t>(r);
    }
    seg_t *loaded = reinterpret_cast<seg_t *>(static_cast<uintptr_t>(h.address));
    if (g_key_base) {
      // Name the new pieces in the loaded headers, so that the image can be attached by key.
      int pieces = g_id_count - first_id;
      for (int k = 0; k < SEG_PIECE_IDS; ++k) loaded->piece_ids[k] = k < pieces ? g_ids[first_id + k] : -1;
      loaded->first_key = g_ids[first_id];
      loaded->last_key = g_ids[g_id_count - 1];
      if (previous) previous->next_id = g_ids[first_id];
      shmcb *image = reinterpret_cast<shmcb *>(static_cast<uintptr_t>(cb_address));
      if (s == 0) image->first_key = g_ids[first_id];
      if (s == count - 1) image->highest_key = g_ids[g_id_count - 1];
    }
    previous = loaded;
    previous_end = h.address + h.size;
  }
  _close(fd);
  shm_set_process_cb(reinterpret_cast<shmcb *>(static_cast<uintptr_t>(cb_address)));
  return 0;
}

void dump_signal_handler(int signal) {
  nt_signal(signal, dump_signal_handler);
  if (g_main_thread && GetCurrentThreadId() != g_main_thread) {
    // A console event runs this on a thread of its own while the main thread may be in the
    // middle of a write or an allocation. Stopping that thread from here would leave its
    // locks held for ever (the flush of the exit would wait on them), and taking the segments
    // from under it would make it fault. So the main thread is asked to stop at its next
    // record and end the run itself with status 1; should it not do so in time, the run ends
    // from here, with the segments left to go with the process.
    InterlockedExchange(&g_interrupted, 1);
    rastro_request_stop();
    Sleep(g_interrupt_wait_ms);
    fflush(stdout);
    exit(1);
  }
  remove_dump_segments();
  fflush(stdout);
  exit(1);
}

int rastro_dump_interrupted(void) { return g_interrupted ? 1 : 0; }

void rastro_set_interrupt_wait(unsigned ms) { g_interrupt_wait_ms = ms; }

void catch_dump_signals(void) {
  g_main_thread = GetCurrentThreadId();
  const int signals[] = {SIG_INT, SIG_HUP, SIG_QUIT};
  for (int s : signals) {
    NtSigHandler previous = nt_signal(s, NT_SIG_IGN);
    if (previous != nt_sig_ignore) nt_signal(s, dump_signal_handler);
  }
  nt_signal(SIG_TERM, dump_signal_handler);
}
