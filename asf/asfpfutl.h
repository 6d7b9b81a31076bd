// asfpfutl: the bytes of an SQLI connection request and reply. A request names the program and
// user, the service to run and the client's identity and environment; the reply accepts or
// refuses. Requests have a text form and a binary form, replies a binary form (request level 60
// and above) and an older text form. Every codec works in both directions: SQLI_BUILD writes
// into a body, SQLI_PARSE reads a body and allocates the records it finds (asf_alloc; the
// free routines of asffree.h release them, also after a failed parse).
//
// Wire rules: numbers are big-endian; a string field is a 16-bit length counting the
// terminating zero, then the bytes with the zero, 0x0000 for an absent string (an empty user
// or password is written as absent). Every parse checks each length against the bytes
// received: a malformed body is refused with -408 and never read past.
//
// Results: 0, or -1 with asfcode set in the asf_cb: -406 no memory or no room for the text
// request's pairs or encoded part, -408 malformed body or a build that does not fit, -25563
// an unknown service-option kind, -25569 a reply of a wrong kind, -27003 a parse without an
// output record. State: the per-thread decoding table of the 6-bit code.
#pragma once

#include <stdint.h>

#include "asf/asfrec.h"

enum { SQLI_BUILD = 1, SQLI_PARSE = 2 };

enum {
  SQLI_ERR_NOMEM = -406,
  SQLI_ERR_MALFORMED = -408,
  SQLI_ERR_SVCKIND = -25563,
  SQLI_ERR_REPLYKIND = -25569,
  SQLI_ERR_NORECORD = -27003,
  SQLI_REFUSED = 7,
};

enum {
  SQLI_BINARY_MARK = 100,     // first word of a binary request or reply
  SQLI_BODY_ROOM = 2056,      // the request body buffer
  SQLI_BODY_MAX = 2050,       // the longest body the 16-bit header length can announce
  SQLI_TEXT_LEVEL = 60,       // requests below this level get a text reply
  SQLI_SVCOPT_TEXT_MAX = 512,
};

// A body: `length` bytes used of `capacity` at `data`. Building appends at `length`.
struct sqli_body {
  unsigned char *data;
  int32_t length;
  int32_t capacity;
};

// Number formats of a parsed request: {16, format, format, 0}; format 0 "IEEEI", 16 another
// format or a bare "-f", 1 none named.
enum { SQLI_FORMATS = 4 };

// ---- 6-bit code ----------------------------------------------------------------------------
// Alphabet "A-Za-z0-9._"; 3 bytes give 4 characters, a last 1 or 2 bytes give 2 or 3; no
// padding, no terminator. Encoding returns the characters written (ceil(4n/3)).
int sqli_text_encode(const unsigned char *bytes, char *out, int byte_count);
// Characters outside the alphabet count as 0; returns the bytes written.
int sqli_text_decode(const char *chars, unsigned char *out, int char_count);
// Characters for n bytes.
inline int sqli_encoded_length(int n) { return (4 * n + 2) / 3; }

// ---- form of a request -----------------------------------------------------------------------
// 1 when the request must go in the binary form because a field the text form would place on
// its line could change the line's meaning: a user, password, identity string 1 or 2,
// service-option text or environment name or value holding a blank, tab, newline, ':' or '=';
// an empty user or identity string 1 or 2; a directory, group name or member that would stand
// as a word starting with '-'; an environment name that is empty or starts with '-'. Else 0.
int sqli_needs_binary(const sqli_login *login, const asf_svcdesc *service,
                      const asf_envlist *env);
// 1 text, 2 binary: raw service bytes always go binary; options go as text only for the
// programs "kelvane" and "srvcvls" when sqli_needs_binary is 0.
int sqli_request_form(const sqli_login *login, const asf_svcdesc *service,
                      const asf_envlist *env);

// ---- binary forms ----------------------------------------------------------------------------
// The 'e' form from the 'e' part on: 'e' (level, number format), the login block 'l' when a
// login is given (building) or present (parsing), the tagged blocks and the end word. Parsing
// accepts a body that ends after any complete part.
int sqli_binary_io(asf_cb *cb, int direction, sqli_body *body, int32_t *level,
                   sqli_login **login, asf_svcdesc **service, asf_envlist **env,
                   asf_ident *identity, int32_t *formats);
// A whole binary request or reply: the mark word 100, then the 'e' form. Building starts an
// empty body; a body over SQLI_BODY_MAX bytes is -408.
int sqli_binary_message_io(asf_cb *cb, int direction, sqli_body *body, int32_t *level,
                           sqli_login **login, asf_svcdesc **service, asf_envlist **env,
                           asf_ident *identity, int32_t *formats);
// The tagged blocks at *cursor (a byte offset into body): building writes the service block
// ('i', 'h', 'f' or 'g'), 'j' for a non-empty environment, 'k' and 't', and the end word.
// Parsing reads blocks in any order up to the end word; a second service or environment block
// ends the parse there with what was read; unknown tags are skipped by their length.
int sqli_blocks_io(asf_cb *cb, int direction, sqli_body *body, int32_t *cursor,
                   asf_svcdesc **service, asf_envlist **env, asf_ident *identity);

// What a received request is: 2 binary (mark 100 followed by 'e'), 1 text ("ke"), or -1 with
// -408.
int sqli_request_kind_of(asf_cb *cb, const sqli_body *body);

// ---- text forms ------------------------------------------------------------------------------
// The text request: "kelvane USER [-pPASSWORD] IDENT1 IDENT2 SVCOPT -fIEEEI [NAME=VALUE ...]
// :ENCODED" and a zero byte counted in the length. Parsing takes the candidate's server name
// from the hook below.
int sqli_text_request_io(asf_cb *cb, int direction, sqli_body *body, int32_t *level,
                         sqli_login **login, asf_svcdesc **service, asf_envlist **env,
                         asf_ident *identity, int32_t *formats);
// The encoded part of a text request: the 'm' record (building) or an 'm' or 'e' record
// (parsing; *kind gets 'm' or 'e'), 6-bit coded, at the body's length.
int sqli_encoded_io(asf_cb *cb, int direction, sqli_body *body, int32_t *kind, int32_t *level,
                    sqli_login **login, asf_svcdesc **service, asf_envlist **env,
                    asf_ident *identity, int32_t *formats);
// The service-option text of a request (at most SQLI_SVCOPT_TEXT_MAX bytes with its zero).
int sqli_svcopt_text(asf_cb *cb, const sqli_svcopt *options, char *text);
// The text reply for a request of kind request_kind (a sqli_svcopt kind): from a reply status
// or a string list (building); parsing makes the login "srvcvls" and a reply service. A
// refusal, a list answer and the end word 0x0038 give status 7 and -1, the error number of a
// refusal in oserr.
int sqli_text_reply_io(asf_cb *cb, int request_kind, int direction, sqli_body *body,
                       int32_t *level, sqli_login **login, asf_svcdesc **service,
                       asf_envlist **env, asf_ident *identity, int32_t *formats);

// The server name a parsed text request gets for the database it names (the connection
// manager's candidate); NULL: none.
typedef const char *(*sqli_server_name_fn)(asf_cb *cb);
void sqli_set_server_name_source(sqli_server_name_fn fn);
