// scenario: the simulator's description of a server, read from a small text file (format in
// README.md beside this file). A scenario is a list of directives, one per line: a word and
// its arguments, each either positional or name=value. The simulator takes the `server` and
// `memory` directives to build the server, then applies every other directive in file order
// through its directive table, so a new kind of fixture is one new table row.
#pragma once

#include <stdint.h>

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

struct ScenarioDirective {
  int line = 0;
  std::string word;
  std::vector<std::string> positional;
  std::map<std::string, std::string> named;

  // Named value, or `fallback` when absent.
  std::string get(const std::string &name, const std::string &fallback = "") const;
  bool has(const std::string &name) const { return named.count(name) != 0; }
};

struct Scenario {
  std::vector<ScenarioDirective> directives;
};

// Parses `text`. False with a message naming the line on a syntax error.
bool scenario_parse(const std::string &text, Scenario *out, std::string *error);
// Reads and parses the file at `path`.
bool scenario_load(const std::string &path, Scenario *out, std::string *error);

// A number: decimal, 0x hexadecimal, or with a K / M / G suffix (x 1024 ...). False when the
// text is not one.
bool scenario_number(const std::string &text, int64_t *value);

// Helpers of the directive handlers; each error names what was wrong as the handler reports it.

// scenario_number of `text`; false with *error = "bad WHAT: TEXT" when it is not a number.
bool scenario_number_arg(const std::string &text, int64_t *value, std::string *error, const char *what);

// The number of setting `name` of `d`, or `fallback` when `d` has no such setting; false with
// *error = "bad NAME: VALUE" when its value is not a number.
bool scenario_setting(const ScenarioDirective &d, const char *name, int64_t fallback, int64_t *value,
                      std::string *error);

// Whether every name=value setting of `d` is one of `names`; false with
// *error = "unknown WORD setting NAME" at the first that is not.
bool scenario_known(const ScenarioDirective &d, std::initializer_list<const char *> names, std::string *error);

// `text` with every `from` character turned into a blank (scenario texts cannot hold blanks).
std::string scenario_unblank(std::string text, char from = '~');
