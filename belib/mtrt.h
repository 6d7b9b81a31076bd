// mtrt: the runtime's process-wide state words and per-thread places, as every routine of the
// runtime sees them whether or not the runtime was started: the started flag, the pointer to
// the runtime control block (mtcb), the process option word, the VP slot table, and per
// thread the VP id, VP class, current vproc and tcb. Also the option setter, the thread-id
// queries and the signal hold around message-log writes.
//
// In keelbox and rastro the runtime is never started: the flag stays 0, the control-block
// pointer null and the thread places zero. No lock: the words are set by start-up and
// shutdown, which run before and after everything else.
#pragma once

#include <stddef.h>

#include "belib/mtrecords.h"

// 1 once runtime start-up has finished, 0 before and after shutdown.
extern volatile int mt_started;
// The runtime control block (MTCB_SIZE bytes in the MT pool), or null.
extern unsigned char *volatile mt_mtcb;
// The process option word (0 at load); start-up copies it into the control block.
extern volatile unsigned mt_process_options;

// The control block as its record (null before start-up and after shutdown).
inline mtcb *mt_control(void) { return (mtcb *)mt_mtcb; }

// A 32-bit word of the control block at `offset` (the control block must exist).
inline volatile unsigned *mtcb_word(size_t offset) {
  return (volatile unsigned *)(mt_mtcb + offset);
}

// The calling thread's runtime places (zero in a thread the runtime does not run).
struct MtThreadPlaces {
  int vp_id = 0;         // 0: no virtual processor
  int vp_class = 0;
  void *vproc = nullptr;
  unsigned char *tcb = nullptr;  // current tcb
};
MtThreadPlaces &mt_thread_places(void);

// VP slot table: 80 slots indexed by VP id. A starting VP records its thread; a notification
// sets the pending flag of each VP it signals, so that a VP spinning for a lock serves it.
enum { MT_VP_SLOTS = 80 };
struct MtVpSlot {
  unsigned target_thread;
  unsigned pending;
  unsigned registered;
};
static_assert(sizeof(MtVpSlot) == 12, "a VP slot is 12 bytes");
extern MtVpSlot mt_vp_slots[MT_VP_SLOTS];
// 1 when the slot of `vp_id` has its pending flag set; VP ids of 80 and above have no slot.
int mt_vp_slot_pending(int vp_id);

// Sets one settable bit, or clears one clearable bit given as its complement (e.g. ~0x0008):
// 0 after the change (process word, and the control block's word when the runtime is
// started), -1 and no change for any other value.
int mt_set_options(unsigned value);

// The calling runtime thread's id, or -1 without a current tcb; 1 / 0 for having one.
int mt_self_id(void);
int mt_is_threaded(void);

// Hold, then release, the signals 30, 31, 4 and 7 (in that order) around a message-log write.
void mt_block_signals(void);
void mt_unblock_signals(void);
