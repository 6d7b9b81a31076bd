// nls_hooks: the locale library's entry points in the platform layer's table
// (oslib/nls_host.h), over the host's locale state.
#include <stdlib.h>
#include <string.h>

#include "oslib/nls_host.h"
#include "vox/nls_state.h"
#include "vox/vx_char.h"
#include "vox/vx_collate.h"
#include "vox/vx_cv.h"
#include "vox/vx_hooks.h"
#include "vox/vx_locale.h"
#include "vox/vx_registry.h"

namespace {

// READY is reported as soon as one start-up mode has finished. While a start-up runs, only the
// thread running it gets STARTING; the others get NONE.
int host_state(void) {
  if (nls_started()) return NLS_HOST_READY;
  return nls_owner_is_current() ? NLS_HOST_STARTING : NLS_HOST_NONE;
}

// Uses the mode already recorded in the state, which is NLS_MODE_CLIENT until a start-up has
// succeeded in another mode.
int host_start(void) { return nls_init(nls_state()->mode); }

// A standard-library copy of text converted by cv; NULL without a converter or on failure.
char *converted(VxConverter *cv, const char *text) {
  if (!cv || !text) return nullptr;
  char *out = nullptr;
  int n = vcv_allocbuf(cv, text, -1, &out);
  if (n < 0 || !out) return nullptr;
  // The converter's block goes back through vx_free, so the caller gets a separate malloc block;
  // the extra byte holds the terminator.
  char *copy = (char *)malloc((size_t)n + 1);
  if (copy) {
    memcpy(copy, out, (size_t)n);
    copy[n] = '\0';
  }
  vx_free(out);
  return copy;
}

char *host_os_to_client(const char *text) { return converted(nls_state()->conv_from_os, text); }
char *host_client_to_db(const char *text) {
  return converted(nls_state()->conv_client_to_db, text);
}

int host_client_mode(void) { return nls_state()->mode == NLS_MODE_CLIENT; }
int host_dbnls_mode(void) { return nls_state()->dbnls_mode; }

// On failure the result is -1 and out becomes an empty string. A size of 8 accepts at most 7
// characters, since the terminator must fit too.
int host_messages_dir(const char *locale, char *out, size_t size) {
  char dir[16];
  int error = 0;
  if (!locale || vx_messages_dir(&error, locale, dir, nullptr, nullptr) != 0 ||
      strlen(dir) >= size) {
    if (out && size) out[0] = '\0';
    return -1;
  }
  strcpy(out, dir);
  return 0;
}

VxLocale *client() { return nls_started() ? nls_state()->client_locale : nullptr; }

// The result stays within 1..avail when avail is positive, so a scanning caller moves on even over
// bad bytes: -1 becomes 1, and 3 with 2 bytes left becomes 2. The locale's error field is put
// back, so probing leaves no trace.
int host_char_length(const unsigned char *p, int avail) {
  VxLocale *l = client();
  if (!l || avail <= 1) return 1;
  int saved = l->error;
  int n = vx_mbcharlen(l, (const char *)p, avail);
  l->error = saved;
  return n < 1 ? 1 : (n > avail ? avail : n);
}

// Returns the byte length of a blank character or 0. A character that is both blank and control,
// such as a tab, does not count, which matches the trimming in nls_to_wide.
int host_blank_length(const unsigned char *p, int avail) {
  VxLocale *l = client();
  if (avail <= 0) return 0;
  if (!l) return *p == ' ' ? 1 : 0;
  int n = host_char_length(p, avail);
  int saved = l->error;
  int blank = vx_ismbnctype(l, (const char *)p, n, VX_CLASS_BLANK) &&
              !vx_ismbnctype(l, (const char *)p, n, VX_CLASS_CNTRL);
  l->error = saved;
  return blank ? n : 0;
}

int host_shift_case(char *text, int upper) {
  VxLocale *l = client();
  if (!l || !text) return -1;
  int n = (int)strlen(text);
  // The conversion goes to a scratch block because the case form can need more bytes than text
  // has.
  int room = vx_case_bytes_max(l, n) + 4;
  char *out = (char *)vx_malloc((size_t)room);
  if (!out) return -1;
  int got = upper ? vx_mbsupper(l, out, text) : vx_mbslower(l, out, text);
  // In place only: a text whose case form is longer stays as it was.
  bool ok = got >= 0 && got <= n;
  if (ok) memcpy(text, out, (size_t)got + 1);
  vx_free(out);
  return ok ? 0 : -1;
}

// NLS_HOST_PLAIN_BYTES tells the caller that no locale ordering is available. Single-byte locales
// compare the bytes directly; the others go through wide characters.
int host_collate(const void *locale, const char *a, int la, const char *b, int lb, int *status) {
  VxLocale *l = (VxLocale *)(locale ? locale : client());
  if (!l || !l->op_strncoll) return NLS_HOST_PLAIN_BYTES;
  if (!l->single_byte) return nls_compare_wide(l, a, la, b, lb, status);
  l->error = 0;
  int r = l->op_strncoll(l, a, la, b, lb);
  if (l->error) *status = l->error == VX_ENOMEM ? NLS_ENOMEM : -202;
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}

// The initialisers are positional, so their order must match the members of NlsHostHooks.
const NlsHostHooks kHooks = {
    host_state,       host_start,        host_os_to_client, host_client_to_db,
    host_client_mode, host_dbnls_mode,   host_messages_dir, host_char_length,
    host_blank_length, host_shift_case,  host_collate,
};

}  // namespace

// kHooks has static storage, so the pointer handed over stays valid for the whole run.
void nls_install_host(void) { nls_host_install(&kHooks); }

// Returns the number of wide characters left after trimming and hands *out to the caller, who
// frees it with vx_free. On a negative result *out stays NULL.
int nls_to_wide(VxLocale *l, const char *text, int length, uint32_t **out) {
  *out = nullptr;
  if (!l || !text || length < 0) return NLS_EINVALID_TEXT;
  int saved = l->error;
  // This first pass only counts, so that the block can be sized exactly, with one more element for
  // the terminator.
  int count = vx_mbsnlen(l, text, length);
  if (count < 0) {
    l->error = saved;
    return NLS_EINVALID_TEXT;
  }
  uint32_t *wide = (uint32_t *)vx_malloc(((size_t)count + 1) * sizeof(uint32_t));
  if (!wide) return NLS_ENOMEM;
  int got = count ? vx_mbsntowcs(l, wide, text, length, count) : 0;
  if (got < 0) {
    l->error = saved;
    vx_free(wide);
    return NLS_EINVALID_TEXT;
  }
  // Trailing blanks of the locale (an ideographic space as much as a plain one) do not count;
  // a trailing tab or other control character does.
  while (got > 0 && vx_iswctype(l, wide[got - 1], VX_CLASS_BLANK) &&
         !vx_iswctype(l, wide[got - 1], VX_CLASS_CNTRL))
    --got;
  wide[got] = 0;
  l->error = saved;
  *out = wide;
  return got;
}

// Both texts lose their trailing blanks in nls_to_wide, so "ab" and "ab  " compare as the same
// characters. A failed conversion gives 0 with the reason in *status, so callers must look at
// *status before trusting an equal result.
int nls_compare_wide(VxLocale *l, const char *a, int la, const char *b, int lb, int *status) {
  *status = 0;
  uint32_t *wa = nullptr, *wb = nullptr;
  int na = nls_to_wide(l, a, la, &wa);
  // A failure on the first text is carried over, so the second is not converted.
  int nb = na < 0 ? na : nls_to_wide(l, b, lb, &wb);
  int r = 0;
  if (na < 0 || nb < 0) {
    *status = na < 0 ? na : nb;
  } else {
    l->error = 0;
    r = vx_wcsncoll(l, wa, na, wb, nb);
    if (l->error) *status = l->error == VX_ENOMEM ? NLS_ENOMEM : NLS_EINVALID_TEXT;
    r = *status ? 0 : (r < 0 ? -1 : r > 0 ? 1 : 0);
  }
  vx_free(wa);
  vx_free(wb);
  return r;
}
