// The splash-screen library: a borderless window that shows a picture from the program's
// resources with the program's version line, until it is hidden, its time runs out, or it is
// destroyed.
//
// QrkSplashBase holds what the splash shows (the two picture ids, the version text, the
// settings read from the registry); QrkSplash is the window. The window lives on a thread of
// its own with its own message loop, so it keeps painting while the thread that showed it
// blocks in a wait. State: each QrkSplash owns its window thread and window; Show and Hide are
// called from one thread (the owner's).
#ifndef GRIDSMITH_QRKSPLASH_H
#define GRIDSMITH_QRKSPLASH_H

#include <windows.h>
#include <string>

// The window class of every splash window.
extern const char QRK_SPLASH_CLASS[];   // "QrkSplashWindow"

// What the registry can change, with the values used when it holds nothing.
struct QrkSplashSettings {
  bool show_version = true;                        // "ShowVersion" (DWORD, 0 = no version line)
  COLORREF version_colour = RGB(250, 250, 250);    // "VersionColor" (DWORD, 0x00BBGGRR)
  bool topmost = true;                             // "TopMost" (DWORD, 0 = ordinary z-order)
};

class QrkSplashBase {
public:
  virtual ~QrkSplashBase();
  QrkSplashBase(const QrkSplashBase &) = delete;
  QrkSplashBase &operator=(const QrkSplashBase &) = delete;

  // The pictures: bitmap resources of `instance`, colour_id for displays of 8 bits per pixel
  // or more, low_colour_id for fewer. Returns FALSE (and keeps the old choice) when neither
  // resource exists.
  BOOL SetPicture(HINSTANCE instance, UINT colour_id, UINT low_colour_id);
  // The version line from the version resource of `instance`'s file ("Version 1.10", with
  // ".release.build" when those are not 0). FALSE, and no version line, when the file has none.
  BOOL SetVersionFromModule(HINSTANCE instance);
  // Settings from "Software\Corvalis\<product>\<version>\Splash", first under
  // HKEY_CURRENT_USER, else under HKEY_LOCAL_MACHINE. Values that are missing keep their
  // defaults; FALSE when neither key exists (not an error: the defaults hold).
  BOOL LoadFromRegistry(const char *product, const char *version);

  // Shows the splash; auto_hide_ms > 0 hides it after that time, 0 keeps it until Hide.
  // Returns when the window is on screen: TRUE, or FALSE when it could not be made.
  virtual BOOL Show(UINT auto_hide_ms) = 0;
  // Hides and destroys the window (nothing when none is shown); returns when it is gone.
  virtual void Hide() = 0;

  const std::string &VersionText() const { return m_version; }
  const QrkSplashSettings &Settings() const { return m_settings; }

protected:
  explicit QrkSplashBase(HWND parent);

  HWND m_parent;
  HINSTANCE m_pictureInstance = nullptr;
  UINT m_colourId = 0, m_lowColourId = 0;
  std::string m_version;
  QrkSplashSettings m_settings;
};

class QrkSplash : public QrkSplashBase {
public:
  // parent: the owner window of the splash, or nullptr for none.
  explicit QrkSplash(HWND parent = nullptr);
  // Hides the splash when it is shown.
  ~QrkSplash() override;

  BOOL Show(UINT auto_hide_ms) override;
  void Hide() override;

  // The splash window while it is shown, else nullptr.
  HWND Window() const { return m_hwnd; }

private:
  static DWORD WINAPI window_thread(void *self);
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  void paint(HWND hwnd);

  HANDLE m_thread = nullptr;
  HANDLE m_ready = nullptr;
  HWND m_hwnd = nullptr;
  HBITMAP m_bitmap = nullptr;
  UINT m_autoHideMs = 0;
};

// The picture for a display of `bits_per_pixel`: colour_id from 8 bits up, else low_colour_id.
UINT qrk_choose_picture(int bits_per_pixel, UINT colour_id, UINT low_colour_id);
// The settings key below the hive: "Software\Corvalis\<product>\<version>\Splash".
std::string qrk_settings_key(const char *product, const char *version);
// The version line of a file version (the two words of VS_FIXEDFILEINFO's dwFileVersion).
std::string qrk_version_text(DWORD version_ms, DWORD version_ls);

#endif
