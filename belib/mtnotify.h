// mtnotify: making every virtual processor (VP) run a command: attach or detach the segment
// being added (1), stop (2), re-apply processor affinity (3), run a VP's registered callback
// (4), nothing (7). The notifier stores the command in the runtime control block, signals
// every other VP with signal 30 and waits (100 ms steps, at most 3,000) until all answered,
// serving its own signals meanwhile so that two VPs notifying at once cannot deadlock.
//
// State: the notification area of the runtime control block (its notify lock, command,
// argument, pending and error counts); process-wide, the VP callbacks and their skip marks,
// and the count of VPs that the network layer answers for (0). Without a started runtime
// (always so in keelbox and rastro) nothing is signalled.
#pragma once

// Nothing when the runtime is not up; else mt_notifyvp under the VP-creation lock.
void mt_notify_vps(int command, int argument);

// Signals every other VP that is not off-line and waits for their answers. An unsignallable
// VP aborts the server ("Internal error detected in notify_vp"); an error answer or a VP
// that never answers is an assertion failure.
void mt_notifyvp(int command, int argument);

// The handler of signal 30 on every VP: runs the stored command and answers.
void notifyvp_signal_handler(int signal);

// The callback that command 4 runs on VP `vp_id` (below 80), and whether that VP skips
// callbacks. A callback's negative result is logged with message 16558.
void mt_vp_set_callback(int vp_id, int (*callback)(int vp_id), int skip);

// Test seam: the number of 100 ms waits before a notification gives up (3,000).
void mt_notify_set_wait_steps(int steps);
