// mtcpu: CPU-time marks (see mtcpu.h).
#include "belib/mtcpu.h"

#include "belib/mtrt.h"

namespace {

// Keeps a reference point of the control block's CPU totals so that later calls can report the
// time used since; without a control block the difference is 0 and a class count is -1.
volatile long *cb_long(size_t offset) { return (volatile long *)(mt_mtcb + offset); }
}  // namespace

void mt_cpu_mark(void) {
  if (!mt_mtcb) return;
  *cb_long(MTCB_MARK_USER) = *cb_long(MTCB_CPU_USER);
  *cb_long(MTCB_MARK_SYS) = *cb_long(MTCB_CPU_SYS);
  unsigned char *first = *(unsigned char **)(mt_mtcb + MTCB_FIRST_VP);
  for (unsigned char *vp = first; vp;) {
    *(volatile long *)(vp + VP_CPU_USER) = 0;
    *(volatile long *)(vp + VP_CPU_SYS) = 0;
    vp = *(unsigned char **)(vp + VP_NEXT);
    // The VP links may form a ring, so the walk also stops back at the first.
    if (vp == first) break;
  }
}

void mt_cpu_since_mark(long out[2]) {
  if (!mt_mtcb) {
    out[0] = out[1] = 0;
    return;
  }
  out[0] = *cb_long(MTCB_CPU_USER) - *cb_long(MTCB_MARK_USER);
  out[1] = *cb_long(MTCB_CPU_SYS) - *cb_long(MTCB_MARK_SYS);
}

int mt_class_word(int cls) {
  mtcb *c = mt_control();
  if (!c || cls < 0 || cls >= MT_NCLASSES) return -1;
  return c->classes[cls].ready;
}
