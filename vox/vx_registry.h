// vx_registry: code-set numbers and locale names.
//
// Every code set has a 16-bit number (0xE000 unknown, 0xE001 up private). The registry file
// "registry" (vox\cm3) lists "name number" lines; when it cannot be loaded a built-in table is
// used. Locale names such as "en_US.8859-1" rewrite to object paths such as "en_us\0333.lco",
// composite locale names ("VX_CTYPE = name ; VX_COLLATE = name ; ...") key by key, and object
// paths turn back into names. Errors land in the object's first int: VX_ENOMEM, VX_EINVAL
// (unknown name, bad syntax), VX_EBADFILE (bad registry line), VX_ENOREG (no registry).
//
// The loaded list and the built-in switch are library statics without a lock: load the
// registry before other threads look names up.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "vox/vx.h"

enum { VX_CODESET_UNKNOWN = 0xE000 };
enum { VX_CODESET_NAME_MAX = 21 };

struct VxRegistryEntry {
  char *name;       // 22-byte block, at most 21 lower-case characters
  uint32_t number;  // 16-bit value
  VxRegistryEntry *next;
};

// Category keys of composite locale names, as their key codes.
enum {
  VX_KEY_CTYPE = 1,
  VX_KEY_COLLATE = 2,
  VX_KEY_TIME = 3,
  VX_KEY_MONETARY = 4,
  VX_KEY_NUMERIC = 5,
  VX_KEY_MESSAGES = 6
};

// Loads the registry from path (or "registry" found by the object search) in place of the
// list loaded before. Any failure stores its error (VX_ENOREG, VX_EBADFILE, VX_ENOMEM) and puts
// the built-in table in use.
void vx_registry_load(void *object, const char *path);
void vx_registry_free(VxRegistryEntry *list);
// The loaded list (NULL when none) and whether the built-in table is in use.
const VxRegistryEntry *vx_registry_list(void);
int vx_registry_builtin_in_use(void);
// Drops the loaded list and the built-in switch (as at process start).
void vx_registry_reset(void);

// The number of a code-set name (any case): the loaded list, else the registry file, else the
// built-in table; an all-digit name below 0x10000 is its own number (also when the registry
// file is missing, which leaves VX_ENOREG). VX_CODESET_UNKNOWN with VX_EINVAL (or the registry
// file's error) otherwise.
unsigned vx_codeset_number(void *object, const char *name, const char *path);

// The key code (1..6) of the category key that text starts with, and its length; 0 when none.
int vx_category_key(const char *text, int *key_length);

// Rewrites the locale name at *text into its object path at *out (not terminated, at most up
// to out_end), advancing both; *number gets the code set. 1, or 0 when it is no locale name.
int vx_locale_to_lco(void *object, const char **text, char **out, char *out_end,
                     unsigned *number, const char *path);
// The code set of a locale name or composite spec (all categories must agree); else
// VX_CODESET_UNKNOWN with VX_EINVAL.
unsigned vx_locale_codeset(void *object, const char *text, const char *path);
// A name or composite spec rewritten to object paths (values of a composite spec prefixed
// with the marked directory when one is given) into out (size bytes); 0, or -1 with VX_EINVAL
// (also when out is too small).
int vx_spec_to_lco(void *object, const char *text, char *out, size_t size, const char *path,
                   const char *directory);
// directory + 0xFF, or "" without a directory; out holds at least strlen(directory) + 2.
void vx_dir_prefix(char *out, const char *directory);
// The messages directory of a spec ("en_us\0333") into out (11 bytes); 0 or -1 (VX_EINVAL).
int vx_messages_dir(void *object, const char *spec, char *out, const char *path,
                    const char *directory);
// The conversion object name: [marked directory] ssss tttt ".cvo" into out.
void vx_cvo_name(unsigned source, unsigned target, char *out, const char *directory);
// "ll_TT" + "." + code-set text (1 to 5 hexadecimal-digit characters) [+ "@" modifier] into out
// (at least 17 bytes); 0, or -1 with VX_EINVAL.
int vx_make_locale_name(void *object, const char *language_territory, const char *codeset,
                        const char *modifier, char *out);
// "ll_tt\hhhh[mod].lco" split into "ll_TT" (6 bytes), the code-set number in decimal (at least
// 6 bytes) and the modifier (at least 5 bytes); 0, or -1 with VX_EINVAL.
int vx_split_lco_path(void *object, const char *path, char *language_territory, char *codeset,
                      char *modifier);
