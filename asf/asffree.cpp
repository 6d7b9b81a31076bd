// asffree: releasing connection records, text copies, the clock text (see asffree.h).
#include "asf/asffree.h"

#include <string.h>
#include <time.h>

#include "asf/asfns.h"
#include "asf/asfos.h"

namespace {

// Takes the address of the field, not the text, so the field is NULL afterwards and a second pass
// over the same record finds nothing to free.
void free_text(void *pool, char **text) {
  if (*text) asf_free(pool, *text);
  *text = nullptr;
}

}  // namespace

int asf_free_reply(void *pool, sqli_reply_status *reply) {
  if (!reply) return 0;
  // The status decides which of the two arrays count describes: strings for a list reply, detail
  // rows for the others. It must still hold the value the record was built with, or the wrong
  // array is walked.
  if (reply->status == SQLI_REPLY_LIST) {
    // An array that was never allocated is skipped whatever count says, so a partly filled reply
    // can be released too.
    if (reply->strings)
      for (int i = 0; i < reply->count; ++i) free_text(pool, &reply->strings[i]);
    if (reply->strings) asf_free(pool, reply->strings);
  } else {
    if (reply->rows)
      for (int i = 0; i < reply->count; ++i) free_text(pool, &reply->rows[i].text);
    if (reply->rows) asf_free(pool, reply->rows);
  }
  asf_free(pool, reply);
  return 0;
}

char *asf_strdup(void *pool, const char *text) {
  if (!text) return nullptr;
  // The terminator is part of the copy, so an empty text gives a block of one byte, distinct from
  // the NULL returned for no text.
  size_t n = strlen(text) + 1;
  char *copy = static_cast<char *>(asf_alloc(pool, n));
  if (copy) memcpy(copy, text, n);
  return copy;
}

int asf_free_login(void *pool, sqli_login *login) {
  if (!login) return 0;
  free_text(pool, &login->ident1);
  free_text(pool, &login->ident2);
  free_text(pool, &login->ident3);
  free_text(pool, &login->user);
  free_text(pool, &login->password);
  asf_free(pool, login);
  return 0;
}

int asf_free_svcopt(void *pool, sqli_svcopt *o) {
  if (!o) return 0;
  free_text(pool, &o->server);
  free_text(pool, &o->database);
  free_text(pool, &o->directory);
  free_text(pool, &o->logname);
  free_text(pool, &o->member);
  free_text(pool, &o->group);
  asf_free(pool, o);
  return 0;
}

// The kind is not looked at here: the record must be a reply. For a descriptor of unknown kind use
// asf_free_svcdesc.
int asf_free_svclist(void *pool, asf_svcdesc *service) {
  if (!service) return 0;
  asf_free_reply(pool, static_cast<sqli_reply_status *>(service->record));
  asf_free(pool, service);
  return 0;
}

int asf_free_svcdesc(void *pool, asf_svcdesc *service) {
  if (!service) return 0;
  switch (service->kind) {
    case ASF_SVC_OPTIONS:
      asf_free_svcopt(pool, static_cast<sqli_svcopt *>(service->record));
      break;
    case ASF_SVC_REPLY:
      asf_free_reply(pool, static_cast<sqli_reply_status *>(service->record));
      break;
    // Raw bytes take two blocks, the data and the small record that points at it; the data goes
    // first because its pointer lives in the record.
    case ASF_SVC_RAW:
      if (sqli_rawsvc *raw = static_cast<sqli_rawsvc *>(service->record)) {
        free_text(pool, &raw->data);
        asf_free(pool, raw);
      }
      break;
    // A record of another kind is taken as one block; pointers inside it are not followed.
    default:
      if (service->record) asf_free(pool, service->record);
      break;
  }
  asf_free(pool, service);
  return 0;
}

int asf_free_envlist(void *pool, asf_envlist *env) {
  if (!env) return 0;
  // The two arrays are tested separately, so a list with names but no values yet, or the reverse,
  // is released as well.
  for (int i = 0; i < env->count; ++i) {
    if (env->names) free_text(pool, &env->names[i]);
    if (env->values) free_text(pool, &env->values[i]);
  }
  if (env->names) asf_free(pool, env->names);
  if (env->values) asf_free(pool, env->values);
  asf_free(pool, env);
  return 0;
}

int asf_free_ident_texts(void *pool, asf_ident *ident) {
  if (!ident) return 0;
  free_text(pool, &ident->host);
  free_text(pool, &ident->computer);
  free_text(pool, &ident->cwd);
  free_text(pool, &ident->granted_dir);
  return 0;
}

namespace {

// Gives the address of text field i, for i from 0 to 4 without a check, so that one loop can free,
// clear or copy all five. A new text field needs an entry here and a higher bound in the loops
// that use it.
char **candidate_texts(asf_candidate *c, int i) {
  char **const texts[] = {&c->server, &c->dbpath, &c->address, &c->user, &c->password};
  return texts[i];
}

void free_candidate_texts(void *pool, asf_candidate *c) {
  for (int i = 0; i < 5; ++i) free_text(pool, candidate_texts(c, i));
}

}  // namespace

int asf_free_candlist(void *pool, asf_candlist *list) {
  if (!list) return 0;
  // The count is held to the size of the array, so a larger count does not lead the loop past the
  // last candidate.
  int n = list->count < ASF_MAX_CANDIDATES ? list->count : ASF_MAX_CANDIDATES;
  for (int i = 0; i < n; ++i) free_candidate_texts(pool, &list->cand[i]);
  asf_free(pool, list);
  return 0;
}

int asf_free_candidate(void *pool, asf_candidate *candidate) {
  if (!candidate) return 0;
  free_candidate_texts(pool, candidate);
  asf_free(pool, candidate);
  return 0;
}

asf_candidate *asf_cand_copy(void *pool, const asf_candidate *candidate) {
  asf_candidate *copy = static_cast<asf_candidate *>(asf_alloc(pool, sizeof(asf_candidate)));
  if (!copy) return nullptr;
  *copy = *candidate;
  // After the structure copy both records point at the same texts. They are cleared before the
  // first allocation, because the failure path frees what the copy holds and would otherwise free
  // the caller's texts.
  for (int i = 0; i < 5; ++i) *candidate_texts(copy, i) = nullptr;
  for (int i = 0; i < 5; ++i) {
    const char *text = *candidate_texts(const_cast<asf_candidate *>(candidate), i);
    // If the text at index 2 cannot be copied, the new copies at 0 and 1 are freed with the
    // record, and 2 to 4 are still NULL. A text that is NULL in the source stays NULL and is no
    // failure.
    if (text && !(*candidate_texts(copy, i) = asf_strdup(pool, text))) {
      asf_free_candidate(pool, copy);
      return nullptr;
    }
  }
  return copy;
}

const char *asf_time_text(void) {
  time_t now = time(nullptr);
  const char *text = ctime(&now);
  // ctime gives NULL for a time it cannot convert; the lone newline keeps the rule that the result
  // ends a line.
  return text ? text : "\n";
}
