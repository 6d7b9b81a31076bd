// asffree: releasing the records of a connection, text copies and the clock text of the
// association services.
//
// Every routine takes the allocation pool (accepted and ignored, as by asf_alloc) and a
// record made with asf_alloc whose texts and inner records are asf_alloc blocks too; it frees
// them all and then the record. A NULL record is 0. Nothing here keeps state.
#pragma once

#include "asf/asfrec.h"

// A new copy of text, or NULL for NULL or no memory.
char *asf_strdup(void *pool, const char *text);

// The login record: its five texts, then itself.
int asf_free_login(void *pool, sqli_login *login);
// The six texts of a service-option record, then itself.
int asf_free_svcopt(void *pool, sqli_svcopt *options);
// A service descriptor with what it points at (options, raw bytes or a reply), then itself.
int asf_free_svcdesc(void *pool, asf_svcdesc *service);
// A reply record: its strings and string array, or its detail rows with their texts, then
// itself.
int asf_free_reply(void *pool, sqli_reply_status *reply);
// A reply's service descriptor: the string array with its strings or the detail rows with
// their texts, the reply record, then the descriptor.
int asf_free_svclist(void *pool, asf_svcdesc *service);
// Names, values, both arrays, then the list.
int asf_free_envlist(void *pool, asf_envlist *env);
// The identity's texts (host, computer name, current directory, granted directory), each set
// to NULL; the record itself is not freed.
int asf_free_ident_texts(void *pool, asf_ident *ident);

struct asf_candidate;
struct asf_candlist;
// Every candidate's texts (server name, database path, address, user, password), then the
// list.
int asf_free_candlist(void *pool, asf_candlist *list);
// A candidate copy made by asf_cand_copy: its texts, then itself.
int asf_free_candidate(void *pool, asf_candidate *candidate);
// A new copy (104 bytes) of a candidate with copies of its five texts, or NULL when memory runs
// out.
asf_candidate *asf_cand_copy(void *pool, const asf_candidate *candidate);

// The current local time as "Mon Jan  1 00:00:00 2024\n" in a static buffer.
const char *asf_time_text(void);
