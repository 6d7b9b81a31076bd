// The server configuration file: read, update through the template, print, the special
// values, and that an update never loses or damages the file.
//
// Fixtures under tests/servermem/cfg/: a template (baconfig.std), hand-written
// user files, and the exact bytes a read dump, an update or a print must give (CRLF lines).
#include <gtest/gtest.h>

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "asf/sqlhosts.h"
#include "oslib/tempdir.h"
#include "servermem/cfg.h"
#include "servermem/cfg_internal.h"
#include "servermem/infos.h"
#include "tests/common/basaltsim_client.h"

namespace {

// Uses KBX_SOURCE_DIR when it is set. Otherwise the path is relative, two levels up, and so
// depends on the working directory the test is run from.
std::string fixture_dir() {
  const char *src = getenv("KBX_SOURCE_DIR");
  std::string d = src ? src : "..\\..";
  return d + "\\tests\\servermem\\cfg\\";
}

std::string fixture(const std::string &name) { return testtmp::read_file(fixture_dir() + name); }

// An installation directory with etc\baconfig.std, CORVALISDIR pointing at it.
struct install {
  std::string dir, etc;
  // Passing an empty tmpl leaves etc without a baconfig.std, which is how the missing-template
  // case is built. The default argument is evaluated at each construction, so the template is read
  // from the fixtures again for every installation.
  explicit install(const std::string &name, const std::string &tmpl = fixture("baconfig.std")) {
    dir = testtmp::fresh("cfg_" + name);
    etc = dir + "\\etc";
    testtmp::make_dirs(etc);
    if (!tmpl.empty()) testtmp::write_file(etc + "\\baconfig.std", tmpl);
    // CORVALISDIR, the language map and the injected fault belong to the whole process, not to
    // this object. Setting or clearing all three here keeps one case from seeing what an earlier
    // one left; the destructor does nothing, so the variable keeps pointing at this directory
    // until the next installation.
    _putenv(("CORVALISDIR=" + dir).c_str());
    cfg_langmap_reset();
    cfg_set_fault(CFG_FAULT_NONE, 0);
  }
  std::string file(const std::string &name, const std::string &bytes) const {
    std::string p = etc + "\\" + name;
    testtmp::write_file(p, bytes);
    return p;
  }
  // Names of leftover temporary files.
  std::vector<std::string> temps() const {
    // The mask zr* is wider than the names an update cleans up. A test that places its own zr file
    // sees it listed here too, as the stale-file test does on purpose with zrnotours.
    std::vector<std::string> found;
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((etc + "\\zr*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
      do found.push_back(fd.cFileName);
      while (FindNextFileA(h, &fd));
      FindClose(h);
    }
    return found;
  }
};

// Compares with a golden file; on a difference the actual bytes are kept beside the test's
// folder for inspection.
void expect_golden(const std::string &golden, const std::string &actual, int line) {
  SCOPED_TRACE(testing::Message() << "golden " << golden << " checked at line " << line);
  std::string want = fixture(golden);
  if (want != actual) {
    // The static is initialised at the first difference, so a run without differences creates no
    // folder, and later differences are collected in the same one under their golden names.
    static std::string dir = testtmp::fresh("cfg_actual");
    testtmp::write_file(dir + "\\" + golden, actual);
  }
  EXPECT_EQ(want, actual);
}
// A macro because __LINE__ has to be expanded in the calling test. Inside expect_golden it would
// name the helper's own line for every golden file.
#define EXPECT_GOLDEN(golden, actual) expect_golden((golden), (actual), __LINE__)

// One line per parameter (and per NETTYPE entry) with the stored value.
std::string dump(const cfg_params &r) {
  std::string out;
  char buf[600];
  const cfg_param_desc *t = cfg_param_table();
  for (int i = 0; i < CFG_PARAM_COUNT; ++i) {
    // Fields are reached through the parameter table's byte offsets, not by member name, so a
    // parameter added to the table shows up in the dump without a change here, as long as its kind
    // is one the switch prints correctly.
    const char *f = reinterpret_cast<const char *>(&r) + t[i].offset;
    int32_t v = 0;
    switch (t[i].kind) {
      case CFG_K_TEXT:
      case CFG_K_DATASKIP:
        snprintf(buf, sizeof buf, "%s=[%s]\n", t[i].name, f);
        break;
      case CFG_K_BYTE:
        // Read as a signed byte so that negative settings print as such: a stored 0xFB gives -5,
        // not 251.
        snprintf(buf, sizeof buf, "%s=%d\n", t[i].name, (int)*reinterpret_cast<const int8_t *>(f));
        break;
      case CFG_K_I16:
        snprintf(buf, sizeof buf, "%s=%d\n", t[i].name, (int)*reinterpret_cast<const int16_t *>(f));
        break;
      case CFG_K_HEX:
      case CFG_K_SIGNED_HEX:
        // Copied into v and printed as unsigned, so a value with the top bit set comes out as
        // 0xf0000001 and not as a negative number. Both hex kinds print alike, and the dump does
        // not tell them apart.
        memcpy(&v, f, 4);
        snprintf(buf, sizeof buf, "%s=0x%lx\n", t[i].name, (unsigned long)(uint32_t)v);
        break;
      // The record holds two NETTYPE lists, one filled for reading and one for writing, and both
      // are printed. The read list shows the whole parsed entry and its mark, the write list just
      // the protocol and its three numbers. The text is gathered in s because buf is reused for
      // each entry.
      case CFG_K_NETTYPE: {
        std::string s;
        snprintf(buf, sizeof buf, "NETTYPE read count=%d\n", (int)r.net_read.count);
        s += buf;
        for (int e = 0; e < r.net_read.count; ++e) {
          const cfg_net_entry &n = r.net_read.entry[e];
          snprintf(buf, sizeof buf, "  [%s %d %s %d] %d %d %d %d\n", n.name, (int)n.word1, n.protocol,
                   (int)n.word2, (int)r.net_read.poll_threads[e], (int)r.net_read.connections[e],
                   (int)r.net_read.vp_class[e], (int)r.net_read.mark[e]);
          s += buf;
        }
        snprintf(buf, sizeof buf, "NETTYPE write count=%d\n", (int)r.net_write.count);
        s += buf;
        for (int e = 0; e < r.net_write.count; ++e) {
          snprintf(buf, sizeof buf, "  [%s] %d %d %d\n", r.net_write.entry[e].protocol,
                   (int)r.net_write.poll_threads[e], (int)r.net_write.connections[e],
                   (int)r.net_write.vp_class[e]);
          s += buf;
        }
        snprintf(buf, sizeof buf, "%s", s.c_str());
        break;
      }
      case CFG_K_ALIASES: {
        std::string s = "DBSERVERALIASES=";
        // The list ends at the first empty slot, so a name stored behind a gap would not be shown.
        // The limit CFG_ALIASES covers the case where all slots are filled.
        for (int a = 0; a < CFG_ALIASES && r.DBSERVERALIASES[a][0]; ++a) s += std::string("[") + r.DBSERVERALIASES[a] + "]";
        snprintf(buf, sizeof buf, "%s\n", s.c_str());
        break;
      }
      case CFG_K_STAGEBLOB:
        snprintf(buf, sizeof buf, "STAGEBLOB=[%s] count=%d\n", r.STAGEBLOB, (int)r.STAGEBLOB_count);
        break;
      case CFG_K_EVALTHREADS:
        snprintf(buf, sizeof buf, "CDR_EVALTHREADS=%d,%d\n", (int)r.CDR_EVALTHREADS[0], (int)r.CDR_EVALTHREADS[1]);
        break;
      case CFG_K_LANGMAP:
        // The language pairs are kept outside the record, so a fixed text stands for them. Two
        // equal dumps therefore say nothing about the map; tests check it with cfg_langmap_has and
        // cfg_langmap_lookup.
        snprintf(buf, sizeof buf, "BALANGMAP (map)\n");
        break;
      // Kinds without a case of their own are taken to be four-byte integers. A new kind of
      // another width needs its own case, or this copy reads bytes of the neighbouring field.
      default:
        memcpy(&v, f, 4);
        snprintf(buf, sizeof buf, "%s=%d\n", t[i].name, (int)v);
        break;
    }
    out += buf;
  }
  return out;
}

// Stderr of a call, captured through a file.
std::string capture_stderr(const std::function<void()> &fn) {
  std::string path = testtmp::fresh("cfg_stderr") + "\\err.txt";
  // The order matters: text already buffered is flushed to the old stream before the switch, and
  // the text of fn is flushed before stderr is moved on. The second freopen also closes the file,
  // so it is complete when it is read back. Afterwards stderr goes to the console.
  fflush(stderr);
  FILE *saved = freopen(path.c_str(), "w", stderr);
  (void)saved;
  fn();
  fflush(stderr);
  freopen("CONOUT$", "w", stderr);
  return testtmp::read_file(path);
}

// The host part of the defaults depends on the machine; fix it for golden files.
// The host-dependent defaults (those the file did not set) are fixed for golden files.
void fix_host_values(cfg_params &r) {
  // The seen mask has one bit per parameter found in the file. It must come from the read of this
  // same record, since a clear bit makes the value here overwrite what the record holds.
  if (!cfg_mask_test(r.seen, cfg_param_index("DBSERVERNAME"))) strcpy(r.DBSERVERNAME, "testhost");
  if (!cfg_mask_test(r.seen, cfg_param_index("DRLOSTFOUND"))) strcpy(r.DRLOSTFOUND, "C:\\basalt\\etc\\dr.lostfound");
}

// ---------------------------------------------------------------- golden read/update/print

TEST(CfgGolden, ReadStoresEveryKind) {
  install inst("read");
  std::string path = inst.file("user.cfg", fixture("user.cfg"));
  cfg_params r;
  ASSERT_EQ(0, cfg_process(CFG_READ, path.c_str(), nullptr, &r));
  fix_host_values(r);
  EXPECT_GOLDEN("read_user.golden", dump(r));
  // Read marks, language map, and what a later read over the same record does.
  EXPECT_TRUE(cfg_mask_test(r.seen, cfg_param_index("BUFFERS")));
  EXPECT_FALSE(cfg_mask_test(r.seen, cfg_param_index("LOCKS")));
  EXPECT_FALSE(cfg_mask_test(r.seen, cfg_param_index("NUMAIOVPS")));  // no value: skipped
  // Behind the parameter bits the mask goes on with one bit per protocol, at CFG_PARAM_COUNT plus
  // the protocol's index. That is how the record notes which protocols had a NETTYPE line.
  EXPECT_TRUE(cfg_mask_test(r.seen, CFG_PARAM_COUNT + cfg_protocol_index("soctcp")));
  EXPECT_TRUE(cfg_langmap_has("french", "fr_fr.8859-1"));
  EXPECT_FALSE(cfg_langmap_has("english", "en_us.8859-1"));  // template lines are not read
  char b[CFG_LANGMAP_PART];
  EXPECT_EQ(1, cfg_langmap_lookup("french", b));
  EXPECT_STREQ("fr_fr.8859-1", b);

  // Mode 3 overlays: fields the file does not name keep their value.
  std::string small = inst.file("small.cfg", "LOCKS 7777\n");
  // A value that is in neither small.cfg nor the defaults, so the next checks can tell the modes
  // apart: the overlay leaves 1234 alone, while the plain read starts from the defaults and brings
  // BUFFERS back to 1000.
  r.BUFFERS = 1234;
  ASSERT_EQ(0, cfg_process(CFG_OVERLAY, small.c_str(), nullptr, &r));
  EXPECT_EQ(7777, r.LOCKS);
  EXPECT_EQ(1234, r.BUFFERS);
  ASSERT_EQ(0, cfg_process(CFG_READ, small.c_str(), nullptr, &r));
  EXPECT_EQ(1000, r.BUFFERS);
  EXPECT_TRUE(inst.temps().empty());
}

TEST(CfgGolden, UpdateKeepsUserOrderAndCompletesFromTemplate) {
  install inst("update");
  std::string path = inst.file("user.cfg", fixture("user.cfg"));
  cfg_params r;
  ASSERT_EQ(0, cfg_process(CFG_READ, path.c_str(), nullptr, &r));
  r.BUFFERS = 3000;
  // Needed before the update and not only before a dump: an update writes the record's values to
  // the file, so a machine's own name would end up in the bytes compared with the golden file.
  fix_host_values(r);
  ASSERT_EQ(0, cfg_process(CFG_UPDATE, path.c_str(), nullptr, &r));
  EXPECT_GOLDEN("update_user.golden", testtmp::read_file(path));
  EXPECT_TRUE(inst.temps().empty());

  // The rewritten file reads back to the same values.
  cfg_params again;
  ASSERT_EQ(0, cfg_process(CFG_READ, path.c_str(), nullptr, &again));
  EXPECT_EQ(3000, again.BUFFERS);
  // These values were not touched between the read and the update, so they show that rewriting
  // keeps each kind intact: plain number, hex, the NETTYPE write list and the third alias.
  EXPECT_EQ(2000, again.LOCKS);
  EXPECT_EQ(0x0C000000u, again.SHMBASE);
  EXPECT_EQ(10, again.LOGFILES);
  EXPECT_EQ(3, again.net_write.count);
  EXPECT_STREQ("a3", again.DBSERVERALIASES[2]);
  // A second update of an unchanged record changes nothing.
  ASSERT_EQ(0, cfg_process(CFG_UPDATE, path.c_str(), nullptr, &again));
  EXPECT_GOLDEN("update_user.golden", testtmp::read_file(path));
}

TEST(CfgGolden, UpdateOfSparseFileWritesTemplateValues) {
  install inst("sparse");
  std::string path = inst.file("sparse.cfg", fixture("sparse.cfg"));
  cfg_params r;
  ASSERT_EQ(0, cfg_process(CFG_READ, path.c_str(), nullptr, &r));
  fix_host_values(r);
  // LOCKS is changed in the record after reading a file that names few parameters, so the golden
  // file shows what an update writes when it has to fill in the rest from the template.
  r.LOCKS = 5000;
  ASSERT_EQ(0, cfg_process(CFG_UPDATE, path.c_str(), nullptr, &r));
  EXPECT_GOLDEN("update_sparse.golden", testtmp::read_file(path));
}

// Every parameter set away from its default survives an update and a read through a
// template that names all of them; each appears once, in the template's order.
TEST(CfgGolden, EveryParameterRoundTrips) {
  install inst("roundtrip", fixture("full.std"));
  // The file starts with a comment line and sets nothing. Each parameter in the result must
  // therefore come from the record, and none can stand at offset 0, which the search for a leading
  // newline below relies on.
  std::string path = inst.file("empty.cfg", "# nothing yet\n");
  cfg_params r;
  ASSERT_EQ(0, cfg_process(CFG_READ, path.c_str(), nullptr, &r));
  const cfg_param_desc *t = cfg_param_table();
  for (int i = 0; i < CFG_PARAM_COUNT; ++i) {
    char *f = reinterpret_cast<char *>(&r) + t[i].offset;
    // Adding the table index gives neighbouring parameters different values, so a value written
    // under the wrong name makes the two dumps differ.
    int32_t v = 1000 + i;
    switch (t[i].kind) {
      case CFG_K_TEXT:
        snprintf(f, t[i].size, "t%d_%s", i, t[i].name);
        break;
      case CFG_K_HEX:
        // The top bit is set on purpose: a hex value handled as a signed number on the way out or
        // in would not come back as the same 32 bits.
        v = (int32_t)(0xF0000000u + i);
        memcpy(f, &v, 4);
        break;
      case CFG_K_BYTE:
        *reinterpret_cast<int8_t *>(f) = (int8_t)-i;
        break;
      case CFG_K_I16: {
        // Below -128, so the value does not fit in a byte. Writing or reading this kind with the
        // width of CFG_K_BYTE would change it.
        int16_t x = (int16_t)(-300 - i);
        memcpy(f, &x, 2);
        break;
      }
      case CFG_K_LONG:
      case CFG_K_INT:
      case CFG_K_EMPTY_NEG:
      case CFG_K_SIGNED_HEX:
        // Just the CFG_K_LONG kind gets negative values, at odd table indexes. The other three
        // kinds sharing this branch stay positive, for example 1007 at index 7.
        if (t[i].kind == CFG_K_LONG && i % 2) v = -v;
        memcpy(f, &v, 4);
        break;
      default:
        break;
    }
  }
  const char *nets[] = {"ipcshm,1,20,CPU", "soctcp,,300,NET"};
  for (int e = 0; e < 2; ++e) {
    // The same text is parsed into the read list and the write list. The update writes from the
    // write list, while the dump compares both, so they have to agree for the read record to
    // match. The second entry leaves its poll threads empty and covers the unset value.
    ASSERT_EQ(0, cfg_parse_nettype(0, nets[e], &r.net_read.entry[e], &r.net_read.poll_threads[e],
                                   &r.net_read.connections[e], &r.net_read.vp_class[e]));
    // The mark is printed by dump, so it must hold the value that a read gives each entry, or the
    // comparison would fail for a reason unrelated to the file.
    r.net_read.mark[e] = -2;
    ASSERT_EQ(0, cfg_parse_nettype(0, nets[e], &r.net_write.entry[e], &r.net_write.poll_threads[e],
                                   &r.net_write.connections[e], &r.net_write.vp_class[e]));
  }
  r.net_read.count = r.net_write.count = 2;
  char aliases[] = "al_one,al_two:al_three";
  // Both separators, comma and colon, are used; the parsed names fill three slots of the record.
  cfg_aliases(0, aliases, sizeof aliases, &r);
  strcpy(r.STAGEBLOB, "stage");
  r.STAGEBLOB_count = 1;
  strcpy(r.DATASKIP, "on dbsA dbsB");
  r.CDR_EVALTHREADS[0] = 3;
  r.CDR_EVALTHREADS[1] = 4;
  ASSERT_EQ(0, cfg_process(CFG_UPDATE, path.c_str(), nullptr, &r));

  cfg_params back;
  ASSERT_EQ(0, cfg_process(CFG_READ, path.c_str(), nullptr, &back));
  // The records are compared through their dumps and not byte by byte, because bytes behind the
  // end of a text or unused list entries may differ without meaning anything.
  EXPECT_EQ(dump(r), dump(back));
  std::string text = testtmp::read_file(path);
  size_t at = 0;
  for (int i = 0; i < CFG_PARAM_COUNT; ++i) {
    SCOPED_TRACE(t[i].name);
    if (t[i].kind == CFG_K_LANGMAP) continue;  // the map is empty
    // The newline and the blank tie the match to a whole name at the start of a line. Without them
    // a name that is part of a longer one, or is mentioned in a comment, would be found.
    std::string start = std::string("\n") + t[i].name + " ";
    size_t pos = text.find(start);
    ASSERT_NE(std::string::npos, pos);
    EXPECT_GT(pos, at);  // template order
    at = pos;
    size_t again = text.find(start, pos + 1);
    // NETTYPE is the one parameter written twice here, once per entry of the write list. The
    // search moves on past the second line, and the common check below then demands that there is
    // no third.
    if (t[i].kind == CFG_K_NETTYPE) {
      EXPECT_NE(std::string::npos, again);
      again = text.find(start, again + 1);
    }
    EXPECT_EQ(std::string::npos, again);
  }
}

// A fake server root with the fields print mode reads.
struct fake_root {
  // Zeroed and large enough for the highest offset set below, 57960 plus four bytes. What the
  // constructor does not set reads as zero or as a null pointer. The root stores addresses of this
  // object's own members and buffers, so the object must not be copied and must outlive the print.
  std::vector<char> root = std::vector<char>(60000, 0);
  std::vector<char> chunk1 = std::vector<char>(128, 0), chunk2049 = std::vector<char>(128, 0),
                    chunk3 = std::vector<char>(128, 0);
  std::vector<char> space1 = std::vector<char>(128, 0), space2 = std::vector<char>(128, 0);
  std::vector<char> logs_a = std::vector<char>(64, 0), logs_b = std::vector<char>(64, 0);
  char msgpath[32] = "C:\\basalt\\live.log";
  char console[32] = "CON";

  template <typename T>
  static void put(std::vector<char> &v, int off, T x) {
    // Copies bytes because an offset need not suit the alignment of T. The width written is that
    // of T, so calls with a plain literal name the type: put<int16_t> fills two bytes where a bare
    // 3 would fill four.
    memcpy(&v[off], &x, sizeof x);
  }
  // The root holds pointers as four-byte values, so this keeps an address whole only where
  // pointers are 32 bits wide.
  static uint32_t addr(const void *p) { return (uint32_t)(uintptr_t)p; }

  fake_root() {
    put(root, 992, addr(msgpath));
    put(root, 1000, addr(console));
    put<int16_t>(root, 1010, 3);  // bit 1 set: resident
    put<int16_t>(root, 1028, 1);  // mirrored
    // Slot n of the chunk table is at 1032 + 4 * n. Chunk 2049 holds the mirror of chunk 1 and
    // lies at 9228. The space table begins at 17416, which is 1032 + 4 * 4096, so 4096 chunk slots
    // fit in front of it.
    put(root, 1032 + 4 * 1, addr(chunk1.data()));
    put(root, 1032 + 4 * 3, addr(chunk3.data()));
    put(root, 1032 + 4 * 2049, addr(chunk2049.data()));
    put(root, 17416 + 4 * 1, addr(space1.data()));
    put(root, 17416 + 4 * 2, addr(space2.data()));
    put<int32_t>(root, 28108, 40000);   // LOCKS
    put<int32_t>(root, 28392, 2500);    // BUFFERS
    // Several fields are stored in other units than the file uses, so the print has to convert
    // them: 16 here is printed as LRUS 8, LOGBUFF 16 becomes 64, and ROOTSIZE 7500 becomes 30000.
    put<int16_t>(root, 28424, 16);      // LRUS x 2
    put<int32_t>(root, 56080, 70);      // LRU_MAX_DIRTY
    put<int32_t>(root, 56084, 40);      // LRU_MIN_DIRTY
    put<int16_t>(root, 56116, 4);       // CLEANERS
    put<int16_t>(root, 56648, 9);       // LOGSMAX
    put<int16_t>(root, 56876, 16);      // LOGBUFF / 4
    // The log size takes two steps to reach: the root points at logs_a, offset 12 of that points
    // at logs_b, and offset 20 there holds 250, which stands for a LOGSIZE of 1000.
    put(root, 56880, addr(logs_a.data()));
    put(logs_a, 12, addr(logs_b.data()));
    put<int32_t>(logs_b, 20, 250);      // LOGSIZE / 4
    put<int16_t>(root, 57212, 8);       // PHYSBUFF / 4
    // The chunk number is in the bits from 20 up and the page in the low 20 bits. The name of the
    // physical log's space is found by following this: chunk 3, whose offset 16 says space 2,
    // whose name at offset 40 is physdbs_live.
    put<uint32_t>(root, 57220, (3u << 20) | 0x1234);  // physical log page in chunk 3
    put<int32_t>(root, 57224, 500);     // PHYSFILE / 4
    put<int32_t>(root, 57940, 45);      // DEADLOCK_TIMEOUT
    put<int32_t>(root, 57960, 100);     // SPINCNT
    put<int32_t>(chunk1, 4, 25);        // ROOTOFFSET / 4
    put<int32_t>(chunk1, 8, 7500);      // ROOTSIZE / 4
    strcpy(&chunk1[24], "C:\\basalt\\live_root.dat");
    put<int32_t>(chunk2049, 4, 50);     // MIRROROFFSET / 4
    strcpy(&chunk2049[24], "D:\\mirror\\live_root.dat");
    put<int16_t>(chunk3, 16, 2);        // space 2
    strcpy(&space1[40], "liveroot");
    strcpy(&space2[40], "physdbs_live");
  }
};
fake_root *g_fake = nullptr;
// The provider takes no argument, so the root to hand out is passed through g_fake. With none set
// it returns null, the same as having no server.
void *fake_provider(void) { return g_fake ? g_fake->root.data() : nullptr; }

TEST(CfgGolden, PrintShowsServerValues) {
  install inst("print");
  std::string path = inst.file("print.cfg", fixture("print.cfg"));
  cfg_params r;
  ASSERT_EQ(0, cfg_process(CFG_READ, path.c_str(), nullptr, &r));
  fix_host_values(r);
  fake_root root;
  g_fake = &root;
  cfg_set_root_provider(fake_provider);
  std::string out = testtmp::fresh("cfg_printout") + "\\out.txt";
  // Opened in text mode, so each newline the print writes becomes CR LF, as in the golden file.
  FILE *f = fopen(out.c_str(), "w");
  ASSERT_NE(nullptr, f);
  int rc = cfg_process(CFG_PRINT, path.c_str(), f, &r);
  fclose(f);
  // Both are cleared before the local root goes out of scope, so a later print cannot reach freed
  // memory through the provider.
  cfg_set_root_provider(nullptr);
  g_fake = nullptr;
  ASSERT_EQ(0, rc);
  EXPECT_GOLDEN("print_user.golden", testtmp::read_file(out));
  // The file itself and the record are untouched by a print.
  EXPECT_EQ(fixture("print.cfg"), testtmp::read_file(path));
  // The root holds 2500 buffers and the output shows it, but the record keeps the default 1000:
  // server values go to the output and not into the record.
  EXPECT_EQ(1000, r.BUFFERS);
  EXPECT_TRUE(inst.temps().empty());
}

// Print mode against a running server (the simulator): the values come from its root
// through the attach; the chunk and space pointers it has not set read as empty.
TEST(CfgGolden, PrintReadsAttachedServer) {
  install inst("printsim");
  std::string path = inst.file("print.cfg", fixture("print.cfg"));
  // The process id in the server name keeps test programs running at the same time from meeting
  // each other's simulator.
  std::string server = "cfgprint" + std::to_string(GetCurrentProcessId());
  _putenv(("CORVALISSERVER=" + server).c_str());
  BasaltSim sim;
  ASSERT_TRUE(sim.Start("server number=3\nmemory base=0x30000000 key=0x5A7C0001\n"
                        "poke root+28108 i32 40000\npoke root+28392 i32 2500\n"
                        "poke root+1010 i16 2\npoke root+28424 i16 12\n"))
      << sim.error();
  cfg_params r;
  ASSERT_EQ(0, cfg_process(CFG_READ, path.c_str(), nullptr, &r));
  fix_host_values(r);
  // The order is attach, print, detach, stop: the print reads the server's root through the
  // attached memory, and the simulator is stopped only after this process has let go of it.
  ASSERT_EQ(0, server_shm_attach(0));
  std::string out = inst.etc + "\\printed.txt";
  FILE *f = fopen(out.c_str(), "w");
  ASSERT_NE(nullptr, f);
  int rc = cfg_process(CFG_PRINT, path.c_str(), f, &r);
  fclose(f);
  server_shm_detach();
  sim.Stop();
  ASSERT_EQ(0, rc);
  std::string text = testtmp::read_file(out);
  // Each text starts with a newline so that it matches a whole line from its first column. LRUS
  // was poked as 12 and shows as 6, and the 2 at offset 1010 shows as RESIDENT 1. ROOTNAME and
  // MSGPATH come out blank because their pointers are null.
  for (const char *want : {"\nBUFFERS         2500            # buffers in the file\r\n",
                           "\nLOCKS           40000           \r\n", "\nRESIDENT        1               ",
                           "\nLRUS            6               ", "\nROOTNAME                        # root space\r\n",
                           "\nMSGPATH                         \r\n"})
    EXPECT_NE(std::string::npos, text.find(want)) << want << "\nin:\n" << text;
}

// ---------------------------------------------------------------- results and messages

TEST(CfgResults, MissingFileTemplateAndTemporaryFile) {
  {
    install inst("missing");
    cfg_params r;
    std::string err = capture_stderr([&] {
      EXPECT_EQ(-1, cfg_process(CFG_READ, (inst.etc + "\\nosuch.cfg").c_str(), nullptr, &r));
    });
    EXPECT_NE(std::string::npos, err.find("nosuch.cfg cannot be opened for reading.")) << err;
    EXPECT_EQ(-1, cfg_process(CFG_READ, inst.etc.c_str(), nullptr, &r));  // a directory
    EXPECT_EQ(-1, cfg_process(CFG_UPDATE, nullptr, nullptr, &r));
    EXPECT_TRUE(inst.temps().empty());
  }
  {
    install inst("notemplate", "");
    std::string path = inst.file("user.cfg", "BUFFERS 10\n");
    cfg_params r;
    std::string err = capture_stderr([&] { EXPECT_EQ(-2, cfg_process(CFG_UPDATE, path.c_str(), nullptr, &r)); });
    EXPECT_NE(std::string::npos, err.find("baconfig.std cannot be found (errno 2).")) << err;
    // The template is required for a read as well, although none of its lines are read as
    // settings. The result differs from the -1 of a user file that cannot be opened.
    EXPECT_EQ(-2, cfg_process(CFG_READ, path.c_str(), nullptr, &r));
    EXPECT_EQ("BUFFERS 10\n", testtmp::read_file(path));
  }
  {
    // CORVALISDIR so long that the template path exceeds 128 characters.
    install inst("longdir");
    std::string path = inst.file("user.cfg", "BUFFERS 10\n");
    // The 120 characters plus the 17 of \etc\baconfig.std make 137, over the limit of 128. The
    // directory does not exist, but the length is checked first, as the message shows.
    _putenv(("CORVALISDIR=" + std::string(120, 'd')).c_str());
    cfg_params r;
    std::string err = capture_stderr([&] { EXPECT_EQ(-2, cfg_process(CFG_READ, path.c_str(), nullptr, &r)); });
    EXPECT_NE(std::string::npos, err.find("Illegal config path: more than 128 characters.")) << err;
  }
  {
    // A temporary file that cannot be created: -3, the file as it was.
    install inst("notemp");
    std::string path = inst.file("user.cfg", "BUFFERS 10\n");
    cfg_params r;
    ASSERT_EQ(0, cfg_process(CFG_READ, path.c_str(), nullptr, &r));
    // Armed after the read, so that the fault meets the update alone. The constructor of the next
    // installation clears it again.
    cfg_set_fault(CFG_FAULT_CREATE_TEMP, 0);
    EXPECT_EQ(-3, cfg_process(CFG_UPDATE, path.c_str(), nullptr, &r));
    EXPECT_EQ("BUFFERS 10\n", testtmp::read_file(path));
    EXPECT_TRUE(inst.temps().empty());
  }
  {
    // A malformed NETTYPE value: -1 and message 1531 with the value; an update leaves the
    // file untouched and no temporary file behind.
    install inst("badnet");
    std::string text = "BUFFERS 10\nNETTYPE soc,1,1,CPU\n";
    std::string path = inst.file("user.cfg", text);
    cfg_params r;
    std::string err = capture_stderr([&] { EXPECT_EQ(-1, cfg_process(CFG_READ, path.c_str(), nullptr, &r)); });
    EXPECT_NE(std::string::npos, err.find("Illegal NETTYPE value soc,1,1,CPU in")) << err;
    // The read failed, so the record is filled from the defaults with an empty NETTYPE write list.
    // The malformed line is still in the file when the update runs, and the update returns 0 all
    // the same.
    cfg_set_defaults(&r);
    r.net_write.count = 0;
    EXPECT_EQ(0, cfg_process(CFG_UPDATE, path.c_str(), nullptr, &r));  // an update does not parse
    EXPECT_TRUE(inst.temps().empty());
  }
}

// ---------------------------------------------------------------- replacement never damages

TEST(CfgReplace, ReadOnlyAttributeSurvives) {
  install inst("readonly");
  std::string path = inst.file("ro.cfg", "BUFFERS 10 # ro\n");
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));
  cfg_params r;
  ASSERT_EQ(0, cfg_process(CFG_READ, path.c_str(), nullptr, &r));
  fix_host_values(r);
  r.BUFFERS = 20;
  ASSERT_EQ(0, cfg_process(CFG_UPDATE, path.c_str(), nullptr, &r));
  DWORD a = GetFileAttributesA(path.c_str());
  EXPECT_TRUE(a & FILE_ATTRIBUTE_READONLY) << std::hex << a;
  EXPECT_EQ(0u, a & FILE_ATTRIBUTE_HIDDEN);
  // The first 38 bytes are the whole line: 16 for the name column, 16 for the value column, 4 of
  // comment and CR LF. The user's comment is kept and the line end becomes CR LF.
  EXPECT_EQ(0, strncmp(testtmp::read_file(path).c_str(), "BUFFERS         20              # ro\r\n", 38));
  EXPECT_TRUE(inst.temps().empty());

  // A hidden, writable file stays hidden and writable.
  std::string hidden = inst.file("hidden.cfg", "BUFFERS 10\n");
  ASSERT_TRUE(SetFileAttributesA(hidden.c_str(), FILE_ATTRIBUTE_HIDDEN));
  ASSERT_EQ(0, cfg_process(CFG_UPDATE, hidden.c_str(), nullptr, &r));
  a = GetFileAttributesA(hidden.c_str());
  EXPECT_TRUE(a & FILE_ATTRIBUTE_HIDDEN) << std::hex << a;
  EXPECT_EQ(0u, a & FILE_ATTRIBUTE_READONLY) << std::hex << a;

  // A failed replacement of a read-only file leaves it read-only and unchanged.
  std::string before = testtmp::read_file(path);
  r.BUFFERS = 30;
  // The read-only attribute has to be taken off before the file can be replaced. Failing at the
  // replacement itself checks that the attribute is put back on this path too.
  cfg_set_fault(CFG_FAULT_REPLACE, 0);
  EXPECT_EQ(-1, cfg_process(CFG_UPDATE, path.c_str(), nullptr, &r));
  EXPECT_EQ(before, testtmp::read_file(path));
  EXPECT_TRUE(GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(inst.temps().empty());
}

// Every write and every step of an update is made to fail in turn: the named file is then
// either the old one (failure reported) or the new one (success), whole, and no temporary
// file is left behind.
TEST(CfgReplace, FailureAtEachStepLeavesOldOrNewFile) {
  install inst("faults");
  std::string old_text = fixture("user.cfg");
  std::string path = inst.file("user.cfg", old_text);
  // Read back from disk, so later comparisons are against the bytes the file really had before the
  // first attempt.
  std::string old_bytes = testtmp::read_file(path);
  cfg_params r;
  ASSERT_EQ(0, cfg_process(CFG_READ, path.c_str(), nullptr, &r));
  fix_host_values(r);
  r.BUFFERS = 3000;
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));

  // The result tells how far the update got: -3 while the temporary file is being made, -1 from
  // setting its attributes onwards. The read-only file set up above is what gives the
  // CFG_FAULT_UNPROTECT step something to do.
  struct { int step; int expect; } steps[] = {
      {CFG_FAULT_CREATE_TEMP, -3}, {CFG_FAULT_CLOSE_TEMP, -3}, {CFG_FAULT_ATTRIBUTES, -1},
      {CFG_FAULT_UNPROTECT, -1},   {CFG_FAULT_REPLACE, -1},
  };
  for (auto &s : steps) {
    SCOPED_TRACE(testing::Message() << "step " << s.step);
    // Each attempt works on its own copy, so nothing an earlier failed update may have changed in
    // the record can affect the next one or the final golden comparison.
    cfg_params copy = r;
    cfg_set_fault(s.step, 0);
    EXPECT_EQ(s.expect, cfg_process(CFG_UPDATE, path.c_str(), nullptr, &copy));
    EXPECT_EQ(old_bytes, testtmp::read_file(path));
    EXPECT_TRUE(GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(inst.temps().empty());
  }
  int writes = 0;
  for (int n = 1; n < 500; ++n) {
    SCOPED_TRACE(testing::Message() << "write " << n);
    cfg_params copy = r;
    // The second argument makes the n-th write fail. Once n is larger than the number of writes,
    // nothing fails and the update succeeds, so the count is n - 1: a first success at n = 61
    // would mean 60 writes. If no attempt below 500 succeeds, writes stays 0 and the check after
    // the loop fails.
    cfg_set_fault(CFG_FAULT_NONE, n);
    int rc = cfg_process(CFG_UPDATE, path.c_str(), nullptr, &copy);
    EXPECT_TRUE(inst.temps().empty());
    if (rc == 0) {
      writes = n - 1;
      break;
    }
    EXPECT_EQ(-3, rc);
    // An ASSERT, unlike the other checks in the loop: once the file has changed, each later
    // comparison would fail as well and hide which write did it.
    ASSERT_EQ(old_bytes, testtmp::read_file(path));
  }
  EXPECT_GT(writes, 40);  // every write of the whole update was tried
  cfg_set_fault(CFG_FAULT_NONE, 0);
  EXPECT_GOLDEN("update_user.golden", testtmp::read_file(path));
  EXPECT_TRUE(GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_READONLY);
}

// A rewrite ended by force leaves its temporary file; the next update removes the files of
// that pattern no process holds open, and nothing else.
TEST(CfgReplace, StaleTemporaryFilesAreRemoved) {
  install inst("stale");
  std::string path = inst.file("user.cfg", "BUFFERS 10\n");
  // The two names that get removed have zr, three letters and five digits. The held file has the
  // same form but is open, and zrnotours has another form, so these two must remain.
  std::string stale = inst.file("zrabc12345", "BUFFERS 99\n");
  std::string stale_ro = inst.file("zrxyz00001", "LOCKS 1\n");
  // Windows refuses to delete a read-only file, so the cleanup has to clear the attribute first.
  // Such leftovers can occur because an update gives the new file the attributes of the old one.
  ASSERT_TRUE(SetFileAttributesA(stale_ro.c_str(), FILE_ATTRIBUTE_READONLY));
  std::string other = inst.file("zrnotours", "mine\n");
  std::string held = inst.file("zrabd12346", "in use\n");
  // FILE_SHARE_DELETE is left out, so any attempt to delete the file fails while this handle is
  // open. Reading and writing are shared so that nothing but deletion is refused.
  HANDLE h = CreateFileA(held.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  cfg_params r;
  ASSERT_EQ(0, cfg_process(CFG_READ, path.c_str(), nullptr, &r));
  // A read never removes anything.
  EXPECT_EQ(4u, inst.temps().size());
  r.BUFFERS = 20;
  ASSERT_EQ(0, cfg_process(CFG_UPDATE, path.c_str(), nullptr, &r));
  CloseHandle(h);
  std::vector<std::string> left = inst.temps();
  std::sort(left.begin(), left.end());
  // The listing order of FindNextFileA depends on the file system, hence the sort before the
  // comparison.
  EXPECT_EQ((std::vector<std::string>{"zrabd12346", "zrnotours"}), left);
  EXPECT_EQ(0, strncmp(testtmp::read_file(path).c_str(), "BUFFERS         20", 18));
  DeleteFileA(held.c_str());
  DeleteFileA(other.c_str());
}

// ---------------------------------------------------------------- lines and fields

TEST(CfgLines, LongCommentDoesNotSwallowNextParameter) {
  install inst("longline");
  std::string comment = "#" + std::string(1000, 'c');
  // Two lines are longer than a fixed line buffer might hold: a comment of 1001 characters and a
  // line of 600 blanks. If the remainder of either were taken as a new line, or joined to the
  // following one, LOCKS or BUFFERS would be lost.
  std::string path = inst.file("long.cfg", comment + "\nLOCKS 4444 # after\n" + std::string(600, ' ') + "\nBUFFERS 55\n");
  cfg_params r;
  ASSERT_EQ(0, cfg_process(CFG_READ, path.c_str(), nullptr, &r));
  EXPECT_EQ(4444, r.LOCKS);
  EXPECT_EQ(55, r.BUFFERS);
  fix_host_values(r);
  ASSERT_EQ(0, cfg_process(CFG_UPDATE, path.c_str(), nullptr, &r));
  std::string got = testtmp::read_file(path);
  std::string head = comment + "\r\nLOCKS           4444            # after\r\n" + std::string(600, ' ') +
                     "\r\nBUFFERS         55              \r\n";
  EXPECT_EQ(head, got.substr(0, head.size()));
  // LOCKS and BUFFERS are written once only.
  EXPECT_EQ(std::string::npos, got.find("LOCKS ", head.size()));
  EXPECT_EQ(std::string::npos, got.find("BUFFERS ", head.size()));
}

// Bytes a text-mode or string-length reader mishandles: every other setting is read, and an
// update keeps them all (a 0x1A is an ordinary byte; a NUL ends only its own line's text).
#define BYTES(literal) std::string(literal, sizeof(literal) - 1)
TEST(CfgLines, EveryByteOfTheFileIsRead) {
  struct byte_case {
    const char *name;
    std::string middle;    // lines between the first setting and the rest
    std::string kept;      // what the update must still hold of them ("" : nothing)
    const char *rootname;  // ROOTNAME as read
  };
  // Literals with a NUL inside go through BYTES, because building a std::string from a plain
  // literal stops at the first NUL and the case would lose the rest of its line.
  const byte_case cases[] = {
      {"ctrl-z line", "\x1A\n", "", "rootdbs"},
      {"ctrl-z in a comment", "# before \x1A after\n", "# before \x1A after\r\n", "rootdbs"},
      {"ctrl-z in a value", "DBSPACETEMP tmp\x1Aspace\n", "tmp\x1Aspace", "rootdbs"},
      {"nul in a value", BYTES("ROOTNAME rootdbs\0junk # gone\n"), "", "rootdbs"},
      {"nul in a comment", BYTES("# kept\0 junk\n"), "# kept\r\n", "rootdbs"},
      {"nul line", BYTES("\0\0\0\n"), "", "rootdbs"},
      {"crlf lines", "# dos\r\nDRNAME dr_one\r\n", "DRNAME          dr_one", "rootdbs"},
  };
  for (const byte_case &c : cases) {
    SCOPED_TRACE(c.name);
    install inst("bytes");
    // ROOTNAME stands before the special bytes and the other settings after them, so a reader that
    // stops early loses the latter. The file also ends in a lone 0x1A without a newline, which
    // covers the last, unfinished line.
    std::string text = "ROOTNAME rootdbs\n" + c.middle +
                       "SERVERNUM 1\nSHMBASE 0x10000000\nDBSERVERNAME srv_x\nBUFFERS 321\n\x1A";
    std::string path = inst.file("bytes.cfg", text);
    // The first round reads the file as written and then updates it; the second reads what the
    // update produced and must find the same values.
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round ? "after the update" : "as written");
      cfg_params r;
      ASSERT_EQ(0, cfg_process(CFG_READ, path.c_str(), nullptr, &r));
      EXPECT_STREQ(c.rootname, r.ROOTNAME);
      EXPECT_EQ(1, r.SERVERNUM);
      EXPECT_EQ(0x10000000u, r.SHMBASE);
      EXPECT_STREQ("srv_x", r.DBSERVERNAME);
      EXPECT_EQ(321, r.BUFFERS);
      if (round == 0) {
        ASSERT_EQ(0, cfg_process(CFG_UPDATE, path.c_str(), nullptr, &r));
      }
    }
    std::string now = testtmp::read_file(path);
    if (!c.kept.empty()) {
      EXPECT_NE(std::string::npos, now.find(c.kept)) << now;
    }
    // What follows a NUL on its line is dropped when the file is rewritten, and the NUL with it.
    // The word junk appears in the cases just behind a NUL, so finding it would mean the hidden
    // rest came back.
    EXPECT_EQ(std::string::npos, now.find("junk"));
    EXPECT_EQ(std::string::npos, now.find('\0'));
  }
}

TEST(CfgLines, ValuesAreCutToTheirFields) {
  install inst("cut");
  std::string bar(300, 'b');
  std::string text = "BAR_ACT_LOG " + bar + "\nBAR_DEBUG_LOG " + std::string(128, 'd') + "\nROOTNAME " +
                     std::string(40, 'r') + "\nSTAGEBLOB " + std::string(30, 's') + ",2\nDATASKIP on " +
                     std::string(300, 'x') + "\nBALANGMAP " + std::string(40, 'a') + "-b\nBALANGMAP a-" +
                     std::string(33, 'b') + "\nDBSERVERALIASES " + std::string(25, 'n') + ",x\n";
  std::string path = inst.file("cut.cfg", text);
  cfg_params r;
  ASSERT_EQ(0, cfg_process(CFG_READ, path.c_str(), nullptr, &r));
  // The limits differ by field: 128 characters for the two BAR paths, 18 for ROOTNAME and for each
  // alias, 19 for the STAGEBLOB name. Cutting one part does not disturb what follows it: the count
  // 2 after the long STAGEBLOB name and the alias x after the long one are still read.
  EXPECT_EQ(std::string(128, 'b'), r.BAR_ACT_LOG);
  EXPECT_EQ(std::string(128, 'd'), r.BAR_DEBUG_LOG);
  EXPECT_EQ(std::string(18, 'r'), r.ROOTNAME);
  EXPECT_EQ(std::string(19, 's'), r.STAGEBLOB);
  EXPECT_EQ(2, r.STAGEBLOB_count);
  // The field holds 254 characters: the three of "on " and 251 of the 300 that follow.
  EXPECT_EQ("on " + std::string(251, 'x'), r.DATASKIP);
  EXPECT_EQ(std::string(18, 'n'), r.DBSERVERALIASES[0]);
  EXPECT_STREQ("x", r.DBSERVERALIASES[1]);
  // Language pairs are the exception: a part of more than 32 characters makes the whole pair
  // refused. A cut pair would map a name nobody wrote. The second pair has a short first part, so
  // its refusal is due to the 33 characters after the dash.
  EXPECT_FALSE(cfg_langmap_lookup(std::string(40, 'a').c_str(), nullptr));
  EXPECT_FALSE(cfg_langmap_lookup("a", nullptr));
}

struct put_case {
  const char *value, *comment, *want;
};

TEST(CfgLines, PutStringLayout) {
  // Name and value columns are 16 wide each, so a comment starts at column 32 unless the value is
  // longer than 15. The line may reach 80 characters: 16 + 20 + 1 + 43 = 80 still fits, while a
  // longer comment moves to its own line, indented by 32. A value of 63 keeps its trailing blank
  // (16 + 63 + 1 = 80), one of 64 does not.
  const put_case cases[] = {
      {"short", "# c", "NAME            short           # c\n"},
      {"", "", "NAME                            \n"},
      {"exactly15chars!", "# c", "NAME            exactly15chars! # c\n"},
      {"a_value_of_twenty_ch", "# a comment of forty-three characters......",
       "NAME            a_value_of_twenty_ch # a comment of forty-three characters......\n"},
      {"a_value_of_twenty_ch", "# a comment of forty-four characters.........",
       "NAME            a_value_of_twenty_ch\n                                # a comment of forty-four characters.........\n"},
      {"a_value_of_twenty_chars_and_then_some_more_to_pass_sixty-three_", "",
       "NAME            a_value_of_twenty_chars_and_then_some_more_to_pass_sixty-three_ \n"},
      {"a_value_of_twenty_chars_and_then_some_more_to_pass_sixty-three__", "",
       "NAME            a_value_of_twenty_chars_and_then_some_more_to_pass_sixty-three__\n"},
  };
  std::string path = testtmp::fresh("cfg_put") + "\\put.txt";
  for (const put_case &c : cases) {
    SCOPED_TRACE(c.value);
    // Binary mode keeps the newline as the single byte that cfg_put_string writes, so the expected
    // texts need no CR.
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    cfg_put_string(f, "NAME", c.value, c.comment);
    fclose(f);
    EXPECT_EQ(c.want, testtmp::read_file(path));
  }
}

// ---------------------------------------------------------------- special values

struct net_case {
  const char *value;
  int rc;
  const char *protocol;
  int poll, conn, cls;
  const char *formatted;  // cfg_format_nettype's text, null when not formatted
};

TEST(CfgSpecial, NettypeParseAndFormat) {
  // Numbers follow the C prefixes: 0x10 is 16 and 010 is 8. An empty field and -1 both mean unset
  // and are written back as empty, while -2 is refused. The class is CPU (128) or NET (0) in
  // capitals only. A leading bl is taken off the protocol, a fifth field is an error, and an empty
  // value is accepted with no protocol.
  const net_case cases[] = {
      {"soctcp,2,100,NET", 0, "soctcp", 2, 100, 0, "soctcp,2,100,NET"},
      {"soc,1,1,CPU", -1, "", -1, -1, -1, nullptr},
      {"blsoctcp,,,", 0, "soctcp", -1, -1, -1, "soctcp,,,"},
      {"ipcshm,1,50,CPU", 0, "ipcshm", 1, 50, 128, "ipcshm,1,50,CPU"},
      {"ipcshm", 0, "ipcshm", -1, -1, -1, "ipcshm,,,"},
      {"ipcshm,0x10", 0, "ipcshm", 16, -1, -1, "ipcshm,16,,"},
      {"ipcshm,010,-1,-1", 0, "ipcshm", 8, -1, -1, "ipcshm,8,,"},
      {"ipcshm,-2", -1, "", -1, -1, -1, nullptr},
      {"ipcshm,2x", -1, "", -1, -1, -1, nullptr},
      {"ipcshm,1,1,cpu", -1, "", -1, -1, -1, nullptr},
      {"ipcshm,1,1,NET,more", -1, "", -1, -1, -1, nullptr},
      {"", 0, "", -1, -1, -1, nullptr},
  };
  for (const net_case &c : cases) {
    SCOPED_TRACE(c.value);
    cfg_net_entry e;
    // Preset to 7, which no case expects, so an output that the parser leaves untouched is noticed
    // even when the expected value is -1.
    int32_t poll = 7, conn = 7, cls = 7;
    EXPECT_EQ(c.rc, cfg_parse_nettype(0, c.value, &e, &poll, &conn, &cls));
    if (c.rc != 0) continue;
    EXPECT_STREQ("bl", e.name);
    EXPECT_EQ(60, e.word1);
    EXPECT_EQ(-1, e.word2);
    EXPECT_STREQ(c.protocol, e.protocol);
    EXPECT_EQ(c.poll, poll);
    EXPECT_EQ(c.conn, conn);
    EXPECT_EQ(c.cls, cls);
    char text[64] = "unchanged";
    if (c.formatted) {
      EXPECT_EQ(1, cfg_format_nettype(c.protocol, text, e.protocol, poll, conn, cls));
      EXPECT_STREQ(c.formatted, text);
    }
    // The formatter writes an entry only under its own protocol's name; for another name it
    // returns 0. A caller can thus try an entry against one protocol after another.
    EXPECT_EQ(0, cfg_format_nettype("tlispx", text, e.protocol, poll, conn, cls));
  }
  EXPECT_EQ(0, cfg_protocol_index("ipcshm"));
  EXPECT_EQ(11, cfg_protocol_index("ipcstr"));
  EXPECT_EQ(-1, cfg_protocol_index("socspx"));
}

TEST(CfgSpecial, AliasesAndIdentifiers) {
  // cfg_is_alias and cfg_alias_at take no record and look in the global one, so the names have to
  // be stored there. The defaults are put back at the end for the tests that follow.
  cfg_params *g = cfg_global();
  cfg_set_defaults(g);
  // Leading and doubled separators make no empty names: the three names fill slots 0 to 2 without
  // a gap, and the join below gives them back with single commas.
  char text[256] = ",:a1::a2,a3";
  cfg_aliases(0, text, sizeof text, g);
  EXPECT_STREQ("a1", g->DBSERVERALIASES[0]);
  EXPECT_STREQ("a2", g->DBSERVERALIASES[1]);
  EXPECT_STREQ("a3", g->DBSERVERALIASES[2]);
  EXPECT_STREQ("", g->DBSERVERALIASES[3]);
  cfg_aliases(1, text, sizeof text, g);
  EXPECT_STREQ("a1,a2,a3", text);
  EXPECT_EQ(1, cfg_is_alias("a2"));
  EXPECT_EQ(0, cfg_is_alias("a4"));
  // Room for an alias of 18 characters and the closing NUL.
  char one[19];
  EXPECT_EQ(1, cfg_alias_at(one, 2));
  EXPECT_STREQ("a3", one);
  // Slot 3 exists but is empty, and 10 is beyond the ten slots; both give 0.
  EXPECT_EQ(0, cfg_alias_at(one, 3));
  EXPECT_EQ(0, cfg_alias_at(one, 10));

  // Eleven names: ten kept. The join stops once 81 name characters were copied.
  std::string many;
  for (int i = 0; i < 11; ++i) many += (i ? "," : "") + std::string(17, 'a' + i);
  strcpy(text, many.c_str());
  cfg_aliases(0, text, sizeof text, g);
  EXPECT_EQ(std::string(17, 'j'), g->DBSERVERALIASES[9]);
  cfg_aliases(1, text, sizeof text, g);
  // Four names are 68 characters, still below 81, so a fifth is added and brings the count to 85,
  // where the join stops. Five names of 17 with four commas are 5 * 18 - 1 = 89 characters.
  EXPECT_EQ(many.substr(0, 5 * 18 - 1), text);
  // With a buffer of 20 a second name does not fit behind the first 17 characters and the comma.
  // It is left out whole, and no trailing comma remains.
  cfg_aliases(1, text, 20, g);
  EXPECT_EQ(std::string(17, 'a'), text);

  // Null and empty count as valid, so callers that require a name must test for that themselves.
  // Otherwise a name begins with a letter, and digits and underscores may follow.
  EXPECT_EQ(1, cfg_valid_identifier(nullptr));
  EXPECT_EQ(1, cfg_valid_identifier(""));
  EXPECT_EQ(1, cfg_valid_identifier("srv_1"));
  EXPECT_EQ(0, cfg_valid_identifier("1srv"));
  EXPECT_EQ(0, cfg_valid_identifier("srv-1"));
  EXPECT_EQ(0, cfg_valid_identifier("_srv"));
  cfg_set_defaults(g);
}

TEST(CfgSpecial, LanguageMap) {
  cfg_langmap_reset();
  EXPECT_EQ(1, cfg_langmap_add("a-b"));
  EXPECT_EQ(0, cfg_langmap_add("a-b"));   // present
  EXPECT_EQ(1, cfg_langmap_add("a-c"));
  EXPECT_EQ(0, cfg_langmap_add("nodash"));
  EXPECT_EQ(1, cfg_langmap_add("x-y-z"));  // split at the first '-'
  EXPECT_EQ(1, cfg_langmap_has("x", "y-z"));
  char b[CFG_LANGMAP_PART];
  // Two pairs begin with a, and the lookup returns the one added first.
  EXPECT_EQ(1, cfg_langmap_lookup("a", b));
  EXPECT_STREQ("b", b);
  EXPECT_EQ(0, cfg_langmap_lookup("q", b));
  EXPECT_EQ(1, cfg_langmap_add((std::string(32, 'p') + "-" + std::string(32, 'q')).c_str()));
  EXPECT_EQ(0, cfg_langmap_add((std::string(33, 'p') + "-q").c_str()));
  // Four pairs are already stored: a-b, a-c, x-y-z and the pair of 32-character parts. With a
  // limit of 99 there is room for 95 more, k0 to k94, and k95 is the first one refused.
  for (int i = 0; i < 200; ++i) cfg_langmap_add(("k" + std::to_string(i) + "-v").c_str());
  EXPECT_EQ(1, cfg_langmap_has("k94", "v"));
  EXPECT_EQ(0, cfg_langmap_has("k95", "v"));  // 99 pairs at most
  cfg_langmap_reset();
}

TEST(CfgSpecial, SqlhostsNettype) {
  // A server name looked up in the registry directory takes its protocol from there.
  HKEY key;
  const char *sub = "Software\\Corvalis\\SQLHOSTS\\cfgtest_srv1";
  // Writes below HKEY_LOCAL_MACHINE, so the test needs an account with that right and stops here
  // without it.
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, sub, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
  // The sizes count the closing NUL, as REG_SZ data should: 10 for localhost, 5 for 9088, 9 for
  // blsoctcp.
  RegSetValueExA(key, "HOST", 0, REG_SZ, (const BYTE *)"localhost", 10);
  RegSetValueExA(key, "SERVICE", 0, REG_SZ, (const BYTE *)"9088", 5);
  RegSetValueExA(key, "PROTOCOL", 0, REG_SZ, (const BYTE *)"blsoctcp", 9);
  RegCloseKey(key);
  // An empty value removes the variable from the environment, so a setting from outside the test
  // cannot influence the lookup.
  _putenv("CORVALISSQLHOSTS=");
  cfg_net_entry e;
  int32_t poll, conn, cls;
  // With 1 as first argument the text is a server name, not a NETTYPE value. Only the protocol is
  // looked up; the numbers are preset ones, 1 poll thread and 50 connections, with the class left
  // unset.
  EXPECT_EQ(0, cfg_parse_nettype(1, "cfgtest_srv1", &e, &poll, &conn, &cls));
  EXPECT_STREQ("soctcp", e.protocol);
  EXPECT_EQ(1, poll);
  EXPECT_EQ(50, conn);
  EXPECT_EQ(-1, cls);
  EXPECT_EQ(-1, cfg_parse_nettype(1, "cfgtest_nosuch", &e, &poll, &conn, &cls));

  sqlhosts_entry s;
  EXPECT_EQ(0, sqlhosts_lookup("cfgtest_srv1", &s));
  EXPECT_STREQ("bl", s.product);
  EXPECT_STREQ("localhost", s.host);
  EXPECT_EQ(SQLHOSTS_E_NOENTRY, sqlhosts_lookup("cfgtest_nosuch", &s));
  // This name has 21 characters, more than a server name can have, and is reported like one that
  // does not exist.
  EXPECT_EQ(SQLHOSTS_E_NOENTRY, sqlhosts_lookup("a_name_longer_than_18", &s));
  EXPECT_EQ(-1, sqlhosts_lookup("x", nullptr));
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, sub);
}

TEST(CfgSpecial, SqlhostsValidity) {
  // The last six characters are the protocol and up to eight before them the product. So
  // abcdefghijsoctcp gives cdefghij, having lost its first two letters, and is invalid. A bare
  // soctcp has nothing in front and splits into two empty parts. An unknown product such as zq is
  // accepted, but an unknown protocol such as applu6 is not.
  struct { const char *nettype, *product, *ifproto; int valid; } cases[] = {
      {"blsoctcp", "bl", "soctcp", 0}, {"blapplu6", "bl", "applu6", -1}, {"zqsoctcp", "zq", "soctcp", 0},
      {"soctcp", "", "", -1},          {"abcdefghijsoctcp", "cdefghij", "soctcp", -1},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.nettype);
    sqlhosts_entry e = {};
    strcpy(e.name, "s");
    strcpy(e.host, "h");
    strcpy(e.service, "p");
    strcpy(e.nettype, c.nettype);
    sqlhosts_split_nettype(&e);
    EXPECT_STREQ(c.product, e.product);
    EXPECT_STREQ(c.ifproto, e.ifproto);
    EXPECT_EQ(c.valid, sqlhosts_validate(&e));
  }
}

// ---------------------------------------------------------------- consistency check

TEST(CfgValidate, ErrorsCorrectionsAndEstimates) {
  cfg_params r;
  cfg_set_defaults(&r);
  strcpy(r.DBSERVERNAME, "srv");
  EXPECT_EQ(0, cfg_validate(0, &r));
  // Derived from the default 2000 locks and 1000 buffers, each raised to a power of two. The
  // buffer mask is the size less one, 1023, which picks a hash slot with a bitwise and.
  EXPECT_EQ(2048, cfg_derived_values()->lock_hash);
  EXPECT_EQ(1024, cfg_derived_values()->buffer_hash);
  EXPECT_EQ(1023, cfg_derived_values()->buffer_mask);
  EXPECT_EQ(4, r.LRUS);
  EXPECT_EQ(8192, r.SHMVIRTSIZE);  // from SHMADD
  EXPECT_EQ(4, r.RA_PAGES);
  EXPECT_EQ(2, r.RA_THRESHOLD);
  EXPECT_EQ(256, r.DS_TOTAL_MEMORY);
  EXPECT_EQ(2, r.DS_MAX_QUERIES);

  // Each case changes a record that is otherwise valid, so the -1 can be traced to that one
  // setting. Some sit just past a limit: 1999 locks where the default 2000 passes, and 786433
  // buffers. In the mirror case both areas are in the same file, and the mirror's offset of 50 is
  // less than the root's size of 100.
  struct { const char *what; std::function<void(cfg_params &)> set; } errors[] = {
      {"LOCKS low", [](cfg_params &c) { c.LOCKS = 1999; }},
      {"BUFFERS high", [](cfg_params &c) { c.BUFFERS = 786433; }},
      {"root extent", [](cfg_params &c) { c.ROOTOFFSET = 0x100000; c.ROOTSIZE = 0x100000; }},
      {"server name", [](cfg_params &c) { strcpy(c.DBSERVERNAME, "9x"); }},
      {"LOGSMAX", [](cfg_params &c) { c.LOGSMAX = 2; }},
      {"SERVERNUM", [](cfg_params &c) { c.SERVERNUM = 256; }},
      {"LTXEHWM", [](cfg_params &c) { c.LTXEHWM = 10; }},
      {"OPCACHEMAX", [](cfg_params &c) { c.OPCACHEMAX = 0x400001; }},
      {"mirror overlap", [](cfg_params &c) {
         c.MIRROR = 1; strcpy(c.ROOTPATH, "p"); strcpy(c.MIRRORPATH, "p"); c.ROOTSIZE = 100; c.MIRROROFFSET = 50; }},
  };
  for (auto &e : errors) {
    SCOPED_TRACE(e.what);
    cfg_params c;
    cfg_set_defaults(&c);
    strcpy(c.DBSERVERNAME, "srv");
    e.set(c);
    EXPECT_EQ(-1, cfg_validate(0, &c));
  }
  cfg_params c;
  cfg_set_defaults(&c);
  strcpy(c.DBSERVERNAME, "srv");
  // Unlike the errors above, these values are replaced in the record and the check still returns
  // 0. A caller must therefore go on with the record as it is after the call.
  c.ON_RECVRY_THREADS = 0;
  c.LOGBUFF = 2;
  c.LRU_MIN_DIRTY = 101;
  c.BAR_RETRY = -3;
  c.SHMADD = 10;
  EXPECT_EQ(0, cfg_validate(0, &c));
  EXPECT_EQ(1, c.ON_RECVRY_THREADS);
  EXPECT_EQ(64, c.LOGBUFF);
  EXPECT_EQ(50, c.LRU_MIN_DIRTY);
  EXPECT_EQ(1, c.BAR_RETRY);
  EXPECT_EQ(1024, c.SHMADD);

  EXPECT_EQ(1, cfg_pow2_ceil(0));
  EXPECT_EQ(1024, cfg_pow2_ceil(1000));
  EXPECT_EQ(1024, cfg_pow2_ceil(1024));
  // Below 8192 locks the count itself is rounded up to a power of two. Larger counts are first
  // scaled down, so the table grows more slowly than the number of locks.
  EXPECT_EQ(8192, cfg_lock_hash_size(8191));
  EXPECT_EQ(16384, cfg_lock_hash_size(20000));    // 20000/4 + 6144 = 11144
  EXPECT_EQ(32768, cfg_lock_hash_size(100000));   // 100000/16 + 20480 = 26730
  cfg_params *g = cfg_global();
  cfg_set_defaults(g);
  // LOCKS 2000 and BUFFERS 1000 with the default texts.
  int32_t resident = cfg_shm_resident_size();
  // The sum is 281915, cut to 281912 for alignment; buffer headers, hash table and the three text
  // lengths bring it to 451474. Adding 4367 is 272 plus 4095, which rounds up to a 4096 boundary:
  // 454656. With both sets of 16 log buffers and 1000 pages of 4096 the result is 4878336 bytes.
  int64_t r0 = ((2000 * 48 + 6 * 28 + 2048 * 60 + 62867) & ~3) + 1000 * 104 + 1024 * 64 + 9 + 13 + 4;
  r0 = ((r0 & ~3) + 4367) & ~4095;
  EXPECT_EQ(r0 + 16 * 8192 + 16 * 12288 + 1000 * 4096, resident);
  g->net_read.count = 1;
  g->net_read.connections[0] = 10;
  // The resident part enters in kilobytes, 4878336 / 1024 = 4764, so the expected figure is 4764 +
  // 1280 + 3072 = 9116. The NETTYPE entry with 10 connections has to be in the global record
  // before the call, since null is passed for the argument.
  EXPECT_EQ(resident / 1024 + 1280 + 3072, cfg_shm_virtual_kb(nullptr));
  cfg_set_defaults(g);
}

}  // namespace
