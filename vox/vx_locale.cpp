// vx_locale: locale objects, their file sections, setlocale, release and the cache.
#include "vox/vx_locale.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "vox/vx_collate.h"
#include "vox/vx_hooks.h"
#include "vox/vx_log.h"
#include "vox/vx_object.h"
#include "vox/vx_registry.h"

namespace {

// Largest counts and lengths a locale file may give (far above any real locale).
const int kMaxText = 65536;
const int kMaxList = 4096;
// At this cap the pair block needs (1048576 + 1) * 8 bytes, about 8 MB, so a damaged count is
// refused before it can ask for a huge allocation or overflow the size.
const int kMaxPairs = 1 << 20;
const int kTableDepth = 4;

// Indexed by slot. The newline belongs to the match, because find_section compares the complete
// line with strcmp.
const char *const kSectionLines[VX_CATEGORY_COUNT] = {
    "### LC_CTYPE\n", "### LC_COLLATE\n", "### LC_NUMERIC\n",
    "### LC_MONETARY\n", "### LC_TIME\n", "### LC_MESSAGES\n"};
// These keys are written by vx_locale_name and searched for by category_value, so a composite name
// that a query returned can be passed back in as text. Changing a key changes both directions.
const char *const kKeys[VX_CATEGORY_COUNT] = {"VX_CTYPE",    "VX_COLLATE", "VX_NUMERIC",
                                              "VX_MONETARY", "VX_TIME",    "VX_MESSAGES"};
const char kDefaultFile[] = "default.lco";

// Recognised by address in is_sentinel, which keeps setlocale, release and free from touching
// these static objects. They let a failed creation hand back a non-NULL locale whose error can be
// read.
VxLocale g_sentinel_memory;
VxLocale g_sentinel_nofile;

// One cached locale. The node owns the name copy, which is the lookup key, and the list is singly
// linked with the newest node first.
struct VxLocaleCacheNode {
  char *name;
  VxLocale *locale;
  // References handed out: 1 on insertion, one more for each cache hit, one less for each release.
  // The node and its locale go when it reaches 0.
  int count;
  VxLocaleCacheNode *next;
};
VxLocaleCacheNode *g_cache;

// Maps 2..7 to 0..5, so VX_LC_TIME (6) becomes 4. VX_LC_ALL would give -1, an invalid array index,
// so callers must expand or reject it first.
int slot_of(int category) { return category - VX_LC_CTYPE; }

// The first error wins. A reader can report something specific such as VX_ECALENDAR, and the
// general VX_EBADFILE that its caller adds afterwards does not hide it.
void fail(VxLocale *l, int code) {
  if (l->error == 0) l->error = code;
}

// A string field: a decimal length n, then (n > 0) a blank and n bytes as two hexadecimal
// digits each. The block holds n + 4 bytes, the last four zero.
bool read_text(VxStream *s, VxLocale *l, char **out) {
  int n;
  // The length is checked before it sizes the allocation. For a length of 3 the block is 7 bytes:
  // three of text, then four zeros from the memset. A length of 0 still yields a block of four
  // zeros, not NULL.
  if (vx_read_int_strict(s, &n) || n < 0 || n > kMaxText) return fail(l, VX_EBADFILE), false;
  char *t = (char *)vx_malloc((size_t)n + 4);
  if (!t) return fail(l, VX_ENOMEM), false;
  memset(t, 0, (size_t)n + 4);
  if (n > 0 && vx_ext_fgetc(s) != ' ') {
    vx_free(t);
    return fail(l, VX_EBADFILE), false;
  }
  for (int i = 0; i < n; ++i) {
    uint32_t b;
    if (vx_read_hex_strict(s, 2, &b)) {
      vx_free(t);
      return fail(l, VX_EBADFILE), false;
    }
    t[i] = (char)b;
  }
  vx_skip_space(s);
  // The old text is released only once the new one is complete, so a failed read leaves the field
  // as it was. The field must therefore hold NULL or a live block on entry.
  vx_free(*out);
  *out = t;
  return true;
}

bool read_int(VxStream *s, VxLocale *l, int *v) {
  if (vx_read_int_strict(s, v)) return fail(l, VX_EBADFILE), false;
  return true;
}

// A count of at most `limit` entries.
bool read_count(VxStream *s, VxLocale *l, int *v, int limit) {
  // Only the upper limit is tested here. A negative count passes, and each caller decides whether
  // it means an empty list, is clamped to 0 or is an error.
  if (!read_int(s, l, v)) return false;
  if (*v > limit) return fail(l, VX_EBADFILE), false;
  return true;
}

// An integer list: the count, then the values; values beyond VX_GROUPING_MAX are read and
// dropped.
bool read_grouping(VxStream *s, VxLocale *l, VxGrouping *g) {
  int n;
  if (!read_count(s, l, &n, kMaxList)) return false;
  // All n values are consumed even when the array is full, to keep the stream at the next field.
  // With 20 values, 15 are kept and 5 are read past; a negative count leaves the grouping empty.
  g->count = 0;
  for (int i = 0; i < n; ++i) {
    int v;
    if (!read_int(s, l, &v)) return false;
    if (g->count < VX_GROUPING_MAX) g->values[g->count++] = v;
  }
  return true;
}

// A counted list of texts; a count of 0 or less leaves the list NULL.
bool read_text_list(VxStream *s, VxLocale *l, int *count, char ***list) {
  // An existing list is overwritten, not freed, so the category must be empty before this runs.
  int n;
  if (!read_count(s, l, &n, kMaxList)) return false;
  *count = n > 0 ? n : 0;
  if (n <= 0) return true;
  char **a = (char **)vx_malloc(sizeof(char *) * (size_t)(n + 1));
  if (!a) return fail(l, VX_ENOMEM), false;
  // The zeroed array goes into the locale before its texts are read. If the fifth of twelve fails,
  // free_list can still walk all twelve slots, the unread ones being NULL. The extra slot keeps
  // the list NULL-ended.
  memset(a, 0, sizeof(char *) * (size_t)(n + 1));
  *list = a;
  for (int i = 0; i < n; ++i)
    if (!read_text(s, l, &a[i])) return false;
  return true;
}

void free_list(char **list, int count) {
  if (!list) return;
  for (int i = 0; i < count; ++i) vx_free(list[i]);
  vx_free(list);
}

// The result may be NULL. vx_init_category stores it unchecked, so vx_locale_create tests its
// tables afterwards and read_table turns a NULL into VX_ENOMEM.
VxStateTable *new_table() {
  uint16_t zero = 0;
  return vx_st_create(2, 0, &zero);
}

bool read_table(VxStream *s, VxLocale *l, VxStateTable *t) {
  if (!t) return fail(l, VX_ENOMEM), false;
  if (vx_st_read(s, t, kTableDepth, vx_st_read_leaf16) != 0) {
    // The table's own error code is preferred, as it can tell a failed allocation from bad data;
    // VX_EBADFILE stands in when the table recorded none.
    fail(l, t->error ? t->error : VX_EBADFILE);
    return false;
  }
  return true;
}

// The section's order is fixed: class table, class names with masks, case table, case pairs, then
// the expansion factor. Whatever was stored before a failure stays in the locale for
// vx_free_category to release.
bool read_ctype(VxStream *s, VxLocale *l) {
  if (!read_table(s, l, l->ctype_table)) return false;
  int n;
  if (!read_count(s, l, &n, kMaxList)) return false;
  if (n > 0) {
    l->class_names = (VxClassName *)vx_malloc(sizeof(VxClassName) * (size_t)n);
    if (!l->class_names) return fail(l, VX_ENOMEM), false;
    memset(l->class_names, 0, sizeof(VxClassName) * (size_t)n);
    for (int i = 0; i < n; ++i) {
      char word[71];
      if (!read_int(s, l, &l->class_names[i].mask)) return false;
      // The count rises before the name is read, so a failure further down still lets
      // vx_free_category reach this entry. Its name is NULL until the copy succeeds.
      l->class_name_count = i + 1;
      vx_skip_space(s);
      vx_read_word(word, sizeof word, s);
      l->class_names[i].name = vx_strdup(word);
      if (!l->class_names[i].name) return fail(l, VX_ENOMEM), false;
    }
  }
  if (!read_table(s, l, l->case_table)) return false;
  int pairs;
  if (!read_count(s, l, &pairs, kMaxPairs)) return false;
  if (pairs < 0) pairs = 0;
  // Pairs are stored from index 1, hence the extra entry. With 26 pairs there are 27 entries, the
  // file's first pair lands at index 1, and a table index of 26 is accepted while 27 fails the
  // section. Entry 0 is zeroed because the file never fills it.
  l->case_pairs = (VxCasePair *)vx_malloc(sizeof(VxCasePair) * (size_t)(pairs + 1));
  if (!l->case_pairs) return fail(l, VX_ENOMEM), false;
  memset(l->case_pairs, 0, sizeof(VxCasePair));
  for (int i = 1; i <= pairs; ++i) {
    uint32_t up, low;
    if (vx_read_hex_strict(s, 8, &up) || vx_read_hex_strict(s, 8, &low))
      return fail(l, VX_EBADFILE), false;
    l->case_pairs[i] = VxCasePair{up, low};
  }
  l->case_pair_count = pairs;
  // Every case index of the table must name a pair.
  if (vx_st_max_leaf16(l->case_table) > pairs) return fail(l, VX_EBADFILE), false;
  // The rest of the last line: the case expansion factor, 4.0 when it gives none.
  char rest[128];
  int got = vx_read_line(rest, sizeof rest, s);
  const char *p = rest;
  while (got > 0 && (*p == ' ' || *p == '\t' || *p == '\r')) ++p;
  l->case_expansion = (got > 0 && *p) ? strtod(p, nullptr) : 4.0;
  return true;
}

bool read_numeric(VxStream *s, VxLocale *l) {
  return read_text(s, l, &l->decimal_point) && read_text(s, l, &l->thousands_sep) &&
         read_grouping(s, l, &l->grouping) && read_text(s, l, &l->numeric_extra[0]) &&
         read_text(s, l, &l->numeric_extra[1]);
}

bool read_monetary(VxStream *s, VxLocale *l) {
  if (!(read_text(s, l, &l->int_curr_symbol) && read_text(s, l, &l->currency_symbol) &&
        read_text(s, l, &l->mon_decimal_point) && read_text(s, l, &l->mon_thousands_sep) &&
        read_grouping(s, l, &l->mon_grouping) && read_text(s, l, &l->positive_sign) &&
        read_text(s, l, &l->negative_sign)))
    return false;
  for (int &v : l->monetary_ints)
    if (!read_int(s, l, &v)) return false;
  return true;
}

bool read_time(VxStream *s, VxLocale *l) {
  static const char *const kCalendars[] = {"gregorian\n", "hebrew\n", "islamic\n", "arabic\n"};
  char line[32];
  vx_skip_space(s);
  if (!vx_ext_fgets(line, sizeof line, s)) return fail(l, VX_ECALENDAR), false;
  // Zero doubles as the "no match" mark. The matched position plus one gives the VX_CAL_ value, so
  // "islamic", third in the table, becomes 3; reordering the names would break that link.
  l->calendar = 0;
  for (int i = 0; i < 4; ++i)
    if (strcmp(line, kCalendars[i]) == 0) l->calendar = i + 1;
  if (!l->calendar) return fail(l, VX_ECALENDAR), false;
  // Day names are fixed arrays of seven with no count in the file, whereas month names are counted
  // lists whose length the file decides.
  for (char *&t : l->abday)
    if (!read_text(s, l, &t)) return false;
  for (char *&t : l->day)
    if (!read_text(s, l, &t)) return false;
  if (!read_text_list(s, l, &l->abmon_count, &l->abmon) ||
      !read_text_list(s, l, &l->mon_count, &l->mon))
    return false;
  if (!(read_text(s, l, &l->d_t_fmt) && read_text(s, l, &l->d_fmt) &&
        read_text(s, l, &l->t_fmt) && read_text(s, l, &l->am_str) &&
        read_text(s, l, &l->pm_str) && read_text(s, l, &l->t_fmt_ampm)))
    return false;
  if (!read_text_list(s, l, &l->era_count, &l->eras)) return false;
  for (char *&t : l->era_formats)
    if (!read_text(s, l, &t)) return false;
  return read_text_list(s, l, &l->alt_digit_count, &l->alt_digits);
}

bool read_messages(VxStream *s, VxLocale *l) {
  return read_text(s, l, &l->yesexpr) && read_text(s, l, &l->noexpr) &&
         read_text(s, l, &l->yesstr) && read_text(s, l, &l->nostr);
}

// Codes of a collating element or an expansion: n of them, 8 hexadecimal digits each.
bool read_codes(VxStream *s, VxLocale *l, int n, uint32_t **out) {
  *out = (uint32_t *)vx_malloc(sizeof(uint32_t) * (size_t)(n > 0 ? n : 1));
  // At least one entry is requested, so n = 0 also gets a block and NULL can only mean a failed
  // allocation. The block is already in *out when the digits are read, so on a bad digit the owner
  // of *out frees it.
  if (!*out) return fail(l, VX_ENOMEM), false;
  for (int i = 0; i < n; ++i)
    if (vx_read_hex_strict(s, 8, &(*out)[i])) return fail(l, VX_EBADFILE), false;
  return true;
}

// The header: file type, compiler version, header line count, code-set name into codeset.
bool read_header(VxStream *s, VxLocale *l, char *codeset) {
  char line[128];
  // Removes the last character whatever it is, on the premise that the line ended in a newline.
  auto chopped = [&](char *text) {
    size_t n = strlen(text);
    if (n) text[n - 1] = '\0';
  };
  if (!vx_ext_fgets(line, sizeof line, s)) return fail(l, VX_EBADFILE), false;
  chopped(line);
  if (strcmp(line, "FILE_TYPE=locale_object") != 0) return fail(l, VX_EBADFILE), false;
  if (!vx_ext_fgets(line, sizeof line, s)) return fail(l, VX_EVERSION), false;
  chopped(line);
  if (strcmp(line, "COMPILER_VERSION=11") != 0) return fail(l, VX_EVERSION), false;
  if (vx_read_line(line, sizeof line, s) < 0) return fail(l, VX_EBADFILE), false;
  const char *eq = strchr(line, '=');
  // The declared count includes the three lines read so far, which is why the skip loop starts at
  // 3: a count of 5 skips two more lines. A line without "=" gives 0 and skips nothing.
  long lines = eq ? strtol(eq + 1, nullptr, 10) : 0;
  for (long i = 3; i < lines; ++i)
    if (vx_read_line(line, sizeof line, s) < 0) return fail(l, VX_EBADFILE), false;
  vx_skip_space(s);
  // This size matches a row of codeset_names, and the copy below is unbounded, so codeset must
  // point to at least 21 bytes.
  char name[21];
  if (!vx_ext_fgets(name, sizeof name, s)) return fail(l, VX_EBADFILE), false;
  chopped(name);
  // Drops the carriage return that remains when the file has CR LF line ends and the stream passes
  // them through. Testing the first character keeps the index from going below zero for an empty
  // name.
  if (name[0] && name[strlen(name) - 1] == '\r') name[strlen(name) - 1] = '\0';
  strcpy(codeset, name);
  return true;
}

// Skips lines up to the section's header line; false (VX_EBADFILE) at end of file.
bool find_section(VxStream *s, VxLocale *l, int slot) {
  char line[128];
  // The search only moves forward. Unread lines of an earlier section are passed over, but a
  // section that lies before the current position is not found.
  while (vx_ext_fgets(line, sizeof line, s))
    if (strcmp(line, kSectionLines[slot]) == 0) return true;
  return fail(l, VX_EBADFILE), false;
}

bool read_section(VxStream *s, VxLocale *l, int slot) {
  switch (slot) {
    case 0: return read_ctype(s, l);
    // The collate reader reports 0 or -1 while the other readers return true on success, hence the
    // comparison.
    case 1: return vx_read_collate(s, l) == 0;
    case 2: return read_numeric(s, l);
    case 3: return read_monetary(s, l);
    case 4: return read_time(s, l);
    default: return read_messages(s, l);
  }
}

// The value a text gives one category: after its key's "=" and blanks up to a blank, or the
// whole text when it holds no key.
std::string category_value(const char *text, int slot) {
  // For "VX_CTYPE = a.lco ; VX_TIME = b.lco ; " and slot 4 the key is found in the middle, the
  // blank after "=" is skipped and "b.lco" ends at the next blank. A value therefore cannot
  // contain a blank. A key with no "=" after it gives an empty value.
  const char *at = strstr(text, kKeys[slot]);
  if (!at) return text;
  const char *eq = strchr(at, '=');
  if (!eq) return "";
  const char *p = eq + 1;
  while (*p == ' ') ++p;
  const char *end = p;
  while (*end && *end != ' ') ++end;
  return std::string(p, (size_t)(end - p));
}

// Loads one category (slot) from text; 0, or 1 with the error set. *name gets the name it was
// loaded under.
int vx_load_category(VxLocale *l, int slot, const char *text, std::string *name,
                     const char *directory) {
  std::string value;
  if (text && *text) {
    value = category_value(text, slot);
  } else {
    static const char *const kVars[VX_CATEGORY_COUNT] = {"VX_CTYPE",    "VX_COLLATE",
                                                         "VX_NUMERIC",  "VX_MONETARY",
                                                         "VX_TIME",     "VX_MESSAGES"};
    const char *v = vx_getenv_set("VX_ALL");
    if (!v) v = vx_getenv_set(kVars[slot]);
    if (!v) v = vx_getenv_set("VX_LANG");
    value = v ? v : kDefaultFile;
  }
  std::string file = value;
  *name = value;
  // Only the file is substituted. The name was stored before this, so a later query answers
  // "native" although the data came from the default file.
  if (value == "native") file = kDefaultFile;
  VxStream *s;
  // With a directory, just that one path is tried, and a path over VX_PATH_MAX counts as a file
  // that could not be opened. Without one, vx_open_object looks for the file.
  if (directory) {
    std::string path = std::string(directory) + "\\" + file;
    s = path.size() <= VX_PATH_MAX ? vx_ext_fopen(path.c_str(), "r") : nullptr;
    vx_logf(s ? "Opened: %s" : "Could not open: %s", path.c_str());
    if (!s) l->error = VX_ENOFILE;
  } else {
    s = vx_open_object(l, file.c_str(), VX_KIND_LOCALE, VX_VERSION_LOCALE);
  }
  if (!s) return 1;
  // The old category is dropped only once the new file is open, so a wrong name leaves the loaded
  // data intact. The free must come before the init, which overwrites the table pointers and
  // supplies the fresh tables that the readers fill.
  vx_free_category(l, slot + VX_LC_CTYPE);
  vx_init_category(l, slot + VX_LC_CTYPE);
  return vx_read_category_section(l, slot + VX_LC_CTYPE, s);
}

// Clearing the pointer matters because read_text frees the field's old value, and because a
// category may be freed more than once.
void free_text(char *&t) {
  vx_free(t);
  t = nullptr;
}

bool is_sentinel(const VxLocale *l) { return l == &g_sentinel_memory || l == &g_sentinel_nofile; }

}  // namespace

// The codes are set again on each call, so callers see the right error even if something wrote to
// the shared objects. Any code other than VX_ENOFILE selects the out-of-memory sentinel.
VxLocale *vx_locale_sentinel(int error) {
  g_sentinel_memory.error = VX_ENOMEM;
  g_sentinel_nofile.error = VX_ENOFILE;
  return error == VX_ENOFILE ? &g_sentinel_nofile : &g_sentinel_memory;
}

// Frees nothing, so it must run on a zeroed record or right after vx_free_category. Slots 2, 4 and
// 5 have no case of their own because zeros already are their empty state; the monetary integers
// need INT_MAX as their "not given" mark.
void vx_init_category(VxLocale *l, int category) {
  int slot = slot_of(category);
  switch (slot) {
    case 0:
      l->ctype_table = new_table();
      l->case_table = new_table();
      l->class_name_count = 0;
      l->class_names = nullptr;
      l->case_pair_count = 0;
      l->case_pairs = nullptr;
      break;
    case 1:
      l->coll_table = new_table();
      l->coll_max_element = l->coll_levels = l->coll_element_count = 0;
      l->coll_expansion_count = l->coll_max_weight = 0;
      l->coll_code_order = 0;
      l->coll_order_flag = 0;
      l->coll_mode = 0;
      break;
    case 3:
      for (int &v : l->monetary_ints) v = INT_MAX;
      break;
    default:
      break;
  }
  l->codeset_names[slot][0] = '\0';
  l->category_names[slot][0] = '\0';
}

// Leaves pointers NULL and counts 0, so a second call finds nothing to release. The tables are
// gone too: vx_init_category has to follow before the category is read again, or read_table fails
// with VX_ENOMEM.
void vx_free_category(VxLocale *l, int category) {
  int slot = slot_of(category);
  switch (slot) {
    case 0:
      vx_st_free(l->ctype_table);
      vx_st_free(l->case_table);
      l->ctype_table = l->case_table = nullptr;
      for (int i = 0; i < l->class_name_count; ++i) vx_free(l->class_names[i].name);
      vx_free(l->class_names);
      l->class_names = nullptr;
      l->class_name_count = 0;
      vx_free(l->case_pairs);
      l->case_pairs = nullptr;
      l->case_pair_count = 0;
      break;
    case 1:
      vx_st_free(l->coll_table);
      l->coll_table = nullptr;
      // Covers all the level slots rather than coll_levels of them, since a load that failed
      // midway may have allocated only some; the others are NULL.
      for (uint16_t *&w : l->coll_weights) vx_free(w), w = nullptr;
      for (int i = 0; l->coll_entries && i < l->coll_element_count; ++i)
        vx_free(l->coll_entries[i].codes);
      for (int i = 0; l->coll_expansions && i < l->coll_expansion_count; ++i)
        vx_free(l->coll_expansions[i].codes);
      vx_collate_free(l);
      vx_free(l->coll_entries);
      vx_free(l->coll_expansions);
      l->coll_entries = nullptr;
      l->coll_expansions = nullptr;
      l->coll_element_count = l->coll_expansion_count = l->coll_levels = 0;
      l->coll_mode = 0;
      break;
    case 2:
      free_text(l->decimal_point);
      free_text(l->thousands_sep);
      free_text(l->numeric_extra[0]);
      free_text(l->numeric_extra[1]);
      l->grouping.count = 0;
      break;
    case 3:
      for (char **t : {&l->int_curr_symbol, &l->currency_symbol, &l->mon_decimal_point,
                       &l->mon_thousands_sep, &l->positive_sign, &l->negative_sign})
        free_text(*t);
      l->mon_grouping.count = 0;
      break;
    case 4:
      for (char *&t : l->abday) free_text(t);
      for (char *&t : l->day) free_text(t);
      free_list(l->abmon, l->abmon_count);
      free_list(l->mon, l->mon_count);
      free_list(l->eras, l->era_count);
      free_list(l->alt_digits, l->alt_digit_count);
      l->abmon = l->mon = l->eras = l->alt_digits = nullptr;
      l->abmon_count = l->mon_count = l->era_count = l->alt_digit_count = 0;
      for (char **t : {&l->d_t_fmt, &l->d_fmt, &l->t_fmt, &l->am_str, &l->pm_str,
                       &l->t_fmt_ampm})
        free_text(*t);
      for (char *&t : l->era_formats) free_text(t);
      l->calendar = 0;
      break;
    default:
      for (char **t : {&l->yesexpr, &l->noexpr, &l->yesstr, &l->nostr}) free_text(*t);
      break;
  }
  l->codeset_names[slot][0] = '\0';
  l->category_names[slot][0] = '\0';
}

int vx_locale_create(VxLocale **out) {
  VxLocale *l = (VxLocale *)vx_malloc(sizeof(VxLocale));
  if (!l) {
    *out = vx_locale_sentinel(VX_ENOMEM);
    return -1;
  }
  // The readers and vx_free_category rely on this zeroing, as vx_init_category sets only part of
  // each category.
  memset(l, 0, sizeof *l);
  for (int c = VX_LC_CTYPE; c <= VX_LC_MESSAGES; ++c) vx_init_category(l, c);
  l->case_expansion = 1.0;
  l->coll_expansion = 4.0;
  if (!l->ctype_table || !l->case_table || !l->coll_table) {
    vx_locale_free(l);
    *out = vx_locale_sentinel(VX_ENOMEM);
    return -1;
  }
  *out = l;
  return 0;
}

int vx_read_collate(VxStream *s, VxLocale *l) {
  char line[32];
  if (!vx_ext_fgets(line, sizeof line, s)) return fail(l, VX_EBADFILE), -1;
  // This mode has no tables in the file, so the section ends here and the coll_ counts keep the
  // zeros from vx_init_category.
  if (strcmp(line, "thai_smo\n") == 0) {
    l->coll_mode = 2;
    return 0;
  }
  if (strcmp(line, "as_specified\n") != 0) {
    l->coll_mode = 0;
    return fail(l, VX_EBADFILE), -1;
  }
  if (!read_table(s, l, l->coll_table)) return -1;
  int order, highest, levels, elements, expansions, max_weight;
  // The element limit of 0xFFFF fits the 16-bit table leaves that index the weights. The order
  // flag and the highest weight are stored as read, with no range check.
  if (!read_int(s, l, &order) || !read_count(s, l, &highest, 0xFFFF) ||
      !read_count(s, l, &levels, VX_COLL_LEVELS_MAX) || !read_count(s, l, &elements, kMaxList) ||
      !read_count(s, l, &expansions, kMaxList) || !read_int(s, l, &max_weight))
    return -1;
  if (highest < 0 || levels < 0 || elements < 0 || expansions < 0)
    return fail(l, VX_EBADFILE), -1;
  // Every element index of the table must have its weights.
  if (vx_st_max_leaf16(l->coll_table) > highest) return fail(l, VX_EBADFILE), -1;
  l->coll_code_order = order == 1;
  l->coll_order_flag = order;
  l->coll_max_element = highest;
  l->coll_levels = levels;
  l->coll_max_weight = max_weight;
  for (int i = 0; i < levels; ++i) {
    uint32_t f;
    if (vx_read_hex_strict(s, 4, &f)) return fail(l, VX_EBADFILE), -1;
    l->coll_level_flags[i] = (int)f;
  }
  if (elements) {
    l->coll_entries = (VxCollElement *)vx_malloc(sizeof(VxCollElement) * (size_t)elements);
    if (!l->coll_entries) return fail(l, VX_ENOMEM), -1;
    memset(l->coll_entries, 0, sizeof(VxCollElement) * (size_t)elements);
  }
  for (int i = 0; i < elements; ++i) {
    uint32_t n, element;
    if (vx_read_hex_strict(s, 1, &n) || vx_read_hex_strict(s, 4, &element))
      return fail(l, VX_EBADFILE), -1;
    if ((int)element > highest) return fail(l, VX_EBADFILE), -1;
    // Raised before the codes are read, so vx_free_category also covers an entry whose codes
    // failed halfway. The expansion loop below does the same.
    l->coll_element_count = i + 1;
    l->coll_entries[i].count = (int)n;
    l->coll_entries[i].element = (int)element;
    if (!read_codes(s, l, (int)n, &l->coll_entries[i].codes)) return -1;
    // Keeps the largest expansion seen. Starting from the 4.0 of vx_locale_create, an element of 3
    // codes changes nothing and one of 6 raises it to 6.0.
    if (n > l->coll_expansion) l->coll_expansion = n;
  }
  if (expansions) {
    l->coll_expansions =
        (VxCollExpansion *)vx_malloc(sizeof(VxCollExpansion) * (size_t)expansions);
    if (!l->coll_expansions) return fail(l, VX_ENOMEM), -1;
    memset(l->coll_expansions, 0, sizeof(VxCollExpansion) * (size_t)expansions);
  }
  for (int i = 0; i < expansions; ++i) {
    uint32_t n;
    if (vx_read_hex_strict(s, 1, &n)) return fail(l, VX_EBADFILE), -1;
    l->coll_expansion_count = i + 1;
    l->coll_expansions[i].count = (int)n;
    if (!read_codes(s, l, (int)n, &l->coll_expansions[i].codes)) return -1;
    if (n > l->coll_expansion) l->coll_expansion = n;
  }
  // One array per level, each indexed by element from 0 to highest. The file runs the other way,
  // giving all levels of element 0, then all of element 1: with 2 levels and highest = 500 it
  // holds 1002 weights, spread over two arrays of 501.
  for (int lv = 0; lv < levels; ++lv) {
    l->coll_weights[lv] = (uint16_t *)vx_malloc(sizeof(uint16_t) * (size_t)(highest + 1));
    if (!l->coll_weights[lv]) return fail(l, VX_ENOMEM), -1;
  }
  for (int e = 0; e <= highest; ++e)
    for (int lv = 0; lv < levels; ++lv) {
      uint32_t w;
      if (vx_read_hex_strict(s, 4, &w)) return fail(l, VX_EBADFILE), -1;
      // An expansion weight must name an expansion entry.
      if ((w & 0x4000) && (int)(w & 0x3FFF) >= expansions) return fail(l, VX_EBADFILE), -1;
      // Bit 0x4000 marks an expansion and the low 14 bits are its index, and the word is kept with
      // the bit. With 3 expansions, 0x4002 is accepted and 0x4003 has already been refused.
      l->coll_weights[lv][e] = (uint16_t)w;
    }
  // Set only when the whole section is in place, just before vx_collate_analyse derives its data
  // from the weights.
  l->coll_mode = 1;
  return vx_collate_analyse(l);
}

int vx_read_category_section(VxLocale *l, int category, VxStream *s) {
  int slot = slot_of(category);
  bool ok = read_header(s, l, l->codeset_names[slot]) && find_section(s, l, slot) &&
            read_section(s, l, slot);
  // The stream is closed on success and failure alike, so the caller must not use or close it
  // afterwards.
  vx_ext_fclose(s);
  if (!ok) fail(l, VX_EBADFILE);
  return ok ? 0 : 1;
}

// Reads all sections in one pass, so the file must hold them in slot order. It neither frees nor
// initialises categories, which calls for a freshly created locale, and it leaves category_names
// for the caller to fill.
int vx_lco_load(VxStream *s, VxLocale *l) {
  char codeset[21];
  bool ok = read_header(s, l, codeset);
  for (int slot = 0; ok && slot < VX_CATEGORY_COUNT; ++slot) {
    strcpy(l->codeset_names[slot], codeset);
    ok = find_section(s, l, slot) && read_section(s, l, slot);
  }
  vx_ext_fclose(s);
  if (!ok) fail(l, VX_EBADFILE);
  return ok ? 0 : 1;
}

void vx_locale_name(const VxLocale *l, int category, char *out) {
  out[0] = '\0';
  if (category == VX_LC_ALL) {
    std::string text;
    for (int slot = 0; slot < VX_CATEGORY_COUNT; ++slot)
      text += std::string(kKeys[slot]) + " = " + l->category_names[slot] + " ; ";
    // The composite always fits: the keys take 57 characters, the separators 36 and six names at
    // most 31 each, 279 in all against 311 bytes.
    snprintf(out, VX_SETLOCALE_RESULT, "%s", text.c_str());
  } else if (category >= VX_LC_CTYPE && category <= VX_LC_MESSAGES) {
    snprintf(out, VX_SETLOCALE_RESULT, "%s", l->category_names[slot_of(category)]);
  }
}

char *vx_setlocale(VxLocale *l, int category, const char *text) {
  return vx_setlocale_dir(l, category, text, nullptr);
}

char *vx_setlocale_dir(VxLocale *l, int category, const char *text, const char *directory) {
  if (!l || is_sentinel(l)) return nullptr;
  // Allocated before anything is loaded, so running out of memory here leaves the locale's
  // categories unchanged. Each later failure path has to free it.
  char *result = (char *)vx_malloc(VX_SETLOCALE_RESULT);
  if (!result) {
    l->error = VX_ENOMEM;
    return nullptr;
  }
  if (!text) {
    vx_locale_name(l, category, result);
    return result;
  }
  if (strlen(text) > VX_SETLOCALE_RESULT) {
    vx_free(result);
    l->error = VX_EBADCAT;
    return nullptr;
  }
  int first, last;
  if (category == VX_LC_ALL) {
    first = VX_LC_CTYPE, last = VX_LC_MESSAGES;
  } else if (category >= VX_LC_CTYPE && category <= VX_LC_MESSAGES) {
    first = last = category;
  } else {
    vx_free(result);
    l->error = VX_EBADCAT;
    return nullptr;
  }
  // Categories are replaced one by one, and those loaded before a failing one keep their new data.
  for (int c = first; c <= last; ++c) {
    std::string name;
    if (vx_load_category(l, slot_of(c), text, &name, directory) != 0) {
      vx_free(result);
      if (l->error == 0) l->error = VX_ECATEGORY;
      return nullptr;
    }
    // The name is recorded only after a successful load and is cut to 31 characters, so a query
    // can return less than the text that was passed in.
    snprintf(l->category_names[slot_of(c)], sizeof l->category_names[0], "%s", name.c_str());
  }
  if (vx_locale_setup(l) < 0 || vx_locale_finish(l) < 0) {
    vx_free(result);
    return nullptr;
  }
  vx_locale_name(l, category, result);
  return result;
}

// Does not look at the cache. A cached locale must go through vx_locale_release, or its node would
// keep pointing at freed memory.
void vx_locale_free(VxLocale *l) {
  if (!l || is_sentinel(l)) return;
  vx_logf("freeing locale 0x%x\n", (unsigned)(uintptr_t)l);
  for (int c = VX_LC_CTYPE; c <= VX_LC_MESSAGES; ++c) vx_free_category(l, c);
  vx_setup_free(l);
  vx_free(l->toupper_table);
  vx_free(l->tolower_table);
  vx_free(l->class_table);
  vx_free(l);
}

void vx_locale_release(VxLocale *l) {
  if (!l || is_sentinel(l)) return;
  // Walking by the address of each link lets the head and any later node be unlinked in the same
  // way. A locale that no node holds falls out of the loop and is freed at once.
  for (VxLocaleCacheNode **p = &g_cache; *p; p = &(*p)->next) {
    if ((*p)->locale != l) continue;
    if (--(*p)->count > 0) return;
    VxLocaleCacheNode *node = *p;
    *p = node->next;
    vx_free(node->name);
    vx_free(node);
    break;
  }
  vx_locale_free(l);
}

int vx_locale_open_cached(VxLocale **out, const char *spec, const char *registry,
                          const char *directory) {
  char key[VX_SETLOCALE_RESULT + 200];
  int ignored = 0;
  // The rewritten form is the key, so different specs that resolve to the same text share one
  // locale. If the rewrite fails, the spec itself serves as key and as text to load.
  if (vx_spec_to_lco(&ignored, spec, key, sizeof key, registry, nullptr) != 0)
    snprintf(key, sizeof key, "%s", spec);
  for (VxLocaleCacheNode *n = g_cache; n; n = n->next)
    if (strcmp(n->name, key) == 0) {
      n->count++;
      *out = n->locale;
      return 0;
    }
  if (vx_locale_create(out) != 0) return -1;
  // Loaded under its key: the object paths when the locale name rewrites to them.
  char *name = vx_setlocale_dir(*out, VX_LC_ALL, key, directory);
  // The locale stays in *out with its error and is not cached, so the caller still has to release
  // it.
  if (!name) return -1;
  vx_strfree(name);
  VxLocaleCacheNode *node = (VxLocaleCacheNode *)vx_malloc(sizeof(VxLocaleCacheNode));
  char *copy = vx_strdup(key);
  if (!node || !copy) {
    vx_free(node);
    vx_free(copy);
    (*out)->error = VX_ENOMEM;
    return -1;
  }
  *node = VxLocaleCacheNode{copy, *out, 1, g_cache};
  g_cache = node;
  return 0;
}

int vx_locale_copy_categories(VxLocale *target, VxLocale *source, int category) {
  int first = category == VX_LC_ALL ? VX_LC_CTYPE : category;
  int last = category == VX_LC_ALL ? VX_LC_MESSAGES : category;
  if (first < VX_LC_CTYPE || last > VX_LC_MESSAGES) {
    target->error = VX_EBADCAT;
    return -1;
  }
  // Everything is checked before anything moves, so a refusal at the last category leaves both
  // locales as they were apart from the target's error.
  for (int c = first; c <= last; ++c) {
    int slot = slot_of(c);
    if (!source->category_names[slot][0] || !source->codeset_names[slot][0]) {
      target->error = VX_ENOTLOADED;
      return -1;
    }
    if (target->category_names[slot][0] || target->codeset_names[slot][0]) {
      target->error = VX_ENOTEMPTY;
      return -1;
    }
  }
  // The data moves: the source's categories are left empty, so that nothing is freed twice.
  // Each category's fields are one run of the record.
  static const size_t kRuns[VX_CATEGORY_COUNT + 1] = {
      offsetof(VxLocale, ctype_table),     offsetof(VxLocale, coll_mode),
      offsetof(VxLocale, decimal_point),   offsetof(VxLocale, int_curr_symbol),
      offsetof(VxLocale, calendar),        offsetof(VxLocale, yesexpr),
      offsetof(VxLocale, codeset_names)};
  VxLocale *t = target;
  for (int c = first; c <= last; ++c) {
    // Even an empty target holds the tables made by vx_init_category; they are freed first because
    // the copy overwrites their pointers.
    vx_free_category(target, c);
    // A run extends from a category's first field to the first field of the next, so NUMERIC
    // covers decimal_point up to int_curr_symbol. A field added to VxLocale must lie inside its
    // category's run, or it will not move with it.
    size_t from = kRuns[slot_of(c)], to = kRuns[slot_of(c) + 1];
    memcpy((char *)t + from, (char *)source + from, to - from);
    memset((char *)source + from, 0, to - from);
    // The expansion factor and the code-order flag lie in front of the runs, so they need copies
    // of their own.
    if (c == VX_LC_CTYPE) t->case_expansion = source->case_expansion;
    if (c == VX_LC_COLLATE) t->coll_code_order = source->coll_code_order;
    int slot = slot_of(c);
    memcpy(t->codeset_names[slot], source->codeset_names[slot], sizeof t->codeset_names[0]);
    memcpy(t->category_names[slot], source->category_names[slot], sizeof t->category_names[0]);
    source->codeset_names[slot][0] = source->category_names[slot][0] = '\0';
    // Gives the source new empty tables after its run was zeroed, which leaves it ready to be
    // loaded again.
    vx_init_category(source, c);
  }
  return vx_locale_setup(target) < 0 ? -1 : 0;
}

int vx_load_default_locale(VxLocale **out, const char *directory) {
  if (vx_locale_create(out) != 0) return -1;
  VxLocale *l = *out;
  VxStream *s = nullptr;
  // The directory is joined without a separator and so must end in one, unlike the directory given
  // to vx_setlocale_dir.
  if (directory) s = vx_ext_fopen((std::string(directory) + kDefaultFile).c_str(), "r");
  if (!s) s = vx_open_object(l, kDefaultFile, VX_KIND_LOCALE, VX_VERSION_LOCALE);
  if (!s) {
    vx_locale_free(l);
    *out = vx_locale_sentinel(VX_ENOFILE);
    return -1;
  }
  // Clears any error left by the attempts to open the file; fail keeps the first code, so a stale
  // one would mask what the load reports.
  l->error = 0;
  if (vx_lco_load(s, l) != 0) return -1;
  // vx_lco_load sets only the code-set names. Without these names vx_locale_copy_categories would
  // treat the categories as not loaded.
  for (int slot = 0; slot < VX_CATEGORY_COUNT; ++slot)
    snprintf(l->category_names[slot], sizeof l->category_names[0], "%s", kDefaultFile);
  return (vx_locale_setup(l) < 0 || vx_locale_finish(l) < 0) ? -1 : 0;
}


void vx_dump_locale_cache(void) {
  if (!g_cache) {
    vx_log("*** No lc nodes saved");
    return;
  }
  vx_log("*** The lc node list");
  int i = 0;
  // Index 0 is the most recently added locale, since new nodes go in at the head.
  for (VxLocaleCacheNode *n = g_cache; n; n = n->next, ++i) {
    vx_logf("    %d", i);
    vx_logf("        name: %s", n->name);
    vx_logf("        loc:  0x%x", (unsigned)(uintptr_t)n->locale);
    vx_logf("        count:  %d", n->count);
  }
}
