// gridsmith end to end under Wine on a virtual display: copies of gridsmith.exe and the
// cst110.sys stand-in in a folder whose path holds a space, started the way a user would.
// Cases: the child signals its start-up, the child ends first, the child is missing (the
// message box, read from its window), /NS, an event left signalled by an earlier run, and the
// splash on screen showing its picture and version line.
#include <gtest/gtest.h>

#include "e2e_util.h"

#include <stdio.h>
#include <vector>

namespace {

// Drives a gridsmith process from outside and judges it by its exit code, its windows and the
// record its child writes. GridsmithE2E gives a test its own release event and, through launch(),
// a case folder; child_record() comes after launch() and supplies the pid that stub_running() and
// TearDown() use. The window helpers find a message box by process and caption. The bitmap helpers
// bring the source picture and the screen into the same pixel form, so they compare directly. Two
// tests create the event of this name before launch(), to hold a handle they can signal
// themselves.
const char kInitEvent[] = "GridSmithInitEvent";

struct Bmp {
  int width = 0, height = 0;
  std::vector<COLORREF> pixels;   // top-down, RGB()
  // Rows lie one after another without padding. The caller keeps x and y inside the picture.
  COLORREF at(int x, int y) const { return pixels[(size_t)y * width + x]; }
};

// Reads an 8-bit palette BMP (the splash picture's source file).
bool read_bmp8(const std::string &path, Bmp *out) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return false;
  std::vector<unsigned char> b;
  unsigned char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + n);
  fclose(f);
  // 54 bytes are the 14-byte file header and a 40-byte info header, which hold the header fields
  // read below.
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return false;
  auto u32 = [&](size_t o) { return (unsigned)b[o] | (unsigned)b[o + 1] << 8 | (unsigned)b[o + 2] << 16 | (unsigned)b[o + 3] << 24; };
  auto u16 = [&](size_t o) { return (unsigned)b[o] | (unsigned)b[o + 1] << 8; };
  unsigned off = u32(10), hsize = u32(14);
  int w = (int)u32(18), h = (int)u32(22);
  if (u16(28) != 8) return false;
  // A stored colour count of 0 means the full 256 entries of an 8-bit palette.
  unsigned colours = u32(46) ? u32(46) : 256;
  size_t pal = 14 + hsize;
  // BMP rows are padded to a multiple of 4 bytes: a width of 507 gives (507 + 3) & ~3 = 508.
  int stride = (w + 3) & ~3;
  out->width = w;
  out->height = h;
  out->pixels.assign((size_t)w * h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The file stores the bottom row first, so y = 0 reads stored row h - 1.
      unsigned idx = b[off + (size_t)(h - 1 - y) * stride + x];
      if (idx >= colours) return false;
      // A palette entry is four bytes in the order blue, green, red, reserved, hence the reversed
      // indexes in RGB().
      size_t p = pal + idx * 4;
      out->pixels[(size_t)y * w + x] = RGB(b[p + 2], b[p + 1], b[p]);
    }
  return true;
}

// Captures a screen rectangle; top-down RGB() pixels.
std::vector<COLORREF> capture(const RECT &r) {
  const int w = r.right - r.left, h = r.bottom - r.top;
  // Stays empty when the bitmap cannot be created, so the caller checks the size before indexing.
  std::vector<COLORREF> px;
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  // A negative height asks for a top-down bitmap, giving the same row order as Bmp::pixels.
  bi.bmiHeader.biHeight = -h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void *bits = nullptr;
  HBITMAP dib = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (dib && bits) {
    HGDIOBJ old = SelectObject(mem, dib);
    BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
    // GDI may batch drawing calls; the flush completes the copy before the bits are read directly
    // from memory.
    GdiFlush();
    // A 32-bit DIB pixel has red in the higher byte and blue in the lowest, a COLORREF the other
    // way round: 0x00102030 becomes 0x00302010.
    const unsigned *p = static_cast<const unsigned *>(bits);
    px.resize((size_t)w * h);
    for (size_t i = 0; i < px.size(); ++i)
      px[i] = RGB((p[i] >> 16) & 0xFF, (p[i] >> 8) & 0xFF, p[i] & 0xFF);
    // A bitmap still selected into a DC cannot be deleted, so the old one goes back first.
    SelectObject(mem, old);
    DeleteObject(dib);
  }
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return px;
}

// Filled by find_message_box() and read_child(). A null hwnd means that no box with text turned up
// in time.
struct MessageBoxSeen {
  HWND hwnd = nullptr;
  std::string text;
  int icons = 0;
  std::vector<std::string> buttons;
};

// Carries the search terms into find_top() and the result back out, through the one LPARAM that
// EnumWindows passes on.
struct FindTop {
  DWORD pid;
  const char *caption;
  HWND found;
};

BOOL CALLBACK find_top(HWND hwnd, LPARAM lp) {
  FindTop *f = reinterpret_cast<FindTop *>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  char title[256] = "";
  GetWindowTextA(hwnd, title, sizeof title);
  // The caption must match whole and in case. Returning FALSE on a match ends the enumeration, so
  // the first such window is kept.
  if (pid == f->pid && IsWindowVisible(hwnd) && f->caption == std::string(title)) {
    f->found = hwnd;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK read_child(HWND hwnd, LPARAM lp) {
  MessageBoxSeen *m = reinterpret_cast<MessageBoxSeen *>(lp);
  char cls[64] = "", text[1024] = "";
  GetClassNameA(hwnd, cls, sizeof cls);
  GetWindowTextA(hwnd, text, sizeof text);
  if (!lstrcmpiA(cls, "Static")) {
    // The icon of a message box is a static control too; its type bits tell it from the message
    // text. Both must be told apart, or an icon's caption could be taken for the text.
    if ((GetWindowLongA(hwnd, GWL_STYLE) & SS_TYPEMASK) == SS_ICON)
      ++m->icons;
    else if (text[0])
      m->text = text;
  } else if (!lstrcmpiA(cls, "Button") && IsWindowVisible(hwnd)) {
    m->buttons.push_back(text);
  }
  return TRUE;
}

// Waits up to ms for a visible top-level window of process pid with this caption and reads
// its static text, icons and buttons.
MessageBoxSeen find_message_box(DWORD pid, const char *caption, DWORD ms) {
  MessageBoxSeen seen;
  DWORD start = GetTickCount();
  while (GetTickCount() - start < ms) {
    FindTop f = {pid, caption, nullptr};
    EnumWindows(find_top, (LPARAM)&f);
    if (f.found) {
      seen.hwnd = f.found;
      EnumChildWindows(f.found, read_child, (LPARAM)&seen);
      // The box can be seen before its controls are filled in. A reading without text is thrown
      // away and taken afresh, so icons and buttons are not counted twice.
      if (!seen.text.empty()) return seen;
      seen = MessageBoxSeen();
    }
    Sleep(50);
  }
  return seen;
}

class GridsmithE2E : public testing::Test {
protected:
  void SetUp() override {
    static int n = 0;
    char name[64];
    // The process id and the counter keep the name apart from those of other tests and of test
    // programs running at the same time.
    snprintf(name, sizeof name, "CstStubRelease-%lu-%d", (unsigned long)GetCurrentProcessId(), ++n);
    // Manual reset: once set, the event stays signalled, however late a waiter looks at it.
    release_ = CreateEventA(nullptr, TRUE, FALSE, name);
    ASSERT_NE(release_, nullptr);
    SetEnvironmentVariableA("CST_STUB_RELEASE", name);
  }
  void TearDown() override {
    SetEvent(release_);
    if (stub_pid_) {
      HANDLE stub = OpenProcess(SYNCHRONIZE, FALSE, stub_pid_);
      if (stub) {
        WaitForSingleObject(stub, 10000);
        CloseHandle(stub);
      }
    }
    // A wait of 0 ms is just a poll: -1 means gridsmith still runs, as after a failed assertion,
    // and it is ended by force.
    if (gsm_.hProcess && e2e::wait_exit(gsm_.hProcess, 0) < 0) TerminateProcess(gsm_.hProcess, 99);
    e2e::close_process(gsm_);
    CloseHandle(release_);
    SetEnvironmentVariableA("CST_STUB_MODE", nullptr);
  }

  // A case folder with gridsmith.exe and (unless without_child) the cst110.sys stand-in, and
  // gridsmith started there with args; the stand-in runs in `mode`.
  void launch(const std::string &name, const char *mode, const std::string &args, bool without_child = false) {
    dir_ = e2e::case_dir(name);
    ASSERT_NE(dir_.find(' '), std::string::npos);
    ASSERT_TRUE(e2e::copy_program("gridsmith.exe", dir_, "gridsmith.exe"));
    if (!without_child) {
      ASSERT_TRUE(e2e::copy_program("cst110.sys", dir_, "cst110.sys"));
    }
    // A process gets its environment when it is created, so the mode must be set before start().
    SetEnvironmentVariableA("CST_STUB_MODE", mode);
    gsm_ = e2e::start(dir_ + "gridsmith.exe", args);
    ASSERT_NE(gsm_.hProcess, nullptr) << "gridsmith.exe did not start, error " << GetLastError();
  }
  std::map<std::string, std::string> child_record() {
    auto rec = e2e::wait_record(dir_ + "cst110.sys", 20000);
    if (!rec.empty()) stub_pid_ = strtoul(rec["pid"].c_str(), nullptr, 10);
    return rec;
  }
  bool stub_running() {
    HANDLE stub = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, stub_pid_);
    if (!stub) return false;
    DWORD code = 0;
    // The exit code reads STILL_ACTIVE while the process has not ended. A process that cannot be
    // opened counts as not running.
    bool running = GetExitCodeProcess(stub, &code) && code == STILL_ACTIVE;
    CloseHandle(stub);
    return running;
  }
  void expect_child_line(const std::map<std::string, std::string> &rec, const std::string &args) {
    const std::string child = dir_ + "cst110.sys";
    // Compares the raw text as well as the split arguments, since splitting would hide changed
    // quotes or spacing.
    EXPECT_EQ(rec.at("cmdline"), "\"" + child + "\" /gsm " + args);
    EXPECT_EQ(rec.at("argv0"), child);
    EXPECT_EQ(rec.at("argv1"), "/gsm");
    EXPECT_EQ(rec.at("show"), "5") << "SW_SHOW";
  }

  HANDLE release_ = nullptr;
  // 0 until child_record() has read a record.
  DWORD stub_pid_ = 0;
  std::string dir_;
  PROCESS_INFORMATION gsm_ = {};
};

TEST_F(GridsmithE2E, ChildSignalsEndsTheWaitWhileTheChildRuns) {
  // Two spaces on purpose: the child's raw command line must keep both, while argv2 and argv3
  // still come out as "-x" and "Foo".
  launch("signals", "signal", "-x  Foo");
  auto rec = child_record();
  ASSERT_FALSE(rec.empty()) << "cst110.sys never ran";
  expect_child_line(rec, "-x  Foo");
  EXPECT_EQ(rec["argv2"], "-x");
  EXPECT_EQ(rec["argv3"], "Foo");
  EXPECT_EQ(rec["event"], "unsignalled");
  EXPECT_EQ(rec["splash"], "yes");
  // Checked before stub_running(): gridsmith gone while the child lives shows that the child's end
  // was not what released it.
  EXPECT_EQ(e2e::wait_exit(gsm_.hProcess, 30000), 0) << "gridsmith did not end after the signal";
  EXPECT_TRUE(stub_running()) << "the wait ended by the child's signal, not by its end";
  EXPECT_EQ(FindWindowA("QrkSplashWindow", nullptr), nullptr) << "the splash went with gridsmith";
}

TEST_F(GridsmithE2E, ChildEndingFirstEndsTheWait) {
  launch("exits", "exit", "/x");
  auto rec = child_record();
  ASSERT_FALSE(rec.empty());
  expect_child_line(rec, "/x");
  EXPECT_EQ(rec["event"], "unsignalled");
  EXPECT_EQ(rec["splash"], "yes");
  EXPECT_EQ(e2e::wait_exit(gsm_.hProcess, 30000), 0) << "gridsmith did not end after its child";
}

TEST_F(GridsmithE2E, MissingChildShowsTheMessageBox) {
  launch("missing", "exit", "", /*without_child=*/true);
  MessageBoxSeen box = find_message_box(gsm_.dwProcessId, "Unable to load CST", 20000);
  ASSERT_NE(box.hwnd, nullptr) << "no message box \"Unable to load CST\"";
  EXPECT_EQ(box.text, "Could not load CST. The file cst.sys was not found. Make sure that cst.sys is in your path.");
  EXPECT_EQ(box.icons, 1) << "MB_ICONSTOP";
  ASSERT_EQ(box.buttons.size(), 1u) << "MB_OK";
  EXPECT_EQ(box.buttons[0], "OK");
  EXPECT_EQ(FindWindowA("QrkSplashWindow", nullptr), nullptr) << "the splash is hidden before the message";
  // Here the timeout is the pass: -1 after half a second means gridsmith is still held by the open
  // box.
  EXPECT_EQ(e2e::wait_exit(gsm_.hProcess, 500), -1) << "gridsmith waits for the message to be closed";
  // Posts what a click on OK would send to the dialog. Posting returns at once, without waiting
  // for the other process to handle it.
  PostMessageA(box.hwnd, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  EXPECT_EQ(e2e::wait_exit(gsm_.hProcess, 30000), 0);
}

TEST_F(GridsmithE2E, NoSplashSwitchMakesNoEventAndDoesNotWait) {
  // The mixed case checks that the switch is recognised whatever its case, and expect_child_line()
  // that it is still handed on to the child.
  launch("no splash", "wait", "/Ns -q");
  auto rec = child_record();
  ASSERT_FALSE(rec.empty());
  expect_child_line(rec, "/Ns -q");
  EXPECT_EQ(rec["event"], "absent");
  EXPECT_EQ(rec["splash"], "no");
  EXPECT_EQ(e2e::wait_exit(gsm_.hProcess, 30000), 0) << "with /NS gridsmith only polls";
  EXPECT_TRUE(stub_running());
}

TEST_F(GridsmithE2E, EventLeftSignalledByAnEarlierRunDoesNotEndTheWait) {
  // Created already signalled. The handle held here keeps the event alive, and creating an event
  // by an existing name opens that one and ignores the requested initial state, so an explicit
  // reset is needed to clear it.
  HANDLE stale = CreateEventA(nullptr, TRUE, TRUE, kInitEvent);
  ASSERT_NE(stale, nullptr);
  launch("stale event", "wait", "");
  auto rec = child_record();
  ASSERT_FALSE(rec.empty());
  EXPECT_EQ(rec["event"], "unsignalled") << "gridsmith resets the event before it starts the child";
  // Must time out: the child has reported an unsignalled event, and nothing has set it since.
  EXPECT_EQ(e2e::wait_exit(gsm_.hProcess, 1500), -1) << "the stale signal ended the wait";
  SetEvent(stale);   // the child's start-up signal
  EXPECT_EQ(e2e::wait_exit(gsm_.hProcess, 30000), 0);
  CloseHandle(stale);
}

TEST_F(GridsmithE2E, SplashShowsThePictureAndTheVersion) {
  Bmp picture;
  ASSERT_TRUE(read_bmp8(e2e::source_path("launchers/gridsmith/res/splash500.bmp"), &picture));
  // Held by the test so that it decides when the wait ends; until SetEvent(init) the splash has to
  // stay up for the capture.
  HANDLE init = CreateEventA(nullptr, TRUE, FALSE, kInitEvent);
  ASSERT_NE(init, nullptr);
  launch("splash", "wait", "");
  // The record shows that the child has been started, the point at which the other tests expect
  // the splash to exist.
  ASSERT_FALSE(child_record().empty());

  HWND splash = FindWindowA("QrkSplashWindow", nullptr);
  ASSERT_NE(splash, nullptr);
  DWORD owner = 0;
  GetWindowThreadProcessId(splash, &owner);
  // FindWindow searches the whole desktop by class, so the owner is checked to be this gridsmith.
  EXPECT_EQ(owner, gsm_.dwProcessId);
  char title[128] = "";
  GetWindowTextA(splash, title, sizeof title);
  EXPECT_STREQ(title, "Version 1.10");
  RECT r, work;
  GetWindowRect(splash, &r);
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
  EXPECT_EQ(r.right - r.left, 507);
  EXPECT_EQ(r.bottom - r.top, 311);
  // The sum of two opposite edges is twice the centre, which avoids halves. An odd width in an
  // even area leaves 1: 507 in 1024 starts at 258 and ends at 765, giving 1023 against 1024.
  EXPECT_LE(abs((r.left + r.right) - (work.left + work.right)), 1) << "centred across";
  EXPECT_LE(abs((r.top + r.bottom) - (work.top + work.bottom)), 1) << "centred down";
  // With picture and window of equal size, a window pixel and picture.at() share coordinates, and
  // the loops below stay inside the picture.
  ASSERT_EQ(picture.width, 507);
  ASSERT_EQ(picture.height, 311);

  // The picture above the band must come out pixel for pixel; in the band's right half the
  // version line shows as bright text on the dark band. The window paints on its own
  // thread, so look again for a while.
  const int band_top = 271;
  size_t mismatches = 0, bright = 0;
  COLORREF first_bad = 0, first_want = 0;
  int bad_x = -1, bad_y = -1;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::vector<COLORREF> px = capture(r);
    ASSERT_EQ(px.size(), (size_t)507 * 311);
    // Reset per attempt, so the checks after the loop judge the last capture alone.
    mismatches = 0;
    bright = 0;
    bad_x = bad_y = -1;
    // The counter is raised just for differing pixels, and its old value of 0 picks out the first
    // one, whose place and colours go into the failure message.
    for (int y = 0; y < band_top; ++y)
      for (int x = 0; x < 507; ++x)
        if (px[(size_t)y * 507 + x] != picture.at(x, y) && mismatches++ == 0) {
          bad_x = x, bad_y = y, first_bad = px[(size_t)y * 507 + x], first_want = picture.at(x, y);
        }
    // Rows 271 to 310 and columns 253 to 506 make 40 * 254 = 10160 pixels; more than 20 of them
    // need a red value above 160.
    for (int y = band_top; y < 311; ++y)
      for (int x = 253; x < 507; ++x)
        if (GetRValue(px[(size_t)y * 507 + x]) > 160) ++bright;
    // Both conditions must hold in the same capture. Otherwise the pauses alone allow about 5
    // seconds (100 * 50 ms) for painting.
    if (mismatches == 0 && bright > 20) break;
    Sleep(50);
  }
  EXPECT_EQ(mismatches, 0u) << "first at (" << bad_x << "," << bad_y << "): screen " << std::hex << first_bad
                            << " picture " << first_want;
  EXPECT_GT(bright, 20u) << "no version line in the band";

  SetEvent(init);
  EXPECT_EQ(e2e::wait_exit(gsm_.hProcess, 30000), 0);
  // Checked after gridsmith has ended, since a window is destroyed along with its process.
  EXPECT_FALSE(IsWindow(splash));
  CloseHandle(init);
}

}  // namespace
