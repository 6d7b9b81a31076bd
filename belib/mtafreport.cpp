// mtafreport: assertion-failure reports and the per-thread af files (see mtafreport.h).
#include "belib/mtafreport.h"

#include <windows.h>

#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <string>

#include "belib/mt_msgtext.h"
#include "belib/mtassert.h"
#include "belib/mtdumpopts.h"
#include "belib/mtmsglog.h"
#include "belib/mtrt.h"
#include "belib/mtstack.h"
#include "oslib/nt_private.h"
#include "oslib/nt_proc.h"
#include "oslib/nt_sig.h"
#include "servermem/shm_attach.h"
#include "servermem/shm_dump.h"

namespace {

// Zero means no id has been made yet; af_id fills it in on first use. These two serve only threads
// without a tcb.
thread_local uint32_t t_af_id = 0;
thread_local FILE *t_af_file = nullptr;

// Null both without a runtime control block and for a thread that has no tcb, so callers need just
// one test.
unsigned char *current_tcb() { return mt_mtcb ? mt_thread_places().tcb : nullptr; }

// The thread's af stream: in its tcb for a runtime thread, else in the thread itself.
FILE *&af_stream() {
  // Returned by reference, so af_open and af_close can assign the stream through it wherever it is
  // kept.
  if (unsigned char *tcb = current_tcb()) return *(FILE **)(tcb + TCB_AF_STREAM);
  return t_af_file;
}
uint32_t &af_id_slot() {
  if (unsigned char *tcb = current_tcb()) return *(uint32_t *)(tcb + TCB_AF_ID);
  return t_af_id;
}

// Message `number`'s text used as the format of one string argument, into the message log.
void log_numbered(int number, const char *argument) {
  char line[960];
  snprintf(line, sizeof line, mt_message_format(number, "s"), argument ? argument : "");
  mt_msglog_write(line);
}

// The shared-memory dump of a report: message 16743 with the path when the process has no
// server memory attached, else mt_dump_shmem (which logs its own failures, 16504 and 16505).
void af_dump_shmem(const char *path) {
  if (!shm_process_cb())
    mt_msglog_numbered(16743, "s", path);
  else
    mt_dump_shmem(path);
}

}  // namespace

void af_thread_text(char *out, long value, int number) {
  if (unsigned char *tcb = current_tcb()) {
    const char *name = *(const char **)(tcb + TCB_NAME);
    // The name is cut at 60 characters, which keeps the whole text within the 160 bytes af_report
    // provides.
    sprintf(out, "Thread(%d, %.60s, %lx, %d)", *(int *)(tcb + TCB_ID), name ? name : "noname",
            value, number);
  } else if (mt_mtcb && mt_thread_places().vproc) {
    sprintf(out, "VP(%d, %d)", mt_thread_places().vp_id, mt_thread_places().vp_class);
  } else {
    sprintf(out, "pid=%d", (int)GetCurrentProcessId());
  }
}

void af_report(const char *reason, const char *detail, const char *context, long value,
               int number) {
  char thread[160];
  af_thread_text(thread, value, number);
  unsigned char *tcb = current_tcb();
  if (!tcb) {
    // No runtime thread: the report goes to the message log alone.
    log_numbered(19368, reason);
    log_numbered(19369, thread);
    log_numbered(19370, detail);
    log_numbered(19371, context);
    // The list of files is empty because no af file or dump is made on this path.
    log_numbered(19372, "");
    return;
  }
  uint32_t id = af_id();
  // The count lives in the tcb, so it numbers the reports of one runtime thread; n then picks the
  // dumps and forms their file names.
  uint16_t &count = *(uint16_t *)(tcb + TCB_AF_COUNT);
  int n = ++count;
  uint32_t options;
  int limit;
  std::string dir;
  mt_dump_settings(&options, &limit, &dir);
  // park remembers that this call set the option, so that it is taken back once, either before the
  // debugger wait or at the end.
  bool park = (options & 0x1) != 0;
  if (park) mt_set_options(MT_OPT_PARK);
  FILE *af = af_open();
  // af_open falls back to stderr without keeping it as the thread's stream, so in that case the
  // af_log_line calls below write nothing.
  bool has_file = af && af != stderr;
  // Counting starts at 1: with a limit of 2, reports 1 and 2 dump and the third only logs its
  // text. A limit of 0 gives no dumps.
  bool dumps = n <= limit;
  char path[128];
  af_file_path(path);
  std::string names = has_file ? path : "";
  char piece[160];
  // The comma operator keeps the append under the if. With id 0x50012 and n 1 this adds ",
  // shmem.50012.1". The names are logged before the dumps are made.
  if (dumps && (options & 0x1)) snprintf(piece, sizeof piece, ", shmem.%x.%d", (unsigned)id, n), names += piece;
  if (dumps && (options & 0x2)) snprintf(piece, sizeof piece, ", gcore.%x.%d", (unsigned)id, n), names += piece;
  if (dumps && (options & 0x4)) snprintf(piece, sizeof piece, ", %s/core", dir.c_str()), names += piece;
  const struct {
    int number;
    const char *argument;
  } lines[] = {{19368, reason}, {19369, thread}, {19370, detail}, {19371, context},
               {19372, names.c_str()}};
  for (const auto &l : lines) {
    char text[960];
    snprintf(text, sizeof text, mt_message_format(l.number, "s"), l.argument ? l.argument : "");
    mt_msglog_write(text);
    af_log_line(text);
  }
  if (has_file) af_stack_dump((struct tcb *)tcb);
  if (dumps) {
    if (options & 0x1) {
      char dump[200];
      snprintf(dump, sizeof dump, "%s/shmem.%x.%d", dir.c_str(), (unsigned)id, n);
      af_dump_shmem(dump);
    }
    // Option 0x10, which af_report_locked sets, suppresses this wait. The park option is cleared
    // before hanging, and park is reset so the end of the report does not clear it again.
    if ((options & 0x20) && !(options & 0x10)) {
      if (park) mt_set_options(~(unsigned)MT_OPT_PARK);
      park = false;
      mt_msglog_numbered(19373, "d", *(int *)(tcb + TCB_ID));
      mt_hang_for_debugger();
    }
    if (options & 0x2) {
      int pid = (int)GetCurrentProcessId();
      char command[400];
      snprintf(command, sizeof command, "gcore %d; mv core.%d %s/gcore.%x.%d", pid, pid,
               dir.c_str(), (unsigned)id, n);
      HANDLE child = nt_spawn_command(command, nullptr, -1);
      if (child) {
        // Waits at most 60 seconds; closing the handle afterwards does not end a child that is
        // still running.
        WaitForSingleObject(child, 60000);
        CloseHandle(child);
      }
    }
    // Last of the dumps, because signal 11 goes to this very thread and control may not come back
    // to the end line and the close below.
    if (options & 0x4) {
      nt_signal(11, nullptr);
      nt_kill(GetCurrentThreadId(), 11);
    }
  }
  if (has_file)
    fprintf(af, "\n------------------ End of assertion failure %d -----------------\n", n);
  af_close();
  if (park) mt_set_options(~(unsigned)MT_OPT_PARK);
}

void af_report_locked(const char *argument, const char *detail, const char *context,
                      long value, int number) {
  // The earlier options are kept and put back after the report, so 0x10 holds for this one only.
  uint32_t saved = mt_dump_swap_options(0x10);
  char reason[960];
  snprintf(reason, sizeof reason, mt_message_format(19374, "s"), argument ? argument : "");
  af_report(reason, detail, context, value, number);
  mt_dump_swap_options(saved);
}

void af_log_line(const char *text) {
  if (!af_stream()) return;
  time_t now = time(nullptr);
  struct tm *lt = localtime(&now);
  fprintf(af_stream(), "%02d:%02d:%02d  %s\n", lt ? lt->tm_hour : 0, lt ? lt->tm_min : 0,
          lt ? lt->tm_sec : 0, text ? text : "");
  // Flushed line by line, so the text has left the process's buffer if a later step ends the
  // process.
  fflush(af_stream());
}

void af_log_format(const char *format, long arg1, long arg2) {
  // Tested first to spare the formatting when no file is open. The format may consume at most two
  // long arguments; longer text is cut at 511 characters.
  if (!af_stream()) return;
  char text[512];
  snprintf(text, sizeof text, format, arg1, arg2);
  af_log_line(text);
}

void af_log_format_alt(const char *format, const char *arg1, const char *arg2) {
  if (!af_stream()) return;
  char text[512];
  snprintf(text, sizeof text, format, arg1 ? arg1 : "", arg2 ? arg2 : "");
  af_log_line(text);
}

void af_log_block(const char *heading, const void *address, uint32_t length) {
  if (!af_stream()) return;
  af_log_line(heading);
  af_hex_dump(af_stream(), address, (uintptr_t)address, length);
  fflush(af_stream());
}

void af_hex_dump(FILE *stream, const void *address, uintptr_t shown_address, uint32_t length) {
  const unsigned char *bytes = (const unsigned char *)address;
  std::string previous;
  bool starred = false;
  for (uint32_t off = 0; off < length; off += 16) {
    // The last line may be short: a length of 20 gives lines of 16 and 4 bytes. Missing bytes
    // become blanks, so the printable column stays aligned and a short line never equals a full
    // one.
    uint32_t n = length - off < 16 ? length - off : 16;
    std::string body;
    char hex[4];
    for (uint32_t i = 0; i < 16; ++i) {
      if (i < n) {
        snprintf(hex, sizeof hex, "%02x", bytes[off + i]);
        body += hex;
      } else {
        body += "  ";
      }
      if (i % 4 == 3) body += ' ';
    }
    body += "  ";
    for (uint32_t i = 0; i < n; ++i) {
      unsigned char c = bytes[off + i];
      body += isprint(c) ? (char)c : '.';
      if (i % 8 == 7) body += ' ';
    }
    // The hex part takes 32 digits and 4 blanks, then come 2 blanks, so 39 characters cover all 16
    // bytes plus the first printable one. For 48 zero bytes shown at 0x1000, the first line is
    // printed in full, the second becomes "00001010  *" and the third prints nothing.
    if (off > 0 && body.compare(0, 39, previous, 0, 39) == 0) {
      if (!starred) fprintf(stream, "%0*lx  *\n", 8, (unsigned long)(shown_address + off));
      starred = true;
      continue;
    }
    starred = false;
    previous = body;
    fprintf(stream, "%0*lx: %s\n", 8, (unsigned long)(shown_address + off), body.c_str());
  }
}

uint32_t af_id(void) {
  uint32_t &id = af_id_slot();
  if (!id) {
    unsigned char *tcb = current_tcb();
    uint32_t thread = tcb ? *(uint32_t *)(tcb + TCB_ID) : 0;
    uint32_t clock = mt_mtcb ? *(volatile uint32_t *)(mt_mtcb + MTCB_CLOCK) : (uint32_t)time(nullptr);
    // Thread 5 with clock 0x12345678 gives 0x55678. The stored id keeps the file name the same for
    // the thread's later reports.
    id = (thread << 16) | (clock & 0xFFFF);
  }
  return id;
}

void af_file_path(char *out) { snprintf(out, 128, "%s/af.%x", mt_dump_directory(), (unsigned)af_id()); }

FILE *af_open(void) {
  if (af_stream()) return af_stream();
  char path[128];
  af_file_path(path);
  // Append mode keeps the thread's earlier reports, since each one closes the file and the next
  // reopens the same path.
  af_stream() = nt_fopen_private(path, "a");
  if (!af_stream()) return stderr;
  return af_stream();
}

void af_close(void) {
  if (af_stream() && af_stream() != stderr) fclose(af_stream());
  // Clearing the slot makes the next af_open open the file again and turns af_log_line into a
  // no-op until then.
  af_stream() = nullptr;
}
