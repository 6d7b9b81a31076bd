// client_state: the per-thread ClientState record of the message catalogues and the client
// data types, and the per-thread words kept beside it.
//
// Each thread gets one 616-byte ClientState, allocated and zeroed on its first
// client_state_get and never freed (texts handed out from its pool stay valid for the
// thread's life). Also per thread: the remembered DBLANG value and the truncation-check flag
// of the data types' value store. No lock: only the owning thread touches them.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "oslib/strpool.h"

// Status codes (ClientErrorCode) of the client state and the message catalogues.
enum {
  CLIENT_NO_STATE = -406,
  MSG_CANNOT_OPEN = -1227,
  MSG_NOT_IN_FILE = -1228,
  MSG_BAD_HEADER = -1229,
  MSG_NO_PATH = -1230,
  MSG_INDEX_READ = -1231,
  MSG_TOO_LONG = -1232
};

enum { MSG_NAME_SIZE = 128, MSG_INDEX_CHUNK_ENTRIES = 8, MSG_LAST_TEXT_SIZE = 160 };

struct ClientState {
  StringPool *message_pool;      // owns the texts of msg_load_text (made on first use)
  int32_t last_status;           // client_status_set
  int32_t reserved_word;         // client_state_word
  int32_t last_locale_status;    // client_locale_status_set
  char *install_dir;             // CORVALISDIR, read once (heap copy)
  char *explicit_file;           // msg_set_file_name (heap copy), used for every number
  FILE *message_file;            // the catalogue opened last ("rb")
  int32_t entry_count;           // index entries of the open file
  char cached_name[MSG_NAME_SIZE];  // name of the open file ("" : none)
  char path[MSG_NAME_SIZE];      // the last path built
  char index_kind;               // 'h' or 'i'
  char pad0[3];
  int32_t entry_size;            // 8 ('h') or 10 ('i')
  int32_t chunk_count;           // min (entry count, 8)
  unsigned char index_chunk[80]; // the last chunk of index entries read
  int32_t chunk_entries;         // entries held in index_chunk (0: none)
  char *load_buffer;             // buffer of msg_load_text
  int32_t load_size;
  int32_t last_text_number;      // msg_last_text
  char last_text[MSG_LAST_TEXT_SIZE];
  // Kept for the client data types (current time and day, decimal scratch, character buffer).
  unsigned char data_types[616 - 556];
};
static_assert(sizeof(ClientState) == 616, "ClientState is 616 bytes");

// The thread's ClientState, made on first use; NULL when it cannot be allocated.
ClientState *client_state_get(void);
// A new zeroed ClientState from the heap (caller owns it), or NULL.
ClientState *client_state_new(void);
void client_state_clear(ClientState *state);

int client_status_get(void);           // -406 without a ClientState
void client_status_set(int code);
int client_locale_status_get(void);    // -406 without a ClientState
int client_locale_status_set(int code);  // returns code
int client_state_word(void);           // 0 without a ClientState

// The 16-bit flag that makes the data types' value store report truncation.
void client_set_truncation_check(int16_t flag);
int16_t client_truncation_check(void);

// The thread's remembered DBLANG value ("" : none) and its change (NULL forgets it; a value of
// 128 characters or more is not kept).
const char *client_dblang(void);
void client_set_dblang(const char *value);
