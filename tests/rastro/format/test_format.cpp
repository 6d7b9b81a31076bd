// rastro's record formatter and view walk over records made in this process: the conversions
// and their flags, the escapes, lost and unknown arguments, bounded output, the columns of
// both forms and the walk of the ring from the oldest record.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <windows.h>

#include "oslib/nl_langinfo.h"
#include "rastro/rastro.h"

namespace {

uint32_t W(const void *p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// Runs `body` with the view output going to a temporary file and returns what it wrote.
template <typename F>
std::string Capture(F body) {
  FILE *f = tmpfile();
  rastro_set_output(f);
  body();
  fflush(f);
  rastro_set_output(nullptr);
  std::string out;
  rewind(f);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  fclose(f);
  return out;
}

std::string Format(int valid, const char *format, std::vector<uint32_t> args) {
  uint32_t a[RSF_ARGS] = {};
  for (size_t i = 0; i < args.size() && i < RSF_ARGS; ++i) a[i] = args[i];
  return Capture([&] { format_record_message(valid, format, a); });
}

// Texts the formatter may read: inside a range known to it.
struct Known {
  char text[64] = "hello";
  unsigned char bytes[20] = {0x41, 0x80};
  char long_text[2001];
  Known() {
    memset(long_text, 'x', 2000);
    long_text[2000] = '\0';
  }
};
Known g_known;

class Formatter : public testing::Test {
 protected:
  void SetUp() override {
    rastro_mem_clear();
    rastro_mem_add(W(&g_known), sizeof g_known);
  }
};

TEST_F(Formatter, Conversions) {
  struct Case {
    const char *format;
    std::vector<uint32_t> args;
    int valid;
    std::string want;
  } cases[] = {
      {"size:%d id:%d", {100, 7}, 1, "size:100 id:7"},
      {"n=%ld.", {5}, 1, "n=5."},
      {"%5c%d", {65}, 1, "c65"},  // %5c prints 'c' and takes no word
      {"%c%c", {'o', 'k'}, 1, "ok"},
      {"%s=%d", {W(g_known.text), 3}, 0, "<OLD%s>=3"},
      {"%r|%d", {W(g_known.bytes), 2, 9}, 0, "<OLD%r>|9"},
      {"%-5d|", {3}, 1, "3    |"},
      {"%05x", {255}, 1, "000ff"},
      {"%X", {255}, 1, "ff"},
      {"%o", {8}, 1, "10"},
      {"%i", {static_cast<uint32_t>(-4)}, 1, "-4"},
      {"%p", {0x1234}, 1, "1234"},
      {"100%%", {}, 1, "100%"},
      {"a%5%%b", {}, 1, "a%b"},  // '%' and '5' dropped, then "%%" prints '%'
      {"a%5%b", {}, 1, "a"},     // ... and here "%b" runs to the end of the text
      {"%.2f", {0, 0x3FF80000}, 1, "1.50"},  // 1.5 as two words, low word first
      {"%g|%d", {0, 0x40000000, 4}, 1, "2|4"},
      {"%s", {W(g_known.text)}, 1, "hello"},
      {"[%-8s]", {W(g_known.text)}, 1, "[hello   ]"},
      {"[%.3s]", {W(g_known.text)}, 1, "[hel]"},
      {"%s", {0}, 1, "(null)"},
      {"%s", {0x7FFE0000}, 1, "<BAD%s>"},   // outside every known range
      {"%r", {W(g_known.bytes), 4000}, 1, "<BAD%r>"},  // runs past its range
      {"%nd", {5}, 1, "5"},      // only flags, width and precision reach the C formatter
      {"%*d", {5}, 1, "5"},
      {"%hd|%#x", {5, 255}, 1, "5|0xff"},
      {"a\\tb\\qc\\\\d\\n", {}, 1, "a\tbc\\d\n"},
      {"ab\\", {}, 1, "ab"},     // a lone backslash ends the text
      {"x%-", {1}, 1, "x"},      // the text ends inside a conversion
      {"%d%d%d%d%d%d%d%d%d%d", {1, 2, 3, 4, 5, 6, 7, 8, 9}, 1, "1234567890"},  // no tenth word
      {"%ld%d", {static_cast<uint32_t>(-2), 3}, 1, "-23"},
      {"%d|%ld|%d", {0x80000000u, 0x80000000u, 0}, 1, "-2147483648|-2147483648|0"},
      {"%x|%o|%o|%d", {0xFFFFFFFFu, 0, 0xFFFFFFFFu, 2147483647}, 1, "ffffffff|0|37777777777|2147483647"},
  };
  for (const Case &c : cases) EXPECT_EQ(c.want, Format(c.valid, c.format, c.args)) << c.format;
}

TEST_F(Formatter, BufferDumpStartsALineEverySixteenBytes) {
  EXPECT_EQ("\n" + [] {
    char a[16];
    snprintf(a, sizeof a, "%8x:", W(g_known.bytes));
    return std::string(a);
  }() + " 41 80",
            Format(1, "%r", {W(g_known.bytes), 2}));
  std::string out = Format(1, "%r", {W(g_known.bytes), 18});
  char second[16];
  snprintf(second, sizeof second, "\n%8x:", W(g_known.bytes) + 16);
  EXPECT_NE(std::string::npos, out.find(second)) << out;
  EXPECT_EQ(1 + 9 + 16 * 3 + 1 + 9 + 2 * 3, static_cast<int>(out.size()));
}

TEST_F(Formatter, OutputIsBounded) {
  EXPECT_EQ(511u, Format(1, "%s", {W(g_known.long_text)}).size());
  EXPECT_EQ(511u, Format(1, "%99999d", {1}).size());  // width cut to 999, output to 511
  EXPECT_EQ(201u, Format(1, "%200d|", {1}).size());
  EXPECT_EQ(std::string(400, 'x') + "|", Format(1, "%.400s|", {W(g_known.long_text)}));
}

TEST(BuildConversion, KeepsWhatAConversionMayHold) {
  struct Case {
    const char *letters, *flags, *want;
  } cases[] = {
      {"d", "", "%d"},         {"d", "-+ #0", "%-+ #0d"}, {"s", "12.34", "%12.34s"},
      {"d", "12345", "%123d"}, {"d", "n*hq", "%d"},         {"ld", "-8", "%-8ld"},
      {"f", "1.2.3", "%1.23f"}, {"x", "--5", "%-5x"},
  };
  for (const Case &c : cases) {
    char out[48];
    build_conversion(out, sizeof out, c.letters, c.flags);
    EXPECT_STREQ(c.want, out) << c.flags;
  }
}

TEST(TimeText, OtherDaysAndToday) {
  // 2 January 2020 at noon UTC: the same date in every zone within eleven hours of UTC.
  EXPECT_STREQ("01/02/120", time_text(1577966400u));
  std::string now = time_text(static_cast<uint32_t>(time(nullptr)));
  ASSERT_EQ(8u, now.size()) << now;
  EXPECT_EQ(':', now[2]);
  EXPECT_EQ(':', now[5]);
}

// time_text keeps today's date until the clock's second moves on, and the local time of the
// last quarter hour it met, as a program whose zone never changes may. After a test changes
// the zone, both are made again: the clock is let move on, and another quarter hour is met.
static void ForgetZone() {
  for (time_t start = time(nullptr); time(nullptr) == start;) Sleep(20);
  time_text(1);
}

// The text is kept per quarter hour of record time; every second, in any order, reads as the
// local time of that second itself.
TEST(TimeText, EverySecondAsItsOwnLocalTime) {
  const time_t today = time(nullptr);
  // In a zone with summer time too, across its changes of 8 March and 1 November 2020.
  _putenv("TZ=PST8PDT");
  _tzset();
  ForgetZone();
  const uint32_t starts[] = {1577966400u - 1000, static_cast<uint32_t>(today) - 4000, 1583650800u - 3000,
                             1604221200u - 3000};
  for (uint32_t start : starts) {
    for (uint32_t step : {1u, 7u, 899u, 900u, 901u}) {
      for (uint32_t k = 0; k < 400; ++k) {
        // forwards, then backwards across the same quarter hours
        uint32_t t = k < 200 ? start + k * step : start + (399 - k) * step + 13;
        time_t when = static_cast<time_t>(t), now = time(nullptr);
        struct tm a = *localtime(&when);
        struct tm n = *localtime(&now);
        char want[32];
        if (a.tm_year == n.tm_year && a.tm_yday == n.tm_yday)
          snprintf(want, sizeof want, "%02d:%02d:%02d", a.tm_hour, a.tm_min, a.tm_sec);
        else
          snprintf(want, sizeof want, "%02d/%02d/%02d", a.tm_mon + 1, a.tm_mday, a.tm_year);
        EXPECT_STREQ(want, time_text(t)) << "time " << t << ", step " << step;
        if (strcmp(want, time_text(t)) != 0) break;
      }
    }
  }
  _putenv("TZ=");
  _tzset();
  ForgetZone();
}

TEST(NumberToName, FirstRowNames) {
  EXPECT_STREQ("RSF_TIMESTAMP", number_to_name(30, rsf_components, rsf_component_count));
  EXPECT_STREQ("RSF_INFO", number_to_name(15, rsf_features, rsf_feature_count));
  EXPECT_STREQ("", number_to_name(44, rsf_components, rsf_component_count));
}

// A trace block with a ring of four records in this process's memory.
struct Image {
  rsf_cb cb;
  rsf_ring ring;
  rsf_rec recs[4];
  char file[16] = "f.c";
  char format[32] = "n=%d";
  char qformat[16] = "%s %s";
  char qname[16] = "qn";
  char qfile[16] = "qf.c";
};

class ViewWalk : public testing::Test {
 protected:
  void SetUp() override {
    im = new Image();
    memset(&im->cb, 0, sizeof im->cb);
    memset(&im->ring, 0, sizeof im->ring);
    memset(im->recs, 0, sizeof im->recs);
    im->cb.size = 4;
    im->cb.ring = &im->ring;
    im->ring.records = im->recs;
    for (int i = 0; i < 4; ++i) {
      rsf_rec &r = im->recs[i];
      r.file = im->file;
      r.line = 10 + i;
      r.time = 1577966400u;
      r.stamp = 100 + i;
      r.component = RSF_SHMEM;
      r.feature = RSF_CALL;
      r.pid = 77;
      r.thrd = 5;
      r.session = 3;
      r.trans = 0xab;
      r.rstcb = 0xcd;
      r.format = im->format;
      r.args[0] = static_cast<uint32_t>(i);
    }
    rastro_mem_clear();
    rastro_mem_add(W(im), sizeof *im);
  }
  void TearDown() override { delete im; }
  std::string View(int normal, int long_header, int dump = 0) {
    return Capture([&] { view_trace(&im->cb, normal, long_header, 0, dump); });
  }
  Image *im = nullptr;
};

const char kShortHeader[] = "File       Line Gsession\n";

TEST_F(ViewWalk, FromTheOldestAroundTheEnd) {
  im->ring.oldest = 2;
  im->ring.next = 1;
  EXPECT_EQ(std::string(kShortHeader) + "       f.c   12    3 n=2\n       f.c   13    3 n=3\n       f.c   10    3 n=0\n",
            View(1, 0));
}

TEST_F(ViewWalk, LongColumns) {
  im->ring.oldest = 0;
  im->ring.next = 1;
  EXPECT_EQ("Component  Feature    File       Line Pid   Time     Stamp csvr thrd trans    rstcb    session MESSAGE\n"
            " RSF_SHMEM   RSF_CALL        f.c   10    77 01/02/120   100    0    5       ab       cd   3 n=0\n",
            View(1, 1));
}

TEST_F(ViewWalk, QuillForm) {
  rsf_rec &r = im->recs[0];
  r.component = RSF_QUILL;
  r.format = im->qformat;
  uint32_t a[RSF_ARGS] = {W(im->qname), W(im->qfile), 42, 0x1f, 1, 2, 3, 4, 0xabc};
  memcpy(r.args, a, sizeof a);
  im->ring.oldest = 0;
  im->ring.next = 2;
  EXPECT_EQ(std::string(kShortHeader) + "      qf.c   42    3       qn        1        2        3        4      abc\n" +
                "       f.c   11    3 n=1\n",
            View(0, 0));
  // The normal form prints quill records like any other.
  EXPECT_EQ(std::string(kShortHeader) + "       f.c   10    3 qn qf.c\n       f.c   11    3 n=1\n", View(1, 0));
  EXPECT_NE(std::string::npos,
            View(0, 1).find("qn           RSF_CALL       qf.c   42    77 01/02/120    1f    0    5       ab       cd   3 "
                            "       1        2        3        4      abc\n"));
}

TEST_F(ViewWalk, OlderThanValidSinceShowsLostArguments) {
  im->recs[0].format = im->qformat;
  im->recs[0].args[0] = W(im->qname);
  im->recs[0].args[1] = W(im->qname);
  im->ring.valid_since = 101;
  im->ring.next = 1;
  EXPECT_EQ(std::string(kShortHeader) + "       f.c   10    3 <OLD%s> <OLD%s>\n", View(1, 0));
}

TEST_F(ViewWalk, OnlyTheHeaderWhenThereIsNothingToWalk) {
  EXPECT_EQ(kShortHeader, View(1, 0));  // empty ring
  im->ring.next = 2;
  im->cb.ring = nullptr;
  EXPECT_EQ(kShortHeader, View(1, 0));  // no ring
  im->cb.ring = reinterpret_cast<rsf_ring *>(0x7FFE0000);
  EXPECT_EQ(kShortHeader, View(1, 0));  // a ring outside the known memory
  im->cb.ring = &im->ring;
  im->cb.size = 100;
  EXPECT_EQ(kShortHeader, View(1, 0));  // records that run past the known memory
  im->cb.size = 4;
  im->ring.oldest = 9;
  EXPECT_EQ(kShortHeader, View(1, 0));  // an index outside the ring
}

TEST_F(ViewWalk, ADumpSkipsARecordThatWasNeverCompleted) {
  im->ring.next = 3;
  im->recs[1].file = nullptr;
  EXPECT_EQ(std::string(kShortHeader) + "       f.c   10    3 n=0\n       f.c   12    3 n=2\n", View(1, 0, 1));
}

TEST_F(ViewWalk, UnknownTextsAreMarked) {
  im->recs[0].file = reinterpret_cast<const char *>(0x7FFE0000);
  im->recs[0].format = reinterpret_cast<const char *>(0x7FFE0000);
  im->ring.next = 1;
  EXPECT_EQ(std::string(kShortHeader) + "   <BAD%s>   10    3 \n", View(1, 0));
}

// rastro's nl_langinfo: the default system locale's abbreviated language name, and the date
// description from its separator and short date format.
TEST(RastroLangInfo, FromTheSystemLocale) {
  char lang[96] = "", sep[16] = "", fmt[81] = "";
  GetLocaleInfoA(LOCALE_SYSTEM_DEFAULT, LOCALE_SABBREVLANGNAME, lang, sizeof lang);
  GetLocaleInfoA(LOCALE_SYSTEM_DEFAULT, LOCALE_SDATE, sep, sizeof sep);
  GetLocaleInfoA(LOCALE_SYSTEM_DEFAULT, LOCALE_SSHORTDATE, fmt, sizeof fmt);
  EXPECT_STREQ(lang, nl_langinfo(NL_LANGINFO_LANGUAGE));
  // The letters in the order of their first appearance, between the format's separator.
  std::string letters, separators;
  for (const char *p = fmt; *p; ++p) {
    char u = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
    if (u == 'D' || u == 'M' || u == 'Y') {
      if (letters.find(u) == std::string::npos) letters += u;
    } else if (separators.find(*p) == std::string::npos) {
      separators += *p;
    }
  }
  std::string want;
  if (sep[0] && letters.size() == 3 && separators.size() == 1)
    want = std::string(1, sep[0]) + letters[0] + separators + letters[1] + separators + letters[2];
  EXPECT_EQ(want, nl_langinfo(NL_LANGINFO_DATE_ORDER)) << sep << " " << fmt;
  EXPECT_STREQ("", nl_langinfo(2));
}

}  // namespace
