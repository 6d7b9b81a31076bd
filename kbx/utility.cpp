// utility: the space utility runner, its log and the chunk files (see utility.h).
#include "kbx/utility.h"

#include <windows.h>

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "kbx/engine.h"
#include "kbx/kbx.h"
#include "kbx/rcmd.h"
#include "asf/asfrec.h"
#include "sqltypes/msgcat.h"

namespace {

// Runs one utility command over the command channel, and creates or deletes the files behind
// chunks. Constructing a runner takes the channel lock and connects; Run sends the arguments, then
// turns the incoming messages into one status until the end message arrives; destruction releases
// the lock. The end message and transport failures drop the connection, so a further Run is
// refused. The chunk functions don't use the channel; they record what they create so that
// chunk_undo can take it back.
const int kBenign[] = {1782, 1776, 1794, 1796, 37097, 22150, 22142, 22143};

bool is_separator(char c) { return c == '\\' || c == '/'; }

// The position just past the last separator of path, or 0 when it has none.
size_t directory_part(const std::string &path) {
  size_t k = path.find_last_of("\\/");
  return k == std::string::npos ? 0 : k + 1;
}

}  // namespace

int utility_benign_message(int number) {
  for (int b : kBenign)
    if (b == number) return 1;
  return 0;
}

void utility_log(const char *text) {
  const char *dir = getenv("CORVALISDIR");
  if (!dir) return;
  std::string path = std::string(dir) + "\\basalt.log";
  FILE *f = fopen(path.c_str(), "a+");
  if (!f) return;
  size_t n = strlen(text);
  while (n && (text[n - 1] == '\n' || text[n - 1] == '\r')) --n;
  fprintf(f, "KEELBOX:  %.*s\n", (int)n, text);
  fclose(f);
}

UtilityRunner::UtilityRunner(int kind, Engine *e) : engine(e) {
  memset(&message, 0, sizeof message);
  // Taken before the early returns below: the constructor completes even when status reports a
  // failure, so the destructor still runs and releases the lock.
  kbx_channel_lock();
  if (engine) engine->last_utility_message = 0;
  if (kind != kSpaceUtility) {
    status = KBX_UTILITY_KIND;
    return;
  }
  service = "baspace";
  if (rcmd_init() != 0) {
    status = KBX_COMM_INIT;
    return;
  }
  asf_status_area area;
  if (rcmd_connect(service, nullptr, 0, nullptr, &connection, &area) != 0) {
    memcpy(connect_error, &area, sizeof connect_error);
    if (connection) rcmd_abort(connection);
    connection = nullptr;
    status = KBX_UTILITY_CONNECT;
    return;
  }
  status = KBX_OK;
}

UtilityRunner::~UtilityRunner() {
  if (connection) rcmd_disconnect(connection);
  kbx_channel_unlock();
}

int UtilityRunner::Run(const std::vector<std::string> &args) {
  std::vector<const char *> argv;
  for (const std::string &a : args) argv.push_back(a.c_str());
  return Run((int)argv.size(), argv.data());
}

int UtilityRunner::Run(int argc, const char *const *argv) {
  status = KBX_OK;
  if (!connection) {
    status = KBX_SEND_ARGC;
    return 0;
  }
  // All 18 bytes are sent, so the field is zeroed first: argc 3 travels as the character 3 and 17
  // zero bytes.
  char count[18];
  memset(count, 0, sizeof count);
  snprintf(count, sizeof count, "%d", argc);
  int failed = 0;
  if (rcmd_send(connection, count, sizeof count) != 0) failed = KBX_SEND_ARGC;
  else if (rcmd_send_args(connection, argc, argv) != 0) failed = KBX_SEND_ARGV;
  if (failed) {
    status = failed;
    rcmd_disconnect(connection);
    connection = nullptr;
    return 0;
  }
  for (;;) {
    int n = ADM_BLOCK_SIZE;
    if (rcmd_receive(connection, &message, &n) != 0) {
      status = KBX_RECEIVE_MESSAGE;
      rcmd_disconnect(connection);
      connection = nullptr;
      return 0;
    }
    // The same buffer serves every receive, so without this a short block would keep the tail of
    // the message before it.
    if (n < ADM_BLOCK_SIZE) memset(reinterpret_cast<char *>(&message) + n, 0, (size_t)(ADM_BLOCK_SIZE - n));
    bool echo = false;
    switch (message.type) {
      case ADM_MSG_ERROR:
        if (engine) engine->last_utility_message = message.number;
        if (utility_benign_message(message.number)) {
          status = KBX_OK;
        } else {
          char line[1024];
          adm_format_message(msg_get_text(message.number), &message, 2, line, sizeof line);
          utility_log(line);
          status = KBX_UTILITY_ERROR;
        }
        break;
      case ADM_MSG_PROMPT:
        // The prompt is answered yes with nobody asked; clearing the text first keeps the rest of
        // the question out of the block sent back below.
        memset(message.text, 0, sizeof message.text);
        memcpy(message.text, "y\n", 2);
        echo = true;
        break;
      case ADM_MSG_ECHO:
        echo = true;
        break;
      case ADM_MSG_INFORMATION:
        // This alone makes Run return 0, since the end case gives 1 just for KBX_OK, but the loop
        // still serves messages up to the end.
        status = KBX_UTILITY_INFORMATION;
        utility_log(msg_last_text(message.info_number));
        break;
      case ADM_MSG_TEXT_AREA:
        break;
      case ADM_MSG_END:
        rcmd_send(connection, &message, ADM_BLOCK_SIZE);
        rcmd_disconnect(connection);
        connection = nullptr;
        return status == KBX_OK ? 1 : 0;
      default:
        status = KBX_UTILITY_MESSAGE_TYPE;
        return 0;
    }
    if (echo && rcmd_send(connection, &message, ADM_BLOCK_SIZE) != 0) {
      status = KBX_RECEIVE_MESSAGE;
      rcmd_disconnect(connection);
      connection = nullptr;
      return 0;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Chunk files

int Chunk::FileExists(ModelObject *owner, const char *path) {
  struct stat st;
  if (path && stat(path, &st) == 0) return 1;
  if (owner) owner->status = KBX_CHUNK_FILE_MISSING;
  return 0;
}

int Chunk::PrepareFile(ModelObject *owner, const char *path, long long size_kb,
                       ChunkFilesMade *made) {
  // Refused before the disk is touched: an empty path, one starting with '-', or a bare name such
  // as chunk1. owner must not be null here.
  if (!path || !path[0] || path[0] == '-' || !strpbrk(path, "\\/")) {
    owner->status = KBX_CHUNK_FILE_MISSING;
    return 0;
  }
  std::string p(path);
  size_t dir_end = directory_part(p);
  // Parents are created from the outside in. For C:\a\b\f the separator at 2 follows the colon and
  // is skipped, 4 gives C:\a and 6 gives C:\a\b. A directory that already exists makes the call
  // fail and so stays out of made.
  for (size_t i = 0; i < dir_end; ++i) {
    if (!is_separator(p[i]) || i == 0 || p[i - 1] == ':' || is_separator(p[i - 1])) continue;
    std::string d = p.substr(0, i);
    if (CreateDirectoryA(d.c_str(), nullptr)) made->directories.push_back(d);
  }
  // CREATE_NEW fails on an existing file, which is therefore neither truncated nor recorded for
  // undo; FileExists at the end still accepts it.
  HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    made->files.push_back(p);
    if (size_kb > 0) {
      LARGE_INTEGER end;
      end.QuadPart = size_kb * 1024LL;
      if (SetFilePointerEx(h, end, nullptr, FILE_BEGIN)) SetEndOfFile(h);
    }
    CloseHandle(h);
  }
  return FileExists(owner, path);
}

void chunk_undo(const ChunkFilesMade &made) {
  // Files go first and inner directories before outer ones, because RemoveDirectoryA refuses a
  // directory that is not empty.
  for (const std::string &f : made.files) DeleteFileA(f.c_str());
  for (size_t i = made.directories.size(); i-- > 0;) RemoveDirectoryA(made.directories[i].c_str());
}

int Chunk::RemoveFile(const char *path) {
  if (!path || !path[0]) return 0;
  // A file that is no longer there is not left behind.
  int removed = DeleteFileA(path) || GetLastError() == ERROR_FILE_NOT_FOUND ||
                GetLastError() == ERROR_PATH_NOT_FOUND;
  std::string p(path);
  size_t dir_end = directory_part(p);
  // Works from the innermost directory outwards: C:\a\b\f tries C:\a\b, then C:\a, and leaves the
  // drive root alone. Ending at index 1 keeps p[i - 1] inside the string.
  for (size_t i = dir_end; i-- > 1;) {
    if (!is_separator(p[i]) || p[i - 1] == ':' || is_separator(p[i - 1])) continue;
    // Fails harmlessly for a directory that still holds something.
    RemoveDirectoryA(p.substr(0, i).c_str());
  }
  return removed;
}
