// os_bfile: the buffered text reader (see os_bfile.h).
#include "asf/os_bfile.h"

#include <string.h>

#include "asf/asfos.h"
#include "oslib/nls8.h"

namespace {

// Marks the end of data inside the buffer. bfile_fill spreads it over the whole buffer before
// reading, next_byte stops at it, and read_text builds lines and words from those bytes.
const unsigned char kEndOfData = 0xFF;

// The test for negative values keeps the -1 of next_byte out of the class look-up and ends the
// skipping loop.
bool is_space(int c) { return c >= 0 && (nls8_class(c) & NLS8_SPACE) != 0; }

// The next byte, or -1 at the end of data.
int next_byte(BufferedFile *file) {
  if (file->position < 0 || file->position >= file->buffer_size) {
    if (bfile_fill(file) < 0) return file->last = -1;
  }
  unsigned char c = file->buffer[file->position];
  // The position stays on the marker, so later calls keep returning -1 until bfile_reset.
  if (c == kEndOfData) return file->last = -1;
  ++file->position;
  return file->last = c;
}

enum Until { UNTIL_NEWLINE, UNTIL_SPACE };

// Skips leading white space, blank lines included, and consumes the terminator. The result is the
// full length even when the text is cut: "abcdef" with size 4 stores "abc" and returns 6.
int read_text(BufferedFile *file, char *out, int size, Until until) {
  if (size > 0) out[0] = '\0';
  int c = next_byte(file);
  while (is_space(c)) c = next_byte(file);
  if (c < 0) return -1;
  int length = 0, kept = 0;
  while (c >= 0 && (until == UNTIL_NEWLINE ? c != '\n' : !is_space(c))) {
    if (kept < size - 1) out[kept++] = static_cast<char>(c);
    ++length;
    c = next_byte(file);
  }
  if (size > 0) out[kept] = '\0';
  return length;
}

}  // namespace

BufferedFile *bfile_open(const char *path, const char *mode, void *heap) {
  FILE *stream = asf_file_open(path, mode);
  if (!stream) return nullptr;
  BufferedFile *file = static_cast<BufferedFile *>(asf_alloc(heap, sizeof(BufferedFile)));
  if (!file) {
    asf_file_close(stream);
    return nullptr;
  }
  file->buffer_size = BFILE_BUFFER_SIZE;
  // A negative position makes the first read fill the buffer.
  file->position = -1;
  file->last = 0;
  file->heap = heap;
  file->stream = stream;
  return file;
}

int bfile_close(BufferedFile *file) {
  if (!file) return -1;
  int r = asf_file_close(file->stream);
  asf_free(file->heap, file);
  return r;
}

int bfile_fill(BufferedFile *file) {
  memset(file->buffer, kEndOfData, sizeof file->buffer);
  file->position = 0;
  size_t n = asf_file_read(file->buffer, 1, static_cast<size_t>(file->buffer_size), file->stream);
  return n > 0 ? 0 : -1;
}

void bfile_reset(BufferedFile *file) {
  file->position = -1;
  file->last = 0;
  asf_file_rewind(file->stream);
}

int bfile_read_line(BufferedFile *file, char *out, int size) {
  return read_text(file, out, size, UNTIL_NEWLINE);
}

int bfile_getc(BufferedFile *file) { return next_byte(file); }

int bfile_read_word(BufferedFile *file, char *out, int size) {
  return read_text(file, out, size, UNTIL_SPACE);
}
