// nls_state: the host's locale start-up, its converters and date settings.
#include "vox/nls_state.h"

#include <stdio.h>
#include <string.h>

#include <mutex>
#include <string>
#include <thread>

#include "oslib/client_state.h"
#include "oslib/env.h"
#include "oslib/nls_env.h"
#include "vox/vx.h"
#include "vox/vx_char.h"
#include "vox/vx_cv.h"
#include "vox/vx_hooks.h"
#include "vox/vx_locale.h"
#include "vox/vx_registry.h"

namespace {

// All other members start as zero or NULL, so done_mask is 0 and nls_started is false. The file
// system counts as 8-bit until VOX8BITFSYS says "0".
NlsState initial_state() {
  NlsState s{};
  s.mode = NLS_MODE_CLIENT;
  s.eight_bit_fs = 1;
  return s;
}
NlsState g_state = initial_state();
// Recursive because code run by the start-up may call nls_init again on the same thread; a plain
// mutex would deadlock there.
std::recursive_mutex g_lock;
// Meaningful only while busy is set, as nls_owner_is_current checks.
std::thread::id g_owner;

const char kDefaultLocale[] = "en_US.819";
const char kDefaultDateFormat[] = "%m/%d/%iY";
// Indexed by the category constants below and by the slots of category_names and
// category_resolved; all of them must keep the same order.
const char *const kKeys[6] = {"VX_CTYPE", "VX_COLLATE", "VX_NUMERIC",
                              "VX_MONETARY", "VX_TIME", "VX_MESSAGES"};
enum { CTYPE, COLLATE, NUMERIC, MONETARY, TIME, MESSAGES };

// Records the status and returns it, so that a failure path can be written as one return
// statement.
int store(int status) {
  client_locale_status_set(status);
  return status;
}

// A value longer than the slot is cut, and the slot stays terminated.
void set_slot(int slot, const char *value) {
  snprintf(g_state.category_names[slot], sizeof g_state.category_names[0], "%s", value);
}

void set_all_slots(const char *value) {
  for (int i = 0; i < 6; ++i) set_slot(i, value);
}

// Records which categories came from object files and gives those their canonical names.
void take_resolved(const int resolved[6]) {
  for (int i = 0; i < 6; ++i) {
    g_state.category_resolved[i] = resolved[i];
    if (resolved[i]) {
      char canonical[NLS_NAME_MAX + 1];
      // Normalised into a separate buffer, because set_slot writes over the slot that the name is
      // read from.
      nls_normalize_name(g_state.category_names[i], canonical);
      set_slot(i, canonical);
    }
  }
}

// A NULL name counts as unknown, which lets callers pass unset variables straight through.
bool known_codeset(const char *name) {
  int ignored = 0;
  return name && vx_locale_codeset(&ignored, name, nullptr) != VX_CODESET_UNKNOWN;
}

// Closes a converter that failed to open; the field stays NULL.
int open_into(VxConverter **field, const char *target, const char *source, int *error) {
  VxConverter *cv = nullptr;
  int r = nls_open_converter(&cv, target, source);
  if (r == 1) {
    *field = cv;
  } else if (r < 0) {
    *error = cv ? cv->error : VX_ENOMEM;
    // The sentinel is not an opened converter of its own, so it must not be closed. Its error
    // field has been read by now.
    if (cv && !vx_cv_is_sentinel(cv)) vx_cv_close(cv);
  }
  return r;
}

int env_status(int code) { return code == 0 ? 0 : store(code); }

// The client start-up (mode 1).
int client_start() {
  NlsState &g = g_state;
  int ignored = 0;
  vx_registry_load(&ignored, nullptr);  // on failure the built-in table stands in
  int dbnls = nls_dbnls_mode();
  const char *client = env_get("CLIENT_LOCALE");
  int resolved[6] = {0, 0, 0, 0, 0, 0};
  VxLocale *loc = nullptr;
  // CLIENT_LOCALE wins; without it DBNLS mode takes the LC_ variables, and otherwise the default
  // locale is used.
  if (client) {
    // nls_load_locale has already stored the reason, so a bare -1 is enough for nls_init to map
    // it.
    if (nls_load_locale(&loc, client, resolved) != 0) return -1;
    set_all_slots(client);
  } else if (dbnls) {
    static const struct {
      const char *name;
      int slot;
    } kVars[] = {{"LC_COLLATE", COLLATE}, {"LC_CTYPE", CTYPE}, {"LC_NUMERIC", NUMERIC},
                 {"LC_MONETARY", MONETARY}, {"LC_TIME", TIME}};
    int misses = 0;
    for (const auto &v : kVars) {
      const char *value = env_get(v.name);
      // "0" marks a category without a name. The loop runs to the end, so the five slots are
      // filled even when a missing variable makes the start-up fail.
      set_slot(v.slot, value ? value : "0");
      if (!value) ++misses;
    }
    // No variable is read for messages; they follow the character type.
    set_slot(MESSAGES, g.category_names[CTYPE]);
    if (misses) return store(NLS_ENOLCVAR);
    char spec[400] = "";
    for (int i = 0; i < 6; ++i)
      if (nls_add_category(g.category_names[i], i, spec, sizeof spec) != 0)
        return store(NLS_ENOLOCALE);
    if (nls_load_locale(&loc, spec, resolved) != 0) return -1;
  } else {
    if (nls_load_locale(&loc, kDefaultLocale, resolved) != 0) return -1;
    set_all_slots(kDefaultLocale);
    // The environment gets the code set spelled 8859-1, while the slots hold the 819 spelling of
    // kDefaultLocale.
    if (int r = env_put("CLIENT_LOCALE", "en_US.8859-1")) return env_status(r);
  }
  g.client_locale = loc;
  // Must come after the slots are filled and before the code below, which copies the canonical
  // names into the LC_ variables and DB_LOCALE.
  take_resolved(resolved);
  if (client && dbnls) {
    static const struct {
      const char *name;
      int slot;
    } kPut[] = {{"LC_CTYPE", CTYPE}, {"LC_COLLATE", COLLATE}, {"LC_NUMERIC", NUMERIC},
                {"LC_MONETARY", MONETARY}, {"LC_TIME", TIME}};
    for (const auto &v : kPut)
      if (int r = env_put(v.name, g.category_names[v.slot])) return env_status(r);
  }
  const char *db = env_get("DB_LOCALE");
  std::string db_name;
  if (db) {
    db_name = db;
  } else {
    // Without DB_LOCALE the database is taken to use the client's character type. That choice is
    // published in the environment only when CLIENT_LOCALE was given and DBNLS is off.
    db_name = g.category_names[CTYPE];
    if (client && dbnls == 0)
      if (int r = env_put("DB_LOCALE", g.category_names[CTYPE])) return env_status(r);
  }
  // Both fields point to one locale object here, so it must not be released once for each.
  g.db_locale = g.client_locale;
  g.dbnls_mode = dbnls;
  const char *ctype = g.category_names[CTYPE];
  // The same name serves as both ends of the OS pair. Because a database name is passed, a
  // converter that fails to open ends the start-up.
  if (int r = nls_open_converters(db_name.c_str(), ctype, ctype, ctype)) return store(r);
  if (int r = nls_date_settings()) return store(r);
  return 0;
}

// The server start-up (mode 2): the fixed client locale and SERVER_LOCALE for the database.
int server_start() {
  NlsState &g = g_state;
  g.start_flags |= NLS_START_ONE_NAME;
  int resolved[6];
  VxLocale *loc = nullptr;
  if (nls_load_locale(&loc, kDefaultLocale, resolved) != 0) return -1;
  g.client_locale = loc;
  set_all_slots(kDefaultLocale);
  const char *server = env_get("SERVER_LOCALE");
  VxLocale *db = nullptr;
  // This load overwrites resolved, which is not used afterwards; the category slots keep
  // describing the client locale.
  if (nls_load_locale(&db, server ? server : kDefaultLocale, resolved) != 0) return -1;
  g.db_locale = db;
  if (!server) env_table_push("SERVER_LOCALE", kDefaultLocale);
  // Without a database name only the OS pair is tried and the result is 0 even if that fails, so
  // the start-up goes on with those fields NULL.
  nls_open_converters(nullptr, nullptr, server ? server : kDefaultLocale, kDefaultLocale);
  if (int r = nls_date_settings()) return store(r);
  return 0;
}

// The names of a time list of the client locale: 3 full months, 4 abbreviated months, 5 era
// names, 6 second era names.
int time_names(int kind, const char **names, int room) {
  VxLocale *l = g_state.client_locale;
  if (!l) return 0;
  int n = 0;
  if (kind == 3 || kind == 4) {
    char **list = kind == 3 ? l->mon : l->abmon;
    int count = kind == 3 ? l->mon_count : l->abmon_count;
    // A missing list or a full names array ends the copy without an error. The pointers still
    // belong to the locale.
    for (int i = 0; list && i < count && n < room; ++i) names[n++] = list[i];
  } else if (l->era_records) {
    for (int i = 0; i < l->era_count && n < room; ++i)
      names[n++] = kind == 5 ? l->era_records[i].name : l->era_records[i].second_name;
  }
  return n;
}

// Folded names of a list into a trie, values 1..n; failures leave the trie incomplete.
void fill_trie(NameTrieNode **trie, int kind, const char *const *extra, int extra_count) {
  // Lists longer than 64 names are cut off here.
  const char *names[64];
  int n = time_names(kind, names, 64);
  for (int i = 0; i < n; ++i) {
    char *copy = vx_strdup(names[i]);
    if (!copy) return;
    // Values start at 1 because nls_trie_find returns 0 for an unknown name. A name that cannot be
    // folded is left out, and the others keep their numbers.
    if (nls_fold_copy(&copy) == 0) nls_trie_insert(trie, copy, i + 1);
    vx_free(copy);
  }
  // These go in last, so where a locale name has the same spelling the value from this list
  // replaces the earlier one.
  for (int i = 0; i < extra_count; ++i) nls_trie_insert(trie, extra[i], i + 1);
}

// Written in lower case because fill_trie inserts them without folding.
const char *const kMonthsAbbr[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                     "jul", "aug", "sep", "oct", "nov", "dec"};
const char *const kMonths[12] = {"january", "february", "march",     "april",
                                 "may",     "june",     "july",      "august",
                                 "september", "october", "november", "december"};

}  // namespace

namespace {

// The locale of a legacy DBCODESET value (exact case; first hit), else NULL.
const char *legacy_locale(const char *codeset) {
  static const struct {
    const char *codeset, *locale;
  } kLegacy[] = {{"ascii", "en_US.8859-1"},  {"gb", "zh_CN.gb"},        {"ksc1", "ko_KR.ksc"},
                 {"ksc", "ko_KR.ksc"},       {"big5", "zh_TW.big5"},    {"sbig5", "zh_TW.sbig5"},
                 {"ccdc", "zh_TW.ccdc"},     {"cccii", "zh_TW.cccii"},  {"8859-1", "en_US.8859-1"},
                 {"gb2312", "zh_CN.gb"},     {"ks5601", "ko_KR.ksc"},   {"jis208", "ja_JP.ujis"},
                 {"sjis208", "ja_JP.sjis"},  {"sjis", "ja_JP.sjis"},    {"ujis", "ja_JP.ujis"}};
  for (const auto &e : kLegacy)
    if (strcmp(codeset, e.codeset) == 0) return e.locale;
  return nullptr;
}

// name rebuilt with the code set of ctype ("ll_TT.<ctype's code set>[@mod]"), or false when
// either does not split.
bool with_codeset_of(const char *name, const char *ctype, std::string *out) {
  char lt[8], cs[16], mod[8], lt2[8], cs2[16], mod2[8], made[40];
  int ignored = 0;
  if (nls_split_lco(name, lt, cs, mod) != 0 || nls_split_lco(ctype, lt2, cs2, mod2) != 0)
    return false;
  if (vx_make_locale_name(&ignored, lt, cs2, mod[0] ? mod : nullptr, made) != 0) return false;
  *out = made;
  return true;
}

}  // namespace

// Works in two steps: any accepted spelling becomes a path, and the path is split. with_codeset_of
// passes buffers of 8, 16 and 8 bytes for the three parts.
int nls_split_lco(const char *name, char *language, char *codeset, char *modifier) {
  char path[400];
  int ignored = 0;
  if (vx_spec_to_lco(&ignored, name, path, sizeof path, nullptr, nullptr) != 0) return -1;
  return vx_split_lco_path(&ignored, path, language, codeset, modifier) == 0 ? 0 : -1;
}

// Writes to out either the one name ctype, when it can stand for all categories, or a six-part
// spec. The categories after COLLATE are derived from CLIENT_LOCALE, from the current slots or
// from ctype. Returns -1 when something does not fit.
int nls_compat_spec(const char *ctype, const char *collate, char *out, size_t size, int marker,
                    int uniform, int record) {
  NlsState &g = g_state;
  // Copied before anything else, since the slots may be rewritten further down.
  std::string others[4];  // NUMERIC .. MESSAGES
  for (int i = 0; i < 4; ++i) others[i] = g.category_names[NUMERIC + i];
  // The single-name outcome: sets NLS_START_ONE_NAME and, when asked, puts ctype in every slot.
  auto alone = [&](bool recorded) {
    g.start_flags |= NLS_START_ONE_NAME;
    if (recorded) set_all_slots(ctype);
    return snprintf(out, size, "%s", ctype) < (int)size ? 0 : -1;
  };
  const char *client = env_get("CLIENT_LOCALE");
  if (client) {
    char a[NLS_NAME_MAX + 1], b[NLS_NAME_MAX + 1];
    nls_normalize_name(client, a);
    nls_normalize_name(ctype, b);
    // Compared in normalised form, so two spellings of one locale count as equal.
    if (strcmp(a, b) == 0) {
      if (uniform || strcmp(ctype, collate) == 0) return alone(record != 0);
      for (std::string &o : others) o = ctype;
    } else {
      std::string rebuilt;
      // The client's language is kept but takes ctype's code set, so that the categories agree on
      // one; if a name does not split, the client name is used as it stands.
      for (std::string &o : others) o = with_codeset_of(client, ctype, &rebuilt) ? rebuilt : client;
    }
  } else if (g.start_flags & NLS_START_DBNLS) {
    // marker says that the slots were filled category by category. Only if they also agree can one
    // name replace them.
    if (marker && uniform) return alone(record != 0);
    for (std::string &o : others) {
      std::string rebuilt;
      if (with_codeset_of(o.c_str(), ctype, &rebuilt)) o = rebuilt;
    }
  } else {
    // Records the name even when record is 0, unlike the two cases above.
    if (strcmp(ctype, collate) == 0) return alone(true);
    for (std::string &o : others) o = ctype;
  }
  // The first call writes category 0 at the start of out; each later call appends, so the
  // categories must be added in this order.
  out[0] = '\0';
  if (nls_add_category(ctype, 0, out, size) != 0 || nls_add_category(collate, 1, out, size) != 0)
    return -1;
  for (int i = 0; i < 4; ++i) {
    if (nls_add_category(others[i].c_str(), NUMERIC + i, out, size) != 0) return -1;
    if (record) set_slot(NUMERIC + i, others[i].c_str());
  }
  return 0;
}

namespace {

// Every category slot still named "0" takes name.
void nls_fill_categories(const char *name) {
  for (int i = 0; i < 6; ++i)
    if (strcmp(g_state.category_names[i], "0") == 0) set_slot(i, name);
}

// The compatibility start-up (mode 4), from the variables of the older DBNLS releases.
int compat_start() {
  NlsState &g = g_state;
  g.start_flags &= (uint8_t)~NLS_START_ONE_NAME;
  int d = nls_dbnls_mode();
  if (d) g.start_flags |= NLS_START_DBNLS;
  // Both "off" and any mode other than 1 are recorded as 2.
  g.dbnls_mode = d == 1 ? 1 : 2;
  const char *db = env_get("DB_LOCALE");
  const char *client = env_get("CLIENT_LOCALE");
  // The order matters: read_vars(2) relies on COLLATE and CTYPE being the first two entries.
  static const struct {
    const char *name;
    int slot;
  } kVars[] = {{"LC_COLLATE", COLLATE}, {"LC_CTYPE", CTYPE}, {"LC_MONETARY", MONETARY},
               {"LC_NUMERIC", NUMERIC}, {"LC_TIME", TIME}};
  // Fills the slots from entry first onwards and returns how many of the variables were set.
  auto read_vars = [&](int first) {
    int set = 0;
    for (int i = first; i < 5; ++i) {
      const char *v = env_get(kVars[i].name);
      set_slot(kVars[i].slot, v ? v : "0");
      set += v != nullptr;
    }
    return set;
  };
  // 0 means that one name serves all categories. 7 means that the slots already hold separate
  // names, which must not be overwritten below.
  int marker = 0;
  std::string name = kDefaultLocale;
  if (db) {
    g.start_flags |= NLS_START_DB_NAMED;
    if (d && !client) {
      read_vars(2);  // MONETARY, NUMERIC, TIME
      set_slot(CTYPE, "0"), set_slot(COLLATE, "0"), set_slot(MESSAGES, "0");
      // Only slots still at "0" take the database name, so a value given in LC_TIME, for example,
      // survives.
      nls_fill_categories(db);
      marker = 7;
    } else {
      name = db;
    }
  } else if (d) {
    // Only a full set of five variables counts as naming the database locale.
    if (read_vars(0) == 5) g.start_flags |= NLS_START_DB_NAMED;
    // Categories still unnamed take the default locale.
    for (int i = 0; i < 5; ++i)
      if (strcmp(g.category_names[i], "0") == 0) set_slot(i, kDefaultLocale);
    set_slot(MESSAGES, g.category_names[CTYPE]);
    marker = 7;
  } else if (const char *cs = env_get("DBCODESET")) {
    g.start_flags |= NLS_START_DB_NAMED;
    const char *legacy = legacy_locale(cs);
    // A DBCODESET value that the table does not list falls back to the default instead of failing.
    name = legacy ? legacy : kDefaultLocale;
  }
  int uniform = 1;
  if (marker == 0) {
    set_all_slots(name.c_str());
  } else {
    // COLLATE is the first category after CTYPE, so this compares the other five with CTYPE.
    for (int i = COLLATE; i <= MESSAGES; ++i)
      if (strcmp(g.category_names[i], g.category_names[CTYPE]) != 0) uniform = 0;
  }
  char spec[400];
  char ctype[NLS_NAME_MAX + 1], collate[NLS_NAME_MAX + 1];
  // Copies are needed because nls_compat_spec can rewrite the slots while it still reads these two
  // names.
  strcpy(ctype, g.category_names[CTYPE]);
  strcpy(collate, g.category_names[COLLATE]);
  if (nls_compat_spec(ctype, collate, spec, sizeof spec, marker, uniform, 0) != 0)
    return store(NLS_ENOLOCALE);
  int resolved[6];
  VxLocale *loc = nullptr;
  if (nls_load_locale(&loc, spec, resolved) != 0) return -1;
  // Two pointers to one locale object, not two references.
  g.client_locale = g.compat_locale = loc;
  take_resolved(resolved);
  const char *connect = env_get("DBCONNECT");
  if (connect && strcmp(connect, "3") == 0) env_put("DBCONNECT", "1");
  // If SERVER_LOCALE is unset its code set is unknown, so no OS converter is opened; that is not
  // an error.
  nls_open_converters(nullptr, nullptr, env_get("SERVER_LOCALE"), g.category_names[CTYPE]);
  if (int r = nls_date_settings()) return store(r);
  return 0;
}

}  // namespace

// Rebuilds the slots from the locale itself: the composite name of all categories is taken apart
// again by key.
void nls_read_categories(VxLocale *locale) {
  char composite[VX_SETLOCALE_RESULT];
  vx_locale_name(locale, VX_LC_ALL, composite);
  for (int i = 0; i < 6; ++i) {
    char value[48], name[40];
    int flag = 0;
    // The last argument selects the limit of 39 characters, which fits value.
    nls_spec_value(composite, kKeys[i], value, 1);
    nls_lco_to_name(value, name, &flag);
    set_slot(i, name);
    g_state.category_resolved[i] = flag;
  }
}

// Swaps in another locale and OS converter pair, and hands the old ones to callers that ask for
// them. Nothing is closed or released here.
void nls_set_state(int dbnls, VxLocale *locale, VxLocale **previous, VxConverter *to_os,
                   VxConverter **previous_to_os, VxConverter *from_os,
                   VxConverter **previous_from_os) {
  NlsState &g = g_state;
  if (previous) *previous = g.client_locale;
  if (previous_to_os) *previous_to_os = g.conv_to_os;
  if (previous_from_os) *previous_from_os = g.conv_from_os;
  // There is only one level of saving: a second call before nls_restore_state replaces what the
  // first one saved.
  g.saved_locale = g.client_locale;
  g.saved_conv_to_os = g.conv_to_os;
  g.saved_conv_from_os = g.conv_from_os;
  g.dbnls_mode = dbnls;
  g.client_locale = locale;
  g.conv_to_os = to_os;
  g.conv_from_os = from_os;
  // With a NULL locale the category names keep their former values.
  if (locale) nls_read_categories(locale);
}

// The DBNLS mode is worked out afresh, not taken from a saved value, and this happens even when
// there is nothing else to restore.
void nls_restore_state(void) {
  NlsState &g = g_state;
  g.dbnls_mode = nls_dbnls_mode();
  if (!g.saved_locale) return;
  g.client_locale = g.saved_locale;
  g.conv_to_os = g.saved_conv_to_os;
  g.conv_from_os = g.saved_conv_from_os;
  // Clearing saved_locale marks the saved state as used, so a second call returns early.
  g.saved_locale = nullptr;
  g.saved_conv_to_os = g.saved_conv_from_os = nullptr;
  nls_read_categories(g.client_locale);
}

NlsState *nls_state(void) { return &g_state; }

int nls_started(void) { return g_state.done_mask > 0; }

// Narrows the stored status to the codes callers expect, and stores the result so that both agree.
// For example, -5 becomes NLS_EENV and -2 becomes NLS_ENOMEM. It is called only after a failure,
// so even 0 turns into an error; negative codes not listed pass unchanged.
int nls_map_error(void) {
  int s = client_locale_status_get();
  int mapped = s;
  if ((s >= -8 && s <= -3) || s == -1) mapped = NLS_EENV;
  else if (s == -2 || s == VX_ENOMEM) mapped = NLS_ENOMEM;
  else if (s == VX_ENOFILE || s == VX_EBADCAT || s == VX_EBADFILE || s == VX_EDEPTH)
    mapped = NLS_ENOLOCALE;
  else if (s == VX_EMIXED) mapped = NLS_EMIXED;
  else if (s > 0) mapped = NLS_ENOLOCALE;  // a failure is never reported as a positive code
  else if (s == 0) mapped = NLS_ENOLOCALE;
  if (mapped != s) store(mapped);
  return mapped;
}

// Runs each mode's start-up once. The lock is held throughout, so a second thread waits and then
// finds the mode's bit set. After a failure that bit stays clear and a later call tries again.
int nls_init(int mode) {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  NlsState &g = g_state;
  // Modes are bits: with client (1) done, a call for server (2) gives 2 & 1 = 0 and still runs.
  if (mode & g.done_mask) return 0;
  if (g.busy > 0) return 0;  // a call from inside the start-up itself
  g.busy = 1;
  g_owner = std::this_thread::get_id();
  int r;
  if (mode != NLS_MODE_CLIENT && mode != NLS_MODE_SERVER && mode != NLS_MODE_COMPAT) {
    r = store(NLS_EMODE);
    // busy must be cleared on every way out, or later calls would return 0 without doing anything.
    g.busy = 0;
    return r;
  }
  r = mode == NLS_MODE_CLIENT ? client_start()
      : mode == NLS_MODE_SERVER ? server_start()
                                : compat_start();
  if (r != 0) {
    g.busy = 0;
    return nls_map_error();
  }
  g.mode = (int16_t)mode;
  const char *fs = env_get("VOX8BITFSYS");
  // Any value other than "1" or "0" leaves the setting alone.
  if (fs && strcmp(fs, "1") == 0) g.eight_bit_fs = 1;
  if (fs && strcmp(fs, "0") == 0) g.eight_bit_fs = 0;
  // Set only after everything else has succeeded, because nls_started reads it as the sign that
  // the state can be used.
  g.done_mask = (uint16_t)(g.done_mask | mode);
  g.busy = 0;
  store(0);
  return 0;
}

// The "os/" prefix marks a name for the operating system's locale; nls_lco_to_name takes it off
// again. Returns -1 if the result does not fit.
int nls_os_name(const char *name, char *out, size_t size) {
  int n = snprintf(out, size, "os/%s", name);
  return (n < 0 || (size_t)n >= size) ? -1 : 0;
}

// Appends one "KEY = name ; " part, or starts afresh for category 0: "en_US.819" gives "VX_CTYPE =
// en_US.819 ; ". For other categories out must already hold a terminated string. Returns -1 when
// the part does not fit.
int nls_add_category(const char *name, int category, char *out, size_t size) {
  if (category < 0 || category > 5) return -1;
  size_t used = category == 0 ? 0 : strlen(out);
  int n = snprintf(out + used, size - used, "%s = %s ; ", kKeys[category], name);
  return (n < 0 || used + (size_t)n >= size) ? -1 : 0;
}

// Reads back what nls_add_category writes, so from "VX_CTYPE = en_US.819 ; " it takes "en_US.819".
// A missing key returns -1; a key without "=" returns 0 with an empty value.
int nls_spec_value(const char *spec, const char *key, char *out, int wide) {
  out[0] = '\0';
  const char *at = strstr(spec, key);
  if (!at) return -1;
  const char *p = at;
  while (*p && *p != ' ' && *p != '\t' && *p != '=') ++p;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p != '=') return 0;
  ++p;
  while (*p == ' ' || *p == '\t') ++p;
  // A longer value is cut, and out needs one byte more than the limit.
  size_t limit = wide ? 39 : NLS_NAME_MAX, n = 0;
  while (p[n] && p[n] != ' ' && p[n] != '\t' && n < limit) ++n;
  memcpy(out, p, n);
  out[n] = '\0';
  return 0;
}

// Turns a spec into object file paths where possible and into "os/" names elsewhere; resolved
// tells which was chosen for each category. A nonzero *retry on entry forces the OS names, and it
// is set on return when any were used.
int nls_expand_spec(const char *spec, char *out, size_t size, int resolved[6], int *retry) {
  int ignored = 0;
  if (!*retry && vx_spec_to_lco(&ignored, spec, out, size, nullptr, nullptr) == 0) {
    for (int i = 0; i < 6; ++i) resolved[i] = 1;
    return 0;
  }
  // A single name without category keys goes to the operating system whole.
  if (!strstr(spec, "VX_CTYPE")) {
    for (int i = 0; i < 6; ++i) resolved[i] = 0;
    *retry = 1;
    return nls_os_name(spec, out, size);
  }
  // Taken once from the entry value: the loop sets *retry itself, and reading it there would push
  // all later categories to the OS after one miss.
  bool go_os = *retry != 0;
  out[0] = '\0';
  for (int i = 0; i < 6; ++i) {
    char value[48], path[400];
    nls_spec_value(spec, kKeys[i], value, 0);
    if (!go_os && vx_spec_to_lco(&ignored, value, path, sizeof path, nullptr, nullptr) == 0) {
      resolved[i] = 1;
    } else {
      if (nls_os_name(value, path, sizeof path) != 0) return -1;
      resolved[i] = 0;
      *retry = 1;
    }
    if (nls_add_category(path, i, out, size) != 0) return -1;
  }
  return 0;
}

// On success *out is a new locale that belongs to the caller. On failure the status is stored and
// the locale made for the attempt is released.
int nls_load_locale(VxLocale **out, const char *spec, int resolved[6]) {
  if (!spec || strlen(spec) > NLS_SPEC_MAX) return store(NLS_ENOLOCALE);
  int retry = 0;
  for (int attempt = 0;; ++attempt) {
    VxLocale *l;
    if (vx_locale_create(&l) != 0) {
      store(l->error);
      return -1;
    }
    char expanded[640];
    if (nls_expand_spec(spec, expanded, sizeof expanded, resolved, &retry) != 0) {
      vx_locale_release(l);
      return store(NLS_ENOLOCALE);
    }
    l->error = 0;
    char *name = vx_setlocale(l, VX_LC_ALL, expanded);
    // A name returned together with VX_EMIXED still counts as a failure.
    if (name && l->error != VX_EMIXED) {
      l->error = 0;
      vx_strfree(name);
      *out = l;
      return 0;
    }
    // The error is copied before the locale that holds it is released; a failure without a code
    // becomes VX_ECATEGORY.
    int error = l->error ? l->error : VX_ECATEGORY;
    store(error);
    vx_strfree(name);
    vx_locale_release(l);
    // Only file problems on the first attempt lead to a second one, which asks for OS names; other
    // errors would not be cured by that.
    if (attempt > 0 || !(error == VX_ENOFILE || error == VX_EBADCAT || error == VX_EBADFILE))
      return -1;
    retry = 1;
  }
}

// out must hold 40 bytes. A path that splits gives "ll_TT.codeset[@modifier]" and flag 1.
void nls_lco_to_name(const char *path, char *out, int *flag) {
  char lt[8], codeset[16], modifier[8];
  int ignored = 0;
  if (vx_split_lco_path(&ignored, path, lt, codeset, modifier) == 0) {
    snprintf(out, 40, "%s.%s%s%s", lt, codeset, modifier[0] ? "@" : "", modifier);
    *flag = 1;
    return;
  }
  // Drops everything up to the first slash, so "os/C" becomes "C".
  const char *slash = strchr(path, '/');
  snprintf(out, 40, "%s", slash ? slash + 1 : path);
  *flag = 0;
}

// Brings different spellings of a known locale to one form by going to its path and back; a name
// that has no path is copied as it is.
void nls_normalize_name(const char *name, char *out) {
  char path[400];
  int ignored = 0;
  if (vx_spec_to_lco(&ignored, name, path, sizeof path, nullptr, nullptr) == 0) {
    char text[40];
    int flag;
    nls_lco_to_name(path, text, &flag);
    snprintf(out, NLS_NAME_MAX + 1, "%s", text);
    return;
  }
  snprintf(out, NLS_NAME_MAX + 1, "%s", name);
}

int nls_open_converter(VxConverter **out, const char *target, const char *source) {
  return vx_cv_open(out, target, source, nullptr, nullptr);
}

// db may be NULL, which skips the database pair and turns failures of the OS pair into success. A
// pair with an unknown code set is skipped without an error and its fields stay NULL.
int nls_open_converters(const char *db, const char *client, const char *os_target,
                        const char *os_source) {
  NlsState &g = g_state;
  g.conv_client_to_db = g.conv_db_to_client = g.conv_to_os = g.conv_from_os = nullptr;
  int error = 0;
  bool failed = false;
  if (db && known_codeset(db) && known_codeset(client)) {
    // |= does not short-circuit, so each direction is tried even after another has failed; error
    // keeps the code of the last failure.
    failed |= open_into(&g.conv_client_to_db, db, client, &error) < 0;
    failed |= open_into(&g.conv_db_to_client, client, db, &error) < 0;
  }
  if (known_codeset(os_target) && known_codeset(os_source)) {
    failed |= open_into(&g.conv_to_os, os_target, os_source, &error) < 0;
    failed |= open_into(&g.conv_from_os, os_source, os_target, &error) < 0;
  }
  if (!failed || !db) return 0;
  return error == VX_ENOMEM ? NLS_ENOMEM : NLS_ECONVERTER;
}

// Translates a DBDATE value into a format. "DMY4/" sets order to 1, 2, 3 and gives "%d/%m/%iY";
// "Y4MD0" gives "%iY%m%d". The caller frees *format with vx_free. *format and *era_form are set
// only on success, but order may be partly filled after an error.
int nls_dbdate_to_format(const char *text, char **format, int *era_form, int order[3]) {
  if (!format || !era_form || !order) return NLS_EDATEARGS;
  if (!text) return NLS_EDBDATE;
  int era = 0, form = 0, digits = 2, count = 0, seen[4] = {0, 0, 0, 0};
  order[0] = order[1] = order[2] = 0;
  const char *p = text;
  while (count < 3 && *p) {
    char c = *p++;
    switch (c) {
      case 'D': case 'd': order[count++] = 1; break;
      case 'M': case 'm': order[count++] = 2; break;
      case 'Y': case 'y':
        // A year needs its digit count, 2 or 4, or a second Y meaning 2. Only after an era letter
        // may it be left out, and then it is 2.
        if (*p == '2' || *p == 'Y' || *p == 'y') digits = 2, ++p;
        else if (*p == '4') digits = 4, ++p;
        else if (era) digits = 2;
        else return NLS_EDBDATE;
        order[count++] = 3;
        break;
      // An era letter takes no place in order; it only changes how the year is written, so a
      // capital Y must follow at once.
      case 'E': case 'e': era = 1, form = 3; if (*p != 'Y') return NLS_EDBDATE; break;
      case 'G': case 'g': era = 2, form = 3; if (*p != 'Y') return NLS_EDBDATE; break;
      case 'N': case 'n': era = 2, form = 1; if (*p != 'Y') return NLS_EDBDATE; break;
      default: return NLS_EDBDATE;
    }
  }
  // A date needs its day, its month and its year, each once.
  for (int i = 0; i < count; ++i) ++seen[order[i]];
  if (count != 3 || seen[1] != 1 || seen[2] != 1 || seen[3] != 1) return NLS_EDBDATE;
  char separator = '/';
  // *p is tested first because strchr would also match the terminating zero. A separator of 0
  // means none is written.
  if (*p && strchr(",-./0", *p)) {
    separator = *p++;
    if (*p) {
      // An optional era suffix: "Y2MD/C1" sets form 2 and era 2, which gives "%Eg%02.2Ey/%m/%d".
      char s = *p++;
      if (s == 'C' || s == 'c') form = 2;
      else if (s == 'J' || s == 'j') form = 1;
      else return NLS_EDBDATE;
      if (*p == '1') era = 2;
      else if (*p == '2') era = 1;
      else return NLS_EDBDATE;
    }
  }
  std::string f;
  for (int i = 0; i < 3; ++i) {
    if (order[i] == 1) f += "%d";
    else if (order[i] == 2) f += "%m";
    else if (era == 1) f += digits == 2 ? "%EC%02.2Ey" : "%EC%04.4Ey";
    else if (era == 2) f += digits == 2 ? "%Eg%02.2Ey" : "%Eg%04.4Ey";
    else f += digits == 2 ? "%iy" : "%iY";
    if (i < 2 && separator != '0') f += separator;
  }
  char *out = vx_strdup(f.c_str());
  if (!out) return NLS_EDATEMEM;
  *format = out;
  *era_form = form;
  return 0;
}

// Can run again: the old format and tries are freed and cleared first. DBDATE comes before
// VX_DATE, then the built-in format for en_us, then the locale's own. The name tries are built
// last, from the client locale.
int nls_date_settings(void) {
  NlsState &g = g_state;
  nls_trie_free(g.month_abbr_trie);
  nls_trie_free(g.month_trie);
  nls_trie_free(g.second_era_name_trie);
  nls_trie_free(g.era_name_trie);
  vx_free(g.date_format);
  g.date_format = nullptr;
  g.date_format_set = g.date_era_form = g.date_order_known = 0;
  g.date_order[0] = g.date_order[1] = g.date_order[2] = 0;
  g.month_abbr_trie = g.month_trie = g.second_era_name_trie = g.era_name_trie = nullptr;
  VxLocale *l = g.client_locale;
  auto set_default = [&]() {
    g.date_format = vx_strdup(kDefaultDateFormat);
    // Month, day, year, which must match kDefaultDateFormat.
    g.date_order[0] = 2, g.date_order[1] = 1, g.date_order[2] = 3;
    g.date_era_form = 0;
    g.date_order_known = 1;
  };
  if (const char *dbdate = env_get("DBDATE")) {
    int r = nls_dbdate_to_format(dbdate, &g.date_format, &g.date_era_form, g.date_order);
    // The format pointer and the tries are NULL and date_format_set is 0 at this point, so an
    // invalid DBDATE leaves no half-built settings.
    if (r != 0) return r;
    g.date_order_known = 1;
  } else if (const char *vxdate = env_get("VX_DATE")) {
    // The format is taken unparsed, so date_order_known stays 0, as it does for a format taken
    // from the locale.
    g.date_format = vx_strdup(vxdate);
  } else if (l && strncmp(l->category_names[4], "en_us", 5) == 0) {
    set_default();
  } else {
    const char *f = l ? vx_langinfo(l, 61) : nullptr;
    if (f && *f) g.date_format = vx_strdup(f);
    else set_default();
  }
  if (!g.date_format) return NLS_EDATEMEM;
  g.date_format_set = 1;
  const char *cal = l ? vx_langinfo(l, 73) : nullptr;
  g.gregorian = cal && strncmp(cal, "gregorian", 9) == 0;
  // The English month names are accepted beside the locale's own only under a Gregorian calendar.
  fill_trie(&g.month_abbr_trie, 4, kMonthsAbbr, g.gregorian ? 12 : 0);
  fill_trie(&g.month_trie, 3, kMonths, g.gregorian ? 12 : 0);
  fill_trie(&g.second_era_name_trie, 6, nullptr, 0);
  fill_trie(&g.era_name_trie, 5, nullptr, 0);
  return 0;
}

// Siblings hang on next and following characters on child, so "mar" and "may" share the nodes for
// m and a. Inserting a name again replaces its value. An empty name or a failed allocation returns
// -1, and nodes already added stay in the trie with value 0.
int nls_trie_insert(NameTrieNode **root, const char *name, int value) {
  if (!name || !*name) return -1;
  // at points to the link itself, so a new node can be hooked in the same way at the root, after a
  // sibling or below a parent.
  NameTrieNode **at = root;
  for (const unsigned char *p = (const unsigned char *)name;; ) {
    while (*at && (*at)->character != *p) at = &(*at)->next;
    if (!*at) {
      *at = (NameTrieNode *)vx_malloc(sizeof(NameTrieNode));
      if (!*at) return -1;
      **at = NameTrieNode{*p, 0, nullptr, nullptr};
    }
    if (!*++p) {
      (*at)->value = value;
      return 0;
    }
    at = &(*at)->child;
  }
}

// Loops over siblings and recurses only into children, so the depth is bounded by the longest
// name.
void nls_trie_free(NameTrieNode *n) {
  while (n) {
    NameTrieNode *next = n->next;
    nls_trie_free(n->child);
    vx_free(n);
    n = next;
  }
}

// Returns 0 unless the whole name was inserted: with only "mar" stored, both "ma" and "march" give
// 0. Bytes are compared exactly, so the name must be folded in the same way as the stored ones.
int nls_trie_find(const NameTrieNode *n, const char *name) {
  for (const unsigned char *p = (const unsigned char *)name; *p; ++p) {
    while (n && n->character != *p) n = n->next;
    if (!n) return 0;
    if (!p[1]) return n->value;
    n = n->child;
  }
  return 0;
}

// Folds text to lower case in place and returns its new length in bytes. text needs room for
// length bytes and a terminator. It is written only on success, so after -1 it is unchanged.
int nls_fold_name(char *text, int length) {
  VxLocale *l = g_state.client_locale;
  if (!l || length < 0) return -1;
  uint32_t *w = (uint32_t *)vx_malloc(sizeof(uint32_t) * ((size_t)length + 1));
  if (!w) return -1;
  // A character takes at least one byte, so length wide characters are enough.
  int n = vx_mbsntowcs(l, w, text, length, length);
  if (n < 0) {
    vx_free(w);
    return -1;
  }
  for (int i = 0; i < n; ++i)
    if (vx_iswctype(l, w[i], VX_CLASS_UPPER)) w[i] = vx_towlower(l, w[i]);
  // Lower-case forms never need more bytes here than the text gave (the block is checked).
  char *back = (char *)vx_malloc((size_t)length * 4 + 4);
  int m = back ? (l->single_byte ? vx_wcsntombs_sb(l, back, w, n, length * 4)
                                 : vx_wcsntombs_mb(l, back, w, n, length * 4))
               : -1;
  vx_free(w);
  // A folded form longer than the original would not fit in the caller's buffer and is refused.
  if (m < 0 || m > length) {
    vx_free(back);
    return -1;
  }
  memcpy(text, back, (size_t)m);
  text[m] = '\0';
  vx_free(back);
  return m;
}

// Replaces *name with a folded copy and frees the old block, which must therefore come from the
// vx_ allocator. On failure *name still points to the unchanged original.
int nls_fold_copy(char **name) {
  int length = (int)strlen(*name);
  char *copy = (char *)vx_malloc((size_t)length * 4 + 1);
  if (!copy) return -1;
  memcpy(copy, *name, (size_t)length + 1);
  if (nls_fold_name(copy, length) < 0) {
    vx_free(copy);
    return -1;
  }
  vx_free(*name);
  *name = copy;
  return 0;
}

namespace {

// Returns 0 at the end of the text. Without a locale, or in a single-byte one, every other byte is
// one character.
int char_len(VxLocale *l, const char *p) {
  if (!l || l->single_byte) return *p ? 1 : 0;
  return vx_mblen(l, p, 4);
}

}  // namespace

int nls_has_8bit(const char *text) {
  for (const unsigned char *p = (const unsigned char *)text; *p; ++p)
    if (*p & 0x80) return 1;
  return 0;
}

// Returns how many bytes fit in width columns without splitting a character. With width 3 and two
// 2-byte characters of 2 columns each, the second would need 4 columns, so the result is 2. An
// invalid character or one without a positive width also ends the count.
int nls_mbs_width_bytes(const char *text, int width, VxLocale *l) {
  int bytes = 0, used = 0;
  for (;;) {
    int n = char_len(l, text + bytes);
    if (n <= 0) break;
    uint32_t code;
    int w = 1;
    if (l && vx_mbtowc_core(l, &code, text + bytes, n) > 0) w = vx_wcwidth(l, code);
    if (w <= 0 || used + w > width) break;
    used += w;
    bytes += n;
  }
  return bytes;
}

// A negative count means the text ends at its zero. Only code 32 is trimmed: {65, 32, 32} with
// count 3 gives 1, and all blanks give 0.
int nls_wcs_trim_length(const uint32_t *text, int count) {
  int n = 0;
  while ((count < 0 || n < count) && text[n]) ++n;
  while (n > 0 && text[n - 1] == 32) --n;
  return n;
}

// Packs the character's bytes high byte first, so 0x81 0x40 gives 0x8140. An invalid byte or the
// end of the text counts as length 1, so callers must check for the end themselves.
uint32_t nls_mbgetchar(VxLocale *l, const char *text, char *bytes, int *length) {
  int n = char_len(l, text);
  if (n < 0) n = 1;
  if (n == 0) n = 1;
  uint32_t code = 0;
  for (int i = 0; i < n; ++i) code = (code << 8) | (uint8_t)text[i];
  // Filled only for a multibyte character and not terminated; the caller uses *length.
  if (n > 1 && bytes) memcpy(bytes, text, (size_t)n);
  if (length) *length = n;
  return code;
}

// Counts the characters in n bytes, or returns -1 as soon as one has no valid length.
int nls_mbs_count(VxLocale *l, const char *text, int n) {
  int count = 0;
  for (int i = 0; i < n;) {
    int len = (!l || l->single_byte) ? 1 : vx_mbcharlen(l, text + i, n - i);
    if (len <= 0) return -1;
    i += len;
    ++count;
  }
  return count;
}

// Finds where a text can be cut at or before n without splitting a character. With two 2-byte
// characters and n = 3 the result is 2. Unlike nls_mbs_count, it stops at a bad character and
// keeps the bytes before it.
int nls_mbs_whole_bytes(const char *text, int n) {
  VxLocale *l = g_state.client_locale;
  int i = 0;
  while (i < n) {
    int len = (!l || l->single_byte) ? 1 : vx_mbcharlen(l, text + i, n - i);
    if (len <= 0 || i + len > n) break;
    i += len;
  }
  return i;
}

// Replaces the whole state, including done_mask, so the next nls_init goes through a full
// start-up.
void nls_reset_for_test(void) {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  g_state = initial_state();
}

// busy has to be tested as well, because g_owner keeps the last thread's id after its start-up has
// ended.
int nls_owner_is_current(void) {
  return g_state.busy > 0 && g_owner == std::this_thread::get_id();
}
