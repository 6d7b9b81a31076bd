// nt_private: owner-only files (see nt_private.h).
#include "oslib/nt_private.h"

#include <fcntl.h>
#include <io.h>
#include <string.h>

// Gives a file an access list with a single entry, full access for the user of the process token,
// and wraps such files as stdio streams. The descriptor, list and SID are built in stack buffers,
// which need to live just until CreateFileA returns. A failure while building them returns before
// any file is created.
HANDLE nt_create_private_file(const char *path, DWORD access, DWORD disposition) {
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return INVALID_HANDLE_VALUE;
  alignas(8) char info[512];
  DWORD got;
  BOOL ok = GetTokenInformation(token, TokenUser, info, sizeof info, &got);
  CloseHandle(token);
  if (!ok) return INVALID_HANDLE_VALUE;
  PSID user = ((TOKEN_USER *)info)->User.Sid;
  alignas(8) char acl_buf[256];
  ACL *acl = (ACL *)acl_buf;
  SECURITY_DESCRIPTOR sd;
  if (!InitializeAcl(acl, sizeof acl_buf, ACL_REVISION) ||
      !AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, user) ||
      !InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorOwner(&sd, user, FALSE) ||
      !SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE))
    return INVALID_HANDLE_VALUE;
  // A protected list takes no inheritable entries from the directory, which could otherwise admit
  // other accounts.
  SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  SECURITY_ATTRIBUTES sa = {sizeof sa, &sd, FALSE};
  return CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, disposition,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

FILE *nt_fopen_private(const char *path, const char *mode) {
  bool append = mode[0] == 'a';
  // FILE_APPEND_DATA without FILE_WRITE_DATA makes the system put each write at the current end of
  // the file.
  HANDLE h = nt_create_private_file(
      path, append ? (FILE_APPEND_DATA | SYNCHRONIZE) : (GENERIC_WRITE | SYNCHRONIZE),
      append ? OPEN_ALWAYS : CREATE_ALWAYS);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  int flags = (append ? _O_APPEND : 0) | _O_WRONLY | (strchr(mode, 'b') ? _O_BINARY : _O_TEXT);
  // Ownership moves from handle to descriptor to stream, so a failure closes just the current
  // owner: CloseHandle here, _close once the descriptor exists.
  int fd = _open_osfhandle((intptr_t)h, flags);
  if (fd < 0) {
    CloseHandle(h);
    return nullptr;
  }
  FILE *f = _fdopen(fd, mode);
  if (!f) _close(fd);
  return f;
}
