// mtexit: the runtime's exit callbacks: ids to remove, files to remove and functions to call
// when the runtime shuts down or aborts. Entries live in the MT pool (memory id 1); the list
// and its lock ("mtcb reglist_lock") are fields of the runtime control block, so nothing can
// be registered without a started runtime. Entries are pushed at the head: the most recently
// registered runs first.
#pragma once

struct mt_exit_entry {
  short type;  // 1 an id to remove, 2 a file name to remove, 3 a function to call
  int value;   // the id, the file-name copy (MT pool), or the function
  mt_exit_entry *next;
};
static_assert(sizeof(void *) != 4 || sizeof(mt_exit_entry) == 12, "mt_exit_entry is 12 bytes");

enum { MT_EXIT_ID = 1, MT_EXIT_FILE = 2, MT_EXIT_FUNC = 3 };

// 0, or -1 when the runtime is not started or the MT pool has no room (the file variant frees
// its entry again when the name copy fails).
int mt_exit_register_id(int id);
int mt_exit_register_file(const char *path);
int mt_exit_register_func(void (*func)(void));

// Detaches the whole list of control block `mtcb` (null: the runtime's own) under its lock,
// then runs the entries outside it. Entries are not freed; results are ignored.
void mt_run_exit_callbacks(void *mtcb);
