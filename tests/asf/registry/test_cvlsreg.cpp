// The registry environment functions against the prefix's registry: the environment record
// and values under a private root, the netrc table of the current user, the server lists, the
// enumeration size protocol and the password scrambling.
#include <gtest/gtest.h>

#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "reg_fixture.h"

namespace {

using regtest::raw;

// A private root: the environment key is made under it, and everything goes at the end.
const char kRootPath[] = "Software\\KbxRegistryTest";
// Environment key relative to the root handed to the calls. With root_ it lies below kRootPath, so
// the values written here stay apart from an environment key directly under HKEY_CURRENT_USER or
// HKEY_LOCAL_MACHINE.
const std::string kEnvPath = "Software\\Corvalis\\Basalt\\CurrentVersion\\Environment";

// SetUp makes just the root and not the environment key below it. The first successful write has
// to create that key, and OneValueEveryValueAndSettingByText relies on its absence for its first
// expectation.
class EnvRoot : public testing::Test {
 protected:
  // RegCreateKeyExA opens a key that already exists, so values left by a run that was cut short
  // would still be there; the removal in TearDown is what gives the next test an empty root.
  void SetUp() override {
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, kRootPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                             &root_, nullptr));
  }
  // The handle is closed before the tree goes, because Windows keeps a deleted key pending for as
  // long as a handle to it is open.
  void TearDown() override {
    RegCloseKey(root_);
    regtest::remove_tree(HKEY_CURRENT_USER, kRootPath);
  }
  std::string raw_env(const char *name) { return raw(root_, kEnvPath, name); }
  // Stores a text directly, so that a test can plant values the record writer could not produce,
  // such as one longer than its field.
  void put_env(const char *name, const std::string &v) { regtest::put(root_, kEnvPath, name, v); }
  HKEY root_ = nullptr;
};

// Every text field of the record, by value name.
struct TextField {
  const char *name;
  // Both in bytes; size counts the terminating NUL, so a field of 19 holds 18 characters.
  size_t offset, size;
};
// Pairs a value name with the place of its member, so one loop can handle the whole table.
// DBANSIWARN, DELIMIDENT and the two locales are left out: the first two are changed to "Y" on
// writing, and the locales are addresses and not arrays.
#define F(name, member) {name, offsetof(CvlsRegEnvBlock, member), sizeof(CvlsRegEnvBlock::member)}
const TextField kTextFields[] = {
    F("CORVALISSERVER", corvalisserver), F("DBPATH", dbpath), F("DBDATE", dbdate), F("DBMONEY", dbmoney),
    F("DBTIME", dbtime), F("DBTEMP", dbtemp), F("DBLANG", dblang), F("CORVALISDIR", corvalisdir),
    F("DBNLS", dbnls), F("COLLCHAR", collchar), F("LANG", lang), F("LC_COLLATE", lc_collate),
    F("LC_CTYPE", lc_ctype), F("LC_MONETARY", lc_monetary), F("LC_NUMERIC", lc_numeric), F("LC_TIME", lc_time),
    F("CONRETRY", conretry), F("CONTIME", contime), F("CORVALISSQLHOSTS", corvalissqlhosts),
    F("FET_BUFF_SIZE", fet_buff_size), F("CC8BITLEVEL", cc8bitlevel), F("ESQLMF", esqlmf), F("VX_DATE", vx_date),
    F("VX_DATETIME", vx_datetime), F("DBALSBC", dbalsbc), F("DBAPICODE", dbapicode), F("DBASCIIBC", dbasciibc),
    F("DBCENTURY", dbcentury), F("DBCODESET", dbcodeset), F("DBCONNECT", dbconnect), F("DBCSCONV", dbcsconv),
    F("DBCSOVERRIDE", dbcsoverride), F("DBCSWIDTH", dbcswidth), F("DBFLTMSK", dbfltmsk),
    F("DBMONEYSCALE", dbmoneyscale), F("DBSS2", dbss2), F("DBSS3", dbss3),
};
#undef F

// A text that fills a field of `size` bytes, different for every field.
std::string filler(size_t index, size_t size) {
  // The index shifts the starting letter and the loop stops one short of size to leave room for
  // the NUL: filler(0, 19) is "abcdefghijklmnopqr", and filler(1, 19) starts with 'b'. Letters
  // wrap after 'z', so indexes 26 apart start alike. A size of 0 or 1 gives an empty text.
  std::string s;
  for (size_t i = 0; i + 1 < size; ++i) s += static_cast<char>('a' + (index + i) % 26);
  return s;
}

// What the reader asked of its reallocation callback: how often it called, and the size it wanted
// last.
struct ReallocLog {
  int calls = 0;
  size_t last_size = 0;
};
// Global because the callback has no context argument. Tests that check the count assign a fresh
// ReallocLog just before the read.
ReallocLog g_realloc;
// Passes the request on to realloc, so the block must come from malloc, as new_block's does. The
// block may move, which is why the reader is given the address of the caller's pointer.
void *__cdecl logging_realloc(void *block, size_t size) {
  ++g_realloc.calls;
  g_realloc.last_size = size;
  return realloc(block, size);
}

// The fill byte shows later which bytes a read has written and which it left. The locale addresses
// are cleared afterwards, since a fill such as 0x5a would turn them into wild pointers. The caller
// releases the block with free.
CvlsRegEnvBlock *new_block(unsigned char fill) {
  CvlsRegEnvBlock *b = static_cast<CvlsRegEnvBlock *>(malloc(sizeof(CvlsRegEnvBlock)));
  memset(b, fill, sizeof *b);
  b->client_locale = b->db_locale = nullptr;
  return b;
}

// Goes round three times: a full record is written and read into a dirty block, then some of its
// texts are emptied and written again, and a third block shows what a read gives for deleted
// values.
TEST_F(EnvRoot, EveryFieldAndBothLocaleTextsRoundTrip) {
  CvlsRegEnvBlock *out = new_block(0);
  // Each text is size - 1 letters plus its NUL, so it fills the field to the last byte. A wrong
  // offset or size would spill into a neighbour and show up in the comparison after the read.
  for (size_t i = 0; i < sizeof kTextFields / sizeof kTextFields[0]; ++i)
    strcpy(reinterpret_cast<char *>(out) + kTextFields[i].offset, filler(i, kTextFields[i].size).c_str());
  // A lower-case letter here and a whole word in delimident: both must reach the registry as "Y".
  out->dbansiwarn = 'y';
  strcpy(out->delimident, "yes");
  std::string client = "en_US.8859-1", db = "de_DE.utf8";
  // The record only borrows these addresses. The strings must outlive the write, and free(out)
  // does not release them.
  out->client_locale = &client[0];
  out->db_locale = &db[0];
  // A write needs no room for locale texts, so it works without a reallocation callback.
  ASSERT_EQ(0, CvlsRegEnv(root_, CVLS_WRITE, &out, nullptr));
  EXPECT_EQ("Y", raw_env("DBANSIWARN"));
  EXPECT_EQ("Y", raw_env("DELIMIDENT"));
  EXPECT_EQ(client, raw_env("CLIENT_LOCALE"));
  EXPECT_EQ(filler(0, 19), raw_env("CORVALISSERVER"));

  // Read into a block whose unnamed stretch is not zero: the read puts its NULs there.
  CvlsRegEnvBlock *in = new_block(0x5a);
  g_realloc = ReallocLog();
  ASSERT_EQ(0, CvlsRegEnv(root_, CVLS_READ, &in, logging_realloc));
  for (size_t i = 0; i < sizeof kTextFields / sizeof kTextFields[0]; ++i)
    EXPECT_EQ(filler(i, kTextFields[i].size), std::string(reinterpret_cast<char *>(in) + kTextFields[i].offset))
        << kTextFields[i].name;
  EXPECT_EQ('Y', in->dbansiwarn);
  EXPECT_STREQ("Y", in->delimident);
  EXPECT_EQ(1, g_realloc.calls);
  // The two locale texts are put behind the record in one enlarged block. For these texts the
  // extra room is 12 + 1 for the client locale, 10 + 1 for the database locale and 2 more, 26
  // bytes in all.
  EXPECT_EQ(sizeof(CvlsRegEnvBlock) + client.size() + 1 + db.size() + 1 + 2, g_realloc.last_size);
  // Taken after the read, since the reallocation may have moved the block.
  char *base = reinterpret_cast<char *>(in);
  // The addresses point into the block itself: the client text starts at 1864 and the database
  // text 13 bytes later at 1877. One free(in) therefore releases the record together with its
  // texts.
  EXPECT_EQ(base + 1864, in->client_locale);
  EXPECT_EQ(base + 1864 + client.size() + 1, in->db_locale);
  EXPECT_EQ(client, in->client_locale);
  EXPECT_EQ(db, in->db_locale);
  for (uint16_t at : cvlsreg_env_nul_offsets) EXPECT_EQ('\0', base[at]) << at;
  EXPECT_EQ(0x5a, static_cast<unsigned char>(base[1125])) << "the rest of the stretch is left alone";

  // Empty texts delete their values; a read then gives empty texts and no locale addresses.
  in->dbpath[0] = '\0';
  in->dbansiwarn = '\0';
  // A null address counts as an empty text, so the stored locales are deleted too. The old
  // addresses pointed into this same block, so nothing is leaked by dropping them.
  in->client_locale = in->db_locale = nullptr;
  ASSERT_EQ(0, CvlsRegEnv(root_, CVLS_WRITE, &in, nullptr));
  EXPECT_EQ("<none>", raw_env("DBPATH"));
  EXPECT_EQ("<none>", raw_env("DBANSIWARN"));
  EXPECT_EQ("<none>", raw_env("CLIENT_LOCALE"));
  // The dirty fill matters again: the empty texts and null addresses expected below can only come
  // from the read itself.
  CvlsRegEnvBlock *again = new_block(0x5a);
  g_realloc = ReallocLog();
  ASSERT_EQ(0, CvlsRegEnv(root_, CVLS_READ, &again, logging_realloc));
  // Without a stored locale there is nothing to append, so the block keeps its size and place.
  EXPECT_EQ(0, g_realloc.calls);
  EXPECT_STREQ("", again->dbpath);
  EXPECT_EQ('\0', again->dbansiwarn);
  EXPECT_EQ(nullptr, again->client_locale);
  EXPECT_EQ(nullptr, again->db_locale);
  free(out);
  free(in);
  free(again);
}

// Covers the limits of the fixed-size fields in both directions, then the arguments the function
// refuses.
TEST_F(EnvRoot, FullFieldsStayInsideAndATooLongValueEndsTheRead) {
  CvlsRegEnvBlock *b = new_block(0);
  // All 19 bytes are 'x'. The writer must stop after 18 characters; if it ran on to the next NUL,
  // the stored text would also contain "next" from the following field.
  memset(b->corvalisserver, 'x', sizeof b->corvalisserver);  // no NUL: DBPATH follows
  strcpy(b->dbpath, "next");
  ASSERT_EQ(0, CvlsRegEnv(root_, CVLS_WRITE, &b, nullptr));
  EXPECT_EQ(std::string(18, 'x'), raw_env("CORVALISSERVER"));
  EXPECT_EQ("next", raw_env("DBPATH"));

  // DBANSIWARN is read through a buffer of its own: a long value gives its first letter.
  put_env("DBANSIWARN", "yes-and-more");
  // Twelve characters are more than the dbdate field takes, and there is no buffer of its own to
  // catch them as there is for DBANSIWARN.
  put_env("DBDATE", "Y4MD-toolong");
  CvlsRegEnvBlock *in = new_block(0);
  EXPECT_EQ(ERROR_MORE_DATA, CvlsRegEnv(root_, CVLS_READ, &in, logging_realloc));
  EXPECT_EQ(std::string(18, 'x'), in->corvalisserver) << "the fields before the failing one are done";
  EXPECT_STREQ("next", in->dbpath);
  EXPECT_EQ('\0', in->dbmoney[0]);
  // With a value that fits, the same block can be read into again; the failed read has left it
  // usable.
  put_env("DBDATE", "DMY4");
  EXPECT_EQ(0, CvlsRegEnv(root_, CVLS_READ, &in, logging_realloc));
  // Reading keeps the stored letter as it is. The change to a capital "Y" seen in the round trip
  // is made by the write.
  EXPECT_EQ('y', in->dbansiwarn);
  EXPECT_STREQ("DMY4", in->dbdate);

  // 3 is neither the read nor the write operation; the second call has no block address to read
  // into.
  EXPECT_EQ(ERROR_INVALID_PARAMETER, CvlsRegEnv(root_, 3, &in, nullptr));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, CvlsRegEnv(root_, CVLS_READ, nullptr, nullptr));
  // Locale texts to place but no way to make room for them.
  put_env("DB_LOCALE", "en_US.819");
  // The earlier reads had no locale value to place. Now DB_LOCALE is stored, so the missing
  // callback is an error.
  EXPECT_EQ(ERROR_INVALID_PARAMETER, CvlsRegEnv(root_, CVLS_READ, &in, nullptr));
  free(b);
  free(in);
}

// The order of the steps matters here: the enumeration near the end expects exactly the two values
// that the earlier sets, the deletion and the failed set have left.
TEST_F(EnvRoot, OneValueEveryValueAndSettingByText) {
  DWORD none = 0;
  EXPECT_EQ(-2, CvlsRegGetEnvEnum(root_, nullptr, &none, nullptr)) << "no environment key yet";
  // Texts of the form NAME=value, each ended by its own NUL. Their number is passed separately, 3
  // for this array.
  const char texts[] = "DBDATE=MDY4/\0DBPATH=.\0CONTIME=30\0";
  ASSERT_EQ(0, CvlsRegSetEnv(root_, texts, 3));
  EXPECT_EQ("MDY4/", raw_env("DBDATE"));
  EXPECT_EQ(0, CvlsRegSetEnv(root_, "CONTIME=\0", 1)) << "an empty value deletes";
  EXPECT_EQ("<none>", raw_env("CONTIME"));
  // The texts are handled in order: DBPATH is stored, NOEQUALS stops the call, and DBDATE=DMY4 is
  // never reached, so the earlier MDY4/ stays.
  EXPECT_EQ(-1, CvlsRegSetEnv(root_, "DBPATH=/x\0NOEQUALS\0DBDATE=DMY4\0", 3));
  EXPECT_EQ("/x", raw_env("DBPATH")) << "the texts before the bad one are written";
  EXPECT_EQ("MDY4/", raw_env("DBDATE"));
  // A null list is accepted as long as the count is 0.
  EXPECT_EQ(0, CvlsRegSetEnv(root_, nullptr, 0));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, CvlsRegSetEnv(root_, nullptr, 1));

  char buf[64];
  DWORD size = 0;
  // A null buffer asks for the size needed: "MDY4/" has 5 characters, and with the NUL that makes
  // 6.
  EXPECT_EQ(0, CvlsRegGetEnv(root_, "DBDATE", nullptr, &size));
  EXPECT_EQ(6u, size);
  // One byte short, as the NUL has no room. The needed size is reported with the error as well, so
  // a caller can allocate and try again.
  size = 5;
  EXPECT_EQ(ERROR_MORE_DATA, CvlsRegGetEnv(root_, "DBDATE", buf, &size));
  EXPECT_EQ(6u, size);
  // The size is both input and output, so it must be set to the room available before each call.
  size = sizeof buf;
  EXPECT_EQ(0, CvlsRegGetEnv(root_, "DBDATE", buf, &size));
  EXPECT_STREQ("MDY4/", buf);
  size = sizeof buf;
  // A value that does not exist is no error for this function: it gives 0 and an empty text.
  EXPECT_EQ(0, CvlsRegGetEnv(root_, "NOSUCHVALUE", buf, &size));
  EXPECT_STREQ("", buf);
  EXPECT_EQ(ERROR_INVALID_PARAMETER, CvlsRegGetEnv(root_, nullptr, buf, &size));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, CvlsRegGetEnv(root_, "DBDATE", buf, nullptr));

  // The enumeration size protocol, with a guard byte behind the buffer.
  const std::string packed("DBDATE=MDY4/\0DBPATH=/x\0\0", 24);
  DWORD count = 0;
  // With a null buffer the incoming size is not used, so 999 must be replaced by 24.
  size = 999;
  EXPECT_EQ(0, CvlsRegGetEnvEnum(root_, nullptr, &size, &count));
  EXPECT_EQ(packed.size(), size);
  EXPECT_EQ(2u, count);
  // One byte short, far too short, and no room at all. The vector has one byte more than the room,
  // which holds the guard and also keeps the address non-null for room 0, so that case is a real
  // buffer and not a size query.
  for (DWORD room : {DWORD(packed.size() - 1), DWORD(5), DWORD(0)}) {
    SCOPED_TRACE(room);
    std::vector<char> b(room + 1, '#');
    size = room;
    EXPECT_EQ(ERROR_MORE_DATA, CvlsRegGetEnvEnum(root_, b.data(), &size, &count));
    EXPECT_EQ(packed.size(), size);
    EXPECT_EQ('#', b[room]) << "nothing written past the buffer";
  }
  std::vector<char> b(packed.size() + 1, '#');
  // The exact size must be enough, with the closing NUL in the last byte and the guard behind it
  // untouched.
  size = static_cast<DWORD>(packed.size());
  EXPECT_EQ(0, CvlsRegGetEnvEnum(root_, b.data(), &size, &count));
  EXPECT_EQ(packed, std::string(b.data(), packed.size()));
  EXPECT_EQ('#', b[packed.size()]);
  // The size is required with a buffer and without one.
  EXPECT_EQ(ERROR_INVALID_PARAMETER, CvlsRegGetEnvEnum(root_, b.data(), nullptr, &count));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, CvlsRegGetEnvEnum(root_, nullptr, nullptr, &count));
}

// ---------------------------------------------------------------- netrc and scrambling

std::string groups_of(const std::vector<int> &bytes) {
  // Builds the stored form by hand: "EP", then each number right-aligned in three columns. {97,
  // 98, 99} gives "EP 97 98 99", and 18 numbers give 2 + 18 * 3 = 56 characters.
  std::string s = "EP";
  char g[8];
  for (int b : bytes) {
    snprintf(g, sizeof g, "%3d", b);
    s += g;
  }
  return s;
}

// Mode 1 of EnP makes the stored text from a password and a user name, and mode 2 turns it back
// with the same user name. Known results come first, then stored texts that must be refused.
TEST(Scrambling, GoldenFormsAndMalformedStoredTexts) {
  // The user name enters into the numbers: "scott" against itself gives zeros, 'a' against 'A'
  // gives 32, and an empty user name leaves the character codes as they are. Characters above 127
  // count as unsigned, so \xff is 255. Shorter passwords are filled up to 18 numbers, and the
  // 21-character one is cut to 18.
  struct Case {
    const char *password, *user;
    std::vector<int> bytes;
  } cases[] = {
      {"scott", "scott", std::vector<int>(18, 0)},
      {"abc", "", {97, 98, 99, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"ab", "AB", {32, 32, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"\xff\x80", "", {255, 128, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"0123456789abcdefghXYZ", "", {48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 97, 98, 99, 100, 101, 102, 103, 104}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.password);
    char out[64];
    memset(out, '#', sizeof out);
    // EnP returns its output buffer, which lets later expectations use the call directly as a
    // text.
    EXPECT_EQ(out, EnP(out, c.password, c.user, 1));
    EXPECT_EQ(groups_of(c.bytes), std::string(out));
    EXPECT_EQ(56u, strlen(out));
    // Room for 18 characters and the NUL, the longest password that can come back.
    char back[19];
    EnP(back, out, c.user, 2);
    EXPECT_EQ(std::string(c.password).substr(0, 18), std::string(back));
  }
  std::string zeros = "EP";
  for (int i = 0; i < 18; ++i) zeros += "  0";
  char same[64];
  EXPECT_EQ(zeros, std::string(EnP(same, "same", "same", 1))) << "a password equal to the user name";

  std::string good = groups_of({97, 98, 99, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  // The malformed variants start from a good text and each breaks one rule: a length of 55 or 57
  // instead of 56, the wrong prefix, a non-digit, a number that does not fit a byte, and a blank
  // between digits. Leading blanks are fine, since they are the normal padding.
  std::string bad_digit = good, big = good, inner_blank = good;
  bad_digit[5] = 'x';
  big.replace(2, 3, "999");
  inner_blank.replace(2, 3, "9 7");
  for (const std::string &s : {good.substr(0, 55), good + " ", std::string("XP") + good.substr(2), bad_digit, big,
                               inner_blank, std::string("")}) {
    SCOPED_TRACE(s);
    // Starts non-empty, so the empty result proves that a refused text clears the output.
    char back[19] = "leftover";
    EnP(back, s.c_str(), "", 2);
    EXPECT_STREQ("", back);
  }
  char back[19] = "leftover";
  EnP(back, nullptr, "", 2);
  EXPECT_STREQ("", back);
}

// Lies under the current user's own key and not under the private root, so entries that do not
// belong to the tests may be present.
const char kNetrcPath[] = "Software\\Corvalis\\netrc";

// Works beside whatever hosts the user already has, so the tests use their own host names and
// TearDown removes just those keys.
class Netrc : public testing::Test {
 protected:
  // Runs after a failed ASSERT too, so the host keys do not survive a test that ended early.
  void TearDown() override {
    for (const char *h : {"kbxregtest_h1", "kbxregtest_h2"})
      regtest::remove_tree(HKEY_CURRENT_USER, std::string(kNetrcPath) + "\\" + h);
  }
  // The zeroed record leaves no stray bytes behind the texts. The copies are not bounded, so the
  // arguments must fit their fields.
  static CvlsNetrcRecord record(const char *host, const char *user, const char *password, const char *ask) {
    CvlsNetrcRecord r = {};
    strcpy(r.host, host);
    strcpy(r.user, user);
    strcpy(r.password, password);
    strcpy(r.ask, ask);
    return r;
  }
};

// Follows two hosts through their life: write, read, enumerate, delete, and finally the names and
// arguments that are refused.
TEST_F(Netrc, WriteReadEnumerateAndDelete) {
  const std::string h1 = std::string(kNetrcPath) + "\\kbxregtest_h1";
  CvlsNetrcRecord w = record("kbxregtest_h1", "alice", "secret", "Y");
  ASSERT_EQ(0, CvlsRegNetrc(CVLS_WRITE, &w));
  EXPECT_EQ("Y", raw(HKEY_CURRENT_USER, h1, "AskPassword"));
  EXPECT_EQ("alice", raw(HKEY_CURRENT_USER, h1, "USER"));
  char scrambled[64];
  // PASS is stored scrambled with the record's own user name, so a reader needs USER as well to
  // get the password back.
  EXPECT_EQ(EnP(scrambled, "secret", "alice", 1), raw(HKEY_CURRENT_USER, h1, "PASS"));
  // The host name alone selects the key; the other fields are filled by the read.
  CvlsNetrcRecord r = record("kbxregtest_h1", "", "", "");
  ASSERT_EQ(0, CvlsRegNetrc(CVLS_READ, &r));
  EXPECT_STREQ("alice", r.user);
  EXPECT_STREQ("secret", r.password);
  EXPECT_STREQ("Y", r.ask);

  // "N" keeps no password: the record's is emptied and the stored one is the empty password's.
  CvlsNetrcRecord n = record("kbxregtest_h2", "bob", "dropped", "N");
  // The write also changes the caller's record, hence the check on n itself afterwards.
  ASSERT_EQ(0, CvlsRegNetrc(CVLS_WRITE, &n));
  EXPECT_STREQ("", n.password);
  EXPECT_EQ(EnP(scrambled, "", "bob", 1), raw(HKEY_CURRENT_USER, std::string(kNetrcPath) + "\\kbxregtest_h2", "PASS"));
  // "stale" must be overwritten by the empty password and not left standing.
  r = record("kbxregtest_h2", "", "stale", "");
  ASSERT_EQ(0, CvlsRegNetrc(CVLS_READ, &r));
  EXPECT_STREQ("bob", r.user);
  EXPECT_STREQ("", r.password);

  // A PASS some other writer left malformed reads as no password.
  regtest::put(HKEY_CURRENT_USER, h1, "PASS", "EP 12");
  r = record("kbxregtest_h1", "", "stale", "");
  ASSERT_EQ(0, CvlsRegNetrc(CVLS_READ, &r));
  EXPECT_STREQ("", r.password);

  DWORD size = 0, count = 0;
  // The first call gets the size and the second fills the buffer. Other hosts of the user may be
  // listed as well, so the checks look for the two test hosts instead of comparing the whole list.
  ASSERT_EQ(0, CvlsRegNetrcEnum(nullptr, &size, &count));
  std::vector<char> names(size);
  ASSERT_EQ(0, CvlsRegNetrcEnum(names.data(), &size, &count));
  std::vector<std::string> hosts = regtest::unpack(names.data());
  EXPECT_EQ(count, hosts.size());
  EXPECT_TRUE(regtest::contains(hosts, "kbxregtest_h1"));
  EXPECT_TRUE(regtest::contains(hosts, "kbxregtest_h2"));

  EXPECT_EQ(0, CvlsRegNetrc(CVLS_DELETE, &w));
  EXPECT_FALSE(regtest::exists(HKEY_CURRENT_USER, h1));
  r = record("kbxregtest_h1", "", "", "");
  // A missing host gives different codes: -2 from a read, ERROR_FILE_NOT_FOUND from a delete.
  EXPECT_EQ(-2, CvlsRegNetrc(CVLS_READ, &r));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, CvlsRegNetrc(CVLS_DELETE, &w));

  // Names that would address the netrc key itself or a key below a host are refused.
  CvlsNetrcRecord bad = record("", "u", "p", "Y");
  // An empty host would make the path end at the netrc key, and a delete would then be aimed at
  // the whole table.
  EXPECT_EQ(ERROR_INVALID_PARAMETER, CvlsRegNetrc(CVLS_DELETE, &bad));
  // A backslash separates registry keys, so this name would create a key x below the host.
  bad = record("kbxregtest_h2\\x", "u", "p", "Y");
  EXPECT_EQ(ERROR_INVALID_PARAMETER, CvlsRegNetrc(CVLS_WRITE, &bad));
  EXPECT_TRUE(regtest::exists(HKEY_CURRENT_USER, kNetrcPath));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, CvlsRegNetrc(3, &w));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, CvlsRegNetrc(CVLS_READ, nullptr));
}

TEST_F(Netrc, ProtocolListWriteAndRead) {
  // PROTOCOLLIST is a value of the user's netrc key itself, which the fixture does not clean up.
  // The test keeps the old text and puts it back at the end.
  std::string before = raw(HKEY_CURRENT_USER, kNetrcPath, "PROTOCOLLIST");
  char text[] = "soctcp\0socspx";
  // The size is 14: two names of 6 characters with a NUL each. For these two names the count
  // passed is 1, and the read below returns 1 for them as well.
  DWORD size = sizeof text, count = 1;
  ASSERT_EQ(0, CvlsRegProtocolEnum(CVLS_WRITE, text, &size, &count));
  EXPECT_EQ("soctcp;socspx", raw(HKEY_CURRENT_USER, kNetrcPath, "PROTOCOLLIST"));
  EXPECT_EQ(0, memcmp(text, "soctcp\0socspx", sizeof text)) << "the caller's text is given back as it was";

  char in[32];
  // The '#' bytes and the count of 99 make sure that the results checked below come from the read.
  memset(in, '#', sizeof in);
  size = sizeof in;
  count = 99;
  ASSERT_EQ(0, CvlsRegProtocolEnum(CVLS_READ, in, &size, &count));
  EXPECT_EQ(1u, count);
  EXPECT_EQ(0, memcmp(in, "soctcp\0socspx", 14));
  // Too small for the list, so the call fails and reports the 14 bytes it needs.
  size = 5;
  EXPECT_EQ(ERROR_MORE_DATA, CvlsRegProtocolEnum(CVLS_READ, in, &size, &count));
  EXPECT_EQ(14u, size);

  // Fewer names than the count says, within the caller's size: nothing written.
  char short_text[] = "soctcp";
  // The size of 7 covers a single name, so the second one must not be looked for in the memory
  // behind it.
  size = sizeof short_text;
  count = 2;
  EXPECT_EQ(ERROR_INVALID_PARAMETER, CvlsRegProtocolEnum(CVLS_WRITE, short_text, &size, &count));
  EXPECT_EQ("soctcp;socspx", raw(HKEY_CURRENT_USER, kNetrcPath, "PROTOCOLLIST"));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, CvlsRegProtocolEnum(3, in, &size, &count));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, CvlsRegProtocolEnum(CVLS_READ, in, nullptr, &count));

  if (before == "<none>") {
    HKEY key;
    RegOpenKeyExA(HKEY_CURRENT_USER, kNetrcPath, 0, KEY_ALL_ACCESS, &key);
    RegDeleteValueA(key, "PROTOCOLLIST");
    RegCloseKey(key);
  } else {
    regtest::put(HKEY_CURRENT_USER, kNetrcPath, "PROTOCOLLIST", before);
  }
}

// ---------------------------------------------------------------- server lists

std::string server_path(const std::string &name) { return std::string(regtest::kList) + "\\" + name; }

// Works in the machine's own server list, so the names carry the kbxreg_ prefix to stay clear of
// other entries.
TEST(ServerLists, WriteReadDeleteAndTheirErrors) {
  regtest::Servers servers;
  ASSERT_EQ(0, servers.add(regtest::server("kbxreg_s1", "127.0.0.1", "9088", "blsoctcp", "k=0")));
  EXPECT_EQ("9088", raw(HKEY_LOCAL_MACHINE, server_path("kbxreg_s1"), "SERVICE"));

  // Only the name is set; the read uses it to find the key and fills the other fields.
  sqlhosts_regentry r = regtest::server("kbxreg_s1", "", "", "");
  ASSERT_EQ(0, CvlsRegSqlHosts(nullptr, CVLS_READ, CVLS_LIST_SQLHOSTS, 1, &r));
  EXPECT_STREQ("127.0.0.1", r.host);
  EXPECT_STREQ("blsoctcp", r.protocol);
  EXPECT_STREQ("k=0", r.options);

  // The first failing record ends a read: a server that does not exist gives 2.
  sqlhosts_regentry two[2] = {regtest::server("kbxreg_nosuch", "", "", ""), regtest::server("kbxreg_s1", "", "", "")};
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, CvlsRegSqlHosts(nullptr, CVLS_READ, CVLS_LIST_SQLHOSTS, 2, two));
  EXPECT_STREQ("", two[1].host);
  // A value longer than its field.
  regtest::put(HKEY_LOCAL_MACHINE, server_path("kbxreg_s1"), "HOST", std::string(19, 'h'));
  EXPECT_EQ(ERROR_MORE_DATA, CvlsRegSqlHosts(nullptr, CVLS_READ, CVLS_LIST_SQLHOSTS, 1, &r));

  // A full field is written within it.
  sqlhosts_regentry full = regtest::server("kbxreg_s2", "", "", "");
  // This key is written by the function under test and not through servers.add, so it is tracked
  // by hand.
  servers.track("kbxreg_s2");
  // All 19 bytes of the field are filled without a NUL; the stored text must end after 18.
  memset(full.host, 'h', sizeof full.host);
  ASSERT_EQ(0, CvlsRegSqlHosts(nullptr, CVLS_WRITE, CVLS_LIST_SQLHOSTS, 1, &full));
  EXPECT_EQ(std::string(18, 'h'), raw(HKEY_LOCAL_MACHINE, server_path("kbxreg_s2"), "HOST"));
  EXPECT_EQ("<none>", raw(HKEY_LOCAL_MACHINE, server_path("kbxreg_s2"), "SERVICE")) << "empty: no value";

  // A group goes with its members; a server that is not there is no error.
  ASSERT_EQ(0, servers.add(regtest::server("kbxreg_g", "", "", "group")));
  servers.member("kbxreg_g", "kbxreg_s1");
  servers.member("kbxreg_g", "kbxreg_s2");
  sqlhosts_regentry del[2] = {regtest::server("kbxreg_g", "", "", ""), regtest::server("kbxreg_gone", "", "", "")};
  // Members are recorded as keys below the group's key, so they go with it. The server kbxreg_s1
  // has a key of its own directly in the list and stays.
  EXPECT_EQ(0, CvlsRegSqlHosts(nullptr, CVLS_DELETE, CVLS_LIST_SQLHOSTS, 2, del));
  EXPECT_FALSE(regtest::exists(HKEY_LOCAL_MACHINE, server_path("kbxreg_g")));
  EXPECT_TRUE(regtest::exists(HKEY_LOCAL_MACHINE, server_path("kbxreg_s1")));

  // Bad arguments, and names that would reach the list key itself or a member key.
  struct Bad {
    int operation, list;
    DWORD count;
    const char *name;
  } bad[] = {{3, CVLS_LIST_SQLHOSTS, 1, "x"}, {CVLS_READ, 41, 1, "x"}, {CVLS_READ, CVLS_LIST_SQLHOSTS, 0, "x"},
             {CVLS_DELETE, CVLS_LIST_SQLHOSTS, 1, ""}, {CVLS_DELETE, CVLS_LIST_SQLHOSTS, 1, "kbxreg_g\\kbxreg_s1"}};
  for (const Bad &b : bad) {
    SCOPED_TRACE(b.name);
    sqlhosts_regentry e = regtest::server(b.name, "", "", "");
    EXPECT_EQ(ERROR_INVALID_PARAMETER, CvlsRegSqlHosts(nullptr, b.operation, b.list, b.count, &e));
  }
  EXPECT_EQ(ERROR_INVALID_PARAMETER, CvlsRegSqlHosts(nullptr, CVLS_READ, CVLS_LIST_SQLHOSTS, 1, nullptr));
  // The list key is still there after the refused delete with an empty name.
  EXPECT_TRUE(regtest::exists(HKEY_LOCAL_MACHINE, regtest::kList));
}

// Other servers and groups may exist on the machine, so counts are compared between calls and
// names are looked up one by one.
TEST(ServerLists, EnumerationsGroupsAndTheDirectoryComputer) {
  regtest::Servers servers;
  ASSERT_EQ(0, servers.add(regtest::server("kbxreg_e1", "h", "1", "blsoctcp")));
  ASSERT_EQ(0, servers.add(regtest::server("kbxreg_eg", "", "", "group")));
  DWORD groups_before = 0;
  // Taken after kbxreg_eg was added, so it already includes that group and must equal the count
  // from CvlsRegGroupsEnum below.
  ASSERT_EQ(0, CvlsRegNoGroups(nullptr, &groups_before));

  DWORD size = 12345, count = 0;
  ASSERT_EQ(0, CvlsRegSqlHostsEnum(nullptr, CVLS_LIST_SQLHOSTS, nullptr, &size, &count));
  // One byte more than the reported size, as a guard; the call is still told the exact size.
  std::vector<char> buf(size + 1, '#');
  DWORD exact = size;
  ASSERT_EQ(0, CvlsRegSqlHostsEnum(nullptr, CVLS_LIST_SQLHOSTS, buf.data(), &size, &count));
  EXPECT_EQ(exact, size);
  EXPECT_EQ('#', buf[size]);
  std::vector<std::string> names = regtest::unpack(buf.data());
  EXPECT_EQ(count, names.size());
  EXPECT_TRUE(regtest::contains(names, "kbxreg_e1"));
  EXPECT_TRUE(regtest::contains(names, "kbxreg_eg")) << "groups are servers too";
  EXPECT_EQ(ERROR_INVALID_PARAMETER, CvlsRegSqlHostsEnum(nullptr, 41, nullptr, &size, &count));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, CvlsRegSqlHostsEnum(nullptr, CVLS_LIST_SQLHOSTS, buf.data(), nullptr, &count));

  size = 0;
  ASSERT_EQ(0, CvlsRegGroupsEnum(nullptr, nullptr, &size, &count));
  EXPECT_EQ(groups_before, count);
  std::vector<char> groups(size);
  ASSERT_EQ(0, CvlsRegGroupsEnum(nullptr, groups.data(), &size, &count));
  EXPECT_TRUE(regtest::contains(regtest::unpack(groups.data()), "kbxreg_eg"));
  EXPECT_FALSE(regtest::contains(regtest::unpack(groups.data()), "kbxreg_e1"));

  // This computer by name goes through the remote registry call and reaches the same list; a
  // computer that cannot be reached is an open failure.
  char computer[MAX_COMPUTERNAME_LENGTH + 1];
  // On input the length is the whole buffer including room for the NUL.
  DWORD len = sizeof computer;
  ASSERT_TRUE(GetComputerNameA(computer, &len));
  sqlhosts_regentry r = regtest::server("kbxreg_e1", "", "", "");
  EXPECT_EQ(0, CvlsRegSqlHosts(computer, CVLS_READ, CVLS_LIST_SQLHOSTS, 1, &r));
  EXPECT_STREQ("blsoctcp", r.protocol);
  // The name is accepted with or without the leading backslashes.
  EXPECT_EQ(0, CvlsRegSqlHosts((std::string("\\\\") + computer).c_str(), CVLS_READ, CVLS_LIST_SQLHOSTS, 1, &r));
  EXPECT_EQ(-2, CvlsRegSqlHosts("kbx-no-such-host", CVLS_READ, CVLS_LIST_SQLHOSTS, 1, &r));

  // A server without PROTOCOL ends the group count with that error.
  servers.track("kbxreg_noproto");
  HKEY key;
  // A bare key without values. This step comes last because group counts fail from here on for as
  // long as the key exists: the count has to look at each server's PROTOCOL to tell groups from
  // servers.
  RegCreateKeyExA(HKEY_LOCAL_MACHINE, server_path("kbxreg_noproto").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                  &key, nullptr);
  RegCloseKey(key);
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, CvlsRegNoGroups(nullptr, &count));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, CvlsRegGroupsEnum(nullptr, nullptr, &size, &count));
}

}  // namespace
