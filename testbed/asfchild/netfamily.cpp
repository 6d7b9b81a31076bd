// netfamily: associations straight on the network layer (see netfamily.h).
#include "testbed/asfchild/netfamily.h"

#include <string.h>

#include "asf/asfnet.h"
#include "asf/asfns.h"
#include "asf/asfobj.h"

namespace {

const char kName[] = "netfam";

// The entries that start or take over an association (listen, connect, accept, import) call this
// before any network-layer call and give up with -1 if it fails.
int setup(asf_cb *cb) { return asf_layers_setup(cb, 1, kName, kName); }

int fam_init(asf_cb *) { return 0; }
int fam_term(asf_cb *) { return 0; }

int fam_listen(asf_cb *cb, const asf_candidate *c, asf_listen_args *) {
  if (setup(cb) != 0) return -1;
  asf_netaddr addr = {SOC_ADDR_TEXT, c->address};
  asf_netreq req = {&addr, nullptr};
  return asf_net_listen(cb, &req, 0);
}

int fam_connect(asf_cb *cb, const asf_candidate *c, asf_connect_args *, asf_ident *,
                const asf_ident *) {
  if (setup(cb) != 0) return -1;
  asf_netaddr addr = {SOC_ADDR_TEXT, c->address};
  asf_netreq req = {&addr, nullptr};
  return asf_net_connect(cb, &req);
}

int fam_accept(asf_cb *cb, asf_assoc *conn, asf_accept_args *, asf_ident *) {
  // Setup has to act on the new connection, while the accept below still needs cb to name the
  // listener, so a copy of cb carries conn as its ascid.
  asf_cb w = *cb;
  w.ascid = conn;
  if (setup(&w) != 0) return -1;
  asf_addrrec *address = nullptr;
  if (asf_net_accept(cb, conn, &address) != 0) return -1;
  // The peer's address is not reported to the caller, so the record is released here.
  soc_addrrec_free(address);
  return 0;
}

int fam_respond(asf_cb *, asf_respond_args *, const asf_ident *) { return 0; }

int fam_disconnect(asf_cb *cb, int mode, asf_disconnect_args *) {
  asf_assoc *a = static_cast<asf_assoc *>(cb->ascid);
  // With no network record there is nothing to close and the result is 0. The layer state goes
  // last, even when the close fails, and r keeps the close status.
  int r = asf_net_record(cb) ? asf_net_close(cb, mode) : 0;
  asf_layers_free(a);
  return r;
}

int fam_interrupt(asf_cb *) { return 0; }
int fam_control(asf_cb *, asf_control_args *) { return 0; }

}  // namespace

int netfamily_export(asf_cb *cb, asf_packbuf *pack) { return asf_net_export(cb, pack); }

int netfamily_import(asf_cb *cb, asf_packbuf *pack) {
  if (setup(cb) != 0) return -1;
  return asf_net_import(cb, pack);
}

// The entries are matched by position, so their order must follow the members of asf_pfops.
const asf_pfops netfamily_ops = {fam_init,       fam_term,      fam_listen,    fam_connect,
                                 fam_accept,     fam_respond,   fam_disconnect, fam_interrupt,
                                 fam_control,    netfamily_export, netfamily_import};
