// netfamily: a protocol family without a session protocol, for programs that drive the
// association services over bare loopback connections. Every association is put straight on
// the network layer; a connection request is neither sent nor read, so a connect or accept
// fills no login record and an answer sends nothing. A hand-off carries the network record,
// and the receiving process adopts the transport it names.
//
// State: none of its own (the network layer keeps each association's connection).
#pragma once

#include "asf/asfpf.h"

extern const asf_pfops netfamily_ops;

// The hand-off entries on their own, for a family that scripts the rest: the network record
// of cb->ascid is packed (and its transport marked as handed on), or read back and adopted
// into a fresh layer-state area. 0, or -1 with the error in cb.
int netfamily_export(asf_cb *cb, asf_packbuf *pack);
int netfamily_import(asf_cb *cb, asf_packbuf *pack);
