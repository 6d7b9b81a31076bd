// The SQLI connection request and reply: golden bytes for the 6-bit code and the binary forms
// (written out by hand from the wire rules), malformed bodies, the text request and its form
// choice, and the old text reply.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "asf/asffree.h"
#include "asf/asfos.h"
#include "asf/asfpfutl.h"
#include "common/asf_live.h"

namespace {

// Parentheses and braces mean different things for this type: Bytes(5, 0) is five zero bytes,
// while Bytes{5, 0} is the two bytes 5 and 0. The golden bodies below use both, so swapping one
// for the other changes the bytes without a compile error.
typedef std::vector<unsigned char> Bytes;

// The left side is taken by value and extended, so a chain of sums appends strictly from left to
// right and a body reads in wire order.
Bytes operator+(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// With with_zero the closing zero becomes part of the data, as in the binary strings whose length
// word counts it: "alice" is announced as 6. Fixed-width fields are written without it and filled
// up with Bytes(n, 0).
Bytes text(const char *s, bool with_zero = false) {
  Bytes b(s, s + strlen(s));
  if (with_zero) b.push_back(0);
  return b;
}
// Bodies are compared as hex strings so that a failed check prints both byte runs in full. The
// buffer t holds exactly two digits, the blank and the terminator; n of 0 gives an empty string.
std::string hex(const unsigned char *p, int n) {
  std::string s;
  char t[4];
  for (int i = 0; i < n; ++i) {
    snprintf(t, sizeof t, "%02x ", p[i]);
    s += t;
  }
  return s;
}
std::string hex(const Bytes &b) { return hex(b.data(), static_cast<int>(b.size())); }
// A body over all of b.
sqli_body body_of(Bytes &b) {
  int32_t n = static_cast<int32_t>(b.size());
  // Length and room are both the size of b. The body borrows the vector's storage, so b has to
  // outlive it and must not be resized while it is in use; the non-const reference also keeps
  // temporaries from being passed.
  return sqli_body{b.data(), n, n};
}

// Records a parse makes, freed at the end of each case.
struct Parsed {
  // No case expects -99, so a parse that returns 0 without storing a level is noticed.
  int32_t level = -99;
  sqli_login *login = nullptr;
  asf_svcdesc *service = nullptr;
  asf_envlist *env = nullptr;
  asf_ident ident = {};
  int32_t formats[SQLI_FORMATS] = {};
  // This also runs when an ASSERT leaves a test early, and after a refused parse, which may have
  // made some of its records already. Pointers that no parse filled are still null here. The ident
  // is a member, so only its texts are freed and not the record itself.
  ~Parsed() {
    asf_free_login(nullptr, login);
    asf_free_svcdesc(nullptr, service);
    asf_free_envlist(nullptr, env);
    asf_free_ident_texts(nullptr, &ident);
  }
  // The type behind record depends on kind, so the kind is checked before the cast. The result is
  // null both for no service and for a service of another kind, which lets one ASSERT_NE in a test
  // cover both.
  const sqli_svcopt *options() const {
    return service && service->kind == ASF_SVC_OPTIONS
               ? static_cast<const sqli_svcopt *>(service->record)
               : nullptr;
  }
  const sqli_reply_status *reply() const {
    return service && service->kind == ASF_SVC_REPLY
               ? static_cast<const sqli_reply_status *>(service->record)
               : nullptr;
  }
};

class Codec : public AsfLiveCheck {};

// ---- 6-bit code --------------------------------------------------------------------------

TEST_F(Codec, SixBitCodeGoldenVectors) {
  // Bits are taken from the top, six at a time: 00 10 83 splits into 0, 1, 2, 3 and gives "ABCD".
  // A rest is filled with zero bits and gets no padding character, so one byte left over makes two
  // characters and two make three: ff becomes 63 and 48, "_w". The row "...." covers value 62.
  struct Row {
    Bytes bytes;
    const char *chars;
  } rows[] = {
      {{0x00, 0x01, 0x02}, "AAEC"},
      {{0xff, 0xff}, "__8"},
      {{0xff}, "_w"},
      {{0x00}, "AA"},
      {{0xfb, 0xef, 0xbe, 0x10}, "....EA"},
      {{0x00, 0x10, 0x83, 0x10, 0x51, 0x87}, "ABCDEFGH"},
      {{}, ""},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.chars);
    // The zeroed array gives EXPECT_STREQ its terminator whether or not the encoder writes one.
    // The longest row has 8 characters, so 16 leaves spare room.
    char out[16] = {};
    int n = sqli_text_encode(r.bytes.data(), out, static_cast<int>(r.bytes.size()));
    EXPECT_EQ(static_cast<int>(strlen(r.chars)), n);
    EXPECT_EQ(sqli_encoded_length(static_cast<int>(r.bytes.size())), n);
    EXPECT_STREQ(r.chars, out);
    unsigned char back[16];
    // Decoding goes by the character count alone. Bits that do not fill a byte are dropped, so the
    // 18 bits of "__8" come back as two bytes and the 12 bits of "_w" as one.
    int m = sqli_text_decode(r.chars, back, n);
    EXPECT_EQ(hex(r.bytes), hex(back, m));
  }
  // Characters outside the alphabet count as 0.
  unsigned char back[3] = {1, 1, 1};
  // The array starts as ones, so the zeros expected below must have been written by the decoder.
  // Four characters always stand for three bytes, even when three of the four are not in the
  // alphabet.
  EXPECT_EQ(3, sqli_text_decode("!A*=", back, 4));
  EXPECT_EQ(hex(Bytes{0, 0, 0}), hex(back, 3));
}

// ---- binary forms ----------------------------------------------------------------------------

// The 'e' part at level 60 with the number format "IEEEI".
Bytes e_part(int level = 60) {
  // The part takes 14 bytes: the tag, a four-byte level, the length word 6 and "IEEEI" with its
  // zero. Only the lowest byte of the level is filled in, so this helper is good for levels 0 to
  // 255.
  return Bytes{0x00, 'e', 0, 0, 0, static_cast<unsigned char>(level), 0x00, 0x06} +
         text("IEEEI", true);
}

// The request of a client program "baspace" run by alice: no identity strings, a plain program
// service, DBPATH=/tmp, thread 0x1234 on host "h", computer "C", uid 7, gid 8.
Bytes golden_request() {
  // Numbers are big-endian, so thread 0x1234 appears as 00 00 12 34. A string's length word counts
  // its closing zero, "DBPATH" being 7 and "/tmp" 5, and the length 0 marks an absent string. The
  // whole body is 162 bytes and the room and size checks further down are computed from it, so
  // they follow when it changes.
  return Bytes{0x00, 0x64} + e_part() +
         Bytes{0x00, 'l'} + text("baspace") + Bytes(5, 0) +  // program, 12 bytes
         Bytes{0, 0, 0, 0, 0, 0} +                           // identity strings 1-3 absent
         Bytes(12, 0) +                                      // three words
         Bytes{0x00, 0x01} +                                 // login kind
         Bytes{0x00, 0x06} + text("alice", true) +           // user
         Bytes{0x00, 0x00} +                                 // empty password: absent
         text("ba") + Bytes(6, 0) + Bytes{0, 0, 0, 60} +     // product, level
         text("soctcp") + Bytes(2, 0) + Bytes{0, 0, 0, 1} +  // network type, flag
         Bytes{0x00, 'h', 0x00, 0x06, 0, 0, 0, 0} + Bytes(12, 0) +
         Bytes{0x00, 'j', 0x00, 0x01, 0x00, 0x07} + text("DBPATH", true) + Bytes{0x00, 0x05} +
         text("/tmp", true) +
         Bytes{0x00, 'k', 0, 0, 0, 0, 0, 0, 0x12, 0x34, 0, 0, 0, 0} + Bytes{0x00, 0x02, 'h', 0} +
         Bytes{0x00, 0x02, 'C', 0} + Bytes{0x00, 0x00} +
         Bytes{0x00, 't', 0x00, 0x08, 0, 0, 0, 7, 0, 0, 0, 8} + Bytes{0x00, 0x7f};
}

// The records of a request by alice with one environment pair.
struct Request {
  sqli_login login = {};
  sqli_svcopt options = {};
  // This pointer and those in env lead to other members of the same object, so a copied Request
  // would still refer to the original's records. Make each one in place, as the tests do.
  asf_svcdesc service = {ASF_SVC_OPTIONS, &options};
  char *names[1];
  char *values[1];
  asf_envlist env = {1, names, values};
  asf_ident ident = {};
  // The name and value are borrowed, so the caller's strings must stay alive until the build is
  // done. The program is copied instead and has to fit the login's fixed array together with its
  // zero.
  Request(const char *program, const char *name, const char *value) {
    names[0] = const_cast<char *>(name);
    values[0] = const_cast<char *>(value);
    strcpy(login.program, program);
    login.kind = 1;
    login.user = const_cast<char *>("alice");
  }
};

// These values are the same request that golden_request() spells out in bytes. Change both
// together, or the byte-for-byte test fails.
struct RequestRecords : Request {
  RequestRecords() : Request("baspace", "DBPATH", "/tmp") {
    login.password = const_cast<char *>("");
    // Only the letters are copied, and the rest of the field stays zero from the login's
    // initialization. The golden bytes and the parse check cover all 8 bytes, so that filling
    // matters.
    memcpy(login.options.product, "ba", 2);
    login.options.level = 60;
    memcpy(login.options.nettype, "soctcp", 6);
    login.options.flag = 1;
    options.kind = 6;
    ident.thread_id = 0x1234;
    ident.host = const_cast<char *>("h");
    ident.computer = const_cast<char *>("C");
    ident.uid = 7;
    ident.gid = 8;
  }
  // The codec uses one signature for both directions and takes the address of each record pointer,
  // because a parse has to hand records back. For a build the locals only lend their addresses.
  // The number formats are an output of parsing, so null is passed for them.
  int build(asf_cb *cb, sqli_body *body, int32_t level = 60) {
    sqli_login *l = &login;
    asf_svcdesc *s = &service;
    asf_envlist *e = &env;
    return sqli_binary_message_io(cb, SQLI_BUILD, body, &level, &l, &s, &e, &ident, nullptr);
  }
};

// The bytes are taken by value because body_of needs a modifiable object, and callers pass
// temporaries such as golden_request(). That copy is gone when this returns, so nothing in p may
// point into it; the string checks made afterwards depend on this.
int parse_message(asf_cb *cb, Bytes bytes, Parsed &p) {
  sqli_body body = body_of(bytes);
  return sqli_binary_message_io(cb, SQLI_PARSE, &body, &p.level, &p.login, &p.service, &p.env,
                                &p.ident, p.formats);
}

TEST_F(Codec, BinaryRequestBuildsByteForByte) {
  RequestRecords rq;
  unsigned char data[SQLI_BODY_ROOM];
  sqli_body body = {data, 0, sizeof data};
  asf_cb cb = {};
  ASSERT_EQ(0, rq.build(&cb, &body));
  // The array is not initialized, so only the body.length bytes that the build reports can be
  // compared.
  EXPECT_EQ(hex(golden_request()), hex(data, body.length));
}

TEST_F(Codec, BinaryRequestParsesFieldForField) {
  asf_cb cb = {};
  Parsed p;
  ASSERT_EQ(0, parse_message(&cb, golden_request(), p)) << cb.asfcode;
  EXPECT_EQ(60, p.level);
  EXPECT_EQ(16, p.formats[0]);
  EXPECT_EQ(0, p.formats[1]);  // "IEEEI"
  EXPECT_EQ(0, p.formats[2]);
  ASSERT_NE(nullptr, p.login);
  EXPECT_STREQ("baspace", p.login->program);
  EXPECT_EQ(nullptr, p.login->ident1);
  EXPECT_EQ(1, p.login->kind);
  EXPECT_STREQ("alice", p.login->user);
  // The request was built from an empty password, not a null one. Both go out as the length 0, so
  // the difference is lost and the reader gets null.
  EXPECT_EQ(nullptr, p.login->password);
  // Product and network type are compared over all 8 bytes, since the filling belongs to the field
  // and a string comparison would stop at the first zero.
  EXPECT_EQ(0, memcmp("ba\0\0\0\0\0\0", p.login->options.product, 8));
  EXPECT_EQ(60, p.login->options.level);
  EXPECT_EQ(0, memcmp("soctcp\0\0", p.login->options.nettype, 8));
  EXPECT_EQ(1, p.login->options.flag);
  ASSERT_NE(nullptr, p.options());
  EXPECT_EQ(6, p.options()->kind);
  EXPECT_EQ(nullptr, p.options()->server);
  ASSERT_NE(nullptr, p.env);
  ASSERT_EQ(1, p.env->count);
  EXPECT_STREQ("DBPATH", p.env->names[0]);
  EXPECT_STREQ("/tmp", p.env->values[0]);
  EXPECT_EQ(0x1234, p.ident.thread_id);
  EXPECT_STREQ("h", p.ident.host);
  EXPECT_STREQ("C", p.ident.computer);
  EXPECT_EQ(nullptr, p.ident.cwd);
  EXPECT_EQ(7, p.ident.uid);
  EXPECT_EQ(8, p.ident.gid);
}

// A refusal of the server: error -329 with one detail row, as a server writes it.
Bytes golden_refusal() {
  // In the 'f' block the six carried bytes come first, then the error as a signed 16-bit word:
  // 0xfeb7 is 65207, and 65207 - 65536 = -329. The level and the row count follow. A detail's
  // length counts only its letters, 3 for "abc", unlike the strings of a request, which include
  // their zero.
  return Bytes{0x00, 0x64} + e_part() + Bytes{0x00, 'f', 1, 2, 3, 4, 5, 6} +
         Bytes{0xfe, 0xb7, 0x00, 0x00, 0x00, 0x3c, 0x00, 0x01} +
         Bytes{0x00, 0x05, 0x00, 0x03} + text("abc") + Bytes{0x00, 0x7f};
}

TEST_F(Codec, BinaryReplyBuildsAndParses) {
  // The minimal acceptance: 18 bytes.
  unsigned char data[SQLI_BODY_ROOM];
  sqli_body body = {data, 0, sizeof data};
  asf_cb cb = {};
  int32_t level = 60;
  ASSERT_EQ(0, sqli_binary_message_io(&cb, SQLI_BUILD, &body, &level, nullptr, nullptr, nullptr,
                                      nullptr, nullptr));
  // With no records given, nothing is written between the 'e' part and the end word: 2 bytes of
  // mark, 14 of 'e' part and 2 of end word make the 18.
  EXPECT_EQ(hex(Bytes{0x00, 0x64} + e_part() + Bytes{0x00, 0x7f}), hex(data, body.length));

  sqli_detail row = {5, 3, const_cast<char *>("abc")};
  sqli_reply_status reply = {};
  reply.status = SQLI_REPLY_STATUS;
  memcpy(reply.carried, "\1\2\3\4\5\6", 6);
  reply.error = -329;
  reply.level = 60;
  reply.count = 1;
  reply.rows = &row;
  asf_svcdesc service = {ASF_SVC_REPLY, &reply};
  asf_svcdesc *s = &service;
  // The body still has length 18 from the build before, so the comparison below holds only if a
  // build starts again at the front and does not append.
  ASSERT_EQ(0, sqli_binary_message_io(&cb, SQLI_BUILD, &body, &level, nullptr, &s, nullptr,
                                      nullptr, nullptr));
  EXPECT_EQ(hex(golden_refusal()), hex(data, body.length));

  Parsed p;
  ASSERT_EQ(0, parse_message(&cb, golden_refusal(), p));
  EXPECT_EQ(nullptr, p.login);
  ASSERT_NE(nullptr, p.reply());
  EXPECT_EQ(SQLI_REPLY_STATUS, p.reply()->status);
  EXPECT_EQ(-329, p.reply()->error);  // signed, so the next-candidate rule sees it
  EXPECT_EQ(0, memcmp("\1\2\3\4\5\6", p.reply()->carried, 6));
  EXPECT_EQ(60, p.reply()->level);
  ASSERT_EQ(1, p.reply()->count);
  EXPECT_EQ(5, p.reply()->rows[0].code);
  // The wire has no terminator inside the detail, only its length, so the parsed record must
  // supply one for the text to be usable as a string.
  EXPECT_STREQ("abc", p.reply()->rows[0].text);
}

TEST_F(Codec, ReplyStringListIsCappedAt120) {
  // All 130 entries may share one literal because building only reads them.
  std::vector<char *> names(130, const_cast<char *>("db"));
  sqli_reply_status reply = {};
  reply.status = SQLI_REPLY_LIST;
  reply.count = 130;
  reply.strings = names.data();
  asf_svcdesc service = {ASF_SVC_REPLY, &reply};
  asf_svcdesc *s = &service;
  unsigned char data[SQLI_BODY_ROOM];
  sqli_body body = {data, 0, sizeof data};
  asf_cb cb = {};
  int32_t level = 60;
  ASSERT_EQ(0, sqli_binary_message_io(&cb, SQLI_BUILD, &body, &level, nullptr, &s, nullptr,
                                      nullptr, nullptr));
  // The first 16 bytes are the mark and the 'e' part, so the list block starts at offset 16. The
  // count word is already the reduced 120, and the last ten names are dropped while the build
  // still returns 0. A parse refuses a count of 121, so without the cap such a reply could not be
  // read back.
  EXPECT_EQ(hex(Bytes{0x00, 'g', 0x00, 120, 0x00, 0x03, 'd', 'b', 0}), hex(data + 16, 9));
  Parsed p;
  ASSERT_EQ(0, parse_message(&cb, Bytes(data, data + body.length), p));
  ASSERT_NE(nullptr, p.reply());
  EXPECT_EQ(SQLI_REPLY_LIST, p.reply()->status);
  EXPECT_EQ(120, p.reply()->count);
  EXPECT_STREQ("db", p.reply()->strings[119]);
}

TEST_F(Codec, BuildThatDoesNotFitFails) {
  RequestRecords rq;
  unsigned char data[SQLI_BODY_ROOM];
  asf_cb cb = {};
  // Room for all but the end word: no truncated request is produced.
  sqli_body body = {data, 0, static_cast<int32_t>(golden_request().size()) - 1};
  EXPECT_EQ(-1, rq.build(&cb, &body));
  EXPECT_EQ(-408, cb.asfcode);
  // A body that the header's 16-bit length could not announce is refused too.
  std::string big(2100, 'x');
  rq.values[0] = &big[0];
  // The full room is given back here, otherwise the small room of the previous step would be the
  // cause of the refusal.
  body = {data, 0, sizeof data};
  // The control block is cleared before each further call, so that the code checked next comes
  // from that call and is not left from an earlier one.
  cb = asf_cb();
  EXPECT_EQ(-1, rq.build(&cb, &body));
  EXPECT_EQ(-408, cb.asfcode);
  // The golden body holds the four letters of "/tmp", so a value of n characters makes golden size
  // - 4 + n bytes; setting that equal to SQLI_BODY_MAX gives this n. It is below 2100, so the
  // string only shrinks, its storage stays where it is and the pointer in rq.values[0] remains
  // good.
  big.resize(SQLI_BODY_MAX - golden_request().size() + 4);  // exactly the largest body
  cb = asf_cb();
  ASSERT_EQ(0, rq.build(&cb, &body));
  EXPECT_EQ(SQLI_BODY_MAX, body.length);
}

TEST_F(Codec, AcceptedShapesOfABinaryBody) {
  asf_cb cb = {};
  {
    // A body that ends after the 'e' part.
    Parsed p;
    ASSERT_EQ(0, parse_message(&cb, Bytes{0x00, 0x64} + e_part(55), p));
    EXPECT_EQ(55, p.level);
    EXPECT_EQ(nullptr, p.login);
    EXPECT_EQ(-1, p.ident.uid);  // what a parse starts from
    // Parsed starts its ident at zero, so the -1 shows that the parse itself sets the ids before
    // it reads any block.
    EXPECT_EQ(-1, p.ident.thread_id);
  }
  {
    // An unknown tag with length 3 is skipped and the blocks after it are read; a second
    // environment block ends the parse with what was read, whatever follows.
    Parsed p;
    // The second 'j' block announces 9 pairs and is followed by far too few bytes. Reading it
    // would fail like the "pairs past the end" case further down, so a result of 0 proves that the
    // parse stopped at its tag.
    Bytes b = Bytes{0x00, 0x64} + e_part() + Bytes{0x00, 'z', 0x00, 0x03, 9, 9, 9} +
              Bytes{0x00, 'j', 0x00, 0x01, 0x00, 0x02, 'A', 0, 0x00, 0x02, '1', 0} +
              Bytes{0x00, 'j', 0x00, 0x09, 0xff} + Bytes{0x00, 0x7f};
    ASSERT_EQ(0, parse_message(&cb, b, p)) << cb.asfcode;
    ASSERT_NE(nullptr, p.env);
    ASSERT_EQ(1, p.env->count);
    EXPECT_STREQ("A", p.env->names[0]);
    EXPECT_STREQ("1", p.env->values[0]);
  }
  {
    // A length word with its top bit set is an absent string; the last byte is forced to 0.
    Parsed p;
    Bytes b = Bytes{0x00, 0x64} + e_part() + Bytes{0x00, 'k', 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3} +
              Bytes{0x80, 0x00} + Bytes{0x00, 0x03, 'p', 'c', 'x'} + Bytes{0x00, 0x00} +
              Bytes{0x00, 't', 0x00, 0x0a, 0, 0, 0, 5, 0, 0, 0, 6, 0xaa, 0xbb, 0x00, 0x7f};
    ASSERT_EQ(0, parse_message(&cb, b, p));
    EXPECT_EQ(nullptr, p.ident.host);
    EXPECT_STREQ("pc", p.ident.computer);
    // The 'k' block starts with three words, filled here with 1, 2 and 3 so that a thread id taken
    // from the wrong place shows. It is the second one.
    EXPECT_EQ(2, p.ident.thread_id);
    EXPECT_EQ(5, p.ident.uid);
    EXPECT_EQ(6, p.ident.gid);  // the 't' block's two extra bytes skipped
  }
}

TEST_F(Codec, MalformedBinaryBodiesAreRefused) {
  // A login block that is complete up to its 12-byte program, so the rows that use it have their
  // damage in the fields behind the program.
  Bytes login_head = Bytes{0x00, 'l'} + text("baspace") + Bytes(5, 0);
  // Each row breaks one rule. Most announce more than follows: length 9 with one byte, 0x10 with
  // two, 0x7fff detail rows or 0x1000 pairs with hardly any data. "121 strings" is complete
  // instead: its 242 zero bytes are 121 empty length words, so only the count, one above the limit
  // of 120, can cause the refusal.
  struct Row {
    const char *name;
    Bytes body;
  } rows[] = {
      {"no mark", e_part() + Bytes{0x00, 0x7f}},
      {"mark without e", Bytes{0x00, 0x64, 0x00, 'l'}},
      {"cut in the e part", Bytes{0x00, 0x64, 0x00, 'e', 0, 0}},
      {"format past the end", Bytes{0x00, 0x64, 0x00, 'e', 0, 0, 0, 60, 0x00, 0x09, 'I'}},
      {"string past the end", Bytes{0x00, 0x64} + e_part() + login_head + Bytes{0x00, 0x09, 'a'}},
      {"cut in the login", Bytes{0x00, 0x64} + e_part() + login_head + Bytes{0, 0, 0, 0, 0, 0}},
      {"block past the end", Bytes{0x00, 0x64} + e_part() + Bytes{0x00, 'z', 0x00, 0x10, 1, 2}},
      {"raw service past the end", Bytes{0x00, 0x64} + e_part() + Bytes{0x00, 'i', 0x01, 0x00, 1}},
      {"121 strings", Bytes{0x00, 0x64} + e_part() + Bytes{0x00, 'g', 0x00, 121} +
                          Bytes(242, 0) + Bytes{0x00, 0x7f}},
      {"detail rows past the end",
       Bytes{0x00, 0x64} + e_part() + Bytes{0x00, 'f', 1, 2, 3, 4, 5, 6, 0, 1, 0, 0, 0, 60, 0x7f,
                                            0xff, 0, 1, 0, 9, 'x'}},
      {"detail text past the end",
       Bytes{0x00, 0x64} + e_part() + Bytes{0x00, 'f', 1, 2, 3, 4, 5, 6, 0, 1, 0, 0, 0, 60, 0, 1,
                                            0, 1, 0, 9, 'x'}},
      {"pairs past the end", Bytes{0x00, 0x64} + e_part() + Bytes{0x00, 'j', 0x10, 0x00, 0, 0}},
      {"short ids", Bytes{0x00, 0x64} + e_part() + Bytes{0x00, 't', 0x00, 0x04, 0, 0, 0, 1}},
      {"half a tag", Bytes{0x00, 0x64} + e_part() + Bytes{0x00}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    asf_cb cb = {};
    // A new Parsed for each row, because a parse may fail after it has made some records; the
    // destructor then frees them before the next row.
    Parsed p;
    EXPECT_EQ(-1, parse_message(&cb, r.body, p));
    EXPECT_EQ(-408, cb.asfcode);
  }
  // Parsing needs its output records.
  asf_cb cb = {};
  // The body is the well-formed golden one, so the refusal can only come from the null outputs,
  // and it has its own code, different from the -408 of a bad body.
  Bytes b = golden_request();
  sqli_body body = body_of(b);
  EXPECT_EQ(-1, sqli_binary_message_io(&cb, SQLI_PARSE, &body, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr));
  EXPECT_EQ(-27003, cb.asfcode);
}

TEST_F(Codec, KindOfAReceivedRequest) {
  struct Row {
    Bytes bytes;
    int kind;
  } rows[] = {
      {golden_request(), 2},
      {text("kelvane bob"), 1},
      {Bytes{0x00, 0x64, 0x00, 'l'}, -1},
      {Bytes{0x00, 0x63}, -1},
      {Bytes{'k'}, -1},
  };
  for (const Row &r : rows) {
    asf_cb cb = {};
    Bytes b = r.bytes;
    sqli_body body = body_of(b);
    // The result is 2 for the binary form, 1 for text and -1 when it is neither. The mark 00 64
    // alone does not decide for binary: with 'l' after it instead of 'e' the body is refused. One
    // byte is too short to judge, even a letter.
    EXPECT_EQ(r.kind, sqli_request_kind_of(&cb, &body)) << hex(r.bytes);
    EXPECT_EQ(r.kind < 0 ? -408 : 0, cb.asfcode);
  }
}

// ---- form of a request -----------------------------------------------------------------------

TEST_F(Codec, TextFormOnlyWhenNoFieldCanChangeTheLine) {
  // The two results can differ. needs_binary says that some field would be misread on a text line,
  // while form also looks at the program: "baspace" has only clean fields, so needs_binary is 0,
  // yet its form is 2. "kelvane" and "srvcvls" get the text form 1 when their fields allow it.
  struct Row {
    const char *name;
    const char *program, *user, *password, *ident1, *database, *directory, *group, *env_value;
    int needs_binary;
    int form;
  } rows[] = {
      {"clean", "kelvane", "bob", "pw", "id1", "stores", nullptr, nullptr, "1", 0, 1},
      {"clean server program", "srvcvls", "bob", nullptr, "id1", "stores", nullptr, nullptr, "1",
       0, 1},
      {"other program", "baspace", "bob", "pw", "id1", "stores", nullptr, nullptr, "1", 0, 2},
      {"password with a blank", "kelvane", "bob", "p w", "id1", "stores", nullptr, nullptr, "1",
       1, 2},
      {"user with '='", "kelvane", "a=b", "pw", "id1", "stores", nullptr, nullptr, "1", 1, 2},
      {"user with a newline", "kelvane", "bob\n-pX", nullptr, "id1", "stores", nullptr, nullptr,
       "1", 1, 2},
      {"empty user", "kelvane", "", "pw", "id1", "stores", nullptr, nullptr, "1", 1, 2},
      {"empty identity", "kelvane", "bob", "pw", "", "stores", nullptr, nullptr, "1", 1, 2},
      // Without a password the word after the user would be read as one.
      {"identity as a password", "kelvane", "bob", nullptr, "-pX", "stores", nullptr, nullptr,
       "1", 1, 2},
      {"identity as an option", "kelvane", "bob", "pw", "-e", "stores", nullptr, nullptr, "1", 1,
       2},
      {"database with an encoded part", "kelvane", "bob", "pw", "id1", "db :AAEC", nullptr,
       nullptr, "1", 1, 2},
      {"database with a tab", "kelvane", "bob", "pw", "id1", "db\t-e", nullptr, nullptr, "1", 1,
       2},
      {"directory as an option", "kelvane", "bob", "pw", "id1", "stores", "-b", nullptr, "1", 1,
       2},
      {"group as an option", "kelvane", "bob", "pw", "id1", "stores", nullptr, "-gr", "1", 1, 2},
      {"value with a blank", "kelvane", "bob", "pw", "id1", "stores", nullptr, nullptr, "a b", 1,
       2},
      {"value with '='", "kelvane", "bob", "pw", "id1", "stores", nullptr, nullptr, "a=b", 1, 2},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    sqli_login login = {};
    strcpy(login.program, r.program);
    login.user = const_cast<char *>(r.user);
    login.password = const_cast<char *>(r.password);
    login.ident1 = const_cast<char *>(r.ident1);
    login.ident2 = const_cast<char *>("id2");
    sqli_svcopt o = {};
    // The kind stays 2 in every row, so the directory and group rows show that these fields are
    // examined for a plain database request as well.
    o.kind = 2;
    o.database = const_cast<char *>(r.database);
    o.directory = const_cast<char *>(r.directory);
    o.group = const_cast<char *>(r.group);
    asf_svcdesc service = {ASF_SVC_OPTIONS, &o};
    char *names[] = {const_cast<char *>("A")};
    char *values[] = {const_cast<char *>(r.env_value)};
    asf_envlist env = {1, names, values};
    EXPECT_EQ(r.needs_binary, sqli_needs_binary(&login, &service, &env));
    EXPECT_EQ(r.form, sqli_request_form(&login, &service, &env));
  }
  // A raw service goes binary even for the program "kelvane" and with no environment list at all.
  sqli_rawsvc raw = {const_cast<char *>("x"), 1};
  asf_svcdesc service = {ASF_SVC_RAW, &raw};
  sqli_login login = {};
  strcpy(login.program, "kelvane");
  EXPECT_EQ(2, sqli_request_form(&login, &service, nullptr));
}

TEST_F(Codec, InjectedFieldsGoBinaryAndArriveAsWritten) {
  // Each of these, on a text line, would add an encoded part, an option or a word.
  const char *databases[] = {"db :AAEC", "db -e", "db\n-gr g", "x=y"};
  for (const char *db : databases) {
    SCOPED_TRACE(db);
    RequestRecords rq;
    // With "baspace" the form would be binary whatever the database held, so the program is
    // changed to one that may use the text form.
    strcpy(rq.login.program, "kelvane");
    rq.login.ident1 = rq.login.ident2 = const_cast<char *>("id");
    rq.options.kind = 2;
    rq.options.database = const_cast<char *>(db);
    ASSERT_EQ(2, sqli_request_form(&rq.login, &rq.service, &rq.env));
    unsigned char data[SQLI_BODY_ROOM];
    sqli_body body = {data, 0, sizeof data};
    asf_cb cb = {};
    ASSERT_EQ(0, rq.build(&cb, &body));
    Parsed p;
    ASSERT_EQ(0, parse_message(&cb, Bytes(data, data + body.length), p));
    ASSERT_NE(nullptr, p.options());
    EXPECT_EQ(2, p.options()->kind);
    // Flags of 0 and a null group show that no part of the database name was taken for an option,
    // not even in "db\n-gr g", which spells out a group option.
    EXPECT_EQ(0, p.options()->flags);
    EXPECT_STREQ(db, p.options()->database);
    EXPECT_EQ(nullptr, p.options()->group);
  }
}

// ---- text request ----------------------------------------------------------------------------

struct TextRequest : Request {
  unsigned char data[SQLI_BODY_ROOM];
  // The body points at this object's own buffer, one more reason not to copy it.
  sqli_body body = {data, 0, sizeof data};
  TextRequest() : Request("kelvane", "A", "1") {
    login.ident1 = const_cast<char *>("id1");
    login.ident2 = const_cast<char *>("id2");
    login.words[0] = 3;
    login.options.level = 50;
    login.options.flag = 1;
    options.kind = 2;
    options.flags = 0x4;
    options.database = const_cast<char *>("stores");
    options.server = const_cast<char *>("srv1");
    ident.thread_id = 9;
    ident.uid = 7;
    ident.gid = 8;
  }
  int build(asf_cb *cb, int32_t level = 50) {
    sqli_login *l = &login;
    asf_svcdesc *s = &service;
    asf_envlist *e = &env;
    return sqli_text_request_io(cb, SQLI_BUILD, &body, &level, &l, &s, &e, &ident, nullptr);
  }
  // The buffer is read up to its first zero, so this may be called only after a build has
  // succeeded and written the closing zero.
  std::string line() const { return std::string(reinterpret_cast<const char *>(data)); }
};

// This takes a body rather than bytes, so the body of a TextRequest can be parsed straight after
// its build, with the length that the build stored.
int parse_text(asf_cb *cb, sqli_body *body, Parsed &p) {
  return sqli_text_request_io(cb, SQLI_PARSE, body, &p.level, &p.login, &p.service, &p.env,
                              &p.ident, p.formats);
}

TEST_F(Codec, TextRequestBuildsItsLineAndEncodedPart) {
  TextRequest t;
  asf_cb cb = {};
  ASSERT_EQ(0, t.build(&cb));
  std::string line = t.line();
  // The empty password leaves two blanks in a row.
  const std::string head = "kelvane alice  id1 id2 -dstores -e -fIEEEI A=1 :";
  // Flag 0x4 appears as "-e" and the one environment pair as "A=1". The server name, the ids and
  // the login words have no place on the readable line and go into the encoded part after the
  // colon.
  ASSERT_EQ(head, line.substr(0, head.size()));
  EXPECT_EQ(static_cast<int>(line.size()) + 1, t.body.length);  // the zero counts
  EXPECT_EQ(0, t.data[t.body.length - 1]);
  // The encoded part is the 'm' record.
  std::string chars = line.substr(head.size());
  unsigned char raw[SQLI_BODY_ROOM];
  int n = sqli_text_decode(chars.c_str(), raw, static_cast<int>(chars.size()));
  // The record repeats the program and carries what the line cannot show: level 50, login word 3,
  // kind 2 with flags 4, and "srv1". The 'k' and 't' blocks have the same layout as in a binary
  // request, and the same end word closes it. User, identities and database are left out, since
  // the line has them.
  Bytes expected = Bytes{0x00, 'm', 0, 0, 0, 50} + Bytes(8, 0) + Bytes{0, 0, 0, 50} + Bytes(8, 0) +
                   Bytes{0, 0, 0, 1} + Bytes{0, 0, 0, 3} + Bytes(8, 0) + text("kelvane") +
                   Bytes(5, 0) + Bytes{0x00, 0x00} + Bytes{0x00, 0x02, 0, 0, 0, 4} +
                   Bytes{0x00, 0x05} + text("srv1", true) +
                   Bytes{0x00, 'k', 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0} +
                   Bytes{0x00, 't', 0x00, 0x08, 0, 0, 0, 7, 0, 0, 0, 8, 0x00, 0x7f};
  EXPECT_EQ(hex(expected), hex(raw, n));

  Parsed p;
  ASSERT_EQ(0, parse_text(&cb, &t.body, p)) << cb.asfcode;
  EXPECT_EQ(50, p.level);
  EXPECT_STREQ("kelvane", p.login->program);
  EXPECT_STREQ("alice", p.login->user);
  EXPECT_EQ(nullptr, p.login->password);
  EXPECT_STREQ("id1", p.login->ident1);  // words 2 and 3
  EXPECT_STREQ("id2", p.login->ident2);
  EXPECT_EQ(3, p.login->words[0]);
  EXPECT_EQ(50, p.login->options.level);
  ASSERT_NE(nullptr, p.options());
  EXPECT_EQ(2, p.options()->kind);
  EXPECT_EQ(0x4, p.options()->flags);
  EXPECT_STREQ("stores", p.options()->database);
  EXPECT_STREQ("srv1", p.options()->server);
  ASSERT_EQ(1, p.env->count);
  EXPECT_STREQ("A", p.env->names[0]);
  EXPECT_STREQ("1", p.env->values[0]);
  EXPECT_EQ(9, p.ident.thread_id);
  EXPECT_EQ(7, p.ident.uid);
  EXPECT_EQ(0, p.formats[1]);
}

TEST_F(Codec, ServiceOptionTexts) {
  // Kinds 1 and 3 write "-" in place of a missing directory, which keeps the following words in
  // position. Flag 0x80 writes the log name after "-l", so "lg" becomes "-llg", and 0x1000000
  // writes it after "-a". Flag 0x10 turns "-g grp" into "-gr grp m1". Kind 11 depends on the
  // database: "-d" with one, "-p" without.
  struct Row {
    int kind;
    int32_t flags;
    const char *database, *directory, *logname, *group, *member;
    const char *text;
  } rows[] = {
      {1, 0, "db", nullptr, nullptr, nullptr, nullptr, "-cdb -"},
      {1, 0x800, "db", "/d", nullptr, nullptr, nullptr, "-cdb /d -b"},
      {1, 0x80, "db", nullptr, "lg", nullptr, nullptr, "-cdb - -llg"},
      {1, 0x1000000, "db", nullptr, "lg", nullptr, nullptr, "-cdb - -alg"},
      {2, 0, "db", nullptr, nullptr, nullptr, nullptr, "-ddb"},
      {3, 0x80, "db", nullptr, "lg", nullptr, nullptr, "-sdb - -llg"},
      {4, 0x40, "db", nullptr, nullptr, nullptr, nullptr, "-ndb -n"},
      {5, 0, "db", nullptr, nullptr, nullptr, nullptr, "-rdb"},
      {6, 0, nullptr, nullptr, nullptr, nullptr, nullptr, "-p"},
      {7, 0, nullptr, "/dir", nullptr, nullptr, nullptr, "-l/dir"},
      {10, 0, nullptr, nullptr, nullptr, nullptr, nullptr, "-x"},
      {11, 0, "db", nullptr, nullptr, nullptr, nullptr, "-ddb"},
      {11, 0, nullptr, nullptr, nullptr, nullptr, nullptr, "-p"},
      {2, 0x10, "db", nullptr, nullptr, "grp", "m1", "-ddb -gr grp m1"},
      {2, 0, "db", nullptr, nullptr, "grp", nullptr, "-ddb -g grp"},
  };
  for (const Row &r : rows) {
    // The initializer goes by position and sqli_svcopt has member before group, the reverse of
    // Row. The null in third place is the server, which is not part of the option text.
    sqli_svcopt o = {r.kind, r.flags, nullptr, const_cast<char *>(r.database),
                     const_cast<char *>(r.directory), const_cast<char *>(r.logname),
                     const_cast<char *>(r.member), const_cast<char *>(r.group)};
    char text[SQLI_SVCOPT_TEXT_MAX];
    asf_cb cb = {};
    ASSERT_EQ(0, sqli_svcopt_text(&cb, &o, text)) << r.text;
    EXPECT_STREQ(r.text, text);
  }
  // Kind 9 can be read from a line, as "-V" in the next test shows, but it has no text to build
  // from and is refused.
  sqli_svcopt o = {9, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  char text[SQLI_SVCOPT_TEXT_MAX];
  asf_cb cb = {};
  EXPECT_EQ(-1, sqli_svcopt_text(&cb, &o, text));
  EXPECT_EQ(-25563, cb.asfcode);
}

const char *server_of_candidate(asf_cb *) { return "cand_srv"; }

TEST_F(Codec, TextRequestsAsAnOlderClientWritesThem) {
  // The source supplies the server for requests whose line cannot name one. In the rows below
  // kinds 1 to 4 get "cand_srv", and the others keep a null server.
  sqli_set_server_name_source(server_of_candidate);
  // Reading sets flags beyond those that name an option: "-cnew dir -b" gives 0x800 plus 0x1, and
  // "-cnew /a/b -llog1" gives 0x80 plus 0x2, so 0x1 goes with no log and 0x2 with one. A "-" reads
  // as no directory. The format is 0 for "-fIEEEI", 16 for a bare "-f" and 1 when the option is
  // absent.
  struct Row {
    const char *line;
    const char *password, *ident1, *ident2;
    int kind;
    int32_t flags;
    const char *database, *directory, *logname, *group, *member, *server;
    int format;
  } rows[] = {
      {"kelvane bob -psecret i1 i2 -p -fIEEEI", "secret", "i1", "i2", 6, 0, nullptr, nullptr,
       nullptr, nullptr, nullptr, nullptr, 0},
      {"kelvane bob  i1 i2 -dstores -e -f", nullptr, "i1", "i2", 2, 0x4, "stores", nullptr,
       nullptr, nullptr, nullptr, "cand_srv", 16},
      {"kelvane bob i1 i2 -cnew dir -b", nullptr, "i1", "i2", 1, 0x801, "new", "dir", nullptr,
       nullptr, nullptr, "cand_srv", 1},
      {"kelvane bob i1 i2 -cnew /a/b -llog1 -fIEEEI", nullptr, "i1", "i2", 1, 0x82, "new", nullptr,
       "log1", nullptr, nullptr, "cand_srv", 0},
      {"kelvane bob i1 i2 -cnew - -fIEEEI", nullptr, "i1", "i2", 1, 0x1, "new", nullptr, nullptr,
       nullptr, nullptr, "cand_srv", 0},
      {"kelvane bob i1 i2 -sdb - -alog2", nullptr, "i1", "i2", 3, 0x1000002, "db", nullptr, "log2",
       nullptr, nullptr, "cand_srv", 1},
      {"kelvane bob i1 i2 -ndb -n", nullptr, "i1", "i2", 4, 0x40, "db", nullptr, nullptr, nullptr,
       nullptr, "cand_srv", 1},
      {"kelvane bob i1 i2 -l/x/y", nullptr, "i1", "i2", 7, 0, nullptr, "/x/y", nullptr, nullptr,
       nullptr, nullptr, 1},
      {"kelvane bob i1 i2 -Xdb9", nullptr, "i1", "i2", 11, 0, "db9", nullptr, nullptr, nullptr,
       nullptr, nullptr, 1},
      {"kelvane bob i1 i2 -V", nullptr, "i1", "i2", 9, 0, nullptr, nullptr, nullptr, nullptr,
       nullptr, nullptr, 1},
      {"kelvane bob i1 i2 -ddb -gr grp m1 -fIEEEI", nullptr, "i1", "i2", 2, 0x10, "db", nullptr,
       nullptr, "grp", "m1", "cand_srv", 0},
      {"kelvane bob i1 i2 -ddb -g grp -fIEEEI", nullptr, "i1", "i2", 2, 0, "db", nullptr, nullptr,
       "grp", nullptr, "cand_srv", 0},
      {"kelvane bob i1 i2 -t -g grp m", nullptr, "i1", "i2", 8, 0, nullptr, nullptr, nullptr,
       nullptr, nullptr, nullptr, 1},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    Bytes b = text(r.line, true);
    sqli_body body = body_of(b);
    asf_cb cb = {};
    Parsed p;
    ASSERT_EQ(0, parse_text(&cb, &body, p)) << cb.asfcode;
    // Without an encoded part: "kelvane", level 0, options level 50 and flag 1.
    EXPECT_EQ(0, p.level);
    EXPECT_STREQ("kelvane", p.login->program);
    EXPECT_EQ(50, p.login->options.level);
    EXPECT_EQ(1, p.login->options.flag);
    EXPECT_STREQ("bob", p.login->user);
    // EXPECT_STREQ takes null on both sides as equal but does not match null with "", so these
    // checks also tell an absent word from an empty one.
    EXPECT_STREQ(r.password, p.login->password);
    EXPECT_STREQ(r.ident1, p.login->ident1);
    EXPECT_STREQ(r.ident2, p.login->ident2);
    const sqli_svcopt *o = p.options();
    ASSERT_NE(nullptr, o);
    EXPECT_EQ(r.kind, o->kind);
    EXPECT_EQ(r.flags, o->flags);
    EXPECT_STREQ(r.database, o->database);
    EXPECT_STREQ(r.directory, o->directory);
    EXPECT_STREQ(r.logname, o->logname);
    EXPECT_STREQ(r.group, o->group);
    EXPECT_STREQ(r.member, o->member);
    EXPECT_STREQ(r.server, o->server);
    EXPECT_EQ(r.format, p.formats[1]);
  }
  // The source stays in force after this test, so it is taken out again for the cases that follow.
  sqli_set_server_name_source(nullptr);
}

TEST_F(Codec, MalformedTextRequests) {
  // "AAE" decodes to only two bytes, 00 01, and "AAAAAA" to four zeros, while the record has to
  // begin with 00 and 'm'. The last row has "-s" without the directory and log words that must
  // follow it.
  struct Row {
    const char *name;
    Bytes body;
    int error;
  } rows[] = {
      {"no closing zero", text("kelvane bob i1 i2 -p"), -408},
      {"short encoded part", text("kelvane bob i1 i2 -p :AAE", true), -408},
      {"encoded part of another record", text("kelvane bob i1 i2 -p :AAAAAA", true), -408},
      {"unknown option", text("kelvane bob i1 i2 -q", true), -408},
      {"start without its words", text("kelvane bob i1 i2 -sdb", true), -408},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    Bytes b = r.body;
    sqli_body body = body_of(b);
    asf_cb cb = {};
    Parsed p;
    EXPECT_EQ(-1, parse_text(&cb, &body, p));
    EXPECT_EQ(r.error, cb.asfcode);
  }
}

TEST_F(Codec, TextRequestWithoutRoomFails) {
  TextRequest t;
  asf_cb cb = {};
  std::string big(2040, 'v');
  t.values[0] = &big[0];
  EXPECT_EQ(-1, t.build(&cb));  // the pair does not fit
  EXPECT_EQ(-406, cb.asfcode);
  // Shrinking keeps the string's storage in place, so t.values[0] is still good. The two lengths
  // fail at different points of the build but give the same code, -406.
  big.resize(1960);  // the pair fits, the encoded part does not
  cb = asf_cb();
  EXPECT_EQ(-1, t.build(&cb));
  EXPECT_EQ(-406, cb.asfcode);
  // The value is still 1960 characters long, yet the code is now that of the option. The service
  // text stands before the environment pairs on the line, so a kind without a text is refused
  // before the room runs out.
  t.options.kind = 8;
  cb = asf_cb();
  EXPECT_EQ(-1, t.build(&cb));
  EXPECT_EQ(-25563, cb.asfcode);
}

// ---- text reply ------------------------------------------------------------------------------

int build_reply(asf_cb *cb, int request_kind, sqli_reply_status *reply, int32_t level, Bytes &out) {
  unsigned char data[SQLI_BODY_ROOM];
  sqli_body body = {data, 0, sizeof data};
  asf_svcdesc service = {ASF_SVC_REPLY, reply};
  asf_svcdesc *s = &service;
  int r = sqli_text_reply_io(cb, request_kind, SQLI_BUILD, &body, &level, nullptr, &s, nullptr,
                             nullptr, nullptr);
  out.assign(data, data + body.length);
  return r;
}

TEST_F(Codec, TextRepliesAsBuilt) {
  asf_cb cb = {};
  Bytes out;
  sqli_detail row = {5, 2, const_cast<char *>("ab")};
  sqli_reply_status refusal = {};
  refusal.status = SQLI_REPLY_STATUS;
  refusal.error = 42;
  refusal.count = 1;
  refusal.rows = &row;
  ASSERT_EQ(0, build_reply(&cb, 2, &refusal, 50, out));
  // The error 42 is 00 2a, and the detail follows with its code 5. Its length is 3 although the
  // row says 2, because here the closing zero is counted, and one more zero brings the odd length
  // to an even number of bytes before the end word 00 0c.
  EXPECT_EQ(hex(Bytes{0x00, 0x0d, 0x00, 0x2a, 0x00, 0x00, 0x00, 0x05, 0x00, 0x03, 'a', 'b', 0, 0,
                      0x00, 0x0c}),
            hex(out));
  refusal.count = 0;
  ASSERT_EQ(0, build_reply(&cb, 2, &refusal, 50, out));
  EXPECT_EQ(hex(Bytes{0x00, 0x0d, 0x00, 0x2a, 0, 0, 0, 0, 0, 0, 0x00, 0x0c}), hex(out));

  sqli_reply_status accepted = {};
  accepted.status = SQLI_REPLY_STATUS;
  ASSERT_EQ(0, build_reply(&cb, 2, &accepted, 50, out));
  EXPECT_EQ(hex(Bytes{0x00, 0x0f, 0x00, 0x32} + Bytes(12, 0) + Bytes{0x00, 0x0c}), hex(out));
  // For kind 6 an acceptance is no bytes at all. The parse test has the other side of this: for
  // that kind it accepts whatever comes.
  ASSERT_EQ(0, build_reply(&cb, 6, &accepted, 50, out));
  EXPECT_EQ(0u, out.size());

  char *strings[] = {const_cast<char *>("ab"), const_cast<char *>("c"), const_cast<char *>("")};
  sqli_reply_status list = {};
  list.status = SQLI_REPLY_LIST;
  list.count = 3;
  list.strings = strings;
  ASSERT_EQ(0, build_reply(&cb, 7, &list, 50, out));
  // List strings have a length without a closing zero, and an odd one gets a filler byte, so "ab"
  // and "c" take four bytes each. The empty third string adds no letters, and the body ends with
  // ff ff.
  EXPECT_EQ(hex(Bytes{0x00, 0x02, 'a', 'b', 0x00, 0x01, 'c', 0, 0xff, 0xff}), hex(out));

  unsigned char data[16];
  sqli_body body = {data, 0, sizeof data};
  sqli_svcopt o = {};
  // A reply is built only from a service of the reply kind; this one is otherwise valid, so the
  // error comes from its kind.
  asf_svcdesc wrong = {ASF_SVC_OPTIONS, &o};
  asf_svcdesc *s = &wrong;
  EXPECT_EQ(-1, sqli_text_reply_io(&cb, 2, SQLI_BUILD, &body, nullptr, nullptr, &s, nullptr,
                                   nullptr, nullptr));
  EXPECT_EQ(-25569, cb.asfcode);
}

struct ReplyRow {
  const char *name;
  int request_kind;
  int pending;
  Bytes body;
  // A body that cannot be read gives -408 and leaves oserr at 0. A refusal sent by the server
  // gives 7 instead, with the server's own number in oserr when it sent one, for example 42 or
  // -329.
  int result, asfcode, oserr;
  int error;       // reply error number
  int list_count;  // -1: a status
};

TEST_F(Codec, TextRepliesAsParsed) {
  // After an acceptance the parse goes on to the end word: 00 38 turns it into a refusal, while 00
  // 37 and its eight bytes are passed over. A list read in full still returns -1 with code 7, and
  // the caller tells it by the reply's status. In "detail past the end" the number 42 is already
  // stored when the detail fails, so it is expected in the reply but not in oserr.
  ReplyRow rows[] = {
      {"refused by a level-50 server", 2, 0,
       Bytes{0x00, 0x0d, 0x00, 0x2a, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0c}, -1, 7, 42,
       42, -1},
      {"refused with a detail", 2, 0,
       Bytes{0x00, 0x0d, 0xfe, 0xb7, 0x00, 0x01, 0x00, 0x05, 0x00, 0x03, 'a', 'b', 0, 0, 0x00,
             0x0c},
       -1, 7, -329, -329, -1},
      {"accepted", 2, 0, Bytes{0x00, 0x0f, 0x00, 0x32} + Bytes(12, 0) + Bytes{0x00, 0x0c}, 0, 0,
       0, 0, -1},
      {"accepted then refused", 2, 0,
       Bytes{0x00, 0x0f, 0x00, 0x32} + Bytes(12, 0) + Bytes{0x00, 0x38}, -1, 7, 0, 0, -1},
      {"accepted with more", 2, 0,
       Bytes{0x00, 0x0f, 0x00, 0x32} + Bytes(12, 0) + Bytes{0x00, 0x37} + Bytes(8, 1) +
           Bytes{0x00, 0x0c},
       0, 0, 0, 0, -1},
      {"plain program: anything", 6, 0, Bytes{0x12, 0x34}, 0, 0, 0, 0, -1},
      {"empty answer to -X", 11, 0, Bytes{}, 0, 0, 0, 0, -1},
      {"list", 7, 0, Bytes{0x00, 0x02, 'a', 'b', 0x00, 0x01, 'c', 0, 0x00, 0x00}, -1, 7, 0, 0, 2},
      {"list refused without detail", 7, 0,
       Bytes{0x00, 0x0d, 0x00, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0c}, -1, 7, 9, 9,
       -1},
      {"unknown word", 2, 0, Bytes{0x00, 0x0e, 0, 0}, -1, -408, 0, 0, -1},
      {"cut short", 2, 0, Bytes{0x00, 0x0f, 0x00, 0x32, 0, 0}, -1, -408, 0, 0, -1},
      {"detail past the end", 2, 0,
       Bytes{0x00, 0x0d, 0x00, 0x2a, 0x00, 0x00, 0x00, 0x05, 0x00, 0x30, 'a'}, -1, -408, 0, 42,
       -1},
      {"list past the end", 7, 0, Bytes{0x00, 0x09, 'a'}, -1, -408, 0, 0, 0},
  };
  for (const ReplyRow &r : rows) {
    SCOPED_TRACE(r.name);
    Bytes b = r.body;
    sqli_body body = body_of(b);
    asf_cb cb = {};
    Parsed p;
    EXPECT_EQ(r.result, sqli_text_reply_io(&cb, r.request_kind, SQLI_PARSE, &body, &p.level,
                                           &p.login, &p.service, &p.env, &p.ident, p.formats));
    EXPECT_EQ(r.asfcode, cb.asfcode);
    EXPECT_EQ(r.oserr, cb.oserr);
    // A login and a reply are expected in every row, including the refused ones. Text replies
    // carry no login of their own, so the program "srvcvls" and the empty, not null, identity are
    // filled in by the parse.
    ASSERT_NE(nullptr, p.login);
    EXPECT_STREQ("srvcvls", p.login->program);
    EXPECT_STREQ("", p.login->ident1);
    ASSERT_NE(nullptr, p.reply());
    // A list_count of 0 still means a list, one that broke off before its first complete string,
    // so the test is for 0 or more and only -1 selects the status checks.
    if (r.list_count >= 0) {
      EXPECT_EQ(SQLI_REPLY_LIST, p.reply()->status);
      EXPECT_EQ(r.list_count, p.reply()->count);
    } else {
      EXPECT_EQ(SQLI_REPLY_STATUS, p.reply()->status);
      EXPECT_EQ(r.error, p.reply()->error);
    }
  }
}

}  // namespace
