// pattern: MATCHES and LIKE (see pattern.h).
#include "sqltypes/pattern.h"

#include <stdlib.h>
#include <string.h>

#include "oslib/client_state.h"
#include "sqltypes/client_locale.h"

namespace {

// Sticky per thread: a match or compile can set it but does not clear it, so a caller that wants
// the result of one call runs pattern_clear_warning first.
thread_local int t_warning = 0;

enum { QUESTIONABLE_STRICT = -2 };

// A questionable escape: the warning, and in strict mode the status and a failure.
int questionable(void) {
  t_warning = 1;
  if (client_truncation_check()) {
    client_status_set(PATTERN_BAD_ESCAPE);
    return QUESTIONABLE_STRICT;
  }
  return 0;
}

// The client locale decides what lies between a and b; class_node_takes asks the same function,
// which keeps ranges alike in both matchers.
template <class C> bool in_range(C c, C a, C b) {
  return client_locale_in_range((uint32_t)c, (uint32_t)a, (uint32_t)b) != 0;
}

// A class that starts at p[j] == '['. Sets *end to the index after ']' and returns whether c
// is taken; *closed false when no ']' closes it before the pattern ends, *empty for "[]".
template <class C>
bool class_takes(const C *p, int m, int j, C c, int *end, bool *closed, bool *empty) {
  int k = j + 1;
  *closed = false;
  *empty = false;
  bool negate = false;
  if (k < m && p[k] == (C)'^') {
    negate = true;
    ++k;
  }
  // A ']' right after "[" or "[^" closes the class at once and is not a member. The false returned
  // here skips the negation below, so "[^]" takes no character either.
  if (k < m && p[k] == (C)']') {
    *empty = true;
    *closed = true;
    *end = k + 1;
    return false;
  }
  if (k >= m) {
    *empty = true;
    *end = m;
    return false;
  }
  bool found = false;
  while (k < m && p[k] != (C)']') {
    // A range needs an end character other than ']' after the '-'. In "[a-c]" k goes from 1 to 4
    // in one step, while in "[a-]" both 'a' and '-' are plain members.
    if (k + 2 < m && p[k + 1] == (C)'-' && p[k + 2] != (C)']') {
      if (in_range(c, p[k], p[k + 2])) found = true;
      k += 3;
    } else {
      if (p[k] == c) found = true;
      ++k;
    }
  }
  if (k < m) {
    *closed = true;
    *end = k + 1;
  } else {
    *end = m;
  }
  // Negation flips the result: for "[^a-c]" and 'b', found and negate are both true, so the
  // character is refused.
  return found != negate;
}

// Whether the pattern from j on can stand against the end of the text.
template <class C> bool rest_takes_end(const C *p, int m, int j, C w, C e) {
  // Runs once the text is used up. The one-character wildcard is not accepted here, since it needs
  // a real character.
  while (j < m) {
    if (p[j] == w || p[j] == (C)' ') {
      ++j;
    } else if (p[j] == e && j + 1 < m && p[j + 1] == (C)' ') {
      j += 2;
    } else if (p[j] == (C)'[' && w == (C)'*') {
      int end;
      bool closed, empty;
      if (!class_takes(p, m, j, (C)' ', &end, &closed, &empty) || !closed) return false;
      j = end;
    } else {
      return false;
    }
  }
  return true;
}

template <class C> bool escape_known(C x, C w, C o, C e) {
  return x == e || x == w || x == o || (o == (C)'?' && (x == (C)'[' || x == (C)']'));
}

// The pattern's questionable escapes are judged once, before any text is looked at, so
// that the warning and the strict-mode failure do not depend on the text.
template <class C> int scan_escapes(const C *p, int m, C w, C o, C e) {
  for (int j = 0; j < m; ++j) {
    if (p[j] != e) continue;
    if (j + 1 >= m || !escape_known(p[j + 1], w, o, e)) {
      if (questionable() == QUESTIONABLE_STRICT) return -1;
    }
    // Steps over the escaped character too, so in a doubled escape the second one is not judged as
    // the start of a new pair.
    ++j;
  }
  return 0;
}

// Walks text index i and pattern index j together. On a mismatch it returns to the last w and lets
// that wildcard take one more character; with no w seen yet the match fails. Going back to an
// earlier w is not needed, because the later one can absorb the same characters.
template <class C> int match(const C *t, int n, const C *p, int m, C w, C o, C e) {
  if (scan_escapes(p, m, w, o, e)) return -1;
  int i = 0, j = 0;
  int star_j = -1, star_i = 0;
  for (;;) {
    if (j < m && p[j] == w) {
      while (j < m && p[j] == w) ++j;
      // A w that ends the pattern takes whatever text is left, even none.
      if (j == m) return 1;
      star_j = j;
      star_i = i;
      continue;
    }
    if (i == n) {
      if (rest_takes_end(p, m, j, w, e)) return 1;
      return 0;
    }
    bool ok = false;
    int next_j = j + 1;
    // With the pattern used up and text left, ok stays false. Blanks are therefore forgiven only
    // in the pattern: text "ab" matches pattern "ab ", but text "ab " does not match "ab".
    if (j < m) {
      C pc = p[j];
      if (pc == e) {
        if (j + 1 >= m) return 0;  // an escape that ends the pattern never matches
        C x = p[j + 1];
        ok = t[i] == x;
        next_j = j + 2;
      } else if (pc == (C)'[' && w == (C)'*') {
        int end;
        bool closed, empty;
        bool takes = class_takes(p, m, j, t[i], &end, &closed, &empty);
        if (!closed && !empty) return n - i <= 1;
        ok = !empty && takes;
        next_j = end;
      } else {
        ok = pc == o || pc == t[i];
      }
    }
    if (ok) {
      ++i;
      j = next_j;
      continue;
    }
    if (star_j < 0) return 0;
    // For text "aab" and pattern "*ab", star_j is 1 and star_i 0. The second 'a' fails against
    // 'b', so i becomes 1 and j 1, and "ab" then matches to the end. star_i grows on each retry,
    // which makes the loop finish.
    i = ++star_i;
    j = star_j;
  }
}

template <class C> int length_of(const C *s, int n) {
  // Zero is a real length, an empty text; only a negative length makes the code look for the
  // terminator.
  if (n >= 0) return n;
  int k = 0;
  while (s[k]) ++k;
  return k;
}

}  // namespace

int pattern_warning(void) { return t_warning; }
void pattern_clear_warning(void) { t_warning = 0; }

int pattern_match_bytes(const char *text, int text_length, const char *pattern,
                        int pattern_length, int w, int o, int escape) {
  // Unsigned bytes keep values from 0x80 up positive. As signed chars they would widen to huge
  // numbers when in_range casts them to uint32_t.
  const unsigned char *t = (const unsigned char *)text, *p = (const unsigned char *)pattern;
  return match<unsigned char>(t, length_of(t, text_length), p, length_of(p, pattern_length),
                              (unsigned char)w, (unsigned char)o, (unsigned char)escape);
}

int pattern_match_wide(const uint32_t *text, int text_length, const uint32_t *pattern,
                       int pattern_length, uint32_t w, uint32_t o, uint32_t escape) {
  return match<uint32_t>(text, length_of(text, text_length), pattern,
                         length_of(pattern, pattern_length), w, o, escape);
}

int text_matches(const char *text, const char *pattern, int w, int o) {
  if (!client_state_get()) return 2;
  int tn = 0, pn = 0;
  uint32_t *wt = client_locale_to_wide(text, &tn);
  // The pattern is converted only if the text was. If either is NULL, rc stays -1 and both
  // pointers can still go to free.
  uint32_t *wp = wt ? client_locale_to_wide(pattern, &pn) : nullptr;
  int rc = -1;
  if (wt && wp) rc = pattern_match_wide(wt, tn, wp, pn, (uint32_t)w, (uint32_t)o, '\\');
  free(wt);
  free(wp);
  return rc;
}

// ---- The compiled matcher.

void pattern_free(PatternNode *chain) {
  while (chain) {
    // next must be read before the node is freed. A NULL chain is accepted and does nothing.
    PatternNode *next = chain->next;
    free(chain->chars);
    free(chain);
    chain = next;
  }
}

namespace {

PatternNode *node(int32_t kind, const uint32_t *chars, int count) {
  PatternNode *n = (PatternNode *)calloc(1, sizeof *n);
  if (!n) return nullptr;
  n->kind = kind;
  // count is kept even without characters, because a CLASS_END node uses it as its closed flag.
  n->count = count;
  if (count > 0 && chars) {
    n->chars = (uint32_t *)malloc(count * sizeof(uint32_t));
    if (!n->chars) {
      free(n);
      return nullptr;
    }
    memcpy(n->chars, chars, count * sizeof(uint32_t));
  }
  return n;
}

// The chain flattened to elements for matching: a literal character, MANY, ONE or a class
// (its members until CLASS_END).
struct Element {
  int kind;  // 1 literal, MANY, ONE, CLASS
  const PatternNode *at;
  uint32_t c;
};

// Expects the CLASS node itself and reads members up to CLASS_END. "[^a-c]" is stored as CLASS,
// NEGATE, RANGE with its two ends, CLASS_END.
bool class_node_takes(const PatternNode *start, uint32_t c) {
  bool negate = false, found = false;
  for (const PatternNode *k = start->next; k && k->kind != PATTERN_NODE_CLASS_END; k = k->next) {
    if (k->kind == PATTERN_NODE_NEGATE) negate = true;
    else if (k->kind == PATTERN_NODE_RANGE && client_locale_in_range(c, k->chars[0], k->chars[1]))
      found = true;
    else if (k->kind > 0 && k->chars[0] == c) found = true;
  }
  return found != negate;
}

}  // namespace

PatternNode *pattern_compile(const char *pattern, int w, int o, int escape) {
  int m = 0;
  uint32_t *p = client_locale_to_wide(pattern, &m);
  if (!p) return nullptr;
  if (scan_escapes<uint32_t>(p, m, (uint32_t)w, (uint32_t)o, (uint32_t)escape)) {
    free(p);
    return nullptr;
  }
  // A dummy first node on the stack lets add append without a special case for an empty chain;
  // only head.next is returned or freed.
  PatternNode head = {};
  PatternNode *tail = &head;
  bool failed = false;
  auto add = [&](int32_t kind, const uint32_t *chars, int count) {
    // After one failed allocation later calls do nothing, so callers need no check of their own
    // and the partial chain is freed at the end.
    if (failed) return;
    PatternNode *n = node(kind, chars, count);
    if (!n) {
      failed = true;
      return;
    }
    tail->next = n;
    tail = n;
  };
  uint32_t run[256];
  int run_count = 0;
  auto flush = [&] {
    // The node's kind is the run length itself, hence an empty run must not be added: kind 0 would
    // end the chain.
    if (run_count) add(run_count, run, run_count);
    run_count = 0;
  };
  for (int j = 0; j < m && !failed;) {
    uint32_t c = p[j];
    if (c == (uint32_t)escape) {
      if (j + 1 >= m) {  // never matches: a literal no text character equals
        flush();
        uint32_t none = 0xFFFFFFFFu;
        add(1, &none, 1);
        ++j;
        continue;
      }
      uint32_t x = p[j + 1];
      // A run longer than the buffer is split: 300 literals become nodes of 256 and 44.
      if (run_count == 256) flush();
      // The escaped character joins the run as a plain literal, so "a\*b" compiles to a single
      // node holding "a*b".
      run[run_count++] = x;
      j += 2;
    } else if (c == (uint32_t)w) {
      // Pending literals must be added before any other node, or the chain would lose the
      // pattern's order.
      flush();
      while (j < m && p[j] == (uint32_t)w) ++j;
      add(PATTERN_NODE_MANY, nullptr, 0);
    } else if (c == (uint32_t)o) {
      flush();
      add(PATTERN_NODE_ONE, nullptr, 0);
      ++j;
    } else if (c == '[' && w == '*') {
      flush();
      add(PATTERN_NODE_CLASS, nullptr, 0);
      int k = j + 1;
      if (k < m && p[k] == '^') {
        add(PATTERN_NODE_NEGATE, nullptr, 0);
        ++k;
      }
      while (k < m && p[k] != ']') {
        if (k + 2 < m && p[k + 1] == '-' && p[k + 2] != ']') {
          // Passed with count 0 so that node copies nothing: the two ends are not adjacent in the
          // pattern and are stored separately below.
          add(PATTERN_NODE_RANGE, p + k, 0);
          if (!failed) {
            tail->chars = (uint32_t *)malloc(2 * sizeof(uint32_t));
            if (!tail->chars) failed = true;
            else tail->chars[0] = p[k], tail->chars[1] = p[k + 2], tail->count = 2;
          }
          k += 3;
        } else {
          add(1, p + k, 1);
          ++k;
        }
      }
      add(PATTERN_NODE_CLASS_END, nullptr, k < m ? 1 : 0);  // count 1: closed by ']' 
      j = k < m ? k + 1 : m;
    } else {
      if (run_count == 256) flush();
      run[run_count++] = c;
      ++j;
    }
  }
  flush();
  // Even an empty pattern yields this one node, so a NULL result always means failure.
  add(PATTERN_NODE_END, nullptr, 0);
  free(p);
  if (failed) {
    pattern_free(head.next);
    return nullptr;
  }
  return head.next;
}

// Follows the same back-track scheme as match, over nodes instead of characters. The chain must
// not be NULL, as its first node is read at once. Escapes were judged by pattern_compile, so none
// are examined here.
int pattern_match_compiled(const PatternNode *chain, const char *text) {
  int n = 0;
  uint32_t *t = client_locale_to_wide(text, &n);
  if (!t) return -1;
  // Elements: literal characters one by one, so that the single back-track point works.
  struct Pos {
    const PatternNode *node;
    int offset;  // within a literal run
  };
  auto advance = [](Pos p) -> Pos {
    if (p.node->kind > 0 && p.offset + 1 < p.node->count) return {p.node, p.offset + 1};
    // A class counts as one step: the position jumps past its members to the node after CLASS_END.
    if (p.node->kind == PATTERN_NODE_CLASS) {
      const PatternNode *k = p.node;
      while (k->kind != PATTERN_NODE_CLASS_END) k = k->next;
      return {k->next, 0};
    }
    return {p.node->next, 0};
  };
  auto takes_blank_rest = [&](Pos p) {
    for (; p.node && p.node->kind != PATTERN_NODE_END; p = advance(p)) {
      int k = p.node->kind;
      if (k == PATTERN_NODE_MANY) continue;
      // Escaped and plain blanks are the same literal once compiled, so this one test covers both.
      if (k > 0 && p.node->chars[p.offset] == ' ') continue;
      if (k == PATTERN_NODE_CLASS && class_node_takes(p.node, ' ')) {
        const PatternNode *e = p.node;
        while (e->kind != PATTERN_NODE_CLASS_END) e = e->next;
        if (e->count) continue;
      }
      return false;
    }
    return true;
  };
  Pos pos = {chain, 0}, star = {nullptr, 0};
  int i = 0, star_i = 0, rc = 0;
  for (;;) {
    if (pos.node->kind == PATTERN_NODE_MANY) {
      while (pos.node->kind == PATTERN_NODE_MANY) pos = advance(pos);
      if (pos.node->kind == PATTERN_NODE_END) {
        rc = 1;
        break;
      }
      star = pos;
      star_i = i;
      continue;
    }
    if (i == n) {
      rc = takes_blank_rest(pos);
      break;
    }
    // At the END node no branch below applies, so leftover text counts as a mismatch and goes to
    // the last wildcard.
    bool ok = false;
    int k = pos.node->kind;
    if (k > 0) {
      ok = pos.node->chars[pos.offset] == t[i];
    } else if (k == PATTERN_NODE_ONE) {
      ok = true;
    } else if (k == PATTERN_NODE_CLASS) {
      const PatternNode *e = pos.node;
      // Recognises "[]" and "[^]", which take no character. Reading two nodes ahead is possible
      // because pattern_compile ends each class with CLASS_END.
      bool empty = e->next->kind == PATTERN_NODE_CLASS_END ||
                   (e->next->kind == PATTERN_NODE_NEGATE && e->next->next->kind == PATTERN_NODE_CLASS_END);
      while (e->kind != PATTERN_NODE_CLASS_END) e = e->next;
      if (!e->count && !empty) {  // not closed
        rc = n - i <= 1;
        break;
      }
      ok = !empty && class_node_takes(pos.node, t[i]);
    }
    if (ok) {
      ++i;
      pos = advance(pos);
      continue;
    }
    if (!star.node) {
      rc = 0;
      break;
    }
    i = ++star_i;
    pos = star;
  }
  free(t);
  return rc;
}
