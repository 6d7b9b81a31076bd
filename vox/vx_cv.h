// vx_cv: code-set converters (`VxConverter`) loaded from conversion object files (".cvo",
// vox\cv9\ssssstttt.cvo), and the vcv_ calls through which the host converts.
//
// A converter walks its state table one source character at a time; each leaf holds a flags
// byte and up to four target bytes. Errors stay in the converter's first int: VX_EILSEQ (a
// character without a mapping or no character), VX_ENOMEM, VX_EINVAL (unknown code set,
// incomplete character), VX_ENOFILE (file missing or bad header), VX_E2BIG (output too small),
// VX_EDEPTH, VX_EBADFILE (a leaf with more target bytes than the converter allows). After a
// failure the in/out arguments show the converted prefix. A converter is read-only after
// loading except for its error word.
//
// The vcv_ calls store host statuses in the calling thread's locale status: -23112 bad
// arguments, -23103 conversion failed, -23113 other conversion errors, -23102 memory.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "vox/vx_st.h"

// Leaf flags of a conversion table.
enum {
  VX_CV_COUNT = 0x07,       // number of target bytes
  VX_CV_ENDS = 0x08,        // ends a terminated source (the terminator's own leaf)
  VX_CV_SUBSTITUTE = 0x20,  // the target is a substitute
  VX_CV_SHIFTED = 0x40,     // the target belongs to the shifted state
  VX_CV_TOGGLE = 0x80       // switch the source table after this character
};

struct VxConverter;
typedef int (*VxConvRoutine)(VxConverter *cv, const char **source, int *length, char **target,
                             int *room, int *substituted);

struct VxConverter {
  int error;
  uint8_t *direct_table;  // [256] conversion of single bytes, or NULL
  int source_stateful, target_stateful;
  int shift_lengths[4];
  int target_min_len, target_max_len;
  int source_min_len, source_max_len;
  int no_direct_table;
  float expansion;
  uint8_t shift_seqs[4][4];  // [0] shift out, [1] shift in
  VxStateTable *table, *alt_table;
  VxConvRoutine routine;
};
static_assert(offsetof(VxConverter, error) == 0, "the error word is the first int");

// Caller-held state of a stateful measurement.
struct VxShiftState {
  int reset;        // start from the base state
  int final_shift;  // append the shift-in sequence at the end
  int source_toggled;
  int target_shifted;
};

// The converter from source's code set to target's (locale names): 1 opened; 0 same code set
// (*out NULL); -1 with *out a sentinel (VX_EINVAL unknown code set, VX_ENOMEM) or the failed
// converter (close it). directory, when given, holds the file.
int vx_cv_open(VxConverter **out, const char *target, const char *source, const char *registry,
               const char *directory);
// Opens by file name (searched as a conversion object) or by two code-set names
// ("source_target.cvo"); as vx_cv_open.
int vx_cv_open_file(VxConverter **out, const char *name);
int vx_cv_open_names(VxConverter **out, const char *target_codeset, const char *source_codeset);
// Opens by two locale names through the default registry and the object search; as vx_cv_open.
int vx_cv_open_locales(VxConverter **out, const char *target, const char *source);
// Loads the file into cv (stream closed); 0, or -1 with the error.
int vx_cv_load(VxConverter *cv, VxStream *stream);
// 0; NULL gives -1 and the sentinels are ignored.
int vx_cv_close(VxConverter *cv);
VxConverter *vx_cv_sentinel(int error);
int vx_cv_is_sentinel(const VxConverter *cv);

// Converts *source (length NULL: a terminated text, its terminator converted too) into
// *target (NULL: measure only) of *room bytes; 0 or -1. The pointers, length and room move
// past what was converted.
int vx_cv_conv(VxConverter *cv, const char **source, int *length, char **target, int *room,
               int *substituted);
// Measures with a caller's shift state (NULL: reset, final shift); 0 or -1.
int vx_cv_conv_state(VxConverter *cv, VxShiftState *state, const char **source, int *length,
                     int *room, int *substituted);
double vx_cv_expansion(const VxConverter *cv);
int vx_cv_max_output(const VxConverter *cv, int n);

// The host's calls; a NULL converter copies. length -1 means a terminated text.
int vcv_extbuf(VxConverter *cv, const char *source, int length, char *target, int room,
               int *truncated);
int vcv_inplace(VxConverter *cv, char *text, int length, int room, int *truncated);
// A new buffer (the caller frees it with vx_free) in *out; the bytes written.
int vcv_allocbuf(VxConverter *cv, const char *source, int length, char **out);
int vcv_length(VxConverter *cv, const char *source, int length);
struct VcvBuffer {
  int size;
  char *buffer;  // a hook block of size + 4 bytes, or NULL
};
int vcv_growbuf(VxConverter *cv, const char *source, int length, VcvBuffer *buffer);
