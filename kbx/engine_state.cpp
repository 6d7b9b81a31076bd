// engine_state: the server's mode and state, the request slot and the state changes of the
// Engine (see engine.h).
//
// Every reading of the server's memory goes through its own ShmAttachment, which holds the
// process lock while it lives; the waits between readings hold nothing. Offsets are those of
// the server's root record that this module reads and writes.
#include <stdint.h>

#include "kbx/engine.h"
#include "kbx/kbx.h"
#include "kbx/kbx_clock.h"
#include "kbx/shm_attachment.h"
#include "oslib/nt_shm.h"
#include "oslib/nt_sig.h"
#include "servermem/infos.h"

namespace {

enum : uint32_t {
  kRootServerBlock = 0,   // pointer to the block holding the main thread id
  kBlockMainThread = 1728,
  kRootMode = 900,        // i16
  kRootMirrorStatus = 1028,  // i16
  kRootSpaceTable = 17416,   // 2047 pointers
  kRootRequestCode = 57412,  // i32
  kRootRequestArgument = 57416,  // i32
  kRootDropBlock = 57582,    // i16
};
enum { kSpaceSlots = 2047 };

enum {
  kPendingWaits = 600,  // 200 ms waits for another client's request to be taken
  kTakenPolls = 50,     // 200 ms polls for ours to be taken (one count serves both)
  kSlotWaitMs = 200,
  kModeWaits = 481,
  kModeWaitMs = 500,
  kSettleMs = 5000,
};

template <typename T>
T read_field(const void *root, uint32_t offset) {
  return *reinterpret_cast<const volatile T *>(static_cast<const char *>(root) + offset);
}

}  // namespace

int Engine::ServerMode() {
  Lock();
  attachment = new ShmAttachment(*this);
  int result;
  if (!attachment->attached) {
    result = kModeNotAttachable;
  } else {
    void *root = attachment->ServerHeader();
    result = kModeOffline;
    if (root) {
      int mode = read_field<int16_t>(root, kRootMode);
      const void *block = read_field<void *>(root, kRootServerBlock);
      int32_t tid = block ? read_field<int32_t>(block, kBlockMainThread) : 0;
      // A server whose main thread has gone is not answering, whatever its mode word says.
      if (mode != 0 && mode != 2 && mode != 3 && tid > 0 && nt_kill((DWORD)tid, 0) != -1)
        result = mode;
    }
  }
  status = result;
  delete attachment;
  attachment = nullptr;
  Unlock();
  return result;
}

int Engine::Refresh() {
  Lock();
  int mode = ServerMode();
  Unlock();
  if (mode == kModeQuiescent) return kStateQuiescent;
  if (mode == kModeOffline || mode == kModeNotAttachable) return kStateOffline;
  return kStateOnline;
}

int Engine::Initialize() {
  ChangeState(kStateInitialise);
  return 1;
}

int Engine::Destroy() {
  ChangeState(kModeOffline);
  return 1;
}

int Engine::MirrorStatus() {
  Lock();
  int result = 0;
  {
    ShmAttachment a(*this);
    void *root = a.ServerHeader();
    if (!root) {
      status = KBX_SHM_NOT_ATTACHABLE;
    } else {
      status = KBX_OK;
      result = read_field<int16_t>(root, kRootMirrorStatus);
    }
  }
  Unlock();
  return result;
}

int Engine::IsDropBlocked() {
  Lock();
  int result = 0;
  {
    ShmAttachment a(*this);
    void *root = a.ServerHeader();
    result = root && read_field<int16_t>(root, kRootDropBlock) != 0;
  }
  Unlock();
  return result;
}

int Engine::SpaceSlotCount() {
  ShmAttachment a(*this);
  void *root = a.ServerHeader();
  if (!root) {
    status = KBX_SPACE_SHM_NOT_ATTACHABLE;
    return 0;
  }
  int highest = 0;
  for (int i = 0; i < kSpaceSlots; ++i)
    if (read_field<void *>(root, kRootSpaceTable + 4u * (uint32_t)i)) highest = i;
  return highest + 1;
}

int Engine::PostRequest(int code, int argument) {
  Lock();
  {
    ShmAttachment a(*this);
    void *root = a.ServerHeader();
    int32_t *slot = root ? reinterpret_cast<int32_t *>(static_cast<char *>(root) + kRootRequestCode) : nullptr;
    int32_t *arg = root ? reinterpret_cast<int32_t *>(static_cast<char *>(root) + kRootRequestArgument) : nullptr;
    // A process whose user may only read the server's memory has read-only views: writing
    // would fault in the host, so such a caller is refused like an unattachable server.
    if (!slot || nt_shm_view_writable(slot) != 1 || nt_shm_view_writable(arg) != 1) {
      status = KBX_SHM_NOT_ATTACHABLE;
    } else {
      status = 0;
      int n = 0;
      bool posted = true;
      while (__atomic_load_n(slot, __ATOMIC_ACQUIRE) != 0) {
        if (++n > kPendingWaits) {
          status = -1;
          posted = false;
          break;
        }
        kbx_sleep_ms(kSlotWaitMs);
      }
      if (posted) {
        // The argument is in place before the code, so the server never takes a request
        // with a stale argument.
        __atomic_store_n(arg, (int32_t)argument, __ATOMIC_RELAXED);
        __atomic_store_n(slot, (int32_t)code, __ATOMIC_RELEASE);
        while (__atomic_load_n(slot, __ATOMIC_ACQUIRE) != 0) {
          if (++n >= kTakenPolls) break;
          kbx_sleep_ms(kSlotWaitMs);
        }
        if (__atomic_load_n(slot, __ATOMIC_ACQUIRE) != 0) status = -2;
      }
    }
  }
  Unlock();
  return status;
}

void Engine::RequestSpaceRefresh() {
  Lock();
  PostRequest(kRequestSpaceRefresh, 0);
  Unlock();
}

void Engine::WaitWhileMode(int m) {
  for (int sleeps = 0; sleeps < kModeWaits && ServerMode() == m; ++sleeps) kbx_sleep_ms(kModeWaitMs);
}

void Engine::WaitForMode(int m) {
  for (int i = 0; i < kModeWaits; ++i) {
    int mode = ServerMode();
    if (mode == kModeNotAttachable) mode = kModeOffline;
    if (mode == m) return;
    kbx_sleep_ms(kModeWaitMs);
  }
}

namespace {

// Re-reads the server's key; the base address the server-information file records replaces
// the engine's.
int reread_key(Engine &e) {
  uint32_t base;
  int key = infos_server_key(&base);
  e.shm_base = (int)base;
  return key;
}

void remove_segments(Engine &e, int key) {
  ShmAttachment *a = new ShmAttachment(e, key);
  a->RemoveSegments();
  delete a;
}

}  // namespace

// A request this process may not write (status 7: its views of the server's memory are
// read-only) posts nothing, so the change ends there instead of waiting minutes for a mode that
// nothing asked for; the caller's final reading then reports the state not reached.
int Engine::ChangeState(int target) {
  Lock();
  int mode = target == kStateOnline ? kModeOnline : target == kStateOffline ? kModeOffline : target;
  switch (mode) {
    case kModeQuiescent: {
      int m = ServerMode();
      if (m == kModeOffline || m == kModeNotAttachable) {
        if (!start_server_service(1)) break;  // nothing started: nothing to wait for
        WaitForMode(kModeQuiescent);
        kbx_sleep_ms(kSettleMs);
      } else if (m == kModeOnline) {
        if (PostRequest(kRequestQuiesceFirst, 0) == KBX_SHM_NOT_ATTACHABLE) break;
        PostRequest(kRequestQuiesce, 0);
        WaitForMode(kModeQuiescent);
        kbx_sleep_ms(kSettleMs);
      }
      break;
    }
    case kModeOffline: {
      int m = ServerMode();
      if (m == kModeOnline) {
        if (PostRequest(kRequestQuiesce, 0) == KBX_SHM_NOT_ATTACHABLE) break;
        WaitWhileMode(kModeOnline);
        m = kModeQuiescent;
      }
      if (m == kModeQuiescent) {
        int key = reread_key(*this);
        if (PostRequest(kRequestOffline, 0) == KBX_SHM_NOT_ATTACHABLE) break;
        WaitWhileMode(kModeQuiescent);
        WaitForMode(kModeOffline);
        kbx_sleep_ms(kSettleMs);
        remove_segments(*this, key);
      } else if (m == kModeOffline) {
        remove_segments(*this, reread_key(*this));
      }
      break;
    }
    case kModeOnline: {
      int m = ServerMode();
      if (m == kModeQuiescent) {
        if (PostRequest(kRequestOnline, 0) == KBX_SHM_NOT_ATTACHABLE) break;
        WaitForMode(kModeOnline);
        kbx_sleep_ms(kSettleMs);
      } else if (m == kModeOffline || m == kModeNotAttachable) {
        if (!start_server_service(5)) break;  // nothing started: nothing to wait for
        WaitForMode(kModeOnline);
        kbx_sleep_ms(kSettleMs);
      }
      break;
    }
    case kStateInitialise: {
      Unlock();
      ChangeState(kStateOffline);
      Lock();
      // A server that is still up was not initialised, whatever mode it shows afterwards:
      // starting the service again would find it running, and on-line would read as done.
      int m = ServerMode();
      if (m != kModeOffline && m != kModeNotAttachable) {
        Unlock();
        return 0;
      }
      kbx_sleep_ms(kSettleMs);
      if (!start_server_service(10)) break;
      WaitForMode(kModeOnline);
      break;
    }
    default:
      break;
  }
  Unlock();
  return 1;
}
