// kbx_check: the state check that most exports make before their work.
//
// An export that checks the server state first asks the calling thread's Engine for the state
// (Engine::Refresh); off-line (2) answers -999 with status 4000. The listing exports that
// hand out a block on success also empty the caller's block pointer with that answer; the
// others leave it as it was. Owns no state.
#pragma once

class Engine;

// The calling thread's Engine when the server is not off-line. Null after writing the status
// when it is off-line (4000) or the thread has no Engine (5001); in both cases `*block` is set
// to null when `block` is given. The export then returns KBX_FAILED.
Engine *kbx_checked_engine(int *status, void **block = nullptr);
