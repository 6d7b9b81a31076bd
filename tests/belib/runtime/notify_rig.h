// A hand-built runtime for the notification tests: a zeroed control block with a ring of
// VP records, the calling thread as the first VP and one OS thread per further VP that
// serves its signals (or, when told, never does). Nothing of the runtime's start-up runs.
#pragma once

#include <windows.h>

#include <string.h>
#include <time.h>

#include <vector>

#include "belib/mtnotify.h"
#include "belib/mtrt.h"
#include "oslib/nt_sig.h"

class NotifyRig {
 public:
  enum { kVpSize = sizeof(vproc) };
  // `vps` VP records in the ring; VP 1 is the caller. serving[i] says whether VP i + 2 polls.
  explicit NotifyRig(int vps, std::vector<bool> serving = {}) : vps_(vps) {
    memset(cb_, 0, sizeof cb_);
    records_.assign((size_t)vps * kVpSize, 0);
    for (int i = 0; i < vps; ++i) {
      unsigned char *vp = Vp(i + 1);
      *(int *)(vp + VP_ID) = i + 1;
      *(HANDLE *)(vp + VP_SEM) = INVALID_HANDLE_VALUE;  // no semaphores
      *(HANDLE *)(vp + VP_SEM + 4) = INVALID_HANDLE_VALUE;
      *(unsigned char **)(vp + VP_NEXT) = Vp(i + 2 > vps ? 1 : i + 2);  // next in the ring
    }
    *(int *)(cb_ + MTCB_VP_COUNT) = vps;
    time_t now = time(nullptr);
    *(unsigned short *)(cb_ + MTCB_MSGLOG_DAY) = (unsigned short)localtime(&now)->tm_yday;  // no date line
    *(unsigned char **)(cb_ + MTCB_FIRST_VP) = Vp(1);
    *(int *)(Vp(1) + VP_THREAD) = (int)GetCurrentThreadId();
    old_handler_ = nt_signal(30, notifyvp_signal_handler);
    for (int i = 2; i <= vps; ++i) {
      Thread *t = new Thread{this, i, i - 2 < (int)serving.size() ? serving[i - 2] : true};
      t->ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
      t->handle = CreateThread(nullptr, 0, Run, t, 0, nullptr);
      WaitForSingleObject(t->ready, 5000);
      threads_.push_back(t);
    }
    mt_thread_places().vproc = Vp(1);
    mt_thread_places().vp_id = 1;
    mt_mtcb = cb_;
    mt_started = 1;
  }
  ~NotifyRig() {
    mt_started = 0;
    mt_mtcb = nullptr;
    mt_thread_places().vproc = nullptr;
    mt_thread_places().vp_id = 0;
    stop_ = 1;
    for (Thread *t : threads_) {
      WaitForSingleObject(t->handle, 5000);
      CloseHandle(t->handle);
      CloseHandle(t->ready);
      delete t;
    }
    nt_signal(30, old_handler_ == NT_SIG_ERR ? nullptr : old_handler_);
  }
  unsigned char *Vp(int id) { return &records_[(size_t)(id - 1) * kVpSize]; }
  unsigned char *cb() { return cb_; }
  int Word(size_t offset) { return *(volatile int *)(cb_ + offset); }
  // True when the thread of VP `id` has ended (within ms).
  bool Ended(int id, DWORD ms) { return WaitForSingleObject(threads_[id - 2]->handle, ms) == WAIT_OBJECT_0; }
  DWORD ThreadId(int id) { return (DWORD)*(int *)(Vp(id) + 4); }

 private:
  struct Thread {
    NotifyRig *rig;
    int id;
    bool serving;
    HANDLE handle = nullptr, ready = nullptr;
  };
  static DWORD WINAPI Run(void *arg) {
    Thread *t = (Thread *)arg;
    MSG m;
    PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE);  // a message queue, so signals can arrive
    mt_thread_places().vproc = t->rig->Vp(t->id);
    mt_thread_places().vp_id = t->id;
    *(int *)(t->rig->Vp(t->id) + 4) = (int)GetCurrentThreadId();
    SetEvent(t->ready);
    while (!t->rig->stop_) {
      if (t->serving) nt_sigpoll();
      Sleep(5);
    }
    return 0;
  }
  alignas(8) unsigned char cb_[MTCB_SIZE];
  std::vector<unsigned char> records_;
  std::vector<Thread *> threads_;
  int vps_;
  volatile LONG stop_ = 0;
  NtSigHandler old_handler_ = nullptr;
};
