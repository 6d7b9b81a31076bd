// shm_dump: what becomes of the server's shared memory when the process fails: the dump file
// that rastro loads, and the removal of the server's segments at an abort. The runtime's
// failure services call these; messages go to the message log through shm_report.
//
// State: none of its own; reads the process's attached control block and the
// server-information file.
#pragma once

// Writes the server's shared memory (the segments of the process's attached server, in ring
// order from the first, each whole from its address) to a new file that only its owner may
// open: the dump that rastro loads. 0; 1 after logging message 16504 (cannot create, or no
// server memory attached) or 16505 (write failed) with the path and errno.
int mt_dump_shmem(const char *path);

// At an abort: writes the dump to dump_path first when it is not NULL, then removes the
// segments of the server the server-information file names (nothing when it names none).
void shm_abort_memory(const char *dump_path);
