// client_state: per-thread ClientState and words (see client_state.h).
#include "oslib/client_state.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Holds each thread's own status codes and words, so a value set on one thread is not seen on
// another. The status calls go through client_state_get, which allocates the heap record on first
// use; the truncation flag and DBLANG text sit directly in thread-local storage and need no
// allocation.
struct ClientThreadState {
  ClientState *state = nullptr;
  char dblang[MSG_NAME_SIZE] = "";
  int16_t truncation_check = 0;
};

thread_local ClientThreadState t_client;

}  // namespace

void client_state_clear(ClientState *state) { memset(state, 0, sizeof *state); }

ClientState *client_state_new(void) {
  ClientState *state = (ClientState *)malloc(sizeof(ClientState));
  if (state) client_state_clear(state);
  return state;
}

ClientState *client_state_get(void) {
  // A failed allocation leaves the pointer null, so the next call tries again.
  if (!t_client.state) t_client.state = client_state_new();
  return t_client.state;
}

int client_status_get(void) {
  ClientState *s = client_state_get();
  return s ? s->last_status : CLIENT_NO_STATE;
}

void client_status_set(int code) {
  if (ClientState *s = client_state_get()) s->last_status = code;
}

int client_locale_status_get(void) {
  ClientState *s = client_state_get();
  return s ? s->last_locale_status : CLIENT_NO_STATE;
}

int client_locale_status_set(int code) {
  if (ClientState *s = client_state_get()) s->last_locale_status = code;
  return code;
}

int client_state_word(void) {
  ClientState *s = client_state_get();
  return s ? s->reserved_word : 0;
}

void client_set_truncation_check(int16_t flag) { t_client.truncation_check = flag; }

int16_t client_truncation_check(void) { return t_client.truncation_check; }

const char *client_dblang(void) { return t_client.dblang; }

void client_set_dblang(const char *value) {
  size_t n = value ? strlen(value) : 0;
  // A value too long is not cut but replaces the old one with an empty string; 127 characters is
  // the longest kept.
  if (n >= MSG_NAME_SIZE) n = 0;
  if (n) memcpy(t_client.dblang, value, n);
  t_client.dblang[n] = '\0';
}
