// The command channel over a real SQLI connection to the server simulator: the bytes the
// in-server service receives (the connect's empty argument vector, the count frame, the
// argument vector of a space command), and the answers of keelbox's commands when the server
// refuses the connection to its services.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "asf/asfrec.h"
#include "kbx/database.h"
#include "kbx/kbx.h"
#include "kbx/kbx_clock.h"
#include "kbx/rcmd.h"
#include "kbx/space_admin.h"
#include "kbx/spaces.h"
#include "oslib/nls_host.h"
#include "oslib/nt_ident.h"
#include "oslib/nt_shm.h"
#include "testbed/secfixture/secfixture.h"
#include "tests/asf/registry/reg_fixture.h"
#include "tests/common/test_host.h"
#include "tests/common/basaltsim_client.h"
#include "tests/common/loopback.h"
#include "tests/common/private_identity.h"
#include "tests/kbx/kbxhost_run.h"
#include "tests/oslib/tempdir.h"

namespace {

const char kServer[] = "kbxch_a";
char g_product[64];


class ChannelSim : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    WSADATA w;
    WSAStartup(MAKEWORD(2, 2), &w);
    private_identity_start("CvCh", g_product, sizeof g_product);
    kbx_set_wait_divisor(100);
    nt_shm_set_access_override(1);
  }
  static void TearDownTestSuite() {
    private_identity_stop(g_product);
  }
  void SetUp() override {
    install_single_byte_host();
    for (const char *v : {"CORVALISSQLHOSTS", "CORVALISASFDBG"}) set_env(v, nullptr);
    dir_ = testtmp::fresh("kbx-channel");
    CreateDirectoryA((dir_ + "\\etc").c_str(), nullptr);
    const char cfg[] = "ROOTNAME rootdbs\nSERVERNUM 1\nDBSERVERNAME kbxch_a\nSHMBASE 0x3A000000\n"
                       "SHMVIRTSIZE 8192\nSHMADD 8192\nSHMTOTAL 0\nBUFFERS 200\nLOCKS 2000\n";
    testtmp::write_file(dir_ + "\\etc\\baconfig.ch", cfg);
    testtmp::write_file(dir_ + "\\etc\\baconfig.std", cfg);
    set_env("CORVALISDIR", dir_.c_str());
    set_env("CORVALISSERVER", kServer);
    set_env("BACONFIG", "baconfig.ch");
    std::string port = std::to_string(loopback_free_port());
    ASSERT_EQ(0, servers_.add(regtest::server(kServer, "127.0.0.1", port.c_str(), "basoctcp", "r=0")));
  }
  void TearDown() override {
    sim_.Stop();
    nls_host_install(nullptr);
  }
  void start(const std::string &extra) {
    std::string scenario = std::string("server name=") + kServer +
                           "\nmemory base=0x3A000000 key=0x4B434801 resident=1M\n"
                           "dbspace name=rootdbs\nchunk space=rootdbs path=C:\\basalt\\root.dat size=100 free=10\n"
                           "sqli-listen server=" + kServer + "\n" + extra;
    ASSERT_TRUE(sim_.Start(scenario)) << sim_.error();
  }
  // What the simulator's recorder received, waiting for `want` for up to 2 s.
  std::string received(const std::string &want) {
    std::string got;
    for (int i = 0; i < 200; ++i) {
      got = sim_.Command("sqli-received");
      if (got == want) break;
      Sleep(10);
    }
    return got;
  }
  std::string dir_;
  regtest::Servers servers_;
  BasaltSim sim_;
};

TEST_F(ChannelSim, TheServiceReceivesTheFramesAsSent) {
  start("");
  ASSERT_EQ(0, rcmd_init());
  rcmd_conn *c = nullptr;
  asf_status_area area;
  // A service the simulator does not serve: its recorder keeps every byte.
  ASSERT_EQ(0, rcmd_connect("kbxprobe", nullptr, 0, nullptr, &c, &area));
  ASSERT_NE(nullptr, c);
  EXPECT_EQ("ok bytes=000400040000", received("ok bytes=000400040000"));
  std::string log = sim_.Command("sqli-log");
  EXPECT_NE(std::string::npos, log.find("program=kbxprobe ")) << log;
  EXPECT_NE(std::string::npos, log.find("env=DBPATH=/tmp")) << log;

  char count[18] = "3";
  ASSERT_EQ(0, rcmd_send(c, count, sizeof count));
  const char *argv[] = {"baspaces", "-r", "datadbs"};
  ASSERT_EQ(0, rcmd_send_args(c, 3, argv));
  // 18-byte count frame, then the block: length 0x27 (39), count 3, ARG0..ARG2.
  std::string want = "ok bytes=000400040000"
                     "0012" "33000000000000000000000000000000" "0000"
                     "0027" "00270003"
                     "4152473000" "6261737061636573" "00"
                     "4152473100" "2d7200"
                     "4152473200" "6461746164627300";
  EXPECT_EQ(want, received(want));
  EXPECT_EQ(0, rcmd_disconnect(c));
  EXPECT_EQ(0, rcmd_terminate(nullptr));
}

TEST_F(ChannelSim, RefusedServicesAnswerAsNotStarted) {
  start("sqli-answer server=kbxch_a program=baspace verdict=refuse error=42\n"
        "sqli-answer server=kbxch_a program=bamonitor verdict=refuse error=42\n");
  std::string path = dir_ + "\\chunks\\new.dat";
  SpaceSpec s = {};
  snprintf(s.name, sizeof s.name, "newdbs");
  snprintf(s.path, sizeof s.path, "%s", path.c_str());
  s.size_kb = 16;
  int status = -1;
  EXPECT_EQ(KBX_FAILED, AddSpaces(&s, &status));
  EXPECT_EQ(KBX_DBSPACE_UTILITY_START, status);
  struct stat st;
  EXPECT_NE(0, stat(path.c_str(), &st)) << "the chunk file made is removed";
  EXPECT_NE(0, stat((dir_ + "\\chunks").c_str(), &st)) << "and its folder";

  void *block = nullptr;
  ASSERT_EQ(0, SnapshotDatabases(&block, &status));
  EXPECT_EQ(0, status);
  EXPECT_EQ(0, *(int *)block) << "a monitor that refuses gives an empty list";
  KBXDelete(block);
  std::string log = sim_.Command("sqli-log");
  EXPECT_NE(std::string::npos, log.find("program=baspace")) << log;
  EXPECT_NE(std::string::npos, log.find("program=bamonitor")) << log;
}

// A space command through the simulator's space utility: the argument vector it logged, the
// chunk file, the space listed after it was made and gone after the drop; the databases with
// their locale texts; an error message failing the command with its number kept.
TEST_F(ChannelSim, SpaceCommandsAndDatabaseListingsEndToEnd) {
  start("admin-services\ndatabase name=sysmaster space=1 locale=en_US.819\ndatabase name=stores space=1\n");
  std::string path = dir_ + "\\chunks\\new.dat";
  SpaceSpec s = {};
  snprintf(s.name, sizeof s.name, "NewDbs");
  snprintf(s.path, sizeof s.path, "%s", path.c_str());
  s.size_kb = 400;
  int status = -1;
  ASSERT_EQ(0, AddSpaces(&s, &status));
  EXPECT_EQ(0, status);
  std::string log = sim_.Command("baspace-log");
  EXPECT_NE(std::string::npos, log.find("| baspaces -c -d newdbs -p " + path + " -s 400 -o 0")) << log;
  WIN32_FILE_ATTRIBUTE_DATA fa;
  ASSERT_TRUE(GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &fa));
  EXPECT_EQ(400u * 1024, fa.nFileSizeLow);

  auto listed = [&](const char *name) {
    void *block = nullptr;
    int st = -1;
    bool found = false;
    if (AcquireSpaces(&block, &st) == 0) {
      for (int i = 0; i < *(int *)block; ++i) found = found || !strcmp((char *)block + 4 + 564 * i, name);
      KBXDelete(block);
    }
    return found;
  };
  EXPECT_TRUE(listed("newdbs"));

  void *block = nullptr;
  ASSERT_EQ(0, LCSnapshotDatabases(&block, &status));
  ASSERT_EQ(2, *(int *)block);
  EXPECT_STREQ("en_US.819", (char *)block + 4);
  EXPECT_STREQ("sysmaster", (char *)block + 4 + 33);
  EXPECT_STREQ("", (char *)block + 56);
  EXPECT_STREQ("stores", (char *)block + 56 + 33);
  KBXDelete(block);

  char name[] = "newdbs";
  ASSERT_EQ(0, DeleteSpaces(name, &status));
  EXPECT_EQ(0, status);
  EXPECT_FALSE(listed("newdbs"));
  struct stat st;
  EXPECT_NE(0, stat(path.c_str(), &st)) << "the dropped chunk's file is removed";

  // An error message: the command fails, its number is kept and logged.
  sim_.Command("baspace-reply type=62 number=12345");
  ASSERT_EQ(KBX_FAILED, AddSpaces(&s, &status));
  EXPECT_EQ(KBX_DBSPACE_UTILITY_FAILED, status);
  int msg = 0;
  GetRSAMMessage(&msg);
  EXPECT_EQ(12345, msg);
  EXPECT_FALSE(listed("newdbs"));
  EXPECT_NE(std::string::npos, testtmp::read_file(dir_ + "\\basalt.log").find("KEELBOX:  Message 12345 not found."));
  EXPECT_NE(0, stat(path.c_str(), &st)) << "the file made for the failed command is removed";
}

// Two threads listing the databases while a third adds and drops a space: each exchange has
// the connection to itself, so every listing is whole and the space command works.
TEST_F(ChannelSim, ListingsWhileASpaceIsAddedEndToEnd) {
  start("admin-services\ndatabase name=sysmaster space=1\ndatabase name=stores space=1\n");
  int counts[2][4] = {};
  auto lister = [&](int t) {
    for (int k = 0; k < 4; ++k) {
      void *block = nullptr;
      int status = -1;
      counts[t][k] = SnapshotDatabases(&block, &status) == 0 && block ? *(int *)block : -1;
      KBXDelete(block);
    }
  };
  int added = -1, dropped = -1;
  std::string path = dir_ + "\\threads\\t.dat";
  auto adder = [&]() {
    SpaceSpec s = {};
    snprintf(s.name, sizeof s.name, "threaded");
    snprintf(s.path, sizeof s.path, "%s", path.c_str());
    s.size_kb = 8;
    int status = -1;
    AddSpaces(&s, &status);
    added = status;
    char name[] = "threaded";
    DeleteSpaces(name, &status);
    dropped = status;
  };
  std::thread a(lister, 0), b(lister, 1), c(adder);
  a.join();
  b.join();
  c.join();
  for (int t = 0; t < 2; ++t)
    for (int k = 0; k < 4; ++k) EXPECT_EQ(2, counts[t][k]) << "thread " << t << " listing " << k;
  EXPECT_EQ(0, added);
  EXPECT_EQ(0, dropped);
  std::string log = sim_.Command("baspace-log");
  EXPECT_NE(std::string::npos, log.find("| baspaces -d threaded -y")) << log;
}

// The database listings and the space commands through keelbox.dll, as the administration
// host binds them by decorated name, against the simulator's services: each command's printed
// result, and what the server's space utility ran. The host reads the real product's identity
// keys (without them it connects to no service and lists nothing), so they are written for the
// case and the prefix left as it was found.
TEST_F(ChannelSim, SpaceCommandsThroughTheLibrary) {
  HKEY k;
  bool keys_were_there = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvalis\\Basalt\\CurrentVersion\\Security", 0,
                                       KEY_READ, &k) == ERROR_SUCCESS;
  if (keys_were_there) RegCloseKey(k);
  struct KeysBack {
    bool keep;
    ~KeysBack() {
      if (!keep) secfixture_remove("Corvalis");
    }
  } keys_back{keys_were_there};
  ASSERT_EQ(0, secfixture_write(SecFixture()));
  start("admin-services\ndatabase name=sysmaster space=1 locale=en_US.819\ndatabase name=stores space=1\n");
  std::string path = dir_ + "\\host\\hostdbs.dat", chunk = dir_ + "\\host\\hostdbs2.dat";
  struct {
    std::string command;
    std::vector<std::string> lines;
    std::string logged;  // what the space utility's log then holds ("" for a listing)
  } cases[] = {
      {"databases",
       {"SnapshotDatabases: result 0, status 0 KBX_OK", "sysmaster", "stores",
        "LCSnapshotDatabases: result 0, status 0 KBX_OK", "sysmaster locale en_US.819", "stores locale"}},
      {"databases rootdbs",
       {"SnapshotSpaceDatabases rootdbs: result 0, status 0 KBX_OK", "sysmaster", "stores",
        "LCSnapshotSpaceDatabases rootdbs: result 0, status 0 KBX_OK", "sysmaster locale en_US.819"}},
      {"add-space hostdbs dbspace \"" + path + "\" 64",
       {"AddSpaces: result 0, status 0 KBX_OK", "GetRSAMMessage: 0"},
       "| baspaces -c -d hostdbs -p " + path + " -s 64 -o 0"},
      {"add-chunk hostdbs \"" + chunk + "\" 32",
       {"AddStorages: result 0, status 0 KBX_OK", "GetRSAMMessage: 0"},
       "| baspaces -a hostdbs -p " + chunk + " -s 32 -o 0"},
      {"drop-chunk hostdbs \"" + chunk + "\"",
       {"DeleteStorages: result 0, status 0 KBX_OK", "GetRSAMMessage: 0"},
       "| baspaces -d hostdbs -p " + chunk + " -o 0 -y"},
      {"drop-space hostdbs",
       {"DeleteSpaces hostdbs: result 0, status 0 KBX_OK", "GetRSAMMessage: 0"},
       "| baspaces -d hostdbs -y"},
  };
  for (auto &c : cases) {
    ExpectHostLines(c.command, c.lines);
    if (c.logged.empty()) continue;
    std::string log = sim_.Command("baspace-log");
    EXPECT_NE(std::string::npos, log.find(c.logged)) << c.command << "\n" << log;
  }
  struct stat st;
  EXPECT_NE(0, stat(path.c_str(), &st)) << "the dropped space's chunk file is removed";
  EXPECT_NE(0, stat(chunk.c_str(), &st)) << "and the dropped chunk's";
}

}  // namespace
