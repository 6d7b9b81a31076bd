// rsf_tables: the trace facility's name tables, the name matching of the set-up parser and of
// rastro, and the trace point that every writer of records goes through. Kept apart from the
// writer so that a program with its own rsf_trace_record / rsf_intern (rastro) links these
// without the writer. State: the per-thread trace guard.
#include <string.h>

#include "servermem/rsf.h"
#include "servermem/shm_attach.h"

const rsf_name rsf_components[] = {
    {"RSF_TEST_C", 1},     {"RSF_BFR_MGR", 2},   {"RSF_LCK_MGR", 3},   {"RSF_ACC_MGR", 4},
    {"RSF_XN_MGR", 5},     {"RSF_CMPLR", 6},     {"RSF_OPTMZR", 7},    {"RSF_TREE_GEN", 8},
    {"RSF_OPRTR", 9},      {"RSF_MDM", 10},      {"RSF_RQM", 11},      {"RSF_RGM", 12},
    {"RSF_SCH", 13},       {"RSF_DFM", 14},      {"RSF_XMF", 15},      {"RSF_BUM", 16},
    {"RSF_XBAR", 17},      {"RSF_QUILL", 18},    {"RSF_SORT", 19},     {"RSF_SHMEM", 20},
    {"RSF_ASF", 21},       {"RSF_TLI", 22},      {"RSF_MUTEX", 23},    {"RSF_SOCKETS", 24},
    {"RSF_HDR", 25},       {"RSF_C_GFI", 26},    {"RSF_IDXBUILD", 27}, {"RSF_EX", 28},
    {"RSF_TEMP_COMP", 29}, {"RSF_TIMESTAMP", 30}, {"RSF_CDR_RQM", 30}, {"RSF_CDRIF_NIF", 31},
    {"RSF_CDR_DBX", 32},   {"RSF_CDR_DSS", 33},  {"RSF_CDR_GCC", 34},  {"RSF_CDR_GRP", 35},
    {"RSF_CDR_NIF", 36},   {"RSF_CDR_QUE", 37},  {"RSF_CDR_RMM", 38},  {"RSF_CDR_NET", 39},
    {"RSF_CDR_SMAN", 40},  {"RSF_CDR", 41},
};
const int rsf_component_count = sizeof rsf_components / sizeof rsf_components[0];
static_assert(sizeof rsf_components / sizeof rsf_components[0] == 42, "42 component rows");

const rsf_name rsf_features[] = {
    {"RSF_TEST_F", 1},      {"RSF_MEM", 2},          {"RSF_CALL", 3},         {"RSF_MSG", 4},
    {"RSF_TRANS", 5},       {"RSF_PRED", 6},         {"RSF_CNTRL", 7},        {"RSF_ERR", 8},
    {"RSF_EVENT", 9},       {"RSF_SYSCALLS", 10},    {"RSF_RESULT", 11},      {"RSF_F_GFI", 12},
    {"RSF_PLAN", 13},       {"RSF_TEMP_FEATURE", 14}, {"RSF_INFO", 15},       {"RSF_ARGS", 15},
    {"RSF_DEBUG", 16},      {"RSF_LLBUFF", 17},      {"RSF_PASS", 18},        {"RSF_TRANX", 19},
    {"RSF_DB", 20},         {"RSF_MEMP", 21},        {"RSF_CDR_CALL", 22},    {"RSF_CDR_CLOSE", 23},
    {"RSF_CDR_UPDATE", 24}, {"RSF_CDR_ERROR", 25},   {"RSF_CDR_INIT", 26},    {"RSF_CDR_INTERNAL", 27},
    {"RSF_CDR_TRACK", 28},  {"RSF_CDR_UT", 29},      {"RSF_CDR_SES", 30},     {"RSF_USEC", 31},
};
const int rsf_feature_count = sizeof rsf_features / sizeof rsf_features[0];
static_assert(sizeof rsf_features / sizeof rsf_features[0] == 32, "32 feature rows");

const rsf_name rsf_levels[] = {{"off", 0}, {"lite", 1}, {"med", 2}, {"heavy", 3}};
const int rsf_level_count = sizeof rsf_levels / sizeof rsf_levels[0];

static void skip_blanks(const char **cursor) {
  while (**cursor == ' ' || **cursor == '\t') ++*cursor;
}

int rsf_match_word(const char **cursor, const char *word) {
  size_t n = strlen(word);
  if (strncmp(*cursor, word, n) != 0) return 0;
  *cursor += n;
  skip_blanks(cursor);
  return 1;
}

int rsf_lookup_name(const char **cursor, const rsf_name *table, int count) {
  for (int i = 0; i < count; ++i)
    if (rsf_match_word(cursor, table[i].name)) return table[i].value;
  return -1;
}

int rsf_find_name(const char *name, const rsf_name *table, int count) {
  for (int i = 0; i < count; ++i)
    if (strcmp(name, table[i].name) == 0) return table[i].value;
  return -1;
}

const char *rsf_name_of(int value, const rsf_name *table, int count) {
  for (int i = 0; i < count; ++i)
    if (table[i].value == value) return table[i].name;
  return "";
}

rsf_cb *rsf_block(void) {
  shmcb *cb = shm_process_cb();
  return cb ? static_cast<rsf_cb *>(cb->trace_block) : nullptr;
}

// Set while this thread is inside the writer, so that the writer's own allocations (pool
// routines are trace points) do not trace themselves.
static thread_local int t_trace_guard = 0;

void rsf_trace_point(int component, int feature, int level, const char *file, int line,
                     const char *format, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4,
                     uint32_t a5, uint32_t a6, uint32_t a7, uint32_t a8, uint32_t a9) {
  rsf_cb *cb = rsf_block();
  if (!cb || !cb->on || t_trace_guard) return;
  if (component < 0 || component >= RSF_COMPONENTS || feature < 0 || feature >= RSF_FEATURES) return;
  if (static_cast<int>(cb->levels[component * RSF_FEATURES + feature] & RSF_LEVEL_MASK) < level) return;
  t_trace_guard = 1;
  rsf_rec *rec = rsf_trace_record(format, a1, a2, a3, a4, a5, a6, a7, a8, a9);
  if (rec) {
    rec->component = component;
    rec->feature = feature;
    rec->line = line;
    // The file word goes last: readers take a non-zero file as "record complete".
    // Without memory for the file name the format's copy stands in, so that the record
    // still completes.
    const char *f = rsf_intern(file);
    if (!f) f = rec->format;
    __atomic_store_n(&rec->file, f, __ATOMIC_RELEASE);
  }
  t_trace_guard = 0;
}

void rsf_set_levels(rsf_cb *cb, int level, const int *comps, int ncomp, const int *feats, int nfeat) {
  for (int i = 0; i < (ncomp ? ncomp : RSF_COMPONENTS); ++i)
    for (int j = 0; j < (nfeat ? nfeat : RSF_FEATURES); ++j) {
      int c = ncomp ? comps[i] : i, f = nfeat ? feats[j] : j;
      volatile uint32_t &cell = cb->levels[c * RSF_FEATURES + f];
      cell = (cell & ~static_cast<uint32_t>(RSF_LEVEL_MASK)) | static_cast<uint32_t>(level);
    }
}

void rsf_gfi_trace(const char *text, const char *file, int line) {
  rsf_trace_point(RSF_C_GFI, RSF_F_GFI, RSF_LITE, file, line, "%s",
                  static_cast<uint32_t>(reinterpret_cast<uintptr_t>(text)));
}
