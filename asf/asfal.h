// asfal: the association layer: the process-wide state with its three lists of associations,
// the handlers and completion functions that asf_request dispatches to, the close of an
// association and the hand-off of associations to a child process.
//
// Ownership: associations are made here (asf_al_make) and freed only through asf_al_drop,
// which the request interface's completion step calls. The set of live associations is what
// makes an address a valid ascid: a handle is looked up there before anything reads it.
// Lists and counts change under the mutex "asf_global"; a server-side association's own client
// list under its "asf_assoc" mutex.
#pragma once

#include "asf/asfobj.h"
#include "asf/asfreq.h"

// A new association registered as live, or NULL with the error in cb.
asf_assoc *asf_al_make(asf_cb *cb, int type, asf_status_area *status);
// Unregisters and frees an association. An association still linked in a list is taken out
// of it first, so a list never holds a freed member. -1 for one that is not live.
int asf_al_drop(asf_assoc *a);
// 1 when a is a live association of this library.
int asf_al_live(const void *a);

// Handler and completion of a code (NULL: none).
typedef int (*asf_handler_fn)(asf_cb *cb, asf_assoc *a, asf_req *req);
typedef int (*asf_completion_fn)(asf_cb *cb, asf_assoc *a, asf_req *req);
asf_handler_fn asf_al_handler(int code);
asf_completion_fn asf_al_completion(int code);

// Closes the association cb->ascid with the close request req (its code is the disconnect
// mode): the connection manager's disconnect, then state 4, unlinked, state 7, the hand-off
// pipe closed. The association is unlinked also when the disconnect fails (its error stays).
int asf_al_close(asf_cb *cb, asf_assoc *a, asf_req *req);
// The same with a fresh synchronous control block and ASF_CLOSE request.
int asf_al_close_now(asf_assoc *a);

// 1 while an association is a member of a list.
int asf_al_linked(const asf_assoc *a);

// The environment text of a hand-off kind (0 global, 1 client, 2 server, 3 listener) for a
// handle: "NAME=HANDLE" into text (size bytes, cut to fit): the length written, -1 when it
// did not fit.
int asf_al_handoff_text(int kind, long long handle, char *text, int size);
