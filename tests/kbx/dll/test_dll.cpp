// The built keelbox.dll as the administration program uses it: its export table, binding by
// decorated name, and the per-thread engines of threads made before and after the load.
#include <windows.h>

#include <gtest/gtest.h>

#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/heap_in_use.h"

namespace {

std::string build_dir() {
  const char *b = getenv("KBX_BUILD_DIR");
  return b ? b : "..";
}

std::string source_dir() {
  const char *s = getenv("KBX_SOURCE_DIR");
  return s ? s : "../..";
}

// The decorated names of the management exports, as the administration program binds them.
const char *const kManagementExports[] = {
    "?InitKBXCheck@@YAHPAH@Z", "?GetRSAMMessage@@YAHPAH@Z", "?AcquireEngineState@@YAHPAH@Z",
    "?ChangeEngineState@@YAHHPAH@Z", "?GetConnectedUsers@@YAHPAPAXPAH@Z",
    "?AcquireSessions@@YAHPAPAXPAH@Z", "?SnapshotSQL@@YAHHPAPAXPAH@Z", "?KillSession@@YAHHPAH@Z",
    "?KBXDelete@@YAXPAX@Z", "?AddMirroring@@YAHPAXPAH@Z", "?AddSpaces@@YAHPAXPAH@Z",
    "?AddStorages@@YAHPAXPAH@Z", "?DeleteMirroring@@YAHPADPAH@Z", "?DeleteSpaces@@YAHPADPAH@Z",
    "?DeleteStorages@@YAHPAXPAH@Z", "?AcquireSpaces@@YAHPAPAXPAH@Z",
    "?AcquireStorages@@YAHPADPAPAXPAH@Z", "?SnapshotDatabases@@YAHPAPAXPAH@Z",
    "?SnapshotSpaceDatabases@@YAHPADPAPAXPAH@Z", "?AcquireLocks@@YAHPAH0@Z",
    "?AcquireDiskCapacity@@YAHPAPAXPAH@Z", "?AcquireLogCapacity@@YAHPAH0@Z",
    "?GetBaconfig@@YAHPAPADPAH@Z", "?AcquireMemCapacity@@YAHPAH0@Z",
    "?GetBaconfigBuffers@@YAHPAJPAH@Z", "?GetBaconfigLocks@@YAHPAJPAH@Z",
    "?SetBaconfigBuffers@@YAHPAJPAH@Z", "?SetBaconfigLocks@@YAHPAJPAH@Z",
    "?AcquireMachineNames@@YAHPAPAXPAH@Z", "?SnapshotMirrorStatus@@YAHPAH0@Z",
    "?SnapshotBasaltPageSize@@YAHPAH0@Z", "?LCSnapshotDatabases@@YAHPAPAXPAH@Z",
    "?LCSnapshotSpaceDatabases@@YAHPADPAPAXPAH@Z", "?LCSnapshotSQL@@YAHHPAPAXPAH@Z",
};

// Names read from the PE export directory of a DLL file.
std::vector<std::string> pe_export_names(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> img((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> names;
  if (img.size() < sizeof(IMAGE_DOS_HEADER)) return names;
  auto dos = (const IMAGE_DOS_HEADER *)img.data();
  auto nt = (const IMAGE_NT_HEADERS32 *)(img.data() + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE ||
      nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC)
    return names;
  const IMAGE_DATA_DIRECTORY &dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  auto sections = IMAGE_FIRST_SECTION(nt);
  auto offset_of = [&](DWORD rva) -> size_t {
    for (int i = 0; i < nt->FileHeader.NumberOfSections; ++i) {
      const IMAGE_SECTION_HEADER &s = sections[i];
      if (rva >= s.VirtualAddress && rva < s.VirtualAddress + std::max(s.Misc.VirtualSize, s.SizeOfRawData))
        return rva - s.VirtualAddress + s.PointerToRawData;
    }
    return 0;
  };
  if (!dir.VirtualAddress) return names;
  auto exp = (const IMAGE_EXPORT_DIRECTORY *)(img.data() + offset_of(dir.VirtualAddress));
  auto name_rvas = (const DWORD *)(img.data() + offset_of(exp->AddressOfNames));
  for (DWORD i = 0; i < exp->NumberOfNames; ++i)
    names.push_back(img.data() + offset_of(name_rvas[i]));
  return names;
}

// The exported names the sources list: "decorated = symbol" lines of the export fragments.
std::set<std::string> listed_exports() {
  std::set<std::string> names;
  const char *dirs[] = {"oslib", "servermem", "asf", "vox", "sqltypes", "belib", "kbx", "rastro"};
  for (const char *d : dirs) {
    for (const char *kind : {"both", "keelbox"}) {
      WIN32_FIND_DATAA fd;
      std::string pattern = source_dir() + "/" + d + "/*." + kind + ".exports";
      HANDLE h = FindFirstFileA(pattern.c_str(), &fd);
      if (h == INVALID_HANDLE_VALUE) continue;
      do {
        std::ifstream in(source_dir() + "/" + d + "/" + fd.cFileName);
        std::string line;
        while (std::getline(in, line)) {
          size_t start = line.find_first_not_of(" \t");
          if (start == std::string::npos || line[start] == ';') continue;
          std::istringstream words(line.substr(start));
          std::string name;
          words >> name;
          if (!name.empty() && name != "EXPORTS") names.insert(name);
        }
      } while (FindNextFileA(h, &fd));
      FindClose(h);
    }
  }
  return names;
}

TEST(Exports, TableMatchesTheListedNames) {
  std::vector<std::string> exported = pe_export_names(build_dir() + "/bin/keelbox.dll");
  ASSERT_FALSE(exported.empty()) << "no export table read from keelbox.dll";
  std::set<std::string> have(exported.begin(), exported.end());
  std::set<std::string> listed = listed_exports();
  EXPECT_EQ(listed, have);

  // Every name of the management family is spelled as the administration program binds it.
  std::set<std::string> known(std::begin(kManagementExports), std::end(kManagementExports));
  for (const std::string &name : have) {
    if (name[0] == '?') {
      EXPECT_TRUE(known.count(name)) << "unknown decorated name " << name;
    }
  }

  // The frame's exports are there now.
  EXPECT_TRUE(have.count("?InitKBXCheck@@YAHPAH@Z"));
  EXPECT_TRUE(have.count("?KBXDelete@@YAXPAX@Z"));
}

typedef int (*init_fn)(int *);
typedef void (*delete_fn)(void *);

HMODULE g_lib;
init_fn g_init;

struct Waiter {
  HANDLE ready;
  HANDLE go;
  int status = -1;
  int result = -1;
};

DWORD WINAPI call_init_when_told(void *arg) {
  Waiter *w = (Waiter *)arg;
  SetEvent(w->ready);
  WaitForSingleObject(w->go, INFINITE);
  w->result = g_init(&w->status);
  return 0;
}

DWORD WINAPI call_init(void *arg) {
  Waiter *w = (Waiter *)arg;
  w->result = g_init(&w->status);
  return 0;
}

void set(const char *assignment) { _putenv(assignment); }

// One load of the library serves the binding and the per-thread engine checks.
TEST(Library, LoadBindAndThreadEngines) {
  set("CORVALISDIR=");
  set("CORVALISSERVER=");
  set("BACONFIG=");

  // A thread that exists before the load gets no thread attach.
  Waiter early;
  early.ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  early.go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE early_thread = CreateThread(nullptr, 0, call_init_when_told, &early, 0, nullptr);
  ASSERT_NE(nullptr, early_thread);
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(early.ready, 10000)) << "running before the load";

  g_lib = LoadLibraryA("keelbox.dll");
  ASSERT_NE(nullptr, g_lib) << "error " << GetLastError();
  for (const char *name : {"?InitKBXCheck@@YAHPAH@Z", "?KBXDelete@@YAXPAX@Z"})
    EXPECT_NE(nullptr, (void *)GetProcAddress(g_lib, name)) << name;
  g_init = (init_fn)(void *)GetProcAddress(g_lib, "?InitKBXCheck@@YAHPAH@Z");
  delete_fn del = (delete_fn)(void *)GetProcAddress(g_lib, "?KBXDelete@@YAXPAX@Z");
  ASSERT_NE(nullptr, g_init);
  ASSERT_NE(nullptr, del);

  // The loading thread's engine was built at load, without CORVALISDIR.
  int status = -1;
  EXPECT_EQ(0, g_init(&status));
  EXPECT_EQ(5002, status);
  del(nullptr);
  del(malloc(16));  // blocks come from the same C runtime heap

  // A thread made after the load is built from the environment at its attach.
  set("CORVALISDIR=C:\\kbx-no-such-dir");
  Waiter later;
  HANDLE t = CreateThread(nullptr, 0, call_init, &later, 0, nullptr);
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(t, 10000));
  CloseHandle(t);
  EXPECT_EQ(0, later.result);
  EXPECT_EQ(5052, later.status);

  // The early thread gets its engine on first use, from the environment of that moment.
  set("CORVALISSERVER=demo");
  SetEvent(early.go);
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(early_thread, 10000));
  CloseHandle(early_thread);
  CloseHandle(early.go);
  CloseHandle(early.ready);
  EXPECT_EQ(0, early.result);
  EXPECT_EQ(5053, early.status);

  // The loading thread still has its own engine.
  EXPECT_EQ(0, g_init(&status));
  EXPECT_EQ(5002, status);

  // Each thread's engine (some 400 bytes) goes with its thread, and the thread detach leaves
  // nothing behind: many short-lived threads do not grow the C runtime heap.
  size_t before = heap_in_use();
  for (int i = 0; i < 300; ++i) {
    Waiter w;
    HANDLE th = CreateThread(nullptr, 0, call_init, &w, 0, nullptr);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(th, 10000));
    CloseHandle(th);
    ASSERT_EQ(5053, w.status);
  }
  size_t after = heap_in_use();
  EXPECT_LT(after, before + 300 * 64) << "before " << before << " after " << after;

  EXPECT_TRUE(FreeLibrary(g_lib));
  set("CORVALISDIR=");
  set("CORVALISSERVER=");
}

}  // namespace
