// The 16-bit Windows calls that setup is written against, as a 16-bit program would see them,
// answered on a Win32 system: GetVersion (3.95 on Windows 95 and later 9x, 3.10 on Windows NT,
// the real version on Windows 3.x), GetWinFlags (with WF_WINNT on Windows NT) and WinExec.
// Stateless.
#ifndef SETUP_WIN16_H
#define SETUP_WIN16_H

#include <windows.h>

// GetWinFlags bits.
enum {
  W16_WF_PMODE = 0x0001,
  W16_WF_CPU286 = 0x0002,
  W16_WF_CPU386 = 0x0004,
  W16_WF_CPU486 = 0x0008,
  W16_WF_STANDARD = 0x0010,
  W16_WF_ENHANCED = 0x0020,
  W16_WF_80x87 = 0x0400,
  W16_WF_WINNT = 0x4000,
};

// GetVersion: the low word holds the Windows version (major in the low byte, minor in the
// high byte), the high word the DOS version (major in its high byte).
DWORD w16_GetVersion(void);
// GetWinFlags: protected mode, enhanced mode, 486 or better, coprocessor; WF_WINNT on Windows NT.
DWORD w16_GetWinFlags(void);
// WinExec: starts the command line with the show mode; > 31 when started.
UINT w16_WinExec(const char *command_line, UINT show);

// What w16_GetVersion answers on a system of this Win32 platform (VER_PLATFORM_WIN32s,
// _WINDOWS or _NT) and version.
DWORD w16_version_for(DWORD platform_id, DWORD major, DWORD minor);
// What w16_GetWinFlags answers on a system of this Win32 platform.
DWORD w16_win_flags_for(DWORD platform_id);

#endif
