// The launchers' decisions, driven through fakes and tables: gridsmith's splash switch, child
// path and command line, error messages and the whole launch (calls made, polls and waits);
// setup's 16-bit view of the system and its choice of installer; the splash library's
// settings and helpers; the resources built into gridsmith.exe.
#include <gtest/gtest.h>

#include "launchers/gridsmith/app_base.h"
#include "launchers/gridsmith/launch.h"
#include "launchers/gridsmith/qrksplash.h"
#include "launchers/gridsmith/resource.h"
#include "launchers/setup/setup_choice.h"

#include <stdio.h>
#include <vector>

namespace {

// ---------------------------------------------------------------- gridsmith decisions

TEST(GridsmithSwitch, NoSplashSwitchInAnyCase) {
  // The switch is a slash or dash directly followed by n and s in either case, wherever it stands:
  // "a-nSb" turns the splash off although the switch sits inside a word. "/N S" keeps it, because
  // the two letters must be adjacent, and so does "NS", which has no slash or dash.
  const struct { const char *line; bool splash; } rows[] = {
    {"", true},           {"/NS", false},      {"-NS", false},    {"-ns", false},
    {"/nS x", false},     {"x /Ns", false},    {"a-nSb", false},  {"/N S", true},
    {"NS", true},         {"/gsm", true},      {"--", true},      {"/ns-ns", false},
  };
  for (const auto &r : rows) EXPECT_EQ(gsm_wants_splash(r.line), r.splash) << "command line \"" << r.line << "\"";
  // A null command line counts as one without the switch.
  EXPECT_TRUE(gsm_wants_splash(nullptr));
}

TEST(GridsmithChild, PathAndCommandLine) {
  // The file name after the last backslash is replaced by cst110.sys, so a module given without a
  // folder yields the bare name. The path is quoted in every row, spaces or not. The arguments
  // follow "/gsm " untouched: the double space in "-ns  Foo" survives, and empty arguments leave a
  // trailing space.
  const struct { const char *module, *args, *path, *line; } rows[] = {
    {"C:\\Program Files\\CST\\gridsmith.exe", "", "C:\\Program Files\\CST\\cst110.sys",
     "\"C:\\Program Files\\CST\\cst110.sys\" /gsm "},
    {"C:\\cst\\gridsmith.exe", "-ns  Foo", "C:\\cst\\cst110.sys", "\"C:\\cst\\cst110.sys\" /gsm -ns  Foo"},
    {"\\\\host\\share\\g s\\gridsmith.exe", "/x", "\\\\host\\share\\g s\\cst110.sys",
     "\"\\\\host\\share\\g s\\cst110.sys\" /gsm /x"},
    {"gridsmith.exe", "a", "cst110.sys", "\"cst110.sys\" /gsm a"},
    {"C:\\gridsmith.exe", "\"q r\"", "C:\\cst110.sys", "\"C:\\cst110.sys\" /gsm \"q r\""},
  };
  for (const auto &r : rows) {
    const std::string path = gsm_child_path(r.module);
    EXPECT_EQ(path, r.path) << r.module;
    EXPECT_EQ(gsm_child_command_line(path, r.args), r.line) << r.module;
  }
}

TEST(GridsmithChild, ErrorToMessage) {
  // Windows' file-not-found (2) and path-not-found (3) share one message. Codes without a message
  // of their own, here also 0 and 193 (bad executable format), must fall back to the unknown-error
  // text.
  const struct { DWORD error; UINT id; } rows[] = {
    {2, IDS_LOAD_NOT_FOUND}, {3, IDS_LOAD_NOT_FOUND}, {4, IDS_LOAD_NO_HANDLES}, {5, IDS_LOAD_DENIED},
    {8, IDS_LOAD_NO_MEMORY}, {0, IDS_LOAD_UNKNOWN},   {6, IDS_LOAD_UNKNOWN},    {14, IDS_LOAD_UNKNOWN},
    {193, IDS_LOAD_UNKNOWN}, {1392, IDS_LOAD_UNKNOWN},
  };
  for (const auto &r : rows) EXPECT_EQ(gsm_error_string_id(r.error), r.id) << "error " << r.error;
}

// A host that records what the launch does and plays back a scripted child.
class FakeHost : public LaunchHost {
public:
  // script
  std::string path = "C:\\Program Files\\CST\\gridsmith.exe";
  // Makes create_event return null, after the call has been logged.
  bool event_fails = false;
  bool start_ok = true;
  DWORD start_error = 0;
  int exits_at_poll = -1;       // from this poll on the exit code is 0 (-1: never)
  int code_fails_at_poll = -1;  // from this poll on the exit code cannot be read
  int signal_at_wait = -1;      // this wait finds the event signalled (-1: never)
  // record
  std::vector<std::string> calls;
  // Polls and waits are counted here and kept out of the call log, which would otherwise grow with
  // each round of the loop.
  int polls = 0, waits = 0;
  // Starts true and can only turn false, so it also holds for a launch that never waits.
  bool waits_ok = true;         // every wait was on the event, for the full second
  std::string program, command_line;
  DWORD flags = 0;
  UINT box_type = 0;

  // Makes recognisable fake handles that are never given to Windows: 0xE0 is the event, 0xA0 the
  // process and 0xB0 the thread.
  static HANDLE h(uintptr_t v) { return reinterpret_cast<HANDLE>(v); }
  std::string module_path() override { return path; }
  void splash_set_picture(UINT a, UINT b) override { log("picture " + std::to_string(a) + " " + std::to_string(b)); }
  void splash_set_version_from_module() override { log("version"); }
  void splash_load_settings(const char *p, const char *v) override { log(std::string("settings ") + p + " " + v); }
  void splash_show() override { log("show"); }
  void splash_hide() override { log("hide"); }
  HANDLE create_event(const char *name) override {
    log(std::string("event ") + name);
    return event_fails ? nullptr : h(0xE0);
  }
  // A wrong handle is logged with a question mark, so the comparison of the call list fails on it.
  void reset_event(HANDLE e) override { log(e == h(0xE0) ? "reset" : "reset ?"); }
  bool create_process(const std::string &prog, const std::string &line, DWORD f, PROCESS_INFORMATION *pi,
                      DWORD *error) override {
    log("start");
    program = prog;
    command_line = line;
    flags = f;
    // A failed start writes only the error code. The process information stays untouched, so the
    // launch has no child handles to poll or close.
    if (!start_ok) {
      *error = start_error;
      return false;
    }
    pi->hProcess = h(0xA0);
    pi->hThread = h(0xB0);
    return true;
  }
  bool exit_code(HANDLE p, DWORD *code) override {
    // The poll number is zero-based and counted even when the read fails. With exits_at_poll = 2,
    // polls 0 and 1 report STILL_ACTIVE and the third call reports exit code 0.
    int n = polls++;
    if (p != h(0xA0) || (code_fails_at_poll >= 0 && n >= code_fails_at_poll)) return false;
    *code = exits_at_poll >= 0 && n >= exits_at_poll ? 0 : STILL_ACTIVE;
    return true;
  }
  DWORD wait(HANDLE object, DWORD ms) override {
    int n = waits++;
    if (object != h(0xE0) || ms != 1000) waits_ok = false;
    // A null handle fails as it would with the real wait function; this is the path taken when the
    // event could not be made.
    if (!object) return WAIT_FAILED;
    // Only the wait with this exact number is signalled; earlier and later ones time out at once,
    // so the test takes no real time.
    return n == signal_at_wait ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
  }
  void close(HANDLE o) override {
    log(o == h(0xA0) ? "close process" : o == h(0xB0) ? "close thread" : o == h(0xE0) ? "close event" : "close ?");
  }
  std::string load_string(UINT id) override {
    log("string " + std::to_string(id));
    // The returned text carries its id, so the logged box shows which strings were used as text
    // and as caption.
    return "S" + std::to_string(id);
  }
  void message_box(const std::string &text, const std::string &caption, UINT type) override {
    log("box " + text + " / " + caption);
    box_type = type;
  }

private:
  void log(const std::string &s) { calls.push_back(s); }
};

// One joined string lets a single comparison check both the calls and their order, and a failure
// prints the whole sequence.
std::string join(const std::vector<std::string> &v) {
  std::string s;
  for (const auto &x : v) s += (s.empty() ? "" : ", ") + x;
  return s;
}

// The picture, version and settings must be in place before the splash is shown. The event is made
// and reset before the child starts: a reset after the start could wipe out the signal of a quick
// child.
const char kSplashStart[] = "picture 500 501, version, settings CST 1.10, show, event GridSmithInitEvent, reset, start";

TEST(GridsmithLaunch, CallsPollsAndWaits) {
  // On a successful start the thread and process handles are closed and hide is not called; the
  // event, if there is one, is closed last.
  const std::string splash = kSplashStart, ends = ", close thread, close process";
  // Each round reads the exit code first and waits only while the child is still running. A signal
  // at wait index 3 therefore gives 4 polls and 4 waits, while an exit seen at poll index 2 gives
  // 3 polls and 2 waits. Without a splash there is no event, so the launch polls without waiting
  // on it. When the event cannot be made, the failed wait does not end the loop: the second poll
  // finds the child gone, giving 2 polls and 1 wait.
  const struct Row {
    const char *name, *line;
    int exits_at_poll, code_fails_at_poll, signal_at_wait;
    bool event_fails;
    std::string calls;
    int polls, waits;
  } rows[] = {
    {"child signals at the 4th wait", "", -1, -1, 3, false, splash + ends + ", close event", 4, 4},
    {"child signals at once", "x", -1, -1, 0, false, splash + ends + ", close event", 1, 1},
    {"child ends at the 3rd poll", "", 2, -1, -1, false, splash + ends + ", close event", 3, 2},
    {"child ends before the first poll", "", 0, -1, -1, false, splash + ends + ", close event", 1, 0},
    {"polls run out", "", -1, -1, -1, false, splash + ends + ", close event", GSM_POLL_COUNT, GSM_POLL_COUNT},
    {"exit code unreadable", "", -1, 5, -1, false, splash + ends + ", close event", 6, 5},
    {"/NS: only polls", "/NS", -1, -1, -1, false, "start" + ends, GSM_POLL_COUNT, 0},
    {"-ns: child ends at the 6th poll", "-ns", 5, -1, -1, false, "start" + ends, 6, 0},
    {"event not made", "", 1, -1, -1, true,
     "picture 500 501, version, settings CST 1.10, show, event GridSmithInitEvent, start" + ends, 2, 1},
  };
  for (const Row &r : rows) {
    FakeHost host;
    host.exits_at_poll = r.exits_at_poll;
    host.code_fails_at_poll = r.code_fails_at_poll;
    host.signal_at_wait = r.signal_at_wait;
    host.event_fails = r.event_fails;
    // The result is FALSE whether or not the child started, as the next test shows, so it cannot
    // be used to tell success from failure.
    EXPECT_EQ(gsm_launch(host, r.line), FALSE) << r.name;
    EXPECT_EQ(join(host.calls), r.calls) << r.name;
    EXPECT_EQ(host.polls, r.polls) << r.name;
    EXPECT_EQ(host.waits, r.waits) << r.name;
    // Without an event the wait gets a null handle, which clears waits_ok by design, so that row
    // is left out.
    if (!r.event_fails) {
      EXPECT_TRUE(host.waits_ok) << r.name << ": waits are 1000 ms on the event";
    }
    EXPECT_EQ(host.program, "C:\\Program Files\\CST\\cst110.sys") << r.name;
    // The splash switch is not stripped: the child receives "/NS" along with the rest of the line.
    EXPECT_EQ(host.command_line, std::string("\"C:\\Program Files\\CST\\cst110.sys\" /gsm ") + r.line) << r.name;
    EXPECT_EQ(host.flags, (DWORD)(CREATE_DEFAULT_ERROR_MODE | CREATE_NEW_PROCESS_GROUP | NORMAL_PRIORITY_CLASS));
  }
}

// The splash is hidden before the message box appears, since it is topmost by default and could
// cover the box. Hide is called even when /ns kept the splash from being shown, so it must
// tolerate having no window. No process or thread handle is closed because none was made.
TEST(GridsmithLaunch, ChildNotStartedShowsTheMessage) {
  const struct Row {
    const char *line;
    DWORD error;
    std::string calls;
  } rows[] = {
    {"", 2, std::string(kSplashStart) + ", string 2, hide, string 3, box S3 / S2, close event"},
    {"", 3, std::string(kSplashStart) + ", string 2, hide, string 3, box S3 / S2, close event"},
    {"", 5, std::string(kSplashStart) + ", string 2, hide, string 5, box S5 / S2, close event"},
    {"/ns", 4, "start, string 2, hide, string 4, box S4 / S2"},
    {"/ns", 8, "start, string 2, hide, string 6, box S6 / S2"},
    {"-NS", 193, "start, string 2, hide, string 1, box S1 / S2"},
  };
  for (const Row &r : rows) {
    FakeHost host;
    host.start_ok = false;
    host.start_error = r.error;
    EXPECT_EQ(gsm_launch(host, r.line), FALSE);
    EXPECT_EQ(join(host.calls), r.calls) << "error " << r.error;
    EXPECT_EQ(host.box_type, (UINT)(MB_OK | MB_ICONSTOP));
    EXPECT_EQ(host.polls, 0);
  }
}

// ---------------------------------------------------------------- setup decisions

TEST(SetupChoice, VersionAndFlagsPickTheInstaller) {
  // The low byte of the version is the major number and the next byte the minor: 0x5F03 is 3 and
  // 0x5F = 95, so 3.95. The upper word holds the DOS version and must be ignored, as in
  // 0x07005F03. Exactly 3.95 wins over the flags; for other versions the NT bit decides, even when
  // other bits are set beside it.
  const struct { DWORD version, flags; const char *program, *args; UINT show; const char *what; } rows[] = {
    {0x5F03, 0, "Database.exe", "-fDatabase.ins", SW_SHOWNORMAL, "Windows 95"},
    {0x5F03, SETUP_WF_WINNT, "Database.exe", "-fDatabase.ins", SW_SHOWNORMAL, "3.95 whatever the flags say"},
    {0x07005F03, 0x0421, "Database.exe", "-fDatabase.ins", SW_SHOWNORMAL, "3.95 over DOS 7"},
    {0x0A03, SETUP_WF_WINNT, "cvx.exe", "", SW_HIDE, "Windows NT"},
    {0x05000A03, 0x4429, "cvx.exe", "", SW_HIDE, "Windows NT, all flags"},
    {0x0A03, 0x0421, "Database.exe", "-fDatabase.ins", SW_SHOWNORMAL, "Windows 3.1"},
    {0x0003, 0x0001, "Database.exe", "-fDatabase.ins", SW_SHOWNORMAL, "Windows 3.0"},
    {0x5F04, SETUP_WF_WINNT, "cvx.exe", "", SW_HIDE, "4.95 is not 3.95"},
    {0x5E03, SETUP_WF_WINNT, "cvx.exe", "", SW_HIDE, "3.94 is not 3.95"},
  };
  for (const auto &r : rows) {
    SetupChoice c = setup_choose(r.version, r.flags);
    EXPECT_STREQ(c.program, r.program) << r.what;
    EXPECT_STREQ(c.arguments, r.args) << r.what;
    EXPECT_EQ(c.show, r.show) << r.what;
  }
}

TEST(SetupChoice, CommandLineFromSetupsOwnFolder) {
  // The two choices differ in whether they carry arguments, which is what the command line checks
  // below need.
  const SetupChoice nt = setup_choose(0x0A03, SETUP_WF_WINNT), general = setup_choose(0x5F03, 0);
  // The folder keeps its trailing backslash, so the program name can be appended directly; a name
  // without a folder gives an empty string.
  EXPECT_EQ(setup_directory_of("C:\\CD ROM\\setup.exe"), "C:\\CD ROM\\");
  EXPECT_EQ(setup_directory_of("setup.exe"), "");
  // Quotes are added only when the path contains a space, and they enclose the program alone, with
  // the arguments outside. A choice without arguments leaves no trailing space.
  EXPECT_EQ(setup_command_line("C:\\CD ROM\\", nt), "\"C:\\CD ROM\\cvx.exe\"");
  EXPECT_EQ(setup_command_line("C:\\CDROM\\", nt), "C:\\CDROM\\cvx.exe");
  EXPECT_EQ(setup_command_line("C:\\CD ROM\\", general), "\"C:\\CD ROM\\Database.exe\" -fDatabase.ins");
  EXPECT_EQ(setup_command_line("", general), "Database.exe -fDatabase.ins");
}

// ---------------------------------------------------------------- splash library

TEST(Splash, Helpers) {
  // A depth of 8 bits or more takes the first picture, anything lower the second.
  const struct { int bits; UINT id; } rows[] = {{32, 500}, {24, 500}, {16, 500}, {8, 500}, {4, 501}, {1, 501}};
  for (const auto &r : rows) EXPECT_EQ(qrk_choose_picture(r.bits, 500, 501), r.id) << r.bits << " bits";
  EXPECT_EQ(qrk_settings_key("CST", "1.10"), "Software\\Corvalis\\CST\\1.10\\Splash");
  // Each 16-bit half is one decimal part: 0x0001000A gives 1 and 10. The last two parts are left
  // out when the second value is zero.
  EXPECT_EQ(qrk_version_text(0x0001000A, 0), "Version 1.10");
  EXPECT_EQ(qrk_version_text(0x00020003, 0x00040005), "Version 2.3.4.5");
}

// Creates the key with its missing parents and writes one value. A failed ASSERT here leaves only
// this helper; the calling test goes on.
void put_dword(HKEY root, const std::string &key, const char *name, DWORD v) {
  HKEY hk;
  ASSERT_EQ(RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &hk, nullptr), ERROR_SUCCESS);
  RegSetValueExA(hk, name, 0, REG_DWORD, (const BYTE *)&v, sizeof v);
  RegCloseKey(hk);
}

// RegDeleteKeyA refuses a key that still has subkeys, so the deepest goes first. The shared
// Corvalis key stays, and results are ignored because a key may not exist.
void drop_key(HKEY root, const std::string &product) {
  const std::string base = "Software\\Corvalis\\" + product;
  RegDeleteKeyA(root, (base + "\\1.10\\Splash").c_str());
  RegDeleteKeyA(root, (base + "\\1.10").c_str());
  RegDeleteKeyA(root, base.c_str());
}

TEST(Splash, SettingsFromTheRegistry) {
  char product[64];
  // The process id in the product name keeps parallel runs apart and away from the settings of an
  // installed product.
  snprintf(product, sizeof product, "GsmSplashTest%lu", (unsigned long)GetCurrentProcessId());
  const std::string key = qrk_settings_key(product, "1.10");
  // Comparing with a fresh object spares the test from repeating the default values.
  const QrkSplashSettings defaults;

  {  // no key anywhere: the defaults hold
    QrkSplash s;
    EXPECT_FALSE(s.LoadFromRegistry(product, "1.10"));
    EXPECT_EQ(s.Settings().show_version, defaults.show_version);
    EXPECT_EQ(s.Settings().version_colour, defaults.version_colour);
    EXPECT_EQ(s.Settings().topmost, defaults.topmost);
  }
  {  // the machine's key when the user has none
    // This value stays in place for the next block, which relies on it.
    put_dword(HKEY_LOCAL_MACHINE, key, "TopMost", 0);
    QrkSplash s;
    EXPECT_TRUE(s.LoadFromRegistry(product, "1.10"));
    EXPECT_FALSE(s.Settings().topmost);
    EXPECT_TRUE(s.Settings().show_version);
  }
  {  // the user's key wins; a value of the wrong type keeps its default
    // Only the low 24 bits make a colour, so 0xFF123456 is read as 0x123456.
    put_dword(HKEY_CURRENT_USER, key, "VersionColor", 0xFF123456);
    HKEY hk;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, KEY_WRITE, &hk), ERROR_SUCCESS);
    RegSetValueExA(hk, "ShowVersion", 0, REG_SZ, (const BYTE *)"0", 2);
    RegCloseKey(hk);
    QrkSplash s;
    EXPECT_TRUE(s.LoadFromRegistry(product, "1.10"));
    EXPECT_EQ(s.Settings().version_colour, (COLORREF)0x123456);
    EXPECT_TRUE(s.Settings().show_version);
    // The machine's key still holds TopMost = 0. Reading TRUE here proves that one key is chosen
    // as a whole and that values missing from the user's key are not filled in from the machine's.
    EXPECT_TRUE(s.Settings().topmost) << "the user's key is read, not the machine's";
    put_dword(HKEY_CURRENT_USER, key, "ShowVersion", 0);
    // A new object starts from the defaults again, so nothing read into the first one can
    // influence the result.
    QrkSplash t;
    t.LoadFromRegistry(product, "1.10");
    EXPECT_FALSE(t.Settings().show_version);
  }
  // The blocks above build on each other's keys, so both are removed only at the end.
  drop_key(HKEY_CURRENT_USER, product);
  drop_key(HKEY_LOCAL_MACHINE, product);
}

TEST(Splash, PictureAndVersionNeedTheirResources) {
  // This test program has neither the pictures nor a version resource.
  QrkSplash s;
  EXPECT_FALSE(s.SetPicture(GetModuleHandleA(nullptr), 500, 501));
  EXPECT_FALSE(s.SetVersionFromModule(GetModuleHandleA(nullptr)));
  EXPECT_EQ(s.VersionText(), "");
  EXPECT_FALSE(s.Show(0)) << "no picture, no window";
  s.Hide();
  // Loading as a data file gives access to the resources without running any of the program's
  // code.
  HMODULE gsm = LoadLibraryExA("gridsmith.exe", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(gsm, nullptr);
  EXPECT_TRUE(s.SetPicture(gsm, 500, 501));
  EXPECT_TRUE(s.SetPicture(gsm, 999, 501)) << "one of the two is enough";
  FreeLibrary(gsm);
}

// ---------------------------------------------------------------- application framework

class ProbeApp : public AppBase {
public:
  // The flag sets what InitInstance returns and also selects the exit code, so each path through
  // the framework has its own result.
  explicit ProbeApp(BOOL init_result) : init_result_(init_result) {}
  BOOL InitInstance() override {
    seen_line = m_lpCmdLine;
    // Loading a string at this point shows that the framework sets the instance before it calls
    // InitInstance.
    caption = LoadResString(IDS_LOAD_CAPTION);
    // Posted only when a loop will follow; otherwise the quit message would stay in the thread's
    // queue and end a later loop too early.
    if (init_result_) PostQuitMessage(0);   // lets Run's loop end at once
    return init_result_;
  }
  int ExitInstance() override {
    ++exits;
    // Both codes differ from the 0 given to PostQuitMessage, so the test can tell that app_start
    // returns this value and not the quit code.
    return init_result_ ? 5 : 7;
  }
  std::string seen_line, caption;
  int exits = 0;

private:
  BOOL init_result_;
};

TEST(AppFramework, InstanceStartUp) {
  // This must come before any ProbeApp is built, because constructing one registers it as the
  // current application.
  EXPECT_EQ(app_start(nullptr, "", SW_SHOW), 0) << "no application object";
  HMODULE gsm = LoadLibraryExA("gridsmith.exe", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(gsm, nullptr);
  const struct { BOOL init; int code; const char *what; } rows[] = {
    {FALSE, 7, "InitInstance FALSE: ExitInstance, no message loop"},
    {TRUE, 5, "InitInstance TRUE: the message loop, then ExitInstance"},
  };
  for (const auto &r : rows) {
    ProbeApp app(r.init);
    EXPECT_EQ(app_current(), &app);
    EXPECT_EQ(app_start((HINSTANCE)gsm, "-ns Foo", SW_SHOW), r.code) << r.what;
    EXPECT_EQ(app.exits, 1) << r.what;
    EXPECT_EQ(app.seen_line, "-ns Foo");
    EXPECT_EQ(app.m_nCmdShow, SW_SHOW);
    EXPECT_EQ(app.caption, "Unable to load CST") << "strings come from the instance's resources";
  }
  EXPECT_EQ(app_current(), nullptr) << "the object is gone with its destruction";
  {
    ProbeApp app(FALSE);
    // This program's own module has no string table, which gives the missing string, and its file
    // name supplies the application name.
    app_start(GetModuleHandleA(nullptr), "", SW_SHOW);
    EXPECT_EQ(app.m_appName, "launchers_test_decisions") << "no name given: the module's base name";
    EXPECT_EQ(app.LoadResString(IDS_LOAD_CAPTION), "") << "a missing string is empty";
  }
  FreeLibrary(gsm);
}

// ---------------------------------------------------------------- gridsmith.exe resources

const BITMAPINFOHEADER *bitmap_header(HMODULE m, UINT id) {
  // A bitmap resource starts directly with its info header, without the file header of a .bmp
  // file. The pointer refers to the module's mapped memory and is valid only while the module
  // stays loaded.
  HRSRC r = FindResourceA(m, MAKEINTRESOURCEA(id), (LPCSTR)RT_BITMAP);
  return r ? static_cast<const BITMAPINFOHEADER *>(LockResource(LoadResource(m, r))) : nullptr;
}

#pragma pack(push, 2)
// The packing matters: the fields add up to 14 bytes, while default alignment would pad the entry
// to 16 and move the array in the directory from offset 6 to 8, so that ids would be read from the
// wrong place.
struct GroupIconEntry {
  BYTE width, height, colours, reserved;
  WORD planes, bits;
  DWORD bytes;
  WORD id;
};
struct GroupIconDir {
  WORD reserved, type, count;
  // Declared with one entry, but as many follow in memory as count says.
  GroupIconEntry entries[1];
};
#pragma pack(pop)
static_assert(sizeof(GroupIconEntry) == 14, "group icon directory entry");

TEST(GridsmithResources, PicturesIconsStringsVersion) {
  HMODULE m = LoadLibraryExA("gridsmith.exe", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(m, nullptr);
  const struct { UINT id; int bits; } pictures[] = {{IDB_SPLASH_COLOUR, 8}, {IDB_SPLASH_16, 4}};
  for (const auto &p : pictures) {
    const BITMAPINFOHEADER *bh = bitmap_header(m, p.id);
    ASSERT_NE(bh, nullptr) << "bitmap " << p.id;
    EXPECT_EQ(bh->biWidth, 507);
    EXPECT_EQ(bh->biHeight, 311);
    EXPECT_EQ(bh->biBitCount, p.bits) << "bitmap " << p.id;
  }
  HRSRC g = FindResourceA(m, MAKEINTRESOURCEA(IDI_GRIDSMITH), (LPCSTR)RT_GROUP_ICON);
  ASSERT_NE(g, nullptr);
  const GroupIconDir *dir = static_cast<const GroupIconDir *>(LockResource(LoadResource(m, g)));
  // An ASSERT, because the second entry may be read only once the count is known to be 2.
  ASSERT_EQ(dir->count, 2);
  EXPECT_EQ(dir->entries[0].id, 1);
  EXPECT_EQ(dir->entries[1].id, 2);
  // The id in a directory entry names the separate icon resource that holds the image, so both
  // must exist.
  EXPECT_NE(FindResourceA(m, MAKEINTRESOURCEA(1), (LPCSTR)RT_ICON), nullptr);
  EXPECT_NE(FindResourceA(m, MAKEINTRESOURCEA(2), (LPCSTR)RT_ICON), nullptr);

  // The ids are typed as numbers, so renumbering the string table without changing this list is
  // noticed.
  const struct { UINT id; const char *text; } strings[] = {
    {1, "Could not load CST. Unknown error. A required DLL may be corrupt. Try re-installing CST and then try to load again."},
    {2, "Unable to load CST"},
    {3, "Could not load CST. The file cst.sys was not found. Make sure that cst.sys is in your path."},
    {4, "Could not load CST. There are too many open files on your system. Try closing some open windows, and then try again."},
    {5, "Could not load CST. Access denied. Make sure that the cst.sys file is not marked as Read Only."},
    {6, "Could not load CST. Not enough memory. Try closing some running programs and then try again."},
  };
  for (const auto &s : strings) {
    // Cleared for each string, so a missing one compares as empty and not as the previous text.
    char text[512] = "";
    LoadStringA(m, s.id, text, sizeof text);
    EXPECT_STREQ(text, s.text) << "string " << s.id;
  }
  FreeLibrary(m);

  // The version is read through the file name, so the module may already be freed.
  DWORD handle = 0, size = GetFileVersionInfoSizeA("gridsmith.exe", &handle);
  ASSERT_GT(size, 0u);
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoA("gridsmith.exe", 0, size, block.data()));
  VS_FIXEDFILEINFO *info = nullptr;
  UINT len = 0;
  // The result points into the block, which must outlive it.
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\", (void **)&info, &len));
  // The two-part text also requires the lower half of the file version to be zero; otherwise four
  // parts would be printed.
  EXPECT_EQ(qrk_version_text(info->dwFileVersionMS, info->dwFileVersionLS), "Version 1.10");
}

}  // namespace
