// asfns: resolving names into connection candidates (see asfns.h).
//
// The steps return 0 or an error number; -1 from a step means "failed without an error of its
// own" and becomes -25557 at the end. Texts built from directory values and CORVALISDIR are
// std::strings; the fixed fields of a candidate are filled by bounded copies.
#include "asf/asfns.h"

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "asf/asffree.h"
#include "asf/asfnetrc.h"
#include "asf/asfos.h"
#include "oslib/env.h"
#include "oslib/nt_api.h"

namespace {

enum {
  E_INTERNAL = -25557,
  E_NOENTRY = -25555,
  E_DBPATH_SERVER = -25559,
  E_ARGS = -25563,
  E_NOLOGIN = -25590,
  E_NOMEM = -406,
  E_PATH = -373,
  E_SERVER_NAME = -906,
  E_DB_NAME = -909,
};

const size_t k_db_max = 128;
const size_t k_server_max = 18;
const size_t k_element_max = 127;
const int k_dbpath_elements = 100;
const size_t k_program_max = 128;
const size_t k_netrc_field = 20;

// The login a candidate is made with.
struct login_rec {
  // asf_ns_resolve replaces kind 0 by kind 1 with the calling user's name before candidates are
  // made.
  int kind;
  std::string user;
  bool has_password;
  std::string password;
};

// What the caller named, parsed.
struct request {
  bool server_side;
  std::string server;  // empty: none given
  std::string dbpath;
  // Remembered because resolve strips a leading slash from the database only for this form.
  bool slashes;  // the name began with "//"
  login_rec login;
};

// Text of eight or more characters fills the field and leaves no terminator, so a reader must stop
// at 8 by itself. Shorter text is padded with zeros: "ipcpip" takes six bytes and two zeros.
void copy_field(char out[8], const char *text) {
  memset(out, 0, 8);
  memcpy(out, text, strnlen(text, 8));
}


bool is_product(const sqlhosts_entry &e, const char *product) { return !strcmp(e.product, product); }

// Entries of other products are reached through the local gateway program.
bool is_foreign(const sqlhosts_entry &e) {
  static const char *const own[] = {"ba", "bl", "sk", "raw", "zq"};
  for (const char *p : own)
    if (is_product(e, p)) return false;
  return true;
}

// The sizes are compared first; with only the bounded compare, a name that merely begins with the
// other would match.
bool equal_nocase(const std::string &a, const std::string &b) {
  return a.size() == b.size() && _strnicmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// A host that names this machine: its host name, or that name's first label.
bool is_this_machine(const std::string &host) {
  char name[257];
  if (nt_gethostname(name, sizeof name) != 0) return false;
  std::string full = name;
  // With the machine named "box.lan", the hosts "box.lan" and "BOX" match but "box.other" does
  // not. A name without a dot gives npos, so substr returns it whole and both tests are the same.
  return equal_nocase(host, full) || equal_nocase(host, full.substr(0, full.find('.')));
}

// The result is never empty, as an unset or empty variable gives the default. entry_address relies
// on that when it looks at the last character.
std::string corvalis_dir() {
  const char *dir = env_get("CORVALISDIR");
  return dir && *dir ? dir : "/usr/corvalis";
}

// The slot is overwritten without freeing what it held, so it must still be NULL; callers pass
// slots of a candidate they have just zeroed.
int add_text(char **slot, const std::string &text) {
  *slot = asf_strdup(nullptr, text.c_str());
  return *slot ? 0 : E_NOMEM;
}

// The address text of an entry, kind 1.
int entry_address(const sqlhosts_entry &e, std::string *address) {
  std::string host = e.host, service = e.service, protocol = e.ifproto;
  if (is_foreign(e)) {
    std::string dir = corvalis_dir();
    // The real target travels inside the host part, and the service becomes the gateway program.
    // With CORVALISDIR "/opt/c", host h1, service s1, ifproto p1 and product xy, the host is
    // "||ipcpip&h1|s1|p1&sk&xy" and the service is "/opt/c/bin/vantorxyp1".
    host = std::string("||ipcpip&") + e.host + "|" + e.service + "|" + e.ifproto + "&sk&" + e.product;
    service = dir + (dir.back() == '/' ? "" : "/") + "bin/vantor" + e.product + e.ifproto;
    protocol = "ipcpip";
  } else if (protocol == "ipcpip" && service[0] != '/') {
    // A bare program name is looked for under lib, while one with a slash is taken relative to the
    // directory itself: with the default directory, "srvd" becomes "/usr/corvalis/lib/srvd" and
    // "bin/srvd" becomes "/usr/corvalis/bin/srvd".
    service = corvalis_dir() + "/" + (service.find('/') == std::string::npos ? "lib/" : "") + service;
    if (service.size() > k_program_max) return -1;
  }
  *address = host + "|" + service + "|" + protocol;
  return 0;
}

// The login of a candidate for host: a remote host without a password may take it from
// .netrc when the options allow.
int candidate_login(asf_candidate *c, const std::string &host, const login_rec &login) {
  if (login.user.empty()) return -1;
  std::string user = login.user, password = login.password;
  bool has_password = login.has_password;
  if (!has_password && !is_this_machine(host)) {
    if (login.kind != 1) return -1;
    // This reads the candidate's parsed options, so both callers must run sqlhosts_parse_options
    // before they come here.
    if (c->options.netrc & 1) {
      char found_user[k_netrc_field], found_password[k_netrc_field];
      asf_netrc_lookup(host.c_str(), user.c_str(), found_user, sizeof found_user, found_password,
                       sizeof found_password);
      // An empty password leaves the caller's login in place, and the candidate is still made,
      // with its password slot NULL.
      if (found_password[0]) {
        // The password goes with the login it was written for.
        user = found_user;
        password = found_password;
        has_password = true;
      }
    }
  }
  c->login_kind = login.kind;
  if (add_text(&c->user, user) != 0) return E_NOMEM;
  if (has_password && add_text(&c->password, password) != 0) return E_NOMEM;
  return 0;
}

// Appends a candidate made from entry e for database path dbpath with error e_code.
int add_candidate(asf_candlist *list, const request &req, const sqlhosts_entry &entry,
                  std::string dbpath, int e_code) {
  // A full list is an error, not a cut: the -1 makes the whole resolve fail with -25557 and the
  // candidates already made are freed.
  if (list->count >= ASF_MAX_CANDIDATES) return -1;
  // req.server is also empty while DBPATH is searched, so a local "sk" entry named by a DBPATH
  // element has its path resolved here too.
  if (req.server.empty() && is_product(entry, "sk") && is_this_machine(entry.host) &&
      !dbpath.empty()) {
    // The database directory of a local server, absolute. Which server owns a directory is
    // not recorded anywhere here, so the entry serves it.
    char resolved[ASF_CWD_SIZE], scratch[ASF_CWD_SIZE];
    int rc = asf_dbdir_resolve(dbpath.c_str(), resolved, sizeof resolved, scratch, sizeof scratch);
    if (rc != 0) return rc;
    dbpath = resolved;
  }
  // One trailing slash goes, so "/data/db/" is stored as "/data/db"; the size test keeps the root
  // "/" from becoming an empty path, which would mean no database.
  if (dbpath.size() > 1 && dbpath.back() == '/') dbpath.pop_back();

  asf_candidate *c = &list->cand[list->count];
  memset(c, 0, sizeof *c);
  copy_field(c->product, entry.product);
  copy_field(c->ifproto, is_foreign(entry) ? "ipcpip" : entry.ifproto);
  // The result is held back until the candidate has been counted and is examined only then.
  int rc = sqlhosts_parse_options(&entry, &c->options);
  c->error = e_code;
  // The candidate counts from here, so that freeing the list frees what it holds.
  ++list->count;
  if (rc != 0) return rc;
  if (add_text(&c->server, entry.name) != 0 || add_text(&c->dbpath, dbpath) != 0) return E_NOMEM;
  // A candidate that carries an error gets its server and path but no address or login; its
  // addr_kind stays 0.
  if (e_code != 0) return 0;
  std::string address;
  if ((rc = entry_address(entry, &address)) != 0) return rc;
  c->addr_kind = ASF_ADDR_EXPLICIT;
  if (add_text(&c->address, address) != 0) return E_NOMEM;
  return candidate_login(c, entry.host, req.login);
}

bool dir_exists(const std::string &path) {
  DWORD a = GetFileAttributesA(path.c_str());
  // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit included, so it must be ruled out
  // before that bit is tested.
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Whether an entry can serve database path p.
bool can_serve(const sqlhosts_entry &e, const std::string &p) {
  if (is_product(e, "sk") && is_this_machine(e.host) && !p.empty()) {
    bool directory = p.back() == '/';
    // For a path ending in '/', the search starts before that slash, so "data/stock/" splits into
    // "data/" and "stock/". For "/" alone the subtraction wraps round to npos, and the slash at
    // index 0 is still found.
    size_t slash = p.find_last_of('/', directory ? p.size() - 2 : std::string::npos);
    std::string head = slash == std::string::npos ? "" : p.substr(0, slash + 1);
    std::string last = slash == std::string::npos ? p : p.substr(slash + 1);
    std::vector<char> upper(last.begin(), last.end());
    upper.push_back('\0');
    asf_upshift(upper.data());
    // Only the last component is upshifted, and a path without a trailing slash names a database
    // directory: "data/stock" is tested as "data/STOCK.dbs", "data/stock/" as "data/STOCK/".
    return dir_exists(head + upper.data() + (directory ? "" : ".dbs"));
  }
  // These products take plain database names and "//" forms: "stock" and "//srv/stock" pass,
  // "data/stock" does not. An empty path passes for every product.
  if ((is_product(e, "bl") || is_product(e, "ba")) && !p.empty() &&
      p.find('/') != std::string::npos && p.compare(0, 2, "//") != 0)
    return false;
  return true;
}

int add_serving(asf_candlist *list, const request &req, const sqlhosts_list &entries,
                const std::string &dbpath) {
  // Candidates keep the order of the entries. Entries that cannot serve the path are skipped
  // without an error, so the list may stay empty while the result is 0.
  for (const sqlhosts_entry *e = entries.first; e; e = e->next)
    if (can_serve(*e, dbpath)) {
      int rc = add_candidate(list, req, *e, dbpath, 0);
      if (rc != 0) return rc;
    }
  return 0;
}

// The entries of a looked-up server: a group's members, or the entry alone.
int entry_list(const char *name, sqlhosts_entry *entry, sqlhosts_list *list) {
  if (strcmp(entry->nettype, "group") == 0) return sqlhosts_expand(name, entry, list);
  // Made as the directory makes the entries of a group, so that one routine frees both.
  sqlhosts_entry *copy = static_cast<sqlhosts_entry *>(calloc(1, sizeof *copy));
  if (!copy) return E_NOMEM;
  *copy = *entry;
  // Callers walk the list through next, so a link carried over from the looked-up entry would lead
  // them outside this one-element list.
  copy->next = nullptr;
  list->count = 1;
  list->first = copy;
  return 0;
}

// DBPATH: every element "//server/directory" or "directory" is searched for the database.
int search_dbpath(asf_candlist *list, const request &req, const std::string &database,
                  const sqlhosts_list &resolved) {
  const char *value = env_get("DBPATH");
  if (!value) return 0;
  std::string rest = value;
  // The count is tested between elements only. An element that overfills the list on its own still
  // makes add_candidate return -1.
  for (int n = 0; n < k_dbpath_elements && list->count <= 100 && !rest.empty(); ++n) {
    size_t colon = rest.find(':');
    std::string element = rest.substr(0, colon);
    rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
    if (element.size() > k_element_max) return E_PATH;
    std::string server, directory = element;
    if (element.compare(0, 2, "//") == 0) {
      size_t slash = element.find('/', 2);
      // "//srv/data" gives server "srv" and directory "/data"; "//srv" gives the server and an
      // empty directory.
      server = element.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
      directory = slash == std::string::npos ? "" : element.substr(slash);
    }
    // Directory "/data" and database "stock" give "/data/stock". Without a database the path ends
    // in '/', which can_serve takes as the directory itself.
    std::string dbpath = directory + "/" + database;
    // A path that is too long fails the whole resolve, even when earlier elements have already
    // given candidates.
    if (dbpath.size() > k_db_max) return E_PATH;
    if (server.empty()) {
      int rc = add_serving(list, req, resolved, dbpath);
      if (rc != 0) return rc;
      continue;
    }
    sqlhosts_entry entry;
    int rc = sqlhosts_lookup_registry(server.c_str(), &entry);
    if (rc == E_NOENTRY) {
      sqlhosts_entry named = {};
      // An unknown server does not stop the search. It becomes a candidate with error -25559 under
      // its name, cut to 18 characters, and the next element follows.
      memcpy(named.name, server.c_str(), strnlen(server.c_str(), k_server_max));
      if ((rc = add_candidate(list, req, named, dbpath, E_DBPATH_SERVER)) != 0) return rc;
      continue;
    }
    if (rc != 0) return 0;  // other look-up errors end the search
    sqlhosts_list members = {};
    // A failure here also ends the search with 0, so the candidates found so far still go to the
    // caller.
    if ((rc = entry_list(server.c_str(), &entry, &members)) != 0) return 0;
    rc = add_serving(list, req, members, dbpath);
    // The members are released before rc is examined, so the error return does not leak them.
    sqlhosts_list_free(&members);
    if (rc != 0) return rc;
  }
  return 0;
}

// "host|service|protocol|options".
int explicit_address(asf_candlist *list, const request &req, const std::string &text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t bar = text.find('|', start);
    parts.push_back(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  while (parts.size() < 3) parts.push_back("");
  // The references are bound only after the padding, because a further push_back could move the
  // strings they refer to.
  const std::string &host = parts[0], &service = parts[1], &protocol = parts[2];
  if (host.empty() || service.empty() || protocol.empty()) return -1;
  // The candidate's interface+protocol field holds seven characters.
  if (host.size() > 256 || service.size() > 128 || protocol.size() > 7) return -1;
  asf_candidate *c = &list->cand[0];
  memset(c, 0, sizeof *c);
  sqlhosts_entry options_entry = {};
  memcpy(options_entry.ifproto, protocol.c_str(), protocol.size());
  if (parts.size() > 3) {
    // A text as long as the field is refused too: the copy brings no terminator, so the last zero
    // byte of the cleared entry has to remain.
    if (parts[3].size() >= sizeof options_entry.options) return -27004;
    memcpy(options_entry.options, parts[3].c_str(), parts[3].size());
  }
  int rc = sqlhosts_parse_options(&options_entry, &c->options);
  // Counted before the first text is added, so that a failure further down still lets the caller's
  // clean-up reach this candidate.
  list->count = 1;
  if (rc != 0) return rc;
  copy_field(c->ifproto, protocol.c_str());
  c->addr_kind = ASF_ADDR_EXPLICIT;
  // No directory entry supplies a server name here, so the host stands in for it, and the database
  // path is an empty text.
  if (add_text(&c->server, host) != 0 || add_text(&c->dbpath, "") != 0 ||
      add_text(&c->address, host + "|" + service + "|" + protocol) != 0)
    return E_NOMEM;
  return candidate_login(c, host, req.login);
}

// Cuts text at its first blank.
std::string to_blank(const std::string &text) { return text.substr(0, text.find(' ')); }

// The '@' form is tried first, so "//srv/db@other" means database "//srv/db" on server "other".
// Only then is a leading "//" looked at, and anything else is a bare database name.
int parse_name(const char *text, request *req) {
  int error = 0;
  int at = asf_find_at(text, &error);
  // The offset alone cannot tell a leading '@' from none, as both give 0; error separates them,
  // with -1 for no '@' found.
  if (error != 0 && error != -1) return error;
  std::string name = text;
  if (error == 0) {
    std::string database = name.substr(0, at);
    // "stock@srv x" gives server "srv". With "stock@" the server is empty, which later selects the
    // default server.
    std::string server = to_blank(name.substr(at + 1));
    if (database.size() > k_db_max || server.size() > k_server_max) return E_DB_NAME;
    req->server = server;
    req->dbpath = database;
    return 0;
  }
  if (name.compare(0, 2, "//") == 0) {
    size_t slash = name.find('/', 2);
    std::string server = name.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
    if (server.size() > k_server_max) return E_SERVER_NAME;
    // Only the slash that ends the server name is dropped, so "//srv//db" leaves the database as
    // "/db".
    std::string database = slash == std::string::npos ? "" : to_blank(name.substr(slash + 1));
    if (database.size() > k_db_max) return E_DB_NAME;
    req->server = server;
    req->dbpath = database;
    req->slashes = true;
    return 0;
  }
  if (name.size() > k_db_max) return E_DB_NAME;
  req->dbpath = name;
  return 0;
}

int check_arguments(const asf_ns_login *login, const asf_ns_address *address, asf_candlist **out) {
  if (!login || !address || !out) return E_ARGS;
  // NULL and empty text count alike. The explicit and name kinds require text, so resolve may use
  // address->text unchecked; the two default kinds refuse it.
  bool has_text = address->text && address->text[0];
  switch (address->kind) {
    case ASF_ADDR_EXPLICIT:
    case ASF_ADDR_NAME:
      if (!has_text) return E_ARGS;
      break;
    case ASF_ADDR_DEFAULT:
    case ASF_ADDR_DEFAULT_SERVER:
      if (has_text) return E_ARGS;
      break;
    default:
      return E_ARGS;
  }
  return login->kind == 0 || login->kind == 1 ? 0 : E_ARGS;
}

int resolve(asf_cb *cb, request *req, const asf_ns_address *address, asf_candlist *list) {
  if (address->kind == ASF_ADDR_NAME) {
    int rc = parse_name(address->text, req);
    if (rc != 0) return rc;
  }
  if (address->kind == ASF_ADDR_EXPLICIT) return explicit_address(list, *req, address->text);

  // From here on there must be no early return: every outcome has to reach the list release and
  // sqlhosts_close at the end.
  int handle = sqlhosts_open();
  // This points into req->server, which must not change while it is in use; only req->dbpath is
  // edited below. NULL selects the default server.
  const char *server = req->server.empty() ? nullptr : req->server.c_str();
  sqlhosts_entry entry;
  int rc = sqlhosts_lookup_registry(server, &entry);
  if (rc == E_NOENTRY || rc == -25596) {
    const char *name = server ? server : env_get("CORVALISSERVER");
    // asf_ns_resolve keeps this text for these same two errors and clears it for others, so both
    // tests must list the same codes.
    snprintf(cb->errstr, sizeof cb->errstr, "%s", name ? name : "");
  }
  sqlhosts_list entries = {};
  if (rc == 0) rc = entry_list(server, &entry, &entries);
  if (rc == 0) {
    // From "//srv//db" the path is "/db", which can_serve would refuse for these products because
    // of its slash; with the slash removed it is "db". A path with a second slash is left alone.
    if (req->slashes && (is_product(entry, "ba") || is_product(entry, "bl")) &&
        req->dbpath.size() > 0 && req->dbpath[0] == '/' &&
        req->dbpath.find('/', 1) == std::string::npos)
      req->dbpath.erase(0, 1);
    // Without a database to look for, each entry becomes a candidate and can_serve is not asked.
    if ((server && req->dbpath.empty()) || address->kind == ASF_ADDR_DEFAULT_SERVER) {
      for (const sqlhosts_entry *e = entries.first; e && rc == 0; e = e->next)
        rc = add_candidate(list, *req, *e, "", 0);
    } else {
      rc = add_serving(list, *req, entries, req->dbpath);
      // DBPATH candidates are added behind those of the default server, even when that server
      // already gave some. Naming a server turns the search off.
      if (rc == 0 && !req->server_side && !server)
        rc = search_dbpath(list, *req, req->dbpath, entries);
    }
  }
  sqlhosts_list_free(&entries);
  sqlhosts_close(handle);
  return rc;
}

}  // namespace

int asf_ns_init(void) { return 0; }

int asf_ns_term(void) { return 0; }

int asf_ns_resolve(asf_cb *cb, int server_side, const asf_ns_login *login,
                   const asf_ns_address *address, asf_candlist **out) {
  if (!cb) {
    if (out) *out = nullptr;
    return -1;
  }
  cb->errstr[0] = '\0';
  int rc = check_arguments(login, address, out);
  asf_candlist *list = nullptr;
  request req = {};
  req.server_side = server_side != 0;
  if (rc == 0) {
    list = static_cast<asf_candlist *>(asf_alloc(nullptr, sizeof(asf_candlist)));
    if (!list) rc = E_NOMEM;
  }
  if (rc == 0) {
    req.login.kind = login->kind;
    // A password passed without a user name is dropped here, since the calling user's login
    // replaces the whole record.
    if (login->kind == 0 || !login->user || !login->user[0]) {
      char name[257];
      if (asf_login_name(name, sizeof name) != 0 || !name[0]) {
        rc = E_NOLOGIN;
      } else {
        req.login = {1, name, false, ""};
      }
    } else {
      req.login.user = login->user;
      // An empty password counts as none, which leaves .netrc open as a source for a remote host.
      req.login.has_password = login->password != nullptr && login->password[0] != '\0';
      req.login.password = login->password ? login->password : "";
    }
  }
  if (rc == 0) rc = resolve(cb, &req, address, list);
  if (rc == -1) rc = E_INTERNAL;
  if (rc != 0) {
    asf_free_candlist(nullptr, list);
    if (out) *out = nullptr;
    if (rc != E_NOENTRY && rc != -25596) cb->errstr[0] = '\0';
    asf_set_status(&cb->asfcode, rc, 0);
    return -1;
  }
  *out = list;
  asf_set_status(&cb->asfcode, 0, 0);
  return 0;
}
