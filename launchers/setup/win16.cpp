// 16-bit view of the running Windows, over the Win32 version calls. Stateless.
#include "launchers/setup/win16.h"

DWORD w16_version_for(DWORD platform_id, DWORD major, DWORD minor) {
  switch (platform_id) {
  case VER_PLATFORM_WIN32_NT:        // the 16-bit subsystem of NT reports 3.10 over DOS 5.0
    return 0x05000000u | (10u << 8) | 3u;
  case VER_PLATFORM_WIN32_WINDOWS:   // Windows 95 and its successors report 3.95 over DOS 7.0
    return 0x07000000u | (95u << 8) | 3u;
  default:                           // Windows 3.x itself
    return 0x05000000u | ((minor & 0xFF) << 8) | (major & 0xFF);
  }
}

DWORD w16_win_flags_for(DWORD platform_id) {
  DWORD flags = W16_WF_PMODE | W16_WF_ENHANCED | W16_WF_CPU486 | W16_WF_80x87;
  if (platform_id == VER_PLATFORM_WIN32_NT) flags |= W16_WF_WINNT;
  return flags;
}

static bool current_version(OSVERSIONINFOA *vi) {
  vi->dwOSVersionInfoSize = sizeof *vi;
  return GetVersionExA(vi) != 0;
}

DWORD w16_GetVersion(void) {
  OSVERSIONINFOA vi = {};
  if (!current_version(&vi)) {
    DWORD v = GetVersion();
    return w16_version_for((v & 0x80000000u) ? VER_PLATFORM_WIN32_WINDOWS : VER_PLATFORM_WIN32_NT,
                           LOBYTE(LOWORD(v)), HIBYTE(LOWORD(v)));
  }
  return w16_version_for(vi.dwPlatformId, vi.dwMajorVersion, vi.dwMinorVersion);
}

DWORD w16_GetWinFlags(void) {
  OSVERSIONINFOA vi = {};
  if (!current_version(&vi))
    return w16_win_flags_for((GetVersion() & 0x80000000u) ? VER_PLATFORM_WIN32_WINDOWS : VER_PLATFORM_WIN32_NT);
  return w16_win_flags_for(vi.dwPlatformId);
}

UINT w16_WinExec(const char *command_line, UINT show) { return WinExec(command_line, show); }
