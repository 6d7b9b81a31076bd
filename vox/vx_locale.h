// vx_locale: the locale object (`VxLocale`), its locale object files (".lco"), setlocale by
// category and the reference-counted locale cache.
//
// A locale holds, per category (CTYPE, COLLATE, NUMERIC, MONETARY, TIME, MESSAGES), what its
// section of a locale object file gave, with the code-set name of that file and the name it
// was loaded under. Errors land in `error` (the first int): VX_ENOMEM, VX_ENOFILE, VX_EBADCAT
// (bad category, text too long), VX_EBADFILE (bad header, missing section, a count or index
// out of range), VX_ECALENDAR, VX_EVERSION, VX_ECATEGORY. Every count and size read from a file
// is checked before it is used: a bad file fails its category and is never read past.
// A locale is not locked; the cache is a library static without a lock.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "vox/vx.h"
#include "vox/vx_st.h"

// Categories of the setlocale interface.
enum {
  VX_LC_ALL = 1,
  VX_LC_CTYPE = 2,
  VX_LC_COLLATE = 3,
  VX_LC_NUMERIC = 4,
  VX_LC_MONETARY = 5,
  VX_LC_TIME = 6,
  VX_LC_MESSAGES = 7
};
enum { VX_CATEGORY_COUNT = 6 };  // slots 0..5: CTYPE .. MESSAGES

enum { VX_SETLOCALE_RESULT = 311 };  // bytes of a setlocale result (and longest text taken)
enum { VX_GROUPING_MAX = 15 };
enum { VX_COLL_LEVELS_MAX = 8 };

enum { VX_CAL_GREGORIAN = 1, VX_CAL_HEBREW = 2, VX_CAL_ISLAMIC = 3, VX_CAL_ARABIC = 4 };

struct VxLocale;

// The locale's operations, chosen after loading.
typedef int (*VxMbsToWcsOp)(VxLocale *locale, uint32_t *out, const char *text, int n);
typedef int (*VxMbsnToWcsOp)(VxLocale *locale, uint32_t *out, const char *text, int length,
                             int n);
typedef int (*VxStrcollOp)(VxLocale *locale, const char *a, const char *b);
typedef int (*VxStrncollOp)(VxLocale *locale, const char *a, int length_a, const char *b,
                            int length_b);
typedef int (*VxStrxfrmOp)(VxLocale *locale, char *out, const char *text, int room);

// A text of the lconv record (a block ending in four zero bytes, or NULL) and its wide copy.
struct VxLconvText {
  char *text;
  uint32_t *wide;
};

// The lconv record rebuilt after every load.
struct VxLconv {
  VxLconvText decimal_point, thousands_sep;
  char *grouping;  // one byte per group size, ended by 0
  VxLconvText int_curr_symbol, currency_symbol, mon_decimal_point, mon_thousands_sep;
  char *mon_grouping;
  VxLconvText positive_sign, negative_sign;
  VxLconvText numeric_extra[2];
  char int_frac_digits, frac_digits, p_cs_precedes, p_sep_by_space, n_cs_precedes,
      n_sep_by_space, p_sign_posn, n_sign_posn;  // 127 when not given
};

// One era of the TIME category.
struct VxEra {
  int direction;  // +1 or -1
  int offset;
  int start_day, start_month, start_year;
  int end_day, end_month, end_year;
  int end_direction;  // 0 with an end date, +1 for "+*", -1 for "-*"
  char *name, *second_name, *format;
  uint32_t *wide_format;
};

// A node of a name trie: names lower-cased, one node per character.
struct VxNameTrieNode {
  uint32_t key;
  int value;  // index in the name list, 0-based
  int ends;   // 1 when a name ends here
  VxNameTrieNode *child, *next;
};

// The locale's name tries.
enum {
  VX_TRIE_ABDAY = 0,
  VX_TRIE_DAY = 1,
  VX_TRIE_ABMON = 2,
  VX_TRIE_MON = 3,
  VX_TRIE_SECOND_ERA = 4,
  VX_TRIE_ERA = 5,
  VX_TRIE_ALT_DIGITS = 6,
  VX_TRIE_AMPM = 7,
  VX_TRIE_COUNT = 8
};

struct VxClassName {
  int mask;
  char *name;
};

struct VxCasePair {
  uint32_t upper, lower;
};

struct VxCollElement {
  int count;
  uint32_t *codes;
  int element;
};

struct VxCollExpansion {
  int count;
  uint32_t *codes;
};

// A member of a group of equal-weight characters and the group's last member.
struct VxCollPair {
  char *text;
  char *representative;
};

struct VxGrouping {
  int count;
  int values[VX_GROUPING_MAX];
};

// The text fields of a category are hook blocks ending in four zero bytes (empty texts are
// such blocks too), or NULL when the category is not loaded.
struct VxLocale {
  int error;
  VxStrcollOp op_strcoll;
  VxStrncollOp op_strncoll;
  VxStrxfrmOp op_strxfrm;
  VxMbsToWcsOp op_mbstowcs;
  VxMbsnToWcsOp op_mbsntowcs;
  double case_expansion;
  double coll_expansion;
  uint8_t *toupper_table, *tolower_table;
  uint16_t *class_table;
  int single_byte;
  int coll_code_order;

  // CTYPE
  VxStateTable *ctype_table;
  int class_name_count;
  VxClassName *class_names;
  VxStateTable *case_table;
  int case_pair_count;
  VxCasePair *case_pairs;  // [case_pair_count + 1]; index 0 has no entry of its own

  // COLLATE
  int coll_mode;  // 0 none, 1 as_specified, 2 Thai
  VxStateTable *coll_table;
  int coll_max_element;
  int coll_levels;
  int coll_element_count;
  int coll_expansion_count;
  int coll_max_weight;
  int coll_level_flags[VX_COLL_LEVELS_MAX];
  uint16_t *coll_weights[VX_COLL_LEVELS_MAX];
  VxCollElement *coll_entries;
  VxCollExpansion *coll_expansions;
  // What the reader derives from the weights (vx_collate.h).
  int coll_order_flag;                 // the section's code-order flag
  char **coll_elements;                // byte forms ignored at every level, NULL-ended
  VxCollPair *coll_pairs;              // equal-weight members and their representative
  VxCollExpansion **coll_byte_expansions[VX_COLL_LEVELS_MAX];  // per level, 256 entries
  int *coll_entry_starts;              // 256 entries: 1 where a collating element begins

  // NUMERIC
  char *decimal_point, *thousands_sep;
  VxGrouping grouping;
  char *numeric_extra[2];

  // MONETARY
  char *int_curr_symbol, *currency_symbol, *mon_decimal_point, *mon_thousands_sep;
  VxGrouping mon_grouping;
  char *positive_sign, *negative_sign;
  int monetary_ints[8];  // int_frac_digits .. n_sign_posn (INT_MAX when not loaded)

  // TIME
  int calendar;
  char *abday[7], *day[7];
  int abmon_count, mon_count;
  char **abmon, **mon;
  char *d_t_fmt, *d_fmt, *t_fmt, *am_str, *pm_str, *t_fmt_ampm;
  int era_count;
  char **eras;
  char *era_formats[3];
  int alt_digit_count;
  char **alt_digits;

  // MESSAGES
  char *yesexpr, *noexpr, *yesstr, *nostr;

  char codeset_names[VX_CATEGORY_COUNT][21];
  char category_names[VX_CATEGORY_COUNT][32];

  // Built after loading (vx_setup): the lconv record, the eras, the name tries and the wide
  // copies of the texts. Every wide copy is a block of wide_blocks, freed together.
  VxLconv lconv;
  VxEra *era_records;  // [era_count] once parsed
  char *joined_eras, *joined_alt_digits;
  VxNameTrieNode *tries[VX_TRIE_COUNT];
  struct {
    uint32_t *d_t_fmt, *d_fmt, *t_fmt, *t_fmt_ampm, *am_str, *pm_str;
    uint32_t *era_formats[3];
    uint32_t *abday[7], *day[7];
    uint32_t **abmon, **mon, **alt_digits;
    uint32_t *joined_eras, *joined_alt_digits;
    uint32_t *decimal_point, *thousands_sep;
    uint32_t *int_curr_symbol, *currency_symbol, *mon_decimal_point, *mon_thousands_sep;
    uint32_t *positive_sign, *negative_sign, *numeric_extra[2];
    uint32_t *yesexpr, *noexpr, *yesstr, *nostr;
    uint32_t *codeset_names_w[VX_CATEGORY_COUNT], *category_names_w[VX_CATEGORY_COUNT];
    uint32_t *calendar;
  } wide;
  uint32_t **wide_blocks;
  int wide_count, wide_room;
};
static_assert(offsetof(VxLocale, error) == 0, "the error word is the first int");

// A new empty locale into *out: 0, or -1 with the error-3 sentinel in *out.
int vx_locale_create(VxLocale **out);
// The two sentinels (never freed): error 3 and error 8.
VxLocale *vx_locale_sentinel(int error);

// Sets categories from text (a name, "native" or a composite spec) or, with an empty text,
// from VX_ALL, the category's variable or VX_LANG (else "default.lco"); with no text queries.
// The new name (VX_SETLOCALE_RESULT bytes, freed with vx_strfree), or NULL with the error set.
char *vx_setlocale(VxLocale *locale, int category, const char *text);
char *vx_setlocale_dir(VxLocale *locale, int category, const char *text, const char *directory);
// The composite name (category 1) or one category's name into out (VX_SETLOCALE_RESULT bytes).
void vx_locale_name(const VxLocale *locale, int category, char *out);

// Drops one cache reference (freeing at the last), or frees an uncached locale; NULL and the
// sentinels are ignored.
void vx_locale_release(VxLocale *locale);
void vx_locale_free(VxLocale *locale);

// The cached locale of spec (one more reference), else a new one loaded for category 1 and
// cached; 0, or -1 with the failed locale in *out.
int vx_locale_open_cached(VxLocale **out, const char *spec, const char *registry,
                          const char *directory);
// Hands the loaded categories of source over to target (whose categories must be empty);
// 0, or -1 with VX_ENOTLOADED or VX_ENOTEMPTY. The source's categories are emptied.
int vx_locale_copy_categories(VxLocale *target, VxLocale *source, int category);
// A locale whose six categories come from "default.lco" (directory + "default.lco", else the
// search); 0, or -1 (the error-8 sentinel when no file is found).
int vx_load_default_locale(VxLocale **out, const char *directory);

// All six sections of one file; 0, or 1 with the error set. The stream is closed.
int vx_lco_load(VxStream *stream, VxLocale *locale);
// One category's section (2..7) of the file; 0, or 1 with the error set. The stream is closed.
int vx_read_category_section(VxLocale *locale, int category, VxStream *stream);
void vx_init_category(VxLocale *locale, int category);
void vx_free_category(VxLocale *locale, int category);

// The COLLATE section after its header line; 0 or -1.
int vx_read_collate(VxStream *stream, VxLocale *locale);

// The processing after a successful load (vx_setup.h).
#include "vox/vx_setup.h"

// Logs the cache.
void vx_dump_locale_cache(void);
