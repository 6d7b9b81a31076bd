// mtrt: runtime state words, options and thread places (see mtrt.h).
#include "belib/mtrt.h"

#include "oslib/nt_sig.h"

// Option changes go to the process word first and reach the control block's word only while the
// runtime is started; the thread queries read the caller's own thread-local places, so they need
// no control block.
volatile int mt_started = 0;
unsigned char *volatile mt_mtcb = nullptr;
volatile unsigned mt_process_options = 0;
MtVpSlot mt_vp_slots[MT_VP_SLOTS];

namespace {

thread_local MtThreadPlaces t_places;

const unsigned kSettable[] = {0x0001, 0x0002, 0x0004, 0x0008, 0x0010, 0x0020, 0x0040,
                              0x0080, 0x0100, 0x0200, 0x0400, 0x0800, 0x2000, 0x8000};
// Not the same set as above: 0x4000 can be cleared but not set, and 0x0001 set but not cleared.
const unsigned kClearable[] = {0x0008, 0x0010, 0x0100, 0x0200, 0x0400, 0x2000, 0x4000, 0x8000};
const int kHeldSignals[] = {30, 31, 4, 7};

void change_options(unsigned set, unsigned clear) {
  mt_process_options = (mt_process_options | set) & ~clear;
  if (mt_started == 1 && mt_mtcb) {
    volatile unsigned *w = mtcb_word(MTCB_OPTIONS);
    *w = (*w | set) & ~clear;
  }
}

}  // namespace

MtThreadPlaces &mt_thread_places(void) { return t_places; }

int mt_vp_slot_pending(int vp_id) {
  if (vp_id < 0 || vp_id >= MT_VP_SLOTS) return 0;
  return mt_vp_slots[vp_id].pending ? 1 : 0;
}

int mt_set_options(unsigned value) {
  for (unsigned bit : kSettable)
    if (value == bit) return change_options(bit, 0), 0;
  // The whole word must match: ~0x0008 is 0xFFFFFFF7 and clears that bit alone, while 0 or two
  // bits together (0x0003) end at -1.
  for (unsigned bit : kClearable)
    if (value == ~bit) return change_options(0, bit), 0;
  return -1;
}

int mt_self_id(void) {
  unsigned char *tcb = t_places.tcb;
  return tcb ? *(int *)(tcb + TCB_ID) : -1;
}

int mt_is_threaded(void) { return t_places.tcb ? 1 : 0; }

void mt_block_signals(void) {
  for (int s : kHeldSignals) nt_sighold(s);
}

// No nesting count is kept here.
void mt_unblock_signals(void) {
  for (int s : kHeldSignals) nt_sigrelse(s);
}
