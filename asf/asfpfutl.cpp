// asfpfutl: the 6-bit code, the form of a request, the tagged blocks and the binary forms of
// the SQLI connection request and reply (see asfpfutl.h).
#include "asf/asfpfutl.h"

#include <string.h>

#include "asf/asffree.h"
#include "asf/asfos.h"
#include "asf/asfpfutl_wire.h"

using sqli_wire::Reader;
using sqli_wire::Writer;

namespace {

// A character's position is its 6-bit value. The order is part of the wire format, and
// decode_table is derived from it, so the two directions cannot drift apart.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._";
const char kFormatName[] = "IEEEI";  // the number format this client sends

// Each thread builds its decoding table on first use.
struct DecodeTable {
  bool built = false;
  unsigned char value[256];
};
// One table per thread means that building it on first use needs no lock.
thread_local DecodeTable t_decode;

const unsigned char *decode_table() {
  if (!t_decode.built) {
    // Characters outside the alphabet keep the value 0 and decode just like 'A'; decoding does not
    // report them.
    memset(t_decode.value, 0, sizeof t_decode.value);
    for (int i = 0; i < 64; ++i) t_decode.value[static_cast<unsigned char>(kAlphabet[i])] =
        static_cast<unsigned char>(i);
    t_decode.built = true;
  }
  return t_decode.value;
}

// Tags of the 'e' form.
enum {
  // Tags travel as 16-bit words with the high byte first, so TAG_E is sent as 0 and then 'e'.
  // sqli_request_kind_of and parse_e_form compare those two bytes directly.
  TAG_E = 'e',
  TAG_L = 'l',
  TAG_RAW = 'i',
  TAG_OPTIONS = 'h',
  TAG_STATUS = 'f',
  TAG_LIST = 'g',
  TAG_ENV = 'j',
  TAG_IDENT = 'k',
  TAG_IDS = 't',
  TAG_END = 0x7f,
  IDS_LENGTH = 8,
};

// A null text holds no separator, so a missing password or an unset option does not force the
// binary form by itself.
bool holds_separator(const char *s) {
  return s && strpbrk(s, " \t\r\n:=") != nullptr;
}
bool empty(const char *s) { return !s || !*s; }
bool dash_word(const char *s) { return s && s[0] == '-'; }

}  // namespace

// Turns each three bytes into four characters and returns the count; it writes neither padding nor
// a terminator. The bytes 0x41 0x42 0x43 give the values 16, 20, 9 and 3, which is "QUJD".
int sqli_text_encode(const unsigned char *bytes, char *out, int byte_count) {
  int o = 0;
  int i = 0;
  for (; i + 3 <= byte_count; i += 3) {
    unsigned b0 = bytes[i], b1 = bytes[i + 1], b2 = bytes[i + 2];
    out[o++] = kAlphabet[b0 >> 2];
    out[o++] = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
    out[o++] = kAlphabet[((b1 & 15) << 2) | (b2 >> 6)];
    out[o++] = kAlphabet[b2 & 63];
  }
  int rest = byte_count - i;
  // The leftover bits are filled up with zeros on the right. One byte makes two characters, so
  // 0x41 gives "QQ"; two bytes make three, so 0x41 0x42 gives "QUI".
  if (rest == 1) {
    unsigned b0 = bytes[i];
    out[o++] = kAlphabet[b0 >> 2];
    out[o++] = kAlphabet[(b0 & 3) << 4];
  } else if (rest == 2) {
    unsigned b0 = bytes[i], b1 = bytes[i + 1];
    out[o++] = kAlphabet[b0 >> 2];
    out[o++] = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
    out[o++] = kAlphabet[(b1 & 15) << 2];
  }
  return o;
}

// The inverse of sqli_text_encode. The length alone tells how many bytes the last group holds, so
// the caller must pass the exact character count, without a terminator.
int sqli_text_decode(const char *chars, unsigned char *out, int char_count) {
  const unsigned char *v = decode_table();
  auto at = [&](int k) { return v[static_cast<unsigned char>(chars[k])]; };
  int o = 0;
  int i = 0;
  for (; i + 4 <= char_count; i += 4) {
    unsigned c0 = at(i), c1 = at(i + 1), c2 = at(i + 2), c3 = at(i + 3);
    out[o++] = static_cast<unsigned char>((c0 << 2) | (c1 >> 4));
    out[o++] = static_cast<unsigned char>(((c1 & 15) << 4) | (c2 >> 2));
    out[o++] = static_cast<unsigned char>(((c2 & 3) << 6) | c3);
  }
  int rest = char_count - i;
  // Two leftover characters give one byte and three give two: "QQ" is 16 and 16, which makes 0x41
  // again. A single leftover character holds only six bits and is dropped.
  if (rest >= 2) {
    unsigned c0 = at(i), c1 = at(i + 1);
    out[o++] = static_cast<unsigned char>((c0 << 2) | (c1 >> 4));
    if (rest == 3) {
      unsigned c2 = at(i + 2);
      out[o++] = static_cast<unsigned char>(((c1 & 15) << 4) | (c2 >> 2));
    }
  }
  return o;
}

// Returns 1 as soon as one value could not be carried by the text form, and 0 when all of them
// can. Parts that are not given are not checked, so null arguments alone give 0.
int sqli_needs_binary(const sqli_login *login, const asf_svcdesc *service,
                      const asf_envlist *env) {
  if (login) {
    // The user must be present and free of separators; the password may be null or empty and is
    // checked only for separators.
    if (empty(login->user) || holds_separator(login->user) || holds_separator(login->password))
      return 1;
    // An identity word that starts with '-' would be read back as the password ("-p...")
    // or as an option.
    if (empty(login->ident1) || empty(login->ident2) || holds_separator(login->ident1) ||
        holds_separator(login->ident2) || dash_word(login->ident1) || dash_word(login->ident2))
      return 1;
  }
  if (service && service->kind == ASF_SVC_OPTIONS && service->record) {
    const sqli_svcopt *o = static_cast<const sqli_svcopt *>(service->record);
    const char *texts[] = {o->database, o->directory, o->logname, o->member, o->group};
    for (const char *t : texts)
      if (holds_separator(t)) return 1;
    // Checked for three of the five texts; a database or log name that starts with '-' does not
    // force the binary form.
    if (dash_word(o->directory) || dash_word(o->member) || dash_word(o->group)) return 1;
  }
  if (env)
    for (int i = 0; i < env->count; ++i) {
      const char *name = env->names ? env->names[i] : nullptr;
      const char *value = env->values ? env->values[i] : nullptr;
      // A variable needs a usable name, while its value may be null or empty. A value that starts
      // with '-' is accepted as well.
      if (empty(name) || dash_word(name) || holds_separator(name) || holds_separator(value))
        return 1;
    }
  return 0;
}

int sqli_request_form(const sqli_login *login, const asf_svcdesc *service,
                      const asf_envlist *env) {
  // Raw services and requests without a service go in binary form whatever the program is called.
  if (!service || service->kind != ASF_SVC_OPTIONS) return 2;
  const char *program = login ? login->program : "";
  // The match is exact and case-sensitive. A missing login counts as an empty program name and so
  // ends in the binary form.
  bool text_program = strcmp(program, "kelvane") == 0 || strcmp(program, "srvcvls") == 0;
  return text_program && !sqli_needs_binary(login, service, env) ? 1 : 2;
}

// ---- tagged blocks ---------------------------------------------------------------------------

namespace {

// Writes at most one block. A missing record or an unknown kind writes nothing, and the reader
// then simply meets the next tag.
void build_service(Writer &w, const asf_svcdesc *service) {
  if (!service || !service->record) return;
  switch (service->kind) {
    case ASF_SVC_RAW: {
      const sqli_rawsvc *raw = static_cast<const sqli_rawsvc *>(service->record);
      w.u16(TAG_RAW);
      // The length travels in 16 bits. Clearing w.ok makes the whole message fail in the caller,
      // so the tag already written is never sent.
      if (raw->length < 0 || raw->length > 0xffff) {
        w.ok = false;
        return;
      }
      w.u16(raw->length);
      w.bytes(raw->data, raw->length);
      break;
    }
    case ASF_SVC_OPTIONS: {
      const sqli_svcopt *o = static_cast<const sqli_svcopt *>(service->record);
      w.u16(TAG_OPTIONS);
      w.u16(o->kind);
      w.u32(o->flags);
      w.str(o->server);
      w.str(o->database);
      w.str(o->directory);
      w.str(o->logname);
      w.str(o->member);
      w.str(o->group);
      break;
    }
    case ASF_SVC_REPLY: {
      const sqli_reply_status *r = static_cast<const sqli_reply_status *>(service->record);
      if (r->status == SQLI_REPLY_LIST) {
        // Longer lists are cut to the maximum, because parse_service rejects a list with a larger
        // count.
        int n = r->count < SQLI_REPLY_MAX_STRINGS ? r->count : SQLI_REPLY_MAX_STRINGS;
        w.u16(TAG_LIST);
        w.u16(n);
        for (int i = 0; i < n; ++i) w.str(r->strings[i]);
      } else {
        w.u16(TAG_STATUS);
        w.bytes(r->carried, 6);
        w.u16(r->error);
        w.u16(r->second);
        w.u16(r->level);
        w.u16(r->count);
        for (int i = 0; i < r->count; ++i) {
          const sqli_detail &d = r->rows[i];
          // The length is taken from the text itself, not from the row's length field; a null text
          // is sent as length 0.
          int n = d.text ? static_cast<int>(strlen(d.text)) : 0;
          w.u16(d.code);
          w.u16(n);
          w.bytes(d.text, n);
        }
      }
      break;
    }
    default:
      break;
  }
}

// The record is stored in *out before its contents are read, so after a failure the caller holds
// what was built and can free it. Inside the switch, break means a failed allocation, while
// malformed input returns directly.
bool parse_service(Reader &r, int tag, asf_svcdesc **out) {
  asf_svcdesc *s = sqli_wire::alloc_record<asf_svcdesc>();
  if (!s) {
    r.oom = true;
    r.ok = false;
    return false;
  }
  *out = s;
  switch (tag) {
    case TAG_RAW: {
      sqli_rawsvc *raw = sqli_wire::alloc_record<sqli_rawsvc>();
      if (!raw) break;
      s->kind = ASF_SVC_RAW;
      s->record = raw;
      int n = r.u16();
      raw->length = n;
      // The bytes must be present before memory is taken, so a large length in a short body does
      // not cause an allocation.
      if (n && r.need(n)) {
        raw->data = static_cast<char *>(asf_alloc(nullptr, static_cast<size_t>(n)));
        if (!raw->data) break;
        r.bytes(raw->data, n);
      }
      return r.ok;
    }
    case TAG_OPTIONS: {
      sqli_svcopt *o = sqli_wire::alloc_record<sqli_svcopt>();
      if (!o) break;
      s->kind = ASF_SVC_OPTIONS;
      s->record = o;
      o->kind = r.s16();
      o->flags = r.u32();
      o->server = r.str();
      o->database = r.str();
      o->directory = r.str();
      o->logname = r.str();
      o->member = r.str();
      o->group = r.str();
      return r.ok;
    }
    case TAG_STATUS: {
      sqli_reply_status *rep = sqli_wire::alloc_record<sqli_reply_status>();
      if (!rep) break;
      s->kind = ASF_SVC_REPLY;
      s->record = rep;
      rep->status = SQLI_REPLY_STATUS;
      r.bytes(rep->carried, 6);
      rep->error = r.s16();  // a server's -329 must stay negative
      rep->second = r.s16();
      rep->level = r.s16();
      int count = r.u16();
      if (!r.ok) return false;
      // Every row takes at least four bytes.
      if (count > r.left() / 4) {
        r.ok = false;
        return false;
      }
      if (count) {
        rep->rows = static_cast<sqli_detail *>(
            asf_alloc(nullptr, sizeof(sqli_detail) * static_cast<size_t>(count)));
        if (!rep->rows) break;
      }
      for (int i = 0; i < count && r.ok; ++i) {
        // The count grows with the rows, so it never covers a row that has not been assigned, even
        // when reading stops halfway.
        rep->count = i + 1;
        rep->rows[i].code = r.s16();
        rep->rows[i].length = r.u16();
        rep->rows[i].text = r.text(rep->rows[i].length);
      }
      return r.ok;
    }
    case TAG_LIST: {
      sqli_reply_status *rep = sqli_wire::alloc_record<sqli_reply_status>();
      if (!rep) break;
      s->kind = ASF_SVC_REPLY;
      s->record = rep;
      rep->status = SQLI_REPLY_LIST;
      int count = r.u16();
      if (!r.ok || count > SQLI_REPLY_MAX_STRINGS) {
        r.ok = false;
        return false;
      }
      if (count) {
        rep->strings = static_cast<char **>(
            asf_alloc(nullptr, sizeof(char *) * static_cast<size_t>(count)));
        if (!rep->strings) break;
      }
      for (int i = 0; i < count && r.ok; ++i) {
        rep->count = i + 1;
        rep->strings[i] = r.str();
      }
      return r.ok;
    }
  }
  // Reached by the breaks above with the reader still in order: memory ran out, and oom separates
  // that from a malformed body.
  if (r.ok) {
    r.oom = true;
    r.ok = false;
  }
  return false;
}

// Like parse_service, it stores the list in *out first and leaves a partly filled one to the
// caller. The names and values arrays run in parallel.
bool parse_env(Reader &r, asf_envlist **out) {
  asf_envlist *e = sqli_wire::alloc_record<asf_envlist>();
  if (!e) {
    r.oom = true;
    r.ok = false;
    return false;
  }
  *out = e;
  int count = r.u16();
  // Every pair takes at least four bytes.
  if (!r.ok || count > r.left() / 4) {
    r.ok = false;
    return false;
  }
  if (count) {
    e->names = static_cast<char **>(asf_alloc(nullptr, sizeof(char *) * static_cast<size_t>(count)));
    e->values =
        static_cast<char **>(asf_alloc(nullptr, sizeof(char *) * static_cast<size_t>(count)));
    // The count is still 0 here, so neither array is taken to hold texts, whichever allocation
    // failed.
    if (!e->names || !e->values) {
      r.oom = true;
      r.ok = false;
      return false;
    }
  }
  for (int i = 0; i < count && r.ok; ++i) {
    e->count = i + 1;
    e->names[i] = r.str();
    e->values[i] = r.str();
  }
  return r.ok;
}

// Writes two blocks. The first has fixed fields and no length word; the user and group ids follow
// in a block with its own length, which lets a reader skip bytes it does not know.
void build_ident(Writer &w, const asf_ident *id) {
  w.u16(TAG_IDENT);
  w.u32(id->word0);
  w.u32(id->thread_id);
  w.u32(id->word2);
  w.str(id->host);
  w.str(id->computer);
  w.str(id->cwd);
  w.u16(TAG_IDS);
  w.u16(IDS_LENGTH);
  w.u32(id->uid);
  w.u32(id->gid);
}

}  // namespace

namespace sqli_wire {

// Writes the blocks (service, environment, identity) and the end word.
void build_blocks(Writer &w, const asf_svcdesc *service, const asf_envlist *env,
                  const asf_ident *identity) {
  build_service(w, service);
  // An empty environment is left out entirely; the reader then leaves its list pointer alone.
  if (env && env->count > 0) {
    w.u16(TAG_ENV);
    w.u16(env->count);
    for (int i = 0; i < env->count; ++i) {
      w.str(env->names[i]);
      w.str(env->values[i]);
    }
  }
  if (identity) build_ident(w, identity);
  w.u16(TAG_END);
}

// Reads blocks up to the end word (or a complete end of the body).
void parse_blocks(Reader &r, asf_svcdesc **service, asf_envlist **env, asf_ident *identity) {
  bool got_service = false, got_env = false;
  asf_ident scratch = {};
  // Without a place for the identity, its blocks are read into a scratch record, because their
  // bytes still have to be consumed to reach the next tag.
  asf_ident *id = identity ? identity : &scratch;
  while (r.ok && r.left() > 0) {
    int tag = r.u16();
    if (!r.ok || tag == TAG_END) break;
    switch (tag) {
      case TAG_RAW:
      case TAG_OPTIONS:
      case TAG_STATUS:
      case TAG_LIST:
        if (got_service || !service) {
          // Moving to the end stops the loop with r.ok still set. A second service block, or one
          // the caller has no place for, thus ends the parse without an error. The environment
          // case works the same way.
          r.pos = r.end;  // what was read stands
          break;
        }
        got_service = true;
        parse_service(r, tag, service);
        break;
      case TAG_ENV:
        if (got_env || !env) {
          r.pos = r.end;
          break;
        }
        got_env = true;
        parse_env(r, env);
        break;
      case TAG_IDENT:
        // An earlier identity block, or an identity the caller passed in, may already hold texts;
        // they are released before the pointers are replaced.
        asf_free_ident_texts(nullptr, id);
        id->word0 = r.u32();
        id->thread_id = r.u32();
        id->word2 = r.u32();
        id->host = r.str();
        id->computer = r.str();
        id->cwd = r.str();
        break;
      case TAG_IDS: {
        int n = r.u16();
        // A block of 12 bytes gives both ids and skips 4 bytes; one shorter than 8 cannot hold
        // them and is malformed.
        if (n < IDS_LENGTH) {
          r.ok = false;
          break;
        }
        id->uid = r.u32();
        id->gid = r.u32();
        r.skip(n - IDS_LENGTH);
        break;
      }
      default:
        // An unknown tag is taken to be followed by a length word and that many bytes, so blocks
        // of this shape can be passed over.
        r.skip(r.u16());
        break;
    }
  }
  if (id == &scratch) asf_free_ident_texts(nullptr, &scratch);
}

}  // namespace sqli_wire

int sqli_blocks_io(asf_cb *cb, int direction, sqli_body *body, int32_t *cursor,
                   asf_svcdesc **service, asf_envlist **env, asf_ident *identity) {
  if (direction == SQLI_BUILD) {
    // The writer moves the caller's cursor as it goes, so the cursor may have advanced even when
    // the build fails; body->length changes only on success.
    Writer w(body->data, cursor, body->capacity);
    sqli_wire::build_blocks(w, service ? *service : nullptr, env ? *env : nullptr, identity);
    if (!w.ok) return asf_cb_fail(cb, SQLI_ERR_MALFORMED, 0);
    body->length = *cursor;
    return 0;
  }
  // Parsing allocates its results into these two places, so both are required, while the identity
  // may be null.
  if (!service || !env) return asf_cb_fail(cb, SQLI_ERR_NORECORD, 0);
  Reader r(body->data, *cursor, body->length);
  sqli_wire::parse_blocks(r, service, env, identity);
  *cursor = r.pos;
  return sqli_wire::parse_result(cb, r);
}

// ---- the 'e' form ----------------------------------------------------------------------------

namespace {

// The program goes as a fixed field of 12 bytes, at most 11 characters and a terminator. The order
// of all fields here must match parse_login, since only the block as a whole has a tag.
void build_login(Writer &w, const sqli_login *l) {
  char program[12];
  memcpy(program, l->program, 11);
  program[11] = '\0';
  w.u16(TAG_L);
  w.bytes(program, 12);
  w.str(l->ident1);
  w.str(l->ident2);
  w.str(l->ident3);
  for (int i = 0; i < 3; ++i) w.u32(l->words[i]);
  w.u16(l->kind);
  if (l->kind != 0) {
    w.str(l->user, true);
    w.str(l->password, true);
  } else {
    // Two zero words keep the places of user and password, so parse_login can read both fields
    // whatever the kind is.
    w.u16(0);
    w.u16(0);
  }
  w.bytes(l->options.product, 8);
  w.u32(l->options.level);
  w.bytes(l->options.nettype, 8);
  w.u32(l->options.flag);
}

bool parse_login(Reader &r, sqli_login **out) {
  sqli_login *l = sqli_wire::alloc_record<sqli_login>();
  if (!l) {
    r.oom = true;
    r.ok = false;
    return false;
  }
  *out = l;
  r.bytes(l->program, 12);
  // The field comes from the peer and may lack its terminator; setting the last byte lets it be
  // compared as a string later.
  l->program[11] = '\0';
  l->ident1 = r.str();
  l->ident2 = r.str();
  l->ident3 = r.str();
  for (int i = 0; i < 3; ++i) l->words[i] = r.u32();
  l->kind = r.u16();
  l->user = r.str();
  l->password = r.str();
  r.bytes(l->options.product, 8);
  l->options.level = r.u32();
  r.bytes(l->options.nettype, 8);
  l->options.flag = r.u32();
  return r.ok;
}

}  // namespace

namespace sqli_wire {

void build_e_form(Writer &w, int32_t level, const sqli_login *login, const asf_svcdesc *service,
                  const asf_envlist *env, const asf_ident *identity) {
  w.u16(TAG_E);
  w.u32(level);
  // The length counts the terminator, so the five letters of the name go out as 6 bytes.
  w.u16(sizeof kFormatName);
  w.bytes(kFormatName, sizeof kFormatName);
  if (login) build_login(w, login);
  build_blocks(w, service, env, identity);
}

// Parses the 'e' form at the reader (its tag word already read when tag_read).
void parse_e_form(Reader &r, bool tag_read, int32_t *level, sqli_login **login,
                  asf_svcdesc **service, asf_envlist **env, asf_ident *identity,
                  int32_t *formats) {
  // Callers that have already consumed the tag word pass tag_read, and the check is then left out.
  if (!tag_read && r.u16() != TAG_E) {
    r.ok = false;
    return;
  }
  int32_t lv = r.u32();
  int n = r.u16();
  char *format = r.text(n);
  if (!r.ok) {
    asf_free(nullptr, format);
    return;
  }
  if (level) *level = lv;
  // No name or an empty one gives 1, this client's own name gives 0 and any other name gives 16.
  set_formats(formats, !format || !*format ? 1 : strcmp(format, kFormatName) == 0 ? 0 : 16);
  asf_free(nullptr, format);
  // A body may end right after the format name. That is a complete message, and the login, service
  // and environment pointers stay as the caller set them.
  if (r.left() == 0) return;
  // The login block, when there is one, comes right after the 'e' part.
  if (r.left() >= 2 && r.data[r.pos] == 0 && r.data[r.pos + 1] == TAG_L) {
    r.skip(2);
    if (!login) {
      r.ok = false;
      return;
    }
    if (!parse_login(r, login)) return;
  }
  parse_blocks(r, service, env, identity);
}

}  // namespace sqli_wire

int sqli_binary_io(asf_cb *cb, int direction, sqli_body *body, int32_t *level,
                   sqli_login **login, asf_svcdesc **service, asf_envlist **env,
                   asf_ident *identity, int32_t *formats) {
  if (direction == SQLI_BUILD) {
    int limit = body->capacity < SQLI_BODY_MAX ? body->capacity : SQLI_BODY_MAX;
    // Building continues at body->length, so a mark written before the form is kept. The count is
    // local until success, and a failed build leaves the body's length unchanged.
    int32_t used = body->length;
    Writer w(body->data, &used, limit);
    sqli_wire::build_e_form(w, level ? *level : 0, login ? *login : nullptr,
                            service ? *service : nullptr, env ? *env : nullptr, identity);
    // A request cut short would carry a truncated login.
    if (!w.ok) return asf_cb_fail(cb, SQLI_ERR_MALFORMED, 0);
    body->length = used;
    return 0;
  }
  if (!login || !service || !env) return asf_cb_fail(cb, SQLI_ERR_NORECORD, 0);
  // Clears what the identity held before, since a message need not contain an identity block.
  if (identity) sqli_wire::ident_reset(identity);
  Reader r(body->data, 0, body->length);
  sqli_wire::parse_e_form(r, false, level, login, service, env, identity, formats);
  return sqli_wire::parse_result(cb, r);
}

int sqli_binary_message_io(asf_cb *cb, int direction, sqli_body *body, int32_t *level,
                           sqli_login **login, asf_svcdesc **service, asf_envlist **env,
                           asf_ident *identity, int32_t *formats) {
  if (direction == SQLI_BUILD) {
    body->length = 0;
    int limit = body->capacity < SQLI_BODY_MAX ? body->capacity : SQLI_BODY_MAX;
    // The writer counts straight into body->length, which is 2 after the mark. sqli_binary_io then
    // appends the form from there.
    Writer w(body->data, &body->length, limit);
    w.u16(SQLI_BINARY_MARK);
    if (!w.ok) return asf_cb_fail(cb, SQLI_ERR_MALFORMED, 0);
    return sqli_binary_io(cb, direction, body, level, login, service, env, identity, formats);
  }
  if (!login || !service || !env) return asf_cb_fail(cb, SQLI_ERR_NORECORD, 0);
  if (identity) sqli_wire::ident_reset(identity);
  // Parsing cannot go through sqli_binary_io, which starts at offset 0 and expects the 'e' tag
  // there; here the mark has to be read first by the same reader.
  Reader r(body->data, 0, body->length);
  if (r.u16() != SQLI_BINARY_MARK) r.ok = false;
  if (r.ok) sqli_wire::parse_e_form(r, false, level, login, service, env, identity, formats);
  return sqli_wire::parse_result(cb, r);
}

// Looks only at the first bytes and consumes nothing: 2 for the mark followed by the 'e' tag, 1
// for a body that begins with "ke".
int sqli_request_kind_of(asf_cb *cb, const sqli_body *body) {
  const unsigned char *d = body->data;
  if (body->length >= 2 && d[0] == 0 && d[1] == SQLI_BINARY_MARK) {
    // A body with the mark but another tag, or cut off before the tag, is an error; it is not
    // tried as text.
    if (body->length >= 4 && d[2] == 0 && d[3] == TAG_E) return 2;
  } else if (body->length >= 2 && d[0] == 'k' && d[1] == 'e') {
    return 1;
  }
  return asf_cb_fail(cb, SQLI_ERR_MALFORMED, 0);
}
