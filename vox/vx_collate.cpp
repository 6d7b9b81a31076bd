// vx_collate: the COLLATE analysis, compare, sort keys, single-byte pairs, Thai ordering and
// code-value comparisons.
#include "vox/vx_collate.h"

#include <stdint.h>
#include <string.h>

#include "vox/vx.h"
#include "vox/vx_char.h"
#include "vox/vx_hooks.h"
#include "vox/vx_locale.h"
#include "vox/vx_st.h"

namespace {

// ---------------------------------------------------------------------------------------
// Small helpers

// The element index of a character code, or -1 when the COLLATE table has none.
int element_of(const VxLocale *l, uint32_t code) {
  // A table whose characters are all one byte long is read straight from the root node. Other
  // tables, and codes of 256 and up, go through the general lookup.
  const VxStateTable *t = l->coll_table;
  int err = 0;
  const void *leaf;
  if (code < 256 && t && t->root && t->max_len == 1) {
    const VxStateNode *root = t->root;
    if (!root->types || root->types[code] != VX_ST_END) return -1;
    // Leaves lie at a stride of 1 << leaf_shift bytes, so code 0x41 with a shift of 1 reads at
    // offset 0x82. A root without leaves gives the table's default leaf to the codes that end
    // there.
    leaf = root->leaves ? root->leaves + ((size_t)code << t->leaf_shift) : t->default_leaf;
  } else {
    leaf = vx_st_lookup_code(&err, code, t);
  }
  if (!leaf) return -1;
  uint16_t e;
  memcpy(&e, leaf, 2);
  // An element above coll_max_element is reported as missing, so callers can index the weight rows
  // with a result that is not -1 without a further check.
  return e <= l->coll_max_element ? e : -1;
}

// The bytes of a code as the table walks them (most significant first, at least the table's
// shortest length); their count.
int code_bytes(const VxStateTable *t, uint32_t code, uint8_t *out) {
  // The table's shortest length pads small codes with leading zero bytes: code 0x41 with min_len 2
  // becomes 00 41. Larger codes widen by their own size, so 0x3042 takes 30 42 even when min_len
  // is 1.
  int n = t && t->min_len > 1 ? t->min_len : 1;
  if (n > 4) n = 4;
  if (code > 0xFF && n < 2) n = 2;
  if (code > 0xFFFF && n < 3) n = 3;
  if (code > 0xFFFFFF) n = 4;
  for (int i = 0; i < n; ++i) out[i] = (uint8_t)(code >> (8 * (n - 1 - i)));
  return n;
}

// A scratch array: on the stack for short texts, else from the hook.
template <typename T, int N>
struct Scratch {
  T local[N];
  // This points into the object itself, so a Scratch must not be copied: the copy would use the
  // first object's array and take it for a heap block when destroyed.
  T *data = local;
  // Call this once, before data is used. Up to N items stay in local; above that the block comes
  // from the hook and the destructor returns it. The contents are not initialised, and on false
  // data is null.
  bool get(int n) {
    if (n <= N) return true;
    data = (T *)vx_malloc(sizeof(T) * (size_t)n);
    return data != nullptr;
  }
  ~Scratch() {
    if (data != local) vx_free(data);
  }
};

int sign(long long v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// The difference of two 32-bit codes can reach 4294967295 either way, which does not fit an int.
// The range is symmetric, so a caller can negate the result without overflow.
int clamp_int(long long v) {
  return v > 0x7FFFFFFF ? 0x7FFFFFFF : v < -0x7FFFFFFF ? -0x7FFFFFFF : (int)v;
}

// Resolves the two lengths of a compare: both -1 (terminated) or both given.
template <typename C>
bool resolve_lengths(VxLocale *l, const C *a, int *la, const C *b, int *lb) {
  // On false the error is already set on the locale, and the comparisons that call this return 0.
  // A 0 from them therefore means equal only when no error was set.
  if (!a || !b) return vx_set_error(l, VX_ENULL), false;
  if ((*la < 0) != (*lb < 0)) return vx_set_error(l, VX_ELENGTHS), false;
  if (*la < 0) {
    // Only terminated texts are scanned. Given lengths are kept as they are, so counted texts may
    // contain zero codes.
    int n = 0;
    while (a[n]) ++n;
    *la = n;
    n = 0;
    while (b[n]) ++n;
    *lb = n;
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Reading: what the weights give

struct Form {
  // Owned by the list until analyse_weights hands it to the locale and puts null here.
  char *text;
  int element;
};

struct Forms {
  // There is no destructor: release() has to be called on every way out once forms were added.
  Form *items = nullptr;
  int count = 0, room = 0;
  // A skipped form also returns true; false means memory ran out. The list stays consistent then,
  // because count grows only after the text was allocated, so release() still frees exactly what
  // was stored.
  bool add(const uint8_t *bytes, int n, int element) {
    if (n <= 0 || memchr(bytes, 0, (size_t)n)) return true;  // the terminator is no form
    if (count == room) {
      // Room goes 64, 128, 256 and so on, and the old entries move over with their text pointers,
      // so only the array itself is freed here.
      int r = room ? room * 2 : 64;
      Form *grown = (Form *)vx_malloc(sizeof(Form) * (size_t)r);
      if (!grown) return false;
      if (count) memcpy(grown, items, sizeof(Form) * (size_t)count);
      vx_free(items);
      items = grown;
      room = r;
    }
    char *t = (char *)vx_malloc((size_t)n + 1);
    if (!t) return false;
    memcpy(t, bytes, (size_t)n);
    t[n] = 0;
    items[count++] = Form{t, element};
    return true;
  }
  void release() {
    for (int i = 0; i < count; ++i) vx_free(items[i].text);
    vx_free(items);
  }
};

// Every complete character of the table, with its element.
bool walk_characters(const VxLocale *l, const VxStateNode *n, uint8_t *path, int depth,
                     Forms *forms) {
  // The path buffer holds four bytes, which bounds the recursion whatever the table's nodes say.
  if (!n || !n->types || depth >= 4) return true;
  const VxStateTable *t = l->coll_table;
  // Bytes are tried in rising order and children are entered at once, so forms are added in byte
  // order. analyse_weights takes the last form of a group as its representative, so this order
  // affects its result.
  for (int b = 0; b < 256; ++b) {
    path[depth] = (uint8_t)b;
    if (n->types[b] == VX_ST_END) {
      int err = 0, len = 0;
      // The leaf is fetched again from the root through the collected path. A lookup that consumes
      // another number of bytes did not end at this node, and its character is passed over.
      const void *leaf = vx_st_lookup_n(path, t, depth + 1, &len, &err);
      if (!leaf || len != depth + 1) continue;
      uint16_t e;
      memcpy(&e, leaf, 2);
      if (e <= l->coll_max_element && !forms->add(path, depth + 1, e)) return false;
    } else if (n->types[b] == VX_ST_MORE && n->children && n->child_index[b] < n->child_count) {
      if (!walk_characters(l, n->children[n->child_index[b]], path, depth + 1, forms))
        return false;
    }
  }
  return true;
}

// The byte form of a code sequence into out (room for 4 bytes per code).
int codes_to_bytes(const VxLocale *l, const uint32_t *codes, int count, uint8_t *out) {
  // Nothing is checked against the size of out: the caller provides four bytes for each code.
  int n = 0;
  for (int i = 0; i < count; ++i) n += code_bytes(l->coll_table, codes[i], out + n);
  return n;
}

// Which elements are ignored at every level and which share their weights; the ignorable byte
// forms and the equal-weight pairs. False on memory.
bool analyse_weights(VxLocale *l) {
  int levels = l->coll_levels, count = l->coll_max_element + 1;
  if (levels <= 0 || count <= 0) return true;
  uint16_t *const *w = l->coll_weights;
  // For each element: -1 when it is ignored at every level, otherwise the element that stands for
  // its group, which is the element itself unless an earlier one has the same weights.
  int *group = (int *)vx_malloc(sizeof(int) * (size_t)count);
  // The hash size is a power of two and at least twice the element count, so the table is at most
  // half full. The mask can replace a modulo, and probing is sure to meet an empty slot. With 100
  // elements it is 256.
  int size = 1;
  while (size < 2 * count) size <<= 1;
  int *hash = (int *)vx_malloc(sizeof(int) * (size_t)size);
  if (!group || !hash) {
    vx_free(group);
    vx_free(hash);
    return false;
  }
  for (int i = 0; i < size; ++i) hash[i] = -1;
  // Equal hashes do not prove equal weights, so a probe compares the rows of every level.
  auto same = [&](int x, int y) {
    for (int lv = 0; lv < levels; ++lv)
      if (w[lv][x] != w[lv][y]) return false;
    return true;
  };
  // Stays false while there is nothing to report; the forms are then not collected and the locale
  // gets no lists.
  bool any = false;
  for (int e = 0; e < count; ++e) {
    // These are gathered over all levels: ignorable needs the ignore weight at each level, tie
    // needs the tie bit at one, and expansion needs the expand bit at level 0 and the same value
    // at all the others.
    bool ignorable = true, tie = false, expansion = (w[0][e] & VX_COLL_EXPAND) != 0;
    uint32_t h = 2166136261u;
    for (int lv = 0; lv < levels; ++lv) {
      uint16_t v = w[lv][e];
      ignorable &= v == VX_COLL_IGNORE;
      tie |= (v & VX_COLL_TIE) != 0;
      expansion &= v == w[0][e];
      h = (h ^ v) * 16777619u;
    }
    if (ignorable) {
      group[e] = -1;
      any = true;
      continue;
    }
    group[e] = e;
    // Weights with the tie bit are told apart by position value, so such an element is never equal
    // to another one and stays out of the hash.
    if (tie) continue;
    int slot = (int)(h & (uint32_t)(size - 1));
    while (hash[slot] >= 0 && !same(hash[slot], e)) slot = (slot + 1) & (size - 1);
    // An expansion counts even without a twin, because its code sequence weighs the same as the
    // element itself and gives a second form for the group.
    any |= expansion;
    if (hash[slot] < 0) {
      hash[slot] = e;
    } else if (!expansion) {
      group[e] = hash[slot];  // the first earlier element of the same weights
      any = true;
    }
  }
  vx_free(hash);
  bool ok = true;
  Forms forms;
  if (any) {
    // Room for 15 codes of four bytes; the entries and expansions converted into it must not be
    // longer.
    uint8_t bytes[15 * 4];
    // The order of the three sources matters: entries first, then expansions, then the characters
    // of the table. The last form of a group represents it, so a group that has a character is
    // represented by one.
    for (int i = 0; ok && i < l->coll_element_count; ++i) {
      const VxCollElement &c = l->coll_entries[i];
      ok = forms.add(bytes, codes_to_bytes(l, c.codes, c.count, bytes), c.element);
    }
    for (int e = 0; ok && e < count; ++e) {
      uint16_t v = w[0][e];
      // Only an expansion that stands for itself and whose index lies inside the expansion table
      // gets a form. The loop below also demands the same expansion at all levels, since otherwise
      // the sequence would match at some levels only.
      if (group[e] != e || !(v & VX_COLL_EXPAND) || (v & VX_COLL_WEIGHT) >= l->coll_expansion_count)
        continue;
      bool every = true;
      for (int lv = 1; lv < levels; ++lv) every &= w[lv][e] == v;
      if (!every) continue;
      const VxCollExpansion &x = l->coll_expansions[v & VX_COLL_WEIGHT];
      ok = forms.add(bytes, codes_to_bytes(l, x.codes, x.count, bytes), e);
    }
    uint8_t path[4];
    if (ok) ok = walk_characters(l, l->coll_table->root, path, 0, &forms);
  }
  int *last = ok && any ? (int *)vx_malloc(sizeof(int) * (size_t)count) : nullptr;
  if (any && !last) ok = false;
  if (ok && any) {
    // The first pass finds the last form of each group, the second counts the others as pairs. If
    // forms 0, 1 and 2 share group 5, last[5] becomes 2 and there are two pairs: 0 with 2 and 1
    // with 2.
    int ignorables = 0, pairs = 0;
    for (int e = 0; e < count; ++e) last[e] = -1;
    for (int i = 0; i < forms.count; ++i) {
      int g = group[forms.items[i].element];
      if (g < 0) ++ignorables;
      else last[g] = i;
    }
    for (int i = 0; i < forms.count; ++i) {
      int g = group[forms.items[i].element];
      if (g >= 0 && last[g] != i) ++pairs;
    }
    // Both lists have one zeroed slot more than they need, which ends them for vx_collate_free. As
    // the whole array is zeroed first, a list that is only partly filled when memory runs out is
    // ended as well.
    l->coll_elements = (char **)vx_malloc(sizeof(char *) * (size_t)(ignorables + 1));
    if (l->coll_elements) memset(l->coll_elements, 0, sizeof(char *) * (size_t)(ignorables + 1));
    l->coll_pairs = (VxCollPair *)vx_malloc(sizeof(VxCollPair) * (size_t)(pairs + 1));
    if (l->coll_pairs) memset(l->coll_pairs, 0, sizeof(VxCollPair) * (size_t)(pairs + 1));
    ok = l->coll_elements && l->coll_pairs;
    if (ok) {
      int ni = 0, np = 0;
      for (int i = 0; ok && i < forms.count; ++i) {
        Form &f = forms.items[i];
        int g = group[f.element];
        if (g < 0) {
          // The string passes to the locale; clearing the pointer keeps forms.release() from
          // freeing it.
          l->coll_elements[ni++] = f.text;
          f.text = nullptr;
        } else if (last[g] != i) {
          // Each pair gets its own copy of the representative, because vx_collate_free frees both
          // strings of every pair.
          char *rep = vx_strdup(forms.items[last[g]].text);
          if (!rep) {
            ok = false;
            break;
          }
          l->coll_pairs[np++] = VxCollPair{f.text, rep};
          f.text = nullptr;
        }
      }
    }
  }
  vx_free(last);
  forms.release();
  vx_free(group);
  // After a failure the lists built so far remain in the locale, and vx_collate_free releases
  // them.
  return ok;
}

// ---------------------------------------------------------------------------------------
// The weight iterator

struct Mark {
  int entry;  // index in coll_entries, -1 for none
  int index;  // position within the entry
};

// Marks the collating elements of a text: at each position the first entry (in table order)
// whose codes begin the text there; the scan goes on after it.
template <typename C>
void mark_elements(const VxLocale *l, const C *text, int n, Mark *marks) {
  for (int i = 0; i < n; ++i) marks[i] = Mark{-1, 0};
  // The start flags save the scan of all entries at characters that begin none of them. Only codes
  // below 256 have a flag; higher codes are scanned for each time.
  const int *starts = l->coll_entry_starts;
  for (int pos = 0; pos < n;) {
    int found = -1;
    if (!starts || text[pos] >= 256 || starts[text[pos]]) {
      // The first match in table order wins, not the longest. With the entries "ch" and then
      // "chs", the text "chs" is marked as "ch" and the s stays a character of its own.
      for (int k = 0; k < l->coll_element_count && found < 0; ++k) {
        const VxCollElement &e = l->coll_entries[k];
        if (e.count <= 0 || e.count > n - pos) continue;
        int j = 0;
        while (j < e.count && (uint32_t)text[pos + j] == e.codes[j]) ++j;
        if (j == e.count) found = k;
      }
    }
    if (found < 0) {
      ++pos;
      continue;
    }
    // Each position of the match stores its offset, so a walk from either end can tell how far the
    // element reaches. For "ach" and entry 0 "ch" the marks are {-1,0}, {0,0}, {0,1}.
    for (int j = 0; j < l->coll_entries[found].count; ++j) marks[pos + j] = Mark{found, j};
    pos += l->coll_entries[found].count;
  }
}

// One level of one text. Forward levels start at the first character, backward ones at the
// last. first_byte_ties: an element's position value is its first code (the single-byte
// element pair), else 1.
template <typename C>
struct WeightIter {
  const VxLocale *l;
  const C *text;
  int n;
  const uint16_t *weights;
  int dir;
  const Mark *marks;
  const int *elements;  // element of each position (-1 none), or NULL to look them up
  bool first_byte_ties;
  int pos;
  // While this is set, next() reads the codes of the expansion and leaves pos on the character
  // that owns it.
  const VxCollExpansion *exp = nullptr;
  int exp_pos = 0, owner_step = 0;

  WeightIter(const VxLocale *locale, const C *t, int count, int level, bool forward,
             const Mark *m, bool ties, const int *elems = nullptr)
      : l(locale), text(t), n(count), weights(locale->coll_weights[level]),
        dir(forward ? 1 : -1), marks(m), elements(elems), first_byte_ties(ties),
        pos(forward ? 0 : count - 1) {}

  // The next weight (0 at the end) with its position value.
  uint16_t next(uint32_t *value) {
    // Loops until there is a weight to return, so ignored elements, entering an expansion and
    // leaving one never show to the caller.
    for (;;) {
      if (exp) {
        if (exp_pos >= 0 && exp_pos < exp->count) {
          uint32_t code = exp->codes[exp_pos];
          exp_pos += dir;
          int e = element_of(l, code);
          // A code of the expansion that has no element is skipped, whereas in the text itself
          // such a code ends the walk.
          if (e < 0) continue;
          uint16_t w = weights[e];
          // An expansion is not followed inside another one.
          if (w == VX_COLL_IGNORE || (w & VX_COLL_EXPAND)) continue;
          *value = code;
          return w;
        }
        // The expansion is used up: return to the text.
        exp = nullptr;
        pos += owner_step;  // leaving the expansion steps past the character that owned it
        continue;
      }
      if (pos < 0 || pos >= n) {
        *value = 0;
        return 0;
      }
      int e, step;
      if (marks && marks[pos].entry >= 0) {
        const VxCollElement &c = l->coll_entries[marks[pos].entry];
        int k = marks[pos].index;
        e = c.element;
        *value = first_byte_ties ? (uint32_t)text[pos - k] : 1;
        // Steps over the whole element from either side. For three codes, a forward walk at offset
        // 0 moves +3 and a backward walk at offset 2 moves -3.
        step = dir > 0 ? c.count - k : -(k + 1);
      } else {
        e = elements ? elements[pos] : element_of(l, (uint32_t)text[pos]);
        if (e < 0) {  // no element: the text ends here
          // Moving pos outside the text makes later calls return 0 as well, so nothing behind the
          // unknown code affects this level.
          pos = dir > 0 ? n : -1;
          *value = 0;
          return 0;
        }
        *value = (uint32_t)text[pos];
        step = dir;
      }
      uint16_t w = weights[e];
      // The low bits are an index here, not a weight. An index outside the expansion table is not
      // followed and the value goes on as an ordinary weight.
      if ((w & VX_COLL_EXPAND) && (int)(w & VX_COLL_WEIGHT) < l->coll_expansion_count) {
        exp = &l->coll_expansions[w & VX_COLL_WEIGHT];
        // A backward level reads the expansion from its last code too.
        exp_pos = dir > 0 ? 0 : exp->count - 1;
        owner_step = step;
        continue;
      }
      // The step comes before the ignore test; otherwise an ignored element would be read again
      // without end.
      pos += step;
      if (w == VX_COLL_IGNORE) continue;
      return w;
    }
  }
};

bool level_forward(const VxLocale *l, int level) { return (l->coll_level_flags[level] & 1) != 0; }

// Level by level: the first level that differs decides.
template <typename C>
int compare_levels(const VxLocale *l, const C *a, int la, const Mark *ma, const C *b, int lb,
                   const Mark *mb, bool forward_only, bool first_byte_ties) {
  // Each level starts again with fresh iterators over the whole text, so a difference at an early
  // level outweighs everything at later ones, however far back in the text it lies.
  for (int lv = 0; lv < l->coll_levels; ++lv) {
    bool forward = forward_only || level_forward(l, lv);
    WeightIter<C> ia(l, a, la, lv, forward, ma, first_byte_ties);
    WeightIter<C> ib(l, b, lb, lv, forward, mb, first_byte_ties);
    for (;;) {
      uint32_t pa, pb;
      uint16_t wa = ia.next(&pa), wb = ib.next(&pb);
      // A text that runs out first at this level is the smaller. If both run out together, the
      // next level decides.
      if (!wa || !wb) {
        if (!wa && !wb) break;
        return wa ? 1 : -1;
      }
      // The flag bits are masked off before comparing. Position values count only for equal
      // weights with the tie bit: codes 0x61 and 0x62 sharing such a weight give -1, while without
      // the bit the walk goes on.
      int va = wa & VX_COLL_WEIGHT, vb = wb & VX_COLL_WEIGHT;
      if (va != vb) return va < vb ? -1 : 1;
      if ((wa & VX_COLL_TIE) && pa != pb) return pa < pb ? -1 : 1;
    }
  }
  // Texts with different codes can end here as equal, for instance when they differ only in
  // ignored elements.
  return 0;
}

// The general compare of two counted texts, with their element marks.
template <typename C>
int compare_texts(VxLocale *l, const C *a, int la, const C *b, int lb, bool forward_only,
                  bool first_byte_ties, bool elements) {
  // Without collating elements there is nothing to mark, and the iterators get null marks.
  if (!elements || l->coll_element_count <= 0)
    return compare_levels(l, a, la, (const Mark *)nullptr, b, lb, (const Mark *)nullptr,
                          forward_only, first_byte_ties);
  Scratch<Mark, 128> ma, mb;
  if (!ma.get(la) || !mb.get(lb)) return vx_set_error(l, VX_ENOMEM), 0;
  mark_elements(l, a, la, ma.data);
  mark_elements(l, b, lb, mb.data);
  return compare_levels(l, a, la, (const Mark *)ma.data, b, lb, (const Mark *)mb.data,
                        forward_only, first_byte_ties);
}

// ---------------------------------------------------------------------------------------
// Sort keys

struct KeyOut {
  char *out;
  int room;
  int length = 0;
  // Bytes beyond room are counted but not stored, so length ends up as the size of the full key
  // and a caller can measure with a room of 0.
  void put(uint8_t byte) {
    if (length < room) out[length] = (char)byte;
    ++length;
  }
  // value in base 254, each digit + 2 (bytes 2..255), count digits, most significant first.
  void digits(uint32_t value, int count) {
    if (count == 1) return put((uint8_t)(value + 2));
    if (count == 2) {
      put((uint8_t)(value / 254 + 2));
      return put((uint8_t)(value % 254 + 2));
    }
    uint8_t d[5];
    for (int i = count - 1; i >= 0; --i) {
      d[i] = (uint8_t)(value % 254 + 2);
      value /= 254;
    }
    for (int i = 0; i < count; ++i) put(d[i]);
  }
  void finish() {
    // The terminator is not part of length and is stored only if there is room: a key of exactly
    // room bytes has none.
    if (length < room) out[length] = 0;
  }
};

// Digits of a weight (written less 2) counted against the largest weight.
int weight_digits(uint32_t largest) {
  // The limits are powers of 254 less one: 254 * 254 - 1 is 64515, the largest value two digits
  // can hold.
  if (largest < 254) return 1;
  if (largest <= 64515u) return 2;
  if (largest <= 16387063u) return 3;
  if (largest <= 4162314255u) return 4;
  return 5;
}

// Digits of a position value (written whole, since codes 0 and 1 and the value 1 of an element
// occur) counted against the code range.
int value_digits(uint32_t largest) {
  // For the results of code_range this gives 2 digits for 0xFF, 3 for 0xFFFF, 4 for 0xFFFFFF and 5
  // for 0xFFFFFFFF. The wide type matters: 254 to the fifth power does not fit 32 bits, and the
  // loop would not end properly.
  int k = 1;
  for (unsigned long long cap = 254; cap <= largest; cap *= 254) ++k;
  return k;
}

// The code range of position values: by the most bytes per character of the CTYPE table (all
// four bytes when it has no characters).
uint32_t code_range(const VxLocale *l) {
  int n = l->ctype_table ? l->ctype_table->max_len : 0;
  switch (n) {
    case 1: return 0xFF;
    case 2: return 0xFFFF;
    case 3: return 0xFFFFFF;
    default: return 0xFFFFFFFF;
  }
}

// Writes the levels one after the other and returns the full key length without terminator, or -1
// when the marks cannot be allocated.
int weighted_key(VxLocale *l, char *out, const uint32_t *text, int room) {
  int n = 0;
  while (text[n]) ++n;
  Scratch<Mark, 128> marks;
  const Mark *m = nullptr;
  if (l->coll_element_count > 0) {
    if (!marks.get(n)) return vx_set_error(l, VX_ENOMEM), -1;
    mark_elements(l, text, n, marks.data);
    m = marks.data;
  }
  // Every level walks the same characters: their elements are looked up once.
  Scratch<int, 256> elements;
  const int *elems = nullptr;
  // This is only a shortcut: if memory is short, elems stays null and the iterator looks each
  // element up itself. With a single level it would save nothing.
  if (l->coll_levels > 1 && elements.get(n)) {
    for (int i = 0; i < n; ++i) elements.data[i] = element_of(l, text[i]);
    elems = elements.data;
  }
  KeyOut key{out, room};
  // The width must cover every weight that gets written, which is why vx_collate_analyse raises
  // coll_max_weight to the largest one found.
  int wd = weight_digits((uint32_t)(l->coll_max_weight > 0 ? l->coll_max_weight : 0));
  int vd = value_digits(code_range(l));
  for (int lv = 0; lv < l->coll_levels; ++lv) {
    // The separator is lower than all digit bytes, so a text whose weights end here sorts before
    // one that continues, as in compare_levels.
    if (lv > 0) key.put(1);
    WeightIter<uint32_t> it(l, text, n, lv, level_forward(l, lv), m, false, elems);
    for (;;) {
      uint32_t value;
      uint16_t w = it.next(&value);
      if (!w) break;
      // A tied weight is followed by the position value, in as many digits for every character, so
      // that bytes of different keys stay aligned.
      if (w & VX_COLL_TIE) {
        // Weights are written less 2, so a weight of 2 becomes digit 0 and is stored as byte 2.
        key.digits((w & VX_COLL_WEIGHT) - 2u, wd);
        key.digits(value, vd);
      } else {
        key.digits((w & VX_COLL_WEIGHT) - 2u, wd);
      }
    }
  }
  key.finish();
  return key.length;
}

// ---------------------------------------------------------------------------------------
// Thai

enum { THAI_ORDINARY = 0, THAI_VOWEL = 1, THAI_MARK = 2, THAI_NBSP = 3 };

// Only the walk of thai_walk and the one-byte rule of vx_thai_strncoll use these classes. The sort
// key tests its own ranges, where marks reach up to 0xEE.
int thai_class(uint8_t c) {
  if (c >= 0xE0 && c <= 0xE4) return THAI_VOWEL;
  if (c >= 0xE7 && c <= 0xEC) return THAI_MARK;
  if (c == 0xA0) return THAI_NBSP;
  return THAI_ORDINARY;
}

// Used for sort keys alone: 0xD0 to 0xEF go through the table at index c - 0xD0 and other bytes
// stay as they are. The walk compares the bytes unmapped.
uint8_t thai_key_byte(uint8_t c) {
  static const uint8_t kMap[32] = {
      0xD0, 0x80, 0xD1, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF,
      0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0x8E, 0x8F, 0x90, 0x91, 0x92, 0x93, 0x94, 0x95, 0xEF};
  return (c >= 0xD0 && c <= 0xEF) ? kMap[c - 0xD0] : c;
}

// HELD means the text has stepped past a vowel and stands on the byte after it. DUE means that
// byte has matched the other text and the held vowel is compared next. CROSS means the other text
// showed a vowel of its own while one was due.
enum ThaiState { NONE, A_HELD, B_HELD, BOTH_HELD, A_DUE, B_DUE, CROSS };

// One text of the Thai walk: its bytes, where it is, the vowel it holds, its marks.
struct ThaiText {
  const uint8_t *s;
  int n;
  int i = 0;
  uint8_t held = 0;
  // Tells, when a text has ended, whether its last byte was a mark; the end of thai_walk depends
  // on it.
  bool after_mark = false;
  // Two bytes for each mark, its position and then the mark, so the buffer needs twice the text
  // length.
  uint8_t *marks;
  int mark_count = 0;
  bool ended() const { return i >= n; }
  uint8_t cur() const { return s[i]; }
  void step() {
    ++i;
    after_mark = false;
  }
  void record() {
    // Positions count from 1 and stay at 255 from there on, to fit a byte.
    marks[mark_count++] = (uint8_t)(i + 1 > 255 ? 255 : i + 1);
    marks[mark_count++] = s[i];
    ++i;
    after_mark = true;
  }
};

int thai_marks(const ThaiText &a, const ThaiText &b) {
  // The position byte comes before the mark byte, so where the marks first differ in place, the
  // text with the later mark is the greater.
  for (int k = 0; k < a.mark_count && k < b.mark_count; ++k)
    if (a.marks[k] != b.marks[k]) return a.marks[k] > b.marks[k] ? 1 : -1;
  return a.mark_count < b.mark_count ? -1 : a.mark_count > b.mark_count ? 1 : 0;
}

bool all_blank(const ThaiText &t) {
  for (int k = t.i; k < t.n; ++k)
    if (t.s[k] != ' ') return false;
  return true;
}

// Compares as if each vowel stood behind the byte that follows it. For E0 A1 against A1 A2, a
// holds E0, A1 matches A1, and then the due E0 meets A2, so the result is 1. Marks are only
// collected on the way.
int thai_walk(ThaiText &a, ThaiText &b) {
  ThaiState state = NONE;
  bool b_owes = false;  // in CROSS: b owes its vowel (else a does)
  auto decide = [](uint8_t x, uint8_t y) { return x > y ? 1 : -1; };
  while (!a.ended() && !b.ended()) {
    uint8_t A = a.cur(), B = b.cur();
    int ca = thai_class(A), cb = thai_class(B);
    bool oa = ca == THAI_ORDINARY || ca == THAI_NBSP, ob = cb == THAI_ORDINARY || cb == THAI_NBSP;
    switch (state) {
      case NONE:
        // Marks are stepped over without deciding anything, so a difference in the other bytes
        // always goes before a difference in marks.
        if (ca == THAI_MARK && cb == THAI_MARK) {
          a.record();
          b.record();
        } else if (ca == THAI_MARK) {
          a.record();
        } else if (cb == THAI_MARK) {
          b.record();
        } else if (ca == THAI_VOWEL && cb == THAI_VOWEL) {
          a.held = A, b.held = B;
          a.step(), b.step();
          state = BOTH_HELD;
        } else if (ca == THAI_VOWEL) {
          a.held = A;
          a.step();
          state = A_HELD;
        } else if (cb == THAI_VOWEL) {
          b.held = B;
          b.step();
          state = B_HELD;
        } else if (A == B) {
          a.step(), b.step();
        } else {
          return decide(A, B);
        }
        break;
      case B_HELD:
        // The byte after b's vowel is compared first. Only a steps, because b stays on that byte
        // until its vowel has been matched too.
        if (A != B) return decide(A, B);
        a.step();
        state = B_DUE;
        break;
      case A_HELD:
        if (A != B) return decide(A, B);
        b.step();
        state = A_DUE;
        break;
      case BOTH_HELD:
        // The following bytes decide before the vowels: E0 A2 against E1 A1 gives 1, although E0
        // is below E1.
        if (A != B) return decide(A, B);
        if (a.held != b.held) return decide(a.held, b.held);
        a.step(), b.step();
        state = NONE;
        break;
      case B_DUE:  // b's current byte is the vowel it owes
        if (oa) {
          if (A != b.held) return decide(A, b.held);
          // The owed vowel has matched a's byte, so b now leaves the byte it has been standing on
          // since its vowel was held.
          a.step(), b.step();
          state = NONE;
        } else if (ca == THAI_VOWEL) {
          // a has a vowel of its own at this place, so the byte behind it has to be compared with
          // b's vowel first.
          a.step();
          state = CROSS;
          b_owes = true;
        } else {
          a.record();
        }
        break;
      case A_DUE:
        if (ob) {
          if (a.held != B) return decide(a.held, B);
          a.step(), b.step();
          state = NONE;
        } else if (cb == THAI_VOWEL) {
          b.step();
          state = CROSS;
          b_owes = false;
        } else {
          b.record();
        }
        break;
      case CROSS: {  // the byte after one text's vowel meets the vowel the other owes
        // The text that owes contributes its held vowel, the other its current byte.
        uint8_t x = b_owes ? A : a.held, y = b_owes ? b.held : B;
        if (x != y) return decide(x, y);
        a.step(), b.step();
        state = NONE;
        break;
      }
    }
  }
  // One text or both ran out.
  switch (state) {
    case BOTH_HELD:  // each text ended right after its vowel, or one of them did
      if (a.held != b.held) return a.held > b.held ? 1 : -1;
      if (a.ended() && b.ended()) return 0;
      return a.ended() ? -1 : 1;
    case CROSS:  // one text's vowel meets the vowel the other owes
      // The text that does not owe has just stepped over its vowel and ended, so that vowel is the
      // byte before its index.
      if (b_owes) return a.s[a.i - 1] > b.held ? 1 : -1;
      return b.s[b.i - 1] > a.held ? -1 : 1;
    case B_DUE:  // a ended while b still owes its vowel
      return -1;
    case A_DUE:
      return 1;
    case A_HELD:  // a ended on the vowel it holds: the higher byte's text is the greater
      // The other text cannot have ended here, since only the holding text moved in that round;
      // reading its current byte is therefore valid.
      return a.held > b.cur() ? 1 : -1;
    case B_HELD:
      return b.held > a.cur() ? -1 : 1;
    case NONE:
      break;
  }
  // The marks decide only when both texts are used up and everything else was equal.
  if (a.ended() && b.ended()) return thai_marks(a, b);
  if (a.ended() && a.after_mark) return -1;
  if (b.ended() && b.after_mark) return 1;
  const ThaiText &rest = a.ended() ? b : a;
  int longer = a.ended() ? -1 : 1;
  if (!all_blank(rest)) return longer;
  // A tail of blanks counts as equal unless both texts have the same length, where the result
  // turns round. A1 E8 A2 against A1 A2 20 leaves one blank in b; both are three bytes long, so a
  // is the greater and 1 is returned.
  return a.n == b.n ? -longer : 0;
}

}  // namespace

// -----------------------------------------------------------------------------------------
// Reading

int vx_collate_analyse(VxLocale *l) {
  // An order flag of 1 skips both the weight scan and the lists of equal forms; the lookup rows
  // below are still built.
  if (l->coll_order_flag != 1) {
    // Sort keys size their digits by the largest weight: never below the weights there are.
    for (int lv = 0; lv < l->coll_levels; ++lv)
      for (int e = 0; e <= l->coll_max_element; ++e) {
        uint16_t w = l->coll_weights[lv][e];
        // Weights with the expand bit carry an index, not a size, and would spoil the maximum.
        if (!(w & VX_COLL_EXPAND) && (int)(w & VX_COLL_WEIGHT) > l->coll_max_weight)
          l->coll_max_weight = w & VX_COLL_WEIGHT;
      }
    if (!analyse_weights(l)) return vx_set_error(l, VX_ENOMEM), -1;
  }
  const VxStateNode *root = l->coll_table ? l->coll_table->root : nullptr;
  if (l->coll_expansion_count > 0 && root && root->types) {
    for (int lv = 0; lv < l->coll_levels; ++lv) {
      VxCollExpansion **row =
          (VxCollExpansion **)vx_malloc(sizeof(VxCollExpansion *) * 256);
      if (!row) return vx_set_error(l, VX_ENOMEM), -1;
      // Stored before it is filled, so that vx_collate_free finds the row whatever happens later.
      // Its pointers refer into coll_expansions and own nothing.
      l->coll_byte_expansions[lv] = row;
      for (int b = 0; b < 256; ++b) {
        row[b] = nullptr;
        // Only bytes that are complete characters can have an expansion of their own; lead bytes
        // keep null.
        if (root->types[b] != VX_ST_END) continue;
        int e = element_of(l, (uint32_t)b);
        if (e < 0) continue;
        uint16_t w = l->coll_weights[lv][e];
        if ((w & VX_COLL_EXPAND) && (int)(w & VX_COLL_WEIGHT) < l->coll_expansion_count)
          row[b] = &l->coll_expansions[w & VX_COLL_WEIGHT];
      }
    }
  }
  if (l->coll_element_count > 0) {
    // These flags are what mark_elements consults to skip its scan. An entry that starts with a
    // code of 256 or more needs no flag, as such codes are scanned for anyway.
    l->coll_entry_starts = (int *)vx_malloc(sizeof(int) * 256);
    if (!l->coll_entry_starts) return vx_set_error(l, VX_ENOMEM), -1;
    memset(l->coll_entry_starts, 0, sizeof(int) * 256);
    for (int i = 0; i < l->coll_element_count; ++i) {
      const VxCollElement &c = l->coll_entries[i];
      if (c.count > 0 && c.codes[0] < 256) l->coll_entry_starts[c.codes[0]] = 1;
    }
  }
  return 0;
}

void vx_collate_free(VxLocale *l) {
  // Both lists end at a null text, the spare slot analyse_weights left. The pointers are cleared
  // afterwards so that a second call does not walk freed lists.
  if (l->coll_elements)
    for (char **p = l->coll_elements; *p; ++p) vx_free(*p);
  vx_free(l->coll_elements);
  l->coll_elements = nullptr;
  if (l->coll_pairs)
    for (VxCollPair *p = l->coll_pairs; p->text; ++p) {
      vx_free(p->text);
      vx_free(p->representative);
    }
  vx_free(l->coll_pairs);
  l->coll_pairs = nullptr;
  for (VxCollExpansion **&row : l->coll_byte_expansions) {
    // Only the array of pointers goes; the expansions it refers to are not freed here.
    vx_free(row);
    row = nullptr;
  }
  vx_free(l->coll_entry_starts);
  l->coll_entry_starts = nullptr;
  l->coll_order_flag = 0;
}

// -----------------------------------------------------------------------------------------
// The choice of operations

void vx_choose_collate_ops(VxLocale *l) {
  // Thai mode is tested first and goes before every other property of the locale.
  if (l->coll_mode == VX_COLL_THAI) {
    l->op_strcoll = vx_thai_strcoll;
    l->op_strncoll = vx_thai_strncoll;
    l->op_strxfrm = vx_thai_strxfrm;
    return;
  }
  // The general functions are the starting point, and locales that are not single-byte keep them.
  // The sort key function stays general for single-byte locales too.
  l->op_strxfrm = vx_strxfrm;
  l->op_strcoll = vx_strcoll;
  l->op_strncoll = vx_strncoll;
  if (!l->single_byte) return;
  if (l->coll_code_order) {  // code-value order compares by code, as its sort keys do
    l->op_strcoll = vx_code_strcoll;
    l->op_strncoll = vx_code_strncoll;
    return;
  }
  bool e = l->coll_expansion_count > 0, m = l->coll_element_count > 0, b = false;
  // A level whose flags are exactly 2 lacks the forward bit and is read from the end.
  for (int lv = 0; lv < l->coll_levels; ++lv) b |= l->coll_level_flags[lv] == 2;
  // Each single-byte pair copes with one special feature. With two or more of expansions, elements
  // and backward levels, the general compare stays in place.
  if (e + m + b >= 2) return;
  if (e) {
    l->op_strcoll = vx_sbx_strcoll;
    l->op_strncoll = vx_sbx_strncoll;
  } else if (m) {
    l->op_strcoll = vx_sbe_strcoll;
    l->op_strncoll = vx_sbe_strncoll;
  } else {
    // Plain tables and tables with backward levels share this pair, because SB_PLAIN leaves the
    // direction to the level flags.
    l->op_strcoll = vx_sb_strcoll;
    l->op_strncoll = vx_sb_strncoll;
  }
}

// -----------------------------------------------------------------------------------------
// General compare and sort keys

int vx_wcsncoll(VxLocale *l, const uint32_t *a, int la, const uint32_t *b, int lb) {
  if (!resolve_lengths(l, a, &la, b, &lb)) return 0;
  // The Thai walk works on bytes, so the codes are narrowed first; one above 0xFF sets VX_EILSEQ
  // and returns 0.
  if (l->coll_mode == VX_COLL_THAI) {
    Scratch<char, 256> ta, tb;
    if (!ta.get(la + 1) || !tb.get(lb + 1)) return vx_set_error(l, VX_ENOMEM), 0;
    for (int i = 0; i < la; ++i) {
      if (a[i] > 0xFF) return vx_set_error(l, VX_EILSEQ), 0;
      ta.data[i] = (char)a[i];
    }
    for (int i = 0; i < lb; ++i) {
      if (b[i] > 0xFF) return vx_set_error(l, VX_EILSEQ), 0;
      tb.data[i] = (char)b[i];
    }
    return vx_thai_strncoll(l, ta.data, la, tb.data, lb);
  }
  // Reduced to -1, 0 or 1, like the results of the weighted compare.
  if (l->coll_code_order) return sign(vx_wcscmp_counted(a, la, b, lb));
  return compare_texts(l, a, la, b, lb, false, false, true);
}

int vx_wcscoll(VxLocale *l, const uint32_t *a, const uint32_t *b) {
  return vx_wcsncoll(l, a, -1, b, -1);
}

int vx_strncoll(VxLocale *l, const char *a, int la, const char *b, int lb) {
  if (!a || !b) return vx_set_error(l, VX_ENULL), 0;
  // Checked here and not left to resolve_lengths, because the sign of each length already selects
  // the conversion function.
  if ((la < 0) != (lb < 0)) return vx_set_error(l, VX_ELENGTHS), 0;
  // The characters are counted first to size the buffers. The conversion then gives the real
  // counts, and these are passed on, so the wide compare does not search for a terminator.
  int na = la < 0 ? vx_mbslen(l, a) : vx_mbsnlen(l, a, la);
  int nb = lb < 0 ? vx_mbslen(l, b) : vx_mbsnlen(l, b, lb);
  if (na < 0 || nb < 0) return vx_set_error(l, VX_EILSEQ), 0;
  Scratch<uint32_t, 256> wa, wb;
  if (!wa.get(na + 1) || !wb.get(nb + 1)) return vx_set_error(l, VX_ENOMEM), 0;
  int ga = la < 0 ? vx_mbstowcs(l, wa.data, a, na + 1) : vx_mbsntowcs(l, wa.data, a, la, na);
  int gb = lb < 0 ? vx_mbstowcs(l, wb.data, b, nb + 1) : vx_mbsntowcs(l, wb.data, b, lb, nb);
  if (ga < 0 || gb < 0) return vx_set_error(l, VX_EILSEQ), 0;
  if (l->coll_code_order) return sign(vx_wcscmp_counted(wa.data, ga, wb.data, gb));
  return vx_wcsncoll(l, wa.data, ga, wb.data, gb);
}

int vx_strcoll(VxLocale *l, const char *a, const char *b) {
  return vx_strncoll(l, a, -1, b, -1);
}

int vx_wcsxfrm(VxLocale *l, char *out, const uint32_t *text, int room) {
  // A null out is allowed with a room of 0 or less, which measures the key.
  if (!text || (!out && room > 0)) return vx_set_error(l, VX_ENULL), -1;
  if (room < 0) room = 0;
  // In code-value order the key is the text's own multibyte form, without weights or separators.
  if (l->coll_code_order) {
    KeyOut key{out, room};
    for (const uint32_t *p = text; *p; ++p) {
      char bytes[4];
      int n = vx_wctomb(l, bytes, *p);
      if (n < 0) return -1;
      for (int i = 0; i < n; ++i) key.put((uint8_t)bytes[i]);
    }
    key.finish();
    return key.length;
  }
  if (l->coll_mode == VX_COLL_THAI) {
    int n = 0;
    while (text[n]) ++n;
    Scratch<char, 256> t;
    if (!t.get(n + 1)) return vx_set_error(l, VX_ENOMEM), -1;
    for (int i = 0; i < n; ++i) {
      if (text[i] > 0xFF) return vx_set_error(l, VX_EILSEQ), -1;
      t.data[i] = (char)text[i];
    }
    // vx_thai_strxfrm takes no length and stops at this terminator.
    t.data[n] = 0;
    return vx_thai_strxfrm(l, out, t.data, room);
  }
  return weighted_key(l, out, text, room);
}

int vx_strxfrm(VxLocale *l, char *out, const char *text, int room) {
  if (!text) return vx_set_error(l, VX_ENULL), -1;
  int n = vx_mbslen(l, text);
  if (n < 0) return vx_set_error(l, VX_EILSEQ), -1;
  Scratch<uint32_t, 256> w;
  if (!w.get(n + 1)) return vx_set_error(l, VX_ENOMEM), -1;
  int got = vx_mbstowcs(l, w.data, text, n + 1);
  if (got < 0) return -1;
  // vx_wcsxfrm reads up to a zero code, so the buffer is ended here whatever the conversion wrote;
  // it has room for n + 1 codes.
  w.data[got < n ? got : n] = 0;
  return vx_wcsxfrm(l, out, w.data, room);
}

// -----------------------------------------------------------------------------------------
// Single-byte pairs

namespace {

enum SbKind { SB_PLAIN, SB_EXPANSION, SB_ELEMENT };

// The kind selects the switches of compare_texts. Plain follows the level flags; expansion forces
// all levels forward; element does so too, and also marks the elements and uses their first byte
// as position value.
int sb_compare(VxLocale *l, const char *a, int la, const char *b, int lb, SbKind kind) {
  if (!resolve_lengths(l, a, &la, b, &lb)) return 0;
  // Bytes are read unsigned: as a signed char, 0xE1 would turn negative and match no code of the
  // table.
  const uint8_t *ua = (const uint8_t *)a, *ub = (const uint8_t *)b;
  return compare_texts(l, ua, la, ub, lb, kind != SB_PLAIN, kind == SB_ELEMENT,
                       kind == SB_ELEMENT);
}

}  // namespace

int vx_sb_strncoll(VxLocale *l, const char *a, int la, const char *b, int lb) {
  return sb_compare(l, a, la, b, lb, SB_PLAIN);
}
int vx_sb_strcoll(VxLocale *l, const char *a, const char *b) {
  return sb_compare(l, a, -1, b, -1, SB_PLAIN);
}
int vx_sbx_strncoll(VxLocale *l, const char *a, int la, const char *b, int lb) {
  return sb_compare(l, a, la, b, lb, SB_EXPANSION);
}
int vx_sbx_strcoll(VxLocale *l, const char *a, const char *b) {
  return sb_compare(l, a, -1, b, -1, SB_EXPANSION);
}
int vx_sbe_strncoll(VxLocale *l, const char *a, int la, const char *b, int lb) {
  return sb_compare(l, a, la, b, lb, SB_ELEMENT);
}
int vx_sbe_strcoll(VxLocale *l, const char *a, const char *b) {
  return sb_compare(l, a, -1, b, -1, SB_ELEMENT);
}
// Compares unsigned bytes and returns a difference, not just -1, 0 or 1.
int vx_code_strncoll(VxLocale *l, const char *a, int la, const char *b, int lb) {
  return vx_strcmp_len(l, a, la, b, lb);
}
int vx_code_strcoll(VxLocale *l, const char *a, const char *b) {
  return vx_strcmp_len(l, a, -1, b, -1);
}

// -----------------------------------------------------------------------------------------
// Thai

int vx_thai_strxfrm(VxLocale *l, char *out, const char *text, int room) {
  if (!text || (!out && room > 0)) return vx_set_error(l, VX_ENULL), -1;
  // The key has two parts: first takes the bytes with each vowel moved behind its successor,
  // second takes the marks as pairs of position and byte. Marks thus count only after all the
  // other bytes.
  uint8_t first[255], second[255];
  int n1 = 0, n2 = 0, position = 1, held = -1;
  // Parts are cut at 255 bytes; a mark keeps its position and byte together.
  auto put = [&](uint8_t c) {
    // The position advances only with a stored byte, so it is always one more than the number of
    // bytes in first.
    if (n1 < 255) first[n1++] = c, ++position;
  };
  for (const uint8_t *p = (const uint8_t *)text; *p; ++p) {
    uint8_t c = *p;
    if (c >= 0xE0 && c <= 0xE4) {
      if (held < 0) {
        // The vowel waits until the next byte was written: E0 A1 gives A1 E0.
        held = thai_key_byte(c);
      } else {
        // A second vowel in a row counts as the successor of the held one, so it is written first
        // and nothing is held afterwards.
        put(c);
        put((uint8_t)held);
        held = -1;
      }
    } else if (c >= 0xE7 && c <= 0xEE) {
      // Pairs are stored whole or not at all. For A1 E8 A2 the mark gets position 2, as one byte
      // was put before it.
      if (n2 + 2 <= 254) {
        second[n2++] = (uint8_t)(position > 255 ? 255 : position);
        second[n2++] = thai_key_byte(c);
      }
    } else {
      put(thai_key_byte(c));
      if (held >= 0) put((uint8_t)held), held = -1;
    }
  }
  // A vowel at the very end has no successor and is written as the last byte.
  if (held >= 0) put((uint8_t)held);
  int length = n1 + n2;
  // At most 256 bytes are stored, with zeros after the key where it is shorter. The returned
  // length covers both parts however small room was.
  int copy = room < 256 ? room : 256;
  for (int i = 0; i < copy; ++i)
    out[i] = (char)(i < n1 ? first[i] : i < length ? second[i - n1] : 0);
  return length;
}

int vx_thai_strncoll(VxLocale *l, const char *a, int la, const char *b, int lb) {
  if (!resolve_lengths(l, a, &la, b, &lb)) return 0;
  const uint8_t *ua = (const uint8_t *)a, *ub = (const uint8_t *)b;
  // A one-byte text of a leading vowel: the first bytes decide, the lower being the greater.
  if (la > 0 && lb > 0 && ((la == 1 && thai_class(ua[0]) == THAI_VOWEL) ||
                           (lb == 1 && thai_class(ub[0]) == THAI_VOWEL)) &&
      ua[0] != ub[0])
    return ua[0] < ub[0] ? 1 : -1;
  Scratch<uint8_t, 256> ma, mb;
  // Every byte could be a mark, and each mark takes two bytes.
  if (!ma.get(2 * la + 2) || !mb.get(2 * lb + 2)) return vx_set_error(l, VX_ENOMEM), 0;
  ThaiText ta{ua, la}, tb{ub, lb};
  ta.marks = ma.data;
  tb.marks = mb.data;
  return thai_walk(ta, tb);
}

int vx_thai_strcoll(VxLocale *l, const char *a, const char *b) {
  return vx_thai_strncoll(l, a, -1, b, -1);
}

// -----------------------------------------------------------------------------------------
// Code-value comparisons

int vx_wcscmp(const uint32_t *a, const uint32_t *b) {
  while (*a && *a == *b) ++a, ++b;
  // Two equal texts stop at their common terminator, and the difference is then 0.
  return clamp_int((long long)*a - (long long)*b);
}

// Zero codes do not end these texts. When one is the beginning of the other, the difference of the
// counts decides.
int vx_wcscmp_counted(const uint32_t *a, int na, const uint32_t *b, int nb) {
  for (int i = 0; i < na && i < nb; ++i)
    if (a[i] != b[i]) return clamp_int((long long)a[i] - (long long)b[i]);
  return na - nb;
}

int vx_wcsncmp(const uint32_t *a, const uint32_t *b, int n) {
  for (int i = 0; i < n; ++i) {
    if (a[i] != b[i]) return clamp_int((long long)a[i] - (long long)b[i]);
    // Both codes are equal here, so a zero means that both texts ended before n.
    if (!a[i]) return 0;
  }
  return 0;
}

int vx_mbsncmp(VxLocale *l, const char *a, const char *b, int n) {
  if (!a || !b) return vx_set_error(l, VX_ENULL), 0;
  // Gives the number of bytes in the first n characters; it stops early at the terminator or at a
  // sequence vx_mblen rejects, so the compare below stays within whole characters.
  auto prefix = [&](const char *s) {
    int bytes = 0;
    for (int k = 0; k < n; ++k) {
      int len = vx_mblen(l, s + bytes, 4);
      if (len <= 0) break;
      bytes += len;
    }
    return bytes;
  };
  int na = prefix(a), nb = prefix(b);
  for (int i = 0; i < na && i < nb; ++i)
    if (a[i] != b[i]) return (int)(uint8_t)a[i] - (int)(uint8_t)b[i];
  return na - nb;
}

int vx_strcmp_len(VxLocale *l, const char *a, int la, const char *b, int lb) {
  if (!resolve_lengths(l, a, &la, b, &lb)) return 0;
  // The casts make bytes above 0x7F the greater ones: 0xE1 against 0x41 gives 225 - 65 = 160.
  // After a common beginning the shorter text is the smaller, so "ab" against "abc" gives -1.
  for (int i = 0; i < la && i < lb; ++i)
    if (a[i] != b[i]) return (int)(uint8_t)a[i] - (int)(uint8_t)b[i];
  return la - lb;
}
