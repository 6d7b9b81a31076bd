// The program entry of a framework application: hands over to the application object.
#include "launchers/gridsmith/app_base.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR command_line, int show) {
  return app_start(instance, command_line, show);
}
