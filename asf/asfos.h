// asfos: the thin layer through which the association services reach the operating system:
// status recording, the zeroing allocator, unnamed mutexes, sleeping, the current directory and
// the database-directory resolver, word splitting and case conversion, small file wrappers and
// the user's login name.
//
// State: the process-wide count of live allocator blocks (atomic), read by tests because this
// target has no leak checker. Nothing else is kept; every routine is safe from any thread.
// Characters, case and code-set conversion follow the locale state (nls_host); in a process
// whose locale start-up fails, texts are walked byte by byte and keep their case.
#pragma once

#include <stddef.h>
#include <stdio.h>

// Status pair: the first two words of an `asf_cb` or of any status record.
// Stores the error number and the operating-system error.
void asf_set_status(int *status_pair, int error_number, int os_error);

// Zero-filled memory of size bytes, or NULL; the pool is accepted and ignored.
// Every block counts as live until asf_free.
void *asf_alloc(void *pool, size_t size);
// Frees a block of asf_alloc: -1 for NULL (nothing done), else 0.
int asf_free(void *pool, void *block);
// Number of asf_alloc blocks not yet freed (process-wide).
long asf_alloc_live_count(void);
// 0; the I/O runtime's placeholder operation.
int asf_os_noop(void);

// Unnamed Win32 mutex kept in a small allocated cell.
struct asf_mutex_t {
  void *handle;
};
// Creates an unowned, unnamed mutex (the name and flags are not used) and stores its cell in
// *mutex: 0, or -1 with *mutex NULL when the system refuses one.
int asf_mutex_create(asf_mutex_t **mutex, const char *name, int flags);
// Closes the handle and frees the cell: 0 (-1 for NULL).
int asf_mutex_destroy(asf_mutex_t *mutex);
// Waits without time limit: 0, -1 when the wait fails.
int asf_mutex_lock(asf_mutex_t *mutex);
// Takes the mutex only when it is free: 0 taken, -1 held elsewhere or failed.
int asf_mutex_trylock(asf_mutex_t *mutex);
// Releases: 0, -1 when the caller does not hold it.
int asf_mutex_unlock(asf_mutex_t *mutex);

// Sleeps that many seconds through the platform layer.
void asf_sleep(int seconds);

// Size of the buffer asf_getcwd fills.
enum { ASF_CWD_SIZE = 1026 };
// The current directory in a buffer of ASF_CWD_SIZE bytes: 0, or -1 with an empty text.
int asf_getcwd(char *buffer);

// Database directory of a database name: a directory "name.dbs" (or the directory the name
// gives when it ends in '/', the current one when it is empty) as an absolute path without the
// ".dbs"; a name whose directory exists nowhere comes back as given. Both outputs are emptied
// first; scratch holds the candidate. 0, -1 when a text does not fit its buffer, -922 when the
// current directory cannot be read. The process's current directory is never changed.
int asf_dbdir_resolve(const char *name, char *result, int result_size, char *scratch,
                      int scratch_size);
// Empties both outputs, then copies path into result when it is shorter than result_size:
// 0, else -1. The third argument is not used.
int asf_dbdir_copy(const char *path, char *scratch, int unused, char *result, int result_size);
// Replaces the path in place (a buffer of size bytes) by its absolute form when it names a
// directory that exists: *found 1 and 0; a missing path or one that is no directory: *found 0
// and 0; -1 when the absolute form does not fit, -922 when it cannot be computed.
int asf_dbdir_absolute(char *path, int size, int *found);
// Splits at the last '/' that is a whole character: directory with the '/', and what follows; no '/': "." and the whole
// path. 0, or -1 when a part does not fit its size.
int asf_dbdir_split(const char *path, char *directory, int directory_size, char *base,
                    int base_size);

// 1 when every character is a decimal digit (also for an empty text), else 0.
int asf_all_digits(const char *text);
// Next word of text (NULL: continue from *state) split at the separators, the separators after
// it overwritten by a NUL as far as the first one; NULL at the end. Reentrant through state.
char *asf_strtok(char *text, const char *separators, char **state);
// Byte offset of the '@' that separates database and server in a database name, found
// character by character. The locale state is started first: when that fails, 0 with *error
// its status. Not found: 0 with *error -1. Found: *error 0.
int asf_find_at(const char *text, int *error);
// Lower or upper case in place through the locale state (unchanged when it cannot be started);
// the status word becomes 0, or -7 with result -1 for a NULL text. Result 0 otherwise.
int asf_downshift(char *text);
int asf_upshift(char *text);
// One character through the process's 8-bit class and case tables.
int asf_tolower8(int byte);
int asf_toupper8(int byte);

// The standard library's stream open, close, seek to the start and read.
FILE *asf_file_open(const char *path, const char *mode);
int asf_file_close(FILE *file);
int asf_file_rewind(FILE *file);
size_t asf_file_read(void *buffer, size_t size, size_t count, FILE *file);

// Login name of the current user cut to size - 1 characters: 0, or -1 with an empty text.
int asf_login_name(char *buffer, int size);
// 0 when the host part of an address text (before the first '|') starts with '&' or equals
// this machine's host name; -1 with *error -406 when the host name cannot be read, -1 with
// *error -25591 otherwise or for a NULL text.
int asf_is_local_address(const char *address, int *error);
