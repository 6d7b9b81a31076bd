// asfchild: a child that takes over the associations its parent handed on and sends on one.
//
//   asfchild server|client|listener TEXT [sqli]
//
// Starts the association services with the inherit flag (the parent's records come through
// the pipes ASF_G, ASF_S, ASF_L and ASF_C name), then sends TEXT on the inherited association
// of that kind (for a listener: on the connection it accepts and answers first), closes it and
// shuts the services down. The associations are taken over through
// the family without a session protocol (netfamily.h), or with "sqli" through the library's
// own SQLI family, whichever the parent handed them on with. It writes one line per step to its
// standard output:
//   option N            the option word taken over from the parent's global record
//   inherited STATE     the association's state as the parent left it
//   accepted            (listener) a connection was accepted and answered
//   sent N              N bytes went out on the inherited connection
//   done
// or, where a step fails, "fail STEP ASFCODE OSERR" (exit code 3). A bad command line exits 2.
#include <stdio.h>
#include <string.h>

#include "asf/asfal.h"
#include "asf/asfobj.h"
#include "asf/asfreq.h"
#include "testbed/asfchild/netfamily.h"

namespace {

asf_cb fresh(void *ascid) {
  asf_cb cb = {};
  cb.flags = 1;
  cb.timeout = -1;
  cb.ascid = ascid;
  return cb;
}

int failed(const char *step, const asf_cb &cb) {
  printf("fail %s %d %d\n", step, cb.asfcode, cb.oserr);
  fflush(stdout);
  return 3;
}

}  // namespace

int main(int argc, char **argv) {
  const char *const kinds[] = {"server", "client", "listener"};
  int kind = -1;
  for (int i = 0; argc >= 2 && i < 3; i++)
    if (strcmp(argv[1], kinds[i]) == 0) kind = i;
  if (argc < 3 || argc > 4 || kind < 0 || (argc == 4 && strcmp(argv[3], "sqli") != 0)) {
    fprintf(stderr, "usage: asfchild server|client|listener TEXT [sqli]\n");
    return 2;
  }
  if (argc == 3) asf_pf_set(&netfamily_ops);

  asf_status_area server_status = {}, listener_status = {}, client_status = {};
  asf_inherited got = {};
  got.server = reinterpret_cast<asf_assoc *>(&server_status);
  asf_protorow all[1] = {{"", -1, "", -1}};
  asf_req init;
  asf_req_init(ASF_INIT, &init);
  init.init.flags = ASF_INIT_GLOBAL | ASF_INIT_INHERIT | 0x1;
  init.init.protocol_count = 1;
  init.init.protocols = all;
  init.init.listener_status = &listener_status;
  init.init.client_status = &client_status;
  init.init.inherited = &got;
  asf_cb cb = fresh(nullptr);
  if (asf_request(&cb, &init) != 0) return failed("init", cb);

  asf_req control;
  asf_req_init(ASF_CONTROL, &control);
  control.control.subcode = 4;
  cb = fresh(nullptr);
  if (asf_request(&cb, &control) != 0) return failed("control", cb);
  printf("option %d\n", *static_cast<int32_t *>(control.control.value));

  asf_assoc *a = kind == 0 ? got.server : kind == 1 ? got.client : got.listener;
  if (!asf_al_live(a)) {
    printf("fail inherit 0 0\n");
    return 3;
  }
  printf("inherited %d\n", a->body->state);
  asf_status_area accepted_status = {};
  if (kind == 2) {
    asf_req accept;
    asf_req_init(ASF_ACCEPT, &accept);
    accept.accept.status = &accepted_status;
    accept.accept.level = 60;
    cb = fresh(a);
    if (asf_request(&cb, &accept) != 0) return failed("accept", cb);
    asf_req respond;
    asf_req_init(ASF_RESPOND, &respond);
    // The answer goes at the level the accept settled on (the listener's offer does not
    // travel with a hand-off, so it is the lower one here).
    respond.respond.level = accept.accept.level;
    cb = fresh(accept.accept.assoc);
    if (asf_request(&cb, &respond) != 0) return failed("respond", cb);
    a = accept.accept.assoc;
    printf("accepted\n");
  }

  asf_req get;
  asf_req_init(ASF_GETBUF, &get);
  cb = fresh(a);
  if (asf_request(&cb, &get) != 0) return failed("getbuf", cb);
  rscbufctl *b = get.buf.buffer;
  int n = static_cast<int>(strlen(argv[2]));
  if (n > b->lbuff - b->p_offset) n = b->lbuff - b->p_offset;
  memcpy(b->p, argv[2], n);
  b->size = n;
  asf_req send;
  asf_req_init(ASF_SEND, &send);
  send.xfer.length_mode = -1;
  send.xfer.buffer = b;
  cb = fresh(a);
  if (asf_request(&cb, &send) != 0) return failed("send", cb);
  printf("sent %d\n", n);

  asf_req close;
  asf_req_init(ASF_CLOSE, &close);
  cb = fresh(a);
  if (asf_request(&cb, &close) != 0) return failed("close", cb);
  asf_req term;
  asf_req_init(ASF_TERMINATE, &term);
  cb = fresh(nullptr);
  if (asf_request(&cb, &term) != 0) return failed("terminate", cb);
  printf("done\n");
  return 0;
}
