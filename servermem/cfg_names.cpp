// cfg_names: the configuration values that are more than one word of text or a number:
// NETTYPE entries, DBSERVERALIASES, identifiers and the BALANGMAP language map.
//
// State: the process-wide language map (up to 99 pairs, never emptied outside tests),
// unguarded like the rest of the configuration module.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "asf/sqlhosts.h"
#include "servermem/cfg.h"
#include "servermem/cfg_internal.h"

// Converts between configuration text and stored values for NETTYPE entries, alias lists and
// language pairs, and checks identifiers. Aliases live in a cfg_params record, the global one when
// the caller passes none, while language pairs live in a table private to this module that is
// filled by adding and then searched or written out. Parsers return a status and leave error
// messages to the caller. The protocol names are six characters long, the same length the NETTYPE
// parser keeps, and their order fixes the index that a search for a name returns.
const char *const cfg_protocols[CFG_PROTOCOLS] = {"ipcshm", "tlitcp", "tligrp", "tlispx", "tlix25", "tliosi",
                                                  "soctcp", "cpilu6", "applu6", "ipc232", "ipcpip", "ipcstr"};

int cfg_protocol_index(const char *protocol) {
  if (!protocol) return -1;
  for (int i = 0; i < CFG_PROTOCOLS; ++i)
    if (strcmp(cfg_protocols[i], protocol) == 0) return i;
  return -1;
}

namespace {

// A number field of a NETTYPE value: empty is -1; else the whole field in the base-0
// conversion, not below -1. false for anything else.
bool nettype_number(const std::string &field, int32_t *out) {
  if (field.empty()) {
    *out = -1;
    return true;
  }
  char *end = nullptr;
  long v = strtol(field.c_str(), &end, 0);
  // Base 0 reads "0x10" as 16 and "010" as 8; "12x" is refused because end stops at the x instead
  // of the terminator.
  if (end == field.c_str() || *end != '\0' || v < -1) return false;
  *out = (int32_t)v;
  return true;
}

}  // namespace

// The outputs get their defaults before anything can fail, so after -1 the protocol is empty and
// the three numbers are -1. A null value returns 0 with those defaults, as does an empty one when
// sqlhosts is 0. With sqlhosts set, the value is looked up instead of split, and the entry gets 1
// poll thread and 50 connections.
int cfg_parse_nettype(int sqlhosts, const char *value, cfg_net_entry *entry, int32_t *poll_threads,
                      int32_t *connections, int32_t *vp_class) {
  memset(entry, 0, sizeof *entry);
  strcpy(entry->name, "bl");
  entry->word1 = 60;
  entry->word2 = -1;
  *poll_threads = *connections = *vp_class = -1;
  if (!value) return 0;
  if (sqlhosts) {
    sqlhosts_entry e;
    if (sqlhosts_lookup(value, &e) != 0) return -1;
    memcpy(entry->protocol, e.ifproto, 6);
    entry->protocol[6] = '\0';
    *poll_threads = 1;
    *connections = 50;
    *vp_class = -1;
    return 0;
  }
  if (!*value) return 0;

  std::string v = value;
  std::string fields[4];
  int nfields = 0;
  size_t start = 0;
  // Three commas at most split the fields; the class field is the rest.
  while (nfields < 3) {
    // "ipcshm,1,50,CPU" gives four fields. A fourth comma stays inside the class field, which then
    // matches no class and fails the parse.
    size_t comma = v.find(',', start);
    if (comma == std::string::npos) break;
    fields[nfields++] = v.substr(start, comma - start);
    start = comma + 1;
  }
  fields[nfields++] = v.substr(start);

  if (fields[0].size() < 6) return -1;
  int32_t poll = -1, conn = -1, cls = -1;
  if (nfields > 1 && !nettype_number(fields[1], &poll)) return -1;
  if (nfields > 2 && !nettype_number(fields[2], &conn)) return -1;
  if (nfields > 3) {
    const std::string &c = fields[3];
    if (c == "CPU")
      cls = CFG_CLASS_CPU;
    else if (c == "NET")
      cls = CFG_CLASS_NET;
    else if (c == "-1" || c.empty())
      cls = CFG_CLASS_NONE;
    else
      return -1;
  }
  // Only the last six characters are kept, so "onsoctcp" is stored as "soctcp"; the size check
  // above keeps this subtraction from going below zero. The name is not compared with
  // cfg_protocols here.
  memcpy(entry->protocol, fields[0].c_str() + fields[0].size() - 6, 6);
  entry->protocol[6] = '\0';
  *poll_threads = poll;
  *connections = conn;
  *vp_class = cls;
  return 0;
}

// Writes nothing and returns 0 unless keyword and protocol are equal. A value of -1 becomes an
// empty field, which cfg_parse_nettype reads back as -1: 1, 50 and NET give "soctcp,1,50,NET",
// three times -1 gives "soctcp,,,". The caller provides enough room in out.
int cfg_format_nettype(const char *keyword, char *out, const char *protocol, int32_t poll_threads,
                       int32_t connections, int32_t vp_class) {
  if (!keyword || !protocol || strcmp(keyword, protocol) != 0) return 0;
  char *p = out;
  p += sprintf(p, "%s", protocol);
  *p++ = ',';
  if (poll_threads != -1) p += sprintf(p, "%d", (int)poll_threads);
  *p++ = ',';
  if (connections != -1) p += sprintf(p, "%d", (int)connections);
  *p++ = ',';
  if (vp_class != -1) p += sprintf(p, "%s", vp_class == CFG_CLASS_CPU ? "CPU" : "NET");
  *p = '\0';
  return 1;
}

// Direction 0 splits text into the record's aliases; any other direction joins them into text, at
// most limit bytes with the terminator.
void cfg_aliases(int direction, char *text, int limit, cfg_params *r) {
  if (!r) r = cfg_global();
  if (direction == 0) {
    const char *p = text ? text : "";
    while (*p == ',' || *p == ':') ++p;
    int n = 0;
    while (*p && n < CFG_ALIASES) {
      size_t len = strcspn(p, ",:");
      // A longer name is cut to 18 characters, but p still moves past all of it, so the rest does
      // not turn into another alias.
      size_t keep = len > 18 ? 18 : len;
      memcpy(r->DBSERVERALIASES[n], p, keep);
      r->DBSERVERALIASES[n][keep] = '\0';
      ++n;
      p += len;
      while (*p == ',' || *p == ':') ++p;
    }
    // The empty name ends the list for the joining direction; a full table needs no such mark.
    if (n < CFG_ALIASES) r->DBSERVERALIASES[n][0] = '\0';
    return;
  }
  if (!text || limit <= 0) return;
  size_t used = 0, copied = 0;
  text[0] = '\0';
  // copied counts name characters without commas and is tested before each name, so the last one
  // may pass 81: five names of 18 give 90, and a sixth is not started.
  for (int i = 0; i < CFG_ALIASES && copied < 81; ++i) {
    const char *a = r->DBSERVERALIASES[i];
    if (!*a) break;
    size_t len = strnlen(a, 18);
    size_t need = len + (used ? 1 : 0);
    // The sum covers the comma and the terminator, so a name goes in whole or not at all. With
    // limit 8, "abc" and "def" just fit: 3 + 4 + 1 = 8.
    if (used + need + 1 > (size_t)limit) break;
    if (used) text[used++] = ',';
    memcpy(text + used, a, len);
    used += len;
    copied += len;
    text[used] = '\0';
  }
}

int cfg_is_alias(const char *name) {
  if (!name) return 0;
  const cfg_params *r = cfg_global();
  for (int i = 0; i < CFG_ALIASES; ++i)
    if (r->DBSERVERALIASES[i][0] && strcmp(r->DBSERVERALIASES[i], name) == 0) return 1;
  return 0;
}

// A slot that is empty or starts with a blank counts as no alias, and out is then left untouched.
int cfg_alias_at(char *out, int i) {
  if (i < 0 || i >= CFG_ALIASES) return 0;
  const char *a = cfg_global()->DBSERVERALIASES[i];
  if (!a[0] || a[0] == ' ') return 0;
  strcpy(out, a);
  return 1;
}

static bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Null and empty text pass, so a name that is not set is no error. An underscore or digit is
// accepted after the first letter only.
int cfg_valid_identifier(const char *text) {
  if (!text || !*text) return 1;
  if (!is_letter(text[0])) return 0;
  for (const char *p = text + 1; *p; ++p)
    if (!is_letter(*p) && !(*p >= '0' && *p <= '9') && *p != '_') return 0;
  return 1;
}

// ---- Language map ----

namespace {

struct langmap_pair {
  char a[CFG_LANGMAP_PART];
  char b[CFG_LANGMAP_PART];
};
langmap_pair g_map[CFG_LANGMAP_PAIRS];
int g_map_count = 0;

}  // namespace

int cfg_langmap_has(const char *a, const char *b) {
  if (!a || !b) return 0;
  for (int i = 0; i < g_map_count; ++i)
    if (strcmp(g_map[i].a, a) == 0 && strcmp(g_map[i].b, b) == 0) return 1;
  return 0;
}

// Splits at the first dash. A return of 0 covers a malformed value, a duplicate and a full table
// alike.
int cfg_langmap_add(const char *value) {
  if (!value) return 0;
  const char *dash = strchr(value, '-');
  if (!dash) return 0;
  // Parts that do not fit their fields would map to a different name: refused, not cut.
  size_t alen = dash - value, blen = strlen(dash + 1);
  if (strlen(value) > 67 || alen > CFG_LANGMAP_PART - 1 || blen > CFG_LANGMAP_PART - 1) return 0;
  langmap_pair p;
  memcpy(p.a, value, alen);
  p.a[alen] = '\0';
  memcpy(p.b, dash + 1, blen + 1);
  // Only a pair equal in both parts is a duplicate; the same left part may be added again with
  // another right part, and cfg_langmap_lookup then returns the one added first.
  if (g_map_count >= CFG_LANGMAP_PAIRS || cfg_langmap_has(p.a, p.b)) return 0;
  g_map[g_map_count++] = p;
  return 1;
}

int cfg_langmap_lookup(const char *a, char *b_out) {
  if (!a) return 0;
  for (int i = 0; i < g_map_count; ++i)
    if (strcmp(g_map[i].a, a) == 0) {
      if (b_out) strcpy(b_out, g_map[i].b);
      return 1;
    }
  return 0;
}

// Pairs go out in the order they were added, in the form cfg_langmap_add accepts.
void cfg_langmap_write(FILE *stream) {
  for (int i = 0; i < g_map_count; ++i) {
    char value[2 * CFG_LANGMAP_PART + 2];
    snprintf(value, sizeof value, "%s-%s", g_map[i].a, g_map[i].b);
    cfg_put_string(stream, "BALANGMAP", value, "# Language Map for NLS");
  }
}

// The old pairs stay in the array, but the searches stop at the count and so no longer see them.
void cfg_langmap_reset(void) { g_map_count = 0; }
