// scenario: parsing the simulator's scenario files (see scenario.h).
#include "testbed/basaltsim/scenario.h"

#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

// Turns scenario text into a list of directives and gives their handlers checked access to the
// settings. Loading reads the whole file into memory and passes it to the parser, which appends to
// the caller's list line by line. Values stay text until a handler asks for a number, so a
// malformed number passes the parser and fails only there.
std::string ScenarioDirective::get(const std::string &name, const std::string &fallback) const {
  auto it = named.find(name);
  return it == named.end() ? fallback : it->second;
}

bool scenario_number(const std::string &text, int64_t *value) {
  if (text.empty()) return false;
  const char *s = text.c_str();
  char *end = nullptr;
  // Base 0 lets the prefix choose the base: 0x10 is 16, and a leading 0 means octal, so 010 is 8.
  long long v = strtoll(s, &end, 0);
  if (end == s) return false;
  int64_t scale = 1;
  // One suffix letter at most: 4K stops at K and gives 4 * 1024 = 4096, while 4KB is refused for
  // the B left over.
  if (*end == 'K' || *end == 'k') scale = 1024, ++end;
  else if (*end == 'M' || *end == 'm') scale = 1024 * 1024, ++end;
  else if (*end == 'G' || *end == 'g') scale = 1024ll * 1024 * 1024, ++end;
  if (*end) return false;
  *value = v * scale;
  return true;
}

bool scenario_number_arg(const std::string &text, int64_t *value, std::string *error, const char *what) {
  if (scenario_number(text, value)) return true;
  *error = std::string("bad ") + what + ": " + text;
  return false;
}

bool scenario_setting(const ScenarioDirective &d, const char *name, int64_t fallback, int64_t *value,
                      std::string *error) {
  // Only an absent setting takes the fallback; "name=" with nothing after it is present and fails
  // as a bad number.
  if (!d.has(name)) {
    *value = fallback;
    return true;
  }
  return scenario_number_arg(d.get(name), value, error, name);
}

bool scenario_known(const ScenarioDirective &d, std::initializer_list<const char *> names, std::string *error) {
  // The map is sorted, so the setting reported is the first by name, not by place on the line.
  // Positional arguments are not checked.
  for (auto &kv : d.named) {
    bool ok = false;
    for (const char *n : names) ok = ok || kv.first == n;
    if (!ok) {
      *error = "unknown " + d.word + " setting " + kv.first;
      return false;
    }
  }
  return true;
}

std::string scenario_unblank(std::string text, char from) {
  for (char &c : text)
    if (c == from) c = ' ';
  return text;
}

// On failure, the directives of earlier lines stay in *out.
bool scenario_parse(const std::string &text, Scenario *out, std::string *error) {
  std::istringstream in(text);
  std::string raw;
  int line = 0;
  while (std::getline(in, raw)) {
    ++line;
    // A # starts a comment even inside a value, so no value can hold one.
    size_t hash = raw.find('#');
    if (hash != std::string::npos) raw.erase(hash);
    std::istringstream words(raw);
    std::string w;
    ScenarioDirective d;
    d.line = line;
    while (words >> w) {
      if (d.word.empty()) {
        d.word = w;
        continue;
      }
      // The first = splits, so a=b=c is name a with value b=c; a repeated name keeps its last
      // value.
      size_t eq = w.find('=');
      if (eq == std::string::npos) {
        d.positional.push_back(w);
      } else if (eq == 0) {
        *error = "line " + std::to_string(line) + ": argument without a name: " + w;
        return false;
      } else {
        d.named[w.substr(0, eq)] = w.substr(eq + 1);
      }
    }
    if (!d.word.empty()) out->directives.push_back(d);
  }
  return true;
}

bool scenario_load(const std::string &path, Scenario *out, std::string *error) {
  // Binary mode may leave a carriage return at a line's end; the parser's word split drops it as
  // white space.
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    *error = "cannot read scenario " + path;
    return false;
  }
  std::stringstream buf;
  buf << f.rdbuf();
  return scenario_parse(buf.str(), out, error);
}
