// os_bfile: a buffered text reader for the communication library's configuration files
// (trusted hosts and the like), reading and allocating through the association services'
// helpers.
//
// The record belongs to its caller. A byte 0xFF in the buffer means end of data: the buffer is
// filled with 0xFF before each read, so a file that holds a 0xFF byte ends there.
#pragma once

#include <stdio.h>

enum { BFILE_BUFFER_SIZE = 2048 };

struct BufferedFile {
  unsigned char buffer[BFILE_BUFFER_SIZE];
  int buffer_size;  // BFILE_BUFFER_SIZE
  int position;     // next byte in buffer; -1 while the buffer is empty
  int last;         // the last byte handed out, -1 at the end
  void *heap;       // heap selector handed to the allocator
  FILE *stream;
};

// Opens path with the standard library mode text: a new reader, or NULL.
BufferedFile *bfile_open(const char *path, const char *mode, void *heap);
// Closes the stream and frees the reader; the close result (-1 for NULL).
int bfile_close(BufferedFile *file);
// Fills the buffer with 0xFF and reads up to BFILE_BUFFER_SIZE bytes into it: 0, or -1 when
// nothing more could be read.
int bfile_fill(BufferedFile *file);
// Empties the buffer and rewinds the file.
void bfile_reset(BufferedFile *file);
// Skips white space (newlines included), then copies the rest of the line up to its newline
// into out: at most size - 1 characters are kept and a NUL follows them, so out never takes
// more than size bytes. Returns the length of the whole line, or -1 at the end of data (out
// then holds an empty text when size > 0).
int bfile_read_line(BufferedFile *file, char *out, int size);
// The same for one word, ended by white space (the white space is consumed).
int bfile_read_word(BufferedFile *file, char *out, int size);
// The next byte (0-255), or -1 at the end of data.
int bfile_getc(BufferedFile *file);
