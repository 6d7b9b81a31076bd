// vx_setup: the set-up of a locale after loading, its item look-ups and the version texts.
#include "vox/vx_setup.h"

#include <limits.h>
#include <string.h>

#include "vox/vx.h"
#include "vox/vx_char.h"
#include "vox/vx_collate.h"
#include "vox/vx_hooks.h"
#include "vox/vx_locale.h"
#include "vox/vx_log.h"
#include "vox/vx_registry.h"

namespace {

// Texts of the locale files end in four zero bytes (also those of code sets whose characters
// hold zero bytes); the length is measured up to them.
int text_len(const char *t) {
  // Four bytes are tested at a time, so up to three zero bytes inside a text do not end it: 41 00
  // 00 42 00 00 00 00 has length 4. A text closed by a single zero would be read past its end, so
  // names of that kind go through byte_copy instead.
  int n = 0;
  while (t[n] || t[n + 1] || t[n + 2] || t[n + 3]) ++n;
  return n;
}

// Makes an owned copy for the lconv record. A null text, or one of 256 bytes or more, gives null
// rather than a shortened copy. The copy also gets the four closing zeros, because
// vx_locale_finish measures it again with text_len through vx_wide_copy.
char *copy_text(const char *t) {
  if (!t) return nullptr;
  int n = text_len(t);
  if (n >= 256) return nullptr;
  char *c = (char *)vx_malloc((size_t)n + 4);
  if (c) {
    memcpy(c, t, (size_t)n);
    memset(c + n, 0, 4);
  }
  return c;
}

// Narrows the group sizes to one byte each and closes them with a zero byte: {3, 2} with count 2
// becomes the bytes 3, 2, 0. A count outside 1 to 255 gives null.
char *copy_grouping(const VxGrouping &g) {
  if (g.count < 1 || g.count > 255) return nullptr;
  char *c = (char *)vx_malloc((size_t)g.count + 1);
  if (!c) return nullptr;
  for (int i = 0; i < g.count; ++i) c[i] = (char)g.values[i];
  c[g.count] = '\0';
  return c;
}

// INT_MAX does not fit a char, so it becomes 127, the CHAR_MAX of a signed char, which C uses in
// lconv for a value that is not available.
char small_int(int v) { return v == INT_MAX ? (char)127 : (char)v; }

// The ten texts of an lconv record.
struct LconvTexts {
  // These point into one VxLconv, so a loop over them changes the record itself. The 10 is
  // repeated in end() and must match the list in lconv_texts.
  VxLconvText *t[10];
  VxLconvText **begin() { return t; }
  VxLconvText **end() { return t + 10; }
};
LconvTexts lconv_texts(VxLconv &c) {
  return LconvTexts{{&c.decimal_point, &c.thousands_sep, &c.int_curr_symbol, &c.currency_symbol,
                     &c.mon_decimal_point, &c.mon_thousands_sep, &c.positive_sign,
                     &c.negative_sign, &c.numeric_extra[0], &c.numeric_extra[1]}};
}

// Clears what it frees, so it can run before a rebuild and again from vx_setup_free.
void free_lconv(VxLconv &c) {
  for (VxLconvText *t : lconv_texts(c)) {
    vx_free(t->text);
    *t = VxLconvText{nullptr, nullptr};  // wide copies belong to wide_blocks
  }
  vx_free(c.grouping);
  vx_free(c.mon_grouping);
  c.grouping = c.mon_grouping = nullptr;
}

// Releases the previous build first, so it can run at each load. The wide members stay null until
// vx_locale_finish fills them from these copies. A copy that could not be made is left null
// without an error.
void vx_build_lconv(VxLocale *l) {
  VxLconv &c = l->lconv;
  free_lconv(c);
  c.decimal_point.text = copy_text(l->decimal_point);
  c.thousands_sep.text = copy_text(l->thousands_sep);
  c.grouping = copy_grouping(l->grouping);
  c.int_curr_symbol.text = copy_text(l->int_curr_symbol);
  c.currency_symbol.text = copy_text(l->currency_symbol);
  c.mon_decimal_point.text = copy_text(l->mon_decimal_point);
  c.mon_thousands_sep.text = copy_text(l->mon_thousands_sep);
  c.mon_grouping = copy_grouping(l->mon_grouping);
  c.positive_sign.text = copy_text(l->positive_sign);
  c.negative_sign.text = copy_text(l->negative_sign);
  c.numeric_extra[0].text = copy_text(l->numeric_extra[0]);
  c.numeric_extra[1].text = copy_text(l->numeric_extra[1]);
  // The order here is the order of monetary_ints: entry 0 goes to int_frac_digits, entry 7 to
  // n_sign_posn. Moving a name would give the members each other's values.
  char *smalls[8] = {&c.int_frac_digits, &c.frac_digits,    &c.p_cs_precedes, &c.p_sep_by_space,
                     &c.n_cs_precedes,   &c.n_sep_by_space, &c.p_sign_posn,   &c.n_sign_posn};
  for (int i = 0; i < 8; ++i) *smalls[i] = small_int(l->monetary_ints[i]);
}

// Reads the 16-bit leaf of byte b straight from the root slot, without looking at the byte's type.
// A root without leaves answers with the default leaf, and a missing table with 0.
uint16_t root_leaf(const VxStateTable *t, int b) {
  const uint8_t *leaf = nullptr;
  if (t && t->root && t->root->leaves)
    leaf = t->root->leaves + ((size_t)b << t->leaf_shift);
  else if (t)
    leaf = t->default_leaf;
  uint16_t v = 0;
  if (leaf) memcpy(&v, leaf, 2);
  return v;
}

// Needs single_byte to be set already. A multibyte locale leaves early with the three tables null,
// which sends fold to vx_towlower.
void vx_choose_ops(VxLocale *l) {
  vx_free(l->toupper_table);
  vx_free(l->tolower_table);
  vx_free(l->class_table);
  l->toupper_table = l->tolower_table = nullptr;
  l->class_table = nullptr;
  if (!l->single_byte) {
    l->op_mbstowcs = vx_mbstowcs_mb;
    l->op_mbsntowcs = vx_mbsntowcs_mb;
    return;
  }
  l->op_mbstowcs = vx_mbstowcs_sb;
  l->op_mbsntowcs = vx_mbsntowcs_sb;
  uint8_t *up = (uint8_t *)vx_malloc(256), *low = (uint8_t *)vx_malloc(256);
  uint16_t *cls = (uint16_t *)vx_malloc(256 * sizeof(uint16_t));
  // The two case tables are installed together or not at all.
  if (up && low) {
    // The mappings are read through the case pairs while the tables are still absent.
    for (int i = 0; i < 256; ++i) {
      uint32_t u = vx_towupper(l, (uint32_t)i), w = vx_towlower(l, (uint32_t)i);
      // A mapping outside the byte range cannot be stored, so the byte then maps to itself: if
      // 0xFF went to 0x178, up[0xFF] would stay 0xFF.
      up[i] = u <= 0xFF ? (uint8_t)u : (uint8_t)i;
      low[i] = w <= 0xFF ? (uint8_t)w : (uint8_t)i;
    }
    l->toupper_table = up;
    l->tolower_table = low;
  } else {
    vx_free(up);
    vx_free(low);
  }
  if (cls) {
    for (int i = 0; i < 256; ++i) cls[i] = root_leaf(l->ctype_table, i);
    l->class_table = cls;
  }
}

// Compares numbers and not spellings, so two names of one code set agree.
void check_codesets(VxLocale *l) {
  unsigned first = 0;
  for (int slot = 0; slot <= 4; ++slot) {
    // vx_codeset_number leaves its error in the first int of the object it is given. A local int
    // takes it here, so a name that fails to resolve does not set the locale's error; a mismatch
    // does.
    int ignored = 0;
    unsigned n = l->codeset_names[slot][0]
                     ? vx_codeset_number(&ignored, l->codeset_names[slot], nullptr)
                     : (unsigned)VX_CODESET_UNKNOWN;
    if (slot == 0) first = n;
    else if (n != first) {
      vx_set_error(l, VX_EMIXED);
      return;
    }
  }
}

// Wide copies: each is a block of the locale's wide_blocks.
bool keep_block(VxLocale *l, uint32_t *block) {
  // The list doubles when full: 64, 128, 256 entries. When it cannot grow, the old list is
  // untouched and the block still belongs to the caller, who must free it.
  if (l->wide_count == l->wide_room) {
    int room = l->wide_room ? l->wide_room * 2 : 64;
    uint32_t **grown = (uint32_t **)vx_malloc(sizeof(uint32_t *) * (size_t)room);
    if (!grown) return false;
    if (l->wide_count) memcpy(grown, l->wide_blocks, sizeof(uint32_t *) * (size_t)l->wide_count);
    vx_free(l->wide_blocks);
    l->wide_blocks = grown;
    l->wide_room = room;
  }
  l->wide_blocks[l->wide_count++] = block;
  return true;
}

// The block is registered before it is filled. From a non-null return on the locale owns it, and
// the caller must not free it.
uint32_t *new_wide(VxLocale *l, size_t count) {
  uint32_t *w = (uint32_t *)vx_malloc(sizeof(uint32_t) * count);
  if (w && !keep_block(l, w)) {
    vx_free(w);
    return nullptr;
  }
  return w;
}

// NULL stays NULL; a text that does not convert leaves NULL.
uint32_t *vx_wide_copy(VxLocale *l, const char *t) {
  if (!t) return nullptr;
  int n = text_len(t);
  // A character takes at least one byte, so n bytes give at most n characters, and one more
  // element holds the terminator.
  uint32_t *w = (uint32_t *)vx_malloc(sizeof(uint32_t) * ((size_t)n + 1));
  if (!w) return nullptr;
  // The block is registered after the conversion has succeeded, so a failed text is not in
  // wide_blocks and freeing it here cannot collide with free_wide.
  if (vx_mbstowcs(l, w, t, n + 1) < 0 || !keep_block(l, w)) {
    vx_free(w);
    return nullptr;
  }
  w[n] = 0;
  return w;
}

// Each byte widened (code-set and category names).
uint32_t *byte_copy(VxLocale *l, const char *t) {
  // These names end in a single zero byte, so strlen measures them and text_len would not do.
  size_t n = strlen(t);
  uint32_t *w = new_wide(l, n + 1);
  if (w) {
    // The cast keeps bytes from 0x80 up from being sign-extended: 0xE9 becomes 0xE9, not
    // 0xFFFFFFE9.
    for (size_t i = 0; i < n; ++i) w[i] = (uint8_t)t[i];
    w[n] = 0;
  }
  return w;
}

uint32_t **wide_list(VxLocale *l, char **list, int count) {
  if (!list || count <= 0) return nullptr;
  uint32_t **w = (uint32_t **)vx_malloc(sizeof(uint32_t *) * (size_t)count);
  if (!w) return nullptr;
  // The pointer array itself is registered as a block too, so free_wide releases it together with
  // the texts it points to.
  if (!keep_block(l, (uint32_t *)w)) {
    vx_free(w);
    return nullptr;
  }
  // An entry that is null or does not convert stays null, so positions keep matching the narrow
  // list.
  for (int i = 0; i < count; ++i) w[i] = vx_wide_copy(l, list[i]);
  return w;
}

// One pass over wide_blocks releases the wide arrays. The steps after it clear the pointers that
// led into them, in the wide record, lconv and the era records. A new place that keeps a wide
// pointer has to be cleared here as well.
void free_wide(VxLocale *l) {
  for (int i = 0; i < l->wide_count; ++i) vx_free(l->wide_blocks[i]);
  vx_free(l->wide_blocks);
  l->wide_blocks = nullptr;
  l->wide_count = l->wide_room = 0;
  memset(&l->wide, 0, sizeof l->wide);
  VxLconv &c = l->lconv;
  for (VxLconvText *t : lconv_texts(c))
    t->wide = nullptr;
  if (l->era_records)
    for (int i = 0; i < l->era_count; ++i) l->era_records[i].wide_format = nullptr;
}

void free_eras(VxLocale *l) {
  if (l->era_records) {
    for (int i = 0; i < l->era_count; ++i) {
      vx_free(l->era_records[i].name);
      vx_free(l->era_records[i].second_name);
      vx_free(l->era_records[i].format);
    }
    vx_free(l->era_records);
    l->era_records = nullptr;
  }
  vx_free(l->joined_eras);
  vx_free(l->joined_alt_digits);
  l->joined_eras = l->joined_alt_digits = nullptr;
}

// Siblings are walked in a loop and children by recursion, so the stack depth follows the longest
// name and not the number of names.
void free_trie(VxNameTrieNode *n) {
  while (n) {
    VxNameTrieNode *next = n->next;
    free_trie(n->child);
    vx_free(n);
    n = next;
  }
}

void free_tries(VxLocale *l) {
  for (VxNameTrieNode *&t : l->tries) {
    free_trie(t);
    t = nullptr;
  }
}

// Multibyte text of count wide characters, ending in four zero bytes.
char *narrow(VxLocale *l, const uint32_t *w, int count) {
  // Four bytes are reserved per character. Zeroing the buffer first leaves four zero bytes behind
  // the text wherever the conversion stops, as text_len requires.
  size_t room = (size_t)count * 4;
  char *t = (char *)vx_malloc(room + 4);
  if (!t) return nullptr;
  memset(t, 0, room + 4);
  int n = vx_wcsntombs_mb(l, t, w, count, (int)room);
  if (n < 0) {
    vx_free(t);
    return nullptr;
  }
  return t;
}

// The era parser over one wide string.
struct EraParser {
  // The string must end in 0. Methods return false and set error at the first mismatch, so
  // parse_era can chain them with && and stop there.
  const uint32_t *w;
  int i = 0;
  int error = 0;

  bool take(uint32_t c) {
    if (w[i] != c) return error = VX_EERASPEC, false;
    ++i;
    return true;
  }
  bool number(int *out) {
    bool negative = w[i] == '-';
    if (negative) ++i;
    if (w[i] < '0' || w[i] > '9') return error = VX_EERASPEC, false;
    long v = 0;
    while (w[i] >= '0' && w[i] <= '9') {
      // Digits are added while v is below 100000000, so v stays at or below 999999999 and fits an
      // int. Further digits are consumed but ignored: 12345678901 gives 123456789.
      if (v < 100000000) v = v * 10 + (long)(w[i] - '0');
      ++i;
    }
    *out = (int)(negative ? -v : v);
    return true;
  }
  // The parts are not range-checked, and the year may be negative: "-543/1/1" gives -543, 1, 1.
  bool date(int *year, int *month, int *day) {
    return number(year) && take('/') && number(month) && take('/') && number(day);
  }
  // The text up to ':' (closed) or the end; its start and length.
  bool field(bool closed, int *start, int *length) {
    *start = i;
    while (w[i] && !(closed && w[i] == ':')) ++i;
    *length = i - *start;
    if (closed) {
      if (w[i] != ':') return error = VX_ENOMEM, false;
      ++i;
    }
    return true;
  }
};

// The layout is direction:offset:start:end:name:second name:format. "+:2:1990/01/01:+*:AB:C:%EC"
// gives direction 1, offset 2, start 1990, 1, 1, end_direction 1 and the texts "AB", "C" and
// "%EC".
int parse_era(VxLocale *l, const char *text, VxEra *e) {
  int n = vx_mbslen(l, text);
  if (n < 0) return vx_set_error(l, VX_EERASPEC), -1;
  uint32_t *w = (uint32_t *)vx_malloc(sizeof(uint32_t) * ((size_t)n + 1));
  if (!w) return vx_set_error(l, VX_ENOMEM), -1;
  if (vx_mbstowcs(l, w, text, n + 1) < 0) {
    vx_free(w);
    return vx_set_error(l, VX_EERASPEC), -1;
  }
  w[n] = 0;
  EraParser p{w};
  // Zeroed before parsing, so the failure path can free the three texts whichever of them were
  // made.
  memset(e, 0, sizeof *e);
  bool ok = false;
  int s1, n1, s2, n2, s3, n3;
  if (w[0] == '+' || w[0] == '-') {
    e->direction = w[0] == '+' ? 1 : -1;
    p.i = 1;
    ok = p.take(':') && p.number(&e->offset) && p.take(':') &&
         p.date(&e->start_year, &e->start_month, &e->start_day) && p.take(':');
    if (ok) {
      // A '-' can also begin a negative end year, so an open end is recognised by the '*' after
      // the sign.
      if ((w[p.i] == '+' || w[p.i] == '-') && w[p.i + 1] == '*') {
        e->end_direction = w[p.i] == '+' ? 1 : -1;
        p.i += 2;
      } else {
        ok = p.date(&e->end_year, &e->end_month, &e->end_day);
      }
    }
    // The last field runs to the end of the string, so a format may contain colons, as in "%H:%M".
    ok = ok && p.take(':') && p.field(true, &s1, &n1) && p.field(true, &s2, &n2) &&
         p.field(false, &s3, &n3);
  } else {
    p.error = VX_EERASPEC;
  }
  if (ok) {
    e->name = narrow(l, w + s1, n1);
    e->second_name = narrow(l, w + s2, n2);
    e->format = narrow(l, w + s3, n3);
    if (!e->name || !e->second_name || !e->format) ok = false, p.error = VX_ENOMEM;
  }
  vx_free(w);
  if (ok) return 0;
  vx_free(e->name);
  vx_free(e->second_name);
  vx_free(e->format);
  memset(e, 0, sizeof *e);
  return vx_set_error(l, p.error), -1;
}

// The texts of a list joined by the locale's newline character.
char *join(VxLocale *l, char **list, int count) {
  char newline[4];
  int nl = vx_wctomb(l, newline, 10);
  if (nl < 0) return nullptr;
  // A newline is counted for the first text too, though none is written before it. With count 0
  // the result is four zero bytes and not null, so the caller can take null as failure.
  size_t size = 4;
  for (int i = 0; i < count; ++i) size += (size_t)text_len(list[i]) + (size_t)nl;
  char *t = (char *)vx_malloc(size);
  if (!t) return nullptr;
  size_t o = 0;
  for (int i = 0; i < count; ++i) {
    if (i) memcpy(t + o, newline, (size_t)nl), o += (size_t)nl;
    size_t n = (size_t)text_len(list[i]);
    memcpy(t + o, list[i], n);
    o += n;
  }
  memset(t + o, 0, 4);
  return t;
}

// Insertion and matching both fold through here, which is what makes their keys comparable. The
// table has 256 entries, so a larger character must not index it.
uint32_t fold(VxLocale *l, uint32_t c) {
  if (l->single_byte && l->tolower_table) {
    if (c > 0xFF) {
      vx_set_error(l, VX_EILSEQ);
      return c;
    }
    return l->tolower_table[c];
  }
  return vx_towlower(l, c);
}

// A level of the trie is a chain of siblings linked by next, and child leads to the next
// character. "Mar" and "May" share the nodes for m and a and split at the third level.
bool trie_insert(VxLocale *l, VxNameTrieNode **root, const char *name, int value) {
  VxNameTrieNode **chain = root;
  VxNameTrieNode *node = nullptr;
  const char *p = name;
  for (;;) {
    uint32_t c;
    int n = vx_mbtowc_core(l, &c, p, -1);
    if (n < 0) return false;
    if (n == 0 && node) break;
    uint32_t key = n == 0 ? 0 : fold(l, c);  // an empty name is a root node of key 0
    // The search stops at the node with this key or at the null link ending the chain, where the
    // new node is then attached.
    VxNameTrieNode **at = chain;
    while (*at && (*at)->key != key) at = &(*at)->next;
    if (!*at) {
      *at = (VxNameTrieNode *)vx_malloc(sizeof(VxNameTrieNode));
      if (!*at) return false;
      **at = VxNameTrieNode{key, 0, 0, nullptr, nullptr};
    }
    node = *at;
    if (n == 0) break;
    p += n;
    chain = &node->child;
  }
  // A name inserted twice keeps the later value.
  node->value = value;
  node->ends = 1;
  return true;
}

// The value stored is the index from 0. Null names are skipped without shifting later indices. A
// failed insertion can leave half a name behind, so the slot's whole trie is dropped.
bool build_trie(VxLocale *l, int slot, char *const *names, int count) {
  for (int i = 0; i < count; ++i)
    if (names[i] && !trie_insert(l, &l->tries[slot], names[i], i)) {
      free_trie(l->tries[slot]);
      l->tries[slot] = nullptr;
      return false;
    }
  return true;
}

bool vx_build_name_tries(VxLocale *l) {
  free_tries(l);
  char **names = nullptr, **seconds = nullptr;
  bool ok = true;
  if (l->era_records && l->era_count > 0) {
    // These arrays just line the names up for build_trie. The tries hold folded characters and no
    // pointers to the names, so the arrays can be freed right after.
    names = (char **)vx_malloc(sizeof(char *) * (size_t)l->era_count);
    seconds = (char **)vx_malloc(sizeof(char *) * (size_t)l->era_count);
    if (!names || !seconds) ok = false;
    for (int i = 0; ok && i < l->era_count; ++i) {
      names[i] = l->era_records[i].name;
      seconds[i] = l->era_records[i].second_name;
    }
    ok = ok && build_trie(l, VX_TRIE_ERA, names, l->era_count) &&
         build_trie(l, VX_TRIE_SECOND_ERA, seconds, l->era_count);
  }
  vx_free(names);
  vx_free(seconds);
  char *ampm[2] = {l->am_str, l->pm_str};
  return ok && build_trie(l, VX_TRIE_MON, l->mon, l->mon_count) &&
         build_trie(l, VX_TRIE_ABMON, l->abmon, l->abmon_count) &&
         build_trie(l, VX_TRIE_DAY, l->day, 7) && build_trie(l, VX_TRIE_ABDAY, l->abday, 7) &&
         build_trie(l, VX_TRIE_ALT_DIGITS, l->alt_digits, l->alt_digit_count) &&
         build_trie(l, VX_TRIE_AMPM, ampm, 2);
}

// Must run after the eras are parsed and joined, since it reads the record formats and the joined
// texts.
void vx_time_wide_copies(VxLocale *l) {
  auto &w = l->wide;
  w.d_fmt = vx_wide_copy(l, l->d_fmt);
  w.t_fmt = vx_wide_copy(l, l->t_fmt);
  w.d_t_fmt = vx_wide_copy(l, l->d_t_fmt);
  w.t_fmt_ampm = vx_wide_copy(l, l->t_fmt_ampm);
  for (int i = 0; i < 3; ++i) w.era_formats[i] = vx_wide_copy(l, l->era_formats[i]);
  if (l->era_records)
    for (int i = 0; i < l->era_count; ++i)
      l->era_records[i].wide_format = vx_wide_copy(l, l->era_records[i].format);
  w.alt_digits = wide_list(l, l->alt_digits, l->alt_digit_count);
  w.mon = wide_list(l, l->mon, l->mon_count);
  w.abmon = wide_list(l, l->abmon, l->abmon_count);
  for (int i = 0; i < 7; ++i) {
    w.day[i] = vx_wide_copy(l, l->day[i]);
    w.abday[i] = vx_wide_copy(l, l->abday[i]);
  }
  w.am_str = vx_wide_copy(l, l->am_str);
  w.pm_str = vx_wide_copy(l, l->pm_str);
  w.joined_eras = vx_wide_copy(l, l->joined_eras);
  w.joined_alt_digits = vx_wide_copy(l, l->joined_alt_digits);
}

int vx_init_time_info(VxLocale *l) {
  // Without character types no text could be converted, so there is nothing to build and the
  // result is 0.
  if (!l->ctype_table || l->ctype_table->max_len <= 0) return 0;
  free_eras(l);
  if (l->era_count > 0 && l->eras) {
    if (vx_parse_eras(l) != 0) return -1;
    l->joined_eras = join(l, l->eras, l->era_count);
    l->joined_alt_digits = join(l, l->alt_digits, l->alt_digit_count);
    if (!l->joined_eras || !l->joined_alt_digits) return vx_set_error(l, VX_ENOMEM), -1;
  }
  if (!vx_build_name_tries(l)) {
    // An error already in the locale, such as VX_EILSEQ from fold, is kept as the more exact one.
    if (!l->error) vx_set_error(l, VX_ENOMEM);
    return -1;
  }
  vx_time_wide_copies(l);
  return 1;
}

// A text that does not convert is left null and does not change the result of 1.
int vx_init_monum_info(VxLocale *l) {
  if (!l->ctype_table || l->ctype_table->max_len <= 0) return 0;
  auto &w = l->wide;
  w.decimal_point = vx_wide_copy(l, l->decimal_point);
  w.thousands_sep = vx_wide_copy(l, l->thousands_sep);
  w.int_curr_symbol = vx_wide_copy(l, l->int_curr_symbol);
  w.currency_symbol = vx_wide_copy(l, l->currency_symbol);
  w.mon_decimal_point = vx_wide_copy(l, l->mon_decimal_point);
  w.mon_thousands_sep = vx_wide_copy(l, l->mon_thousands_sep);
  w.positive_sign = vx_wide_copy(l, l->positive_sign);
  w.negative_sign = vx_wide_copy(l, l->negative_sign);
  for (int i = 0; i < 2; ++i) w.numeric_extra[i] = vx_wide_copy(l, l->numeric_extra[i]);
  w.yesexpr = vx_wide_copy(l, l->yesexpr);
  w.noexpr = vx_wide_copy(l, l->noexpr);
  w.yesstr = vx_wide_copy(l, l->yesstr);
  w.nostr = vx_wide_copy(l, l->nostr);
  return 1;
}

struct Calendar {
  const char *name;
  int number;
};
// The names carry a closing newline, which vx_langinfo item 73 and its wide copy hand on
// unchanged.
const Calendar kCalendars[] = {
    {"gregorian\n", VX_CAL_GREGORIAN}, {"hebrew\n", VX_CAL_HEBREW},
    {"islamic\n", VX_CAL_ISLAMIC},     {"arabic\n", VX_CAL_ARABIC}};

const char *calendar_name(const VxLocale *l) {
  for (const Calendar &c : kCalendars)
    if (c.number == l->calendar) return c.name;
  return nullptr;
}

// One name of a counted list for a month item (1-based), or NULL with VX_EBADCAT.
template <typename T>
T month_item(VxLocale *l, T *list, int count, int index) {
  // index counts from 1. With 12 months, item 27 becomes index 13 and is refused, although the
  // item range has room for 20.
  if (!list || index > count) {
    vx_set_error(l, VX_EBADCAT);
    return nullptr;
  }
  return list[index - 1];
}

}  // namespace

// single_byte must be set before vx_choose_ops reads it. The result is 0 even when the code sets
// differ, so callers must look at the locale's error. Run this before vx_locale_finish, which uses
// the lconv texts and the lower-case table made here.
int vx_locale_setup(VxLocale *l) {
  vx_build_lconv(l);
  l->single_byte = l->ctype_table && l->ctype_table->max_len == 1;
  vx_choose_ops(l);
  vx_choose_collate_ops(l);
  check_codesets(l);
  return 0;
}

// The records reach the locale after the last era has parsed. On failure parse_era has already
// cleared the failing record, so the earlier ones are freed here. era_records is overwritten, so
// the caller must run free_eras first.
int vx_parse_eras(VxLocale *l) {
  VxEra *records = (VxEra *)vx_malloc(sizeof(VxEra) * (size_t)l->era_count);
  if (!records) return vx_set_error(l, VX_ENOMEM), -1;
  memset(records, 0, sizeof(VxEra) * (size_t)l->era_count);
  for (int i = 0; i < l->era_count; ++i)
    if (parse_era(l, l->eras[i], &records[i]) != 0) {
      for (int k = 0; k < i; ++k) {
        vx_free(records[k].name);
        vx_free(records[k].second_name);
        vx_free(records[k].format);
      }
      vx_free(records);
      return -1;
    }
  l->era_records = records;
  return 0;
}

// Old wide copies go first because the steps below refill the same pointers. A result of 0 is
// logged and returned like a failure, and the later steps are then skipped.
int vx_locale_finish(VxLocale *l) {
  free_wide(l);
  int r = vx_init_time_info(l);
  if (r <= 0) {
    vx_log("Failed to initialize time information\n");
    return r;
  }
  r = vx_init_monum_info(l);
  if (r <= 0) {
    vx_log("Failed to initialize monum information\n");
    return r;
  }
  for (int slot = 0; slot < VX_CATEGORY_COUNT; ++slot) {
    l->wide.codeset_names_w[slot] = byte_copy(l, l->codeset_names[slot]);
    l->wide.category_names_w[slot] = byte_copy(l, l->category_names[slot]);
  }
  if (const char *cal = calendar_name(l)) l->wide.calendar = byte_copy(l, cal);
  VxLconv &c = l->lconv;
  // Converts the copies that vx_locale_setup put into lconv, not the locale's own texts.
  for (VxLconvText *t : lconv_texts(c))
    t->wide = vx_wide_copy(l, t->text);
  return 1;
}

// The helpers null what they free, so a second call finds nothing left to release.
void vx_setup_free(VxLocale *l) {
  free_wide(l);
  free_lconv(l->lconv);
  free_eras(l);
  free_tries(l);
}

// Returned texts belong to the locale, apart from the static calendar name. Items 15 to 34 and 35
// to 54 are month positions: item 36 is index 2 and reads abmon[1].
const char *vx_langinfo(VxLocale *l, int item) {
  if (item == 0) return l->d_t_fmt;
  if (item >= 1 && item <= 7) return l->day[item - 1];
  if (item >= 8 && item <= 14) return l->abday[item - 8];
  if (item >= 15 && item <= 34) return month_item(l, l->mon, l->mon_count, item - 14);
  if (item >= 35 && item <= 54) return month_item(l, l->abmon, l->abmon_count, item - 34);
  switch (item) {
    case 55: return l->decimal_point;
    case 56: return l->thousands_sep;
    case 57: return l->yesstr;
    case 58: return l->nostr;
    case 59: return l->currency_symbol;
    case 60: return l->codeset_names[2];
    case 61: return l->d_fmt;
    case 62: return l->t_fmt;
    case 63: return l->t_fmt_ampm;
    case 64: return l->am_str;
    case 65: return l->pm_str;
    case 66: return l->joined_eras;
    case 67: return l->era_formats[0];
    // Items 68 and 69 read slots 2 and 1, in crossed order. vx_wlanginfo has the same order and
    // must change together with this.
    case 68: return l->era_formats[2];
    case 69: return l->era_formats[1];
    case 70: return l->joined_alt_digits;
    case 71: return l->yesexpr;
    case 72: return l->noexpr;
    case 73: return calendar_name(l);
    default: return nullptr;
  }
}

// Uses the item numbers of vx_langinfo and the month counts of the narrow lists. Entries are null
// until vx_locale_finish has made the copies.
const uint32_t *vx_wlanginfo(VxLocale *l, int item) {
  auto &w = l->wide;
  if (item == 0) return w.d_t_fmt;
  if (item >= 1 && item <= 7) return w.day[item - 1];
  if (item >= 8 && item <= 14) return w.abday[item - 8];
  if (item >= 15 && item <= 34) return month_item(l, w.mon, l->mon_count, item - 14);
  if (item >= 35 && item <= 54) return month_item(l, w.abmon, l->abmon_count, item - 34);
  switch (item) {
    case 55: return w.decimal_point;
    case 56: return w.thousands_sep;
    case 57: return w.yesstr;
    case 58: return w.nostr;
    case 59: return w.currency_symbol;
    case 60: return w.codeset_names_w[2];
    case 61: return w.d_fmt;
    case 62: return w.t_fmt;
    case 63: return w.t_fmt_ampm;
    case 64: return w.am_str;
    case 65: return w.pm_str;
    case 66: return w.joined_eras;
    case 67: return w.era_formats[0];
    case 68: return w.era_formats[2];
    case 69: return w.era_formats[1];
    case 70: return w.joined_alt_digits;
    case 71: return w.yesexpr;
    case 72: return w.noexpr;
    case 73: return w.calendar;
    default: return nullptr;
  }
}

// Points at the locale's own record, whose texts are freed by the next vx_locale_setup.
const VxLconv *vx_localeconv(VxLocale *l) { return &l->lconv; }

int vx_trie_match(VxLocale *l, int trie, const uint32_t *text, int *length, int *value) {
  if (trie < 0 || trie >= VX_TRIE_COUNT) return -1;
  const VxNameTrieNode *chain = l->tries[trie];
  for (int i = 0; text[i] && chain; ++i) {
    uint32_t key = fold(l, text[i]);
    const VxNameTrieNode *n = chain;
    while (n && n->key != key) n = n->next;
    if (!n) break;
    // The first name that ends wins: with "Jun" and "June" stored, the text "june" matches with
    // length 3. No way back to an earlier node is therefore needed.
    if (n->ends) {
      *length = i + 1;
      *value = n->value;
      return 0;
    }
    chain = n->child;
  }
  // An empty name sits at the root under key 0. The loop above stops at the terminator and cannot
  // reach it, so it is tried last and matches with length 0.
  for (const VxNameTrieNode *n = l->tries[trie]; n; n = n->next)
    if (n->key == 0 && n->ends) {
      *length = 0;
      *value = n->value;
      return 0;
    }
  return -1;
}

const char *vx_version(void) { return "voxlib-3.00.TC1"; }
const char *vx_registry_version(void) { return "3"; }
const char *vx_lco_version(void) { return "11"; }
const char *vx_cvo_version(void) { return "9"; }
