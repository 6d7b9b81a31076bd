// cfg: the server configuration file. Reads a file of "NAME value # comment" lines into the
// record `cfg_params`, rewrites the file from the record (keeping the user's order and
// comments, completing it from the installation's template CORVALISDIR/etc/baconfig.std),
// and prints it with the running server's values.
//
// State: one process-wide `cfg_params` used when a caller passes none, and the process-wide
// language map (BALANGMAP pairs, filled by reads and never emptied). Neither is guarded: the
// callers serialise (keelbox calls under its process lock).
//
// An update never leaves the file missing or half-written: the new text goes to a temporary
// file created exclusively beside it, which then replaces the named file in one step with the
// old file's attributes; on any failure the old file stays as it was.
#pragma once

#include <stdint.h>
#include <stdio.h>

enum {
  CFG_NET_ENTRIES = 10,   // entries of each NETTYPE table
  CFG_ALIASES = 10,       // DBSERVERALIASES entries
  CFG_MASK_WORDS = 5,     // 160 bits: one per parameter and per NETTYPE protocol
  CFG_PARAM_COUNT = 116,  // parameter names
  CFG_PROTOCOLS = 12,     // NETTYPE protocols
  CFG_LANGMAP_PAIRS = 99,
  CFG_LANGMAP_PART = 33,  // bytes of one part of a pair (32 characters)
  CFG_PATH_MAX = 128      // longest template or temporary-file path
};

// One NETTYPE entry (24 bytes).
struct cfg_net_entry {
  char name[8];
  int32_t word1;
  char protocol[8];  // six characters and the terminator
  int32_t word2;
};
static_assert(sizeof(cfg_net_entry) == 24, "NETTYPE entry is 24 bytes");

// NETTYPE as read (table A); `mark` is -2 for every entry filled from the file.
struct cfg_net_read {
  int32_t count;
  cfg_net_entry entry[CFG_NET_ENTRIES];
  int32_t poll_threads[CFG_NET_ENTRIES];
  int32_t connections[CFG_NET_ENTRIES];
  int32_t vp_class[CFG_NET_ENTRIES];
  int32_t mark[CFG_NET_ENTRIES];
};

// NETTYPE to write (table B).
struct cfg_net_write {
  int32_t count;
  cfg_net_entry entry[CFG_NET_ENTRIES];
  int32_t poll_threads[CFG_NET_ENTRIES];
  int32_t connections[CFG_NET_ENTRIES];
  int32_t vp_class[CFG_NET_ENTRIES];
};

// VP class values of a NETTYPE entry.
enum { CFG_CLASS_CPU = 128, CFG_CLASS_NET = 0, CFG_CLASS_NONE = -1 };

// The configuration record: one field per parameter, in the file's canonical order. Texts
// are NUL-terminated and hold at most their size - 1 characters.
struct cfg_params {
  char ROOTNAME[19];
  char ROOTPATH[66];
  int32_t ROOTOFFSET;
  int32_t ROOTSIZE;
  int32_t MIRROR;
  char MIRRORPATH[66];
  int32_t MIRROROFFSET;
  int32_t LOGFILES;
  int32_t LOGSIZE;
  char PHYSDBS[19];
  int32_t PHYSFILE;
  char MSGPATH[66];
  char CONSOLE[66];
  char TAPEDEV[66];
  int32_t TAPEBLK;
  int32_t TAPESIZE;
  char LTAPEDEV[66];
  int32_t LTAPEBLK;
  int32_t LTAPESIZE;
  cfg_net_read net_read;            // NETTYPE as read
  char DBSERVERALIASES[CFG_ALIASES][19];
  cfg_net_write net_write;          // NETTYPE to write
  char DBSERVERNAME[19];
  int32_t SERVERNUM;
  int32_t RESIDENT;
  int32_t LOCKS;
  int32_t BUFFERS;
  int32_t DD_HASHSIZE;
  int32_t DD_HASHMAX;
  int32_t PHYSBUFF;
  int32_t LOGBUFF;
  int32_t LOGSMAX;
  int32_t CLEANERS;
  int32_t DEADLOCK_TIMEOUT;
  uint32_t SHMBASE;
  int32_t CKPTINTVL;
  int32_t LRUS;
  int32_t LRU_MAX_DIRTY;
  int32_t LRU_MIN_DIRTY;
  int32_t SPINCNT;
  int32_t LTXHWM;
  int32_t LTXEHWM;
  int32_t TRACES;
  uint32_t TRACEFLAGS;
  uint32_t CCFLAGS;
  int32_t TXTIMEOUT;
  uint32_t written[CFG_MASK_WORDS];  // set as an update or print writes a parameter
  uint32_t seen[CFG_MASK_WORDS];     // set as a read stores a parameter
  int32_t STAGEBLOB_count;
  char STAGEBLOB[20];
  int32_t NUMCPUVPS;
  int32_t NUMAIOVPS;
  int32_t SHMVIRTSIZE;
  int32_t SHMADD;
  int32_t SHMTOTAL;
  int32_t NOAGE;
  int32_t AFF_SPROC;
  int32_t AFF_NPROCS;
  int32_t RA_PAGES;
  int32_t RA_THRESHOLD;
  int32_t QSTATS;
  int32_t WSTATS;
  int32_t IOSTATS;
  int32_t MULTIPROCESSOR;
  int32_t STACKSIZE;
  int32_t PC_HASHSIZE;
  int32_t PC_POOLSIZE;
  int32_t DS_HASHSIZE;
  int32_t DS_POOLSIZE;
  int32_t FASTIDXBLD;
  int32_t BTAPPENDERS;
  int32_t LESSMEM_SRT;
  char DBSPACETEMP[255];
  int32_t DRNODE;
  char DRNAME[19];
  int32_t DRINTERVAL;
  int32_t DRTIMEOUT;
  int32_t DRAUTO;
  char DRLOSTFOUND[66];
  int32_t OFF_RECVRY_THREADS;
  int32_t ON_RECVRY_THREADS;
  int8_t DUMPSHMEM;
  int8_t DUMPGCORE;
  int8_t DUMPCORE;
  int8_t DUMPCNT;
  char DUMPDIR[129];
  int32_t LRUBUFFS;
  int32_t LRUPOLICY;
  int32_t FILLFACTOR;
  int32_t USEOSTIME;
  int32_t MUTEX_WAIT_LISTS;
  int32_t SINGLE_CPU_VP;
  char ALARMPROGRAM[129];
  char DATASKIP[255];
  int32_t DS_MAX_QUERIES;
  int32_t DS_TOTAL_MEMORY;
  int32_t DS_MAX_SCANS;
  int32_t OPTCOMPIND;
  int32_t MAX_PDQPRIORITY;
  int32_t BADBSPACEDOWN;
  int32_t LBU_PRESERVE;
  int32_t OPCACHEMAX;
  int32_t HETERO_COMMIT;
  char BAR_ACT_LOG[129];
  char BAR_DEBUG_LOG[129];
  char BAR_BSALIB_PATH[129];
  int32_t BAR_MAX_BACKUP;
  int16_t BAR_RETRY;
  int16_t BAR_DEBUG;
  int32_t BAR_NB_XPORT_COUNT;
  int32_t BAR_XFER_BUF_SIZE;
  int32_t CDR_LOGBUFFERS;
  int32_t CDR_EVALTHREADS[2];
  int32_t CDR_DSLOCKWAIT;
  int32_t CDR_QUEUEMEM;
  int32_t CDR_NIFUSEHELP;
  int32_t CDR_NIFUSECC;
  int32_t CDR_NIFMEM;
  int32_t CDR_NIFQUEUES;
};

// Modes of cfg_process / cfg_pass.
enum { CFG_READ = 0, CFG_UPDATE = 1, CFG_PRINT = 2, CFG_OVERLAY = 3 };

// Processes the configuration file `path`: mode 0 fills `record` (null: the process-wide
// record) with the defaults and reads the file into it, 3 reads without the defaults, 1
// rewrites the file from the record through the template and a temporary file, 2 prints
// the file's lines with the running server's values to `print` (null: standard output).
// Results: 0; -1 the file is missing, a directory or unreadable (message 1783), a malformed
// NETTYPE value, or replacing the file failed; -2 the template path is too long, the template
// is missing (message 1502) or cannot be opened; -3 the temporary path is too long, or the
// temporary file cannot be created or written. After any failure of an update the named file
// is as it was and no temporary file is left.
//
// The file is read byte for byte (binary mode; "\r\n" and "\n" end a line; a NUL ends the
// text of its line only). Calls from several processes are serialised by the installation's
// rewrite lock (cfg_lock): an update holds it exclusively, a read or print shared, so a
// reader always meets one whole version of the file. An update also removes the temporary
// files that rewrites ended by force left behind. When the lock cannot be had within 20 s
// an update answers -3 and a read -1; where the lock file cannot be made at all (a folder
// this user may not write) the call goes on without it.
int cfg_process(int mode, const char *path, FILE *print, cfg_params *record);

// The rewrite lock of the installation (CORVALISDIR/etc/baconfig.lock), for a caller that
// reads a file and rewrites it from what it read as one step against other processes: hold it
// exclusively around both calls. cfg_process inside the hold does not lock again. 0 held
// (release with cfg_unlock), 1 no lock file can be made here (nothing held), -1 not had
// within 20 s, or an exclusive hold asked for inside a shared one.
int cfg_lock(int exclusive);
void cfg_unlock(void);

// One pass over `input` (pass 1: the user's file, pass 2: the template) in `mode` (3 counts
// as 0). An update writes to `output`, a print to `print`. 0 at the end of the input, -1 on a
// malformed NETTYPE value or when writing the output failed.
int cfg_pass(int mode, FILE *input, FILE *output, FILE *print, int pass, cfg_params *record);

// Fills `record` (null: the process-wide one) with the built-in defaults; the masks are
// cleared. DBSERVERNAME is the host name, DRLOSTFOUND is under CORVALISDIR.
void cfg_set_defaults(cfg_params *record);

// The process-wide record.
cfg_params *cfg_global(void);

// Writes one text parameter line: a value under 15 characters is padded to 15; a longer one
// stands alone when value and comment together stay within 63 characters; else the comment
// (when there is one) goes to a second line indented by 32 blanks. A null comment is empty.
void cfg_put_string(FILE *stream, const char *name, const char *value, const char *comment);

// Parses a NETTYPE value into `entry` and the three outputs. Flag 0: fields
// "protocol,poll,connections,class" (the protocol is the last six characters of the first
// field, which needs at least six; empty numbers and "-1" mean -1; class "CPU", "NET", "-1" or
// empty); an empty value leaves the initial state (name "bl", words 60 and -1, empty
// protocol, outputs -1). Flag set: the value is a server name looked up in the sqlhosts
// directory; its protocol with 1 poll thread, 50 connections and class -1. 0 or -1.
int cfg_parse_nettype(int sqlhosts, const char *value, cfg_net_entry *entry, int32_t *poll_threads,
                      int32_t *connections, int32_t *vp_class);

// When `protocol` equals `keyword`: writes "protocol,poll,connections,class" to `out` (at
// least 40 bytes; -1 fields left empty, class "CPU" for 128 else "NET") and returns 1; else 0.
int cfg_format_nettype(const char *keyword, char *out, const char *protocol, int32_t poll_threads,
                       int32_t connections, int32_t vp_class);

// The NETTYPE protocols in test and write order, and the index of one (-1 when unknown).
extern const char *const cfg_protocols[CFG_PROTOCOLS];
int cfg_protocol_index(const char *protocol);

// Direction 0 parses the DBSERVERALIASES value `text` into the record's alias table;
// direction 1 joins the aliases with ',' into `text` (capacity `limit`), stopping once the
// copied name characters reach 81.
void cfg_aliases(int direction, char *text, int limit, cfg_params *record);
// 1 when `name` is one of the aliases of the process-wide record.
int cfg_is_alias(const char *name);
// 1 and alias i of the process-wide record in `out` (19 bytes) when it is non-empty and does
// not start with a blank; else 0.
int cfg_alias_at(char *out, int i);
// 1 for a null or empty text, or a letter followed by letters, digits and '_'.
int cfg_valid_identifier(const char *text);

// The language map. add: 1 when the "a-b" pair was added; 0 without a '-', with a part over
// 32 characters or a value over 67, when the pair is present or the map is full.
int cfg_langmap_add(const char *value);
int cfg_langmap_has(const char *a, const char *b);
// 1 and the b of the first pair whose a matches (out: 33 bytes), else 0.
int cfg_langmap_lookup(const char *a, char *b_out);
// One "BALANGMAP a-b # Language Map for NLS" line per pair.
void cfg_langmap_write(FILE *stream);

// Mask bits: parameter i (table order) is bit i; protocol p is bit CFG_PARAM_COUNT + p.
int cfg_mask_test(const uint32_t *mask, int bit);
// Index of a parameter name in table order, or -1.
int cfg_param_index(const char *name);

// Consistency check of `record` (null: process-wide); with `report`, problems are printed on
// standard error. Corrects the fields it may correct; -1 after an error, else 0 with the
// derived values set (see cfg_lock_hash and cfg_buffer_hash).
int cfg_validate(int report, cfg_params *record);
// Smallest power of two, from 1, not below n.
int32_t cfg_pow2_ceil(int32_t n);
// Hash size of the lock table for `locks` locks.
int32_t cfg_lock_hash_size(int32_t locks);
// Estimated resident shared memory in bytes, from the process-wide record.
int32_t cfg_shm_resident_size(void);
// Estimated virtual shared memory in KB for `record` (null: process-wide).
int32_t cfg_shm_virtual_kb(cfg_params *record);
// The values cfg_validate derives: hash sizes and masks of the lock and buffer tables, and
// the fixed 64-entry table.
struct cfg_derived {
  int32_t lock_hash, lock_mask;
  int32_t buffer_hash, buffer_mask;
  int32_t fixed_hash, fixed_mask;
};
const cfg_derived *cfg_derived_values(void);

// ---- Test seams (never reached by the deliverables' callers) ----

// The root record that print mode reads the server's values from; by default the attached
// server's root (mt_shm_get_usercbp). Print mode writes the record's own values when null.
typedef void *(*cfg_root_fn)(void);
void cfg_set_root_provider(cfg_root_fn fn);

// Failure injection into an update: `step` fails that step of the replacement; a positive
// `write_at` makes the n-th write to the temporary file fail.
enum cfg_fault_step {
  CFG_FAULT_NONE = 0,
  CFG_FAULT_CREATE_TEMP,   // creating the temporary file
  CFG_FAULT_CLOSE_TEMP,    // closing (flushing) it
  CFG_FAULT_ATTRIBUTES,    // giving it the named file's attributes
  CFG_FAULT_UNPROTECT,     // clearing the named file's read-only attribute
  CFG_FAULT_REPLACE,       // replacing the named file with it
  CFG_FAULT_STEPS
};
void cfg_set_fault(int step, int write_at);

// Empties the language map (tests only: the map is never emptied otherwise).
void cfg_langmap_reset(void);
