// cs_file: file calls under converted names, the converting character reader and string lists
// (see cs_file.h). Formatted output lives in cs_printf.
#include "oslib/cs_file.h"

#include <direct.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "oslib/nls_host.h"
#include "oslib/nt_api.h"
#include "oslib/nt_filio.h"
#include "oslib/client_state.h"

namespace {

// Converts file names into a local buffer before passing them to the C library or the nt_ calls,
// and converts stream bytes and string lists through the same kind of function pointer. The
// converter set is shared by the whole process, while the bytes left over from a converted
// character belong to one thread. Without a converter, names are copied unchanged but still have
// to fit the buffer.
CsConverterSet g_converters = {nullptr, nullptr, nullptr};

// Converted bytes of the last character read by cs_fgetc not yet handed out.
struct PendingChar {
  unsigned char bytes[5];
  int count = 0;
  int next = 0;
};
// There is one buffer per thread, not per stream, so a converted character should be read to its
// end before the thread turns to another stream.
thread_local PendingChar t_pending;

// Locale statuses of a character that cannot be converted and of a list that cannot be.
const int kConversionFailed = -23103;
const int kNoLocaleMemory = -23102;

// Name buffers of the wrappers, NUL included.
enum { NAME_ROOM_FOPEN = 129, NAME_ROOM = 128, NAME_ROOM_CHDIR = 1025 };

}  // namespace

const CsConverterSet *cs_converters(void) { return &g_converters; }

CsConverterSet cs_install_converters(const CsConverterSet *set) {
  CsConverterSet previous = g_converters;
  g_converters = set ? *set : CsConverterSet{nullptr, nullptr, nullptr};
  // Bytes left over from the previous converter are dropped for the calling thread.
  t_pending.count = t_pending.next = 0;
  return previous;
}

bool cs_name_to_system(const char *path, char *out, int room) {
  if (!path || room <= 0) {
    errno = EINVAL;
    return false;
  }
  cs_converter converter = g_converters.to_system;
  if (!converter) {
    size_t n = strlen(path);
    // The NUL needs a place as well: a room of 128 takes a name of at most 127 characters.
    if (n + 1 > static_cast<size_t>(room)) {
      errno = ENAMETOOLONG;
      return false;
    }
    memcpy(out, path, n + 1);
    return true;
  }
  int truncated = 0;
  int n = converter(path, -1, out, room, &truncated);
  if (n < 0) {
    errno = EINVAL;
    return false;
  }
  // The converter counts the NUL in its result, so the last byte written must be that NUL;
  // otherwise the name is treated as cut.
  if (truncated || n <= 0 || n > room || out[n - 1] != '\0') {
    errno = ENAMETOOLONG;
    return false;
  }
  return true;
}

FILE *cs_fopen(const char *path, const char *mode) {
  char name[NAME_ROOM_FOPEN];
  if (!cs_name_to_system(path, name, sizeof name)) return nullptr;
  return fopen(name, mode);
}

int cs_remove(const char *path) {
  char name[NAME_ROOM];
  if (!cs_name_to_system(path, name, sizeof name)) return -1;
  return remove(name);
}

int cs_stat(const char *path, struct stat *out) {
  char name[NAME_ROOM];
  if (!cs_name_to_system(path, name, sizeof name)) return -1;
  return stat(name, out);
}

int cs_chdir(const char *path) {
  char name[NAME_ROOM_CHDIR];
  if (!cs_name_to_system(path, name, sizeof name)) return -1;
  return _chdir(name);
}

int cs_fgetc(FILE *stream) {
  cs_converter converter = g_converters.from_system;
  if (!converter) return getc(stream);
  // This test comes before any read, so a failure here consumes nothing from the stream.
  if (!client_state_get()) return CLIENT_NO_STATE;
  PendingChar &pending = t_pending;
  // The stream is read only when the buffer is used up. If one byte converts to two, this call
  // returns the first and the next call the second without reading.
  if (pending.next >= pending.count) {
    pending.count = pending.next = 0;
    int c = getc(stream);
    if (c == EOF) return -1;
    char in = static_cast<char>(c);
    int truncated = 0;
    int n = converter(&in, 1, reinterpret_cast<char *>(pending.bytes), sizeof pending.bytes,
                      &truncated);
    if (n <= 0 || truncated) {
      client_locale_status_set(kConversionFailed);
      return -1;
    }
    pending.count = n;
  }
  // The bytes are unsigned, so 0xFF comes back as 255 and cannot be mistaken for -1.
  return pending.bytes[pending.next++];
}

int cs_convert_list(cs_converter converter, int count, char **strings) {
  if (!converter) return 0;
  nls_host_ensure();
  for (int i = 0; i < count && strings[i]; ++i) {
    // Room is four bytes for each source byte plus 8: a string of 10 bytes gets 48.
    size_t room = strlen(strings[i]) * 4 + 8;
    char *copy = static_cast<char *>(malloc(room));
    if (!copy) return -1;
    int truncated = 0;
    int n = converter(strings[i], -1, copy, static_cast<int>(room), &truncated);
    if (n < 0 || truncated) {
      free(copy);
      client_locale_status_set(kNoLocaleMemory);
      return -1;
    }
    copy[room - 1] = '\0';
    // The list's pointer is overwritten, so a caller that owns the original must keep its own
    // pointer to it.
    strings[i] = copy;
  }
  return 0;
}

int cs_copy_file(const char *existing_path, const char *new_path) {
  char from[NAME_ROOM], to[NAME_ROOM];
  if (!cs_name_to_system(existing_path, from, sizeof from)) return -1;
  // Both names are converted before the copy starts, so a bad target name leaves the files
  // untouched.
  if (!cs_name_to_system(new_path, to, sizeof to)) return -1;
  return nt_copy_file(from, to);
}

int cs_creat(const char *path, int mode) {
  char name[NAME_ROOM];
  if (!cs_name_to_system(path, name, sizeof name)) return -1;
  return nt_creat(name, mode);
}

int cs_open(const char *path, int flags) {
  char name[NAME_ROOM];
  if (!cs_name_to_system(path, name, sizeof name)) return -1;
  return nt_open(name, flags);
}

int cs_access(const char *path, int mode) {
  char name[NAME_ROOM];
  if (!cs_name_to_system(path, name, sizeof name)) return -1;
  return nt_access(name, mode);
}
