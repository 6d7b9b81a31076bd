// rastro.exe end to end against the server simulator: golden outputs of info and the four
// views for a fixed scenario, the commands with the trace-block words they leave and their
// exit statuses, tail mode, dump files (a dump shows what the live server shows, two loaded at
// once, corrupted ones), and the refusals (no server, no trace block, no security keys, a user
// who may not write the server's memory).
//
// rastro reads the product's real identity keys, so this program writes them (and holds the
// lock that says so).
#include <gtest/gtest.h>

#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "oslib/nt_shm.h"
#include "oslib/nt_sig.h"
#include "servermem/infos.h"
#include "servermem/rsf.h"
#include "servermem/shm_attach.h"
#include "servermem/shm_layout.h"
#include "testbed/secfixture/secfixture.h"
#include "tests/common/basaltsim_client.h"
#include "tests/oslib/tempdir.h"

namespace {

const uint32_t kBase = 0x36000000;
int g_next_key = 0x5A900000;

void SetEnv(const std::string &name, const std::string &value) { _putenv((name + "=" + value).c_str()); }


// Text as the console writes it: every "\n" as "\r\n".
std::string Crlf(const std::string &text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string Quote(const std::string &arg) { return "\"" + arg + "\""; }

struct RunResult {
  int code = -1;
  std::string out, err;
};

// Runs rastro.exe with `args` (already quoted as needed), standard output and error into files.
RunResult RunRastro(const std::string &args, DWORD timeout_ms = 30000) {
  static int n = 0;
  std::string base = "rastro-run-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++n);
  std::string out_path = base + ".out", err_path = base + ".err";
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  HANDLE out = CreateFileA(out_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
  HANDLE err = CreateFileA(err_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = out;
  si.hStdError = err;
  std::string cmd = Quote(BinProgram("rastro.exe")) + (args.empty() ? "" : " " + args);
  PROCESS_INFORMATION pi;
  RunResult r;
  if (CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    if (WaitForSingleObject(pi.hProcess, timeout_ms) != WAIT_OBJECT_0) {
      TerminateProcess(pi.hProcess, 99);
      WaitForSingleObject(pi.hProcess, 5000);
      r.code = -2;  // did not end
    } else {
      DWORD c;
      GetExitCodeProcess(pi.hProcess, &c);
      r.code = static_cast<int>(c);
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  CloseHandle(out);
  CloseHandle(err);
  r.out = testtmp::read_file(out_path);
  r.err = testtmp::read_file(err_path);
  DeleteFileA(out_path.c_str());
  DeleteFileA(err_path.c_str());
  return r;
}

// A rastro that keeps running (a tail view): its output through a pipe, line by line.
class RunningRastro {
 public:
  ~RunningRastro() { Kill(); }
  bool Start(const std::string &args) {
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE write_end;
    if (!CreatePipe(&read_, &write_end, &sa, 0)) return false;
    SetHandleInformation(read_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = write_end;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::string cmd = Quote(BinProgram("rastro.exe")) + " " + args;
    bool ok = CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi_);
    CloseHandle(write_end);
    return ok;
  }
  std::string ReadLine() {
    std::string line;
    char c;
    DWORD got;
    while (ReadFile(read_, &c, 1, &got, nullptr) && got == 1) {
      if (c == '\n') break;
      if (c != '\r') line += c;
    }
    return line;
  }
  // Posts `signal` to rastro's main thread; its exit code, or -2 when it does not end.
  int Signal(int signal) {
    // The thread takes posted signals once its message queue exists: retry until it ends.
    for (int i = 0; i < 100; ++i) {
      nt_kill(pi_.dwThreadId, signal);
      if (WaitForSingleObject(pi_.hProcess, 100) == WAIT_OBJECT_0) {
        DWORD c;
        GetExitCodeProcess(pi_.hProcess, &c);
        Close();
        return static_cast<int>(c);
      }
    }
    return -2;
  }
  void Kill() {
    if (!pi_.hProcess) return;
    TerminateProcess(pi_.hProcess, 99);
    WaitForSingleObject(pi_.hProcess, 5000);
    Close();
  }

 private:
  void Close() {
    CloseHandle(pi_.hProcess);
    CloseHandle(pi_.hThread);
    CloseHandle(read_);
    pi_ = {};
    read_ = nullptr;
  }
  PROCESS_INFORMATION pi_ = {};
  HANDLE read_ = nullptr;
};

const char kUsage[] =
    "usage: rastro {on|off|empty}\n"
    "usage: rastro [-t] {view|fview|info} [shfile]\n"
    "             where shfile is a dumpfile of shared mem\n"
    "             use -t to tail output as it is generated\n"
    "       rastro [-t] {rview|frview} [shfile]\n"
    "             view in quill compatible format\n"
    "       rastro size rrr\n"
    "             where rrr is the desired # of records\n"
    "       rastro session [ggg.lll]\n"
    "             where ggg is cosrvr part, lll is id \n"
    "             missing ggg.lll deactivates filter\n"
    "       rastro level [-c comp list] [-f feat list]\n"
    "             where level is off, lite, med, or heavy\n";

// The fixed scenario behind the golden outputs: levels from the set-up, one cell with a level
// above heavy and other bits, and records of every kind of conversion and of the quill form.
const char kGoldenTrace[] =
    "trace setting=rastro,heavy,-c,RSF_SHMEM,RSF_QUILL,RSF_TIMESTAMP,-f,RSF_CALL,RSF_INFO,:,lite,-c,RSF_ASF,:,size,16\n"
    "trace-cell component=2 feature=4 value=0x25\n"
    "trace-identity pid=1234 thrd=7 time=1577966400\n"
    "trace-point component=20 feature=3 file=pool.c line=120 format=size:%d~id:%d args=100,7\n"
    "trace-point component=20 feature=3 file=pool.c line=121 format=name=%s~n=%ld. args=s:hello,5\n"
    "trace-point component=18 feature=3 file=q.c line=9 format=%s~%s args=s:qname,s:qfile.c,42,0x1f,1,2,3,4,0xabc\n"
    "trace-point component=20 feature=15 file=fmt.c line=7 format=%5c|%x|%o|[%-6s]|%.2f|%%|\\t| args=255,8,s:ab,d:1.5\n"
    "trace-point component=20 feature=3 file=pool.c line=122 format=bytes%r~end args=b:41804243,4\n"
    "trace-identity session=12 trans=0x55 rstcb=0xabc\n"
    "trace-point component=21 feature=2 file=asf.c line=300 format=session~%d~at~%s args=12,s:connect\n"
    "trace-point component=30 feature=15 file=ts.c line=1 format=plain\\nline\n"
    "trace-point component=19 feature=3 file=sort.c line=1 format=not~traced\n";

class Rastro : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    HKEY k;
    g_keys_were_there = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvalis\\Basalt\\CurrentVersion\\Security", 0,
                                      KEY_READ, &k) == ERROR_SUCCESS;
    if (g_keys_were_there) RegCloseKey(k);
    SecFixture f;  // the real product's keys, the test user a DBSA member
    ASSERT_EQ(0, secfixture_write(f));
    nt_shm_set_access_override(1);  // this process changes the trace block behind rastro's back
  }
  // The prefix is left as it was found.
  static void TearDownTestSuite() {
    if (!g_keys_were_there) secfixture_remove("Corvalis");
  }
  static bool g_keys_were_there;
  void SetUp() override {
    dir_ = testtmp::fresh("rastro_e2e");
    SetEnv("CORVALISDIR", dir_);
    server_ = "rastro" + std::to_string(GetCurrentProcessId());
    SetEnv("CORVALISSERVER", server_);
    SetEnv("RASTRO", "");
    key_ = g_next_key;
    g_next_key += 0x1000;
  }
  void TearDown() override {
    if (shm_thread().attached) server_shm_detach();
    sim_.Stop();
  }
  void StartSim(const std::string &rest) {
    char mem[200];
    snprintf(mem, sizeof mem, "server number=4\nmemory base=0x%08x key=%d resident=256K virtual=512K\n", kBase, key_);
    ASSERT_TRUE(sim_.Start(std::string(mem) + rest)) << sim_.error();
  }
  // The live trace block, attached from this process.
  rsf_cb *Block() {
    if (!shm_thread().attached) {
      if (server_shm_attach(0) != 0) return nullptr;
    }
    shmcb *cb = *shm_field<shmcb *>(server_root(), ROOT_SHMCB);
    return static_cast<rsf_cb *>(cb->trace_block);
  }
  std::string Golden(const std::string &name) {
    const char *src = getenv("KBX_SOURCE_DIR");
    return testtmp::read_file(std::string(src ? src : "..") + "/tests/rastro/golden/" + name);
  }
  // Rewrites a golden file from a run's output (KBX_UPDATE_GOLDEN set), line ends as stored.
  void WriteGolden(const std::string &name, const std::string &out) {
    const char *src = getenv("KBX_SOURCE_DIR");
    std::string text;
    for (char c : out)
      if (c != '\r') text += c;
    testtmp::write_file(std::string(src ? src : "..") + "/tests/rastro/golden/" + name, text);
  }
  std::string Path(const std::string &name) { return dir_ + "/" + name; }

  std::string dir_, server_;
  int key_ = 0;
  BasaltSim sim_;
};

bool Rastro::g_keys_were_there = false;

// ---------------------------------------------------------------------------------------

TEST_F(Rastro, GoldenInfoAndViews) {
  StartSim(kGoldenTrace);
  for (const char *name : {"info", "view", "fview", "rview", "frview"}) {
    RunResult r = RunRastro(name);
    EXPECT_EQ(0, r.code) << name;
    EXPECT_EQ("", r.err) << name;
    if (getenv("KBX_UPDATE_GOLDEN")) WriteGolden(std::string(name) + ".txt", r.out);
    EXPECT_EQ(Crlf(Golden(std::string(name) + ".txt")), r.out) << name;
  }
  // Upper case words; the filter line of info.
  EXPECT_EQ(Crlf(Golden("view.txt")), RunRastro("VIEW").out);
  ASSERT_EQ(0, RunRastro("session 12").code);
  RunResult info = RunRastro("INFO");
  EXPECT_EQ(0u, info.out.find("rastro size 16\r\nrastro session 12.0\r\nrastro 5 -c RSF_BFR_MGR")) << info.out;
}

TEST_F(Rastro, DumpShowsWhatTheLiveServerShows) {
  std::string dump = Path("golden.dmp");
  StartSim(std::string(kGoldenTrace) + "dump path=" + dump + "\n");
  for (const char *name : {"info", "view", "fview", "rview", "frview"}) {
    RunResult live = RunRastro(name);
    RunResult image = RunRastro(std::string(name) + " " + Quote(dump));
    EXPECT_EQ(0, image.code) << name << image.err;
    EXPECT_EQ("", image.err) << name;
    EXPECT_EQ(live.out, image.out) << name;
  }
  // A control command with a file ignores the file and works on the live server.
  rsf_cb *cb = Block();
  ASSERT_NE(nullptr, cb);
  cb->on = 0;
  EXPECT_EQ(0, RunRastro("on " + Quote(dump)).code);
  EXPECT_EQ(1u, cb->on);
  // Working on the image does not change the file or the live server.
  std::string before = testtmp::read_file(dump);
  EXPECT_EQ(0, RunRastro("off").code);
  RunResult image_info = RunRastro("info " + Quote(dump));
  EXPECT_NE(std::string::npos, image_info.out.find("rastro on\r\n"));
  EXPECT_EQ(before, testtmp::read_file(dump));
}

// ---------------------------------------------------------------------------------------
// Commands and the words they leave.

struct CommandCase {
  const char *args;
  int code;
  const char *err;  // standard error exactly; "usage" for the usage text
  std::function<void(rsf_cb *)> before;
  std::function<void(rsf_cb *, const std::string &)> check;
};

uint32_t Cell(rsf_cb *cb, int c, int f) { return cb->levels[c * RSF_FEATURES + f]; }

TEST_F(Rastro, CommandTable) {
  StartSim("trace\ntrace-cell component=3 feature=3 value=0x12\ntrace-identity time=1577966400\n");
  rsf_cb *cb = Block();
  ASSERT_NE(nullptr, cb);
  auto all_cells = [](rsf_cb *b, uint32_t level) {
    for (int i = 0; i < RSF_CELLS; ++i)
      if ((b->levels[i] & 0xF) != level) return false;
    return true;
  };
  const CommandCase cases[] = {
      {"", 1, "usage", nullptr, nullptr},
      {"bogus", 1, "usage", nullptr, nullptr},
      {"lite", 0, "", [](rsf_cb *b) { b->on = 0; },
       [&](rsf_cb *b, const std::string &) {
         EXPECT_TRUE(all_cells(b, 1));
         EXPECT_EQ(0x11u, Cell(b, 3, 3));  // the cell's other bits stay
         EXPECT_EQ(0u, b->on);            // a level does not switch tracing on
       }},
      {"on", 0, "", nullptr, [](rsf_cb *b, const std::string &) { EXPECT_EQ(1u, b->on); }},
      {"off -c RSF_SHMEM", 0, "", nullptr,
       [](rsf_cb *b, const std::string &) {
         for (int f = 0; f < RSF_FEATURES; ++f) EXPECT_EQ(0u, Cell(b, 20, f) & 0xF);
         EXPECT_EQ(1u, Cell(b, 21, 5));
         EXPECT_EQ(1u, b->on);
       }},
      {"off", 0, "", nullptr, [](rsf_cb *b, const std::string &) { EXPECT_EQ(0u, b->on); }},
      {"ON", 0, "", nullptr, [](rsf_cb *b, const std::string &) { EXPECT_EQ(1u, b->on); }},
      {"On", 1, "usage", nullptr, nullptr},
      {"heavy -c RSF_SHMEM RSF_ASF -f RSF_CALL", 0, "", nullptr,
       [](rsf_cb *b, const std::string &) {
         EXPECT_EQ(3u, Cell(b, 20, 3));
         EXPECT_EQ(3u, Cell(b, 21, 3));
         EXPECT_EQ(0u, Cell(b, 20, 4));
         EXPECT_EQ(1u, Cell(b, 21, 4));
       }},
      {"MED -F RSF_MSG -C RSF_SOCKETS", 0, "", nullptr,
       [](rsf_cb *b, const std::string &) { EXPECT_EQ(2u, Cell(b, 24, 4)); }},
      {"heavy -c RSF_TIMESTAMP RSF_CDR_RQM -f RSF_ARGS", 0, "", nullptr,
       [](rsf_cb *b, const std::string &) { EXPECT_EQ(3u, Cell(b, 30, 15)); }},
      {"lite -c RSF_NOPE", 1, "rastro: unknown component: RSF_NOPE\n", nullptr, nullptr},
      {"lite -f RSF_CALL RSF_NOPE", 1, "rastro: unknown feature: RSF_NOPE\n", nullptr, nullptr},
      {"lite -c rsf_shmem", 1, "rastro: unknown component: rsf_shmem\n", nullptr, nullptr},
      {"lite RSF_SHMEM", 1, "usage", nullptr, nullptr},
      {"size 4", 1, "usage", nullptr, nullptr},
      {"size", 1, "usage", nullptr, nullptr},
      {"size 99999999999", 1, "usage", nullptr, nullptr},
      {"size 5", 0, "", nullptr, [](rsf_cb *b, const std::string &) { EXPECT_EQ(5, b->requested_size); }},
      {"SIZE 12abc", 0, "", nullptr, [](rsf_cb *b, const std::string &) { EXPECT_EQ(12, b->requested_size); }},
      {"session 12", 0, "", nullptr,
       [](rsf_cb *b, const std::string &) {
         EXPECT_EQ(12, b->session_id);
         EXPECT_EQ(1u, b->session_filter);
       }},
      {"session", 0, "", nullptr, [](rsf_cb *b, const std::string &) { EXPECT_EQ(0u, b->session_filter); }},
      {"session 1.2", 1, "usage", nullptr, nullptr},
      {"session \"\"", 0, "", nullptr,
       [](rsf_cb *b, const std::string &) {
         EXPECT_EQ(0, b->session_id);
         EXPECT_EQ(1u, b->session_filter);
       }},
      {"session 99999999999", 1, "usage", nullptr, nullptr},
      {"empty", 0, "",
       [](rsf_cb *b) {
         b->ring->next = 3;
         b->ring->oldest = 1;
       },
       [](rsf_cb *b, const std::string &) {
         EXPECT_EQ(0, b->ring->next);
         EXPECT_EQ(0, b->ring->oldest);
       }},
      {"-t info", 1, "usage", nullptr, nullptr},
      {"View", 1, "usage", nullptr, nullptr},
      {"fview", 0, "", nullptr,
       [](rsf_cb *, const std::string &out) { EXPECT_EQ(0u, out.find("Component  Feature")) << out; }},
  };
  for (const CommandCase &c : cases) {
    if (c.before) c.before(cb);
    RunResult r = RunRastro(c.args);
    EXPECT_EQ(c.code, r.code) << c.args;
    if (std::string(c.err) == "usage") EXPECT_EQ(Crlf(kUsage), r.err) << c.args;
    else EXPECT_EQ(Crlf(c.err), r.err) << c.args;
    if (c.check) c.check(cb, r.out);
  }
}

TEST_F(Rastro, AttachFailuresEndWithStatusZero) {
  SetEnv("CORVALISSERVER", "nosuchserver");
  RunResult r = RunRastro("info");
  EXPECT_EQ(0, r.code);
  EXPECT_EQ(Crlf("rastro: server nosuchserver not found\n"), r.err);
  EXPECT_EQ("", r.out);
  SetEnv("CORVALISSERVER", "");
  r = RunRastro("on");
  EXPECT_EQ(0, r.code);
  EXPECT_EQ(Crlf("rastro: server  not found\n"), r.err);
  // A server whose mode word is below rastro's minimum version 1.
  SetEnv("CORVALISSERVER", server_);
  StartSim("trace\nmode 0\n");
  r = RunRastro("info");
  EXPECT_EQ(0, r.code);
  EXPECT_EQ(Crlf("rastro: couldn't attach to shmem, code = 156\n"), r.err);
  EXPECT_EQ("", r.out);
}

TEST_F(Rastro, ServerWithoutTraceFacility) {
  StartSim("");
  for (const char *cmd : {"info", "view", "on", "empty", "size 10"}) {
    RunResult r = RunRastro(cmd);
    EXPECT_EQ(1, r.code) << cmd;
    EXPECT_EQ(Crlf("rastro: the server has no trace facility\n"), r.err) << cmd;
  }
}

TEST_F(Rastro, SecurityKeysAndWritePermission) {
  StartSim("trace\n");
  rsf_cb *cb = Block();
  ASSERT_NE(nullptr, cb);
  // Not a DBSA member: reading works, every command that writes is refused.
  SecFixture outsider;
  outsider.dbsa_name = "NoSuchGroup";
  ASSERT_EQ(0, secfixture_write(outsider));
  for (const char *cmd : {"on", "off", "lite", "empty", "size 10", "session 3"}) {
    RunResult r = RunRastro(cmd);
    EXPECT_EQ(1, r.code) << cmd;
    EXPECT_EQ(Crlf("rastro: incorrect permissions\n"), r.err) << cmd;
  }
  EXPECT_EQ(0u, cb->on);
  EXPECT_EQ(0u, Cell(cb, 0, 0));
  RunResult info = RunRastro("info");
  EXPECT_EQ(0, info.code) << info.err;
  EXPECT_EQ(Crlf("rastro size 4\nrastro off\n"), info.out);
  // No keys at all: the security start-up fails.
  ASSERT_EQ(0, secfixture_remove("Corvalis"));
  RunResult none = RunRastro("info");
  ASSERT_EQ(0, secfixture_write(SecFixture()));
  EXPECT_EQ(1, none.code);
  EXPECT_EQ(Crlf("Could not initialize the security subsystem. Please ensure that this account has the necessary "
                 "privileges.\n"),
            none.out);
}

// ---------------------------------------------------------------------------------------
// Tail mode.

TEST_F(Rastro, TailShowsNewRecordsInOrderAndStops) {
  StartSim(
      "trace setting=rastro,lite,:,size,200\n"
      "trace-identity pid=1 time=1577966400\n"
      "trace-point component=20 feature=3 file=old.c line=1 format=before~%d args=1\n"
      "trace-point component=20 feature=3 file=old.c line=2 format=before~%d args=2\n");
  RunningRastro tail;
  ASSERT_TRUE(tail.Start("-t view"));
  EXPECT_EQ("File       Line Gsession", tail.ReadLine());
  EXPECT_EQ("     old.c    1    0 before 1", tail.ReadLine());
  EXPECT_EQ("     old.c    2    0 before 2", tail.ReadLine());
  ASSERT_EQ("ok", sim_.Command("trace-rate ms=150"));
  for (int n = 1; n <= 6; ++n) EXPECT_EQ("    tick.c    1    0 tick " + std::to_string(n), tail.ReadLine());
  // A stop request ends the view and the run normally.
  EXPECT_EQ(0, tail.Signal(15));
  sim_.Command("trace-rate-stop");
}

TEST_F(Rastro, TailFollowsARebuiltRing) {
  StartSim("trace setting=rastro,lite\ntrace-identity pid=1 time=1577966400\n");
  RunningRastro tail;
  ASSERT_TRUE(tail.Start("-t view"));
  EXPECT_EQ("File       Line Gsession", tail.ReadLine());
  rsf_cb *cb = Block();
  ASSERT_NE(nullptr, cb);
  ASSERT_EQ(0, RunRastro("size 50").code);
  ASSERT_EQ("ok", sim_.Command("trace-point component=20 feature=3 file=new.c line=5 format=first"));
  EXPECT_EQ("     new.c    5    0 first", tail.ReadLine());
  EXPECT_EQ(50, cb->size);
  EXPECT_EQ(0, tail.Signal(2));
}

// ---------------------------------------------------------------------------------------
// Dump files.

// A dump image in memory, to look at and change what lies at a server address.
struct DumpImage {
  std::string bytes;
  struct Seg {
    uint32_t address, size, offset;
  };
  std::vector<Seg> segs;
  explicit DumpImage(const std::string &b) : bytes(b) {
    uint32_t off = 0;
    while (off + 592 <= bytes.size()) {
      const seg_t *h = reinterpret_cast<const seg_t *>(bytes.data() + off);
      segs.push_back({h->address, h->size, off});
      off += h->size;
    }
  }
  template <typename T>
  T *At(uint32_t address) {
    for (const Seg &s : segs)
      if (address >= s.address && address < s.address + s.size)
        return reinterpret_cast<T *>(&bytes[s.offset + (address - s.address)]);
    return nullptr;
  }
  seg_t *Header(int i) { return reinterpret_cast<seg_t *>(&bytes[segs[i].offset]); }
  shmcb *Cb() { return reinterpret_cast<shmcb *>(&bytes[Header(0)->first_free - SHMCB_SIZE]); }
  rsf_cb *Trace() { return At<rsf_cb>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Cb()->trace_block))); }
  rsf_ring *Ring() { return At<rsf_ring>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Trace()->ring))); }
  rsf_rec *Record(int i) {
    return At<rsf_rec>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Ring()->records)) + 88u * i);
  }
};

const char kDumpTrace[] =
    "trace setting=rastro,lite,:,size,8\n"
    "trace-identity pid=1 time=1577966400\n"
    "trace-point component=20 feature=3 file=a.c line=1 format=first~%s args=s:one\n"
    "trace-point component=20 feature=3 file=a.c line=2 format=second~%d args=2\n"
    "trace-point component=20 feature=3 file=a.c line=3 format=third~%d args=3\n";

TEST_F(Rastro, CorruptedDumpsEndWithAClearError) {
  std::string good = Path("good.dmp");
  StartSim(std::string(kDumpTrace) + "dump path=" + good + "\n");
  const std::string bytes = testtmp::read_file(good);
  ASSERT_EQ(256u * 1024 + 512u * 1024, bytes.size());
  RunResult ok = RunRastro("view " + Quote(good));
  ASSERT_EQ(0, ok.code) << ok.err;
  EXPECT_EQ(Crlf("File       Line Gsession\n       a.c    1    0 first one\n       a.c    2    0 second 2\n"
                 "       a.c    3    0 third 3\n"),
            ok.out);

  struct Corrupt {
    const char *name;
    std::function<void(DumpImage &)> change;  // null: the file is `cut` bytes long instead
    size_t cut;
    const char *first_line;  // beginning of the loader's line
  };
  const Corrupt cases[] = {
      {"empty", nullptr, 0, "Error reading"},
      {"short", nullptr, 100, "Error reading"},
      {"header only", nullptr, 592, "Error reading"},
      {"segment magic", [](DumpImage &d) { d.Header(0)->magic = 0x1234; }, 0, "rinfile: '"},
      {"zero address", [](DumpImage &d) { d.Header(0)->address = 0; }, 0, "rinfile: '"},
      {"odd size", [](DumpImage &d) { d.Header(0)->size = 12345; }, 0, "rinfile: '"},
      {"first free beyond", [](DumpImage &d) { d.Header(0)->first_free = 0x7FFFFFF0; }, 0, "rinfile: '"},
      {"shmcb magic", [](DumpImage &d) { d.Cb()->magic = 0; }, 0, "rinfile: '"},
      {"no segments", [](DumpImage &d) { d.Cb()->seg_count = 0; }, 0, "rinfile: '"},
      {"too many segments", [](DumpImage &d) { d.Cb()->seg_count = 30000; }, 0, "rinfile: '"},
      {"zero minimum piece", [](DumpImage &d) { d.Cb()->min_piece = 0; }, 0, "rinfile: '"},
      {"count beyond the file", [](DumpImage &d) { d.Cb()->seg_count = 3; }, 0, "Error reading"},
      {"second segment magic", [](DumpImage &d) { d.Header(1)->magic = 0; }, 0, "rinfile: segment 1 of '"},
      {"second segment overlaps", [](DumpImage &d) { d.Header(1)->address = kBase + 65536; }, 0,
       "rinfile: segment 1 of '"},
      {"second segment in kernel space", [](DumpImage &d) { d.Header(1)->address = 0xFFFF0000u; }, 0,
       "rinfile: segment 1 of '"},
      {"cut in the second header", nullptr, 256 * 1024 + 300, "Error reading"},
  };
  for (const Corrupt &c : cases) {
    std::string path = Path("bad.dmp");
    if (c.change) {
      DumpImage d(bytes);
      c.change(d);
      testtmp::write_file(path, d.bytes);
    } else {
      testtmp::write_file(path, bytes.substr(0, c.cut));
    }
    RunResult r = RunRastro("view " + Quote(path), 20000);
    EXPECT_EQ(1, r.code) << c.name;
    EXPECT_EQ(0u, r.err.find(c.first_line)) << c.name << ": " << r.err;
    std::string last = "rastro: Can't read shared memory file " + path + "\r\n";
    EXPECT_TRUE(r.err.size() >= last.size() && r.err.compare(r.err.size() - last.size(), last.size(), last) == 0)
        << c.name << ": " << r.err;
    EXPECT_EQ("", r.out) << c.name;
  }
  RunResult missing = RunRastro("info " + Quote(Path("missing.dmp")));
  EXPECT_EQ(1, missing.code);
  EXPECT_EQ(Crlf("Unable to open input file '" + Path("missing.dmp") + "'\nrastro: Can't read shared memory file " +
                 Path("missing.dmp") + "\n"),
            missing.err);
}

TEST_F(Rastro, DamagedContentsOfALoadedDump) {
  std::string good = Path("good.dmp");
  StartSim(std::string(kDumpTrace) + "dump path=" + good + "\n");
  const std::string bytes = testtmp::read_file(good);
  std::string path = Path("damaged.dmp");
  auto with = [&](std::function<void(DumpImage &)> change, const std::string &args) {
    DumpImage d(bytes);
    change(d);
    testtmp::write_file(path, d.bytes);
    return RunRastro(args + " " + Quote(path), 20000);
  };
  // A record left unfinished (file word 0) is passed over, not waited for.
  RunResult r = with([](DumpImage &d) { d.Record(1)->file = nullptr; }, "view");
  EXPECT_EQ(0, r.code);
  EXPECT_EQ(Crlf("File       Line Gsession\n       a.c    1    0 first one\n       a.c    3    0 third 3\n"), r.out);
  {
    // A tail view of the same image shows the others and keeps following until stopped.
    RunningRastro tail;
    ASSERT_TRUE(tail.Start("-t view " + Quote(path)));
    EXPECT_EQ("File       Line Gsession", tail.ReadLine());
    EXPECT_EQ("       a.c    1    0 first one", tail.ReadLine());
    EXPECT_EQ("       a.c    3    0 third 3", tail.ReadLine());
    EXPECT_EQ(1, tail.Signal(15));
  }
  // Pointers that lead out of the image.
  r = with([](DumpImage &d) { d.Record(0)->args[0] = 0x7FFE0000; }, "view");
  EXPECT_EQ(0, r.code);
  EXPECT_NE(std::string::npos, r.out.find("first <BAD%s>\r\n")) << r.out;
  r = with([](DumpImage &d) { d.Record(2)->format = reinterpret_cast<const char *>(0x12345678); }, "view");
  EXPECT_EQ(0, r.code);
  EXPECT_NE(std::string::npos, r.out.find("       a.c    3    0 \r\n")) << r.out;
  // A ring that cannot be read makes the dump a damaged one, for every command.
  struct BadRing {
    const char *name;
    std::function<void(DumpImage &)> change;
  };
  const BadRing bad_rings[] = {
      {"ring outside", [](DumpImage &d) { d.Trace()->ring = reinterpret_cast<rsf_ring *>(0x7FFE0000); }},
      {"records outside", [](DumpImage &d) { d.Ring()->records = reinterpret_cast<rsf_rec *>(0x7FFE0000); }},
      {"records run out", [](DumpImage &d) { d.Trace()->size = 100000; }},
      {"size too large", [](DumpImage &d) { d.Trace()->size = 0x7FFFFFFF; }},
      {"size zero", [](DumpImage &d) { d.Trace()->size = 0; }},
      {"oldest outside", [](DumpImage &d) { d.Ring()->oldest = 1000; }},
      {"oldest negative", [](DumpImage &d) { d.Ring()->oldest = -1; }},
      {"next outside", [](DumpImage &d) { d.Ring()->next = 8; }},
  };
  for (const BadRing &c : bad_rings) {
    for (const char *command : {"view", "info"}) {
      r = with(c.change, command);
      EXPECT_EQ(1, r.code) << c.name << " " << command;
      EXPECT_EQ(Crlf("rastro: Can't read shared memory file " + path + "\n"), r.err) << c.name << " " << command;
      EXPECT_EQ("", r.out) << c.name << " " << command;
    }
  }
  // A writer without a ring is no damage: its view is empty.
  r = with([](DumpImage &d) { d.Trace()->ring = nullptr; }, "view");
  EXPECT_EQ(0, r.code) << r.err;
  EXPECT_EQ(Crlf("File       Line Gsession\n"), r.out);
  r = with([](DumpImage &d) { d.Cb()->trace_block = reinterpret_cast<void *>(0x7FFE0000); }, "info");
  EXPECT_EQ(1, r.code);
  EXPECT_EQ(Crlf("rastro: the server's trace block is not in its shared memory\n"), r.err);
  r = with([](DumpImage &d) { d.Cb()->trace_block = nullptr; }, "info");
  EXPECT_EQ(1, r.code);
  EXPECT_EQ(Crlf("rastro: the server has no trace facility\n"), r.err);
  // A file cut in the middle of its last segment loads; what is missing stays zero.
  testtmp::write_file(path, bytes.substr(0, bytes.size() - 100000));
  r = RunRastro("info " + Quote(path));
  EXPECT_EQ(0, r.code) << r.err;
}

// A scenario that gives a number where a format wants a text (%s) or bytes (%r) is refused
// with a line naming the conversion; the simulator does not follow the number.
TEST_F(Rastro, TracePointArgumentsMustFitTheFormat) {
  char mem[200];
  snprintf(mem, sizeof mem, "server number=4\nmemory base=0x%08x key=%d resident=256K virtual=512K\n", kBase, key_);
  const struct {
    const char *point;
    const char *error;  // part of the simulator's line; null: accepted
  } cases[] = {
      {"format=x~%s args=5", "argument 1 is a number where the format wants a text (s:TEXT)"},
      {"format=%d~%r args=1,2,3", "argument 2 is a number where the format wants bytes (b:HEX)"},
      {"format=%s~%s args=s:one,0x36000000", "argument 2 is a number where the format wants a text"},
      {"format=%s~%s args=s:one", nullptr},  // a missing word is a null text
      {"format=%5c|%x|[%-6s] args=255,s:ab", nullptr},
      {"format=%f~%s args=d:1.5,s:x", nullptr},
  };
  for (const auto &c : cases) {
    BasaltSim sim;
    bool up = sim.Start(std::string(mem) + "trace setting=rastro,lite\ntrace-point component=20 feature=3 " + c.point + "\n");
    if (!c.error) {
      EXPECT_TRUE(up) << c.point << ": " << sim.error();
      continue;
    }
    EXPECT_FALSE(up) << c.point;
    EXPECT_NE(std::string::npos, sim.error().find(c.error)) << c.point << ": " << sim.error();
  }
}

TEST_F(Rastro, TwoDumpsLoadedAtOnce) {
  std::string a = Path("a.dmp"), b = Path("b.dmp");
  StartSim(std::string(kDumpTrace) + "dump path=" + a + "\n" +
           "trace-point component=20 feature=3 file=b.c line=4 format=fourth~%d args=4\n" + "dump path=" + b + "\n");
  // Both images lie at the server's addresses, each in the memory of its own rastro.
  RunningRastro ta, tb;
  ASSERT_TRUE(ta.Start("-t view " + Quote(a)));
  ASSERT_TRUE(tb.Start("-t view " + Quote(b)));
  EXPECT_EQ("File       Line Gsession", ta.ReadLine());
  EXPECT_EQ("File       Line Gsession", tb.ReadLine());
  for (int i = 0; i < 3; ++i) {
    ta.ReadLine();
    tb.ReadLine();
  }
  EXPECT_EQ("       b.c    4    0 fourth 4", tb.ReadLine());
  // Meanwhile the live server and a third, plain load are undisturbed.
  RunResult live = RunRastro("view");
  EXPECT_NE(std::string::npos, live.out.find("fourth 4"));
  RunResult plain = RunRastro("view " + Quote(a));
  EXPECT_EQ(0, plain.code);
  EXPECT_EQ(std::string::npos, plain.out.find("fourth"));
  // A signal ends a dump session with status 1, its segments removed.
  EXPECT_EQ(1, ta.Signal(15));
  EXPECT_EQ(1, tb.Signal(2));
}

// rastro exports its own nl_langinfo by name (its behaviour: tests/rastro/format).
TEST(RastroExports, LanguageInformationByName) {
  HMODULE exe = LoadLibraryExA(BinProgram("rastro.exe").c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
  ASSERT_NE(nullptr, exe);
  EXPECT_NE(nullptr, reinterpret_cast<void *>(GetProcAddress(exe, "nl_langinfo")));
  FreeLibrary(exe);
}

}  // namespace
