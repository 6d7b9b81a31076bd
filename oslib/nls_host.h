// nls_host: what the platform layer, the environment and the message catalogues need to know
// of the locale library's process state, behind one table of entry points.
//
// The locale library (locale objects, code-set converters, message directories) installs its
// entry points here with nls_host_install. Until it does, the table describes a process whose
// locale start-up fails as it does when no locale object can be loaded (-23101): nothing is set
// up, no converter is active, characters are single bytes and only the blank is a blank
// character. Callers take the paths they take after a failed locale start-up.
//
// The table is process-wide and read without a lock; install it before other threads run.
#pragma once

#include <stddef.h>

enum {
  NLS_HOST_NONE = 0,      // not set up
  NLS_HOST_STARTING = 1,  // start-up is running (nested calls must not start it again)
  NLS_HOST_READY = 2      // set up
};

// Host status of a locale start-up that could not load the locale categories.
enum { NLS_HOST_NO_LOCALE = -23101 };

// Result of the collate entry for a locale that collates by plain bytes.
enum { NLS_HOST_PLAIN_BYTES = 2 };

struct NlsHostHooks {
  // NLS_HOST_NONE, NLS_HOST_STARTING or NLS_HOST_READY.
  int (*state)(void);
  // Starts the locale state from the environment; 0, or a host status (-23101 .. -23115).
  int (*start)(void);
  // A heap copy of text converted from the operating system's code set to the client's, or
  // NULL when no such converter is active or the conversion gives nothing. Caller frees.
  char *(*os_to_client)(const char *text);
  // A heap copy of text converted from the client's code set to the database's, or NULL when
  // no such converter is active or the conversion fails. Caller frees.
  char *(*client_to_db)(const char *text);
  // 1 when the locale state is in client mode.
  int (*client_mode)(void);
  // The DBNLS mode the locale state was started with (0, 1 or 2).
  int (*dbnls_mode)(void);
  // Writes the messages directory of a locale name (such as "en_us/0333") into out (size
  // bytes, NUL-ended); 0, or -1 when it cannot be worked out or does not fit.
  int (*messages_dir)(const char *locale, char *out, size_t size);
  // Bytes of the client-locale character that starts at p (at least 1, at most avail).
  int (*char_length)(const unsigned char *p, int avail);
  // Length of the character at p when it is of the blank class and not a control character,
  // else 0.
  int (*blank_length)(const unsigned char *p, int avail);
  // Changes the case of text in place through the client locale (upper when upper != 0);
  // 0, or -1 when it could not.
  int (*shift_case)(char *text, int upper);
  // Compares two texts (trailing blanks already cut) in a locale's collation: -1 / 0 / 1, or
  // NLS_HOST_PLAIN_BYTES for a single-byte locale without a collation table. A failed
  // conversion sets *status (-202, or -23102 without memory).
  int (*collate)(const void *locale, const char *a, int length_a, const char *b, int length_b,
                 int *status);
};

// The table in force (never NULL).
const NlsHostHooks *nls_host(void);

// Installs a table (NULL restores the one of a process without the locale library); returns
// the table that was in force. Entries left NULL take the behaviour of that process.
const NlsHostHooks *nls_host_install(const NlsHostHooks *hooks);

// 1 when the locale state is set up or being set up.
int nls_host_ready(void);

// Starts the locale state unless it is set up or being set up; 0, or the start-up's status.
int nls_host_ensure(void);
