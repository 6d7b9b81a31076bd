// os_lookup: user and group look-ups into caller records (see os_lookup.h); hosts and services
// live in os_lookup_net.
#include "oslib/os_lookup.h"

#include <stdlib.h>
#include <string.h>

#include "oslib/nt_ident.h"
#include "oslib/os_copy.h"

namespace {

// Copies user and group entries found by the identity layer into records the caller owns. The
// passwd look-ups go through fill_passwd, which cuts each text to its field and leaves the name
// alone when the caller has already set it. Group look-ups also build a heap array of member
// names, which passes to the caller with the record. Records are written after a successful find,
// so an unknown user or group leaves the record as it was.
void fill_passwd(const NtPasswd *pw, PasswdCopy *out, bool with_name) {
  if (with_name) os_copy_cut(pw->pw_name, out->name, sizeof out->name);
  os_copy_cut(pw->pw_passwd, out->passwd, sizeof out->passwd);
  out->uid = pw->pw_uid;
  out->gid = pw->pw_gid;
  os_copy_cut(pw->pw_dir, out->dir, sizeof out->dir);
  os_copy_cut(pw->pw_shell, out->shell, sizeof out->shell);
}

}  // namespace

int os_getpwnam_rec(PasswdCopy *record) {
  NtPasswd *pw = nt_getpwnam(record->name);
  if (!pw) return -1;
  fill_passwd(pw, record, false);
  return 0;
}

int os_getpwuid_r(int uid, PasswdCopy *out) {
  NtPasswd *pw = nt_getpwuid(uid);
  if (!pw) return -1;
  fill_passwd(pw, out, true);
  return 0;
}

int os_getpwnam_r(const char *name, PasswdCopy *out, int ignored) {
  NtPasswd *pw = name ? nt_getpwnam(name) : nullptr;
  if (!pw) return -1;
  // The name is stored as the caller spelled it, not as the identity layer returns it.
  os_copy_cut(name, out->name, sizeof out->name);
  fill_passwd(pw, out, false);
  return 0;
}

// The id widens without a sign, so 65535 is looked up as 65535 and not as -1.
int os_getpwuid_short(uint16_t uid, PasswdCopy *out) { return os_getpwuid_r(uid, out); }

int os_getgrgid_r(int gid, GroupCopy *out) {
  NtGroupEntry *g = nt_group_by_gid(gid);
  if (!g) return -1;
  size_t count = 0;
  while (g->members && g->members[count]) ++count;
  // One slot per member and an empty one to end the array.
  auto *members = static_cast<char(*)[OS_GR_MEMBER_SIZE]>(calloc(count + 1, OS_GR_MEMBER_SIZE));
  // Nothing in out has been written yet, so running out of memory leaves the record unchanged.
  if (!members) return -1;
  for (size_t i = 0; i < count; ++i) os_copy_cut(g->members[i], members[i], OS_GR_MEMBER_SIZE);
  os_copy_cut(g->name, out->name, sizeof out->name);
  os_copy_cut(g->domain, out->passwd, sizeof out->passwd);
  out->gid = g->gid;
  out->members = members;
  return 0;
}

GroupCopy *os_getgrgid(int gid) {
  GroupCopy *record = static_cast<GroupCopy *>(os_alloc(sizeof(GroupCopy)));
  if (!record) return nullptr;
  if (os_getgrgid_r(gid, record) != 0) {
    // A failed fill never stores a member array, so the record is all there is to free.
    free(record);
    return nullptr;
  }
  return record;
}

void os_release(GroupCopy *record) {
  if (!record) return;
  free(record->members);
  free(record);
}

NtPasswd *os_getpwnam(const char *name) { return nt_getpwnam(name); }

NtPasswd *os_getpwuid(int uid) { return nt_getpwuid(uid); }

void *os_alloc(unsigned size) { return calloc(1, size ? size : 1); }
