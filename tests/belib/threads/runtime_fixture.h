// A started runtime for one test: fresh server memory at a base and keys of this process,
// mt_init with the test clock (a tick every kTickMs, one clock second per tick), and
// mt_shutdown and removal of the segments afterwards.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include "belib/mtinit.h"
#include "belib/mtrt.h"
#include "belib/mtthread.h"
#include "belib/mtvp.h"
#include "oslib/nt_shm.h"
#include "servermem/mtshseg.h"

class RuntimeTest : public testing::Test {
 protected:
  enum { kTickMs = 40 };
  void SetUp() override {
    static int round = 0;
    key_ = 0x35000000 + (int)(GetCurrentProcessId() & 0xFFFF) * 64 + (round++ % 16) * 4;
    nt_shm_set_access_override(1);
    ASSERT_EQ(0, mt_shm_init_segments(base_, key_, 1 << 20, 4 << 20, 65536, 0, 0));
    mt_clock_set_test_period(kTickMs);
    ASSERT_EQ(0, mt_init(nullptr, 0));
    started_ = true;
  }
  void TearDown() override {
    if (started_) mt_shutdown();
    mt_clock_set_test_period(0);
    mt_shm_remove_all(key_, base_);
    nt_shm_set_access_override(-1);
  }
  mtcb *cb() { return mt_control(); }
  // Waits (yielding the VP) until pred holds or about 5 s passed.
  template <class P>
  bool Await(P pred) {
    for (int i = 0; i < 500 && !pred(); ++i) {
      mt_sleep(0);
      Sleep(10);
    }
    return pred();
  }
  void *const base_ = (void *)0x36000000;
  int key_ = 0;
  bool started_ = false;
};
