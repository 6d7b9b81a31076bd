// client_locale_vx: the data types' locale entries by the locale library (see
// client_locale_vx.h).
#include "sqltypes/client_locale_vx.h"

#include <limits.h>
#include <stddef.h>
#include <string.h>

#include "oslib/nls_host.h"
#include "sqltypes/client_locale.h"
#include "vox/nls_state.h"
#include "vox/vx.h"
#include "vox/vx_calendar.h"
#include "vox/vx_locale.h"
#include "vox/vx_money.h"
#include "vox/vx_time.h"

// The data types' record is the locale library's, field for field.
static_assert(sizeof(DtTimeRecord) == sizeof(VxTimeRecord), "twelve ints");
// Records cross to the library by memcpy, so equal size is not enough: a reordered field would
// keep the size and still swap values.
static_assert(offsetof(DtTimeRecord, second) == offsetof(VxTimeRecord, sec) &&
                  offsetof(DtTimeRecord, day) == offsetof(VxTimeRecord, mday) &&
                  offsetof(DtTimeRecord, month) == offsetof(VxTimeRecord, mon) &&
                  offsetof(DtTimeRecord, weekday) == offsetof(VxTimeRecord, wday) &&
                  offsetof(DtTimeRecord, isdst) == offsetof(VxTimeRecord, isdst),
              "same fields");

namespace {

VxLocale *client(void) { return nls_state()->client_locale; }

// The start comes first because client() reads through nls_state(). The entries below use client()
// without a null test and rely on this answer having been asked for before each call.
int available(void) { return nls_host_ensure() == 0 && client() != nullptr; }

// The library takes its room as an int, so a larger size is capped at INT_MAX instead of turning
// negative in the cast.
int room_of(size_t size) { return size > INT_MAX ? INT_MAX : (int)size; }

int strftime_vx(char *out, size_t size, const char *format, const DtTimeRecord *tm,
                int *error) {
  VxLocale *l = client();
  VxTimeRecord r;
  memcpy(&r, tm, sizeof r);
  // The error word is shared and keeps its last value, so it is cleared to stop an older code from
  // being reported for this call.
  l->error = 0;
  int n = vx_strftime(l, out, room_of(size), format, &r);
  // An empty result and a failure both give 0 bytes; they differ in *error, which is 0 for the
  // empty result.
  if (n == 0) *error = l->error;
  return n;
}

int strptime_vx(const char *text, const char *format, DtTimeRecord *tm, char century) {
  VxLocale *l = client();
  VxTimeRecord r;
  memcpy(&r, tm, sizeof r);
  l->error = 0;
  // A failure that left no code still has to return non-zero, since 0 means success here. The
  // caller's record is written back only after a successful read.
  if (!vx_strptime(l, text, format, &r, century)) return l->error ? l->error : VX_ENOMATCH;
  memcpy(tm, &r, sizeof r);
  return 0;
}

int strfmon_vx(char *out, size_t size, const char *format, double value, int *error) {
  VxLocale *l = client();
  l->error = 0;
  int n = vx_strfmon(l, out, room_of(size), format, value);
  if (n < 0) *error = l->error;
  return n;
}

int year_century_vx(int month, int day, int year, char letter, int *error) {
  VxLocale *l = client();
  l->error = 0;
  int c = vx_year_century(l, month, day, year, letter);
  if (c < 0) *error = l->error;
  return c;
}

ClientLocaleHooks make_hooks() {
  // Entries not set here stay NULL, which the table takes as the fall-back.
  ClientLocaleHooks h = {};
  h.strftime = strftime_vx;
  h.strptime = strptime_vx;
  h.strfmon = strfmon_vx;
  h.year_century = year_century_vx;
  h.available = available;
  return h;
}

const ClientLocaleHooks kHooks = make_hooks();

}  // namespace

const ClientLocaleHooks *client_locale_vx_hooks(void) { return &kHooks; }

void client_locale_install_vx(void) { client_locale_install(&kHooks); }
