// asfnetrc: the client's login for a host from the file ".netrc" in the current directory.
//
// The file is a stream of words of at most 40 characters: "machine" HOST, then any of
// "login" NAME, "password" TEXT, "account" TEXT and "macdef" NAME followed by a macro body that
// ends at an empty line, up to the next "machine". Nothing is cached; a missing or unreadable
// file is no entry. No message is written.
#pragma once

#include <stdio.h>

// Login and password for host: both start empty; the entry of the first "machine" naming host
// (exact comparison) gives its first "login" and first "password". Each is copied within its
// buffer's size (cut); without a login found, default_login is copied. 0, or -1 for NULL
// arguments or sizes below 1.
int asf_netrc_lookup(const char *host, const char *default_login, char *login, int login_size,
                     char *password, int password_size);
// The scan over an open stream; as asf_netrc_lookup but without the default login. 1 when the
// host's entry was found, else 0.
int asf_netrc_scan(FILE *stream, const char *host, char *login, int login_size, char *password,
                   int password_size);
