// cfg_validate: the consistency check of a configuration record and the estimates of the
// server's shared memory that go with it. Nothing in the management library or the trace
// utility calls them; they belong to the server's start-up.
//
// State: the derived hash sizes, process-wide and unguarded.
#include <stdio.h>
#include <string.h>

#include "servermem/cfg.h"
#include "servermem/cfg_internal.h"

namespace {

// Checks a configuration record for values that cannot work together, replaces unusable tuning
// values by defaults, and derives hash sizes from the result. The checks come first and only count
// errors; a few corrections follow regardless, and the rest, with the derived sizes, are made only
// when no error was counted. The memory estimates feed the last large step, which fits
// decision-support memory into the shared-memory total. Corrections build on each other, so their
// order matters.
cfg_derived g_derived = {};

// The messages of the check: the catalogue's text when it takes the same arguments, else the
// built-in one.
struct check_message {
  // The key by which checker finds the row. The conversions must agree with both the built-in text
  // and the argument types passed at the call.
  int number;
  const char *conversions, *builtin;
};
const check_message k_messages[] = {
    {22157, "s", "The %s chunk reaches beyond the largest offset a chunk may have."},
    {22168, "s", "%s is not a valid server name."},
    {1508, "d", "LOCKS %d is outside 2000..8000000."},
    {19204, "dd", "LOGSMAX %d is below LOGFILES %d."},
    {1509, "d", "BUFFERS %d is outside 100..786432."},
    {1512, "d", "SERVERNUM %d is outside 0..255."},
    {1500, "d", "DEADLOCK_TIMEOUT %d is negative."},
    {1695, "d", "SINGLE_CPU_VP is set with NUMCPUVPS %d."},
    {1692, "d", "FILLFACTOR %d is outside 1..100."},
    {32832, "dd", "LTXEHWM %d is below LTXHWM %d."},
    {1552, "d", "ON_RECVRY_THREADS is set to %d."},
    {1553, "d", "OFF_RECVRY_THREADS is set to %d."},
    {22066, "sd", "%s is set to %d."},
    {1550, "d", "DS_TOTAL_MEMORY is set to %d."},
};

// Errors are counted whether or not report is set, so a silent check gives the same verdict. A
// note reports a correction and does not make the check fail.
struct checker {
  int report;
  int errors = 0;

  // Counts an error and, when reporting, prints message `number` with the arguments.
  template <typename... A>
  void error(int number, A... args) {
    ++errors;
    note(number, args...);
  }
  template <typename... A>
  void note(int number, A... args) {
    if (!report) return;
    for (const check_message &m : k_messages)
      if (m.number == number) cfg_message(number, m.conversions, m.builtin, args...);
  }
  // Both bounds are allowed values.
  void range(const char *name, long value, long lo, long hi) {
    if (value >= lo && value <= hi) return;
    ++errors;
    if (report) fprintf(stderr, "%s value %ld is outside %ld..%ld.\n", name, value, lo, hi);
  }
};

int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

const cfg_derived *cfg_derived_values(void) { return &g_derived; }

// Smallest power of two not below n: 1000 gives 1024, and anything up to 1 gives 1. The result
// stops at 0x40000000, the largest power that fits the return type.
int32_t cfg_pow2_ceil(int32_t n) {
  int64_t p = 1;
  while (p < n && p < 0x40000000) p <<= 1;
  return (int32_t)p;
}

// The size grows more slowly as n rises: 8000 gives 8192, while 100000 gives 6250 + 20480 = 26730,
// rounded up to 32768.
int32_t cfg_lock_hash_size(int32_t n) {
  int32_t b;
  if (n <= 8191)
    b = n;
  else if (n <= 73727)
    b = n / 4 + 6144;
  else
    b = n / 16 + 20480;
  return cfg_pow2_ceil(n < b ? n : b);
}

// Result in bytes, for the global record. The sums run in 64 bits because the products of large
// LOCKS or BUFFERS values can exceed 32.
int32_t cfg_shm_resident_size(void) {
  const cfg_params *c = cfg_global();
  int64_t r = ((int64_t)c->LOCKS * 48 + (int64_t)c->LOGSMAX * 28 + (int64_t)cfg_lock_hash_size(c->LOCKS) * 60 + 62867) &
              ~(int64_t)3;
  r += (int64_t)c->BUFFERS * 104 + (int64_t)cfg_pow2_ceil(c->BUFFERS) * 64 + (int64_t)strlen(c->MSGPATH) + 1 +
       (int64_t)strlen(c->CONSOLE) + 4;
  r &= ~(int64_t)3;
  // Adds 272 bytes and rounds up to a multiple of 4096, as 4367 is 272 + 4095: 4000 becomes 8192.
  r = (r + 4367) & ~(int64_t)4095;
  r += (int64_t)(c->PHYSBUFF / 4) * 8192 + (int64_t)(c->LOGBUFF / 4) * 12288 + (int64_t)c->BUFFERS * 4096;
  return (int32_t)r;
}

int32_t cfg_shm_virtual_kb(cfg_params *record) {
  const cfg_params *c = record ? record : cfg_global();
  int64_t kb = cfg_shm_resident_size() / 1024;
  // The count is forced into the array's bounds before it limits the loop.
  int n = c->net_read.count < 0 ? 0 : (c->net_read.count > CFG_NET_ENTRIES ? CFG_NET_ENTRIES : c->net_read.count);
  for (int i = 0; i < n; ++i)
    if (c->net_read.connections[i] > 0) kb += (int64_t)128 * c->net_read.connections[i];
  return (int32_t)(kb + 3072);
}

// Returns 0, or -1 when an error was counted; the record may be changed in both cases. A null
// record means the global one. Besides messages, report also switches on some corrections, so the
// two modes can leave different values.
int cfg_validate(int report, cfg_params *record) {
  cfg_params *c = record ? record : cfg_global();
  checker k{report};

  const int32_t max_extent = 0x1FFFFF;
  // The sum is made in 64 bits so that two large values cannot wrap round and pass.
  if (c->ROOTOFFSET > max_extent || c->ROOTSIZE > max_extent || (int64_t)c->ROOTOFFSET + c->ROOTSIZE > max_extent)
    k.error(22157, "root");
  // The mirror chunk is measured with ROOTSIZE, here and in the overlap test.
  if (c->MIRROR && (c->MIRROROFFSET > max_extent || (int64_t)c->MIRROROFFSET + c->ROOTSIZE > max_extent))
    k.error(22157, "mirror root");
  if (!cfg_valid_identifier(c->DBSERVERNAME)) k.error(22168, c->DBSERVERNAME);
  for (int i = 0; i < CFG_ALIASES; ++i)
    if (!cfg_valid_identifier(c->DBSERVERALIASES[i])) k.error(22168, c->DBSERVERALIASES[i]);
  if (c->LOCKS < 2000 || c->LOCKS > 8000000) k.error(1508, (int)c->LOCKS);
  if (c->LOGSMAX < c->LOGFILES) k.error(19204, (int)c->LOGSMAX, (int)c->LOGFILES);
  if (c->BUFFERS < 100 || c->BUFFERS > 786432) k.error(1509, (int)c->BUFFERS);
  if (c->MIRROR && c->MIRRORPATH[0] && strcmp(c->MIRRORPATH, c->ROOTPATH) == 0) {
    int64_t r0 = c->ROOTOFFSET, r1 = r0 + c->ROOTSIZE, m0 = c->MIRROROFFSET, m1 = m0 + c->ROOTSIZE;
    // The ranges exclude their ends: a root at 0 of size 1000 and a mirror at 1000 in the same
    // path touch but do not overlap.
    if (r0 < m1 && m0 < r1) {
      ++k.errors;
      if (report) fprintf(stderr, "The root and mirror root chunks overlap in %s.\n", c->ROOTPATH);
    }
  }
  if (c->SERVERNUM < 0 || c->SERVERNUM > 255) k.error(1512, (int)c->SERVERNUM);
  if (c->DEADLOCK_TIMEOUT < 0) k.error(1500, (int)c->DEADLOCK_TIMEOUT);
  if (c->SINGLE_CPU_VP && c->NUMCPUVPS > 1) k.error(1695, (int)c->NUMCPUVPS);
  if (c->FILLFACTOR < 1 || c->FILLFACTOR > 100) k.error(1692, (int)c->FILLFACTOR);
  if (c->LTXEHWM < c->LTXHWM) k.error(32832, (int)c->LTXEHWM, (int)c->LTXHWM);
  k.range("BADBSPACEDOWN", c->BADBSPACEDOWN, 0, 2);
  k.range("LBU_PRESERVE", c->LBU_PRESERVE, 0, 1);
  k.range("OPCACHEMAX", c->OPCACHEMAX, 0, 0x400000);

  // Corrections made whatever else is wrong.
  if (c->ON_RECVRY_THREADS <= 0) {
    c->ON_RECVRY_THREADS = 1;
    k.note(1552, 1);
  }
  if (c->OFF_RECVRY_THREADS <= 0) {
    c->OFF_RECVRY_THREADS = 10;
    k.note(1553, 10);
  }
  // Must come before the LRUS default and the decision-support minimum, which both use NUMCPUVPS.
  if (c->NUMCPUVPS <= 0) c->NUMCPUVPS = c->MULTIPROCESSOR == 1 ? 2 : 1;
  if (c->LOGBUFF < 8) {
    c->LOGBUFF = 64;
    k.note(22066, "LOGBUFF", 64);
  }
  if (c->PHYSBUFF < 4) {
    c->PHYSBUFF = 64;
    k.note(22066, "PHYSBUFF", 64);
  }
  // -1 asks for a computed value: on a multiprocessor, 6 CPU VPs give 6 and 2 give 4.
  if (c->LRUS == -1) c->LRUS = c->MULTIPROCESSOR ? (c->NUMCPUVPS > 4 ? c->NUMCPUVPS : 4) : 4;
  c->LRUS = clamp(c->LRUS, 1, 128);
  // On a multiprocessor -1 is left for the next line, which makes it 16.
  if (c->LRUBUFFS == -1 && !c->MULTIPROCESSOR) c->LRUBUFFS = 4;
  if (c->LRUBUFFS < 1 || c->LRUBUFFS > 64) c->LRUBUFFS = 16;
  if (c->LRUPOLICY < 1 || c->LRUPOLICY > 31) c->LRUPOLICY = 0;
  if (c->LRU_MIN_DIRTY < 0 || c->LRU_MIN_DIRTY > 100) c->LRU_MIN_DIRTY = 50;
  if (c->LRU_MAX_DIRTY < 0 || c->LRU_MAX_DIRTY > 100) c->LRU_MAX_DIRTY = 60;
  if (report) {
    // LOGFILES goes first because it is the lower bound for LOGSMAX.
    c->LOGFILES = clamp(c->LOGFILES, 3, 32767);
    c->LOGSMAX = clamp(c->LOGSMAX, c->LOGFILES, 32767);
    c->CLEANERS = clamp(c->CLEANERS, 1, 128);
  }
  // After an error the derived sizes keep the values of the last successful check.
  if (k.errors) return -1;

  g_derived.lock_hash = cfg_lock_hash_size(c->LOCKS);
  // The size is a power of two, so size - 1 has all lower bits set and can serve as a mask: 8192
  // gives 8191.
  g_derived.lock_mask = g_derived.lock_hash - 1;
  g_derived.buffer_hash = cfg_pow2_ceil(c->BUFFERS);
  g_derived.buffer_mask = g_derived.buffer_hash - 1;
  g_derived.fixed_hash = 64;
  g_derived.fixed_mask = 63;
  if (c->PHYSFILE == 0) c->PHYSFILE = c->ROOTSIZE / 20;
  // A quarter of the root space shared among the log files: ROOTSIZE 120000 with 6 files gives
  // 5000.
  if (c->LOGSIZE == 0 && c->LOGFILES > 0) c->LOGSIZE = c->ROOTSIZE / 4 / c->LOGFILES;
  int n = clamp(c->net_read.count, 0, CFG_NET_ENTRIES);
  for (int i = 0; i < n; ++i) {
    if (c->net_read.poll_threads[i] == -1) c->net_read.poll_threads[i] = 1;
    if (c->net_read.connections[i] == -1 || c->net_read.connections[i] > 32767) c->net_read.connections[i] = 50;
  }
  if (report && c->NUMAIOVPS <= 0) c->NUMAIOVPS = 2;
  if (c->SHMVIRTSIZE <= 0) c->SHMVIRTSIZE = c->SHMADD;
  if (c->RA_PAGES < 0) c->RA_PAGES = c->MULTIPROCESSOR ? 8 : 4;
  c->SHMADD = clamp(c->SHMADD, 1024, 524288);
  // Needs the final RA_PAGES: a default of 8 gives a threshold of 4.
  if (c->RA_THRESHOLD < 0 || c->RA_THRESHOLD > c->RA_PAGES) c->RA_THRESHOLD = c->RA_PAGES / 2;
  if (c->DD_HASHSIZE <= 0) c->DD_HASHSIZE = 31;
  if (c->DD_HASHMAX <= 0) c->DD_HASHMAX = 10;
  if (c->PC_HASHSIZE <= 0) c->PC_HASHSIZE = 31;
  if (c->PC_POOLSIZE < 16) c->PC_POOLSIZE = 50;
  c->MAX_PDQPRIORITY = clamp(c->MAX_PDQPRIORITY, 0, 100);

  // Decision-support memory.
  int32_t m = c->DS_MAX_QUERIES <= 0 ? c->NUMCPUVPS * 256 : c->DS_MAX_QUERIES * 128;
  // Kept to tell a changed setting from a computed default; only the former is reported.
  int32_t before = c->DS_TOTAL_MEMORY;
  if (c->DS_TOTAL_MEMORY <= 0) {
    c->DS_TOTAL_MEMORY = c->SHMTOTAL ? c->SHMTOTAL - cfg_shm_virtual_kb(c) : m;
  } else if (c->SHMTOTAL) {
    // What the total leaves after the estimated other use; a larger setting is cut to it.
    int32_t room = c->SHMTOTAL - cfg_shm_virtual_kb(c);
    if (c->DS_TOTAL_MEMORY > room) c->DS_TOTAL_MEMORY = room;
  }
  // The minimum m wins over the room left: with DS_MAX_QUERIES 0 and 2 CPU VPs, m is 512 even if
  // less remains.
  c->DS_TOTAL_MEMORY = clamp(c->DS_TOTAL_MEMORY, m, 4194304);
  if (before > 0 && c->DS_TOTAL_MEMORY != before) k.note(1550, (int)c->DS_TOTAL_MEMORY);
  // Each query counts for 128 units, so a total of 4096 allows 32; a negative setting takes that
  // maximum.
  if (c->DS_MAX_QUERIES < 0 || c->DS_MAX_QUERIES > c->DS_TOTAL_MEMORY / 128) c->DS_MAX_QUERIES = c->DS_TOTAL_MEMORY / 128;
  c->DS_MAX_QUERIES = clamp(c->DS_MAX_QUERIES, 1, 8388608);
  c->DS_MAX_SCANS = clamp(c->DS_MAX_SCANS, 10, 1048576);

  if (c->BAR_MAX_BACKUP < 0 || c->BAR_MAX_BACKUP > 1000000) c->BAR_MAX_BACKUP = 0;
  if (c->BAR_RETRY < 0) c->BAR_RETRY = 1;
  if (c->BAR_DEBUG < 0) c->BAR_DEBUG = 0;
  // Out-of-range values here go to a default, not to the nearest bound: 3 becomes 10, not 4.
  if (c->BAR_NB_XPORT_COUNT < 4 || c->BAR_NB_XPORT_COUNT > 1000000) c->BAR_NB_XPORT_COUNT = 10;
  if (c->BAR_XFER_BUF_SIZE < 1 || c->BAR_XFER_BUF_SIZE > 1000000) c->BAR_XFER_BUF_SIZE = 15;
  return 0;
}
