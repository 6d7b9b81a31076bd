// Cases of the association services that must give back every allocator block they take
// (this target has no leak checker): derive the fixture from AsfLiveCheck, calling its SetUp
// and TearDown from overrides.
#pragma once

#include <gtest/gtest.h>

#include "asf/asfos.h"

class AsfLiveCheck : public testing::Test {
 protected:
  void SetUp() override { live_ = asf_alloc_live_count(); }
  void TearDown() override { EXPECT_EQ(live_, asf_alloc_live_count()) << "allocator blocks left live"; }
  long live_ = 0;
};
