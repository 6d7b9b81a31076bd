// asfpf: the protocol family in use (see asfpf.h).
#include "asf/asfpf.h"

namespace {
const asf_pfops *g_family;
}

const asf_pfops *asf_pf_get(void) { return g_family; }
void asf_pf_set(const asf_pfops *ops) { g_family = ops; }
