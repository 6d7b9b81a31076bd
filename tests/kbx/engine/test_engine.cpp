// The Engine against the server simulator: mode word and liveness to state, the state check of
// the exports, the request slot, the state changes driven by requests, and BUFFERS / LOCKS
// through the configuration file. Linked with the object model, so the waits are shortened
// through the clock seam (the delivered library waits the full times).
#include <windows.h>

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "kbx/engine.h"
#include "kbx/kbx.h"
#include "kbx/kbx_check.h"
#include "kbx/kbx_clock.h"
#include "kbx/engine_slot.h"
#include "kbx/kbx_frame.h"
#include "kbx/session.h"
#include "kbx/spaces.h"
#include "oslib/nt_shm.h"
#include "tests/common/basaltsim_client.h"
#include "tests/kbx/engine_fixture.h"

namespace {

const int kKey = 0x4B450100;  // distinct from every other test program's servers

// The thread's engine, built afresh from the environment as it is now.
Engine *fresh_thread_engine() {
  kbx_thread_teardown();
  return kbx_thread_setup();
}

// The requests the simulator has taken: "C/A,C/A,...".
std::string taken(BasaltSim &sim) {
  std::string line = sim.Command("requests");
  size_t at = line.find("codes=");
  return at == std::string::npos ? "?" + line : line.substr(at + 6);
}

struct Env : ::testing::Environment {
  void SetUp() override {
    kbx_set_wait_divisor(100);
    // This process writes the server's memory as a DBSA member would.
    nt_shm_set_access_override(1);
  }
};
::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new Env);

TEST(EngineState, ModeWordAndLivenessGiveTheState) {
  EngineInstall inst("kbx-engine-mode", kKey);
  BasaltSim sim;
  ASSERT_TRUE(sim.Start(inst.Scenario())) << sim.error();
  std::string tid = std::to_string(sim.Field("tid"));
  struct Case {
    int word;
    const char *thread;  // "live", "zero": main thread id 0 in the server block
    int mode, state;
  } cases[] = {
      {0, "live", 4, 2}, {1, "live", 1, 1}, {2, "live", 4, 2}, {3, "live", 4, 2},
      {4, "live", 4, 2}, {5, "live", 5, 0}, {6, "live", 6, 0},
      {5, "zero", 4, 2}, {1, "zero", 4, 2},
  };
  for (const Case &c : cases) {
    ASSERT_EQ("ok", sim.Command("poke root+900 i16 " + std::to_string(c.word)));
    ASSERT_EQ("ok", sim.Command(std::string("poke server+1728 i32 ") + (c.thread[0] == 'z' ? "0" : tid.c_str())));
    Engine e;
    ASSERT_EQ(KBX_OK, e.status);
    EXPECT_EQ(c.mode, e.ServerMode()) << "mode word " << c.word << ", thread " << c.thread;
    EXPECT_EQ(c.mode, e.status) << "the raw mode is kept in the status word";
    EXPECT_EQ(c.state, e.Refresh()) << "mode word " << c.word << ", thread " << c.thread;
    int state = -1;
    fresh_thread_engine();
    EXPECT_EQ(0, AcquireEngineState(&state));
    EXPECT_EQ(c.state, state);
  }
  // A main thread that has ended: off-line whatever the mode word says.
  ASSERT_EQ("ok", sim.Command("poke root+900 i16 5"));
  ASSERT_EQ("ok", sim.Command("end-main"));
  Sleep(200);
  {
    Engine e;
    EXPECT_EQ(4, e.ServerMode());
    EXPECT_EQ(2, e.Refresh());
  }
  sim.Stop();
  // No server at all: not attachable, off-line.
  Engine e;
  EXPECT_EQ(7, e.ServerMode());
  EXPECT_EQ(2, e.Refresh());
  int state = -1;
  EXPECT_EQ(0, AcquireEngineState(&state));
  EXPECT_EQ(2, state);
}

TEST(EngineState, CheckingExportsAnswerOfflineFirst) {
  EngineInstall inst("kbx-engine-check", kKey + 0x10);
  fresh_thread_engine();
  // Off-line (no server): -999 with 4000; the block pointer is emptied only when given.
  int status = -1;
  void *block = &status;
  EXPECT_EQ(nullptr, kbx_checked_engine(&status, &block));
  EXPECT_EQ(KBX_OFFLINE, status);
  EXPECT_EQ(nullptr, block);
  status = -1;
  EXPECT_EQ(nullptr, kbx_checked_engine(&status));
  EXPECT_EQ(KBX_OFFLINE, status);

  // Every checking export: -999/4000 off-line. Seven listing exports also empty the caller's
  // block pointer; every other output is left as it was.
  struct Export {
    const char *name;
    bool nulls_block;
    int (*call)(void **block, int *value, int *status);
  } exports[] = {
      {"SnapshotMirrorStatus", false, [](void **, int *v, int *st) { return SnapshotMirrorStatus(v, st); }},
      {"GetConnectedUsers", true, [](void **b, int *, int *st) { return GetConnectedUsers(b, st); }},
      {"AcquireSessions", true, [](void **b, int *, int *st) { return AcquireSessions(b, st); }},
      {"SnapshotSQL", true, [](void **b, int *, int *st) { return SnapshotSQL(1, b, st); }},
      {"LCSnapshotSQL", true, [](void **b, int *, int *st) { return LCSnapshotSQL(1, b, st); }},
      {"AcquireMachineNames", true, [](void **b, int *, int *st) { return AcquireMachineNames(b, st); }},
      {"KillSession", false, [](void **, int *, int *st) { return KillSession(1, st); }},
      {"AcquireSpaces", true, [](void **b, int *, int *st) { return AcquireSpaces(b, st); }},
      {"AcquireStorages", true,
       [](void **b, int *, int *st) {
         char name[] = "rootdbs";
         return AcquireStorages(name, b, st);
       }},
      {"AcquireDiskCapacity", false, [](void **b, int *, int *st) { return AcquireDiskCapacity(b, st); }},
      {"AcquireLocks", false, [](void **, int *v, int *st) { return AcquireLocks(v, st); }},
      {"AcquireMemCapacity", false, [](void **, int *v, int *st) { return AcquireMemCapacity(v, st); }},
      {"AcquireLogCapacity", false, [](void **, int *v, int *st) { return AcquireLogCapacity(v, st); }},
  };
  for (const Export &x : exports) {
    int value = 12345;
    void *out = &value;
    status = -1;
    EXPECT_EQ(KBX_FAILED, x.call(&out, &value, &status)) << x.name;
    EXPECT_EQ(KBX_OFFLINE, status) << x.name;
    EXPECT_EQ(12345, value) << x.name;
    EXPECT_EQ(x.nulls_block ? nullptr : (void *)&value, out) << x.name;
  }
  // The exports that do not check answer off-line too.
  int bytes = 0;
  EXPECT_EQ(0, SnapshotBasaltPageSize(&bytes, &status));
  EXPECT_EQ(4096, bytes);
  long buffers = 0;
  EXPECT_EQ(0, GetBaconfigBuffers(&buffers, &status));
  EXPECT_EQ(200, buffers);

  // On-line and quiescent: the check passes and leaves the block; the mirror word is read.
  BasaltSim sim;
  ASSERT_TRUE(sim.Start(inst.Scenario(5, "poke root+1028 i16 3\n"))) << sim.error();
  for (int mode : {5, 1}) {
    ASSERT_EQ("ok", sim.Command("poke root+900 i16 " + std::to_string(mode)));
    block = &status;
    EXPECT_NE(nullptr, kbx_checked_engine(&status, &block));
    EXPECT_EQ(&status, block);
    int value = -1;
    EXPECT_EQ(0, SnapshotMirrorStatus(&value, &status));
    EXPECT_EQ(KBX_OK, status);
    EXPECT_EQ(3, value);
  }
}

TEST(EngineState, RequestSlot) {
  EngineInstall inst("kbx-engine-slot", kKey + 0x20);
  BasaltSim sim;
  ASSERT_TRUE(sim.Start(inst.Scenario())) << sim.error();
  Engine e;
  // Taken: the argument travels with its code.
  EXPECT_EQ(0, e.PostRequest(3, 42));
  EXPECT_EQ(0, e.status);
  EXPECT_EQ("3/42", taken(sim));
  // Ours never taken: -2. Another request pending all along: -1, and ours is not written.
  ASSERT_EQ("ok", sim.Command("slot keep"));
  EXPECT_EQ(-2, e.PostRequest(4, 0));
  EXPECT_EQ(-2, e.status);
  EXPECT_EQ(-1, e.PostRequest(10, 7));
  EXPECT_EQ(-1, e.status);
  ASSERT_EQ("ok", sim.Command("slot take"));
  Sleep(200);
  EXPECT_EQ("3/42,4/0", taken(sim)) << "the pending request is the server's to take";

  // A process that may only read the server's memory: status 7, nothing written.
  nt_shm_set_access_override(0);
  {
    Engine reader;
    EXPECT_EQ(7, reader.PostRequest(6, 1));
    EXPECT_EQ(7, reader.status);
  }
  nt_shm_set_access_override(1);
  Sleep(200);
  EXPECT_EQ("3/42,4/0", taken(sim));
  EXPECT_EQ("ok server=", sim.Command("info").substr(0, 10));
}

TEST(EngineState, StateChangesPostTheirRequests) {
  EngineInstall inst("kbx-engine-change", kKey + 0x30);
  struct Case {
    int mode;          // the server's mode at the start
    const char *slot;  // take or keep
    int target;        // exported state asked for
    const char *requests;
    int result, status, state;
  } cases[] = {
      {5, "take", 0, "", 0, 0, 0},
      {5, "take", 1, "2/0,5/0", 0, 0, 1},
      {1, "take", 1, "", 0, 0, 1},
      {1, "take", 0, "6/0", 0, 0, 0},
      {1, "take", 2, "7/0", 0, 0, 2},
      {5, "take", 2, "5/0,7/0", 0, 0, 2},
      {5, "keep", 1, "", KBX_FAILED, KBX_STATE_NOT_REACHED, 0},
      {1, "keep", 0, "", KBX_FAILED, KBX_STATE_NOT_REACHED, 1},
      {5, "take", 3, "", KBX_FAILED, KBX_STATE_NOT_REACHED, 0},  // no such state: nothing done
      {6, "take", 1, "", KBX_FAILED, KBX_STATE_NOT_REACHED, 0},  // a mode no change starts from
      {4, "take", 2, "", 0, 0, 2},  // already off-line: no request, only the segments let go
      // a server that ignores the off-line step stays on-line uninitialised: not a success
      {5, "keep", 10, "", KBX_FAILED, KBX_STATE_NOT_REACHED, 0},
  };
  int n = 0;
  for (const Case &c : cases) {
    inst.key = kKey + 0x30 + n++;
    BasaltSim sim;
    ASSERT_TRUE(sim.Start(inst.Scenario(c.mode, std::string("slot ") + c.slot + "\n"))) << sim.error();
    fresh_thread_engine();
    int status = -1;
    std::string what = "from mode " + std::to_string(c.mode) + " to state " + std::to_string(c.target) + " (" + c.slot + ")";
    EXPECT_EQ(c.result, ChangeEngineState(c.target, &status)) << what;
    EXPECT_EQ(c.status, status) << what;
    EXPECT_EQ(c.requests, taken(sim)) << what;
    int state = -1;
    AcquireEngineState(&state);
    EXPECT_EQ(c.state, state) << what;
  }
}

// A host whose user may only read the server's memory cannot post a change: nothing is
// written, the server stays where it was, and the change does not sit out the mode waits
// (some four minutes in the delivered library) for a mode nobody asked for.
TEST(EngineState, ReaderChangesPostNothingAndDoNotWait) {
  EngineInstall inst("kbx-engine-reader", kKey + 0x60);
  struct Case { int mode, target, state; } cases[] = {{5, 1, 0}, {5, 2, 0}, {1, 0, 1}, {1, 2, 1}};
  int n = 0;
  for (const Case &c : cases) {
    inst.key = kKey + 0x60 + n++;
    BasaltSim sim;
    ASSERT_TRUE(sim.Start(inst.Scenario(c.mode))) << sim.error();
    fresh_thread_engine();
    std::string what = "from mode " + std::to_string(c.mode) + " to state " + std::to_string(c.target);
    nt_shm_set_access_override(0);
    int status = -1;
    DWORD t0 = GetTickCount();
    EXPECT_EQ(KBX_FAILED, ChangeEngineState(c.target, &status)) << what;
    DWORD took = GetTickCount() - t0;
    nt_shm_set_access_override(1);
    EXPECT_EQ(KBX_STATE_NOT_REACHED, status) << what;
    // The shortened mode waits alone come to 2.4 s here.
    EXPECT_LT(took, 1500u) << what << ": the change waited for a request it never posted";
    EXPECT_EQ("", taken(sim)) << what;
    int state = -1;
    AcquireEngineState(&state);
    EXPECT_EQ(c.state, state) << what;
  }
}

// Threads of the host reading the state side by side: the process lock serialises their
// attachments (the attach state is partly process-wide), so each sees the server on-line.
DWORD WINAPI read_states(void *arg) {
  int *bad = static_cast<int *>(arg);
  for (int i = 0; i < 40; ++i) {
    int state = -1;
    AcquireEngineState(&state);
    if (state != 0) ++*bad;
  }
  return 0;
}

TEST(EngineState, ThreadsReadTheStateSideBySide) {
  EngineInstall inst("kbx-engine-threads", kKey + 0x50);
  BasaltSim sim;
  ASSERT_TRUE(sim.Start(inst.Scenario())) << sim.error();
  int bad[4] = {};
  HANDLE threads[4];
  for (int i = 0; i < 4; ++i) threads[i] = CreateThread(nullptr, 0, read_states, &bad[i], 0, nullptr);
  Engine poster;
  for (int i = 0; i < 10; ++i) EXPECT_EQ(0, poster.PostRequest(10, i));
  WaitForMultipleObjects(4, threads, TRUE, 60000);
  for (int i = 0; i < 4; ++i) {
    CloseHandle(threads[i]);
    EXPECT_EQ(0, bad[i]) << "thread " << i;
  }
  EXPECT_EQ("10/0,10/1,10/2,10/3,10/4,10/5,10/6,10/7,10/8,10/9", taken(sim));
}

TEST(EngineConfig, BuffersAndLocksThroughTheFile) {
  EngineInstall inst("kbx-engine-config", kKey + 0x40);
  _putenv("PAGESIZE=");
  fresh_thread_engine();
  int status = -1;
  long v = 0;
  EXPECT_EQ(0, GetBaconfigBuffers(&v, &status));
  EXPECT_EQ(0, status);
  EXPECT_EQ(200, v);
  EXPECT_EQ(0, GetBaconfigLocks(&v, &status));
  EXPECT_EQ(3000, v);
  long buffers = 512, locks = 4096;
  EXPECT_EQ(0, SetBaconfigBuffers(&buffers, &status));
  EXPECT_EQ(0, status);
  EXPECT_EQ(0, SetBaconfigLocks(&locks, &status));
  EXPECT_EQ(0, GetBaconfigBuffers(&v, &status));
  EXPECT_EQ(512, v);
  EXPECT_EQ(0, GetBaconfigLocks(&v, &status));
  EXPECT_EQ(4096, v);
  std::string text = testtmp::read_file(inst.config);
  EXPECT_NE(std::string::npos, text.find("# our buffers")) << text;
  EXPECT_NE(std::string::npos, text.find("512")) << text;

  char *path = nullptr;
  EXPECT_EQ(0, GetBaconfig(&path, &status));
  ASSERT_NE(nullptr, path);
  EXPECT_EQ(inst.config, std::string(path));
  KBXDelete(path);

  int bytes = 0;
  EXPECT_EQ(0, SnapshotBasaltPageSize(&bytes, &status));
  EXPECT_EQ(4096, bytes);
  _putenv("PAGESIZE=2");
  fresh_thread_engine();
  EXPECT_EQ(0, SnapshotBasaltPageSize(&bytes, &status));
  EXPECT_EQ(2048, bytes);
  _putenv("PAGESIZE=");

  // The file or the template gone after construction: the status of the failed read.
  fresh_thread_engine();
  DeleteFileA((inst.dir + "\\etc\\baconfig.std").c_str());
  v = 77;
  EXPECT_EQ(KBX_FAILED, GetBaconfigBuffers(&v, &status));
  EXPECT_EQ(KBX_CONFIG_TEMPLATE, status);
  EXPECT_EQ(77, v);
  testtmp::write_file(inst.dir + "\\etc\\baconfig.std", "BUFFERS 1\n");
  DeleteFileA(inst.config.c_str());
  EXPECT_EQ(KBX_FAILED, SetBaconfigLocks(&locks, &status));
  EXPECT_EQ(KBX_CONFIG_UNUSABLE, status);
}

// The installation in build\scratch-kbx-rodir, whose etc folder the test's set-up step made
// unwritable (see CMakeLists.txt): the configuration file cannot be rewritten there.
TEST(EngineConfig, UnwritableDirectoryGives5037) {
  const char *build = getenv("KBX_BUILD_DIR");
  ASSERT_NE(nullptr, build);
  char full[MAX_PATH];
  GetFullPathNameA((std::string(build) + "\\scratch-kbx-rodir").c_str(), MAX_PATH, full, nullptr);
  std::string dir = full;
  std::string probe = dir + "\\etc\\probe.tmp";
  HANDLE h = CreateFileA(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    DeleteFileA(probe.c_str());
    GTEST_SKIP() << "the set-up could not make " << dir << "\\etc unwritable";
  }
  std::string before = testtmp::read_file(dir + "\\etc\\baconfig.ro");
  ASSERT_FALSE(before.empty()) << "no fixture in " << dir;
  EngineInstall::SetEnv(dir.c_str(), "kbx-rodir", "baconfig.ro");
  fresh_thread_engine();
  int status = -1;
  long v = 0;
  EXPECT_EQ(0, GetBaconfigBuffers(&v, &status));
  EXPECT_EQ(150, v);
  long buffers = 999;
  EXPECT_EQ(KBX_FAILED, SetBaconfigBuffers(&buffers, &status));
  EXPECT_EQ(KBX_CONFIG_REWRITE, status);
  EXPECT_EQ(before, testtmp::read_file(dir + "\\etc\\baconfig.ro"));
}

}  // namespace
