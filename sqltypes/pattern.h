// pattern: the MATCHES and LIKE tests of a text against a pattern.
//
// A pattern holds a many-character wildcard w ('*' for MATCHES, '%' for LIKE), a
// one-character wildcard o ('?' or '_'), bracket classes (only when w is '*') and an escape
// character. Matching keeps one back-track point (the last w seen), so it takes at most
// text length x pattern length steps whatever the pattern. A text that ends first matches
// when the rest of the pattern is only w, blanks, escaped blanks and classes that take a
// blank (a CHAR text is blank-padded).
//
// An escape before a character that is none of the escape, w, o (nor '[' or ']' for
// MATCHES) is questionable, and so is an escape that ends the pattern: the thread's pattern
// warning is set; under the strict-mode flag (client_truncation_check) the status becomes
// -1278 and the match fails with -1. An escape that ends the pattern never matches.
//
// Per thread: the pattern warning flag (thread_local).
#pragma once

#include <stdint.h>

enum { PATTERN_BAD_ESCAPE = -1278 };

// 1 match, 0 no match, -1 failure (conversion, memory, strict questionable escape), 2 when
// the client state cannot be had (status -406). Both texts are the client locale's; the
// escape is '\'.
int text_matches(const char *text, const char *pattern, int w, int o);

// The same rules on bytes; lengths bound both texts (-1: NUL-ended).
int pattern_match_bytes(const char *text, int text_length, const char *pattern,
                        int pattern_length, int w, int o, int escape);
// The same rules on wide characters.
int pattern_match_wide(const uint32_t *text, int text_length, const uint32_t *pattern,
                       int pattern_length, uint32_t w, uint32_t o, uint32_t escape);

// The thread's pattern warning flag (set by a questionable escape) and its reset.
int pattern_warning(void);
void pattern_clear_warning(void);

// The compiled matcher: a chain of nodes {kind, characters, count, next}; kinds
// PATTERN_NODE_*, or a positive count of literal characters; kind 0 ends the chain.
enum {
  PATTERN_NODE_END = 0,
  PATTERN_NODE_MANY = -1,
  PATTERN_NODE_ONE = -2,
  PATTERN_NODE_CLASS = -3,
  PATTERN_NODE_CLASS_END = -4,
  PATTERN_NODE_NEGATE = -5,
  PATTERN_NODE_RANGE = -6
};

struct PatternNode {
  int32_t kind;
  uint32_t *chars;  // literal characters, a class member, or a range's two ends
  int32_t count;
  PatternNode *next;
};

// Compiles a pattern of the client locale; NULL when memory runs out, the text does not
// convert, or (strict mode) a questionable escape stands in it (status -1278). Caller frees
// with pattern_free.
PatternNode *pattern_compile(const char *pattern, int w, int o, int escape);
void pattern_free(PatternNode *chain);
// 1 match, 0 no match, -1 when the text does not convert.
int pattern_match_compiled(const PatternNode *chain, const char *text);
