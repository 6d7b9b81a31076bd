// shm_report: the shared-memory code's way to the runtime's lock, log, assertion report,
// abort and alarm (see shm_report.h).
#include "servermem/shm_report.h"

#include "servermem/mtshpool.h"

#include "belib/mtabort.h"
#include "belib/mtafreport.h"
#include "belib/mtalarm.h"
#include "belib/mtmsglog.h"
#include "belib/mtmutex.h"
#include "belib/mtnotify.h"
#include "belib/mtrt.h"
#include "oslib/nt_ident.h"
#include "sqltypes/msgcat.h"

#include <windows.h>
#include <stdio.h>
#include <string.h>

namespace {
shm_check_hook g_check_hook = nullptr;
}

int shm_lock_is_free(const mt_lock *lock) { return lock->word == 0; }

const char *shm_message_text(int number) { return msg_get_text(number); }

const char *shm_message_format(int number, const char *conversions) {
  return msg_get_checked(number, conversions);
}

void shm_log_text(const char *text) { mt_msglog_write(text); }

void shm_log_message(int number, const char *conversions, ...) {
  char line[960];
  va_list ap;
  va_start(ap, conversions);
  vsnprintf(line, sizeof line, shm_message_format(number, conversions), ap);
  va_end(ap);
  shm_log_text(line);
}

void shm_check_failed(const char *expression, const char *caller) {
  if (g_check_hook) g_check_hook(expression, caller);
  char detail[600], context[600];
  snprintf(detail, sizeof detail, shm_message_format(19547, "ss"), expression, caller);
  // The catalogue may lack 19547: the context line carries the check itself either way.
  snprintf(context, sizeof context, "%s (%s)", expression, caller);
  af_report(shm_message_text(16596), detail, context, 0, 0);
}

void shm_check_failedf(const char *caller, const char *format, ...) {
  char text[512];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  shm_check_failed(text, caller);
}

void shm_hex_dump(FILE *stream, const void *address, uintptr_t shown_address, uint32_t length) {
  af_hex_dump(stream, address, shown_address, length);
}

void shm_abort(const char *reason) { mt_abort(reason); }

void shm_af_line(const char *text) { af_log_line(text); }
void shm_af_block(const char *heading, const void *address, uint32_t length) {
  af_log_block(heading, address, length);
}

void shm_alarm_internal(int severity, int message) {
  raise_alarm(6, (intptr_t) "MT", severity, shm_message_text(message), nullptr, 0);
}

int shm_notify_vps(int argument) {
  mt_notify_vps(1, argument);
  return 0;
}

uint32_t shm_runtime_options(void) {
  // The pool code reads the control block's copy; without a started runtime there is none.
  return mt_mtcb ? *mtcb_word(MTCB_OPTIONS) : 0;
}

namespace {

bool within(const void *p, size_t size, const void *start, const void *end) {
  return (const char *)p >= (const char *)start && (const char *)p + size <= (const char *)end;
}

// The first record of the ring starting at `first` that lies in [start, end), looked for
// under `lock`.
template <class R>
R *record_within(R *first, mt_lock *lock, const void *start, const void *end) {
  R *found = nullptr;
  mt_lock_acquire(lock);
  for (R *r = first; r && !found;) {
    if (within(r, sizeof(R), start, end)) found = r;
    r = r->next;
    if (r == first) break;
  }
  mt_lock_release(lock);
  return found;
}

// Reports and unlinks every record of the ring at `first` that lies in [start, end).
template <class R>
void unlink_within(R *&first, mt_lock *lock, const void *start, const void *end, const char *caller,
                   int message, int (*unlink)(R *)) {
  while (R *r = record_within(first, lock, start, end)) {
    char name[sizeof r->name];
    memcpy(name, r->name, sizeof name);
    name[sizeof name - 1] = 0;
    shm_check_failedf(caller, shm_message_format(message, "s"), name);
    unlink(r);
  }
}

}  // namespace

// A freed block that still holds runtime mutexes or conditions would leave them in the
// rings, where the next walk reads freed memory: each is reported and unlinked.
void mutex_memcheck(const void *start, const void *end) {
  if (mtcb *c = mt_control())
    unlink_within(c->first_mutex, &c->mutex_list_lock, start, end, "mutex_memcheck", 19545, mt_unlink_mutex);
}

void cond_memcheck(const void *start, const void *end) {
  if (mtcb *c = mt_control())
    unlink_within(c->first_cond, &c->cond_list_lock, start, end, "cond_memcheck", 19546, mt_unlink_condition);
}

void shm_set_check_hook(shm_check_hook hook) { g_check_hook = hook; }

uint16_t shm_current_uid(void) {
  int uid = nt_getuid();
  return uid < 0 ? 0 : (uint16_t)uid;
}
