// SQLI packets over scripted packet sequences: the header written and read (also split), a
// request cut into packets, replies reassembled over several packets, the headerless replies
// of old servers by request form, bytes past a reply kept for the next read, malformed headers.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "asf/asfpfutl.h"
#include "asf/asfslsqi.h"

namespace {

// A message buffer of `capacity` bytes with a 6-byte header room in front of its data.
struct Packet {
  // b keeps raw pointers into bytes, so a copied Packet would still refer to the original's
  // storage. With the defaults, 2050 of the 2056 bytes are left for data behind the header room.
  explicit Packet(int capacity = 2056, int offset = 6) : bytes(capacity) {
    b.buff = bytes.data();
    b.lbuff = capacity;
    b.p_offset = offset;
    rscbufctl_reset(&b);
  }
  // Nothing checks the size here: data must fit in the capacity less the offset. The reset comes
  // first because p may have been moved by an earlier header write or read.
  void load(const std::string &data) {
    rscbufctl_reset(&b);
    memcpy(b.p, data.data(), data.size());
    b.size = (int)data.size();
  }
  // Reads from p, not from the start of the buffer, so a header just written is included and bytes
  // already consumed are not.
  std::string text() const { return std::string(b.p, (size_t)b.size); }
  std::vector<char> bytes;
  rscbufctl b = {};
};

// Both 16-bit values go high byte first, so 5006 becomes 0x13 0x8E. The length counts these 6
// bytes too: 16 announces a 10-byte body.
std::string header(int length, int type, int level, int word) {
  return std::string{(char)(length >> 8), (char)length, (char)type, (char)level, (char)(word >> 8),
                     (char)word};
}

// The packet cuts used below are not multiples of 26, so a piece lost or put in the wrong place
// changes the text.
std::string run(int cycle) {
  std::string s;
  for (int i = 0; i < cycle; ++i) s += (char)('a' + i % 26);
  return s;
}

TEST(SqliHeader, WriteAndReadSplit) {
  Packet pk;
  sqli_header h = {};
  h.length = 5006;
  h.type = SQLI_TYPE_REQUEST;
  h.level = 60;
  pk.load("body");
  // A first argument of 1 writes the header into the 6 bytes before p, and 2 reads one. The write
  // uses up the room, which is why a second one fails.
  ASSERT_EQ(0, sqli_header_io(1, &pk.b, &h));
  EXPECT_EQ(header(5006, 1, 60, 0) + "body", pk.text());
  ASSERT_EQ(-1, sqli_header_io(1, &pk.b, &h)) << "no room left in front";
  // Read back 1 + 5 bytes.
  sqli_header r = {};
  Packet a, b;
  a.load(header(24, 2, 55, 4096).substr(0, 1));
  b.load(header(24, 2, 55, 4096).substr(1) + "rest");
  // Here -1 means that more bytes are needed. The byte taken so far is remembered in r, so the
  // next call must get the same r.
  EXPECT_EQ(-1, sqli_header_io(2, &a.b, &r));
  EXPECT_EQ(1, r.parsed);
  EXPECT_EQ(0, a.b.size);
  EXPECT_EQ(0, sqli_header_io(2, &b.b, &r));
  EXPECT_EQ(24, r.length);
  EXPECT_EQ(2, r.type);
  EXPECT_EQ(55, r.level);
  EXPECT_EQ(4096, r.word);
  EXPECT_EQ("rest", b.text());
}

TEST(SqliSender, RequestPackets) {
  std::string body = run(5000);
  // The sender points into body, which must therefore outlive it. The last member counts the bytes
  // already sent.
  sqli_sender s = {(const unsigned char *)body.data(), (int)body.size(), 0};
  Packet pk;
  ASSERT_EQ(0, sqli_fill_first(&s, &pk.b, 60, SQLI_MODE_BINARY | SQLI_FORM_4));
  std::string sent = pk.text();
  EXPECT_EQ(header(5006, 1, 60, 0), sent.substr(0, 6));
  EXPECT_EQ(2056u, sent.size());
  std::string rest;
  int packets = 1;
  while (sqli_fill_next(&s, &pk.b) == 0) {
    // The header room stays unused in later packets, so the 5000 bytes go out as 2050 + 2050 +
    // 900.
    EXPECT_LE(pk.b.size, 2050);
    rest += pk.text();
    ++packets;
  }
  EXPECT_EQ(3, packets);
  EXPECT_EQ(body, sent.substr(6) + rest) << "later packets carry no header";

  // A text request at level 60: "ke" and the header in eight 6-bit characters.
  std::string text = "kelvane ann  a b -p -fIEEEI";
  sqli_sender t = {(const unsigned char *)text.data(), (int)text.size(), 0};
  ASSERT_EQ(0, sqli_fill_first(&t, &pk.b, 60, SQLI_MODE_TEXT | SQLI_FORM_4));
  // Six bytes are 48 bits, hence eight characters; the ninth element stays zero and ends the
  // string.
  char chars[9] = {};
  // The length is that of the text plus the 6 binary header bytes, 27 + 6 = 33, although 37 bytes
  // go out with "ke" and the eight characters.
  std::string h = header((int)text.size() + 6, 1, 60, 0);
  sqli_text_encode((const unsigned char *)h.data(), chars, 6);
  EXPECT_EQ(std::string("ke") + chars + text, pk.text());
  // Below level 60 there is no header at all.
  t.sent = 0;
  ASSERT_EQ(0, sqli_fill_first(&t, &pk.b, 59, SQLI_MODE_TEXT | SQLI_FORM_4));
  EXPECT_EQ(text, pk.text());
  // No room in front of the data for the header.
  Packet flat(64, 0);
  t.sent = 0;
  EXPECT_EQ(SQLI_SL_ERR_MALFORMED, sqli_fill_first(&t, &flat.b, 60, SQLI_MODE_BINARY));
}

// A refusal is a completed reply: result is SQLI_RX_DONE with accepted 0. In rows with result -1
// only the error and the packet it came at are compared.
struct ReplyCase {
  const char *name;
  int form;
  std::vector<std::string> packets;
  int result;          // of the last packet: SQLI_RX_DONE, or -1
  int error;
  int accepted;
  std::string body;
  int level;
  std::string left;    // bytes left in the last packet
};

TEST(SqliReceiver, ReplyTable) {
  // Explicit lengths are needed because a plain literal would end at its first zero byte.
  std::string f_reply = std::string("\x00\x0f\x00\x37", 4) + std::string(12, '\0') +
                        std::string("\x00\x0c", 2);  // an old accept: 18 bytes
  std::string refuse42("\x00\x0d\x00\x2a\x00\x00\x00\x00\x00\x00\x00\x0c", 12);
  std::string long_body = run(2000);
  // In the headerless rows, six bytes are first taken as a header and some are then given back as
  // body. For f_reply in form 2 that is four of the six, so 16 of its 18 bytes remain. Given-back
  // bytes must lie in the current packet: the 3 + 3 row needs four but has three, and fails.
  ReplyCase cases[] = {
      {"header split 1 + 5", 4,
       {header(16, 2, 60, 4096).substr(0, 1), header(16, 2, 60, 4096).substr(1), "0123456789"},
       SQLI_RX_DONE, 0, 1, "0123456789", 60, ""},
      {"reply over three packets", 4,
       {header(2006, 2, 60, 4096) + long_body.substr(0, 600), long_body.substr(600, 700),
        long_body.substr(1300)},
       SQLI_RX_DONE, 0, 1, long_body, 60, ""},
      {"refused", 2, {header(20, 3, 60, 0) + run(14)}, SQLI_RX_DONE, 0, 0, run(14), 60, ""},
      {"lower peer level wins", 2, {header(16, 2, 58, 0) + run(10)}, SQLI_RX_DONE, 0, 1, run(10),
       58, ""},
      {"bytes past the reply are kept", 2, {header(16, 2, 60, 0) + run(10) + "XYZ"},
       SQLI_RX_DONE, 0, 1, run(10), 60, "XYZ"},
      {"old accept, form 2: body from the third byte", 2, {f_reply}, SQLI_RX_DONE, 0, 1,
       f_reply.substr(2), 0, ""},
      {"old accept, form 1: after the 4-byte prefix", 1,
       {std::string("\x00\x0f\x00\x0f", 4) + f_reply}, SQLI_RX_DONE, 0, 1, f_reply, 0, ""},
      {"old accept, form 1 needs both words", 1, {f_reply}, SQLI_RX_DONE, 0, 0,
       f_reply.substr(2), 0, ""},
      {"old accept, form 4: nothing more is read", 4, {f_reply}, SQLI_RX_DONE, 0, 1, "", 0, ""},
      {"old accept, form 4 after two bytes", 4, {std::string("\x00\x0f", 2)}, SQLI_RX_DONE, 0, 1,
       "", 0, ""},
      {"old refusal: the whole packet is the body", 2, {refuse42}, SQLI_RX_DONE, 0, 0, refuse42, 0,
       ""},
      {"old refusal split: what this packet holds", 2, {refuse42.substr(0, 3), refuse42.substr(3)},
       SQLI_RX_DONE, 0, 0, refuse42.substr(3), 0, ""},
      {"incomplete header waits", 2, {std::string("\x00", 1), header(16, 2, 60, 0).substr(1) + run(10)},
       SQLI_RX_DONE, 0, 1, run(10), 60, ""},
      {"header longer than a packet may be", 2, {header(3000, 2, 60, 0) + run(10)}, -1,
       SQLI_SL_ERR_MALFORMED, 0, "", 0, ""},
      {"unknown type", 2, {header(20, 5, 60, 0) + run(14)}, -1, SQLI_SL_ERR_MALFORMED, 0, "", 0, ""},
      {"old accept, form 2, split after two bytes", 2,
       {std::string("\x00\x0f", 2), std::string("\x00\x37\x00\x00", 4)}, SQLI_RX_DONE, 0, 1,
       std::string("\x00\x37\x00\x00", 4), 0, ""},
      // A refusal of form 1 behind 0x000F gives back 4 bytes, but only 3 came in this packet.
      {"old refusal, form 1, prefix split 3 + 3", 1,
       {std::string("\x00\x0f\x00", 3), std::string("\x00\x00\x00", 3)}, -1,
       SQLI_SL_ERR_MALFORMED, 0, "", 0, ""},
  };
  for (const ReplyCase &c : cases) {
    // A fresh receiver for each row, since header bytes and body gathered so far live in it
    // between packets.
    sqli_receiver rx = {};
    rx.form = c.form;
    rx.own_level = 60;
    int r = SQLI_RX_MORE, error = 0;
    Packet pk;
    size_t i = 0;
    for (; i < c.packets.size(); ++i) {
      pk.load(c.packets[i]);
      // The same buffer is loaded again for each packet, so the receiver has to keep its own copy
      // of the body.
      r = sqli_receive_packet(&rx, &pk.b, &error);
      if (r != SQLI_RX_MORE) break;
    }
    // Catches both a reply that ends too early and one that never ends, where i would equal the
    // number of packets.
    EXPECT_EQ(c.packets.size() - 1, i) << c.name << ": ended at packet " << i;
    EXPECT_EQ(c.result, r) << c.name;
    EXPECT_EQ(c.error, error) << c.name;
    if (r == SQLI_RX_DONE) {
      EXPECT_EQ(c.accepted, sqli_reply_accepted(&rx)) << c.name;
      EXPECT_EQ(c.body, std::string((const char *)rx.body, (size_t)rx.received)) << c.name;
      EXPECT_EQ(c.level, rx.level) << c.name;
      EXPECT_EQ(c.left, pk.text()) << c.name;
      if (c.body.empty()) {
        EXPECT_EQ(nullptr, rx.body) << c.name << ": an empty body needs no memory";
      }
    }
    // Runs for failed rows as well; the body belongs to the caller, and freeing a null pointer
    // does nothing.
    free(rx.body);
  }
}

}  // namespace
