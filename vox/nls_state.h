// nls_state: the host's locale state (`NlsState`): the client and database locales, the four
// converters and the date settings, started from the environment on first need by nls_init.
//
// The record is process-wide. nls_init runs under a process-wide lock: a second thread that
// calls during start-up waits for it, while a call made from inside start-up (the same thread)
// goes on at once. Every failure stores a host status in the calling thread's locale status
// (oslib/client_state.h): -23101 locale categories cannot be loaded, -23102 memory, -23104 a
// converter cannot be opened, -23109 an LC_ variable is missing in DBNLS mode, -23110
// environment processing failed, -23111 illegal mode, -23115 categories of different code sets,
// -1212 a bad DBDATE. The locales and converters live for the life of the process.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct VxLocale;
struct VxConverter;

// A node of the host's name tries: one character, the value of the name that ends here
// (1..n, 0 = none), the first child and the next sibling.
struct NameTrieNode {
  uint8_t character;
  int value;
  NameTrieNode *child, *next;
};
static_assert(sizeof(void *) != 4 || sizeof(NameTrieNode) == 16, "16-byte nodes");

enum { NLS_NAME_MAX = 36, NLS_SPEC_MAX = 285 };

enum { NLS_MODE_CLIENT = 1, NLS_MODE_SERVER = 2, NLS_MODE_COMPAT = 4 };

enum {
  NLS_START_ONE_NAME = 0x01,
  NLS_START_DBNLS = 0x02,
  NLS_START_DB_NAMED = 0x04
};

enum {
  NLS_ENOLOCALE = -23101,
  NLS_ENOMEM = -23102,
  NLS_ECONVERT = -23103,
  NLS_ECONVERTER = -23104,
  NLS_ENOLCVAR = -23109,
  NLS_EENV = -23110,
  NLS_EMODE = -23111,
  NLS_EMIXED = -23115,
  NLS_EINVALID_TEXT = -202,
  NLS_EDBDATE = -1212,
  NLS_EDATEMEM = -1211,
  NLS_EDATEARGS = -1218
};

struct NlsState {
  int16_t mode;
  VxLocale *client_locale;
  VxLocale *db_locale;
  VxLocale *saved_locale;
  VxLocale *compat_locale;
  VxConverter *conv_client_to_db;
  VxConverter *conv_db_to_client;
  VxConverter *conv_to_os;
  VxConverter *conv_from_os;
  VxConverter *saved_conv_to_os, *saved_conv_from_os;
  uint16_t done_mask;
  int32_t busy;
  // The date block, zeroed as a whole at the start of the date settings.
  char *date_format;
  int date_format_set;
  int date_order[3];  // 1 day, 2 month, 3 year
  int date_era_form;  // 0 none, 1 "N" or "J", 2 "C", 3 "E" or "G"
  int date_order_known;
  NameTrieNode *month_abbr_trie, *month_trie, *second_era_name_trie, *era_name_trie;
  int gregorian;
  int dbnls_mode;
  uint8_t start_flags;
  char category_names[6][NLS_NAME_MAX + 1];  // "0": not named
  int category_resolved[6];
  int eight_bit_fs;
};

NlsState *nls_state(void);

// Starts the locale state of mode (1 client, 2 server, 4 compatibility from the older DBNLS
// variables) once; 0, or a
// negative status (also stored as the thread's locale status).
int nls_init(int mode);
// 1 once a start-up succeeded.
int nls_started(void);
// Maps the stored locale status to a host status, stores and returns it: -8..-3 and -1 ->
// -23110; -2 and 3 -> -23102; 8, 9, 11, 21 -> -23101; 12 -> -23115; any other positive code
// -> -23101; other values unchanged.
int nls_map_error(void);

// Loads spec (a locale name or a composite spec, at most 285 characters) into a new locale;
// names that rewrite to no object file are tried in their "os" form. 0 (*out set), or -1 /
// -23101 with the status stored. resolved[i] is 1 when category i came from an object file.
int nls_load_locale(VxLocale **out, const char *spec, int resolved[6]);
// spec rewritten to object paths, or the "os" forms (see nls_load_locale), into out (size
// bytes); 0, or -1 when it does not fit.
int nls_expand_spec(const char *spec, char *out, size_t size, int resolved[6], int *retry);
// The value of key in spec (one word of at most 36 characters, 39 with wide) into out
// (at least 40 bytes); 0, or -1 (out empty) when the key is absent.
int nls_spec_value(const char *spec, const char *key, char *out, int wide);
// "os/" + name into out (size bytes); 0 or -1 when it does not fit.
int nls_os_name(const char *name, char *out, size_t size);
// Appends "KEY = name ; " for category 0..5 (category 0 starts out); 0 or -1 (no room).
int nls_add_category(const char *name, int category, char *out, size_t size);
// The canonical name of a locale name ("en_US.819" for "en_US.8859-1") into out (37 bytes).
void nls_normalize_name(const char *name, char *out);
// An object path back to a name ("en_us\0333.lco" -> "en_US.819"; *flag 1), else the text
// after its first "/" (*flag 0); out holds 40 bytes.
void nls_lco_to_name(const char *path, char *out, int *flag);

// Rewrites name to its object path and splits it ("en_US", "819", ""); 0 or -1.
int nls_split_lco(const char *name, char *language, char *codeset, char *modifier);
// The locale text of the compatibility start-up from the CTYPE and COLLATE names (and the slots) into
// out; with record the names chosen go into the slots. 0, or -1 when it does not fit.
int nls_compat_spec(const char *ctype, const char *collate, char *out, size_t size, int marker,
                    int uniform, int record);
// State swaps (no caller in this system): the slots and flags from a locale's categories;
// installing another locale and OS-side pair, saving the previous ones; putting them back.
void nls_read_categories(VxLocale *locale);
void nls_set_state(int dbnls, VxLocale *locale, VxLocale **previous, VxConverter *to_os,
                   VxConverter **previous_to_os, VxConverter *from_os,
                   VxConverter **previous_from_os);
void nls_restore_state(void);

// Opens the converters between the database and client names and between the two OS-side
// names (a NULL name opens none of its pair); 0, or -23102 / -23104 when one fails and a
// database name was given. A converter that fails to open is closed and its field left NULL.
int nls_open_converters(const char *db, const char *client, const char *os_target,
                        const char *os_source);
int nls_open_converter(VxConverter **out, const char *target, const char *source);
// The date format and its order from DBDATE, VX_DATE or the client locale, and the name tries.
int nls_date_settings(void);
// DBDATE text to a date format (a hook block in *format): exactly one D, M and Y letter, an
// era prefix or suffix, a separator. 0, -1212 (bad text), -1211 (memory), -1218 (no outputs).
int nls_dbdate_to_format(const char *text, char **format, int *era_form, int order[3]);

int nls_trie_insert(NameTrieNode **root, const char *name, int value);
void nls_trie_free(NameTrieNode *root);
// The value of name in the trie (exact match), 0 when none.
int nls_trie_find(const NameTrieNode *root, const char *name);
// Replaces *name by a copy folded to lower case through the client locale; 0 or -1.
int nls_fold_copy(char **name);
// Folds text (length bytes) in place; the new length, or -1.
int nls_fold_name(char *text, int length);

// Host text routines over the client locale (single bytes before start-up).
int nls_has_8bit(const char *text);
int nls_mbs_width_bytes(const char *text, int width, VxLocale *locale);
int nls_wcs_trim_length(const uint32_t *text, int count);
uint32_t nls_mbgetchar(VxLocale *locale, const char *text, char *bytes, int *length);
int nls_mbs_count(VxLocale *locale, const char *text, int n);
int nls_mbs_whole_bytes(const char *text, int n);

// Wide form of length bytes of text in locale, without its trailing characters of the blank
// class that are not control characters, into a vx_malloc'd 0-ended array (*out; the caller
// frees it with vx_free). The count of characters kept, or -202 when the text is not valid in
// the locale, NLS_ENOMEM without memory (*out NULL then).
int nls_to_wide(VxLocale *locale, const char *text, int length, uint32_t **out);
// Compares two multibyte texts (lengths in bytes) by the locale's wide collation after
// nls_to_wide: -1 / 0 / 1. A failed conversion or collation sets *status (-202, or NLS_ENOMEM
// without memory) and gives 0; *status is 0 otherwise.
int nls_compare_wide(VxLocale *locale, const char *a, int length_a, const char *b,
                     int length_b, int *status);

// 1 while the calling thread runs the start-up.
int nls_owner_is_current(void);

// Installs the locale library's entry points into the platform layer (oslib/nls_host.h).
void nls_install_host(void);
// Test seam: forgets the state (locales and converters are leaked, never freed in use).
void nls_reset_for_test(void);
