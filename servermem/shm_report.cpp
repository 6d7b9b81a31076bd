// shm_report: the shared-memory code's way to the runtime's lock, log, assertion report and
// alarm (see shm_report.h).
#include "servermem/shm_report.h"

#include "oslib/nt_ident.h"

#include <windows.h>
#include <stdio.h>
#include <string.h>

namespace {
shm_check_hook g_check_hook = nullptr;
}

void shm_lock(shm_spin_lock *lock) {
  if (__atomic_exchange_n(&lock->word, (uint16_t)1, __ATOMIC_ACQUIRE) == 0) return;
  uint32_t spins = 0;
  for (;;) {
    while (__atomic_load_n(reinterpret_cast<volatile uint32_t *>(&lock->word), __ATOMIC_RELAXED)) {
      ++spins;
      Sleep(0);
    }
    if (__atomic_exchange_n(&lock->word, (uint16_t)1, __ATOMIC_ACQUIRE) == 0) break;
  }
  lock->waits += 1;
  lock->loops += spins;
}

void shm_unlock(shm_spin_lock *lock) {
  __atomic_store_n(reinterpret_cast<volatile uint32_t *>(&lock->word), 0u, __ATOMIC_RELEASE);
}

int shm_lock_is_free(const shm_spin_lock *lock) { return lock->word == 0; }

const char *shm_message_text(int number) {
  static thread_local char text[64];
  snprintf(text, sizeof text, "Message %d not found.", number);
  return text;
}

void shm_log_text(const char *text) { fprintf(stderr, "%s\n", text); }

void shm_log_message(int number, ...) {
  char line[960];
  va_list ap;
  va_start(ap, number);
  vsnprintf(line, sizeof line, shm_message_text(number), ap);
  va_end(ap);
  shm_log_text(line);
}

void shm_check_failed(const char *expression, const char *caller) {
  if (g_check_hook) g_check_hook(expression, caller);
  char line[600];
  snprintf(line, sizeof line, "%s: %s (%s)", shm_message_text(16596), expression, caller);
  shm_log_text(line);
}

void shm_check_failedf(const char *caller, const char *format, ...) {
  char text[512];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  shm_check_failed(text, caller);
}

void shm_af_line(const char *) {}
void shm_af_block(const char *, const void *, uint32_t) {}

void shm_alarm_internal(int severity, int message) {
  char line[64];
  snprintf(line, sizeof line, "MT alarm %d: %s", severity, shm_message_text(message));
  shm_log_text(line);
}

int shm_notify_vps(int) { return 0; }

uint32_t shm_runtime_options(void) { return 0; }

void shm_set_check_hook(shm_check_hook hook) { g_check_hook = hook; }

uint16_t shm_current_uid(void) {
  int uid = nt_getuid();
  return uid < 0 ? 0 : (uint16_t)uid;
}
