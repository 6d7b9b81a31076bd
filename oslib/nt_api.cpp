// nt_api: Win32 error map and failure line (see nt_api.h).
#include "oslib/nt_api.h"

#include <errno.h>
#include <stdio.h>

namespace {

struct ErrorMapRow {
  DWORD win32;
  int err;
};

const ErrorMapRow kErrorMap[] = {
    {ERROR_FILE_NOT_FOUND, NT_ENOENT},     {ERROR_PATH_NOT_FOUND, NT_ENOENT},
    {ERROR_BAD_UNIT, NT_ENOENT},           {ERROR_DEV_NOT_EXIST, NT_ENOENT},
    {ERROR_BAD_PATHNAME, NT_ENOENT},       {ERROR_DIRECTORY, NT_ENOENT},
    {ERROR_ACCESS_DENIED, NT_EACCES},      {ERROR_SHARING_VIOLATION, NT_EACCES},
    {ERROR_LOCK_VIOLATION, NT_EACCES},     {ERROR_NETWORK_ACCESS_DENIED, NT_EACCES},
    {ERROR_INVALID_HANDLE, NT_EBADF},      {ERROR_NOT_ENOUGH_MEMORY, NT_ENOMEM},
    {ERROR_OUTOFMEMORY, NT_ENOMEM},        {ERROR_WORKING_SET_QUOTA, NT_ENOMEM},
    {ERROR_PAGEFILE_QUOTA, NT_ENOMEM},     {ERROR_HANDLE_EOF, NT_ENXIO},
    {ERROR_NETWORK_BUSY, NT_EBUSY},        {ERROR_PATH_BUSY, NT_EBUSY},
    {ERROR_OPEN_FAILED, NT_EIO},           {ERROR_OPERATION_ABORTED, NT_EIO},
    {ERROR_IO_INCOMPLETE, NT_EIO},         {ERROR_IO_DEVICE, NT_EIO},
    {ERROR_BUFFER_OVERFLOW, NT_ENAMETOOLONG}, {ERROR_ALREADY_EXISTS, NT_EEXIST},
    {ERROR_IO_PENDING, NT_EDEADLK},        {ERROR_COMMITMENT_LIMIT, NT_E2BIG},
    {ERROR_INVALID_USER_BUFFER, NT_EFAULT},
};

}  // namespace

int nt_map_win32_error(DWORD win32_error) {
  for (const ErrorMapRow &row : kErrorMap)
    if (row.win32 == win32_error) return row.err;
  return 0;
}

void nt_print_w32_failure(const char *what, DWORD win32_error, const char *file, int line) {
  printf("%s: w32ec=%d at %s:%d\n", what, (int)win32_error, file, line);
  fflush(stdout);
}

int nt_report_w32_failure(const char *what, const char *file, int line) {
  DWORD code = GetLastError();
  nt_print_w32_failure(what, code, file, line);
  int err = nt_map_win32_error(code);
  errno = err;
  return err;
}
