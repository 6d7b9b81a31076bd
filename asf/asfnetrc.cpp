// asfnetrc: the .netrc look-up (see asfnetrc.h).
#include "asf/asfnetrc.h"

#include <windows.h>

#include <string.h>

#include "asf/os_bfile.h"
#include "oslib/env.h"

namespace {

enum { kWordSize = 41 };  // words of at most 40 characters

// The next word: its length, or -1 at the end. A word cut to fit is longer than kWordSize - 1.
int next_word(BufferedFile *file, char *word) { return bfile_read_word(file, word, kWordSize); }

// The comparison is exact, including case. The length test comes first because a 50-character word
// is stored as its first 40 and could otherwise equal a 40-character host name.
bool is(const char *word, int length, const char *keyword) {
  return length < kWordSize && strcmp(word, keyword) == 0;
}

void copy_cut(char *out, int size, const char *text) {
  if (size <= 0) return;
  size_t n = strlen(text);
  // One byte is kept for the terminator: with size 8, "longername" becomes "longern".
  if (n > (size_t)size - 1) n = (size_t)size - 1;
  memcpy(out, text, n);
  out[n] = '\0';
}

// A macro body runs to the first empty line (or the end of the file).
void skip_macro_body(BufferedFile *file) {
  // If the macro name was ended by a newline, the body starts on a fresh line, and another newline
  // at once is already the empty line that ends it.
  bool line_start = file->last == '\n';
  for (int c = bfile_getc(file); c >= 0; c = bfile_getc(file)) {
    if (c == '\n') {
      if (line_start) return;
      line_start = true;
    } else if (c != '\r') {
      // A carriage return does not get here, so a line holding only "\r\n" still counts as empty.
      line_start = false;
    }
  }
}

}  // namespace

int asf_netrc_scan(BufferedFile *file, const char *host, char *login, int login_size,
                   char *password, int password_size) {
  if (login_size > 0) login[0] = '\0';
  if (password_size > 0) password[0] = '\0';
  char word[kWordSize];
  int n;
  bool found = false;
  while (!found && (n = next_word(file, word)) >= 0) {
    if (!is(word, n, "machine")) continue;
    if ((n = next_word(file, word)) < 0) break;
    // When the host differs, the search goes on and passes over that entry's words until the next
    // "machine".
    found = is(word, n, host);
  }
  if (!found) return 0;
  while ((n = next_word(file, word)) >= 0 && !is(word, n, "machine")) {
    if (is(word, n, "login") || is(word, n, "password")) {
      // Noted now because the next read overwrites the word.
      bool is_login = word[0] == 'l';
      // The value is read whatever it is, so a password that happens to be "machine" does not end
      // the entry.
      if (next_word(file, word) < 0) break;
      char *out = is_login ? login : password;
      int size = is_login ? login_size : password_size;
      // Only an empty field is filled, so a repeated keyword does not replace the first value.
      if (size > 0 && out[0] == '\0') copy_cut(out, size, word);
    } else if (is(word, n, "account")) {
      if (next_word(file, word) < 0) break;
    } else if (is(word, n, "macdef")) {
      if (next_word(file, word) < 0) break;
      skip_macro_body(file);
    }
  }
  return 1;
}

int asf_netrc_lookup(const char *host, const char *default_login, char *login, int login_size,
                     char *password, int password_size) {
  if (!host || !login || !password || login_size < 1 || password_size < 1) return -1;
  login[0] = '\0';
  password[0] = '\0';
  // The 8 extra bytes hold the 7 characters appended below and the terminator.
  char path[MAX_PATH + 8];
  if (env_profile_directory(path, MAX_PATH) == 0) {
    strcat(path, "\\.netrc");
    if (BufferedFile *file = bfile_open(path, "r", nullptr)) {
      asf_netrc_scan(file, host, login, login_size, password, password_size);
      bfile_close(file);
    }
  }
  // Only the login has a default: an entry with just a password gives that password together with
  // the default login.
  if (!login[0] && default_login) copy_cut(login, login_size, default_login);
  return 0;
}
