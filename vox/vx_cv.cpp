// vx_cv: conversion objects, the conversion routines and the vcv_ calls.
#include "vox/vx_cv.h"

#include <math.h>
#include <string.h>

#include "oslib/client_state.h"
#include "vox/vx.h"
#include "vox/vx_hooks.h"
#include "vox/vx_log.h"
#include "vox/vx_object.h"
#include "vox/vx_registry.h"

namespace {

// Loads converters from files of hexadecimal state tables and runs texts through them, then wraps
// this for the host. The open calls settle a file name and pass a zeroed converter to vx_cv_load,
// which reads the header, shift sequences, lengths and tables and finally picks a routine.
// Converting and measuring both end in convert, a loop that looks up one source character, checks
// the room and writes the bytes of its leaf. The vcv_ calls reach that loop through convert_into
// and turn the converter's error word into the thread's locale status; those that allocate size
// their buffer from the expansion factor.
const int kTableDepth = 4;

enum {
  kStatusMemory = -23102,
  kStatusFailed = -23103,
  kStatusArguments = -23112,
  kStatusOther = -23113
};

VxConverter g_sentinels[3];  // errors 3, 8, 7

// A leaf: the flags byte, then (flags & 7) target bytes, all as hexadecimal pairs; more target
// bytes than the leaf holds is a bad file.
int read_leaf(VxStream *s, void *leaf, int leaf_size) {
  uint8_t *b = (uint8_t *)leaf;
  // Clearing first leaves the target bytes beyond the count at 0.
  memset(b, 0, (size_t)leaf_size);
  uint32_t flags;
  if (vx_read_hex_strict(s, 2, &flags)) return -1;
  int n = (int)(flags & VX_CV_COUNT);
  // The count field can say up to 7 but the leaf may be smaller: with a leaf_size of 3, a count of
  // 3 is refused because flags and target bytes would need 4 bytes.
  if (n > leaf_size - 1) return -1;
  b[0] = (uint8_t)flags;
  for (int i = 0; i < n; ++i) {
    uint32_t v;
    if (vx_read_hex_strict(s, 2, &v)) return -1;
    b[1 + i] = (uint8_t)v;
  }
  return 0;
}

// Accepts the stream only if the first two lines match exactly, then skips the rest of the header,
// leaving the stream at the first value. A NULL stream gives false, which lets vx_cv_load pass on
// a failed open unchecked.
bool read_header(VxStream *s) {
  char line[128];
  // fgets keeps the newline, which would make the exact comparisons below fail; the last character
  // is dropped whatever it is.
  auto chopped = [&]() {
    size_t n = strlen(line);
    if (n) line[n - 1] = '\0';
  };
  if (!s || !vx_ext_fgets(line, sizeof line, s)) return false;
  chopped();
  if (strcmp(line, "FILE_TYPE=codeset_conversion_object") != 0) {
    vx_log("Invalid CVO file. Wrong FILE_TYPE.");
    return false;
  }
  if (!vx_ext_fgets(line, sizeof line, s)) return false;
  chopped();
  if (strcmp(line, "COMPILER_VERSION=9") != 0) {
    vx_log("Invalid CVO file. Wrong Version.");
    return false;
  }
  if (vx_read_line(line, sizeof line, s) < 0) return false;
  const char *eq = strchr(line, '=');
  long lines = eq ? strtol(eq + 1, nullptr, 10) : 0;
  // The number after '=' on the third line counts all header lines, and three are already read: a
  // value of 10 skips 7 more. Without an '=' nothing is skipped.
  for (long i = 3; i < lines; ++i)
    if (vx_read_line(line, sizeof line, s) < 0) return false;
  return true;
}

bool read_ints(VxStream *s, int *const *values, int n) {
  for (int i = 0; i < n; ++i)
    if (vx_read_int_strict(s, values[i])) return false;
  return true;
}

// The leaf of a byte that is a complete character by itself, or NULL when the root does not end
// there. Leaves lie 1 << leaf_shift bytes apart, so with a shift of 2 byte 65 has its leaf at
// offset 260; a root without its own leaves shares the table's default leaf.
const uint8_t *root_leaf(const VxStateTable *t, int b) {
  const VxStateNode *r = t->root;
  if (!r || !r->types || r->types[b] != VX_ST_END) return nullptr;
  return r->leaves ? r->leaves + ((size_t)b << t->leaf_shift) : t->default_leaf;
}

bool all_zero(const uint8_t *p, int n) {
  for (int i = 0; i < n; ++i)
    if (p[i]) return false;
  // An empty range is not a terminator, so a character length of 0 cannot end the text.
  return n > 0;
}

// How convert finds a character and writes its target: kSingle and kSource16 replace the general
// table walk with a fixed character length of 1 or 2, and kTarget16 changes the order in which two
// target bytes are written.
enum Kind { kGeneral, kSingle, kSource16, kTarget16 };

// What one call of convert needs besides its in/out arguments. A non-NULL state turns on the shift
// handling and carries it over to the next call.
struct Run {
  VxConverter *cv;
  Kind kind;
  VxShiftState *state;  // NULL: stateless
};

// The leaf of the character at p within avail bytes (avail < 0: terminated) and its length.
const uint8_t *lookup(Run &r, const VxStateTable *t, const uint8_t *p, int avail, int *n) {
  VxConverter *cv = r.cv;
  if (r.kind == kSingle) {
    *n = 1;
    // Here avail is 0 only for an exhausted counted source; a terminated one passes -1 and goes on
    // to the table.
    if (avail == 0) return vx_set_error(cv, VX_EINVAL), nullptr;
    const uint8_t *leaf = root_leaf(t, p[0]);
    if (!leaf) vx_set_error(cv, VX_EILSEQ);
    return leaf;
  }
  if (r.kind == kSource16) {
    *n = 2;
    return (const uint8_t *)vx_st_lookup_le16(p, t, avail < 0 ? 2 : avail, cv);
  }
  return (const uint8_t *)(avail < 0 ? vx_st_lookup_len(p, t, n, cv)
                                     : vx_st_lookup_n(p, t, avail, n, cv));
}

int fail(VxConverter *cv, int code, const char *message) {
  vx_log(message);
  cv->error = code;
  return -1;
}

// Converts until the source ends or a character fails. A character is consumed and written as a
// whole or not at all, so on failure the in/out arguments stand exactly before the offending
// character. With target NULL nothing is written but *room still shrinks, and the measured size is
// the room before minus the room after.
int convert(Run &r, const char **source, int *length, char **target, int *room,
            int *substituted) {
  VxConverter *cv = r.cv;
  const uint8_t *p = (const uint8_t *)*source;
  uint8_t *out = target ? (uint8_t *)*target : nullptr;
  bool toggled = r.state && !r.state->reset && r.state->source_toggled;
  bool shifted = r.state && !r.state->reset && r.state->target_shifted;
  bool final_shift = !r.state || r.state->final_shift;
  // Clearing the flag makes a later call with the same state continue from the toggles saved below
  // instead of starting over.
  if (r.state) r.state->reset = 0;
  int result = 0;
  for (;;) {
    if (length && *length <= 0) break;
    const VxStateTable *t = (toggled && cv->alt_table) ? cv->alt_table : cv->table;
    int n = 0;
    const uint8_t *leaf = lookup(r, t, p, length ? *length : -1, &n);
    if (!leaf) {
      vx_log("Error in Translation.");
      result = -1;
      break;
    }
    int flags = leaf[0];
    // A usable leaf has at least one bit set above the count field, so a flags byte of 0 to 7
    // means no mapping, whatever its count says. An all-zero leaf is refused this way too.
    if (flags < VX_CV_ENDS) {
      result = fail(cv, VX_EILSEQ, "Error in Translation (VX_EILSEQ)");
      break;
    }
    if (flags & VX_CV_SUBSTITUTE) *substituted = 1;
    int count = flags & VX_CV_COUNT;
    // A terminated source ends at its terminator also when the file did not mark it.
    bool terminator = !length && ((flags & VX_CV_ENDS) || all_zero(p, n));
    // Decides whether this is the character that must also carry the closing shift sequence: the
    // counted bytes run out with it, or it is the terminator.
    bool last = length ? *length - n <= 0 : terminator;
    const uint8_t *before = nullptr, *after = nullptr;
    int before_n = 0, after_n = 0;
    bool now_shifted = shifted;
    if (r.state) {
      bool want = (flags & VX_CV_SHIFTED) != 0;
      // A shift sequence is needed only where the state changes: sequence 0 before the first
      // shifted character of a run, sequence 1 before the first unshifted one after it.
      if (want != shifted) {
        int which = want ? 0 : 1;
        before = cv->shift_seqs[which];
        before_n = cv->shift_lengths[which];
        now_shifted = want;
      }
      if (final_shift && now_shifted && last) {
        after = cv->shift_seqs[1];
        after_n = cv->shift_lengths[1];
      }
    }
    int total = before_n + count + after_n;
    // The shift sequences count together with the character, so output never stops between them.
    // With 1 byte before, 2 target bytes and 1 after, 4 bytes must be free or none is written.
    if (*room < total) {
      result = fail(cv, VX_E2BIG, "Error in Translation (VX_E2BIG)");
      break;
    }
    if (out) {
      memcpy(out, before, (size_t)before_n);
      // The leaf keeps the two bytes in the opposite order to the one this kind writes, hence the
      // swap; other kinds copy leaf order.
      if (r.kind == kTarget16 && count == 2) {
        out[before_n] = leaf[2];
        out[before_n + 1] = leaf[1];
      } else {
        memcpy(out + before_n, leaf + 1, (size_t)count);
      }
      memcpy(out + before_n + count, after, (size_t)after_n);
      out += total;
    }
    shifted = after_n ? false : now_shifted;
    // The toggle takes effect after its own character: the next lookup uses the other table, if
    // there is one.
    if (flags & VX_CV_TOGGLE) toggled = !toggled;
    p += n;
    if (length) *length -= n;
    *room -= total;
    if (terminator) break;
  }
  *source = (const char *)p;
  if (target) *target = (char *)out;
  // Saved after a failure as well, so the state matches the returned source position.
  if (r.state) {
    r.state->source_toggled = toggled;
    r.state->target_shifted = shifted;
  }
  return result;
}

int routine_general(VxConverter *cv, const char **s, int *len, char **t, int *room, int *sub) {
  Run r{cv, kGeneral, nullptr};
  return convert(r, s, len, t, room, sub);
}
int routine_single(VxConverter *cv, const char **s, int *len, char **t, int *room, int *sub) {
  Run r{cv, kSingle, nullptr};
  return convert(r, s, len, t, room, sub);
}
int routine_source16(VxConverter *cv, const char **s, int *len, char **t, int *room, int *sub) {
  Run r{cv, kSource16, nullptr};
  return convert(r, s, len, t, room, sub);
}
int routine_target16(VxConverter *cv, const char **s, int *len, char **t, int *room, int *sub) {
  Run r{cv, kTarget16, nullptr};
  return convert(r, s, len, t, room, sub);
}

// Recovers the kind from the chosen routine, since the converter stores no kind of its own;
// vx_cv_conv_state needs it to build its own Run. A NULL or general routine gives kGeneral.
Kind kind_of(const VxConverter *cv) {
  if (cv->routine == routine_single) return kSingle;
  if (cv->routine == routine_source16) return kSource16;
  if (cv->routine == routine_target16) return kTarget16;
  return kGeneral;
}

// Picks the routine from the lengths and state flags, so those and the main table must be loaded
// first. The order matters: a converter with two-byte characters on both sides gets the 16-bit
// source routine, whose output is not swapped.
void vx_cv_choose_routine(VxConverter *cv) {
  if (!cv->source_stateful && cv->source_min_len == 2 && cv->source_max_len == 2) {
    cv->routine = routine_source16;
  } else if (!cv->target_stateful && cv->target_min_len == 2 && cv->target_max_len == 2) {
    cv->routine = routine_target16;
  } else if (!cv->source_stateful && !cv->target_stateful && cv->source_max_len == 1 &&
             cv->target_max_len == 1) {
    cv->routine = routine_single;
    if (!cv->no_direct_table) {
      uint8_t *d = (uint8_t *)vx_malloc(256);
      // The direct table is optional: without memory it stays NULL and loading still succeeds.
      // Bytes that lack a one-byte mapping are entered as 0, the same value as a real mapping to
      // 0.
      if (d) {
        for (int b = 0; b < 256; ++b) {
          const uint8_t *leaf = root_leaf(cv->table, b);
          d[b] = (leaf && (leaf[0] & VX_CV_COUNT) == 1) ? leaf[1] : 0;
        }
        cv->direct_table = d;
      }
    }
  } else {
    cv->routine = routine_general;
  }
}

int codes_rounded(double v) { return (int)ceil(v); }

int conversion_status(int error, bool extbuf) {
  if (error == VX_EILSEQ || error == VX_EINVAL) return kStatusFailed;
  return extbuf ? kStatusOther : kStatusFailed;
}

// Stores the status for the calling thread and returns -1, so that callers can fail in one return
// statement.
int status(int code) {
  client_locale_status_set(code);
  return -1;
}

// Bytes of a source: its length, or the terminated text with its terminator.
int source_bytes(const char *s, int length) {
  return length >= 0 ? length : (int)strlen(s) + 1;
}

// The size a converted copy needs.
int converted_size(VxConverter *cv, const char *s, int length) {
  double f = cv ? vx_cv_expansion(cv) : 1.0;
  if (length >= 0) return codes_rounded(length * f);
  return codes_rounded((double)strlen(s) * f) + 1;
}

// Converts into target of room bytes; the bytes written, or -1 with the converter's error.
int convert_into(VxConverter *cv, const char *s, int length, char *target, int room) {
  int len = length;
  char *t = target;
  int r = room, sub = 0;
  cv->error = 0;
  int got = vx_cv_conv(cv, &s, length >= 0 ? &len : nullptr, &t, &r, &sub);
  // A failure also encodes how much was written, as -1 minus the count: 5 bytes before the failure
  // give -6, and callers recover them as -1 - (-6) = 5. Zero bytes written gives plain -1.
  return got == 0 ? (int)(t - target) : -1 - (int)(t - target);
}

}  // namespace

// The error words are set afresh on each call, because a sentinel is writable and shared. Codes
// other than VX_ENOFILE and VX_EINVAL get the VX_ENOMEM sentinel.
VxConverter *vx_cv_sentinel(int error) {
  g_sentinels[0].error = VX_ENOMEM;
  g_sentinels[1].error = VX_ENOFILE;
  g_sentinels[2].error = VX_EINVAL;
  return error == VX_ENOFILE ? &g_sentinels[1]
                             : error == VX_EINVAL ? &g_sentinels[2] : &g_sentinels[0];
}

int vx_cv_is_sentinel(const VxConverter *cv) {
  return cv >= &g_sentinels[0] && cv <= &g_sentinels[2];
}

// Reads the values in strict file order and closes the stream on each path out, so the caller must
// not close it. Tables are attached to cv before they are filled; after a failure they still
// belong to cv and are released by vx_cv_close.
int vx_cv_load(VxConverter *cv, VxStream *s) {
  if (!read_header(s)) {
    if (s) vx_ext_fclose(s);
    cv->error = VX_ENOFILE;
    return -1;
  }
  bool ok = true;
  {
    int *ints[2] = {&cv->source_stateful, &cv->target_stateful};
    ok = read_ints(s, ints, 2);
  }
  for (int i = 0; ok && i < 4; ++i) {
    uint32_t n;
    vx_skip_space(s);
    // The count must be checked before the loop, as shift_seqs has room for 4 bytes per sequence.
    if (vx_read_hex_strict(s, 1, &n) || n > 4) {
      ok = false;
      break;
    }
    cv->shift_lengths[i] = (int)n;
    for (uint32_t k = 0; k < n; ++k) {
      uint32_t b;
      if (vx_read_hex_strict(s, 2, &b)) ok = false;
      cv->shift_seqs[i][k] = (uint8_t)b;
    }
  }
  // Two values of the file have no use here but must be read to keep the following ones in step.
  int unused1 = 0, unused2 = 0;
  if (ok) {
    int *ints[7] = {&cv->target_min_len, &cv->target_max_len, &unused1,           &unused2,
                    &cv->source_min_len, &cv->source_max_len, &cv->no_direct_table};
    ok = read_ints(s, ints, 7);
  }
  if (ok) {
    vx_skip_space(s);
    cv->expansion = (float)vx_read_double(s);
    // This range bounds the leaf size to 2..5 bytes, which the five-byte zero leaf below relies
    // on.
    if (cv->target_max_len < 1 || cv->target_max_len > 4) {
      vx_log("cv->target_max_len should be in range 1..4");
      ok = false;
    }
  }
  if (!ok) {
    vx_ext_fclose(s);
    // An error already stored in the converter is kept, being more specific than VX_EBADFILE.
    if (!cv->error) cv->error = VX_EBADFILE;
    return -1;
  }
  uint8_t zero[5] = {0, 0, 0, 0, 0};
  int leaf_size = cv->target_max_len + 1;
  // A second table follows in the file only when the source is stateful; convert switches to it on
  // VX_CV_TOGGLE.
  for (int t = 0; t < (cv->source_stateful ? 2 : 1); ++t) {
    VxStateTable *table = vx_st_create(leaf_size, 0, zero);
    if (!table) {
      vx_ext_fclose(s);
      cv->error = VX_ENOMEM;
      return -1;
    }
    (t == 0 ? cv->table : cv->alt_table) = table;
    if (vx_st_read(s, table, kTableDepth, read_leaf) != 0) {
      vx_ext_fclose(s);
      cv->error = table->error ? table->error : VX_EBADFILE;
      return -1;
    }
  }
  vx_ext_fclose(s);
  vx_cv_choose_routine(cv);
  vx_log("CVO file loaded successfully.");
  return 0;
}

namespace {

// The converter is published in *out before the file is opened, so after a later failure the
// caller can read its error word and must close it. Zeroing leaves the table pointers and the
// routine NULL until loading sets them.
int open_path(VxConverter **out, const char *name, bool marked) {
  VxConverter *cv = (VxConverter *)vx_malloc(sizeof(VxConverter));
  if (!cv) {
    *out = vx_cv_sentinel(VX_ENOMEM);
    return -1;
  }
  memset(cv, 0, sizeof *cv);
  *out = cv;
  VxStream *s = marked ? vx_open_marked_path(cv, name)
                       : vx_open_object(cv, name, VX_KIND_CONVERTER, VX_VERSION_CONVERTER);
  if (!s) {
    cv->error = VX_ENOFILE;
    return -1;
  }
  return vx_cv_load(cv, s) == 0 ? 1 : -1;
}

}  // namespace

int vx_cv_open(VxConverter **out, const char *target, const char *source, const char *registry,
               const char *directory) {
  *out = nullptr;
  int ignored = 0;
  unsigned t = vx_locale_codeset(&ignored, target, registry);
  unsigned s = vx_locale_codeset(&ignored, source, registry);
  if (t == VX_CODESET_UNKNOWN || s == VX_CODESET_UNKNOWN) {
    *out = vx_cv_sentinel(VX_EINVAL);
    return -1;
  }
  // Equal code sets need no converter: *out stays NULL, which the vcv_ calls take as a plain copy.
  if (t == s) return 0;
  char name[1100];
  // Limiting the directory to 1024 bytes leaves 76 of the 1100 for the rest of the path.
  if (directory && strlen(directory) > 1024) {
    *out = vx_cv_sentinel(VX_EINVAL);
    return -1;
  }
  vx_cvo_name(s, t, name, directory);
  return open_path(out, name, directory != nullptr);
}

int vx_cv_open_file(VxConverter **out, const char *name) { return open_path(out, name, false); }

int vx_cv_open_names(VxConverter **out, const char *target_codeset,
                     const char *source_codeset) {
  // Besides the two names the buffer needs 6 bytes, for the underscore, ".cvo" and the terminating
  // 0; the length check below keeps both names within their share.
  char name[VX_CODESET_NAME_MAX * 2 + 8];
  if (strlen(target_codeset) > VX_CODESET_NAME_MAX || strlen(source_codeset) > VX_CODESET_NAME_MAX) {
    *out = vx_cv_sentinel(VX_EINVAL);
    return -1;
  }
  snprintf(name, sizeof name, "%s_%s.cvo", source_codeset, target_codeset);
  return open_path(out, name, false);
}

int vx_cv_open_locales(VxConverter **out, const char *target, const char *source) {
  return vx_cv_open(out, target, source, nullptr, nullptr);
}

int vx_cv_close(VxConverter *cv) {
  if (!cv) return -1;
  if (vx_cv_is_sentinel(cv)) return 0;
  vx_st_free(cv->table);
  vx_st_free(cv->alt_table);
  vx_free(cv->direct_table);
  vx_free(cv);
  return 0;
}

int vx_cv_conv(VxConverter *cv, const char **source, int *length, char **target, int *room,
               int *substituted) {
  int ignored = 0;
  if (!substituted) substituted = &ignored;
  // Stateful converters bypass the stored routine, because the routines run without shift state.
  // The state is local and starts from reset with the final shift on, so each call converts a text
  // complete in itself.
  if (cv->source_stateful || cv->target_stateful) {
    VxShiftState state{1, 1, 0, 0};
    Run r{cv, kGeneral, &state};
    return convert(r, source, length, target, room, substituted);
  }
  // The routine is set in the last step of loading, so NULL here means the load did not finish.
  if (!cv->routine) return vx_set_error(cv, VX_ENOFILE), -1;
  return cv->routine(cv, source, length, target, room, substituted);
}

// Passing NULL as target makes convert measure. A caller that keeps the state can measure a text
// in pieces, leaving final_shift 0 until the last one so that no closing sequence is counted in
// between.
int vx_cv_conv_state(VxConverter *cv, VxShiftState *state, const char **source, int *length,
                     int *room, int *substituted) {
  int ignored = 0;
  VxShiftState fresh{1, 1, 0, 0};
  Run r{cv, kind_of(cv), state ? state : &fresh};
  return convert(r, source, length, nullptr, room, substituted ? substituted : &ignored);
}

double vx_cv_expansion(const VxConverter *cv) { return cv->expansion; }

int vx_cv_max_output(const VxConverter *cv, int n) {
  // Rounds the factor up before multiplying, so the bound holds per character: at 1.5, 3
  // characters give 3 * 2 = 6, not 5.
  return n * codes_rounded(vx_cv_expansion(cv));
}

int vcv_extbuf(VxConverter *cv, const char *source, int length, char *target, int room,
               int *truncated) {
  // A length is either -1 or positive; 0 and other negative values are refused as bad arguments.
  if (!source || room <= 0 || (length != -1 && length <= 0)) return status(kStatusArguments);
  if (!cv) {
    int n = source_bytes(source, length);
    *truncated = n > room;
    memcpy(target, source, (size_t)(n > room ? room : n));
    return 0;
  }
  int got = convert_into(cv, source, length, target, room);
  if (got >= 0) {
    *truncated = 0;
    return got;
  }
  // A full target is not a failure here: the prefix of whole characters stays in place, and its
  // byte count is decoded from convert_into's negative result.
  if (cv->error == VX_E2BIG) {
    *truncated = 1;
    return -1 - got;
  }
  return status(conversion_status(cv->error, true));
}

// Converts into a temporary block and copies back, since output that grows would overwrite source
// bytes not yet read. On a failure other than lack of room the text is left unchanged.
int vcv_inplace(VxConverter *cv, char *text, int length, int room, int *truncated) {
  if (!text || room <= 0 || (length != -1 && length <= 0)) return status(kStatusArguments);
  *truncated = 0;
  if (!cv) return 0;
  int size = converted_size(cv, text, length) + 4;
  char *tmp = (char *)vx_malloc((size_t)size);
  if (!tmp) return status(kStatusMemory);
  // The smaller of room and the block size is the limit, so the copy back cannot exceed the
  // caller's room.
  int got = convert_into(cv, text, length, tmp, room < size ? room : size);
  int written = got >= 0 ? got : -1 - got;
  if (got < 0 && cv->error != VX_E2BIG) {
    vx_free(tmp);
    return status(conversion_status(cv->error, true));
  }
  memcpy(text, tmp, (size_t)written);
  vx_free(tmp);
  if (got < 0) *truncated = 1;
  return written;
}

int vcv_allocbuf(VxConverter *cv, const char *source, int length, char **out) {
  *out = nullptr;
  if (!source || (length != -1 && length <= 0)) return status(kStatusArguments);
  int size = converted_size(cv, source, length);
  char *b = (char *)vx_malloc((size_t)size + 4);
  if (!b) return status(kStatusMemory);
  if (!cv) {
    int n = source_bytes(source, length);
    memcpy(b, source, (size_t)n);
    memset(b + n, 0, 4);
    *out = b;
    return n;
  }
  int got = convert_into(cv, source, length, b, size + 4);
  if (got < 0) {
    vx_free(b);
    return status(kStatusFailed);
  }
  // Zeroes up to 4 bytes after the result, as far as the block reaches: with a size of 10 the
  // block has 14 bytes, so 10 converted bytes get 4 zeros, 12 get 2 and 14 get none.
  int tail = size + 4 - got;
  memset(b + got, 0, (size_t)(tail < 4 ? tail : 4));
  *out = b;
  return got;
}

// Measures by doing the whole conversion into a temporary buffer. If that fails, vcv_allocbuf has
// already set b to NULL, so freeing it is harmless, and the result is -1 with the status set.
int vcv_length(VxConverter *cv, const char *source, int length) {
  if (!cv) return length >= 0 ? length : (length < -1 ? -1 : (int)strlen(source) + 1);
  char *b;
  int n = vcv_allocbuf(cv, source, length, &b);
  vx_free(b);
  return n;
}

int vcv_growbuf(VxConverter *cv, const char *source, int length, VcvBuffer *buffer) {
  if (!source || !buffer || (length != -1 && length <= 0)) return status(kStatusArguments);
  int size = converted_size(cv, source, length);
  // The block is replaced only when missing or too small, and its old contents are not carried
  // over. The new one is allocated before the old is freed, so running out of memory leaves the
  // caller's buffer intact.
  if (buffer->size < size || !buffer->buffer) {
    char *b = (char *)vx_malloc((size_t)size + 4);
    if (!b) return status(kStatusMemory);
    vx_free(buffer->buffer);
    buffer->buffer = b;
    buffer->size = size;
  }
  if (!cv) {
    int n = source_bytes(source, length);
    if (n > buffer->size) n = buffer->size;
    memcpy(buffer->buffer, source, (size_t)n);
    return n;
  }
  // The room is the size computed for this text, not the possibly larger buffer->size, so a
  // conversion that outgrows the estimate fails even in a bigger buffer.
  int got = convert_into(cv, source, length, buffer->buffer, size);
  return got >= 0 ? got : status(kStatusFailed);
}
