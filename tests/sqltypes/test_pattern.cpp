// MATCHES and LIKE: one table run through the wide, byte-wise and compiled matchers, the
// escape rules with and without strict mode, and patterns that would back-track without end.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "oslib/client_state.h"
#include "sqltypes/pattern.h"

namespace {

// One case for all the matchers. like selects % and _ as wildcards in place of * and ?, and warns
// tells whether the pattern holds an escape that is accepted only with a warning.
struct Row {
  const char *pattern, *text;
  bool like;
  int want;
  bool warns;
};

// Trailing blanks in the pattern may go unmatched, those in the text may not; an escaped blank, or
// a set containing one, counts as such a blank. LIKE takes brackets literally. An unclosed set
// runs to the end of the pattern, so a[bc matches ab, and an empty set matches nothing. A lone
// backslash at the end warns and fails.
const Row kRows[] = {
    {"a*c", "abc", false, 1, false},      {"a*c", "ac", false, 1, false},
    {"a?c", "ac", false, 0, false},       {"a?c", "abc", false, 1, false},
    {"[a-c]x", "bx", false, 1, false},    {"[^a-c]x", "bx", false, 0, false},
    {"[^a-c]x", "dx", false, 1, false},   {"[abc]", "c", false, 1, false},
    {"a%c", "abbc", true, 1, false},      {"a_c", "abc", true, 1, false},
    {"[a]", "[a]", true, 1, false},       {"[a]", "a", true, 0, false},
    {"a*c", "a*c", true, 1, false},       {"abc*", "abcdef", false, 1, false},
    {"abc  ", "abc", false, 1, false},    {"abc", "abc  ", false, 0, false},
    {"abc", "abcd", false, 0, false},     {"abcd", "abc", false, 0, false},
    {"a\\*b", "a*b", false, 1, false},    {"a\\*b", "axb", false, 0, false},
    {"a\\?b", "a?b", false, 1, false},    {"a\\[b", "a[b", false, 1, false},
    {"a\\%", "a%", true, 1, false},       {"a\\\\", "a\\", false, 1, false},
    {"a\\q", "aq", false, 1, true},       {"a\\[", "a[", true, 1, true},
    {"abc\\", "abcdef", false, 0, true},  {"abc\\", "abc\\", false, 0, true},
    {"abc\\ ", "abc", false, 1, true},   {"abc[ x]", "abc", false, 1, false},
    {"abc[x]", "abc", false, 0, false},   {"a[]", "a", false, 0, false},
    {"a[]", "ab", false, 0, false},       {"a[^]", "ab", false, 0, false},
    {"a[bc", "ab", false, 1, false},      {"a[bc", "abx", false, 0, false},
    {"a[", "ab", false, 0, false},        {"*", "", false, 1, false},
    {"", "", false, 1, false},            {"", "a", false, 0, false},
    {"?", "", false, 0, false},           {"**a**", "xxa", false, 1, false},
    {"*a*b", "xaxxbxb", false, 1, false}, {"*ab", "aab", false, 1, false},
    {"*a?", "aa", false, 1, false},       {"*a ", "a a", false, 1, false},
    {"%a_", "bab", true, 1, false},       {"*[0-9]", "abc7", false, 1, false},
};

std::string label(const Row &r) {
  return std::string(r.like ? "LIKE " : "MATCHES ") + r.pattern + " / " + r.text;
}

TEST(Pattern, TableThroughEveryMatcher) {
  for (const Row &r : kRows) {
    int w = r.like ? '%' : '*', o = r.like ? '_' : '?';
    // Cleared first and read right after text_matches, before the other matchers run, so the
    // warning belongs to that one call.
    pattern_clear_warning();
    EXPECT_EQ(r.want, text_matches(r.text, r.pattern, w, o)) << label(r);
    EXPECT_EQ(r.warns, pattern_warning() != 0) << label(r);
    // A length of -1 means the text runs to its closing zero byte.
    EXPECT_EQ(r.want, pattern_match_bytes(r.text, -1, r.pattern, -1, w, o, '\\')) << label(r);
    // The compiled chain belongs to the caller and goes back through pattern_free.
    PatternNode *chain = pattern_compile(r.pattern, w, o, '\\');
    ASSERT_NE(nullptr, chain) << label(r);
    EXPECT_EQ(r.want, pattern_match_compiled(chain, r.text)) << label(r);
    pattern_free(chain);
  }
}

TEST(Pattern, ByteMatcherTakesLengths) {
  // With length 3 the text ends at the c; with 4, on the next line, the X counts too and spoils
  // the match.
  EXPECT_EQ(1, pattern_match_bytes("abcXYZ", 3, "a*c", 3, '*', '?', '\\'));
  EXPECT_EQ(0, pattern_match_bytes("abcXYZ", 4, "a*c", 3, '*', '?', '\\'));
  // Passes when the matcher returns 0: blanks at the end of the text need a partner in the
  // pattern.
  EXPECT_EQ(1, pattern_match_bytes("ab   ", 5, "ab", 2, '*', '?', '\\') == 0 ? 1 : 0);
  EXPECT_EQ(1, pattern_match_bytes("ab", 2, "ab   ", 5, '*', '?', '\\'));
}

TEST(Pattern, StrictModeMakesAQuestionableEscapeAFailure) {
  // This switch turns doubtful escapes from warnings into errors. It is set back at the end so
  // that it does not reach later tests.
  client_set_truncation_check(1);
  const char *patterns[] = {"a\\q", "abc\\"};
  for (const char *p : patterns) {
    client_status_set(0);
    EXPECT_EQ(-1, text_matches("aq", p, '*', '?')) << p;
    EXPECT_EQ(PATTERN_BAD_ESCAPE, client_status_get()) << p;
    client_status_set(0);
    EXPECT_EQ(-1, pattern_match_bytes("aq", -1, p, -1, '*', '?', '\\')) << p;
    // A refused pattern yields no chain, so there is nothing to free.
    EXPECT_EQ(nullptr, pattern_compile(p, '*', '?', '\\')) << p;
    EXPECT_EQ(PATTERN_BAD_ESCAPE, client_status_get()) << p;
  }
  client_status_set(0);
  // An escape in front of a real wildcard is proper and stays free of errors in strict mode.
  EXPECT_EQ(1, text_matches("a*", "a\\*", '*', '?'));
  EXPECT_EQ(0, client_status_get());
  client_set_truncation_check(0);
}

// No time is measured; finishing is the test. Trying each way to place 30 stars over 10000 letters
// would not end in practice, so a matcher must not go back over earlier stars.
TEST(Pattern, ManyWildcardsAgainstALongTextEndAtOnce) {
  std::string text(10000, 'a');
  std::string stars;
  for (int i = 0; i < 30; ++i) stars += "*a";
  stars += "*b";
  EXPECT_EQ(0, text_matches(text.c_str(), stars.c_str(), '*', '?'));
  EXPECT_EQ(0, pattern_match_bytes(text.c_str(), -1, stars.c_str(), -1, '*', '?', '\\'));
  PatternNode *chain = pattern_compile(stars.c_str(), '*', '?', '\\');
  EXPECT_EQ(0, pattern_match_compiled(chain, text.c_str()));
  pattern_free(chain);
  // A run of stars counts as one, so this only asks for a single a somewhere in the text.
  std::string thirty(30, '*');
  EXPECT_EQ(1, text_matches(text.c_str(), (thirty + "a" + thirty).c_str(), '*', '?'));
  // With b as the last letter the same pattern now matches, so the quick 0 above was not simply
  // giving up.
  text.back() = 'b';
  EXPECT_EQ(1, text_matches(text.c_str(), stars.c_str(), '*', '?'));
  EXPECT_EQ(1, text_matches(text.c_str(), "%a%a%a%a%b", '%', '_'));
}

}  // namespace
