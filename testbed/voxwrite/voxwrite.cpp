// voxwrite: the locale, conversion and registry file writers.
#include "voxwrite.h"

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <vector>

namespace voxw {
namespace {

// Converts line-based descriptions into the text files for locales, code-set conversions and the
// code-set registry. A locale description is first parsed, includes and all, into one LocaleDesc;
// its characters are then put in a fixed order, and their positions in it serve as collation
// indexes throughout the output. Class, case, collation and conversion tables all go through
// TableWriter, which stores characters as a tree of bytes. The writers set their output only on
// success and otherwise return false with a reason. The installer runs them for each entry of a
// list file and stops at the first failure.
typedef std::vector<unsigned char> Bytes;

// Class bits of the character-class leaves.
const struct {
  const char *name;
  unsigned mask;
} kClasses[] = {{"upper", 1},   {"lower", 2},    {"alpha", 4},    {"digit", 8},
                {"space", 16},  {"cntrl", 32},   {"punct", 64},   {"graph", 128},
                {"print", 256}, {"xdigit", 512}, {"blank", 1024}};

std::vector<std::string> words(const std::string &line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  std::string s;
  while (in >> s) w.push_back(s);
  return w;
}

// Codes of "41-5a,61" style ranges appended to out; false when malformed.
bool parse_ranges(const std::string &text, std::vector<unsigned> *out) {
  // Commas become blanks so that words can split the ranges. "41-5a,61" gives the 26 codes from
  // 0x41 to 0x5a and then 0x61; this order matters to callers that pair two lists by position.
  std::string t = text;
  for (char &c : t)
    if (c == ',') c = ' ';
  for (const std::string &r : words(t)) {
    char *end;
    // Numbers are hexadecimal, and a code without a dash is a range of one.
    unsigned lo = strtoul(r.c_str(), &end, 16), hi = lo;
    if (end == r.c_str()) return false;
    if (*end == '-') {
      const char *p = end + 1;
      hi = strtoul(p, &end, 16);
      if (end == p) return false;
    }
    if (*end || hi < lo) return false;
    for (unsigned c = lo; c <= hi; ++c) out->push_back(c);
  }
  return true;
}

bool unescape(const std::string &in, std::string *out) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\\') {
      *out += in[i];
      continue;
    }
    if (++i >= in.size()) return false;
    if (in[i] == 's') *out += ' ';
    else if (in[i] == '\\') *out += '\\';
    else if (in[i] == 'x' && i + 2 < in.size()) {
      *out += (char)strtoul(in.substr(i + 1, 2).c_str(), nullptr, 16);
      // Skips the first digit and stands on the second; the loop's own step moves past it.
      i += 2;
    } else return false;
  }
  return true;
}

std::string hex2(unsigned v) {
  char b[8];
  snprintf(b, sizeof b, "%02x", v & 0xFF);
  return b;
}

// A state table in its private text form, from complete characters (their bytes) to leaves
// (already written as text); characters without an entry get the default leaf.
struct TableWriter {
  struct Node {
    std::map<int, Node> children;
    std::map<int, std::string> leaves;  // leaf text of bytes that end a character here
  };
  Node root;
  // min_len starts above the one or two bytes that code_bytes can return, so the first character
  // added sets it.
  int max_len = 0, min_len = 4;

  // Each byte but the last selects or creates a child node, and the last one holds the leaf: 81 40
  // ends in children[0x81].leaves[0x40]. The sequence must not be empty, and adding it again
  // replaces the leaf.
  void add(const Bytes &seq, const std::string &leaf) {
    Node *n = &root;
    for (size_t i = 0; i + 1 < seq.size(); ++i) n = &n->children[seq[i]];
    n->leaves[seq.back()] = leaf;
    if ((int)seq.size() > max_len) max_len = (int)seq.size();
    if ((int)seq.size() < min_len) min_len = (int)seq.size();
  }

  // Records of runs of equal values: "ss" "001" "nnn" value.
  static void runs(std::string *out, const std::vector<std::string> &slot) {
    // Empty slots get no record, so a reader finds gaps from the start byte of the next record.
    for (int i = 0; i < 256;) {
      if (slot[i].empty()) {
        ++i;
        continue;
      }
      int j = i;
      while (j < 256 && slot[j] == slot[i]) ++j;
      char head[16];
      // Start and count are hexadecimal. If the slots 0x41 to 0x5a all hold "04", the record is
      // "41", "001", "01a" and "04", written as "4100101a04".
      snprintf(head, sizeof head, "%02x%03x%03x", i, 1, j - i);
      *out += head + slot[i] + "\n";
      i = j;
    }
    *out += "0000000\n";
  }

  // Writes one node and then its children, depth first. The map keeps the children in ascending
  // byte order, the same order in which their "01" marks appear in the type records, so the two
  // can be matched up.
  void node(std::string *out, const Node &n, const std::string &default_leaf) const {
    std::vector<std::string> types(256), leaves(256);
    for (const auto &c : n.children) types[c.first] = "01";
    for (const auto &l : n.leaves) {
      types[l.first] = "04";
      // A leaf equal to the default is left out, though its byte still carries the type "04". When
      // no other leaf remains, the leaf block is dropped and the header line says 0 instead of 1.
      if (l.second != default_leaf) leaves[l.first] = l.second;
    }
    bool has_leaves = false;
    for (const std::string &l : leaves) has_leaves |= !l.empty();
    *out += std::string("1 ") + (has_leaves ? "1" : "0") + "\n";
    runs(out, types);
    if (has_leaves) runs(out, leaves);
    for (const auto &c : n.children) node(out, c.second, default_leaf);
  }

  std::string text(const std::string &default_leaf) const {
    char head[32];
    // The header gives the longest and shortest character, a 1 and the default leaf: "1 2" never
    // occurs, as the maximum comes first, so one- and two-byte characters give "2 1 1 0000". An
    // empty table reports 0 and 1.
    snprintf(head, sizeof head, "%d %d 1 ", max_len, max_len ? min_len : 1);
    std::string out = head + default_leaf + "\n";
    node(&out, root, default_leaf);
    return out;
  }
};

// The two flag keeps a two-byte character with a zero lead byte apart from a single byte: 0x41
// becomes 00 41 with it and 41 without.
Bytes code_bytes(unsigned code, bool two) {
  if (two || code > 0xFF) return Bytes{(unsigned char)(code >> 8), (unsigned char)code};
  return Bytes{(unsigned char)code};
}

std::string leaf16(unsigned v) {
  char b[8];
  snprintf(b, sizeof b, "%04x", v & 0xFFFF);
  return b;
}

// Everything a locale description says, gathered by parse_locale and read by locale_object and
// collation. Included files fill the same object, so ranges and mappings add up, while a repeated
// codeset, calendar, text, ints or list line replaces the earlier one.
struct LocaleDesc {
  std::string codeset;
  // Order counts: locale_object numbers the characters as they stand here, singles before doubles.
  std::vector<unsigned> singles;
  std::vector<unsigned> doubles;  // two-byte codes
  std::map<unsigned, unsigned> classes;
  // The position of a pair plus 1 is the value its two characters get in the case table.
  std::vector<std::pair<unsigned, unsigned>> pairs;
  bool collate = false;
  // Collation beyond the default single level in code order.
  enum { DEFAULT, LEVELS, ORDER, THAI } coll_kind = DEFAULT;
  // One flag word per collation level, so the size is the number of levels.
  std::vector<unsigned> level_flags;
  std::vector<std::string> rest;                          // tokens of unnamed characters
  std::map<unsigned, std::vector<std::string>> weights;  // code -> tokens (first code, code)
  std::map<unsigned, unsigned> weight_first;              // code -> first code of its range
  struct Element {
    std::vector<unsigned> codes;
    std::vector<std::string> tokens;
  };
  // Collating elements are numbered after all characters, in the order of their lines.
  std::vector<Element> elements;
  std::vector<std::vector<unsigned>> expansions;
  std::string calendar = "gregorian";
  std::map<std::string, std::string> texts;
  std::map<std::string, std::vector<int>> ints;
  std::map<std::string, std::vector<std::string>> lists;
};

// Reads a description line by line into d and stops at the first bad line. For an error inside an
// included file the line number counts within that file.
bool parse_locale(const std::string &desc, const std::string &dir, LocaleDesc *d,
                  std::string *error, int depth = 0) {
  std::istringstream in(desc);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    std::vector<std::string> w = words(line);
    std::string rest;
    // The search for the second word starts behind the keyword; in "text t x" a search from the
    // start of the line would find the "t" of "text".
    size_t after = line.find(w[0]) + w[0].size();
    if (w.size() > 1) rest = line.substr(line.find(w[1], after));
    auto bad = [&](const char *why) {
      *error = "line " + std::to_string(number) + ": " + why;
      return false;
    };
    const std::string &k = w[0];
    if (k == "include" && w.size() == 2) {
      std::string text;
      // The depth limit ends a file that includes itself. Names are looked up in dir at every
      // depth, not beside the including file.
      if (depth > 4 || !read_file(dir + "\\" + w[1], &text)) return bad("cannot include");
      if (!parse_locale(text, dir, d, error, depth + 1)) return false;
    } else if (k == "codeset" && w.size() == 2) {
      d->codeset = w[1];
    } else if (k == "single" && w.size() >= 2) {
      if (!parse_ranges(rest, &d->singles)) return bad("bad range");
    } else if (k == "double" && w.size() == 3) {
      std::vector<unsigned> leads, trails;
      if (!parse_ranges(w[1], &leads) || !parse_ranges(w[2], &trails)) return bad("bad range");
      // Every lead is combined with every trail: "double 81-82 40-41" adds 8140, 8141, 8240 and
      // 8241.
      for (unsigned l : leads)
        for (unsigned t : trails) d->doubles.push_back(l << 8 | t);
    } else if (k == "class" && w.size() >= 3) {
      // Stays 0 for a class name that is not in kClasses, which is then rejected.
      unsigned mask = 0;
      for (const auto &c : kClasses)
        if (w[1] == c.name) mask = c.mask;
      std::vector<unsigned> codes;
      if (!mask || !parse_ranges(rest.substr(rest.find(w[2])), &codes)) return bad("bad class");
      // Bits add up over several lines: a code listed under upper, alpha and xdigit ends with 1 +
      // 4 + 512 = 517, written as 0205.
      for (unsigned c : codes) d->classes[c] |= mask;
    } else if (k == "case" && w.size() == 3) {
      std::vector<unsigned> up, low;
      if (!parse_ranges(w[1], &up) || !parse_ranges(w[2], &low) || up.size() != low.size())
        return bad("bad case ranges");
      // Codes are paired by position, so "case 41-5a 61-7a" joins 41 with 61, 42 with 62 and so
      // on; this is why both lists must have the same length.
      for (size_t i = 0; i < up.size(); ++i) d->pairs.push_back({up[i], low[i]});
    } else if (k == "collate" && w.size() == 2 && w[1] == "weights") {
      d->collate = true;
    } else if (k == "collate" && w.size() >= 3 && w[1] == "levels") {
      d->coll_kind = LocaleDesc::LEVELS;
      d->level_flags.clear();
      for (size_t i = 2; i < w.size(); ++i) d->level_flags.push_back(strtoul(w[i].c_str(), nullptr, 16));
    } else if (k == "collate" && w.size() >= 3 && w[1] == "rest") {
      d->rest.assign(w.begin() + 2, w.end());
    } else if (k == "collate" && w.size() == 2 && w[1] == "order") {
      d->coll_kind = LocaleDesc::ORDER;
    } else if (k == "collate" && w.size() == 2 && w[1] == "thai") {
      d->coll_kind = LocaleDesc::THAI;
    } else if (k == "weight" && w.size() >= 3) {
      std::vector<unsigned> codes;
      if (!parse_ranges(w[1], &codes)) return bad("bad range");
      for (unsigned c : codes) {
        d->weights[c].assign(w.begin() + 2, w.end());
        // The first code of the whole list, not of each range in it, is the base for N+S tokens:
        // with "weight 41-5a 100+1" code 41 weighs 100 and code 42 weighs 101.
        d->weight_first[c] = codes[0];
      }
    } else if ((k == "element" && w.size() >= 3) || (k == "expand" && w.size() == 2)) {
      LocaleDesc::Element e;
      std::string codes = w[1];
      for (char &c : codes)
        if (c == '+') c = ' ';
      // The codes are joined by plus signs, as in "63+68". At most 15 are allowed because
      // collation writes their count as one hexadecimal digit.
      if (!parse_ranges(codes, &e.codes) || e.codes.empty() || e.codes.size() > 15)
        return bad("bad codes");
      e.tokens.assign(w.begin() + 2, w.end());
      if (k == "element") d->elements.push_back(e);
      else d->expansions.push_back(e.codes);
    } else if (k == "calendar" && w.size() == 2) {
      d->calendar = w[1];
    } else if (k == "text" && w.size() >= 2) {
      // The value runs from its first word to the end of the line, so blanks inside it survive. A
      // name without a value stores an empty text.
      std::string value, raw = w.size() > 2 ? line.substr(line.find(w[2], after + w[1].size() + 1)) : "";
      if (!unescape(raw, &value)) return bad("bad escape");
      d->texts[w[1]] = value;
    } else if (k == "ints" && w.size() >= 2) {
      std::vector<int> v;
      for (size_t i = 2; i < w.size(); ++i) v.push_back(atoi(w[i].c_str()));
      d->ints[w[1]] = v;
    } else if (k == "list" && w.size() >= 2) {
      std::vector<std::string> items;
      std::string raw = w.size() > 2 ? line.substr(line.find(w[2], after + w[1].size() + 1)) : "";
      size_t s = 0;
      // "a||b" gives three items, the middle one empty, and a final bar adds an empty item; no
      // value at all gives an empty list. Splitting comes before unescaping, so \x7c puts a bar
      // inside an item.
      while (!raw.empty() && s <= raw.size()) {
        size_t e = raw.find('|', s);
        if (e == std::string::npos) e = raw.size();
        std::string item;
        if (!unescape(raw.substr(s, e - s), &item)) return bad("bad escape");
        items.push_back(item);
        s = e + 1;
      }
      d->lists[w[1]] = items;
    } else {
      return bad("unknown line");
    }
  }
  return true;
}

// A string field: its length, then a blank and its bytes as hexadecimal pairs.
std::string field(const std::string &value) {
  // "yes" becomes "3 796573" and an empty value just "0".
  std::string out = std::to_string(value.size());
  if (!value.empty()) {
    out += " ";
    for (unsigned char c : value) out += hex2(c);
  }
  return out + "\n";
}

// One weight token of a character: N (N + S x the code's distance from first when written
// N+S), "-" ignored (1), xK expansion K; a trailing "!" asks for the code tie-break.
bool weight_token(const std::string &token, unsigned code, unsigned first, unsigned *out) {
  std::string t = token;
  unsigned flag = 0;
  if (!t.empty() && t.back() == '!') {
    flag = 0x8000;
    t.pop_back();
  }
  // An ignored weight has no tie-break, so "-!" gives 1 as well.
  if (t == "-") {
    *out = 1;
    return true;
  }
  char *end;
  // Bit 0x4000 marks an expansion: "x3" becomes 4003. collation tests this bit to keep expansions
  // out of the largest weight.
  if (!t.empty() && t[0] == 'x') {
    *out = 0x4000 | (unsigned)strtoul(t.c_str() + 1, &end, 10);
    return *end == 0 && t.size() > 1;
  }
  unsigned v = (unsigned)strtoul(t.c_str(), &end, 10);
  if (end == t.c_str()) return false;
  // With "100+2", a first code of 0x41 and the code 0x43, the weight is 100 + 2 x 2 = 104.
  if (*end == '+') v += (unsigned)strtoul(end + 1, &end, 10) * (code - first);
  // Weights start at 2 because 1 means ignored, and end at 0x3FFF to stay clear of the flag bits
  // 0x4000 and 0x8000. "100!" thus gives 8064.
  if (*end || v < 2 || v > 0x3FFF) return false;
  *out = v | flag;
  return true;
}

// The as_specified section of the collate lines (or a code-order or Thai one): the element
// table (characters in code order, then the collating elements), the six counts, the level
// flags, the elements, the expansions and the weights.
bool collation(const LocaleDesc &d, const std::vector<std::pair<unsigned, bool>> &chars,
               std::string *o, std::string *error) {
  // The Thai form is only a name; no table, counts or weights follow it.
  if (d.coll_kind == LocaleDesc::THAI) {
    *o += "### LC_COLLATE\nthai_smo\n";
    return true;
  }
  *o += "### LC_COLLATE\nas_specified\n";
  TableWriter table;
  for (size_t i = 0; i < chars.size(); ++i)
    table.add(code_bytes(chars[i].first, chars[i].second), leaf16((unsigned)i));
  // Code order has no levels, so the weight rows below stay empty and no weight is written.
  size_t n = chars.size(), levels = d.coll_kind == LocaleDesc::ORDER ? 0 : d.level_flags.size();
  std::vector<std::vector<unsigned>> w;  // per element index, per level
  // Without a rest line an unnamed character weighs 4096 plus its code, 4161 for 0x41. Since
  // weights end at 0x3FFF, codes above 0x2fff need a weight line or a rest line whenever there are
  // levels.
  std::vector<std::string> rest = d.rest.empty() ? std::vector<std::string>{"4096+1"} : d.rest;
  auto row = [&](const std::vector<std::string> &tokens, unsigned code, unsigned first,
                 std::vector<unsigned> *out) {
    out->clear();
    for (size_t lv = 0; lv < levels; ++lv) {
      unsigned v;
      // When there are fewer tokens than levels the last one repeats: "100 50" over three levels
      // gives 100, 50, 50. No tokens at all means ignored.
      const std::string &t = tokens.empty() ? std::string("-") : tokens[std::min(lv, tokens.size() - 1)];
      if (!weight_token(t, code, first, &v)) return false;
      out->push_back(v);
    }
    return true;
  };
  // Rows are added for the characters first and the collating elements after them, so a row's
  // position equals its element index. The " %x%04x" records further down rely on this with n + i.
  for (const auto &c : chars) {
    std::vector<unsigned> r;
    auto it = d.weights.find(c.first);
    bool ok = it != d.weights.end() ? row(it->second, c.first, d.weight_first.at(c.first), &r)
                                    : row(rest, c.first, 0, &r);
    if (!ok) return *error = "bad weight of " + std::to_string(c.first), false;
    w.push_back(r);
  }
  for (const auto &e : d.elements) {
    std::vector<unsigned> r;
    // An element has no code of its own; with 0 for both code and first, the step in N+S adds
    // nothing.
    if (!row(e.tokens, 0, 0, &r)) return *error = "bad element weight", false;
    w.push_back(r);
  }
  // The tie-break bit is masked off and expansions are skipped, so this is the largest plain
  // weight, or 0 if there is none.
  unsigned largest = 0;
  for (const auto &r : w)
    for (unsigned v : r)
      if (!(v & 0x4000) && (v & 0x3FFF) > largest) largest = v & 0x3FFF;
  char head[96];
  // In order: 1 for code order, the index of the last element, levels, collating elements,
  // expansions and the largest weight. w is not empty here, since locale_object insists on
  // single-byte characters.
  snprintf(head, sizeof head, "%d %u %u %u %u %u\n", d.coll_kind == LocaleDesc::ORDER ? 1 : 0,
           (unsigned)w.size() - 1, (unsigned)levels, (unsigned)d.elements.size(),
           (unsigned)d.expansions.size(), largest);
  *o += table.text("0000") + head;
  for (size_t lv = 0; lv < levels; ++lv) *o += leaf16(d.level_flags[lv]);
  *o += "\n";
  char b[16];
  for (size_t i = 0; i < d.elements.size(); ++i) {
    // Code count and element index share one word: two codes behind 256 characters give " 20100",
    // followed by each code in eight digits.
    snprintf(b, sizeof b, " %x%04x", (unsigned)d.elements[i].codes.size(), (unsigned)(n + i));
    *o += b;
    for (unsigned c : d.elements[i].codes) snprintf(b, sizeof b, " %08x", c), *o += b;
    *o += "\n";
  }
  for (const auto &x : d.expansions) {
    snprintf(b, sizeof b, " %x", (unsigned)x.size());
    *o += b;
    for (unsigned c : x) snprintf(b, sizeof b, " %08x", c), *o += b;
    *o += "\n";
  }
  for (size_t e = 0; e < w.size(); ++e) {
    for (unsigned v : w[e]) *o += " " + leaf16(v);
    if (levels) *o += "\n";
  }
  (void)n;
  return true;
}

}  // namespace

// Replaces out with the whole file. Only a file that cannot be opened gives false; an empty one is
// read as an empty string.
bool read_file(const std::string &path, std::string *out) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return false;
  out->clear();
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  fclose(f);
  return true;
}

bool write_file(const std::string &path, const std::string &bytes) {
  // Starts past a drive root and creates a folder at each backslash; one that already exists does
  // no harm, as the result is ignored.
  for (size_t i = 3; i < path.size(); ++i)
    if (path[i] == '\\') CreateDirectoryA(path.substr(0, i).c_str(), nullptr);
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

bool locale_object(const std::string &desc, const std::string &dir, std::string *out,
                   std::string *error) {
  LocaleDesc d;
  if (!parse_locale(desc, dir, &d, error)) return false;
  // Single-byte characters are required also because the last index is written as the character
  // count minus 1.
  if (d.codeset.empty() || d.singles.empty()) {
    *error = "a locale needs a codeset and single-byte characters";
    return false;
  }
  // The order of this list fixes each character's index in both the collation table and the
  // weights, so the two must be built from it unchanged.
  std::vector<std::pair<unsigned, bool>> chars;  // code, two bytes
  for (unsigned c : d.singles) chars.push_back({c, false});
  for (unsigned c : d.doubles) chars.push_back({c, true});

  std::string o = "FILE_TYPE=locale_object\nCOMPILER_VERSION=11\nHEADER_LINES=4\n"
                  "written by voxwrite\n" + d.codeset + "\n";
  // CTYPE: classes, no locale-defined class names, case pairs, the expansion factor.
  o += "### LC_CTYPE\n";
  TableWriter classes;
  for (const auto &c : chars) {
    auto it = d.classes.find(c.first);
    classes.add(code_bytes(c.first, c.second), leaf16(it == d.classes.end() ? 0 : it->second));
  }
  o += classes.text("0000") + "0\n";
  TableWriter cases;
  std::map<unsigned, unsigned> pair_of;
  for (size_t i = 0; i < d.pairs.size(); ++i) {
    // Both halves of a pair get the same number, counted from 1, because 0 in the table means no
    // partner. For the first pair 41/61 both leaves are 0001.
    pair_of[d.pairs[i].first] = (unsigned)i + 1;
    pair_of[d.pairs[i].second] = (unsigned)i + 1;
  }
  for (const auto &c : chars) {
    auto it = pair_of.find(c.first);
    cases.add(code_bytes(c.first, c.second), leaf16(it == pair_of.end() ? 0 : it->second));
  }
  o += cases.text("0000") + std::to_string(d.pairs.size());
  // Each pair begins with its own line break, so the factor added after the loop lands on the line
  // of the last pair, or right behind the count when there are none.
  for (const auto &p : d.pairs) {
    char b[24];
    snprintf(b, sizeof b, "\n%08x %08x", p.first, p.second);
    o += b;
  }
  o += " 1.0\n";
  // COLLATE: by default one level, every character its own weight in code order.
  if (d.coll_kind == LocaleDesc::DEFAULT) {
    o += "### LC_COLLATE\nas_specified\n";
    TableWriter coll;
    for (size_t i = 0; i < chars.size(); ++i)
      coll.add(code_bytes(chars[i].first, chars[i].second), leaf16((unsigned)i));
    size_t n = chars.size();
    // Three characters give "0 2 1 0 0 4": last index 2, one level, no elements or expansions, and
    // 4 as the largest weight.
    o += coll.text("0000") + "0 " + std::to_string(n - 1) + " 1 0 0 " + std::to_string(n + 1) +
         "\n0001\n";
    // Weights begin at 2, as 1 stands for an ignored character; sixteen go on a line.
    for (size_t i = 0; i < n; ++i) o += leaf16((unsigned)i + 2) + ((i % 16 == 15) ? "\n" : " ");
    o += "\n";
  } else if (!collation(d, chars, &o, error)) {
    return false;
  }
  // A text the description leaves out is looked up as empty and written as "0", so its place in
  // the sequence is kept.
  auto text = [&](const char *name) { return field(d.texts[name]); };
  // With fixed 0 the count comes first, so "ints grouping 3 3" gives "2 3 3 "; otherwise no count
  // is written and the values are cut or filled with zeros to the fixed size.
  auto ints = [&](const char *name, size_t fixed) {
    std::vector<int> v = d.ints[name];
    std::string s = fixed ? "" : std::to_string(v.size()) + " ";
    if (fixed) v.resize(fixed, 0);
    for (int x : v) s += std::to_string(x) + " ";
    return s + "\n";
  };
  // Follows the same rule as ints: a count for a free length, or cutting and padding with empty
  // items for a fixed one.
  auto list = [&](const char *name, size_t fixed) {
    std::vector<std::string> v = d.lists[name];
    std::string s = fixed ? "" : std::to_string(v.size()) + "\n";
    if (fixed) v.resize(fixed);
    for (const std::string &x : v) s += field(x);
    return s;
  };
  // The output carries no field names from here on; a value is known only by its position, so
  // these calls must keep their order.
  o += "### LC_NUMERIC\n" + text("decimal_point") + text("thousands_sep") + ints("grouping", 0) +
       text("numeric_extra1") + text("numeric_extra2");
  o += "### LC_MONETARY\n" + text("int_curr_symbol") + text("currency_symbol") +
       text("mon_decimal_point") + text("mon_thousands_sep") + ints("mon_grouping", 0) +
       text("positive_sign") + text("negative_sign") + ints("monetary", 8);
  o += "### LC_TIME\n" + d.calendar + "\n" + list("abday", 7) + list("day", 7) +
       list("abmon", 0) + list("mon", 0) + text("d_t_fmt") + text("d_fmt") + text("t_fmt") +
       text("am_str") + text("pm_str") + text("t_fmt_ampm") + list("era", 0) +
       text("era_d_fmt") + text("era_t_fmt") + text("era_d_t_fmt") + list("alt_digits", 0);
  o += "### LC_MESSAGES\n" + text("yesexpr") + text("noexpr") + text("yesstr") + text("nostr");
  *out = o;
  return true;
}

bool conversion_object(const std::string &desc, std::string *out, std::string *error) {
  std::istringstream in(desc);
  std::string line;
  // Sorted by code and holding one leaf per code, so a later map or substitute line for the same
  // code wins.
  std::map<unsigned, std::string> leaves;  // source code to leaf text
  int number = 0, source_max = 1;
  leaves[0] = "0900";  // the terminator ends a terminated input
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> w = words(line);
    if (w.empty() || w[0][0] == '#') continue;
    std::vector<unsigned> from, to;
    if (w[0] == "chars" && w.size() >= 2) {  // source characters, unmapped unless mapped later
      if (!parse_ranges(line.substr(line.find(w[1])), &from)) {
        *error = "line " + std::to_string(number) + ": bad range";
        return false;
      }
      for (unsigned c : from) {
        if (c > 0xFF) source_max = 2;
        // Only codes without a leaf are marked unmapped, so a chars line after a map line does not
        // undo the mapping. "00" is also the table's default leaf and gets no leaf record.
        if (!leaves.count(c)) leaves[c] = "00";
      }
      continue;
    }
    // The line must split into exactly four words, so blanks are needed around "=" and not allowed
    // within the ranges. The target has as many codes as the source, or one for all.
    if (w.size() != 4 || (w[0] != "map" && w[0] != "substitute") || w[2] != "=" ||
        !parse_ranges(w[1], &from) || !parse_ranges(w[3], &to) ||
        (to.size() != from.size() && to.size() != 1)) {
      *error = "line " + std::to_string(number) + ": bad mapping";
      return false;
    }
    const char *flags = w[0] == "map" ? "11" : "31";
    for (size_t i = 0; i < from.size(); ++i) {
      if (from[i] > 0xFF) source_max = 2;
      // "map 41 = 61" gives the leaf "1161", and "substitute 80-82 = 3f" gives "313f" to all three
      // codes.
      leaves[from[i]] = flags + hex2(to.size() == 1 ? to[0] : to[i]);
    }
  }
  TableWriter t;
  for (const auto &l : leaves) t.add(code_bytes(l.first, source_max == 2 && l.first > 0xFF), l.second);
  std::string o = "FILE_TYPE=codeset_conversion_object\nCOMPILER_VERSION=9\nHEADER_LINES=3\n";
  // source_max is 2 as soon as one source code lies above 0xFF, which matches the two bytes
  // code_bytes makes of such a code.
  o += "0 0\n0000\n1 1 0 0 1 " + std::to_string(source_max) + " 0\n1.0\n";
  o += t.text("00");
  *out = o;
  return true;
}

bool registry(const std::string &desc, std::string *out, std::string *error) {
  std::istringstream in(desc);
  std::string line;
  std::string o = "# code-set registry written by voxwrite\n";
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    // Splitting at white space also drops the carriage return of a CRLF line.
    std::vector<std::string> w = words(line);
    if (w.empty() || w[0][0] == '#') continue;
    // An entry is a name of at most 21 characters and a number in plain decimal digits, without a
    // sign.
    if (w.size() != 2 || w[0].size() > 21 || w[1].find_first_not_of("0123456789") != std::string::npos) {
      *error = "line " + std::to_string(number) + ": bad entry";
      return false;
    }
    o += w[0] + " " + w[1] + "\n";
  }
  *out = o;
  return true;
}

// Each line of install.list holds a kind, a description file in set_dir and a target below
// corvalisdir. Files written before a failing line stay in place.
bool install(const std::string &set_dir, const std::string &corvalisdir, std::string *error) {
  std::string list;
  if (!read_file(set_dir + "\\install.list", &list)) {
    *error = "no install.list in " + set_dir;
    return false;
  }
  std::istringstream in(list);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> w = words(line);
    if (w.empty() || w[0][0] == '#') continue;
    std::string desc, text;
    if (w.size() != 3 || !read_file(set_dir + "\\" + w[1], &desc)) {
      *error = "bad install line: " + line;
      return false;
    }
    // Includes of a locale are looked up in set_dir itself, even if its description lies in a
    // subfolder.
    bool ok = w[0] == "locale" ? locale_object(desc, set_dir, &text, error)
              : w[0] == "cvo"  ? conversion_object(desc, &text, error)
              : w[0] == "registry" ? registry(desc, &text, error)
                                   : (*error = "unknown kind", false);
    if (!ok) {
      *error = w[1] + ": " + *error;
      return false;
    }
    std::string target = w[2];
    // write_file creates folders only at backslashes, so slashes in the target are turned first.
    for (char &c : target)
      if (c == '/') c = '\\';
    if (!write_file(corvalisdir + "\\" + target, text)) {
      *error = "cannot write " + target;
      return false;
    }
  }
  return true;
}

}  // namespace voxw
