// nls_host: the table of locale-library entry points (see nls_host.h).
#include "oslib/nls_host.h"

namespace {

// Answers locale questions through one process-wide table of function pointers, with a default
// function for each entry. Installing a table goes entry by entry and puts the default wherever
// the new table has null, so callers can call through nls_host without testing the pointers.
// Whether the locale state is set up is not stored here: the state entry is asked each time.
int absent_state(void) { return NLS_HOST_NONE; }
int absent_start(void) { return NLS_HOST_NO_LOCALE; }
char *absent_convert(const char *) { return nullptr; }
int absent_zero(void) { return 0; }
int absent_messages_dir(const char *, char *out, size_t size) {
  if (out && size) out[0] = '\0';
  return -1;
}
int absent_char_length(const unsigned char *, int) { return 1; }
// avail is tested before the byte is read, so p may point at the end of the text when avail is 0.
int absent_blank_length(const unsigned char *p, int avail) {
  return (avail > 0 && *p == ' ') ? 1 : 0;
}
int absent_shift_case(char *, int) { return -1; }
int absent_collate(const void *, const char *, int, const char *, int, int *) {
  return NLS_HOST_PLAIN_BYTES;
}

const NlsHostHooks kAbsent = {
    absent_state,        absent_start,       absent_convert,      absent_convert,
    absent_zero,         absent_zero,        absent_messages_dir, absent_char_length,
    absent_blank_length, absent_shift_case,  absent_collate,
};

NlsHostHooks g_hooks = kAbsent;

template <typename F>
void take(F &dst, F src, F fallback) { dst = src ? src : fallback; }

}  // namespace

const NlsHostHooks *nls_host(void) { return &g_hooks; }

const NlsHostHooks *nls_host_install(const NlsHostHooks *hooks) {
  // The previous table is handed back as a copy that lives until the next install.
  static NlsHostHooks previous;
  previous = g_hooks;
  const NlsHostHooks &h = hooks ? *hooks : kAbsent;
  take(g_hooks.state, h.state, kAbsent.state);
  take(g_hooks.start, h.start, kAbsent.start);
  take(g_hooks.os_to_client, h.os_to_client, kAbsent.os_to_client);
  take(g_hooks.client_to_db, h.client_to_db, kAbsent.client_to_db);
  take(g_hooks.client_mode, h.client_mode, kAbsent.client_mode);
  take(g_hooks.dbnls_mode, h.dbnls_mode, kAbsent.dbnls_mode);
  take(g_hooks.messages_dir, h.messages_dir, kAbsent.messages_dir);
  take(g_hooks.char_length, h.char_length, kAbsent.char_length);
  take(g_hooks.blank_length, h.blank_length, kAbsent.blank_length);
  take(g_hooks.shift_case, h.shift_case, kAbsent.shift_case);
  take(g_hooks.collate, h.collate, kAbsent.collate);
  return &previous;
}

int nls_host_ready(void) { return g_hooks.state() != NLS_HOST_NONE; }

// A start in progress counts as ready, so a nested call made while state reports NLS_HOST_STARTING
// returns 0 instead of starting again. With the default table the state stays NLS_HOST_NONE, so
// each call runs absent_start and returns -23101.
int nls_host_ensure(void) { return nls_host_ready() ? 0 : g_hooks.start(); }
