// Splash-screen library: picture, version line and settings (QrkSplashBase) and the splash
// window on its own thread (QrkSplash).
// State: per QrkSplash object its thread, window and loaded bitmap; the window class is
// registered once per process (a second registration fails harmlessly).
#include "launchers/gridsmith/qrksplash.h"

#include <stdio.h>

// The caller's thread sets up picture ids, version text and registry settings, and Show then
// starts a thread that loads the bitmap, centres a popup in the work area and pumps its messages.
// The object's pointer travels through CreateThread and CreateWindowExA into the window's user
// data, where the static window procedure finds it for painting. The window thread reads the
// object's fields without a lock, so they have to be set before Show. Hide ends that thread and
// waits for it, which keeps the object valid for as long as the thread uses it.
const char QRK_SPLASH_CLASS[] = "QrkSplashWindow";

enum { QRK_HIDE_TIMER = 1, QRK_BAND_HEIGHT = 40 };

UINT qrk_choose_picture(int bits_per_pixel, UINT colour_id, UINT low_colour_id) {
  return bits_per_pixel >= 8 ? colour_id : low_colour_id;
}

// A null product or version becomes an empty part of the path; its separators stay.
std::string qrk_settings_key(const char *product, const char *version) {
  return std::string("Software\\Corvalis\\") + (product ? product : "") + "\\" +
         (version ? version : "") + "\\Splash";
}

std::string qrk_version_text(DWORD version_ms, DWORD version_ls) {
  char text[64];
  if (version_ls)
    snprintf(text, sizeof text, "Version %u.%u.%u.%u", (unsigned)HIWORD(version_ms),
             (unsigned)LOWORD(version_ms), (unsigned)HIWORD(version_ls), (unsigned)LOWORD(version_ls));
  else
    snprintf(text, sizeof text, "Version %u.%u", (unsigned)HIWORD(version_ms), (unsigned)LOWORD(version_ms));
  return text;
}

// ---- QrkSplashBase ----

QrkSplashBase::QrkSplashBase(HWND parent) : m_parent(parent) {}

QrkSplashBase::~QrkSplashBase() {}

// One existing resource is enough, because window_thread tries the other id when the preferred
// picture does not load.
BOOL QrkSplashBase::SetPicture(HINSTANCE instance, UINT colour_id, UINT low_colour_id) {
  if (!FindResourceA(instance, MAKEINTRESOURCEA(colour_id), (LPCSTR)RT_BITMAP) &&
      !FindResourceA(instance, MAKEINTRESOURCEA(low_colour_id), (LPCSTR)RT_BITMAP))
    return FALSE;
  // Show takes a non-null instance as the sign that a picture was chosen.
  m_pictureInstance = instance;
  m_colourId = colour_id;
  m_lowColourId = low_colour_id;
  return TRUE;
}

BOOL QrkSplashBase::SetVersionFromModule(HINSTANCE instance) {
  // Clearing first means that every early return leaves no version line, even after an earlier
  // success.
  m_version.clear();
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(instance, path, sizeof path);
  // A path that does not fit is cut and reported as the full buffer size, so that result counts as
  // failure too.
  if (n == 0 || n >= sizeof path) return FALSE;
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeA(path, &handle);
  if (size == 0) return FALSE;
  std::string block(size, '\0');
  if (!GetFileVersionInfoA(path, 0, size, &block[0])) return FALSE;
  VS_FIXEDFILEINFO *info = nullptr;
  UINT len = 0;
  if (!VerQueryValueA(&block[0], "\\", (void **)&info, &len) || !info || len < sizeof *info)
    return FALSE;
  // info points into block, so the text has to be built before block goes out of scope.
  m_version = qrk_version_text(info->dwFileVersionMS, info->dwFileVersionLS);
  return TRUE;
}

// The two hives are not merged: once the user's key opens, values missing there keep their present
// settings and the machine's key is not consulted.
BOOL QrkSplashBase::LoadFromRegistry(const char *product, const char *version) {
  const std::string key = qrk_settings_key(product, version);
  HKEY hk = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &hk) != ERROR_SUCCESS &&
      RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &hk) != ERROR_SUCCESS)
    return FALSE;
  auto read_dword = [hk](const char *name, DWORD *out) {
    DWORD type = 0, value = 0, size = sizeof value;
    if (RegQueryValueExA(hk, name, nullptr, &type, (BYTE *)&value, &size) == ERROR_SUCCESS &&
        type == REG_DWORD && size == sizeof value) {
      *out = value;
      return true;
    }
    return false;
  };
  DWORD v;
  if (read_dword("ShowVersion", &v)) m_settings.show_version = v != 0;
  // The mask clears the top byte of the COLORREF: 0xFF0000FF becomes 0x000000FF, pure red.
  if (read_dword("VersionColor", &v)) m_settings.version_colour = v & 0x00FFFFFF;
  if (read_dword("TopMost", &v)) m_settings.topmost = v != 0;
  RegCloseKey(hk);
  return TRUE;
}

// ---- QrkSplash ----

QrkSplash::QrkSplash(HWND parent) : QrkSplashBase(parent) {}

// The window thread works on this object through a plain pointer, so it must have ended before the
// members are destroyed.
QrkSplash::~QrkSplash() { Hide(); }

// While a thread handle is held, a further call starts nothing and only reports whether a window
// was made. After a failed window, too, Hide has to run before a new attempt.
BOOL QrkSplash::Show(UINT auto_hide_ms) {
  if (m_thread) return m_hwnd != nullptr;
  if (!m_pictureInstance) return FALSE;
  m_autoHideMs = auto_hide_ms;
  m_ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!m_ready) return FALSE;
  m_thread = CreateThread(nullptr, 0, window_thread, this, 0, nullptr);
  if (!m_thread) {
    CloseHandle(m_ready);
    m_ready = nullptr;
    return FALSE;
  }
  // The window thread signals once its window is up or has failed; when the thread ends first
  // (no window), the wait ends too.
  HANDLE both[2] = {m_ready, m_thread};
  WaitForMultipleObjects(2, both, FALSE, INFINITE);
  return m_hwnd != nullptr;
}

void QrkSplash::Hide() {
  if (!m_thread) return;
  // Only the thread that created a window can destroy it, so the request is posted to that thread.
  if (m_hwnd) PostMessageA(m_hwnd, WM_CLOSE, 0, 0);
  WaitForSingleObject(m_thread, INFINITE);
  CloseHandle(m_thread);
  CloseHandle(m_ready);
  m_thread = nullptr;
  m_ready = nullptr;
  m_hwnd = nullptr;
}

// Both failure exits signal m_ready with m_hwnd still null, which is how Show learns that no
// window was made.
DWORD WINAPI QrkSplash::window_thread(void *arg) {
  QrkSplash *self = static_cast<QrkSplash *>(arg);
  HINSTANCE exe = GetModuleHandleA(nullptr);

  HDC screen = GetDC(nullptr);
  // Colour depth is bits per plane times planes: 1 bit on 4 planes gives 4, which selects the
  // low-colour picture.
  int bits = GetDeviceCaps(screen, BITSPIXEL) * GetDeviceCaps(screen, PLANES);
  RECT work;
  if (!SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0))
    SetRect(&work, 0, 0, GetDeviceCaps(screen, HORZRES), GetDeviceCaps(screen, VERTRES));
  ReleaseDC(nullptr, screen);

  UINT first = qrk_choose_picture(bits, self->m_colourId, self->m_lowColourId);
  UINT second = first == self->m_colourId ? self->m_lowColourId : self->m_colourId;
  HBITMAP bitmap = (HBITMAP)LoadImageA(self->m_pictureInstance, MAKEINTRESOURCEA(first), IMAGE_BITMAP, 0, 0, 0);
  if (!bitmap)
    bitmap = (HBITMAP)LoadImageA(self->m_pictureInstance, MAKEINTRESOURCEA(second), IMAGE_BITMAP, 0, 0, 0);
  if (!bitmap) {
    SetEvent(self->m_ready);
    return 1;
  }
  BITMAP bm = {};
  GetObjectA(bitmap, sizeof bm, &bm);
  // The bitmap must be in the object before the window is shown, since UpdateWindow below paints
  // from it at once.
  self->m_bitmap = bitmap;

  WNDCLASSA wc = {};
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = window_proc;
  wc.hInstance = exe;
  wc.hCursor = LoadCursorA(nullptr, (LPCSTR)IDC_APPSTARTING);
  wc.lpszClassName = QRK_SPLASH_CLASS;
  RegisterClassA(&wc);

  // In a work area 1920 wide starting at 0, a picture 507 wide gets x = (1920 - 507) / 2 = 706.
  const int x = work.left + ((work.right - work.left) - bm.bmWidth) / 2;
  const int y = work.top + ((work.bottom - work.top) - bm.bmHeight) / 2;
  DWORD ex = WS_EX_TOOLWINDOW | (self->m_settings.topmost ? WS_EX_TOPMOST : 0);
  const char *title = self->m_version.empty() ? "" : self->m_version.c_str();
  HWND hwnd = CreateWindowExA(ex, QRK_SPLASH_CLASS, title, WS_POPUP, x, y, bm.bmWidth, bm.bmHeight,
                              self->m_parent, nullptr, exe, self);
  if (!hwnd) {
    DeleteObject(bitmap);
    self->m_bitmap = nullptr;
    SetEvent(self->m_ready);
    return 1;
  }
  ShowWindow(hwnd, SW_SHOWNOACTIVATE);
  UpdateWindow(hwnd);
  if (self->m_autoHideMs) SetTimer(hwnd, QRK_HIDE_TIMER, self->m_autoHideMs, nullptr);
  // The handle is stored before the event is set, so Show reads the final value when its wait
  // ends.
  self->m_hwnd = hwnd;
  SetEvent(self->m_ready);

  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  DeleteObject(bitmap);
  self->m_bitmap = nullptr;
  return 0;
}

LRESULT CALLBACK QrkSplash::window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  QrkSplash *self = reinterpret_cast<QrkSplash *>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  switch (msg) {
  // Messages that arrive before this one find no object in the user data, hence the null test in
  // WM_PAINT. It must go on to DefWindowProcA, because returning 0 here would cancel the creation.
  case WM_NCCREATE:
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, (LONG_PTR)((CREATESTRUCTA *)lp)->lpCreateParams);
    break;
  case WM_PAINT:
    if (self) {
      self->paint(hwnd);
      return 0;
    }
    break;
  case WM_ERASEBKGND:
    return 1;   // the picture covers the whole window
  case WM_TIMER:
    if (wp == QRK_HIDE_TIMER) DestroyWindow(hwnd);
    return 0;
  case WM_CLOSE:
    DestroyWindow(hwnd);
    return 0;
  case WM_DESTROY:
    // Timer and close request both end here; the quit message stops window_thread's loop and so
    // lets Hide's wait finish.
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

void QrkSplash::paint(HWND hwnd) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  RECT client;
  GetClientRect(hwnd, &client);
  HDC mem = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(mem, m_bitmap);
  BitBlt(dc, 0, 0, client.right, client.bottom, mem, 0, 0, SRCCOPY);
  // The old bitmap goes back first, so that m_bitmap is no longer selected in a device context
  // when window_thread deletes it.
  SelectObject(mem, old);
  DeleteDC(mem);
  // For a client area of 507 x 311 the band spans x 12 to 495 and y 271 to 311.
  if (m_settings.show_version && !m_version.empty()) {
    // The version line sits at the right of the band at the picture's foot.
    RECT band = {client.left + 12, client.bottom - QRK_BAND_HEIGHT, client.right - 12, client.bottom};
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, m_settings.version_colour);
    HGDIOBJ font = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    DrawTextA(dc, m_version.c_str(), -1, &band, DT_RIGHT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc, font);
  }
  EndPaint(hwnd, &ps);
}
