// vx_log: the diagnostic log and debug output of the locale library.
#include "vox/vx_log.h"

#include <stdarg.h>
#include <stdio.h>
#include <time.h>

#include <string>

#include "vox/vx_hooks.h"

namespace {

// Sends diagnostic messages to a log file, to standard output or to both, as two environment
// switches decide. vx_log reads the switches through vx_log_init on its first message, and vx_logf
// formats its text and passes it to vx_log.
bool g_initialised;
bool g_log_on;
bool g_debug_on;
FILE *g_stream;  // a cached stream; messages open and close their own

const char kLogFile[] = "vox.log";

bool switched_on(const char *name) {
  const char *v = vx_ext_getenv(name);
  // Two characters decide, so "once" switches on as well as "ON".
  return v && (v[0] == 'o' || v[0] == 'O') && (v[1] == 'n' || v[1] == 'N');
}

}  // namespace

void vx_log_init(void) {
  g_initialised = true;
  g_log_on = switched_on("VOXLOG");
  g_debug_on = switched_on("VOXDEBUG");
  if (g_log_on) {
    FILE *f = fopen(kLogFile, "a");
    if (f) {
      time_t now = time(nullptr);
      // The text from ctime ends with a line end, so the format adds none.
      const char *when = ctime(&now);
      fputs("----\n", f);
      fprintf(f, "VOX log started %s", when ? when : "\n");
      fputs("----\n", f);
      fclose(f);
    }
  }
}

void vx_log(const char *message) {
  if (!g_initialised) vx_log_init();
  if (g_log_on) {
    FILE *f = fopen(kLogFile, "a");
    if (f) {
      fputs(message, f);
      fputs("\n", f);
      fclose(f);
    }
  }
  if (g_debug_on) {
    printf("%s: %s\n", "VOX", message);
    fflush(stdout);
  }
}

void vx_logf(const char *format, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  if (n < (int)sizeof text) {
    vx_log(n < 0 ? format : text);
    return;
  }
  // The count leaves out the ending 0, so 1024 needs 1025 bytes. The first pass used up ap, hence
  // the restart.
  std::string longer((size_t)n + 1, '\0');
  va_start(ap, format);
  vsnprintf(&longer[0], longer.size(), format, ap);
  va_end(ap);
  vx_log(longer.c_str());
}

void vx_log_close(void) {
  if (g_stream) {
    fclose(g_stream);
    g_stream = nullptr;
  }
}
