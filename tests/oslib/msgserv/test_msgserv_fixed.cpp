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
  // Another program of the prefix may hold the pipe name for a moment while it finds no
  // service of its own; the line is then offered again.
  int rc = -2;
  for (int i = 0; i < 20 && rc == -2; ++i) {
    if (i) Sleep(100);
    rc = nt_msgserv_send_line('I', "to the one message service");
  }
  EXPECT_EQ(2, rc);
  auto r = service.WaitRequests(1);
  ASSERT_EQ(1u, r.size());
  EXPECT_EQ("S|I|to the one message service", r[0]);
  nt_msgserv_reset();
}
