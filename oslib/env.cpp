// env: process environment over the personal and installation files and built-in defaults
// (see env.h).
//
// Per-thread state: the environment table (entries, count, built flag), the registered extra
// defaults and the converted copies of process values. Process-wide: nothing but the process
// environment itself.
#include "oslib/env.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "oslib/nls8.h"
#include "oslib/nls_host.h"
#include "oslib/os_status.h"

// Row order matters only to find_entry, which takes the first match, so a name repeated in the
// registered extras never hides its row here. A null value still makes the name known: env_get
// then gives NULL with status 0, not OS_STATUS_UNKNOWN, and the environment files may set it. The
// size 87 is also written out in env_table_init, so it has to change there and in env.h when a row
// is added.
const EnvPair env_builtin_names[87] = {
    {"ASFDEBUG", nullptr},        {"CR_LOCKBLOB", nullptr},     {"LOCKSSFU", nullptr},
    {"DBAPICODE", nullptr},       {"DBBLOBBUF", nullptr},       {"DBDATE", nullptr},
    {"DBDEFAULTMODE", nullptr},   {"DBDELIMITER", "|"},         {"DBLANG", nullptr},
    {"DBMONEY", nullptr},         {"DBPATH", "."},              {"DBPRINT", "lpr"},
    {"DBTEMP", "/tmp"},           {"DBTIME", nullptr},          {"DBMAXPROC", nullptr},
    {"DBVCLOSE", nullptr},        {"ENVIGNORE", nullptr},       {"CORVALISASFDBG", nullptr},
    {"CORVALISCONRETRY", nullptr}, {"CORVALISCONTIME", nullptr}, {"CORVALISDIR", "/usr/corvalis"},
    {"CORVALISOPCACHE", nullptr}, {"CORVALISSERVER", nullptr},  {"CORVALISSQLHOSTS", nullptr},
    {"CORVALISTERM", "termcap"},  {"FET_BUF_SIZE", nullptr},    {"LD_LIBRARY_PATH", nullptr},
    {"BACONFIG", nullptr},        {"OPTOFC", nullptr},          {"PATH", nullptr},
    {"QPLANTEST", nullptr},       {"SQDEBUG", nullptr},         {"SQLIDEBUG", nullptr},
    {"ZRCONFIG", "baconfig"},     {"TERM", "dumb"},             {"TERMCAP", "/etc/termcap"},
    {"TZ", nullptr},              {"DBNLS", nullptr},           {"COLLCHAR", nullptr},
    {"LANG", nullptr},            {"LC_COLLATE", nullptr},      {"LC_CTYPE", nullptr},
    {"LC_MONETARY", nullptr},     {"LC_NUMERIC", nullptr},      {"LC_TIME", nullptr},
    {"DELIMIDENT", nullptr},      {"VOX8BITFSYS", nullptr},     {"CC8BITLEVEL", nullptr},
    {"VX_DATE", nullptr},         {"VX_DATETIME", nullptr},     {"VX_MATCHES", nullptr},
    {"DB_LOCALE", nullptr},       {"CLIENT_LOCALE", nullptr},   {"SERVER_LOCALE", nullptr},
    {"DBALSBC", nullptr},         {"DBASCIIBC", nullptr},       {"DBCODESET", nullptr},
    {"DBCONNECT", nullptr},       {"DBCSOVERRIDE", nullptr},    {"DBCSCONV", nullptr},
    {"DBCENTURY", nullptr},       {"DBSPACETEMP", nullptr},     {"DBUPSPACE", nullptr},
    {"DEBUG", nullptr},           {"DUMPCORE", nullptr},        {"DUMPDIR", nullptr},
    {"DUMPMEM", nullptr},         {"DUMPSHMEM", nullptr},       {"GCORE", nullptr},
    {"CORVALISSTACKSIZE", nullptr}, {"LIGHT_SCANS", nullptr},   {"NOSHMSG", nullptr},
    {"NOSORTINDEX", nullptr},     {"OPTCOMPIND", nullptr},      {"PDQPRIORITY", nullptr},
    {"PSORT_DBTEMP", nullptr},    {"PSORT_NPROCS", nullptr},    {"SHELL", nullptr},
    {"SQLHOSTS", nullptr},        {"SQLSTATS", nullptr},        {"SQL_FROM_DBIMPORT", nullptr},
    {"W1", nullptr},              {"W2", nullptr},              {"SINGLELEVEL", "no"},
    {"LKNOTIFY", "yes"},          {"LOCKDOWN", "no"},           {"NODEFDAC", "no"},
};

// Looked up one by one through env_get when a server list is filled. SLABEL, SKINHIBIT, SKALL and
// SKSHOW have no row in env_builtin_names, so unless they are registered as extras only the
// process environment can supply them. The capacity in env_list_for_server counts these 18 names.
const char *const env_server_names[18] = {
    "DBDATE",      "DBMONEY",  "DBALSBC",  "DBCONNECT", "DBCSCONV",   "CLIENT_LOCALE",
    "CORVALISSTACKSIZE", "DBSPACETEMP", "COLLCHAR", "SLABEL", "SINGLELEVEL", "LKNOTIFY",
    "LOCKDOWN",    "NODEFDAC", "DELIMIDENT", "SKINHIBIT", "SKALL",     "SKSHOW",
};

// Sent only in client mode with a nonzero dbnls_mode; with mode 0 just DB_LOCALE goes out. None of
// these names is in env_server_names, so a list never holds one twice.
const char *const env_locale_names[7] = {
    "DB_LOCALE", "DBNLS", "LC_CTYPE", "LC_COLLATE", "LC_NUMERIC", "LC_MONETARY", "LC_TIME",
};

// DBPATH is here as well as in env_list_for_server, but here its value comes from env_get, while
// the server list takes the caller's argument. The capacity in env_list_extra must cover these 38
// names.
const char *const env_extra_names[38] = {
    "DBTIME",          "DBLANG",         "DBMAXPROC",       "DBTEMP",      "DEBUG",
    "DUMPCORE",        "DUMPDIR",        "DUMPMEM",         "DUMPSHMEM",   "GCORE",
    "LD_LIBRARY_PATH", "NOSHMSG",        "PSORT_DBTEMP",    "PSORT_NPROCS", "SHELL",
    "TZ",              "W1",             "W2",              "NOSORTINDEX", "DBUPSPACE",
    "PDQPRIORITY",     "OPTCOMPIND",     "OPTOFC",          "CORVALISCONRETRY",
    "CORVALISCONTIME", "CORVALISOPCACHE", "VX_DATE",        "VX_DATETIME", "VX_MATCHES",
    "SQLSTATS",        "DBCENTURY",      "DBANSIWARN",      "DBPATH",      "PATH",
    "CR_LOCKBLOB",     "LOCKSSFU",       "LIGHT_SCANS",     "SQL_FROM_DBIMPORT",
};

namespace {

// One value of a name; the text is stored inline after the record.
struct EnvValue {
  // Links to the value this one displaced. Pushing a value never frees the older ones, so text
  // pointers handed out earlier from the table stay valid.
  EnvValue *older;
  // Tells a name without a value (0) from a name whose value is the empty text (1); text holds
  // just a terminator in both cases.
  int has_value;
  char text[1];
};

struct EnvEntry {
  const char *name;
  EnvValue *newest;
  // Moves only towards older values in env_get_older; push_value and a table lookup in env_get put
  // it back on the newest.
  EnvValue *cursor;  // last value handed out by env_get / env_get_older
};

// Converted copy of a process value (one per name, per thread).
struct ConvertedCopy {
  // The chain is searched by name and grows by one record for each name that ever needed
  // conversion in this thread.
  ConvertedCopy *next;
  char *name;
  char *text;
};

struct EnvThreadState {
  EnvEntry *entries = nullptr;
  int count = 0;
  bool built = false;
  // Borrowed from the caller and read only while the table is built; entries keep pointing at its
  // name texts afterwards, while its values are copied.
  const EnvPair *extra = nullptr;
  ConvertedCopy *converted = nullptr;
};

thread_local EnvThreadState t_env;

// Which locale variables a file set (non-empty value), during one table build.
struct FileMarks {
  bool lang = false;
  // Indexed like kCategories, so the two must keep the same order and length.
  bool category[5] = {false, false, false, false, false};
  bool dbnls = false;
};

const char *const kCategories[5] = {"LC_COLLATE", "LC_CTYPE", "LC_MONETARY", "LC_NUMERIC",
                                    "LC_TIME"};

// The one byte of text[1] already pays for the terminator, so adding n to the record size is
// enough: for "lpr", n is 3 and the terminator lands in text[3], the last byte needed. A null text
// still yields a record, with has_value 0, so NULL from here means only that memory ran out.
EnvValue *new_value(const char *text, EnvValue *older) {
  size_t n = text ? strlen(text) : 0;
  EnvValue *v = (EnvValue *)malloc(sizeof(EnvValue) + n);
  if (!v) return nullptr;
  v->older = older;
  v->has_value = text != nullptr;
  if (text) memcpy(v->text, text, n);
  v->text[n] = '\0';
  return v;
}

// Compares exactly, including case, although getenv on Windows ignores case: "dbpath" can find a
// process value but no table entry. The name must not be null. The returned pointer stays good
// because the entries array is allocated once and never resized.
EnvEntry *find_entry(const char *name) {
  for (int i = 0; i < t_env.count; ++i)
    if (strcmp(t_env.entries[i].name, name) == 0) return &t_env.entries[i];
  return nullptr;
}

// On failure the entry is unchanged. On success the cursor moves too, so the next env_get_older
// starts below the pushed value.
int push_value(EnvEntry *entry, const char *value) {
  EnvValue *v = new_value(value, entry->newest);
  if (!v) return OS_STATUS_NOMEM;
  entry->newest = v;
  entry->cursor = v;
  return 0;
}

const char *process_value(const char *name) { return getenv(name); }

// The process value, converted to the client code set when a converter from the operating
// system's code set is active and the text holds a byte above 127. The converted text is kept
// per name, so that values of different names never share a buffer.
const char *convert_process_value(const char *name, const char *text) {
  // Pure ASCII text skips conversion and is returned as the process environment's own pointer,
  // with no copy kept.
  bool high = false;
  for (const unsigned char *p = (const unsigned char *)text; *p; ++p)
    if (*p > 127) high = true;
  if (!high || !nls_host_ready()) return text;
  char *converted = nls_host()->os_to_client(text);
  // A failed conversion falls back to the unconverted text rather than hiding the variable.
  if (!converted) return text;
  ConvertedCopy *slot = t_env.converted;
  while (slot && strcmp(slot->name, name) != 0) slot = slot->next;
  // An unchanged value keeps its old buffer, so pointers from earlier calls for this name survive
  // repeated lookups. Only a different text replaces the buffer and ends their validity.
  if (slot && strcmp(slot->text, converted) == 0) {
    free(converted);
    return slot->text;
  }
  if (!slot) {
    slot = (ConvertedCopy *)calloc(1, sizeof(ConvertedCopy));
    char *copy = slot ? strdup(name) : nullptr;
    if (!copy) {
      free(slot);
      free(converted);
      return text;
    }
    // The record is linked in only after its name has been copied, so the search above never meets
    // a null name.
    slot->name = copy;
    slot->next = t_env.converted;
    t_env.converted = slot;
  }
  free(slot->text);
  slot->text = converted;
  return converted;
}

int category_index(const char *name) {
  for (int i = 0; i < 5; ++i)
    if (strcmp(kCategories[i], name) == 0) return i;
  return -1;
}

// Reads one environment file into the table. 0 (also for a missing file) or -2.
int read_env_file(const char *path, const EnvIgnoreList *ignore, FileMarks *marks) {
  // A file that cannot be opened counts as empty, since both environment files are optional.
  FILE *f = fopen(path, "r");
  if (!f) return 0;
  int rc = 0;
  size_t cap = 128;
  char *line = (char *)malloc(cap);
  if (!line) {
    fclose(f);
    return OS_STATUS_NOMEM;
  }
  for (;;) {
    size_t len = 0;
    int c = 0;
    while ((c = fgetc(f)) != EOF && c != '\n') {
      // Keeps one byte free for the terminator: with cap 128 the buffer grows once len reaches
      // 127, before the next character is stored, so a line of exactly 127 characters still fits.
      if (len + 1 >= cap) {
        // The result goes to a separate pointer because a failed realloc leaves the old block
        // allocated, and the cleanup after the loop still has to free it.
        char *grown = (char *)realloc(line, cap + 128);
        if (!grown) {
          rc = OS_STATUS_NOMEM;
          break;
        }
        line = grown;
        cap += 128;
      }
      line[len++] = (char)c;
    }
    if (rc) break;
    if (c == EOF) break;  // a last line without a newline is not taken
    line[len] = '\0';
    if (len == 0 || line[0] == '#') continue;
    char *p = line;
    while (*p && !(nls8_class((unsigned char)*p) & NLS8_SPACE)) ++p;
    // Splits at the first white space and skips the rest of that run; later spaces belong to the
    // value. "DBPATH  /a b" gives the name DBPATH and the value "/a b". A name alone on its line
    // gets the empty text.
    char *value = p;
    if (*p) {
      *p = '\0';
      value = p + 1;
      while (*value && (nls8_class((unsigned char)*value) & NLS8_SPACE)) ++value;
    }
    const char *name = line;
    // A line that starts with white space has an empty name after the split and is dropped.
    if (!*name) continue;
    // Must come before the marks are set, or an ignored locale variable would still steer
    // apply_locale_defaults.
    if (ignore && env_ignore_find(ignore, name) >= 0) continue;
    int cat = category_index(name);
    bool is_lang = strcmp(name, "LANG") == 0, is_dbnls = strcmp(name, "DBNLS") == 0;
    if (cat >= 0 || is_lang || is_dbnls) {
      // For the locale variables an empty value leaves the earlier one in force. For other names
      // it is pushed: a line holding only "DBPRINT" makes env_get return "" instead of the default
      // "lpr".
      if (!*value) continue;
      if (cat >= 0) marks->category[cat] = true;
      if (is_lang) marks->lang = true;
      if (is_dbnls && (strcmp(value, "1") == 0 || strcmp(value, "2") == 0)) marks->dbnls = true;
    }
    // Files can only give values to names already in the table; unknown names are skipped without
    // an error. A name repeated in a file is pushed each time, so the last line wins and the
    // earlier ones remain as older values.
    EnvEntry *entry = find_entry(name);
    if (!entry) continue;
    if (push_value(entry, value) != 0) {
      rc = OS_STATUS_NOMEM;
      break;
    }
  }
  free(line);
  fclose(f);
  return rc;
}

// read_env_file of the file `dir` + `leaf`; OS_STATUS_NOMEM when the path cannot be had.
int read_env_file_in(const char *dir, const char *leaf, const EnvIgnoreList *ignore, FileMarks *marks) {
  size_t n = strlen(dir) + strlen(leaf) + 1;
  char *path = (char *)malloc(n);
  if (!path) return OS_STATUS_NOMEM;
  snprintf(path, n, "%s%s", dir, leaf);
  int rc = read_env_file(path, ignore, marks);
  free(path);
  return rc;
}

// The user's profile directory (USERPROFILE, else the system's profile directory of the
// process user) in buf; false when neither is known. The personal file is read only from
// there: the root of the current drive and the current directory can be written by others.
bool profile_directory(char *buf, size_t size) {
  const char *p = getenv("USERPROFILE");
  // The strict comparison leaves room for the terminator; a USERPROFILE that is too long is not
  // cut but passed over in favour of the system call below.
  if (p && *p && strlen(p) < size) {
    strcpy(buf, p);
    return true;
  }
  typedef BOOL(WINAPI * GetProfileDir)(HANDLE, LPSTR, LPDWORD);
  HMODULE userenv = LoadLibraryA("userenv.dll");
  if (!userenv) return false;
  bool ok = false;
  GetProfileDir get = (GetProfileDir)(void *)GetProcAddress(userenv, "GetUserProfileDirectoryA");
  HANDLE token = nullptr;
  if (get && OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    // In and out parameter: the call reads the buffer size from it and writes a length back, so it
    // needs a variable of its own.
    DWORD n = (DWORD)size;
    ok = get(token, buf, &n) && buf[0];
    CloseHandle(token);
  }
  FreeLibrary(userenv);
  return ok;
}

bool is_one_or_two(const char *v) { return v && (strcmp(v, "1") == 0 || strcmp(v, "2") == 0); }

// The defaults of the locale categories when DBNLS asks for them.
int apply_locale_defaults(const FileMarks &marks) {
  // Either source is enough: a process DBNLS of 1 or 2, or a file line that set it to one of
  // these. Otherwise the categories keep what the defaults and files gave them.
  if (!is_one_or_two(process_value("DBNLS")) && !marks.dbnls) return 0;
  for (int i = 0; i < 5; ++i) {
    const char *name = kCategories[i];
    const char *proc = process_value(name);
    EnvEntry *entry = find_entry(name);
    if (!entry) continue;
    const char *chosen;
    // A category set by a file stands when the process has no text for it. In the other cases the
    // LANG value is pushed on top, taken from the process, then from a file, then "en_US.819".
    // With DBNLS=1 and neither LANG nor LC_TIME set anywhere, LC_TIME becomes "en_US.819".
    if ((!proc || !*proc) && marks.category[i]) {
      chosen = entry->newest && entry->newest->has_value ? entry->newest->text : "";
    } else {
      const char *lang = process_value("LANG");
      EnvEntry *lang_entry = find_entry("LANG");
      if (!lang || !*lang)
        lang = (marks.lang && lang_entry && lang_entry->newest && lang_entry->newest->has_value)
                   ? lang_entry->newest->text
                   : "en_US.819";
      if (push_value(entry, lang) != 0) return OS_STATUS_NOMEM;
      chosen = entry->newest->text;
    }
    // env_get prefers even an empty process value to the table, so an empty category variable
    // would hide the chosen text; it is therefore overwritten in the process environment, which
    // all threads share. An absent variable needs no such step.
    if (proc && !*proc && env_put(name, chosen) != 0) return OS_STATUS_NOMEM;
  }
  return 0;
}

// Stops at the pair whose name is null; a null list counts as 0 pairs.
int count_pairs(const EnvPair *pairs) {
  int n = 0;
  if (pairs)
    while (pairs[n].name) ++n;
  return n;
}

}  // namespace

int env_profile_directory(char *buffer, size_t size) {
  return profile_directory(buffer, size) ? 0 : -1;
}

// Fills the table from the weakest source to the strongest, because each push becomes the newest
// value: defaults, installation file, personal file, then the locale defaults, which depend on
// what the files set. Extras have to be registered before this runs in the thread; a later
// registration is not looked at.
int env_table_init(void) {
  if (t_env.built) return 0;
  // The table needs the process client context; whether the locale state could be started
  // along with it does not matter here.
  if (!client_context() && !client_context_peek()) return OS_STATUS_NOMEM;
  // Starting the locale state along with the context reads the environment, which may have
  // built this thread's table already.
  if (t_env.built) return 0;
  // Allocated before the table is marked as built, so that running out of memory here leaves a
  // later call free to start over.
  EnvIgnoreList *ignore = env_ignore_new();
  if (!ignore) return OS_STATUS_NOMEM;

  // Extras follow the built-in names: with 3 extra pairs the total is 90, and index 87 reads
  // extra[0].
  int total = 87 + count_pairs(t_env.extra);
  t_env.entries = (EnvEntry *)calloc((size_t)total, sizeof(EnvEntry));
  if (!t_env.entries) {
    env_ignore_free(ignore);
    return OS_STATUS_NOMEM;
  }
  // From here on the table is in use: a failure leaves what was built.
  t_env.built = true;
  int rc = 0;
  for (int i = 0; i < total && rc == 0; ++i) {
    const EnvPair &pair = i < 87 ? env_builtin_names[i] : t_env.extra[i - 87];
    EnvEntry &entry = t_env.entries[i];
    entry.name = pair.name;
    entry.newest = entry.cursor = new_value(pair.value, nullptr);
    // The count rises only once the entry has its first value, so find_entry never reaches an
    // entry without one, even after a failure midway.
    if (!entry.newest) rc = OS_STATUS_NOMEM;
    else t_env.count = i + 1;
  }

  if (rc == 0) {
    // A colon-separated list of names that the two files may not set. It has to be read before
    // them, and it does not affect values from the process environment. Empty parts are skipped:
    // "TERM::TZ" adds TERM and TZ.
    const char *list = process_value("ENVIGNORE");
    if (list) {
      const char *p = list;
      while (*p && rc == 0) {
        const char *end = strchr(p, ':');
        size_t n = end ? (size_t)(end - p) : strlen(p);
        if (n) {
          char *name = (char *)malloc(n + 1);
          if (!name) {
            rc = OS_STATUS_NOMEM;
            break;
          }
          memcpy(name, p, n);
          name[n] = '\0';
          // Success is the index of the new name, which is 0 for the first one, so only a negative
          // result is a failure.
          if (env_ignore_add(ignore, name) < 0) rc = OS_STATUS_NOMEM;
          free(name);
        }
        p = end ? end + 1 : p + n;
      }
    }
  }

  FileMarks marks;
  if (rc == 0) {
    const char *dir = process_value("CORVALISDIR");
    rc = read_env_file_in(dir ? dir : "/usr/corvalis", "\\etc/corvalis.rc", ignore, &marks);
  }
  // Read second so that its values lie above those of the installation file, which stay reachable
  // through env_get_older. Without a known profile directory the personal file is left out and the
  // build goes on.
  if (rc == 0) {
    char profile[MAX_PATH];
    if (profile_directory(profile, sizeof profile)) rc = read_env_file_in(profile, "\\.corvalis", ignore, &marks);
  }
  if (rc == 0) rc = apply_locale_defaults(marks);
  env_ignore_free(ignore);
  return rc;
}

const char *env_get(const char *name) {
  os_set_status(OS_STATUS_OK);
  if (!t_env.built) {
    // The result is not checked, because process values can be returned without a table. If no
    // table could be had, the count is 0 and the lookup below reports the name as unknown.
    env_table_init();
    os_set_status(OS_STATUS_OK);
  }
  if (name) {
    const char *text = process_value(name);
    if (text) return convert_process_value(name, text);
  }
  if (!name) {
    os_set_status(OS_STATUS_NULLARG);
    return nullptr;
  }
  EnvEntry *entry = find_entry(name);
  if (!entry) {
    os_set_status(OS_STATUS_UNKNOWN);
    return nullptr;
  }
  // Restarts the walk of env_get_older at the top of the stack.
  entry->cursor = entry->newest;
  return entry->newest && entry->newest->has_value ? entry->newest->text : nullptr;
}

const char *env_getenv(const char *name) { return env_get(name); }

// Looks at the table only, never at the process environment. If a file line set TERM to vt100,
// env_get gives "vt100", the first call here gives "dumb" and the next gives NULL with
// OS_STATUS_NOTFOUND.
const char *env_get_older(const char *name) {
  os_set_status(OS_STATUS_OK);
  if (!name) {
    os_set_status(OS_STATUS_NULLARG);
    return nullptr;
  }
  if (!t_env.built) env_table_init();
  EnvEntry *entry = find_entry(name);
  if (!entry) {
    os_set_status(OS_STATUS_UNKNOWN);
    return nullptr;
  }
  // The cursor moves only when an older value is found, so calling again at the end reports
  // OS_STATUS_NOTFOUND again. A value without a text in the middle of the stack is stepped onto
  // and returned as NULL with status 0.
  EnvValue *older = entry->cursor ? entry->cursor->older : nullptr;
  // A bottom value without a text (a name without a default) is no older value.
  if (!older || (!older->has_value && !older->older)) {
    os_set_status(OS_STATUS_NOTFOUND);
    return nullptr;
  }
  entry->cursor = older;
  return older->has_value ? older->text : nullptr;
}

int env_put(const char *name, const char *value) {
  // The 2 covers the '=' and the terminator: "DBNLS" with "0" needs 5 + 2 + 1 = 8 bytes. The name
  // must not be null.
  size_t n = strlen(name) + 2 + (value ? strlen(value) : 0);
  // The standard library keeps its own copy; the block stays allocated for any library that
  // keeps the pointer instead.
  char *block = (char *)malloc(n);
  if (!block) return OS_STATUS_NOMEM;
  snprintf(block, n, "%s=%s", name, value ? value : "");
  if (putenv(block) != 0) return OS_STATUS_NOMEM;
  return 0;
}

int env_putenv(const char *name, const char *value) { return env_put(name, value); }

// A process value of the same name still wins in env_get. A null value may be pushed: the table
// then answers NULL, with the earlier values still below it.
int env_table_push(const char *name, const char *value) {
  if (!name) return os_set_status(OS_STATUS_NULLARG);
  if (!t_env.built) env_table_init();
  EnvEntry *entry = find_entry(name);
  if (!entry) return os_set_status(OS_STATUS_UNKNOWN);
  return os_set_status(push_value(entry, value));
}

// Reads the constant array, not the thread's table, so it builds nothing, leaves the status word
// alone and ignores files and extras.
int env_builtin_default(const char *name, const char **default_out) {
  if (name)
    for (const EnvPair &pair : env_builtin_names)
      if (strcmp(pair.name, name) == 0) {
        if (default_out) *default_out = pair.value;
        return 0;
      }
  return -1;
}

void env_set_extra_defaults(const EnvPair *pairs) { t_env.extra = pairs; }

// Replaces values that are already set, for the whole process, and does not report a failed
// env_put.
void env_put_defaults(void) {
  env_put("DBNLS", "0");
  env_put("DBMONEY", "$.");
  env_put("DBDATE", "MDY4/");
  env_put("DBPATH", ".");
}

namespace {

// Overwrites the pointers without freeing them, so a list still in use must go through
// env_list_free first. If only one array could be allocated, that one is released before returning
// false.
bool list_alloc(EnvList *list, int capacity) {
  list->count = 0;
  list->capacity = capacity;
  list->names = (const char **)calloc((size_t)capacity, sizeof(char *));
  list->values = (char **)calloc((size_t)capacity, sizeof(char *));
  if (list->names && list->values) return true;
  env_list_free(list);
  return false;
}

// Appends name with a copy of value (converted to the database code set when a converter is
// active); false when memory ran out or the list is full.
bool list_append(EnvList *list, const char *name, const char *value) {
  if (list->count >= list->capacity) return false;
  // The converter's result is kept as the list's own block and later released with free; when
  // there is none, a plain copy is stored instead. Copying is needed because a text from env_get
  // may be replaced by a later lookup.
  char *copy = nls_host_ready() ? nls_host()->client_to_db(value) : nullptr;
  if (!copy) copy = strdup(value);
  if (!copy) return false;
  list->names[list->count] = name;
  list->values[list->count] = copy;
  ++list->count;
  return true;
}

int list_fail(EnvList *list) {
  env_list_free(list);
  return -1;
}

}  // namespace

// DBPATH comes first and is present even for a null argument, as the empty text. Other names are
// added only when env_get has a value, empty ones included. Unknown names are skipped but still
// set the status word, so success is judged by the return value alone.
int env_list_for_server(EnvList *list, const char *dbpath, int ignored) {
  // Room for the largest case: DBPATH, the 18 server names and the 7 locale names, 1 + 18 + 7 =
  // 26. A longer name list without a larger capacity would make list_append fail and the whole
  // call return -1.
  if (!list_alloc(list, 26)) return -1;
  if (!list_append(list, "DBPATH", dbpath ? dbpath : "")) return list_fail(list);
  for (const char *name : env_server_names) {
    const char *v = env_get(name);
    if (v && !list_append(list, name, v)) return list_fail(list);
  }
  const NlsHostHooks *h = nls_host();
  if (nls_host_ready() && h->client_mode()) {
    if (h->dbnls_mode() == 0) {
      const char *v = env_get("DB_LOCALE");
      if (v && !list_append(list, "DB_LOCALE", v)) return list_fail(list);
    } else {
      for (const char *name : env_locale_names) {
        const char *v = env_get(name);
        if (v && !list_append(list, name, v)) return list_fail(list);
      }
    }
  }
  return 0;
}

int env_list_extra(EnvList *list) {
  if (!list_alloc(list, 39)) return -1;
  for (const char *name : env_extra_names) {
    const char *v = env_get(name);
    if (v && !list_append(list, name, v)) return list_fail(list);
  }
  return 0;
}

// Also used for lists that were only partly filled: just the first count values are freed. The
// names are static texts, so only their array is released. Clearing the pointers and the count
// makes a second call harmless.
void env_list_free(EnvList *list) {
  if (!list) return;
  if (list->values)
    for (int i = 0; i < list->count; ++i) free(list->values[i]);
  free(list->values);
  free((void *)list->names);
  list->values = nullptr;
  list->names = nullptr;
  list->count = 0;
}

EnvIgnoreList *env_ignore_new(void) {
  EnvIgnoreList *list = (EnvIgnoreList *)calloc(1, sizeof(EnvIgnoreList));
  if (!list) return nullptr;
  list->names = (char **)calloc(16, sizeof(char *));
  if (!list->names) {
    free(list);
    return nullptr;
  }
  list->capacity = 16;
  return list;
}

// Does not look for duplicates; a repeated name takes another slot and env_ignore_find returns the
// first. If copying the name fails after the array has grown, the list stays valid with its old
// count.
int env_ignore_add(EnvIgnoreList *list, const char *name) {
  if (!list || !name) return -1;
  if (list->count == list->capacity) {
    char **grown = (char **)realloc(list->names, sizeof(char *) * (size_t)(list->capacity + 16));
    if (!grown) return -1;
    list->names = grown;
    list->capacity += 16;
  }
  char *copy = strdup(name);
  if (!copy) return -1;
  list->names[list->count] = copy;
  return list->count++;
}

int env_ignore_find(const EnvIgnoreList *list, const char *name) {
  if (!list || !name) return -1;
  for (int i = 0; i < list->count; ++i)
    if (strcmp(list->names[i], name) == 0) return i;
  return -1;
}

void env_ignore_free(EnvIgnoreList *list) {
  if (!list) return;
  for (int i = 0; i < list->count; ++i) free(list->names[i]);
  free(list->names);
  free(list);
}
