// vx_hooks: the host hooks of the locale library over the C runtime and the environment, and
// the wrappers the library calls them through. The two clock hooks live with the client data
// types' current time (sqltypes/vx_clock_hooks.cpp).
#include "vox/vx_hooks.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "oslib/env.h"
#include "vox/vx.h"

extern "C" {

int *__stdcall vx_ext_errno(void *object) { return (int *)object; }

char *__stdcall vx_ext_getenv(const char *name) { return (char *)env_get(name); }

void *__stdcall vx_ext_malloc(size_t size) { return malloc(size); }

void __stdcall vx_ext_free(void *block) { free(block); }

void *__stdcall vx_ext_fopen(const char *path, const char *mode) { return fopen(path, mode); }

int __stdcall vx_ext_fclose(void *stream) { return fclose((FILE *)stream); }

int __stdcall vx_ext_fgetc(void *stream) { return fgetc((FILE *)stream); }

int __stdcall vx_ext_getc(void *stream) { return getc((FILE *)stream); }

int __stdcall vx_ext_ungetc(int byte, void *stream) { return ungetc(byte, (FILE *)stream); }

char *__stdcall vx_ext_fgets(char *buffer, int size, void *stream) {
  return fgets(buffer, size, (FILE *)stream);
}

int __stdcall vx_ext_fwrite(const void *data, size_t size, size_t count, void *stream) {
  return (int)fwrite(data, size, count, (FILE *)stream);
}

int __stdcall vx_ext_feof(void *stream) { return feof((FILE *)stream); }

int __stdcall vx_ext_ferror(void *stream) { return ferror((FILE *)stream); }

}  // extern "C"

namespace {
int g_alloc_budget = -1;  // test seam: allocations left before they fail, -1 for no limit
}

void *vx_malloc(size_t size) {
  if (!size) return nullptr;
  if (g_alloc_budget >= 0) {
    if (g_alloc_budget == 0) return nullptr;
    --g_alloc_budget;
  }
  return vx_ext_malloc(size);
}

int vx_set_alloc_budget(int count) {
  int left = g_alloc_budget;
  g_alloc_budget = count;
  return left;
}

void vx_free(void *block) {
  if (block) vx_ext_free(block);
}

void vx_strfree(char *text) { vx_free(text); }

const char *vx_getenv_set(const char *name) {
  const char *v = vx_ext_getenv(name);
  return (v && *v) ? v : nullptr;
}

char *vx_strdup(const char *text) {
  size_t n = strlen(text) + 1;
  char *copy = (char *)vx_malloc(n);
  if (copy) memcpy(copy, text, n);
  return copy;
}

void vx_set_error(void *object, int code) {
  if (object) *vx_ext_errno(object) = code;
}

int vx_get_error(const void *object) { return object ? *vx_ext_errno((void *)object) : 0; }
