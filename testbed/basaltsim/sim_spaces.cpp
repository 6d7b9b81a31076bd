// sim_spaces: the simulator's storage and load tables: dbspaces and blobspaces in the space
// table, their chunks and mirror chunks in the chunk table, the lock table, the buffer table
// and the logical-log table, laid out at the root offsets of servermem/shm_tables.h.
//
// Scenario directives and control commands (the same words):
//   dbspace name= [index=] [mirrored=1] [flags=]        a space entry in a slot (default: the
//                                                       lowest free slot from 1)
//   blobspace name= blobpage=BYTES [index=] [mirrored=1]
//   chunk space=NAME path= size=PAGES [free=] [offset=] [status=] [used=] [index=]
//         [mirror=PATH] [mirror-free=]                  appends a chunk to the space's chain
//                                                       (default index: the lowest free one)
//   chunk-link index= next=                             sets a chunk's next index (loops ...)
//   space-clear name=|index=                            empties a space slot
//   mirror-clear index=                                 empties a chunk's mirror slot
//   spaces count= [size=] [free=] [prefix=space]        that many dbspaces with one chunk each
//   locks size= [used=]                                 a lock table; the first `used` in use
//   buffers size= [used=]                               a buffer table, likewise
//   log number= [flags=] [size=] [used=]                appends a logical-log file
// Names and paths are padded with blanks in their entries, as the server keeps them; '~' in a
// path stands for a blank.
//
// State: the space slots and chunk indexes handed out (read back from the tables themselves),
// the log table's room. Entries come from the simulator's resident pool; every directive runs
// with this thread counted as attached to the segments.
#include "testbed/basaltsim/sim_spaces.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "servermem/mtshpool.h"
#include "servermem/shm_attach.h"
#include "servermem/shm_tables.h"
#include "testbed/basaltsim/scenario.h"
#include "testbed/basaltsim/sim_server.h"

// The simulator's root record and resident pool (main.cpp).

namespace {

const int kLogRoom = 256;
const int kMemId = 2;

space_entry **space_slots() { return shm_field<space_entry *>(sim_root(), ROOT_SPACE_TABLE); }
chunk_entry **chunk_slots() { return shm_field<chunk_entry *>(sim_root(), ROOT_CHUNK_TABLE); }

struct Attached {
  Attached() { shm_thread().attached += 1; }
  ~Attached() { shm_thread().attached -= 1; }
};

// Space directives take name=value settings only, each one of `names`.
bool known_settings(const ScenarioDirective &d, std::initializer_list<const char *> names, std::string *e) {
  if (!scenario_known(d, names, e)) return false;
  if (!d.positional.empty()) {
    *e = d.word + " takes name=value settings only";
    return false;
  }
  return true;
}

void *alloc(uint32_t size) { return mt_shm_calloc(sim_resident_pool(), 1, size, kMemId); }

// Copies text into a field of `room` bytes, the rest filled with blanks.
void put_padded(char *field, size_t room, const std::string &text) {
  memset(field, ' ', room);
  std::string t = text;
  for (char &c : t)
    if (c == '~') c = ' ';
  memcpy(field, t.data(), t.size() < room ? t.size() : room);
}

// The slot of the space named `name`, or -1.
int find_space(const std::string &name) {
  space_entry **slots = space_slots();
  for (int i = 0; i < ROOT_SPACE_SLOTS; ++i) {
    if (!slots[i]) continue;
    std::string n(slots[i]->name, SPACE_NAME_ROOM);
    n = n.substr(0, n.find_first_of(std::string(" \0", 2)));
    if (n == name) return i;
  }
  return -1;
}

bool add_space(const ScenarioDirective &d, bool blob, std::string *e) {
  if (!known_settings(d, {"name", "index", "mirrored", "flags", "blobpage"}, e)) return false;
  if (!blob && d.has("blobpage")) {
    *e = "a dbspace has no blobpage";
    return false;
  }
  int64_t index, mirrored, flags, blobpage;
  if (!scenario_setting(d, "index", -1, &index, e) || !scenario_setting(d, "mirrored", 0, &mirrored, e) ||
      !scenario_setting(d, "flags", -1, &flags, e) || !scenario_setting(d, "blobpage", blob ? 8192 : 0, &blobpage, e))
    return false;
  space_entry **slots = space_slots();
  if (index < 0)
    for (int i = 1; i < ROOT_SPACE_SLOTS && index < 0; ++i)
      if (!slots[i]) index = i;
  if (index < 0 || index >= ROOT_SPACE_SLOTS) {
    *e = "no free space slot";
    return false;
  }
  space_entry *s = slots[index] ? slots[index] : static_cast<space_entry *>(alloc(sizeof(space_entry)));
  if (!s) {
    *e = "no room for the space entry";
    return false;
  }
  s->number = (int16_t)index;
  s->flags = flags >= 0 ? (uint16_t)flags
                        : (uint16_t)((blob ? SPACE_FLAG_BLOBSPACE : 0) | (mirrored ? SPACE_FLAG_MIRRORED : 0));
  s->blobpage_bytes = (int32_t)blobpage;
  put_padded(s->name, sizeof s->name, d.get("name"));
  slots[index] = s;
  return true;
}

chunk_entry *new_chunk(int index, int64_t size, int64_t free_pages, const std::string &path, std::string *e) {
  chunk_entry *c = static_cast<chunk_entry *>(alloc(sizeof(chunk_entry)));
  if (!c) {
    *e = "no room for the chunk entry";
    return nullptr;
  }
  c->number = (int16_t)index;
  c->size = (int32_t)size;
  c->free_pages = (int32_t)free_pages;
  put_padded(c->path, sizeof c->path, path);
  return c;
}

// Appends a chunk to the chain of the space in `slot`.
bool append_chunk(int slot, int index, chunk_entry *c, chunk_entry *mirror) {
  chunk_entry **chunks = chunk_slots();
  space_entry *s = space_slots()[slot];
  chunks[index] = c;
  chunks[index + ROOT_CHUNK_SLOTS] = mirror;
  if (!s->first_chunk) {
    s->first_chunk = (int16_t)index;
  } else {
    chunk_entry *last = chunks[s->first_chunk];
    for (int steps = 0; last->next && steps < ROOT_CHUNK_SLOTS; ++steps) last = chunks[last->next];
    last->next = (int16_t)index;
  }
  s->chunk_count += 1;
  return true;
}

int free_chunk_index(void) {
  chunk_entry **chunks = chunk_slots();
  for (int i = 1; i < ROOT_CHUNK_SLOTS; ++i)
    if (!chunks[i]) return i;
  return -1;
}

bool add_chunk(const ScenarioDirective &d, std::string *e) {
  if (!known_settings(d, {"space", "path", "size", "free", "offset", "status", "used", "index", "mirror", "mirror-free"}, e))
    return false;
  int slot = find_space(d.get("space"));
  if (slot < 0) {
    *e = "no space named " + d.get("space");
    return false;
  }
  int64_t size, free_pages, offset, status, used, index, mirror_free;
  if (!scenario_setting(d, "size", 1000, &size, e) || !scenario_setting(d, "free", size, &free_pages, e) ||
      !scenario_setting(d, "offset", 0, &offset, e) || !scenario_setting(d, "status", 0, &status, e) ||
      !scenario_setting(d, "used", 0, &used, e) || !scenario_setting(d, "index", free_chunk_index(), &index, e) ||
      !scenario_setting(d, "mirror-free", free_pages, &mirror_free, e))
    return false;
  if (index < 1 || index >= ROOT_CHUNK_SLOTS || chunk_slots()[index]) {
    *e = "chunk index " + std::to_string(index) + " is taken or out of range";
    return false;
  }
  chunk_entry *c = new_chunk((int)index, size, free_pages, d.get("path"), e);
  if (!c) return false;
  c->offset = (int32_t)offset;
  c->status = (int16_t)status;
  c->used_blobpages = (int32_t)used;
  chunk_entry *m = nullptr;
  if (d.has("mirror")) {
    if (!(m = new_chunk((int)index, size, mirror_free, d.get("mirror"), e))) return false;
    m->offset = (int32_t)offset;
    m->status = (int16_t)status;
  }
  return append_chunk(slot, (int)index, c, m);
}

bool link_chunk(const ScenarioDirective &d, std::string *e) {
  if (!known_settings(d, {"index", "next"}, e)) return false;
  int64_t index, next;
  if (!scenario_setting(d, "index", 0, &index, e) || !scenario_setting(d, "next", 0, &next, e)) return false;
  if (index < 1 || index >= ROOT_CHUNK_SLOTS || !chunk_slots()[index]) {
    *e = "no chunk at index " + std::to_string(index);
    return false;
  }
  chunk_slots()[index]->next = (int16_t)next;
  return true;
}

bool clear_space(const ScenarioDirective &d, std::string *e) {
  if (!known_settings(d, {"name", "index"}, e)) return false;
  int64_t index;
  if (!scenario_setting(d, "index", d.has("name") ? find_space(d.get("name")) : -1, &index, e)) return false;
  if (index < 0 || index >= ROOT_SPACE_SLOTS) {
    *e = "no such space";
    return false;
  }
  space_slots()[index] = nullptr;
  return true;
}

bool clear_mirror(const ScenarioDirective &d, std::string *e) {
  if (!known_settings(d, {"index"}, e)) return false;
  int64_t index;
  if (!scenario_setting(d, "index", 0, &index, e)) return false;
  if (index < 1 || index >= ROOT_CHUNK_SLOTS) {
    *e = "chunk index out of range";
    return false;
  }
  chunk_slots()[index + ROOT_CHUNK_SLOTS] = nullptr;
  return true;
}

bool add_spaces(const ScenarioDirective &d, std::string *e) {
  if (!known_settings(d, {"count", "size", "free", "prefix"}, e)) return false;
  int64_t count, size, free_pages;
  if (!scenario_setting(d, "count", 1, &count, e) || !scenario_setting(d, "size", 1000, &size, e) ||
      !scenario_setting(d, "free", size, &free_pages, e))
    return false;
  std::string prefix = d.get("prefix", "space");
  space_entry **slots = space_slots();
  for (int64_t n = 0; n < count; ++n) {
    int slot = -1;
    for (int i = 1; i < ROOT_SPACE_SLOTS && slot < 0; ++i)
      if (!slots[i]) slot = i;
    int index = free_chunk_index();
    if (slot < 0 || index < 0) {
      *e = "the space or chunk table is full after " + std::to_string(n) + " spaces";
      return false;
    }
    char name[32], path[64];
    snprintf(name, sizeof name, "%s%04d", prefix.c_str(), (int)n + 1);
    snprintf(path, sizeof path, "C:\\chunks\\%s.dat", name);
    space_entry *s = static_cast<space_entry *>(alloc(sizeof(space_entry)));
    chunk_entry *c = s ? new_chunk(index, size, free_pages, path, e) : nullptr;
    if (!c) {
      *e = "no room for " + std::string(name);
      return false;
    }
    s->number = (int16_t)slot;
    put_padded(s->name, sizeof s->name, name);
    slots[slot] = s;
    append_chunk(slot, index, c, nullptr);
  }
  return true;
}

// locks / buffers: a table of `size` entries of `entry_size` bytes, the first `used` in use.
bool make_table(const ScenarioDirective &d, uint32_t count_at, uint32_t table_at, uint32_t entry_size,
                std::string *e) {
  if (!known_settings(d, {"size", "used"}, e)) return false;
  int64_t size, used;
  if (!scenario_setting(d, "size", 0, &size, e) || !scenario_setting(d, "used", 0, &used, e)) return false;
  if (size < 0 || used < 0 || used > size) {
    *e = "used must lie between 0 and size";
    return false;
  }
  char *table = size ? static_cast<char *>(alloc((uint32_t)(size * entry_size))) : nullptr;
  if (size && !table) {
    *e = "no room for the table";
    return false;
  }
  for (int64_t i = 0; i < used; ++i) {
    char *entry = table + i * entry_size;
    if (entry_size == sizeof(lock_entry)) reinterpret_cast<lock_entry *>(entry)->flags |= LOCK_IN_USE;
    else reinterpret_cast<buffer_entry *>(entry)->flags |= BUFFER_IN_USE;
  }
  *shm_field<char *>(sim_root(), table_at) = table;
  *shm_field<int32_t>(sim_root(), count_at) = (int32_t)size;
  return true;
}

bool add_log(const ScenarioDirective &d, std::string *e) {
  if (!known_settings(d, {"number", "flags", "size", "used"}, e)) return false;
  int64_t num, flags, size, used;
  if (!scenario_setting(d, "number", 1, &num, e) || !scenario_setting(d, "flags", 0, &flags, e) ||
      !scenario_setting(d, "size", 1000, &size, e) || !scenario_setting(d, "used", 0, &used, e))
    return false;
  log_entry *&table = *shm_field<log_entry *>(sim_root(), ROOT_LOG_TABLE);
  int16_t &count = *shm_field<int16_t>(sim_root(), ROOT_LOG_COUNT);
  if (!table && !(table = static_cast<log_entry *>(alloc(kLogRoom * sizeof(log_entry))))) {
    *e = "no room for the log table";
    return false;
  }
  if (count >= kLogRoom) {
    *e = "the log table is full";
    return false;
  }
  log_entry *l = &table[count];
  l->number = (int16_t)num;
  l->flags = (uint16_t)flags;
  l->size = (int32_t)size;
  l->used = (int32_t)used;
  count += 1;
  return true;
}

}  // namespace

// Applies one of this module's directives. False when `d` is not one of them; else true with
// *ok telling whether it applied (*error says why not).
bool sim_spaces_apply(const ScenarioDirective &d, bool *ok, std::string *error) {
  Attached attached;
  const std::string &w = d.word;
  if (w == "dbspace") *ok = add_space(d, false, error);
  else if (w == "blobspace") *ok = add_space(d, true, error);
  else if (w == "chunk") *ok = add_chunk(d, error);
  else if (w == "chunk-link") *ok = link_chunk(d, error);
  else if (w == "space-clear") *ok = clear_space(d, error);
  else if (w == "mirror-clear") *ok = clear_mirror(d, error);
  else if (w == "spaces") *ok = add_spaces(d, error);
  else if (w == "locks") *ok = make_table(d, ROOT_LOCK_COUNT, ROOT_LOCK_TABLE, sizeof(lock_entry), error);
  else if (w == "buffers") *ok = make_table(d, ROOT_BUFFER_COUNT, ROOT_BUFFER_TABLE, sizeof(buffer_entry), error);
  else if (w == "log") *ok = add_log(d, error);
  else return false;
  return true;
}
