// The code-set registry (file, list, built-in table) and the rewriting of locale names and
// composite locale names into object paths and back.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "tests/oslib/tempdir.h"
#include "vox/vx.h"
#include "vox/vx_registry.h"

namespace {

// The library takes the object as an untyped pointer and keeps its error word in the leading int,
// so error must stay the first member.
struct Obj {
  int error;
};

std::string registry_file(const std::string &name, const std::string &text) {
  // The folder is made once per process and shared by the tests, so a second call with the same
  // name overwrites the earlier file.
  static std::string dir = testtmp::fresh("vox_registry");
  std::string path = dir + "\\" + name;
  testtmp::write_file(path, text);
  return path;
}

// The numbers are decimal here while the tests compare in hex: 819 is 0x0333, 57372 is 0xE01C and
// 57350 is 0xE006. The last entry needs its line end, because a number that runs into the end of
// the file is refused.
const char kRegistry[] =
    "# code sets of the test installation\n"
    "   # an indented comment\n"
    "8859-1 819 the rest of the line is ignored\n"
    "Latin-1\t819\n"
    "utf8 57372\n"
    "sjis 57350\n"
    "wrap 65537\n";

// The loaded list and the built-in flag belong to the process, not to an Obj, so they are reset on
// both sides of a test to keep one test's registry out of the next.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override { vx_registry_reset(); }
  void TearDown() override { vx_registry_reset(); }
};

TEST_F(Registry, LoadedListAndLookups) {
  Obj o{0};
  vx_registry_load(&o, registry_file("good", kRegistry).c_str());
  EXPECT_EQ(0, o.error);
  ASSERT_NE(nullptr, vx_registry_list());
  EXPECT_EQ(0, vx_registry_builtin_in_use());
  // The comment lines make no entries, so the head of the list is the first real line of the file.
  EXPECT_STREQ("8859-1", vx_registry_list()->name);
  // An oversized number is treated differently by source: 65537 in the file wraps to 1, while the
  // digits "65536" given as a name are refused. "1252" is found although the file does not list
  // it.
  const struct {
    const char *name;
    unsigned number;
    int error;
  } rows[] = {
      {"utf8", 0xE01C, 0},
      {"UTF8", 0xE01C, 0},
      {"latin-1", 0x0333, 0},
      {"wrap", 1, 0},         // numbers are 16-bit and wrap
      {"1252", 0x04E4, 0},    // digits are their own number
      {"65536", VX_CODESET_UNKNOWN, VX_EINVAL},
      {"ujis", VX_CODESET_UNKNOWN, VX_EINVAL},  // listed only in the built-in table
  };
  for (const auto &r : rows) {
    // The error word is cleared for each row, so that a refusal in one row cannot show up in the
    // next.
    o.error = 0;
    EXPECT_EQ(r.number, vx_codeset_number(&o, r.name, nullptr)) << r.name;
    EXPECT_EQ(r.error, o.error) << r.name;
  }
}

TEST_F(Registry, BadFilesPutTheBuiltInTableInUse) {
  // One bad line discards the whole list: the second row has a valid entry before and after the
  // 22-letter name, and still no list remains.
  const struct {
    const char *what;
    const char *text;
    int error;
  } rows[] = {
      {"a letter for a number", "utf8 x\n", VX_EBADFILE},
      {"a name longer than its field", "8859-1 819\nabcdefghijklmnopqrstuv 1\nutf8 57372\n",
       VX_EBADFILE},
      {"the last number without a line end", "utf8 57372", VX_EBADFILE},
  };
  for (const auto &r : rows) {
    // Without this reset the built-in flag could be left over from the row before.
    vx_registry_reset();
    Obj o{0};
    vx_registry_load(&o, registry_file("bad", r.text).c_str());
    EXPECT_EQ(r.error, o.error) << r.what;
    EXPECT_EQ(nullptr, vx_registry_list()) << r.what;
    EXPECT_EQ(1, vx_registry_builtin_in_use()) << r.what;
    // Lookups go on with the built-in table, whose names match in any case.
    o.error = 0;
    EXPECT_EQ(0xE01Cu, vx_codeset_number(&o, "UTF8", nullptr)) << r.what;
    EXPECT_EQ(0x13BAu, vx_codeset_number(&o, "eucjp", nullptr)) << r.what;
    EXPECT_EQ(0xE001u, vx_codeset_number(&o, "posix", nullptr)) << r.what;
    EXPECT_EQ(0x04E4u, vx_codeset_number(&o, "cp1252", nullptr)) << r.what;
    EXPECT_EQ(0, o.error) << r.what;
  }
  vx_registry_reset();
  Obj o{0};
  vx_registry_load(&o, "C:\\no-such-dir\\registry");
  // A file that cannot be found has its own error, but it leads to the built-in table just as a
  // malformed one does.
  EXPECT_EQ(VX_ENOREG, o.error);
  EXPECT_EQ(1, vx_registry_builtin_in_use());
  EXPECT_EQ(0x0333u, vx_codeset_number(&o, "Latin-1", nullptr));
}

TEST_F(Registry, FileScannedWhenNothingIsLoaded) {
  std::string path = registry_file("scan", kRegistry);
  Obj o{0};
  EXPECT_EQ(0xE006u, vx_codeset_number(&o, "SJIS", path.c_str()));
  EXPECT_EQ(0, o.error);
  // The lookup reads the named file by itself and leaves no list behind.
  EXPECT_EQ(nullptr, vx_registry_list());
  EXPECT_EQ(VX_CODESET_UNKNOWN, vx_codeset_number(&o, "koi-8", path.c_str()));
  EXPECT_EQ(VX_EINVAL, o.error);
  o.error = 0;
  std::string unended = registry_file("unended", "utf8 57372\nlast 1 no line end");
  // The name is not in the file, so the scan reaches the unended last line and reports a bad file.
  // With a well-formed file the same miss gives VX_EINVAL, as for "koi-8" above.
  EXPECT_EQ(VX_CODESET_UNKNOWN, vx_codeset_number(&o, "other", unended.c_str()));
  EXPECT_EQ(VX_EBADFILE, o.error);
  o.error = 0;
  // No registry file: only digits still name a code set.
  EXPECT_EQ(1252u, vx_codeset_number(&o, "1252", "C:\\no-such-dir\\registry"));
  EXPECT_EQ(VX_CODESET_UNKNOWN, vx_codeset_number(&o, "utf8", "C:\\no-such-dir\\registry"));
  EXPECT_EQ(VX_ENOREG, o.error);
}

// The loader replaces the list 200 times while this thread looks names up. Each thread passes its
// own Obj, so the error words are not shared between them.
TEST_F(Registry, LookupsGoOnWhileAnotherThreadReloads) {
  std::string path = registry_file("reload", kRegistry);
  Obj o{0};
  vx_registry_load(&o, path.c_str());
  ASSERT_EQ(0, o.error);
  std::atomic<bool> done{false};
  std::thread loader([&] {
    for (int i = 0; i < 200; ++i) {
      Obj lo{0};
      vx_registry_load(&lo, path.c_str());
    }
    done = true;
  });
  // A lookup never sees a list half torn down: "wrap" is known only to the file.
  int lookups = 0, wrong = 0;
  while (!done) {
    Obj lo{0};
    if (vx_codeset_number(&lo, "wrap", nullptr) != 1) ++wrong;
    ++lookups;
  }
  loader.join();
  EXPECT_EQ(0, wrong) << "of " << lookups << " lookups";
  // The loader may finish before the loop runs even once, so this lookup makes sure that one is
  // checked after the reloads.
  EXPECT_EQ(1u, vx_codeset_number(&o, "wrap", nullptr));
}

struct SpecRow {
  const char *text;
  const char *lco;  // NULL: refused with VX_EINVAL
  unsigned codeset;
};

TEST_F(Registry, NamesAndSpecsToObjectPaths) {
  Obj o{0};
  vx_registry_load(&o, registry_file("names", kRegistry).c_str());
  ASSERT_EQ(0, o.error);
  // A single name becomes the lower-case locale, a backslash, the code set in four hex digits and
  // the modifier: "ja_JP.sjis@x" has code set 57350, hex e006, giving ja_jp\e006x.lco. In a
  // composite each value is rewritten this way, and the result ends in " ; " even when the input
  // does not.
  const SpecRow rows[] = {
      {"en_US.8859-1", "en_us\\0333.lco", 0x0333},
      {"EN_us.LATIN-1", "en_us\\0333.lco", 0x0333},
      {"ja_JP.sjis@x", "ja_jp\\e006x.lco", 0xE006},
      {"de_DE.1252", "de_de\\04e4.lco", 0x04E4},
      {"de_DE.1252@euro", "de_de\\04e4euro.lco", 0x04E4},
      {"de_DE.1252@euros", nullptr, 0},  // a modifier of five
      {"en_US.#819", nullptr, 0},
      {"enUS.819", nullptr, 0},
      {"en_US.nosuch", nullptr, 0},
      {"en_US.819 trailing", nullptr, 0},
      {"VX_CTYPE = en_US.819 ; VX_COLLATE = fr_FR.8859-1",
       "VX_CTYPE = en_us\\0333.lco ; VX_COLLATE = fr_fr\\0333.lco ; ", 0x0333},
      {"VX_TIME = en_US.819 ; VX_MESSAGES = ja_JP.819 ; ",
       "VX_TIME = en_us\\0333.lco ; VX_MESSAGES = ja_jp\\0333.lco ; ", 0x0333},
      {"VX_CTYPE = en_US.819 ; VX_CTYPE = en_US.819", nullptr, 0},  // a repeated key
      {"VX_CTYPE = en_US.819 ; VX_TIME = ja_JP.sjis", nullptr, 0},  // two code sets
      {"VX_CTYPE=en_US.819", nullptr, 0},
      {"VX_CTYPE = en_US.819 ;VX_TIME = en_US.819", nullptr, 0},
  };
  for (const SpecRow &r : rows) {
    o.error = 0;
    char out[320];
    int rc = vx_spec_to_lco(&o, r.text, out, sizeof out, nullptr, nullptr);
    // An error word left by a successful call is dropped here, so VX_EINVAL is expected just for
    // the refused rows.
    o.error = rc ? o.error : 0;
    if (r.lco) {
      EXPECT_EQ(0, rc) << r.text;
      EXPECT_STREQ(r.lco, out) << r.text;
      EXPECT_EQ(r.codeset, vx_locale_codeset(&o, r.text, nullptr)) << r.text;
    } else {
      EXPECT_EQ(-1, rc) << r.text;
      EXPECT_EQ(VX_EINVAL, o.error) << r.text;
    }
  }
  // A bare code-set name is a code set too; a spec that does not fit is refused.
  EXPECT_EQ(0xE01Cu, vx_locale_codeset(&o, "utf8", nullptr));
  // The result en_us\0333.lco needs 15 bytes with its terminator, so it cannot fit in 8.
  char small[8];
  o.error = 0;
  EXPECT_EQ(-1, vx_spec_to_lco(&o, "en_US.819", small, sizeof small, nullptr, nullptr));
  EXPECT_EQ(VX_EINVAL, o.error);

  // With a directory the values of a composite spec are marked full paths.
  char out[320];
  ASSERT_EQ(0, vx_spec_to_lco(&o, "VX_CTYPE = en_US.819", out, sizeof out, nullptr, "C:\\d"));
  // The byte 0xFF stands between directory and file name. The literal is split after it because
  // the "e" that follows would otherwise be read as part of the hex escape.
  EXPECT_EQ(std::string("VX_CTYPE = C:\\d\xff" "en_us\\0333.lco ; "), out);
  // For a single name the directory argument leaves the result unchanged.
  ASSERT_EQ(0, vx_spec_to_lco(&o, "en_US.819", out, sizeof out, nullptr, "C:\\d"));
  EXPECT_STREQ("en_us\\0333.lco", out);

  // Eleven bytes hold exactly the five-character locale, the backslash, four hex digits and the
  // terminator.
  char dir[11];
  EXPECT_EQ(0, vx_messages_dir(&o, "en_US.819", dir, nullptr, nullptr));
  EXPECT_STREQ("en_us\\0333", dir);
  // From a composite the VX_MESSAGES value is taken, not the first one, and a composite without
  // that key is refused below.
  EXPECT_EQ(0, vx_messages_dir(&o, "VX_CTYPE = en_US.819 ; VX_MESSAGES = fr_FR.819", dir,
                               nullptr, nullptr));
  EXPECT_STREQ("fr_fr\\0333", dir);
  o.error = 0;
  EXPECT_EQ(-1, vx_messages_dir(&o, "VX_CTYPE = en_US.819", dir, nullptr, nullptr));
  EXPECT_EQ(VX_EINVAL, o.error);
}

TEST_F(Registry, PathsBackToNames) {
  Obj o{0};
  // The sizes are the longest parts plus a terminator: five characters of locale, five decimal
  // digits for a 16-bit code set and four characters of modifier.
  char lt[6], cs[6], mod[5];
  ASSERT_EQ(0, vx_split_lco_path(&o, "en_us\\0333.lco", lt, cs, mod));
  EXPECT_STREQ("en_US", lt);
  // The code set comes back as a decimal number, hex 0333 being 819, and not as a registry name
  // such as 8859-1. No registry is loaded in this test.
  EXPECT_STREQ("819", cs);
  EXPECT_STREQ("", mod);
  ASSERT_EQ(0, vx_split_lco_path(&o, "ja_jp\\e006x.lco", lt, cs, mod));
  EXPECT_STREQ("ja_JP", lt);
  EXPECT_STREQ("57350", cs);
  EXPECT_STREQ("x", mod);
  EXPECT_EQ(-1, vx_split_lco_path(&o, "os/en_US.819", lt, cs, mod));
  EXPECT_EQ(VX_EINVAL, o.error);
  o.error = 0;
  // The modifier "modif" has five characters, one more than the limit.
  EXPECT_EQ(-1, vx_split_lco_path(&o, "en_us\\0333modif.lco", lt, cs, mod));

  char name[20];
  ASSERT_EQ(0, vx_make_locale_name(&o, "en_US", "819", "", name));
  EXPECT_STREQ("en_US.819", name);
  ASSERT_EQ(0, vx_make_locale_name(&o, "ja_JP", "57350", "x", name));
  EXPECT_STREQ("ja_JP.57350@x", name);
  ASSERT_EQ(0, vx_make_locale_name(&o, "ja_JP", "573501", nullptr, name));
  EXPECT_STREQ("ja_JP.57350", name);  // a sixth character is dropped
  // The code set has to be given in digits here, and the locale needs its underscore.
  EXPECT_EQ(-1, vx_make_locale_name(&o, "ja_JP", "sjis", nullptr, name));
  EXPECT_EQ(-1, vx_make_locale_name(&o, "jaJP", "819", nullptr, name));

  char cvo[32];
  // The two code sets are written as four hex digits each in argument order, so swapping them
  // names a different file.
  vx_cvo_name(0x0333, 0x04E4, cvo, nullptr);
  EXPECT_STREQ("033304e4.cvo", cvo);
  vx_cvo_name(0xE01C, 0x0333, cvo, "C:\\v");
  EXPECT_EQ(std::string("C:\\v\xff" "e01c0333.cvo"), cvo);
  int len = 0;
  // The length covers the key alone, seven characters for "VX_TIME", and an unknown key gives 0.
  EXPECT_EQ(VX_KEY_TIME, vx_category_key("VX_TIME = x", &len));
  EXPECT_EQ(7, len);
  EXPECT_EQ(0, vx_category_key("LC_TIME", &len));
}

}  // namespace
