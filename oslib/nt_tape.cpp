// nt_tape: tape drive and archive file (see nt_tape.h).
#include "oslib/nt_tape.h"

#include <io.h>
#include <stdio.h>
#include <string.h>

#include "oslib/nt_proc.h"

namespace {

// Gives a tape drive and an ordinary archive file the same open, read, write and close calls, told
// apart by id: 100 and 200 lead to drive slots, other ids are compared with the open file's
// descriptor. One file and one opened drive are held in shared variables. A fatal drive status, a
// failed drive transfer or a short file transfer closes the target, so later calls with that id
// return -1 until it is opened again.
FILE *g_stream = nullptr;
int g_stream_id = -1;
HANDLE g_drive = INVALID_HANDLE_VALUE;  // id 100
HANDLE g_drive2 = INVALID_HANDLE_VALUE; // id 200, never opened
TAPE_GET_DRIVE_PARAMETERS g_drive_params;
TAPE_GET_MEDIA_PARAMETERS g_media_params;

HANDLE *drive_of(int id) { return id == 100 ? &g_drive : id == 200 ? &g_drive2 : nullptr; }

void fail_drive(HANDLE *drive, DWORD error) {
  nt_print_system_message(error);
  if (*drive != INVALID_HANDLE_VALUE) CloseHandle(*drive);
  *drive = INVALID_HANDLE_VALUE;
}

// The status check before a transfer: -1 fatal, 1 write-protected, 0 fine.
int check(HANDLE drive) {
  DWORD e = GetTapeStatus(drive);
  return e == NO_ERROR ? 0 : nt_tape_status(e);
}

}  // namespace

// Codes outside the listed ones count as fine and the transfer is tried: 1105 gives -1, 1110 gives
// 0.
int nt_tape_status(DWORD e) {
  if (e == ERROR_WRITE_PROTECT) return 1;
  if (e == 21 || e == 50 || (e >= 1100 && e <= 1109) || e == 1112) return -1;
  return 0;
}

int nt_tape_open(int ignored, const char *device, int block_kb, int mode) {
  (void)ignored;
  if (!device) return -1;
  if (strncmp(device, "\\\\.\\TAPE", 8) != 0) {
    // Binary mode keeps the archive's bytes unchanged; a mode other than 'r' or 0 empties an
    // existing file.
    FILE *f = fopen(device, (mode == 'r' || mode == 0) ? "rb" : "wb");
    if (!f) return -1;
    g_stream = f;
    g_stream_id = _fileno(f);
    return g_stream_id;
  }
  HANDLE h = CreateFileA(device, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    nt_print_system_message(GetLastError());
    return -1;
  }
  // Stored before the checks so that fail_drive can close the handle through the slot.
  g_drive = h;
  DWORD e = GetTapeStatus(h);
  DWORD size = sizeof g_drive_params;
  // The steps run only while e is NO_ERROR, so the first error is the one reported. A
  // write-protect status also ends the open here, whereas check reports it as 1.
  if (e == NO_ERROR) e = GetTapeParameters(h, GET_TAPE_DRIVE_INFORMATION, &size, &g_drive_params);
  size = sizeof g_media_params;
  if (e == NO_ERROR) e = GetTapeParameters(h, GET_TAPE_MEDIA_INFORMATION, &size, &g_media_params);
  if (e != NO_ERROR) {
    fail_drive(&g_drive, e);
    return -1;
  }
  // block_kb counts units of 1,024 bytes: 64 becomes 65,536.
  DWORD block = (DWORD)(block_kb & 0xFFFFFF) * 1024;
  if (block > g_drive_params.MaximumBlockSize) {
    printf("\n%s\n", "Device does not support the blocksize.");
    fflush(stdout);
    CloseHandle(g_drive);
    g_drive = INVALID_HANDLE_VALUE;
    return -1;
  }
  TAPE_SET_MEDIA_PARAMETERS media = {block};
  e = SetTapeParameters(h, SET_TAPE_MEDIA_INFORMATION, &media);
  if (e == NO_ERROR) {
    TAPE_SET_DRIVE_PARAMETERS drive = {};
    drive.ECC = g_drive_params.ECC;
    drive.Compression = g_drive_params.Compression;
    drive.DataPadding = g_drive_params.DataPadding;
    drive.ReportSetmarks = g_drive_params.ReportSetmarks;
    drive.EOTWarningZoneSize = g_drive_params.EOTWarningZoneSize;
    e = SetTapeParameters(h, SET_TAPE_DRIVE_INFORMATION, &drive);
  }
  // FALSE makes the call wait until the load has finished.
  if (e == NO_ERROR) e = PrepareTape(h, TAPE_LOAD, FALSE);
  if (e != NO_ERROR) {
    fail_drive(&g_drive, e);
    return -1;
  }
  return 100;
}

int nt_tape_close(int ignored, int id) {
  (void)ignored;
  if (HANDLE *drive = drive_of(id)) {
    if (*drive == INVALID_HANDLE_VALUE) return -1;
    PrepareTape(*drive, TAPE_LOAD, FALSE);
    CloseHandle(*drive);
    *drive = INVALID_HANDLE_VALUE;
    return 0;
  }
  if (g_stream && id == g_stream_id) {
    fclose(g_stream);
    g_stream = nullptr;
    g_stream_id = -1;
    return 0;
  }
  return -1;
}

int nt_tape_read(int id, void *buffer, int count) {
  if (HANDLE *drive = drive_of(id)) {
    if (*drive == INVALID_HANDLE_VALUE) return -1;
    // Only a fatal status stops a read; write protection (1) does not matter here.
    if (check(*drive) < 0) {
      CloseHandle(*drive);
      *drive = INVALID_HANDLE_VALUE;
      return -1;
    }
    DWORD got = 0;
    if (!ReadFile(*drive, buffer, (DWORD)count, &got, nullptr)) {
      fail_drive(drive, GetLastError());
      return -1;
    }
    return (int)got;
  }
  if (!g_stream || id != g_stream_id) return -1;
  // A file must deliver the full count, while a drive may return fewer bytes: reading 512 at a
  // time from a 1,000-byte file, the second call gets 488, closes the file and returns -1.
  if (fread(buffer, 1, (size_t)count, g_stream) != (size_t)count) {
    nt_tape_close(0, id);
    return -1;
  }
  return count;
}

int nt_tape_write(int id, const void *buffer, int count) {
  if (HANDLE *drive = drive_of(id)) {
    if (*drive == INVALID_HANDLE_VALUE) return -1;
    int st = check(*drive);
    // A write-protected tape refuses the write but leaves the drive open.
    if (st != 0) {
      if (st < 0) {
        CloseHandle(*drive);
        *drive = INVALID_HANDLE_VALUE;
      }
      return -1;  // fatal, or write-protected
    }
    DWORD put = 0;
    if (!WriteFile(*drive, buffer, (DWORD)count, &put, nullptr)) {
      fail_drive(drive, GetLastError());
      return -1;
    }
    return (int)put;
  }
  if (!g_stream || id != g_stream_id) return -1;
  if (fwrite(buffer, 1, (size_t)count, g_stream) != (size_t)count) {
    nt_tape_close(0, id);
    return -1;
  }
  return count;
}
