// asfpf: the protocol family in use (see asfpf.h).
#include "asf/asfpf.h"

#include "asf/asfpfsqi.h"

namespace {
const asf_pfops *g_family;
}

const asf_pfops *asf_pf_get(void) { return g_family ? g_family : sqli_pf_ops(); }
void asf_pf_set(const asf_pfops *ops) { g_family = ops; }
