// The library entry's attach rules and the Engine's construction from the environment,
// driven by calling the entry directly.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>

#include "kbx/engine.h"
#include "kbx/kbx.h"
#include "kbx/engine_slot.h"
#include "kbx/kbx_frame.h"
#include "kbx/kbx_result.h"
#include "oslib/nt_api.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved);

namespace {

HINSTANCE fake_module() { return (HINSTANCE)(intptr_t)0x10000000; }

// Sets the four variables the Engine reads; nullptr unsets one.
void set_env(const char *dir, const char *server, const char *config, const char *pagesize) {
  const char *names[] = {"CORVALISDIR", "CORVALISSERVER", "BACONFIG", "PAGESIZE"};
  const char *values[] = {dir, server, config, pagesize};
  for (int i = 0; i < 4; ++i) {
    std::string s = std::string(names[i]) + "=" + (values[i] ? values[i] : "");
    _putenv(s.c_str());
  }
}

void write_text(const std::string &path, const char *text) {
  FILE *f = fopen(path.c_str(), "w");
  if (f) {
    fputs(text, f);
    fclose(f);
  }
}

// A CORVALISDIR under the build with etc\baconfig.test and the template etc\baconfig.std in
// it; `name` picks the folder, `with_template` whether the template is there.
std::string make_install_dir(const char *name = "scratch-kbx-entry", bool with_template = true) {
  const char *build = getenv("KBX_BUILD_DIR");
  std::string dir = std::string(build ? build : ".") + "\\" + name;
  CreateDirectoryA(dir.c_str(), NULL);
  CreateDirectoryA((dir + "\\etc").c_str(), NULL);
  write_text(dir + "\\etc\\baconfig.test", "BUFFERS 200\nSHMBASE 0x0A000000\nSHMADD 8192\n");
  if (with_template) write_text(dir + "\\etc\\baconfig.std", "BUFFERS 100\nLOCKS 2000\n");
  return dir;
}

TEST(Engine, StatusFromEnvironment) {
  std::string dir = make_install_dir();
  std::string bare = make_install_dir("scratch-kbx-entry-bare", false);
  std::string long_config(300, 'x');
  struct Case {
    const char *dir, *server, *config;
    int status;
  } cases[] = {
      {nullptr, nullptr, nullptr, KBX_NO_CORVALISDIR},
      {nullptr, "srv", "baconfig.test", KBX_NO_CORVALISDIR},
      {dir.c_str(), nullptr, "baconfig.test", KBX_NO_CORVALISSERVER},
      {dir.c_str(), "srv", nullptr, KBX_NO_BACONFIG},
      {dir.c_str(), "srv", "baconfig.none", KBX_CONFIG_UNUSABLE},
      {dir.c_str(), "srv", long_config.c_str(), KBX_CONFIG_UNUSABLE},  // path beyond 295
      {bare.c_str(), "srv", "baconfig.test", KBX_CONFIG_TEMPLATE},     // no baconfig.std
      {dir.c_str(), "srv", "baconfig.test", KBX_OK},
  };
  for (const Case &c : cases) {
    set_env(c.dir, c.server, c.config, nullptr);
    Engine e;
    EXPECT_EQ(c.status, e.status) << (c.dir ? "dir " : "no dir ") << (c.server ? "server " : "")
                                  << (c.config ? c.config : "");
    EXPECT_EQ(nullptr, e.sessions);
    EXPECT_EQ(nullptr, e.dbspaces);
    EXPECT_EQ(nullptr, e.databases);
    if (c.status == KBX_OK) {
      EXPECT_EQ(dir + "\\etc\\baconfig.test", std::string(e.config_path));
      EXPECT_STREQ(dir.c_str(), e.corvalisdir);
      EXPECT_EQ(dir, std::string(kbx_thread().corvalisdir));
      // Read from the configuration file; no server recorded, so no key.
      EXPECT_EQ(0x0A000000, e.shm_base);
      EXPECT_EQ(8192, e.shm_add);
      EXPECT_EQ(-1, e.shm_key);
    }
  }
  set_env(nullptr, nullptr, nullptr, nullptr);
}

TEST(Engine, PageSize) {
  struct Case {
    const char *value;
    int bytes;
  } cases[] = {
      {nullptr, 4096}, {"2", 2048}, {"4", 4096}, {"16", 16384},
      // not a positive number: the default, not a page size of 0 or less
      {"0", 4096}, {"-2", 4096}, {"abc", 4096},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.bytes, kbx_page_size_of(c.value)) << (c.value ? c.value : "unset");
    set_env(nullptr, nullptr, nullptr, c.value);
    Engine e;
    EXPECT_EQ(c.bytes, e.page_size) << (c.value ? c.value : "unset");
  }
  set_env(nullptr, nullptr, nullptr, nullptr);
}

TEST(ModelObject, SlotDefaults) {
  set_env(nullptr, nullptr, nullptr, nullptr);
  Engine e;
  ModelObject &root = e;
  EXPECT_EQ(0, root.Create());
  EXPECT_EQ(0, root.Kill());
  EXPECT_EQ(1, root.Lock());
  EXPECT_EQ(1, root.Unlock());
  ServerBase &base = e;
  EXPECT_EQ(0, base.Reserved());
  EXPECT_EQ(nullptr, base.SessionList());
}

TEST(ResultBlock, CountAndRecords) {
  void *block = kbx_block_new(3, 20);
  ASSERT_NE(nullptr, block);
  EXPECT_EQ(3, kbx_block_count(block));
  EXPECT_EQ((char *)block + 4 + 40, (char *)kbx_block_record(block, 20, 2));
  const char *rec = (const char *)kbx_block_record(block, 20, 2);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(0, rec[i]) << "records start zeroed";
  KBXDelete(block);

  void *empty = kbx_block_new(0, 564);
  ASSERT_NE(nullptr, empty);
  EXPECT_EQ(0, kbx_block_count(empty));
  KBXDelete(empty);
  EXPECT_EQ(nullptr, kbx_block_new(-1, 4));
  KBXDelete(nullptr);  // ignored
}

struct ThreadResult {
  long engines_after_attach = -1;
  int status = -1;
  long engines_after_detach = -1;
};

DWORD WINAPI attach_and_detach(void *arg) {
  ThreadResult *r = (ThreadResult *)arg;
  DllMain(fake_module(), DLL_THREAD_ATTACH, nullptr);
  r->engines_after_attach = kbx_engine_count();
  InitKBXCheck(&r->status);
  DllMain(fake_module(), DLL_THREAD_DETACH, nullptr);
  r->engines_after_detach = kbx_engine_count();
  return 0;
}

DWORD WINAPI first_use_without_attach(void *arg) {
  ThreadResult *r = (ThreadResult *)arg;
  InitKBXCheck(&r->status);  // no thread attach: the engine is made on first use
  r->engines_after_attach = kbx_engine_count();
  DllMain(fake_module(), DLL_THREAD_DETACH, nullptr);
  r->engines_after_detach = kbx_engine_count();
  return 0;
}

void run_thread(LPTHREAD_START_ROUTINE fn, ThreadResult *r) {
  HANDLE t = CreateThread(nullptr, 0, fn, r, 0, nullptr);
  ASSERT_NE(nullptr, t);
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(t, 10000));
  CloseHandle(t);
}

// One test walks the whole life of the library: attach, threads, refused attach, detach.
TEST(Entry, AttachRules) {
  set_env(nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(0, kbx_attach_count());
  ASSERT_EQ(0, kbx_engine_count());
  EXPECT_EQ(24, kbx_lock_size());

  // Process attach: count 1, lock made, the loading thread's engine made and lowered priority.
  ASSERT_TRUE(DllMain(fake_module(), DLL_PROCESS_ATTACH, nullptr));
  EXPECT_EQ(1, kbx_attach_count());
  EXPECT_TRUE(kbx_process_lock_exists());
  EXPECT_EQ(fake_module(), kbx_module_handle());
  EXPECT_EQ(1, kbx_engine_count());
  EXPECT_EQ(THREAD_PRIORITY_LOWEST, GetThreadPriority(GetCurrentThread()));
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
  int status = -1;
  EXPECT_EQ(0, InitKBXCheck(&status));
  EXPECT_EQ(KBX_NO_CORVALISDIR, status) << "construction result of the loading thread";

  // A thread's engine lives from its attach to its detach and reads the environment then.
  std::string dir = make_install_dir();
  set_env(dir.c_str(), nullptr, nullptr, nullptr);
  ThreadResult r;
  run_thread(attach_and_detach, &r);
  EXPECT_EQ(2, r.engines_after_attach);
  EXPECT_EQ(KBX_NO_CORVALISSERVER, r.status);
  EXPECT_EQ(1, r.engines_after_detach);
  EXPECT_EQ(0, InitKBXCheck(&status));
  EXPECT_EQ(KBX_NO_CORVALISDIR, status) << "the loading thread keeps its own engine";

  // A thread that never had a thread attach gets its engine on first use.
  ThreadResult early;
  run_thread(first_use_without_attach, &early);
  EXPECT_EQ(KBX_NO_CORVALISSERVER, early.status);
  EXPECT_EQ(2, early.engines_after_attach);
  EXPECT_EQ(1, early.engines_after_detach);

  // An engine that cannot be allocated: the slot stays empty and the status says so.
  kbx_fail_engine_allocations(1);
  ThreadResult starved;
  run_thread(first_use_without_attach, &starved);
  EXPECT_EQ(KBX_NO_ENGINE, starved.status);
  EXPECT_EQ(1, starved.engines_after_attach);
  kbx_fail_engine_allocations(0);

  // Loaded into someone else's process, a WinSock that cannot start fails the call only.
  nt_winsock_fail_next_start(WSASYSNOTREADY);
  char host[256];
  testing::internal::CaptureStdout();
  errno = 0;
  EXPECT_EQ(-1, nt_gethostname(host, sizeof host));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(14, errno);

  // A second process attach is refused; the detach that the runtime sends after a refused
  // attach leaves the accepted attach intact.
  HINSTANCE other = (HINSTANCE)(intptr_t)0x20000000;
  EXPECT_FALSE(DllMain(other, DLL_PROCESS_ATTACH, nullptr));
  EXPECT_EQ(fake_module(), kbx_module_handle());
  EXPECT_EQ(1, kbx_attach_count());
  EXPECT_TRUE(DllMain(other, DLL_PROCESS_DETACH, nullptr));
  EXPECT_EQ(1, kbx_attach_count());
  EXPECT_TRUE(kbx_process_lock_exists());
  EXPECT_EQ(1, kbx_engine_count());
  EXPECT_EQ(0, InitKBXCheck(&status));
  EXPECT_EQ(KBX_NO_CORVALISDIR, status);

  // Process detach: count 0, lock gone, the thread's engine deleted.
  EXPECT_TRUE(DllMain(fake_module(), DLL_PROCESS_DETACH, nullptr));
  EXPECT_EQ(0, kbx_attach_count());
  EXPECT_FALSE(kbx_process_lock_exists());
  EXPECT_EQ(0, kbx_engine_count());

  // The library can be attached again afterwards.
  EXPECT_TRUE(DllMain(fake_module(), DLL_PROCESS_ATTACH, nullptr));
  EXPECT_EQ(1, kbx_attach_count());
  EXPECT_EQ(1, kbx_engine_count());
  EXPECT_TRUE(DllMain(fake_module(), DLL_PROCESS_DETACH, nullptr));
  EXPECT_EQ(0, kbx_engine_count());
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
  set_env(nullptr, nullptr, nullptr, nullptr);
}

DWORD WINAPI hold_lock(void *arg) {
  volatile LONG *flag = (volatile LONG *)arg;
  kbx_enter_process_lock();
  InterlockedExchange(flag, 1);
  kbx_leave_process_lock();
  return 0;
}

TEST(ProcessLock, RecursiveAndExclusive) {
  kbx_create_process_lock();
  kbx_enter_process_lock();
  kbx_enter_process_lock();  // recursive on one thread
  volatile LONG entered = 0;
  HANDLE t = CreateThread(nullptr, 0, hold_lock, (void *)&entered, 0, nullptr);
  Sleep(100);
  EXPECT_EQ(0, entered) << "another thread waits while the lock is held";
  kbx_leave_process_lock();
  kbx_leave_process_lock();
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(t, 10000));
  EXPECT_EQ(1, entered);
  CloseHandle(t);
  kbx_delete_process_lock();
  EXPECT_FALSE(kbx_process_lock_exists());
}

}  // namespace
