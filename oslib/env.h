// env: the environment of the support libraries.
//
// A variable's value comes, in this order, from the process environment, the personal file
// ".corvalis" in the user's profile directory, the installation file etc/corvalis.rc under
// CORVALISDIR, and last a built-in default. The values that do not come from the process
// environment are kept in a per-thread table (a thread_local record, built by the thread's
// first env_get, never freed): one entry per known name, each with a stack of values, newest
// first. No lock: the table is per thread, the process environment is changed only through the
// standard library's putenv. Results are reported through the status word (os_status.h).
#pragma once

#include <stddef.h>

struct EnvPair {
  const char *name;
  const char *value;  // NULL: no value
};

// Variables sent to a server: names point at static texts, values are heap copies owned by
// the list (env_list_free).
struct EnvList {
  int count;
  int capacity;
  const char **names;
  char **values;
};

// The value of name, or NULL. The text belongs to the process environment, to the table or to
// the thread's converted copy of that name; the caller does not free it. Status 0; -5 for a
// name the table does not know, -7 for NULL. A converted copy stays valid until the thread's
// next env_get of the same name gives a different text; copies of different names never share
// storage.
const char *env_get(const char *name);
const char *env_getenv(const char *name);

// The next older table value of name after the last env_get / env_get_older of it; NULL with
// status -3 when there is none, -5 for an unknown name, -7 for NULL.
const char *env_get_older(const char *name);

// Puts "name=value" ("name=" for a NULL value) into the process environment; 0 or -2.
int env_put(const char *name, const char *value);
int env_putenv(const char *name, const char *value);

// Pushes a newest table value for a known name; 0, -2, -5 (not known), -7 (NULL name).
int env_table_push(const char *name, const char *value);

// Builds the calling thread's table unless it exists; 0, or -2 when it could not be built
// (the next env_get tries again).
int env_table_init(void);

// 0 with the built-in default of one of the 87 built-in names (NULL when it has none), or -1.
int env_builtin_default(const char *name, const char **default_out);

// Registers, for the calling thread, a NULL-name-ended list of further (name, default) pairs
// appended to the table when it is built. The list must outlive the thread's table.
void env_set_extra_defaults(const EnvPair *pairs);

// Puts DBNLS=0, DBMONEY=$., DBDATE=MDY4/ and DBPATH=. into the process environment.
void env_put_defaults(void);

// Fills list with DBPATH (the given value) and the set variables a server is sent; 0, or -1
// (list freed) when memory runs out. ignored is not used.
int env_list_for_server(EnvList *list, const char *dbpath, int ignored);
// Fills list with the set variables among the 38 further names; 0 or -1.
int env_list_extra(EnvList *list);
void env_list_free(EnvList *list);

// The user's profile directory (USERPROFILE, else the system's profile directory of the
// process user), where personal files are read: 0, or -1 when neither is known or it does not
// fit in size bytes.
int env_profile_directory(char *buffer, size_t size);

// The ignore list: names (copied) that the environment files may not set.
struct EnvIgnoreList {
  int count;
  int capacity;
  char **names;
};
EnvIgnoreList *env_ignore_new(void);                          // NULL without memory
int env_ignore_add(EnvIgnoreList *list, const char *name);    // index, or -1
int env_ignore_find(const EnvIgnoreList *list, const char *name);  // index, or -1 (exact)
void env_ignore_free(EnvIgnoreList *list);

// The built-in name lists (tests and the remote command channel read them).
extern const EnvPair env_builtin_names[87];
extern const char *const env_server_names[18];
extern const char *const env_locale_names[7];
extern const char *const env_extra_names[38];
