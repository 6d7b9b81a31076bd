// asfpack: packing buffers and the flat form of connection records (see asfpack.h).
//
// Every record kind is described by its fixed size and the words of it that hold texts; one
// pair of routines packs and unpacks any such record. The records with inner lists (service
// descriptors, replies, environment lists) add their parts behind the fixed part, each part
// at the position where unpacking expects it.
#include "asf/asfpack.h"

#include <errno.h>
#include <string.h>

#include "asf/asffree.h"
#include "asf/asfos.h"

namespace {

// Zero can't mark a missing item because it is the offset of whatever is packed first; valid
// offsets are never negative, so -1 is free for that.
const int32_t k_none = -1;

// The texts of a record kind, by 32-bit word index.
struct record_kind {
  int size;
  int count;
  // Indexes count 4-byte words from the start of the record, so index 3 is the text address at
  // byte 12. The array and the local offsets in unpack_record both hold six, which caps the texts
  // of a kind.
  int words[6];
};

// The order of the words is the order in which the strings are laid down and read back, so
// changing a list changes the packed form.
const record_kind k_login = {sizeof(sqli_login), 5, {3, 4, 5, 10, 11}};
const record_kind k_svcopt = {sizeof(sqli_svcopt), 6, {2, 3, 4, 5, 6, 7}};
const record_kind k_ident = {sizeof(asf_ident), 4, {3, 4, 5, 10}};

// Failure of an unpack: the errno it leaves.
int refuse(int error) {
  errno = error;
  return -1;
}

// Words are moved with memcpy because an unaligned buffer may hold them at addresses that are not
// multiples of 4.
int32_t read_word(const char *at) {
  int32_t v;
  memcpy(&v, at, sizeof v);
  return v;
}

void write_word(char *at, int32_t v) { memcpy(at, &v, sizeof v); }

char **text_word(void *record, int word) {
  return reinterpret_cast<char **>(static_cast<char *>(record) + 4 * word);
}

// Packs one text (-1 for none) and stores its offset at `slot` (inside the buffer).
int pack_text(asf_packbuf *b, const char *text, char *slot) {
  if (!text) {
    write_word(slot, k_none);
    return 0;
  }
  // Packing a string moves only the used count, never the buffer itself, so the slot address taken
  // before this call is still good for the write below.
  int32_t offset, length;
  if (asf_pack_string(b, text, &offset, &length) != 0) return -1;
  write_word(slot, offset);
  return 0;
}

// Unpacks the text whose offset is `offset` into *text (NULL for -1 or an empty string).
int unpack_text(asf_packbuf *b, int32_t offset, char **text) {
  *text = nullptr;
  if (offset == k_none) return 0;
  int32_t length = 0;
  errno = 0;
  *text = asf_unpack_string(b, offset, &length, 1);
  // A NULL result alone is ambiguous: a string packed with length 0 gives NULL with length 0,
  // while a failure gives NULL with length -1. Lack of memory becomes -406 and malformed bytes
  // become -1.
  if (!*text && length != 0) return errno == ENOMEM ? -406 : -1;
  return 0;
}

// The fixed part of a record, its texts behind it. *at gets the fixed part's offset.
int pack_record(asf_packbuf *b, const record_kind &kind, const void *record, int32_t *at) {
  int32_t offset;
  char *dst = asf_pack_reserve(b, kind.size, &offset);
  if (!dst) return -1;
  // The raw copy also brings the text addresses along; the loop then overwrites each of those
  // words with an offset or -1, so none of the listed addresses stays in the buffer.
  memcpy(dst, record, kind.size);
  for (int i = 0; i < kind.count; ++i) {
    // Read from the original record, not from the copy, whose words are being turned into offsets.
    const char *text = *text_word(const_cast<void *>(record), kind.words[i]);
    if (pack_text(b, text, dst + 4 * kind.words[i]) != 0) return -1;
  }
  if (at) *at = offset;
  return 0;
}

// Reads a record packed by pack_record into out (kind.size bytes). On failure the texts
// already made are freed and every text word of out is NULL.
int unpack_record(asf_packbuf *b, const record_kind &kind, void *out) {
  int32_t offset;
  const char *src = asf_pack_reserve(b, kind.size, &offset);
  // The reservation leaves ENOMEM when the bytes run out. While reading, that means truncated
  // input, so it is reported as EINVAL instead.
  if (!src) return refuse(EINVAL);
  memcpy(out, src, kind.size);
  int32_t offsets[6];
  // The offsets are saved and all text words cleared before the first string is read. Otherwise a
  // failure halfway would leave raw offsets in the record that look like addresses.
  for (int i = 0; i < kind.count; ++i) {
    offsets[i] = read_word(src + 4 * kind.words[i]);
    *text_word(out, kind.words[i]) = nullptr;
  }
  for (int i = 0; i < kind.count; ++i) {
    // A text need not lie at the read position: one elsewhere in the buffer is copied without
    // moving the position. Two words with the same offset give two separate copies, so each can be
    // freed on its own.
    int rc = unpack_text(b, offsets[i], text_word(out, kind.words[i]));
    if (rc != 0) {
      // Only the texts before i can have been made; the failing one was set to NULL by unpack_text
      // and the later ones by the first loop.
      for (int j = 0; j < i; ++j) {
        char **t = text_word(out, kind.words[j]);
        if (*t) asf_free(nullptr, *t);
        *t = nullptr;
      }
      return rc;
    }
  }
  return 0;
}

// A new zeroed record of size bytes, or NULL with *rc -406.
void *new_record(size_t size, int *rc) {
  void *r = asf_alloc(nullptr, size);
  *rc = r ? 0 : -406;
  return r;
}

// A new record of type T read by unpack_record; *out stays NULL on failure.
template <typename T>
int unpack_new(asf_packbuf *b, const record_kind &kind, T **out) {
  *out = nullptr;
  int rc;
  T *record = static_cast<T *>(new_record(sizeof(T), &rc));
  if (!record) return rc;
  if ((rc = unpack_record(b, kind, record)) != 0) {
    // unpack_record has already freed the texts it made, so only the record itself is left to
    // release.
    asf_free(nullptr, record);
    return rc;
  }
  *out = record;
  return 0;
}

// A sub-record must follow at the read position: the offset stored for it is -1 (none) or
// exactly the used count.
int expect_here(const asf_packbuf *b, int32_t offset, bool *present) {
  *present = offset != k_none;
  // Requiring the exact read position keeps sub-records in one forward sequence: an offset can't
  // point back into bytes already read, nor skip ahead.
  if (*present && offset != b->used) return refuse(EINVAL);
  return 0;
}

// The number of elements of `element` bytes that a count may claim in what is left.
bool count_fits(const asf_packbuf *b, int32_t count, int element) {
  // Dividing the remaining bytes avoids multiplying an unchecked count, which could overflow. With
  // size 100, used 40 and elements of 8 bytes, 60 / 8 allows at most 7.
  return count >= 0 && count <= (b->size - b->used) / element;
}

int pack_reply(asf_packbuf *b, const sqli_reply_status *reply, char *slot) {
  // Both checks come before the first reservation, so a refused reply takes no room in the buffer.
  if (reply->count < 0) return -25563;
  bool list = reply->status == SQLI_REPLY_LIST;
  const void *array = list ? static_cast<const void *>(reply->strings) : reply->rows;
  if (reply->count > 0 && !array) return -25563;
  int32_t offset;
  char *dst = asf_pack_reserve(b, sizeof(sqli_reply_status), &offset);
  if (!dst) return -1;
  write_word(slot, offset);
  memcpy(dst, reply, sizeof *reply);
  // The fixed part doesn't point at the array directly but at this two-word head: the count, then
  // the offset of the array or -1. The head is written even for an empty reply, and unpacking
  // insists on it.
  int32_t head_at;
  char *head = asf_pack_reserve(b, 8, &head_at);
  if (!head) return -1;
  write_word(dst + offsetof(sqli_reply_status, rows), head_at);
  write_word(head, reply->count);
  write_word(head + 4, k_none);
  if (reply->count == 0) return 0;
  // A list element is just the 4-byte offset of its string; a detail element is the whole row with
  // its text word replaced by an offset.
  int element = list ? 4 : static_cast<int>(sizeof(sqli_detail));
  int32_t array_at;
  // The whole array is reserved before any text, so the elements stay contiguous and the strings
  // follow. For a list of 2 the array takes 8 bytes and the first string starts right behind it.
  char *rows = asf_pack_reserve(b, reply->count * element, &array_at);
  if (!rows) return -1;
  write_word(head + 4, array_at);
  for (int i = 0; i < reply->count; ++i) {
    char *row = rows + i * element;
    if (list) {
      if (pack_text(b, reply->strings[i], row) != 0) return -1;
    } else {
      memcpy(row, &reply->rows[i], sizeof(sqli_detail));
      if (pack_text(b, reply->rows[i].text, row + offsetof(sqli_detail, text)) != 0) return -1;
    }
  }
  return 0;
}

// Reads the reply at the read position into a new record (freed again on failure).
int unpack_reply(asf_packbuf *b, sqli_reply_status **out) {
  *out = nullptr;
  int32_t at;
  const char *src = asf_pack_reserve(b, sizeof(sqli_reply_status), &at);
  if (!src) return refuse(EINVAL);
  int rc;
  sqli_reply_status *reply =
      static_cast<sqli_reply_status *>(new_record(sizeof(sqli_reply_status), &rc));
  if (!reply) return rc;
  memcpy(reply, src, sizeof *reply);
  // The copied record still carries the packed offset and count. The offset is taken from the
  // source bytes and both fields are cleared, so that freeing the reply after an early failure
  // doesn't follow them.
  int32_t head_offset = read_word(src + offsetof(sqli_reply_status, rows));
  reply->rows = nullptr;
  reply->count = 0;
  bool list = reply->status == SQLI_REPLY_LIST;
  int element = list ? 4 : static_cast<int>(sizeof(sqli_detail));
  bool present;
  const char *head = nullptr;
  rc = expect_here(b, head_offset, &present);
  if (rc == 0 && (!present || !(head = asf_pack_reserve(b, 8, &at)))) rc = refuse(EINVAL);
  int32_t count = 0, array_offset = k_none;
  if (rc == 0) {
    count = read_word(head);
    array_offset = read_word(head + 4);
    // Must precede the reservation and the allocation below, which both multiply by this count.
    if (!count_fits(b, count, element)) rc = refuse(EINVAL);
  }
  if (rc == 0 && count > 0) {
    rc = expect_here(b, array_offset, &present);
    const char *rows = nullptr;
    if (rc == 0 && (!present || !(rows = asf_pack_reserve(b, count * element, &at))))
      rc = refuse(EINVAL);
    // The array is sized for the elements in memory and starts zeroed, so entries whose text is
    // not reached after a failure hold NULL.
    void *array = rc == 0 ? new_record(static_cast<size_t>(count) * (list ? sizeof(char *)
                                                                          : sizeof(sqli_detail)),
                                       &rc)
                          : nullptr;
    // The array and its count are attached to the reply before the texts are read; on failure
    // asf_free_reply then gets the partly filled array along with the reply.
    if (array) {
      if (list) reply->strings = static_cast<char **>(array);
      else reply->rows = static_cast<sqli_detail *>(array);
      reply->count = count;
      for (int i = 0; i < count && rc == 0; ++i) {
        const char *row = rows + i * element;
        if (list) {
          rc = unpack_text(b, read_word(row), &reply->strings[i]);
        } else {
          memcpy(&reply->rows[i], row, sizeof(sqli_detail));
          reply->rows[i].text = nullptr;
          rc = unpack_text(b, read_word(row + offsetof(sqli_detail, text)), &reply->rows[i].text);
        }
      }
    }
  }
  if (rc != 0) {
    asf_free_reply(nullptr, reply);
    return rc;
  }
  *out = reply;
  return 0;
}

// Packs a descriptor {kind, record} whose record the routine `inner` packs behind it.
template <typename Inner>
int pack_descriptor(asf_packbuf *b, const asf_svcdesc *service, Inner inner, int32_t *at) {
  int32_t offset;
  char *dst = asf_pack_reserve(b, sizeof(asf_svcdesc), &offset);
  if (!dst) return -1;
  write_word(dst, service->kind);
  // The record offset stays -1 unless `inner` overwrites it, which is how a descriptor without a
  // record is packed.
  write_word(dst + 4, k_none);
  if (at) *at = offset;
  return service->record ? inner(dst + 4) : 0;
}

// Reads a descriptor of the expected kind; `inner` reads its record from the read position.
template <typename Inner>
int unpack_descriptor(asf_packbuf *b, int kind, asf_svcdesc **out, Inner inner) {
  *out = nullptr;
  int32_t at;
  const char *src = asf_pack_reserve(b, sizeof(asf_svcdesc), &at);
  if (!src) return refuse(EINVAL);
  // The kind decides how the record's bytes are read, so a mismatch is refused before anything is
  // allocated or the record is touched.
  if (read_word(src) != kind) return refuse(EINVAL);
  bool present;
  if (expect_here(b, read_word(src + 4), &present) != 0) return -1;
  int rc;
  asf_svcdesc *service = static_cast<asf_svcdesc *>(new_record(sizeof(asf_svcdesc), &rc));
  if (!service) return rc;
  service->kind = kind;
  if (present && (rc = inner(&service->record)) != 0) {
    // Only the descriptor is released here: the routines passed as `inner` free their own partial
    // record and leave the record pointer NULL.
    asf_free(nullptr, service);
    return rc;
  }
  *out = service;
  return 0;
}

int pack_svcopt_at(asf_packbuf *b, const sqli_svcopt *options, char *slot) {
  int32_t at;
  if (pack_record(b, k_svcopt, options, &at) != 0) return -1;
  write_word(slot, at);
  return 0;
}

int unpack_svcopt_record(asf_packbuf *b, void **record) {
  // A typed local receives the result, since the address of a void pointer can't be passed as the
  // address of an sqli_svcopt pointer.
  sqli_svcopt *options = nullptr;
  int rc = asf_unpack_svcopt(b, &options);
  *record = options;
  return rc;
}

// Packs the record `record` by `pack` and writes its offset into the state slot (-1: none).
template <typename T, typename Pack>
int pack_member(asf_packbuf *b, char *slot, T *record, Pack pack) {
  // The slot says "none" until packing has succeeded, so a failed member never leaves an offset to
  // a half-written record.
  write_word(slot, k_none);
  if (!record) return 0;
  // Taking the used count beforehand works because the pack routines reserve their fixed part
  // first, and a reservation starts exactly at the used count.
  int32_t at = b->used;
  int rc = pack(b, record);
  if (rc == 0) write_word(slot, at);
  return rc;
}

template <typename T, typename Unpack>
int unpack_member(asf_packbuf *b, int32_t offset, T **record, Unpack unpack) {
  *record = nullptr;
  bool present;
  if (expect_here(b, offset, &present) != 0) return -1;
  return present ? unpack(b, record) : 0;
}

}  // namespace

asf_packbuf *asf_pack_new(int flags, int pool, void *base, int size) {
  // A NULL base is accepted with size 0; every reservation on such a buffer fails.
  if (size < 0 || (!base && size > 0)) return nullptr;
  if (!(flags & ASF_PACK_UNALIGNED) && (reinterpret_cast<uintptr_t>(base) & 3)) return nullptr;
  asf_packbuf *b = static_cast<asf_packbuf *>(asf_alloc(nullptr, sizeof(asf_packbuf)));
  if (!b) return nullptr;
  b->flags = flags;
  b->pool = pool;
  b->base = static_cast<char *>(base);
  b->size = size;
  b->used = 0;
  return b;
}

void asf_pack_free(asf_packbuf *buffer) {
  if (buffer) asf_free(nullptr, buffer);
}

char *asf_pack_reserve(asf_packbuf *b, int n, int32_t *offset) {
  // The room is compared by subtraction, because used + n could overflow for a large n.
  if (n <= 0 || b->used < 0 || b->used > b->size || b->size - b->used < n) {
    errno = ENOMEM;
    return nullptr;
  }
  int32_t at = b->used;
  int32_t used = at + n;
  // Rounds up to a multiple of 4: 7 bytes reserved at 0 move the used count to 8.
  if (!(b->flags & ASF_PACK_UNALIGNED)) used = (used + 3) & ~3;
  // In a buffer whose size is not a multiple of 4 the rounding could pass the end. With size 7, a
  // 7-byte reservation at 0 succeeds and leaves used at 7, not 8.
  b->used = used > b->size ? b->size : used;
  if (offset) *offset = at;
  return b->base + at;
}

char *asf_pack_cursor(asf_packbuf *b, int32_t *used) {
  if (used) *used = b->used;
  return b->used < b->size ? b->base + b->used : nullptr;
}

int asf_pack_string(asf_packbuf *b, const char *text, int32_t *offset, int32_t *length) {
  // The NUL is counted, so "ab" has length 3 and takes 7 bytes with its length word, 8 after
  // rounding. An empty text has length 1 and so stays distinct from NULL, which packs as a bare
  // length word of 0. A text too long for 32 bits shows up as a length that is not positive.
  int32_t n = text ? static_cast<int32_t>(strlen(text)) + 1 : 0;
  if (text && n <= 0) {
    errno = ENOMEM;
    return -1;
  }
  int32_t at;
  char *dst = asf_pack_reserve(b, 4 + n, &at);
  if (!dst) return -1;
  write_word(dst, n);
  if (n) memcpy(dst + 4, text, n);
  if (offset) *offset = at;
  if (length) *length = n;
  return 0;
}

char *asf_unpack_string(asf_packbuf *b, int32_t offset, int32_t *length, int consume) {
  *length = 0;
  // The length word itself must fit. With fewer than 4 bytes in the buffer the limit is negative,
  // so any offset is refused.
  if (offset < 0 || offset > b->size - 4) {
    errno = EINVAL;
    *length = -1;
    return nullptr;
  }
  int32_t n = read_word(b->base + offset);
  // With size 12 and offset 4, at most 4 bytes can follow the length word. Only the last counted
  // byte is required to be NUL; an earlier one is not refused.
  if (n < 0 || n > b->size - offset - 4 || (n > 0 && b->base[offset + 4 + n - 1] != '\0')) {
    errno = EINVAL;
    *length = -1;
    return nullptr;
  }
  char *copy = nullptr;
  if (n > 0) {
    copy = static_cast<char *>(asf_alloc(nullptr, n));
    if (!copy) {
      errno = ENOMEM;
      *length = -1;
      return nullptr;
    }
    memcpy(copy, b->base + offset + 4, n);
  }
  // Consuming repeats the reservation made when packing, rounding included, so the read position
  // lands where the next item was written. It can't fail, as the range was checked above.
  if (consume && offset == b->used) asf_pack_reserve(b, 4 + n, nullptr);
  *length = n;
  return copy;
}

int asf_pack_login(asf_packbuf *b, const sqli_login *login) {
  return pack_record(b, k_login, login, nullptr);
}

int asf_unpack_login(asf_packbuf *b, sqli_login **out) { return unpack_new(b, k_login, out); }

int asf_pack_svcopt(asf_packbuf *b, const sqli_svcopt *options) {
  return pack_record(b, k_svcopt, options, nullptr);
}

int asf_unpack_svcopt(asf_packbuf *b, sqli_svcopt **out) { return unpack_new(b, k_svcopt, out); }

int asf_pack_svcdesc(asf_packbuf *b, const asf_svcdesc *service) {
  // The record is an untyped pointer, so the kind has to be checked before the cast below.
  if (service->kind != ASF_SVC_OPTIONS) return -25563;
  const sqli_svcopt *options = static_cast<const sqli_svcopt *>(service->record);
  return pack_descriptor(b, service, [&](char *slot) { return pack_svcopt_at(b, options, slot); },
                         nullptr);
}

int asf_unpack_svcdesc(asf_packbuf *b, asf_svcdesc **out) {
  return unpack_descriptor(b, ASF_SVC_OPTIONS, out,
                           [&](void **record) { return unpack_svcopt_record(b, record); });
}

int asf_pack_svclist(asf_packbuf *b, const asf_svcdesc *service) {
  if (service->kind != ASF_SVC_REPLY) return -25563;
  const sqli_reply_status *reply = static_cast<const sqli_reply_status *>(service->record);
  // Refused here before pack_descriptor reserves anything; the check in pack_reply would come only
  // after the descriptor had taken its room.
  if (reply && reply->count < 0) return -25563;
  return pack_descriptor(b, service, [&](char *slot) { return pack_reply(b, reply, slot); },
                         nullptr);
}

int asf_unpack_svclist(asf_packbuf *b, asf_svcdesc **out) {
  return unpack_descriptor(b, ASF_SVC_REPLY, out, [&](void **record) {
    sqli_reply_status *reply = nullptr;
    int rc = unpack_reply(b, &reply);
    *record = reply;
    return rc;
  });
}

int asf_pack_envlist(asf_packbuf *b, const asf_envlist *env) {
  if (env->count < 0 || (env->count > 0 && (!env->names || !env->values))) return -25563;
  int32_t at;
  char *fixed = asf_pack_reserve(b, sizeof(asf_envlist), &at);
  if (!fixed) return -1;
  write_word(fixed, env->count);
  write_word(fixed + 4, k_none);
  write_word(fixed + 8, k_none);
  if (env->count == 0) return 0;
  // Both offset arrays come before any string. With 2 variables the names take 8 bytes, the values
  // the next 8, and then follow name 0, value 0, name 1, value 1. Unpacking reads the strings in
  // the same alternating order.
  char *names = asf_pack_reserve(b, 4 * env->count, &at);
  if (!names) return -1;
  write_word(fixed + 4, at);
  char *values = asf_pack_reserve(b, 4 * env->count, &at);
  if (!values) return -1;
  write_word(fixed + 8, at);
  for (int i = 0; i < env->count; ++i)
    if (pack_text(b, env->names[i], names + 4 * i) != 0 ||
        pack_text(b, env->values[i], values + 4 * i) != 0)
      return -1;
  return 0;
}

int asf_unpack_envlist(asf_packbuf *b, asf_envlist **out) {
  *out = nullptr;
  int32_t at;
  const char *fixed = asf_pack_reserve(b, sizeof(asf_envlist), &at);
  if (!fixed) return refuse(EINVAL);
  int32_t count = read_word(fixed);
  // Each variable needs 8 bytes, one word for its name and one for its value, so 64 remaining
  // bytes allow at most 8 variables.
  if (!count_fits(b, count, 8)) return refuse(EINVAL);
  int rc;
  asf_envlist *env = static_cast<asf_envlist *>(new_record(sizeof(asf_envlist), &rc));
  if (!env) return rc;
  // With count 0 the stored array offsets are not looked at, and the new record keeps its zeroed
  // pointers.
  if (count > 0) {
    bool present;
    const char *names = nullptr, *values = nullptr;
    rc = expect_here(b, read_word(fixed + 4), &present);
    if (rc == 0 && (!present || !(names = asf_pack_reserve(b, 4 * count, &at))))
      rc = refuse(EINVAL);
    if (rc == 0) rc = expect_here(b, read_word(fixed + 8), &present);
    if (rc == 0 && (!present || !(values = asf_pack_reserve(b, 4 * count, &at))))
      rc = refuse(EINVAL);
    if (rc == 0) {
      env->names = static_cast<char **>(new_record(count * sizeof(char *), &rc));
      // Made only when the name array exists; rc then tells the outcome of the last allocation
      // tried, -406 if either failed.
      if (env->names) env->values = static_cast<char **>(new_record(count * sizeof(char *), &rc));
    }
    if (rc == 0) {
      // Set only once both arrays exist, and before the texts are read, so that a failure in the
      // loop releases both arrays over their full length, with NULL in the entries not reached.
      env->count = count;
      for (int i = 0; i < count && rc == 0; ++i) {
        rc = unpack_text(b, read_word(names + 4 * i), &env->names[i]);
        if (rc == 0) rc = unpack_text(b, read_word(values + 4 * i), &env->values[i]);
      }
    }
    if (rc != 0) {
      if (!env->values) env->count = 0;  // nothing but the name array was made
      asf_free_envlist(nullptr, env);
      return rc;
    }
  }
  *out = env;
  return 0;
}

int asf_pack_ident(asf_packbuf *b, const asf_ident *ident) {
  return pack_record(b, k_ident, ident, nullptr);
}

int asf_unpack_ident(asf_packbuf *b, asf_ident *ident) {
  // Unpacking goes into a local record, so the caller's identity is unchanged when the bytes are
  // refused. On success the assignment hands the text allocations to the caller.
  asf_ident copy;
  int rc = unpack_record(b, k_ident, &copy);
  if (rc == 0) *ident = copy;
  return rc;
}

int asf_pack_pfstate(asf_packbuf *b, int type, const asf_pfrecords *r) {
  bool client = type == 1;
  if (!client && type != 2 && type != 3) return -25563;
  int32_t at;
  // The state is one 4-byte offset per member: login and service for a client, with the
  // environment list as a third for the other types. The members follow in slot order, which
  // unpacking depends on.
  char *state = asf_pack_reserve(b, client ? 8 : 12, &at);
  if (!state) return -1;
  int rc = pack_member(b, state, r->login, asf_pack_login);
  if (rc == 0)
    rc = pack_member(b, state + 4, r->service, client ? asf_pack_svclist : asf_pack_svcdesc);
  if (rc == 0 && !client) rc = pack_member(b, state + 8, r->env, asf_pack_envlist);
  return rc;
}

int asf_unpack_pfstate(asf_packbuf *b, int type, asf_pfrecords *r) {
  *r = {};
  bool client = type == 1;
  if (!client && type != 2 && type != 3) return -25563;
  int32_t at;
  const char *state = asf_pack_reserve(b, client ? 8 : 12, &at);
  if (!state) return refuse(EINVAL);
  int rc = unpack_member(b, read_word(state), &r->login, asf_unpack_login);
  if (rc == 0)
    rc = unpack_member(b, read_word(state + 4), &r->service,
                       client ? asf_unpack_svclist : asf_unpack_svcdesc);
  if (rc == 0 && !client) rc = unpack_member(b, read_word(state + 8), &r->env, asf_unpack_envlist);
  // A member that failed was left NULL by its unpack routine and later ones are still NULL from
  // the reset at the start, so only completed members hold allocations here. The final reset keeps
  // the caller from seeing freed pointers.
  if (rc != 0) {
    asf_free_login(nullptr, r->login);
    asf_free_svcdesc(nullptr, r->service);
    asf_free_envlist(nullptr, r->env);
    *r = {};
  }
  return rc;
}
