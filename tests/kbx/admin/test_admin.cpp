// The command channel, the admin request client, the space commands and the database
// listings, each talking to a scripted peer of the test's own in place of the in-server
// services, over the shared memory of a simulated server: frame and argument-block bytes,
// the argument vectors of the ten commands, the status of each utility reply, the chunk files
// made and removed, the utility log, the database blocks, and the mends (no drop after a
// failed listing, a broken connection that still ends, checked transfer addresses and row
// sizes, a prompt without a console answered "no", one exchange at a time).
#include <windows.h>

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "kbx/admreq.h"
#include "kbx/database.h"
#include "kbx/engine.h"
#include "kbx/engine_slot.h"
#include "kbx/kbx.h"
#include "kbx/kbx_clock.h"
#include "kbx/rcmd.h"
#include "kbx/space_admin.h"
#include "kbx/utility.h"
#include "oslib/nt_shm.h"
#include "servermem/infos.h"
#include "servermem/shm_attach.h"
#include "tests/common/basaltsim_client.h"
#include "tests/kbx/admin/scripted_peer.h"
#include "tests/oslib/tempdir.h"

namespace {

// The configuration text below spells this name out as "adm", while the simulator script and
// CORVALISSERVER take it from here. Changing the constant alone would leave the configured
// DBSERVERNAME pointing at another name.
const char kServer[] = "adm";
// Goes into both SHMBASE of the configuration and the simulator's memory line, so that the two
// agree on where the segment lies.
const unsigned kBase = 0x39000000;
// The resident segment is 1M, so it runs from 0x39000000 up to 0x39100000. This address,
// 0x390F0000, leaves 64 KB before the end, and a row takes 1024 bytes of it.
const unsigned kTransfer = kBase + 0xF0000;  // unused memory near the end of the segment
// StartServer takes the present value and raises it, so successive simulators in one run get
// different shared-memory keys: 0x41444D01, then 0x41444D02.
int g_key = 0x41444D01;
// Empty until AdminEnv::SetUp runs. Paths below it are therefore put together in functions at the
// time of use, not in constants that would be built before the folder is known.
std::string g_dir;

void SetEnv(const std::string &name, const std::string &value) { _putenv((name + "=" + value).c_str()); }

class AdminEnv : public ::testing::Environment {
 public:
  // Runs once before the first test. The folder must exist before the configuration is written
  // into it, and the environment must name both before a test starts a server.
  void SetUp() override {
    g_dir = testtmp::fresh("admin-test");
    CreateDirectoryA((g_dir + "\\etc").c_str(), nullptr);
    char cfg[256];
    snprintf(cfg, sizeof cfg,
             "ROOTNAME rootdbs\nSERVERNUM 1\nDBSERVERNAME adm\nSHMBASE 0x%08X\nSHMVIRTSIZE 8192\n"
             "SHMADD 8192\nSHMTOTAL 0\nBUFFERS 200\nLOCKS 2000\n", kBase);
    // Both files get the same text, so the settings are equal whether the one named by BACONFIG or
    // the .std one is read.
    testtmp::write_file(g_dir + "\\etc\\baconfig.adm", cfg);
    testtmp::write_file(g_dir + "\\etc\\baconfig.std", cfg);
    SetEnv("CORVALISDIR", g_dir);
    SetEnv("CORVALISSERVER", kServer);
    SetEnv("BACONFIG", "baconfig.adm");
    kbx_set_wait_divisor(100);
    nt_shm_set_access_override(1);
  }
  void TearDown() override { testtmp::remove_tree(g_dir); }
};
::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new AdminEnv);

// The spaces of the simulated server; their chunk files lie in the test's folder and are made
// afresh by each test (a drop removes them).
const char *const kChunkFiles[] = {"root.dat", "data1.dat", "m1.dat", "m1-mirror.dat", "blob1.dat"};
std::string ChunkPath(const char *file) { return g_dir + "\\sim\\" + file; }
// The order of the spaces matters: rootdbs is index 1 and datadbs index 2, and the tests build
// partition numbers from these as index << 20. A space put in front of datadbs would break those
// tests. datadbs must also stay unmirrored, since one test expects the end of its mirroring to be
// refused.
std::string Spaces() {
  return "dbspace name=rootdbs\n"
         "chunk space=rootdbs path=" + ChunkPath("root.dat") + " size=5000 free=1200\n"
         "dbspace name=datadbs\n"
         "chunk space=datadbs path=" + ChunkPath("data1.dat") + " size=2000 free=500\n"
         "dbspace name=mirrdbs mirrored=1\n"
         "chunk space=mirrdbs path=" + ChunkPath("m1.dat") + " size=2000 free=500 mirror=" +
         ChunkPath("m1-mirror.dat") + "\n"
         "blobspace name=blobs blobpage=8192\n"
         "chunk space=blobs path=" + ChunkPath("blob1.dat") + " size=4000 used=500\n";
}
// Writes five bytes to each file, whatever size the simulator's script states, because the tests
// look at whether a file is there. The folder may exist already, so the result of making it is
// ignored. Tests call this again after a drop has removed files.
void MakeChunkFiles() {
  CreateDirectoryA((g_dir + "\\sim").c_str(), nullptr);
  for (const char *f : kChunkFiles) testtmp::write_file(ChunkPath(f), "chunk");
}

// Starts the caller's simulator over fresh chunk files. On failure it has already recorded the
// simulator's error, so a caller needs just to stop on false. The simulator stays the caller's.
bool StartServer(BasaltSim &sim, int mode = 5) {
  char head[200];
  snprintf(head, sizeof head, "server name=%s\nmemory base=0x%08X key=0x%x resident=1M\nmode %d\n", kServer,
           kBase, g_key++, mode);
  MakeChunkFiles();
  if (!sim.Start(std::string(head) + Spaces())) {
    ADD_FAILURE() << "simulator: " << sim.error();
    return false;
  }
  return true;
}

// Clears the whole block first, since all its bytes are sent as one frame. Fields a test does not
// set, such as info_number or the parameters, then reach the client as 0 and the texts as empty
// strings.
AdminRequestBlock Message(int type, int number = 0) {
  AdminRequestBlock b;
  memset(&b, 0, sizeof b);
  b.type = type;
  b.number = number;
  return b;
}

// The in-server space utility: takes the connect's empty argument block, the count frame and
// the argument vector, then sends its script; echoes come back as frames.
struct Baspace {
  // With the end message alone a command counts as having succeeded. Tests that want a failure or
  // a prompt put their own messages here before the call.
  std::vector<AdminRequestBlock> script = {Message(ADM_MSG_END)};
  // Grows over all conversations and is not cleared by Attach or a connect. Tests that read
  // runs[0] or expect it empty clear it first.
  std::vector<std::vector<std::string>> runs;  // argument vectors received
  std::vector<std::string> counts;             // count frames received
  std::vector<AdminRequestBlock> echoes;
  int frame = 0;

  // Replaces both handlers of the peer with ones that point at this object, so it must outlive
  // their use. A test that needs two services at once saves the handler set here and routes the
  // frames itself.
  void Attach(ScriptedPeer &peer) {
    peer.on_connect = [this](ScriptedPeer &) { frame = 0; };
    peer.on_frame = [this](ScriptedPeer &p, const std::string &f) {
      ++frame;
      if (frame == 1) return;  // the connect's argument block
      if (frame == 2) {
        counts.push_back(f);
        return;
      }
      if (frame == 3) {
        runs.push_back(ReadArgumentBlock(f));
        // The whole script is queued at once, before any echo has come back. A script of a prompt,
        // an echo and an end thus produces its answers as frames 4, 5 and 6, which fall through to
        // the echo code below.
        for (const AdminRequestBlock &m : script) p.Reply(m);
        return;
      }
      AdminRequestBlock echo;
      memset(&echo, 0, sizeof echo);
      // Copies no more than the block holds. A shorter frame leaves the rest of the block zero
      // from the line above.
      memcpy(&echo, f.data(), f.size() < sizeof echo ? f.size() : sizeof echo);
      echoes.push_back(echo);
    };
  }
};

// The monitor service over a database table: rows of {partition number, name}, the locale of
// each partition, the transfer buffer at kTransfer.
struct Bamonitor {
  // The space index sits above bit 20 of the partition number: (2 << 20) | 7 is 2097159, and
  // shifting it right by 20 gives 2, which is datadbs.
  struct Row {
    int32_t partition;
    std::string name;
  };
  std::vector<Row> rows;
  std::map<int, std::string> locales;
  int row_size = 1024;
  uint32_t transfer = kTransfer;
  int tblspace_opens = 0;
  int fail_open_of = -1;  // a partition whose open fails
  bool end_on_handshake = false;
  std::vector<int> opcodes;
  // Position of the next row to hand out. It goes back to 0 at a connect and when the database
  // table is opened, but not when another partition is opened, so asking for a locale between two
  // rows does not lose the place in the listing.
  int next = 0;
  std::map<int, int> handles;  // handle -> partition

  void Attach(ScriptedPeer &peer) {
    peer.on_connect = [this](ScriptedPeer &) { next = 0; };
    peer.on_frame = [this](ScriptedPeer &p, const std::string &f) {
      // The size tells a request block from the argument block sent at the connect. The latter
      // gets no reply, because one would be taken for the answer to the first request.
      if (f.size() != ADM_BLOCK_SIZE) return;  // the connect's argument block
      AdminRequestBlock b;
      memcpy(&b, f.data(), sizeof b);
      opcodes.push_back(b.type);
      // Saved before the type is cleared, because the request block itself becomes the reply. Type
      // 0 marks an ordinary answer, and the fields a case does not touch go back just as the
      // client sent them.
      int op = b.type;
      b.type = 0;
      b.result = 0;
      switch (op) {
        case ADM_REQ_HANDSHAKE:
          // Sends an end message in place of the handshake's answer and returns, so the common
          // reply at the bottom is not added after it.
          if (end_on_handshake) {
            AdminRequestBlock end = Message(ADM_MSG_END, 9);
            p.Reply(end);
            return;
          }
          // A recognisable number that the listing test reads back through adm_handshake_reply.
          b.reply424 = 77;
          break;
        case ADM_REQ_OPEN_PARTITION:
          // Counting the opens of this one table lets tests see how often the list was read. An
          // empty list is expected to be read twice.
          if (b.arg396 == DATABASE_TBLSPACE) {
            ++tblspace_opens;
            next = 0;
          }
          if (b.arg396 == fail_open_of) {
            // No handle is given out for a refused open, so the map and the numbering of later
            // handles stay as they were.
            b.result = -1;
            break;
          }
          // The size is taken before the new entry goes in, so the first handle is 10 and the
          // second 11. Entries are not removed, which keeps a handle from being given out twice.
          b.result = 10 + (int)handles.size();
          handles[b.result] = b.arg396;
          break;
        case ADM_REQ_ROW_SIZE:
          b.result = row_size;
          break;
        case ADM_REQ_TRANSFER_BUFFER:
          b.transfer = transfer;
          break;
        case ADM_REQ_READ_ROW:
          // After the last row the result is -1 as for a failure. The end mark in arg408 is what
          // tells the client that the table was simply read through.
          if (next >= (int)rows.size()) {
            b.result = -1;
            b.arg408 = ADM_END_OF_PARTITION;
          } else {
            // The row does not travel in the frame. It is written straight to the shared memory at
            // this address, which has to be mapped in the test process when the request arrives,
            // and the client picks it up from there.
            char *t = reinterpret_cast<char *>((uintptr_t)transfer);
            // Blanks fill the row, so a name is followed by spaces and not by a zero byte. The
            // reader has to find its end by trimming. The 1024 bytes are fixed and do not follow
            // row_size.
            memset(t, ' ', 1024);
            // The row's layout: the partition number in the first four bytes, the name from byte
            // 16 on.
            memcpy(t, &rows[(size_t)next].partition, 4);
            memcpy(t + 16, rows[(size_t)next].name.data(), rows[(size_t)next].name.size());
            // Gives the row just delivered its number counted from 1 and moves on, so the first
            // row answers 1 and the row after it is read next.
            b.arg432 = ++next;
          }
          break;
        case ADM_REQ_PARTITION_INFO: {
          // Goes from the handle back to the partition it was opened for, then to the locale. A
          // partition without an entry in locales answers with an empty text.
          auto l = locales.find(handles[b.arg396]);
          memset(b.info, 'Z', sizeof b.info);  // an unterminated tail beyond the text
          std::string text = l == locales.end() ? "" : l->second;
          // The added byte copies the terminating zero. Without it the text would run on into the
          // Z filling.
          memcpy(b.info + PARTITION_INFO_LOCALE, text.c_str(), text.size() + 1);
          break;
        }
        // Requests without a case of their own are still answered, with type 0 and result 0, so a
        // client that waits for a reply to them does not run into an empty queue.
        default:
          break;
      }
      p.Reply(b);
    };
  }
};

std::string ReadLog() { return testtmp::read_file(g_dir + "\\basalt.log"); }
void ClearLog() { DeleteFileA((g_dir + "\\basalt.log").c_str()); }

// True for a directory as well as for a file. The tests use this to check that directories made
// for a failed command are gone too.
bool FileExists(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}
// The size in bytes, or -1 when the attributes cannot be read, so a missing file is told apart
// from an empty one. Both halves of the size are joined in 64 bits, so sizes from 4 GB up come out
// right.
long long FileSize(const std::string &p) {
  WIN32_FILE_ATTRIBUTE_DATA d;
  if (!GetFileAttributesExA(p.c_str(), GetFileExInfoStandard, &d)) return -1;
  return ((long long)d.nFileSizeHigh << 32) | d.nFileSizeLow;
}

// Builds the record for AddSpaces. Kind 0 is a dbspace and 1 a blobspace, and blobpages matters
// for the latter. Paths longer than their field are cut by snprintf, so tests keep them short.
SpaceSpec SpaceOf(const char *name, int kind, const std::string &path, int size_kb, int blobpages = 0,
                  int mirrored = 0, const std::string &mirror = "") {
  SpaceSpec s;
  memset(&s, 0, sizeof s);
  snprintf(s.name, sizeof s.name, "%s", name);
  s.kind = (uint8_t)kind;
  s.mirrored = (uint8_t)mirrored;
  s.blobpages = blobpages;
  snprintf(s.path, sizeof s.path, "%s", path.c_str());
  s.size_kb = size_kb;
  snprintf(s.mirror_path, sizeof s.mirror_path, "%s", mirror.c_str());
  return s;
}

// One record serves adding and dropping a chunk. A drop passes size 0 and no mirror, which leaves
// the mirror path empty.
StorageSpec StorageOf(const char *name, const std::string &path, int size_kb, const std::string &mirror = "") {
  StorageSpec s;
  memset(&s, 0, sizeof s);
  snprintf(s.name, sizeof s.name, "%s", name);
  snprintf(s.path, sizeof s.path, "%s", path.c_str());
  s.size_kb = size_kb;
  snprintf(s.mirror_path, sizeof s.mirror_path, "%s", mirror.c_str());
  return s;
}

// Puts one blank between arguments so a whole vector compares as a single line. An argument that
// holds a blank itself looks the same as two arguments here.
std::string Join(const std::vector<std::string> &v) {
  std::string s;
  for (const std::string &a : v) s += (s.empty() ? "" : " ") + a;
  return s;
}

// ---------------------------------------------------------------------------------------

TEST(Channel, ArgumentBlockBytes) {
  unsigned char block[RCMD_ARGBLOCK_MAX];
  // With no arguments the block is its header alone: a two-byte length that counts itself, then a
  // two-byte count, both with the high byte first.
  ASSERT_EQ(4, rcmd_build_args(0, nullptr, block));
  EXPECT_EQ(0, memcmp(block, "\x00\x04\x00\x00", 4));

  const char *argv[] = {"baspaces", nullptr, "-y"};
  int n = rcmd_build_args(3, argv, block);
  // The length is 4 for the header, 5 + 9 for ARG0 and its value, and 5 + 3 for ARG2 and its
  // value, zero bytes included: 26, or 0x1a. The count stays 3 although ARG1 is left out. The
  // literal is split after \x03 because the A of ARG0 would otherwise be read as part of the hex
  // escape.
  const char want[] = "\x00\x1a\x00\x03" "ARG0\0baspaces\0" "ARG2\0-y\0";
  ASSERT_EQ((int)sizeof want - 1, n);
  EXPECT_EQ(0, memcmp(block, want, sizeof want - 1)) << "a null value counts but adds nothing";

  // The block holds at most 32,768 bytes, its header included.
  std::string big(32768 - 4 - 5 - 1, 'x');
  // The value has 32,758 characters. The header takes 4 bytes, the name with its zero 5 and the
  // value's own zero 1, which gives exactly 32,768. One more character must be refused.
  const char *fits[] = {big.c_str()};
  EXPECT_EQ(32768, rcmd_build_args(1, fits, block));
  std::string over = big + "x";
  const char *too_big[] = {over.c_str()};
  EXPECT_EQ(-1, rcmd_build_args(1, too_big, block));
}

TEST(Channel, FramesAcrossBuffers) {
  ScriptedPeer peer;
  std::vector<std::string> got;
  peer.on_frame = [&](ScriptedPeer &p, const std::string &f) {
    got.push_back(f);
    // Echoing means that whatever is sent, the connect's empty vector included, waits in the queue
    // in the order it was sent. The receives below have to take the frames in that order.
    p.Reply(f.data(), f.size());  // echo
  };
  peer.send_room = 7;  // the length and five bytes in the first buffer, seven in each after
  ASSERT_EQ(0, rcmd_init());
  rcmd_conn *c = nullptr;
  asf_status_area area;
  // Filled with ones so that the zero expected after the connect proves the area was written.
  memset(&area, 0xFF, sizeof area);
  ASSERT_EQ(0, rcmd_connect("baspace", nullptr, 0, nullptr, &c, &area));
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(0, area.status[0]) << "the status area is zeroed";
  EXPECT_EQ("baspace", peer.services.back());
  ASSERT_EQ(1u, got.size());
  // The length is given because the bytes contain zeros. Built from the literal alone, the string
  // would be empty.
  EXPECT_EQ(std::string("\x00\x04\x00\x00", 4), got[0]) << "the connect sends the empty vector";

  std::string text = "a frame longer than one send buffer";
  // Two length bytes and 35 characters make 37 bytes: five full buffers of seven and a sixth with
  // two. The peer parses a frame once all of it has arrived, so a lost or doubled byte at a
  // buffer's edge would show in the text.
  ASSERT_EQ(0, rcmd_send(c, text.data(), (int)text.size()));
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ(text, got[1]);

  // Received one byte per buffer: the two length bytes arrive in two buffers.
  peer.receive_piece = 1;
  char buf[64];
  // The echo of the empty vector first.
  int n = sizeof buf;
  // On entry n is the room in buf, on return the length of the frame. It must be set again before
  // every receive, or the last frame's length would limit the next one.
  ASSERT_EQ(0, rcmd_receive(c, buf, &n));
  EXPECT_EQ(4, n);
  n = sizeof buf;
  ASSERT_EQ(0, rcmd_receive(c, buf, &n));
  EXPECT_EQ(text, std::string(buf, (size_t)n));
  EXPECT_EQ(0, peer.outstanding_buffers) << "used-up buffers are released";

  // A frame longer than the buffer fails and is read past: the next frame reads whole.
  peer.receive_piece = 5;
  ASSERT_EQ(0, rcmd_send(c, text.data(), (int)text.size()));
  // The queue now holds 37 bytes of the long frame and 6 of this one, cut into fives. The eighth
  // buffer carries the last two bytes of the first frame and the first three of the second, so
  // reading past the long frame has to stop in the middle of a buffer.
  ASSERT_EQ(0, rcmd_send(c, "next", 4));
  n = 10;
  // The frame has 35 characters and the room is 10. The call fails and sets n to 0, so no part of
  // the frame passes for a received one.
  EXPECT_EQ(-1, rcmd_receive(c, buf, &n));
  EXPECT_EQ(0, n);
  n = sizeof buf;
  ASSERT_EQ(0, rcmd_receive(c, buf, &n));
  EXPECT_EQ("next", std::string(buf, (size_t)n));

  EXPECT_EQ(0, rcmd_disconnect(c));
  EXPECT_EQ(1, peer.disconnects);
  EXPECT_EQ(0, peer.outstanding_buffers);
}

TEST(Channel, DisconnectFallsBackToClose) {
  ScriptedPeer peer;
  peer.fail_disconnect = true;
  rcmd_conn *c = nullptr;
  asf_status_area area;
  ASSERT_EQ(0, rcmd_connect("baspace", nullptr, 0, nullptr, &c, &area));
  // The peer refuses the disconnect, yet the call reports success because the close that follows
  // ends the connection.
  EXPECT_EQ(0, rcmd_disconnect(c));
  EXPECT_EQ(1, peer.disconnects);
  EXPECT_EQ(1, peer.closes);
}

// ---------------------------------------------------------------------------------------
// Space commands

struct SpaceFixture : ::testing::Test {
  // Declared first and so destroyed last: the peer takes its request hook out before the simulated
  // server goes away.
  BasaltSim sim;
  ScriptedPeer peer;
  Baspace utility;
  Bamonitor monitor;
  std::string chunks;
  void SetUp() override {
    ASSERT_TRUE(StartServer(sim));
    utility.Attach(peer);
    // The test's name is part of the folder, which keeps the files of different tests apart. It is
    // cleared first, and the tests leave it to the commands to make it again, so they can check
    // that too.
    chunks = g_dir + "\\chunks-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    testtmp::remove_tree(chunks);
    ClearLog();
  }
  void TearDown() override { testtmp::remove_tree(chunks); }
};

TEST_F(SpaceFixture, ArgumentVectorsOfTheCommands) {
  // Neither folder exists yet. The commands have to make the directories along with the files.
  std::string p = chunks + "\\a\\c1.dat", m = chunks + "\\m\\c1.dat";
  struct Case {
    const char *what;
    std::function<int(int *)> call;
    std::string argv;
  };
  // The capitals are intended: the expected vector holds "newdbs", so the name has to be put in
  // lower case before it is sent.
  SpaceSpec db = SpaceOf("NewDbs", 0, p, 100);
  SpaceSpec dbm = SpaceOf("newmdbs", 0, p, 100, 0, 1, m);
  SpaceSpec bs = SpaceOf("newblobs", 1, p, 100, 4);
  SpaceSpec bsm = SpaceOf("newmblobs", 1, p, 100, 4, 1, m);
  StorageSpec add = StorageOf("datadbs", p, 64);
  StorageSpec addm = StorageOf("mirrdbs", p, 64, m);
  StorageSpec drop = StorageOf("datadbs", ChunkPath("data1.dat"), 0);
  // The mirroring record is packed: a name of 33 bytes, a four-byte count at 33, then per pair a
  // chunk path and a mirror path of 257 bytes each. The first pair lies at 37 and 294, for 551
  // bytes in all. The count is not aligned, which is why it is copied with memcpy.
  std::vector<char> mirror_spec(37 + 2 * 257, 0);
  snprintf(mirror_spec.data(), 33, "datadbs");
  int one = 1;
  memcpy(mirror_spec.data() + 33, &one, 4);
  snprintf(mirror_spec.data() + 37, 257, "%s", ChunkPath("data1.dat").c_str());
  snprintf(mirror_spec.data() + 37 + 257, 257, "%s", m.c_str());
  // The order of the options is part of what is checked. Plain creations give the size before the
  // offset, mirrored ones the offset before the size, followed by the mirror path and its own
  // offset.
  Case cases[] = {
      {"dbspace", [&](int *st) { return AddSpaces(&db, st); },
       "baspaces -c -d newdbs -p " + p + " -s 100 -o 0"},
      {"mirrored dbspace", [&](int *st) { return AddSpaces(&dbm, st); },
       "baspaces -c -d newmdbs -p " + p + " -o 0 -s 100 -m " + m + " 0"},
      {"blobspace", [&](int *st) { return AddSpaces(&bs, st); },
       "baspaces -c -b newblobs -g 4 -p " + p + " -s 100 -o 0"},
      {"mirrored blobspace", [&](int *st) { return AddSpaces(&bsm, st); },
       "baspaces -c -b newmblobs -g 4 -p " + p + " -o 0 -s 100 -m " + m + " 0"},
      {"chunk", [&](int *st) { return AddStorages(&add, st); },
       "baspaces -a datadbs -p " + p + " -s 64 -o 0"},
      {"mirrored chunk", [&](int *st) { return AddStorages(&addm, st); },
       "baspaces -a mirrdbs -p " + p + " -o 0 -s 64 -m " + m + " 0"},
      {"drop chunk", [&](int *st) { return DeleteStorages(&drop, st); },
       "baspaces -d datadbs -p " + ChunkPath("data1.dat") + " -o 0 -y"},
      {"start mirroring", [&](int *st) { return AddMirroring(mirror_spec.data(), st); },
       "baspaces -m datadbs -p " + ChunkPath("data1.dat") + " -o 0 -m " + m + " 0 -y"},
      {"end mirroring", [&](int *st) {
         char n[] = "mirrdbs";
         return DeleteMirroring(n, st);
       },
       "baspaces -r mirrdbs -y"},
      {"drop blobspace", [&](int *st) {
         // Only the space utility answers in this test, so a blobspace drop must go to it
         // directly, without the database listing that comes before a dbspace drop.
         char n[] = "blobs";
         return DeleteSpaces(n, st);
       },
       "baspaces -d blobs -y"},
  };
  for (Case &c : cases) {
    utility.runs.clear();
    utility.counts.clear();
    // Starts at -1 so that the 0 checked below shows the command set it.
    int status = -1;
    EXPECT_EQ(0, c.call(&status)) << c.what;
    EXPECT_EQ(0, status) << c.what;
    ASSERT_EQ(1u, utility.runs.size()) << c.what;
    EXPECT_EQ(c.argv, Join(utility.runs[0])) << c.what;
    // The count frame: 18 bytes of decimal text, zero-filled.
    std::string count = std::to_string(utility.runs[0].size());
    ASSERT_EQ(18u, utility.counts[0].size()) << c.what;
    // Ten arguments, as in the first case, give "10" followed by sixteen zero bytes. The text is
    // compared through c_str, which stops at the first of them, since the size has been checked
    // already.
    EXPECT_EQ(count, std::string(utility.counts[0].c_str())) << c.what;
    EXPECT_EQ("baspace", peer.services.back()) << c.what;
    // Every file a creation made is removed again for the next case, the dropped ones made
    // again.
    testtmp::remove_tree(chunks);
    MakeChunkFiles();
  }
}

TEST_F(SpaceFixture, UtilityRepliesGiveTheStatus) {
  auto error = [](int number, const char *text = nullptr, int p0 = 0, int k0 = 1) {
    AdminRequestBlock b = Message(ADM_MSG_ERROR, number);
    if (text) snprintf(b.text, sizeof b.text, "%s", text);
    b.param[0] = p0;
    b.kind[0] = k0;
    return b;
  };
  AdminRequestBlock info = Message(ADM_MSG_INFORMATION);
  info.info_number = 33001;
  AdminRequestBlock end = Message(ADM_MSG_END);
  // The runner's own status (the last error or information message before the end), then
  // what the command makes of a failed run.
  struct Case {
    const char *what;
    std::vector<AdminRequestBlock> script;
    int runner;
    const char *command;  // "create", "drop", "drop-chunk", "mirror"
    int status;
    // The number GetRSAMMessage gives after the command: that of the last error message, benign
    // ones included. Errors 1782 and 22150 with a status of 0 still give 22150, while an
    // information message leaves it 0.
    int rsam;
    const char *log;  // a line the log must hold, or null for no log
  } cases[] = {
      {"end only", {end}, 0, "create", 0, 0, nullptr},
      {"benign errors", {error(1782), error(22150), Message(ADM_MSG_TEXT_AREA), end}, 0, "create", 0, 22150, nullptr},
      {"information", {info, end}, KBX_UTILITY_INFORMATION, "create", KBX_DBSPACE_UTILITY_FAILED, 0,
       "KEELBOX:  "},  // the text of 33001 (or the catalogue's fallback)
      {"error", {error(12345), end}, KBX_UTILITY_ERROR, "create", KBX_DBSPACE_UTILITY_FAILED, 12345,
       "KEELBOX:  Message 12345 not found."},
      {"error then benign", {error(12345), error(1776), end}, 0, "create", 0, 1776, "KEELBOX:  Message 12345"},
      {"drop with 1791", {error(1791), end}, KBX_UTILITY_ERROR, "drop", KBX_DROP_DBSPACE_1791, 1791, "KEELBOX:  "},
      {"chunk drop with 22151", {error(22151), end}, KBX_UTILITY_ERROR, "drop-chunk", KBX_DROP_CHUNK_22151, 22151,
       "KEELBOX:  "},
      {"mirror with 1772", {error(1772), end}, KBX_UTILITY_ERROR, "mirror", KBX_MIRROR_1772, 1772, "KEELBOX:  "},
      {"unknown type", {Message(99)}, KBX_UTILITY_MESSAGE_TYPE, "create", KBX_DBSPACE_UTILITY_FAILED, 0, nullptr},
      {"no end", {error(1782)}, KBX_RECEIVE_MESSAGE, "create", KBX_DBSPACE_UTILITY_FAILED, 1782, nullptr},
  };
  for (Case &c : cases) {
    // The script is played twice: once to a runner used directly, which shows the runner's own
    // status, and once to a command, which turns that status into its own.
    utility.script = c.script;
    {
      // The inner scope destroys the runner before the command below starts a conversation of its
      // own.
      UtilityRunner runner(UtilityRunner::kSpaceUtility, kbx_thread_engine());
      ASSERT_EQ(0, runner.status) << c.what;
      runner.Run({"baspaces", "-x"});
      EXPECT_EQ(c.runner, runner.status) << c.what;
    }
    // Done after the direct run, so the log check at the end sees just what the command wrote.
    ClearLog();
    int status = -1;
    std::string p = chunks + "\\x\\c.dat";
    if (!strcmp(c.command, "create")) {
      SpaceSpec s = SpaceOf("fresh", 0, p, 10);
      AddSpaces(&s, &status);
      EXPECT_EQ(c.status == 0, FileExists(p)) << c.what << ": the file stays only after success";
    } else if (!strcmp(c.command, "drop")) {
      char n[] = "datadbs";
      // Answers the listing with no rows, so the drop gets past the check for databases and
      // reaches the utility, whose error is what this case is about.
      Bamonitor none;  // no databases
      ScriptedPeer *pp = &peer;
      pp->on_connect = nullptr;
      // Database listing and drop share the peer: route by service.
      auto baspace_frame = peer.on_frame;
      none.Attach(peer);
      auto monitor_frame = peer.on_frame;
      int frames = 0;
      // A connect does not say here which service it begins, so both are put back to their start.
      // Without this the utility would take its second conversation's first frame for a later one
      // and miss the argument vector.
      peer.on_connect = [&](ScriptedPeer &) {
        frames = 0;
        none.next = 0;
        utility.frame = 0;
      };
      peer.on_frame = [&](ScriptedPeer &q, const std::string &f) {
        ++frames;
        // The peer notes the service before it calls any handler, so the last name in the list is
        // the one now being talked to.
        if (q.services.back() == "bamonitor") monitor_frame(q, f);
        else baspace_frame(q, f);
      };
      DeleteSpaces(n, &status);
      peer.on_frame = baspace_frame;
      // Puts the utility's own handlers back before this branch ends, because the ones set above
      // refer to variables that end with it.
      utility.Attach(peer);
    } else if (!strcmp(c.command, "drop-chunk")) {
      StorageSpec s = StorageOf("datadbs", ChunkPath("data1.dat"), 0);
      DeleteStorages(&s, &status);
    } else {
      SpaceSpec s = SpaceOf("fresh", 0, p, 10, 0, 1, chunks + "\\y\\m.dat");
      AddSpaces(&s, &status);
      // A creation that fails after making its files must take back both the mirror file and the
      // directory made for it.
      EXPECT_FALSE(FileExists(chunks + "\\y\\m.dat")) << c.what;
      EXPECT_FALSE(FileExists(chunks + "\\y")) << c.what << ": the directory made is removed";
    }
    EXPECT_EQ(c.status, status) << c.what;
    int rsam = -1;
    EXPECT_EQ(0, GetRSAMMessage(&rsam));
    EXPECT_EQ(c.rsam, rsam) << c.what;
    std::string log = ReadLog();
    if (c.log) EXPECT_NE(std::string::npos, log.find(c.log)) << c.what << ": " << log;
    else EXPECT_EQ(std::string::npos, log.find("KEELBOX")) << c.what << ": " << log;
    testtmp::remove_tree(chunks);
    MakeChunkFiles();
  }
}

TEST_F(SpaceFixture, ErrorTextsTakeTheirParametersByKind) {
  // A text parameter at an offset inside the text area, and one outside it.
  AdminRequestBlock b = Message(ADM_MSG_ERROR, 0);
  snprintf(b.text, sizeof b.text, "....chunkpath");
  // Offset 4 skips the four dots and gives "chunkpath". The second offset, 5000, lies outside the
  // text area and must give an empty text.
  b.param[0] = 4;
  b.kind[0] = ADM_KIND_TEXT_OFFSET;
  b.param[1] = 5000;
  b.kind[1] = ADM_KIND_TEXT_OFFSET;
  char out[200];
  adm_format_message("[%s] [%s] [%d]", &b, 2, out, sizeof out);
  EXPECT_STREQ("[chunkpath] [] [%d]", out) << "a third conversion has no parameter";
  // Only the first parameter changes. The second is still the offset 5000 of kind text, and read
  // by %5d it gives 0 padded to a width of five, which is four blanks and the digit.
  b.param[0] = 42;
  b.kind[0] = ADM_KIND_VALUE;
  adm_format_message("%s=%5d %n%%", &b, 2, out, sizeof out);
  EXPECT_STREQ("42=    0 %n%", out) << "a value read as text, a text read as a number, %n copied";
}

TEST_F(SpaceFixture, PromptsAreAnsweredYes) {
  AdminRequestBlock prompt = Message(ADM_MSG_PROMPT);
  snprintf(prompt.text, sizeof prompt.text, "Really? ");
  // Three messages and three answers: the end message is sent back too, after the prompt and the
  // echo.
  utility.script = {prompt, Message(ADM_MSG_ECHO), Message(ADM_MSG_END)};
  SpaceSpec s = SpaceOf("fresh", 0, chunks + "\\c.dat", 1);
  int status = -1;
  EXPECT_EQ(0, AddSpaces(&s, &status));
  EXPECT_EQ(0, status);
  ASSERT_EQ(3u, utility.echoes.size());
  EXPECT_EQ(ADM_MSG_PROMPT, utility.echoes[0].type);
  EXPECT_STREQ("y\n", utility.echoes[0].text);
  EXPECT_EQ(ADM_MSG_ECHO, utility.echoes[1].type);
  EXPECT_EQ(ADM_MSG_END, utility.echoes[2].type);
}

TEST_F(SpaceFixture, ChunkFiles) {
  // Made at its size with its directories; a blobspace creation then posts request 4.
  std::string p = chunks + "\\deep\\er\\blob.dat";
  SpaceSpec s = SpaceOf("newblobs", 1, p, 3 * 1024, 2);
  int status = -1;
  // Empties the simulator's list of posted requests, so what is read below comes from this one
  // creation.
  sim.Command("requests-clear");
  EXPECT_EQ(0, AddSpaces(&s, &status));
  EXPECT_EQ(0, status);
  // The size is given in KB: 3 * 1024 KB is 3,145,728 bytes.
  EXPECT_EQ(3LL * 1024 * 1024, FileSize(p));
  std::string req = sim.Command("requests");
  EXPECT_NE(std::string::npos, req.find("4/0")) << req;
  DeleteFileA(p.c_str());

  // A dbspace creation posts nothing.
  sim.Command("requests-clear");
  SpaceSpec d = SpaceOf("newdbs", 0, p, 1);
  EXPECT_EQ(0, AddSpaces(&d, &status));
  req = sim.Command("requests");
  EXPECT_EQ(std::string::npos, req.find("4/0")) << req;

  // An existing file is neither truncated nor removed when the command fails.
  testtmp::write_file(p, "precious");
  utility.script = {Message(ADM_MSG_ERROR, 12345), Message(ADM_MSG_END)};
  EXPECT_EQ(KBX_FAILED, AddSpaces(&d, &status));
  EXPECT_EQ(KBX_DBSPACE_UTILITY_FAILED, status);
  EXPECT_EQ("precious", testtmp::read_file(p));
  DeleteFileA(p.c_str());

  // Blobpage size 0: refused before any file is made.
  SpaceSpec zero = SpaceOf("newblobs", 1, chunks + "\\z\\b.dat", 10, 0);
  EXPECT_EQ(KBX_FAILED, AddSpaces(&zero, &status));
  EXPECT_EQ(KBX_BLOBPAGE_SIZE, status);
  // The folder is missing as well, so the refusal came before directories were made and there was
  // nothing to clean up.
  EXPECT_FALSE(FileExists(chunks + "\\z"));

  // Paths and names that the utility would read as options, or paths without a folder.
  utility.runs.clear();
  SpaceSpec dash = SpaceOf("newdbs", 0, "-y", 10);
  EXPECT_EQ(KBX_FAILED, AddSpaces(&dash, &status));
  EXPECT_EQ(KBX_CHUNK_FILE_MISSING, status);
  SpaceSpec bare = SpaceOf("newdbs", 0, "chunk.dat", 10);
  EXPECT_EQ(KBX_FAILED, AddSpaces(&bare, &status));
  EXPECT_EQ(KBX_CHUNK_FILE_MISSING, status);
  SpaceSpec option_name = SpaceOf("-y", 0, chunks + "\\o.dat", 10);
  EXPECT_EQ(KBX_FAILED, AddSpaces(&option_name, &status));
  EXPECT_EQ(KBX_NO_SUCH_SPACE, status);
  EXPECT_TRUE(utility.runs.empty()) << "nothing reached the utility";
}

TEST_F(SpaceFixture, DropsAndTheirRefusals) {
  int status = -1;
  // Given in capitals to show that the root dbspace is recognised whatever the case of the name.
  char root[] = "ROOTDBS";
  EXPECT_EQ(KBX_FAILED, DeleteSpaces(root, &status));
  EXPECT_EQ(KBX_ROOT_DBSPACE, status);
  char none[] = "nosuch";
  EXPECT_EQ(KBX_FAILED, DeleteSpaces(none, &status));
  EXPECT_EQ(KBX_NO_SUCH_SPACE, status);
  char dbs[] = "datadbs";
  EXPECT_EQ(KBX_FAILED, DeleteMirroring(dbs, &status));
  EXPECT_EQ(KBX_NOT_MIRRORED, status);
  // A blobspace chunk is dropped only while the server is quiescent.
  StorageSpec blob = StorageOf("blobs", ChunkPath("blob1.dat"), 0);
  // The server runs in StartServer's default mode 5 here, in which this drop must be refused.
  EXPECT_EQ(KBX_FAILED, DeleteStorages(&blob, &status));
  EXPECT_EQ(KBX_BLOB_CHUNK_NEEDS_QUIESCENT, status);
  EXPECT_TRUE(utility.runs.empty());

  // The dbspace drop asks the monitor for the dbspace's databases first.
  Bamonitor monitor;
  // Saved before the monitor is attached, since attaching overwrites the handler. The routing
  // below then picks one of the two saved handlers for each frame.
  auto baspace_frame = peer.on_frame;
  monitor.Attach(peer);
  auto monitor_frame = peer.on_frame;
  peer.on_connect = [&](ScriptedPeer &) {
    monitor.next = 0;
    utility.frame = 0;
  };
  peer.on_frame = [&](ScriptedPeer &q, const std::string &f) {
    if (q.services.back() == "bamonitor") monitor_frame(q, f);
    else baspace_frame(q, f);
  };
  // datadbs is space index 2 (rootdbs is 1): its databases have partition numbers 2 << 20.
  monitor.rows = {{(int32_t)(2 << 20) | 5, "stores"}};
  EXPECT_EQ(KBX_FAILED, DeleteSpaces(dbs, &status));
  EXPECT_EQ(KBX_SPACE_HAS_DATABASES, status);
  EXPECT_TRUE(utility.runs.empty());

  // A listing that fails says nothing about the databases: nothing is dropped.
  monitor.rows.clear();
  // The rows are empty at this point too. If the failed open were taken for an empty list, the
  // drop would go ahead, and the check on the utility's runs would catch it.
  monitor.fail_open_of = DATABASE_TBLSPACE;
  EXPECT_EQ(KBX_FAILED, DeleteSpaces(dbs, &status));
  EXPECT_EQ(KBX_ADMIN_OPEN_PARTITION, status);
  monitor.fail_open_of = -1;
  peer.refuse_connect = true;
  EXPECT_EQ(KBX_FAILED, DeleteSpaces(dbs, &status));
  EXPECT_EQ(KBX_ADMIN_OPEN_PARTITION, status) << "the monitor could not be reached";
  peer.refuse_connect = false;
  EXPECT_TRUE(utility.runs.empty());

  // A dropped chunk whose file is already gone leaves nothing behind; one that cannot be
  // removed (held open) gives 8000.
  StorageSpec chunk = StorageOf("datadbs", ChunkPath("data1.dat"), 0);
  DeleteFileA(ChunkPath("data1.dat").c_str());
  EXPECT_EQ(0, DeleteStorages(&chunk, &status));
  EXPECT_EQ(0, status);
  MakeChunkFiles();
  // Opened with no sharing, so the file cannot be deleted while the handle is open. The utility
  // has dropped the chunk by then, and the status tells that its file was left.
  HANDLE held = CreateFileA(ChunkPath("data1.dat").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(KBX_FAILED, DeleteStorages(&chunk, &status));
  EXPECT_EQ(KBX_DBSPACE_FILE_LEFT, status);
  CloseHandle(held);
  // The two chunk drops above did reach the utility, so their vectors are removed before the next
  // run is counted.
  utility.runs.clear();

  // No databases (listed twice): dropped.
  monitor.tblspace_opens = 0;
  EXPECT_EQ(0, DeleteSpaces(dbs, &status));
  EXPECT_EQ(0, status);
  // An empty answer is asked for a second time before the dbspace is dropped, so the table is
  // opened twice.
  EXPECT_EQ(2, monitor.tblspace_opens);
  ASSERT_EQ(1u, utility.runs.size());
  EXPECT_EQ("baspaces -d datadbs -y", Join(utility.runs[0]));
}

TEST_F(SpaceFixture, MirroringLimits) {
  int status = -1;
  auto spec = [&](int count, size_t path_len) {
    // Keeps room for one pair even when the count is 0, so a path read by mistake would still lie
    // inside the record. A pair takes 514 bytes, and pair i begins at 37 + i * 514.
    std::vector<char> s(37 + (size_t)(count > 0 ? count : 1) * 2 * 257, 0);
    snprintf(s.data(), 33, "datadbs");
    memcpy(s.data() + 33, &count, 4);
    for (int i = 0; i < count; ++i) {
      std::string p = chunks + "\\" + std::string(path_len, 'p') + std::to_string(i);
      std::string m = chunks + "\\mm\\" + std::to_string(i) + ".dat";
      snprintf(s.data() + 37 + (size_t)i * 514, 257, "%s", p.c_str());
      snprintf(s.data() + 37 + (size_t)i * 514 + 257, 257, "%s", m.c_str());
    }
    return s;
  };
  std::vector<char> none = spec(0, 1);
  EXPECT_EQ(KBX_FAILED, AddMirroring(none.data(), &status));
  EXPECT_EQ(KBX_MIRROR_LINE_LENGTH, status);
  // Holds the name and the count but no pairs. A count of 1025 therefore has to be refused before
  // the first pair is read, or the read would run past the vector.
  std::vector<char> too_many(37, 0);
  snprintf(too_many.data(), 33, "datadbs");
  int n = 1025;
  memcpy(too_many.data() + 33, &n, 4);
  EXPECT_EQ(KBX_FAILED, AddMirroring(too_many.data(), &status));
  EXPECT_EQ(KBX_MIRROR_LINE_LENGTH, status);
  // 200 pairs of long paths pass 30,000 characters: refused, no mirror file left.
  std::vector<char> long_line = spec(200, 120);
  EXPECT_EQ(KBX_FAILED, AddMirroring(long_line.data(), &status));
  EXPECT_EQ(KBX_MIRROR_LINE_LENGTH, status);
  EXPECT_FALSE(FileExists(chunks + "\\mm\\0.dat"));
  // The refusal leaves no mirror file and no directory for them, whether or not any had been made
  // by then.
  EXPECT_FALSE(FileExists(chunks + "\\mm"));
  EXPECT_TRUE(utility.runs.empty());
}

TEST_F(SpaceFixture, OfflineAnswers) {
  sim.Command("mode 4");
  sim.Stop();
  int status = -1;
  SpaceSpec s = SpaceOf("fresh", 0, chunks + "\\c.dat", 1);
  EXPECT_EQ(KBX_FAILED, AddSpaces(&s, &status));
  EXPECT_EQ(KBX_OFFLINE, status);
  // A value no allocation gives, used to see whether the failed listing writes to the pointer. It
  // is compared and not followed.
  void *block = (void *)1;
  EXPECT_EQ(KBX_FAILED, SnapshotDatabases(&block, &status));
  EXPECT_EQ(KBX_OFFLINE, status);
  EXPECT_EQ((void *)1, block) << "the database listings leave the block pointer";
  // The offline state is found before any service is contacted, so the peer saw no connect from
  // either command.
  EXPECT_EQ(0, peer.connects);
}

// ---------------------------------------------------------------------------------------
// Databases

struct DatabaseFixture : ::testing::Test {
  BasaltSim sim;
  ScriptedPeer peer;
  Bamonitor monitor;
  void SetUp() override {
    ASSERT_TRUE(StartServer(sim));
    monitor.Attach(peer);
  }
};

TEST_F(DatabaseFixture, BlocksMatchGoldenBytes) {
  monitor.rows = {{(1 << 20) | 1, "sysmaster"},
                  {(2 << 20) | 7, "eighteen_chars_abc"},
                  {(2 << 20) | 9, "twenty_characters_x"}};
  monitor.locales = {{(1 << 20) | 1, "en_US.819"}, {(2 << 20) | 7, "de_DE.8859-1"}};
  void *block = nullptr;
  int status = -1;
  ASSERT_EQ(0, SnapshotDatabases(&block, &status));
  EXPECT_EQ(0, status);
  // A count of four bytes, then 19 bytes per name: 18 characters and a zero. The names start at 4,
  // 23 and 42. The third has 19 characters in the table and loses its last one.
  char want[4 + 3 * 19] = {};
  int three = 3;
  memcpy(want, &three, 4);
  strcpy(want + 4, "sysmaster");
  memcpy(want + 23, "eighteen_chars_abc", 18);
  memcpy(want + 42, "twenty_characters_", 18);
  EXPECT_EQ(0, memcmp(want, block, sizeof want));
  // The listing hands the block over to its caller, who has to free it with KBXDelete.
  KBXDelete(block);
  EXPECT_EQ(77, adm_handshake_reply());
  EXPECT_FALSE(adm_connected()) << "the last reader closed the connection";
  EXPECT_EQ("bamonitor", peer.services.back());

  ASSERT_EQ(0, LCSnapshotDatabases(&block, &status));
  // Entries of this form take 52 bytes, 33 for the locale and 19 for the name, and start at 4, 56
  // and 108. The third partition has no locale, so its first 33 bytes stay zero.
  char lc[4 + 3 * 52] = {};
  memcpy(lc, &three, 4);
  strcpy(lc + 4, "en_US.819");
  strcpy(lc + 4 + 33, "sysmaster");
  strcpy(lc + 56, "de_DE.8859-1");
  memcpy(lc + 56 + 33, "eighteen_chars_abc", 18);
  memcpy(lc + 108 + 33, "twenty_characters_", 18);
  EXPECT_EQ(0, memcmp(lc, block, sizeof lc));
  KBXDelete(block);

  // One dbspace: datadbs is index 2.
  char dbs[] = "DataDBS";
  ASSERT_EQ(0, SnapshotSpaceDatabases(dbs, &block, &status));
  EXPECT_STREQ("datadbs", dbs);
  // Two of the three rows have 2 above bit 20 of their partition number. sysmaster lies in space 1
  // and is left out.
  EXPECT_EQ(2, *(int *)block);
  EXPECT_EQ(0, memcmp((char *)block + 4, "eighteen_chars_abc", 18));
  KBXDelete(block);
  char root[] = "rootdbs";
  ASSERT_EQ(0, LCSnapshotSpaceDatabases(root, &block, &status));
  EXPECT_EQ(1, *(int *)block);
  EXPECT_STREQ("en_US.819", (char *)block + 4);
  KBXDelete(block);

  // A blobspace and an unknown name are not dbspaces; a dbspace without databases is empty.
  char blobs[] = "blobs";
  EXPECT_EQ(KBX_FAILED, SnapshotSpaceDatabases(blobs, &block, &status));
  EXPECT_EQ(KBX_NO_SUCH_SPACE, status);
  char mirr[] = "mirrdbs";
  monitor.tblspace_opens = 0;
  ASSERT_EQ(0, SnapshotSpaceDatabases(mirr, &block, &status));
  EXPECT_EQ(0, *(int *)block);
  EXPECT_EQ(2, monitor.tblspace_opens) << "an empty list is read once more";
  KBXDelete(block);
}

TEST_F(DatabaseFixture, ServerAnswersAreChecked) {
  monitor.rows = {{(1 << 20) | 1, "sysmaster"}};
  void *block = nullptr;
  int status = -1;
  // A transfer address outside the server's memory, and a row larger than the row buffer:
  // no row is copied, the listing is empty.
  monitor.transfer = 0x10000;
  // The call succeeds even so: a bad transfer address gives an empty list and no error status.
  ASSERT_EQ(0, SnapshotDatabases(&block, &status));
  EXPECT_EQ(0, *(int *)block);
  KBXDelete(block);
  monitor.transfer = kTransfer;
  monitor.row_size = 4096;
  ASSERT_EQ(0, SnapshotDatabases(&block, &status));
  EXPECT_EQ(0, *(int *)block);
  KBXDelete(block);
  monitor.row_size = 1024;

  // A partition whose open fails gives an empty locale text, not the stale information.
  monitor.fail_open_of = (1 << 20) | 1;
  ASSERT_EQ(0, LCSnapshotDatabases(&block, &status));
  ASSERT_EQ(1, *(int *)block);
  EXPECT_STREQ("", (char *)block + 4);
  EXPECT_STREQ("sysmaster", (char *)block + 4 + 33);
  KBXDelete(block);
}

TEST_F(DatabaseFixture, BrokenConnectionsEnd) {
  // An end message during the handshake ends the connection and clears the connected state:
  // the next listing connects afresh.
  monitor.end_on_handshake = true;
  void *block = nullptr;
  int status = -1;
  ASSERT_EQ(0, SnapshotDatabases(&block, &status));
  EXPECT_EQ(0, *(int *)block);
  KBXDelete(block);
  EXPECT_FALSE(adm_connected());
  monitor.end_on_handshake = false;
  monitor.rows = {{(1 << 20) | 1, "sysmaster"}};
  // A list with rows is read once, so exactly one new connect is expected. A connected state left
  // over from the broken conversation would make it none.
  int before = peer.connects;
  ASSERT_EQ(0, SnapshotDatabases(&block, &status));
  EXPECT_EQ(1, *(int *)block);
  KBXDelete(block);
  EXPECT_EQ(before + 1, peer.connects);

  // A release request that fails still ends the connection.
  int error = 0;
  ASSERT_EQ(0, adm_connect("bamonitor", &error, 0, nullptr));
  // With nothing queued, the peer fails the receive that follows the release request. That is how
  // the release is made to fail.
  peer.on_frame = [](ScriptedPeer &, const std::string &) {};  // no reply to the release
  EXPECT_EQ(-1, adm_disconnect());
  EXPECT_FALSE(adm_connected());
  EXPECT_GE(peer.disconnects, 1);
}

TEST_F(DatabaseFixture, PromptWithoutConsoleAnswersNo) {
  int error = 0;
  // The connect needs the monitor's answers, so the handler is replaced after it, and the frames
  // noted below begin with the request under test.
  ASSERT_EQ(0, adm_connect("bamonitor", &error, 0, nullptr));
  std::vector<AdminRequestBlock> seen;
  peer.on_frame = [&](ScriptedPeer &p, const std::string &f) {
    AdminRequestBlock b;
    memcpy(&b, f.data(), sizeof b);
    seen.push_back(b);
    if (seen.size() == 1) {
      AdminRequestBlock prompt = Message(ADM_MSG_PROMPT_ADMIN);
      // Both the text and arg396 are set beforehand as if the prompt had been answered yes. If the
      // client sent the block back without overwriting them, it would agree to something nobody
      // confirmed.
      memcpy(prompt.text2108, "stale yes", 9);
      prompt.arg396 = 1;
      p.Reply(prompt);
    } else {
      AdminRequestBlock done = Message(0);
      p.Reply(done);
    }
  };
  struct Case {
    // The first reader returns null, as at the end of input, and the second gives a typed "n".
    // Both must come out as 0.
    adm_read_line_fn reader;
    int answer;
  } cases[] = {
      {[](char *, int) -> char * { return nullptr; }, 0},
      {[](char *b, int) -> char * { return strcpy(b, "n\n"); }, 0},
  };
  for (const Case &c : cases) {
    seen.clear();
    adm_set_prompt_reader(c.reader);
    AdminRequestBlock b = Message(ADM_REQ_HANDSHAKE);
    EXPECT_EQ(0, adm_call_with_callbacks(&b, &error));
    // One frame is the request itself, the other the answer to the prompt. The reply of type 0
    // then ends the call.
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ(c.answer, seen[1].arg396);
    EXPECT_EQ(std::string::npos, std::string(seen[1].text2108).find("stale"));
  }
  adm_set_prompt_reader(nullptr);
  // Sends requests back as their own replies, so that the disconnect below gets the answer its
  // release request waits for.
  peer.on_frame = [](ScriptedPeer &p, const std::string &f) {
    AdminRequestBlock b;
    memcpy(&b, f.data(), sizeof b);
    p.Reply(b);
  };
  adm_disconnect();
}

TEST_F(DatabaseFixture, RequestsSentWithoutAReply) {
  AdminRequestBlock b = Message(ADM_REQ_BEGIN_ACCESS);
  int error = 0;
  EXPECT_EQ(-1, adm_send(&b, &error)) << "not connected";
  EXPECT_EQ(ADM_ERR_SEND, error);
  ASSERT_EQ(0, adm_connect("bamonitor", &error, 0, nullptr));
  std::vector<int> sent;
  // Notes the type and queues nothing, so a send that waited for a reply would fail here.
  peer.on_frame = [&](ScriptedPeer &, const std::string &f) {
    AdminRequestBlock r;
    memcpy(&r, f.data(), sizeof r);
    sent.push_back(r.type);
  };
  b.arg396 = 1;
  // A value the call does not set, to tell "left alone" from "set to 0".
  error = -1;
  EXPECT_EQ(0, adm_send(&b, &error));
  EXPECT_EQ(std::vector<int>{ADM_REQ_BEGIN_ACCESS}, sent);
  EXPECT_EQ(-1, error) << "left alone after a send";
  monitor.Attach(peer);
  // Nothing from the earlier request may be left in between, or this call would read a reply that
  // is not its own.
  EXPECT_EQ(monitor.row_size, adm_row_size(10, &error)) << "the next call reads its own reply";
  adm_disconnect();
}

TEST_F(DatabaseFixture, RestartWatchAttachesTheServerAgain) {
  int error = 0;
  ASSERT_EQ(0, adm_connect("bamonitor", &error, 0, nullptr));
  // Attaches the server's segments to this process, so there is a count to compare and something
  // for the watch to attach again.
  ASSERT_EQ(0, server_shm_attach(0));
  const int segments = shm_thread().count;
  // Adds a segment on the server's side alone. The client's own count changes only when it
  // attaches again.
  auto grow = [&] {
    std::string answer = sim.Command("add-segment virtual 65536");
    EXPECT_EQ(0u, answer.find("ok ")) << answer;
  };
  // Off: a server that grew is not looked at.
  grow();
  EXPECT_EQ(monitor.row_size, adm_row_size(10, &error));
  EXPECT_EQ(segments, shm_thread().count);
  // On: the first call only notes the generation; a call after the server grew attaches
  // every segment afresh.
  adm_set_server_restart_watch(1);
  EXPECT_EQ(0, adm_check_server_restart());
  EXPECT_EQ(monitor.row_size, adm_row_size(10, &error));
  EXPECT_EQ(segments, shm_thread().count);
  grow();
  EXPECT_EQ(monitor.row_size, adm_row_size(10, &error));
  // Two more than at the start: the segment added while the watch was off and the one added after
  // it was switched on.
  EXPECT_EQ(segments + 2, shm_thread().count);
  EXPECT_EQ(1, server_attached());
  // An attach again that fails ends the call (22088) with nothing attached; without the
  // process attachment the watch looks at nothing.
  grow();
  // A name without a server, so that the attach the watch is about to make cannot succeed.
  SetEnv("CORVALISSERVER", "gone");
  EXPECT_EQ(-1, adm_row_size(10, &error));
  EXPECT_EQ(ADM_ERR_RECEIVE, error);
  EXPECT_EQ(0, server_attached());
  SetEnv("CORVALISSERVER", kServer);
  // Nothing is attached any more, so the watch has nothing to compare and the request goes through
  // although the server has grown.
  EXPECT_EQ(monitor.row_size, adm_row_size(10, &error));
  adm_set_server_restart_watch(0);
  adm_disconnect();
}

TEST_F(DatabaseFixture, ListingsWhileASpaceIsAdded) {
  monitor.rows = {{(1 << 20) | 1, "sysmaster"}, {(2 << 20) | 3, "stores"}};
  Baspace utility;
  // Copied before the utility's Attach replaces it. The copy still points at the fixture's
  // monitor.
  auto monitor_frame = peer.on_frame;
  utility.Attach(peer);
  auto baspace_frame = peer.on_frame;
  // One conversation at a time: a frame of another service in the middle of one is a fault.
  std::string talking;
  bool mixed = false;
  peer.on_connect = [&](ScriptedPeer &q) {
    if (!talking.empty()) mixed = true;
    talking = q.services.back();
    monitor.next = 0;
    utility.frame = 0;
  };
  peer.on_frame = [&](ScriptedPeer &q, const std::string &f) {
    if (q.services.back() != talking) mixed = true;
    if (talking == "bamonitor") monitor_frame(q, f);
    else baspace_frame(q, f);
  };
  peer.on_end = [&](ScriptedPeer &) { talking.clear(); };
  std::string chunk_dir = g_dir + "\\threads";
  testtmp::remove_tree(chunk_dir);
  // One element per listing thread, so neither writes where the other does. The -1 stays if none
  // of a thread's five listings succeeds.
  std::vector<int> counts(2, -1);
  auto lister = [&](int i) {
    for (int k = 0; k < 5; ++k) {
      void *block = nullptr;
      int status = -1;
      if (SnapshotDatabases(&block, &status) == 0) {
        counts[(size_t)i] = *(int *)block;
        KBXDelete(block);
      }
    }
  };
  int add_status = -1;
  auto adder = [&]() {
    SpaceSpec s = SpaceOf("threaded", 0, chunk_dir + "\\t.dat", 1);
    AddSpaces(&s, &add_status);
  };
  std::thread a(lister, 0), b(lister, 1), c(adder);
  // The results are read after all three threads have ended, since the lambdas write them through
  // references to this function's variables.
  a.join();
  b.join();
  c.join();
  EXPECT_FALSE(mixed) << "two conversations overlapped";
  EXPECT_EQ(2, counts[0]);
  EXPECT_EQ(2, counts[1]);
  EXPECT_EQ(0, add_status);
  testtmp::remove_tree(chunk_dir);
}

}  // namespace
