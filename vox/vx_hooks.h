// vx_hooks: the fifteen host services (VxHostHooks) through which the locale library reaches
// memory, files, the environment and the clock, and the library-side wrappers over them.
//
// The host exports them as standard-call functions under the decorated names
// "_vx_ext_errno@4" ... "_vx_ext_currtime@4" (vx_hooks.both.exports); the library calls only
// these. Streams are the standard library's FILE records, so the library's readers and the
// host's own file code share one C runtime.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The broken-down time the current-time hook fills: {0, seconds, minutes, hours, day of month,
// month 0..11, years since 1900, weekday, day of year, daylight flag, 0, 0}.
struct VxTimeRecord {
  int unused0;
  int sec, min, hour, mday, mon, year, wday, yday, isdst;
  int unused10, unused11;
};
static_assert(sizeof(VxTimeRecord) == 48, "twelve ints");
static_assert(offsetof(VxTimeRecord, sec) == 4 && offsetof(VxTimeRecord, isdst) == 36, "layout");

// Today's date as the current-date hook writes it: month 1..12, day 1..31, four-digit year.
struct VxDateRecord {
  int16_t month, day, year;
};
static_assert(sizeof(VxDateRecord) == 6, "three 16-bit values");

extern "C" {
// The object's error word: the object's first int (the argument itself).
int *__stdcall vx_ext_errno(void *object);
// The host environment's value of name (env_get), or NULL.
char *__stdcall vx_ext_getenv(const char *name);
void *__stdcall vx_ext_malloc(size_t size);
void __stdcall vx_ext_free(void *block);
void *__stdcall vx_ext_fopen(const char *path, const char *mode);
int __stdcall vx_ext_fclose(void *stream);
// The next byte 0..255, or -1 at end of file or after an error.
int __stdcall vx_ext_fgetc(void *stream);
int __stdcall vx_ext_getc(void *stream);
int __stdcall vx_ext_ungetc(int byte, void *stream);
char *__stdcall vx_ext_fgets(char *buffer, int size, void *stream);
int __stdcall vx_ext_fwrite(const void *data, size_t size, size_t count, void *stream);
int __stdcall vx_ext_feof(void *stream);
int __stdcall vx_ext_ferror(void *stream);
// Writes today's local date (VxDateRecord); 0.
int __stdcall vx_ext_currdate(void *date);
// Writes the current local time (VxTimeRecord); 0, or -1 when the local time cannot be had.
int __stdcall vx_ext_currtime(void *time);
}

// NULL for size 0 (the hook is not called), else the hook's block or NULL.
void *vx_malloc(size_t size);
// NULL is ignored.
void vx_free(void *block);
// Test seam (not for the host): the next count allocations through vx_malloc succeed and later
// ones fail, until a count of -1 lifts the limit; the allocations that were left.
int vx_set_alloc_budget(int count);
// Frees a string the library returned (a locale name, a composite name).
void vx_strfree(char *text);
// The hook's value of name, or NULL when it is unset or empty.
const char *vx_getenv_set(const char *name);
// A hook block holding a copy of text, or NULL.
char *vx_strdup(const char *text);
