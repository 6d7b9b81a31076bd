// In-process server memory for the segment and pool tests: the test process plays the
// server, creating its segments with the project's segment manager at a fixed base and key
// range of its own (each test program uses its own keys, so ctest -j does not collide).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "oslib/nt_shm.h"
#include "servermem/mtshseg.h"
#include "servermem/shm_attach.h"
#include "servermem/shm_report.h"

// Failed checks seen through the report hook, as "expression | caller".
inline std::vector<std::string> &ShmChecks() {
  static std::vector<std::string> seen;
  return seen;
}
inline void RecordShmCheck(const char *expression, const char *caller) {
  ShmChecks().push_back(std::string(expression) + " | " + caller);
}
inline bool ShmCheckSeen(const std::string &part) {
  for (const std::string &s : ShmChecks())
    if (s.find(part) != std::string::npos) return true;
  return false;
}

class ShmServerTest : public testing::Test {
 protected:
  // Every case starts a fresh server in this process at kBase, keys from first_key_.
  void StartServer(uint32_t resident, uint32_t virt, uint32_t shmadd_kb = 0, uint32_t shmtotal_kb = 0,
                   uint32_t min_piece = 65536) {
    ASSERT_EQ(0, mt_shm_init_segments(kBase, first_key_, resident, virt, min_piece, shmadd_kb, shmtotal_kb));
    cb_ = shm_process_cb();
    ASSERT_NE(nullptr, cb_);
    started_ = true;
  }
  void SetUp() override {
    nt_shm_set_access_override(1);
    ShmChecks().clear();
    shm_set_check_hook(RecordShmCheck);
  }
  void TearDown() override {
    if (started_) mt_shm_remove_all(first_key_, kBase);
    mt_shm_set_piece_limit(0);
    shm_set_check_hook(nullptr);
  }
  // The segments of the ring from its head.
  std::vector<seg_t *> Ring() const {
    std::vector<seg_t *> out;
    seg_t *s = cb_->ring_head;
    if (!s) return out;
    do {
      out.push_back(s);
      s = s->next;
    } while (s != cb_->ring_head && out.size() < 200);
    return out;
  }

  static void *const kBase;
  int first_key_ = 0;
  shmcb *cb_ = nullptr;
  bool started_ = false;
};
