// nls8: the process-wide eight-bit character tables and the process ClientContext.
//
// Owns three tables (class, lower case, upper case) shared by every thread without a lock, and
// the one ClientContext of the process (created on first use, never freed). The tables start
// with the built-in contents; nls_build_tables replaces them from the standard library's
// current LC_CTYPE, nls_default_tables puts back the built-in classes of bytes 128-255.
#pragma once

#include <stdint.h>

enum {
  NLS8_UPPER = 0x01,
  NLS8_LOWER = 0x02,
  NLS8_DIGIT = 0x04,
  NLS8_SPACE = 0x08,
  NLS8_PUNCT = 0x10,
  NLS8_CNTRL = 0x20,
  NLS8_XDIGIT = 0x40,
  NLS8_PRINT = 0x80
};

// Status codes of the eight-bit and category helpers.
enum {
  NLS8_NO_CONTEXT = -406,
  NLS8_COLLATE_REFUSED = -7204,
  NLS8_CTYPE_REFUSED = -7206,
  NLS8_MONETARY_REFUSED = -7207,
  NLS8_NUMERIC_REFUSED = -7208,
  NLS8_TIME_REFUSED = -7209,
  NLS8_COMPARE_NOMEM = -1211,
  NLS8_INVALID_TEXT = -202,
  NLS8_LOCALE_NOMEM = -23102
};

// The process tables. cls is indexed by byte + 1; entry 0 stands for end of file (class 0);
// entry 257 is a zero pad so that the 258-byte copy into a ClientContext stays inside it.
struct Nls8Tables {
  unsigned char cls[258];
  unsigned char lower[256];
  unsigned char upper[256];
};
extern Nls8Tables nls8_tables;

// Class bits of a byte (0-255), or of -1 (end of file: 0).
inline int nls8_class(int c) { return c == -1 ? 0 : nls8_tables.cls[(c & 0xFF) + 1]; }
inline int nls8_tolower(int c) { return nls8_tables.lower[c & 0xFF]; }
inline int nls8_toupper(int c) { return nls8_tables.upper[c & 0xFF]; }

// The process client context: 1,960 bytes, one per process.
struct ClientContext {
  unsigned char class_table[258];
  unsigned char lower_table[256];
  unsigned char upper_table[256];
  uint16_t pad0;
  int32_t scratch_size;     // bytes at scratch (grows in steps of 128)
  char *scratch;            // compare scratch buffer (heap)
  int32_t flags;            // CLIENT_CONTEXT_NLS_APPLIED when the DBNLS categories were applied
  int32_t word;             // client_context_set_word / client_context_word
  int32_t flag;             // client_context_flag (starts at 0)
  int32_t minus_one[3];     // start at -1
  int32_t zero_word;        // starts at 0
  unsigned char reserved[1960 - 772 - 4 - 4 - 4 - 4 - 4 - 12 - 4];
};
static_assert(sizeof(ClientContext) == 1960, "ClientContext is 1,960 bytes");

enum { CLIENT_CONTEXT_NLS_APPLIED = 0x2 };

// The process ClientContext. Created on the first call, which also starts the locale state
// unless it is set up or being set up; when that start fails this first call answers NULL
// (the context stays stored, and later calls return it). NULL also when it cannot be
// allocated.
ClientContext *client_context(void);

// The stored ClientContext without creating it or starting anything; NULL before the first
// client_context call (or when that could not allocate it).
ClientContext *client_context_peek(void);

// A new, initialised context from the heap (the caller owns it); NULL without memory.
ClientContext *client_context_new(void);

// A routine that client_context_new runs with the new context in force as the process context
// (the communication library's protocol-trace set-up, installed by the program or library that
// carries it); NULL runs none.
void client_context_set_created_hook(void (*hook)(void));

// Zeroes the record, sets its -1 and 0 words and copies the three process tables into it.
void client_context_init(ClientContext *context);

// The context's flag word (0 without a context).
int client_context_flag(void);
// Sets / reads the context's word (no effect and 0 without a context).
void client_context_set_word(int value);
int client_context_word(void);

// Rebuilds the class and case tables from the standard library's current LC_CTYPE; 0, or -1
// without a client context. The context's copies are rebuilt too.
int nls_build_tables(void);

// Puts back the built-in classes of bytes 128-255 (174-255 punctuation, 128-173 lower).
void nls_default_tables(void);

// The context's compare scratch buffer with room for at least size bytes (grown in steps of
// 128); NULL without a context or memory.
char *nls_scratch(int size);
