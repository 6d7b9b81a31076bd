// Message catalogues: locale start-up failure, reading by number, the fallback texts and their
// format check, bad files, the index chunk cache, the folder search order. Every catalogue is
// written by the testbed writer into a fresh CORVALISDIR under the build tree.
#include <gtest/gtest.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "oslib/env_fixture.h"
#include "oslib/nls_ready.h"
#include "oslib/client_state.h"
#include "sqltypes/msgcat.h"
#include "oslib/strpool.h"
#include "vmcwrite.h"

namespace {

using envtest::in_thread;

// At 700 characters, or 701 bytes with the newline the writer adds, this text cannot come back
// whole from a single 512-byte load.
const std::string kLong(700, 'L');

// The platform catalogue most cases use.
vmc::Catalogue platform_catalogue() {
  vmc::Catalogue c;
  c.kind = 'h';
  // The numbers cover separate cases: a negative number, an empty text, a long one, and 20, whose
  // 19 characters become 20 bytes once the newline is added. 32765 and 32766 are the formats that
  // msg_read fills with a file name or a number when a lookup fails. Other cases rely on 3 being
  // absent, so do not add it here.
  c.messages = {
      {1, "platform message one"},  {2, "platform message two"},  {7, "seven"},
      {-7, "minus seven"},          {20, "0123456789abcdefghi"},  {50, kLong},
      {60, ""},                     {32765, "Catalogue file %s is missing"},
      {32766, "No text for number %d"},
  };
  return c;
}

// None of these numbers is in the platform catalogue, so a text for 1202 proves that the read went
// to client.vmc. Kind 'i' stores four-byte numbers where 'h' stores two, so a case that reads both
// 7 and 1202 goes through both index layouts.
vmc::Catalogue client_catalogue() {
  vmc::Catalogue c;
  c.kind = 'i';
  c.messages = {{1202, "client text 1202"}, {1203, "client text 1203"},
                {1204, "client text 1204"}, {-1205, "client text minus 1205"}};
  return c;
}

// A fresh CORVALISDIR named name with the given catalogues under msg/en_us/0333.
std::string catalogue_dir(const std::string &name, const vmc::Catalogue &os,
                          const envtest::Setup &setup = {"", "", {}}) {
  std::string root = envtest::prepare("msgcat_" + name, setup);
  vmc::write(root + "\\msg\\en_us\\0333\\os.vmc", os);
  // Only os.vmc and client.vmc are written. The cases that expect MSG_CANNOT_OPEN depend on that:
  // number 150 belongs to sql.vmc, which must stay absent.
  vmc::write(root + "\\msg\\en_us\\0333\\client.vmc", client_catalogue());
  return root;
}

// Stands in for the host's lookup of a locale's messages folder. The prefix makes a folder found
// through this callback, such as msg/dir-loc1, distinct from one built from the bare name,
// msg/loc1. The locale "nodir" fails, which lets a case see that search step skipped.
int test_messages_dir(const char *locale, char *out, size_t size) {
  if (strcmp(locale, "nodir") == 0) return -1;
  snprintf(out, size, "dir-%s", locale);
  return 0;
}

// A started locale state whose messages folder of a locale L is "dir-L".
struct LocaleReady : nlstest::LocaleReady {
  LocaleReady() : nlstest::LocaleReady(test_messages_dir) {}
};

// Pins the byte layout that the reader's cases depend on, so that a fault in the writer shows up
// here and not as a puzzling read failure.
TEST(VmcWriter, BytesFollowTheFormat) {
  vmc::Catalogue h;
  h.messages = {{2, "b\n"}, {-1, "a"}};
  // After the two-byte mark comes a two-byte count, then one entry per message: number, length,
  // offset, high byte first. With two 8-byte entries the texts start at 4 + 2 * 8 = 20, or 0x14.
  // Entries are ordered by signed number, so -1 precedes 2 although it was added later. The length
  // counts the newline, which "a" gains and "b\n" does not get twice.
  const char want_h[] = "\xFE" "h" "\x00\x02"
                        "\xFF\xFF" "\x00\x02" "\x00\x00\x00\x14"  // -1: "a\n" at 20
                        "\x00\x02" "\x00\x02" "\x00\x00\x00\x16"  // 2: "b\n" at 22
                        "a\nb\n";
  // The explicit length keeps the zero bytes inside the array, and the - 1 drops the literal's own
  // terminator.
  EXPECT_EQ(std::string(want_h, sizeof want_h - 1), vmc::build(h));
  vmc::Catalogue i;
  i.kind = 'i';
  i.messages = {{70000, "x"}};
  // Kind 'i' widens the number to four bytes, so an entry takes 10 bytes and the text starts at 4
  // + 10 = 14, or 0x0E. 70000 is 0x00011170 and would not fit the two bytes of kind 'h'.
  const char want_i[] = "\xFE" "i" "\x00\x01"
                        "\x00\x01\x11\x70" "\x00\x02" "\x00\x00\x00\x0E" "x\n";
  EXPECT_EQ(std::string(want_i, sizeof want_i - 1), vmc::build(i));
  vmc::Catalogue parsed;
  std::string error;
  // The # line and the blank line yield no message, and the two characters \n within a text become
  // a real newline. An unknown kind, or a message line that does not start with a number, makes
  // the parse fail.
  ASSERT_TRUE(vmc::parse_description("kind i\n# c\n\n70000 x\n-3 two\\nlines\n", &parsed, &error));
  EXPECT_EQ('i', parsed.kind);
  ASSERT_EQ(2u, parsed.messages.size());
  EXPECT_EQ("two\nlines", parsed.messages[1].text);
  EXPECT_FALSE(vmc::parse_description("kind q\n", &parsed, &error));
  EXPECT_FALSE(vmc::parse_description("kind h\nabc\n", &parsed, &error));
}

// Must run before the cases that install a started locale state: here the start-up fails.
TEST(MsgNoLocale, BuiltinLocaleTextAndNotFoundFallback) {
  // The catalogue holds a text for number 1, so the failures below come from the locale start-up
  // and not from a missing message.
  catalogue_dir("nolocale", platform_catalogue());
  in_thread([] {
    char buf[80];
    int len = -1;
    EXPECT_EQ(-23101, msg_read(1, buf, sizeof buf, &len, nullptr));
    EXPECT_STREQ("Unable to load locale categories.", buf);
    // Eight bytes hold seven characters and the terminator. The cut text leaves the status at
    // -23101; it is not replaced by a too-long status.
    char small[8];
    EXPECT_EQ(-23101, msg_read(1, small, sizeof small, nullptr, nullptr));
    EXPECT_STREQ("Unable ", small);

    // msg_get_text must leave errno alone even on a miss, so that a caller can fetch a text while
    // reporting a system error.
    errno = 33;
    const char *t = msg_get_text(1);
    EXPECT_STREQ("Message 1 not found.\n", t);
    EXPECT_EQ(33, errno);
    // A second miss of the same number reuses the text; another number gets its own.
    EXPECT_EQ(t, msg_get_text(1));
    // The text made for 1 has to survive the miss of -1, because callers may still hold the
    // earlier pointer.
    const char *u = msg_get_text(-1);
    EXPECT_STREQ("Message -1 not found.\n", u);
    EXPECT_NE(t, u);
    EXPECT_STREQ("Message 1 not found.\n", t);
  });
}

TEST(MsgRead, TextsByNumber) {
  LocaleReady ready;
  catalogue_dir("read", platform_catalogue());
  in_thread([] {
    struct Row { int number; const char *want; } rows[] = {
        {1, "platform message one"}, {2, "platform message two"}, {7, "seven"},
        {-7, "minus seven"},         {60, ""},                   {1202, "client text 1202"},
        {-1205, "client text minus 1205"}, {1204, "client text 1204"},
    };
    // msg_get_text returns the text without its final newline, while the msg_read family below
    // keeps it.
    for (const Row &r : rows) EXPECT_STREQ(r.want, msg_get_text(r.number)) << r.number;
    EXPECT_EQ(kLong, msg_get_text(50));  // longer than the 512-byte load buffer

    char buf[12];
    // The call is told 10 bytes although 12 exist, so the '#' at index 10 reveals a write past the
    // stated size. Nine characters and the terminator fit, while len reports the full 20 bytes,
    // which tells the caller how much was needed.
    memset(buf, '#', sizeof buf);
    int len = 0;
    EXPECT_EQ(MSG_TOO_LONG, msg_read(20, buf, 10, &len, nullptr));
    EXPECT_EQ(20, len);
    EXPECT_STREQ("012345678", buf);
    EXPECT_EQ('#', buf[10]) << "written past the buffer";
    char whole[32];
    EXPECT_EQ(0, msg_read_length(20, whole, sizeof whole, &len));
    EXPECT_STREQ("0123456789abcdefghi\n", whole);
    EXPECT_EQ(0, msg_read_text(7, whole, sizeof whole));
    EXPECT_STREQ("seven\n", whole);
  });
}

TEST(MsgRead, FallbackTextsFromCatalogue) {
  LocaleReady ready;
  catalogue_dir("fallback", platform_catalogue());
  in_thread([] {
    char buf[80];
    // msg_read reports a failure twice: in its status, and as a text made from the catalogue's own
    // 32766 (number not found) or 32765 (file not opened).
    EXPECT_EQ(MSG_NOT_IN_FILE, msg_read(3, buf, sizeof buf, nullptr, nullptr));
    EXPECT_STREQ("No text for number 3\n", buf);
    EXPECT_EQ(MSG_CANNOT_OPEN, msg_read(150, buf, sizeof buf, nullptr, nullptr));
    EXPECT_STREQ("Catalogue file sql.vmc is missing\n", buf);
    // A size of 12 leaves "Catalogue f", 11 characters and the terminator. The status still names
    // the original failure and not the cut.
    EXPECT_EQ(MSG_CANNOT_OPEN, msg_read(-150, buf, 12, nullptr, nullptr));
    EXPECT_STREQ("Catalogue f", buf);
    // msg_get_text does not pass on those fallback texts; it gives its own not-found text for both
    // kinds of failure.
    EXPECT_STREQ("Message 3 not found.\n", msg_get_text(3));
    EXPECT_STREQ("Message 150 not found.\n", msg_get_text(150));
  });
}

TEST(MsgRead, FallbackFormatsMustMatchTheirArguments) {
  LocaleReady ready;
  // A catalogue text is used as a printf format only if it takes exactly one %s (32765) or one %d
  // (32766); otherwise the built-in format replaces it. A text with no conversion is refused too,
  // since it would lose the argument. Flags and widths pass: "%-12s" pads the 7 characters of
  // sql.vmc with 5 spaces, and "%%%05d%%" turns 3 into %00003%.
  struct Row { const char *name, *t32765, *t32766, *open_text, *number_text; } rows[] = {
      {"fmt_ok", "No file %s", "No number %d", "No file sql.vmc\n", "No number 3\n"},
      {"fmt_extra", "No file %s %s", "No number %d %n", "Cannot open file 'sql.vmc'\n",
       "Unknown error message number '3'\n"},
      {"fmt_swapped", "No file %d", "No number %s", "Cannot open file 'sql.vmc'\n",
       "Unknown error message number '3'\n"},
      {"fmt_star", "No file %*s", "No number %ld", "Cannot open file 'sql.vmc'\n",
       "Unknown error message number '3'\n"},
      {"fmt_none", "No file", "100%% no number", "Cannot open file 'sql.vmc'\n",
       "Unknown error message number '3'\n"},
      {"fmt_flags", "[%-12s]", "%%%05d%%", "[sql.vmc     ]\n", "%00003%\n"},
  };
  for (const Row &r : rows) {
    vmc::Catalogue c;
    c.messages = {{1, "one"}, {32765, r.t32765}, {32766, r.t32766}};
    catalogue_dir(r.name, c);
    in_thread([&r] {
      char buf[80];
      EXPECT_EQ(MSG_NOT_IN_FILE, msg_read(3, buf, sizeof buf, nullptr, nullptr));
      EXPECT_STREQ(r.number_text, buf) << r.name;
      EXPECT_EQ(MSG_CANNOT_OPEN, msg_read(150, buf, sizeof buf, nullptr, nullptr));
      EXPECT_STREQ(r.open_text, buf) << r.name;
    });
  }
  // Without the two texts at all: the built-in formats.
  vmc::Catalogue bare;
  bare.messages = {{1, "one"}};
  catalogue_dir("fmt_absent", bare);
  in_thread([] {
    char buf[80];
    EXPECT_EQ(MSG_NOT_IN_FILE, msg_read(3, buf, sizeof buf, nullptr, nullptr));
    EXPECT_STREQ("Unknown error message number '3'\n", buf);
    // Asking for the absent fallback number itself ends in -1; only the status is checked here.
    EXPECT_EQ(-1, msg_read(32766, buf, sizeof buf, nullptr, nullptr));
  });
}

TEST(MsgFormat, ConversionCheck) {
  // The second string has one letter for each argument, in order. Flags, width and precision are
  // accepted, but whatever changes the arguments taken is refused: '*' reads an extra int, 'l' and
  // 'h' change the type, "1$" changes the order and %n writes through a pointer. "%%" takes no
  // argument, and a lone '%' is malformed.
  struct Row { const char *format, *expected; int ok; } rows[] = {
      {"file %s", "s", 1},      {"%d items", "d", 1},   {"%s and %d", "sd", 1},
      {"%d and %s", "sd", 0},   {"plain", "", 1},       {"plain", "s", 0},
      {"%s %s", "s", 0},        {"%n", "", 0},          {"%s%n", "s", 0},
      {"%*d", "d", 0},          {"%1$s", "s", 0},       {"%ld", "d", 0},
      {"%-8.3s|", "s", 1},      {"100%%", "", 1},       {"%", "", 0},
      {"%hs", "s", 0},          {"%5.2f", "f", 1},
  };
  for (const Row &r : rows)
    EXPECT_EQ(r.ok, msg_format_matches(r.format, r.expected)) << r.format;

  LocaleReady ready;
  vmc::Catalogue c;
  c.messages = {{10, "Chunk %s is full"}, {11, "Chunk %s of %s"}};
  catalogue_dir("getformat", c);
  in_thread([] {
    // Number 10 fits a caller that passes one string. Number 11 would read a second argument that
    // the caller never passed, and 12 does not exist, so both give the built-in text.
    EXPECT_STREQ("Chunk %s is full", msg_get_format(10, "s", "builtin %s"));
    EXPECT_STREQ("builtin %s", msg_get_format(11, "s", "builtin %s"));
    EXPECT_STREQ("builtin %s", msg_get_format(12, "s", "builtin %s"));
    // Without a built-in text the stand-in is the not-found text, which takes no argument.
    EXPECT_STREQ("Chunk %s is full", msg_get_checked(10, "s"));
    EXPECT_STREQ("Message 11 not found.\n", msg_get_checked(11, "s"));
    EXPECT_STREQ("Message 12 not found.\n", msg_get_checked(12, "s"));
    // The errno rule holds for a successful load as well as for a miss.
    errno = 77;
    EXPECT_STREQ("Chunk %s of %s", msg_get_checked(11, "ss"));
    EXPECT_EQ(77, errno);
  });
}

TEST(MsgFile, BadHeaderTruncatedIndexAndText) {
  LocaleReady ready;
  std::string good = vmc::build(platform_catalogue());
  // Each row spoils a different part of the file. idx_cut stops 5 bytes into the fourth 8-byte
  // entry; idx_count claims 0x30 = 48 entries but supplies 9. text_cut removes 800 bytes, more
  // than the 701 of text 50 and the 52 that follow it, so the index is whole but points past the
  // end of the file.
  struct Row { const char *name; std::string bytes; int status; } rows[] = {
      {"hdr_magic", "\x01h" + good.substr(2), MSG_BAD_HEADER},
      {"hdr_kind", "\xFEx" + good.substr(2), MSG_BAD_HEADER},
      {"hdr_short", good.substr(0, 3), MSG_BAD_HEADER},
      {"idx_cut", good.substr(0, 4 + 8 * 3 + 5), MSG_INDEX_READ},
      {"idx_count", std::string("\xFEh\x00\x30", 4) + good.substr(4, 8 * 9), MSG_INDEX_READ},
      {"text_cut", good.substr(0, good.size() - 800), MSG_INDEX_READ},
  };
  for (const Row &r : rows) {
    std::string root = catalogue_dir(r.name, platform_catalogue());
    std::string path = root + "\\msg\\en_us\\0333\\os.vmc";
    vmc::write_bytes(path, r.bytes);
    in_thread([&] {
      char buf[80] = "";
      EXPECT_EQ(r.status, msg_read(50, buf, sizeof buf, nullptr, nullptr)) << r.name;
      EXPECT_STREQ("Message 50 not found.\n", msg_get_text(50)) << r.name;
      if (r.status == MSG_BAD_HEADER) {
        // The bad file was closed and its name forgotten: a repaired file is read next time.
        ASSERT_TRUE(vmc::write(path, platform_catalogue())) << r.name;
        EXPECT_STREQ("seven", msg_get_text(7)) << r.name;
      }
    });
  }
}

TEST(MsgFile, ConsecutiveNumbersUseTheCachedIndexChunk) {
  LocaleReady ready;
  vmc::Catalogue c;
  // Twelve messages make the index longer than the cached chunk: 8 still falls inside the chunk
  // loaded for 1, and 11 falls outside. A larger chunk in the reader would need more messages
  // here.
  for (int i = 1; i <= 12; ++i) c.messages.push_back({i, "text " + std::to_string(i)});
  std::string root = catalogue_dir("chunk", c);
  std::string path = root + "\\msg\\en_us\\0333\\os.vmc";
  in_thread([&] {
    EXPECT_STREQ("text 1", msg_get_text(1));
    // Spoil the index on disk (the texts stay): numbers in the chunk read for 1 still come
    // from the cached chunk; a number outside it needs the index again and is not found.
    FILE *f = fopen(path.c_str(), "r+b");
    ASSERT_NE(nullptr, f);
    // Skipping the 4-byte header keeps the count valid, and 8 * 12 = 96 bytes cover exactly the
    // index, up to the first text at 100. Each entry's number then reads as 0x7F7F, which matches
    // no message.
    fseek(f, 4, SEEK_SET);
    std::string junk(8 * 12, '\x7F');
    fwrite(junk.data(), 1, junk.size(), f);
    fclose(f);
    EXPECT_STREQ("text 2", msg_get_text(2));
    EXPECT_STREQ("text 8", msg_get_text(8));
    EXPECT_STREQ("Message 11 not found.\n", msg_get_text(11));
  });
}

TEST(MsgSearch, FolderOrder) {
  LocaleReady ready;
  std::string root = envtest::prepare(
      "msgcat_order", {"", "", {{"DBLANG", "lang1"}, {"CLIENT_LOCALE", "loc1"}}});
  // Listed from first searched to last. The file is put in every folder, and each pass deletes the
  // one just found, so the next search must settle on the next entry.
  const char *order[] = {
      "msg\\lang1", "lang1", "msg\\dir-lang1", "msg\\dir-loc1", "msg\\loc1",
      "msg\\en_us\\0333", "msg\\en_US.8859-1", "msg", "msg\\english",
  };
  for (const char *d : order) vmc::write(root + "\\" + d + "\\os.vmc", platform_catalogue());
  in_thread([&] {
    for (const char *d : order) {
      // 99 is a value the search should overwrite, so a status left unset is noticed.
      int status = 99;
      const char *p = msg_find_path("os.vmc", nullptr, &status);
      ASSERT_NE(nullptr, p);
      EXPECT_EQ(0, status);
      std::string want = root + "/" + d + "/os.vmc";
      for (char &ch : want)
        if (ch == '\\') ch = '/';
      std::string got = p;
      for (char &ch : got)
        if (ch == '\\') ch = '/';
      EXPECT_EQ(want, got);
      DeleteFileA(p);
    }
    int status = 99;
    // Finding nothing is not an error here: the result is an empty string with status 0. A null
    // pointer is kept for a path that cannot be built, so callers have to tell the two apart.
    EXPECT_STREQ("", msg_find_path("os.vmc", nullptr, &status));
    EXPECT_EQ(0, status);
  });
}

TEST(MsgSearch, UnsetVariablesNamedLocaleAndLimits) {
  LocaleReady ready;
  // DBLANG and CLIENT_LOCALE unset: directly under CORVALISDIR, before msg/en_us/0333.
  std::string root = envtest::prepare("msgcat_direct", {"", "", {}});
  vmc::write(root + "\\os.vmc", platform_catalogue());
  vmc::write(root + "\\msg\\en_us\\0333\\os.vmc", platform_catalogue());
  in_thread([&] {
    int status;
    EXPECT_EQ(root + "/os.vmc", std::string(msg_find_path("os.vmc", nullptr, &status)));
  });

  // A trailing '/' is not doubled.
  std::string slashed = root + "/";
  envtest::set_process("CORVALISDIR", slashed.c_str());
  in_thread([&] {
    int status;
    EXPECT_EQ(root + "/os.vmc", std::string(msg_find_path("os.vmc", nullptr, &status)));
  });

  // A named locale stands for CLIENT_LOCALE and DBLANG is not used; a locale without a
  // messages folder skips that step.
  std::string named = envtest::prepare(
      "msgcat_named", {"", "", {{"DBLANG", "lang1"}, {"CLIENT_LOCALE", "loc1"}}});
  // The lang1 copy is a decoy that would win if DBLANG were still consulted. For "nodir" the
  // callback fails, so the search goes on to the folder with the bare name.
  vmc::write(named + "\\msg\\lang1\\os.vmc", platform_catalogue());
  vmc::write(named + "\\msg\\dir-loc2\\os.vmc", platform_catalogue());
  vmc::write(named + "\\msg\\nodir\\os.vmc", platform_catalogue());
  in_thread([&] {
    int status;
    EXPECT_EQ(named + "/msg/dir-loc2/os.vmc",
              std::string(msg_find_path("os.vmc", "loc2", &status)));
    EXPECT_EQ(named + "/msg/nodir/os.vmc",
              std::string(msg_find_path("os.vmc", "nodir", &status)));
    char buf[40];
    EXPECT_EQ(0, msg_read_locale(7, buf, sizeof buf, "loc2"));
    EXPECT_STREQ("seven\n", buf);
  });

  // DBNLS on and DBLANG unset: LANG takes its place (and is remembered for the thread).
  std::string lang = envtest::prepare("msgcat_lang", {"", "", {{"DBNLS", "1"}, {"LANG", "fr"}}});
  vmc::write(lang + "\\msg\\fr\\os.vmc", platform_catalogue());
  in_thread([&] {
    int status;
    EXPECT_EQ(lang + "/msg/fr/os.vmc", std::string(msg_find_path("os.vmc", nullptr, &status)));
    EXPECT_STREQ("fr", client_dblang());
  });

  // No room for a path: -1230, and the reader reports it by number.
  std::string deep = envtest::prepare("msgcat_" + std::string(90, 'd'), {"", "", {}});
  in_thread([&] {
    int status = 0;
    EXPECT_EQ(nullptr, msg_find_path("os.vmc", nullptr, &status));
    EXPECT_EQ(MSG_NO_PATH, status);
    char buf[80];
    EXPECT_EQ(MSG_NO_PATH, msg_read(1, buf, sizeof buf, nullptr, nullptr));
    // With no path no catalogue can supply 32766 either, so the built-in format is used.
    EXPECT_STREQ("Unknown error message number '1'\n", buf);
  });
  envtest::clear_process();
}

TEST(MsgFile, ExplicitFileName) {
  LocaleReady ready;
  std::string root = catalogue_dir("explicit", platform_catalogue());
  vmc::Catalogue other;
  other.kind = 'i';
  other.messages = {{1, "explicit one"}, {1202, "explicit 1202"}};
  std::string path = root + "\\other.vmc";
  vmc::write(path, other);
  in_thread([&] {
    // An explicit file serves every number, so 1 and 1202, normally read from os.vmc and
    // client.vmc, both come from it. The 130-character name is refused with MSG_NO_PATH, and null
    // brings back the folder search.
    msg_set_file_name(path.c_str());
    EXPECT_STREQ("explicit one", msg_get_text(1));
    EXPECT_STREQ("explicit 1202", msg_get_text(1202));
    msg_set_file_name(std::string(130, 'x').c_str());
    char buf[80];
    EXPECT_EQ(MSG_NO_PATH, msg_read(1, buf, sizeof buf, nullptr, nullptr));
    msg_set_file_name(nullptr);
    EXPECT_STREQ("platform message one", msg_get_text(1));
  });
}

TEST(MsgText, SlotsTablesLastTextAndPool) {
  LocaleReady ready;
  vmc::Catalogue c = platform_catalogue();
  catalogue_dir("slots", c);
  in_thread([] {
    // A slot holding msg_placeholder or null counts as unfilled, so the text is loaded and stored
    // in it. Any other pointer is returned as it is, without a lookup, which is why "kept" comes
    // back for 7.
    const char *slot = msg_placeholder;
    const char *t = msg_get_text_cached(7, &slot);
    EXPECT_STREQ("seven", t);
    EXPECT_EQ(t, slot);
    const char *filled = "kept";
    EXPECT_STREQ("kept", msg_get_text_cached(7, &filled));
    const char *null_slot = nullptr;
    EXPECT_STREQ("seven", msg_get_text_cached(7, &null_slot));

    // Before the load a known number yields the placeholder; a number without a built-in slot,
    // such as 5, yields null even after it.
    EXPECT_EQ(msg_placeholder, msg_builtin_text(1202));
    EXPECT_EQ(0, msg_load_builtin_texts());
    EXPECT_STREQ("No text for number %d", msg_builtin_text(32766));
    EXPECT_STREQ("client text 1203", msg_builtin_text(1203));
    EXPECT_EQ(nullptr, msg_builtin_text(5));

    const char *a = nullptr, *b = nullptr;
    // The row with a null slot ends the table. Number 3 has no text in this catalogue, yet a is
    // still filled from the row before it.
    MsgTableEntry table[] = {{&a, 1}, {&b, 3}, {nullptr, 0}};
    EXPECT_EQ(3, msg_load_table(table));
    EXPECT_STREQ("platform message one", a);

    // Asking again for the same number returns the same pointer. This text keeps its newline,
    // unlike that of msg_get_text.
    const char *last = msg_last_text(2);
    EXPECT_STREQ("platform message two\n", last);
    EXPECT_EQ(last, msg_last_text(2));
    EXPECT_STREQ("seven\n", msg_last_text(7));

    // A forgotten file is opened again on the next read.
    msg_forget_file();
    EXPECT_STREQ("platform message two", msg_get_text(2));

    StringPool *pool = msg_pool_get();
    ASSERT_NE(nullptr, pool);
    EXPECT_EQ(0, strpool_check(pool));
    StringPool *mine = strpool_new_default();
    EXPECT_EQ(0, msg_pool_set(mine));
    EXPECT_EQ(mine, msg_pool_get());
    EXPECT_STREQ("seven", msg_get_text(7));
    EXPECT_EQ(nullptr, strpool_current());  // the current pool is put back after each load
  });
}

TEST(ClientStateWords, StatusWordsAndFlags) {
  in_thread([] {
    ClientState *s = client_state_get();
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(s, client_state_get());
    EXPECT_EQ(0, client_status_get());
    client_status_set(-1228);
    EXPECT_EQ(-1228, client_status_get());
    EXPECT_EQ(-23101, client_locale_status_set(-23101));
    EXPECT_EQ(-23101, client_locale_status_get());
    EXPECT_EQ(0, client_state_word());
    client_set_truncation_check(1);
    EXPECT_EQ(1, client_truncation_check());
    // A name of 128 characters is dropped, not cut, so DBLANG stays empty.
    client_set_dblang(std::string(128, 'x').c_str());
    EXPECT_STREQ("", client_dblang());
  });
  // The state belongs to a thread: the flag set to 1 above is not seen by a new one.
  in_thread([] { EXPECT_EQ(0, client_truncation_check()); });
}

}  // namespace
