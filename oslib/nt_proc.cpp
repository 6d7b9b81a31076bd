// nt_proc: program starts, services, registry environment and system texts (see nt_proc.h).
#include "oslib/nt_proc.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "oslib/nt_api.h"
#include "oslib/nt_ident.h"

namespace {

// Builds command lines, starts programs and services from them, and reads the registry environment
// and system message texts. Success of a start is mostly judged by time: the code sleeps for a
// grace period and then looks whether the process or service is still up. Those periods are
// counted in units of g_second_ms, the one piece of shared state. Functions that return a process
// handle leave it to the caller to close, while the others close their handles before returning.
volatile DWORD g_second_ms = 1000;

void wait_seconds(int n) { Sleep((DWORD)n * g_second_ms); }

// Appends one word quoted by the C runtime's rules: backslashes are literal unless they
// precede a double quote, where each is doubled and the quote escaped.
void append_quoted(std::string *out, const char *word) {
  // An empty word needs quotes or it would vanish from the line. A word such as C:\a\b has no
  // blank, tab or quote and goes out unchanged, backslashes included.
  bool needs = *word == '\0' || strpbrk(word, " \t\"") != nullptr;
  if (!needs) {
    *out += word;
    return;
  }
  *out += '"';
  size_t slashes = 0;
  for (const char *p = word; *p; ++p) {
    if (*p == '\\') {
      ++slashes;
      continue;
    }
    // With n backslashes before a quote, 2n+1 are written: n literal ones and one that escapes the
    // quote. One backslash and a quote thus become three backslashes and a quote.
    if (*p == '"') out->append(slashes * 2 + 1, '\\');
    else out->append(slashes, '\\');
    slashes = 0;
    *out += *p;
  }
  // Trailing backslashes stand before the closing quote, so they are doubled to keep it from being
  // read as an escaped one.
  out->append(slashes * 2, '\\');
  *out += '"';
}

// Creates a process from a writable command line; the handles, or false.
bool create(const char *application, std::string line, BOOL inherit, DWORD flags,
            PROCESS_INFORMATION *pi) {
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  std::vector<char> buf(line.begin(), line.end());
  buf.push_back('\0');
  return CreateProcessA(application, buf.data(), nullptr, nullptr, inherit,
                        flags | NORMAL_PRIORITY_CLASS, nullptr, nullptr, &si, pi) != 0;
}

bool still_running(HANDLE process) {
  DWORD code;
  return GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
}

// Opens the service for the given access; the manager handle goes to *scm.
SC_HANDLE open_service(const char *name, DWORD access, SC_HANDLE *scm) {
  *scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!*scm) return nullptr;
  SC_HANDLE svc = OpenServiceA(*scm, name, access);
  if (!svc) {
    // CloseServiceHandle may change the last error, and callers such as nt_start_service read it
    // after a null return, so it is saved and put back.
    DWORD e = GetLastError();
    CloseServiceHandle(*scm);
    *scm = nullptr;
    SetLastError(e);
  }
  return svc;
}

}  // namespace

// Rescales the waits made through wait_seconds: with ms = 10, a 30-second wait takes 300 ms. Waits
// for a process to end are not affected.
void nt_process_set_second(DWORD ms) { g_second_ms = ms; }
DWORD nt_process_second(void) { return g_second_ms; }

std::string nt_quote_argv(const char *const *argv) {
  std::string line;
  for (int i = 0; argv[i]; ++i) {
    if (i) line += ' ';
    append_quoted(&line, argv[i]);
  }
  return line;
}

// Runs argv and returns 1 or 0; the name in argv[0] selects how success is judged: by survival, by
// elapsed time, or by exit code.
int nt_run_argv(const char *const *argv) {
  if (!argv || !argv[0]) return 0;
  std::string line;
  for (int i = 0; argv[i]; ++i) {
    append_quoted(&line, argv[i]);
    line += ' ';
  }
  // The count includes the blank added after each word, so a single unquoted word may have at most
  // 254 characters.
  if (line.size() > 255) return 0;  // the joined line must fit the 256-byte buffer
  PROCESS_INFORMATION pi;
  if (strcmp(argv[0], "bainit") == 0) {
    if (!create(nullptr, line, FALSE, CREATE_NEW_CONSOLE, &pi)) return 0;
    CloseHandle(pi.hThread);
    int ok = 1;
    // This program is expected to stay up: it is polled once a second, 30 times, and an exit seen
    // at any poll means failure.
    for (int i = 0; i < 30 && ok; ++i) {
      wait_seconds(1);
      if (!still_running(pi.hProcess)) ok = 0;
    }
    CloseHandle(pi.hProcess);
    return ok;
  }
  if (!create(nullptr, line, FALSE, 0, &pi)) return 0;
  CloseHandle(pi.hThread);
  int ok;
  if (strcmp(argv[0], "starts") == 0) {
    // Here the exit code is not looked at; once the process has been created, the result is 1
    // after the wait.
    wait_seconds(30);
    ok = 1;
  } else {
    // Other programs are waited for without a time limit, and exit code 128 counts as success just
    // like 0.
    DWORD code = 1;
    WaitForSingleObject(pi.hProcess, INFINITE);
    ok = GetExitCodeProcess(pi.hProcess, &code) && (code == 0 || code == 128);
  }
  CloseHandle(pi.hProcess);
  return ok;
}

HANDLE nt_spawn_command(const char *command, const char *arguments, int console_flag) {
  std::string cmd(command ? command : "");
  // The cut comes before the "exec " prefix is removed, so a longer command with that prefix keeps
  // 506 characters.
  if (cmd.size() > 511) cmd.resize(511);
  if (cmd.compare(0, 5, "exec ") == 0) cmd.erase(0, 5);
  std::string line = "cmd /c " + cmd + " " + (arguments ? arguments : "");
  // Index 7 is just past "cmd /c ", so the switch keeps its slash. Slashes in the arguments are
  // turned too: "bin/x" with "-d/tmp" gives "cmd /c bin\x -d\tmp".
  for (size_t i = 7; i < line.size(); ++i)
    if (line[i] == '/') line[i] = '\\';
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.wShowWindow = SW_HIDE;  // asked for, but without STARTF_USESHOWWINDOW it has no effect
  std::vector<char> buf(line.begin(), line.end());
  buf.push_back('\0');
  PROCESS_INFORMATION pi;
  DWORD flags = NORMAL_PRIORITY_CLASS | (console_flag >= 0 ? CREATE_NEW_CONSOLE : 0);
  if (!CreateProcessA(nullptr, buf.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &si,
                      &pi)) {
    nt_print_w32_failure("Create Process Failed", GetLastError(), __FILE__, __LINE__);
    return nullptr;
  }
  CloseHandle(pi.hThread);
  return pi.hProcess;
}

HANDLE nt_spawn_argv(const char *program, const char *const *argv, int console_flag) {
  PROCESS_INFORMATION pi;
  DWORD flags = console_flag >= 0 ? CREATE_NEW_CONSOLE : 0;
  std::string line = nt_quote_argv(argv);
  // A bare program name is looked for along the search path, as a shell would; the system
  // searches only for the command line's first word, so the program stands there.
  const char *application = program;
  // A name with a backslash, slash or colon is a path and is passed as the application, with argv
  // quoted unchanged.
  if (!strpbrk(program, "\\/:")) {
    application = nullptr;
    const char *bare[] = {program, nullptr};
    line = nt_quote_argv(bare);
    // The program replaces argv[0], so the rest starts at argv + 1. Testing argv[0] first keeps an
    // empty list from being read past its end.
    if (argv[0] && argv[1]) line += " " + nt_quote_argv(argv + 1);
  }
  if (!create(application, line, FALSE, flags, &pi)) return nullptr;
  CloseHandle(pi.hThread);
  return pi.hProcess;
}

// Returns 1 when the server is up after the wait, 0 on failure, and -1 when the service was
// already running. CORVALISDIR must be set even for the service start, which does not use its
// value.
int nt_start_server(int flag) {
  const char *dir = getenv("CORVALISDIR");
  if (!dir) return 0;
  if (flag) {
    if (nt_service_running("Basalt")) return -1;
    const char *args[] = {"-r"};
    DWORD err;
    if (!nt_start_service("Basalt", 1, args, &err)) return 0;
    // nt_start_service has already waited 5 seconds if it started the service, so the state is
    // checked about 15 seconds after the start.
    wait_seconds(10);
    return nt_service_running("Basalt");
  }
  // The start program is started directly rather than through the command interpreter, so
  // an installation path with blanks or shell characters still names the one program.
  std::string program = std::string(dir) + "\\bin\\bainit.exe";
  const char *argv[] = {program.c_str(), "-r", nullptr};
  HANDLE process = nt_spawn_argv(program.c_str(), argv, 0);
  if (!process) return 0;
  wait_seconds(15);
  // The started process itself must last: if it has ended within the 15 seconds, the result is 0.
  int running = still_running(process);
  CloseHandle(process);
  return running;
}

int nt_service_running(const char *service) {
  SC_HANDLE scm;
  SC_HANDLE svc = open_service(service, SERVICE_QUERY_STATUS, &scm);
  if (!svc) return 0;
  SERVICE_STATUS st;
  // Only the running state counts; a service that is still starting, or that cannot be opened or
  // queried, gives 0.
  int running = QueryServiceStatus(svc, &st) && st.dwCurrentState == SERVICE_RUNNING;
  CloseServiceHandle(svc);
  CloseServiceHandle(scm);
  return running;
}

int nt_start_service(const char *service, int argc, const char **argv, DWORD *error_out) {
  *error_out = 0;
  SC_HANDLE scm;
  SC_HANDLE svc = open_service(service, SERVICE_QUERY_STATUS | SERVICE_START, &scm);
  if (!svc) {
    *error_out = GetLastError();
    return 0;
  }
  int ok = 1;
  SERVICE_STATUS st;
  if (!QueryServiceStatus(svc, &st)) {
    *error_out = GetLastError();
    // Only a stopped service is started and waited for. In any other state, such as running or
    // start pending, the call succeeds at once.
    ok = 0;
  } else if (st.dwCurrentState == SERVICE_STOPPED) {
    if (!StartServiceA(svc, (DWORD)argc, argv)) {
      *error_out = GetLastError();
      ok = 0;
    } else {
      wait_seconds(5);
    }
  }
  CloseServiceHandle(svc);
  CloseServiceHandle(scm);
  return ok;
}

// Both buffers must hold 256 bytes. The result is 0, the registry error when the key cannot be
// opened, or -1 for a later failure.
int nt_registry_environment(char *dir_buf, char *server_buf) {
  HKEY key;
  LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Corvalis\\Basalt\\CurrentVersion\\Environment",
                          0, KEY_READ, &key);
  if (rc != ERROR_SUCCESS) return (int)rc;
  const char *names[2] = {"CORVALISDIR", "CORVALISSERVER"};
  char *outs[2] = {dir_buf, server_buf};
  int result = 0;
  for (int i = 0; i < 2; ++i) {
    char value[256];
    // Registry strings may lack their NUL, so one byte is held back and value[size] stays inside
    // the array.
    DWORD type, size = sizeof value - 1;
    if (RegQueryValueExA(key, names[i], nullptr, &type, (BYTE *)value, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ)) {
      result = -1;
      // The loop goes on after a bad value, so the other buffer is still filled.
      continue;
    }
    value[size] = '\0';
    // The name and '=' share the 256 bytes: "CORVALISDIR=" takes 12, which leaves 243 characters
    // for the value.
    int n = snprintf(outs[i], 256, "%s=%s", names[i], value);
    if (n < 0 || n >= 256) result = -1;
  }
  RegCloseKey(key);
  if (result) return result;
  // The process user's domain, as its account look-up reports it.
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return -1;
  char info[512];
  DWORD got;
  BOOL ok = GetTokenInformation(token, TokenUser, info, sizeof info, &got);
  CloseHandle(token);
  if (!ok) return -1;
  char user[256], domain[256];
  DWORD ulen = sizeof user, dlen = sizeof domain;
  SID_NAME_USE use;
  if (!LookupAccountSidA(nullptr, ((TOKEN_USER *)info)->User.Sid, user, &ulen, domain, &dlen,
                         &use))
    return -1;
  return 0;
}

int nt_run_as_user(const char *user, const char *password, const char *command_line,
                   DWORD *error_out) {
  if (!password || !*password) return -1;
  char full[NT_NAME_SIZE];
  if (!user || !nt_account_name(user, nullptr, full)) {
    *error_out = ERROR_INVALID_PARAMETER;
    return -1;
  }
  std::string account = full;
  size_t slash = account.find('\\');
  // "DOM\ann" splits into domain "DOM" and name "ann"; without a backslash the domain is ".", the
  // local account database.
  std::string domain = slash == std::string::npos ? "." : account.substr(0, slash);
  std::string name = slash == std::string::npos ? account : account.substr(slash + 1);
  HANDLE token;
  if (!LogonUserA(name.c_str(), domain.c_str(), password, LOGON32_LOGON_INTERACTIVE,
                  LOGON32_PROVIDER_DEFAULT, &token)) {
    *error_out = GetLastError();
    return -1;
  }
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  std::vector<char> line(command_line ? command_line : "",
                         command_line ? command_line + strlen(command_line) : "");
  line.push_back('\0');
  if (!CreateProcessAsUserA(token, nullptr, line.data(), nullptr, nullptr, FALSE,
                            NORMAL_PRIORITY_CLASS, nullptr, nullptr, &si, &pi)) {
    *error_out = GetLastError();
    CloseHandle(token);
    return -1;
  }
  // Blocks until the program ends. Its exit code is not read, so 0 means that it was started and
  // has finished.
  WaitForSingleObject(pi.hProcess, INFINITE);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  CloseHandle(token);
  *error_out = 0;
  return 0;
}

bool nt_system_message_text(DWORD message_id, std::string *text) {
  char *msg = nullptr;
  // No insert arguments are passed, so IGNORE_INSERTS leaves markers like %1 in the text. The
  // system allocates the buffer, hence LocalFree after the copy.
  DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, message_id, 0, (char *)&msg, 0, nullptr);
  if (!n || !msg) return false;
  std::string t(msg, n);
  LocalFree(msg);
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
  *text = t;
  return true;
}

int nt_audit_text(const char *user, DWORD message_id, char *buffer, const char *command,
                  int size, const char *prefix, const char *fallback, const char *suffix) {
  if (!user || !*user || size <= 0) return 0;
  std::string sys;
  if (!nt_system_message_text(message_id, &sys)) return 0;
  prefix = prefix ? prefix : "";
  command = command ? command : "";
  suffix = suffix ? suffix : "";
  // The fixed words "User:", ",Command:" and ". " take 16 characters, so the 20 covers them with 4
  // to spare.
  size_t need = strlen(prefix) + strlen(user) + strlen(command) + strlen(suffix) + sys.size() + 20;
  if (need <= (size_t)size - 1) {
    snprintf(buffer, (size_t)size, "%sUser:%s,Command:%s. %s%s", prefix, user, command, suffix,
             sys.c_str());
  } else {
    // The fallback is cut to size - 1 characters and the result is still 1; a result of 0 means
    // the buffer was not touched.
    snprintf(buffer, (size_t)size, "%s", fallback ? fallback : "");
  }
  return 1;
}

void nt_print_system_message(DWORD win32_error) {
  std::string text;
  // A code without a system text prints nothing.
  if (!nt_system_message_text(win32_error, &text)) return;
  printf("\n%s\n", text.c_str());
  fflush(stdout);
}
