// asfdbg: the CORVALISASFDBG set-up and the debug-dump writer (see asfdbg.h).
#include "asf/asfdbg.h"

#include <string.h>

#include <vector>

#include "asf/asffree.h"
#include "asf/asfobj.h"
#include "asf/asfos.h"
#include "asf/asfpwmask.h"
#include "asf/asfrec.h"
#include "oslib/env.h"

namespace {

// Turns the CORVALISASFDBG value into debug settings and writes formatted dump records.
// asf_dbg_setup reads letters that switch on categories and options, up to an optional ':' and
// file name, and fills the asf_dbgstate that asf_dbg_free later releases. asf_dbg_enabled and
// asf_dbg_record use the state held in the global block. Records go through asf_dbg_write, which
// filters by category, prints a header line and has the body printed according to its kind. Buffer
// bytes marked by asf_password_mask print as stars.
struct letter {
  char c;
  int categories;
  int options;
};

const letter k_letters[] = {
    {'A', ASF_DBG_ALL, 0}, {'C', ASF_DBG_C, 0},    {'E', ASF_DBG_E, 0},   {'O', ASF_DBG_O, 0},
    {'S', ASF_DBG_S, 0},   {'l', 0, ASF_DBG_LINE}, {'t', 0, ASF_DBG_TIME},
};

// Leaves the state allocated but without categories, so asf_dbg_write prints nothing for it; the
// caller of asf_dbg_setup still holds it through *out.
int fail(asf_dbgstate *s) {
  fflush(stdout);
  s->categories = 0;
  s->options = 0;
  return -1;
}

const char *direction_text(int direction) {
  static const char *const k_text[] = {"I", "O", "N/A"};
  return direction >= 0 && direction <= 2 ? k_text[direction] : "?";
}

const char *kind_text(int kind) {
  static const char *const k_text[] = {"comment", "buffer", "svcexec", "error"};
  return kind >= 0 && kind <= 3 ? k_text[kind] : "?";
}

// The letters of the categories set, in the order C, O, S, E.
void category_text(int categories, char out[5]) {
  static const letter k_order[] = {{'C', ASF_DBG_C, 0}, {'O', ASF_DBG_O, 0},
                                   {'S', ASF_DBG_S, 0}, {'E', ASF_DBG_E, 0}};
  int n = 0;
  // Four letters at most plus the NUL fill out, hence its size of 5; C and S set together give
  // "CS".
  for (const letter &l : k_order)
    if (categories & l.categories) out[n++] = l.c;
  out[n] = '\0';
}

void dump_bytes(FILE *f, const unsigned char *bytes, size_t from, size_t to,
                const std::vector<unsigned char> &mask) {
  size_t on_line = 0;
  // i indexes bytes and mask alike, counted from the start of the run, so a caller can print a
  // slice without shifting either array. Masked and plain bytes both take four columns; 20 bytes
  // make a row of 16 and one of 4.
  for (size_t i = from; i < to; ++i) {
    if (mask[i]) fprintf(f, "  **");
    else fprintf(f, "  %2x", bytes[i]);
    if (++on_line == 16) {
      fputc('\n', f);
      on_line = 0;
    }
  }
  if (on_line) fputc('\n', f);
}

void dump_buffer(FILE *f, const rscbufctl *b) {
  fprintf(f, "rscbufctl: 0x%-8lx   p: 0x%-8lx    size: %-6d    type: %-4d    next: 0x%-8lx\n",
          (unsigned long)(uintptr_t)b, (unsigned long)(uintptr_t)b->p, b->size, b->type,
          (unsigned long)(uintptr_t)b->next);
  fprintf(f, "                      buff: 0x%-8lx    lbuff: %-6d    p_offset: %-4d\n",
          (unsigned long)(uintptr_t)b->buff, b->lbuff, b->p_offset);
  const unsigned char *buff = reinterpret_cast<const unsigned char *>(b->buff);
  const unsigned char *p = reinterpret_cast<const unsigned char *>(b->p);
  // A negative size counts as no data; cast directly, it would become a huge length.
  size_t size = b->size > 0 ? static_cast<size_t>(b->size) : 0;
  if (p == buff) {
    fprintf(f, "Entire rscbufctl buffer is data.\n");
    std::vector<unsigned char> mask(size);
    asf_password_mask(p, size, mask.data());
    dump_bytes(f, p, 0, size, mask);
    return;
  }
  // Header and data are one run of bytes from buff; the mask looks at both together.
  size_t header = p > buff ? static_cast<size_t>(p - buff) : 0;
  // With p 24 bytes past buff and a size of 100, the mask covers 124 bytes: the header prints 0 to
  // 23 and the data 24 to 123. Masking each part alone would miss a match that spans the border.
  std::vector<unsigned char> mask(header + size);
  asf_password_mask(buff, header + size, mask.data());
  fprintf(f, "rscbufctl buffer header:\n");
  dump_bytes(f, buff, 0, header, mask);
  fprintf(f, "rscbufctl buffer data:\n");
  dump_bytes(f, buff, header, header + size, mask);
}

int body_length(int kind, const void *body) {
  if (!body) return 0;
  switch (kind) {
    case ASF_DBG_COMMENT:
      // Counts the NUL, so "abc" reports 4.
      return static_cast<int>(strlen(static_cast<const char *>(body))) + 1;
    case ASF_DBG_BUFFER:
      return static_cast<const rscbufctl *>(body)->size;
    case ASF_DBG_SVCEXEC:
      return static_cast<int>(sizeof(asf_cb));
    case ASF_DBG_ERROR:
      // Two ints, asfcode and oserr, which dump_body reads as a pair.
      return 8;
    default:
      return 0;
  }
}

void dump_body(FILE *f, int kind, const void *body) {
  if (!body) {
    fprintf(f, "(null)\n");
    return;
  }
  switch (kind) {
    case ASF_DBG_COMMENT:
      fprintf(f, "  %s\n", static_cast<const char *>(body));
      break;
    case ASF_DBG_BUFFER:
      dump_buffer(f, static_cast<const rscbufctl *>(body));
      break;
    case ASF_DBG_SVCEXEC: {
      const asf_cb *cb = static_cast<const asf_cb *>(body);
      fprintf(f, "  asfcode: %-10d    oserr: %-10d      errstr: %.264s\n", cb->asfcode, cb->oserr,
              cb->errstr[0] ? cb->errstr : "null");
      fprintf(f, "  ascid: 0x%-8lx      flags: %-10d      timeout: %-10d\n",
              (unsigned long)(uintptr_t)cb->ascid, cb->flags, cb->timeout);
      fprintf(f, "  asyncfunc: 0x%-8lx  asyncid: 0x%-8lx\n",
              (unsigned long)(uintptr_t)cb->asyncfunc, (unsigned long)cb->asyncid);
      break;
    }
    case ASF_DBG_ERROR: {
      const int *pair = static_cast<const int *>(body);
      fprintf(f, "  asfcode: %-10d    oserr: %-10d\n", pair[0], pair[1]);
      break;
    }
    default:
      break;
  }
}

}  // namespace

int asf_dbg_setup(asf_dbgstate **out) {
  asf_dbgstate *s = static_cast<asf_dbgstate *>(asf_alloc(nullptr, sizeof(asf_dbgstate)));
  *out = s;
  if (!s) return -406;
  s->stream = stdout;
  const char *value = env_get("CORVALISASFDBG");
  if (!value) return 0;
  for (const char *c = value; *c; ++c) {
    // Everything after the first ':' is the file name, so later colons belong to it:
    // "COt:C:\a.txt" sets C, O and the time option, then opens "C:\a.txt".
    if (*c == ':') {
      // A ':' with nothing after it keeps stdout and the letters read so far.
      if (!c[1]) return 0;
      FILE *f = fopen(c + 1, "w");
      if (!f) {
        printf("Error: can't open file - %s\n", c + 1);
        return fail(s);
      }
      s->stream = f;
      // Makes asf_dbg_free close this stream, which was opened here, unlike stdout.
      s->own_stream = 1;
      fprintf(f, "%s  %s\n", "ASF Debug Dump", "version 6.0");
      fprintf(f, "Dump created on: %s", asf_time_text());
      fprintf(f, "CORVALISASFDBG = %s\n\n", value);
      fflush(f);
      return 0;
    }
    const letter *found = nullptr;
    for (const letter &l : k_letters)
      if (l.c == *c) found = &l;
    // Letters are case-sensitive, and one unknown letter discards those already accepted: "Cx"
    // ends with no category set.
    if (!found) {
      printf("Error: invalid option or category - %c \n", *c);
      return fail(s);
    }
    s->categories |= found->categories;
    s->options |= found->options;
  }
  return 0;
}

void asf_dbg_free(asf_dbgstate *s) {
  if (!s) return;
  if (s->own_stream && s->stream) fclose(s->stream);
  asf_free(nullptr, s);
}

void asf_dbg_write(const asf_dbgstate *s, int category, const void *assoc, int direction,
                   int kind, const void *body, const char *file, int line) {
  if (!s || !(s->categories & category) || !s->stream) return;
  FILE *f = s->stream;
  if (s->options & ASF_DBG_TIME) fprintf(f, "%s", asf_time_text());
  if (s->options & ASF_DBG_LINE) fprintf(f, "file: %-24s    line#: %-10d\n", file ? file : "", line);
  char cats[5];
  category_text(category, cats);
  fprintf(f, "ascid: 0x%-8lx    i/o: %-4s    cat: %-4s    type: %-8.8s    len: %-10d\n",
          (unsigned long)(uintptr_t)assoc, direction_text(direction), cats, kind_text(kind),
          body_length(kind, body));
  dump_body(f, kind, body);
  fputc('\n', f);
  // Flushed after each record, so what was written has left the stdio buffer if the process dies
  // afterwards.
  fflush(f);
}

int asf_dbg_enabled(int category) {
  asf_global *g = asf_global_get();
  return g && g->debug && (g->debug->categories & category) ? 1 : 0;
}

void asf_dbg_record(int category, const void *assoc, int direction, int kind, const void *body,
                    const char *file, int line) {
  asf_global *g = asf_global_get();
  // A NULL debug state needs no test here, as asf_dbg_write returns on it.
  if (g) asf_dbg_write(g->debug, category, assoc, direction, kind, body, file, line);
}
