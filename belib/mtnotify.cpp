// mtnotify: VP notification (see mtnotify.h).
#include "belib/mtnotify.h"

#include <windows.h>

#include <errno.h>

#include "belib/mt_msgtext.h"
#include "belib/mtabort.h"
#include "belib/mtaffinity.h"
#include "belib/mtassert.h"
#include "belib/mtlock.h"
#include "belib/mtmsglog.h"
#include "belib/mtrt.h"
#include "oslib/nt_api.h"
#include "oslib/nt_sig.h"
#include "servermem/shm_attach.h"

namespace {

enum { NOTIFY_SIGNAL = 30 };

struct VpCallback {
  int (*callback)(int);
  int skip;
};
VpCallback g_callbacks[MT_VP_SLOTS];
volatile LONG g_wait_steps = 3000;
// VPs whose notifications the network layer answers for; it keeps no count here.
const int kNetworkAnswered = 0;

mt_lock *cb_lock(size_t offset) { return (mt_lock *)(mt_mtcb + offset); }
volatile int *cb_int(size_t offset) { return (volatile int *)(mt_mtcb + offset); }
int vp_int(unsigned char *vp, size_t offset) { return *(volatile int *)(vp + offset); }

void answer(void) {
  mt_lock_acquire(cb_lock(MTCB_NOTIFY_LOCK));
  *cb_int(MTCB_NOTIFY_PENDING) -= 1;
  mt_lock_release(cb_lock(MTCB_NOTIFY_LOCK));
}

void count_error(void) {
  mt_lock_acquire(cb_lock(MTCB_NOTIFY_LOCK));
  *cb_int(MTCB_NOTIFY_ERRORS) += 1;
  mt_lock_release(cb_lock(MTCB_NOTIFY_LOCK));
}

}  // namespace

void mt_vp_set_callback(int vp_id, int (*callback)(int), int skip) {
  if (vp_id < 0 || vp_id >= MT_VP_SLOTS) return;
  g_callbacks[vp_id].callback = callback;
  g_callbacks[vp_id].skip = skip;
}

void mt_notify_set_wait_steps(int steps) { g_wait_steps = steps; }

void mt_notify_vps(int command, int argument) {
  if (mt_started != 1 || !mt_mtcb) return;
  mt_lock_acquire(cb_lock(MTCB_VPROC_SYNC_LOCK));
  mt_notifyvp(command, argument);
  mt_lock_release(cb_lock(MTCB_VPROC_SYNC_LOCK));
}

void mt_notifyvp(int command, int argument) {
  unsigned char *self = (unsigned char *)mt_thread_places().vproc;
  *cb_int(MTCB_NOTIFY_ERRORS) = 0;
  *cb_int(MTCB_NOTIFY_COMMAND) = command;
  *cb_int(MTCB_NOTIFY_ARGUMENT) = argument;

  bool lost = false;
  mt_lock_acquire(cb_lock(MTCB_VPROC_LIST_LOCK));
  *cb_int(MTCB_NOTIFY_PENDING) = *cb_int(MTCB_VP_COUNT) - 1 - kNetworkAnswered;
  unsigned char *first = *(unsigned char **)(mt_mtcb + MTCB_FIRST_VP);
  for (unsigned char *vp = first; vp && !lost;) {
    if (vp != self && !(vp_int(vp, VP_FLAGS) & VP_GONE)) {
      // A VP that is spinning for a lock (another notifier waiting for the VP-creation lock
      // that this one holds) serves its signals only when its slot says some are pending;
      // without the flag the two would wait for each other until the time-out. The flag
      // follows the signal, so that a VP that sees it finds the signal there.
      if (nt_kill((DWORD)vp_int(vp, VP_THREAD), NOTIFY_SIGNAL) != 0) {
        if (errno == NT_ESRCH) lost = true;
      } else {
        int id = vp_int(vp, VP_ID);
        if (id >= 0 && id < MT_VP_SLOTS) __atomic_store_n(&mt_vp_slots[id].pending, 1u, __ATOMIC_SEQ_CST);
      }
    }
    vp = *(unsigned char **)(vp + VP_NEXT);
    if (vp == first) break;
  }
  mt_lock_release(cb_lock(MTCB_VPROC_LIST_LOCK));
  if (lost) mt_abort("Internal error detected in notify_vp");

  bool done = false;
  for (int i = 0; i < g_wait_steps && !done; ++i) {
    nt_sleep_ms(100);
    nt_sigpoll();  // answer the other notifiers while waiting
    mt_lock_acquire(cb_lock(MTCB_NOTIFY_LOCK));
    done = *cb_int(MTCB_NOTIFY_ERRORS) != 0 || *cb_int(MTCB_NOTIFY_PENDING) <= 0;
    mt_lock_release(cb_lock(MTCB_NOTIFY_LOCK));
  }
  if (*cb_int(MTCB_NOTIFY_ERRORS) != 0)
    mt_assert_fail("errors occurred during mt_notifyvp", __FILE__, __LINE__);
  else if (*cb_int(MTCB_NOTIFY_PENDING) > 0)
    mt_assert_fail("mt_notifyvp timed out", __FILE__, __LINE__);
}

void notifyvp_signal_handler(int signal) {
  (void)signal;
  if (!mt_mtcb) return;
  unsigned char *self = (unsigned char *)mt_thread_places().vproc;
  int argument = *cb_int(MTCB_NOTIFY_ARGUMENT);
  switch (*cb_int(MTCB_NOTIFY_COMMAND)) {
    case 1:
      if (self && vp_int(self, VP_CLASS) == MT_CLASS_SOC) return;
      // The argument says attach (0) or detach (1) the segment being added.
      if (shm_sync_new_segment(argument) != 0) count_error();
      break;
    case 2:
      answer();
      if (self) *(volatile int *)(self + VP_FLAGS) |= VP_GONE;
      nt_alarm(0);
      // A VP is one thread of the server's process: stopping it ends that thread only.
      nt_exit_thread();
      return;
    case 3:
      mt_affinity_apply();
      break;
    case 4: {
      int id = self ? vp_int(self, VP_ID) : -1;
      if (argument == id && id >= 0 && id < MT_VP_SLOTS && g_callbacks[id].callback &&
          !g_callbacks[id].skip && g_callbacks[id].callback(id) < 0)
        mt_msglog_printf(mt_message_format(16558, "d"), id);
      break;
    }
    case 7:
      break;
    default:
      mt_assert_fail("Unrecognized command in notifyvp_signal_handler", __FILE__, __LINE__);
      return;
  }
  answer();
}
