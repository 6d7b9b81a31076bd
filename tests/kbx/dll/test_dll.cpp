// The built keelbox.dll as the administration program uses it: its export table, binding by
// decorated name, and the per-thread engines of threads made before and after the load.
#include <windows.h>

#include <gtest/gtest.h>

#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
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
std::set<std::string> listed_exports(std::initializer_list<const char *> kinds = {"both", "keelbox"}) {
  std::set<std::string> names;
  const char *dirs[] = {"oslib", "servermem", "asf", "vox", "sqltypes", "belib", "kbx", "rastro"};
  for (const char *d : dirs) {
    for (const char *kind : kinds) {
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

  // All 34 management names are there.
  for (const char *name : kManagementExports) EXPECT_TRUE(have.count(name)) << "missing " << name;
  EXPECT_EQ(34u, known.size());
}

// The locale library's host hooks, by the decorated names both binaries export.
const char *const kLocaleHooks[] = {
    "_vx_ext_errno@4",  "_vx_ext_getenv@4", "_vx_ext_malloc@4",   "_vx_ext_free@4",
    "_vx_ext_fopen@8",  "_vx_ext_fclose@4", "_vx_ext_fgetc@4",    "_vx_ext_getc@4",
    "_vx_ext_ungetc@8", "_vx_ext_fgets@12", "_vx_ext_fwrite@16",  "_vx_ext_feof@4",
    "_vx_ext_ferror@4", "_vx_ext_currdate@4", "_vx_ext_currtime@4",
};

TEST(Exports, BothBinariesExportTheLocaleHooks) {
  std::vector<std::string> dll = pe_export_names(build_dir() + "/bin/keelbox.dll");
  std::vector<std::string> exe = pe_export_names(build_dir() + "/bin/rastro.exe");
  std::set<std::string> in_dll(dll.begin(), dll.end()), in_exe(exe.begin(), exe.end());
  for (const char *name : kLocaleHooks) {
    EXPECT_TRUE(in_dll.count(name)) << "keelbox.dll lacks " << name;
    EXPECT_TRUE(in_exe.count(name)) << "rastro.exe lacks " << name;
  }
  // rastro.exe exports exactly what its fragments list.
  EXPECT_EQ(listed_exports({"both", "rastro"}), in_exe);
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

// Runs after the thread-engine checks, which need the first load of the library.
// The hooks answer through the DLL as the locale library calls them (standard call).
TEST(Library, LocaleHooksAnswerThroughTheDll) {
  HMODULE lib = LoadLibraryA("keelbox.dll");
  ASSERT_NE(nullptr, lib) << "error " << GetLastError();
  auto bind = [&](const char *name) {
    void *p = (void *)GetProcAddress(lib, name);
    EXPECT_NE(nullptr, p) << name;
    return p;
  };
  auto errno_hook = (int *(__stdcall *)(void *))bind("_vx_ext_errno@4");
  auto getenv_hook = (char *(__stdcall *)(const char *))bind("_vx_ext_getenv@4");
  auto malloc_hook = (void *(__stdcall *)(size_t))bind("_vx_ext_malloc@4");
  auto free_hook = (void(__stdcall *)(void *))bind("_vx_ext_free@4");
  auto fopen_hook = (void *(__stdcall *)(const char *, const char *))bind("_vx_ext_fopen@8");
  auto fgetc_hook = (int(__stdcall *)(void *))bind("_vx_ext_fgetc@4");
  auto ungetc_hook = (int(__stdcall *)(int, void *))bind("_vx_ext_ungetc@8");
  auto fgets_hook = (char *(__stdcall *)(char *, int, void *))bind("_vx_ext_fgets@12");
  auto fwrite_hook = (int(__stdcall *)(const void *, size_t, size_t, void *))bind("_vx_ext_fwrite@16");
  auto feof_hook = (int(__stdcall *)(void *))bind("_vx_ext_feof@4");
  auto fclose_hook = (int(__stdcall *)(void *))bind("_vx_ext_fclose@4");
  auto date_hook = (int(__stdcall *)(void *))bind("_vx_ext_currdate@4");
  auto time_hook = (int(__stdcall *)(void *))bind("_vx_ext_currtime@4");
  ASSERT_FALSE(HasFatalFailure());
  if (!errno_hook || !getenv_hook || !malloc_hook || !free_hook || !fopen_hook || !fgetc_hook ||
      !ungetc_hook || !fgets_hook || !fwrite_hook || !feof_hook || !fclose_hook || !date_hook ||
      !time_hook)
    return;

  int object[2] = {0, 0};
  EXPECT_EQ(&object[0], errno_hook(object));
  _putenv("DBPATH=");
  ASSERT_NE(nullptr, getenv_hook("DBPATH"));
  EXPECT_STREQ(".", getenv_hook("DBPATH"));  // the host table's built-in default
  void *block = malloc_hook(32);
  ASSERT_NE(nullptr, block);
  free_hook(block);

  std::string path = build_dir() + "/bin/kbx_test_dll_hooks.txt";
  void *out = fopen_hook(path.c_str(), "w");
  ASSERT_NE(nullptr, out);
  EXPECT_EQ(2, fwrite_hook("ab", 1, 2, out));
  EXPECT_EQ(3, fwrite_hook("\ncd", 1, 3, out));
  EXPECT_EQ(0, fclose_hook(out));
  void *in = fopen_hook(path.c_str(), "r");
  ASSERT_NE(nullptr, in);
  EXPECT_EQ('a', fgetc_hook(in));
  EXPECT_EQ('a', ungetc_hook('a', in));
  char line[8];
  ASSERT_NE(nullptr, fgets_hook(line, sizeof line, in));
  EXPECT_STREQ("ab\n", line);
  fgets_hook(line, sizeof line, in);
  EXPECT_EQ(-1, fgetc_hook(in));
  EXPECT_NE(0, feof_hook(in));
  EXPECT_EQ(0, fclose_hook(in));
  DeleteFileA(path.c_str());

  int16_t date[3] = {0, 0, 0};
  EXPECT_EQ(0, date_hook(date));
  SYSTEMTIME now;
  GetLocalTime(&now);
  EXPECT_EQ(now.wYear, date[2]);
  EXPECT_EQ(now.wMonth, date[0]);
  int t[12];
  memset(t, 0x55, sizeof t);
  EXPECT_EQ(0, time_hook(t));
  EXPECT_EQ(0, t[0]);
  EXPECT_EQ(now.wYear - 1900, t[6]);
  EXPECT_EQ(now.wMonth - 1, t[5]);
  EXPECT_EQ(0, t[10]);
  EXPECT_EQ(0, t[11]);
  EXPECT_TRUE(FreeLibrary(lib));
}

// The registry functions: the same twelve plain names in keelbox.dll and rastro.exe, each
// binary carrying the string table they take their key and value names from, and __stdcall.
TEST(RegistryExports, TwelveNamesAndTheStringTableInBothBinaries) {
  const char *const registry[] = {"CvlsRegEnv",      "CvlsRegGetEnv",      "CvlsRegGetEnvEnum",   "CvlsRegSetEnv",
                                  "CvlsRegNetrc",    "CvlsRegNetrcEnum",   "CvlsRegProtocolEnum", "CvlsRegSqlHosts",
                                  "CvlsRegSqlHostsEnum", "CvlsRegNoGroups", "CvlsRegGroupsEnum",   "EnP"};
  for (const char *binary : {"keelbox.dll", "rastro.exe"}) {
    SCOPED_TRACE(binary);
    std::vector<std::string> names = pe_export_names(build_dir() + "/bin/" + binary);
    std::set<std::string> have(names.begin(), names.end());
    for (const char *name : registry) EXPECT_TRUE(have.count(name)) << name;
    HMODULE image = LoadLibraryExA((build_dir() + "/bin/" + binary).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(nullptr, image);
    char text[64] = "";
    EXPECT_GT(LoadStringA(image, 40, text, sizeof text), 0);
    EXPECT_STREQ("SQLHOSTS", text);
    LoadStringA(image, 5, text, sizeof text);
    EXPECT_STREQ("Basalt\\CurrentVersion\\Environment", text);
    FreeLibrary(image);
  }

  HMODULE lib = LoadLibraryA("keelbox.dll");
  ASSERT_NE(nullptr, lib);
  typedef char *(WINAPI * enp_fn)(char *, const char *, const char *, int);
  enp_fn enp = (enp_fn)(void *)GetProcAddress(lib, "EnP");
  ASSERT_NE(nullptr, enp);
  char out[64];
  EXPECT_EQ(out, enp(out, "ab", "", 1));  // a wrong convention would unbalance the stack here
  EXPECT_EQ(0, strncmp(out, "EP 97 98  0", 11));

  // Inside the DLL the key and value names come from its own string table.
  typedef LONG(WINAPI * setenv_fn)(HKEY, const char *, DWORD);
  setenv_fn set_env = (setenv_fn)(void *)GetProcAddress(lib, "CvlsRegSetEnv");
  ASSERT_NE(nullptr, set_env);
  HKEY root;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\KbxDllRegistryTest", 0, nullptr, 0,
                                           KEY_ALL_ACCESS, nullptr, &root, nullptr));
  EXPECT_EQ(0, set_env(root, "DBDATE=Y4MD-", 1));
  HKEY env;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(root, "Software\\Corvalis\\Basalt\\CurrentVersion\\Environment", 0,
                                         KEY_READ, &env));
  char value[16] = "";
  DWORD type, size = sizeof value;
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(env, "DBDATE", nullptr, &type, (BYTE *)value, &size));
  EXPECT_STREQ("Y4MD-", value);
  RegCloseKey(env);
  for (const char *k : {"Software\\Corvalis\\Basalt\\CurrentVersion\\Environment",
                        "Software\\Corvalis\\Basalt\\CurrentVersion", "Software\\Corvalis\\Basalt",
                        "Software\\Corvalis", "Software"})
    RegDeleteKeyA(root, k);
  RegCloseKey(root);
  RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\KbxDllRegistryTest");
  FreeLibrary(lib);
}

}  // namespace
