// ospath: path, temporary-name and file helpers (see ospath.h).
//
// Owns the process-wide three-letter temporary-name counter (no lock: two threads may draw the
// same letters and then test the file system one after the other).
#include "oslib/ospath.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "oslib/cs_file.h"
#include "oslib/nls_host.h"
#include "oslib/nt_api.h"
#include "oslib/nt_filio.h"
#include "oslib/nt_ident.h"
#include "oslib/os_status.h"

namespace {

// Builds and splits paths, removes and renames files, finds the home directory and host name, and
// makes temporary names. Results built by the join, token, base and directory helpers are fresh
// heap texts the caller frees, while the temporary-name routines edit the caller's template in
// place. Most helpers report through the thread's status word, so it must be read before the next
// helper overwrites it. The letters here persist between os_temp_name calls, so each search goes
// on from where the last one stopped.
char g_temp_letters[4] = "aaa";

// Measures all parts first and then copies them into one block of exactly that size. NULL parts
// are skipped in both passes, which lets callers leave out a separator.
char *heap_concat(const char *const *parts, int count) {
  size_t total = 1;
  for (int i = 0; i < count; ++i) total += parts[i] ? strlen(parts[i]) : 0;
  char *out = (char *)malloc(total);
  if (!out) {
    os_set_status(OS_STATUS_NOMEM);
    return nullptr;
  }
  char *p = out;
  for (int i = 0; i < count; ++i)
    if (parts[i]) {
      size_t n = strlen(parts[i]);
      memcpy(p, parts[i], n);
      p += n;
    }
  *p = '\0';
  os_set_status(OS_STATUS_OK);
  return out;
}

char *heap_copy_n(const char *text, size_t n) {
  char *out = (char *)malloc(n + 1);
  if (!out) {
    os_set_status(OS_STATUS_NOMEM);
    return nullptr;
  }
  memcpy(out, text, n);
  out[n] = '\0';
  os_set_status(OS_STATUS_OK);
  return out;
}

bool empty(const char *s) { return !s || !*s; }

// True for a directory as well as a file.
bool file_exists(const char *path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

// Advances a letter counter of n places ('a'..'z', the last place moving fastest); false when
// it was at "z..z" (it then wraps to "a..a").
bool advance_letters(char *letters, int n) {
  // Works like an odometer: "azz" turns both z's to 'a' and carries into the first place, giving
  // "baa".
  for (int i = n - 1; i >= 0; --i) {
    if (letters[i] < 'z') {
      ++letters[i];
      return true;
    }
    letters[i] = 'a';
  }
  return false;
}

// Writes the thread id's decimal digits into the n places at p, from the right ('0' when the
// id has fewer digits).
void fill_thread_digits(char *p, int n) {
  unsigned long id = GetCurrentThreadId();
  // Five places turn id 1234 into "01234" and id 123456 into "23456"; the high digits are dropped.
  for (int i = n - 1; i >= 0; --i) {
    p[i] = (char)('0' + id % 10);
    id /= 10;
  }
}

int check_path_args(const char *a) {
  if (!a) return OS_STATUS_NULLARG;
  if (!*a) return OS_STATUS_EMPTYARG;
  return OS_STATUS_OK;
}

}  // namespace

int os_remove(const char *path) {
  // A successful remove need not touch errno, and errno becomes the status below, so an old value
  // would be reported as a failure.
  errno = 0;
  if (int bad = check_path_args(path)) {
    os_set_status(bad);
    return -1;
  }
  int r = remove(path);
  os_set_status(errno);
  return r;
}

int os_rename(const char *old_path, const char *new_path) {
  errno = 0;
  int bad = check_path_args(old_path);
  if (!bad) bad = check_path_args(new_path);
  if (bad) {
    os_set_status(bad);
    return -1;
  }
  int r = rename(old_path, new_path);
  os_set_status(errno);
  return r;
}

char *os_join_path(const char *directory, const char *name, const char *suffix) {
  if (empty(directory) && empty(name) && empty(suffix)) {
    os_set_status(OS_STATUS_EMPTY);
    return nullptr;
  }
  // The separator is added only after a non-empty directory, so a bare name stays relative.
  const char *parts[] = {directory, empty(directory) ? nullptr : "\\", name, suffix};
  return heap_concat(parts, 4);
}

char *os_join_path2(const char *directory, const char *name) {
  // Only NULL is refused; an empty directory with name "x" gives "\x".
  if (!directory || !name) {
    os_set_status(OS_STATUS_NULLARG);
    return nullptr;
  }
  const char *parts[] = {directory, "\\", name};
  return heap_concat(parts, 3);
}

char *os_join_colon(const char *a, const char *b) {
  if (!a || !b) {
    os_set_status(OS_STATUS_NULLARG);
    return nullptr;
  }
  if (!*a || !*b) {
    os_set_status(OS_STATUS_EMPTYARG);
    return nullptr;
  }
  const char *parts[] = {a, ":", b};
  return heap_concat(parts, 3);
}

char *os_next_token(const char **cursor) {
  if (!cursor || !*cursor) {
    os_set_status(OS_STATUS_NULLARG);
    return nullptr;
  }
  const char *p = *cursor;
  if (!*p) {
    os_set_status(OS_STATUS_EMPTYARG);
    return nullptr;
  }
  const char *end = strchr(p, ';');
  size_t n = end ? (size_t)(end - p) : strlen(p);
  char *out = heap_copy_n(p, n);
  // The cursor moves only when the copy succeeded, so a call that ran out of memory can be
  // repeated. For "a;b" the calls give "a", then "b", then NULL with the empty-argument status; an
  // empty entry between two semicolons comes back as an empty text.
  if (out) *cursor = end ? end + 1 : p + n;
  return out;
}

char *os_path_base(const char *path, const char *suffix) {
  if (!path) {
    os_set_status(OS_STATUS_NULLARG);
    return nullptr;
  }
  const char *slash = strrchr(path, '\\');
  const char *base = slash ? slash + 1 : path;
  size_t n = strlen(base);
  size_t ls = suffix ? strlen(suffix) : 0;
  // The suffix match is case-sensitive: "d\a.c" with ".c" gives "a". A name equal to its suffix
  // becomes empty and is reported as not found.
  if (ls && n >= ls && strcmp(base + n - ls, suffix) == 0) n -= ls;
  if (n == 0) {
    os_set_status(OS_STATUS_NOTFOUND);
    return nullptr;
  }
  return heap_copy_n(base, n);
}

char *os_path_dir(const char *path) {
  if (!path) {
    os_set_status(OS_STATUS_NULLARG);
    return nullptr;
  }
  const char *slash = strrchr(path, '\\');
  if (!slash) {
    os_set_status(OS_STATUS_NOTFOUND);
    return nullptr;
  }
  // For a file directly under the root, such as "\x", the slash itself is kept so the result is
  // not empty.
  return heap_copy_n(path, slash == path ? 1 : (size_t)(slash - path));
}

const char *os_basename(const char *path) {
  const unsigned char *p = (const unsigned char *)path;
  // Setting bit 0x20 folds capitals to small letters, so "C:" and "c:" are both skipped.
  if (((p[0] | 0x20) >= 'a' && (p[0] | 0x20) <= 'z') && p[1] == ':') p += 2;
  const unsigned char *base = p;
  int avail = (int)strlen((const char *)p);
  const NlsHostHooks *h = nls_host();
  bool whole = nls_host_ready() != 0;
  while (*p) {
    // Stepping by whole characters keeps the second byte of a double-byte character, which can
    // equal a backslash, from being taken for a separator. Without a ready host each byte counts
    // as a character.
    int n = whole ? h->char_length(p, avail) : 1;
    if (n < 1) n = 1;
    // The two limits make each step advance and keep it from running past the ending NUL.
    if (n > avail) n = avail;
    if (n == 1 && (*p == '/' || *p == '\\')) base = p + 1;
    p += n;
    avail -= n;
  }
  return (const char *)base;
}

int os_file_readable(const char *path) {
  if (empty(path)) return 0;
  char name[128];
  if (!cs_name_to_system(path, name, sizeof name)) return 0;
  DWORD attributes = GetFileAttributesA(name);
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         nt_access(name, 4) == 0;
}

const char *os_home_dir(void) {
  NtPasswd *pw = nullptr;
  const char *login = nt_login_name();
  // The login name is tried first; the user id is the fallback when it is missing or unknown.
  if (login && *login) pw = nt_getpwnam(login);
  if (!pw) {
    int uid = nt_getuid();
    if (uid >= 0) pw = nt_getpwuid(uid);
  }
  if (!pw) {
    os_set_status(OS_STATUS_NOTFOUND);
    return nullptr;
  }
  os_set_status(OS_STATUS_OK);
  return pw->pw_dir ? pw->pw_dir : "";
}

const char *os_login_name(void) { return nt_login_name(); }

int os_hostname(char *buffer, int size) {
  char name[320];
  if (size < 1 || nt_gethostname(name, sizeof name) != 0) {
    errno = nt_socket_error();
    return -1;
  }
  size_t n = strlen(name);
  // A long name is cut without an error: "server" with size 4 gives "ser".
  if (n > (size_t)size - 1) n = (size_t)size - 1;
  memcpy(buffer, name, n);
  buffer[n] = '\0';
  return 0;
}

char *os_mktemp(char *name_template) {
  if (!name_template) {
    os_set_status(OS_STATUS_NULLARG);
    return nullptr;
  }
  // The search starts at the base name so that an 'N' in a directory name is not replaced.
  char *base = (char *)os_basename(name_template);
  char *n_run = strchr(base, 'N');
  if (!n_run) {
    os_set_status(OS_STATUS_EMPTY);
    return nullptr;
  }
  int n_len = 0;
  while (n_run[n_len] == 'N') n_run[n_len++] = 'a';
  // Only an X run after the N run is filled; the X's are optional.
  char *x_run = strchr(n_run + n_len, 'X');
  if (x_run) {
    int x_len = 0;
    while (x_run[x_len] == 'X') ++x_len;
    fill_thread_digits(x_run, x_len);
  }
  // At most the first three places count up and further N's stay 'a'. On thread 4711, "tNNXXX" is
  // tried as "taa711", then "tab711", up to 676 names. The template stays changed even when all
  // are taken.
  int letters = n_len < 3 ? n_len : 3;
  while (file_exists(name_template)) {
    if (!advance_letters(n_run, letters)) {
      os_set_status(OS_STATUS_NOTFOUND);
      return nullptr;
    }
  }
  os_set_status(OS_STATUS_OK);
  return name_template;
}

char *os_temp_name(char *name_template) {
  if (!name_template) {
    os_set_status(OS_STATUS_NULLARG);
    return nullptr;
  }
  char *at = strstr(name_template, "NNNXXXXX");
  if (!at) {
    os_set_status(OS_STATUS_EMPTY);
    return nullptr;
  }
  fill_thread_digits(at + 3, 5);
  // 17576 tries go once through all letter combinations from wherever the counter stands, when no
  // other thread moves it.
  for (int tries = 0; tries < 26 * 26 * 26; ++tries) {
    memcpy(at, g_temp_letters, 3);
    // The counter moves on before the test, so the next call starts with new letters even if this
    // name's file is never created.
    advance_letters(g_temp_letters, 3);
    if (!file_exists(name_template)) {
      os_set_status(OS_STATUS_OK);
      return name_template;
    }
  }
  os_set_status(OS_STATUS_NOTFOUND);
  return nullptr;
}

namespace {
void shift(char *text, int upper) {
  if (!text) return;
  // If the host cannot be set up, the text is left unchanged and the caller is not told.
  if (nls_host_ensure() != 0) return;
  nls_host()->shift_case(text, upper);
}
}  // namespace

void os_downshift(char *text) { shift(text, 0); }

void os_upshift(char *text) { shift(text, 1); }
