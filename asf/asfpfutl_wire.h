// asfpfutl_wire: the bounded writer and reader that every SQLI codec builds and parses with
// (internal to the codec modules).
#pragma once

#include <string.h>

#include "asf/asfos.h"
#include "asf/asfpfutl.h"

namespace sqli_wire {

// Appends big-endian numbers, strings and bytes at out[*length] within limit; once something
// does not fit, nothing more is written and ok stays false.
struct Writer {
  unsigned char *data;
  int32_t *length;
  int32_t limit;
  bool ok = true;

  Writer(unsigned char *d, int32_t *len, int32_t lim) : data(d), length(len), limit(lim) {}
  bool room(int n) {
    if (ok && *length + n > limit) ok = false;
    return ok;
  }
  void bytes(const void *p, int n) {
    if (!room(n)) return;
    if (n) memcpy(data + *length, p, static_cast<size_t>(n));
    *length += n;
  }
  void zeros(int n) {
    if (!room(n)) return;
    memset(data + *length, 0, static_cast<size_t>(n));
    *length += n;
  }
  void u16(int v) {
    unsigned char b[2] = {static_cast<unsigned char>((v >> 8) & 0xff),
                          static_cast<unsigned char>(v & 0xff)};
    bytes(b, 2);
  }
  void u32(int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    unsigned char b[4] = {static_cast<unsigned char>(u >> 24), static_cast<unsigned char>(u >> 16),
                          static_cast<unsigned char>(u >> 8), static_cast<unsigned char>(u)};
    bytes(b, 4);
  }
  // A string field: length with the zero, bytes with the zero; 0x0000 when absent. A string
  // longer than a field can say does not fit.
  void str(const char *s, bool empty_is_absent = false) {
    if (!s || (empty_is_absent && !*s)) {
      u16(0);
      return;
    }
    size_t n = strlen(s) + 1;
    if (n > 0x7fff) {
      ok = false;
      return;
    }
    u16(static_cast<int>(n));
    bytes(s, static_cast<int>(n));
  }
};

// Reads big-endian numbers, string fields and bytes from data[pos..end); a read past the end
// clears ok and yields zeros; a failed allocation sets oom.
struct Reader {
  const unsigned char *data;
  int32_t pos;
  int32_t end;
  bool ok = true;
  bool oom = false;

  Reader(const unsigned char *d, int32_t p, int32_t e) : data(d), pos(p), end(e) {}
  int left() const { return end - pos; }
  bool need(int n) {
    if (ok && (n < 0 || left() < n)) ok = false;
    return ok;
  }
  bool bytes(void *out, int n) {
    if (!need(n)) {
      if (out && n > 0) memset(out, 0, static_cast<size_t>(n));
      return false;
    }
    if (out && n) memcpy(out, data + pos, static_cast<size_t>(n));
    pos += n;
    return true;
  }
  bool skip(int n) { return bytes(nullptr, n); }
  int u16() {
    unsigned char b[2];
    if (!bytes(b, 2)) return 0;
    return (b[0] << 8) | b[1];
  }
  int s16() { return static_cast<int16_t>(static_cast<uint16_t>(u16())); }
  int32_t u32() {
    unsigned char b[4];
    if (!bytes(b, 4)) return 0;
    return static_cast<int32_t>((static_cast<uint32_t>(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) |
                                b[3]);
  }
  // A string field into a new allocation (NULL when absent: length 0 or top bit set); the last
  // byte is forced to 0.
  char *str() {
    int n = u16();
    if (!ok || n == 0 || (n & 0x8000)) return nullptr;
    if (!need(n)) return nullptr;
    char *s = static_cast<char *>(asf_alloc(nullptr, static_cast<size_t>(n)));
    if (!s) {
      oom = true;
      ok = false;
      return nullptr;
    }
    memcpy(s, data + pos, static_cast<size_t>(n));
    s[n - 1] = '\0';
    pos += n;
    return s;
  }
  // Bytes of a known length as a new zero-ended text (NULL and ok for length 0).
  char *text(int n) {
    if (n == 0 || !need(n)) return nullptr;
    char *s = static_cast<char *>(asf_alloc(nullptr, static_cast<size_t>(n) + 1));
    if (!s) {
      oom = true;
      ok = false;
      return nullptr;
    }
    memcpy(s, data + pos, static_cast<size_t>(n));
    pos += n;
    return s;
  }
};

// The status of a finished parse: 0, or -1 with -406 / -408 (an error already set stays).
inline int parse_result(asf_cb *cb, const Reader &r) {
  if (r.ok) return 0;
  if (cb->asfcode == 0) asf_set_status(&cb->asfcode, r.oom ? SQLI_ERR_NOMEM : SQLI_ERR_MALFORMED,
                                       r.oom ? 12 : 0);
  return -1;
}

template <typename T>
T *alloc_record() {
  return static_cast<T *>(asf_alloc(nullptr, sizeof(T)));
}

// The identity a parse starts from: words 0, thread id, word 2, uid and gid 0, -1, -1, -1, -1.
inline void ident_reset(asf_ident *id) {
  id->word0 = 0;
  id->thread_id = -1;
  id->word2 = -1;
  id->uid = -1;
  id->gid = -1;
}

// The number formats of a format text: 0 for "IEEEI", 16 for any other, 1 for none.
inline void set_formats(int32_t *formats, int format) {
  if (!formats) return;
  formats[0] = 16;
  formats[1] = format;
  formats[2] = format;
  formats[3] = 0;
}

// The tagged blocks and the 'e' form (asfpfutl.cpp), shared with the text forms.
void build_blocks(Writer &w, const asf_svcdesc *service, const asf_envlist *env,
                  const asf_ident *identity);
void parse_blocks(Reader &r, asf_svcdesc **service, asf_envlist **env, asf_ident *identity);
void build_e_form(Writer &w, int32_t level, const sqli_login *login, const asf_svcdesc *service,
                  const asf_envlist *env, const asf_ident *identity);
void parse_e_form(Reader &r, bool tag_read, int32_t *level, sqli_login **login,
                  asf_svcdesc **service, asf_envlist **env, asf_ident *identity,
                  int32_t *formats);

}  // namespace sqli_wire
