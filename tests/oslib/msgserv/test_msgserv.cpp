// The message-service pipe against a real service: lines, refusals, the length rule, the
// request and event forms, replies too long, a service that never answers or stops, no
// service at all, and two threads' first messages.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <thread>

#include "common/msgserv_standin.h"
#include "oslib/nt_msgserv.h"
#include "oslib/nt_proc.h"
#include "oslib/tempdir.h"

namespace {

class MsgPipe : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string id = std::to_string(GetCurrentProcessId());
    folder_ = new std::string(testtmp::fresh("msgserv"));
    service_ = new MsgServStandIn("KbxMsgServ" + id, "\\\\.\\pipe\\BasaltMsgServ.t" + id,
                                  *folder_);
    nt_process_set_second(20);  // the fixed wait after a service start
  }
  static void TearDownTestSuite() {
    // The pipe is let go before the service and its folder are deleted.
    nt_msgserv_reset();
    delete service_;
    delete folder_;
  }
  void SetUp() override {
    ASSERT_TRUE(service_->registered());
    nt_msgserv_set_names(service_->pipe().c_str(), service_->name().c_str());
    nt_msgserv_set_timeouts(5000, 5000);
    service_->SetMode("accept");
    service_->ClearJournal();
  }
  static std::string *folder_;
  static MsgServStandIn *service_;
};
std::string *MsgPipe::folder_;
MsgServStandIn *MsgPipe::service_;

TEST_F(MsgPipe, FirstLineAnswersTwoLaterLinesOne) {
  nt_msgserv_reset();
  EXPECT_EQ(2, nt_msgserv_send_line('I', "first line"));
  EXPECT_EQ(1, nt_msgserv_connected());
  EXPECT_EQ(1, nt_msgserv_send_line('W', "second line"));
  auto r = service_->WaitRequests(2);
  ASSERT_EQ(2u, r.size());
  EXPECT_EQ("S|I|first line", r[0]);
  EXPECT_EQ("S|W|second line", r[1]);
}

TEST_F(MsgPipe, RefusedLinesGiveMinusOneAndTheNextIsAcceptedAgain) {
  service_->SetMode("refuse");
  EXPECT_EQ(-1, nt_msgserv_send_line('E', "refused"));
  EXPECT_EQ(-1, nt_msgserv_request("a", "b", "x", "c", "d"));
  service_->SetMode("accept");
  EXPECT_EQ(1, nt_msgserv_send_line('E', "accepted"));
  // Refused messages did reach the service, so the journal holds them beside the accepted one.
  EXPECT_EQ(3u, service_->Requests().size());
}

TEST_F(MsgPipe, LengthRuleRefusesOverLongTextsBeforeSending) {
  // The limit of 4,095 characters counts the form around the text: "S|I|" and 4,092 characters
  // make 4,096, one too many.
  EXPECT_EQ(-1, nt_msgserv_send_line('I', std::string(4092, 'x').c_str()));
  std::string longest(4091, 'y');  // 4,095 characters with "S|I|"
  EXPECT_EQ(1, nt_msgserv_send_line('I', longest.c_str()));
  std::string a(1000, 'a');
  // The fixed part is "A|", three texts of 1,000 and three bars, 3,005 characters in all. A last
  // text of 1,091 makes 4,096 and is refused, while 1,090 makes exactly 4,095.
  EXPECT_EQ(-1, nt_msgserv_request(a.c_str(), a.c_str(), "", a.c_str(), std::string(1091, 'b').c_str()));
  EXPECT_EQ(1, nt_msgserv_request(a.c_str(), a.c_str(), "", a.c_str(), std::string(1090, 'b').c_str()));
  auto r = service_->WaitRequests(2);
  ASSERT_EQ(2u, r.size());
  EXPECT_EQ("S|I|" + longest, r[0]);
  EXPECT_EQ(4095u, r[1].size());
  EXPECT_EQ("A|" + a + "|", r[1].substr(0, 1003));
}

TEST_F(MsgPipe, RequestAndEventForms) {
  // The argument fills the format's one conversion, either text or number. A detail is added after
  // a space, but not when it repeats the text up to the final ';'. Just occurring inside the text
  // is not enough: "Log" is still added to "Logical Log 3 Complete;". A null or empty reference
  // adds no "See Also:".
  struct Case {
    char cls;
    const char *detail, *format;
    intptr_t arg;
    const char *ref, *expect;
  } cases[] = {
      {'E', "Table failure: 'db:t1'", "Table failure: '%s';", (intptr_t) "db:t1", nullptr,
       "S|E|Table failure: 'db:t1';"},
      {'W', "more text", "Chunk is off-line %ld.", 7, nullptr,
       "S|W|Chunk is off-line 7. more text"},
      {'I', nullptr, "Archive completed: '%s';", (intptr_t) "tape", "doc 12",
       "S|I|Archive completed: 'tape'; See Also:doc 12"},
      {'E', "Log", "Logical Log %ld Complete;", 3, "", "S|E|Logical Log 3 Complete; Log"},
  };
  for (const Case &c : cases) EXPECT_EQ(1, nt_msgserv_send_event(c.cls, c.detail, c.format, c.arg, c.ref));
  // The third argument is not sent, so the service sees four texts.
  EXPECT_EQ(1, nt_msgserv_request("one", "two", "ignored", "three", "four"));
  auto r = service_->WaitRequests(5);
  ASSERT_EQ(5u, r.size());
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(cases[i].expect, r[i]) << "case " << i;
  EXPECT_EQ("A|one|two|three|four", r[4]);
  // "S|E|", "xy" and 4,090 characters already make 4,096, so the added detail breaks the length
  // rule.
  std::string big(4090, 'z');
  EXPECT_EQ(-1, nt_msgserv_send_event('E', big.c_str(), "x%s", (intptr_t) "y", nullptr));
}

TEST_F(MsgPipe, ConsolePrintfSendsAllButTheBareNewline) {
  nt_console_printf(stdout, "\n");
  nt_console_printf(stdout, "%s %d\n", "value", 5);
  // Empty text is not sent either, so just the middle call reaches the journal, as class E and
  // with its newline kept.
  nt_console_printf(stdout, "%s", "");
  auto r = service_->WaitRequests(1);
  ASSERT_EQ(1u, r.size());
  EXPECT_EQ("S|E|value 5\n", r[0]);
}

TEST_F(MsgPipe, OverLongReplyIsReadAwayAndCountsByItsFirstByte) {
  service_->SetMode("long");
  EXPECT_EQ(1, nt_msgserv_send_line('I', "long reply"));
  service_->SetMode("accept");
  // If the rest of the long reply were still in the pipe, this line would take it for its own
  // answer.
  EXPECT_EQ(1, nt_msgserv_send_line('I', "next"));
  EXPECT_EQ(2u, service_->Requests().size());
}

TEST_F(MsgPipe, ServiceThatNeverAnswersCostsABoundedWaitThenThePipeIsSetUpAgain) {
  // Opening first keeps connecting out of the measured time, so just the 300 ms wait for an answer
  // counts.
  ASSERT_EQ(1, nt_msgserv_open());
  nt_msgserv_set_timeouts(5000, 300);
  service_->SetMode("silent");
  DWORD start = GetTickCount();
  EXPECT_EQ(-1, nt_msgserv_send_line('I', "no answer"));
  EXPECT_LT(GetTickCount() - start, 3000u);
  EXPECT_EQ(0, nt_msgserv_connected());
  service_->SetMode("accept");
  EXPECT_EQ(1, nt_msgserv_send_line('I', "answered again"));
  auto r = service_->WaitRequests(2);
  ASSERT_EQ(2u, r.size());
  // The unanswered line was received and journalled too, which puts this one second.
  EXPECT_EQ("S|I|answered again", r[1]);
}

TEST_F(MsgPipe, StoppedServiceIsStartedAgainOnTheNextMessage) {
  ASSERT_EQ(1, nt_msgserv_open());
  service_->Stop();
  // Both results are allowed: the send may fail on the broken pipe, or it may already bring the
  // service back. A second line is sent just after a failure.
  int first = nt_msgserv_send_line('I', "while stopped");
  EXPECT_TRUE(first == -1 || first == 1) << first;
  int second = first == 1 ? 1 : nt_msgserv_send_line('I', "after the restart");
  EXPECT_EQ(1, second);
  EXPECT_EQ(1, nt_msgserv_connected());
}

TEST_F(MsgPipe, TwoThreadsFirstMessagesShareOnePipe) {
  nt_msgserv_reset();
  int a = 0, b = 0;
  std::thread t1([&] { a = nt_msgserv_send_line('I', "thread one"); });
  std::thread t2([&] { b = nt_msgserv_send_line('I', "thread two"); });
  t1.join();
  t2.join();
  // Two separate set-ups would add up to 4, and a failed line would bring the sum below 3.
  EXPECT_EQ(3, a + b) << a << " " << b;  // one 2 and one 1
  auto r = service_->WaitRequests(2);
  ASSERT_EQ(2u, r.size());
  EXPECT_NE(r[0], r[1]);
}

TEST_F(MsgPipe, ServiceThatNeverConnectsCostsABoundedWait) {
  // The stand-in runs but serves another pipe, so nothing connects to this one.
  nt_msgserv_set_names(("\\\\.\\pipe\\BasaltMsgServ.lonely" + std::to_string(GetCurrentProcessId())).c_str(),
                       service_->name().c_str());
  nt_msgserv_set_timeouts(300, 300);
  DWORD start = GetTickCount();
  EXPECT_EQ(-2, nt_msgserv_send_line('I', "nobody listens"));
  EXPECT_LT(GetTickCount() - start, 3000u);
  EXPECT_EQ(0, nt_msgserv_connected());
}

TEST_F(MsgPipe, AClientThatIsNotTheServiceIsSentAway) {
  // This process connects to the pipe and would answer 'S'; the service runs elsewhere.
  std::string pipe = "\\\\.\\pipe\\BasaltMsgServ.rogue" + std::to_string(GetCurrentProcessId());
  nt_msgserv_set_names(pipe.c_str(), service_->name().c_str());
  nt_msgserv_set_timeouts(1000, 300);
  volatile LONG stop = 0, connects = 0, reads = 0;
  std::thread rogue([&] {
    while (!stop) {
      HANDLE h = CreateFileA(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      // The open fails while no pipe instance is free, so the thread tries again every 5 ms until
      // it is told to stop.
      if (h == INVALID_HANDLE_VALUE) {
        Sleep(5);
        continue;
      }
      InterlockedIncrement(&connects);
      char buf[4096];
      DWORD got, put;
      while (ReadFile(h, buf, sizeof buf, &got, nullptr)) {
        InterlockedIncrement(&reads);
        WriteFile(h, "S", 1, &put, nullptr);
      }
      CloseHandle(h);
    }
  });
  DWORD t0 = GetTickCount();
  int result = nt_msgserv_send_line('I', "not for a stranger");
  DWORD spent = GetTickCount() - t0;
  stop = 1;
  rogue.join();
  EXPECT_EQ(-2, result);
  // A connection must have been made, or the zero reads would prove nothing. Together they show
  // that the stranger got onto the pipe and was dropped before any text was sent.
  EXPECT_GT(connects, 0);
  EXPECT_EQ(0, reads);
  EXPECT_LT(spent, 3000u);
}

TEST_F(MsgPipe, NoServiceInstalledAnswersMinusTwoQuickly) {
  nt_msgserv_set_names(("\\\\.\\pipe\\BasaltMsgServ.none" + std::to_string(GetCurrentProcessId())).c_str(),
                       "KbxNoSuchMsgServ");
  DWORD start = GetTickCount();
  EXPECT_EQ(-2, nt_msgserv_send_line('I', "nobody"));
  EXPECT_EQ(-2, nt_msgserv_send_line('I', "nobody again"));
  // Lines report a missing service as -2, but events and requests give the general -1.
  EXPECT_EQ(-1, nt_msgserv_send_event('E', "d", "t", 0, nullptr));
  EXPECT_EQ(-1, nt_msgserv_request("a", "b", "c", "d", "e"));
  EXPECT_LT(GetTickCount() - start, 1000u);
  EXPECT_EQ(0, nt_msgserv_connected());
}

}  // namespace
