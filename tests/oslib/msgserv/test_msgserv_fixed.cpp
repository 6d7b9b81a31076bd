// The message-service pipe under its own names: "\\.\pipe\BasaltMsgServ" and the service
// "MsgServ" (the stand-in registered under that name while the test runs).
#include <gtest/gtest.h>

#include <windows.h>

#include "common/msgserv_standin.h"
#include "oslib/nt_msgserv.h"
#include "oslib/nt_proc.h"
#include "oslib/tempdir.h"

TEST(MsgPipeFixedNames, LinesReachTheServiceNamedMsgServ) {
  std::string folder = testtmp::fresh("msgserv_fixed");
  MsgServStandIn service("MsgServ", "\\\\.\\pipe\\BasaltMsgServ", folder);
  ASSERT_TRUE(service.registered());
  nt_process_set_second(20);
  EXPECT_EQ(2, nt_msgserv_send_line('I', "to the one message service"));
  auto r = service.WaitRequests(1);
  ASSERT_EQ(1u, r.size());
  EXPECT_EQ("S|I|to the one message service", r[0]);
  nt_msgserv_reset();
}
