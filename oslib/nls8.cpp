// nls8: built-in eight-bit tables and the process ClientContext (see nls8.h).
#include "oslib/nls8.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "oslib/nls_host.h"

namespace {

// Classifies and case-maps single bytes through shared tables, and holds the process context that
// carries its own copies of them. The tables start from a set computed at compile time.
// nls_build_tables overwrites them from the C library's character functions and then refreshes the
// context's copies, while nls_default_tables restores part of the shared class table only. A
// context takes its copies from the tables as they stand when it is initialised.
constexpr unsigned char builtin_class(int b) {
  if (b < 32 || b == 127) return (b >= 9 && b <= 13) ? (NLS8_CNTRL | NLS8_SPACE) : NLS8_CNTRL;
  if (b == 32) return NLS8_SPACE | NLS8_PRINT;
  if (b >= '0' && b <= '9') return NLS8_DIGIT;
  if (b >= 'A' && b <= 'F') return NLS8_UPPER | NLS8_XDIGIT;
  if (b >= 'G' && b <= 'Z') return NLS8_UPPER;
  if (b >= 'a' && b <= 'f') return NLS8_LOWER | NLS8_XDIGIT;
  if (b >= 'g' && b <= 'z') return NLS8_LOWER;
  if (b < 127) return NLS8_PUNCT;
  if (b <= 173) return NLS8_LOWER;
  return NLS8_PUNCT;
}

constexpr Nls8Tables make_builtin() {
  Nls8Tables t{};
  for (int b = 0; b < 256; ++b) {
    t.cls[b + 1] = builtin_class(b);
    // Only ASCII letters change case, by 32: 'A' (65) gives 97. Bytes 128-173 count as lower case
    // in cls but map to themselves here.
    t.lower[b] = (unsigned char)((b >= 'A' && b <= 'Z') ? b + 32 : b);
    t.upper[b] = (unsigned char)((b >= 'a' && b <= 'z') ? b - 32 : b);
  }
  return t;
}

// A second, constant copy is needed because nls_build_tables overwrites nls8_tables;
// nls_default_tables reads the built-in classes from here.
constexpr Nls8Tables kBuiltin = make_builtin();

ClientContext *g_context = nullptr;
void (*g_created_hook)(void) = nullptr;

}  // namespace

// Constant-initialised: the built-in contents are there before any constructor runs.
Nls8Tables nls8_tables = make_builtin();

void client_context_init(ClientContext *context) {
  memset(context, 0, sizeof *context);
  context->minus_one[0] = context->minus_one[1] = context->minus_one[2] = -1;
  context->zero_word = 0;
  context->flag = 0;
  memcpy(context->class_table, nls8_tables.cls, sizeof context->class_table);
  memcpy(context->lower_table, nls8_tables.lower, sizeof context->lower_table);
  memcpy(context->upper_table, nls8_tables.upper, sizeof context->upper_table);
}

ClientContext *client_context_new(void) {
  ClientContext *context = (ClientContext *)malloc(sizeof(ClientContext));
  if (!context) return nullptr;
  client_context_init(context);
  // The communication library's debug-trace set-up runs with this context in force (its
  // thread table records it), then the context is withdrawn again.
  if (g_created_hook) {
    ClientContext *saved = g_context;
    // A hook that calls client_context gets this context back; with g_context still null it would
    // create another and run the hook again.
    g_context = context;
    g_created_hook();
    g_context = saved;
  }
  return context;
}

void client_context_set_created_hook(void (*hook)(void)) { g_created_hook = hook; }

ClientContext *client_context(void) {
  if (g_context) return g_context;
  g_context = client_context_new();
  if (!g_context) return nullptr;
  if (nls_host_ensure() != 0) return nullptr;
  return g_context;
}

ClientContext *client_context_peek(void) { return g_context; }

int client_context_flag(void) { return g_context ? g_context->flag : 0; }

void client_context_set_word(int value) {
  if (g_context) g_context->word = value;
}

int client_context_word(void) { return g_context ? g_context->word : 0; }

int nls_build_tables(void) {
  ClientContext *context = client_context();
  // The first client_context call answers null when the locale start fails, although the context
  // is stored. Building the tables does not need that start, so the stored context will do.
  if (!context) context = client_context_peek();
  if (!context) return -1;
  for (int b = 0; b < 256; ++b) {
    int bits = 0;
    if (isupper(b)) bits |= NLS8_UPPER;
    if (islower(b)) bits |= NLS8_LOWER;
    if (isdigit(b)) bits |= NLS8_DIGIT;
    if (isspace(b)) bits |= NLS8_SPACE;
    if (ispunct(b)) bits |= NLS8_PUNCT;
    if (iscntrl(b)) bits |= NLS8_CNTRL;
    if (isxdigit(b)) bits |= NLS8_XDIGIT;
    if (b == ' ' || ispunct(b) || isalpha(b) || isdigit(b)) bits |= NLS8_PRINT;
    nls8_tables.cls[b + 1] = (unsigned char)bits;
    nls8_tables.lower[b] = (unsigned char)tolower(b);
    nls8_tables.upper[b] = (unsigned char)toupper(b);
  }
  memcpy(context->class_table, nls8_tables.cls, sizeof context->class_table);
  memcpy(context->lower_table, nls8_tables.lower, sizeof context->lower_table);
  memcpy(context->upper_table, nls8_tables.upper, sizeof context->upper_table);
  return 0;
}

void nls_default_tables(void) {
  for (int b = 128; b < 256; ++b) nls8_tables.cls[b + 1] = kBuiltin.cls[b + 1];
}

char *nls_scratch(int size) {
  ClientContext *context = client_context_peek();
  if (!context) context = client_context();
  if (!context || size < 0) return nullptr;
  if (context->scratch && context->scratch_size >= size) return context->scratch;
  // Rounds up to a multiple of 128: for 130, 257 / 128 is 2, which gives 256. A size of 0 gives 0
  // and is raised to 128, since realloc with 0 need not return a block.
  int grown = ((size + 127) / 128) * 128;
  if (grown == 0) grown = 128;
  char *p = (char *)realloc(context->scratch, (size_t)grown);
  if (!p) return nullptr;
  // Stored only after success, as a failed realloc leaves the old block valid. Growth may move the
  // block, so pointers from earlier calls must not be used after it.
  context->scratch = p;
  context->scratch_size = grown;
  return p;
}
