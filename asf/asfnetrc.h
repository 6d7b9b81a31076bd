// asfnetrc: a client's login and password for a host from the user's ".netrc".
//
// The file is read from the user's profile folder only (never the current directory, which a
// library loaded into someone else's program does not choose and another user may write). It
// is a stream of words of at most 40 characters: "machine" <host>, then any of "login" <name>,
// "password" <text>, "account" <text> and "macdef" <name> with a macro body up to an empty
// line, until the next "machine". Nothing is cached; a missing or unreadable file is no entry.
// No message is written.
#pragma once

struct BufferedFile;

// Reads words up to "machine" followed by exactly host (a word cut to 40 characters never
// matches), then takes the first "login" and the first "password" word of that entry into
// login and password (each cut to its size - 1 characters; both emptied first). 1 when the
// machine was found, else 0 (also at a read error).
int asf_netrc_scan(BufferedFile *file, const char *host, char *login, int login_size,
                   char *password, int password_size);

// The scan over "<profile folder>\.netrc"; when no login was found, login gets default_login
// (cut to size). 0, or -1 for NULL arguments or sizes below 1.
int asf_netrc_lookup(const char *host, const char *default_login, char *login, int login_size,
                     char *password, int password_size);
