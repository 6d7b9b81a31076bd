// Application framework: the application base class, its instance start-up and string loading.
// State: g_app, the one application object (written by its constructor and destructor only).
#include "launchers/gridsmith/app_base.h"

// Keeps the application object reachable through one pointer and runs its life cycle. The
// constructor registers the object, so it must exist before app_start is called. app_start fills
// in the start-up values first, because InitInstance may use them, and the result of InitInstance
// selects Run or a direct ExitInstance.
static AppBase *g_app = nullptr;

AppBase::AppBase(const char *name) {
  if (name) m_appName = name;
  g_app = this;
}

AppBase::~AppBase() {
  if (g_app == this) g_app = nullptr;
}

BOOL AppBase::InitInstance() { return TRUE; }

int AppBase::ExitInstance() { return 0; }

int AppBase::Run() {
  MSG msg;
  // GetMessageA gives 0 for WM_QUIT and -1 on an error; the test ends the loop on both.
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return ExitInstance();
}

std::string AppBase::LoadResString(UINT id) const {
  char text[1024];
  int n = LoadStringA(m_hInstance, id, text, sizeof text);
  return n > 0 ? std::string(text, n) : std::string();
}

AppBase *app_current() { return g_app; }

int app_start(HINSTANCE instance, const char *command_line, int show) {
  AppBase *app = g_app;
  if (!app) return 0;
  app->m_hInstance = instance;
  app->m_lpCmdLine = command_line ? command_line : "";
  app->m_nCmdShow = show;
  if (app->m_appName.empty()) {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(instance, path, sizeof path);
    // A result equal to the buffer size means a truncated path and gives an empty name;
    // C:\Apps\tool.exe becomes tool.
    std::string p(path, n < sizeof path ? n : 0);
    size_t slash = p.find_last_of('\\');
    if (slash != std::string::npos) p.erase(0, slash + 1);
    size_t dot = p.find_last_of('.');
    if (dot != std::string::npos) p.erase(dot);
    app->m_appName = p;
  }
  if (!app->InitInstance()) return app->ExitInstance();
  return app->Run();
}
