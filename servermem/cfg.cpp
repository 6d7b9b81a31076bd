// cfg: the parameter table, the line reader and writer of one pass, and cfg_process (read,
// update through the template and a temporary file, print). The special values (NETTYPE,
// aliases, language map) are in cfg_names.cpp, the server's values for print mode in
// cfg_print.cpp, the consistency check in cfg_validate.cpp.
//
// State: the process-wide record and the test seams (fault injection, root provider), all
// unguarded; callers serialise.
#include "servermem/cfg.h"

#include <windows.h>

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "oslib/nt_api.h"
#include "oslib/os_copy.h"
#include "oslib/os_stubs.h"
#include "oslib/ospath.h"
#include "servermem/cfg_internal.h"
#include "sqltypes/msgcat.h"

namespace {

cfg_params g_record;

// Message texts used when the installed catalogue has none, or one whose conversions differ.
const char k_text_1502[] = "The configuration template %s cannot be found (errno %d).";
const char k_text_1531[] = "Illegal NETTYPE value %s in the configuration file.";
const char k_text_1783[] = "The configuration file %s cannot be opened for reading.";

// Failure injection (tests only).
int g_fault_step = CFG_FAULT_NONE;
int g_fault_write_at = 0;

bool fault(int step) {
  if (g_fault_step != step) return false;
  g_fault_step = CFG_FAULT_NONE;
  return true;
}

#define P(name, kind) {#name, kind, offsetof(cfg_params, name), sizeof(((cfg_params *)0)->name)}
#define S(name, kind, field) {name, kind, offsetof(cfg_params, field), sizeof(((cfg_params *)0)->field)}

// The parameters in the record's order; a parameter's index is its mask bit.
const cfg_param_desc k_params[] = {
    P(ROOTNAME, CFG_K_TEXT),
    P(ROOTPATH, CFG_K_TEXT),
    P(ROOTOFFSET, CFG_K_LONG),
    P(ROOTSIZE, CFG_K_LONG),
    P(MIRROR, CFG_K_LONG),
    P(MIRRORPATH, CFG_K_TEXT),
    P(MIRROROFFSET, CFG_K_LONG),
    P(LOGFILES, CFG_K_LONG),
    P(LOGSIZE, CFG_K_LONG),
    P(PHYSDBS, CFG_K_TEXT),
    P(PHYSFILE, CFG_K_LONG),
    P(MSGPATH, CFG_K_TEXT),
    P(CONSOLE, CFG_K_TEXT),
    P(TAPEDEV, CFG_K_TEXT),
    P(TAPEBLK, CFG_K_LONG),
    P(TAPESIZE, CFG_K_LONG),
    P(LTAPEDEV, CFG_K_TEXT),
    P(LTAPEBLK, CFG_K_LONG),
    P(LTAPESIZE, CFG_K_LONG),
    S("NETTYPE", CFG_K_NETTYPE, net_read),
    P(DBSERVERALIASES, CFG_K_ALIASES),
    P(DBSERVERNAME, CFG_K_TEXT),
    P(SERVERNUM, CFG_K_LONG),
    P(RESIDENT, CFG_K_LONG),
    P(LOCKS, CFG_K_LONG),
    P(BUFFERS, CFG_K_LONG),
    P(DD_HASHSIZE, CFG_K_INT),
    P(DD_HASHMAX, CFG_K_INT),
    P(PHYSBUFF, CFG_K_LONG),
    P(LOGBUFF, CFG_K_LONG),
    P(LOGSMAX, CFG_K_LONG),
    P(CLEANERS, CFG_K_LONG),
    P(DEADLOCK_TIMEOUT, CFG_K_LONG),
    P(SHMBASE, CFG_K_HEX),
    P(CKPTINTVL, CFG_K_LONG),
    P(LRUS, CFG_K_LONG),
    P(LRU_MAX_DIRTY, CFG_K_LONG),
    P(LRU_MIN_DIRTY, CFG_K_LONG),
    P(SPINCNT, CFG_K_LONG),
    P(LTXHWM, CFG_K_LONG),
    P(LTXEHWM, CFG_K_LONG),
    P(TRACES, CFG_K_LONG),
    P(TRACEFLAGS, CFG_K_HEX),
    P(CCFLAGS, CFG_K_HEX),
    P(TXTIMEOUT, CFG_K_SIGNED_HEX),
    P(STAGEBLOB, CFG_K_STAGEBLOB),
    P(NUMCPUVPS, CFG_K_LONG),
    P(NUMAIOVPS, CFG_K_EMPTY_NEG),
    P(SHMVIRTSIZE, CFG_K_INT),
    P(SHMADD, CFG_K_INT),
    P(SHMTOTAL, CFG_K_INT),
    P(NOAGE, CFG_K_INT),
    P(AFF_SPROC, CFG_K_INT),
    P(AFF_NPROCS, CFG_K_INT),
    P(RA_PAGES, CFG_K_EMPTY_NEG),
    P(RA_THRESHOLD, CFG_K_EMPTY_NEG),
    P(QSTATS, CFG_K_INT),
    P(WSTATS, CFG_K_INT),
    P(IOSTATS, CFG_K_INT),
    P(MULTIPROCESSOR, CFG_K_INT),
    P(STACKSIZE, CFG_K_INT),
    P(PC_HASHSIZE, CFG_K_INT),
    P(PC_POOLSIZE, CFG_K_INT),
    P(DS_HASHSIZE, CFG_K_INT),
    P(DS_POOLSIZE, CFG_K_INT),
    P(FASTIDXBLD, CFG_K_INT),
    P(BTAPPENDERS, CFG_K_INT),
    P(LESSMEM_SRT, CFG_K_INT),
    P(DBSPACETEMP, CFG_K_TEXT),
    P(DRNODE, CFG_K_INT),
    P(DRNAME, CFG_K_TEXT),
    P(DRINTERVAL, CFG_K_INT),
    P(DRTIMEOUT, CFG_K_INT),
    P(DRAUTO, CFG_K_INT),
    P(DRLOSTFOUND, CFG_K_TEXT),
    P(OFF_RECVRY_THREADS, CFG_K_INT),
    P(ON_RECVRY_THREADS, CFG_K_INT),
    P(DUMPSHMEM, CFG_K_BYTE),
    P(DUMPGCORE, CFG_K_BYTE),
    P(DUMPCORE, CFG_K_BYTE),
    P(DUMPCNT, CFG_K_BYTE),
    P(DUMPDIR, CFG_K_TEXT),
    P(LRUBUFFS, CFG_K_INT),
    P(LRUPOLICY, CFG_K_INT),
    P(FILLFACTOR, CFG_K_INT),
    P(USEOSTIME, CFG_K_INT),
    P(MUTEX_WAIT_LISTS, CFG_K_INT),
    P(SINGLE_CPU_VP, CFG_K_INT),
    P(ALARMPROGRAM, CFG_K_TEXT),
    P(DATASKIP, CFG_K_DATASKIP),
    P(DS_MAX_QUERIES, CFG_K_EMPTY_NEG),
    P(DS_TOTAL_MEMORY, CFG_K_EMPTY_NEG),
    P(DS_MAX_SCANS, CFG_K_INT),
    P(OPTCOMPIND, CFG_K_INT),
    P(MAX_PDQPRIORITY, CFG_K_INT),
    P(BADBSPACEDOWN, CFG_K_LONG),
    P(LBU_PRESERVE, CFG_K_LONG),
    P(OPCACHEMAX, CFG_K_LONG),
    P(HETERO_COMMIT, CFG_K_INT),
    P(BAR_ACT_LOG, CFG_K_TEXT),
    P(BAR_DEBUG_LOG, CFG_K_TEXT),
    P(BAR_BSALIB_PATH, CFG_K_TEXT),
    P(BAR_MAX_BACKUP, CFG_K_LONG),
    P(BAR_RETRY, CFG_K_I16),
    P(BAR_DEBUG, CFG_K_I16),
    P(BAR_NB_XPORT_COUNT, CFG_K_LONG),
    P(BAR_XFER_BUF_SIZE, CFG_K_LONG),
    P(CDR_LOGBUFFERS, CFG_K_INT),
    P(CDR_EVALTHREADS, CFG_K_EVALTHREADS),
    P(CDR_DSLOCKWAIT, CFG_K_INT),
    P(CDR_QUEUEMEM, CFG_K_INT),
    P(CDR_NIFUSEHELP, CFG_K_INT),
    P(CDR_NIFUSECC, CFG_K_INT),
    P(CDR_NIFMEM, CFG_K_INT),
    P(CDR_NIFQUEUES, CFG_K_INT),
    {"BALANGMAP", CFG_K_LANGMAP, 0, 0},
};
static_assert(sizeof k_params / sizeof k_params[0] == CFG_PARAM_COUNT, "one row per parameter");

#undef P
#undef S

void mask_set(uint32_t *mask, int bit) { mask[bit / 32] |= 1u << (bit % 32); }

// ---- Output of one pass ----

// Everything a pass writes goes through here, so that a failed write (real or injected)
// stops the update before the named file is touched.
struct out_stream {
  FILE *f;
  bool failed;
};
thread_local out_stream *t_out = nullptr;

}  // namespace

std::string cfg_install_dir() {
  const char *d = getenv("CORVALISDIR");
  return d ? d : "/usr/corvalis";
}

// Writes to `f`; counts writes to the update's temporary file for failure injection.
int cfg_printf(FILE *f, const char *fmt, ...) {
  if (!f) return 0;
  if (t_out && t_out->f == f) {
    if (t_out->failed) return -1;
    if (g_fault_write_at > 0 && --g_fault_write_at == 0) {
      t_out->failed = true;
      return -1;
    }
  }
  va_list ap;
  va_start(ap, fmt);
  int n = vfprintf(f, fmt, ap);
  va_end(ap);
  if (n < 0 && t_out && t_out->f == f) t_out->failed = true;
  return n;
}

const cfg_param_desc *cfg_param_table(void) { return k_params; }

cfg_params *cfg_global(void) { return &g_record; }

int cfg_param_index(const char *name) {
  if (!name) return -1;
  for (int i = 0; i < CFG_PARAM_COUNT; ++i)
    if (strcmp(k_params[i].name, name) == 0) return i;
  return -1;
}

int cfg_mask_test(const uint32_t *mask, int bit) {
  if (bit < 0 || bit >= CFG_MASK_WORDS * 32) return 0;
  return (mask[bit / 32] >> (bit % 32)) & 1;
}

void cfg_set_fault(int step, int write_at) {
  g_fault_step = step;
  g_fault_write_at = write_at;
}

void cfg_put_string(FILE *stream, const char *name, const char *value, const char *comment) {
  if (!value) value = "";
  if (!comment) comment = "";
  size_t vlen = strlen(value);
  if (vlen < 15) {
    cfg_printf(stream, "%-15s %-15s %s\n", name, value, comment);
  } else if (vlen + strlen(comment) <= 63) {
    cfg_printf(stream, "%-15s %s %s\n", name, value, comment);
  } else {
    cfg_printf(stream, "%-15s %s\n", name, value);
    if (*comment) cfg_printf(stream, "                                %s\n", comment);
  }
}

void cfg_set_defaults(cfg_params *r) {
  if (!r) r = &g_record;
  memset(r, 0, sizeof *r);
  r->LOGFILES = 6;
  r->LOGSIZE = 500;
  r->PHYSFILE = 200;
  os_copy_cut("/dev/tty", r->MSGPATH, sizeof r->MSGPATH);
  os_copy_cut("/dev/console", r->CONSOLE, sizeof r->CONSOLE);
  os_copy_cut("nul", r->TAPEDEV, sizeof r->TAPEDEV);
  r->TAPEBLK = 16;
  r->TAPESIZE = 10240;
  os_copy_cut("nul", r->LTAPEDEV, sizeof r->LTAPEDEV);
  r->LTAPEBLK = 16;
  r->LTAPESIZE = 10240;
  cfg_parse_nettype(0, "", &r->net_read.entry[0], &r->net_read.poll_threads[0],
                    &r->net_read.connections[0], &r->net_read.vp_class[0]);
  char host[256];
  if (nt_gethostname(host, sizeof host) == 0) os_copy_cut(host, r->DBSERVERNAME, sizeof r->DBSERVERNAME);
  r->LOCKS = 2000;
  r->BUFFERS = 1000;
  r->DD_HASHSIZE = 31;
  r->DD_HASHMAX = 10;
  r->PHYSBUFF = 64;
  r->LOGBUFF = 64;
  r->LOGSMAX = 6;
  r->CLEANERS = 1;
  r->DEADLOCK_TIMEOUT = 60;
  r->SHMBASE = 0x0C000000u;
  r->CKPTINTVL = 300;
  r->LRUS = -1;
  r->LRU_MAX_DIRTY = 60;
  r->LRU_MIN_DIRTY = 50;
  r->LTXHWM = 50;
  r->LTXEHWM = 60;
  r->TXTIMEOUT = 300;
  r->NUMCPUVPS = 1;
  r->NUMAIOVPS = -1;
  r->SHMVIRTSIZE = -1;
  r->SHMADD = 8192;
  r->RA_PAGES = -1;
  r->RA_THRESHOLD = -1;
  r->STACKSIZE = 32;
  r->PC_HASHSIZE = 31;
  r->PC_POOLSIZE = 50;
  r->DS_HASHSIZE = 31;
  r->DS_POOLSIZE = 50;
  r->FASTIDXBLD = 1;
  r->DRNODE = 1;
  r->DRINTERVAL = 30;
  r->DRTIMEOUT = 30;
  os_copy_cut((cfg_install_dir() + "/etc/dr.lostfound").c_str(), r->DRLOSTFOUND, sizeof r->DRLOSTFOUND);
  r->OFF_RECVRY_THREADS = 10;
  r->ON_RECVRY_THREADS = 1;
  r->DUMPSHMEM = 1;
  r->DUMPCNT = 1;
  os_copy_cut("/tmp", r->DUMPDIR, sizeof r->DUMPDIR);
  r->LRUBUFFS = -1;
  r->FILLFACTOR = 90;
  os_copy_cut("off", r->DATASKIP, sizeof r->DATASKIP);
  r->DS_MAX_QUERIES = -1;
  r->DS_TOTAL_MEMORY = -1;
  r->DS_MAX_SCANS = 1048576;
  r->OPTCOMPIND = 2;
  r->MAX_PDQPRIORITY = 100;
  r->BADBSPACEDOWN = 2;
  r->OPCACHEMAX = 128;
  os_copy_cut("\\tmp\\bar_act.log", r->BAR_ACT_LOG, sizeof r->BAR_ACT_LOG);
  os_copy_cut("\\tmp\\bar_dbug.log", r->BAR_DEBUG_LOG, sizeof r->BAR_DEBUG_LOG);
  r->BAR_RETRY = 1;
  r->BAR_NB_XPORT_COUNT = 10;
  r->BAR_XFER_BUF_SIZE = 15;
  r->CDR_LOGBUFFERS = 2048;
  r->CDR_EVALTHREADS[0] = 1;
  r->CDR_EVALTHREADS[1] = 1;
  r->CDR_DSLOCKWAIT = 5;
  r->CDR_QUEUEMEM = 4096;
  r->CDR_NIFUSECC = 1;
  r->CDR_NIFMEM = 4;
  // No built-in default is known for the number of NIF queues; 0 leaves the choice to the
  // server.
  r->CDR_NIFQUEUES = 0;
}

namespace {

// ---- Splitting a line ----

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

struct line_parts {
  std::string name, value, comment;
  bool is_comment = false;
};

// Name and value are the first two words; the comment runs from the first '#' to the end
// of the line without its newline; a value starting with '#' is the comment.
line_parts split_line(const std::string &line) {
  line_parts p;
  if (line.empty() || line[0] == '#' || line[0] == '\n') {
    p.is_comment = true;
    return p;
  }
  size_t i = 0, n = line.size();
  while (i < n && is_blank(line[i])) ++i;
  size_t s = i;
  while (i < n && !is_blank(line[i])) ++i;
  p.name = line.substr(s, i - s);
  if (p.name.empty() || p.name[0] == '#') {
    p.is_comment = true;
    return p;
  }
  while (i < n && is_blank(line[i])) ++i;
  s = i;
  while (i < n && !is_blank(line[i])) ++i;
  p.value = line.substr(s, i - s);
  size_t hash = line.find('#');
  if (hash != std::string::npos) {
    size_t end = n;
    if (end > hash && line[end - 1] == '\n') --end;
    p.comment = line.substr(hash, end - hash);
  }
  if (!p.value.empty() && p.value[0] == '#') p.value.clear();
  return p;
}

// Reads one whole line from a stream opened in binary mode; false at the end of the input.
// Every byte counts: a 0x1A is an ordinary character (not an end of file) and a line of any
// length is one line, so an over-long comment never spills into the next parameter. The line
// ends in '\n' when the file's line did ("\r\n" and "\n" alike). A NUL ends the line's text:
// what follows it on that line is dropped, and the next line is read on its own.
bool read_line(FILE *in, std::string &line) {
  line.clear();
  int c;
  bool any = false, cut = false;
  while ((c = getc(in)) != EOF) {
    any = true;
    if (c == '\n') {
      if (!cut && !line.empty() && line.back() == '\r') line.pop_back();
      line += '\n';
      return true;
    }
    if (c == '\0') cut = true;
    if (!cut) line += (char)c;
  }
  return any;
}

// ---- Storing a value ----

void store(const cfg_param_desc &d, cfg_params *r, const line_parts &p, const std::string &line) {
  char *field = reinterpret_cast<char *>(r) + d.offset;
  const char *v = p.value.c_str();
  switch (d.kind) {
    case CFG_K_TEXT:
      os_copy_cut(v, field, d.size);
      break;
    case CFG_K_LONG:
    case CFG_K_INT:
    case CFG_K_EMPTY_NEG:
    case CFG_K_SIGNED_HEX: {
      int32_t x = (int32_t)strtol(v, nullptr, 0);
      memcpy(field, &x, 4);
      break;
    }
    case CFG_K_HEX: {
      uint32_t x = (uint32_t)strtoul(v, nullptr, 0);
      memcpy(field, &x, 4);
      break;
    }
    case CFG_K_BYTE:
      *reinterpret_cast<int8_t *>(field) = (int8_t)strtol(v, nullptr, 0);
      break;
    case CFG_K_I16: {
      int16_t x = (int16_t)strtol(v, nullptr, 0);
      memcpy(field, &x, 2);
      break;
    }
    case CFG_K_ALIASES: {
      char text[512];
      os_copy_cut(v, text, sizeof text);
      cfg_aliases(0, text, sizeof text, r);
      break;
    }
    case CFG_K_STAGEBLOB: {
      std::string name = p.value;
      size_t comma = name.find(',');
      r->STAGEBLOB_count = 1;
      if (comma != std::string::npos) {
        std::string num = name.substr(comma + 1);
        name.resize(comma);
        if (!num.empty()) r->STAGEBLOB_count = (int32_t)strtol(num.c_str(), nullptr, 0);
      }
      os_copy_cut(name.c_str(), r->STAGEBLOB, sizeof r->STAGEBLOB);
      break;
    }
    case CFG_K_DATASKIP: {
      std::string val = p.value;
      if (val == "on" || val == "ON") {
        // The rest of the line from that word on, without the comment.
        size_t at = line.find(val, line.find(p.name) + p.name.size());
        std::string rest = line.substr(at);
        size_t hash = rest.find('#');
        if (hash != std::string::npos) rest.resize(hash);
        while (!rest.empty() && is_blank(rest.back())) rest.pop_back();
        val = rest;
      }
      os_copy_cut(val.c_str(), r->DATASKIP, sizeof r->DATASKIP);
      break;
    }
    case CFG_K_EVALTHREADS:
      if (p.value.find(',') != std::string::npos) {
        int a, b;
        if (sscanf(v, "%d,%d", &a, &b) == 2) {
          r->CDR_EVALTHREADS[0] = a;
          r->CDR_EVALTHREADS[1] = b;
        }
      } else {
        r->CDR_EVALTHREADS[0] = (int32_t)strtol(v, nullptr, 0);
        r->CDR_EVALTHREADS[1] = 0;
      }
      break;
    default:
      break;
  }
}

// ---- Writing a value ----

void write_param(const cfg_param_desc &d, const cfg_params *r, FILE *out, const char *comment) {
  const char *field = reinterpret_cast<const char *>(r) + d.offset;
  const char *name = d.name;
  int32_t i32;
  switch (d.kind) {
    case CFG_K_TEXT:
      cfg_put_string(out, name, field, comment);
      break;
    case CFG_K_LONG:
      memcpy(&i32, field, 4);
      cfg_printf(out, "%-15s %-15ld %s\n", name, (long)i32, comment);
      break;
    case CFG_K_INT:
      memcpy(&i32, field, 4);
      cfg_printf(out, "%-15s %-15d %s\n", name, (int)i32, comment);
      break;
    case CFG_K_EMPTY_NEG:
      memcpy(&i32, field, 4);
      if (i32 == -1)
        cfg_put_string(out, name, "", comment);
      else
        cfg_printf(out, "%-15s %-15d %s\n", name, (int)i32, comment);
      break;
    case CFG_K_HEX:
    case CFG_K_SIGNED_HEX:
      memcpy(&i32, field, 4);
      cfg_printf(out, "%-15s 0x%-15lx %s\n", name, (unsigned long)(uint32_t)i32, comment);
      break;
    case CFG_K_BYTE:
      cfg_printf(out, "%-15s %-15d %s\n", name, (int)*reinterpret_cast<const int8_t *>(field), comment);
      break;
    case CFG_K_I16: {
      int16_t x;
      memcpy(&x, field, 2);
      cfg_printf(out, "%-15s %-15ld %s\n", name, (long)x, comment);
      break;
    }
    case CFG_K_ALIASES: {
      char text[256];
      cfg_aliases(1, text, sizeof text, const_cast<cfg_params *>(r));
      cfg_put_string(out, name, text, comment);
      break;
    }
    case CFG_K_STAGEBLOB:
      cfg_put_string(out, name, r->STAGEBLOB, comment);
      break;
    case CFG_K_DATASKIP:
      cfg_printf(out, "%-15s %-15s %s\n", name, r->DATASKIP, comment);
      break;
    case CFG_K_EVALTHREADS: {
      char text[32];
      if (r->CDR_EVALTHREADS[1] > 0)
        snprintf(text, sizeof text, "%d,%d", (int)r->CDR_EVALTHREADS[0], (int)r->CDR_EVALTHREADS[1]);
      else
        snprintf(text, sizeof text, "%d", (int)r->CDR_EVALTHREADS[0]);
      cfg_printf(out, "%-15s %-15s %s\n", name, text, comment);
      break;
    }
    default:
      break;
  }
}

// Writes every table B entry whose protocol has not been written yet.
void write_nettype(cfg_params *written_in, const cfg_params *values, FILE *out, const char *comment) {
  const cfg_net_write &b = values->net_write;
  int n = b.count < 0 ? 0 : (b.count > CFG_NET_ENTRIES ? CFG_NET_ENTRIES : b.count);
  for (int e = 0; e < n; ++e) {
    for (int k = 0; k < CFG_PROTOCOLS; ++k) {
      char text[64];
      if (!cfg_format_nettype(cfg_protocols[k], text, b.entry[e].protocol, b.poll_threads[e],
                              b.connections[e], b.vp_class[e]))
        continue;
      if (!cfg_mask_test(written_in->written, CFG_PARAM_COUNT + k)) {
        cfg_put_string(out, "NETTYPE", text, comment);
        mask_set(written_in->written, CFG_PARAM_COUNT + k);
      }
      break;
    }
  }
}

// Reads a NETTYPE value into tables A and B.
int read_nettype(cfg_params *r, const char *value) {
  cfg_net_read &a = r->net_read;
  if (a.count < CFG_NET_ENTRIES) {
    int i = a.count < 0 ? 0 : a.count;
    if (cfg_parse_nettype(0, value, &a.entry[i], &a.poll_threads[i], &a.connections[i], &a.vp_class[i]) != 0) {
      cfg_message(1531, "s", k_text_1531, value);
      return -1;
    }
    a.mark[i] = -2;
    a.count = i + 1;
  }
  cfg_net_write &b = r->net_write;
  if (b.count < CFG_NET_ENTRIES) {
    int i = b.count < 0 ? 0 : b.count;
    if (cfg_parse_nettype(0, value, &b.entry[i], &b.poll_threads[i], &b.connections[i], &b.vp_class[i]) != 0)
      return -1;
    int k = cfg_protocol_index(b.entry[i].protocol);
    if (k >= 0) mask_set(r->seen, CFG_PARAM_COUNT + k);
    b.count = i + 1;
  }
  return 0;
}

}  // namespace

int cfg_pass(int mode, FILE *input, FILE *output, FILE *print, int pass, cfg_params *r) {
  if (!r) r = &g_record;
  if (mode == CFG_OVERLAY) mode = CFG_READ;
  bool reading = mode == CFG_READ;
  FILE *out = mode == CFG_UPDATE ? output : (mode == CFG_PRINT ? print : nullptr);
  if (pass == 1) {
    if (reading)
      memset(r->seen, 0, sizeof r->seen);
    else
      memset(r->written, 0, sizeof r->written);
  }
  // Print mode writes the running server's values where it has them.
  cfg_params server;
  const cfg_params *values = r;
  if (mode == CFG_PRINT) {
    server = *r;
    cfg_server_values(&server);
    values = &server;
  }

  std::string line;
  while (read_line(input, line)) {
    if (t_out && t_out->failed) return -1;
    line_parts p = split_line(line);
    if (p.is_comment) {
      if (pass == 1 && out) {
        // A last line without its newline still ends with one in the copy.
        if (line.back() == '\n')
          cfg_printf(out, "%s", line.c_str());
        else
          cfg_printf(out, "%s\n", line.c_str());
      }
      continue;
    }
    if (reading && p.value.empty()) continue;
    int idx = cfg_param_index(p.name.c_str());
    if (idx < 0) continue;
    const cfg_param_desc &d = k_params[idx];
    if (reading) {
      if (d.kind == CFG_K_NETTYPE) {
        if (read_nettype(r, p.value.c_str()) != 0) return -1;
      } else if (d.kind == CFG_K_LANGMAP) {
        cfg_langmap_add(p.value.c_str());
      } else {
        store(d, r, p, line);
      }
      mask_set(r->seen, idx);
      continue;
    }
    if (d.kind == CFG_K_LANGMAP) continue;  // the whole map is written at the end
    if (d.kind == CFG_K_NETTYPE) {
      write_nettype(r, values, out, p.comment.c_str());
      continue;
    }
    if (cfg_mask_test(r->written, idx)) continue;
    write_param(d, values, out, p.comment.c_str());
    mask_set(r->written, idx);
  }
  if (t_out && t_out->failed) return -1;
  return 0;
}

namespace {

// Creates the update's temporary file exclusively from the pattern; a name taken between
// the existence test and the creation is given up for the next one.
FILE *create_temp(const std::string &pattern, std::string &name) {
  if (fault(CFG_FAULT_CREATE_TEMP)) return nullptr;
  for (int tries = 0; tries < 64; ++tries) {
    std::string buf = pattern;
    if (!os_mktemp(&buf[0])) return nullptr;
    int fd = _open(buf.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_TEXT, _S_IREAD | _S_IWRITE);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return nullptr;
    }
    FILE *f = _fdopen(fd, "w");
    if (!f) {
      _close(fd);
      DeleteFileA(buf.c_str());
      return nullptr;
    }
    name = buf;
    return f;
  }
  return nullptr;
}

void discard_temp(FILE *f, const std::string &name) {
  if (f) fclose(f);
  SetFileAttributesA(name.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileA(name.c_str());
}

const DWORD k_kept_attributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Puts the finished temporary file in place of `path` in one step, with the old file's
// attributes. On failure the old file is left as it was (attributes included). 0 or -1.
int replace_file(const std::string &temp, const char *path) {
  struct _stat owner;
  DWORD old = GetFileAttributesA(path);
  if (_stat(path, &owner) != 0 || old == INVALID_FILE_ATTRIBUTES) {
    NT_W32_FAIL("GetFileAttributes");
    return -1;
  }
  DWORD keep = old & k_kept_attributes;
  if (!keep) keep = FILE_ATTRIBUTE_NORMAL;
  if (fault(CFG_FAULT_ATTRIBUTES) || !SetFileAttributesA(temp.c_str(), keep)) return -1;
  // A read-only file cannot be replaced; the new one carries the attribute instead.
  if (old & FILE_ATTRIBUTE_READONLY) {
    if (fault(CFG_FAULT_UNPROTECT) || !SetFileAttributesA(path, old & ~FILE_ATTRIBUTE_READONLY)) return -1;
  }
  if (fault(CFG_FAULT_REPLACE) || !cfg_replace_retry(temp.c_str(), path)) {
    if (old & FILE_ATTRIBUTE_READONLY) SetFileAttributesA(path, old);
    return -1;
  }
  // The new file gets the old one's owner (a no-op on this platform's file systems).
  if (nt_chown(path, owner.st_uid, owner.st_gid) != 0) return -1;
  return 0;
}

bool path_too_long(const std::string &p) { return p.size() > CFG_PATH_MAX; }

}  // namespace

void cfg_message(int number, const char *conversions, const char *builtin, ...) {
  const char *format = msg_get_format(number, conversions, builtin);
  va_list ap;
  va_start(ap, builtin);
  vfprintf(stderr, format, ap);
  va_end(ap);
  fputc('\n', stderr);
}

namespace {

// One call of cfg_process with the installation's rewrite lock held (exclusive for an
// update, shared otherwise) when the lock can be made at all.
int process_locked(int mode, const char *path, FILE *print, cfg_params *r, const std::string &dir,
                   const std::string &tmpl) {
  struct _stat st;
  FILE *in = nullptr;
  if (!path || _stat(path, &st) != 0 || (st.st_mode & _S_IFDIR) || !(in = cfg_open_input(path))) {
    cfg_message(1783, "s", k_text_1783, path ? path : "");
    return -1;
  }
  if (mode == CFG_PRINT && !print) print = stdout;

  FILE *temp = nullptr;
  std::string temp_name;
  out_stream out = {nullptr, false};
  if (mode == CFG_READ) cfg_set_defaults(r);
  if (mode == CFG_UPDATE) {
    std::string pattern = dir + "/etc/zrNNNXXXXX";
    if (path_too_long(pattern)) {
      fclose(in);
      fprintf(stderr, "Illegal config path: more than %d characters.\n", CFG_PATH_MAX);
      return -3;
    }
    // Under the exclusive lock no other rewrite is under way, so any temporary file of ours
    // that no process holds open was left by a rewrite that was ended by force.
    if (cfg_lock_exclusive_held()) cfg_sweep_temps(dir + "/etc");
    temp = create_temp(pattern, temp_name);
    if (!temp) {
      fclose(in);
      return -3;
    }
    out.f = temp;
    t_out = &out;
  }

  auto fail = [&](int code) {
    t_out = nullptr;
    if (in) fclose(in);
    if (temp) discard_temp(temp, temp_name);
    return out.failed ? -3 : code;
  };

  if (cfg_pass(mode, in, temp, print, 1, r) != 0) return fail(-1);
  fclose(in);
  in = nullptr;

  if (mode == CFG_UPDATE || mode == CFG_PRINT) {
    FILE *t = cfg_open_input(tmpl.c_str());
    if (!t) return fail(-2);
    int rc = cfg_pass(mode, t, temp, print, 2, r);
    fclose(t);
    if (rc != 0) return fail(-1);
    if (mode == CFG_UPDATE) cfg_langmap_write(temp);
    if (out.failed) return fail(-3);
  }
  if (mode != CFG_UPDATE) return 0;

  t_out = nullptr;
  bool bad = ferror(temp) != 0;
  bool close_failed = fault(CFG_FAULT_CLOSE_TEMP);
  if (fclose(temp) != 0) bad = true;
  temp = nullptr;
  if (bad || close_failed) {
    discard_temp(nullptr, temp_name);
    return -3;
  }
  if (replace_file(temp_name, path) != 0) {
    discard_temp(nullptr, temp_name);
    return -1;
  }
  return 0;
}

}  // namespace

int cfg_process(int mode, const char *path, FILE *print, cfg_params *record) {
  std::string dir = cfg_install_dir();
  std::string tmpl = dir + "/etc/baconfig.std";
  if (path_too_long(tmpl)) {
    fprintf(stderr, "Illegal config path: more than %d characters.\n", CFG_PATH_MAX);
    return -2;
  }
  struct _stat st;
  if (_stat(tmpl.c_str(), &st) != 0) {
    int err = errno;
    cfg_message(1502, "sd", k_text_1502, tmpl.c_str(), err);
    return -2;
  }
  int lock = cfg_lock(mode == CFG_UPDATE);
  if (lock < 0) return mode == CFG_UPDATE ? -3 : -1;
  int rc = process_locked(mode, path, print, record ? record : &g_record, dir, tmpl);
  if (lock == 0) cfg_unlock();
  return rc;
}
