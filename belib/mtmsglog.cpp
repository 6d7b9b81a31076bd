// mtmsglog: message-log writer (see mtmsglog.h).
#include "belib/mtmsglog.h"

#include <windows.h>

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <mutex>
#include <string>

#include "belib/mt_msgtext.h"
#include "belib/mtlock.h"
#include "belib/mtrt.h"
#include "servermem/mtshpool.h"
#include "oslib/nt_api.h"
#include "oslib/nt_msgserv.h"

namespace {

std::mutex g_path_lock;
std::string g_path;
std::mutex g_write_lock;  // one line at a time from this process

const size_t kTextLimit = 510;   // characters of the text written
const size_t kConverted = 512;   // bytes of the text after the newline conversion


mt_lock *log_lock() { return (mt_lock *)(mt_mtcb + MTCB_MSGLOG_LOCK); }
char *runtime_path() { return *(char **)(mt_mtcb + MTCB_MSGLOG_PATH); }
volatile unsigned short *last_day() { return (volatile unsigned short *)(mt_mtcb + MTCB_MSGLOG_DAY); }

// "\n<date and time>\n\n" of the local time, every newline as "\r\n".
std::string date_line(const struct tm *lt) {
  std::string text = std::string("\n") + asctime(lt) + "\n";
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// "hh:mm:ss  " + the cut text with CRLF line ends + "\r\n".
std::string build_line(const char *text, const struct tm *lt) {
  char stamp[16];
  snprintf(stamp, sizeof stamp, "%02d:%02d:%02d  ", lt ? lt->tm_hour : 0, lt ? lt->tm_min : 0,
           lt ? lt->tm_sec : 0);
  std::string cut(text ? text : "");
  if (cut.size() > kTextLimit) {
    cut.resize(kTextLimit);
    cut += '/';
  }
  std::string line = stamp;
  size_t converted = 0;
  for (char c : cut) {
    size_t need = c == '\n' ? 2 : 1;
    if (converted + need > kConverted) break;
    if (c == '\n') line += '\r';
    line += c;
    converted += need;
  }
  line += "\r\n";
  return line;
}

}  // namespace

int mt_msglog_write(const char *text) {
  unsigned char *runtime = mt_mtcb;
  std::string path;
  if (runtime && runtime_path()) {
    path = runtime_path();
  } else {
    std::lock_guard<std::mutex> hold(g_path_lock);
    path = g_path;
  }
  HANDLE log = INVALID_HANDLE_VALUE;
  if (!path.empty())
    // Appending access: every write lands at the end of the file as it is then. Read
    // access is there only so that the file can be locked (see below).
    log = CreateFileA(path.c_str(), FILE_APPEND_DATA | FILE_READ_DATA | SYNCHRONIZE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  bool to_stderr = log == INVALID_HANDLE_VALUE;
  HANDLE out = to_stderr ? GetStdHandle(STD_ERROR_HANDLE) : log;

  if (runtime) {
    mt_block_signals();
    mt_lock_acquire(log_lock());
  }
  time_t now = time(nullptr);
  struct tm stamp_time = {};
  if (struct tm *lt = localtime(&now)) stamp_time = *lt;
  std::string line;
  if (runtime && *last_day() != (unsigned short)stamp_time.tm_yday) {
    line = date_line(&stamp_time);
    *last_day() = (unsigned short)stamp_time.tm_yday;
  }
  line += build_line(text, &stamp_time);
  DWORD put = 0;
  // An append is not atomic on every platform this runs on (Wine takes the end of the file
  // and writes there in two steps), so concurrent writers could overwrite each other's
  // lines. Writers of this process take a lock, and writers of any process lock one byte
  // far beyond the end of the file, for the one write of the line.
  OVERLAPPED region = {};
  region.Offset = 0xFFFFFFF0u;
  region.OffsetHigh = 0x7FFFFFFFu;
  std::unique_lock<std::mutex> hold(g_write_lock, std::defer_lock);
  bool locked = false;
  if (!to_stderr) {
    hold.lock();
    locked = LockFileEx(log, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &region) != 0;
  }
  bool wrote = WriteFile(out, line.data(), (DWORD)line.size(), &put, nullptr) &&
               put == line.size();
  DWORD write_error = wrote ? 0 : GetLastError();
  if (locked) UnlockFileEx(log, 0, 1, 0, &region);
  if (hold.owns_lock()) hold.unlock();
  if (!wrote) {
    int err = nt_map_win32_error(write_error);
    char report[600];
    int n = snprintf(report, sizeof report - 1, mt_message_format(16505, "sd"), "Basalt Message Log", err);
    if (n < 0) n = 0;
    if ((size_t)n > sizeof report - 2) n = (int)sizeof report - 2;
    report[n++] = '\n';
    DWORD e;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), report, (DWORD)n, &e, nullptr);
  }
  if (runtime) {
    mt_lock_release(log_lock());
    mt_unblock_signals();
  }
  if (to_stderr) return wrote ? (int)put : -1;
  bool closed = CloseHandle(log) != 0;
  return wrote && closed ? 0 : -1;
}

int mt_msglog_printf(const char *format, ...) {
  char text[960];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  mt_msglog_write(text);
  return nt_msgserv_send_line('I', text);
}

int mt_setmsgfile(const char *path) {
  {
    std::lock_guard<std::mutex> hold(g_path_lock);
    g_path = path ? path : "";
  }
  unsigned char *runtime = mt_mtcb;
  if (!runtime) return 0;
  // The runtime keeps its own copy in its pool, so that every VP sees the same path.
  mt_lock *cb_lock = (mt_lock *)runtime;  // "mtcb lock"
  pool_t *pool = *(pool_t **)(runtime + MTCB_MT_POOL);
  size_t n = path ? strlen(path) + 1 : 1;
  mt_lock_acquire(cb_lock);
  char *copy = pool ? (char *)mt_shm_realloc(pool, runtime_path(), (uint32_t)n, 1) : nullptr;
  if (copy) {
    memcpy(copy, path ? path : "", n);
    *(char **)(runtime + MTCB_MSGLOG_PATH) = copy;
  }
  mt_lock_release(cb_lock);
  if (!copy) {
    mt_msglog_printf(mt_message_format(16512, "s"), "mt_setmsgfile");
    return -1;
  }
  return 0;
}

const char *mt_msglog_path(void) {
  static thread_local std::string copy;
  std::lock_guard<std::mutex> hold(g_path_lock);
  copy = g_path;
  return copy.c_str();
}

int mt_msglog_numbered(int number, const char *conversions, ...) {
  char line[960];
  va_list ap;
  va_start(ap, conversions);
  vsnprintf(line, sizeof line, mt_message_format(number, conversions), ap);
  va_end(ap);
  return mt_msglog_printf("%s", line);
}
