// asfpack: packing buffers, and the flat form of the records of a connection that a parent
// process hands to a child through a pipe.
//
// A packing buffer is a window of `size` bytes at `base` of which the first `used` are taken.
// Packing reserves room and writes into it; unpacking walks the same reservations over bytes
// that were read back, so `used` is the read position and `size` the number of bytes present.
// Unless flag ASF_PACK_UNALIGNED is set every reservation ends on a multiple of 4.
//
// A packed string is an int32 length counting the NUL (0: no string) and the bytes. A packed
// record is its fixed part as it stands in memory with every text address replaced by the
// offset of its packed string (-1: no text), followed by those strings.
//
// The bytes to unpack come from outside the process: every offset and length is checked
// against the buffer before it is used, a string must end in its NUL, and counts are bounded
// by the bytes present. A record that fails a check is refused (-1, errno EINVAL) and what
// was unpacked of it is freed; the caller's output stays NULL. Unpacked records are new
// allocations (asf_alloc), released with the routines of asffree.h.
#pragma once

#include <stdint.h>

#include "asf/asfrec.h"

enum { ASF_PACK_UNALIGNED = 0x1 };

struct asf_packbuf {
  int32_t flags;
  int32_t pool;
  char *base;
  int32_t size;
  int32_t used;
};
static_assert(sizeof(asf_packbuf) == 20, "packing buffer is 20 bytes");

// A buffer over size bytes at base (4-byte aligned unless ASF_PACK_UNALIGNED), or NULL for a
// misaligned base, a negative size or no memory. The bytes stay the caller's.
asf_packbuf *asf_pack_new(int flags, int pool, void *base, int size);
void asf_pack_free(asf_packbuf *buffer);

// Reserves n > 0 bytes: their address, with their offset in *offset; NULL with errno ENOMEM
// when n is not positive or does not fit. The used count then grows to the next multiple of
// 4 (unless unaligned), never beyond the size.
char *asf_pack_reserve(asf_packbuf *buffer, int n, int32_t *offset);
// base + used while used < size, else NULL; *used gets the used count.
char *asf_pack_cursor(asf_packbuf *buffer, int32_t *used);

// Packs text (NULL: length 0) at the used count: 0, or -1 (errno ENOMEM) when it does not fit.
int asf_pack_string(asf_packbuf *buffer, const char *text, int32_t *offset, int32_t *length);
// The string packed at offset as a new copy (NULL for length 0) with its length in *length;
// with consume and offset equal to the used count it is consumed. NULL with errno EINVAL for a
// string that runs past the buffer or lacks its NUL, ENOMEM when no copy can be made.
char *asf_unpack_string(asf_packbuf *buffer, int32_t offset, int32_t *length, int consume);

// Record pack and unpack. Pack: 0; -1 (errno ENOMEM) when the buffer is full; -25563 for an
// environment list with a negative count or a positive count without arrays, or a service of
// a kind that has no flat form. Unpack: 0 with *out a new record; -1 (errno EINVAL or ENOMEM)
// for a malformed or truncated record or no memory; *out is NULL then.
int asf_pack_login(asf_packbuf *b, const sqli_login *login);
int asf_unpack_login(asf_packbuf *b, sqli_login **out);
int asf_pack_svcopt(asf_packbuf *b, const sqli_svcopt *options);
int asf_unpack_svcopt(asf_packbuf *b, sqli_svcopt **out);
// A descriptor of kind ASF_SVC_OPTIONS with its sqli_svcopt.
int asf_pack_svcdesc(asf_packbuf *b, const asf_svcdesc *service);
int asf_unpack_svcdesc(asf_packbuf *b, asf_svcdesc **out);
// A descriptor of kind ASF_SVC_REPLY with its sqli_reply_status (string list or detail rows).
int asf_pack_svclist(asf_packbuf *b, const asf_svcdesc *service);
int asf_unpack_svclist(asf_packbuf *b, asf_svcdesc **out);
int asf_pack_envlist(asf_packbuf *b, const asf_envlist *env);
int asf_unpack_envlist(asf_packbuf *b, asf_envlist **out);
// The identity record itself with its four texts.
int asf_pack_ident(asf_packbuf *b, const asf_ident *ident);
int asf_unpack_ident(asf_packbuf *b, asf_ident *ident);

// The records of an association's protocol family, packed by association type: a client
// (type 1) has its login and the reply's service list; a listener or server side (2, 3) its
// login, the request's service descriptor and the environment list. Any may be NULL.
struct asf_pfrecords {
  sqli_login *login;
  asf_svcdesc *service;
  asf_envlist *env;
};
// As the record routines; -25563 for another type. Unpack frees what it made on failure.
int asf_pack_pfstate(asf_packbuf *b, int type, const asf_pfrecords *records);
int asf_unpack_pfstate(asf_packbuf *b, int type, asf_pfrecords *records);
