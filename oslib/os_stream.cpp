// os_stream: tagged streams over standard streams and descriptors (see os_stream.h).
#include "oslib/os_stream.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "oslib/nt_filio.h"
#include "oslib/os_open_mode.h"

namespace {

const int kPrintRoom = 512;

// The standard stream a value stands for, or NULL. The standard streams are compared first:
// an address may have the handle bit set.
FILE *standard_stream(TaggedStream stream) {
  if (stream == OS_STREAM_STD(stdin)) return stdin;
  if (stream == OS_STREAM_STD(stdout)) return stdout;
  if (stream == OS_STREAM_STD(stderr)) return stderr;
  return nullptr;
}

// The descriptor of a tagged value, or -1 (errno 9) for a value that is neither.
int descriptor(TaggedStream stream) {
  if (!(stream & OS_STREAM_HANDLE_BIT)) {
    errno = EBADF;
    return -1;
  }
  return static_cast<int>(stream & ~static_cast<TaggedStream>(OS_STREAM_HANDLE_BIT));
}

// The next byte, or -1 at the end (or on an error).
int read_byte(FILE *file, int fd) {
  if (file) return fgetc(file);
  unsigned char c;
  return nt_read(fd, &c, 1) == 1 ? c : -1;
}

}  // namespace

TaggedStream stream_open(const char *path, const char *mode) {
  int flags = aio_open_flags(mode);
  int fd;
  do {
    fd = nt_open(path, flags);
  } while (fd < 0 && errno == 4);
  if (fd < 0) return 0;
  if (fd & OS_STREAM_HANDLE_BIT) {
    // Cannot be told apart from its tagged form.
    nt_close(fd);
    errno = EMFILE;
    return 0;
  }
  return static_cast<TaggedStream>(fd) | OS_STREAM_HANDLE_BIT;
}

int stream_printf(TaggedStream stream, const char *format, ...) {
  char text[kPrintRoom];
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  if (n < 0) {
    // msvcrt reports a cut text as -1; the 511 characters it holds are printed.
    text[sizeof text - 1] = '\0';
  }
  size_t length = strlen(text);
  if (FILE *file = standard_stream(stream))
    return fputs(text, file) < 0 ? -1 : static_cast<int>(length);
  int fd = descriptor(stream);
  if (fd < 0) return -1;
  return nt_write(fd, text, static_cast<unsigned>(length));
}

int stream_gets(char *buffer, int size, TaggedStream stream) {
  if (size < 2) return 0;
  FILE *file = standard_stream(stream);
  int fd = file ? -1 : descriptor(stream);
  if (!file && fd < 0) return 0;
  int n = 0, c = 0;
  while (n < size - 1) {
    c = read_byte(file, fd);
    if (c < 0 || c == '\n') break;
    buffer[n++] = static_cast<char>(c);
  }
  if (n == 0 && c < 0) return 0;
  // A last line without its newline is handed out like any other; the next call ends.
  buffer[n] = '\n';
  if (n + 1 < size) buffer[n + 1] = '\0';
  return n + 1;
}

int stream_seek(TaggedStream stream, long offset, int whence) {
  if (FILE *file = standard_stream(stream)) return fseek(file, offset, whence) == 0 ? 0 : -1;
  int fd = descriptor(stream);
  if (fd < 0) return -1;
  return nt_lseek(fd, offset, whence) < 0 ? -1 : 0;
}

int stream_read(void *buffer, int size, int count, TaggedStream stream) {
  if (size <= 0 || count <= 0) return 0;
  if (FILE *file = standard_stream(stream))
    return static_cast<int>(fread(buffer, static_cast<size_t>(size), static_cast<size_t>(count),
                                  file));
  int fd = descriptor(stream);
  if (fd < 0) return 0;
  unsigned want = static_cast<unsigned>(size) * static_cast<unsigned>(count), got = 0;
  while (got < want) {
    int n = nt_read(fd, static_cast<char *>(buffer) + got, want - got);
    if (n <= 0) break;
    got += static_cast<unsigned>(n);
  }
  return static_cast<int>(got / static_cast<unsigned>(size));
}

int stream_close(TaggedStream stream) {
  if (FILE *file = standard_stream(stream)) return fclose(file) == 0 ? 0 : -1;
  int fd = descriptor(stream);
  if (fd < 0) return -1;
  return nt_close(fd) == 0 ? 0 : -1;
}
