// nls_env: the standard library's locale categories set from the environment, the thread's
// LC_CTYPE / LC_COLLATE / DBNLS strings, and the blank-padded collation helpers.
//
// Per-thread state: the current LC_CTYPE and LC_COLLATE setting strings (65 bytes each), the
// DBNLS string and the flag that nls_init_8bit ran (a thread_local record). The standard
// library's locale is process-wide; changing it here changes it for every thread.
#pragma once

// 1 when DBNLS (env_get) is exactly "1", 2 when exactly "2", else 0.
int nls_dbnls_mode(void);

// Once per thread: under DBNLS 1 or 2 sets the standard library's LC_CTYPE from the
// environment and rebuilds the eight-bit tables (-1 when either fails); otherwise puts back
// the built-in classes of bytes 128-255. 0.
int nls_init_8bit(void);

// Sets the standard library's LC_CTYPE to name and rebuilds the tables; 0, -406 without a
// client context, -7206 when refused.
int nls_set_ctype(const char *name);
// Sets LC_COLLATE to name; the name accepted, or NULL with -7204 in *status.
const char *nls_set_collate(const char *name, int *status);

// Sets one category from the environment variable of that name (unset counts as empty); 0 or
// the category's status.
int nls_set_category(const char *variable, int category, int mode);
// Sets LC_COLLATE, LC_CTYPE, LC_MONETARY, LC_NUMERIC and LC_TIME in that order; the first
// failure ends it with its status.
int nls_set_categories(int mode);
// Under DBNLS 1 or 2: sets the categories (a failure returns its status), marks the client
// context and returns the mode. Under 0: sets the categories and returns their result. -406
// without a client context.
int nls_setup(void);
// nls_setup and, when it returned a mode, env_apply_nls without re-applying.
int nls_setup_and_apply(void);

// LC_COLLATE: applied, kept as the thread's string (0, or -7204 with nothing kept);
// LC_CTYPE: kept and applied (its result); DBNLS: kept; other names: 0.
int env_set_nls_value(const char *name, const char *value);
// Reads DBNLS ("0" when unset), LC_CTYPE and LC_COLLATE into the thread's strings; with apply,
// a changed LC_CTYPE or LC_COLLATE is applied. 0, or the first failure's status.
int env_apply_nls(int apply);
// The thread's string of LC_COLLATE, LC_CTYPE or DBNLS; NULL for other names.
const char *env_nls_value(const char *name);
// 1 when the thread's LC_CTYPE string is not empty.
int env_nls_set(void);

// Length without trailing blank characters of the locale (blanks only without a locale).
int nls_length_trimmed(const void *locale, const char *bytes, int length);
// SQL comparison of two blank-padded texts in a locale: -1 / 0 / 1. Trailing blanks do not
// count; an empty text (or one starting with NUL) sorts first. A failed conversion sets
// *status to -202 (-23102 without memory) and gives 0.
int nls_compare_sql(const void *locale, const char *a, int length_a, const char *b,
                    int length_b, int *status);
// strcoll of the two texts without trailing blanks; *status -1211 without memory (result 0).
int nls_strcoll_trimmed(const char *a, const char *b, int length, int *status);
int nls_strcoll_padded(const char *a, int length_a, const char *b, int length_b, int *status);
// 1 when low <= character <= high in the collation of the standard library's LC_COLLATE.
int nls_in_collation_range(int character, int low, int high);
