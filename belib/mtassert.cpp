// mtassert: assertion entry and hang for a debugger (see mtassert.h).
#include "belib/mtassert.h"

#include <stdio.h>
#include <windows.h>

#include "belib/mt_msgtext.h"
#include "belib/mtabort.h"
#include "belib/mtctx.h"
#include "belib/mtmsglog.h"
#include "belib/mtrt.h"

volatile int mt_hang_on_assert = 0;

void mt_assert_line(char *out, const char *text, const char *file, int line) {
  snprintf(out, 256, "%s, line %d, thread %d, proc id %d, %s.", file ? file : "", line,
           mt_self_id(), (int)GetCurrentThreadId(), text ? text : "");
}

void mt_assert_fail(const char *text, const char *file, int line) {
  char buffer[256];
  mt_assert_line(buffer, text, file, line);
  if (mt_hang_on_assert) {
    mt_msglog_write(buffer);
    mt_hang_for_debugger();
    return;
  }
  mt_abort(buffer);
  // The abort returns only while another one is under way, which will end the process: the
  // failing code must not go on meanwhile.
  for (;;) Sleep(INFINITE);
}

void mt_hang_for_debugger(void) {
  if (mt_started) {
    unsigned char *tcb = mt_thread_places().tcb;
    const char *name = tcb && *(const char **)(tcb + TCB_NAME) ? *(const char **)(tcb + TCB_NAME)
                                                                  : "noname";
    mt_msglog_printf(mt_message_format(19556, "dsdd"), mt_self_id(), name, 0, mt_thread_places().vp_id);
  }
  mt_msglog_printf(mt_message_format(19558, "d"), (int)GetCurrentThreadId());
  if (mt_started == 1 && mt_mtcb) {
    // The registers go to the thread's own context record, where a debugger finds them.
    tcb *self = (tcb *)mt_thread_places().tcb;
    if (self && self->context) mt_ctx_switch(self->context, self->context);
    volatile unsigned *w = mtcb_word(MTCB_OPTIONS);
    __atomic_or_fetch(w, (unsigned)MT_OPT_HANG, __ATOMIC_SEQ_CST);
    while (__atomic_load_n(w, __ATOMIC_SEQ_CST) & MT_OPT_HANG) Sleep(10);
    return;
  }
  for (;;) Sleep(1000);
}
