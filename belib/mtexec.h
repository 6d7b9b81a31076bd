// mtexec: the runtime's child programs. Programs are started directly from their argument
// vector (quoted word by word), never through a command interpreter.
//
// A program started with mt_exec is kept as a child record in the control block's child
// list (under "mtcb child_lock") from its start until its end is collected, by mt_exec
// itself when it waits, else by mt_reap_children. The record and the copy of the program
// and its arguments live in the MT pool.
//
// State: the child list of the control block.
#pragma once

#include <stdint.h>

#include "oslib/nt_api.h"

// A child program (60 bytes, memory id 39). Its layout is this system's own.
struct mt_child {
  mt_child *next, *prev;     // child list (mtcb child_lock); the head is mtcb.children
  char *block;               // one block (memory id 1): argv pointers, then the texts
  char *program;             // in the block
  char **argv;               // in the block, NULL-terminated
  int argc;
  int user, group;           // runner words, kept for the record
  int runner_flags;
  int wait;                  // < 0: not waited for, no console
  int pid;                   // 0 until started
  void *process;             // process handle while running
  int state;                 // MT_CHILD_*
  int status;                // exit code once ended
  int error;                 // Win32 error of a failed start
};
enum { MT_CHILD_SET_UP = 0, MT_CHILD_RUNNING = 1, MT_CHILD_ENDED = 2, MT_CHILD_FAILED = -1 };
#if defined(__i386__)
static_assert(sizeof(mt_child) == 60, "a child record is 60 bytes");
static_assert(__builtin_offsetof(mt_child, block) == 8 && __builtin_offsetof(mt_child, argc) == 20 &&
              __builtin_offsetof(mt_child, pid) == 40 && __builtin_offsetof(mt_child, state) == 48 &&
              __builtin_offsetof(mt_child, error) == 56, "child record layout");
#endif

// Copies program and argv into one block of the MT pool and makes a child record (not yet
// linked, not started): the record, or null with message 16512 naming "mt_exec_setup".
// Needs a started runtime.
mt_child *mt_exec_setup(const char *program, const char *const *argv, int user, int group,
                        int runner_flags, int wait);
// Sets up and starts program with argv. With wait >= 0 the program gets a new console and is
// waited for in steps of 4 s; its exit code goes to *status and the record is freed. With a
// negative wait the record stays in the child list until mt_reap_children collects it.
// 0, or -1 (a failed set-up, or a failed start with *status = -1).
int mt_exec(const char *program, const char *const *argv, int user, int group, int runner_flags,
            int wait, int *status);
// Unlinks (when linked) and frees a child record with its block.
void mt_child_free(mt_child *child);
// The number of child records in the list.
int mt_child_count(void);

// Starts argv[0] with the argument vector argv (NULL-terminated). With a negative wait flag
// it neither waits nor opens a console; otherwise the program gets a new console and is
// waited for in steps of 4 s until it ends. 0 with *status = *err = 0; a failed start gives
// -1 with both outputs -1.
int mt_run_program(const char *const *argv, int wait, int *status, int *err);

// The handler of signal 20: collects the exit statuses of ended children until none is left,
// and frees the child records of programs that ended.
void mt_reap_children(void);
