// gridsmith's application object and the Win32 side of its launch (the LaunchHost that
// forwards to the system and to the splash).
// State: theApp, the one application object, with its splash.
#include "launchers/gridsmith/launcher_app.h"
#include "launchers/gridsmith/launch.h"

namespace {

// Connects the launch logic to Win32 and the splash, and supplies the global application object
// that sets it going. The object registers itself through the AppBase constructor before WinMain
// runs; app_start then calls its InitInstance, which builds a host on the stack and passes it to
// gsm_launch. The host borrows the application and its splash by reference, so it must not outlive
// them. String and picture lookups depend on m_hInstance, which app_start sets beforehand.
class Win32LaunchHost : public LaunchHost {
public:
  Win32LaunchHost(AppBase &app, QrkSplash &splash) : m_app(app), m_splash(splash) {}

  std::string module_path() override {
    char path[MAX_PATH * 4];
    // A null module means the running program. A path that fills the buffer was cut off and is
    // returned as "", which makes gsm_child_path fall back to the bare child name.
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    return std::string(path, n < sizeof path ? n : 0);
  }
  void splash_set_picture(UINT colour_id, UINT low_colour_id) override {
    m_splash.SetPicture(m_app.m_hInstance, colour_id, low_colour_id);
  }
  void splash_set_version_from_module() override { m_splash.SetVersionFromModule(m_app.m_hInstance); }
  void splash_load_settings(const char *product, const char *version) override {
    m_splash.LoadFromRegistry(product, version);
  }
  void splash_show() override { m_splash.Show(0); }
  void splash_hide() override { m_splash.Hide(); }
  // Manual reset keeps the event signalled until reset_event is called. If the name already
  // exists, the existing event is opened and its state is kept.
  HANDLE create_event(const char *name) override { return CreateEventA(nullptr, TRUE, FALSE, name); }
  void reset_event(HANDLE event) override { ResetEvent(event); }
  bool create_process(const std::string &program, const std::string &command_line, DWORD flags,
                      PROCESS_INFORMATION *pi, DWORD *error) override {
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    // Without this flag CreateProcessA would ignore wShowWindow.
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_SHOW;
    std::string line = command_line;   // CreateProcessA may write into the command line
    if (CreateProcessA(program.c_str(), &line[0], nullptr, nullptr, FALSE, flags, nullptr, nullptr, &si, pi))
      return true;
    *error = GetLastError();
    return false;
  }
  bool exit_code(HANDLE process, DWORD *code) override { return GetExitCodeProcess(process, code) != 0; }
  DWORD wait(HANDLE object, DWORD ms) override { return WaitForSingleObject(object, ms); }
  void close(HANDLE object) override {
    // Null is accepted, so a handle that was never obtained can be passed in.
    if (object) CloseHandle(object);
  }
  std::string load_string(UINT id) override { return m_app.LoadResString(id); }
  void message_box(const std::string &text, const std::string &caption, UINT type) override {
    MessageBoxA(nullptr, text.c_str(), caption.c_str(), type);
  }

private:
  AppBase &m_app;
  QrkSplash &m_splash;
};

}  // namespace

LauncherApp theApp;

LauncherApp::LauncherApp() : AppBase(nullptr), m_splash(nullptr) {}

LauncherApp::~LauncherApp() {}

BOOL LauncherApp::InitInstance() {
  Win32LaunchHost host(*this, m_splash);
  return gsm_launch(host, m_lpCmdLine);
}
