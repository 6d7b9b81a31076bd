// sqlitext: the text forms of the SQLI connection request and reply, and the 6-bit coded part
// that a text request carries (see asfpfutl.h).
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "asf/asffree.h"
#include "asf/asfos.h"
#include "asf/asfpfutl.h"
#include "asf/asfpfutl_wire.h"

using sqli_wire::Reader;
using sqli_wire::Writer;

namespace {

// Builds and parses connection requests as a line of words, and replies as a run of 16-bit words
// with texts between them. A request names user, identities and service option in plain words,
// then environment pairs, and ends in a colon word with login and service fields in coded form.
// The io functions serve both directions: building writes into the body within its limit, parsing
// allocates records and hands them to the caller. The coded part is decoded first but applied
// last, so its kind, flags and server win over the words.
sqli_server_name_fn g_server_name = nullptr;

// Builder and parser share this name: sqli_format_of compares the whole "-f" word with it.
const char kFormatName[] = "IEEEI";

// Service-option flags.
enum : int32_t {
  // These bits are sent unchanged in the coded part, so their values belong to the message format.
  OPT_DIR_NAME = 0x1,
  OPT_DIR_PATH = 0x2,
  OPT_EXCLUSIVE = 0x4,
  OPT_GROUP_R = 0x10,
  OPT_NAME_N = 0x40,
  OPT_LOG_L = 0x80,
  OPT_BUFFERED = 0x800,
  OPT_LOG_A = 0x1000000,
};

// Service-option kinds.
enum {
  // The number is sent in the coded part and also selects the option letter of the text form.
  KIND_CREATE = 1,
  KIND_OPEN = 2,
  KIND_START = 3,
  KIND_N = 4,
  KIND_R = 5,
  KIND_PROGRAM = 6,
  KIND_LIST = 7,
  KIND_T = 8,
  KIND_VERSION = 9,
  KIND_X = 10,
  KIND_XX = 11,
};

// Old reply words.
enum {
  OLD_REFUSED = 0x000D,
  OLD_ACCEPTED = 0x000F,
  OLD_END = 0x000C,
  OLD_END_REFUSED = 0x0038,
  OLD_MORE = 0x0037,
  OLD_EMPTY_STRING = 0xFFFF,
};

const char *or_empty(const char *s) { return s ? s : ""; }
bool starts(const std::string &w, const char *prefix) { return w.compare(0, strlen(prefix), prefix) == 0; }

// Appends text to the body within limit: false when it does not fit.
bool append(sqli_body *body, int limit, const std::string &text) {
  if (body->length + static_cast<int>(text.size()) > limit) return false;
  memcpy(body->data + body->length, text.data(), text.size());
  body->length += static_cast<int32_t>(text.size());
  return true;
}

// When both flags are set, -a wins. The log name follows its letter without a blank, as in
// "-a/log", and the service parser cuts it off again after two characters.
std::string log_option(int32_t flags, const char *logname) {
  if (flags & OPT_LOG_A) return std::string(" -a") + or_empty(logname);
  if (flags & OPT_LOG_L) return std::string(" -l") + or_empty(logname);
  return "";
}

char *dup(const std::string &s) { return asf_strdup(nullptr, s.c_str()); }

}  // namespace

void sqli_set_server_name_source(sqli_server_name_fn fn) { g_server_name = fn; }

// Produces the words that sqli_parse_service_option and sqli_opt_group read. An exclusive open of
// "stores" for group "staff" gives "-dstores -e -g staff". Kinds 8 and 9 have no case here and
// fail with the service-kind error.
int sqli_svcopt_text(asf_cb *cb, const sqli_svcopt *o, char *text) {
  std::string t;
  const char *db = or_empty(o->database);
  switch (o->kind) {
    case KIND_CREATE:
      // A lone dash holds the place of a missing directory, because the log or buffering option is
      // looked for in the word after it.
      t = std::string("-c") + db + (o->directory ? std::string(" ") + o->directory : " -");
      if (o->flags & OPT_BUFFERED) t += " -b";
      else t += log_option(o->flags, o->logname);
      break;
    case KIND_OPEN:
      t = std::string("-d") + db + ((o->flags & OPT_EXCLUSIVE) ? " -e" : "");
      break;
    case KIND_START:
      t = std::string("-s") + db + " -" + log_option(o->flags, o->logname);
      break;
    case KIND_N:
      t = std::string("-n") + db;
      if (o->flags & (OPT_LOG_A | OPT_LOG_L)) t += log_option(o->flags, o->logname);
      else if (o->flags & OPT_NAME_N) t += " -n";
      break;
    case KIND_R: t = std::string("-r") + db; break;
    case KIND_PROGRAM: t = "-p"; break;
    case KIND_LIST: t = std::string("-l") + or_empty(o->directory); break;
    case KIND_X: t = "-x"; break;
    case KIND_XX: t = o->database ? std::string("-d") + o->database : "-p"; break;
    default: return asf_cb_fail(cb, SQLI_ERR_SVCKIND, 0);
  }
  if (o->group) {
    t += (o->flags & OPT_GROUP_R) ? " -gr " : " -g ";
    t += o->group;
    // A member is written only behind a group, since the parser finds it by its place after the
    // group name.
    if (o->member) t += std::string(" ") + o->member;
  }
  // A length equal to the maximum is refused too, because the NUL needs the last byte. On failure
  // text is left untouched.
  if (t.size() >= SQLI_SVCOPT_TEXT_MAX) return asf_cb_fail(cb, SQLI_ERR_NOMEM, 0);
  memcpy(text, t.c_str(), t.size() + 1);
  return 0;
}

// ---- the encoded part ------------------------------------------------------------------------

namespace {

// The order and widths are the layout parse_encoded reads back, so both must change together.
// Without a login the fields of an empty record are written, and without a service option zeros
// and a null server, so the sequence of fields stays the same.
void build_m(Writer &w, int32_t level, const sqli_login *l, const sqli_svcopt *o,
             const asf_ident *identity) {
  sqli_login none = {};
  if (!l) l = &none;
  w.u16('m');
  w.u32(level);
  w.bytes(l->options.product, 8);
  w.u32(l->options.level);
  w.bytes(l->options.nettype, 8);
  w.u32(l->options.flag);
  for (int i = 0; i < 3; ++i) w.u32(l->words[i]);
  // The field is 12 bytes wide, but at most 11 characters of the program name are sent, so its
  // last byte is a NUL.
  char program[12];
  memcpy(program, l->program, 11);
  program[11] = '\0';
  w.bytes(program, 12);
  w.str(l->ident3);
  w.u16(o ? o->kind : 0);
  w.u32(o ? o->flags : 0);
  w.str(o ? o->server : nullptr);
  sqli_wire::build_blocks(w, nullptr, nullptr, identity);
}

// What the encoded part of a parsed text request says.
struct Encoded {
  int kind = 0;  // 'm' or 'e'
  int32_t level = 0;
  // The strings inside belong to this object; code that takes one over must clear the pointer here
  // before free_encoded runs.
  sqli_login login = {};
  bool has_login = false;
  int32_t svc_kind = 0, svc_flags = 0;
  char *server = nullptr;
  bool has_svc = false;
};

// The login is held by value, so only its strings are freed. The closing reset drops the pointers
// to them.
void free_encoded(Encoded &e) {
  asf_free(nullptr, e.login.ident1);
  asf_free(nullptr, e.login.ident2);
  asf_free(nullptr, e.login.ident3);
  asf_free(nullptr, e.login.user);
  asf_free(nullptr, e.login.password);
  asf_free(nullptr, e.server);
  e = Encoded();
}

// Decodes and parses the characters of an encoded part (at least four).
int parse_encoded(asf_cb *cb, const char *chars, int n, Encoded &e, asf_ident *identity,
                  int32_t *formats) {
  if (n < 4) return asf_cb_fail(cb, SQLI_ERR_MALFORMED, 0);
  // Each character carries six bits, less than a byte, so n bytes have room for whatever n
  // characters decode to; m is the length actually decoded.
  std::vector<unsigned char> bytes(static_cast<size_t>(n));
  int m = sqli_text_decode(chars, bytes.data(), n);
  Reader r(bytes.data(), 0, m);
  int tag = r.u16();
  if (tag == 'm') {
    e.kind = 'm';
    e.level = r.u32();
    r.bytes(e.login.options.product, 8);
    e.login.options.level = r.u32();
    r.bytes(e.login.options.nettype, 8);
    e.login.options.flag = r.u32();
    for (int i = 0; i < 3; ++i) e.login.words[i] = r.u32();
    r.bytes(e.login.program, 12);
    // The twelfth byte comes from the sender and need not be zero, so the text is closed here.
    e.login.program[11] = '\0';
    e.login.ident3 = r.str();
    e.svc_kind = r.s16();
    e.svc_flags = r.u32();
    e.server = r.str();
    // Taken before the trailing blocks are read, so the flags tell whether the login and service
    // fields themselves were complete. The overall result is settled by parse_result at the end.
    e.has_login = e.has_svc = r.ok;
    sqli_wire::parse_blocks(r, nullptr, nullptr, identity);
  } else if (tag == 'e') {
    e.kind = 'e';
    sqli_login *login = nullptr;
    asf_svcdesc *service = nullptr;
    asf_envlist *env = nullptr;
    sqli_wire::parse_e_form(r, true, &e.level, &login, &service, &env, identity, formats);
    if (login) {
      // A shallow copy moves the strings into e, so only the record around them is freed
      // afterwards; a deep free would release strings that e now owns.
      e.login = *login;
      e.has_login = true;
      asf_free(nullptr, login);
    }
    if (service && service->kind == ASF_SVC_OPTIONS && service->record) {
      sqli_svcopt *o = static_cast<sqli_svcopt *>(service->record);
      e.svc_kind = o->kind;
      e.svc_flags = o->flags;
      // The whole service is freed below, so the server name has to be copied out first.
      e.server = asf_strdup(nullptr, o->server);
      e.has_svc = true;
    }
    asf_free_svcdesc(nullptr, service);
    asf_free_envlist(nullptr, env);
  } else {
    // An unknown tag marks the reader as failed, which lets the common exit report it.
    r.ok = false;
  }
  return sqli_wire::parse_result(cb, r);
}

}  // namespace

int sqli_encoded_io(asf_cb *cb, int direction, sqli_body *body, int32_t *kind, int32_t *level,
                    sqli_login **login, asf_svcdesc **service, asf_envlist **env,
                    asf_ident *identity, int32_t *formats) {
  if (direction == SQLI_BUILD) {
    // Built apart and then coded into the body, so the code never overwrites bytes it has
    // still to read.
    unsigned char raw[SQLI_BODY_ROOM];
    // The writer keeps its length here, so after build_m this is the number of raw bytes to code.
    int32_t n = 0;
    Writer w(raw, &n, sizeof raw);
    const sqli_svcopt *o = service && *service && (*service)->kind == ASF_SVC_OPTIONS
                               ? static_cast<const sqli_svcopt *>((*service)->record)
                               : nullptr;
    build_m(w, level ? *level : 0, login ? *login : nullptr, o, identity);
    int limit = body->capacity < SQLI_BODY_MAX ? body->capacity : SQLI_BODY_MAX;
    // The coded length is checked before a character is written. It is added to what the body
    // already holds, because a text request has put its words and the colon in front.
    if (!w.ok || body->length + sqli_encoded_length(n) > limit)
      return asf_cb_fail(cb, SQLI_ERR_NOMEM, 0);
    body->length += sqli_text_encode(raw, reinterpret_cast<char *>(body->data + body->length), n);
    if (kind) *kind = 'm';
    return 0;
  }
  if (!login || !service) return asf_cb_fail(cb, SQLI_ERR_NORECORD, 0);
  Encoded e;
  // Decoding starts at the first byte of the body and takes its whole length, so the body must
  // hold coded characters alone here, unlike in a full text request.
  int r = parse_encoded(cb, reinterpret_cast<const char *>(body->data), body->length, e,
                        identity, formats);
  if (r == 0) {
    if (kind) *kind = e.kind;
    if (level) *level = e.level;
    // A record the caller already has is filled in place; one is allocated only for a null
    // pointer.
    if (!*login) *login = sqli_wire::alloc_record<sqli_login>();
    if (!*login) {
      free_encoded(e);
      return asf_cb_fail(cb, SQLI_ERR_NOMEM, 12);
    }
    **login = e.login;
    // The strings now belong to *login; emptying this copy keeps free_encoded from releasing them.
    e.login = sqli_login();
  }
  free_encoded(e);
  return r;
}

// ---- the text request ------------------------------------------------------------------------

namespace {

// The words of the request line: "kelvane USER [-pPASSWORD] IDENT1 IDENT2 SVCOPT -fIEEEI".
std::string sqli_request_format(const sqli_login *l, const char *svc) {
  // Without a password two blanks meet, which the splitter counts as one. User "ann", identities
  // "a" and "b" and option "-dstores" give "kelvane ann  a b -dstores -fIEEEI", so "a" is then
  // word 2.
  return std::string("kelvane ") + or_empty(l->user) + " " +
         (l->password && *l->password ? std::string("-p") + l->password : "") + " " +
         or_empty(l->ident1) + " " + or_empty(l->ident2) + " " + svc + " -f" + kFormatName;
}

// Appends " NAME=VALUE": false when it does not fit.
bool sqli_append_pair(sqli_body *body, int limit, const char *name, const char *value) {
  return append(body, limit, std::string(" ") + or_empty(name) + "=" + or_empty(value));
}

// The order is fixed: request line, environment pairs, colon, coded part, zero. Nothing may stand
// between the colon and the code, because the parser takes the rest of that word as coded
// characters. After a failure the body may be partly written.
int sqli_text_request_build(asf_cb *cb, sqli_body *body, int32_t level, const sqli_login *l,
                            const asf_svcdesc *service, const asf_envlist *env,
                            const asf_ident *identity) {
  if (!service || service->kind != ASF_SVC_OPTIONS || !service->record)
    return asf_cb_fail(cb, SQLI_ERR_SVCKIND, 0);
  const sqli_svcopt *o = static_cast<const sqli_svcopt *>(service->record);
  char svc[SQLI_SVCOPT_TEXT_MAX];
  if (sqli_svcopt_text(cb, o, svc) != 0) return -1;
  sqli_login none = {};
  if (!l) l = &none;
  int limit = body->capacity < SQLI_BODY_MAX ? body->capacity : SQLI_BODY_MAX;
  body->length = 0;
  if (!append(body, limit, sqli_request_format(l, svc))) return asf_cb_fail(cb, SQLI_ERR_NOMEM, 0);
  if (env)
    for (int i = 0; i < env->count; ++i)
      if (!sqli_append_pair(body, limit, env->names[i], env->values[i]))
        return asf_cb_fail(cb, SQLI_ERR_NOMEM, 0);
  if (!append(body, limit, " :")) return asf_cb_fail(cb, SQLI_ERR_NOMEM, 0);
  // The casts only fit the signature shared with parsing; the build branch reads these records and
  // does not change them.
  sqli_login *lp = const_cast<sqli_login *>(l);
  asf_svcdesc *sp = const_cast<asf_svcdesc *>(service);
  int32_t lv = level;
  if (sqli_encoded_io(cb, SQLI_BUILD, body, nullptr, &lv, &lp, &sp, nullptr,
                      const_cast<asf_ident *>(identity), nullptr) != 0)
    return -1;
  // The closing zero counts in the body.
  if (body->length + 1 > limit) return asf_cb_fail(cb, SQLI_ERR_NOMEM, 0);
  // parse_text_request refuses a body whose last byte is not this zero.
  body->data[body->length++] = 0;
  return 0;
}

typedef std::vector<std::string> Words;

// The body's text cut into words at blanks and newlines; runs of them count once.
Words sqli_split_words(const char *text, int n) {
  Words words;
  std::string cur;
  for (int i = 0; i < n; ++i) {
    char c = text[i];
    if (c == ' ' || c == '\n') {
      // Empty words are not stored, so each word has at least one character and the parsers may
      // read its first one unchecked.
      if (!cur.empty()) words.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) words.push_back(cur);
  return words;
}

// The pointer leads into the vector, so it holds only while the words are not changed; the
// password word must be erased before this is used.
const std::string *word_at(const Words &w, size_t i) { return i < w.size() ? &w[i] : nullptr; }

// The number format of the first "-f" word from index 4 on: 0 "IEEEI", 16 another or none
// named, 1 without such a word.
int sqli_format_of(const Words &w) {
  // Starting at 4 passes over the program, the user and the words right after it. The first "-f"
  // word decides, even when a later one names another format.
  for (size_t i = 4; i < w.size(); ++i)
    if (starts(w[i], "-f")) return w[i] == std::string("-f") + kFormatName ? 0 : 16;
  return 1;
}

// The directory word of kinds 1 and 3: a dash word says "by name", a path with '/' "by path"
// (not kept), anything else is the directory by name.
void sqli_opt_name(const std::string &w, sqli_svcopt *o) {
  if (w[0] == '-') {
    o->flags |= OPT_DIR_NAME;
  } else if (w.find('/') != std::string::npos) {
    o->flags |= OPT_DIR_PATH;
  } else {
    o->directory = dup(w);
    o->flags |= OPT_DIR_NAME;
  }
}

// A log word "-a" or "-l" (followed directly by the log name, when longer): its flag, or 0.
int32_t log_flag(const std::string *w) {
  // Tells only the letter; the caller checks the word's length to see whether a log name follows
  // it.
  if (!w || w->size() < 2 || (*w)[0] != '-') return 0;
  return (*w)[1] == 'a' ? OPT_LOG_A : (*w)[1] == 'l' ? OPT_LOG_L : 0;
}

// The service option of word 4 (the password word already taken out): 0, or -1 for an
// unknown option letter or a start option without its words.
int sqli_parse_service_option(asf_cb *cb, const Words &w, sqli_svcopt *o) {
  // The indexes are 0 program, 1 user, 2 and 3 identities, 4 the option. A word 4 that is missing,
  // too short or without a dash leaves the record as it is and counts as success.
  const std::string *svc = word_at(w, 4);
  if (!svc || svc->size() < 2 || (*svc)[0] != '-') return 0;
  // For "-dstores" the letter is d and the rest is "stores".
  std::string rest = svc->substr(2);
  const std::string *w5 = word_at(w, 5), *w6 = word_at(w, 6);
  // Cleared by the kinds that carry no database name or store the rest themselves; the others get
  // database and server in the common step at the end.
  bool names_database = true;
  switch ((*svc)[1]) {
    case 'V': o->kind = KIND_VERSION; names_database = false; break;
    case 't': o->kind = KIND_T; names_database = false; break;
    case 'p': o->kind = KIND_PROGRAM; names_database = false; break;
    case 'X':
      o->kind = KIND_XX;
      o->database = dup(rest);
      names_database = false;
      break;
    case 'l':
      o->kind = KIND_LIST;
      o->directory = dup(rest);
      names_database = false;
      break;
    case 'c': {
      o->kind = KIND_CREATE;
      if (w5) sqli_opt_name(*w5, o);
      // Traced for "-cstores - -a/log": the dash has set the name flag, the log word adds its own
      // flag and the path flag, and logname becomes "/log". A bare "-a" adds the name flag instead
      // and leaves no log name.
      if (int32_t flag = log_flag(w6)) {
        if (w6->size() > 2) {
          o->flags |= flag | OPT_DIR_PATH;
          o->logname = dup(w6->substr(2));
        } else {
          o->flags |= flag | OPT_DIR_NAME;
        }
      } else if (w6 && *w6 == "-b") {
        o->flags |= OPT_BUFFERED | OPT_DIR_NAME;
      }
      break;
    }
    case 'd':
      o->kind = KIND_OPEN;
      if (w5 && *w5 == "-e") o->flags |= OPT_EXCLUSIVE;
      break;
    case 'n':
      o->kind = KIND_N;
      if (w5 && *w5 == "-a") o->flags |= OPT_LOG_A;
      else if (w5 && *w5 == "-l") o->flags |= OPT_LOG_L;
      else if (w5 && *w5 == "-n") o->flags |= OPT_NAME_N;
      break;
    case 'r': o->kind = KIND_R; break;
    case 's':
      // Guarantees word 5, which is dereferenced below without a test; word 6 stays optional.
      if (w.size() < 6) return asf_cb_fail(cb, SQLI_ERR_MALFORMED, 0);
      o->kind = KIND_START;
      sqli_opt_name(*w5, o);
      // A start ends with the path flag set and the name flag cleared whatever its directory word
      // was; a directory taken by name still stays in the record.
      o->flags = (o->flags | OPT_DIR_PATH) & ~OPT_DIR_NAME;
      if (int32_t flag = log_flag(w6)) {
        o->flags |= flag;
        if (w6->size() > 2) o->logname = dup(w6->substr(2));
      }
      break;
    default: return asf_cb_fail(cb, SQLI_ERR_MALFORMED, 0);
  }
  if (names_database) {
    o->database = dup(rest);
    // The words carry no server name, so the installed source supplies it; a coded part may
    // replace it later.
    o->server = asf_strdup(nullptr, g_server_name ? g_server_name(cb) : nullptr);
    // A create option without a word 5 has set neither flag so far and gets both here.
    if ((o->kind == KIND_CREATE || o->kind == KIND_START) &&
        !(o->flags & (OPT_DIR_NAME | OPT_DIR_PATH)))
      o->flags |= OPT_DIR_NAME | OPT_DIR_PATH;
  }
  return 0;
}

// The group: the first "-g" word from index 5 on, its name and (when that is no option,
// encoded part or pair) its member; kind 8 takes a group only with "-gr".
void sqli_opt_group(const Words &w, sqli_svcopt *o) {
  // "-gr staff bob -fIEEEI" gives the flag, group "staff" and member "bob". In "-g staff -fIEEEI"
  // the word after the group starts with a dash, so there is no member. The first "-g" word ends
  // the search, whatever follows.
  for (size_t i = 5; i < w.size(); ++i) {
    if (!starts(w[i], "-g")) continue;
    bool r = w[i] == "-gr";
    if (o->kind == KIND_T && !r) return;
    if (r) o->flags |= OPT_GROUP_R;
    if (const std::string *g = word_at(w, i + 1)) {
      o->group = dup(*g);
      const std::string *m = word_at(w, i + 2);
      if (m && (*m)[0] != '-' && (*m)[0] != ':' && m->find('=') == std::string::npos)
        o->member = dup(*m);
    }
    return;
  }
}

// The environment: every word from index 4 on that is no option and holds '='. 0, or -1 with
// -406.
int parse_pairs(asf_cb *cb, const Words &w, asf_envlist *ev) {
  // Positions are collected first, so both arrays can be allocated once at their final size.
  std::vector<size_t> pairs;
  for (size_t i = 4; i < w.size(); ++i)
    if (w[i][0] != '-' && w[i][0] != ':' && w[i].find('=') != std::string::npos)
      pairs.push_back(i);
  if (pairs.empty()) return 0;
  size_t n = pairs.size();
  ev->names = static_cast<char **>(asf_alloc(nullptr, sizeof(char *) * n));
  ev->values = static_cast<char **>(asf_alloc(nullptr, sizeof(char *) * n));
  if (!ev->names || !ev->values) return asf_cb_fail(cb, SQLI_ERR_NOMEM, 12);
  for (size_t k = 0; k < n; ++k) {
    const std::string &p = w[pairs[k]];
    // Cuts at the first '=', so "A=b=c" gives the name "A" and the value "b=c".
    size_t eq = p.find('=');
    ev->names[k] = dup(p.substr(0, eq));
    ev->values[k] = dup(p.substr(eq + 1));
    // Raised after each stored pair, so the count does not cover slots that are still unfilled.
    ev->count = static_cast<int32_t>(k + 1);
  }
  return 0;
}

// A damaged coded part is reported before the records are allocated, leaving the caller's pointers
// untouched. Once the records are handed over the caller owns them, even when a later word fails
// and -1 is returned with them partly filled.
int parse_text_request(asf_cb *cb, sqli_body *body, int32_t *level, sqli_login **login,
                       asf_svcdesc **service, asf_envlist **env, asf_ident *identity,
                       int32_t *formats) {
  if (body->length < 1 || body->data[body->length - 1] != 0)
    return asf_cb_fail(cb, SQLI_ERR_MALFORMED, 0);
  Words w = sqli_split_words(reinterpret_cast<const char *>(body->data), body->length - 1);

  // The encoded part: the last word from index 4 on that starts with ':'.
  Encoded e;
  // Found before the password word is removed, so the index fits only the uncut words; later it
  // serves just to tell whether a coded part exists.
  int colon = -1;
  for (size_t i = 4; i < w.size(); ++i)
    if (w[i][0] == ':') colon = static_cast<int>(i);
  if (colon >= 0) {
    const std::string &c = w[static_cast<size_t>(colon)];
    // No formats pointer is passed, because in a text request the "-f" word decides the number
    // format.
    if (parse_encoded(cb, c.c_str() + 1, static_cast<int>(c.size()) - 1, e, identity, nullptr) !=
        0) {
      free_encoded(e);
      return -1;
    }
  }
  sqli_wire::set_formats(formats, sqli_format_of(w));

  sqli_login *l = sqli_wire::alloc_record<sqli_login>();
  sqli_svcopt *o = sqli_wire::alloc_record<sqli_svcopt>();
  asf_svcdesc *s = sqli_wire::alloc_record<asf_svcdesc>();
  asf_envlist *ev = sqli_wire::alloc_record<asf_envlist>();
  if (!l || !o || !s || !ev) {
    asf_free(nullptr, l);
    asf_free(nullptr, o);
    asf_free(nullptr, s);
    asf_free(nullptr, ev);
    free_encoded(e);
    return asf_cb_fail(cb, SQLI_ERR_NOMEM, 12);
  }
  s->kind = ASF_SVC_OPTIONS;
  s->record = o;
  *login = l;
  *service = s;
  *env = ev;

  if (colon >= 0) {
    *level = e.level;
    // The coded login supplies only options, numbers, program and third identity; user, password
    // and the first two identities are taken from the words.
    l->options = e.login.options;
    memcpy(l->words, e.login.words, sizeof l->words);
    memcpy(l->program, e.login.program, sizeof l->program);
    // Moved, not copied: the pointer left in e is cleared so that free_encoded does not release
    // the string.
    l->ident3 = e.login.ident3;
    e.login.ident3 = nullptr;
  } else {
    *level = 0;
    strcpy(l->program, "kelvane");
    l->options.level = 50;
    l->options.flag = 1;
  }

  // Word 1 the user, an optional "-p" word the password, then the identity strings.
  if (w.size() > 1) {
    l->user = dup(w[1]);
    l->kind = 1;
  }
  if (w.size() > 2 && starts(w[2], "-p")) {
    l->password = dup(w[2].substr(2));
    // Removing the word brings the rest to fixed places: with or without a password the identities
    // are now words 2 and 3 and the service option is word 4.
    w.erase(w.begin() + 2);
  }
  if (w.size() > 2) l->ident1 = dup(w[2]);
  if (w.size() > 3) l->ident2 = dup(w[3]);

  int r = sqli_parse_service_option(cb, w, o);
  if (r == 0) {
    sqli_opt_group(w, o);
    r = parse_pairs(cb, w, ev);
  }
  // The encoded part has the last word on the service's kind, flags and server.
  if (r == 0 && e.has_svc) {
    // Database, directory, log name and group keep what the words gave; they are not taken from
    // the coded part.
    o->kind = e.svc_kind;
    o->flags = e.svc_flags;
    // The server name set while parsing the option is released before the coded one takes its
    // place, and clearing e.server completes the move.
    asf_free(nullptr, o->server);
    o->server = e.server;
    e.server = nullptr;
  }
  free_encoded(e);
  return r;
}

}  // namespace

int sqli_text_request_io(asf_cb *cb, int direction, sqli_body *body, int32_t *level,
                         sqli_login **login, asf_svcdesc **service, asf_envlist **env,
                         asf_ident *identity, int32_t *formats) {
  if (direction == SQLI_BUILD)
    return sqli_text_request_build(cb, body, level ? *level : 0, login ? *login : nullptr,
                              service ? *service : nullptr, env ? *env : nullptr, identity);
  if (!login || !service || !env || !level) return asf_cb_fail(cb, SQLI_ERR_NORECORD, 0);
  // Needed up front, because a request without a coded part does not touch the identity and old
  // contents would remain in it.
  if (identity) sqli_wire::ident_reset(identity);
  return parse_text_request(cb, body, level, login, service, env, identity, formats);
}

// ---- the text reply --------------------------------------------------------------------------

namespace {

// The shape of the body depends on the request: success for kind 6 is an empty body, which matches
// parse_text_reply returning before it reads anything for that kind. A list comes first, then a
// refusal, then an acceptance.
int build_text_reply(asf_cb *cb, int request_kind, sqli_body *body, int32_t level,
                     const asf_svcdesc *service) {
  body->length = 0;
  if (!service || service->kind != ASF_SVC_REPLY || !service->record)
    return asf_cb_fail(cb, SQLI_ERR_REPLYKIND, 0);
  const sqli_reply_status *r = static_cast<const sqli_reply_status *>(service->record);
  int limit = body->capacity < SQLI_BODY_MAX ? body->capacity : SQLI_BODY_MAX;
  Writer w(body->data, &body->length, limit);
  if (r->status == SQLI_REPLY_LIST) {
    int n = r->count < SQLI_REPLY_MAX_STRINGS ? r->count : SQLI_REPLY_MAX_STRINGS;
    for (int i = 0; i < n; ++i) {
      const char *s = r->strings[i];
      int len = s ? static_cast<int>(strlen(s)) : 0;
      // The reader takes a length of 0 as the end of the list, so an empty string is sent as
      // 0xFFFF instead.
      if (len == 0) {
        w.u16(OLD_EMPTY_STRING);
        continue;
      }
      w.u16(len);
      w.bytes(s, len);
      // Strings are padded to an even size and the pad is not counted: "abc" goes out as length 3,
      // three letters and a zero byte.
      if (len & 1) w.zeros(1);
    }
  } else if (r->error != 0) {
    w.u16(OLD_REFUSED);
    w.u16(r->error);
    w.u16(r->second);
    if (r->count > 0 && r->rows) {
      // A refusal has room for one detail row, so further rows are not sent.
      const sqli_detail &d = r->rows[0];
      int len = d.text ? static_cast<int>(strlen(d.text)) : 0;
      w.u16(d.code);
      // The length counts the closing zero but not the pad. A text of 4 is sent as length 5 with
      // one pad byte, six bytes in all; a text of 3 is sent as length 4 without a pad.
      w.u16(len + 1);
      w.bytes(d.text, len);
      w.zeros(1);
      if ((len & 1) == 0) w.zeros(1);
    } else {
      // Code 0 with length 0 is how the reader recognises a refusal without a detail row.
      w.u16(0);
      w.u16(0);
    }
    w.u16(OLD_END);
  } else if (request_kind != KIND_PROGRAM) {
    w.u16(OLD_ACCEPTED);
    w.u16(level);
    w.zeros(12);
    w.u16(OLD_END);
  }
  if (!w.ok) return asf_cb_fail(cb, SQLI_ERR_MALFORMED, 0);
  return 0;
}

// A refusal or a list answer: status 7 (with the error number as oserr), -1.
int refused(asf_cb *cb, int os_error) {
  asf_set_status(&cb->asfcode, SQLI_REFUSED, os_error);
  return -1;
}

// A text reply carries no login, so one is made up with a fixed program name and empty identities.
// The records reach the caller before the body is read, so it owns them after a parse error too;
// only when this first allocation fails are they freed here.
int parse_text_reply(asf_cb *cb, int request_kind, sqli_body *body, int32_t *level,
                     sqli_login **login, asf_svcdesc **service) {
  sqli_login *l = sqli_wire::alloc_record<sqli_login>();
  asf_svcdesc *s = sqli_wire::alloc_record<asf_svcdesc>();
  sqli_reply_status *rep = sqli_wire::alloc_record<sqli_reply_status>();
  if (l) {
    strcpy(l->program, "srvcvls");
    l->ident1 = asf_strdup(nullptr, "");
    l->ident2 = asf_strdup(nullptr, "");
    l->ident3 = asf_strdup(nullptr, "");
  }
  if (!l || !s || !rep || !l->ident1 || !l->ident2 || !l->ident3) {
    asf_free_login(nullptr, l);
    asf_free(nullptr, s);
    asf_free(nullptr, rep);
    return asf_cb_fail(cb, SQLI_ERR_NOMEM, 12);
  }
  *login = l;
  s->kind = ASF_SVC_REPLY;
  s->record = rep;
  *service = s;
  rep->status = SQLI_REPLY_STATUS;
  if (level) *level = 0;

  // A status already in cb means there is a failure to read about, so the shortcuts for an empty
  // answer below must not apply.
  bool pending = cb->asfcode != 0;
  if (!pending && request_kind == KIND_PROGRAM) return 0;
  if (!pending && request_kind == KIND_XX && body->length == 0) return 0;

  Reader r(body->data, 0, body->length);
  if (request_kind == KIND_LIST) {
    // A refusal without a detail row stays a refusal; anything else is the list.
    Reader peek(body->data, 0, body->length);
    bool plain_refusal = false;
    // A list may start with the same word as a refusal, since a first string of 13 characters has
    // length 0x000D. The look ahead uses its own reader, so r still stands at the beginning.
    if (peek.u16() == OLD_REFUSED) {
      peek.skip(4);
      int code = peek.u16(), len = peek.u16();
      plain_refusal = peek.ok && (code == 0 || len == 0);
    }
    if (!plain_refusal) {
      rep->status = SQLI_REPLY_LIST;
      rep->strings = static_cast<char **>(
          asf_alloc(nullptr, sizeof(char *) * SQLI_REPLY_MAX_STRINGS));
      if (!rep->strings) return asf_cb_fail(cb, SQLI_ERR_NOMEM, 12);
      // Fewer than two bytes cannot hold a length, so the list ends with the body as well as with
      // a zero length.
      while (rep->count < SQLI_REPLY_MAX_STRINGS && r.left() >= 2) {
        int len = r.u16();
        if (len == 0) break;
        if (len == OLD_EMPTY_STRING) len = 0;
        char *t = len ? r.text(len) : asf_strdup(nullptr, "");
        // Tested before storing, so the count does not include a string that the end of the body
        // cut short.
        if (!r.ok) break;
        rep->strings[rep->count++] = t;
        if (len & 1) r.skip(1);
      }
      if (!r.ok) return sqli_wire::parse_result(cb, r);
      // A complete list also returns -1, so the caller must look at the record's status to tell it
      // from a refusal.
      return refused(cb, 0);
    }
  }

  int word = r.u16();
  if (!r.ok) return sqli_wire::parse_result(cb, r);
  if (word == OLD_ACCEPTED) {
    // The level sent goes into the reply record only; the level output is set to 0.
    rep->level = r.s16();
    if (level) *level = 0;
    r.skip(12);
    int end = r.u16();
    // This word stands where the end word would be; eight more bytes follow it, and then the end
    // word itself.
    if (end == OLD_MORE) {
      r.skip(8);
      end = r.u16();
    }
    if (!r.ok) return sqli_wire::parse_result(cb, r);
    if (end == OLD_END) return 0;
    if (end == OLD_END_REFUSED) return refused(cb, 0);
    return asf_cb_fail(cb, SQLI_ERR_MALFORMED, 0);
  }
  if (word == OLD_REFUSED) {
    rep->error = r.s16();
    rep->second = r.s16();
    int code = r.s16();
    int len = r.u16();
    if (!r.ok) return sqli_wire::parse_result(cb, r);
    // Either value alone is enough for a row: a code without a text gives a row with length 0.
    if (code != 0 || len != 0) {
      rep->rows = sqli_wire::alloc_record<sqli_detail>();
      if (!rep->rows) return asf_cb_fail(cb, SQLI_ERR_NOMEM, 12);
      rep->count = 1;
      rep->rows[0].code = code;
      // The length counts the text's zero.
      int text_len = len > 0 ? len - 1 : 0;
      // A sent length of 6 is stored as 5, and a sent 0 stays 0 instead of turning into -1.
      rep->rows[0].length = text_len;
      rep->rows[0].text = r.text(text_len);
      if (!r.ok) return sqli_wire::parse_result(cb, r);
    }
    // The row's padding and the end word behind it are not read, so their absence is no error.
    return refused(cb, rep->error);
  }
  return asf_cb_fail(cb, SQLI_ERR_MALFORMED, 0);
}

}  // namespace

// env, identity and formats are left untouched in both directions, so a caller cannot expect
// values there after a text reply.
int sqli_text_reply_io(asf_cb *cb, int request_kind, int direction, sqli_body *body,
                       int32_t *level, sqli_login **login, asf_svcdesc **service,
                       asf_envlist **env, asf_ident *identity, int32_t *formats) {
  if (direction == SQLI_BUILD)
    return build_text_reply(cb, request_kind, body, level ? *level : 0,
                            service ? *service : nullptr);
  if (!login || !service) return asf_cb_fail(cb, SQLI_ERR_NORECORD, 0);
  return parse_text_reply(cb, request_kind, body, level, login, service);
}
