// Locale objects: setlocale by category over the installed set (single-byte, two-byte, the
// environment fall-backs), the cache, and broken locale files, each failing its category with
// its error and no fault.
#include "vox/locale/locale_fixture.h"

namespace {

using namespace voxtest;
class Locale : public LocaleBase {};

// A VX_LC_ALL call answers in this composite form: six "key = value ; " entries in slot order, the
// last one closed by " ; " too. It is compared whole, so a changed order or a lost blank fails.
const char kAllEnUs[] =
    "VX_CTYPE = en_us\\0333.lco ; VX_COLLATE = en_us\\0333.lco ; VX_NUMERIC = en_us\\0333.lco ; "
    "VX_MONETARY = en_us\\0333.lco ; VX_TIME = en_us\\0333.lco ; VX_MESSAGES = en_us\\0333.lco ; ";

TEST_F(Locale, OneNameLoadsEveryCategory) {
  // A bare name without a key goes to all six categories, and the answer is still the composite
  // text, not the name passed in.
  EXPECT_EQ(kAllEnUs, set(VX_LC_ALL, "en_us\\0333.lco"));
  // Slots count from 0 in the order of the composite text: 0 CTYPE, 1 COLLATE, 2 NUMERIC, 3
  // MONETARY, 4 TIME, 5 MESSAGES. The bare indexes in the tests below rely on this order.
  for (int slot = 0; slot < VX_CATEGORY_COUNT; ++slot) {
    EXPECT_STREQ("8859-1", loc_->codeset_names[slot]) << slot;
    EXPECT_STREQ("en_us\\0333.lco", loc_->category_names[slot]) << slot;
  }
  EXPECT_EQ(1, vx_st_max_len(loc_->ctype_table));
  EXPECT_EQ(0x0385, class_of("A"));  // upper alpha xdigit graph print
  // The mask keeps 0x0100, 0x0080 and 0x0008, so a further bit of "7", such as the 0x0200 that "A"
  // has, does not matter here.
  EXPECT_EQ(0x0188, class_of("7") & 0x0188);
  EXPECT_EQ(0x0186, class_of("\xe9"));  // lower alpha graph print
  ASSERT_EQ(56, loc_->case_pair_count);
  EXPECT_EQ(0x41u, loc_->case_pairs[1].upper);
  EXPECT_EQ(0x61u, loc_->case_pairs[1].lower);
  EXPECT_DOUBLE_EQ(1.0, loc_->case_expansion);
  EXPECT_EQ(1, loc_->coll_mode);
  EXPECT_EQ(1, loc_->coll_levels);
  EXPECT_EQ(255, loc_->coll_max_element);
  // Weights are indexed by level, then by element. 'A' has code 0x41 but weight 0x43, so a table
  // that merely repeated the codes would fail.
  EXPECT_EQ(0x43, loc_->coll_weights[0][0x41]);
  EXPECT_STREQ(".", loc_->decimal_point);
  EXPECT_EQ(2, loc_->grouping.count);
  EXPECT_STREQ("USD ", loc_->int_curr_symbol);
  EXPECT_STREQ("", loc_->positive_sign);  // an empty text is a text, not NULL
  EXPECT_EQ(1, loc_->monetary_ints[2]);
  EXPECT_EQ(VX_CAL_GREGORIAN, loc_->calendar);
  EXPECT_STREQ("Sat", loc_->abday[6]);
  ASSERT_EQ(12, loc_->abmon_count);
  EXPECT_STREQ("Sep", loc_->abmon[8]);
  EXPECT_STREQ("December", loc_->mon[11]);
  EXPECT_STREQ("%m/%d/%y", loc_->d_fmt);
  EXPECT_EQ(0, loc_->era_count);
  EXPECT_EQ(nullptr, loc_->eras);
  EXPECT_STREQ("^[yY]", loc_->yesexpr);
  EXPECT_STREQ("no", loc_->nostr);

  // A query names what was loaded.
  EXPECT_EQ(kAllEnUs, set(VX_LC_ALL, nullptr));
  EXPECT_EQ("en_us\\0333.lco", set(VX_LC_TIME, nullptr));
}

TEST_F(Locale, CategoriesOneByOneAndTheTwoByteLocale) {
  EXPECT_EQ("de_de\\04e4.lco", set(VX_LC_MONETARY, "de_de\\04e4.lco"));
  EXPECT_STREQ("\x80", loc_->currency_symbol);
  EXPECT_STREQ("CP1252", loc_->codeset_names[3]);
  EXPECT_STREQ("", loc_->category_names[0]);  // CTYPE not loaded
  EXPECT_EQ("ja_jp\\e006.lco", set(VX_LC_CTYPE, "ja_jp\\e006.lco"));
  EXPECT_EQ(2, vx_st_max_len(loc_->ctype_table));
  EXPECT_EQ(1, vx_st_min_len(loc_->ctype_table));
  EXPECT_EQ(4, class_of("\x81\x40") & 4);
  EXPECT_EQ(0, class_of("\xa0"));  // no character of the code set
  EXPECT_EQ("ja_jp\\e006.lco", set(VX_LC_COLLATE, "ja_jp\\e006.lco"));
  EXPECT_GT(loc_->coll_max_element, 5000);
  // A key in the text selects that category's value.
  EXPECT_EQ("de_de\\04e4.lco",
            set(VX_LC_TIME, "VX_CTYPE = en_us\\0333.lco ; VX_TIME = de_de\\04e4.lco ; "));
  EXPECT_STREQ("M\xe4rz", loc_->mon[2]);
}

TEST_F(Locale, EnvironmentFallBacks) {
  // No text and no variables: default.lco.
  EXPECT_EQ("default.lco", set(VX_LC_CTYPE, ""));
  // The variables are added one on top of the other and none is removed, so each step shows the
  // new one winning: VX_NUMERIC over VX_LANG, then VX_ALL over both.
  setenv_("VX_LANG", "de_de\\04e4.lco");
  EXPECT_EQ("de_de\\04e4.lco", set(VX_LC_NUMERIC, ""));
  EXPECT_STREQ(",", loc_->decimal_point);
  setenv_("VX_NUMERIC", "ja_jp\\e006.lco");
  EXPECT_EQ("ja_jp\\e006.lco", set(VX_LC_NUMERIC, ""));
  setenv_("VX_ALL", "en_us\\0333.lco");
  EXPECT_EQ("en_us\\0333.lco", set(VX_LC_NUMERIC, ""));
  // "native" loads default.lco under the name "native".
  EXPECT_EQ("native", set(VX_LC_MESSAGES, "native"));
  EXPECT_STREQ("yes", loc_->yesstr);
  // With a directory the name is opened below it.
  EXPECT_EQ("0333.lco", set(VX_LC_TIME, "0333.lco", (g_dir + "\\vox\\lc11\\en_us").c_str()));
}

TEST_F(Locale, FailuresAndTheirErrors) {
  // A composite spec whose TIME file is missing: the earlier categories stay loaded, error 8.
  EXPECT_EQ("<null 8>", set(VX_LC_ALL,
                            "VX_CTYPE = en_us\\0333.lco ; VX_COLLATE = en_us\\0333.lco ; "
                            "VX_NUMERIC = en_us\\0333.lco ; VX_MONETARY = en_us\\0333.lco ; "
                            "VX_TIME = xx_xx\\0333.lco ; VX_MESSAGES = en_us\\0333.lco"));
  EXPECT_STREQ("en_us\\0333.lco", loc_->category_names[3]);
  EXPECT_STREQ("", loc_->category_names[4]);
  EXPECT_EQ("<null 9>", set(VX_LC_ALL, std::string(312, 'x').c_str()));
  // Neither 8 nor 0 is a category number. Slots start at 0 but categories do not, so a slot index
  // must not be passed as a category.
  EXPECT_EQ("<null 9>", set(8, "en_us\\0333.lco"));
  EXPECT_EQ("<null 9>", set(0, "en_us\\0333.lco"));
}

struct BrokenRow {
  const char *what;
  // The first occurrence is the one replaced, so the text must be long enough to hit the intended
  // place. The line breaks in "\n56\n" make it match a whole line.
  const char *find;     // text of the en_US file replaced ...
  const char *replace;  // ... by this
  int category;
  int error;
};

TEST_F(Locale, BrokenFilesFailTheirCategory) {
  std::string good;
  ASSERT_TRUE(voxw::read_file(g_dir + "\\vox\\lc11\\en_us\\0333.lco", &good));
  // A text is stored as its length and then its bytes in hex: "2 414d" is "AM", so a length of 3
  // asks for a byte that is not there. In "0 255 1 0 0 257" the second number is the highest
  // element and the third the level count, the 255 and 1 checked in the first test.
  const BrokenRow rows[] = {
      {"file type", "FILE_TYPE=locale_object", "FILE_TYPE=codeset_conversion", VX_LC_CTYPE,
       VX_EBADFILE},
      {"compiler version", "COMPILER_VERSION=11", "COMPILER_VERSION=10", VX_LC_TIME,
       VX_EVERSION},
      {"missing section", "### LC_MESSAGES\n", "### LC_MESSAGE\n", VX_LC_MESSAGES, VX_EBADFILE},
      {"unknown calendar", "gregorian\n", "julian\n", VX_LC_TIME, VX_ECALENDAR},
      {"huge text length", "2 414d", "99999999 414d", VX_LC_TIME, VX_EBADFILE},
      {"negative text length", "2 414d", "-2 414d", VX_LC_TIME, VX_EBADFILE},
      {"text cut short", "2 414d", "3 414d", VX_LC_TIME, VX_EBADFILE},
      {"huge month count", "12\n3 4a616e", "999999\n3 4a616e", VX_LC_TIME, VX_EBADFILE},
      {"huge grouping count", "2 3 3", "99999999 3 3", VX_LC_NUMERIC, VX_EBADFILE},
      {"class record past its row", "0000110004\n0000000\n000010090020",
       "0000110004\n0000000\nff0020010020", VX_LC_CTYPE, VX_EBADFILE},
      {"table too deep", "### LC_CTYPE\n1 1 1", "### LC_CTYPE\n5 1 1", VX_LC_CTYPE, VX_EDEPTH},
      {"case pair count", "\n56\n", "\n99999999\n", VX_LC_CTYPE, VX_EBADFILE},
      {"case index without its pair", "\n56\n", "\n55\n", VX_LC_CTYPE, VX_EBADFILE},
      {"element index without weights", "0 255 1 0 0 257", "0 254 1 0 0 257", VX_LC_COLLATE,
       VX_EBADFILE},
      {"collation levels", "0 255 1 0 0 257", "0 255 9 0 0 257", VX_LC_COLLATE, VX_EBADFILE},
      {"collation mode", "as_specified\n", "as_told\n", VX_LC_COLLATE, VX_EBADFILE},
      {"expansion index", "\n0001\n0002", "\n0001\n4005", VX_LC_COLLATE, VX_EBADFILE},
      {"weights cut short", "0101\n", "\n", VX_LC_COLLATE, VX_EBADFILE},
  };
  int i = 0;
  for (const BrokenRow &r : rows) {
    std::string text = good;
    size_t at = text.find(r.find);
    // A row whose text is not in the file would test nothing, and replace() would throw on a
    // position of npos, so the test stops here first.
    ASSERT_NE(std::string::npos, at) << r.what;
    text.replace(at, strlen(r.find), r.replace);
    std::string name = "broken" + std::to_string(i++) + ".lco";
    ASSERT_TRUE(voxw::write_file(g_dir + "\\vox\\lc11\\" + name, text));
    // set() turns a NULL answer into "<null N>" with N the error code, so one comparison checks
    // both the failure and its reason.
    EXPECT_EQ("<null " + std::to_string(r.error) + ">", set(r.category, name.c_str())) << r.what;
  }
  // A header of three lines skips none; a truncated file fails without a fault.
  std::string three = good;
  three.replace(three.find("HEADER_LINES=4\nwritten by voxwrite\n"), 36, "HEADER_LINES=3\n");
  ASSERT_TRUE(voxw::write_file(g_dir + "\\vox\\lc11\\three.lco", three));
  // The answer begins with "VX_CTYPE = ", which is 11 characters, and the 9 after it are the name.
  EXPECT_EQ("three.lco", set(VX_LC_ALL, "three.lco").substr(11, 9));
  for (size_t cut : {good.size() / 7, good.size() / 3, good.size() - 20}) {
    ASSERT_TRUE(voxw::write_file(g_dir + "\\vox\\lc11\\cut.lco", good.substr(0, cut)));
    loc_->error = 0;
    // Called directly rather than through set(), because a cut file is only required to leave some
    // error, not a certain code.
    char *name = vx_setlocale(loc_, VX_LC_ALL, "cut.lco");
    EXPECT_EQ(nullptr, name) << cut;
    EXPECT_NE(0, loc_->error) << cut;
    vx_strfree(name);
  }
}

TEST_F(Locale, CacheAndDefaultLocale) {
  VxLocale *a = nullptr, *b = nullptr, *c = nullptr;
  ASSERT_EQ(0, vx_locale_open_cached(&a, "en_US.8859-1", nullptr, nullptr)) << a->error;
  ASSERT_EQ(0, vx_locale_open_cached(&b, "EN_us.latin-1", nullptr, nullptr));
  EXPECT_EQ(a, b);  // one key: the object path both names rewrite to
  EXPECT_EQ(-1, vx_locale_open_cached(&c, "xx_XX.8859-1", nullptr, nullptr));
  EXPECT_EQ(VX_ENOFILE, c->error);
  vx_locale_release(c);
  // The two opens took two references on one object, so this release drops one and b stays usable.
  vx_locale_release(a);
  EXPECT_STREQ("8859-1", b->codeset_names[0]);  // still held by the second reference
  vx_locale_release(b);
  vx_locale_release(nullptr);
  vx_locale_release(vx_locale_sentinel(VX_ENOMEM));

  VxLocale *d = nullptr;
  ASSERT_EQ(0, vx_load_default_locale(&d, nullptr));
  EXPECT_STREQ("default.lco", d->category_names[5]);
  EXPECT_STREQ("8859-1", d->codeset_names[4]);
  EXPECT_STREQ("Sep", d->abmon[8]);
  vx_locale_release(d);
  setenv_("CORVALISDIR", "C:\\no-such-dir");
  EXPECT_EQ(-1, vx_load_default_locale(&d, nullptr));
  // On failure d points at the very object vx_locale_sentinel gives for that code, not at a locale
  // made for this call.
  EXPECT_EQ(vx_locale_sentinel(VX_ENOFILE), d);
  EXPECT_EQ(VX_ENOFILE, d->error);
}

TEST_F(Locale, CategoriesMoveBetweenLocales) {
  ASSERT_EQ("de_de\\04e4.lco", set(VX_LC_NUMERIC, "de_de\\04e4.lco"));
  VxLocale *t = nullptr;
  ASSERT_EQ(0, vx_locale_create(&t));
  EXPECT_EQ(-1, vx_locale_copy_categories(t, loc_, VX_LC_TIME));
  EXPECT_EQ(VX_ENOTLOADED, t->error);
  t->error = 0;
  ASSERT_EQ(0, vx_locale_copy_categories(t, loc_, VX_LC_NUMERIC));
  EXPECT_STREQ(",", t->decimal_point);
  EXPECT_STREQ("de_de\\04e4.lco", t->category_names[2]);
  // Despite the word copy in the function's name the data is moved: the target now has the text,
  // and the source is left with NULL.
  EXPECT_EQ(nullptr, loc_->decimal_point);
  ASSERT_EQ("en_us\\0333.lco", set(VX_LC_NUMERIC, "en_us\\0333.lco"));
  EXPECT_EQ(-1, vx_locale_copy_categories(t, loc_, VX_LC_NUMERIC));
  EXPECT_EQ(VX_ENOTEMPTY, t->error);
  vx_locale_release(t);
}

// Conversion leaves: a flags byte, then (flags & 7) target bytes.
int read_conversion_leaf(VxStream *s, void *leaf, int size) {
  uint32_t flags;
  if (vx_read_hex_strict(s, 2, &flags)) return -1;
  uint8_t *out = (uint8_t *)leaf;
  memset(out, 0, (size_t)size);
  out[0] = (uint8_t)flags;
  // The count can be as high as 7 and the flags byte takes one place, so count + 1 must fit in
  // size. With size 2, flags 0x11 give a count of 1 and pass, while 0x12 gives 2 and is refused
  // before a byte lands past the leaf.
  if ((int)(flags & 7) >= size) return -1;
  for (unsigned i = 1; i <= (flags & 7); ++i) {
    uint32_t b;
    if (vx_read_hex_strict(s, 2, &b)) return -1;
    out[i] = (uint8_t)b;
  }
  return 0;
}

// The installed conversion objects: their header and numbers, and a source table that the
// state-table reader takes, mapping the terminator and the bytes the descriptions name.
TEST_F(Locale, InstalledConversionObjectsRead) {
  // In the file names the first four digits stand for the source code set and the last four for
  // the target: 0333 is 8859-1, 04e4 is CP1252. Flags 0x11 go with a character that has a
  // counterpart, 0x31 with one replaced by '?', and 0x00 with a byte that has no target at all.
  const struct {
    const char *file;
    const char *text;  // a source character
    uint8_t flags, target;
  } rows[] = {
      {"033304e4.cvo", "A", 0x11, 'A'},      {"033304e4.cvo", "\x85", 0x31, '?'},
      {"04e40333.cvo", "\xe9", 0x11, 0xe9}, {"04e40333.cvo", "\x81", 0x00, 0},
      {"0333e006.cvo", "\xe9", 0x31, '?'},  {"e0060333.cvo", "\x81\x40", 0x31, '?'},
      {"e0060333.cvo", "z", 0x11, 'z'},
  };
  for (const auto &r : rows) {
    FILE *f = fopen((g_dir + "\\vox\\cv9\\" + r.file).c_str(), "r");
    ASSERT_NE(nullptr, f) << r.file;
    char line[64];
    ASSERT_NE(nullptr, fgets(line, sizeof line, f));
    EXPECT_STREQ("FILE_TYPE=codeset_conversion_object\n", line);
    ASSERT_NE(nullptr, fgets(line, sizeof line, f));
    EXPECT_STREQ("COMPILER_VERSION=9\n", line);
    fgets(line, sizeof line, f);
    int v[9];
    // These two values are read just to move past them. The loop of seven below fills v from index
    // 0 again, so the v[1] checked later is the second of the seven.
    for (int i = 0; i < 2; ++i) ASSERT_EQ(0, vx_read_int_strict(f, &v[i]));
    uint32_t shifts;
    ASSERT_EQ(0, vx_read_hex_strict(f, 4, &shifts));  // four empty shift sequences
    EXPECT_EQ(0u, shifts);
    for (int i = 0; i < 7; ++i) ASSERT_EQ(0, vx_read_int_strict(f, &v[i]));
    EXPECT_EQ(1, v[1]);  // target max length
    EXPECT_DOUBLE_EQ(1.0, vx_read_double(f));
    uint8_t none[2] = {0, 0};
    VxStateTable *t = vx_st_create(2, 0, none);
    ASSERT_EQ(0, vx_st_read(f, t, 4, read_conversion_leaf)) << r.file << " " << t->error;
    fclose(f);
    int err = 0;
    // Looked up with a length of 1, so the zero byte itself is the input rather than the end of an
    // empty text.
    const uint8_t *nul = (const uint8_t *)vx_st_lookup_n((const uint8_t *)"", t, 1, nullptr, &err);
    ASSERT_NE(nullptr, nul) << r.file;
    EXPECT_EQ(0x09, nul[0]) << r.file;  // the terminator ends a terminated input
    const uint8_t *leaf = (const uint8_t *)vx_st_lookup_str((const uint8_t *)r.text, t, &err);
    ASSERT_NE(nullptr, leaf) << r.file << " " << r.text;
    EXPECT_EQ(r.flags, leaf[0]) << r.file << " " << r.text;
    // Flags of 0 mean a count of 0, so there is no target byte to compare.
    if (r.flags) {
      EXPECT_EQ(r.target, leaf[1]) << r.file << " " << r.text;
    }
    vx_st_free(t);
  }
}

}  // namespace
