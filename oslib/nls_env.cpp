// nls_env: locale categories from the environment and collation helpers (see nls_env.h).
#include "oslib/nls_env.h"

#include <locale.h>
#include <stdlib.h>
#include <string.h>

#include "oslib/env.h"
#include "oslib/nls8.h"
#include "oslib/nls_host.h"
#include "oslib/strbyte.h"

namespace {

// Applies locale settings from environment variables to the C library, and compares texts whose
// trailing blanks do not count. The thread record remembers setting strings, while setlocale and
// the eight-bit tables act on the whole process. nls_setup walks the categories, and LC_CTYPE goes
// through nls_set_ctype so that the tables follow the locale. env_apply_nls compares the
// environment with the remembered strings to decide what to apply again. nls_compare_sql asks the
// host's collation first and falls back to bytes; the other comparisons use strcoll.
struct NlsThreadState {
  char ctype[65] = "";
  char collate[65] = "";
  char dbnls[65] = "";
  bool init_8bit_done = false;
};

thread_local NlsThreadState t_nls;

void keep(char *slot, const char *value) {
  // Bounded: a longer setting is cut to the 64 characters the slot holds.
  size_t n = value ? strlen(value) : 0;
  if (n > 64) n = 64;
  if (n) memcpy(slot, value, n);
  slot[n] = '\0';
}

// setlocale with a null name only reports the current locale, while an empty name makes it choose
// one from the environment, so null is turned into empty.
const char *or_empty(const char *v) { return v ? v : ""; }

}  // namespace

int nls_dbnls_mode(void) {
  const char *v = env_get("DBNLS");
  if (v && strcmp(v, "1") == 0) return 1;
  if (v && strcmp(v, "2") == 0) return 2;
  return 0;
}

int nls_init_8bit(void) {
  if (t_nls.init_8bit_done) return 0;
  // Set before the work, so a failed attempt is not repeated: the first call returns -1 and later
  // calls on this thread return 0.
  t_nls.init_8bit_done = true;
  if (nls_dbnls_mode() != 0) {
    if (!setlocale(LC_CTYPE, "")) return -1;
    if (nls_build_tables() != 0) return -1;
    return 0;
  }
  nls_default_tables();
  return 0;
}

int nls_set_ctype(const char *name) {
  if (!client_context() && !client_context_peek()) return NLS8_NO_CONTEXT;
  if (!setlocale(LC_CTYPE, or_empty(name))) return NLS8_CTYPE_REFUSED;
  // Must follow setlocale, because the tables are filled from the character functions of the
  // locale now in force.
  nls_build_tables();
  return 0;
}

const char *nls_set_collate(const char *name, int *status) {
  const char *accepted = setlocale(LC_COLLATE, or_empty(name));
  if (!accepted) {
    if (status) *status = NLS8_COLLATE_REFUSED;
    return nullptr;
  }
  if (status) *status = 0;
  return name ? name : "";
}

int nls_set_category(const char *variable, int category, int mode) {
  const char *value = or_empty(env_get(variable));
  switch (category) {
    case LC_COLLATE: {
      int status = 0;
      return nls_set_collate(value, &status) ? 0 : status;
    }
    case LC_CTYPE:
      return nls_set_ctype(value);
    case LC_MONETARY:
      return setlocale(LC_MONETARY, value) ? 0 : NLS8_MONETARY_REFUSED;
    case LC_NUMERIC:
      return setlocale(LC_NUMERIC, value) ? 0 : NLS8_NUMERIC_REFUSED;
    case LC_TIME:
      return setlocale(LC_TIME, value) ? 0 : NLS8_TIME_REFUSED;
  }
  return 0;
}

int nls_set_categories(int mode) {
  static const struct {
    const char *variable;
    int category;
  } kOrder[] = {{"LC_COLLATE", LC_COLLATE},
                {"LC_CTYPE", LC_CTYPE},
                {"LC_MONETARY", LC_MONETARY},
                {"LC_NUMERIC", LC_NUMERIC},
                {"LC_TIME", LC_TIME}};
  // A failure does not undo earlier steps: if LC_MONETARY is refused, LC_COLLATE and LC_CTYPE stay
  // changed and LC_NUMERIC and LC_TIME are not tried.
  for (const auto &c : kOrder)
    if (int rc = nls_set_category(c.variable, c.category, mode)) return rc;
  return 0;
}

int nls_setup(void) {
  ClientContext *context = client_context();
  if (!context) context = client_context_peek();
  if (!context) return NLS8_NO_CONTEXT;
  int mode = nls_dbnls_mode();
  if (mode == 0) return nls_set_categories(0);
  if (int rc = nls_set_categories(mode)) return rc;
  context->flags |= CLIENT_CONTEXT_NLS_APPLIED;
  return mode;
}

int nls_setup_and_apply(void) {
  int rc = nls_setup();
  // The categories have just been set, so 0 makes env_apply_nls only record the strings for this
  // thread.
  if (rc == 1 || rc == 2) env_apply_nls(0);
  return rc;
}

int env_set_nls_value(const char *name, const char *value) {
  if (!name) return 0;
  if (strcmp(name, "LC_COLLATE") == 0) {
    int status = 0;
    if (!nls_set_collate(value, &status)) return status;
    keep(t_nls.collate, value);
    return 0;
  }
  if (strcmp(name, "LC_CTYPE") == 0) {
    keep(t_nls.ctype, value);
    return nls_set_ctype(value);
  }
  if (strcmp(name, "DBNLS") == 0) keep(t_nls.dbnls, value);
  return 0;
}

int env_apply_nls(int apply) {
  const char *dbnls = env_get("DBNLS");
  keep(t_nls.dbnls, dbnls ? dbnls : "0");
  const char *ctype = or_empty(env_get("LC_CTYPE"));
  const char *collate = or_empty(env_get("LC_COLLATE"));
  int rc = 0;
  // The comparison needs the old string, so it comes before keep replaces it. The new string is
  // kept even when it is refused, so the next call does not try the same setting again if it fits
  // in 64 characters.
  if (apply && strcmp(ctype, t_nls.ctype) != 0) rc = nls_set_ctype(ctype);
  keep(t_nls.ctype, ctype);
  if (apply && strcmp(collate, t_nls.collate) != 0 && rc == 0) {
    int status = 0;
    if (!nls_set_collate(collate, &status)) rc = status;
  }
  keep(t_nls.collate, collate);
  return rc;
}

const char *env_nls_value(const char *name) {
  if (!name) return nullptr;
  if (strcmp(name, "LC_COLLATE") == 0) return t_nls.collate;
  if (strcmp(name, "LC_CTYPE") == 0) return t_nls.ctype;
  if (strcmp(name, "DBNLS") == 0) return t_nls.dbnls;
  return nullptr;
}

int env_nls_set(void) { return t_nls.ctype[0] != '\0'; }

int nls_length_trimmed(const void *locale, const char *bytes, int length) {
  if (!locale) return byte_length_trimmed(bytes, length);
  return byte_length_trimmed_mb(bytes, length);
}

int nls_compare_sql(const void *locale, const char *a, int length_a, const char *b,
                    int length_b, int *status) {
  if (status) *status = 0;
  int la = nls_length_trimmed(locale, a, length_a);
  int lb = nls_length_trimmed(locale, b, length_b);
  // The length is tested first, so no byte of an empty text is read here. Blanks alone against "a"
  // make ea true and eb false, which gives -1.
  bool ea = la == 0 || a[0] == '\0', eb = lb == 0 || b[0] == '\0';
  if (ea || eb) return ea && eb ? 0 : (ea ? -1 : 1);
  if (locale && nls_host_ready()) {
    int st = 0;
    int r = nls_host()->collate(locale, a, la, b, lb, &st);
    if (r != NLS_HOST_PLAIN_BYTES) {
      if (st) {
        if (status) *status = st;
        // This 0 does not mean equal; a caller has to look at *status before using the result.
        return 0;
      }
      return r;
    }
  }
  return byte_compare_blank(a, la, b, lb);
}

namespace {
int strcoll_two(const char *a, int la, const char *b, int lb, int *status) {
  la = byte_length_trimmed(a, la);
  lb = byte_length_trimmed(b, lb);
  // One request covers both texts and their terminators, because a second nls_scratch call could
  // move the block or reuse it. For "ab " and "abc" the lengths are 2 and 3, so 7 bytes are asked
  // for and the second text starts at offset 3.
  char *scratch = nls_scratch(la + lb + 2);
  if (!scratch) {
    if (status) *status = NLS8_COMPARE_NOMEM;
    return 0;
  }
  memcpy(scratch, a, (size_t)la);
  scratch[la] = '\0';
  memcpy(scratch + la + 1, b, (size_t)lb);
  scratch[la + 1 + lb] = '\0';
  if (status) *status = 0;
  int r = strcoll(scratch, scratch + la + 1);
  // strcoll promises only the sign of its result, so it is reduced to -1, 0 or 1.
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}
}  // namespace

int nls_strcoll_trimmed(const char *a, const char *b, int length, int *status) {
  return strcoll_two(a, length, b, length, status);
}

int nls_strcoll_padded(const char *a, int length_a, const char *b, int length_b, int *status) {
  return strcoll_two(a, length_a, b, length_b, status);
}

int nls_in_collation_range(int character, int low, int high) {
  // strcoll takes strings, so each character becomes a one-character string; a character of 0
  // becomes an empty one.
  char c[2] = {(char)character, 0}, l[2] = {(char)low, 0}, h[2] = {(char)high, 0};
  return strcoll(l, c) <= 0 && strcoll(c, h) <= 0;
}
