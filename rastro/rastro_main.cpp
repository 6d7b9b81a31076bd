// rastro_main: the trace utility's start-up, command words and their dispatch, the control
// commands (on, off, empty, levels, size, session), info, the usage text, the exit statuses and
// the end of the run (detach from the live server, or removal of a loaded dump's segments).
//
// The trace block is found through the server's root (+96 the shmcb, shmcb +216 the block);
// every pointer on that way is checked against the attached or loaded segments, and a command
// that writes refuses a view of the server's memory that this user may not write.
//
// State: process-wide, one thread: whether a dump is loaded, the reserved configuration
// record.
#include <windows.h>
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "oslib/nt_ident.h"
#include "oslib/nt_shm.h"
#include "oslib/nt_sig.h"
#include "rastro/rastro.h"
#include "servermem/infos.h"
#include "servermem/shm_attach.h"

namespace {

enum { CONFIG_RECORD_SIZE = 3276, MAX_LIST = 45, SIG_TERM = 15 };

// Kept for the by-name server look-up, which never gets a name here (see the start-up).
char g_config_record[CONFIG_RECORD_SIZE];
bool g_dump = false;

void finish(int status) {
  // A view of a dump that a signal stopped ends as the signal would have ended it.
  if (g_dump && rastro_dump_interrupted()) status = 1;
  if (g_dump) remove_dump_segments();
  else if (server_attached()) server_shm_detach();
  fflush(stdout);
  exit(status);
}

[[noreturn]] void usage(void) {
  static const char *const lines[] = {
      "usage: rastro {on|off|empty}\n",
      "usage: rastro [-t] {view|fview|info} [shfile]\n",
      "             where shfile is a dumpfile of shared mem\n",
      "             use -t to tail output as it is generated\n",
      "       rastro [-t] {rview|frview} [shfile]\n",
      "             view in quill compatible format\n",
      "       rastro size rrr\n",
      "             where rrr is the desired # of records\n",
      "       rastro session [ggg.lll]\n",
      "             where ggg is cosrvr part, lll is id \n",
      "             missing ggg.lll deactivates filter\n",
      "       rastro level [-c comp list] [-f feat list]\n",
      "             where level is off, lite, med, or heavy\n",
  };
  for (const char *l : lines) fputs(l, stderr);
  finish(1);
  exit(1);
}

// The word in all lower case or all upper case.
bool is_word(const char *arg, const char *lower) {
  if (strcmp(arg, lower) == 0) return true;
  size_t n = strlen(lower);
  if (strlen(arg) != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (arg[i] != static_cast<char>(toupper(static_cast<unsigned char>(lower[i])))) return false;
  return true;
}

bool is_view_word(const char *arg) {
  return is_word(arg, "fview") || is_word(arg, "view") || is_word(arg, "frview") || is_word(arg, "rview") ||
         is_word(arg, "info");
}

uint32_t word_of(const void *p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// The trace block that `root` leads to through the control block, each step checked against
// the known memory; null with *why the line to print when a step fails or there is no block.
rsf_cb *locate_block(void *root, const char **why) {
  if (!root || !rastro_mem_ok(word_of(root), ROOT_SHMCB + 4)) {
    *why = "rastro: the server's root is not in its shared memory\n";
    return nullptr;
  }
  shmcb *cb = *shm_field<shmcb *>(root, ROOT_SHMCB);
  if (!cb || !rastro_mem_ok(word_of(cb), SHMCB_SIZE) || cb->magic != SHMCB_MAGIC) {
    *why = "rastro: the server's shared-memory control block is not valid\n";
    return nullptr;
  }
  rsf_cb *block = static_cast<rsf_cb *>(cb->trace_block);
  if (!block) {
    *why = "rastro: the server has no trace facility\n";
    return nullptr;
  }
  if (!rastro_mem_ok(word_of(block), RSF_CB_SIZE)) {
    *why = "rastro: the server's trace block is not in its shared memory\n";
    return nullptr;
  }
  return block;
}

// The trace block of the attached server or the loaded image, or the end of the run with a
// message when there is none.
rsf_cb *trace_block(void) {
  const char *why = "";
  rsf_cb *block = locate_block(g_dump ? rastro_dump_root() : server_root(), &why);
  if (!block) {
    fputs(why, stderr);
    finish(1);
  }
  return block;
}

// Whether a loaded dump's trace ring can be read: a trace block whose ring or record array
// lies outside the image, or whose size or ring indexes cannot be, makes the dump a damaged
// one (a server's live ring is checked again at every step of a view instead). A dump without a trace block, or whose root or block lie outside it, passes here and is
// refused with its own line when a command looks for the block.
bool dump_trace_sound(void) {
  const char *why = "";
  rsf_cb *block = locate_block(rastro_dump_root(), &why);
  // A writer that has no ring (none could be had, or it was freed) shows an empty view.
  return !block || !block->ring || rastro_ring_sound(block) != 0;
}

// The block, for a command that writes into it.
rsf_cb *writable_block(void) {
  rsf_cb *block = trace_block();
  if (nt_shm_view_writable(const_cast<uint32_t *>(&block->levels[0])) != 1 ||
      nt_shm_view_writable(const_cast<uint32_t *>(&block->trigger_flags[RSF_TRIGGERS - 1])) != 1) {
    fputs("rastro: incorrect permissions\n", stderr);
    finish(1);
  }
  return block;
}

void set_levels(int level, int argc, char **argv) {
  int comps[MAX_LIST], feats[MAX_LIST];
  int ncomp = 0, nfeat = 0, list = 0;
  for (int i = 2; i < argc; ++i) {
    const char *w = argv[i];
    if (is_word(w, "-c")) {
      list = 1;
    } else if (is_word(w, "-f")) {
      list = 2;
    } else if (list == 0) {
      usage();
    } else if (list == 1) {
      int v = rsf_find_name(w, rsf_components, rsf_component_count);
      if (v < 0) {
        fprintf(stderr, "rastro: unknown component: %s\n", w);
        finish(1);
      }
      if (ncomp < MAX_LIST) comps[ncomp++] = v;  // only repeats can pass 45
    } else {
      int v = rsf_find_name(w, rsf_features, rsf_feature_count);
      if (v < 0) {
        fprintf(stderr, "rastro: unknown feature: %s\n", w);
        finish(1);
      }
      if (nfeat < MAX_LIST) feats[nfeat++] = v;
    }
  }
  rsf_set_levels(writable_block(), level, comps, ncomp, feats, nfeat);
}

// Leading decimal digits of `text`; -1 when the value passes `limit`.
long long leading_number(const char *text, long long limit) {
  long long n = 0;
  for (const char *p = text; *p >= '0' && *p <= '9'; ++p) {
    n = n * 10 + (*p - '0');
    if (n > limit) return -1;
  }
  return n;
}

void set_size(int argc, char **argv) {
  if (argc < 3) usage();
  long long n = leading_number(argv[2], RSF_MAX_RING);
  // Bounded so that size x record size cannot wrap in the server's allocation.
  if (n <= 4) usage();
  writable_block()->requested_size = static_cast<int32_t>(n);
}

void set_session(int argc, char **argv) {
  if (argc < 3) {
    writable_block()->session_filter = 0;
    return;
  }
  const char *s = argv[2];
  for (const char *p = s; *p; ++p)
    if (*p < '0' || *p > '9') usage();
  long long n = leading_number(s, 0x7FFFFFFF);
  if (n < 0) usage();
  rsf_cb *block = writable_block();
  block->session_id = static_cast<int32_t>(n);
  block->session_filter = 1;
}

void empty_ring(void) {
  rsf_cb *block = writable_block();
  rsf_ring *ring = block->ring;
  if (!ring || !rastro_mem_ok(word_of(ring), RSF_RING_SIZE)) {
    fputs("rastro: the server has no trace ring\n", stderr);
    finish(1);
  }
  ring->oldest = 0;
  ring->next = ring->oldest;
}

void print_info(void) {
  rsf_cb *block = trace_block();
  FILE *out = rastro_output();
  fprintf(out, "rastro size %d\n", static_cast<int>(block->size));
  // Only the session id is at hand: the second number is always 0.
  if (block->session_filter) fprintf(out, "rastro session %d.%d\n", static_cast<int>(block->session_id), 0);
  for (int c = 0; c < rsf_component_count; ++c)
    for (int f = 0; f < rsf_feature_count; ++f) {
      const rsf_name &comp = rsf_components[c];
      const rsf_name &feat = rsf_features[f];
      uint32_t level = block->levels[comp.value * RSF_FEATURES + feat.value] & RSF_LEVEL_MASK;
      if (!level) continue;
      if (level <= 3)
        fprintf(out, "rastro %s -c %s -f %s\n", rsf_levels[level].name, comp.name, feat.name);
      else
        fprintf(out, "rastro %d -c %s -f %s\n", static_cast<int>(level), comp.name, feat.name);
    }
  fputs(block->on ? "rastro on\n" : "rastro off\n", out);
}

// A stop request for a tail view of the live server: the view ends at its next poll and the
// run ends normally, detached.
void stop_view(int) { rastro_request_stop(); }

}  // namespace

int main(int argc, char **argv) {
  const char *server = getenv("CORVALISSERVER");
  if (nt_security_init(0) != 0) {
    fputs("Could not initialize the security subsystem. Please ensure that this account has the necessary "
          "privileges.\n",
          stdout);
    return 1;
  }
  nt_set_console_handler();
  if (argc < 2) usage();
  memset(g_config_record, 0, sizeof g_config_record);

  const char *view = nullptr;
  int tail = 0;
  if (is_view_word(argv[1])) view = argv[1];
  if (argc >= 3 && is_word(argv[1], "-t") && is_view_word(argv[2])) view = argv[2], tail = 1;
  const char *dump_file = nullptr;
  if (view && !tail && argc == 3) dump_file = argv[2];
  if (view && tail && argc == 4) dump_file = argv[3];

  // Signals reach this thread as messages: make its queue now.
  MSG msg;
  PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
  if (dump_file) {
    catch_dump_signals();
    g_dump = true;
    if (rinfile(dump_file, 0) != 0) {
      g_dump = false;
      fprintf(stderr, "rastro: Can't read shared memory file %s\n", dump_file);
      return 1;
    }
    if (!dump_trace_sound()) {
      remove_dump_segments();
      g_dump = false;
      fprintf(stderr, "rastro: Can't read shared memory file %s\n", dump_file);
      return 1;
    }
  } else {
    int rc = server_shm_attach(1);
    if (rc != 0) {
      if (rc == 13) fputs("rastro: incorrect permissions\n", stderr);
      else if (rc == 123) fprintf(stderr, "rastro: server %s not found\n", server ? server : "");
      else fprintf(stderr, "rastro: couldn't attach to shmem, code = %d\n", rc);
      return 0;
    }
    shm_thread_state &t = shm_thread();
    for (int i = 0; i < t.count; ++i)
      if (t.table[i]) rastro_mem_add(t.table[i]->address, t.table[i]->size);
    nt_signal(NT_SIGINT, stop_view);
    nt_signal(SIG_TERM, stop_view);
  }

  if (g_dump && rastro_dump_interrupted()) finish(1);  // stopped while the image was loading
  const char *cmd = argv[1];
  if (is_word(cmd, "on")) {
    writable_block()->on = 1;
  } else if (is_word(cmd, "empty")) {
    empty_ring();
  } else if (is_word(cmd, "off")) {
    if (argc == 2) writable_block()->on = 0;
    else set_levels(0, argc, argv);
  } else if (is_word(cmd, "lite")) {
    set_levels(1, argc, argv);
  } else if (is_word(cmd, "med")) {
    set_levels(2, argc, argv);
  } else if (is_word(cmd, "heavy")) {
    set_levels(3, argc, argv);
  } else if (view && (is_word(view, "view") || is_word(view, "fview") || is_word(view, "rview") ||
                      is_word(view, "frview"))) {
    int normal = is_word(view, "view") || is_word(view, "fview");
    int long_header = is_word(view, "fview") || is_word(view, "frview");
    view_trace(trace_block(), normal, long_header, tail, g_dump);
  } else if (is_word(cmd, "info")) {
    print_info();
  } else if (is_word(cmd, "session")) {
    set_session(argc, argv);
  } else if (is_word(cmd, "size")) {
    set_size(argc, argv);
  } else {
    usage();
  }
  finish(0);
  return 0;
}
