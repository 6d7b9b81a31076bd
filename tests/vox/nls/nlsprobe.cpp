// nlsprobe: the locale start-up in a process of its own (its state is set up once per process).
//   nlsprobe init [MODE]   nls_init, then the state it left, one "name=value" line each
//   nlsprobe twice         nls_init twice: both results
// NLSPROBE_UNSET names variables to remove first.
//   nlsprobe wired         what the platform layer's callers get through the entry points
//   nlsprobe threads N     N threads start the locale state at once through the platform
//                          layer's entry point; every result, and whether all saw it started
//   nlsprobe datatypes     the client data types' dates, century and money with the locale
//                          library's entries installed (test date 1 January 2051)
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <string>

#include "oslib/client_state.h"
#include "oslib/env.h"
#include "oslib/nls_env.h"
#include "oslib/nls_host.h"
#include "oslib/ospath.h"
#include "sqltypes/client_locale.h"
#include "sqltypes/client_locale_vx.h"
#include "sqltypes/date_text.h"
#include "sqltypes/date_value.h"
#include "sqltypes/datetime.h"
#include "vox/nls_state.h"
#include "vox/vx_calendar.h"
#include "vox/vx_cv.h"
#include "vox/vx_locale.h"

namespace {

void print_state(int r) {
  NlsState *g = nls_state();
  printf("status=%d\n", r);
  printf("locale_status=%d\n", client_locale_status_get());
  printf("started=%d\n", nls_started());
  printf("client=%s\n", g->client_locale ? g->client_locale->category_names[0] : "<none>");
  std::string slots, resolved;
  for (int i = 0; i < 6; ++i) {
    slots += std::string(i ? "|" : "") + g->category_names[i];
    resolved += std::to_string(g->category_resolved[i]);
  }
  printf("slots=%s\n", slots.c_str());
  printf("resolved=%s\n", resolved.c_str());
  const char *cl = env_get("CLIENT_LOCALE"), *db = env_get("DB_LOCALE");
  printf("CLIENT_LOCALE=%s\n", cl ? cl : "<unset>");
  printf("DB_LOCALE=%s\n", db ? db : "<unset>");
  printf("conv=%d%d%d%d\n", g->conv_client_to_db != nullptr, g->conv_db_to_client != nullptr,
         g->conv_to_os != nullptr, g->conv_from_os != nullptr);
  printf("date=%s\n", g->date_format ? g->date_format : "<none>");
  printf("order=%d%d%d era=%d known=%d\n", g->date_order[0], g->date_order[1], g->date_order[2],
         g->date_era_form, g->date_order_known);
  printf("gregorian=%d\n", g->gregorian);
  printf("tries=%d %d %d %d\n", nls_trie_find(g->month_abbr_trie, "sep"),
         nls_trie_find(g->month_trie, "december"), nls_trie_find(g->era_name_trie, "showa"),
         nls_trie_find(g->second_era_name_trie, "h"));
  printf("dbnls=%d\n", g->dbnls_mode);
  const char *connect = env_get("DBCONNECT");
  printf("DBCONNECT=%s\n", connect ? connect : "<unset>");
}

// Bytes outside printable ASCII as <hh>.
std::string shown(const char *text) {
  std::string out;
  for (const unsigned char *p = (const unsigned char *)text; *p; ++p) {
    char b[8];
    snprintf(b, sizeof b, (*p < 0x20 || *p > 0x7e) ? "<%02x>" : "%c", *p);
    out += b;
  }
  return out;
}

volatile LONG g_go;
int g_results[64];

DWORD WINAPI starter(void *arg) {
  int i = (int)(intptr_t)arg;
  while (!g_go) Sleep(0);
  int r = nls_host_ensure();
  // A thread that goes on must find the state started.
  g_results[i] = r != 0 ? r : (nls_started() && nls_state()->client_locale ? 0 : 1);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  // Variables the platform hands every process (the LC_ ones under Wine) are taken away here
  // when the test names them in NLSPROBE_UNSET (comma-separated).
  if (const char *unset = getenv("NLSPROBE_UNSET")) {
    std::string list = unset;
    size_t start = 0;
    while (start <= list.size()) {
      size_t end = list.find(',', start);
      if (end == std::string::npos) end = list.size();
      if (end > start) _putenv((list.substr(start, end - start) + "=").c_str());
      start = end + 1;
    }
  }
  nls_install_host();
  if (argc >= 2 && strcmp(argv[1], "init") == 0) {
    print_state(nls_init(argc > 2 ? atoi(argv[2]) : 1));
    return 0;
  }
  if (argc >= 2 && strcmp(argv[1], "wired") == 0) {
    printf("ensure=%d\n", nls_host_ensure());
    const NlsHostHooks *h = nls_host();
    printf("ready=%d client_mode=%d\n", nls_host_ready(), h->client_mode());
    EnvList list;
    if (env_list_for_server(&list, "db\x85path", 0) == 0) {
      for (int i = 0; i < list.count; ++i)
        printf("list.%s=%s\n", list.names[i], shown(list.values[i]).c_str());
      env_list_free(&list);
    }
    char text[] = "abc\xe9";
    int r = h->shift_case(text, 1);
    printf("upper=%d %s\n", r, shown(text).c_str());
    printf("charlen=%d\n", h->char_length((const unsigned char *)"\x81\x5c", 2));
    printf("basename=%d\n", (int)strlen(os_basename("x\\\x81\x5c")));
    char dir[32];
    printf("msgdir=%d %s\n", h->messages_dir("de_DE.1252", dir, sizeof dir), dir);
    const void *client = nls_started() ? nls_state()->client_locale : nullptr;
    int st1 = 0, st2 = 0;
    int c1 = nls_compare_sql(client, "b\t", 2, "b", 1, &st1);
    int c2 = nls_compare_sql(client, "a\x81", 2, "a", 1, &st2);
    printf("sqlcmp=%d %d %d %d\n", c1, st1, c2, st2);
    return 0;
  }
  if (argc >= 2 && strcmp(argv[1], "twice") == 0) {
    int a = nls_init(1);
    int b = nls_init(1);
    printf("first=%d second=%d\n", a, b);
    return 0;
  }
  if (argc >= 3 && strcmp(argv[1], "threads") == 0) {
    int n = atoi(argv[2]);
    if (n > 64) n = 64;
    HANDLE h[64];
    for (int i = 0; i < n; ++i) h[i] = CreateThread(nullptr, 0, starter, (void *)(intptr_t)i, 0, nullptr);
    InterlockedExchange(&g_go, 1);
    WaitForMultipleObjects((DWORD)n, h, TRUE, 20000);
    int bad = 0;
    for (int i = 0; i < n; ++i) bad += g_results[i] != 0;
    printf("bad=%d\n", bad);
    return 0;
  }
  if (argc >= 2 && strcmp(argv[1], "datatypes") == 0) {
    client_locale_install_vx();
    vx_set_test_date(1, 1, 2051);
    int32_t day = 0, back = 0;
    date_from_ymd(2021, 3, 3, &day);
    char out[64] = "";
    int rc = date_format_with_format(day, "%A %d. %B %Y", out, sizeof out);
    printf("date=%d %s\n", rc, shown(out).c_str());
    rc = date_parse_with_format(&back, "%d. %B %Y", "3. M\xe4rz 2021");
    printf("parsed=%d %d\n", rc, back == day);
    printf("century=%d\n", datetime_expand_year_on(40, 6, 1));
    char money[64] = "";
    int error = 0;
    int n = client_locale_strfmon(money, sizeof money, "%n", 1234.5, &error);
    printf("money=%d %s\n", n, shown(money).c_str());
    return 0;
  }
  fprintf(stderr, "usage: nlsprobe init [MODE] | twice | threads N | datatypes\n");
  return 2;
}
