// gridsmith's application object: the splash and the launch run in InitInstance.
#ifndef GRIDSMITH_LAUNCHER_APP_H
#define GRIDSMITH_LAUNCHER_APP_H

#include "launchers/gridsmith/app_base.h"
#include "launchers/gridsmith/qrksplash.h"

class LauncherApp : public AppBase {
public:
  // No application name; a splash with no parent window.
  LauncherApp();
  // Destroys the splash (when still shown), then the application base.
  ~LauncherApp() override;
  // Runs the launch; always FALSE, so the program ends without a message loop.
  BOOL InitInstance() override;

private:
  QrkSplash m_splash;
};

extern LauncherApp theApp;

#endif
