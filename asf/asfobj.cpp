// asfobj: associations, layer-state areas, buffer places and the process-wide state's
// address (see asfobj.h).
#include "asf/asfobj.h"

#include <string.h>

#include "asf/asfos.h"

namespace {

// Only the address is held: asf_global_set neither copies the state nor frees the one it replaces.
asf_global *g_global = nullptr;

const uintptr_t k_all_ones = ~static_cast<uintptr_t>(0);

// NULL and the all-ones address are ruled out before the magic is read through the pointer.
bool has_second_magic(const asf_assoc *a) {
  return a && reinterpret_cast<uintptr_t>(a) != k_all_ones && a->magic2 == ASF_ASSOC_MAGIC2;
}

// Index of the place the flags select, or -1.
int place_index(int flags) {
  // Receive is 0 and send is 1, and the second pair adds 2, so second send is 3. Send wins when
  // both directions are set; ASF_BUF_SECOND alone selects nothing.
  int base = (flags & ASF_BUF_SECOND) ? 2 : 0;
  if (flags & ASF_BUF_SEND) return base + 1;
  if (flags & ASF_BUF_RECEIVE) return base;
  return -1;
}

// A NULL name is stored as eight zeros. Eight characters leave no terminator, which is why the
// names are compared with memcmp.
void copy_name(char out[8], const char *name) {
  memset(out, 0, 8);
  if (name) memcpy(out, name, strnlen(name, 8));
}

}  // namespace

asf_assoc *asf_assoc_new(asf_cb *cb, int type, asf_status_area *status) {
  asf_assoc *a = static_cast<asf_assoc *>(asf_alloc(nullptr, sizeof(asf_assoc)));
  if (!a) {
    asf_set_status(&cb->asfcode, -406, 12);
    return nullptr;
  }
  asf_set_status(&cb->asfcode, 0, 0);
  a->magic = ASF_ASSOC_MAGIC;
  a->magic2 = ASF_ASSOC_MAGIC2;
  // The body lies in the same allocation, so it is never freed alone, and a bytewise copy of an
  // association would still point at the original's body.
  a->body = &a->body_area;
  a->body_size = ASF_ASSOC_BODY_SIZE;
  a->type = type;
  a->status = status;
  if (asf_mutex_create(&a->mutex, "asf_assoc", 0) != 0) asf_set_status(&cb->asfcode, -406, 12);
  return a;
}

int asf_assoc_valid(const void *p) {
  const asf_assoc *a = static_cast<const asf_assoc *>(p);
  return a && reinterpret_cast<uintptr_t>(a) != k_all_ones && a->magic == ASF_ASSOC_MAGIC;
}

int asf_assoc_free(asf_assoc *a) {
  if (!asf_assoc_valid(a)) return -1;
  if (a->layer_mark == ASF_LAYER_MARK) asf_layers_free(a);
  a->type = 0;
  a->magic = 0;
  a->magic2 = 0;
  int rc = 0;
  // The result is only reported: the association is freed even when destroying the mutex fails, so
  // the caller must not use it again.
  if (a->mutex) rc = asf_mutex_destroy(a->mutex);
  a->mutex = nullptr;
  asf_free(nullptr, a);
  return rc;
}

int asf_assoc_maxmsg(const asf_assoc *a) { return has_second_magic(a) ? ASF_MAXMSG : -1; }

int asf_assoc_type(const asf_assoc *a, asf_status_area **status) {
  if (!asf_assoc_valid(a)) return -1;
  if (status) *status = a->status;
  return a->type;
}

int asf_layers_setup(asf_cb *cb, int reuse, const char *pf_name, const char *sl_name) {
  asf_assoc *a = static_cast<asf_assoc *>(cb->ascid);
  if (!has_second_magic(a)) {
    cb->asfcode = -25546;
    return -1;
  }
  if (a->layers) {
    if (!reuse) {
      cb->asfcode = -1;
      return -1;
    }
    // Both names are cut and padded as the recorded ones are, so names that differ only after the
    // eighth character count as the same.
    char pf[8], sl[8];
    copy_name(pf, pf_name);
    copy_name(sl, sl_name);
    if (!memcmp(pf, a->pf_name, 8) && !memcmp(sl, a->sl_name, 8)) return 0;
    asf_layers_free(a);
    if (a->layers) {
      cb->asfcode = -25546;
      return -1;
    }
  }
  char *area = static_cast<char *>(asf_alloc(nullptr, ASF_LAYER_AREA_SIZE));
  if (!area) {
    asf_set_status(&cb->asfcode, -406, 12);
    return -1;
  }
  a->layers = area;
  // The three parts lie end to end: pf at 0, sl at 108 and nc at 424, where its 312 bytes end at
  // 736, the size of the area.
  a->pf = {area, ASF_PF_PART_SIZE};
  a->sl = {area + ASF_PF_PART_SIZE, ASF_SL_PART_SIZE};
  a->nc = {area + ASF_PF_PART_SIZE + ASF_SL_PART_SIZE, ASF_NC_PART_SIZE};
  memset(a->places, 0, sizeof a->places);
  copy_name(a->pf_name, pf_name);
  copy_name(a->sl_name, sl_name);
  a->word6 = 6;
  // Without the mark, asf_layers_free would forget the area's address but not free it.
  a->layer_mark = ASF_LAYER_MARK;
  return 0;
}

void asf_layers_free(asf_assoc *a) {
  if (!a) return;
  if (a->layer_mark == ASF_LAYER_MARK) asf_free(nullptr, a->layers);
  a->layers = nullptr;
  a->pf = {};
  a->sl = {};
  a->nc = {};
  // This only forgets the parked buffers. Whoever still needs or must free one has to take it out
  // first.
  memset(a->places, 0, sizeof a->places);
  a->layer_mark = 0;
}

int asf_buf_put(asf_assoc *a, int flags, rscbufctl *buffer) {
  int i = place_index(flags);
  if (i < 0 || !asf_assoc_valid(a) || a->places[i]) return -1;
  // The reset comes after the checks, so a refused buffer is left unchanged.
  if (flags & ASF_BUF_SEND) rscbufctl_reset(buffer);
  a->places[i] = buffer;
  return 0;
}

int asf_buf_take(asf_assoc *a, int flags, rscbufctl **buffer) {
  *buffer = nullptr;
  int i = place_index(flags);
  if (i < 0 || !asf_assoc_valid(a) || !a->places[i]) return -1;
  *buffer = a->places[i];
  // After a peek the place and the caller hold the same buffer, and a later take returns it again.
  if (!(flags & ASF_BUF_PEEK)) a->places[i] = nullptr;
  return 0;
}

asf_global *asf_global_get(void) { return g_global; }

void asf_global_set(asf_global *global) { g_global = global; }
