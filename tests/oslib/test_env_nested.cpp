// The process's first env_get creates the client context, whose locale start-up reads the
// environment itself: the table is built once, by that nested read, and then used as it is.
#include <gtest/gtest.h>

#include "env_fixture.h"
#include "oslib/env.h"
#include "oslib/nls8.h"
#include "oslib/nls_host.h"

namespace {

const char *g_seen_in_start = nullptr;
int g_state = NLS_HOST_NONE;

int nested_state() { return g_state; }
int nested_start() {
  g_state = NLS_HOST_STARTING;
  g_seen_in_start = env_get("DBTEMP");
  g_state = NLS_HOST_READY;
  return 0;
}

TEST(EnvNested, LocaleStartUpReadsTheEnvironment) {
  envtest::prepare("env_nested", {"DBTEMP /from-rc\n", "", {}});
  NlsHostHooks h = {};
  h.state = nested_state;
  h.start = nested_start;
  nls_host_install(&h);
  envtest::in_thread([] {
    const char *v = env_get("DBTEMP");
    ASSERT_NE(nullptr, g_seen_in_start);
    EXPECT_STREQ("/from-rc", v);
    EXPECT_EQ(g_seen_in_start, v) << "the table was built a second time";
    EXPECT_NE(nullptr, client_context());
  });
  nls_host_install(nullptr);
  envtest::clear_process();
}

}  // namespace
