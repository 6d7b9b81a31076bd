// asfdbdir: the current directory and the database-directory resolver of the association
// services (see asfos.h).
//
// The host process runs many threads and all of them resolve relative paths against the one
// current directory of the process, so the resolver never enters a directory: it computes
// the absolute form from the path and the current directory instead.
#include "asf/asfos.h"

#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "oslib/nls_host.h"
#include "oslib/os_copy.h"

namespace {

const char kDbsSuffix[] = ".dbs";
const size_t kDbsLength = sizeof kDbsSuffix - 1;

// The last '/' of text that is a whole character of the client locale, or NULL.
const char *last_slash(const char *text) {
  if (!nls_host_ready()) return strrchr(text, '/');
  const NlsHostHooks *h = nls_host();
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
  const char *found = nullptr;
  int avail = static_cast<int>(strlen(text));
  while (avail > 0) {
    int n = h->char_length(p, avail);
    if (n < 1) n = 1;
    if (n > avail) n = avail;
    if (n == 1 && *p == '/') found = reinterpret_cast<const char *>(p);
    p += n;
    avail -= n;
  }
  return found;
}

bool ends_with_slash(const char *text) {
  const char *slash = last_slash(text);
  return slash && slash[1] == '\0';
}

// Copies text into out (size bytes) when it fits with its NUL.
bool copy_fitting(const std::string &text, char *out, int size) {
  if (size <= 0 || text.size() >= static_cast<size_t>(size)) return false;
  os_copy_cut(text.c_str(), out, static_cast<size_t>(size));
  return true;
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

// Removes separators at the end of an absolute path, keeping a root ("X:\", "\").
void strip_trailing_separators(std::string &path) {
  while (path.size() > 1 && is_separator(path.back())) {
    if (path.size() == 3 && path[1] == ':') break;
    path.pop_back();
  }
}

void strip_dbs_suffix(std::string &path) {
  if (path.size() >= kDbsLength && path.compare(path.size() - kDbsLength, kDbsLength,
                                                kDbsSuffix) == 0)
    path.resize(path.size() - kDbsLength);
}

}  // namespace

int asf_getcwd(char *buffer) {
  buffer[0] = '\0';
  DWORD n = GetCurrentDirectoryA(ASF_CWD_SIZE - 1, buffer);
  if (n == 0 || n >= ASF_CWD_SIZE - 1) {
    buffer[0] = '\0';
    return -1;
  }
  if (nls_host_ready()) {
    char *converted = nls_host()->os_to_client(buffer);
    if (converted) {
      size_t length = strlen(converted);
      if (length >= ASF_CWD_SIZE - 1) {
        free(converted);
        buffer[0] = '\0';
        return -1;
      }
      memcpy(buffer, converted, length + 1);
      free(converted);
    }
  }
  return 0;
}

int asf_dbdir_copy(const char *path, char *scratch, int unused, char *result, int result_size) {
  scratch[0] = '\0';
  if (result_size > 0) result[0] = '\0';
  return copy_fitting(path, result, result_size) ? 0 : -1;
}

int asf_dbdir_absolute(char *path, int size, int *found) {
  *found = 0;
  DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
    return 0;
  char full[ASF_CWD_SIZE];
  DWORD n = GetFullPathNameA(path, sizeof full, full, nullptr);
  if (n == 0) return -922;
  if (n >= sizeof full) return -1;
  std::string absolute(full, n);
  strip_trailing_separators(absolute);
  if (!copy_fitting(absolute, path, size)) return -1;
  *found = 1;
  return 0;
}

int asf_dbdir_split(const char *path, char *directory, int directory_size, char *base,
                    int base_size) {
  const char *slash = last_slash(path);
  std::string dir = slash ? std::string(path, slash + 1 - path) : std::string(".");
  const char *rest = slash ? slash + 1 : path;
  if (!copy_fitting(dir, directory, directory_size)) return -1;
  if (!copy_fitting(rest, base, base_size)) return -1;
  return 0;
}

int asf_dbdir_resolve(const char *name, char *result, int result_size, char *scratch,
                      int scratch_size) {
  if (result_size > 0) result[0] = '\0';
  if (scratch_size > 0) scratch[0] = '\0';
  if (!name) return 0;

  bool directory_given = name[0] == '\0' || ends_with_slash(name);
  std::string candidate = name[0] == '\0' ? std::string("./")
                          : directory_given ? std::string(name)
                                            : std::string(name) + kDbsSuffix;
  if (!copy_fitting(candidate, scratch, scratch_size)) return -1;

  int found = 0;
  int r = asf_dbdir_absolute(scratch, scratch_size, &found);
  if (r < 0) return r;

  std::string resolved;
  if (found) {
    resolved = scratch;
  } else if (directory_given) {
    return copy_fitting(name, result, result_size) ? 0 : -1;
  } else {
    std::string base(static_cast<size_t>(scratch_size), '\0');
    if (asf_dbdir_split(candidate.c_str(), scratch, scratch_size, &base[0], scratch_size) < 0)
      return -1;
    base.resize(strlen(base.c_str()));
    r = asf_dbdir_absolute(scratch, scratch_size, &found);
    if (r < 0) return r;
    if (!found) return copy_fitting(name, result, result_size) ? 0 : -1;
    resolved = std::string(scratch) + "/" + base;
  }
  strip_dbs_suffix(resolved);
  return copy_fitting(resolved, result, result_size) ? 0 : -1;
}
