// vx_registry: the code-set registry, the built-in table and the locale-name rewriting.
#include "vox/vx_registry.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>

#include "vox/vx_hooks.h"
#include "vox/vx_object.h"

namespace {

// The loaded list is shared by every thread: a reload builds its list apart and swaps it in
// under the lock, and a lookup walks the list under the same lock, so a thread looking up a
// code set while another reloads never meets a freed entry or a half-read file.
std::mutex g_list_lock;
// Lookups have three states: a list here is searched; with none and g_builtin set, the built-in
// table is searched; with neither, vx_codeset_number reads the registry file again on each call.
// Loading a registry with no entries leaves the third state, the same as a reset.
VxRegistryEntry *g_list;
bool g_builtin;

// Rows are searched from the top and the first match wins, so several names may share one number,
// as "8859-1" and "Latin-1" share 0x0333.
struct BuiltinRow {
  const char *name;
  unsigned number;
};

// Used only when the registry cannot be loaded; names are compared without regard to case.
const BuiltinRow kBuiltin[] = {
    {"ASCII", 0xE001}, {"C", 0xE001}, {"POSIX", 0xE001},
    {"UnitedStates", 0x01B5}, {"CP437", 0x01B5}, {"8859-1", 0x0333},
    {"Latin-1", 0x0333}, {"KorHstExtSBCS", 0x0341}, {"CCSID833", 0x0341},
    {"KorHstDBCS", 0x0342}, {"CCSID834", 0x0342}, {"TChHstDBCS", 0x0343},
    {"CCSID835", 0x0343}, {"SChHstExtSBCS", 0x0344}, {"CCSID836", 0x0344},
    {"SChHstDBCS", 0x0345}, {"CCSID837", 0x0345}, {"PC-Latin-1", 0x0352},
    {"PC-Latin-2", 0x0354}, {"pc-data-hebrew", 0x0358}, {"pc-hebrew-saa", 0x0358},
    {"pc-cyrillic", 0x0362}, {"CIS-1", 0x0362}, {"PC866", 0x0362},
    {"8859-2", 0x0390}, {"Latin-2", 0x0390}, {"Cyrillic-8bit", 0x0393},
    {"CCSID932", 0x03A4}, {"sjis-s", 0x03A4}, {"pc-sjis", 0x03A4},
    {"KorHstMxExSBCS", 0x03A5}, {"CSID933", 0x03A5}, {"SChMxExSBCS", 0x03A7},
    {"CCSID935", 0x03A7}, {"TChHstMxExSBCS", 0x03A9}, {"CCSID937", 0x03A9},
    {"TChHstExSBCS", 0x7025}, {"CCSID28709", 0x740D}, {"8859-3", 0xE002},
    {"Latin-3", 0xE002}, {"8859-4", 0xE003}, {"Latin-4", 0xE003},
    {"8859-5", 0xE004}, {"Latin-Cyrillic", 0xE004}, {"8859-6", 0x0441},
    {"Latin-Arabic", 0x0441}, {"8859-7", 0x032D}, {"Latin-Greek", 0x032D},
    {"8859-8", 0x0394}, {"Latin-Hebrew", 0x0394}, {"8859-9", 0x0398},
    {"Latin-5", 0x0398}, {"ISO-7-German", 0x03F3}, {"ISO-7-Danish", 0x03F9},
    {"pc1046", 0x0416}, {"arabic-pc", 0x0416}, {"unicode", 0xE005},
    {"east-europe", 0x04E2}, {"CP1250", 0x04E2}, {"pc-slavic", 0x04E3},
    {"CP1251", 0x04E3}, {"west-europe", 0x04E4}, {"CP1252", 0x04E4},
    {"pc-greek", 0x04E5}, {"CP1253", 0x04E5}, {"pc-latin5", 0x04E6},
    {"CP1254", 0x04E6}, {"pc-turkish", 0x04E6}, {"pc-hebrew", 0x04E7},
    {"CP1255", 0x04E7}, {"pc-arabic", 0x04E8}, {"CP1256", 0x04E8},
    {"sjis", 0xE006}, {"Shift-JIS", 0xE006}, {"ujis", 0xE007},
    {"eucJP", 0x13BA}, {"big5", 0xE008}, {"Big-5", 0xE008},
    {"sbig5", 0xE009}, {"Shift-Big-5", 0xE009}, {"ccdc", 0xE00A},
    {"cccii", 0xE00B}, {"Greek", 0x02E1}, {"greek", 0x02E1},
    {"ksc", 0xE00C}, {"KS5601", 0xE00C}, {"gb", 0xE00D},
    {"GB2312-80", 0xE00D}, {"EBCDIC", 0x0025}, {"EBCDIC-US", 0x0025},
    {"chngcase", 0xE00E}, {"bangA", 0xE00F}, {"shift1", 0xE010},
    {"rot13", 0xE011}, {"swap0to9", 0xE012}, {"pcwin", 0xE013},
    {"qacvtest", 0xE015}, {"swap09-nl", 0xE016}, {"qa-unix-client", 0xE017},
    {"qa-unix-server", 0xE018}, {"qa-win-client", 0xE019}, {"Guobiao2312", 0xE00D},
    {"MIK", 0xE01A}, {"utf8", 0xE01C}, {"thai", 0xE01D},
    {"thai620", 0xE01D}, {"sopstw", 0xE01E}, {"euctw", 0xE01F},
    {"cns", 0xE01F}, {"tst", 0xE020}, {"qa-win-950", 0xE021},
    {"KOI-8", 0xE026}, {"CSK", 0xE027}, {"mazovia", 0xE028},
};
// The count changes with the table: adding or removing a row means changing this number too, or
// the build stops.
static_assert(sizeof kBuiltin / sizeof kBuiltin[0] == 114, "the built-in table");

// The index is the category number that vx_category_key returns. Slot 0 stays empty because 0
// means that no key was found.
const char *const kKeys[] = {nullptr,       "VX_CTYPE",   "VX_COLLATE", "VX_TIME",
                             "VX_MONETARY", "VX_NUMERIC", "VX_MESSAGES"};

// Takes the int from vx_ext_fgetc, so the end of the file (negative) ends a name. The range test
// comes first because isalnum and ispunct are undefined for other negative values.
bool name_char(int c) { return c >= 0 && c < 256 && (isalnum(c) || ispunct(c)); }
// The cast matters: a char above 127 may be negative, which the ctype functions do not accept.
bool alpha(char c) { return isalpha((unsigned char)c) != 0; }
bool alnum(char c) { return isalnum((unsigned char)c) != 0; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A registry name into buf (22 bytes): 1, 0 when none stands before the end of the file, -1
// for a name longer than its field.
int vx_registry_read_name(VxStream *s, char *buf) {
  int c;
  for (;;) {
    vx_skip_space(s);
    c = vx_ext_fgetc(s);
    // '#' opens a comment only where a name would start. Later in a name it is ordinary
    // punctuation and is kept.
    if (c != '#') break;
    while (c >= 0 && c != '\n') c = vx_ext_fgetc(s);
  }
  if (c < 0) return 0;
  int n = 0;
  while (name_char(c)) {
    // Tested before the store, so the last byte of buf stays free for the terminator. On -1 the
    // text in buf has no terminator.
    if (n == VX_CODESET_NAME_MAX) return -1;
    // Names are stored in lower case, which lets lookups compare them with a folded name by plain
    // equality.
    buf[n++] = (char)tolower(c);
    c = vx_ext_fgetc(s);
  }
  buf[n] = '\0';
  // A name that runs into the end of the file has no number after it and counts as no entry, not
  // as an error.
  if (c < 0) return 0;
  vx_ext_ungetc(c, s);
  return 1;
}

// A registry number; VX_CODESET_UNKNOWN when no digit comes or the file ends after them.
unsigned vx_registry_read_number(VxStream *s) {
  vx_skip_space(s);
  int c = vx_ext_fgetc(s);
  if (c < 0 || !isdigit(c)) return VX_CODESET_UNKNOWN;
  uint16_t v = 0;
  while (c >= 0 && isdigit(c)) {
    v = (uint16_t)(v * 10 + (c - '0'));
    c = vx_ext_fgetc(s);
  }
  if (c < 0) return VX_CODESET_UNKNOWN;
  // The character after the digits goes back because it may be the newline. Had it been consumed,
  // the skip_line that follows would drop the whole next entry.
  vx_ext_ungetc(c, s);
  return v;
}

// Skips to the next line; false when the file ends first.
bool skip_line(VxStream *s) {
  int c;
  do c = vx_ext_fgetc(s);
  while (c >= 0 && c != '\n');
  return c == '\n';
}

VxStream *open_registry(void *object, const char *path) {
  int ignored = 0;
  // The open reports into a throwaway int, so the caller sees the single code VX_ENOREG whatever
  // the reason for the failure.
  VxStream *s = vx_open_object_crt(&ignored, path ? path : "registry", VX_KIND_REGISTRY,
                                   VX_VERSION_REGISTRY);
  if (!s) vx_set_error(object, VX_ENOREG);
  return s;
}

// Lower-cases a name for lookup and cuts it at the longest name the registry reader accepts.
// Characters past that length play no part in the match.
std::string fold(const char *name) {
  std::string n;
  for (const char *p = name; *p && n.size() < VX_CODESET_NAME_MAX; ++p)
    n += (char)tolower((unsigned char)*p);
  return n;
}

bool all_digits(const char *p) {
  if (!*p) return false;
  for (; *p; ++p)
    if (!isdigit((unsigned char)*p)) return false;
  return true;
}

// An all-digit name below 0x10000 is its own number.
unsigned own_number(void *object, const char *name) {
  // The length test keeps strtoul far from overflow, and the range test then decides: "65535"
  // gives 65535, "65536" gives VX_CODESET_UNKNOWN. Leading zeros count towards the five
  // characters, so "000819" is refused.
  if (all_digits(name) && strlen(name) <= 5) {
    unsigned long v = strtoul(name, nullptr, 10);
    if (v < 0x10000) return (unsigned)v;
  }
  return VX_CODESET_UNKNOWN;
}

bool has_key_at(const char *text) {
  int len;
  return vx_category_key(text, &len) != 0;
}

// Output with a limit: false once the text would not fit.
struct Out {
  char **at;
  char *end;
  bool put(char c) {
    if (*at >= end) return false;
    *(*at)++ = c;
    return true;
  }
  // Stops at the first char that does not fit; those before it stay written and the cursor stays
  // after them. Callers must treat false as failure of the whole text.
  bool put(const char *s) {
    for (; *s; ++s)
      if (!put(*s)) return false;
    return true;
  }
};

}  // namespace

void vx_registry_free(VxRegistryEntry *list) {
  while (list) {
    VxRegistryEntry *next = list->next;
    vx_free(list->name);
    vx_free(list);
    list = next;
  }
}

// The list still belongs to the registry: the next load or reset frees it, so the pointer must not
// be kept across either.
const VxRegistryEntry *vx_registry_list(void) { return g_list; }
int vx_registry_builtin_in_use(void) { return g_builtin ? 1 : 0; }

namespace {

// Puts list in place (NULL: none loaded, the built-in table in use when builtin) and frees
// the list it replaces.
void install_list(VxRegistryEntry *list, bool builtin) {
  VxRegistryEntry *old;
  {
    std::lock_guard<std::mutex> hold(g_list_lock);
    old = g_list;
    g_list = list;
    g_builtin = builtin;
  }
  // Freed after the lock is released, to keep the lock short. No lookup can still be inside the
  // old list, since each walks it under the lock and returns a number, not an entry.
  vx_registry_free(old);
}

}  // namespace

void vx_registry_reset(void) { install_list(nullptr, false); }

// Installs either the complete list or none: a missing file, a bad entry or a failed allocation
// drops what was read and switches to the built-in table, with the reason left in object.
void vx_registry_load(void *object, const char *path) {
  VxStream *s = open_registry(object, path);
  if (!s) {
    install_list(nullptr, true);
    return;
  }
  // tail points at the link to fill next, so entries keep file order without a special case for
  // the first. With duplicate names the earlier entry is found first.
  VxRegistryEntry *head = nullptr, **tail = &head;
  int error = 0;
  for (;;) {
    char name[VX_CODESET_NAME_MAX + 1];
    int got = vx_registry_read_name(s, name);
    if (got == 0) break;
    if (got < 0) {
      error = VX_EBADFILE;
      break;
    }
    VxRegistryEntry *e = (VxRegistryEntry *)vx_malloc(sizeof *e);
    char *copy = (char *)vx_malloc(VX_CODESET_NAME_MAX + 1);
    if (!e || !copy) {
      vx_free(e);
      vx_free(copy);
      error = VX_ENOMEM;
      break;
    }
    memcpy(copy, name, sizeof name);
    e->name = copy;
    e->next = nullptr;
    e->number = vx_registry_read_number(s);
    *tail = e;
    // The entry is linked before its number is checked, so on a bad number vx_registry_free(head)
    // releases it with the rest.
    tail = &e->next;
    if (e->number == VX_CODESET_UNKNOWN) {
      error = VX_EBADFILE;
      break;
    }
    // Anything after the number is ignored. The result is not needed: at the end of the file the
    // next read_name returns 0 and ends the loop.
    skip_line(s);
  }
  vx_ext_fclose(s);
  if (error) {
    vx_registry_free(head);
    vx_set_error(object, error);
    install_list(nullptr, true);
    return;
  }
  install_list(head, false);
}

// Names go before digits: the active source is searched first, and only a name not found there is
// tried as its own decimal number. With the built-in table "819" matches no row and gives 819,
// which is 0x0333, the number of "8859-1".
unsigned vx_codeset_number(void *object, const char *name, const char *path) {
  if (!name) {
    vx_set_error(object, VX_EINVAL);
    return VX_CODESET_UNKNOWN;
  }
  std::string folded = fold(name);
  // Both flags are copied under the same lock as the walk, so they describe the list that was
  // searched and the file can be read later without holding the lock.
  bool listed, builtin;
  {
    std::lock_guard<std::mutex> hold(g_list_lock);
    listed = g_list != nullptr;
    builtin = g_builtin;
    for (const VxRegistryEntry *e = g_list; e; e = e->next)
      if (folded == e->name) return e->number;
  }
  if (builtin) {
    // The table keeps mixed case, unlike the loaded names, so the comparison itself must ignore
    // case.
    for (const BuiltinRow &r : kBuiltin)
      if (_stricmp(r.name, folded.c_str()) == 0) return r.number;
  } else if (!listed) {
    VxStream *s = open_registry(object, path);
    // Even without a registry file an all-digit name still gives its number, but VX_ENOREG is
    // already set in object. The return value, not the error, tells whether the lookup worked.
    if (!s) return own_number(object, name);
    unsigned found = VX_CODESET_UNKNOWN;
    int error = 0;
    for (;;) {
      char entry[VX_CODESET_NAME_MAX + 1];
      int got = vx_registry_read_name(s, entry);
      if (got == 0) break;
      if (got < 0) {
        error = VX_EBADFILE;
        break;
      }
      if (folded == entry) {
        found = vx_registry_read_number(s);
        if (found == VX_CODESET_UNKNOWN) error = VX_EBADFILE;
        // Reading stops at the first match, so faults further down the file go unnoticed here,
        // while vx_registry_load would reject the file.
        break;
      }
      if (!skip_line(s)) {
        error = VX_EBADFILE;
        break;
      }
    }
    vx_ext_fclose(s);
    if (error) {
      vx_set_error(object, error);
      return VX_CODESET_UNKNOWN;
    }
    if (found != VX_CODESET_UNKNOWN) return found;
  }
  unsigned own = own_number(nullptr, name);
  if (own == VX_CODESET_UNKNOWN) vx_set_error(object, VX_EINVAL);
  return own;
}

// Matches only the start of text, so callers must check what follows the key. key_length may be
// NULL.
int vx_category_key(const char *text, int *key_length) {
  for (int k = 1; k <= 6; ++k) {
    size_t n = strlen(kKeys[k]);
    if (strncmp(text, kKeys[k], n) == 0) {
      if (key_length) *key_length = (int)n;
      return k;
    }
  }
  if (key_length) *key_length = 0;
  return 0;
}

// Rewrites one locale name at *text into a file name at *out. With the built-in table
// "en_US.8859-1@euro" becomes "en_us\0333euro.lco". *text and *out move only on success; on 0 the
// buffer may hold part of a name. No terminator is written, so a caller can append, and no error
// is set, so the caller reports it.
int vx_locale_to_lco(void *object, const char **text, char **out, char *out_end,
                     unsigned *number, const char *path) {
  const char *t = *text;
  if (!alpha(t[0]) || !alpha(t[1]) || t[2] != '_' || !alpha(t[3]) || !alpha(t[4]) || t[5] != '.')
    return 0;
  char *o = *out;
  Out w{&o, out_end};
  char head[7] = {(char)tolower((unsigned char)t[0]), (char)tolower((unsigned char)t[1]), '_',
                  (char)tolower((unsigned char)t[3]), (char)tolower((unsigned char)t[4]), '\\',
                  '\0'};
  if (!w.put(head)) return 0;
  const char *p = t + 6;
  // No registry name can start with '#', because the reader takes it as a comment.
  if (*p == '#') return 0;
  // The code set ends at '@', at a space or at the length limit. Stopping at a space is what
  // leaves " ; " for walk_spec in a composite spec.
  char codeset[VX_CODESET_NAME_MAX + 1];
  int n = 0;
  while (n < VX_CODESET_NAME_MAX && name_char((unsigned char)*p) && *p != '@') codeset[n++] = *p++;
  codeset[n] = '\0';
  if (n == 0) return 0;
  int ignored = 0;
  unsigned num = vx_codeset_number(&ignored, codeset, path);
  if (num == VX_CODESET_UNKNOWN) return 0;
  char hex[8];
  snprintf(hex, sizeof hex, "%04x", num);
  if (!w.put(hex)) return 0;
  if (*p == '@') {
    ++p;
    int m = 0;
    while (alnum(*p)) {
      // A modifier has at most four letters or digits; a fifth fails the whole name. '@' with
      // nothing after it is accepted and adds nothing.
      if (++m > 4) return 0;
      if (!w.put(*p++)) return 0;
    }
  }
  if (!w.put(".lco")) return 0;
  *text = p;
  *out = o;
  if (number) *number = num;
  return 1;
}

// Walks a composite spec: for each entry, the key, " = ", the value (converted by `value`),
// then " ; " unless the text ends. Keys may not repeat; false on any fault.
template <typename F>
static bool walk_spec(const char *text, F value) {
  // Indexed by category number 1 to 6; slot 0 is unused.
  bool seen[7] = {};
  const char *p = text;
  while (*p) {
    int len;
    int key = vx_category_key(p, &len);
    if (!key || seen[key]) return false;
    seen[key] = true;
    if (!value(key, p, len)) return false;  // moves p past " = " and the value
    // The text may end after a value or after a closing " ; ", where the loop condition ends the
    // walk.
    if (!*p) break;
    if (strncmp(p, " ; ", 3) != 0) return false;
    p += 3;
  }
  return true;
}

// Accepts a composite spec, a single locale name, or a bare code-set name or number, tried in that
// order.
unsigned vx_locale_codeset(void *object, const char *text, const char *path) {
  if (!text) {
    vx_set_error(object, VX_EINVAL);
    return VX_CODESET_UNKNOWN;
  }
  char scratch[64];
  if (has_key_at(text)) {
    unsigned common = VX_CODESET_UNKNOWN;
    bool ok = walk_spec(text, [&](int, const char *&p, int len) {
      p += len;
      if (strncmp(p, " = ", 3) != 0) return false;
      p += 3;
      // Only the number matters here. The rewritten name is discarded, so each entry starts again
      // at the front of scratch.
      char *o = scratch;
      unsigned num;
      if (!vx_locale_to_lco(object, &p, &o, scratch + sizeof scratch, &num, path)) return false;
      // All categories must use one code set. Numbers are compared, not names, so "8859-1" and
      // "Latin-1" agree in the built-in table.
      if (common != VX_CODESET_UNKNOWN && num != common) return false;
      common = num;
      return true;
    });
    if (ok && common != VX_CODESET_UNKNOWN) return common;
    vx_set_error(object, VX_EINVAL);
    return VX_CODESET_UNKNOWN;
  }
  const char *p = text;
  char *o = scratch;
  unsigned num;
  if (vx_locale_to_lco(object, &p, &o, scratch + sizeof scratch, &num, path) && *p == '\0')
    return num;
  int err = 0;
  // A failed locale parse leaves p at the start, so the whole text is looked up. The detailed
  // error goes to err and the caller gets VX_EINVAL.
  num = vx_codeset_number(&err, p, path);
  if (num != VX_CODESET_UNKNOWN) return num;
  vx_set_error(object, VX_EINVAL);
  return VX_CODESET_UNKNOWN;
}

// Takes no size: out needs the directory's length plus two bytes, for the mark and the terminator.
// A NULL or empty directory gives an empty text.
void vx_dir_prefix(char *out, const char *directory) {
  if (directory && *directory) {
    size_t n = strlen(directory);
    memcpy(out, directory, n);
    out[n] = (char)VX_DIR_MARK;
    out[n + 1] = '\0';
  } else {
    out[0] = '\0';
  }
}

// In a composite spec each value gets the directory prefix and each entry ends in " ; ", the last
// one too. A single locale name is rewritten alone, without prefix or separator. On failure out is
// an empty text, not a partial one.
int vx_spec_to_lco(void *object, const char *text, char *out, size_t size, const char *path,
                   const char *directory) {
  if (!text || !out || size == 0) {
    vx_set_error(object, VX_EINVAL);
    return -1;
  }
  char *o = out;
  char *end = out + size - 1;  // room for the terminator
  Out w{&o, end};
  bool ok;
  if (has_key_at(text)) {
    std::string prefix;
    if (directory && *directory) prefix = std::string(directory) + (char)VX_DIR_MARK;
    unsigned common = VX_CODESET_UNKNOWN;
    ok = walk_spec(text, [&](int key, const char *&p, int len) {
      p += len;
      if (strncmp(p, " = ", 3) != 0) return false;
      p += 3;
      if (!w.put(kKeys[key]) || !w.put(" = ") || !w.put(prefix.c_str())) return false;
      unsigned num;
      // o is the cursor w writes through, so the name lands right after the prefix and the next
      // put continues after ".lco".
      if (!vx_locale_to_lco(object, &p, &o, end, &num, path)) return false;
      if (common != VX_CODESET_UNKNOWN && num != common) return false;
      common = num;
      return w.put(" ; ");
    });
  } else {
    const char *p = text;
    ok = vx_locale_to_lco(object, &p, &o, end, nullptr, path) && *p == '\0';
  }
  if (!ok) {
    out[0] = '\0';
    vx_set_error(object, VX_EINVAL);
    return -1;
  }
  *o = '\0';
  return 0;
}

// out needs 11 bytes. For a single name the ten characters kept are the language, territory and
// code set: "en_us\0333.lco" gives "en_us\0333", without modifier or extension.
int vx_messages_dir(void *object, const char *spec, char *out, const char *path,
                    const char *directory) {
  char rewritten[512];
  out[0] = '\0';
  if (vx_spec_to_lco(object, spec, rewritten, sizeof rewritten, path, directory) != 0) return -1;
  const char *from = rewritten;
  if (has_key_at(spec)) {
    // A composite spec must name VX_MESSAGES itself; no other category stands in for it.
    from = strstr(rewritten, "VX_MESSAGES = ");
    if (!from) {
      vx_set_error(object, VX_EINVAL);
      return -1;
    }
    from += strlen("VX_MESSAGES = ");
  }
  size_t n = strnlen(from, 10);
  memcpy(out, from, n);
  out[n] = '\0';
  return 0;
}

// Adds 12 characters and a terminator after the prefix: 0x0333 and 0x04E4 give "033304e4.cvo". The
// masks keep each number to four digits, so the length is fixed.
void vx_cvo_name(unsigned source, unsigned target, char *out, const char *directory) {
  vx_dir_prefix(out, directory);
  size_t n = strlen(out);
  sprintf(out + n, "%04x%04x.cvo", source & 0xFFFF, target & 0xFFFF);
}

// out is written only after lt and codeset pass their checks. It needs up to 17 bytes: five for
// lt, '.', five of the code set, '@', four of the modifier and the terminator.
int vx_make_locale_name(void *object, const char *lt, const char *codeset, const char *modifier,
                        char *out) {
  if (!lt || !codeset || !alpha(lt[0]) || !alpha(lt[1]) || lt[2] != '_' || !alpha(lt[3]) ||
      !alpha(lt[4]) || lt[5] != '\0') {
    vx_set_error(object, VX_EINVAL);
    return -1;
  }
  size_t n = strlen(codeset);
  if (n == 0) {
    vx_set_error(object, VX_EINVAL);
    return -1;
  }
  // Only the first five characters are checked and copied; the rest are ignored, as are modifier
  // characters after the fourth.
  if (n > 5) n = 5;
  for (size_t i = 0; i < n; ++i)
    if (hex_value(codeset[i]) < 0) {
      vx_set_error(object, VX_EINVAL);
      return -1;
    }
  memcpy(out, lt, 5);
  out[5] = '.';
  memcpy(out + 6, codeset, n);
  char *o = out + 6 + n;
  if (modifier && *modifier) {
    *o++ = '@';
    size_t m = strnlen(modifier, 4);
    memcpy(o, modifier, m);
    o += m;
  }
  *o = '\0';
  return 0;
}

// Takes a rewritten name apart: "en_us\0333euro.lco" gives "en_US", "819" (0x0333 in decimal) and
// "euro". The outputs are written only once the whole path has parsed, so a failure leaves them
// untouched. They need 6, 6 and 5 bytes.
int vx_split_lco_path(void *object, const char *path, char *lt, char *codeset, char *modifier) {
  if (!path || !alpha(path[0]) || !alpha(path[1]) || path[2] != '_' || !alpha(path[3]) ||
      !alpha(path[4]) || path[5] != '\\') {
    vx_set_error(object, VX_EINVAL);
    return -1;
  }
  const char *p = path + 6;
  // At most four hex digits are taken, so with a full four-digit number a modifier that starts
  // with a hex letter, such as the 'e' of "euro", is not read as part of it.
  unsigned v = 0;
  int digits = 0;
  while (digits < 4 && hex_value(*p) >= 0) v = v * 16 + (unsigned)hex_value(*p++), ++digits;
  if (digits == 0) {
    vx_set_error(object, VX_EINVAL);
    return -1;
  }
  // The modifier runs to the first '.' or the end of the text, and may be empty. What follows the
  // '.' is not checked.
  char mod[5];
  int m = 0;
  while (*p && *p != '.') {
    if (m == 4) {
      vx_set_error(object, VX_EINVAL);
      return -1;
    }
    mod[m++] = *p++;
  }
  mod[m] = '\0';
  lt[0] = (char)tolower((unsigned char)path[0]);
  lt[1] = (char)tolower((unsigned char)path[1]);
  lt[2] = '_';
  lt[3] = (char)toupper((unsigned char)path[3]);
  lt[4] = (char)toupper((unsigned char)path[4]);
  lt[5] = '\0';
  sprintf(codeset, "%u", v);
  memcpy(modifier, mod, (size_t)m + 1);
  return 0;
}
