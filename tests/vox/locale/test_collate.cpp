// Collation over the installed set: what the reader derives from the weights, the choice of
// operations, compare rows, sort keys, word-list sorts in the order each fixture defines, the
// Thai ordering and the code-value comparisons.
#include <algorithm>
#include <vector>

#include "vox/locale/locale_fixture.h"
#include "vox/vx_collate.h"

namespace {

using namespace voxtest;

class Collate : public LocaleBase {
 protected:
  int coll(const std::string &a, const std::string &b) {
    int r = loc_->op_strcoll(loc_, a.c_str(), b.c_str());
    return r < 0 ? -1 : r > 0 ? 1 : 0;
  }
  int general(const std::string &a, const std::string &b) {
    int r = vx_strcoll(loc_, a.c_str(), b.c_str());
    return r < 0 ? -1 : r > 0 ? 1 : 0;
  }
  std::string key(const std::string &text) {
    int n = vx_strxfrm(loc_, nullptr, text.c_str(), 0);
    EXPECT_GE(n, 0) << text;
    std::string k((size_t)(n > 0 ? n : 0) + 1, '\x7f');
    EXPECT_EQ(n, loc_->op_strxfrm(loc_, &k[0], text.c_str(), n + 1)) << text;
    EXPECT_EQ(0, k[(size_t)n]);  // the terminating 0
    k.resize((size_t)n);
    return k;
  }
};

// The byte forms the reader lists: ignorables and equal-weight pairs.
TEST_F(Collate, ReaderListsIgnorablesAndEqualWeightPairs) {
  load("fr_ca\\0333.lco");
  EXPECT_EQ(3, loc_->coll_levels);
  EXPECT_EQ(2, loc_->coll_level_flags[1]);
  ASSERT_NE(nullptr, loc_->coll_elements);
  EXPECT_STREQ("-", loc_->coll_elements[0]);
  EXPECT_EQ(nullptr, loc_->coll_elements[1]);
  ASSERT_NE(nullptr, loc_->coll_pairs);
  std::vector<std::pair<std::string, std::string>> pairs;
  for (VxCollPair *p = loc_->coll_pairs; p->text; ++p) pairs.push_back({p->text, p->representative});
  // The space and the no-break space weigh the same; an expanding character is grouped with
  // the byte form of its expansion.
  std::vector<std::pair<std::string, std::string>> want = {
      {"ss", "\xdf"}, {"ae", "\xe6"}, {" ", "\xa0"}};
  EXPECT_EQ(want, pairs);
  ASSERT_NE(nullptr, loc_->coll_entry_starts);
  EXPECT_EQ(1, loc_->coll_entry_starts['c']);
  EXPECT_EQ(0, loc_->coll_entry_starts['h']);
  ASSERT_NE(nullptr, loc_->coll_byte_expansions[2]);
  ASSERT_NE(nullptr, loc_->coll_byte_expansions[0][0xe6]);
  EXPECT_EQ(2, loc_->coll_byte_expansions[0][0xe6]->count);
  EXPECT_EQ(0x65u, loc_->coll_byte_expansions[0][0xe6]->codes[1]);
  EXPECT_EQ(nullptr, loc_->coll_byte_expansions[0]['e']);
  EXPECT_EQ(nullptr, loc_->coll_byte_expansions[3]);

  // Case-blind letters: each capital is grouped with its small letter, the later one being the
  // representative.
  load("de_at\\0333.lco");
  int found = 0;
  for (VxCollPair *p = loc_->coll_pairs; p->text; ++p)
    if (strcmp(p->text, "Q") == 0) found += strcmp(p->representative, "q") == 0;
  EXPECT_EQ(1, found);
  EXPECT_EQ(nullptr, loc_->coll_entry_starts);

  // Code-value order derives nothing.
  load("en_gb\\0333.lco");
  EXPECT_EQ(1, loc_->coll_code_order);
  EXPECT_EQ(nullptr, loc_->coll_elements);
  EXPECT_EQ(nullptr, loc_->coll_pairs);
}

// The byte forms of two-byte characters come from a walk over every character of the table.
TEST_F(Collate, ReaderWalksTwoByteCharacters) {
  load("ja_jp\\e006w.lco");
  ASSERT_NE(nullptr, loc_->coll_elements);
  EXPECT_STREQ("\x81\x43", loc_->coll_elements[0]);
  EXPECT_EQ(nullptr, loc_->coll_elements[1]);
  std::vector<std::pair<std::string, std::string>> pairs;
  for (VxCollPair *p = loc_->coll_pairs; p->text; ++p) pairs.push_back({p->text, p->representative});
  std::vector<std::pair<std::string, std::string>> want = {{"\x81\x40", "\x81\x42"},
                                                           {"\x81\x41", "\x81\x42"}};
  EXPECT_EQ(want, pairs);
  EXPECT_EQ(vx_strcoll, loc_->op_strcoll);
  EXPECT_EQ(0, coll("a\x81\x43" "b", "ab"));
  EXPECT_EQ(0, coll("\x81\x40", "\x81\x41"));
  EXPECT_EQ(1, coll("A", "a"));
  EXPECT_EQ(-1, coll("\x88\x9f", "\x88\xa0"));  // one weight, ordered by code
  EXPECT_EQ(-1, coll("z", "\x81\x40"));
}

TEST_F(Collate, OperationsAreChosenByWhatTheCollationUses) {
  struct Row {
    const char *locale;
    VxStrcollOp strcoll;
    VxStrncollOp strncoll;
    VxStrxfrmOp strxfrm;
  } rows[] = {
      {"fr_ca\\0333.lco", vx_strcoll, vx_strncoll, vx_strxfrm},  // expansions, elements, backward
      {"de_at\\0333.lco", vx_sbx_strcoll, vx_sbx_strncoll, vx_strxfrm},
      {"es_es\\0333.lco", vx_sbe_strcoll, vx_sbe_strncoll, vx_strxfrm},
      {"en_us\\0333.lco", vx_sb_strcoll, vx_sb_strncoll, vx_strxfrm},
      {"en_gb\\0333.lco", vx_code_strcoll, vx_code_strncoll, vx_strxfrm},
      {"ja_jp\\e006.lco", vx_strcoll, vx_strncoll, vx_strxfrm},
      {"th_th\\0346.lco", vx_thai_strcoll, vx_thai_strncoll, vx_thai_strxfrm},
  };
  for (const Row &r : rows) {
    load(r.locale);
    EXPECT_EQ(r.strcoll, loc_->op_strcoll) << r.locale;
    EXPECT_EQ(r.strncoll, loc_->op_strncoll) << r.locale;
    EXPECT_EQ(r.strxfrm, loc_->op_strxfrm) << r.locale;
  }
}

TEST_F(Collate, CompareRows) {
  struct Row {
    const char *locale, *a, *b;
    int want;
  } rows[] = {
      // equal at the first level, ordered by the second or third
      {"fr_ca\\0333.lco", "a", "A", -1},
      {"fr_ca\\0333.lco", "e", "\xe9", -1},
      // the accent level is compared from the ends of the texts
      {"fr_ca\\0333.lco", "\xe9" "e", "e\xe9", -1},
      {"fr_ca\\0333.lco", "\xe9" "ea", "e\xe9" "a", -1},
      // ignored characters, equal texts with different bytes
      {"fr_ca\\0333.lco", "x-y", "xy", 0},
      {"fr_ca\\0333.lco", "a b", "a\xa0" "b", 0},
      // expansions compare like their characters
      {"fr_ca\\0333.lco", "\xe6", "ae", 0},
      {"fr_ca\\0333.lco", "\xe6" "b", "af", -1},
      {"fr_ca\\0333.lco", "\xdf", "ss", 0},
      // the element ch sorts between c and d
      {"fr_ca\\0333.lco", "ch", "cz", 1},
      {"fr_ca\\0333.lco", "ch", "d", -1},
      // equal weights ordered by code value
      {"fr_ca\\0333.lco", "a1", "a2", -1},
      {"fr_ca\\0333.lco", "a2", "a10", 1},
      // a collating element's tie value is 1, below every code but 0 and 1
      {"fr_ca\\0333.lco", "oe", "0", -1},
      {"fr_ca\\0333.lco", "\x01", "0", -1},
      {"fr_ca\\0333.lco", "\x01", "oe", 0},
      {"de_at\\0333.lco", "\xe4", "ae", 0},
      {"de_at\\0333.lco", "Ab", "ab", 0},
      {"de_at\\0333.lco", "\xe4z", "af", -1},
      {"de_at\\0333.lco", "Stra\xdf" "e", "strasse", 0},
      {"es_es\\0333.lco", "ch", "cz", 1},
      {"es_es\\0333.lco", "chz", "d", -1},
      {"es_es\\0333.lco", "llama", "luz", 1},
      {"es_es\\0333.lco", "Ch", "ch", -1},
      {"es_es\\0333.lco", "\xf1", "nz", 1},
      {"es_es\\0333.lco", "a", "A", -1},
      {"en_us\\0333.lco", "B", "a", -1},
      {"en_us\\0333.lco", "ab", "a", 1},
      // code-value order is not "all equal"
      {"en_gb\\0333.lco", "b", "a", 1},
      {"en_gb\\0333.lco", "abc", "abd", -1},
      {"en_gb\\0333.lco", "abc", "abc", 0},
      {"ja_jp\\e006.lco", "\x88\x9f", "\x88\xa0", -1},
      {"ja_jp\\e006.lco", "z", "\x88\x9f", -1},
  };
  for (const Row &r : rows) {
    load(r.locale);
    EXPECT_EQ(r.want, coll(r.a, r.b)) << r.locale << " " << r.a << " " << r.b;
    EXPECT_EQ(-r.want, coll(r.b, r.a)) << r.locale << " " << r.b << " " << r.a;
    // The single-byte pairs agree with the general compare.
    EXPECT_EQ(r.want, general(r.a, r.b)) << r.locale << " " << r.a << " " << r.b;
    EXPECT_EQ(0, loc_->error);
    // The counted form over the same bytes.
    int n = loc_->op_strncoll(loc_, r.a, (int)strlen(r.a), r.b, (int)strlen(r.b));
    EXPECT_EQ(r.want, n < 0 ? -1 : n > 0 ? 1 : 0) << r.locale << " " << r.a;
  }
}

TEST_F(Collate, WordListsSortInTheFixturesOrder) {
  struct Row {
    const char *locale;
    std::vector<std::string> sorted;
  } rows[] = {
      {"fr_ca\\0333.lco",
       {"a b", "a1", "a10", "a2", "ab", "ci", "ch", "d", "e", "E", "ee", "\xe9" "e", "e\xe9",
        "\xe9\xe9", "f"}},
      {"de_at\\0333.lco", {"a", "a b", "ab", "\xe4", "af", "b"}},
      {"es_es\\0333.lco", {"c", "cz", "ch", "d", "luz", "lz", "llama", "nz", "\xf1", "o"}},
      {"en_us\\0333.lco", {"A", "B", "a", "b", "\xe9"}},
      {"en_gb\\0333.lco", {"A", "B", "a", "b", "\xe9"}},
      {"ja_jp\\e006.lco", {"a", "b", "\x88\x9f", "\x88\xa0", "\x89\x40"}},
  };
  for (const Row &r : rows) {
    load(r.locale);
    std::vector<std::string> words = r.sorted;
    std::reverse(words.begin(), words.end());
    std::rotate(words.begin(), words.begin() + 2, words.end());
    std::vector<std::string> by_compare = words, by_key = words;
    std::stable_sort(by_compare.begin(), by_compare.end(),
                     [&](const std::string &x, const std::string &y) { return coll(x, y) < 0; });
    EXPECT_EQ(r.sorted, by_compare) << r.locale;
    std::stable_sort(by_key.begin(), by_key.end(), [&](const std::string &x, const std::string &y) {
      return key(x) < key(y);
    });
    EXPECT_EQ(r.sorted, by_key) << r.locale;
  }
}

// The keys order every pair of texts as the compare does, ties on code values included.
TEST_F(Collate, SortKeysAgreeWithTheCompare) {
  const char *locales[] = {"fr_ca\\0333.lco", "de_at\\0333.lco", "es_es\\0333.lco",
                           "en_us\\0333.lco", "ja_jp\\e006.lco", "ja_jp\\e006w.lco"};
  std::vector<std::string> texts = {"", "a", "A", "ab", "a b", "a-b", "a0", "a1", "a\x01",
                                    "a9", "a10", "ch", "c", "ci", "d", "ll", "lz", "e", "\xe9",
                                    "\xe9" "e", "e\xe9", "\xe6", "ae", "\xdf", "ss", "\xe4",
                                    "\xf1", "z", "Z", "x-y", "xy", "\x88\x9f", "\x88\xa0", "\x81\x40",
                                    "\x81\x41" "a", "\x81\x43", "a\x81\x43" "b", "\x89\x40",
                                    "oe", "0", "\x01", "a\x01" "b", "aoe"};
  for (const char *name : locales) {
    load(name);
    for (const std::string &a : texts)
      for (const std::string &b : texts) {
        loc_->error = 0;
        int c = coll(a, b);
        if (loc_->error) continue;  // not a text of this locale
        std::string ka = key(a), kb = key(b);
        int k = ka < kb ? -1 : ka > kb ? 1 : 0;
        EXPECT_EQ(c, k) << name << " [" << a << "] [" << b << "]";
      }
  }
}

TEST_F(Collate, SortKeyBytes) {
  // One level, weights below 254: each weight is one byte of its own value.
  load("de_at\\0333.lco");
  char out[8];
  memset(out, 0x7f, sizeof out);
  EXPECT_EQ(2, vx_strxfrm(loc_, out, "ab", sizeof out));
  EXPECT_EQ(std::string("\x0a\x0b", 3), std::string(out, 3));
  memset(out, 0x7f, sizeof out);
  EXPECT_EQ(2, vx_strxfrm(loc_, out, "ab", 1));
  EXPECT_EQ('\x0a', out[0]);
  EXPECT_EQ('\x7f', out[1]);
  // Levels are separated by a byte 1; a tie-break value follows its weight.
  load("fr_ca\\0333.lco");
  std::string k = key("a1");
  ASSERT_FALSE(k.empty());
  EXPECT_NE(std::string::npos, k.find('\x01'));
  EXPECT_EQ(std::string::npos, k.find('\0'));
  // Code-value order: the text's own bytes.
  load("en_gb\\0333.lco");
  EXPECT_EQ("ab\xe9", key("ab\xe9"));
  load("ja_jp\\e006.lco");
  EXPECT_EQ(-1, vx_strxfrm(loc_, out, "\x88", sizeof out));
  EXPECT_EQ(VX_EILSEQ, loc_->error);
}

TEST_F(Collate, ThaiRows) {
  load("th_th\\0346.lco");
  struct Row {
    const char *a, *b;
    int want;
  } rows[] = {
      // a leading vowel and its consonant: the consonant first, then the vowel
      {"\xe0\xa1", "\xa2", -1},
      {"\xe1\xa1", "\xe0\xa2", -1},
      {"\xe0\xa1", "\xe1\xa1", -1},
      {"\xa1\xe0\xa2", "\xa1\xa2", 1},
      // texts ending in leading vowels are ordered by them; equal vowels compare 0 whatever
      // marks come before
      {"\xa1\xe0", "\xa1\xe1", -1},
      {"\xa1\xe8\xe0", "\xa1\xe9\xe0", 0},
      // a text that ends on the leading vowel it holds: the higher byte's text is the greater
      {"\xa1\xe0", "\xa1\xa2", 1},
      {"\xa1\xe0", "\xa1\xe5", -1},
      // a one-byte leading-vowel text: the lower first byte is the greater
      {"\xe0", "\xa1", -1},
      {"\xe1", "\xe0\xa1", -1},
      // marks decide when all else is equal
      {"\xa1\xe8", "\xa1", 1},
      {"\xa1\xe8\xa2", "\xa1\xe9\xa2", -1},
      {"\xa1\xa2", "\xa1\xa3", -1},
      // a rest of blanks
      {"\xa1  ", "\xa1", 0},
      {"\xa1\xa2", "\xa1", 1},
  };
  for (const Row &r : rows) {
    EXPECT_EQ(r.want, coll(r.a, r.b)) << r.a << " " << r.b;
    EXPECT_EQ(-r.want, coll(r.b, r.a)) << r.b << " " << r.a;
  }
  // The wide compare goes the same way.
  uint32_t wa[] = {0xe0, 0xa1, 0}, wb[] = {0xa2, 0};
  EXPECT_LT(vx_wcscoll(loc_, wa, wb), 0);

  // The key: the vowel behind its consonant, then (position, mark).
  char out[300];
  memset(out, 0x7f, sizeof out);
  EXPECT_EQ(4, vx_thai_strxfrm(loc_, out, "\xe0\xa1\xe8", sizeof out));
  EXPECT_EQ(std::string("\xa1\xe0\x03\x8f", 4), std::string(out, 4));
  EXPECT_EQ(0, out[255]);  // padded with zeros
  EXPECT_EQ('\x7f', out[256]);
  memset(out, 0x7f, sizeof out);
  EXPECT_EQ(4, loc_->op_strxfrm(loc_, out, "\xe0\xa1\xe8", 2));
  EXPECT_EQ('\x7f', out[2]);
  EXPECT_EQ(2, vx_thai_strxfrm(loc_, out, "\xd2\xd1", sizeof out));
  EXPECT_EQ(std::string("\xd1\x80", 2), std::string(out, 2));
  // A long text keys its first 255 bytes.
  std::string longer(400, '\xa1');
  EXPECT_EQ(255, vx_thai_strxfrm(loc_, out, longer.c_str(), sizeof out));
}

TEST_F(Collate, ErrorsLandInTheLocale) {
  load("fr_ca\\0333.lco");
  EXPECT_EQ(0, vx_strncoll(loc_, "abc", -1, "abd", 3));
  EXPECT_EQ(VX_ELENGTHS, loc_->error);
  loc_->error = 0;
  EXPECT_EQ(0, vx_thai_strncoll(loc_, "abc", 3, "abd", -1));
  EXPECT_EQ(VX_ELENGTHS, loc_->error);
  loc_->error = 0;
  uint32_t w[] = {'a', 0};
  EXPECT_EQ(0, vx_wcscoll(loc_, w, nullptr));
  EXPECT_EQ(VX_ENULL, loc_->error);
  loc_->error = 0;
  EXPECT_EQ(-1, vx_strxfrm(loc_, nullptr, nullptr, 0));
  EXPECT_EQ(VX_ENULL, loc_->error);
  load("ja_jp\\e006.lco");
  EXPECT_EQ(0, vx_strncoll(loc_, "\x88", 1, "a", 1));
  EXPECT_EQ(VX_EILSEQ, loc_->error);
}

TEST_F(Collate, CodeValueComparisons) {
  uint32_t abc[] = {'a', 'b', 'c', 0}, abd[] = {'a', 'b', 'd', 0}, ab[] = {'a', 'b', 0},
           high[] = {0x889f, 0};
  EXPECT_EQ(-1, vx_wcscmp(abc, abd));
  EXPECT_EQ('c', vx_wcscmp(abc, ab));
  EXPECT_EQ(0, vx_wcscmp(ab, ab));
  EXPECT_GT(vx_wcscmp(high, abc), 0);
  EXPECT_EQ(0, vx_wcscmp_counted(abc, 2, abd, 2));
  EXPECT_EQ(1, vx_wcscmp_counted(abc, 3, abd, 2));
  EXPECT_EQ(-1, vx_wcscmp_counted(abc, 3, abd, 3));
  EXPECT_EQ(0, vx_wcsncmp(abc, abd, 2));
  EXPECT_EQ(-1, vx_wcsncmp(abc, abd, 3));
  EXPECT_EQ(0, vx_wcsncmp(ab, ab, 10));
  load("ja_jp\\e006.lco");
  // The first n characters: two-byte characters count once.
  EXPECT_EQ(0, vx_mbsncmp(loc_, "\x88\x9f" "a", "\x88\x9f" "b", 1));
  EXPECT_LT(vx_mbsncmp(loc_, "\x88\x9f" "a", "\x88\x9f" "b", 2), 0);
  EXPECT_GT(vx_mbsncmp(loc_, "\x88\x9f", "a", 1), 0);
  EXPECT_GT(vx_mbsncmp(loc_, "ab", "a", 2), 0);
  EXPECT_EQ(0, vx_strcmp_len(loc_, "abc", 2, "abd", 2));
  EXPECT_EQ(1, vx_strcmp_len(loc_, "abc", 3, "abd", 2));
  EXPECT_GT(vx_strcmp_len(loc_, "ab\xe9", -1, "abz", -1), 0);  // bytes are unsigned
  EXPECT_EQ(0, vx_strcmp_len(loc_, "ab", -1, "ab", 2));
  EXPECT_EQ(VX_ELENGTHS, loc_->error);
}

}  // namespace

namespace {
using namespace voxtest;

// A memory failure anywhere in loading a locale with a full collation, its weight analysis
// included, fails the load with error 3 instead of leaving a locale with part of its lists.
TEST_F(LocaleBase, MemoryFailuresFailTheLoad) {
  vx_set_alloc_budget(1 << 30);
  ASSERT_NE("<null", set(VX_LC_ALL, "fr_ca\\0333.lco").substr(0, 5));
  int used = (1 << 30) - vx_set_alloc_budget(-1);
  ASSERT_GT(used, 10);
  int failures = 0;
  for (int n = 0; n < used; n += (n < used - 1200 ? 7 : 1)) {
    vx_locale_release(loc_);
    ASSERT_EQ(0, vx_locale_create(&loc_));
    vx_set_alloc_budget(n);
    std::string r = set(VX_LC_ALL, "fr_ca\\0333.lco");
    vx_set_alloc_budget(-1);
    if (r.substr(0, 5) != "<null") continue;
    ++failures;
    ASSERT_EQ("<null 3>", r) << "budget " << n;
  }
  EXPECT_GT(failures, 100);
}
}  // namespace
