// mtalarm: event alarms (see mtalarm.h).
#include "belib/mtalarm.h"

#include "oslib/strbyte.h"

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "belib/mt_msgtext.h"
#include "belib/mtexec.h"
#include "belib/mtmsglog.h"
#include "oslib/env.h"
#include "oslib/nt_filio.h"
#include "oslib/nt_msgserv.h"

namespace {

alarm_class g_table[] = {
    {1, 1595, 4, "Table failure: '%s';"},
    {2, 1596, 4, "Index failure: '%s';"},
    {3, 1597, 4, "Blob failure: '%s';"},
    {4, 1598, 3, "Chunk is off-line %ld."},
    {5, 1599, 4, "DBSpace is off-line: '%s';"},
    {6, 35500, 4, "Internal Subsystem failure: '%s'"},
    {7, 35501, 4, "Basalt Initialization failure;"},
    {8, 35502, 4, "Physical Restore failed;"},
    {9, 35503, 4, "Physical Recovery failed;"},
    {10, 35504, 4, "Logical Recovery failed;"},
    {11, 35505, 4, "Cannot open Chunk: '%s';"},
    {12, 35506, 3, "Cannot open Dbspace: '%s';"},
    {13, 35507, 2, "Performance Improvement possible;"},
    {14, 35508, 4, "Database failure. '%s';"},
    {15, 35509, 4, "Data Replication failure;"},
    {16, 35510, 2, "Archive completed: '%s';"},
    {17, 35511, 3, "Archive aborted: '%s';"},
    {18, 35512, 2, "Log Backup completed: %ld;"},
    {19, 35513, 3, "Log Backup aborted: %ld;"},
    {20, 35514, 3, "Logical Logs are full -- Backup is needed;"},
    {21, 35515, 3, "Basalt resource overflow: '%s';"},
    {22, 35516, 2, "Long Transaction detected;"},
    {23, 16597, 2, "Logical Log %ld Complete;"},
    {24, 16512, 3, "%s: cannot allocate memory;"},
    {25, 35573, 2, "Internal Subsystem started: '%s'"},
    {0, 1590, 1, "init_alarm(): alarmprog = '%s'"},
    {0, 1591, 1, "invoke_alarm(): ALRMMALLOC failed: %s==0"},
    {0, 1592, 1, "invoke_alarm(): %d bytes allocated but %d used"},
    {0, 1593, 1, "invoke_alarm(): %s -c '%s'\n"},
    {0, 1594, 1, "invoke_alarm(): mt_exec_nowait failed, status %d, errno %d"},
    {0, -1, 0, nullptr},
};

// Rows of the module's own notices, by message number.
const char *notice_text(int msgno) {
  for (const alarm_class *r = g_table; r->msgno != -1; ++r)
    if (r->cls == 0 && r->msgno == msgno) return r->text;
  return "";
}

std::string g_program;
int g_runner_words[4];
const alarm_server_memory *g_memory = nullptr;

thread_local bool t_starting = false;   // inside the program starts of an alarm
thread_local bool t_sev5_started = false;

// The row text formatted with the argument, measured first.
std::string format_row(const char *text, intptr_t argument) {
  if (!text) return "";
  bool str = alarm_text_takes_string(text) != 0;
  const char *s = argument ? (const char *)argument : "";
  int n = str ? snprintf(nullptr, 0, text, s) : snprintf(nullptr, 0, text, (long)argument);
  if (n < 0) return "";
  std::vector<char> buf((size_t)n + 1);
  if (str) snprintf(buf.data(), buf.size(), text, s);
  else snprintf(buf.data(), buf.size(), text, (long)argument);
  return std::string(buf.data(), (size_t)n);
}

const alarm_class *find_row(int cls) {
  for (const alarm_class *r = g_table; r->msgno != -1; ++r) {
    if (r->cls == cls) return r;
    if (r->cls < 1) break;
  }
  return nullptr;
}

// The conversions of a format in order ('s' for a string, 'n' for an integer), so that a
// catalogue text can be checked to take the same arguments as the built-in text. A
// conversion that would take more than the one word or store through it ('*' widths, '$'
// positions, %n, floating point, %p, an 8-byte length such as %lld, a wide %ls or %lc, or an
// unknown letter) gives '!', which no built-in text has, so such a catalogue text is never
// used.
std::string conversions(const char *format) {
  std::string sig;
  FormatConversion c;
  for (const char *p = format; format_next_conversion(&p, &c);) {
    if (c.star || c.position || c.wide || !c.letter || !strchr("sdiouxXc", c.letter) ||
        (c.modifier && (c.letter == 's' || c.letter == 'c')))
      sig += '!';
    else
      sig += c.letter == 's' ? 's' : 'n';
  }
  return sig;
}

// Starts `words` (program first) with their '?' turned into blanks, the words copied into
// one block of server memory, measured before they are copied. Reports through the class-0
// notices, which go nowhere.
bool start_program(std::vector<std::string> words, int wait) {
  if (!g_memory) {
    alarm_notice(0, 0, 1, notice_text(1591), "mcb", nullptr);
    return false;
  }
  if (!g_memory->alloc) {
    alarm_notice(0, 0, 1, notice_text(1591), "mcb->nr_global_pool", nullptr);
    return false;
  }
  // A batch program runs under the command interpreter, which takes quotes, percent and
  // exclamation signs, carets, parentheses, separators, redirections and line ends in its
  // arguments as its own whatever their quoting: in the texts they become blanks too.
  size_t dot = words[0].find_last_of('.');
  std::string ext = dot == std::string::npos ? "" : words[0].substr(dot);
  bool batch = _stricmp(ext.c_str(), ".bat") == 0 || _stricmp(ext.c_str(), ".cmd") == 0;
  size_t need = 0;
  for (size_t i = 0; i < words.size(); ++i) {
    for (char &c : words[i])
      if (c == '?' || (batch && i > 0 && ((unsigned char)c < 32 || strchr("\"%^&|<>()!", c))))
        c = ' ';
    need += words[i].size() + 1;
  }
  char *block = (char *)g_memory->alloc(need, g_memory->context);
  if (!block) {
    char what[32];
    snprintf(what, sizeof what, "ALRMMALLOC(%u)", (unsigned)need);
    alarm_notice(0, 0, 1, notice_text(1591), what, nullptr);
    return false;
  }
  std::vector<const char *> argv;
  char *p = block;
  for (const std::string &w : words) {
    memcpy(p, w.c_str(), w.size() + 1);
    argv.push_back(p);
    p += w.size() + 1;
  }
  argv.push_back(nullptr);
  int status = 0, err = 0;
  int rc = mt_run_program(argv.data(), wait ? 1 : -1, &status, &err);
  if (rc != 0) {
    alarm_notice(0, 0, 1, notice_text(1593), argv[0], words.size() > 3 ? argv[3] : "");
    alarm_notice_int(0, 0, 1, notice_text(1594), status, err);
  }
  g_memory->release(block, g_memory->context);
  return rc == 0;
}

}  // namespace

const alarm_class *alarm_table(void) { return g_table; }

const char *alarm_program(void) { return g_program.c_str(); }

void alarm_set_server_memory(const alarm_server_memory *memory) { g_memory = memory; }

int alarm_format_fits(const char *catalogue, const char *builtin) {
  return catalogue && builtin && conversions(catalogue) == conversions(builtin) ? 1 : 0;
}

int alarm_text_takes_string(const char *format) {
  if (!format) return 0;
  for (const char *p = format; (p = strchr(p, '%')) != nullptr;) {
    ++p;
    while (*p && (strchr("0123456789*-.", *p) || *p == '#' || *p == '+' || *p == ' ')) ++p;
    if (*p == 's') return 1;
  }
  return 0;
}

void raise_alarm(int cls, intptr_t argument, int severity, const char *detail,
                 const char *see_also, int wait) {
  char class_byte = (severity == 4 || severity == 5) ? 'E' : severity == 3 ? 'W' : 'I';
  const alarm_class *row = find_row(cls);
  if (!row) return;
  if (nt_msgserv_connected())
    nt_msgserv_send_event(class_byte, detail, row->text, argument, see_also);
  mt_msglog_write(detail ? detail : "");
  if (t_starting) return;
  t_starting = true;
  invoke_alarm(cls, argument, severity, detail, see_also, row);
  if (!g_program.empty() && cls >= 1) {
    int sev = severity ? severity : row->severity;
    if (sev != 1 && !t_sev5_started) {
      std::vector<std::string> words = {g_program, std::to_string(sev), std::to_string(cls),
                                        format_row(row->text, argument), detail ? detail : ""};
      if (see_also && *see_also) words.push_back(see_also);
      if (start_program(words, wait) && sev == 5) t_sev5_started = true;
    }
  }
  t_starting = false;
}

void invoke_alarm(int cls, intptr_t argument, int severity, const char *detail,
                  const char *see_also, const alarm_class *row) {
  if (!row) return;
  if (cls == 23 && g_memory && g_memory->log_device &&
      (_stricmp(g_memory->log_device, "nul") == 0 ||
       _stricmp(g_memory->log_device, "/dev/null") == 0))
    return;
  if (!g_memory) return;
  const char *dir = env_get("CORVALISDIR");
  if (!dir || !*dir) return;
  std::string program = std::string(dir) + "\\bin\\cvlsalrm.exe";
  if (nt_access(program.c_str(), 0) != 0) return;
  std::vector<std::string> words = {program, std::to_string(severity), std::to_string(cls),
                                    format_row(row->text, argument), detail ? detail : ""};
  if (see_also && *see_also) words.push_back(see_also);
  start_program(words, 0);
}

int init_alarm(const char *program, int user, int group, int word3, int word4) {
  g_program = program ? program : "";
  g_runner_words[0] = user;
  g_runner_words[1] = group;
  g_runner_words[2] = word3;
  g_runner_words[3] = word4;
  int missing = 0;
  for (alarm_class *r = g_table; r->msgno != -1; ++r) {
    const char *cat = mt_catalogue_text(r->msgno);
    // A catalogue text is used as the format of the row's one argument, so it must take the
    // same kind of argument as the built-in text.
    if (alarm_format_fits(cat, r->text))
      r->text = cat;
    else
      missing = r->msgno;
  }
  if (!g_program.empty()) alarm_notice(0, 0, 1, notice_text(1590), g_program.c_str(), nullptr);
  return missing;
}

void alarm_notice(int cls, intptr_t argument, int severity, const char *format,
                  const char *arg1, const char *arg2) {
  char text[512];
  snprintf(text, sizeof text, format ? format : "", arg1 ? arg1 : "", arg2 ? arg2 : "");
  if (cls != 0) raise_alarm(cls, argument, severity, text, nullptr, 0);
}

void alarm_notice_int(int cls, intptr_t argument, int severity, const char *format, long arg1,
                      long arg2) {
  char text[512];
  snprintf(text, sizeof text, format ? format : "", arg1, arg2);
  if (cls != 0) raise_alarm(cls, argument, severity, text, nullptr, 0);
}
