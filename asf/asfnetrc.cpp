// asfnetrc: the .netrc look-up of the client's login (see asfnetrc.h).
#include "asf/asfnetrc.h"

#include <string.h>

#include <string>

#include "asf/asfos.h"

namespace {

const size_t k_word_max = 40;

bool is_blank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The next word (cut to 40 characters), or false at the end.
bool next_word(FILE *f, std::string *word) {
  word->clear();
  int c;
  while ((c = fgetc(f)) != EOF && is_blank(c)) {
  }
  if (c == EOF) return false;
  do {
    if (word->size() < k_word_max) *word += static_cast<char>(c);
  } while ((c = fgetc(f)) != EOF && !is_blank(c));
  if (c != EOF) ungetc(c, f);
  return true;
}

// Skips a macro body: the characters up to an empty line (two newlines in a row) or the end.
void skip_macro(FILE *f) {
  int c, previous = 0;
  while ((c = fgetc(f)) != EOF) {
    if (c == '\r') continue;
    if (c == '\n' && previous == '\n') return;
    previous = c;
  }
}

void copy_cut(char *out, int size, const std::string &text) {
  size_t n = text.size() < static_cast<size_t>(size - 1) ? text.size() : static_cast<size_t>(size - 1);
  memcpy(out, text.data(), n);
  out[n] = '\0';
}

}  // namespace

int asf_netrc_scan(FILE *f, const char *host, char *login, int login_size, char *password,
                   int password_size) {
  std::string word, found_login, found_password;
  bool have_login = false, have_password = false, in_entry = false;
  while (next_word(f, &word)) {
    if (word == "machine") {
      if (in_entry) break;
      if (next_word(f, &word) && word == host) in_entry = true;
      continue;
    }
    if (!in_entry) continue;
    if (word == "login" || word == "password") {
      bool is_login = word == "login";
      if (!next_word(f, &word)) break;
      if (is_login && !have_login) found_login = word, have_login = true;
      if (!is_login && !have_password) found_password = word, have_password = true;
    } else if (word == "account") {
      next_word(f, &word);
    } else if (word == "macdef") {
      next_word(f, &word);
      skip_macro(f);
    }
  }
  if (have_login) copy_cut(login, login_size, found_login);
  if (have_password) copy_cut(password, password_size, found_password);
  return in_entry ? 1 : 0;
}

int asf_netrc_lookup(const char *host, const char *default_login, char *login, int login_size,
                     char *password, int password_size) {
  if (!host || !login || !password || login_size < 1 || password_size < 1) return -1;
  login[0] = '\0';
  password[0] = '\0';
  if (FILE *f = asf_file_open(".netrc", "r")) {
    asf_netrc_scan(f, host, login, login_size, password, password_size);
    asf_file_close(f);
  }
  if (!login[0] && default_login) copy_cut(login, login_size, default_login);
  return 0;
}
