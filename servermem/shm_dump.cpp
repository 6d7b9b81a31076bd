// shm_dump: the dump file and the segment removal at an abort (see shm_dump.h).
#include "servermem/shm_dump.h"

#include <windows.h>

#include <stdint.h>

#include "oslib/nt_api.h"
#include "oslib/nt_private.h"
#include "servermem/infos.h"
#include "servermem/mtshseg.h"
#include "servermem/shm_attach.h"
#include "servermem/shm_layout.h"
#include "servermem/shm_report.h"

int mt_dump_shmem(const char *path) {
  shmcb *cb = shm_process_cb();
  HANDLE file = cb ? nt_create_private_file(path, GENERIC_WRITE, CREATE_ALWAYS)
                   : INVALID_HANDLE_VALUE;
  if (file == INVALID_HANDLE_VALUE) {
    // With no control block no file was opened, so GetLastError would be stale and a fixed errno
    // is logged.
    shm_log_message(16504, "sd", path, cb ? nt_map_win32_error(GetLastError()) : NT_ENOENT);
    return 1;
  }
  seg_t *first = cb->ring_head;
  for (seg_t *seg = first; seg;) {
    const char *at = (const char *)seg;
    // A 65536-byte segment goes out as four writes of 16384 bytes.
    for (uint32_t done = 0; done < seg->size;) {
      DWORD piece = seg->size - done < 16384 ? seg->size - done : 16384;
      DWORD put = 0;
      if (!WriteFile(file, at + done, piece, &put, nullptr) || put != piece) {
        // The error is read before CloseHandle, which may overwrite it.
        int err = nt_map_win32_error(GetLastError());
        CloseHandle(file);
        shm_log_message(16505, "sd", path, err);
        return 1;
      }
      done += piece;
    }
    seg = seg->next;
    // The ring closes on itself, so meeting the first segment again ends the walk.
    if (seg == first) break;
  }
  CloseHandle(file);
  return 0;
}

void shm_abort_memory(const char *dump_path) {
  // The dump reads the segments, so it must precede their removal; its result is ignored, so a
  // failed dump does not stop the removal.
  if (dump_path) mt_dump_shmem(dump_path);
  uint32_t base = 0;
  int key = infos_server_key(&base);
  if (key != -1) mt_shm_remove_all(key, (void *)(uintptr_t)base);
}
