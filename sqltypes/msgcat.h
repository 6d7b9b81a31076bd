// msgcat: message texts by number from the binary .vmc catalogues under CORVALISDIR.
//
// A catalogue: byte 0xFE, index kind 'h' (16-bit numbers, 8-byte entries) or 'i' (32-bit
// numbers, 10-byte entries), a 16-bit entry count, the index sorted by signed number, and the
// texts (each ending in a newline) at the offsets the index gives; all numbers big-endian. The
// number's range selects the file (MessageRange table, "os.vmc" by default); the file is looked
// for in eleven candidate folders. State: the calling thread's ClientState (open catalogue,
// cached name and index chunk, load buffer, message pool); the four built-in text slots are
// process-wide (filled without a lock).
#pragma once

#include <stddef.h>

struct StringPool;

struct MessageRange {
  int product;   // 0 ends the table
  int first;
  int last;      // inclusive
  const char *file;
};

extern const MessageRange msg_ranges[];

// The catalogue file name for a (non-negative) message number.
const char *msg_file_for_number(int number);

// The text of number: from the catalogue (owned by the thread's message pool, valid for the
// thread's life) or "Message %d not found.\n" formatted with the number (kept per thread and
// number, so repeated misses use no more memory). Never NULL; errno is left as it was.
const char *msg_get_text(int number);

// msg_get_text for a text used as a printf format of the conversions in expected (see
// msg_format_matches): a catalogue text with any other conversions is not used, and the
// "Message %d not found.\n" text (which has none) stands in. Never NULL; errno is kept.
const char *msg_get_checked(int number, const char *expected);

// The shared placeholder every static text slot starts with.
extern const char msg_placeholder[];
// Fills *slot with msg_get_text (number) when it is NULL or the placeholder; returns *slot.
const char *msg_get_text_cached(int number, const char **slot);

// The text of number in the message pool without its final newline, or NULL.
const char *msg_load_text(int number);

// Copies the text of number (with its newline) into buffer, cut to size - 1 characters and
// NUL-ended; *length_out (when given) is the full length. 0, or a negative status (the buffer
// then holds the fallback text, see the module). locale NULL: DBLANG and CLIENT_LOCALE choose
// the folders; else locale stands for CLIENT_LOCALE and DBLANG is not used.
int msg_read(int number, char *buffer, int size, int *length_out, const char *locale);
int msg_read_locale(int number, char *buffer, int size, const char *locale);
int msg_read_length(int number, char *buffer, int size, int *length_out);
int msg_read_text(int number, char *buffer, int size);

// The fallback texts of msg_read, cut to size - 1 and NUL-ended: message 32765 formatted with
// the catalogue name of |number| ("Cannot open file '%s'\n" unless that text has exactly one
// %s), and message 32766 formatted with number ("Unknown error message number '%d'\n" unless
// that text has exactly one %d).
void msg_text_cannot_open(int number, char *buffer, int size);
void msg_text_unknown_number(int number, char *buffer, int size);

// The thread's 160-byte buffer with the text of number, read again only for another number
// (0 is always read again).
const char *msg_last_text(int number);

// Sets (NULL clears) the file used for every number.
void msg_set_file_name(const char *name);
// Forgets the open file, its cached name and the index chunk (the stream is not closed).
void msg_forget_file(void);

// Finds the path of a catalogue file name under CORVALISDIR into the thread's path buffer
// ("" when no candidate is readable); the path, or NULL with *status -1230 when no path can be
// built.
const char *msg_find_path(const char *file_name, const char *locale, int *status);

struct MsgTableEntry {
  const char **slot;  // NULL ends the table
  int number;
};
// Loads each number's text (msg_load_text) into its slot; 0, or the first number without one.
int msg_load_table(const MsgTableEntry *table);
// Loads the texts of 32766, 1202, 1203 and 1204 into their process-wide slots.
int msg_load_builtin_texts(void);
// The process-wide slot text of 32766, 1202, 1203 or 1204 (the placeholder until loaded;
// NULL for other numbers).
const char *msg_builtin_text(int number);

// The thread's message pool (NULL without a ClientState) and its replacement (0, or -1).
StringPool *msg_pool_get(void);
int msg_pool_set(StringPool *pool);

// 1 when the printf conversions of format are exactly those listed in expected (one letter
// each, such as "s" or "d"; "%%" is no conversion) with no '*' width, no '$' position and no
// length modifier; else 0.
int msg_format_matches(const char *format, const char *expected);
// The catalogue text of number when it can be used as a printf format with the conversions in
// expected, else fallback.
const char *msg_get_format(int number, const char *expected, const char *fallback);
