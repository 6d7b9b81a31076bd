// vx_setup: what a locale gets after its categories are loaded: the lconv record, the
// single-byte tables and the character and collation operations, the code-set check, the eras,
// the name tries and the wide copies of its texts; and the item look-ups over them.
//
// Everything built here is owned by the locale and rebuilt at every load; vx_setup_free
// releases it (vx_locale_free calls it).
#pragma once

#include <stdint.h>

struct VxLocale;
struct VxLconv;

// Rebuilds lconv, the tables and operations and checks that CTYPE, COLLATE, NUMERIC, MONETARY
// and TIME share one code set (else VX_EMIXED is left in the locale). Never fails: 0.
int vx_locale_setup(VxLocale *locale);
// Parses the eras, builds the tries and the wide copies: 1, 0 (nothing to do: no CTYPE
// characters) or -1 (VX_ENOMEM, VX_EERASPEC or VX_EILSEQ left in the locale).
int vx_locale_finish(VxLocale *locale);
void vx_setup_free(VxLocale *locale);

// Item 0..73 of the locale (date and time formats, names, punctuation, yes and no, the code
// set, eras, the calendar); NULL for other items. A month item beyond the locale's months is
// VX_EBADCAT.
const char *vx_langinfo(VxLocale *locale, int item);
const uint32_t *vx_wlanginfo(VxLocale *locale, int item);
const VxLconv *vx_localeconv(VxLocale *locale);

// The value of the shortest name of a trie (VX_TRIE_*) that begins the wide text (compared
// lower-cased), and its length in characters; 0, or -1 when none does.
int vx_trie_match(VxLocale *locale, int trie, const uint32_t *text, int *length, int *value);

// Parses the era strings into locale->era_records; 0, or -1 (VX_EERASPEC, VX_ENOMEM).
int vx_parse_eras(VxLocale *locale);

const char *vx_version(void);
const char *vx_registry_version(void);
const char *vx_lco_version(void);
const char *vx_cvo_version(void);
