// Packing buffers and the flat form of connection records: reservation and alignment, packed
// strings, a round trip of every record kind (absent texts included), and records whose
// offsets or lengths were damaged on the way, which must be refused without reading past the
// bytes and without leaving a block behind. The free routines are checked by the allocator
// count after every case.
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>

#include <string>
#include <vector>

#include "asf/asffree.h"
#include "asf/asfos.h"
#include "common/asf_live.h"
#include "asf/asfpack.h"

namespace {

class AsfPack : public AsfLiveCheck {
 protected:
};

// Uses the asf allocator so that the free routines can release the text. Null stays null, which is
// how the records mark an absent text.
char *dup(const char *s) { return asf_strdup(nullptr, s); }

// The quotes keep an empty text apart from an absent one in comparisons and in failure messages.
std::string str(const char *s) { return s ? std::string("\"") + s + "\"" : "(none)"; }

// Room for a packed state, 4-byte aligned.
struct Area {
  // The alignment is required, not a matter of speed: asf_pack_new refuses an unaligned base
  // unless told otherwise. The size equals the longest message that test_asfobj.cpp expects of an
  // association.
  alignas(4) char bytes[2056] = {};
};

// A buffer over the first n bytes of what was packed, as a child would read it back.
struct Readback {
  // Copies exactly n bytes, so nothing of the packing area lies behind them to hide a read past
  // the end. For n of 0 one byte is added to give the buffer a real address, but the size passed
  // on is still 0.
  Readback(const char *bytes, int n) : copy(bytes, bytes + n) {
    if (copy.empty()) copy.push_back(0);
    b = asf_pack_new(0, 0, copy.data(), n);
  }
  // Releases the buffer object while the bytes it points to still exist, since members are
  // destroyed after this body has run.
  ~Readback() { asf_pack_free(b); }
  std::vector<char> copy;
  asf_packbuf *b;
};

// The offset returned is the used count before the call; the count then moves on, rounded up to
// four in an aligned buffer. From 0, 5 bytes take it to 8, and 9 more would end at 17 of 16 and
// are refused. In a buffer of 10, 9 bytes would round to 12 but stop at 10.
TEST_F(AsfPack, ReserveAndAlignment) {
  Area area;
  struct reserve_case {
    const char *what;
    int flags, size, used, n;
    bool ok;
    int used_after;
  };
  const reserve_case cases[] = {
      {"5 of 16 at 0, aligned", 0, 16, 0, 5, true, 8},
      {"9 more after that", 0, 16, 8, 9, false, 8},
      {"the rest exactly", 0, 16, 8, 8, true, 16},
      {"5 of 16, unaligned", ASF_PACK_UNALIGNED, 16, 0, 5, true, 5},
      {"alignment never passes the size", 0, 10, 0, 9, true, 10},
      {"unaligned odd start", ASF_PACK_UNALIGNED, 16, 3, 2, true, 5},
      {"nothing", 0, 16, 0, 0, false, 0},
      {"a negative count", 0, 16, 0, -4, false, 0},
      {"a full buffer", 0, 16, 16, 1, false, 16},
  };
  for (const reserve_case &c : cases) {
    asf_packbuf *b = asf_pack_new(c.flags, 0, area.bytes, c.size);
    ASSERT_NE(nullptr, b) << c.what;
    // Sets the fill level directly, so each row can start in the middle of a buffer.
    b->used = c.used;
    errno = 0;
    int32_t offset = -99;
    char *p = asf_pack_reserve(b, c.n, &offset);
    if (c.ok) {
      EXPECT_EQ(area.bytes + c.used, p) << c.what;
      EXPECT_EQ(c.used, offset) << c.what;
    } else {
      // A count of zero or less is refused just like a lack of room, with ENOMEM and the used
      // count untouched.
      EXPECT_EQ(nullptr, p) << c.what;
      EXPECT_EQ(ENOMEM, errno) << c.what;
    }
    EXPECT_EQ(c.used_after, b->used) << c.what;
    asf_pack_free(b);
  }

  asf_packbuf *b = asf_pack_new(0, 0, area.bytes, 8);
  int32_t used = -1;
  // The cursor reports the fill level in both cases, but gives no address once the buffer is full.
  EXPECT_EQ(area.bytes, asf_pack_cursor(b, &used));
  EXPECT_EQ(0, used);
  b->used = 8;
  EXPECT_EQ(nullptr, asf_pack_cursor(b, &used));
  EXPECT_EQ(8, used);
  asf_pack_free(b);
  // An aligned buffer needs an aligned base.
  EXPECT_EQ(nullptr, asf_pack_new(0, 0, area.bytes + 1, 8));
  b = asf_pack_new(ASF_PACK_UNALIGNED, 0, area.bytes + 1, 8);
  EXPECT_NE(nullptr, b);
  asf_pack_free(b);
}

// A packed string is a four-byte length, which counts the NUL, followed by the text. "abc" has
// length 4 and takes 8 bytes. The offset handed back is that of the length word, not of the first
// character.
TEST_F(AsfPack, PackedStrings) {
  Area area;
  asf_packbuf *b = asf_pack_new(0, 0, area.bytes, 32);
  int32_t offset = -9, length = -9;
  ASSERT_EQ(0, asf_pack_string(b, "abc", &offset, &length));
  EXPECT_EQ(0, offset);
  EXPECT_EQ(4, length);
  EXPECT_EQ(8, b->used);
  EXPECT_EQ(0, memcmp(area.bytes, "\4\0\0\0abc\0", 8));
  // No text: a length of 0 in four bytes.
  ASSERT_EQ(0, asf_pack_string(b, nullptr, &offset, &length));
  EXPECT_EQ(8, offset);
  EXPECT_EQ(0, length);
  EXPECT_EQ(12, b->used);
  // A text that does not fit leaves the buffer as it was.
  errno = 0;
  // Twenty characters, the NUL and the length word make 25 bytes, and only 20 of the 32 are left.
  // The length word alone would have fitted, so the used count also shows that no half-written
  // string stays behind.
  EXPECT_EQ(-1, asf_pack_string(b, "a text of twenty-one", &offset, &length));
  EXPECT_EQ(ENOMEM, errno);
  EXPECT_EQ(12, b->used);
  asf_pack_free(b);

  // Only the 12 bytes in use are handed over: "abc" in the first 8 and the absent text in the last
  // 4.
  Readback r(area.bytes, 12);
  char *s = asf_unpack_string(r.b, 0, &length, 1);
  ASSERT_NE(nullptr, s);
  EXPECT_STREQ("abc", s);
  EXPECT_EQ(4, length);
  EXPECT_EQ(8, r.b->used);
  asf_free(nullptr, s);
  // Read again without consuming: the used count stays.
  s = asf_unpack_string(r.b, 0, &length, 1);
  // The same string read twice is counted once: used stays at 8 instead of growing to 16.
  EXPECT_EQ(8, r.b->used);
  asf_free(nullptr, s);
  // Null here means an absent text, not damage. The difference shows in the used count, which
  // moves on to 12, while a refused string leaves it alone and sets EINVAL.
  EXPECT_EQ(nullptr, asf_unpack_string(r.b, 8, &length, 1));
  EXPECT_EQ(0, length);
  EXPECT_EQ(12, r.b->used);
}

TEST_F(AsfPack, DamagedStringsAreRefused) {
  struct string_case {
    const char *what;
    std::string bytes;
    int32_t offset;
  };
  // The sizes are given explicitly because the bytes contain NULs. In the first row 9 bytes are
  // promised and 5 follow the length word. The second length is -5. The third is the largest int,
  // so adding it to an offset would overflow. Offset 5 of 8 leaves three bytes, too few for a
  // length.
  const string_case cases[] = {
      {"length past the end", std::string("\x09\0\0\0abcd\0", 9), 0},
      {"negative length", std::string("\xfb\xff\xff\xff", 4), 0},
      {"huge length", std::string("\xff\xff\xff\x7f", 4), 0},
      {"no NUL at the end", std::string("\4\0\0\0abcd", 8), 0},
      {"offset past the end", std::string("\1\0\0\0\0\0\0\0", 8), 8},
      {"offset with no room for the length", std::string("\1\0\0\0\0\0\0\0", 8), 5},
      {"negative offset", std::string("\1\0\0\0\0\0\0\0", 8), -4},
  };
  for (const string_case &c : cases) {
    Readback r(c.bytes.data(), static_cast<int>(c.bytes.size()));
    errno = 0;
    int32_t length = 0;
    EXPECT_EQ(nullptr, asf_unpack_string(r.b, c.offset, &length, 1)) << c.what;
    // Damage is reported as EINVAL, which keeps it apart from the ENOMEM of a full buffer.
    EXPECT_EQ(EINVAL, errno) << c.what;
    EXPECT_EQ(0, r.b->used) << c.what;
  }
}

// Records with texts made by asf_strdup, as a parse leaves them.
sqli_login *make_login(const char *user, const char *password) {
  // The allocator zero-fills, so bytes not set here, such as the rest of the program field, have
  // known values when expect_same_login compares whole fields.
  sqli_login *l = static_cast<sqli_login *>(asf_alloc(nullptr, sizeof(sqli_login)));
  strcpy(l->program, "kelvane");
  l->ident1 = dup("tty1");
  // One identity text is absent and the next is empty, because the flat form must keep the two
  // apart.
  l->ident2 = nullptr;
  l->ident3 = dup("");
  l->words[0] = 7;
  l->words[1] = -1;
  // Four different bytes, so a change of byte order on the way would show, as it would not with
  // -1.
  l->words[2] = 0x01020304;
  l->kind = 1;
  l->user = dup(user);
  l->password = dup(password);
  memcpy(l->options.product, "baproduc", 8);  // a full field, no terminator
  l->options.level = 60;
  memcpy(l->options.nettype, "soctcp\0\0", 8);
  l->options.flag = 1;
  return l;
}

// The directory and member are absent between texts that are present, so a reader that loses its
// place after an absent text puts the later ones in the wrong fields.
sqli_svcopt *make_svcopt() {
  sqli_svcopt *o = static_cast<sqli_svcopt *>(asf_alloc(nullptr, sizeof(sqli_svcopt)));
  o->kind = 2;
  o->flags = 0x4;
  o->server = dup("srv1");
  o->database = dup("stores");
  o->directory = nullptr;
  o->logname = dup("log");
  o->member = nullptr;
  o->group = dup("grp");
  return o;
}

// The descriptor owns its record: asf_free_svcdesc on the descriptor releases both, going by the
// kind.
asf_svcdesc *make_svcdesc() {
  asf_svcdesc *d = static_cast<asf_svcdesc *>(asf_alloc(nullptr, sizeof(asf_svcdesc)));
  d->kind = ASF_SVC_OPTIONS;
  d->record = make_svcopt();
  return d;
}

// The status chooses the form: a list carries an array of strings, other statuses carry rows of
// code, length and text. A count of 0 leaves the array null in both forms.
asf_svcdesc *make_reply(int status, int count) {
  sqli_reply_status *r =
      static_cast<sqli_reply_status *>(asf_alloc(nullptr, sizeof(sqli_reply_status)));
  r->status = status;
  memcpy(r->carried, "\1\2\3\4\5\6", 6);
  r->error = -329;
  r->second = 42;
  r->level = 60;
  r->count = count;
  if (status == SQLI_REPLY_LIST) {
    r->strings = count ? static_cast<char **>(asf_alloc(nullptr, count * sizeof(char *))) : nullptr;
    // The second string of a list is absent, so with a count of 3 the strings are s0, none and s2.
    for (int i = 0; i < count; ++i) r->strings[i] = i == 1 ? nullptr : dup(("s" + std::to_string(i)).c_str());
  } else {
    r->rows = count ? static_cast<sqli_detail *>(asf_alloc(nullptr, count * sizeof(sqli_detail))) : nullptr;
    for (int i = 0; i < count; ++i) {
      r->rows[i].code = 100 + i;
      // The length equals the number of x characters made below: row 2 says 2 and holds "xx". Row
      // 0 says 0 and has no text at all.
      r->rows[i].length = i;
      r->rows[i].text = i == 0 ? nullptr : dup(std::string(i, 'x').c_str());
    }
  }
  asf_svcdesc *d = static_cast<asf_svcdesc *>(asf_alloc(nullptr, sizeof(asf_svcdesc)));
  d->kind = ASF_SVC_REPLY;
  d->record = r;
  return d;
}

// Names are present for all entries, but the second value is absent, as for a variable without a
// value. With a count of 0 both arrays stay null from the zero fill.
asf_envlist *make_env(int count) {
  asf_envlist *e = static_cast<asf_envlist *>(asf_alloc(nullptr, sizeof(asf_envlist)));
  e->count = count;
  if (count) {
    e->names = static_cast<char **>(asf_alloc(nullptr, count * sizeof(char *)));
    e->values = static_cast<char **>(asf_alloc(nullptr, count * sizeof(char *)));
  }
  for (int i = 0; i < count; ++i) {
    e->names[i] = dup(("NAME" + std::to_string(i)).c_str());
    e->values[i] = i == 1 ? nullptr : dup(("value " + std::to_string(i)).c_str());
  }
  return e;
}

void expect_same_text(const char *a, const char *b, const char *what) {
  EXPECT_EQ(str(a), str(b)) << what;
}

void expect_same_login(const sqli_login *a, const sqli_login *b) {
  // Compares the full 12 bytes, including what follows the NUL, not just the text.
  EXPECT_EQ(0, memcmp(a->program, b->program, 12));
  expect_same_text(a->ident1, b->ident1, "ident1");
  expect_same_text(a->ident2, b->ident2, "ident2");
  expect_same_text(a->ident3, b->ident3, "ident3");
  EXPECT_EQ(0, memcmp(a->words, b->words, sizeof a->words));
  EXPECT_EQ(a->kind, b->kind);
  expect_same_text(a->user, b->user, "user");
  expect_same_text(a->password, b->password, "password");
  // A byte comparison is needed here because the product name fills its field and has no
  // terminator.
  EXPECT_EQ(0, memcmp(&a->options, &b->options, sizeof a->options));
}

void expect_same_svcopt(const sqli_svcopt *a, const sqli_svcopt *b) {
  // A fatal assertion in a helper like this ends only the helper; the calling test goes on.
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(a->kind, b->kind);
  EXPECT_EQ(a->flags, b->flags);
  expect_same_text(a->server, b->server, "server");
  expect_same_text(a->database, b->database, "database");
  expect_same_text(a->directory, b->directory, "directory");
  expect_same_text(a->logname, b->logname, "logname");
  expect_same_text(a->member, b->member, "member");
  expect_same_text(a->group, b->group, "group");
}

// Works for lists and for rows: the status in the original record decides which array is read. The
// counts are asserted equal before the loop, so the index stays inside both arrays.
void expect_same_reply(const asf_svcdesc *a, const asf_svcdesc *b) {
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(a->kind, b->kind);
  const sqli_reply_status *x = static_cast<const sqli_reply_status *>(a->record);
  const sqli_reply_status *y = static_cast<const sqli_reply_status *>(b->record);
  ASSERT_NE(nullptr, y);
  EXPECT_EQ(x->status, y->status);
  EXPECT_EQ(0, memcmp(x->carried, y->carried, 6));
  EXPECT_EQ(x->error, y->error);
  EXPECT_EQ(x->second, y->second);
  EXPECT_EQ(x->level, y->level);
  ASSERT_EQ(x->count, y->count);
  for (int i = 0; i < x->count; ++i) {
    if (x->status == SQLI_REPLY_LIST) {
      expect_same_text(x->strings[i], y->strings[i], "list string");
    } else {
      EXPECT_EQ(x->rows[i].code, y->rows[i].code) << i;
      EXPECT_EQ(x->rows[i].length, y->rows[i].length) << i;
      expect_same_text(x->rows[i].text, y->rows[i].text, "row text");
    }
  }
}

void expect_same_env(const asf_envlist *a, const asf_envlist *b) {
  ASSERT_NE(nullptr, b);
  // Must be fatal, since the loop below uses the original's count to index the copy's arrays.
  ASSERT_EQ(a->count, b->count);
  for (int i = 0; i < a->count; ++i) {
    expect_same_text(a->names[i], b->names[i], "name");
    expect_same_text(a->values[i], b->values[i], "value");
  }
}

// Packs with `pack`, reads back what was packed with `unpack`, compares with `same`, frees.
template <typename T, typename Pack, typename Unpack, typename Same, typename Free>
void round_trip(const char *what, T *record, Pack pack, Unpack unpack, Same same, Free release) {
  // Names the record kind in failures, as all kinds pass through the same lines here.
  SCOPED_TRACE(what);
  Area area;
  asf_packbuf *b = asf_pack_new(0, 0, area.bytes, sizeof area.bytes);
  ASSERT_EQ(0, pack(b, record));
  // Kept before the buffer object is freed. It limits the read-back to the packed bytes and is the
  // value the reader's own count has to reach.
  int used = b->used;
  asf_pack_free(b);
  Readback r(area.bytes, used);
  T *back = nullptr;
  ASSERT_EQ(0, unpack(r.b, &back));
  EXPECT_EQ(used, r.b->used) << "every packed byte is read back";
  same(record, back);
  // Releases the original as well as the copy, so callers hand over a record they just made and do
  // not free it themselves.
  release(nullptr, record);
  release(nullptr, back);
}

// The login is made without a password, so an absent text is also tried in the last of its text
// fields. The two reply forms share one pair of pack and unpack functions, and the status inside
// the record tells them apart.
TEST_F(AsfPack, RoundTripOfEveryRecordKind) {
  round_trip("login", make_login("informix", nullptr), asf_pack_login, asf_unpack_login,
             expect_same_login, asf_free_login);
  round_trip("service options", make_svcopt(), asf_pack_svcopt, asf_unpack_svcopt,
             expect_same_svcopt, asf_free_svcopt);
  round_trip("service descriptor", make_svcdesc(), asf_pack_svcdesc, asf_unpack_svcdesc,
             [](const asf_svcdesc *a, const asf_svcdesc *b) {
               ASSERT_NE(nullptr, b);
               EXPECT_EQ(ASF_SVC_OPTIONS, b->kind);
               expect_same_svcopt(static_cast<sqli_svcopt *>(a->record),
                                  static_cast<sqli_svcopt *>(b->record));
             },
             asf_free_svcdesc);
  round_trip("string list", make_reply(SQLI_REPLY_LIST, 3), asf_pack_svclist, asf_unpack_svclist,
             expect_same_reply, asf_free_svclist);
  // With a count of 0 the array is null. That must pack and read back as an empty list and not be
  // refused.
  round_trip("empty string list", make_reply(SQLI_REPLY_LIST, 0), asf_pack_svclist,
             asf_unpack_svclist, expect_same_reply, asf_free_svclist);
  round_trip("reply status rows", make_reply(SQLI_REPLY_STATUS, 3), asf_pack_svclist,
             asf_unpack_svclist, expect_same_reply, asf_free_svclist);
  round_trip("environment", make_env(3), asf_pack_envlist, asf_unpack_envlist, expect_same_env,
             asf_free_envlist);
  round_trip("empty environment", make_env(0), asf_pack_envlist, asf_unpack_envlist,
             expect_same_env, asf_free_envlist);
}

TEST_F(AsfPack, RoundTripOfIdentity) {
  // The record itself is on the stack, so only its texts come from the allocator.
  asf_ident id = {0, 1234, -1, dup("hosta"), nullptr, dup("C:\\work"), 5, 6, 7, 8, dup("D:\\")};
  Area area;
  asf_packbuf *b = asf_pack_new(0, 0, area.bytes, sizeof area.bytes);
  ASSERT_EQ(0, asf_pack_ident(b, &id));
  // The read-back copy is made before the buffer object is freed, because it still needs the used
  // count from it.
  Readback r(area.bytes, b->used);
  asf_pack_free(b);
  asf_ident back = {};
  ASSERT_EQ(0, asf_unpack_ident(r.b, &back));
  EXPECT_EQ(1234, back.thread_id);
  EXPECT_EQ(-1, back.word2);
  expect_same_text(id.host, back.host, "host");
  expect_same_text(id.computer, back.computer, "computer");
  expect_same_text(id.cwd, back.cwd, "cwd");
  expect_same_text(id.granted_dir, back.granted_dir, "granted dir");
  EXPECT_EQ(8, back.granted_gid);
  // Frees the texts only and sets the pointers to null, as the last two checks show, so the record
  // can be filled again.
  asf_free_ident_texts(nullptr, &id);
  asf_free_ident_texts(nullptr, &back);
  EXPECT_EQ(nullptr, id.host);
  EXPECT_EQ(nullptr, back.cwd);
}

// The code -25563 means that the record cannot be packed at all: a negative count, a count of 2
// without arrays, a raw descriptor or an association type of 4. The used count of 0 at the end
// proves that none of these wrote anything first.
TEST_F(AsfPack, RecordsThatHaveNoFlatForm) {
  Area area;
  asf_packbuf *b = asf_pack_new(0, 0, area.bytes, sizeof area.bytes);
  asf_envlist negative = {-1, nullptr, nullptr};
  asf_envlist no_arrays = {2, nullptr, nullptr};
  EXPECT_EQ(-25563, asf_pack_envlist(b, &negative));
  EXPECT_EQ(-25563, asf_pack_envlist(b, &no_arrays));
  asf_svcdesc raw = {ASF_SVC_RAW, nullptr};
  EXPECT_EQ(-25563, asf_pack_svcdesc(b, &raw));
  EXPECT_EQ(-25563, asf_pack_svclist(b, &raw));
  asf_pfrecords none = {};
  // Refused for the type alone, since the record pointers are all null and type 2 accepts that.
  EXPECT_EQ(-25563, asf_pack_pfstate(b, 4, &none));
  EXPECT_EQ(0, b->used);
  // A buffer too small for the record.
  asf_packbuf *small = asf_pack_new(0, 0, area.bytes, 40);
  sqli_login *login = make_login("u", "p");
  errno = 0;
  // The user text's offset lies 40 bytes into a flat login, so 40 bytes cannot hold even the fixed
  // part. Running out of room gives -1 and ENOMEM, not the code for a record that cannot be
  // packed.
  EXPECT_EQ(-1, asf_pack_login(small, login));
  EXPECT_EQ(ENOMEM, errno);
  asf_free_login(nullptr, login);
  asf_pack_free(small);
  asf_pack_free(b);
}

// The packed protocol-family state of a server-side and of a client association.
struct Packed {
  Area area;
  int used = 0;
};

// Type 1 carries a reply and no environment; the other types carry service options and an
// environment of two entries. The source records can be freed right after packing because the flat
// form holds offsets, not pointers to them.
void pack_state(int type, Packed *out) {
  asf_pfrecords r = {};
  r.login = make_login("user one", "secret");
  r.service = type == 1 ? make_reply(SQLI_REPLY_STATUS, 2) : make_svcdesc();
  r.env = type == 1 ? nullptr : make_env(2);
  asf_packbuf *b = asf_pack_new(0, 0, out->area.bytes, sizeof out->area.bytes);
  ASSERT_EQ(0, asf_pack_pfstate(b, type, &r));
  out->used = b->used;
  asf_pack_free(b);
  asf_free_login(nullptr, r.login);
  asf_free_svcdesc(nullptr, r.service);
  asf_free_envlist(nullptr, r.env);
}

// Absent records need no test here, since the free routines accept null.
void free_records(asf_pfrecords *r) {
  asf_free_login(nullptr, r->login);
  asf_free_svcdesc(nullptr, r->service);
  asf_free_envlist(nullptr, r->env);
}

TEST_F(AsfPack, ProtocolFamilyStateByAssociationType) {
  for (int type : {1, 2, 3}) {
    SCOPED_TRACE(type);
    Packed p;
    pack_state(type, &p);
    Readback r(p.area.bytes, p.used);
    asf_pfrecords back = {};
    ASSERT_EQ(0, asf_unpack_pfstate(r.b, type, &back));
    ASSERT_NE(nullptr, back.login);
    EXPECT_STREQ("secret", back.login->password);
    ASSERT_NE(nullptr, back.service);
    // The type passed to the unpack decides which kind of service is expected, so it must be the
    // type the state was packed with.
    EXPECT_EQ(type == 1 ? ASF_SVC_REPLY : ASF_SVC_OPTIONS, back.service->kind);
    if (type == 1) {
      EXPECT_EQ(nullptr, back.env);
    } else {
      ASSERT_NE(nullptr, back.env);
      EXPECT_EQ(2, back.env->count);
    }
    free_records(&back);
  }
  // Absent records stay absent.
  Area area;
  asf_packbuf *b = asf_pack_new(0, 0, area.bytes, sizeof area.bytes);
  asf_pfrecords none = {};
  ASSERT_EQ(0, asf_pack_pfstate(b, 2, &none));
  // Three four-byte offsets, for login, service and environment, are all that an empty state
  // takes.
  EXPECT_EQ(12, b->used);
  Readback r(area.bytes, b->used);
  asf_pack_free(b);
  asf_pfrecords back = {};
  ASSERT_EQ(0, asf_unpack_pfstate(r.b, 2, &back));
  EXPECT_EQ(nullptr, back.login);
  EXPECT_EQ(nullptr, back.service);
  EXPECT_EQ(nullptr, back.env);
}

// Copies through memcpy, so the offset need not be aligned and no char array is read as an int.
int32_t word_at(const char *bytes, int offset) {
  int32_t v;
  memcpy(&v, bytes + offset, 4);
  return v;
}

void put_word(char *bytes, int offset, int32_t v) { memcpy(bytes + offset, &v, 4); }

// Every corrupted record is refused, leaves no records and no blocks.
void expect_refused(const char *what, int type, const char *bytes, int n) {
  SCOPED_TRACE(what);
  // Counted before the read-back buffer is made, so exactly one block more is expected at the end.
  long live = asf_alloc_live_count();
  Readback r(bytes, n);
  asf_pfrecords back = {};
  int rc = asf_unpack_pfstate(r.b, type, &back);
  EXPECT_EQ(-1, rc);
  EXPECT_EQ(nullptr, back.login);
  EXPECT_EQ(nullptr, back.service);
  EXPECT_EQ(nullptr, back.env);
  // If a damaged record is accepted by mistake, its records are freed here, so the count below
  // does not report a second failure for them.
  if (rc == 0) free_records(&back);
  EXPECT_LE(r.b->used, n);
  EXPECT_EQ(live, asf_alloc_live_count() - 1) << "only the read-back buffer is live";
}

// Follows the offsets stored in a good state to find the words worth damaging, then changes one
// word at a time. The positions come from the packed bytes themselves, so longer or shorter texts
// in make_login need no change here.
TEST_F(AsfPack, DamagedOffsetsAndLengthsAreRefused) {
  Packed server;
  pack_state(2, &server);
  const char *s = server.area.bytes;
  // Where the parts of the server state lie: state {login, service, env}, login texts.
  const int login = word_at(s, 0), service = word_at(s, 4), env = word_at(s, 8);
  const int user_text = word_at(s, login + 40);
  const int svcopt = word_at(s, service + 4);
  const int database_text = word_at(s, svcopt + 12);
  // The login must follow the three state words at once. The first damage row relies on this: 16
  // lies inside the buffer and is aligned, but is not where the login starts.
  ASSERT_EQ(12, login);

  struct damage {
    const char *what;
    int at;
    int32_t value;
  };
  // Some rows are plainly out of range, others are in range but wrong. "user one" has length 9
  // with its NUL; with 8 the last byte is the letter e, so the text is not terminated. The
  // environment count of 0x10000000 is far more than 2056 bytes can hold, and the last row points
  // the names at the count itself.
  const damage cases[] = {
      {"login not where the state says", 0, 16},
      {"login offset negative", 0, -8},
      {"service descriptor offset past the end", 4, 100000},
      {"environment offset inside the login", 8, login + 4},
      {"user text offset past the end", login + 40, 100000},
      {"user text offset negative", login + 40, -12},
      {"user text offset on the last bytes", login + 40, server.used - 2},
      {"user text length past the end", user_text, 100000},
      {"user text length negative", user_text, -2},
      {"user text length one short of its NUL", user_text, word_at(s, user_text) - 1},
      {"service descriptor of another kind", service, ASF_SVC_REPLY},
      {"service record elsewhere", service + 4, svcopt + 4},
      {"database text length huge", database_text, 0x7fffffff},
      {"environment count huge", env, 0x10000000},
      {"environment count negative", env, -1},
      {"environment names elsewhere", env + 4, env},
  };
  for (const damage &c : cases) {
    // Each row starts from the undamaged state, so a refusal can be traced to that one word.
    Packed copy = server;
    put_word(copy.area.bytes, c.at, c.value);
    expect_refused(c.what, 2, copy.area.bytes, copy.used);
  }

  // Type 1 packs a reply instead, which has one level more: the descriptor leads to the reply, and
  // the word at 28 in the reply leads to a head with the row count and then the rows' offset.
  Packed client;
  pack_state(1, &client);
  const char *k = client.area.bytes;
  const int list = word_at(k, 4);
  const int reply = word_at(k, list + 4);
  const int head = word_at(k, reply + 28);
  const damage client_cases[] = {
      {"reply list head elsewhere", reply + 28, head + 4},
      {"reply row count huge", head, 0x0fffffff},
      {"reply row count negative", head, -3},
      {"reply rows elsewhere", head + 4, -1},
  };
  for (const damage &c : client_cases) {
    Packed copy = client;
    put_word(copy.area.bytes, c.at, c.value);
    expect_refused(c.what, 1, copy.area.bytes, copy.used);
  }

  // A record cut anywhere before its last text ends is refused (what follows that is at most
  // three bytes of alignment).
  for (int n = 0; n < server.used - 3; ++n) {
    // The loop starts at 0 bytes, where even the three state words are missing, and passes through
    // cuts inside records, length words and texts.
    std::string what = "server state cut to " + std::to_string(n) + " bytes";
    expect_refused(what.c_str(), 2, s, n);
  }
  for (int n = 0; n < client.used - 3; ++n) {
    std::string what = "client state cut to " + std::to_string(n) + " bytes";
    expect_refused(what.c_str(), 1, k, n);
  }
}

// Any single byte changed: the unpack either reads a record within the bytes or refuses,
// and gives back every block either way.
TEST_F(AsfPack, AnyDamagedByteStaysWithinTheRecord) {
  // These two types cover both packed forms: the reply without an environment, and the options
  // with one.
  for (int type : {1, 2}) {
    Packed p;
    pack_state(type, &p);
    for (int i = 0; i < p.used; ++i) {
      // In the top byte of a little-endian length or offset, 0x7f makes it huge, 0xff makes it
      // negative and 0x00 usually changes nothing.
      for (unsigned char value : {0x00, 0x7f, 0xff}) {
        Packed copy = p;
        copy.area.bytes[i] = static_cast<char>(value);
        long live = asf_alloc_live_count();
        Readback r(copy.area.bytes, copy.used);
        asf_pfrecords back = {};
        // Success is allowed, since the changed byte may lie in a text or a plain number. Only an
        // accepted record has anything to free; a refused one must already have released its
        // parts.
        if (asf_unpack_pfstate(r.b, type, &back) == 0) free_records(&back);
        // The one extra block is the read-back buffer. The check is fatal because the loops run
        // through every byte three times, and one failure would otherwise be repeated for many of
        // them.
        ASSERT_EQ(live + 1, asf_alloc_live_count()) << "type " << type << " byte " << i;
        ASSERT_LE(r.b->used, copy.used);
      }
    }
  }
}

// Callers such as pack_state and free_records pass absent records without a test, so each routine
// has to return 0 for null.
TEST_F(AsfPack, FreeRoutinesTakeNull) {
  EXPECT_EQ(0, asf_free_login(nullptr, nullptr));
  EXPECT_EQ(0, asf_free_svcopt(nullptr, nullptr));
  EXPECT_EQ(0, asf_free_svcdesc(nullptr, nullptr));
  EXPECT_EQ(0, asf_free_svclist(nullptr, nullptr));
  EXPECT_EQ(0, asf_free_reply(nullptr, nullptr));
  EXPECT_EQ(0, asf_free_envlist(nullptr, nullptr));
  EXPECT_EQ(0, asf_free_ident_texts(nullptr, nullptr));
  EXPECT_EQ(nullptr, asf_strdup(nullptr, nullptr));
  // A raw-bytes descriptor frees its bytes and record.
  sqli_rawsvc *raw = static_cast<sqli_rawsvc *>(asf_alloc(nullptr, sizeof(sqli_rawsvc)));
  // Three blocks are taken here: the bytes, the raw record and the descriptor. The single free at
  // the end must find all three through the kind, or the count after the case is off.
  raw->data = dup("bytes");
  raw->length = 5;
  asf_svcdesc *d = static_cast<asf_svcdesc *>(asf_alloc(nullptr, sizeof(asf_svcdesc)));
  d->kind = ASF_SVC_RAW;
  d->record = raw;
  EXPECT_EQ(0, asf_free_svcdesc(nullptr, d));
}

}  // namespace
